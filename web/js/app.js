// Wiring: the model, the session over the page's WebSocket, and the views. A link
// "/?name=NAME&room=ID" logs on at once; otherwise the log-on form asks. The model and the
// session are exposed as window.vorda = { model, session } for tests and tools.

import { SiteModel } from './model/site.js';
import { Session } from './session.js';
import { typeLine } from './model/commands.js';
import { MediaCache } from './media.js';
import { RoomView } from './view/room.js';
import { ChatLogView } from './view/chatlog.js';
import { PanelsView } from './view/panels.js';
import { StatusView } from './view/status.js';

const $ = (id) => document.getElementById(id);

const model = new SiteModel();
const wsURL = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`;
const session = new Session(model, { url: wsURL });
const media = new MediaCache(location.origin, () => roomView.redraw());
window.vorda = { model, session };

let lastLogOn = null;

function logOn(fields) {
  lastLogOn = fields;
  try {
    localStorage.setItem('vorda.logon', JSON.stringify({ name: fields.name, color: fields.color, face: fields.face }));
  } catch {
    // storage may be off; the form then starts empty next time
  }
  $('logon').hidden = true;
  $('app').hidden = false;
  session.connect(fields);
  $('say').focus();
}

// ---- The line where a user types --------------------------------------------------------------

const say = {
  input: $('say'),
  history: [],
  at: 0,
  whisperTo(name) {
    this.input.value = `/w ${name} `;
    this.input.focus();
  },
};

$('sayform').addEventListener('submit', (e) => {
  e.preventDefault();
  const line = say.input.value;
  if (!line.trim()) return;
  if (model.connection.state !== 'online') {
    model.notice('--- not connected');
    return;
  }
  say.history.push(line);
  if (say.history.length > 100) say.history.shift();
  say.at = say.history.length;
  say.input.value = '';
  for (const n of typeLine(line, { model, session })) model.notice(n);
});

say.input.addEventListener('keydown', (e) => {
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  e.preventDefault();
  say.at = Math.max(0, Math.min(say.history.length, say.at + (e.key === 'ArrowUp' ? -1 : 1)));
  say.input.value = say.history[say.at] ?? '';
});

// ---- Views ---------------------------------------------------------------------------------------

const roomView = new RoomView($('room'), { model, session, media });
new ChatLogView($('chatlog'), model);
new StatusView({ bar: $('status'), state: $('state'), where: $('where'), reconnect: $('reconnect') },
  { model, reconnect: () => lastLogOn ? logOn(lastLogOn) : showLogOn() });
new PanelsView({
  doors: $('doors'), doorList: $('doorlist'), rooms: $('rooms'), users: $('users'),
  nameForm: $('nameform'), nameInput: $('myname'), colorInput: $('mycolor'), faceInput: $('myface'),
  propFile: $('propfile'), propStatus: $('propstatus'), worn: $('worn'), loose: $('loose'),
}, { model, session, say });

model.addEventListener('change', (e) => {
  if (e.detail.what === 'room' || e.detail.what === 'site') media.loadDescription(model);
  if (e.detail.what === 'room' || e.detail.what === 'people') {
    const names = [...model.people.values()].map((p) => p.name).join(', ');
    $('room').setAttribute('aria-label', `The room ${model.room.name}${names ? `: ${names}` : ''}`);
  }
});

// ---- Log-on --------------------------------------------------------------------------------------

function showLogOn() {
  $('app').hidden = true;
  $('logon').hidden = false;
  $('logon-name').focus();
}

$('logonform').addEventListener('submit', (e) => {
  e.preventDefault();
  const name = $('logon-name').value.trim();
  if (!name) return;
  const room = Number.parseInt($('logon-room').value, 10);
  logOn({
    name,
    color: Number.parseInt($('logon-color').value.slice(1), 16),
    face: Number.parseInt($('logon-face').value, 10) || 0,
    password: $('logon-password').value,
    room: Number.isInteger(room) && room > 0 && room < 0xffff ? room : 0,
  });
});

const params = new URLSearchParams(location.search);
try {
  const saved = JSON.parse(localStorage.getItem('vorda.logon') ?? 'null');
  if (saved?.name) $('logon-name').value = saved.name;
  if (Number.isInteger(saved?.color)) $('logon-color').value = `#${saved.color.toString(16).padStart(6, '0')}`;
  if (Number.isInteger(saved?.face)) $('logon-face').value = String(saved.face);
} catch {
  // nothing saved, or storage is off
}
if (params.get('room')) $('logon-room').value = params.get('room');
if (params.get('name')) {
  $('logon-name').value = params.get('name');
  $('logonform').requestSubmit();
} else {
  showLogOn();
}
