// The chat log beside the room: talk, whispers (marked as such), the server's messages,
// console lines and notices, each with its time. It follows new lines while it is scrolled to
// the bottom, and stays where the reader is otherwise.

import { h, readableColor } from './dom.js';

const kShownLines = 1000;

function time(at) {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export class ChatLogView {
  constructor(list, model) {
    this.list = list;
    this.model = model;
    this.shown = -1;  // seq of the last line shown
    model.addEventListener('change', (e) => {
      if (e.detail.what === 'lines') this.update();
    });
  }

  #row(line) {
    const color = this.model.people.get(line.who)?.color;
    const nameStyle = color !== undefined ? `color: ${readableColor(color)}` : null;
    const parts = [h('time', { class: 'when', datetime: new Date(line.at).toISOString() }, time(line.at)), ' '];
    if (line.kind === 'talk') {
      parts.push(h('span', { class: 'who', style: nameStyle }, line.name), ' ', h('span', { class: 'text' }, line.text));
    } else if (line.kind === 'whisper') {
      const mark = line.who === this.model.self ? 'you whisper'
        : line.afar ? `${line.name} whispers from another room` : `${line.name} whispers`;
      parts.push(h('span', { class: 'who', style: nameStyle }, mark), ' ', h('span', { class: 'text' }, line.text));
    } else {
      parts.push(h('span', { class: 'text' }, line.kind === 'server' ? `*** ${line.text}` : line.text));
    }
    return h('li', { class: `line ${line.kind}`, 'data-seq': line.seq }, ...parts);
  }

  update() {
    const atBottom = this.list.scrollHeight - this.list.scrollTop - this.list.clientHeight < 24;
    for (const line of this.model.lines) {
      if (line.seq <= this.shown) continue;
      this.list.append(this.#row(line));
      this.shown = line.seq;
    }
    while (this.list.childElementCount > kShownLines) this.list.firstElementChild.remove();
    if (atBottom) this.list.scrollTop = this.list.scrollHeight;
  }
}
