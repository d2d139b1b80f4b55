#!/usr/bin/env python3
"""Writes the seed corpora of the reader and web targets into fuzz/seeds/TARGET/ (or the
folder given): a few inputs each, sound ones and damaged ones, in the layouts described in
tests/support/fuzz_readers.h and fuzz_web.h. The Palace seeds are the project's own fixtures
in tests/fixtures/palace. The CI seed test (tests/integration/fuzz_seeds_test.cc) runs every
file written here; run this again after changing it and commit what it writes."""
import os
import shutil
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'tests', 'fixtures', 'palace')
SPLIT = b'\n#=\n'


def fixture(name):
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        return f.read()


def palace():
    yield 'harbour', fixture('harbour.prefs') + SPLIT + b'harbour.pat\n' + fixture('harbour.pat')
    yield 'lighthouse', (fixture('lighthouse-crlf.prefs') + SPLIT + b'lighthouse-cr.pat\n' +
                         fixture('lighthouse-cr.pat'))
    yield 'settings', (b'SERVERNAME "Small"\nPICFOLDER "media"\nHTTP_URL "http://small.example"\n'
                       b'BLURB "Two rooms"\n')
    yield 'bolt', (b'ROOM\nID 7 NAME "Cellar" PICT "a.gif" PRIVATE NOGUESTS HIDDEN\n'
                   b'BOLT ID 3 DEST 1 OUTLINE 1,1 5,5 ENDBOLT\n'
                   b'NAVAREA ID 4 OUTLINE 0,0 2,2 ENDNAVAREA\n'
                   b'SPOT ID 5 NAME Bare SHOWNAME LOCKABLE PICTS 9,1,2 ENDPICTS\nSCRIPT\n'
                   b'ON ENTER { "hi" SAY }\n  ENDSCRIPT\nENDSPOT\nENDROOM\n')
    yield 'chain', (b'ROOMSFILE "psdata/a"\n' + SPLIT + b'a\nROOM\nID 1 NAME "A" ENDROOM\n'
                    b'ROOMSFILE "psdata/b"\n' + SPLIT + b'b\nROOM\nID 1 NAME "Again" ENDROOM\n'
                    b'ROOM\nID 2 NAME "B"\n')
    # A room entry starts on the line after "ROOM".
    # Findings: a value holding a zero byte was checked whole but stored cut at the zero, so
    # a URL lost the "/" the import had added and read back different.
    yield 'finding_zero_in_value', b'HTTP_URL "http://a\0b"\nPICFOLDER "media\0/x"\n'
    # An empty folder or URL was stored empty, which the configuration reads back as "/".
    yield 'finding_empty_folder', b'PICFOLDER ""\nHTTP_URL ""\nROOM\nID 1 ENDROOM\n'
    # A room NAME written as a word may hold a double quote, which the configuration file
    # cannot write back between its own.
    yield 'finding_quote_in_name', b'ROOM\nID 1 NAME Inn"Yard" ENDROOM\n'
    # A PICFOLDER after a room moved the media folder away from the room's description file.
    yield 'finding_folder_after_room', b'ROOM\nID 1 ENDROOM\nPICFOLDER "psdata"\nROOM\nID 2 ENDROOM\n'
    # A room left out (no ID) had its GIF converted in the media folder a PICFOLDER then left.
    yield 'finding_picture_of_room_left_out', b'ROOM\nPICT"a.gif"ENDROOM\nPICFOLDER N'


