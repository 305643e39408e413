// wasi_fs.js - the folder a program runs in, with its paths resolved as the kernel does.
//
// Every WASI call that takes a path comes here, not to @bjorn3/browser_wasi_shim, which
// treats a path as text ("nope/../f.txt" read f.txt, "new.txt/" made a file). A path is
// walked one component at a time, as Linux walks it: "." stays, ".." goes up, a missing
// name fails with ENOENT and a name that is no folder with ENOTDIR where more follows.
// Then each call takes the last component as its system call does (open, stat, mkdir,
// unlink, rmdir, rename), with the same errors in the same order: a '/' at the end asks
// for a folder, "." and ".." cannot be made, removed or renamed, a name has at most 255
// bytes. Names are bytes, each held as one character (code 0 to 255), so that a name that
// is not UTF-8 is still its own name while the program runs.
//
// Unlike a disk, there is nothing around the folder: the empty path and a path from the
// root name nothing (ENOENT), and ".." out of the folder is refused (ENOTCAPABLE, which
// the interpreter words as "Permission denied").
import { File, OpenFile, Directory, OpenDirectory, wasi } from '@bjorn3/browser_wasi_shim';

const NAME_MAX = 255;
// Every right a folder can hand down: wasi-libc asks an open for the rights it needs out
// of these, and the open itself decides what is allowed.
const ALL_RIGHTS = (1n << 29n) - 1n;
const E = wasi;

// Rooms of files that no longer need them, for files that grow: making a new array of
// some megabytes costs far more in a browser's worker than filling one (600 stores of
// 4,000 bytes made 2 GB of them, and spent 7 of their 8 s making them). A room is put
// here when its file grows out of it, and when its file is gone (unlinked, or renamed
// over, with no descriptor open on it); only a room that is the file's own, never the
// bytes a run was given. runProgram empties it when a run ends.
const spare = [];
let spareBytes = 0;
const SPARE_MAX = 64 * 1024 * 1024;

function giveRoom(room) {
  if (room.length === 0 || spareBytes + room.length > SPARE_MAX) return;
  spare.push(room);
  spareBytes += room.length;
}

// A room of at least `size` bytes, whatever they hold: the smallest spare one that is not
// many times too large, or a new one.
function takeRoom(size) {
  let best = -1;
  for (let i = 0; i < spare.length; i++) {
    const n = spare[i].length;
    if (n >= size && n <= 4 * size + 65536 && (best < 0 || n < spare[best].length)) best = i;
  }
  if (best < 0) return new Uint8Array(size);
  const [room] = spare.splice(best, 1);
  spareBytes -= room.length;
  return room;
}

export function forgetSpareRooms() {
  spare.length = 0;
  spareBytes = 0;
}

// A regular file with one link, as on a disk (the shim says none): the interpreter
// replaces a file whole only when no other name shares it.
//
// Its bytes lie at the start of `room`, which grows by doubling: the shim's own file made
// a new array of the exact size and copied the whole file into it on every write past its
// end, so a store written 64 KiB at a time cost the square of its size. What lies past
// the end is of no meaning (a spare room holds what it held): a gap is zeroed when a write
// or a resize makes one, so that it reads as zeros, as on a disk. A file shares the bytes
// it was made from until its first change, so that the folder handed to a run is not
// copied, and what the run left unchanged comes back as the very same bytes.
export class FolderFile extends File {
  constructor(bytes) {
    super(new Uint8Array(0));
    this.room = bytes;
    this.length = bytes.length;
    this.own = false;  // false: `room` is the caller's, to be copied before a change
    this.opens = 0;  // descriptors open on it
    this.linked = true;  // false once no name leads to it
  }

  // The file's bytes. The shim's open file reads them here and replaces them whole (to
  // truncate, to set the size), which makes them this file's own.
  get data() {
    return this.length === this.room.length ? this.room : this.room.subarray(0, this.length);
  }

  set data(bytes) {
    this.room = bytes;
    this.length = bytes.length;
    this.own = true;
  }

  // The bytes as an array of their own length, for the folder a run hands back.
  bytes() {
    return this.length === this.room.length ? this.room : this.room.slice(0, this.length);
  }

