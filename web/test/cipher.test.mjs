// The connection cipher: the worked example, inverse tables for every seed, and round trips
// for every salt.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { EnPermtable, EnStream, enKeystream, EN_TABLE_COUNT } from '../js/protocol/cipher.js';

const letters = () => Uint8Array.from({ length: 16 }, (_, i) => 0x61 + i);

test('worked example: tables, keystream and the first block of salt 0', () => {
  const { enTable, deTable } = EnPermtable(0);
  assert.deepEqual([...enTable.subarray(0, 8)], [30, 63, 34, 31, 95, 127, 104, 66]);
  assert.deepEqual([...deTable.subarray(0, 8)], [24, 43, 48, 83, 72, 123, 96, 35]);

  assert.deepEqual([...enKeystream(0)],
                   [24, 171, 176, 211, 200, 123, 96, 163, 120, 75, 16, 115, 40, 27, 192, 67]);

  const send = new EnStream('send', 0);
  const block = send.encrypt(letters());
  assert.deepEqual([...block], [0x39, 0xfc, 0x33, 0xbd, 0x35, 0x24, 0xc0, 0xad,
                                0xd9, 0x1e, 0xb2, 0x2d, 0x55, 0x4e, 0x47, 0x09]);
  assert.equal(send.salt, 67);

  const recv = new EnStream('receive', 0);
  assert.deepEqual([...recv.decrypt(block)], [...letters()]);
});

test('tables are inverse permutations for every seed in use', () => {
  for (let seed = 0; seed <= 255 + EN_TABLE_COUNT - 1; ++seed) {
    const { enTable, deTable } = EnPermtable(seed);
    const seen = new Set();
    for (let j = 0; j < 128; ++j) {
      assert.ok(deTable[j] >= 0, `seed ${seed}`);
      assert.equal(enTable[deTable[j]], j, `seed ${seed}`);
      seen.add(deTable[j]);
    }
    assert.equal(seen.size, 128, `seed ${seed}`);
  }
});

test('every salt round-trips a run of blocks long enough to use every table', () => {
  let x = 12345;
  const rnd = () => ((x = (x * 1103515245 + 12345) >>> 0) >>> 16) & 0xff;
  for (let s = 0; s < 256; ++s) {
    const plain = Uint8Array.from({ length: 40 * 16 }, rnd);
    const send = new EnStream('send', s);
    const recv = new EnStream('receive', s);
    // Sent in pieces of different sizes, as messages of any length are.
    const wire = plain.slice();
    send.encrypt(wire.subarray(0, 48));
    send.encrypt(wire.subarray(48));
    assert.notDeepEqual(wire, plain, `salt ${s}`);
    const back = wire.slice();
    recv.decrypt(back.subarray(0, 16));
    recv.decrypt(back.subarray(16));
    assert.deepEqual(back, plain, `salt ${s}`);
    assert.equal(recv.salt, send.salt);
  }
});

test('a trailing partial block is left alone', () => {
  const buf = new Uint8Array(20).fill(0x5a);
  new EnStream('send', 9).encrypt(buf);
  assert.deepEqual([...buf.subarray(16)], [0x5a, 0x5a, 0x5a, 0x5a]);
});
