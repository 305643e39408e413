// wasi_host.js - runs the interpreter's WebAssembly module on a folder held in memory.
//
// The WASI calls come from @bjorn3/browser_wasi_shim. This layer gives it what it lacks for
// the interpreter to behave as it does on a disk: a folder is never opened for writing
// (EISDIR), create_folder on a name that exists says EEXIST, a rename into a folder's own
// subfolder is refused (EINVAL), a name longer than 255 bytes is refused (ENAMETOOLONG),
// a file has one link (so write_file replaces it whole, by a rename, as on a disk), and
// standard output is a pipe, not a terminal, so the interpreter buffers it as it does
// when its output goes to a file.
//
// A folder is a Map from a path ("notes.txt", "backup/notes.txt") to the file's bytes, or
// to null for a folder; a folder's parents are listed before it. A run gets its own copy.
import {
  WASI,
  Fd,
  File,
  Directory,
  PreopenDirectory,
  wasi,
} from '@bjorn3/browser_wasi_shim';

// Standard output and standard error: every write goes to `sink(stream, bytes)`.
class OutputPipe extends Fd {
  constructor(stream, sink) {
    super();
    this.stream = stream;
    this.sink = sink;
  }

  fd_write(data) {
    if (data.byteLength > 0) this.sink(this.stream, data.slice());
    return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
  }

  // Neither a terminal nor a file: what the interpreter sees when its output is a pipe.
  fd_fdstat_get() {
    const fdstat = new wasi.Fdstat(wasi.FILETYPE_UNKNOWN, 0);
    fdstat.fs_rights_base = BigInt(wasi.RIGHTS_FD_WRITE);
    return { ret: wasi.ERRNO_SUCCESS, fdstat };
  }
}

// Splits a path as the shim does: empty and "." parts dropped; null for ".." or "/".
function parts(path) {
  if (path.startsWith('/')) return null;
  const out = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') return null;
    out.push(part);
  }
  return out;
}

function lookup(root, path) {
  const names = parts(path);
  if (names === null) return null;
  let entry = root;
  for (const name of names) {
    if (!(entry instanceof Directory)) return null;
    entry = entry.contents.get(name);
    if (entry === undefined) return null;
  }
  return entry;
}

const encoder = new TextEncoder();
// Linux refuses a name (one part of a path) longer than 255 bytes, whatever the call.
const tooLong = (path) => path.split('/').some((part) => encoder.encode(part).length > 255);
const TOO_LONG = wasi.ERRNO_NAMETOOLONG;

// The folder the program runs in, preopened as ".".
class RunFolder extends PreopenDirectory {
  path_filestat_get(flags, path) {
    if (tooLong(path)) return { ret: TOO_LONG, filestat: null };
    return super.path_filestat_get(flags, path);
  }

  path_link(path, inode, allowDir) {
    return tooLong(path) ? TOO_LONG : super.path_link(path, inode, allowDir);
  }

  path_unlink_file(path) {
    return tooLong(path) ? TOO_LONG : super.path_unlink_file(path);
  }

  path_remove_directory(path) {
    return tooLong(path) ? TOO_LONG : super.path_remove_directory(path);
  }

  // Linux refuses to open a folder for writing; the shim would hand out a handle that
  // fails each write, so write_file would report a failed write instead of the reason.
  path_open(dirflags, path, oflags, rightsBase, rightsInheriting, fdFlags) {
    if (tooLong(path)) return { ret: TOO_LONG, fd_obj: null };
    const entry = lookup(this.dir, path);
    const wantsWrite = (rightsBase & BigInt(wasi.RIGHTS_FD_WRITE)) !== 0n;
    const truncates = (oflags & wasi.OFLAGS_TRUNC) !== 0;
    const wantsDir = (oflags & wasi.OFLAGS_DIRECTORY) !== 0;
    if (entry instanceof Directory && !wantsDir && (wantsWrite || truncates)) {
      return { ret: wasi.ERRNO_ISDIR, fd_obj: null };
    }
    return super.path_open(dirflags, path, oflags, rightsBase, rightsInheriting, fdFlags);
  }

  // mkdir says EEXIST for anything at the path; the shim says success for a folder and
  // ENOTDIR for a file.
  path_create_directory(path) {
    if (tooLong(path)) return TOO_LONG;
    if (lookup(this.dir, path) !== null) return wasi.ERRNO_EXIST;
    return super.path_create_directory(path);
  }

