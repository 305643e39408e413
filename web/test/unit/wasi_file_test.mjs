// A file of the page's WASI layer (FolderFile): it grows in place, shares the bytes it was
// made from until its first change, and reads as zeros wherever nothing was written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wasi } from '@bjorn3/browser_wasi_shim';
import { FolderFile } from '../../src/wasi_fs.js';

const bytes = (text) => new TextEncoder().encode(text);
const text = (data) => Buffer.from(data).toString('latin1');
const open = (file, oflags = 0) => file.path_open(oflags, BigInt(wasi.RIGHTS_FD_WRITE), 0).fd_obj;

test('the bytes a file was made from are never changed, and come back as they were when unchanged', () => {
  const given = bytes('hello');
  const file = new FolderFile(given);
  open(file).fd_read(5);
  assert.equal(file.bytes(), given, 'read only: the same bytes, not a copy');
  open(file).fd_write(bytes('J'));
  assert.equal(text(given), 'hello', 'the caller\'s bytes after a write');
  assert.equal(text(file.bytes()), 'Jello');
  const cut = new FolderFile(given);
  open(cut, wasi.OFLAGS_TRUNC).fd_write(bytes('x'));
  assert.equal(text(given), 'hello', 'the caller\'s bytes after a truncating open');
  assert.equal(text(cut.bytes()), 'x');
});

test('a file written piece by piece holds every piece, and its size is what was written', () => {
  const file = new FolderFile(new Uint8Array(0));
  const fd = open(file);
  let want = '';
  for (let i = 0; i < 500; i++) {
    const piece = `${i},`.repeat(i % 7 + 1);
    assert.equal(fd.fd_write(bytes(piece)).nwritten, piece.length);
    want += piece;
  }
  assert.equal(text(file.bytes()), want);
  assert.equal(file.stat().size, BigInt(want.length));
  assert.equal(file.bytes().length, want.length, 'handed back without the spare room');
});

test('what was never written reads as zeros, after a shrink too', () => {
  // [what is done to a new file, the bytes it then holds]
  const cases = [
    [(fd) => fd.fd_pwrite(bytes('ab'), 3n), '\0\0\0ab'],
    [(fd) => { fd.fd_write(bytes('abcdef')); fd.fd_filestat_set_size(2n); fd.fd_filestat_set_size(5n); }, 'ab\0\0\0'],
    [(fd) => { fd.fd_write(bytes('abcdef')); fd.fd_filestat_set_size(2n); fd.fd_pwrite(bytes('z'), 4n); }, 'ab\0\0z'],
    [(fd) => { fd.fd_write(bytes('abcdef')); fd.fd_seek(8n, wasi.WHENCE_SET); fd.fd_write(bytes('z')); }, 'abcdef\0\0z'],
  ];
  for (const [work, want] of cases) {
    const file = new FolderFile(new Uint8Array(0));
    work(open(file));
    assert.equal(text(file.bytes()), want, work.toString());
  }
  const file = new FolderFile(bytes('abcdef'));
  open(file, wasi.OFLAGS_TRUNC).fd_pwrite(bytes('z'), 2n);
  assert.equal(text(file.bytes()), '\0\0z', 'a truncated file keeps none of its old bytes');
});
