// Bounds-checked reading and writing of big-endian records. A read past the end yields zeros
// and clears `ok`, so a caller can treat a short record as zero-filled or reject it, but never
// reads outside the bytes.

const utf8Decoder = new TextDecoder('utf-8');  // invalid bytes become U+FFFD
const utf8Encoder = new TextEncoder();

export function decodeText(bytes) {
  return utf8Decoder.decode(bytes);
}

export function encodeText(text) {
  return utf8Encoder.encode(text);
}

// The longest start of `bytes` of at most max bytes that does not end inside a UTF-8
// character.
export function cutUtf8(bytes, max) {
  if (bytes.length <= max) return bytes;
  let end = max;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;
  return bytes.subarray(0, end);
}

export class Reader {
  constructor(bytes) {
    this.bytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    this.pos = 0;
    this.ok = true;
  }

  get remaining() {
    return this.bytes.length - this.pos;
  }

  #take(n) {
    if (n > this.remaining) {
      this.ok = false;
      this.pos = this.bytes.length;
      return null;
    }
    const at = this.pos;
    this.pos += n;
    return at;
  }

  u8() {
    const at = this.#take(1);
    return at === null ? 0 : this.bytes[at];
  }
  u16() {
    const at = this.#take(2);
    return at === null ? 0 : (this.bytes[at] << 8) | this.bytes[at + 1];
  }
  u32() {
    const at = this.#take(4);
    if (at === null) return 0;
    const b = this.bytes;
    return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
  }
  s8() {
    return (this.u8() << 24) >> 24;
  }
  s16() {
    return (this.u16() << 16) >> 16;
  }
  s32() {
    return this.u32() | 0;
  }

  // n bytes (a copy); what is missing reads as zeros.
  bytesOf(n) {
    const out = new Uint8Array(n);
    const have = Math.min(n, this.remaining);
    out.set(this.bytes.subarray(this.pos, this.pos + have));
    this.pos += have;
    if (have < n) this.ok = false;
    return out;
  }

  // A fixed text field of `width` bytes, read up to its first zero.
  text(width) {
    const have = Math.min(width, this.remaining);
    const field = this.bytes.subarray(this.pos, this.pos + have);
    const zero = field.indexOf(0);
    this.pos += have;
    if (have < width) this.ok = false;
    return decodeText(zero < 0 ? field : field.subarray(0, zero));
  }

  // A counted string: one length byte, then that many bytes (cut at what is present).
  pstring() {
    const len = this.u8();
    const have = Math.min(len, this.remaining);
    const s = decodeText(this.bytes.subarray(this.pos, this.pos + have));
    this.pos += have;
    if (have < len) this.ok = false;
    return s;
  }

  // A zero-terminated string; without a terminator, the rest of the bytes.
  cstring() {
    const rest = this.bytes.subarray(this.pos);
    const zero = rest.indexOf(0);
    this.pos += zero < 0 ? rest.length : zero + 1;
    return decodeText(zero < 0 ? rest : rest.subarray(0, zero));
  }

  skip(n) {
    if (n > this.remaining) {
      this.ok = false;
      n = this.remaining;
    }
    this.pos += n;
  }

  seek(pos) {
    if (pos > this.bytes.length) {
      this.ok = false;
      pos = this.bytes.length;
    }
    this.pos = pos;
  }
}

export class Writer {
  constructor() {
    this.buf = new Uint8Array(64);
    this.size = 0;
  }

  #room(n) {
    if (this.size + n <= this.buf.length) return;
    let cap = this.buf.length * 2;
    while (cap < this.size + n) cap *= 2;
    const grown = new Uint8Array(cap);
    grown.set(this.buf.subarray(0, this.size));
    this.buf = grown;
  }

  #put(v, n) {
    this.#room(n);
    for (let i = 0; i < n; ++i) this.buf[this.size + i] = (v >>> (8 * (n - 1 - i))) & 0xff;
    this.size += n;
  }

  u8(v) {
    this.#put(v, 1);
  }
  u16(v) {
    this.#put(v, 2);
  }
  u32(v) {
    this.#put(v >>> 0, 4);
  }

  bytes(b) {
    this.#room(b.length);
    this.buf.set(b, this.size);
    this.size += b.length;
  }

  zeros(n) {
    this.#room(n);
    this.size += n;  // the buffer is zero-filled where it was never written
  }

  // A fixed text field of exactly `width` bytes: the text cut to width - 1, zero-filled.
  text(s, width) {
    const b = cutUtf8(encodeText(s), width - 1);
    this.bytes(b);
    this.zeros(width - b.length);
  }

  // A counted string: one length byte (the text is cut to 255), then the bytes.
  pstring(s) {
    const b = cutUtf8(encodeText(s), 255);
    this.u8(b.length);
    this.bytes(b);
  }

  cstring(s) {
    this.bytes(encodeText(s));
    this.u8(0);
  }

  take() {
    return this.buf.slice(0, this.size);
  }
}
