// The room on a canvas at the room's size (the page scales it to fit): the background picture,
// spot pictures of their current states, the outline of the spot under the pointer, loose
// props, and everyone as an avatar with the props they wear, their name under it and their
// talk in a balloon over it. A click on the floor walks there; a click on a passage enters its
// room. With the keyboard: the arrow keys walk, Enter takes the passage one stands in.

import { insideOutline } from '../model/roomdesc.js';
import { cssColor } from './dom.js';

const kFaceRadius = 20;
const kStep = 8;        // pixels an arrow key walks
const kBigStep = 32;    // with Shift
const kPropMax = 132;   // a worn or loose prop's picture is scaled down to fit this square
const kBalloonWidth = 200;

export class RoomView {
  constructor(canvas, { model, session, media }) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.model = model;
    this.session = session;
    this.media = media;
    this.hover = null;  // the spot under the pointer
    this.pending = false;
    canvas.addEventListener('click', (e) => this.#click(e));
    canvas.addEventListener('mousemove', (e) => this.#hoverAt(e));
    canvas.addEventListener('mouseleave', () => this.#setHover(null));
    canvas.addEventListener('keydown', (e) => this.#key(e));
    canvas.addEventListener('focus', () => this.redraw());
    canvas.addEventListener('blur', () => this.redraw());
    model.addEventListener('change', () => this.redraw());
    // Balloons go when their time is up.
    setInterval(() => {
      const now = Date.now();
      for (const p of model.people.values())
        if (p.balloon && p.balloon.until <= now) {
          p.balloon = null;
          this.redraw();
        }
    }, 500);
  }

  redraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }

  // Where a mouse event is in room coordinates.
  #point(e) {
    const r = this.canvas.getBoundingClientRect();
    return [
      Math.round(((e.clientX - r.left) * this.canvas.width) / r.width),
      Math.round(((e.clientY - r.top) * this.canvas.height) / r.height),
    ];
  }

  spotAt(x, y) {
    const spots = this.model.room.description?.spots ?? [];
    for (let i = spots.length - 1; i >= 0; --i)
      if (spots[i].outline.length >= 3 && insideOutline(spots[i].outline, x, y)) return spots[i];
    return null;
  }

  #hoverAt(e) {
    const [x, y] = this.#point(e);
    this.#setHover(this.spotAt(x, y));
  }

