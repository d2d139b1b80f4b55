// The session against a scripted server over a stand-in WebSocket: the identity it sends, the
// server's messages in any split (a compressed one among them) landing in the model in order,
// answers to "Ping" and "RPrp", and the ways a connection ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';

import { EnStream } from '../js/protocol/cipher.js';
import { PrBuildMessage, PrDeframer, kPrCompressedBit } from '../js/protocol/framing.js';
import * as R from '../js/protocol/records.js';
import { SiteModel } from '../js/model/site.js';
import { Session } from '../js/session.js';
import { makePng } from './support/png.mjs';

const { Msg, encode, decode } = R;

class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.last = this;
  }
  send(bytes) { this.sent.push(new Uint8Array(bytes)); }
  close() { this.readyState = 3; }
}

// The server's end: what the client sent, deciphered and cut into messages, and a way to
// send it messages in pieces of any size.
class FakeServer {
  constructor(socket, salt = 77) {
    this.socket = socket;
    this.out = new EnStream('send', salt);
    this.salt = salt;
    this.saltSent = false;
  }
  open() {
    this.socket.readyState = 1;
    this.socket.onopen();
  }
  received() {
    const bytes = Uint8Array.from(this.socket.sent.flatMap((b) => [...b]));
    const recv = new EnStream('receive', bytes[0]);
    const body = bytes.slice(1);
    recv.decrypt(body);
    return new PrDeframer().push(body).map((m) => ({ code: R.PrCodeText(m.code), body: m.body }));
  }
  message(code, payload = new Uint8Array(0)) {
    return PrBuildMessage(Msg[code], payload);
  }
  compressed(code, payload) {
    const z = deflateSync(payload);
    const m = new Uint8Array(Math.ceil((16 + z.length) / 16) * 16);
    const v = new DataView(m.buffer);
    m.set([0x4b, 0x76, 0x54, 0x78]);
    v.setUint32(4, m.length);
    v.setUint32(8, (Msg[code] | kPrCompressedBit) >>> 0);
    v.setUint32(12, payload.length);
    m.set(z, 16);
    return m;
  }
  // Enciphers the messages and delivers them in pieces of `split` bytes.
  deliver(messages, split = 7) {
    let bytes = Uint8Array.from(messages.flatMap((m) => [...m]));
    this.out.encrypt(bytes);
    if (!this.saltSent) {
      bytes = new Uint8Array([this.salt, ...bytes]);
      this.saltSent = true;
    }
    for (let at = 0; at < bytes.length; at += split)
      this.socket.onmessage({ data: bytes.slice(at, at + split).buffer });
  }
}

const settle = (session) => session.queue.then(() => new Promise((r) => setTimeout(r, 0))).then(() => session.queue);

function occupant(ID, Name, HorzPos = 44, VertPos = 44) {
  return { ID, Name, HorzPos, VertPos, Options: 0, Voice: 0, FaceColor: 0xcccc00, FaceNumber: 2 };
}

async function loggedOn(split = 7) {
  const model = new SiteModel();
  const storage = new Map();
  const session = new Session(model, {
    url: 'ws://site/ws', WebSocket: FakeSocket,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
  });
  session.connect({ name: 'Ann', color: 0x336699, face: 3, password: 'pw', room: 102 });
  const server = new FakeServer(FakeSocket.last);
  server.open();
  const s = server;
  s.deliver([
    s.message('PUrl', encode(R.PrValueCString, { value: 'http://site/media/props/' })),
    s.message('BUrl', encode(R.PrValueCString, { value: 'http://site/media/' })),
    s.message('Room', encode(R.PrValueCString, { value: 'lounge.rmd' })),
    s.message('RmIn', encode(R.PrSv_RmInfoRec, { roomNum: 102, width: 640, height: 480, name: 'Lounge', flags: 0 })),
    s.message('RmOc', encode(R.PrSv_RoomOcLstRec, { occupants: [occupant(5, 'Bob', 100, 120)] })),
    s.message('RmEn', encode(R.PrSv_RoomOccRec, occupant(9, 'Ann'))),
    s.message('UAre', encode(R.PrValueU32, { value: 9 })),
    s.message('SNme', encode(R.PrValueCString, { value: 'Test\u001b[2J Site' })),
    s.message('UsCt', encode(R.PrValueU16, { value: 2 })),
    s.message('SvCp', encode(R.PrValueU16, { value: 1 })),
    s.message('Talk', encode(R.PrSv_TalkRec, { ID: 5, chat: 'first' })),
    s.compressed('Talk', encode(R.PrSv_TalkRec, { ID: 5, chat: `second ${'x'.repeat(2000)}` })),
    s.message('Talk', encode(R.PrSv_TalkRec, { ID: 0, chat: 'third' })),
  ], split);
  await settle(session);
  return { model, session, server };
}

