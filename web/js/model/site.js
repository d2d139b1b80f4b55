// The site as this user sees it: the connection, the room with its people, spots, locks and
// loose props, the room and user lists, and the chat lines. State and events only: the session
// calls the methods below as the server's messages arrive, the views listen for 'change'
// events (detail.what names the part that changed) and draw, and tests read the state.
//
// Every text here came from the server and is already in its visible form (visible.js).

export const kMaxLines = 5000;
// How long a balloon stays up: a base, and more for a longer line.
export const kBalloonMs = 4000;
export const kBalloonMsPerChar = 60;

export const kDefaultWidth = 512;
export const kDefaultHeight = 384;

export function propKey(idBytes) {
  return Array.from(idBytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class SiteModel extends EventTarget {
  constructor() {
    super();
    this.connection = { state: 'offline', reason: '' };
    this.self = 0;
    this.site = { name: '', usersOnSite: 0, propUrl: '', baseUrl: '', perm: 0, group: null };
    this.room = emptyRoom();
    this.people = new Map();  // user reference -> person in this room
    this.rooms = [];          // the room list, in the site's order
    this.users = new Map();   // user reference -> { ref, name, room }
    this.lines = [];
    this.nextSeq = 0;
    this.pendingDesc = '';    // the "Room" text, which comes just before the room's "RmIn"
    this.ownEntryNext = false;
    this.entering = false;
    this.propFiles = new Map();  // prop key -> its file name in the prop folder, once known
  }

  emit(what) {
    this.dispatchEvent(new CustomEvent('change', { detail: { what } }));
  }

  // ---- Connection and site -------------------------------------------------------------------

  setConnection(state, reason = '') {
    this.connection = { state, reason };
    if (state === 'connecting') {
      this.self = 0;
      this.room = emptyRoom();
      this.people.clear();
      this.rooms = [];
      this.users.clear();
    }
    this.emit('connection');
  }

  setSite(fields) {
    Object.assign(this.site, fields);
    this.emit('site');
  }

  setSelf(ref) {
    this.self = ref;
    this.emit('people');
  }

  me() {
    return this.people.get(this.self);
  }

  // ---- Chat lines ----------------------------------------------------------------------------

  // kind: 'talk', 'whisper', 'server' (a server's message), 'console' (a console line) or
  // 'notice' (what this client or the server says about the session).
  addLine(kind, text, who = 0, name = '') {
    const line = { seq: this.nextSeq++, at: Date.now(), kind, who, name, text };
    this.lines.push(line);
    if (this.lines.length > kMaxLines) this.lines.shift();
    this.emit('lines');
    return line;
  }

  notice(text) {
    return this.addLine('notice', text);
  }

  nameOf(ref) {
    return this.people.get(ref)?.name ?? this.users.get(ref)?.name ?? `#${ref}`;
  }

  talk(ref, text) {
    if (ref === 0) return this.addLine('server', text);
    const line = this.addLine('talk', text, ref, this.nameOf(ref));
    this.#balloon(ref, text, false);
    return line;
  }

  // A whisper within the room; the whisperer's own echo comes with its own reference.
  whisper(ref, text) {
    if (ref === 0) return this.addLine('server', text);
    const name = ref === this.self ? 'you' : this.nameOf(ref);
    const line = this.addLine('whisper', text, ref, name);
    this.#balloon(ref, text, true);
    return line;
  }

  // A whisper from someone in another room, who is named with it.
  whisperFromAfar(ref, name, text) {
    const line = this.addLine('whisper', text, ref, name);
    line.afar = true;
    return line;
  }

  #balloon(ref, text, whisper) {
    const p = this.people.get(ref);
    if (!p) return;
    p.balloon = { text, whisper, until: Date.now() + kBalloonMs + kBalloonMsPerChar * text.length };
    this.emit('people');
  }

  // ---- The room ------------------------------------------------------------------------------

  // The "Room" message: the room's description reference, which comes just before the "RmIn"
  // of a room we enter.
  setRoomDesc(text) {
    this.pendingDesc = text;
    this.entering = true;
  }

  // "RmIn": a room we enter (its people, spots, locks and loose props follow), or a change
  // of the room we are in (its id, name and size only).
  roomInfo(info) {
    const fields = {
      id: info.roomNum,
      name: info.name,
      width: info.width > 0 ? info.width : kDefaultWidth,
      height: info.height > 0 ? info.height : kDefaultHeight,
      nocyborg: info.flags === 1,
    };
    if (!this.entering) {
      Object.assign(this.room, fields);
      this.emit('room');
      return;
    }
    this.entering = false;
    this.room = { ...emptyRoom(), ...fields, desc: this.pendingDesc };
    this.people.clear();
    this.ownEntryNext = true;
    this.notice(`--- you are in ${fields.name}`);
    this.emit('room');
    this.emit('people');
  }

  // The room's description file, read and parsed, unless we have moved on meanwhile.
  setDescription(roomId, desc, description) {
    if (this.room.id !== roomId || this.room.desc !== desc) return;
    this.room.description = description;
    this.emit('room');
  }

  #person(occ) {
    const old = this.people.get(occ.ID);
    const p = {
      ref: occ.ID,
      name: occ.Name,
      horz: occ.HorzPos,
      vert: occ.VertPos,
      color: occ.FaceColor & 0xffffff,
      face: occ.FaceNumber,
      options: occ.Options,
      faceURL: old?.faceURL ?? '',
      props: old?.props ?? [],
      balloon: old?.balloon ?? null,
    };
    this.people.set(p.ref, p);
    return p;
  }

  occupants(list) {
    for (const occ of list) this.#person(occ);
    this.emit('people');
  }

  entered(occ) {
    const p = this.#person(occ);
    // The server introduces a newcomer to the room and to itself alike, right after the room:
    // at log-on, before it tells us our reference.
    if (this.ownEntryNext && !this.self) this.self = p.ref;
    this.ownEntryNext = false;
    if (p.ref !== this.self) this.notice(`--- ${p.name} entered`);
    this.emit('people');
  }

  left(ref) {
    const p = this.people.get(ref);
    if (!p) return;
    this.people.delete(ref);
    this.notice(`--- ${p.name} left`);
    this.emit('people');
  }

  #update(ref, fields) {
    const p = this.people.get(ref);
    if (!p) return;
    Object.assign(p, fields);
    this.emit('people');
  }

  moved(ref, horz, vert) {
    this.#update(ref, { horz, vert });
  }
  faceChanged(ref, face) {
    this.#update(ref, { face });
  }
  colorChanged(ref, color) {
    this.#update(ref, { color: color & 0xffffff });
  }
  faceImageChanged(ref, url) {
    this.#update(ref, { faceURL: url });
  }
  badgeChanged(ref, on) {
    const p = this.people.get(ref);
    if (p) this.#update(ref, { options: on ? p.options | 1 : p.options & ~1 });
  }

  renamed(ref, name) {
    const before = this.nameOf(ref);
    this.#update(ref, { name });
    const u = this.users.get(ref);
    if (u) u.name = name;
    if (before !== name) this.notice(`--- ${before} is now ${name}`);
    this.emit('users');
  }

  // What a user wears: [{ key, propID, lastMod, fileName }].
  wornList(ref, props) {
    for (const pr of props) if (pr.fileName) this.propFiles.set(pr.key, pr.fileName);
    this.#update(ref, { props });
  }

  propAvailable(key, fileName) {
    if (!fileName) return;
    this.propFiles.set(key, fileName);
    for (const p of this.people.values())
      for (const pr of p.props) if (pr.key === key) pr.fileName = fileName;
    for (const lp of this.room.loose) if (lp.key === key) lp.fileName = fileName;
    this.emit('people');
    this.emit('loose');
  }

  // Loose props: [{ key, propID, lastMod, fileName, horz, vert }], oldest first.
  setLoose(props) {
    this.room.loose = props;
    this.emit('loose');
  }
  looseDropped(prop) {
    this.room.loose.push(prop);
    this.emit('loose');
  }
  // A move or a removal names the prop by its place in the list and its id; a pair that does
  // not match changes nothing, as on the server.
  looseMoved(index, key, horz, vert) {
    const lp = this.room.loose[index];
    if (!lp || lp.key !== key) return;
    lp.horz = horz;
    lp.vert = vert;
    this.emit('loose');
  }
  looseRemoved(index, key) {
    const lp = this.room.loose[index];
    if (!lp || lp.key !== key) return;
    this.room.loose.splice(index, 1);
    this.emit('loose');
  }

  spotState(spotID, state) {
    this.room.spotStates.set(spotID, state);
    this.emit('room');
  }

  lockChanged(roomID, locked) {
    if (roomID === this.room.id) this.room.locked = locked;
    else this.room.linkedLocks.set(roomID, locked);
    this.emit('room');
  }

  // ---- Room and user lists -------------------------------------------------------------------

  // [{ id, occupants, locked, name }]
  setRooms(rooms) {
    this.rooms = rooms;
    this.emit('rooms');
  }

  roomUpdated(room) {
    const i = this.rooms.findIndex((r) => r.id === room.id);
    if (i >= 0) this.rooms[i] = room;
    else this.rooms.push(room);
    this.emit('rooms');
  }

  roomById(id) {
    return this.rooms.find((r) => r.id === id);
  }

  // [{ ref, name, room }]; room 0 means not shown.
  setUsers(users) {
    this.users = new Map(users.map((u) => [u.ref, u]));
    this.emit('users');
  }

  // An entry with room 0 names a user who left the site or went where we cannot see: like the
  // full list, which leaves both out, the list drops it.
  userUpdated(user) {
    if (user.room === 0) this.users.delete(user.ref);
    else this.users.set(user.ref, user);
    this.emit('users');
  }
}

function emptyRoom() {
  return {
    id: 0,
    name: '',
    width: kDefaultWidth,
    height: kDefaultHeight,
    nocyborg: false,
    desc: '',
    description: null,
    locked: false,
    linkedLocks: new Map(),
    spotStates: new Map(),
    loose: [],
  };
}