def room_desc():
    text = (b'<roomdesc background=quay.jpg>\r\t<spot id=1 poly=1,1:9,9 pasg=11>\r'
            b'\t\t<state id=0>\r\t\t\t<img src=a.jpg desc=a.jpg></img>\r\t\t</state>\r\t</spot>\r'
            b'</roomdesc>\r')
    yield 'plain', b'\x00' + text
    yield 'plain_zero', b'\x00' + text[:20] + b'\x00' + text[20:]
    for mode, name in ((3, 'rmz'), (7, 'rmz_longer'), (11, 'rmz_shorter'), (15, 'rmz_far')):
        yield name, bytes([mode]) + text
    packed = zlib.compress(text)
    yield 'rmz_raw', b'\x01rmz ' + struct.pack('>I', len(text)) + packed
    yield 'rmz_cut', b'\x01rmz ' + struct.pack('>I', len(text)) + packed[:len(packed) // 2]
    yield 'rmz_huge', b'\x01rmz ' + struct.pack('>I', 0xFFFFFFFF) + packed
    yield 'rmz_plain', b'\x01' + text


def text(s, n):
    return s + bytes(n - len(s))


def stored_files():
    def group(name, rank, perms, cmnds):
        return text(name, 34) + struct.pack('<HII', rank, perms, cmnds)

    groups = [group(b'Guest', 0, 1, 7), group(b'Freeman', 1, 0x103, 7),
              group(b'Lord', 100, 0xFFFFFFFF, 0xFFFFFFFF)]
    yield 'groups', b'\x00' + struct.pack('<H', len(groups)) + b''.join(groups)
    yield 'groups_short', b'\x00' + struct.pack('<H', 9) + b''.join(groups)
    yield 'groups_control', b'\x80' + struct.pack('<H', 2) + groups[0] + group(b'Bad\x01', 0, 0, 0)

    def auth(name, hash_, reg, grp):
        return bytes(4) + text(name, 33) + text(hash_, 35) + struct.pack('<Ih', reg, grp) + bytes(2)

    auths = auth(b'Lord', b'WqbKCqsVJXTYM', 0, 2) + auth(b'Ann', b'WqkM0Cr2Pry9o', 7, 1)
    yield 'passwds', b'\x01' + auths
    yield 'passwds_cut', b'\x01' + auths[:-3]
    yield 'passwds_control', b'\x81' + auth(b'Ann\x7f', b'Wq', 0, 1)

    def ban(name, uuid, reg, flags):
        return (bytes(4) + text(name, 36) + struct.pack('<4I', *uuid) + struct.pack('<4I', *reg) +
                struct.pack('<II', 0, flags))

    bans = ban(b'Spammer', (1, 2, 3, 4), (5, 0, 0, 0), 0x80000000) + ban(b'Quiet', (0, 0, 9, 10),
                                                                        (0, 0, 0, 0), 2)
    yield 'banlist', b'\x02' + bans
    yield 'banlist_cut', b'\x02' + bans[:100]

    def prop(word, stamp, name):
        return struct.pack('<5I', word, 0, 0, 0, 0) + struct.pack('<I', stamp) + text(name, 68)

    props = [prop(1, 100, b'65f0a1b2.prp'), prop(2, 200, b'65f0a1b3.prp')]
    yield 'propcache', b'\x03' + struct.pack('<I', 2) + b''.join(props)
    yield 'propcache_long_count', b'\x03' + struct.pack('<I', 0xFFFFFFFF) + b''.join(props)
    yield 'propcache_bad_name', (b'\x03' + struct.pack('<I', 3) + props[0] +
                                 prop(3, 1, b'../../etc/passwd') + props[1])
    yield 'propcache_zeros', b'\x83' + struct.pack('<I', 1) + props[0] + bytes(92 * 2)


def frame(opcode, payload, fin=True, mask=True, rsv=0):
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    n = len(payload)
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack('>H', n)
    else:
        head += bytes([m | 127]) + struct.pack('>Q', n)
    if not mask:
        return head + payload
    key = b'\x12\x34\x56\x78'
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def websocket():
    data = bytes([0x41]) + bytes(range(48))  # the salt, then three blocks
    yield 'binary', bytes([0, 255]) + frame(2, data)
    yield 'early', bytes([len(frame(2, data)), 255]) + frame(2, data)
    yield 'pieces', bytes([0, 0]) + frame(2, data[:20], fin=False) + frame(9, b'ping') + \
        frame(0, data[20:])
    yield 'ping_close', bytes([0, 255]) + frame(9, b'a') + frame(9, b'b') + frame(2, data) + \
        frame(8, b'\x03\xe8bye') + frame(2, b'after')
    yield 'long', bytes([10, 30]) + frame(2, bytes([7]) + bytes(300))
    yield 'text', bytes([0, 255]) + frame(1, b'text')
    yield 'unmasked', bytes([0, 255]) + frame(2, data, mask=False)
    yield 'reserved', bytes([0, 255]) + frame(2, data, rsv=4)
    yield 'stray_continuation', bytes([0, 255]) + frame(0, data)
    yield 'long_ping', bytes([0, 255]) + frame(9, bytes(126))
    yield 'over_cap', bytes([0, 255]) + b'\x82\xff' + struct.pack('>Q', 1 << 40) + bytes(4) + b'data'


def web_paths():
    def fields(*f):
        return b'\x00'.join(f)

    date = b'Sun, 06 Nov 1994 08:49:37 GMT'
    key = b'dGhlIHNhbXBsZSBub25jZQ=='
    yield 'media', fields(b'/media/room.png', b'http://site.example/media/',
                          b'http://site.example/media/props/', b'keep-alive, Upgrade',
                          b'upgrade', date, key)
    yield 'props', fields(b'/media/props/1a.prp', b'/media', b'/media/props', b'websocket',
                          b'WebSocket', b'Mon, 31 Dec 2001 23:59:60 GMT', b'AAAAAAAAAAAAAAAAAAAAAA==')
    yield 'client', fields(b'/', b'', b'http://site.example', b'', b'close', b'Sun, 6 Nov 1994')
    yield 'hidden', fields(b'/media/../vorda.conf', b'/media/', b'/', b'a,,b', b'b',
                           b'Thu, 01 Jan 1970 00:00:00 GMT', b'short')
    yield 'dots', fields(b'/js/.hidden/x.js', b'http://h/m/?q#f', b'//', b' token ', b'token')
    # Findings: a date with a negative hour read as a time before 1970.
    yield 'finding_negative_hour', fields(b'/', b'', b'', b'', b'', b'Thu,01Jan1970 -15:0:0GMT')


def main(out):
    for target, seeds in (('palace_fuzz', palace), ('room_desc_fuzz', room_desc),
                          ('stored_files_fuzz', stored_files), ('websocket_fuzz', websocket),
                          ('web_paths_fuzz', web_paths)):
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'seeds'))