  // A folder cannot move into itself: Linux says EINVAL. The shim would unlink it first
  // and then fail to find the destination's parent.
  path_unlink(path) {
    if (tooLong(path)) return { ret: TOO_LONG, inode_obj: null };
    const entry = lookup(this.dir, path);
    if (entry instanceof Directory && this.pendingRenameTo !== undefined) {
      const from = parts(path);
      const to = parts(this.pendingRenameTo);
      if (from && to && to.length > from.length && from.every((p, i) => p === to[i])) {
        return { ret: wasi.ERRNO_INVAL, inode_obj: null };
      }
    }
    return super.path_unlink(path);
  }
}

// Builds the shim's tree from a folder map.
export function toTree(folder) {
  const root = new Directory(new Map());
  const sorted = [...folder.keys()].sort();
  for (const path of sorted) {
    const names = parts(path);
    if (names === null || names.length === 0) continue;
    let dir = root;
    for (const name of names.slice(0, -1)) {
      let next = dir.contents.get(name);
      if (!(next instanceof Directory)) {
        next = new Directory(new Map());
        next.parent = dir;
        dir.contents.set(name, next);
      }
      dir = next;
    }
    const last = names[names.length - 1];
    const bytes = folder.get(path);
    if (bytes === null) {
      if (!(dir.contents.get(last) instanceof Directory)) {
        const made = new Directory(new Map());
        made.parent = dir;
        dir.contents.set(last, made);
      }
    } else {
      dir.contents.set(last, new File(bytes));
    }
  }
  return root;
}

// The folder map of a tree, parents before their contents.
export function fromTree(root) {
  const folder = new Map();
  const walk = (dir, prefix) => {
    const names = [...dir.contents.keys()].sort();
    for (const name of names) {
      const entry = dir.contents.get(name);
      const path = prefix + name;
      if (entry instanceof Directory) {
        folder.set(path, null);
        walk(entry, path + '/');
      } else if (entry instanceof File) {
        folder.set(path, new Uint8Array(entry.data));
      }
    }
  };
  walk(root, '');
  return folder;
}

// Runs `pellux PROGRAM_NAME` in a copy of `folder`, with `program` (bytes) written there
// first. `onOutput(stream, bytes)` sees each write (stream 1 or 2) as it happens.
// Returns { status, folder } with the folder as the run left it.
export function runProgram(module, folder, programName, program, onOutput) {
  const root = toTree(folder);
  root.contents.set(programName, new File(program));
  const dot = new RunFolder('.', new Map());
  dot.dir = root;
  const fds = [new OutputPipe(0, () => {}), new OutputPipe(1, onOutput), new OutputPipe(2, onOutput), dot];
  const host = new WASI(['pellux', programName], [], fds, { debug: false });
  // The rename's destination, for the folder-into-itself check; the shim's rename calls
  // path_unlink on the source and then path_link on the destination.
  const rename = host.wasiImport.path_rename;
  host.wasiImport.path_rename = (fd, oldPtr, oldLen, newFd, newPtr, newLen) => {
    const memory = new Uint8Array(host.inst.exports.memory.buffer);
    dot.pendingRenameTo = new TextDecoder().decode(memory.slice(newPtr, newPtr + newLen));
    try {
      return rename(fd, oldPtr, oldLen, newFd, newPtr, newLen);
    } finally {
      dot.pendingRenameTo = undefined;
    }
  };
  // A regular file has one link, as on a disk (the shim says none): the interpreter
  // replaces a file whole only when no other name shares it.
  const oneLink = (ret, ptr) => {
    if (ret !== wasi.ERRNO_SUCCESS) return ret;
    const view = new DataView(host.inst.exports.memory.buffer);
    if (view.getUint8(ptr + 16) === wasi.FILETYPE_REGULAR_FILE && view.getBigUint64(ptr + 24, true) === 0n) {
      view.setBigUint64(ptr + 24, 1n, true);
    }
    return ret;
  };
  const fdStat = host.wasiImport.fd_filestat_get;
  host.wasiImport.fd_filestat_get = (fd, ptr) => oneLink(fdStat(fd, ptr), ptr);
  const pathStat = host.wasiImport.path_filestat_get;
  host.wasiImport.path_filestat_get = (fd, flags, pathPtr, pathLen, ptr) =>
    oneLink(pathStat(fd, flags, pathPtr, pathLen, ptr), ptr);
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: host.wasiImport });
  const status = host.start(instance);
  return { status, folder: fromTree(root) };
}
