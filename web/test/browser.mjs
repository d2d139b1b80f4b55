// The web client in a real browser against a real server: a test site served by vordad with a
// web port, two pages of it in headless Chromium (the system's, driven by playwright-core) and
// a terminal client (vordachat in line mode) in the same room. One page talks, walks, wears a
// picture and changes room; the other page's chat log and model, and the terminal client's
// lines, show each step. Text typed to look like markup stays text. A screenshot of the room
// is kept as an artifact.
//
//   node --test web/test/browser.mjs      with VORDAD, VORDACHAT (the programs) and
//                                          ARTIFACTS (a folder for the screenshots) set
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { layOutSite, hatPng, kGate, kLounge } from './support/site.mjs';

const vordad = process.env.VORDAD;
const vordachat = process.env.VORDACHAT;
const artifacts = process.env.ARTIFACTS ?? os.tmpdir();
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const kWait = 20000;

// The server takes a web port with -w; until it does there is nothing to test against.
function serverHasWebPort() {
  const r = spawnSync(vordad, ['-h'], { encoding: 'utf8' });
  return /^\s*-?w\b/m.test(`${r.stdout}\n${r.stderr}`);
}

const skip = !vordad || !vordachat ? 'VORDAD and VORDACHAT must name the programs'
  : !serverHasWebPort() ? 'the server has no web port option (-w) yet' : false;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function until(what, check, ms = kWait) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A terminal client whose printed lines are kept.
function startChat(name, port) {
  const child = spawn(vordachat, ['-p', '-n', name, `127.0.0.1:${port}`], { stdio: ['pipe', 'pipe', 'pipe'] });
  const chat = { child, out: '' };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { chat.out += d; });
  child.stderr.on('data', (d) => { chat.out += d; });
  chat.type = (line) => child.stdin.write(`${line}\n`);
  chat.saw = (text) => until(`${name} to print ${JSON.stringify(text)}`, () => chat.out.includes(text));
  return chat;
}

// What a page's model says (window.vorda), read in the page.
const modelOf = (page) => page.evaluate(() => {
  const m = window.vorda.model;
  return {
    state: m.connection.state,
    self: m.self,
    room: m.room.id,
    people: [...m.people.values()].map((p) => ({ ref: p.ref, name: p.name, horz: p.horz, vert: p.vert, props: p.props })),
    users: [...m.users.values()],
    lines: m.lines.map((l) => ({ kind: l.kind, name: l.name, text: l.text })),
    description: m.room.description,
  };
});

const personNamed = (model, name) => model.people.find((p) => p.name === name);

