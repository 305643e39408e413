// Share links and the folder's packing: a round trip keeps every byte, and a link that is
// damaged, too long or hostile restores nothing and says why in one line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { share, unshare, PREFIX, MAX_FILE } from '../../src/share.js';
import { putEntry, moveEntry, removeEntry, unpackFolder, packFolder } from '../../src/folder.js';

const bytes = (s) => new TextEncoder().encode(s);

test('a link restores the program and the small files byte for byte', async () => {
  const folder = new Map();
  putEntry(folder, 'notes.txt', bytes('first\nsecond'));
  putEntry(folder, 'bin/raw', new Uint8Array([0, 255, 128, 10]));
  putEntry(folder, 'empty', null);
  putEntry(folder, 'big.txt', new Uint8Array(MAX_FILE + 1));
  const { fragment, left } = await share('say("<script>alert(1)</script>")\n', folder);
  assert.deepEqual(left, ['big.txt']);
  assert.ok(fragment.startsWith(PREFIX));
  const back = await unshare(fragment);
  assert.equal(back.program, 'say("<script>alert(1)</script>")\n');
  assert.deepEqual([...back.folder.keys()], ['bin', 'bin/raw', 'empty', 'notes.txt']);
  assert.deepEqual(back.folder.get('bin/raw'), new Uint8Array([0, 255, 128, 10]));
  assert.equal(back.folder.get('empty'), null);
});

test('a link made by the earlier packing (CompressionStream) still opens', async () => {
  const made = '#run=q1YqU7Iy1FEqKMpPL0rMVbJSKkpNTIlPy8xJ1YhRSkksSdTPzNMrqSiJUdKMyStOrNSIUTq8EsxR0lECKStW'
    + 'soqOBqtU0skrzcmJ1YlG1qeko5RslJGRnBuW7enuZZriHlblnG5rqwRSVpRYrqSj5Bhg4QcRiq0FAA';
  const back = await unshare(made);
  assert.equal(back.program, 'read_file("data/in.txt")\nsay("\u00e9")\n');
  assert.deepEqual([...back.folder.keys()], ['data', 'data/in.txt', 'raw']);
  assert.deepEqual(back.folder.get('data/in.txt'), bytes('shared bytes\n'));
  assert.deepEqual(back.folder.get('raw'), new Uint8Array([0, 255, 13, 10]));
});

// Where the runtime has it (browsers, Node.js 20 and later), the platform's own decoder
// reads a link made now: the format is the same both ways.
let nativeRaw = true;
try {
  new DecompressionStream('deflate-raw');
} catch {
  nativeRaw = false;
}
test('a link made now unpacks with DecompressionStream', { skip: !nativeRaw && 'no deflate-raw here' }, async () => {
  const { fragment } = await share('say(1)\n', new Map([['a.txt', bytes('x'.repeat(5000))]]));
  const packed = Buffer.from(fragment.slice(PREFIX.length), 'base64url');
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  const json = JSON.parse(await new Response(stream).text());
  assert.equal(json.v, 1);
  assert.equal(json.program, 'say(1)\n');
  assert.deepEqual(json.files, [['a.txt', Buffer.from('x'.repeat(5000)).toString('base64')]]);
});

test('a bad link restores nothing and says why in one line', async () => {
  const good = (await share('say(1)', new Map())).fragment;
  const cases = [
    ['#other', /holds no program/],
    [PREFIX + 'A'.repeat(70000), /too long/],
    [PREFIX + '<img src=x onerror=alert(1)>', /cannot be decoded/],
    [PREFIX + 'AAAA', /cannot be decoded/],
    [good.slice(0, good.length - 4), /cannot be decoded/],
  ];
  for (const [fragment, why] of cases) {
    await assert.rejects(unshare(fragment), (e) => why.test(e.message) && !e.message.includes('\n'));
  }
});

test('a link with paths that leave the folder is refused', async () => {
  for (const path of ['../x', '/etc/passwd', 'a//b', '.', 'main.pellux', 5]) {
    assert.throws(() => unpackFolder([[path, '']]), /not a usable path/);
  }
});

test('a link that unpacks to more than 1 MiB is refused', async () => {
  const folder = new Map();
  for (let i = 0; i < 80; i++) putEntry(folder, `f${i}`, new Uint8Array(MAX_FILE));
  const { fragment } = await share('', folder);
  assert.ok(fragment.length < 64 * 1024);
  await assert.rejects(unshare(fragment), /more than 1 MiB/);
});

test('files panel edits keep the folder whole', () => {
  const folder = new Map();
  assert.ok(putEntry(folder, 'a/b/c.txt', bytes('x')));
  assert.deepEqual([...folder.keys()], ['a', 'a/b', 'a/b/c.txt']);
  assert.ok(!putEntry(folder, 'a/b/c.txt/d', bytes('y')), 'a file is no folder');
  assert.ok(!putEntry(folder, 'a', bytes('y')), 'a folder is no file');
  assert.ok(moveEntry(folder, 'a/b', 'z'));
  assert.deepEqual([...folder.keys()], ['a', 'z', 'z/c.txt']);
  assert.ok(!moveEntry(folder, 'z', 'z/inside'));
  assert.ok(!moveEntry(folder, 'z', 'a'), 'the name is taken');
  removeEntry(folder, 'z');
  assert.deepEqual(packFolder(folder), [['a', null]]);
});
