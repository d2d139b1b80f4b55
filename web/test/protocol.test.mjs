// Framing and records: the same offsets, widths and cases as the server's own record tests,
// padding and compressed payloads, and reads that never pass the bytes received.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';

import { PrBuildMessage, PrDeframer, PrInflate, kPrCompressedBit } from '../js/protocol/framing.js';
import * as R from '../js/protocol/records.js';

const { Msg, encode, decode } = R;
const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const be16 = (b, at) => (b[at] << 8) | b[at + 1];
const text = (b, at, n) => String.fromCharCode(...b.subarray(at, at + n));

// A compressed message as the server builds one: stated size, zlib stream, zero padding.
function compressedMessage(code, payload) {
  const z = deflateSync(payload);
  const total = 16 + z.length;
  const rounded = Math.ceil(total / 16) * 16;
  const m = new Uint8Array(rounded);
  m.set(ascii('KvTx'));
  new DataView(m.buffer).setUint32(4, rounded);
  new DataView(m.buffer).setUint32(8, (code | kPrCompressedBit) >>> 0);
  new DataView(m.buffer).setUint32(12, payload.length);
  m.set(z, 16);
  return m;
}

test('header is marker, length, code big-endian, padded to 16 with zeros', () => {
  for (const [payload, length] of [[0, 16], [1, 16], [4, 16], [5, 32], [20, 32], [36, 48], [52, 64]]) {
    const msg = PrBuildMessage(Msg.Talk, new Uint8Array(payload).fill(0x78));
    assert.equal(msg.length, length, `payload ${payload}`);
    assert.equal(text(msg, 0, 4), 'KvTx');
    assert.equal(be32(msg, 4), length);
    assert.equal(text(msg, 8, 4), 'Talk');
    assert.ok(msg.subarray(12, 12 + payload).every((b) => b === 0x78));
    assert.ok(msg.subarray(12 + payload).every((b) => b === 0));
  }
});

test('the deframer takes bytes in any split and cuts whole messages', () => {
  const a = PrBuildMessage(Msg.Talk, encode(R.PrSv_TalkRec, { ID: 7, chat: 'hello' }));
  const b = PrBuildMessage(Msg.UsCt, encode(R.PrValueU16, { value: 3 }));
  const c = PrBuildMessage(Msg.Ping);
  const stream = new Uint8Array([...a, ...b, ...c]);
  for (const split of [1, 5, 12, 13, 16, 17, stream.length]) {
    const d = new PrDeframer();
    const got = [];
    for (let at = 0; at < stream.length; at += split) got.push(...d.push(stream.subarray(at, at + split)));
    assert.deepEqual(got.map((m) => R.PrCodeText(m.code)), ['Talk', 'UsCt', 'Ping'], `split ${split}`);
    assert.equal(decode(R.PrSv_TalkRec, got[0].body).rec.chat, 'hello');
    assert.equal(got[2].body.length, 4);  // the padding of an empty message
  }
});

test('the deframer gives up on a wrong marker or an impossible length', () => {
  const good = PrBuildMessage(Msg.Ping);
  const cases = {
    marker: (m) => { m[0] = 0x6b; },
    short: (m) => { m[7] = 8; },
    huge: (m) => { m[4] = 0x7f; },
  };
  for (const [name, spoil] of Object.entries(cases)) {
    const bad = good.slice();
    spoil(bad);
    const d = new PrDeframer();
    assert.deepEqual(d.push(new Uint8Array([...bad, ...good])), [], name);
    assert.equal(d.broken, true, name);
    assert.deepEqual(d.push(good), [], `${name}: nothing after the break`);
  }
});