test('two web pages and a terminal client share a room', { skip, timeout: 120000 }, async (t) => {
  const { chromium } = await import('playwright-core');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-web-'));
  layOutSite(dir);
  const tcpPort = await freePort();
  const webPort = await freePort();
  const server = spawn(vordad, ['-f', '-p', String(tcpPort), '-w', String(webPort)], { cwd: dir, stdio: 'ignore' });
  t.after(() => server.kill('SIGTERM'));
  const site = `http://127.0.0.1:${webPort}`;
  await until('the web port', async () => {
    try {
      return (await fetch(`${site}/`)).ok;
    } catch {
      return false;
    }
  });

  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // playwright gives the browser a fresh profile folder of its own each launch
  });
  t.after(() => browser.close());
  const errors = [];
  const open = async (name) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(`${name}: ${e.message}`));
    page.on('dialog', (d) => {
      errors.push(`${name}: a dialog opened: ${d.message()}`);
      d.dismiss();
    });
    await page.goto(`${site}/?name=${name}&room=${kGate}`);
    await until(`${name} to be online`, async () => (await modelOf(page)).state === 'online');
    return page;
  };
  const ann = await open('Ann');
  const bob = await open('Bob');
  const cat = startChat('Cat', tcpPort);
  t.after(() => cat.child.kill());

  await until('Bob to see Ann, and Cat', async () => {
    const m = await modelOf(bob);
    return personNamed(m, 'Ann') && personNamed(m, 'Cat');
  });
  await cat.saw('--- here:');
  assert.match(cat.out, /--- here:.*Bob/);

  // The room was drawn from its description file: the background and both spots.
  await until('Bob to read the gate\'s description', async () =>
    Boolean((await modelOf(bob)).description));
  const seen = await modelOf(bob);
  assert.equal(seen.description.background, 'gate.png');
  assert.deepEqual(seen.description.spots.map((s) => s.pasg), [kLounge, 0]);

  // Talk: typed in Ann's line, in Bob's chat log and in Cat's terminal.
  await ann.fill('#say', 'hello from the web');
  await ann.press('#say', 'Enter');
  await until('Bob\'s chat log to show Ann\'s line', async () =>
    (await bob.textContent('#chatlog')).includes('Annhello from the web') ||
    (await bob.locator('#chatlog li.talk').filter({ hasText: 'hello from the web' }).count()) > 0);
  const talkRow = bob.locator('#chatlog li.talk').filter({ hasText: 'hello from the web' });
  assert.equal(await talkRow.locator('.who').textContent(), 'Ann');
  await cat.saw('<Ann> hello from the web');

  // Walking: a click on the floor of Ann's canvas, at room coordinates (250, 250).
  const clickRoom = async (page, x, y) => {
    const box = await page.locator('#room').boundingBox();
    const size = await page.evaluate(() => [window.vorda.model.room.width, window.vorda.model.room.height]);
    await page.mouse.click(box.x + (x * box.width) / size[0], box.y + (y * box.height) / size[1]);
  };
  await clickRoom(ann, 250, 250);
  await until('Bob\'s model to have Ann at 250,250', async () => {
    const a = personNamed(await modelOf(bob), 'Ann');
    return a && Math.abs(a.horz - 250) <= 1 && Math.abs(a.vert - 250) <= 1;
  });
  await cat.saw('--- Ann moved to');

  // A picture worn: uploaded when the server asks, then shown on Ann for Bob.
  const hat = path.join(dir, 'hat.png');
  fs.writeFileSync(hat, hatPng());
  await ann.setInputFiles('#propfile', hat);
  await until('Bob to see Ann wearing a stored prop', async () =>
    personNamed(await modelOf(bob), 'Ann')?.props.some((p) => p.fileName));
  const stored = fs.readdirSync(path.join(dir, 'media', 'props')).filter((f) => f.endsWith('.prp'));
  assert.equal(stored.length, 1);
  assert.deepEqual(fs.readFileSync(path.join(dir, 'media', 'props', stored[0])), hatPng());

  // Text that looks like markup stays text, in the log and on the canvas.
  cat.type('<img src=x onerror=alert(1)> & <b>bold</b>');
  const hostile = bob.locator('#chatlog li.talk').filter({ hasText: '<img src=x onerror=alert(1)>' });
  await until('Bob to show Cat\'s line as text', async () => (await hostile.count()) > 0);
  assert.equal(await bob.locator('#chatlog img, #chatlog b').count(), 0);
  assert.equal(await hostile.locator('.text').textContent(), '<img src=x onerror=alert(1)> & <b>bold</b>');

  fs.mkdirSync(artifacts, { recursive: true });
  await bob.screenshot({ path: path.join(artifacts, 'web-room.png') });

  // Changing room: Ann clicks the gate's passage and lands in the lounge.
  await clickRoom(ann, 475, 130);
  await until('Ann to be in the lounge', async () => (await modelOf(ann)).room === kLounge);
  await until('Bob to see Ann leave, and listed in the lounge', async () => {
    const m = await modelOf(bob);
    return !personNamed(m, 'Ann') && m.users.some((u) => u.name === 'Ann' && u.room === kLounge) &&
      m.lines.some((l) => l.text === '--- Ann left');
  });
  await cat.saw('--- Ann left');
  await until('Ann to read the lounge\'s description', async () =>
    Boolean((await modelOf(ann)).description));
  const lounge = await modelOf(ann);
  assert.equal(lounge.description.background, 'lounge.png', 'the compressed description was read');
  await ann.screenshot({ path: path.join(artifacts, 'web-lounge.png') });

  assert.deepEqual(errors, []);
});
