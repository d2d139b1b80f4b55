// Messages on the wire: the 12-byte header ("KvTx", total length, code with bit 31 for a
// compressed payload), the payload, and zeros up to a multiple of 16 bytes. A compressed
// payload is its inflated size, then a zlib stream.

import { PrCode } from './records.js';

export const kPrMarker = PrCode('KvTx');
export const kPrCompressedBit = 0x80000000;
export const kPrHeaderSize = 12;
export const kPrPadding = 16;
// Largest message this client accepts from a server, and largest inflated payload.
export const kPrMaxMessage = 16 * 1024 * 1024;

function put32(bytes, at, v) {
  bytes[at] = v >>> 24;
  bytes[at + 1] = (v >>> 16) & 0xff;
  bytes[at + 2] = (v >>> 8) & 0xff;
  bytes[at + 3] = v & 0xff;
}

function get32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// One message as it goes on the wire, never compressed: nothing a client sends is long
// enough for compression to pay (a prop's picture is compressed already).
export function PrBuildMessage(code, payload = new Uint8Array(0)) {
  const total = kPrHeaderSize + payload.length;
  const rounded = Math.ceil(total / kPrPadding) * kPrPadding;
  const msg = new Uint8Array(rounded);
  put32(msg, 0, kPrMarker);
  put32(msg, 4, rounded);
  put32(msg, 8, code >>> 0);
  msg.set(payload, kPrHeaderSize);
  return msg;
}

// Cuts a stream of deciphered bytes into messages. push() takes bytes in any split and
// returns the messages they complete: { code, compressed, body } with the code's bit 31
// cleared and the body still compressed when it came so. A stream that breaks the framing
// (wrong marker, a length below the header or above the cap) sets `broken` for good.
export class PrDeframer {
  constructor(maxMessage = kPrMaxMessage) {
    this.max = maxMessage;
    this.buf = new Uint8Array(0);
    this.broken = false;
  }

  push(bytes) {
    const joined = new Uint8Array(this.buf.length + bytes.length);
    joined.set(this.buf);
    joined.set(bytes, this.buf.length);
    const out = [];
    let at = 0;
    while (!this.broken && joined.length - at >= kPrHeaderSize) {
      const length = get32(joined, at + 4);
      if (get32(joined, at) !== kPrMarker || length < kPrHeaderSize || length > this.max) {
        this.broken = true;
        break;
      }
      if (joined.length - at < length) break;
      const msg = get32(joined, at + 8);
      out.push({
        code: (msg & ~kPrCompressedBit) >>> 0,
        compressed: (msg & kPrCompressedBit) !== 0,
        body: joined.slice(at + kPrHeaderSize, at + length),
      });
      at += length;
    }
    this.buf = this.broken ? new Uint8Array(0) : joined.slice(at);
    return out;
  }
}

// Inflates a zlib stream into at most `cap` bytes; null when the stream is bad, runs past the
// cap, or gives other than `expect` bytes (when given). What follows the stream's end must be
// cut off by the caller: DecompressionStream refuses bytes after it.
async function inflateExactly(stream, cap, expect) {
  const ds = new DecompressionStream('deflate');
  const writer = ds.writable.getWriter();
  writer.write(stream).catch(() => {});
  writer.close().catch(() => {});
  const reader = ds.readable.getReader();
  const chunks = [];
  let total = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > cap) {
        reader.cancel().catch(() => {});
        return null;
      }
      chunks.push(value);
    }
  } catch {
    return null;
  }
  if (expect !== undefined && total !== expect) return null;
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Inflates a zlib stream that may be followed by zero bytes (a message's padding): the stream
// is tried without the trailing zeros first, then with them back one by one, as its own last
// bytes may be zeros. null when no try gives exactly `expect` bytes (or at most `cap` bytes
// when `expect` is undefined).
export async function PrInflateStream(stream, cap, expect) {
  let end = stream.length;
  while (end > 0 && stream[end - 1] === 0 && stream.length - end < kPrPadding) --end;
  for (let len = end; len <= stream.length; ++len) {
    const out = await inflateExactly(stream.subarray(0, len), cap, expect);
    if (out) return out;
  }
  return null;
}

// The payload of a compressed message: its stated size, then the stream. null when the size
// is above the cap or the stream does not inflate to it.
export async function PrInflate(body, cap = kPrMaxMessage) {
  if (body.length < 4) return null;
  const stated = get32(body, 0);
  if (stated > cap) return null;
  return PrInflateStream(body.subarray(4), stated, stated);
}
