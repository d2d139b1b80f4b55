// The lines a person types, as in the terminal client: text to say, server commands passed
// through as typed, and slash commands to whisper to a user by name, go to a room by name or
// id, list rooms and users, change name, and leave. Control characters are dropped before
// anything is sent.

import { cleanTyped } from './visible.js';
import { cutUtf8, encodeText, decodeText } from '../protocol/wire.js';

export const kMaxTalk = 255;
export const kMaxName = 32;

export const kChatSyntax = [
  'typed lines:',
  '  TEXT            say TEXT in the room (//TEXT says /TEXT)',
  "  'COMMAND        a server command, passed through as typed (also `COMMAND)",
  '  /w NAME TEXT    whisper TEXT to the user called NAME',
  '  /go ROOM        go to a room, by name or by id',
  '  /rooms          list the rooms',
  '  /users          list the users',
  '  /who            who is in this room',
  '  /name NAME      change your name',
  '  /help           show this text',
  '  /quit           leave',
];

// The text cut to at most max bytes of UTF-8, never inside a character.
export function fitBytes(text, max) {
  const b = encodeText(text);
  return b.length <= max ? text : decodeText(cutUtf8(b, max));
}

function splitWord(line) {
  const blank = line.indexOf(' ');
  if (blank < 0) return [line, ''];
  return [line.slice(0, blank), line.slice(blank).replace(/^ +/, '')];
}

// Every user known by name: the people here, then the user list.
function knownNames(model) {
  const names = new Map();
  for (const p of model.people.values()) names.set(p.ref, p.name);
  for (const u of model.users.values()) if (!names.has(u.ref)) names.set(u.ref, u.name);
  return names;
}

// The known user whose name is the longest that `text` starts with, followed by a blank or
// the end (names may hold blanks), and how long that name is.
export function matchName(model, text) {
  let best = null;
  for (const [ref, name] of knownNames(model)) {
    if (!name || !text.startsWith(name)) continue;
    if (text.length > name.length && text[name.length] !== ' ') continue;
    if (!best || name.length > best.length) best = { ref, length: name.length };
  }
  return best;
}

// A room named exactly, then one named alike but for case.
export function findRoomByName(model, what) {
  return model.rooms.find((r) => r.name === what) ??
         model.rooms.find((r) => r.name.toLowerCase() === what.toLowerCase());
}

function roomIdOf(what) {
  if (!/^\d{1,5}$/.test(what)) return null;
  const id = Number(what);
  // 0 asks for a landing room, and 65535 reads as -1 on the server: the timeout room.
  return id === 0 || id >= 0xffff ? null : id;
}

function talkText(text, notices) {
  const sent = fitBytes(text, kMaxTalk);
  if (sent.length < text.length) notices.push(`--- line cut to ${encodeText(sent).length} bytes`);
  return sent;
}

// Acts on one typed line through the session; returns the notices for this user alone.
export function typeLine(line, { model, session }) {
  const notices = [];
  const clean = cleanTyped(line);
  if (clean.trim() === '') return notices;
  if (clean[0] !== '/' || clean.startsWith('//')) {
    session.talk(talkText(clean[0] === '/' ? clean.slice(1) : clean, notices));
    return notices;
  }
  const [word, rest] = splitWord(clean);
  switch (word) {
    case '/w': {
      const target = matchName(model, rest);
      if (!target) return ['--- nobody known by that name'];
      const text = rest.slice(target.length).replace(/^ +/, '');
      if (!text) return ['--- whisper what?'];
      session.whisper([target.ref], talkText(text, notices));
      return notices;
    }
    case '/go':
      return goToRoom(rest, model, session);
    case '/rooms':
      return ['--- rooms:', ...model.rooms.map((r) =>
        `  ${r.name} (${r.id}): ${r.occupants} here${r.locked ? ', locked' : ''}`)];
    case '/users':
      return ['--- users:', ...[...model.users.values()].map((u) =>
        `  ${u.name} - ${model.roomById(u.room)?.name ?? (u.room ? `#${u.room}` : '-')}`)];
    case '/who':
      return [`--- here: ${[...model.people.values()].map((p) => p.name).join(', ')}`];
    case '/name': {
      if (!rest) return ['--- which name?'];
      const name = fitBytes(rest, kMaxName);
      session.changeName(name);
      return name.length < rest.length ? [`--- name cut to ${kMaxName} bytes: ${name}`] : [];
    }
    case '/help':
      return [...kChatSyntax];
    case '/quit':
      session.leave();
      return [];
    default:
      return [`--- no command ${word}; /help lists them`];
  }
}

function goToRoom(what, model, session) {
  if (!what) return ['--- which room?'];
  const room = findRoomByName(model, what);
  const id = room ? room.id : roomIdOf(what);
  if (id === null) return [`--- no room ${what}`];
  if (id === model.room.id) return [`--- you are in ${model.room.name}`];
  // A room not in the list may be hidden from it, or not exist: going there blindly would end
  // in silence when it does not, so the session asks for its name first.
  if (room || model.roomById(id)) session.goToRoom(id);
  else session.checkRoom(id);
  return [];
}