test('a compressed message inflates back to its stated size; bad ones are refused', async () => {
  const payload = Uint8Array.from({ length: 3000 }, (_, i) => 0x61 + (i % 7));
  const msg = compressedMessage(Msg.Data, payload);
  const [m] = new PrDeframer().push(msg);
  assert.equal(m.code, Msg.Data);
  assert.equal(m.compressed, true);
  assert.deepEqual(await PrInflate(m.body), payload);
  assert.equal(await PrInflate(m.body, payload.length - 1), null, 'cap below the stated size');

  const body = m.body;
  const understated = body.slice();
  understated[2] = 0;
  understated[3] = 10;
  const garbage = new Uint8Array([...body.subarray(0, 4), ...new Uint8Array(40).fill(0x55)]);
  for (const bad of [body.subarray(0, 10), garbage, understated, new Uint8Array([0xff, 0xff, 0xff, 0xff, ...body.subarray(4)]), ascii('ab')])
    assert.equal(await PrInflate(bad), null);
});

test('a stream whose own last bytes are zeros still inflates among the padding', async () => {
  // The checksum ends in the low byte of 1 + the sum of the bytes: make that zero.
  const head = ascii('z'.repeat(2000));
  const sum = head.reduce((a, b) => a + b, 1);
  const payload = new Uint8Array([...head, (256 - ((sum % 65521) & 0xff)) & 0xff]);
  const z = deflateSync(payload);
  assert.equal(z[z.length - 1], 0);
  const [m] = new PrDeframer().push(compressedMessage(Msg.Talk, payload));
  assert.deepEqual(await PrInflate(m.body), payload);
});

test('identity record offsets', () => {
  const uuid = new Uint8Array(16);
  uuid.set([1, 2, 3, 4], 0);
  uuid.set([0xa0, 0xb0, 0xc0, 0xd0], 12);
  const raw = encode(R.PrCl_IdentRec, {
    UUID: uuid, Nick: 'Alice', Voice: -2, FaceColor: 0x00112233, FaceNum: 0x0102, RoomNum: 101,
    Capabilities: 3, AuthName: 'boss', AuthPass: 'secret',
  });
  assert.equal(raw.length, 176);
  assert.equal(be32(raw, 0), 0x01020304);
  assert.equal(be32(raw, 12), 0xa0b0c0d0);
  assert.equal(text(raw, 32, 6), 'Alice\0');
  assert.equal(be16(raw, 66), 0xfffe);
  assert.equal(be32(raw, 68), 0x00112233);
  assert.equal(be16(raw, 72), 0x0102);
  assert.equal(be16(raw, 104), 101);
  assert.equal(be16(raw, 106), 3);
  assert.equal(text(raw, 110, 5), 'boss\0');
  assert.equal(text(raw, 143, 7), 'secret\0');
  // A name longer than its field is cut to 32 bytes, never inside a character.
  const long = encode(R.PrCl_IdentRec, { Nick: 'é'.repeat(20) });
  assert.equal(long[32 + 32], 0);
  assert.equal(decode(R.PrCl_IdentRec, long).rec.Nick, 'é'.repeat(16));
});

test('fixed small records', () => {
  const cases = [
    [R.PrSv_KillMsgRec, { why: 3 }, [0, 3]],
    [R.PrSv_UserPosRec, { ID: 0x01020304, horz: -1, vert: 300 }, [1, 2, 3, 4, 0xff, 0xff, 0x01, 0x2c]],
    [R.PrSv_UserFace, { ID: 7, FaceData: 0xabcd }, [0, 0, 0, 7, 0xab, 0xcd, 0, 0]],
    [R.PrSv_UserRGBFace, { ID: 7, FaceData: 0xcccc00 }, [0, 0, 0, 7, 0, 0xcc, 0xcc, 0]],
    [R.PrSv_UserBdgRec, { ID: 7, BadgeOn: 1 }, [0, 0, 0, 7, 1, 0, 0, 0]],
    [R.PrCl_MoveRec, { horz: 10, vert: -10 }, [0, 10, 0xff, 0xf6]],
    [R.PrSv_LinkRmLockRec, { roomID: 102, locked: 1 }, [0, 102, 1, 0]],
    [R.PrSv_SpotStateRec, { toggle: 1, state: 2, spotID: 0x0305 }, [1, 0, 0, 2, 3, 5]],
    [R.PrCl_RmLockRec, { lock: 1, room: 0, spot: 2, linkRoom: 0x0102 }, [1, 0, 0, 0, 0, 2, 1, 2]],
  ];
  for (const [fields, rec, bytes] of cases) {
    assert.deepEqual([...encode(fields, rec)], bytes, fields.name);
    assert.deepEqual(decode(fields, Uint8Array.from(bytes)), { rec, ok: true }, fields.name);
    assert.equal(decode(fields, Uint8Array.from(bytes).subarray(0, bytes.length - 1)).ok, false);
  }
});