test('log-on: the identity sent, and the server\'s replies in any split, in order', async () => {
  for (const split of [1, 5, 16, 1000]) {
    const { model, server } = await loggedOn(split);
    const sent = server.received();
    assert.equal(sent[0].code, 'Idn2');
    const id = decode(R.PrCl_IdentRec, sent[0].body).rec;
    assert.equal(id.Nick, 'Ann');
    assert.equal(id.Capabilities, R.kPrCapCompress | R.kPrCapWebClient);
    assert.equal(id.FaceColor, 0x336699);
    assert.equal(id.FaceNum, 3);
    assert.equal(id.RoomNum, 102);
    assert.equal(id.AuthName, 'Ann');
    assert.equal(id.AuthPass, 'pw');
    assert.ok(id.UUID.subarray(12).some((b) => b), 'word 3 of the identity is not zero');
    // Once logged on: the user list and the room list, with news of both.
    assert.deepEqual(sent.slice(1).map((m) => m.code), ['Ulls', 'Rmls']);

    assert.equal(model.connection.state, 'online', `split ${split}`);
    assert.equal(model.self, 9);
    assert.equal(model.room.name, 'Lounge');
    assert.equal(model.room.width, 640);
    assert.equal(model.room.desc, 'lounge.rmd');
    assert.deepEqual([...model.people.keys()].sort(), [5, 9]);
    assert.deepEqual([model.people.get(5).horz, model.people.get(5).vert], [100, 120]);
    assert.equal(model.site.name, 'Test^[[2J Site', 'control characters show in caret form');
    assert.equal(model.site.usersOnSite, 2);
    assert.deepEqual(model.lines.map((l) => [l.kind, l.text.slice(0, 6)]),
      [['notice', '--- yo'], ['talk', 'first'], ['talk', 'second'], ['server', 'third']]);
    assert.match(model.people.get(5).balloon.text, /^second x/, 'the balloon shows the last line');
  }
});

test('movement, names, faces, entries and exits reach the model', async () => {
  const { model, server: s, session } = await loggedOn();
  s.deliver([
    s.message('UsMv', encode(R.PrSv_UserPosRec, { ID: 5, horz: 300, vert: 200 })),
    s.message('FRGB', encode(R.PrSv_UserRGBFace, { ID: 5, FaceData: 0xff0000 })),
    s.message('FNum', encode(R.PrSv_UserFace, { ID: 5, FaceData: 7 })),
    s.message('Name', encode(R.PrSv_RoomOccRec, { ID: 5, HorzPos: 300, VertPos: 200, Name: 'Robert\u202e' })),
    s.message('RmEn', encode(R.PrSv_RoomOccRec, occupant(6, 'Cy'))),
    s.message('xTlk', encode(R.PrSv_TalkRec, { ID: 6, chat: 'psst' })),
    s.message('RmLv', encode(R.PrValueU32, { value: 6 })),
  ]);
  await settle(session);
  const bob = model.people.get(5);
  assert.deepEqual([bob.horz, bob.vert, bob.color, bob.face, bob.name], [300, 200, 0xff0000, 7, 'Robert\\u202e']);
  assert.equal(model.people.has(6), false);
  const tail = model.lines.slice(-4).map((l) => `${l.kind}:${l.name}:${l.text}`);
  assert.deepEqual(tail, ['notice::--- Bob is now Robert\\u202e', 'notice::--- Cy entered',
                          'whisper:Cy:psst', 'notice::--- Cy left']);
});

