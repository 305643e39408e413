// A file of the page's WASI layer (FolderFile): it grows in place, shares the bytes it was
// made from until its first change, reads as zeros wherever nothing was written, and hands
// its room to the next file once it is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wasi } from '@bjorn3/browser_wasi_shim';
import { FolderFile, forgetSpareRooms } from '../../src/wasi_fs.js';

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

test('the room of a file that is gone serves the next one, and none of its bytes show', () => {
  forgetSpareRooms();
  const gone = new FolderFile(new Uint8Array(0));
  const fd = open(gone);
  fd.fd_write(bytes('secret'.repeat(100)));
  fd.fd_close();
  const room = gone.room;
  gone.unlinked();
  const next = new FolderFile(new Uint8Array(0));
  open(next).fd_pwrite(bytes('z'), 3n);
  assert.equal(next.room, room, 'the spare room is taken');
  assert.equal(text(next.bytes()), '\0\0\0z');
  // Unlinked but still open: the room stays the file's until the descriptor is closed.
  const held = new FolderFile(new Uint8Array(0));
  const heldFd = open(held);
  heldFd.fd_write(bytes('kept'));
  held.unlinked();
  const other = new FolderFile(new Uint8Array(0));
  open(other).fd_write(bytes('x'));
  assert.notEqual(other.room, held.room);
  assert.equal(text(held.bytes()), 'kept');
  // The bytes a run was given are never anyone's room.
  const given = bytes('given bytes');
  new FolderFile(given).unlinked();
  const after = new FolderFile(new Uint8Array(0));
  open(after).fd_write(bytes('ab'));
  assert.notEqual(after.room.buffer, given.buffer);
  assert.equal(text(given), 'given bytes');
  forgetSpareRooms();
});
