// What the page reads and does without a server: room description files (plain, compressed,
// broken), typed lines, texts made visible, and the media folder's confinement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';

import { parseRoomDesc, roomDescText, insideOutline, markupTags, kMaxSpots } from '../js/model/roomdesc.js';
import { typeLine, kChatSyntax } from '../js/model/commands.js';
import { visible, cleanTyped, kVisibleMax } from '../js/model/visible.js';
import { SiteModel } from '../js/model/site.js';
import { folderURLs, fileURL, fileURLs, sniffPicture } from '../js/media.js';

// Description files as the server's Palace import writes them.
const kImported =
  '<roomdesc background=quay.png>\r' +
  '\t<spot id=1 poly=13,120:91,125:102,208:27,230 pasg=11></spot>\r' +
  '\t<spot id=2 poly=300,40:340,40:340,120:300,120 title="Lamp" nomove>\r' +
  '\t\t<state id=0>\r\t\t\t<img src=lamp-off.png desc=lamp-off.png></img>\r\t\t</state>\r' +
  '\t\t<state id=1>\r\t\t\t<img src=lamp-on.gif desc=lamp-on.gif xoffst=-4 yoffst=12></img>\r\t\t</state>\r' +
  '\t\t<script lang=iptscrae>\r<spot id=99 poly=1,1:2,2:3,3>\r\t\t</script>\r\t</spot>\r' +
  '\t<spot id=3 poly=10,10:40,10:40,40:10,40 lock trgt=1 closable></spot>\r' +
  '</roomdesc>\r';

test('a description file as the import writes it', () => {
  const d = parseRoomDesc(kImported);
  assert.equal(d.background, 'quay.png');
  assert.deepEqual(d.spots.map((s) => [s.id, s.pasg, s.lockTarget, s.title, s.nomove, s.closable]),
    [[1, 11, 0, '', false, false], [2, 0, 0, 'Lamp', true, false], [3, 0, 1, '', false, true]],
    'the script\'s text is not read as spots');
  assert.deepEqual(d.spots[0].outline, [[13, 120], [91, 125], [102, 208], [27, 230]]);
  assert.deepEqual(d.spots[1].states, [
    { id: 0, img: { src: 'lamp-off.png', xoffst: 0, yoffst: 0 } },
    { id: 1, img: { src: 'lamp-on.gif', xoffst: -4, yoffst: 12 } },
  ]);
  // The first run's minimal file, closing tag misspelt and all.
  assert.deepEqual(parseRoomDesc('<roomdesc background=plain.jpg>\r</roomddesc>\r'), { background: 'plain.jpg', spots: [] });
});

test('broken and hostile description files never fail and stay bounded', () => {
  const cases = ['', '<', '<spot', '<roomdesc background', '<roomdesc background="a b', '<spot id=x poly=a,b:1,2>',
    '<spot = = id=1>', '<state id=1><img src=a>', '<script lang=x>never closed <spot id=1>'];
  for (const text of cases) {
    const d = parseRoomDesc(text);
    assert.ok(Array.isArray(d.spots), JSON.stringify(text));
  }
  assert.deepEqual(parseRoomDesc('<spot id=x poly=a,b:1,2:3,4>').spots[0].outline, [[1, 2], [3, 4]]);
  const many = '<roomdesc>' + '<spot id=1 poly=1,1:2,2:1,2></spot>'.repeat(kMaxSpots + 50);
  assert.equal(parseRoomDesc(many).spots.length, kMaxSpots);
  // Attribute names are not looked up on an object's prototype.
  assert.equal(parseRoomDesc('<spot id=1 constructor toString=3 poly=1,1:2,2:1,2>').spots[0].pasg, 0);
  assert.deepEqual([...markupTags('<a x="1 > 2" y=3>')], [{ name: 'a', attrs: Object.assign(Object.create(null), { x: '1 > 2', y: '3' }) }]);
});

test('compressed description files: inflated when whole, read raw otherwise', async () => {
  const text = kImported;
  const plain = Buffer.from(text, 'latin1');
  const head = Buffer.alloc(8);
  head.write('rmz ');
  head.writeUInt32BE(plain.length, 4);
  const rmz = new Uint8Array(Buffer.concat([head, deflateSync(plain)]));
  assert.equal(await roomDescText('room.rmz', rmz), text);
  // The stated length bounds the text: a stream that inflates past it is read raw.
  const understated = rmz.slice();
  understated[7] = 10;
  understated[6] = 0;
  assert.notEqual(await roomDescText('room.rmz', understated), text);
  // Upper case is not the extension; a wrong header is plain text.
  assert.ok((await roomDescText('room.RMZ', rmz)).startsWith('rmz '));
  const wrong = rmz.slice();
  wrong[0] = 0x52;
  assert.ok((await roomDescText('room.rmz', wrong)).startsWith('Rmz '));
  // A short incompressible text whose stream is longer than itself still inflates.
  const tiny = Buffer.from('<r>', 'latin1');
  const h2 = Buffer.alloc(8);
  h2.write('rmz ');
  h2.writeUInt32BE(tiny.length, 4);
  assert.equal(await roomDescText('t.rmz', new Uint8Array(Buffer.concat([h2, deflateSync(tiny)]))), '<r>');
});

test('points inside an outline', () => {
  const square = [[10, 10], [40, 10], [40, 40], [10, 40]];
  assert.equal(insideOutline(square, 20, 20), true);
  assert.equal(insideOutline(square, 50, 20), false);
  assert.equal(insideOutline([[0, 0], [10, 0]], 5, 0), false, 'no area, nothing inside');
});

