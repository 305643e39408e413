// wasi_host.js - runs the interpreter's WebAssembly module on a folder held in memory.
//
// The WASI calls come from @bjorn3/browser_wasi_shim, with the folder's paths resolved as
// the kernel resolves them (wasi_fs.js). Standard output is a pipe, not a terminal, so the
// interpreter buffers it as it does when its output goes to a file.
//
// A folder is a Map from a path ("notes.txt", "backup/notes.txt") to the file's bytes, or
// to null for a folder; a folder's parents are listed before it. A run gets its own copy.
import { WASI, Fd, Directory, wasi } from '@bjorn3/browser_wasi_shim';
import { FolderFd, FolderFile, newFolder, resolvePathsAsKernel, forgetSpareRooms } from './wasi_fs.js';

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

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// A name as the folder holds it, one character a byte, and back to text: bytes that are
// not UTF-8 become U+FFFD there.
const asBytes = (text) => String.fromCharCode(...encoder.encode(text));
const asText = (name) => decoder.decode(Uint8Array.from(name, (c) => c.charCodeAt(0)));

// Builds the shim's tree from a folder map. Each entry goes straight into its parent,
// found by the parent's path, so that an entry costs the length of its path: split into
// its names and walked from the top, every path of a folder 2,000 deep cost 2,000 names,
// and the 262 paths of such a share link took seconds before each run. A parent that the
// map lacks is made; a folder is never replaced by a file of the same path.
export function toTree(folder) {
  const root = newFolder(null);
  const dirs = new Map([['', root]]);
  const dirAt = (path) => {
    const missing = [];
    let dir = dirs.get(path);
    while (dir === undefined) {
      missing.push(path);
      path = path.slice(0, Math.max(0, path.lastIndexOf('/')));
      dir = dirs.get(path);
    }
    for (let i = missing.length - 1; i >= 0; i--) dir = madeIn(dir, missing[i]);
    return dir;
  };
  const madeIn = (parent, path) => {
    const dir = newFolder(parent);
    parent.contents.set(asBytes(path.slice(path.lastIndexOf('/') + 1)), dir);
    dirs.set(path, dir);
    return dir;
  };
  for (const [path, bytes] of folder) {
    const slash = path.lastIndexOf('/');
    const parent = dirAt(slash < 0 ? '' : path.slice(0, slash));
    if (bytes === null) {
      if (!dirs.has(path)) madeIn(parent, path);
    } else if (!dirs.has(path)) {
      parent.contents.set(asBytes(path.slice(slash + 1)), new FolderFile(bytes));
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
      const path = prefix + asText(name);
      if (entry instanceof Directory) {
        folder.set(path, null);
        walk(entry, path + '/');
      } else if (entry instanceof FolderFile) {
        folder.set(path, entry.bytes());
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
  root.contents.set(asBytes(programName), new FolderFile(program));
  const dot = new FolderFd(root, root, '.');
  const fds = [new OutputPipe(0, () => {}), new OutputPipe(1, onOutput), new OutputPipe(2, onOutput), dot];
  const host = new WASI(['pellux', programName], [], fds, { debug: false });
  resolvePathsAsKernel(host);
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: host.wasiImport });
  try {
    const status = host.start(instance);
    return { status, folder: fromTree(root) };
  } finally {
    forgetSpareRooms();
  }
}
