#!/usr/bin/env python3
"""Writes a starting corpus for dispatch_fuzz into the folder given: for every code of the
dispatch table, records (mode 0) and framed messages, plain and compressed (mode 1), with a few
payloads each. The input layout is described in tests/support/dispatch_harness.h."""
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = open(os.path.join(HERE, '..', 'src', 'server', 'session', 'dispatch.cc')).read()
CODES = re.findall(r'\{Msg_(\w{4}), C::', TABLE[TABLE.index('kDispatchTable[]'):])
PAYLOADS = [b'', b'\x05hello\0\0\0', bytes(range(64)), b'\x00\x01' * 40, b'abc\0def\0' + b'\0' * 40]


def frame(code, payload, compressed):
    flag = 0
    if compressed:
        payload = struct.pack('>I', len(payload)) + zlib.compress(payload)
        flag = 0x80000000
    total = 12 + len(payload)
    padded = (total + 15) // 16 * 16
    word = struct.unpack('>I', code.encode())[0] | flag
    return struct.pack('>4sII', b'KvTx', padded, word) + payload + b'\0' * (padded - total)


def main(out):
    os.makedirs(out, exist_ok=True)
    for i, code in enumerate(CODES):
        for j, p in enumerate(PAYLOADS):
            squeezed = j % 2 == 1
            for who in (0, 1, 2):  # a guest, a member, staff
                rec = bytes([0, i, who | (0x80 if squeezed else 0), len(p) & 255, len(p) >> 8]) + p
                raw = bytes([1, who, 255 if j < 3 else 5]) + frame(code, p, squeezed) + \
                    frame('Talk', b'\x02hi', False)
                for name, data in (('rec', rec), ('raw', raw)):
                    with open(os.path.join(out, f'{name}_{code}_{j}_{who}'), 'wb') as f:
                        f.write(data)
    # A new connection (sender 6) logging on, then talking.
    ident = bytes(12) + struct.pack('>I', 77) + bytes(16) + b'Newt' + bytes(176 - 36)
    with open(os.path.join(out, 'raw_newcomer'), 'wb') as f:
        f.write(bytes([1, 6, 255]) + frame('Idn2', ident, False) + frame('Talk', b'\x02hi', False))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'seeds')
