// One connection to the site over the page's WebSocket: the bytes of the client protocol, as a
// TCP connection carries them (a clear salt byte each way, then enciphered 16-byte blocks), in
// binary messages of any split. Logs on, answers what the server asks (keep-alive probes, the
// data of our own props), and dispatches every server message into the model, in the order
// they came, compressed ones included.

import { EnStream } from './protocol/cipher.js';
import { PrBuildMessage, PrDeframer, PrInflate } from './protocol/framing.js';
import * as R from './protocol/records.js';
import { visible } from './model/visible.js';
import { propKey } from './model/site.js';

const { Msg, encode, decode } = R;

// Props worn at once: the most the server takes in one list.
export const kMaxWorn = 128;

const kKillReasons = [
  '',
  'banned',
  'removed by a staff member',
  'the site is full',
  'the site is for members only',
  'the site needs a name and password',
  'name or password not accepted',
  'too many log-ons or failed passwords from your address, try again later',
];

export function killText(why) {
  const known = kKillReasons[why];
  return `disconnected by the server, reason ${why}${known ? `: ${known}` : ''}`;
}

function randomBytes(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

// This page's installation identity: kept per browser tab (so that two tabs are two users,
// and a tab that reconnects replaces its own old connection), word 3 never zero.
function tabIdentity(storage) {
  const saved = storage?.getItem('vorda.uuid');
  if (saved && /^[0-9a-f]{32}$/.test(saved))
    return Uint8Array.from(saved.match(/../g), (h) => Number.parseInt(h, 16));
  const uuid = randomBytes(16);
  if (!uuid.subarray(12).some((b) => b)) uuid[15] = 1;
  storage?.setItem('vorda.uuid', propKey(uuid));
  return uuid;
}

function pngBytes(b) {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  return b.length >= 8 && sig.every((v, i) => b[i] === v);
}

export class Session {
  // options: url (the WebSocket's address), WebSocket (the class, for tests), storage (where
  // the tab's identity lives).
  constructor(model, options = {}) {
    this.model = model;
    this.url = options.url;
    this.WebSocket = options.WebSocket ?? globalThis.WebSocket;
    this.storage = options.storage ?? globalThis.sessionStorage;
    this.ws = null;
    this.logOn = null;
    this.roomChecks = [];
    // Our props: prop key -> { key, propID, lastMod, data (our own pictures) or null }.
    this.wardrobe = new Map();
    this.worn = [];  // keys, in the order we wear them
  }

  // Connects and logs on: { name, color (0xRRGGBB), face, password, room }.
  connect(logOn) {
    this.close();
    this.logOn = logOn;
    this.model.setConnection('connecting');
    const ws = new this.WebSocket(this.url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.sendCipher = null;
    this.recvCipher = null;
    this.cipherBuf = new Uint8Array(0);
    this.deframer = new PrDeframer();
    this.queue = Promise.resolve();
    this.killed = null;
    this.left = false;
    this.opened = false;
    this.roomChecks = [];
    ws.onopen = () => {
      if (ws !== this.ws) return;
      this.opened = true;
      this.model.setConnection('logging-on');
      this.sendIdentity();
    };
    ws.onmessage = (ev) => {
      if (ws === this.ws) this.receive(new Uint8Array(ev.data));
    };
    ws.onclose = () => {
      if (ws === this.ws) this.closed();
    };
    ws.onerror = () => {};
  }

  // Leaves: the server sees the connection end.
  leave() {
    this.left = true;
    this.close();
    this.model.setConnection('closed', 'you left');
  }

  close() {
    if (!this.ws) return;
    const ws = this.ws;
    this.ws = null;
    ws.onopen = ws.onmessage = ws.onclose = null;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }

  closed() {
    this.ws = null;
    const reason = this.killed ? killText(this.killed.why)
                 : this.opened ? 'the connection was closed'
                 : 'the site could not be reached';
    this.model.notice(`--- ${reason}`);
    this.model.setConnection('closed', reason);
  }

  // ---- Sending -------------------------------------------------------------------------------

  send(code, payload) {
    if (!this.ws || this.ws.readyState !== 1) return false;
    const msg = PrBuildMessage(code, payload);
    let out = msg;
    if (!this.sendCipher) {
      const salt = randomBytes(1)[0];
      this.sendCipher = new EnStream('send', salt);
      out = new Uint8Array(1 + msg.length);
      out[0] = salt;
      out.set(msg, 1);
    }
    this.sendCipher.encrypt(out.subarray(out.length - msg.length));
    this.ws.send(out);
    return true;
  }

  sendIdentity() {
    const { name, color, face, password, room } = this.logOn;
    const clientKey = new Uint8Array(16);
    this.send(Msg.Idn2, encode(R.PrCl_IdentRec, {
      UUID: tabIdentity(this.storage),
      ClientKey: clientKey,
      Nick: name,
      FaceColor: color ?? 0,
      FaceNum: face ?? 0,
      RoomNum: room ?? 0,
      Capabilities: R.kPrCapCompress | R.kPrCapWebClient,
      AuthName: password ? name : '',
      AuthPass: password ?? '',
    }));
  }

  talk(text) {
    this.send(Msg.Talk, encode(R.PrValuePString, { value: text }));
  }
  whisper(refs, text) {
    this.send(Msg.xTlk, encode(R.PrCl_WsprRec, { users: refs, chat: text }));
  }
  move(horz, vert) {
    const me = this.model.me();
    if (me) this.model.moved(me.ref, horz, vert);  // the server tells others, and us only when it corrects
    this.send(Msg.UsMv, encode(R.PrCl_MoveRec, { horz, vert }));
  }
  goToRoom(id) {
    this.send(Msg.RmRq, encode(R.PrValueU16, { value: id }));
  }
  // Asks for a room's name, then for a free room id, whose answer comes after it: if the room
  // is known by then we go there, otherwise there is no such room.
  checkRoom(id) {
    this.send(Msg.RmNm, encode(R.PrValueU16, { value: id }));
    this.send(Msg.ARmI);
    this.roomChecks.push(id);
  }
  changeName(name) {
    this.send(Msg.Name, encode(R.PrValueCString, { value: name }));
  }
  setFace(face) {
    this.send(Msg.FNum, encode(R.PrValueU16, { value: face }));
  }
  setColor(rgb) {
    this.send(Msg.FRGB, encode(R.PrValueU32, { value: rgb }));
  }
  lockRoom(lock, spot, linkRoom) {
    this.send(Msg.RmLk, encode(R.PrCl_RmLockRec, { lock: lock ? 1 : 0, room: this.model.room.id, spot, linkRoom }));
  }

  // ---- Props ---------------------------------------------------------------------------------

  // A PNG picture becomes a member prop of ours, worn at once; its data goes up when the
  // server asks for it. Returns an error text, or '' when it was taken.
  addPicture(bytes) {
    if (!pngBytes(bytes)) return 'That file is not a PNG picture.';
    if (bytes.length > R.kPrMaxPropData)
      return `That picture is too large: at most ${Math.floor(R.kPrMaxPropData / 1024)} KiB.`;
    if (this.worn.length >= kMaxWorn) return `You wear ${kMaxWorn} props already.`;
    const propID = randomBytes(R.kPrPropIDSize);
    if (!propID.subarray(0, 4).some((b) => b)) propID[0] = 1;  // a member prop's first word is not 0
    const key = propKey(propID);
    this.wardrobe.set(key, { key, propID, lastMod: Math.floor(Date.now() / 1000), data: bytes });
    this.wear([...this.worn, key]);
    return '';
  }

  wear(keys) {
    this.worn = keys.filter((k) => this.wardrobe.has(k)).slice(0, kMaxWorn);
    const props = this.worn.map((k) => this.wardrobe.get(k));
    this.send(Msg.Plst, encode(R.PrPropLstRec, { props }));
    this.model.emit('props');
  }

  takeOff(key) {
    this.wear(this.worn.filter((k) => k !== key));
  }

  // Drops a prop we wear where we stand; it lies in the room for everyone.
  drop(key) {
    const p = this.wardrobe.get(key);
    const me = this.model.me();
    if (!p || !me) return;
    this.send(Msg.LPrp, encode(R.PrCl_LoosePropRec, { propID: p.propID, lastMod: p.lastMod, horz: me.horz, vert: me.vert }));
    this.takeOff(key);
  }

  // Picks a loose prop up and wears it.
  pickUp(index) {
    const lp = this.model.room.loose[index];
    if (!lp) return;
    this.send(Msg.DlPr, encode(R.PrCl_DlLoosePrpRec, { propID: lp.propID, propNum: index }));
    if (!this.wardrobe.has(lp.key))
      this.wardrobe.set(lp.key, { key: lp.key, propID: lp.propID, lastMod: lp.lastMod, data: null });
    if (!this.worn.includes(lp.key)) this.wear([...this.worn, lp.key]);
  }

  moveLoose(index, horz, vert) {
    const lp = this.model.room.loose[index];
    if (lp) this.send(Msg.MLPr, encode(R.PrCl_MvLoosePrpRec, { propID: lp.propID, propNum: index, horz, vert }));
  }

  upload(idBytes) {
    const p = this.wardrobe.get(propKey(idBytes));
    if (p?.data) this.send(Msg.PDta, encode(R.PrCl_PropRec, { propID: p.propID, lastMod: p.lastMod, data: p.data }));
  }

  // Props handed to us: we wear them, and keep them to wear again.
  handed(rec) {
    const keys = [];
    for (const pr of rec.props) {
      const key = propKey(pr.propID);
      if (!this.wardrobe.has(key)) this.wardrobe.set(key, { key, propID: pr.propID, lastMod: pr.lastMod, data: null });
      if (pr.fileName) this.model.propFiles.set(key, visible(pr.fileName));
      keys.push(key);
    }
    this.model.notice(`--- ${this.model.nameOf(rec.ID)} handed you ${keys.length} prop${keys.length === 1 ? '' : 's'}`);
    this.wear(keys);
  }

  // ---- Receiving -----------------------------------------------------------------------------

  receive(bytes) {
    if (!this.recvCipher) {
      if (bytes.length === 0) return;
      this.recvCipher = new EnStream('receive', bytes[0]);
      bytes = bytes.subarray(1);
    }
    const joined = new Uint8Array(this.cipherBuf.length + bytes.length);
    joined.set(this.cipherBuf);
    joined.set(bytes, this.cipherBuf.length);
    const whole = joined.length - (joined.length % 16);
    this.cipherBuf = joined.slice(whole);
    const plain = this.recvCipher.decrypt(joined.subarray(0, whole));
    for (const m of this.deframer.push(plain)) {
      this.queue = this.queue.then(() => this.take(m));
    }
    if (this.deframer.broken) this.queue = this.queue.then(() => this.badData('its framing broke'));
  }

  // Messages are handled one after another in the order they came; a compressed one waits
  // for its inflation, and those after it wait for it.
  async take(m) {
    if (!this.ws) return;
    let payload = m.body;
    if (m.compressed) {
      payload = await PrInflate(m.body);
      if (!payload) return this.badData(`a compressed "${R.PrCodeText(m.code)}" did not inflate`);
    }
    if (!this.ws) return;
    const handler = kDispatch.get(m.code);
    if (handler) handler.call(this, payload);
  }

  badData(what) {
    if (!this.ws) return;
    this.model.notice(`--- the server's data could not be read (${what})`);
    this.close();
    this.model.setConnection('closed', 'the connection broke');
  }

  // Log-on is done: the lists, and news of them from now on, and the props we wore before.
  loggedOn() {
    this.model.setConnection('online');
    this.send(Msg.Ulls);
    this.send(Msg.Rmls);
    if (this.worn.length) this.wear(this.worn);
  }

  roomChecked() {
    const id = this.roomChecks.shift();
    if (id === undefined) return;
    if (this.model.roomById(id)) this.goToRoom(id);
    else this.model.notice(`--- no room ${id}`);
  }
}

// ---- What each server message does --------------------------------------------------------

const rec = (fields, payload) => decode(fields, payload).rec;
const str = (payload) => visible(rec(R.PrValueCString, payload).value);
const room = (r) => ({ id: r.roomNum & 0xffff, occupants: r.numOccupants, locked: r.locked !== 0, name: visible(r.name) });
const occupant = (o) => ({ ...o, Name: visible(o.Name) });
const wornProp = (p) => ({ key: propKey(p.propID), propID: p.propID, lastMod: p.lastMod, fileName: visible(p.fileName) });
const loose = (p) => ({ ...wornProp(p), horz: p.horz, vert: p.vert });
const listed = (u) => ({ ref: u.ID, name: visible(u.name), room: u.roomNum });

const kDispatch = new Map(Object.entries({
  Kill(p) {
    this.killed = { why: rec(R.PrSv_KillMsgRec, p).why };
  },
  Ping() {
    this.send(Msg.Ping);
  },
  UAre(p) { this.model.setSelf(rec(R.PrValueU32, p).value); },
  Perm(p) { this.model.setSite({ perm: rec(R.PrValueU32, p).value }); },
  Grup(p) {
    const g = rec(R.PrSv_UsrGrpRec, p);
    this.model.setSite({ group: { rank: g.rank, name: visible(g.name) } });
  },
  PUrl(p) { this.model.setSite({ propUrl: rec(R.PrValueCString, p).value }); },
  BUrl(p) { this.model.setSite({ baseUrl: rec(R.PrValueCString, p).value }); },
  SNme(p) { this.model.setSite({ name: str(p) }); },
  UsCt(p) { this.model.setSite({ usersOnSite: rec(R.PrValueU16, p).value }); },
  SvCp() { if (this.model.connection.state !== 'online') this.loggedOn(); },
  Ulls(p) { this.model.setUsers(rec(R.PrSv_UserListRec, p).users.map(listed)); },
  UlUd(p) {
    const d = decode(R.PrSv_UserLstInfoRec, p);
    if (d.ok) this.model.userUpdated(listed(d.rec));
  },
  Talk(p) {
    const t = rec(R.PrSv_TalkRec, p);
    this.model.talk(t.ID, visible(t.chat));
  },
  xTlk(p) {
    const t = rec(R.PrSv_TalkRec, p);
    this.model.whisper(t.ID, visible(t.chat));
  },
  CrTk(p) {
    const t = rec(R.PrSv_CrsRmTlkRec, p);
    this.model.whisperFromAfar(t.ID, visible(t.name), visible(t.chat));
  },
  LMsg(p) { this.model.addLine('console', str(p)); },
  UsMv(p) {
    const m = rec(R.PrSv_UserPosRec, p);
    this.model.moved(m.ID, m.horz, m.vert);
  },
  FNum(p) {
    const f = rec(R.PrSv_UserFace, p);
    this.model.faceChanged(f.ID, f.FaceData);
  },
  FRGB(p) {
    const f = rec(R.PrSv_UserRGBFace, p);
    this.model.colorChanged(f.ID, f.FaceData);
  },
  FImg(p) {
    const f = rec(R.PrSv_ImgFaceRec, p);
    this.model.faceImageChanged(f.ID, f.URL);
  },
  Badg(p) {
    const b = rec(R.PrSv_UserBdgRec, p);
    this.model.badgeChanged(b.ID, b.BadgeOn !== 0);
  },
  Name(p) {
    const d = decode(R.PrSv_RoomOccRec, p);
    if (d.ok) this.model.renamed(d.rec.ID, visible(d.rec.Name));
  },
  Rmls(p) { this.model.setRooms(rec(R.PrSv_RoomListRec, p).rooms.map(room)); },
  RlUd(p) {
    const d = decode(R.PrSv_RmLstInfoRec, p);
    if (d.ok) this.model.roomUpdated(room(d.rec));
  },
  RmNm(p) {
    const d = decode(R.PrSv_RmLstInfoRec, p);
    if (d.ok) this.model.roomUpdated(room(d.rec));
  },
  Room(p) { this.model.setRoomDesc(rec(R.PrValueCString, p).value); },
  RmIn(p) {
    const info = rec(R.PrSv_RmInfoRec, p);
    this.model.roomInfo({ ...info, name: visible(info.name) });
  },
  RmOc(p) { this.model.occupants(rec(R.PrSv_RoomOcLstRec, p).occupants.map(occupant)); },
  RmEn(p) {
    const d = decode(R.PrSv_RoomOccRec, p);
    if (d.ok) this.model.entered(occupant(d.rec));
  },
  RmLv(p) { this.model.left(rec(R.PrValueU32, p).value); },
  LpLs(p) { this.model.setLoose(rec(R.PrSv_LsPropLstRec, p).props.map(loose)); },
  LPrp(p) {
    const d = decode(R.PrSvLsPrpRec, p);
    if (d.ok) this.model.looseDropped(loose(d.rec));
  },
  MLPr(p) {
    const m = rec(R.PrCl_MvLoosePrpRec, p);
    this.model.looseMoved(m.propNum, propKey(m.propID), m.horz, m.vert);
  },
  DlPr(p) {
    const m = rec(R.PrCl_DlLoosePrpRec, p);
    this.model.looseRemoved(m.propNum, propKey(m.propID));
  },
  SpSt(p) {
    const s = rec(R.PrSv_SpotStateRec, p);
    this.model.spotState(s.spotID, s.state);
  },
  RmLk(p) {
    const l = rec(R.PrSv_LinkRmLockRec, p);
    this.model.lockChanged(l.roomID, l.locked !== 0);
  },
  Plst(p) {
    const l = rec(R.PrSv_PropLstRec, p);
    this.model.wornList(l.ID, l.props.map(wornProp));
  },
  GPrp(p) { this.handed(rec(R.PrSv_PropLstRec, p)); },
  RPrp(p) { this.upload(rec(R.PrSv_PropAvailRec, p).ID); },
  PAvl(p) {
    const a = rec(R.PrSv_PropAvailRec, p);
    this.model.propAvailable(propKey(a.ID), visible(a.fileName));
  },
  ARmI() { this.roomChecked(); },
}).map(([code, fn]) => [R.PrCode(code), fn]));
