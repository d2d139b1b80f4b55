#!/usr/bin/env python3
"""Independent conformance client for vordad.

Written from the protocol's own definition, not from the server's sources: the
cipher, the framing and every record layout below are implemented here a second
time, so a wrong offset or order shared by the server and its client library
shows up as a failed check.

Usage: conformance.py PATH_TO_VORDAD

Starts real server processes in temporary folders, talks to them over TCP and
UDP on free loopback ports, and prints "N passed, N failed, N skipped" as its last line;
the exit status is non-zero when any check failed.

Checks whose name starts with a feature in PENDING cover requests the server
does not handle yet; they are counted as skipped until the feature is built and
its name is taken out of PENDING.
"""

import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import warnings
import zlib

# ---------------------------------------------------------------- results

PASSED = 0
FAILED = 0
SKIPPED = 0
FAILURES = []

# Features the server does not handle yet.
PENDING = ()


def check(name, cond, detail=''):
    global PASSED, FAILED, SKIPPED
    if name.startswith(PENDING):
        SKIPPED += 1
    elif cond:
        PASSED += 1
    else:
        FAILED += 1
        FAILURES.append(name)
        print('FAIL %s%s' % (name, (': ' + detail) if detail else ''))
    return cond


def check_eq(name, got, want):
    return check(name, got == want, 'got %r, want %r' % (got, want))


def hexs(b):
    return b.hex(' ')

# ----------------------------------------------------------------- cipher


class Rng:
    """The small generator of the cipher: a signed 16-bit state."""

    def __init__(self):
        self.state = 0

    def draw(self, seed, mod):
        seed &= 0xFFFF
        if seed:
            self.state = seed - 0x10000 if seed & 0x8000 else seed
        x = self.state * 7 + 3
        # C remainder: the sign follows the dividend.
        self.state = abs(x) % mod * (-1 if x < 0 else 1)
        return self.state


def perm_tables(salt):
    rng = Rng()
    en = [-1] * 128
    de = [0] * 128
    rng.state = salt
    rng.draw(0, 128)
    for i in range(128):
        r = rng.draw(0, 128)
        k = 1
        while en[r] != -1:
            r = rng.draw(k, 128)
            k += 1
        en[r] = i
        de[i] = r
    return en, de


_TABLES = {}


def tables(seed):
    if seed not in _TABLES:
        _TABLES[seed] = perm_tables(seed)
    return _TABLES[seed]


def keystream(salt):
    rng = Rng()
    rng.state = salt
    rng.draw(0, 256)
    out = []
    for _ in range(16):
        salt = rng.draw(0, 256)
        out.append(salt)
    return out, salt


def permute(block, table):
    out = bytearray(16)
    for i in range(128):
        src = table[i]
        if block[src >> 3] & (0x80 >> (src & 7)):
            out[i >> 3] |= 0x80 >> (i & 7)
    return out


def encrypt_block(block, salt, en_table):
    out = permute(block, en_table)
    ks, salt = keystream(salt)
    return bytes(b ^ k for b, k in zip(out, ks)), salt


def decrypt_block(block, salt, de_table):
    ks, salt = keystream(salt)
    mixed = bytes(b ^ k for b, k in zip(block, ks))
    return bytes(permute(mixed, de_table)), salt

# -------------------------------------------------------------- transport


def pad16(n):
    return (n + 15) // 16 * 16


class Msg:
    def __init__(self, code, payload, length, compressed):
        self.code = code
        self.payload = payload
        self.length = length
        self.compressed = compressed

    def __repr__(self):
        return '%s(%d)[%s]' % (self.code, self.length, hexs(self.payload[:24]))


def cstr(b, off=0):
    end = b.find(b'\0', off)
    return b[off:end if end >= 0 else len(b)].decode('latin-1')


def counted(s):
    s = s.encode('latin-1')
    return bytes([len(s)]) + s


class Client:
    def __init__(self, port, salt=None):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=5)
        self.port = port
        self.t_connect = time.time()
        self.en_salt = random.randrange(256) if salt is None else salt
        self.run_en = self.en_salt
        self.salt_sent = False
        self.server_salt = None
        self.t_first_byte = None
        self.run_de = None
        self.raw = b''
        self.plain = b''
        self.queue = []
        self.closed = False
        self.bad_frame = None
        self.ref = None
        self.name = None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def encode(self, code, payload=b''):
        return self.encode_code(struct.unpack('>I', code.encode('latin-1'))[0], payload)

    def send_raw_code(self, code, payload):
        self.sock.sendall(self.encode_code(code, payload))

    def encode_code(self, code, payload):
        total = 12 + len(payload)
        padded = pad16(total)
        msg = b'KvTx' + struct.pack('>II', padded, code) + payload + bytes(padded - total)
        out = bytearray()
        if not self.salt_sent:
            out.append(self.en_salt)
            self.salt_sent = True
        for i in range(0, len(msg), 16):
            blk, self.run_en = encrypt_block(msg[i:i + 16], self.run_en,
                                             tables(self.en_salt + self.run_en % 12)[0])
            out += blk
        return bytes(out)

    def send(self, code, payload=b''):
        self.sock.sendall(self.encode(code, payload))

    def _pump(self, timeout):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], max(timeout, 0))
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            data = b''
        if not data:
            self.closed = True
            return False
        self.raw += data
        if self.server_salt is None:
            self.t_first_byte = time.time()
            self.server_salt = self.raw[0]
            self.run_de = self.server_salt
            self.raw = self.raw[1:]
        while len(self.raw) >= 16:
            blk, self.raw = self.raw[:16], self.raw[16:]
            table = tables(self.server_salt + self.run_de % 12)[1]
            plain, self.run_de = decrypt_block(blk, self.run_de, table)
            self.plain += plain
        while len(self.plain) >= 12:
            if self.plain[:4] != b'KvTx':
                self.bad_frame = self.plain[:16]
                self.closed = True
                return False
            length, code = struct.unpack('>I4s', self.plain[4:12])
            if len(self.plain) < length:
                break
            body, self.plain = self.plain[12:length], self.plain[length:]
            compressed = bool(code[0] & 0x80)
            code = bytes([code[0] & 0x7F]) + code[1:]
            if compressed:
                size = struct.unpack('>I', body[:4])[0]
                body = zlib.decompress(body[4:])[:size]
            self.queue.append(Msg(code.decode('latin-1'), body, length, compressed))
        return True

    def collect(self, until=None, quiet=0.6, timeout=8.0):
        """Messages until one with code `until` arrives, or none for `quiet` seconds."""
        got = []
        deadline = time.time() + timeout
        while True:
            while self.queue:
                m = self.queue.pop(0)
                got.append(m)
                if until is not None and m.code == until:
                    return got
            now = time.time()
            if now >= deadline:
                return got
            wait = min(deadline - now, quiet if until is None else deadline - now)
            if not self._pump(wait):
                if self.closed or until is None:
                    while self.queue:
                        got.append(self.queue.pop(0))
                    return got

    def wait_closed(self, timeout=6.0):
        # A user dropped without a reply is removed at the next pass of the loop, which
        # may wait a minute when nothing happens; a ping makes that pass come now.
        time.sleep(0.3)
        wake_loop(self.port)
        deadline = time.time() + timeout
        while not self.closed and time.time() < deadline:
            self._pump(deadline - time.time())
        return self.closed


def wake_loop(port):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.sendto(b'PING', ('127.0.0.1', port))
    u.close()


def without(msgs, *codes):
    codes = codes or ('UsCt',)
    return [m for m in msgs if m.code not in codes]


def entered(msgs, ref):
    """Whether msgs hold the "RmEn" of user ref."""
    return any(m.code == 'RmEn' and occ(m.payload)['id'] == ref for m in msgs)


def names(msgs):
    return [m.code for m in msgs]


def talks(msgs):
    """(ID, text) of every "Talk" among msgs."""
    out = []
    for m in msgs:
        if m.code == 'Talk':
            n = m.payload[4]
            out.append((struct.unpack('>I', m.payload[:4])[0], m.payload[5:5 + n].decode('latin-1')))
    return out


def ident(nick, key, uuid=None, voice=0, color=0, face=0, room=0, caps=0, auth=('', '')):
    b = bytearray(176)
    struct.pack_into('>4I', b, 0, *(uuid or (0x1000 + key, 2, 3, 0x40000 + key)))
    struct.pack_into('>I', b, 16, key)
    n = nick.encode('latin-1')[:32]
    b[32:32 + len(n)] = n
    struct.pack_into('>hIH', b, 66, voice, color, face)
    struct.pack_into('>hH', b, 104, room, caps)
    a = auth[0].encode()[:32]
    p = auth[1].encode()[:32]
    b[110:110 + len(a)] = a
    b[143:143 + len(p)] = p
    return bytes(b)