test('a ping is answered; prop data goes up only for our own prop, when asked', async () => {
  const { model, server: s, session } = await loggedOn();
  const before = s.received().length;
  s.deliver([s.message('Ping')]);
  await settle(session);
  assert.deepEqual(s.received().slice(before).map((m) => m.code), ['Ping']);

  assert.match(session.addPicture(new Uint8Array([1, 2, 3])), /not a PNG/);
  const big = new Uint8Array(R.kPrMaxPropData + 1);
  big.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.match(session.addPicture(big), /too large/);
  const png = new Uint8Array(makePng(4, 4, () => [1, 2, 3, 255]));
  assert.equal(session.addPicture(png), '');
  const plst = s.received().at(-1);
  assert.equal(plst.code, 'Plst');
  const [worn] = decode(R.PrPropLstRec, plst.body).rec.props;
  assert.notEqual(worn.propID.subarray(0, 4).some((b) => b), false, 'a member prop');

  const count = s.received().length;
  s.deliver([
    s.message('RPrp', worn.propID),
    s.message('RPrp', new Uint8Array(20).fill(9)),  // not ours: nothing to send
  ]);
  await settle(session);
  const sent = s.received().slice(count);
  assert.deepEqual(sent.map((m) => m.code), ['PDta']);
  const data = decode(R.PrCl_PropRec, sent[0].body).rec;
  assert.deepEqual(data.propID, worn.propID);
  assert.deepEqual(data.data, png);

  // The room's list names the file once the server has it.
  s.deliver([
    s.message('Plst', encode(R.PrSv_PropLstRec, { ID: 9, props: [{ propID: worn.propID, lastMod: worn.lastMod, fileName: '' }] })),
    s.message('PAvl', encode(R.PrSv_PropAvailRec, { ID: worn.propID, fileName: '66a.prp' })),
  ]);
  await settle(session);
  assert.equal(model.me().props[0].fileName, '66a.prp');

  // Props handed over are worn at once, in place of ours, which stay to be worn again.
  const given = new Uint8Array(20).fill(7);
  s.deliver([s.message('GPrp', encode(R.PrSv_PropLstRec, { ID: 5, props: [{ propID: given, lastMod: 3, fileName: 'g.prp' }] }))]);
  await settle(session);
  const wearing = decode(R.PrPropLstRec, s.received().at(-1).body).rec.props;
  assert.deepEqual(wearing.map((p) => [p.propID, p.lastMod]), [[given, 3]]);
  assert.equal(model.lines.at(-1).text, '--- Bob handed you 1 prop');
  assert.equal(session.wardrobe.size, 2);
});

test('loose props, spot states and locks', async () => {
  const { model, server: s, session } = await loggedOn();
  const id = (n) => new Uint8Array(20).fill(n);
  const lp = (n, horz) => ({ propID: id(n), lastMod: 0, fileName: `${n}.prp`, horz, vert: 10 });
  s.deliver([
    s.message('LpLs', encode(R.PrSv_LsPropLstRec, { props: [lp(1, 10), lp(2, 20)] })),
    s.message('LPrp', encode(R.PrSvLsPrpRec, lp(3, 30))),
    s.message('MLPr', encode(R.PrCl_MvLoosePrpRec, { propID: id(2), propNum: 1, horz: 99, vert: 98 })),
    s.message('MLPr', encode(R.PrCl_MvLoosePrpRec, { propID: id(1), propNum: 2, horz: 5, vert: 5 })),  // wrong pair
    s.message('DlPr', encode(R.PrCl_DlLoosePrpRec, { propID: id(1), propNum: 0 })),
    s.message('SpSt', encode(R.PrSv_SpotStateRec, { toggle: 1, state: 2, spotID: 4 })),
    s.message('RmLk', encode(R.PrSv_LinkRmLockRec, { roomID: 102, locked: 1 })),
  ]);
  await settle(session);
  assert.deepEqual(model.room.loose.map((p) => [p.fileName, p.horz, p.vert]), [['2.prp', 99, 98], ['3.prp', 30, 10]]);
  assert.equal(model.room.spotStates.get(4), 2);
  assert.equal(model.room.locked, true);
});

test('a kill, a closed socket and broken framing each end the session, saying why', async () => {
  {
    const { model, server: s, session } = await loggedOn();
    s.deliver([s.message('Kill', encode(R.PrSv_KillMsgRec, { why: 2 }))]);
    await settle(session);
    s.socket.onclose();
    assert.equal(model.connection.state, 'closed');
    assert.equal(model.connection.reason, 'disconnected by the server, reason 2: removed by a staff member');
  }
  {
    const { model, server: s } = await loggedOn();
    s.socket.onclose();
    assert.deepEqual(model.connection, { state: 'closed', reason: 'the connection was closed' });
  }
  {
    const { model, server: s, session } = await loggedOn();
    const bad = s.message('Ping');
    bad[0] = 0x41;
    s.deliver([bad]);
    await settle(session);
    assert.equal(model.connection.state, 'closed');
    assert.match(model.lines.at(-1).text, /could not be read/);
  }
});
