// The client protocol's message codes and records. Each record's layout is one function that
// lists its fields in order, at their offsets:
//
//   function PrSv_UserPosRec(io, r) { io.u32(r, 'ID'); io.s16(r, 'horz'); io.s16(r, 'vert'); io.ends(8); }
//
// The same function encodes (through an encoder that reads the record's fields) and decodes
// (through a decoder that sets them), so a layout is written down once.

import { Reader, Writer } from './wire.js';

// A four-character code packed big-endian, so "Talk" travels as the bytes T, a, l, k.
export function PrCode(text) {
  return ((text.charCodeAt(0) << 24) | (text.charCodeAt(1) << 16) | (text.charCodeAt(2) << 8) |
          text.charCodeAt(3)) >>> 0;
}

// The code as its four characters, non-printing bytes as '?'.
export function PrCodeText(code) {
  let s = '';
  for (let i = 0; i < 4; ++i) {
    const c = (code >>> (24 - 8 * i)) & 0xff;
    s += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '?';
  }
  return s;
}

export const Msg = Object.fromEntries(
    ['Idn2', 'Kill', 'Ping', 'UAre', 'Perm', 'Grup', 'PUrl', 'BUrl', 'SNme', 'SvCp', 'UsCt',
     'Rtng', 'Ulls', 'UlSt', 'UlUd', 'Talk', 'xTlk', 'CrTk', 'RmMs', 'LMsg', 'UsMv', 'FNum',
     'FRGB', 'FImg', 'Voic', 'Badg', 'Name', 'Data', 'RmRq', 'Rmls', 'RlSt', 'RlUd', 'RmNm',
     'Room', 'RmOc', 'RmEn', 'RmLv', 'RmIn', 'ARmI', 'CrRm', 'UpRm', 'REIn', 'RmLk', 'SpSt',
     'LpLs', 'LPrp', 'MLPr', 'DlPr', 'Plst', 'RPrp', 'PDta', 'PAvl', 'GPrp', 'auth', 'SdLs',
     'Post', 'FAck', 'FChn'].map((c) => [c, PrCode(c)]));

// Capability bits of the identity record.
export const kPrCapCompress = 0x0001;
export const kPrCapWebClient = 0x0002;
export const kPrPropIDSize = 20;
// Largest prop picture a client uploads: what fits the largest message the server takes
// (256 KiB, the header and the prop record included).
export const kPrMaxPropData = 256 * 1024 - 12 - 28;

// ---- Encoder and decoder ---------------------------------------------------------------------

class FieldEncoder {
  constructor(w) {
    this.w = w;
    this.start = w.size;
  }
  u8(r, k) { this.w.u8(r[k] ?? 0); }
  s8(r, k) { this.w.u8(r[k] ?? 0); }
  u16(r, k) { this.w.u16(r[k] ?? 0); }
  s16(r, k) { this.w.u16(r[k] ?? 0); }
  u32(r, k) { this.w.u32(r[k] ?? 0); }
  s32(r, k) { this.w.u32(r[k] ?? 0); }
  text(r, k, width) { this.w.text(r[k] ?? '', width); }
  // Raw bytes of a fixed width (prop ids), zero-filled past what the record holds.
  raw(r, k, n) {
    const b = r[k] ?? new Uint8Array(0);
    this.w.bytes(b.subarray(0, n));
    this.w.zeros(n - Math.min(n, b.length));
  }
  pstring(r, k) { this.w.pstring(r[k] ?? ''); }
  cstring(r, k) { this.w.cstring(r[k] ?? ''); }
  // Bytes whose count went earlier (see count).
  bytes(n, r, k) { this.w.bytes(r[k] ?? new Uint8Array(0)); }
  at(offset) {
    if (this.w.size < this.start + offset) this.w.zeros(this.start + offset - this.w.size);
  }
  ends(size) { this.at(size); }
  pad(n) { this.w.zeros(n); }
  // The count of a list or of bytes, in the given width: its length, whatever was there.
  count(width, r, k) {
    const n = (r[k] ?? []).length;
    if (width === 2) this.w.u16(n);
    else this.w.u32(n);
    return n;
  }
  list(n, r, k, entry, stride) {
    for (const e of r[k] ?? []) {
      const io = new FieldEncoder(this.w);
      entry(io, e);
      io.ends(stride);
    }
  }
  refs(n, r, k) {
    for (const ref of r[k] ?? []) this.w.u32(ref);
  }
}

