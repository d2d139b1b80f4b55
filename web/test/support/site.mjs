// A small test site in a folder: a gate room whose plain description file has a background
// picture, a titled spot with a picture and a passage to the lounge, and a lounge whose
// description is compressed (".rmz") with a passage back. Pictures are made here.
import fs from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

import { makePng } from './png.mjs';

const CR = '\r';

export const kGate = 100;
export const kLounge = 102;

function gateDesc() {
  return [
    '<roomdesc background=gate.png>',
    '\t<spot id=1 poly=440,60:510,60:510,200:440,200 pasg=102 title="To the lounge">',
    '\t\t<state id=0>',
    '\t\t\t<img src=door.png desc=door.png></img>',
    '\t\t</state>',
    '\t</spot>',
    '\t<spot id=2 poly=200,300:300,300:300,370:200,370 nomove>',
    '\t</spot>',
    '</roomdesc>',
  ].join(CR) + CR;
}

function loungeDesc() {
  return [
    '<roomdesc background=lounge.png>',
    '\t<spot id=1 poly=0,60:60,60:60,200:0,200 pasg=100 title="Back to the gate">',
    '\t\t<script lang=iptscrae>',
    'ON SELECT { "<b>hi</b>" LOCALMSG }',
    '\t\t</script>',
    '\t</spot>',
    '</roomdesc>',
  ].join(CR) + CR;
}

function rmz(text) {
  const plain = Buffer.from(text, 'latin1');
  const head = Buffer.alloc(8);
  head.write('rmz ', 0, 'latin1');
  head.writeUInt32BE(plain.length, 4);
  return Buffer.concat([head, deflateSync(plain)]);
}

// Lays the site out in `dir`; `extraConf` is added to the configuration (a web port element).
export function layOutSite(dir, extraConf = '') {
  const media = path.join(dir, 'media');
  fs.mkdirSync(path.join(media, 'props'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'cgi-bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'vorda.conf'), [
    '<sitename address=127.0.0.1 port=0>Test Site</sitename>',
    '<propurl src=media/props/>http://localhost/media/props/</propurl>',
    '<baseurl src=media/>http://localhost/media/</baseurl>',
    '<cgipath>cgi-bin/</cgipath>',
    `<room id=${kGate} name="Gate" gate desc=gate.rmd src=gate.rmd>`,
    '</room>',
    `<room id=${kLounge} name="Lounge" desc=lounge.rmz src=lounge.rmz>`,
    '</room>',
    extraConf,
  ].join('\n') + '\n');
  fs.writeFileSync(path.join(media, 'gate.rmd'), gateDesc(), 'latin1');
  fs.writeFileSync(path.join(media, 'lounge.rmz'), rmz(loungeDesc()));
  // A floor of tiles with a darker band for a wall.
  fs.writeFileSync(path.join(media, 'gate.png'), makePng(512, 384, (x, y) =>
    y < 120 ? [70, 90, 120, 255] : ((x >> 5) + (y >> 5)) % 2 ? [150, 130, 100, 255] : [165, 145, 112, 255]));
  fs.writeFileSync(path.join(media, 'lounge.png'), makePng(512, 384, (x, y) =>
    y < 100 ? [110, 60, 70, 255] : ((x >> 4) % 2 ? [95, 120, 90, 255] : [105, 130, 98, 255])));
  fs.writeFileSync(path.join(media, 'door.png'), makePng(60, 130, (x, y) =>
    x < 4 || x > 55 || y < 4 ? [60, 40, 20, 255] : [120, 80, 40, 255]));
}

// A prop picture: a red hat with a transparent surround.
export function hatPng() {
  return makePng(48, 24, (x, y) => (y > 14 || (x > 12 && x < 36)) ? [200, 30, 40, 255] : [0, 0, 0, 0]);
}