def occ(payload, off=0):
    """Decode a 60-byte occupant record."""
    p = payload[off:off + 60]
    return {
        'id': struct.unpack('>I', p[0:4])[0],
        'pos': struct.unpack('>hh', p[4:8]),
        'name': cstr(p[8:41]),
        'options': struct.unpack('>I', p[44:48])[0],
        'voice': struct.unpack('>h', p[48:50])[0],
        'color': struct.unpack('>I', p[52:56])[0],
        'face': struct.unpack('>h', p[56:58])[0],
        'raw': p,
    }


def room_entries(payload):
    n = struct.unpack('>h', payload[:2])[0]
    out = []
    for i in range(n):
        p = payload[2 + 70 * i:72 + 70 * i]
        rid, cnt = struct.unpack('>hh', p[:4])
        out.append((rid, cnt, p[4], cstr(p[5:70])))
    return out

# ----------------------------------------------------------------- server

ROOMS = [
    # id, name, attributes, width, height
    (100, 'Gate', 'gate', 512, 384),
    (101, 'Timeout', 'timeout hidden staff', 512, 384),
    (102, 'Lounge', '', 512, 384),
    (103, 'Staff Room', 'staff', 512, 384),
    (104, 'Members', 'members', 512, 384),
    (105, 'Tiny', 'maxocc=1', 512, 384),
    (106, 'Private', 'private', 512, 384),
    (107, 'Quiet', 'nowhisper nospoof nocyborg', 200, 150),
    (108, 'Hidden', 'hidden', 512, 384),
    (109, 'Walk', '', 512, 384),
]
DIMS = {r[0]: (r[3], r[4]) for r in ROOMS}


def free_port():
    for _ in range(50):
        t = socket.socket()
        t.bind(('127.0.0.1', 0))
        port = t.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind(('127.0.0.1', port))
        except OSError:
            t.close()
            continue
        t.close()
        u.close()
        return port
    raise RuntimeError('no free port')