  // Writes `bytes` at offset `at`, growing the file as far as they reach; a gap before
  // `at` becomes zeros.
  write(at, bytes) {
    const end = at + bytes.length;
    if (!this.own || end > this.room.length) {
      const room = takeRoom(Math.max(end, this.own ? 2 * this.room.length : this.length));
      room.set(this.data);
      if (this.own) giveRoom(this.room);
      this.room = room;
      this.own = true;
    }
    if (at > this.length) this.room.fill(0, this.length, at);
    this.room.set(bytes, at);
    if (end > this.length) this.length = end;
  }

  // Cuts the file to `size` bytes, or makes it that long with zeros.
  resize(size) {
    if (size <= this.length) this.length = size;
    else this.write(size, new Uint8Array(0));
  }

  // No name leads here any more: the room is spare once no descriptor is open either.
  unlinked() {
    this.linked = false;
    this.released();
  }

  released() {
    if (this.linked || this.opens > 0 || !this.own) return;
    giveRoom(this.room);
    this.room = new Uint8Array(0);
    this.length = 0;
    this.own = false;
  }

  path_open(oflags, rights, fdflags) {
    if (oflags & wasi.OFLAGS_TRUNC) this.resize(0);
    const opened = new FolderOpenFile(this);
    this.opens++;
    if (fdflags & wasi.FDFLAGS_APPEND) opened.fd_seek(0n, wasi.WHENCE_END);
    return { ret: E.ERRNO_SUCCESS, fd_obj: opened };
  }

  stat() {
    const st = super.stat();
    st.nlink = 1n;
    return st;
  }
}

// An open FolderFile: writes and size changes go through the file's own methods; reads
// and writes of the module's memory too (readInto, writeFrom), with no array between.
class FolderOpenFile extends OpenFile {
  // Reads up to `len` bytes at `at` (a BigInt; the file's position when null) into
  // `memory` at `to`. The count read.
  readInto(memory, to, len, at = null) {
    const from = Number(at ?? this.file_pos);
    const n = Math.max(0, Math.min(len, this.file.length - from));
    memory.set(this.file.room.subarray(from, from + n), to);
    if (at === null) this.file_pos += BigInt(n);
    return n;
  }

  // Writes `bytes` (a view of the module's memory) at `at`, or at the file's position.
  writeFrom(bytes, at = null) {
    return at === null ? this.fd_write(bytes) : this.fd_pwrite(bytes, at);
  }

  fd_filestat_set_size(size) {
    this.file.resize(Number(size));
    return E.ERRNO_SUCCESS;
  }

  fd_write(bytes) {
    this.file.write(Number(this.file_pos), bytes);
    this.file_pos += BigInt(bytes.length);
    return { ret: E.ERRNO_SUCCESS, nwritten: bytes.length };
  }

  fd_pwrite(bytes, offset) {
    this.file.write(Number(offset), bytes);
    return { ret: E.ERRNO_SUCCESS, nwritten: bytes.length };
  }

  fd_close() {
    this.file.opens--;
    this.file.released();
    return E.ERRNO_SUCCESS;
  }
}

// A folder made here, knowing its parent, which ".." needs.
export function newFolder(parent) {
  const dir = new Directory(new Map());
  dir.parent = parent;
  return dir;
}

// The descriptor of a folder: the run folder (preopened, under `name`) or one under it.
// `root` is the run folder, above which ".." does not go.
export class FolderFd extends OpenDirectory {
  constructor(dir, root, name) {
    super(dir);
    this.root = root;
    this.name = name;
  }

  fd_fdstat_get() {
    const fdstat = new wasi.Fdstat(wasi.FILETYPE_DIRECTORY, 0);
    fdstat.fs_rights_base = ALL_RIGHTS;
    fdstat.fs_rights_inherited = ALL_RIGHTS;
    return { ret: E.ERRNO_SUCCESS, fdstat };
  }

  fd_prestat_get() {
    if (this.name === undefined) return { ret: E.ERRNO_BADF, prestat: null };
    return { ret: E.ERRNO_SUCCESS, prestat: wasi.Prestat.dir(this.name) };
  }
}

