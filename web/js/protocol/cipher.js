// The connection cipher. It has no key: each direction of a connection begins with one clear
// salt byte, and both ends derive from it 12 bit-permutation tables (seeds salt to salt + 11)
// and a keystream that moves on with every 16-byte block. Pure functions of bytes.

export const EN_BLOCK_SIZE = 16;
export const EN_TABLE_COUNT = 12;
const TABLE_SIZE = 128;

// The generator: a seed other than 0 restarts the state; then state = (state * 7 + 3) mod max.
// Every value in use is small and positive, so plain numbers compute it exactly.
function nextRnd(gen, seed, max) {
  if (seed !== 0) gen.state = seed;
  gen.state = (gen.state * 7 + 3) % max;
  return gen.state;
}

// A pair of inverse permutations of 0..127 built from a seed: enTable for the sender,
// deTable for the receiver.
export function EnPermtable(seed) {
  const enTable = new Int8Array(TABLE_SIZE).fill(-1);
  const deTable = new Int8Array(TABLE_SIZE);
  const gen = { state: seed };
  nextRnd(gen, 0, TABLE_SIZE);
  for (let i = 0; i < TABLE_SIZE; ++i) {
    let r = nextRnd(gen, 0, TABLE_SIZE);
    // 7 and 128 are coprime, so restarting at k = 1..128 reaches every free slot.
    for (let k = 1; enTable[r] !== -1 && k <= TABLE_SIZE; ++k) r = nextRnd(gen, k, TABLE_SIZE);
    enTable[r] = i;
    deTable[i] = r;
  }
  return { enTable, deTable };
}

// The 16 keystream bytes that follow a running salt; the next running salt is the last one.
export function enKeystream(salt) {
  const gen = { state: salt };
  nextRnd(gen, 0, 256);
  const bytes = new Uint8Array(EN_BLOCK_SIZE);
  for (let j = 0; j < EN_BLOCK_SIZE; ++j) bytes[j] = nextRnd(gen, 0, 256);
  return bytes;
}

// Output bit i = input bit table[i]; bit n is byte n >> 3, mask 0x80 >> (n & 7).
function permute(block, table) {
  const out = new Uint8Array(EN_BLOCK_SIZE);
  for (let i = 0; i < TABLE_SIZE; ++i) {
    const n = table[i];
    if (block[n >> 3] & (0x80 >> (n & 7))) out[i >> 3] |= 0x80 >> (i & 7);
  }
  return out;
}

// Tables and keystreams are the same for every connection: built once per seed, on first use.
const tableCache = new Map();
function tablesOf(seed) {
  let t = tableCache.get(seed);
  if (!t) tableCache.set(seed, (t = EnPermtable(seed)));
  return t;
}
const keystreamCache = new Map();
function keystreamOf(salt) {
  let k = keystreamCache.get(salt);
  if (!k) keystreamCache.set(salt, (k = enKeystream(salt)));
  return k;
}

// One direction of a connection. `send` enciphers, otherwise it deciphers; both work on whole
// blocks in place (a trailing partial block is left alone) and move the running salt on.
export class EnStream {
  constructor(role, salt) {
    if (role !== 'send' && role !== 'receive') throw new Error('role is send or receive');
    this.role = role;
    this.base = salt & 0xff;
    this.salt = salt & 0xff;
  }

  #table() {
    const t = tablesOf(this.base + (this.salt % EN_TABLE_COUNT));
    return this.role === 'send' ? t.enTable : t.deTable;
  }

  #xor(block) {
    const ks = keystreamOf(this.salt);
    for (let j = 0; j < EN_BLOCK_SIZE; ++j) block[j] ^= ks[j];
    this.salt = ks[EN_BLOCK_SIZE - 1];
  }

  encrypt(bytes) {
    if (this.role !== 'send') throw new Error('not a sending stream');
    for (let off = 0; off + EN_BLOCK_SIZE <= bytes.length; off += EN_BLOCK_SIZE) {
      const block = permute(bytes.subarray(off, off + EN_BLOCK_SIZE), this.#table());
      this.#xor(block);
      bytes.set(block, off);
    }
    return bytes;
  }

  decrypt(bytes) {
    if (this.role !== 'receive') throw new Error('not a receiving stream');
    for (let off = 0; off + EN_BLOCK_SIZE <= bytes.length; off += EN_BLOCK_SIZE) {
      const table = this.#table();  // chosen by the salt before this block moves it
      const block = bytes.subarray(off, off + EN_BLOCK_SIZE);
      this.#xor(block);
      bytes.set(permute(block, table), off);
    }
    return bytes;
  }
}
