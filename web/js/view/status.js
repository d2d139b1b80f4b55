// The status bar, always visible: the connection's state, the site, the room and the
// counts, and a button to connect again once the connection is gone.

const kStates = {
  offline: 'Not connected',
  connecting: 'Connecting…',
  'logging-on': 'Logging on…',
  online: 'Connected',
  closed: 'Disconnected',
};

export class StatusView {
  constructor(els, { model, reconnect }) {
    this.els = els;
    this.model = model;
    els.reconnect.addEventListener('click', reconnect);
    model.addEventListener('change', () => this.update());
    this.update();
  }

  update() {
    const { connection, site, room, people } = this.model;
    const { state, where, reconnect, bar } = this.els;
    state.textContent = connection.state === 'closed' && connection.reason
      ? `${kStates.closed}: ${connection.reason}` : kStates[connection.state];
    bar.dataset.state = connection.state;
    const parts = [];
    if (site.name) parts.push(site.name);
    if (room.name && connection.state === 'online') parts.push(`${room.name} (${people.size} here)`);
    if (site.usersOnSite && connection.state === 'online') parts.push(`${site.usersOnSite} on the site`);
    where.textContent = parts.join(' · ');
    reconnect.hidden = connection.state !== 'closed';
  }
}
