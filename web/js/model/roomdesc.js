// Room description files: the room's background picture and its spots (outline, passage or
// lock target, title, picture states). A plain file is the server's tag markup; a ".rmz" file
// is "rmz ", the plain length (32-bit, big-endian) and the text as one zlib stream. Files come
// from the site's media folder and are untrusted: the reader never fails, and caps what it
// keeps.

import { PrInflateStream } from '../protocol/framing.js';
import { decodeText } from '../protocol/wire.js';

// Largest description file read, as the server caps what it reads.
export const kMaxRoomDesc = 4 * 1024 * 1024;
// Far above what a room holds (an imported room keeps at most 70 spots of 20 states).
export const kMaxSpots = 1000;
export const kMaxStates = 100;
export const kMaxPoints = 256;

const isSpace = (c) => c === ' ' || c === '\t' || c === '\r' || c === '\n';

// The tags of the markup in order: { name, attrs } for an opening tag (attribute values with
// their quotes taken off), { close: name } for a closing one. The text between tags is not
// needed, and a script element's text is skipped whole.
export function* markupTags(text) {
  let at = 0;
  while (at < text.length) {
    const lt = text.indexOf('<', at);
    if (lt < 0) return;
    at = lt + 1;
    if (text[at] === '/') {
      const gt = text.indexOf('>', at);
      const end = gt < 0 ? text.length : gt;
      yield { close: text.slice(at + 1, end).trim() };
      at = end + 1;
      continue;
    }
    let nameEnd = at;
    while (nameEnd < text.length && !isSpace(text[nameEnd]) && text[nameEnd] !== '>') ++nameEnd;
    const name = text.slice(at, nameEnd);
    at = nameEnd;
    const attrs = Object.create(null);
    for (;;) {
      while (at < text.length && isSpace(text[at])) ++at;
      if (at >= text.length || text[at] === '>') break;
      let e = at;
      while (e < text.length && !isSpace(text[e]) && text[e] !== '>' && text[e] !== '=') ++e;
      const attr = text.slice(at, e);
      if (!attr) {  // a stray '=': step over it
        ++at;
        continue;
      }
      at = e;
      while (at < text.length && isSpace(text[at])) ++at;
      let value = '';
      if (text[at] === '=') {
        ++at;
        while (at < text.length && isSpace(text[at])) ++at;
        if (text[at] === '"') {
          const q = text.indexOf('"', at + 1);
          const end = q < 0 ? text.length : q;
          value = text.slice(at + 1, end);
          at = end + 1;
        } else {
          let v = at;
          while (v < text.length && !isSpace(text[v]) && text[v] !== '>' && text[v] !== '=') ++v;
          value = text.slice(at, v);
          at = v;
        }
      }
      attrs[attr] = value;
    }
    at += 1;
    yield { name, attrs };
    if (name === 'script') {
      const end = text.indexOf('</script>', at);
      at = end < 0 ? text.length : end;
    }
  }
}

const int = (s) => {
  const n = Number.parseInt(s, 10);
  return Number.isFinite(n) ? n : 0;
};

// "x,y:x,y:..." as [[x, y], ...]; points that do not read are left out.
export function parseOutline(poly) {
  const points = [];
  for (const p of (poly ?? '').split(':')) {
    const m = /^\s*(-?\d+)\s*,\s*(-?\d+)\s*$/.exec(p);
    if (m && points.length < kMaxPoints) points.push([int(m[1]), int(m[2])]);
  }
  return points;
}

// { background, spots: [{ id, outline, pasg, lockTarget, title, nomove, closable,
//   states: [{ id, img: { src, xoffst, yoffst } | null }] }] }
export function parseRoomDesc(text) {
  const desc = { background: '', spots: [] };
  let spot = null;
  let state = null;
  for (const tag of markupTags(text)) {
    if (tag.close === 'spot') spot = state = null;
    if (tag.close === 'state') state = null;
    if (tag.close !== undefined) continue;
    const a = tag.attrs;
    if (tag.name === 'roomdesc') {
      desc.background = a.background ?? '';
    } else if (tag.name === 'spot' && desc.spots.length < kMaxSpots) {
      spot = {
        id: int(a.id),
        outline: parseOutline(a.poly),
        pasg: 'pasg' in a ? int(a.pasg) : 0,
        lockTarget: 'lock' in a ? int(a.trgt) : 0,
        title: a.title ?? '',
        nomove: 'nomove' in a,
        closable: 'closable' in a,
        states: [],
      };
      desc.spots.push(spot);
    } else if (tag.name === 'state' && spot && spot.states.length < kMaxStates) {
      state = { id: int(a.id), img: null };
      spot.states.push(state);
    } else if (tag.name === 'img' && state) {
      state.img = { src: a.src ?? '', xoffst: int(a.xoffst), yoffst: int(a.yoffst) };
    }
  }
  return desc;
}

// The text of a description file's bytes: a ".rmz" file with its header is inflated (into at
// most its stated length, and the cap); anything else, or one that does not inflate, is read
// as it is.
export async function roomDescText(fileName, bytes) {
  const b = bytes.subarray(0, kMaxRoomDesc);
  if (fileName.endsWith('.rmz') && b.length >= 8 && b[0] === 0x72 && b[1] === 0x6d &&
      b[2] === 0x7a && b[3] === 0x20) {
    const plain = ((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]) >>> 0;
    const text = await PrInflateStream(b.subarray(8), Math.min(plain, kMaxRoomDesc));
    if (text) return decodeText(text);
  }
  return decodeText(b);
}

// Whether a point lies inside an outline (even-odd rule).
export function insideOutline(points, x, y) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}