class Server:
    def __init__(self, binary, site_attrs='hidden', extra_conf='', args=()):
        self.dir = tempfile.mkdtemp(prefix='vorda-conformance-')
        os.makedirs(os.path.join(self.dir, 'media', 'props'))
        conf = ['<sitename %s>Conformance Site</sitename>' % site_attrs,
                '<propurl src=media/props>http://example.invalid/props</propurl>',
                '<baseurl src=media>http://example.invalid/media/</baseurl>',
                '<sound src=ding.wav>Ding</sound>']
        for rid, name, attrs, w, h in ROOMS:
            conf.append('<room id=%d name="%s" %s width=%d height=%d desc=r%d.rmd src=r%d.rmd>'
                        % (rid, name, attrs, w, h, rid, rid))
            conf.append('</room>')
        conf.append(extra_conf)
        with open(os.path.join(self.dir, 'vorda.conf'), 'w') as f:
            f.write('\n'.join(conf) + '\n')
        self.binary = binary
        self.args = list(args)
        self.proc = None
        self.err = None
        self._start()
        self.key = 0

    def _start(self):
        for _ in range(3):
            self.port = free_port()
            if self.err:
                self.err.close()
            self.err = open(os.path.join(self.dir, 'stderr.txt'), 'a')
            self.proc = subprocess.Popen([self.binary, '-f', '-p', str(self.port)] + self.args,
                                         cwd=self.dir, stdout=subprocess.DEVNULL, stderr=self.err)
            if self._wait_listening():
                break
            self.stop()
        else:
            raise RuntimeError('server did not start; log:\n' + self.log())
        self.users = 0          # connections accepted, so the next user number is users + 1
        self.entry = {rid: [44, 44] for rid in DIMS}

    def restart(self):
        """A new server process on the same site folder, as after a reboot."""
        self.stop()
        with open(os.path.join(self.dir, 'vorda.log'), 'a') as f:
            f.write('--- restart\n')
        self._start()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def log(self):
        try:
            with open(os.path.join(self.dir, 'vorda.log'), errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def _wait_listening(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            if 'Listening socket established' in self.log().split('--- restart')[-1]:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def cleanup(self):
        alive = self.proc.poll() is None
        self.stop()
        self.err.close()
        with open(os.path.join(self.dir, 'stderr.txt'), errors='replace') as f:
            err = f.read()
        bad = 'Sanitizer' in err or 'runtime error' in err
        check('server ran to the end without a crash or sanitizer report', alive and not bad, err[-4000:])
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self, salt=None):
        c = Client(self.port, salt)
        self.users += 1
        c.number = self.users
        return c

    def next_key(self):
        self.key += 1
        return 0x5A000000 + self.key

    def enter(self, rid):
        """The position the next newcomer of room rid gets, advancing the entry point."""
        w, h = DIMS[rid]
        pos = tuple(self.entry[rid])
        e = self.entry[rid]
        e[0] += 44
        if e[0] > w - 44:
            e[0] = 44
        e[1] += 44
        if e[1] > h - 20:
            e[1] = 44
        return pos

    def logon(self, nick, room=0, **kw):
        c = self.connect()
        key = kw.pop('key', None) or self.next_key()
        c.key = key
        c.send('Idn2', ident(nick, key, room=room, **kw))
        msgs = c.collect(until='SvCp')
        for m in msgs:
            if m.code == 'UAre':
                c.ref = struct.unpack('>I', m.payload[:4])[0]
            if m.code == 'RmEn' and c.ref is None:
                c.entered = occ(m.payload)
        for m in msgs:
            if m.code == 'RmEn' and occ(m.payload)['id'] == c.ref:
                c.name = occ(m.payload)['name']
        c.logon_msgs = msgs
        return c


def drain(*clients, quiet=0.4):
    for c in clients:
        c.collect(quiet=quiet)

# ------------------------------------------------------------------ tests


def test_cipher_worked_example():
    en, de = perm_tables(0)
    check_eq('cipher: table of seed 0 begins as in the worked example', en[:8], [30, 63, 34, 31, 95, 127, 104, 66])
    check_eq('cipher: inverse table of seed 0 begins as in the worked example', de[:8], [24, 43, 48, 83, 72, 123, 96, 35])
    ks, after = keystream(0)
    check_eq('cipher: keystream of running salt 0', ks,
             [24, 171, 176, 211, 200, 123, 96, 163, 120, 75, 16, 115, 40, 27, 192, 67])
    check_eq('cipher: running salt after one block', after, 67)
    out = bytearray([0])
    blk, _ = encrypt_block(b'abcdefghijklmnop', 0, tables(0)[0])
    out += blk
    check_eq('cipher: first block a..p after clear salt 00', hexs(bytes(out)),
             '00 39 fc 33 bd 35 24 c0 ad d9 1e b2 2d 55 4e 47 09')
    ok = True
    for seed in range(0, 267):
        e, d = perm_tables(seed)
        if sorted(e) != list(range(128)) or any(e[d[j]] != j for j in range(128)):
            ok = False
    check('cipher: tables are inverse permutations for every seed in use', ok)
    rnd = random.Random(7)
    ok = True
    for salt in (0, 1, 200, 254):
        s_en = s_de = salt
        for _ in range(30):
            block = bytes(rnd.randrange(256) for _ in range(16))
            enc, s_en2 = encrypt_block(block, s_en, tables(salt + s_en % 12)[0])
            dec, s_de2 = decrypt_block(enc, s_de, tables(salt + s_de % 12)[1])
            ok &= dec == block and s_en2 == s_de2
            s_en, s_de = s_en2, s_de2
    check('cipher: deciphering undoes enciphering over a run of blocks', ok)


def test_ping(srv):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(('127.0.0.1', 0))
    u.settimeout(3)
    myport = u.getsockname()[1]
    want = b'PONG' + socket.inet_aton('127.0.0.1') + struct.pack('>H', myport)
    for name, dgram in (('4-byte PING', b'PING'), ('PING with trailing bytes', b'PINGtrailing')):
        u.sendto(dgram, ('127.0.0.1', srv.port))
        try:
            got, addr = u.recvfrom(100)
        except socket.timeout:
            got, addr = b'', None
        check_eq('ping: %s answered with PONG, address and port' % name, hexs(got), hexs(want))
        check_eq('ping: %s answered from the server port' % name, addr and addr[1], srv.port)
    for name, dgram in (('other code', b'PONX'), ('short datagram', b'PIN')):
        u.sendto(dgram, ('127.0.0.1', srv.port))
        u.settimeout(0.7)
        try:
            got = u.recvfrom(100)[0]
        except socket.timeout:
            got = None
        check_eq('ping: %s gets no answer' % name, got, None)
    u.close()


def test_real_stream_and_logon(srv):
    t0 = time.time()
    c = srv.connect(salt=0)
    key = srv.next_key()
    data = c.encode('Idn2', ident('Alice', key, voice=3, color=0, face=5, room=102))
    # The message in uneven pieces: the server must wait for whole blocks.
    for piece in (data[:7], data[7:40], data[40:]):
        c.sock.sendall(piece)
        time.sleep(0.05)
    msgs = c.collect(until='SvCp')
    check('stream: server begins with a salt byte and whole enciphered blocks that decipher to frames',
          c.server_salt is not None and c.bad_frame is None and msgs, 'bad frame %r' % (c.bad_frame,))
    if c.server_salt is not None:
        ok = any((int(t) % 255) == c.server_salt for t in range(int(t0) - 1, int(c.t_first_byte) + 2))
        check('stream: server salt is the time in seconds modulo 255', ok,
              'salt %d at %d' % (c.server_salt, int(c.t_first_byte)))
    check('stream: every Length is a multiple of 16', all(m.length % 16 == 0 for m in msgs),
          str([(m.code, m.length) for m in msgs if m.length % 16]))
    # Leading user-count broadcasts may come before the replies of the pass.
    while msgs and msgs[0].code == 'UsCt':
        msgs.pop(0)
    check_eq('logon: replies in order (empty room, unrated site)', names(msgs),
             ['PUrl', 'BUrl', 'Room', 'RmIn', 'RmEn', 'UAre', 'Perm', 'Grup', 'SdLs', 'SNme', 'UsCt', 'SvCp'])
    by = {}
    for m in msgs:
        by.setdefault(m.code, m)
    lens = {'UAre': 16, 'Perm': 16, 'Grup': pad16(12 + 36), 'RmIn': pad16(12 + 74), 'RmEn': pad16(12 + 60),
            'UsCt': 16, 'SvCp': 16, 'SdLs': pad16(12 + 8 + 66)}
    for code, want in lens.items():
        if code in by:
            check_eq('logon: %s Length is the padded total' % code, by[code].length, want)
    if len(by) < 10:
        return c
    check_eq('logon: PUrl is the prop address with "/" added', cstr(by['PUrl'].payload), 'http://example.invalid/props/')
    check_eq('logon: BUrl is the base address', cstr(by['BUrl'].payload), 'http://example.invalid/media/')
    check_eq('logon: Room carries the desc text', cstr(by['Room'].payload), 'r102.rmd')
    rmin = by['RmIn'].payload
    check_eq('logon: RmIn id, width, height', struct.unpack('>hhh', rmin[:6]), (102, 512, 384))
    check_eq('logon: RmIn name at 6', cstr(rmin[6:71]), 'Lounge')
    check_eq('logon: RmIn flags at 72 (no nocyborg)', struct.unpack('>h', rmin[72:74])[0], 0)
    c.ref = struct.unpack('>I', by['UAre'].payload[:4])[0]
    check('logon: UAre reference is not 0', c.ref != 0)
    check('logon: padding of UAre is zero', by['UAre'].payload[4:] == bytes(len(by['UAre'].payload) - 4))
    o = occ(by['RmEn'].payload)
    pos = srv.enter(102)
    check_eq('logon: RmEn record of the newcomer', (o['id'], o['pos'], o['name'], o['voice'], o['color'], o['face'], o['options']),
             (c.ref, pos, 'Alice', 3, 0xCCCC00, 5, 0))
    check_eq('logon: RmEn filler and padding are zero', hexs(o['raw'][41:44] + o['raw'][50:52] + o['raw'][58:60]), hexs(bytes(7)))
    check_eq('logon: Perm of group 1 (Freeman)', struct.unpack('>I', by['Perm'].payload[:4])[0], 0x103)
    g = by['Grup'].payload
    check_eq('logon: Grup rank and name', (struct.unpack('>H', g[:2])[0], cstr(g[2:35])), (1, 'Freeman'))
    s = by['SdLs'].payload
    check_eq('logon: SdLs count, element size, name, file',
             (struct.unpack('>II', s[:8]), cstr(s[8:41]), cstr(s[41:74])), ((1, 66), 'Ding', 'ding.wav'))
    check_eq('logon: SNme site name', cstr(by['SNme'].payload), 'Conformance Site')
    check_eq('logon: UsCt counts users', struct.unpack('>H', by['UsCt'].payload[:2])[0], 1)
    check_eq('logon: SvCp is 1', struct.unpack('>H', by['SvCp'].payload[:2])[0], 1)
    c.name = 'Alice'
    return c


def test_second_entry_and_occupants(srv, alice):
    bob = srv.logon('Bob', room=102)
    msgs = without(bob.logon_msgs)
    check_eq('entry: occupied room sends RmOc before RmEn', names(msgs)[:6], ['PUrl', 'BUrl', 'Room', 'RmIn', 'RmOc', 'RmEn'])
    oc = [m for m in msgs if m.code == 'RmOc']
    if oc:
        p = oc[0].payload
        check_eq('entry: RmOc count', struct.unpack('>h', p[:2])[0], 1)
        o = occ(p, 4)
        check_eq('entry: RmOc record of the occupant', (o['id'], o['pos'], o['name']), (alice.ref, (44, 44), 'Alice'))
        check_eq('entry: RmOc Length', oc[0].length, pad16(12 + 4 + 60))
    en = [occ(m.payload) for m in msgs if m.code == 'RmEn']
    pos = srv.enter(102)
    check_eq('entry: second newcomer placed at 88,88', en and (en[0]['id'], en[0]['pos']), (bob.ref, pos))
    a = without(alice.collect())
    check_eq('entry: occupant hears RmEn of the newcomer', [(m.code, occ(m.payload)['id'], occ(m.payload)['pos']) for m in a],
             [('RmEn', bob.ref, pos)])
    return bob


def test_talk_move_name(srv, alice, bob, carol):
    alice.send('Talk', counted('hello room'))
    a, b, c = alice.collect(), bob.collect(), carol.collect()
    check_eq('talk: speaker hears its own line', talks(a), [(alice.ref, 'hello room')])
    check_eq('talk: room mate hears it', talks(b), [(alice.ref, 'hello room')])
    check_eq('talk: Length is 5 + n padded', [m.length for m in b if m.code == 'Talk'], [pad16(12 + 5 + 10)])
    check_eq('talk: other room hears nothing', talks(c), [])

    body = counted('squeezed ' * 20)
    packed = struct.pack('>I', len(body)) + zlib.compress(body)
    alice.send_raw_code(0x80000000 | struct.unpack('>I', b'Talk')[0], packed)
    check_eq('talk: a compressed client message is inflated and relayed', talks(bob.collect()),
             [(alice.ref, 'squeezed ' * 20)])
    alice.collect()

    alice.send('UsMv', struct.pack('>hh', 600, 5))
    a, b = without(alice.collect()), without(bob.collect())
    want = [('UsMv', alice.ref, 490, 10)]
    dec = lambda ms: [(m.code,) + struct.unpack('>Ihh', m.payload[:8]) for m in ms if m.code == 'UsMv']
    check_eq('move: corrected move echoed to the mover', dec(a), want)
    check_eq('move: corrected move told to the room', dec(b), want)
    alice.send('UsMv', struct.pack('>hh', 100, 100))
    a, b = without(alice.collect()), without(bob.collect())
    check_eq('move: plain move not echoed to the mover', dec(a), [])
    check_eq('move: plain move told to the room', dec(b), [('UsMv', alice.ref, 100, 100)])

    alice.send('Name', b'Alicia\0')
    a, b = without(alice.collect()), without(bob.collect())
    for who, ms in (('mover', a), ('room', b)):
        nm = [m for m in ms if m.code == 'Name']
        check('name: "Name" with the occupant record reaches the %s' % who, len(nm) == 1, str(ms))
        if nm:
            o = occ(nm[0].payload)
            check_eq('name: record fields to the %s' % who, (o['id'], o['pos'], o['name']), (alice.ref, (100, 100), 'Alicia'))
            check_eq('name: other fields zero to the %s' % who, hexs(o['raw'][41:60]), hexs(bytes(19)))
    alice.name = 'Alicia'
    bob.send('Name', b'Alicia\0')
    check_eq('name: group 1 user may not take a name in use', talks(bob.collect()), [(0, 'That name is already in use')])
    bob.send('Name', b'!!! ...\0')
    check_eq('name: a name without letter or digit is refused', talks(bob.collect()), [(0, 'Invalid name')])
    long = 'N' * 40
    bob.send('Name', long.encode() + b'\0')
    nm = [occ(m.payload)['name'] for m in alice.collect() if m.code == 'Name']
    check_eq('name: a 40-character name is cut to 32', nm, ['N' * 32])
    bob.send('Name', b'Bob\0')
    drain(alice, bob)


def test_whisper(srv, alice, bob, carol):
    alice.send('xTlk', struct.pack('>hxx3I', 3, bob.ref, 0x7EADBEEF, carol.ref) + counted('psst'))
    a, b, c = without(alice.collect()), without(bob.collect()), without(carol.collect())
    dec = lambda ms, code: [(struct.unpack('>I', m.payload[:4])[0], m.payload[5:5 + m.payload[4]].decode())
                            for m in ms if m.code == code]
    check_eq('whisper: exactly one echo to the whisperer', (names(a), dec(a, 'xTlk')), (['xTlk'], [(alice.ref, 'psst')]))
    check_eq('whisper: in-room target gets xTlk', (names(b), dec(b, 'xTlk')), (['xTlk'], [(alice.ref, 'psst')]))
    cr = [m for m in c if m.code == 'CrTk']
    check_eq('whisper: target in another room gets only CrTk', names(c), ['CrTk'])
    if cr:
        p = cr[0].payload
        check_eq('whisper: CrTk layout (ID, colour, name, counted text at 41)',
                 (struct.unpack('>II', p[:8]), cstr(p[8:41]), p[42:42 + p[41]].decode()),
                 ((alice.ref, 0xCCCC00), alice.name, 'psst'))
        check_eq('whisper: CrTk Length', cr[0].length, pad16(12 + 42 + 4))


def test_rooms(srv, lord, alice, bob, carol):
    # Carol watches the room list; she is in the gate room.
    carol.send('Rmls')
    ms = without(carol.collect())
    rl = [m for m in ms if m.code == 'Rmls']
    check('rooms: Rmls answered', len(rl) == 1, str(ms))
    if rl:
        ents = room_entries(rl[0].payload)
        check_eq('rooms: list skips hidden rooms and marks private ones', [(r, l, n) for r, _, l, n in ents],
                 [(100, 0, 'Gate'), (102, 0, 'Lounge'), (103, 0, 'Staff Room'), (104, 0, 'Members'),
                  (105, 0, 'Tiny'), (106, 1, 'Private'), (107, 0, 'Quiet'), (109, 0, 'Walk')])
        counts = {r: n for r, n, _, _ in ents}
        check_eq('rooms: head counts', (counts.get(100), counts.get(102)), (2, 2))
        check_eq('rooms: Rmls Length is 2 + 70 per room, padded', rl[0].length, pad16(12 + 2 + 70 * 8))
    lord.send('Rmls')
    ents = [room_entries(m.payload) for m in without(lord.collect()) if m.code == 'Rmls']
    check_eq('rooms: staff list includes hidden rooms', ents and [r for r, *_ in ents[0]], [r[0] for r in ROOMS])
    lord.send('RmNm', struct.pack('>h', 107))
    nm = [m for m in without(lord.collect()) if m.code == 'RmNm']
    check_eq('rooms: RmNm answers one 70-byte record', nm and (room_entries(b'\0\1' + nm[0].payload[:70]), nm[0].length),
             ([(107, 0, 0, 'Quiet')], pad16(12 + 70)))
    lord.send('RmNm', struct.pack('>h', 999))
    check_eq('rooms: RmNm of an unknown room is silent', names(without(lord.collect())), [])

    # Bob moves from the lounge to the gate room where Carol is.
    bob.send('RmRq', struct.pack('>h', 100))
    b, a, c = without(bob.collect()), without(alice.collect()), without(carol.collect())
    pos = srv.enter(100)
    check_eq('move room: mover gets Room, RmIn, RmOc, RmEn', names(b)[:4], ['Room', 'RmIn', 'RmOc', 'RmEn'])
    oc = [m for m in b if m.code == 'RmOc']
    if oc:
        p = oc[0].payload
        ids = [occ(p, 4 + 60 * i)['id'] for i in range(struct.unpack('>h', p[:2])[0])]
        check_eq('move room: RmOc lists the gate occupants newest first', ids, [lord.ref, carol.ref])
    check_eq('move room: new room hears RmEn', [(m.code, occ(m.payload)['id'], occ(m.payload)['pos']) for m in c if m.code == 'RmEn'],
             [('RmEn', bob.ref, pos)])
    check_eq('move room: old room hears RmLv with the reference', [(m.code, m.payload[:4]) for m in a],
             [('RmLv', struct.pack('>I', bob.ref))])
    rlud = [room_entries(b'\0\1' + m.payload[:70])[0] for m in c if m.code == 'RlUd']
    check('move room: list watcher gets RlUd for both rooms', (100, 3, 0, 'Gate') in rlud and (102, 1, 0, 'Lounge') in rlud, str(rlud))
    check_eq('move room: RlUd to the watcher only', [m.code for m in a + b if m.code == 'RlUd'], [])

    # Refusals.
    for rid, text in ((103, 'Staff only'),):
        bob.send('RmRq', struct.pack('>h', rid))
        check_eq('refusal: %s' % text, talks(without(bob.collect(), 'UsCt', 'RlUd')), [(0, text)])
    bob.send('RmRq', struct.pack('>h', 999))
    check_eq('refusal: unknown room is silent', names(without(bob.collect())), [])

    # Full room: Alice takes the one place.
    alice.send('RmRq', struct.pack('>h', 105))
    srv.enter(105)
    drain(alice, bob, carol)
    bob.send('RmRq', struct.pack('>h', 105))
    check_eq('refusal: full room', talks(bob.collect()), [(0, 'Sorry, the room is full')])
    lord.send('RmRq', struct.pack('>h', 105))
    lm = without(lord.collect())
    check('full room: "Full rooms" permission admits', entered(lm, lord.ref), str(lm))
    srv.enter(105)

    # Locked room: Alice goes back to the empty lounge and locks it from spot 7.
    alice.send('RmRq', struct.pack('>h', 102))
    srv.enter(102)
    lord.send('RmRq', struct.pack('>h', 100))
    srv.enter(100)
    drain(lord, alice, bob, carol)
    alice.send('RmLk', struct.pack('>BxhhH', 1, 0, 7, 0))
    a = without(alice.collect(), 'UsCt', 'RlUd')
    check_eq('door locks: locker gets SpSt then RmLk', names(a), ['SpSt', 'RmLk'])
    sp = [m.payload for m in a if m.code == 'SpSt']
    lk = [m.payload for m in a if m.code == 'RmLk']
    check_eq('door locks: RmLk layout (room id 102, locked 1)', lk and lk[0][:3], struct.pack('>hB', 102, 1))
    check_eq('door locks: SpSt toggle 1, state 1, spot 7', sp and sp[0][:6], struct.pack('>BxHH', 1, 1, 7))
    carol.send('Rmls')
    ents = [room_entries(m.payload) for m in carol.collect() if m.code == 'Rmls']
    check_eq('door locks: room list shows the lounge locked',
             ents and [l for r, _, l, _ in ents[0] if r == 102], [1])
    bob.send('RmRq', struct.pack('>h', 102))
    b = bob.collect()
    check_eq('door locks: locked room refused', talks(b), [(0, 'The room is locked')])
    bob_in = entered(b, bob.ref)
    if bob_in:
        srv.enter(102)
    lord.send('RmRq', struct.pack('>h', 102))
    check('lock: "Locked rooms" permission admits', entered(lord.collect(), lord.ref))
    srv.enter(102)
    if not bob_in:
        bob.send('RmRq', struct.pack('>h', 102))
        check('lock: an entry with "Locked rooms" unlocks the room', entered(bob.collect(), bob.ref))
        srv.enter(102)
    for u in (lord, bob):
        u.send('RmRq', struct.pack('>h', 100))
        srv.enter(100)
    drain(lord, alice, bob, carol)

    # Timeout room: a move to -1 enters it although it is staff only.
    bob.send('RmRq', struct.pack('>h', -1))
    b = without(bob.collect())
    rin = [struct.unpack('>h', m.payload[:2])[0] for m in b if m.code == 'RmIn']
    check_eq('timeout room: RmRq -1 enters the timeout room', rin, [101])
    srv.enter(101)
    bob.send('RmRq', struct.pack('>h', 109))
    srv.enter(109)
    drain(bob, carol, lord)


def test_quiet_room(srv, alice, bob):
    # nowhisper, nospoof and nocyborg; a 200 x 150 room wraps its entry point.
    for u in (alice, bob):
        u.send('RmRq', struct.pack('>h', 107))
        ms = without(u.collect(), 'UsCt', 'RlUd')
        pos = srv.enter(107)
        rin = [m.payload for m in ms if m.code == 'RmIn']
        en = [occ(m.payload)['pos'] for m in ms if m.code == 'RmEn' and occ(m.payload)['id'] == u.ref]
        check_eq('quiet room: entry position with wrap (%s)' % u.name, en, [pos])
        check_eq('quiet room: RmIn flags 1 for nocyborg', rin and struct.unpack('>h', rin[0][72:74])[0], 1)
    drain(alice, bob)
    check_eq('quiet room: second entry wrapped to 44 on the vertical axis', srv.entry[107], [132, 44])
    alice.send('xTlk', struct.pack('>hxxI', 1, bob.ref) + counted('psst'))
    check_eq('quiet room: whisper refused', talks(alice.collect()), [(0, 'Whispers are not permitted in this room')])
    check_eq('quiet room: refused whisper reaches nobody', names(without(bob.collect())), [])
    alice.send('Talk', counted('@10,10 boo'))
    check_eq('quiet room: spoofing refused', talks(alice.collect()), [(0, 'No spoofing')])
    check_eq('quiet room: refused spoof reaches nobody', names(without(bob.collect())), [])


def test_user_list(srv, alice, bob, carol):
    carol.send('Ulls')
    ms = without(carol.collect())
    check_eq('user list: room list first, then the user list', names(ms), ['Rmls', 'Ulls'])
    ul = [m.payload for m in ms if m.code == 'Ulls']
    if ul:
        p = ul[0]
        n = struct.unpack('>I', p[:4])[0]
        got = [(struct.unpack('>I', p[4 + 40 * i:8 + 40 * i])[0], cstr(p[8 + 40 * i:41 + 40 * i]),
                struct.unpack('>H', p[42 + 40 * i:44 + 40 * i])[0]) for i in range(n)]
        check_eq('user list: entries newest first with room ids', got,
                 [(carol.ref, 'Carol', 100), (bob.ref, 'Bob', 102), (alice.ref, alice.name, 102)])
    bob.send('Name', b'Robert\0')
    ud = [m for m in without(carol.collect()) if m.code == 'UlUd']
    check_eq('user list: a name change reaches the watcher as UlUd',
             [(struct.unpack('>I', m.payload[:4])[0], cstr(m.payload[4:37]), struct.unpack('>H', m.payload[38:40])[0])
              for m in ud], [(bob.ref, 'Robert', 102)])
    bob.send('Name', b'Bob\0')
    carol.send('UlSt')
    drain(alice, bob, carol)
    alice.name = 'Alicia2'
    alice.send('Name', alice.name.encode() + b'\0')
    check('user list: rename after UlSt done', 'Name' in names(alice.collect()))
    check_eq('user list: no UlUd after UlSt', [m.code for m in carol.collect() if m.code == 'UlUd'], [])
    drain(bob)


def test_auth_and_groups(srv, alice):
    alice.send('REGl')
    check_eq('console: refused without console permission', talks(alice.collect()), [(0, 'You do not have console permission')])
    alice.send('auth', b'Lord\0wrong\0')
    check_eq('auth: wrong password', talks(alice.collect()), [(0, 'Invalid name or password')])

    lord = srv.logon('Lordling', room=100, auth=('Lord', 'Keep*Tower'))
    tail = without(lord.collect(quiet=0.8))
    check_eq('auth at logon: after SvCp the grant, Perm, Grup and the page to staff',
             names(tail), ['Talk', 'Perm', 'Grup', 'Talk'])
    check_eq('auth at logon: texts', talks(tail), [(0, 'You now have Lord privileges'), (0, 'Lordling given Lord privileges')])
    perm = [struct.unpack('>I', m.payload[:4])[0] for m in tail if m.code == 'Perm']
    grp = [(struct.unpack('>H', m.payload[:2])[0], cstr(m.payload[2:35])) for m in tail if m.code == 'Grup']
    check_eq('auth at logon: Lord permissions and group', (perm, grp), ([0xFFFFFFFF], [(100, 'Lord')]))
    srv.enter(100)

    lord.send('REGl')
    gl = [m for m in without(lord.collect()) if m.code == 'GrLs']
    want = [('Freeman', 1, 0x103, 7), ('Lord', 100, 0xFFFFFFFF, 0xFFFFFFFF), ('Knight', 99, 0x500001B7, 0xEC200007)]
    if check('groups: REGl answered with GrLs', len(gl) == 1):
        p = gl[0].payload
        got = [(cstr(p[4 + 44 * i:37 + 44 * i]),) + struct.unpack('>HII', p[38 + 44 * i:48 + 44 * i])
               for i in range(struct.unpack('>H', p[2:4])[0])]
        check_eq('groups: GrLs canCreate and count', (p[0], struct.unpack('>H', p[2:4])[0]), (1, 3))
        check_eq('groups: GrLs records 1..3', got, want)
    for req, ans, titles in (
            ('RECm', 'CmLs', ['name', 'page', 'repage', 'kill', 'pin', 'gag/propgag', 'namegag', 'giveprop', 'gmsg',
                              'adduser/authlist/chnggrp', 'timeout', 'purgeprops/purgemedia',
                              'delroom/uplist/downlist', 'server stats']),
            ('REPm', 'PrLs', ['Change name', 'Member avatars', 'Author rooms', 'Create rooms', 'Server console',
                              'Wear badge', 'Receives pages', 'Multiple cnctns', 'Send server messages', 'Full rooms',
                              'Member rooms', "User ID's", 'Hidden rooms', 'Locked rooms'])):
        lord.send(req)
        ml = [m for m in without(lord.collect()) if m.code == ans]
        if check('groups: %s answered with %s' % (req, ans), len(ml) == 1):
            p = ml[0].payload
            n = struct.unpack('>H', p[:2])[0]
            check_eq('groups: %s titles in order' % ans, [cstr(p[4 + 40 * i:37 + 40 * i]) for i in range(n)], titles)
        if req == 'REPm' and ml:
            masks = [struct.unpack('>I', p[40 + 40 * i:44 + 40 * i])[0] for i in range(n)]
            check_eq('groups: PrLs masks', masks, [1, 2, 4, 0x200, 8, 0x10, 0x20, 0x80, 0x40, 0x40000000, 0x100,
                                                   0x20000000, 0x10000000, 0x01000000])
    lord.send('REAu')
    al = [m for m in without(lord.collect()) if m.code == 'AuLs']
    if check('auth list: REAu answered', len(al) == 1):
        p = al[0].payload
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            try:
                import crypt
                want_hash = crypt.crypt('Keep*Tower', 'Wq')
            except ImportError:
                want_hash = None
        got = (struct.unpack('>H', p[:2])[0], cstr(p[2:35]), struct.unpack('>hh', p[68:72]))
        check_eq('auth list: the default Lord record', got, (1, 'Lord', (2, 0)))
        h = cstr(p[35:68])
        check('auth list: the stored hash of the default password', h == want_hash if want_hash else
              (len(h) == 13 and h.startswith('Wq')), h)
    return lord


def test_member_refusal(srv, lord, bob):
    # Take "Member rooms" away from Freeman; a rank 0 for group 1 must come back as 1.
    recs = b''
    for nm, rank, perm, cm in (('Freeman', 0, 0x3, 7), ('Lord', 100, 0xFFFFFFFF, 0xFFFFFFFF),
                               ('Knight', 99, 0x500001B7, 0xEC200007)):
        recs += nm.encode().ljust(34, b'\0') + struct.pack('>HII', rank, perm, cm)
    lord.send('GrLs', struct.pack('>Hxx', 3) + recs)
    lord.collect()
    lord.send('REGl')
    gl = [m for m in without(lord.collect()) if m.code == 'GrLs']
    check_eq('groups: console edit stored, rank 0 raised to 1',
             gl and struct.unpack('>HI', gl[0].payload[4 + 34:4 + 40]), (1, 3))
    bob.send('RmRq', struct.pack('>h', 104))
    check_eq('refusal: members room', talks(bob.collect()), [(0, 'Members only')])
    bob.send('RmLk', struct.pack('>BxhhH', 1, 0, 0, 0))
    check_eq('door locks: refused without "Member rooms"', talks(bob.collect()), [(0, 'Members only')])


def test_logon_variants(srv):
    # A nick of punctuation becomes "Freeman <user number>"; a staff room asked for at log-on
    # is refused and the user lands in the gate room.
    u = srv.logon('?!?', room=103)
    ms = without(u.logon_msgs)
    check_eq('logon: refused room at log-on falls back to the gate room',
             (names(ms)[:3], [struct.unpack('>h', m.payload[:2])[0] for m in ms if m.code == 'RmIn']),
             (['PUrl', 'BUrl', 'Talk'], [100]))
    check_eq('logon: refusal text at log-on', talks(ms), [(0, 'Staff only')])
    check_eq('logon: punctuation nick becomes group name and user number', u.name, 'Freeman %d' % u.number)
    srv.enter(100)
    u.close()
    # An unknown room at log-on: nothing said, then the gate room.
    u = srv.logon('Wanderer', room=999)
    ms = without(u.logon_msgs)
    check_eq('logon: unknown room at log-on goes silently to the gate room',
             (talks(ms), [struct.unpack('>h', m.payload[:2])[0] for m in ms if m.code == 'RmIn']), ([], [100]))
    srv.enter(100)
    u.close()
    time.sleep(0.3)

    # A first message other than Idn2: dropped without Kill.
    c = srv.connect()
    c.send('Talk', counted('hi'))
    closed = c.wait_closed()
    check('first message not Idn2: connection closed', closed)
    check_eq('first message not Idn2: no Kill, no replies', names(without(c.collect())), [])
    c.close()

    # UUID word 3 zero: dropped without Kill.
    c = srv.connect()
    c.send('Idn2', ident('Zero', srv.next_key(), uuid=(1, 2, 3, 0)))
    closed = c.wait_closed()
    check('identity with UUID word 3 zero: connection closed', closed)
    check_eq('identity with UUID word 3 zero: nothing sent', names(without(c.collect())), [])
    c.close()

    # Two unidentified connections from one address: the older one is dropped.
    a = srv.connect()
    time.sleep(0.5)
    b = srv.connect()
    check('unidentified connections: the older one is dropped', a.wait_closed())
    b.send('Idn2', ident('Late', srv.next_key(), room=109))
    ms = b.collect(until='SvCp')
    check('unidentified connections: the newer one logs on', 'SvCp' in names(ms))
    srv.enter(109)
    a.close()
    b.close()

    # Duplicate key: the older connection is dropped, without Kill.
    k = srv.next_key()
    first = srv.logon('Twin', room=109, key=k)
    srv.enter(109)
    second = srv.logon('Twin', room=109, key=k)
    srv.enter(109)
    check('duplicate key: the newer connection logs on', 'SvCp' in names(second.logon_msgs))
    check('duplicate key: the older connection is dropped', first.wait_closed())
    check_eq('duplicate key: the older connection gets no Kill', [m for m in first.collect() if m.code == 'Kill'], [])
    second.close()
    first.close()

    # Duplicate key with "Multiple cnctns": both stay, the newer one takes the group.
    k = srv.next_key()
    first = srv.logon('Lordly', room=109, key=k, auth=('Lord', 'Keep*Tower'))
    srv.enter(109)
    first.collect()
    second = srv.logon('Lordly2', room=109, key=k)
    srv.enter(109)
    perm = [struct.unpack('>I', m.payload[:4])[0] for m in second.logon_msgs if m.code == 'Perm']
    check_eq('duplicate key with "Multiple cnctns": newer takes the Lord group', perm, [0xFFFFFFFF])
    first.collect(quiet=0.8)
    check('duplicate key with "Multiple cnctns": the older stays', not first.closed)
    first.close()
    second.close()


def kill_reason(c):
    ms = c.collect(until='Kill')
    k = [m for m in ms if m.code == 'Kill']
    return (k[0].length, struct.unpack('>H', k[0].payload[:2])[0]) if k else None, names(without(ms))


def test_site_cap(binary):
    srv = Server(binary, args=('-u', '2'))
    try:
        a = srv.logon('First', room=102)
        check('site cap: first user of -u 2 admitted', 'SvCp' in names(a.logon_msgs), str(a.logon_msgs))
        c = srv.logon('Second', room=102)
        check('site cap: second user of -u 2 admitted', 'SvCp' in names(c.logon_msgs), str(c.logon_msgs))
        b = srv.connect()
        b.send('Idn2', ident('Third', srv.next_key()))
        k, seq = kill_reason(b)
        check_eq('site cap: third user gets Kill 3 (Length 16)', k, (16, 3))
        check_eq('site cap: Kill is the only reply', seq, ['Kill'])
        check('site cap: refused connection is closed', b.wait_closed())
        a.close()
        b.close()
        c.close()
    finally:
        srv.cleanup()


def test_private_site(binary):
    srv = Server(binary, site_attrs='hidden private', extra_conf='<rating nudity=1 sex=2 lang=3 violence=4></rating>')
    try:
        for label, auth, want in (('no password', ('', ''), 5), ('wrong password', ('Lord', 'nope'), 6),
                                  ('unknown name', ('Nobody', 'Keep*Tower'), 6)):
            c = srv.connect()
            c.send('Idn2', ident('Guest', srv.next_key(), auth=auth))
            k, seq = kill_reason(c)
            check_eq('private site: %s gets Kill %d' % (label, want), k, (16, want))
            check_eq('private site: %s gets nothing else' % label, seq, ['Kill'])
            check('private site: %s is closed' % label, c.wait_closed())
            c.close()
        c = srv.logon('Member', room=102, auth=('Lord', 'Keep*Tower'))
        ms = without(c.logon_msgs)
        check_eq('private site: right password admitted; rated site sends Rtng first',
                 names(ms)[:3], ['Rtng', 'PUrl', 'BUrl'])
        r = [m for m in ms if m.code == 'Rtng']
        check_eq('private site: Rtng layout', r and (struct.unpack('>4h', r[0].payload[:8]), r[0].length),
                 ((1, 2, 3, 4), 32))
        c.close()
    finally:
        srv.cleanup()


def prop(first, last=0):
    """A 20-byte prop id; a member prop when its first four bytes are not all zero."""
    return struct.pack('>I', first) + bytes(15) + bytes([last])


def worn_list(payload):
    """(owner, [(id, lastMod, file name)]) of a server "Plst" or "GPrp"."""
    owner, n = struct.unpack('>Ih', payload[:6])
    out = []
    for i in range(max(n, 0)):
        e = payload[8 + 60 * i:68 + 60 * i]
        out.append((e[:20], struct.unpack('>I', e[20:24])[0], cstr(e, 24)[:32]))
    return owner, out


def loose(entry):
    """(id, file name, horz, vert) of a 64-byte loose prop record."""
    return entry[:20], cstr(entry[24:57]), struct.unpack('>hh', entry[60:64])


def prop_index(path):
    """The entries (id, lastMod, file name) of a prop cache index file."""
    with open(path, 'rb') as f:
        b = f.read()
    n = struct.unpack('<I', b[:4])[0]
    return [(b[4 + 92 * i:24 + 92 * i], struct.unpack('<I', b[24 + 92 * i:28 + 92 * i])[0],
             cstr(b[28 + 92 * i:93 + 92 * i])) for i in range(n)]


def test_props(binary):
    srv = Server(binary)
    try:
        alice = srv.logon('Alice', room=102)
        srv.enter(102)
        bob = srv.logon('Bob', room=102)
        srv.enter(102)
        drain(alice, bob)
        p1, g1, p2, g2 = prop(0x11), prop(0, 1), prop(0x22), prop(0, 2)

        # Wearing: a member prop the server lacks is asked of the wearer only.
        alice.send('Plst', struct.pack('>hxx', 2) + p1 + struct.pack('>I', 5) + g1 + struct.pack('>I', 5))
        a, b = without(alice.collect()), without(bob.collect())
        check_eq('props: the wearer is asked for its member prop only',
                 [m.payload[:20] for m in a if m.code == 'RPrp'], [p1])
        check_eq('props: others are asked for nothing', [m for m in b if m.code == 'RPrp'], [])
        lists = [worn_list(m.payload) for m in b if m.code == 'Plst']
        check_eq('props: the room hears the list, no file name yet',
                 lists, [(alice.ref, [(p1, 5, ''), (g1, 5, '')])])

        # Uploading: the data is stored in the prop folder and the room hears where.
        data = bytes(range(256)) * 3
        alice.send('PDta', p1 + struct.pack('>II', 5, len(data)) + data)
        a, b = without(alice.collect()), without(bob.collect())
        avail = [(m.payload[:20], cstr(m.payload, 20)) for m in b if m.code == 'PAvl']
        check('props: PAvl names the stored prop', len(avail) == 1 and avail[0][0] == p1, str(b))
        name = avail[0][1] if avail else ''
        check('props: the file name is hexadecimal seconds', re_prop_name(name), name)
        try:
            with open(srv.path('media', 'props', name), 'rb') as f:
                stored = f.read()
        except OSError:
            stored = None
        check_eq('props: the prop file holds the data as uploaded', stored, data)
        # The index takes a stored prop in about a second (one sync for a burst of props), later
        # on a busy machine.
        deadline = time.time() + 5
        while prop_index(srv.path('propcache.idx')) != [(p1, 5, name)] and time.time() < deadline:
            time.sleep(0.05)
        check_eq('props: the index lists the prop', prop_index(srv.path('propcache.idx')), [(p1, 5, name)])

        # Loose props: dropped, moved and deleted by index and id.
        alice.send('LPrp', p2 + struct.pack('>Ihh', 1, 10, 20))
        a, b = without(alice.collect()), without(bob.collect())
        check_eq('loose props: an unknown member prop is asked for before the drop is told',
                 [m.code for m in a if m.code in ('RPrp', 'LPrp')], ['RPrp', 'LPrp'])
        check_eq('loose props: LPrp layout', [loose(m.payload) for m in b if m.code == 'LPrp'],
                 [(p2, '', (10, 20))])
        alice.send('LPrp', g2 + struct.pack('>Ihh', 1, 30, 40))
        alice.send('LPrp', p1 + struct.pack('>Ihh', 5, 50, 60))
        b = without(bob.collect())
        check_eq('loose props: a cached prop carries its file name',
                 [loose(m.payload) for m in b if m.code == 'LPrp'], [(g2, '', (30, 40)), (p1, name, (50, 60))])
        mv = g2 + struct.pack('>Hhhxx', 1, 70, 80)
        alice.send('MLPr', mv)
        check_eq('loose props: MLPr is told as it came', [m.payload[:24] for m in bob.collect() if m.code == 'MLPr'],
                 [mv[:24]])
        alice.send('DlPr', g2 + struct.pack('>Hxx', 2))
        check_eq('loose props: DlPr with the wrong id changes nothing',
                 [m for m in without(bob.collect()) if m.code == 'DlPr'], [])
        alice.send('DlPr', p2 + struct.pack('>Hxx', 0))
        check_eq('loose props: DlPr by index and id is told',
                 [m.payload[:22] for m in bob.collect() if m.code == 'DlPr'], [(p2 + struct.pack('>H', 0))])
        for c in (alice, bob):
            c.close()

        # After a restart the loose props and the index are still there.
        time.sleep(0.3)
        srv.restart()
        carol = srv.logon('Carol', room=102)
        lp = [m.payload for m in carol.logon_msgs if m.code == 'LpLs']
        ents = []
        if lp:
            n = struct.unpack('>H', lp[0][:2])[0]
            ents = [loose(lp[0][4 + 64 * i:68 + 64 * i]) for i in range(n)]
        # The reader takes a room's props in the reverse of the file's order.
        check_eq('loose props: kept across a restart (read back in reverse), positions moved',
                 ents, [(p1, name, (50, 60)), (g2, '', (70, 80))])
        check_eq('props: the index is read back after a restart',
                 prop_index(srv.path('propcache.idx')), [(p1, 5, name)])
        carol.close()
    finally:
        srv.cleanup()


def test_moderation(binary):
    """A ban whispered by staff, refused log-ons across a restart, and the console lifting it."""
    srv = Server(binary)
    try:
        lord = srv.logon('Warden', room=100, auth=('Lord', 'Keep*Tower'))
        srv.enter(100)
        mal = srv.logon('Mallory', room=100)
        srv.enter(100)
        drain(lord, mal)
        lord.send('xTlk', struct.pack('>hxx', 1) + struct.pack('>I', mal.ref) + counted("'kill"))
        k, _ = kill_reason(mal)
        check_eq('moderation: the banned user gets Kill 2', k, (16, 2))
        check('moderation: the banned user is closed', mal.wait_closed())
        mal.close()

        def try_logon():
            c = srv.connect()
            c.send('Idn2', ident('Mallory', mal.key))
            msgs = c.collect(until='SvCp')
            c.close()
            kills = [struct.unpack('>H', m.payload[:2])[0] for m in msgs if m.code == 'Kill']
            return kills[0] if kills else ('admitted' if any(m.code == 'SvCp' for m in msgs) else None)

        check_eq('moderation: the banned client is refused with Kill 1', try_logon(), 1)
        lord.close()
        time.sleep(0.3)
        srv.restart()
        check_eq('moderation: the ban holds across a restart', try_logon(), 1)

        lord = srv.logon('Warden', room=100, auth=('Lord', 'Keep*Tower'))
        drain(lord)
        lord.send('REBl')
        bl = [m.payload for m in lord.collect() if m.code == 'BnLs']
        recs = []
        if bl:
            n = struct.unpack('>I', bl[0][:4])[0]
            recs = [bl[0][4 + 72 * i:76 + 72 * i] for i in range(n)]
        check_eq('moderation: REBl lists the ban (name, flags)',
                 [(cstr(r[:33]), struct.unpack('>I', r[68:72])[0]) for r in recs], [('Mallory', 0x80000000)])
        if recs:
            lifted = bytearray(recs[0])
            struct.pack_into('>I', lifted, 68, 0)
            lord.send('BnLs', struct.pack('>I', 1) + bytes(lifted))
            lord.collect()
        check_eq('moderation: a ban lifted through BnLs admits the client again', try_logon(), 'admitted')
        lord.close()
    finally:
        srv.cleanup()


def test_upload(binary):
    """A file uploaded in segments appears in the media folder only once it is complete."""
    srv = Server(binary)
    try:
        author = srv.logon('Author', room=100, auth=('Lord', 'Keep*Tower'))
        drain(author)
        name = b'banner.png'

        def seg(data, last, seq):
            return name.ljust(32, b'\0') + struct.pack('>HxxIB', len(data), seq, last) + data

        author.send('sUpl', name + b'\0')
        acks = [cstr(m.payload) for m in author.collect() if m.code == 'FAck']
        check_eq('upload: sUpl is acknowledged with the name', acks, ['banner.png'])
        author.send('fSeg', seg(b'\x89PNG first half ', 0, 1))
        author.collect()
        check('upload: nothing in the media folder before the last segment',
              not os.path.exists(srv.path('media', 'banner.png')))
        author.send('fSeg', seg(b'second half', 1, 2))
        got = without(author.collect())
        check_eq('upload: the last segment is acknowledged, then the change announced',
                 [(m.code, cstr(m.payload)) for m in got if m.code in ('FAck', 'FChn')],
                 [('FAck', 'banner.png'), ('FChn', 'banner.png')])
        try:
            with open(srv.path('media', 'banner.png'), 'rb') as f:
                content = f.read()
        except OSError:
            content = None
        check_eq('upload: the file holds the segments in order', content, b'\x89PNG first half second half')
        check('upload: no temporary file is left', not os.path.exists(srv.path('media', 'banner.png.tmp')))
        author.close()
    finally:
        srv.cleanup()


def re_prop_name(name):
    return len(name) > 4 and name.endswith('.prp') and all(c in '0123456789abcdef' for c in name[:-4])


def test_directory(binary):
    """A directory stand-in: the site record, the id it assigns, and the id after a restart."""
    lsock = socket.socket()
    lsock.bind(('127.0.0.1', 0))
    lsock.listen(4)
    lsock.settimeout(15)
    dport = lsock.getsockname()[1]

    class Peer:
        """One site's connection, deciphered and enciphered as any peer of the cipher."""

        def __init__(self, sock):
            self.sock = sock
            sock.settimeout(10)
            self.salt = None
            self.run_de = None
            self.raw = b''
            self.plain = b''
            self.en_salt = 0xA5
            self.run_en = self.en_salt
            self.salt_sent = False

        def read(self):
            """(ident, Length, code, payload) of the next message, or None."""
            while True:
                if len(self.plain) >= 12:
                    length = struct.unpack('>I', self.plain[4:8])[0]
                    if 12 <= length <= len(self.plain):
                        m, self.plain = self.plain[:length], self.plain[length:]
                        return m[:4], length, m[8:12].decode('latin-1'), m[12:]
                try:
                    data = self.sock.recv(65536)
                except OSError:
                    data = b''
                if not data:
                    return None
                self.raw += data
                if self.salt is None:
                    self.salt, self.run_de, self.raw = self.raw[0], self.raw[0], self.raw[1:]
                while len(self.raw) >= 16:
                    blk, self.raw = self.raw[:16], self.raw[16:]
                    plain, self.run_de = decrypt_block(blk, self.run_de,
                                                       tables(self.salt + self.run_de % 12)[1])
                    self.plain += plain

        def send(self, *msgs):
            out = bytearray()
            if not self.salt_sent:
                out.append(self.en_salt)
                self.salt_sent = True
            for code, payload in msgs:
                total = 12 + len(payload)
                msg = b'KvDr' + struct.pack('>I', pad16(total)) + code.encode() + payload
                msg += bytes(pad16(total) - total)
                for i in range(0, len(msg), 16):
                    blk, self.run_en = encrypt_block(msg[i:i + 16], self.run_en,
                                                     tables(self.en_salt + self.run_en % 12)[0])
                    out += blk
            self.sock.sendall(bytes(out))

    def announcement():
        try:
            sock, _ = lsock.accept()
        except OSError:
            return None, None
        peer = Peer(sock)
        return peer, peer.read()

    srv = Server(binary, site_attrs='maxocc=0',
                 extra_conf='<dirserver port=%d>127.0.0.1</dirserver>' % dport)
    try:
        peer, m = announcement()
        check('directory: the site announces itself at start-up', m is not None)
        if m:
            ident, length, code, rec = m
            check_eq('directory: the site record is framed as SvId of 3424 bytes',
                     (ident, length, code, len(rec)), (b'KvDr', 3424, 'SvId', 3412))
            check_eq('directory: the site record before an id is given',
                     (cstr(rec, 0), struct.unpack('>IH', rec[36:42]), cstr(rec, 1066),
                      cstr(rec, 1578), cstr(rec, 2898)),
                     ('', (0, 0), 'Conformance Site', 'Vorda Server for Linux 1.1 build 179',
                      'http://example.invalid/media/index.html'))
            check('directory: padding and reserved bytes of the site record are zero',
                  rec[33:36] + rec[2858:2898] + rec[3410:] == bytes(45))
            peer.send(('UAre', b'CONF-7\0'), ('Dsct', b''))
            check_eq('directory: Dsct is answered with an empty Dsct', peer.read(),
                     (b'KvDr', 16, 'Dsct', bytes(4)))
            peer.sock.close()
        time.sleep(0.3)
        srv.restart()
        peer, m = announcement()
        check_eq('directory: the assigned id is announced after a restart',
                 cstr(m[3], 0) if m else None, 'CONF-7')
        if peer:
            peer.send(('Dsct', b''))
            peer.read()
            peer.sock.close()
    finally:
        srv.cleanup()
        lsock.close()
def test_cgi(binary):
    """"Post" runs a shell script of the CGI folder and relays what it writes, then the end."""
    srv = Server(binary, extra_conf='<cgipath>cgi-bin</cgipath>')
    try:
        os.makedirs(srv.path('cgi-bin'))
        scripts = {
            'hello': 'printf "%s|%s|%s|%s|%s\\n" "$SCRIPT_NAME" "$PATH_INFO" "$REQUEST_METHOD" '
                     '"$CONTENT_LENGTH" "$GATEWAY_INTERFACE"; exec cat',
            'count': 'exec wc -c',  # writes nothing before its input has ended
        }
        for name, body in scripts.items():
            with open(srv.path('cgi-bin', name), 'w') as f:
                f.write('#!/bin/sh\n' + body + '\n')
            os.chmod(srv.path('cgi-bin', name), 0o755)
        alice = srv.logon('Alice', room=102)
        drain(alice)
        tag = b'\x01\x00\xff\x7f'

        def post(name, form=b''):
            alice.send('Post', name.encode().ljust(32, b'\0')[:32] + tag + struct.pack('>H', len(form)) + form)
            texts, layout_ok = [], True
            deadline = time.time() + 10
            while time.time() < deadline:
                got = [m for m in alice.collect(until='Post', timeout=deadline - time.time()) if m.code == 'Post']
                if not got:
                    break
                b = got[-1].payload
                n = struct.unpack('>H', b[4:6])[0]
                layout_ok = layout_ok and b[:4] == tag and len(b) >= n + 8 and b[6 + n:8 + n] == bytes(2)
                texts.append(b[6:6 + n])
                if n == 0:
                    break
            return texts, layout_ok

        texts, ok = post('hello', b'x=1&y=%20')
        check('cgi: every reply echoes the tag and has the Post layout', ok)
        check_eq('cgi: the environment and the form data come back, then the end',
                 (b''.join(texts), texts[-1:]), (b'hello|cgi-bin/hello|POST|9|CGI/1.0\nx=1&y=%20', [b'']))
        form = bytes(random.choice(b'abc=&') for _ in range(20000))
        texts, ok = post('count', form)
        check_eq('cgi: form data larger than a pipe reaches a program that reads it all first',
                 [t.strip() for t in texts], [b'20000', b''])
        texts, ok = post('nothere')
        check('cgi: a missing program is reported by the child, then the end',
              len(texts) == 2 and texts[0].startswith(b'error="CGI Exec failure ')
              and texts[0].endswith(b'(nothere)"') and texts[1] == b'', repr(texts))
        texts, ok = post('../hello')
        check_eq('cgi: a name out of the folder is refused', texts, [b'error="CGI Failure"', b''])
        check('cgi: the log tells of each request', srv.log().count('    POST ') == 4, srv.log()[-2000:])
        alice.close()
    finally:
        srv.cleanup()
def test_palace_import(binary):
    """A folder holding only a Palace server's files and its media folder is imported at start-up,
    and an independent client finds the imported rooms in the room list."""
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, '..', 'fixtures', 'palace')
    site = tempfile.mkdtemp(prefix='vorda-conformance-palace-')
    os.makedirs(os.path.join(site, 'psdata'))
    os.makedirs(os.path.join(site, 'media'))
    shutil.copy(os.path.join(fixtures, 'harbour.prefs'), os.path.join(site, 'psdata', 'pserver.prefs'))
    shutil.copy(os.path.join(fixtures, 'harbour.pat'), os.path.join(site, 'psdata', 'harbour.pat'))
    port = free_port()
    with open(os.path.join(site, 'stderr.txt'), 'w') as err:
        proc = subprocess.Popen([binary, '-f', '-p', str(port)], cwd=site,
                                stdout=subprocess.DEVNULL, stderr=err)
    c = None
    try:
        log = os.path.join(site, 'vorda.log')
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None:
            if os.path.exists(log) and 'Listening socket established' in open(log, errors='replace').read():
                break
            time.sleep(0.05)
        check('palace: the server starts from Palace files', proc.poll() is None and
              os.path.exists(os.path.join(site, 'vorda.conf')))
        c = Client(port)
        c.send('Idn2', ident('Sailor', 0x5B000001))
        msgs = c.collect(until='SvCp')
        rmin = [m.payload for m in msgs if m.code == 'RmIn']
        check_eq('palace: a newcomer lands in the drop zone',
                 rmin and (struct.unpack('>h', rmin[0][:2])[0], cstr(rmin[0][6:71])), (10, 'Quay'))
        check_eq('palace: the room is described by its imported file',
                 [cstr(m.payload) for m in msgs if m.code == 'Room'], ['rm10.rmd'])
        c.send('Rmls')
        rl = [m for m in c.collect(until='Rmls') if m.code == 'Rmls']
        check_eq('palace: the room list holds the imported rooms in file order, less the hidden one',
                 rl and [(r, n) for r, _, _, n in room_entries(rl[0].payload)],
                 [(10, 'Quay'), (11, 'Tavern'), (12, 'Back Room')])
        check_eq('palace: the private back room is listed as locked',
                 rl and [l for r, _, l, _ in room_entries(rl[0].payload) if r == 12], [1])
    finally:
        if c:
            c.close()
        alive = proc.poll() is None
        if alive:
            proc.terminate()
            proc.wait(10)
        with open(os.path.join(site, 'stderr.txt'), errors='replace') as f:
            text = f.read()
        check('palace: the server ran to the end without a crash or sanitizer report',
              alive and 'Sanitizer' not in text and 'runtime error' not in text, text[-4000:])
        shutil.rmtree(site, ignore_errors=True)