  #setHover(spot) {
    if (spot === this.hover) return;
    this.hover = spot;
    this.canvas.style.cursor = spot && (spot.pasg || spot.lockTarget) ? 'pointer' : '';
    this.redraw();
  }

  #click(e) {
    const [x, y] = this.#point(e);
    this.useAt(x, y);
  }

  // What a click at (x, y) does: a passage to another room enters it, a lock spot locks or
  // unlocks the room, a spot one may not stand on does nothing, and the floor walks there.
  useAt(x, y) {
    const spot = this.spotAt(x, y);
    if (spot?.pasg && spot.pasg !== this.model.room.id) return this.session.goToRoom(spot.pasg);
    if (spot?.lockTarget) return this.session.lockRoom(!this.model.room.locked, spot.lockTarget, 0);
    if (spot?.nomove) return;
    this.session.move(x, y);
  }

  #key(e) {
    const me = this.model.me();
    if (!me) return;
    const step = e.shiftKey ? kBigStep : kStep;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[e.key]) {
      e.preventDefault();
      const [dx, dy] = moves[e.key];
      const { width, height } = this.model.room;
      this.session.move(Math.max(0, Math.min(width, me.horz + dx)), Math.max(0, Math.min(height, me.vert + dy)));
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      const spot = this.spotAt(me.horz, me.vert);
      if (spot?.pasg && spot.pasg !== this.model.room.id) this.session.goToRoom(spot.pasg);
      else if (spot?.lockTarget) this.session.lockRoom(!this.model.room.locked, spot.lockTarget, 0);
    }
  }

  draw() {
    const { room, site } = this.model;
    const c = this.ctx;
    if (this.canvas.width !== room.width) this.canvas.width = room.width;
    if (this.canvas.height !== room.height) this.canvas.height = room.height;
    this.canvas.style.aspectRatio = `${room.width} / ${room.height}`;
    const desc = room.description;
    if (this.hover && !desc?.spots.includes(this.hover)) this.hover = null;  // a room ago

    const bg = desc?.background ? this.media.picture(site.baseUrl, desc.background) : null;
    if (bg) {
      c.drawImage(bg, 0, 0, room.width, room.height);
    } else {
      this.#plainFloor(c, room);
    }
    for (const spot of desc?.spots ?? []) this.#spot(c, spot);
    if (this.hover) this.#outline(c, this.hover);
    for (const lp of room.loose) this.#prop(c, lp.fileName, lp.horz, lp.vert, 0);
    const people = [...this.model.people.values()];
    for (const p of people) this.#avatar(c, p);
    for (const p of people) if (p.balloon) this.#balloon(c, p);
  }

  // Without a picture: a calm floor with a grid, so positions still read.
  #plainFloor(c, room) {
    const g = c.createLinearGradient(0, 0, 0, room.height);
    g.addColorStop(0, '#26344a');
    g.addColorStop(1, '#1a2332');
    c.fillStyle = g;
    c.fillRect(0, 0, room.width, room.height);
    c.strokeStyle = 'rgba(255,255,255,0.05)';
    c.lineWidth = 1;
    for (let x = 32; x < room.width; x += 32) this.#line(c, x, 0, x, room.height);
    for (let y = 32; y < room.height; y += 32) this.#line(c, 0, y, room.width, y);
  }

  #line(c, x0, y0, x1, y1) {
    c.beginPath();
    c.moveTo(x0 + 0.5, y0 + 0.5);
    c.lineTo(x1 + 0.5, y1 + 0.5);
    c.stroke();
  }

  #bounds(spot) {
    const xs = spot.outline.map((p) => p[0]);
    const ys = spot.outline.map((p) => p[1]);
    return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
  }

  // A spot's picture for its current state, centred on the spot and moved by its offsets;
  // passages and titled spots also show their name.
  #spot(c, spot) {
    if (!spot.outline.length) return;
    const b = this.#bounds(spot);
    const state = this.model.room.spotStates.get(spot.id) ?? 0;
    const st = spot.states.find((s) => s.id === state) ?? spot.states[state];
    const img = st?.img ? this.media.picture(this.model.site.baseUrl, st.img.src) : null;
    if (img) {
      const cx = (b.x0 + b.x1) / 2 + st.img.xoffst;
      const cy = (b.y0 + b.y1) / 2 + st.img.yoffst;
      c.drawImage(img, Math.round(cx - img.width / 2), Math.round(cy - img.height / 2));
    }
    if (spot.title) this.#label(c, spot.title, (b.x0 + b.x1) / 2, b.y0 - 4, 'rgba(0,0,0,0.55)', '#f3e9c6');
  }

  #outline(c, spot) {
    c.save();
    c.beginPath();
    spot.outline.forEach(([x, y], i) => (i ? c.lineTo(x, y) : c.moveTo(x, y)));
    c.closePath();
    c.fillStyle = 'rgba(255, 214, 102, 0.12)';
    c.fill();
    c.setLineDash([6, 4]);
    c.lineWidth = 2;
    c.strokeStyle = '#ffd666';
    c.stroke();
    c.restore();
    const b = this.#bounds(spot);
    const what = spot.pasg ? this.#roomName(spot.pasg) : spot.lockTarget ? (this.model.room.locked ? 'unlock' : 'lock') : '';
    if (what && !spot.title) this.#label(c, what, (b.x0 + b.x1) / 2, b.y0 - 4, 'rgba(0,0,0,0.7)', '#ffd666');
  }

  #roomName(id) {
    return this.model.roomById(id)?.name ?? `room ${id}`;
  }

  // A prop's picture centred on (x, y) with the prop's index `i` among those worn; a prop
  // whose data is no picture shows as a neutral marker.
  #prop(c, fileName, x, y, i) {
    const pic = this.media.prop(this.model.site.propUrl, fileName);
    if (pic && pic !== 'none') {
      const k = Math.min(1, kPropMax / Math.max(pic.width, pic.height));
      const w = pic.width * k, hgt = pic.height * k;
      c.drawImage(pic, Math.round(x - w / 2), Math.round(y - hgt / 2), w, hgt);
      return;
    }
    // A small diamond, set off to the side by its place in the list.
    const mx = x + kFaceRadius + 4 + (i % 4) * 10, my = y - kFaceRadius + Math.floor(i / 4) * 10;
    c.save();
    c.translate(mx, my);
    c.rotate(Math.PI / 4);
    c.fillStyle = '#9aa5b1';
    c.strokeStyle = '#2c333a';
    c.lineWidth = 1.5;
    c.fillRect(-4, -4, 8, 8);
    c.strokeRect(-4, -4, 8, 8);
    c.restore();
  }

  // A face: its colour, a shape of eyes and mouth by its face number, the number itself in a
  // corner, the props worn over it, and the name under it.
  #avatar(c, p) {
    const { horz: x, vert: y } = p;
    const own = p.ref === this.model.self;
    c.save();
    c.beginPath();
    c.arc(x, y, kFaceRadius, 0, 2 * Math.PI);
    c.fillStyle = cssColor(p.color);
    c.fill();
    c.lineWidth = own ? 3 : 2;
    c.strokeStyle = own ? (document.activeElement === this.canvas ? '#ffd666' : '#ffffff') : 'rgba(0,0,0,0.6)';
    c.stroke();
    const ink = 'rgba(20, 20, 20, 0.85)';
    c.fillStyle = ink;
    c.strokeStyle = ink;
    c.lineWidth = 2;
    const face = ((p.face % 8) + 8) % 8;
    const eyeY = y - 5;
    if (face === 3) {  // closed eyes
      this.#line(c, x - 9, eyeY, x - 4, eyeY);
      this.#line(c, x + 4, eyeY, x + 9, eyeY);
    } else {
      const r = face === 5 ? 3.5 : 2.2;  // surprised
      for (const ex of [x - 6.5, x + 6.5]) {
        c.beginPath();
        c.arc(ex, eyeY, r, 0, 2 * Math.PI);
        c.fill();
      }
    }
    c.beginPath();
    const my = y + 7;
    switch (face) {
      case 1: c.moveTo(x - 7, my); c.lineTo(x + 7, my); break;               // plain
      case 2: c.arc(x, my + 7, 8, 1.2 * Math.PI, 1.8 * Math.PI); break;       // sad
      case 5: c.arc(x, my, 3.5, 0, 2 * Math.PI); break;                       // surprised
      case 6: c.moveTo(x - 7, my + 2); c.lineTo(x + 7, my - 2); break;        // wry
      case 7: c.arc(x, my - 4, 9, 0.15 * Math.PI, 0.85 * Math.PI); c.closePath(); c.fill(); break; // laughing
      default: c.arc(x, my - 5, 8, 0.2 * Math.PI, 0.8 * Math.PI);             // smiling
    }
    c.stroke();
    c.restore();
    p.props.forEach((pr, i) => this.#prop(c, pr.fileName || this.model.propFiles.get(pr.key) || '', x, y, i));
    // The face number in a small disc at the upper right.
    c.save();
    c.font = 'bold 10px system-ui, sans-serif';
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.beginPath();
    c.arc(x + 16, y - 16, 8, 0, 2 * Math.PI);
    c.fillStyle = '#11161c';
    c.fill();
    c.fillStyle = '#e8edf2';
    c.fillText(String(p.face), x + 16, y - 15.5);
    c.restore();
    this.#label(c, p.name, x, y + kFaceRadius + 14, 'rgba(0,0,0,0.65)', own ? '#ffd666' : '#ffffff');
  }

  // A text on a dark tag centred at (x, y).
  #label(c, text, x, y, back, ink) {
    c.save();
    c.font = '12px system-ui, sans-serif';
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    const w = Math.min(c.measureText(text).width, 180) + 8;
    x = Math.max(w / 2, Math.min(this.model.room.width - w / 2, x));  // whole, inside the room
    c.fillStyle = back;
    c.fillRect(Math.round(x - w / 2), Math.round(y - 8), Math.round(w), 16);
    c.fillStyle = ink;
    c.fillText(text, x, y, 180);
    c.restore();
  }

  #wrap(c, text, width) {
    const rows = [];
    let row = '';
    for (const word of text.split(' ')) {
      const next = row ? `${row} ${word}` : word;
      if (c.measureText(next).width <= width || !row) row = next;
      else {
        rows.push(row);
        row = word;
      }
      // A word longer than the balloon is cut into pieces that fit.
      while (c.measureText(row).width > width && row.length > 1) {
        let cut = row.length - 1;
        while (cut > 1 && c.measureText(row.slice(0, cut)).width > width) --cut;
        rows.push(row.slice(0, cut));
        row = row.slice(cut);
      }
    }
    if (row) rows.push(row);
    return rows.slice(0, 8);
  }

  // Talk over the speaker; a whisper is dashed and says so.
  #balloon(c, p) {
    const { text, whisper } = p.balloon;
    c.save();
    c.font = `${whisper ? 'italic ' : ''}13px system-ui, sans-serif`;
    const rows = this.#wrap(c, whisper ? `(whispers) ${text}` : text, kBalloonWidth - 16);
    const w = Math.min(kBalloonWidth, Math.max(...rows.map((r) => c.measureText(r).width)) + 16);
    const hgt = rows.length * 16 + 10;
    const { width, height } = this.model.room;
    const bx = Math.round(Math.max(2, Math.min(width - w - 2, p.horz - w / 2)));
    let by = Math.round(p.vert - kFaceRadius - 12 - hgt);
    if (by < 2) by = Math.min(height - hgt - 2, p.vert + kFaceRadius + 24);
    c.beginPath();
    c.roundRect(bx, by, w, hgt, 8);
    c.fillStyle = whisper ? 'rgba(235, 235, 250, 0.95)' : 'rgba(255, 255, 255, 0.95)';
    c.fill();
    c.lineWidth = 1.5;
    c.strokeStyle = whisper ? '#6b6bb3' : '#333';
    if (whisper) c.setLineDash([4, 3]);
    c.stroke();
    c.setLineDash([]);
    c.fillStyle = '#111';
    c.textBaseline = 'top';
    rows.forEach((r, i) => c.fillText(r, bx + 8, by + 6 + i * 16));
    c.restore();
  }
}