// The entry `name` of the folder `dir`, seen from the descriptor `fd`: {ret, entry}.
function step(fd, dir, name) {
  if (name === '.') return { ret: 0, entry: dir };
  if (name === '..') return dir === fd.root ? { ret: E.ERRNO_NOTCAPABLE } : { ret: 0, entry: dir.parent };
  if (name.length > NAME_MAX) return { ret: E.ERRNO_NAMETOOLONG };
  const entry = dir.contents.get(name);
  return entry === undefined ? { ret: E.ERRNO_NOENT } : { ret: 0, entry };
}

// Walks `path` from `fd` up to its last component. {ret} on a failure; else {dir, the
// folder the last component is in, last, dots: whether it is "." or "..", slash: whether
// a '/' ends the path}.
function walk(fd, path) {
  if (path === '' || path[0] === '/') return { ret: E.ERRNO_NOENT };
  const names = path.split('/').filter((n) => n !== '');
  let dir = fd.dir;
  for (let i = 0; i < names.length - 1; i++) {
    const { ret, entry } = step(fd, dir, names[i]);
    if (ret) return { ret };
    if (!(entry instanceof Directory)) return { ret: E.ERRNO_NOTDIR };
    dir = entry;
  }
  const last = names[names.length - 1];
  return { ret: 0, dir, last, dots: last === '.' || last === '..', slash: path.endsWith('/') };
}

// What the whole path names, as stat and open without O_CREAT find it. {ret, entry}
function lookup(fd, path) {
  const w = walk(fd, path);
  if (w.ret) return w;
  const { ret, entry } = step(fd, w.dir, w.last);
  if (ret) return { ret };
  if (w.slash && !(entry instanceof Directory)) return { ret: E.ERRNO_NOTDIR };
  return { ret: 0, entry };
}

export function pathFilestat(fd, path) {
  const { ret, entry } = lookup(fd, path);
  return ret ? { ret, filestat: null } : { ret: 0, filestat: entry.stat() };
}

// open(2) at `path`: {ret, fd_obj}, the open file or folder.
export function pathOpen(fd, path, oflags, rights, fdflags) {
  const fail = (ret) => ({ ret, fd_obj: null });
  const writes = (rights & BigInt(wasi.RIGHTS_FD_WRITE)) !== 0n || (oflags & wasi.OFLAGS_TRUNC) !== 0;
  let entry;
  if (oflags & wasi.OFLAGS_CREAT) {
    const w = walk(fd, path);
    if (w.ret) return fail(w.ret);
    if (w.dots) {
      const dots = step(fd, w.dir, w.last);
      if (dots.ret) return fail(dots.ret);
      entry = dots.entry;
    } else {
      if (w.slash) return fail(E.ERRNO_ISDIR);  // a file cannot be made with a '/' after it
      if (w.last.length > NAME_MAX) return fail(E.ERRNO_NAMETOOLONG);
      entry = w.dir.contents.get(w.last);
      if (entry === undefined) {
        const made = new FolderFile(new Uint8Array(0));
        w.dir.contents.set(w.last, made);
        return made.path_open(oflags, rights, fdflags);
      }
    }
    if (oflags & wasi.OFLAGS_EXCL) return fail(E.ERRNO_EXIST);
    if (entry instanceof Directory) return fail(E.ERRNO_ISDIR);
  } else {
    const found = lookup(fd, path);
    if (found.ret) return fail(found.ret);
    entry = found.entry;
  }
  const isDir = entry instanceof Directory;
  if ((oflags & wasi.OFLAGS_DIRECTORY) && !isDir) return fail(E.ERRNO_NOTDIR);
  if (isDir) return writes ? fail(E.ERRNO_ISDIR) : { ret: 0, fd_obj: new FolderFd(entry, fd.root) };
  return entry.path_open(oflags, rights, fdflags);
}

// mkdir(2): anything at the path, "." and ".." included, is EEXIST.
export function pathCreateDirectory(fd, path) {
  const w = walk(fd, path);
  if (w.ret) return w.ret;
  if (w.dots) return E.ERRNO_EXIST;
  if (w.last.length > NAME_MAX) return E.ERRNO_NAMETOOLONG;
  if (w.dir.contents.has(w.last)) return E.ERRNO_EXIST;
  w.dir.contents.set(w.last, newFolder(w.dir));
  return 0;
}