class FieldDecoder {
  constructor(rd) {
    this.rd = rd;
    this.start = rd.pos;
    this.failed = false;
  }
  u8(r, k) { r[k] = this.rd.u8(); }
  s8(r, k) { r[k] = this.rd.s8(); }
  u16(r, k) { r[k] = this.rd.u16(); }
  s16(r, k) { r[k] = this.rd.s16(); }
  u32(r, k) { r[k] = this.rd.u32(); }
  s32(r, k) { r[k] = this.rd.s32(); }
  text(r, k, width) { r[k] = this.rd.text(width); }
  raw(r, k, n) { r[k] = this.rd.bytesOf(n); }
  pstring(r, k) { r[k] = this.rd.pstring(); }
  cstring(r, k) { r[k] = this.rd.cstring(); }
  // `n` bytes: those present, failing when they are fewer.
  bytes(n, r, k) {
    const have = Math.min(n, this.rd.remaining);
    r[k] = this.rd.bytesOf(have);
    if (have < n) this.failed = true;
  }
  at(offset) { this.rd.seek(this.start + offset); }
  ends(size) { this.rd.seek(this.start + size); }
  pad(n) { this.rd.skip(n); }
  count(width, r, k, signed = false) {
    if (width === 2) return signed ? this.rd.s16() : this.rd.u16();
    return signed ? this.rd.s32() : this.rd.u32();
  }
  // Up to n entries `stride` bytes apart, never more than the bytes hold: a negative count or
  // fewer entries than counted fail, and the whole entries present are kept.
  list(n, r, k, entry, stride) {
    r[k] = [];
    if (n < 0) {
      this.failed = true;
      return;
    }
    const whole = Math.min(n, Math.floor(this.rd.remaining / stride));
    for (let i = 0; i < whole; ++i) {
      const io = new FieldDecoder(this.rd);
      const e = {};
      entry(io, e);
      io.ends(stride);
      if (!io.ok) this.failed = true;
      r[k].push(e);
    }
    if (whole !== n) this.failed = true;
  }
  // Exactly n user references, or none when the bytes do not hold them.
  refs(n, r, k) {
    r[k] = [];
    if (n < 0 || n > this.rd.remaining / 4) {
      this.failed = true;
      return;
    }
    for (let i = 0; i < n; ++i) r[k].push(this.rd.u32());
  }
  get ok() {
    return !this.failed && this.rd.ok;
  }
}

// A record's bytes.
export function encode(fields, rec) {
  const w = new Writer();
  fields(new FieldEncoder(w), rec);
  return w.take();
}

// A record read from bytes, and whether every byte of it was present and its counts held
// (missing bytes read as zeros).
export function decode(fields, bytes) {
  const io = new FieldDecoder(new Reader(bytes));
  const rec = {};
  fields(io, rec);
  return { rec, ok: io.ok };
}

// ---- Log-on ------------------------------------------------------------------------------------

export function PrHeaderRec(io, r) {
  io.u32(r, 'Ident');
  io.u32(r, 'Length');
  io.u32(r, 'Msg');
  io.ends(12);
}