def run(binary):
    test_cipher_worked_example()
    srv = Server(binary)
    try:
        test_ping(srv)
        alice = test_real_stream_and_logon(srv)
        bob = test_second_entry_and_occupants(srv, alice)
        carol = srv.logon('Carol', room=100)
        srv.enter(100)
        drain(alice, bob, carol)
        test_talk_move_name(srv, alice, bob, carol)
        test_whisper(srv, alice, bob, carol)
        test_user_list(srv, alice, bob, carol)
        lord = test_auth_and_groups(srv, alice)
        drain(alice, bob, carol, lord)
        test_rooms(srv, lord, alice, bob, carol)
        drain(alice, bob, carol, lord)
        test_quiet_room(srv, alice, bob)
        drain(alice, bob, carol, lord)
        test_member_refusal(srv, lord, bob)
        for u in (alice, bob, carol, lord):
            u.close()
        time.sleep(0.3)
        test_logon_variants(srv)
    finally:
        srv.cleanup()
    test_site_cap(binary)
    test_private_site(binary)
    test_props(binary)
    test_moderation(binary)
    test_upload(binary)
    test_directory(binary)
    test_cgi(binary)
    test_palace_import(binary)


def main():
    if len(sys.argv) != 2:
        print('usage: conformance.py PATH_TO_VORDAD', file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    try:
        run(binary)
    except Exception:
        traceback.print_exc()
        check('run completed without an exception', False)
    print('%d passed, %d failed, %d skipped' % (PASSED, FAILED, SKIPPED))
    return 1 if FAILED else 0


if __name__ == '__main__':
    sys.exit(main())