// unlink(2): a folder is EISDIR; a file named with a '/' after it, ENOTDIR.
export function pathUnlinkFile(fd, path) {
  const w = walk(fd, path);
  if (w.ret) return w.ret;
  if (w.dots) return E.ERRNO_ISDIR;
  if (w.last.length > NAME_MAX) return E.ERRNO_NAMETOOLONG;
  const entry = w.dir.contents.get(w.last);
  if (entry === undefined) return E.ERRNO_NOENT;
  if (entry instanceof Directory) return E.ERRNO_ISDIR;
  if (w.slash) return E.ERRNO_NOTDIR;
  w.dir.contents.delete(w.last);
  entry.unlinked?.();
  return 0;
}

// rmdir(2): ".." is ENOTEMPTY, "." EINVAL.
export function pathRemoveDirectory(fd, path) {
  const w = walk(fd, path);
  if (w.ret) return w.ret;
  if (w.last === '..') return E.ERRNO_NOTEMPTY;
  if (w.last === '.') return E.ERRNO_INVAL;
  if (w.last.length > NAME_MAX) return E.ERRNO_NAMETOOLONG;
  const entry = w.dir.contents.get(w.last);
  if (entry === undefined) return E.ERRNO_NOENT;
  if (!(entry instanceof Directory)) return E.ERRNO_NOTDIR;
  if (entry.contents.size > 0) return E.ERRNO_NOTEMPTY;
  w.dir.contents.delete(w.last);
  return 0;
}

// The child of `folder` on the way up from `dir`, or null when `folder` is not above it.
function childOnTheWay(folder, dir) {
  for (let d = dir; d && d.parent; d = d.parent) {
    if (d.parent === folder) return d;
  }
  return null;
}

// rename(2). A folder cannot move under itself (EINVAL), nor over a folder above the
// source (ENOTEMPTY), nor over a file (ENOTDIR), nor over a folder with something in it.
export function pathRename(fromFd, from, toFd, to) {
  const a = walk(fromFd, from);
  if (a.ret) return a.ret;
  const b = walk(toFd, to);
  if (b.ret) return b.ret;
  if (a.dots || b.dots) return E.ERRNO_BUSY;
  if (a.last.length > NAME_MAX) return E.ERRNO_NAMETOOLONG;
  const source = a.dir.contents.get(a.last);
  if (source === undefined) return E.ERRNO_NOENT;
  if (b.last.length > NAME_MAX) return E.ERRNO_NAMETOOLONG;
  const target = b.dir.contents.get(b.last);
  const movesDir = source instanceof Directory;
  if (!movesDir && (a.slash || b.slash)) return E.ERRNO_NOTDIR;
  // As the kernel's lock_rename: the child of either parent that leads to the other.
  const trap = a.dir === b.dir ? null : childOnTheWay(a.dir, b.dir) ?? childOnTheWay(b.dir, a.dir);
  if (source === trap) return E.ERRNO_INVAL;
  if (target !== undefined && target === trap) return E.ERRNO_NOTEMPTY;
  if (target === source) return 0;
  if (target !== undefined) {
    const toDir = target instanceof Directory;
    if (movesDir && !toDir) return E.ERRNO_NOTDIR;
    if (!movesDir && toDir) return E.ERRNO_ISDIR;
    if (toDir && target.contents.size > 0) return E.ERRNO_NOTEMPTY;
  }
  a.dir.contents.delete(a.last);
  b.dir.contents.set(b.last, source);
  if (movesDir) source.parent = b.dir;
  target?.unlinked?.();
  return 0;
}