export function PrCl_IdentRec(io, r) {
  io.raw(r, 'UUID', 16);
  io.raw(r, 'ClientKey', 16);
  io.text(r, 'Nick', 33);
  io.at(66);
  io.s16(r, 'Voice');
  io.u32(r, 'FaceColor');
  io.u16(r, 'FaceNum');
  io.at(104);
  io.s16(r, 'RoomNum');
  io.u16(r, 'Capabilities');
  io.at(110);
  io.text(r, 'AuthName', 33);
  io.text(r, 'AuthPass', 33);
  io.ends(176);
}

export function PrSv_KillMsgRec(io, r) {
  io.u16(r, 'why');
  io.ends(2);
}

export function PrSv_UsrGrpRec(io, r) {
  io.u16(r, 'rank');
  io.text(r, 'name', 33);
  io.ends(36);
}

// ---- Chat --------------------------------------------------------------------------------------

// "Talk" and "xTlk" from the server: speaker (0 = the server) and a counted string.
export function PrSv_TalkRec(io, r) {
  io.u32(r, 'ID');
  io.pstring(r, 'chat');
}

export function PrSv_CrsRmTlkRec(io, r) {
  io.u32(r, 'ID');
  io.u32(r, 'color');
  io.text(r, 'name', 33);
  io.pstring(r, 'chat');
}

export function PrCl_WsprRec(io, r) {
  const n = io.count(2, r, 'users', true);
  io.pad(2);
  io.refs(n, r, 'users');
  io.pstring(r, 'chat');
}

// ---- Movement and appearance -------------------------------------------------------------------

export function PrCl_MoveRec(io, r) {
  io.s16(r, 'horz');
  io.s16(r, 'vert');
  io.ends(4);
}

export function PrSv_UserPosRec(io, r) {
  io.u32(r, 'ID');
  io.s16(r, 'horz');
  io.s16(r, 'vert');
  io.ends(8);
}

export function PrSv_UserFace(io, r) {
  io.u32(r, 'ID');
  io.u16(r, 'FaceData');
  io.ends(8);
}

export function PrSv_UserRGBFace(io, r) {
  io.u32(r, 'ID');
  io.u32(r, 'FaceData');
  io.ends(8);
}

export function PrSv_ImgFaceRec(io, r) {
  io.u32(r, 'ID');
  io.cstring(r, 'URL');
}

export function PrSv_UserBdgRec(io, r) {
  io.u32(r, 'ID');
  io.u8(r, 'BadgeOn');
  io.ends(8);
}

// One occupant; also the payload of server "Name" (only ID, position and Name meaningful).
export function PrSv_RoomOccRec(io, r) {
  io.u32(r, 'ID');
  io.s16(r, 'HorzPos');
  io.s16(r, 'VertPos');
  io.text(r, 'Name', 33);
  io.at(44);
  io.u32(r, 'Options');
  io.s16(r, 'Voice');
  io.at(52);
  io.u32(r, 'FaceColor');
  io.s16(r, 'FaceNumber');
  io.ends(60);
}

export function PrSv_RoomOcLstRec(io, r) {
  const n = io.count(2, r, 'occupants', true);
  io.pad(2);
  io.list(n, r, 'occupants', PrSv_RoomOccRec, 60);
}

// ---- User and room lists -----------------------------------------------------------------------

export function PrSv_UserLstInfoRec(io, r) {
  io.u32(r, 'ID');
  io.text(r, 'name', 33);
  io.at(38);
  io.u16(r, 'roomNum');
  io.ends(40);
}

export function PrSv_UserListRec(io, r) {
  const n = io.count(4, r, 'users');
  io.list(n, r, 'users', PrSv_UserLstInfoRec, 40);
}

// "RmIn": a room's id, picture size and name; flags is 1 for a nocyborg room.
export function PrSv_RmInfoRec(io, r) {
  io.u16(r, 'roomNum');
  io.s16(r, 'width');
  io.s16(r, 'height');
  io.text(r, 'name', 65);
  io.at(72);
  io.u16(r, 'flags');
  io.ends(74);
}

