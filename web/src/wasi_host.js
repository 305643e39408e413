// wasi_host.js - runs the interpreter's WebAssembly module on a folder held in memory.
//
// The WASI calls come from @bjorn3/browser_wasi_shim, with the folder's paths resolved as
// the kernel resolves them (wasi_fs.js). Standard output is a pipe, not a terminal, so the
// interpreter buffers it as it does when its output goes to a file.
//
// A folder is a Map from a path ("notes.txt", "backup/notes.txt") to the file's bytes, or
// to null for a folder; a folder's parents are listed before it. A run gets its own copy.
import { WASI, Fd, Directory, wasi } from '@bjorn3/browser_wasi_shim';
import { FolderFd, FolderFile, newFolder, resolvePathsAsKernel } from './wasi_fs.js';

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

// Builds the shim's tree from a folder map.
export function toTree(folder) {
  const root = newFolder(null);
  const sorted = [...folder.keys()].sort();
  for (const path of sorted) {
    const names = path.split('/').filter((n) => n !== '').map(asBytes);
    if (names.length === 0) continue;
    let dir = root;
    for (const name of names.slice(0, -1)) {
      let next = dir.contents.get(name);
      if (!(next instanceof Directory)) {
        next = newFolder(dir);
        dir.contents.set(name, next);
      }
      dir = next;
    }
    const last = names[names.length - 1];
    const bytes = folder.get(path);
    if (bytes === null) {
      if (!(dir.contents.get(last) instanceof Directory)) dir.contents.set(last, newFolder(dir));
    } else {
      dir.contents.set(last, new FolderFile(bytes));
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
  const status = host.start(instance);
  return { status, folder: fromTree(root) };
}