// A path in the module's memory, one character a byte.
function pathAt(memory, ptr, len) {
  const bytes = new Uint8Array(memory.buffer, ptr, len);
  let text = '';
  for (let i = 0; i < len; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return text;
}

// Reads and writes of an open FolderFile go straight between the module's memory and the
// file; other descriptors (standard output, folders) to the shim. The shim makes a new
// array for every read and write (a slice of the file, a slice of the memory), and in a
// browser's worker making them cost more than the run itself: 600 stores of 4,000 bytes
// spent 14 of their 20 s there.
function readWriteInPlace(host) {
  const imports = host.wasiImport;
  // [[buf, len], ...] of the iovec array at `ptr`.
  const iovecs = (view, ptr, count) => Array.from({ length: count }, (_, i) => [view.getUint32(ptr + 8 * i, true), view.getUint32(ptr + 8 * i + 4, true)]);
  const transfer = (shim, move) => (fd, ptr, count, ...rest) => {
    const file = host.fds[fd];
    if (!(file instanceof FolderOpenFile)) return shim(fd, ptr, count, ...rest);
    const { buffer } = host.inst.exports.memory;
    const view = new DataView(buffer);
    const memory = new Uint8Array(buffer);
    const at = rest.length === 2 ? rest[0] : null;  // the pread and pwrite offset
    let done = 0;
    for (const [buf, len] of iovecs(view, ptr, count)) {
      const n = move(file, memory, buf, len, at === null ? null : at + BigInt(done));
      done += n;
      if (n < len) break;
    }
    view.setUint32(rest.at(-1), done, true);
    return E.ERRNO_SUCCESS;
  };
  const read = (file, memory, buf, len, at) => file.readInto(memory, buf, len, at);
  const write = (file, memory, buf, len, at) => file.writeFrom(memory.subarray(buf, buf + len), at).nwritten;
  imports.fd_read = transfer(imports.fd_read, read);
  imports.fd_pread = transfer(imports.fd_pread, read);
  imports.fd_write = transfer(imports.fd_write, write);
  imports.fd_pwrite = transfer(imports.fd_pwrite, write);
}

// Puts the calls above in place of the shim's path calls of `host` (a WASI of the shim),
// and its reads and writes of the folder's files.
export function resolvePathsAsKernel(host) {
  readWriteInPlace(host);
  const imports = host.wasiImport;
  const memory = () => host.inst.exports.memory;
  const folder = (fd) => (host.fds[fd] instanceof FolderFd ? host.fds[fd] : null);
  const badFd = (fd) => (host.fds[fd] === undefined ? E.ERRNO_BADF : E.ERRNO_NOTDIR);
  imports.path_open = (fd, dirflags, ptr, len, oflags, rights, inheriting, fdflags, openedPtr) => {
    if (!folder(fd)) return badFd(fd);
    const { ret, fd_obj: opened } = pathOpen(folder(fd), pathAt(memory(), ptr, len), oflags, rights, fdflags);
    if (ret) return ret;
    host.fds.push(opened);
    new DataView(memory().buffer).setUint32(openedPtr, host.fds.length - 1, true);
    return 0;
  };
  imports.path_filestat_get = (fd, flags, ptr, len, statPtr) => {
    if (!folder(fd)) return badFd(fd);
    const { ret, filestat } = pathFilestat(folder(fd), pathAt(memory(), ptr, len));
    if (filestat) filestat.write_bytes(new DataView(memory().buffer), statPtr);
    return ret;
  };
  imports.path_create_directory = (fd, ptr, len) =>
    folder(fd) ? pathCreateDirectory(folder(fd), pathAt(memory(), ptr, len)) : badFd(fd);
  imports.path_unlink_file = (fd, ptr, len) =>
    folder(fd) ? pathUnlinkFile(folder(fd), pathAt(memory(), ptr, len)) : badFd(fd);
  imports.path_remove_directory = (fd, ptr, len) =>
    folder(fd) ? pathRemoveDirectory(folder(fd), pathAt(memory(), ptr, len)) : badFd(fd);
  imports.path_rename = (fd, ptr, len, toFd, toPtr, toLen) => {
    if (!folder(fd)) return badFd(fd);
    if (!folder(toFd)) return badFd(toFd);
    return pathRename(folder(fd), pathAt(memory(), ptr, len), folder(toFd), pathAt(memory(), toPtr, toLen));
  };
  // No links of either kind in the page.
  imports.path_link = () => E.ERRNO_PERM;
  imports.path_symlink = () => E.ERRNO_PERM;
}