test('talk, cross-room talk and whispers', () => {
  assert.deepEqual([...encode(R.PrSv_TalkRec, { ID: 0, chat: 'hello' })], [0, 0, 0, 0, 5, ...ascii('hello')]);
  const cr = encode(R.PrSv_CrsRmTlkRec, { ID: 0x11223344, color: 0xcccc00, name: 'Ann', chat: 'hi' });
  assert.equal(cr.length, 44);
  assert.equal(be32(cr, 4), 0xcccc00);
  assert.equal(text(cr, 8, 4), 'Ann\0');
  assert.equal(cr[41], 2);
  assert.deepEqual(decode(R.PrSv_CrsRmTlkRec, cr).rec.chat, 'hi');

  const w = encode(R.PrCl_WsprRec, { users: [5, 6], chat: 'psst' });
  assert.equal(w.length, 4 + 8 + 5);
  assert.deepEqual(decode(R.PrCl_WsprRec, w), { rec: { users: [5, 6], chat: 'psst' }, ok: true });
  const tooMany = w.slice();
  tooMany[0] = 0x7f;
  assert.equal(decode(R.PrCl_WsprRec, tooMany).ok, false);
  assert.deepEqual(decode(R.PrCl_WsprRec, tooMany).rec.users, []);

  // A counted string is cut at 255 bytes, at a character boundary.
  const long = encode(R.PrValuePString, { value: 'ü'.repeat(200) });
  assert.equal(long[0], 254);
});

test('occupant list offsets, and a count larger than the bytes keeps the whole entries', () => {
  const occ = { ID: 0x0a0b0c0d, HorzPos: 44, VertPos: -5, Name: 'Zed', Options: 1, Voice: 3, FaceColor: 0xcccc00, FaceNumber: 12 };
  const raw = encode(R.PrSv_RoomOcLstRec, { occupants: [occ, occ] });
  assert.equal(raw.length, 4 + 120);
  assert.equal(be16(raw, 0), 2);
  const o = raw.subarray(64, 124);
  assert.equal(be32(o, 0), 0x0a0b0c0d);
  assert.equal(be16(o, 6), 0xfffb);
  assert.equal(text(o, 8, 4), 'Zed\0');
  assert.equal(be32(o, 44), 1);
  assert.equal(be16(o, 48), 3);
  assert.equal(be32(o, 52), 0xcccc00);
  assert.equal(be16(o, 56), 12);
  assert.deepEqual(decode(R.PrSv_RoomOcLstRec, raw).rec.occupants[1], occ);

  const claims = raw.slice();
  claims[1] = 200;
  const back = decode(R.PrSv_RoomOcLstRec, claims);
  assert.equal(back.ok, false);
  assert.equal(back.rec.occupants.length, 2);
});

