// The folder as data: tree order, the program's name refused, what a run changed, and
// operations that stay linear in the number of paths on a hostile deep folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validPath, putEntry, moveEntry, unpackFolder, packFolder, treeOrder, treeSorted, difference, applied } from '../../src/folder.js';

const bytes = (s) => new TextEncoder().encode(s);

test('tree order puts a folder\'s contents right after it', () => {
  const paths = ['a.txt', 'a/b', 'a', 'a b', 'a/b/c', 'B', 'a-z'];
  const want = ['B', 'a', 'a/b', 'a/b/c', 'a b', 'a-z', 'a.txt'];
  assert.deepEqual([...paths].sort(treeOrder), want);
  assert.deepEqual(treeSorted(paths), want);
  // Names that sort around '/' (' ', '-', '.', '0'), deeper folders, and paths whose folder
  // is missing, which the walk of the tree cannot reach.
  const folder = ['x', 'x/y', 'x/y/z', 'x.y', 'x-y', 'x y', 'x0', 'x/y.z', 'x/y/z/w', 'x/ y', 'é', 'x/é', 'Z'];
  assert.deepEqual(treeSorted(folder), [...folder].sort(treeOrder));
  const orphans = ['q/r', 'a', 'q.txt', 'a/b/c'];
  assert.deepEqual(treeSorted(orphans), [...orphans].sort(treeOrder));
});

test('the program\'s name and paths under it are refused, wherever they come from', () => {
  for (const path of ['main.pellux', 'main.pellux/x', 'main.pellux/a/b']) {
    const folder = new Map();
    assert.equal(putEntry(folder, path, bytes('x')), false, path);
    assert.equal(folder.size, 0, `${path}: no parent left behind`);
    assert.throws(() => unpackFolder([[path, '']]), /not a usable path/);
  }
  const folder = new Map([['a', null]]);
  assert.equal(moveEntry(folder, 'a', 'main.pellux'), false);
  assert.ok(putEntry(folder, 'main.pellux.txt', bytes('')), 'a name that only starts the same is fine');
});

test('a path is a new file\'s when no part of it is empty, "." or ".."', () => {
  for (const path of ['a', 'a/b', '.a', 'a.', '...', 'a/...', '..a/b', 'a..', 'a b/ c', 'é/ü']) assert.ok(validPath(path), path);
  for (const path of ['', '.', '..', './a', '../a', 'a/.', 'a/..', 'a/./b', 'a/../b', 'a//b', '/a', 'a/', 'a\0b', 'x'.repeat(4001)]) {
    assert.equal(validPath(path), false, JSON.stringify(path.slice(0, 20)));
  }
});

test('a refused put leaves the folder as it was', () => {
  const folder = new Map([['f', bytes('file')]]);
  assert.equal(putEntry(folder, 'f/deep/er/x', bytes('y')), false);
  assert.deepEqual([...folder.keys()], ['f']);
  assert.equal(putEntry(folder, 'new/a', null), true);
  assert.equal(putEntry(folder, 'new/a', bytes('file over folder')), false);
  assert.deepEqual([...folder.keys()], ['f', 'new', 'new/a']);
});

// The hostile link: hundreds of paths, each two thousand folders deep. Each parent is
// made once and looked at once per path; the old code joined every prefix of every path.
test('a folder thousands deep unpacks with each parent made once', () => {
  const deep = Array(1991).fill('d').join('/');
  const data = Array.from({ length: 262 }, (_, i) => [`${deep}/f${i}`, '']);
  const folder = unpackFolder(data);
  assert.equal(folder.size, 1991 + 262);
  const first = [...folder.keys()];
  assert.equal(first[0], 'd');
  assert.equal(first[1990], deep);
  assert.deepEqual(packFolder(unpackFolder(packFolder(folder))), packFolder(folder));
});

test('difference gives what a run changed, and applied puts it back', () => {
  const shared = bytes('same');
  const before = new Map([['keep', shared], ['gone', bytes('x')], ['d', null], ['d/edit', bytes('old')], ['type', null]]);
  const after = new Map([['keep', bytes('same')], ['d', null], ['d/edit', bytes('new')], ['type', bytes('now a file')], ['new', bytes('')]]);
  const { changes, removed } = difference(before, after);
  assert.deepEqual(changes.map(([p]) => p), ['d/edit', 'type', 'new']);
  assert.deepEqual(removed, ['gone']);
  const back = applied(before, changes, removed);
  assert.deepEqual(packFolder(back), packFolder(after));
  assert.equal(back.get('keep'), shared, 'an unchanged file keeps its bytes');
});