// A session that records what it was asked to send.
function recorder() {
  const calls = [];
  const s = {};
  for (const m of ['talk', 'whisper', 'goToRoom', 'checkRoom', 'changeName', 'leave'])
    s[m] = (...args) => calls.push([m, ...args]);
  return { session: s, calls };
}

function siteWithPeople() {
  const model = new SiteModel();
  model.setRooms([{ id: 100, occupants: 2, locked: false, name: 'Gate' }, { id: 102, occupants: 0, locked: true, name: 'Lounge' }]);
  model.setUsers([{ ref: 5, name: 'Ann', room: 100 }, { ref: 6, name: 'Ann Marie', room: 102 }, { ref: 7, name: 'Bob', room: 100 }]);
  model.setRoomDesc('gate.rmd');
  model.roomInfo({ roomNum: 100, width: 512, height: 384, name: 'Gate', flags: 0 });
  return model;
}

test('typed lines do what they do in the terminal client', () => {
  const cases = [
    ['hello', [['talk', 'hello']], []],
    ['//etc', [['talk', '/etc']], []],
    ["'help", [['talk', "'help"]], []],
    ['say\u001b[A this\u0007', [['talk', 'say[A this']], []],
    ['   ', [], []],
    ['/w Ann Marie psst', [['whisper', [6], 'psst']], []],
    ['/w Ann hi', [['whisper', [5], 'hi']], []],
    ['/w Zed hi', [], ['--- nobody known by that name']],
    ['/w Bob', [], ['--- whisper what?']],
    ['/go lounge', [['goToRoom', 102]], []],
    ['/go 102', [['goToRoom', 102]], []],
    ['/go 555', [['checkRoom', 555]], []],
    ['/go Gate', [], ['--- you are in Gate']],
    ['/go 0', [], ['--- no room 0']],
    ['/go 65535', [], ['--- no room 65535']],
    ['/go', [], ['--- which room?']],
    ['/name  Spaced', [['changeName', 'Spaced']], []],
    ['/name ' + 'n'.repeat(40), [['changeName', 'n'.repeat(32)]], [`--- name cut to 32 bytes: ${'n'.repeat(32)}`]],
    ['/rooms', [], ['--- rooms:', '  Gate (100): 2 here', '  Lounge (102): 0 here, locked']],
    ['/users', [], ['--- users:', '  Ann - Gate', '  Ann Marie - Lounge', '  Bob - Gate']],
    ['/help', [], kChatSyntax],
    ['/quit', [['leave']], []],
    ['/dance', [], ['--- no command /dance; /help lists them']],
  ];
  for (const [line, sent, notices] of cases) {
    const model = siteWithPeople();
    const { session, calls } = recorder();
    assert.deepEqual(typeLine(line, { model, session }), notices, line);
    assert.deepEqual(calls, sent, line);
  }
  // A line longer than a counted string is cut at 255 bytes, never inside a character.
  const { session, calls } = recorder();
  const notices = typeLine('ä'.repeat(200), { model: siteWithPeople(), session });
  assert.equal(calls[0][1], 'ä'.repeat(127));
  assert.deepEqual(notices, ['--- line cut to 254 bytes']);
});

test('texts made visible', () => {
  assert.equal(visible('a\u001b[2Jb\u0007\r\u007f'), 'a^[[2Jb^G^M^?');
  assert.equal(visible('x\u0085y\u202ez\u2066'), 'x\\u0085y\\u202ez\\u2066');
  assert.equal(visible('<b>&amp;</b> ünï 😀'), '<b>&amp;</b> ünï 😀');
  const long = visible('a'.repeat(5000));
  assert.equal(long.length, kVisibleMax);
  assert.ok(long.endsWith('...'));
  assert.equal(cleanTyped('a\tb\u001bc\u0085d'), 'a bcd');
});

test('media files come from the folder as given, then from the page\'s origin, inside it', () => {
  const origin = 'http://127.0.0.1:8080';
  const [there, here] = folderURLs('http://elsewhere.example/site/media/', origin);
  assert.equal(there.href, 'http://elsewhere.example/site/media/');
  assert.equal(here.href, 'http://127.0.0.1:8080/site/media/');
  assert.deepEqual(folderURLs('http://127.0.0.1:8080/props', origin).map((u) => u.href),
                   ['http://127.0.0.1:8080/props/']);
  assert.deepEqual(folderURLs('/media/?x#y', origin).map((u) => u.href), ['http://127.0.0.1:8080/media/']);
  for (const bad of ['', 'javascript:alert(1)', 'file:///etc/', 'data:text/plain,x'])
    assert.deepEqual(folderURLs(bad, origin), [], bad);
  assert.deepEqual(fileURLs('http://elsewhere.example/site/media/', origin, 'gate.png').map((u) => u.href),
                   ['http://elsewhere.example/site/media/gate.png', 'http://127.0.0.1:8080/site/media/gate.png']);
  assert.equal(fileURL(here, 'sub/a.png').href, 'http://127.0.0.1:8080/site/media/sub/a.png');
  for (const bad of ['../vorda.conf', '/etc/passwd', 'http://evil.example/x.png', '//evil.example/x',
                     'a.png?x=1', '%2e%2e/x', '', 'javascript:alert(1)']) {
    assert.equal(fileURL(there, bad), null, bad);
    assert.deepEqual(fileURLs('http://elsewhere.example/site/media/', origin, bad), [], bad);
  }
  assert.equal(sniffPicture(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), 'image/png');
  assert.equal(sniffPicture(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61])), 'image/gif');
  assert.equal(sniffPicture(new Uint8Array([0xff, 0xd8, 0xff, 0xe0])), 'image/jpeg');
  assert.equal(sniffPicture(new Uint8Array([0x3c, 0x73, 0x76, 0x67])), null, 'markup is no picture');
});
