// The lists and forms beside the room: the ways out of the room, the room list (user counts,
// locked rooms marked), the user list (whisper to someone, go to their room), this user's
// name, face and colour, and props (wear a PNG picture, take off, drop, pick up).

import { h, cssColor } from './dom.js';
import { kPrMaxPropData } from '../protocol/records.js';

function replace(el, children) {
  el.replaceChildren(...children);
}

export class PanelsView {
  constructor(els, { model, session, say }) {
    this.els = els;
    this.model = model;
    this.session = session;
    this.say = say;
    model.addEventListener('change', (e) => this.update(e.detail.what));
    this.#forms();
  }

  update(what) {
    if (what === 'rooms' || what === 'room') this.#rooms();
    if (what === 'room' || what === 'rooms') this.#doors();
    if (what === 'users' || what === 'rooms' || what === 'people') this.#users();
    if (what === 'people' || what === 'props' || what === 'loose') this.#props();
    if (what === 'people' || what === 'site') this.#you();
  }

  // Passages of this room, as buttons, for those who do not point and click.
  #doors() {
    const spots = (this.model.room.description?.spots ?? []).filter((s) => s.pasg && s.pasg !== this.model.room.id);
    const seen = new Set();
    const buttons = [];
    for (const s of spots) {
      if (seen.has(s.pasg)) continue;
      seen.add(s.pasg);
      const name = this.model.roomById(s.pasg)?.name ?? s.title ?? `room ${s.pasg}`;
      buttons.push(h('li', {}, h('button', { type: 'button', onclick: () => this.session.goToRoom(s.pasg) }, `→ ${name}`)));
    }
    this.els.doors.hidden = buttons.length === 0;
    replace(this.els.doorList, buttons);
  }

  #rooms() {
    const current = this.model.room.id;
    replace(this.els.rooms, this.model.rooms.map((r) => {
      const here = r.id === current;
      const label = [r.name, h('span', { class: 'count' }, `${r.occupants}`)];
      if (r.locked) label.push(h('span', { class: 'tag' }, 'locked'));
      return h('li', {}, h('button', {
        type: 'button',
        class: here ? 'room current' : 'room',
        'aria-current': here ? 'true' : null,
        'aria-label': `${r.name}, ${r.occupants} here${r.locked ? ', locked' : ''}${here ? ', you are here' : ''}`,
        onclick: () => !here && this.session.goToRoom(r.id),
      }, ...label));
    }));
  }

  #users() {
    const users = [...this.model.users.values()].sort((a, b) => a.name.localeCompare(b.name));
    replace(this.els.users, users.map((u) => {
      const roomName = this.model.roomById(u.room)?.name ?? '';
      const own = u.ref === this.model.self;
      const row = [h('span', { class: 'name' }, own ? `${u.name} (you)` : u.name,
        roomName ? h('span', { class: 'where' }, roomName) : null)];
      if (!own) {
        row.push(h('button', {
          type: 'button', class: 'small', 'aria-label': `Whisper to ${u.name}`,
          onclick: () => this.say.whisperTo(u.name),
        }, 'Whisper'));
        if (u.room && u.room !== this.model.room.id)
          row.push(h('button', {
            type: 'button', class: 'small', 'aria-label': `Go to ${roomName || 'the room'} of ${u.name}`,
            onclick: () => this.session.goToRoom(u.room),
          }, 'Go'));
      }
      return h('li', {}, ...row);
    }));
  }

  #you() {
    const me = this.model.me();
    if (!me) return;
    if (document.activeElement !== this.els.nameInput) this.els.nameInput.value = me.name;
    if (document.activeElement !== this.els.colorInput) this.els.colorInput.value = cssColor(me.color);
    if (document.activeElement !== this.els.faceInput) this.els.faceInput.value = String(me.face);
  }

  #props() {
    const s = this.session;
    const me = this.model.me();
    const wornKeys = new Set(s.worn);
    const name = (k) => `prop ${k.slice(0, 6)}`;
    replace(this.els.worn, [...s.wardrobe.values()].map((p) => {
      const worn = wornKeys.has(p.key);
      return h('li', {}, h('span', { class: 'name' }, `${name(p.key)}${worn ? ' (worn)' : ''}`),
        worn ? h('button', { type: 'button', class: 'small', onclick: () => s.takeOff(p.key) }, 'Take off')
             : h('button', { type: 'button', class: 'small', onclick: () => s.wear([...s.worn, p.key]) }, 'Wear'),
        worn && me ? h('button', { type: 'button', class: 'small', onclick: () => s.drop(p.key) }, 'Drop here') : null);
    }));
    replace(this.els.loose, this.model.room.loose.map((lp, i) =>
      h('li', {}, h('span', { class: 'name' }, `${name(lp.key)} at ${lp.horz}, ${lp.vert}`),
        h('button', { type: 'button', class: 'small', onclick: () => s.pickUp(i) }, 'Pick up'))));
  }

  #forms() {
    const { nameForm, nameInput, colorInput, faceInput, propFile, propStatus } = this.els;
    nameForm.addEventListener('submit', (e) => {
      e.preventDefault();
      const name = nameInput.value.trim();
      if (name && name !== this.model.me()?.name) this.session.changeName(name);
    });
    colorInput.addEventListener('change', () => {
      this.session.setColor(Number.parseInt(colorInput.value.slice(1), 16));
    });
    faceInput.addEventListener('change', () => {
      const n = Number.parseInt(faceInput.value, 10);
      if (Number.isInteger(n) && n >= 0 && n <= 0xffff) this.session.setFace(n);
    });
    propFile.addEventListener('change', async () => {
      const file = propFile.files[0];
      propFile.value = '';
      if (!file) return;
      if (file.size > kPrMaxPropData) {
        propStatus.textContent = `That picture is too large: at most ${Math.floor(kPrMaxPropData / 1024)} KiB.`;
        return;
      }
      const err = this.session.addPicture(new Uint8Array(await file.arrayBuffer()));
      propStatus.textContent = err || 'You wear the picture now.';
    });
  }
}