test('user list, room info and room list entries', () => {
  const users = encode(R.PrSv_UserListRec, { users: [{ ID: 1, name: 'one', roomNum: 100 }, { ID: 2, name: 'two', roomNum: 0 }] });
  assert.equal(users.length, 4 + 80);
  assert.equal(be32(users, 0), 2);
  assert.equal(text(users, 8, 4), 'one\0');
  assert.equal(be16(users, 4 + 38), 100);
  assert.equal(be32(users, 44), 2);

  const info = encode(R.PrSv_RmInfoRec, { roomNum: 102, width: 640, height: 480, name: 'Lounge', flags: 1 });
  assert.equal(info.length, 74);
  assert.equal(be16(info, 2), 640);
  assert.equal(text(info, 6, 7), 'Lounge\0');
  assert.equal(be16(info, 72), 1);

  const list = encode(R.PrSv_RoomListRec, { rooms: [{ roomNum: 100, numOccupants: 2, locked: 0, name: 'Gate' }, { roomNum: 101, numOccupants: 0, locked: 1, name: 'Vault' }] });
  assert.equal(list.length, 2 + 140);
  assert.equal(be16(list, 2 + 70), 101);
  assert.equal(list[2 + 70 + 4], 1);
  assert.equal(text(list, 2 + 70 + 5, 6), 'Vault\0');
});

test('prop records: worn lists, loose props, data and availability', () => {
  const id = Uint8Array.from({ length: 20 }, (_, i) => i + 1);
  const plst = encode(R.PrPropLstRec, { props: [{ propID: id, lastMod: 0x01020304 }] });
  assert.equal(plst.length, 4 + 24);
  assert.equal(be16(plst, 0), 1);
  assert.deepEqual([...plst.subarray(4, 24)], [...id]);
  assert.equal(be32(plst, 24), 0x01020304);

  const sv = encode(R.PrSv_PropLstRec, { ID: 9, props: [{ propID: id, lastMod: 5, fileName: '5f00.prp' }] });
  assert.equal(sv.length, 8 + 60);
  assert.equal(text(sv, 8 + 24, 9), '5f00.prp\0');
  assert.equal(decode(R.PrSv_PropLstRec, sv).rec.props[0].fileName, '5f00.prp');

  const loose = encode(R.PrSv_LsPropLstRec, { props: [{ propID: id, lastMod: 5, fileName: 'a.prp', horz: -3, vert: 200 }] });
  assert.equal(loose.length, 4 + 64);
  assert.equal(be16(loose, 4 + 60), 0xfffd);
  assert.equal(be16(loose, 4 + 62), 200);

  const data = encode(R.PrCl_PropRec, { propID: id, lastMod: 7, data: ascii('PNG!') });
  assert.equal(data.length, 28 + 4);
  assert.equal(be32(data, 24), 4);
  assert.equal(text(data, 28, 4), 'PNG!');
  const short = data.slice();
  short[27] = 100;  // dataLen beyond the bytes
  assert.equal(decode(R.PrCl_PropRec, short).ok, false);

  const avail = decode(R.PrSv_PropAvailRec, new Uint8Array([...id, ...ascii('5f00.prp\0')]));
  assert.equal(avail.rec.fileName, '5f00.prp');
  assert.deepEqual(encode(R.PrCl_DlLoosePrpRec, { propID: id, propNum: 2 }).subarray(20), new Uint8Array([0, 2, 0, 0]));
  assert.equal(encode(R.PrCl_MvLoosePrpRec, { propID: id, propNum: 1, horz: 5, vert: 6 }).length, 28);
  assert.equal(encode(R.PrCl_LoosePropRec, { propID: id, lastMod: 1, horz: 5, vert: 6 }).length, 28);
});

test('texts from the server: invalid UTF-8 becomes U+FFFD; a string without its zero ends at the bytes', () => {
  const bad = decode(R.PrSv_TalkRec, new Uint8Array([0, 0, 0, 1, 3, 0x41, 0xff, 0x42]));
  assert.equal(bad.rec.chat, 'A\uFFFDB');
  assert.equal(decode(R.PrValueCString, ascii('no end')).rec.value, 'no end');
  assert.equal(decode(R.PrSv_TalkRec, new Uint8Array([0, 0, 0, 1, 200, 0x41])).ok, false);
  assert.equal(R.PrCodeText(0x4b007654), 'K?vT');
});