// One room of a list ("Rmls", "RlUd", "RmNm"); locked is 1 when locked or private.
export function PrSv_RmLstInfoRec(io, r) {
  io.s16(r, 'roomNum');
  io.s16(r, 'numOccupants');
  io.u8(r, 'locked');
  io.text(r, 'name', 65);
  io.ends(70);
}

export function PrSv_RoomListRec(io, r) {
  const n = io.count(2, r, 'rooms', true);
  io.list(n, r, 'rooms', PrSv_RmLstInfoRec, 70);
}

// ---- Locks, spots, loose props -----------------------------------------------------------------

export function PrSv_LinkRmLockRec(io, r) {
  io.u16(r, 'roomID');
  io.u8(r, 'locked');
  io.ends(4);
}

export function PrCl_RmLockRec(io, r) {
  io.u8(r, 'lock');
  io.at(2);
  io.u16(r, 'room');
  io.u16(r, 'spot');
  io.u16(r, 'linkRoom');
  io.ends(8);
}

// "SpSt" both ways.
export function PrSv_SpotStateRec(io, r) {
  io.u8(r, 'toggle');
  io.pad(1);
  io.u16(r, 'state');
  io.u16(r, 'spotID');
  io.ends(6);
}

// One loose prop with its cache information.
export function PrSvLsPrpRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u32(r, 'lastMod');
  io.text(r, 'fileName', 33);
  io.at(60);
  io.s16(r, 'horz');
  io.s16(r, 'vert');
  io.ends(64);
}

export function PrSv_LsPropLstRec(io, r) {
  const n = io.count(2, r, 'props');
  io.pad(2);
  io.list(n, r, 'props', PrSvLsPrpRec, 64);
}

export function PrCl_LoosePropRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u32(r, 'lastMod');
  io.s16(r, 'horz');
  io.s16(r, 'vert');
  io.ends(28);
}

// "MLPr" both ways: the propNum-th loose prop, which must have this id, moves.
export function PrCl_MvLoosePrpRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u16(r, 'propNum');
  io.s16(r, 'horz');
  io.s16(r, 'vert');
  io.ends(28);
}

// "DlPr" both ways: the propNum-th loose prop, which must have this id, goes.
export function PrCl_DlLoosePrpRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u16(r, 'propNum');
  io.ends(24);
}

// ---- Worn props --------------------------------------------------------------------------------

export function PrPropDescRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u32(r, 'lastMod');
  io.ends(24);
}

// Client "Plst": the props the sender wears, in order.
export function PrPropLstRec(io, r) {
  const n = io.count(2, r, 'props', true);
  io.pad(2);
  io.list(n, r, 'props', PrPropDescRec, 24);
}

export function PrSvPropDescRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u32(r, 'lastMod');
  io.text(r, 'fileName', 33);
  io.ends(60);
}

// Server "Plst" and "GPrp": whose list, then the props.
export function PrSv_PropLstRec(io, r) {
  io.u32(r, 'ID');
  const n = io.count(2, r, 'props', true);
  io.pad(2);
  io.list(n, r, 'props', PrSvPropDescRec, 60);
}

// Client "PDta": a prop's data.
export function PrCl_PropRec(io, r) {
  io.raw(r, 'propID', kPrPropIDSize);
  io.u32(r, 'lastMod');
  const n = io.count(4, r, 'data');
  io.bytes(n, r, 'data');
}

// Server "PAvl": the prop's id and its file name, zero-terminated.
export function PrSv_PropAvailRec(io, r) {
  io.raw(r, 'ID', kPrPropIDSize);
  io.cstring(r, 'fileName');
}

// ---- Payloads that are one value ---------------------------------------------------------------

export function PrValueU16(io, r) { io.u16(r, 'value'); }
export function PrValueU32(io, r) { io.u32(r, 'value'); }
export function PrValueCString(io, r) { io.cstring(r, 'value'); }
export function PrValuePString(io, r) { io.pstring(r, 'value'); }
