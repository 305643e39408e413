// transfer.js - files in and out of the page: a file or the whole workspace downloaded (the
// workspace as a zip: the program as main.pellux and every file and folder beside it), and
// files the user uploads, read as bytes.
import { zipSync } from 'fflate';
import { PROGRAM_NAME, utf8 } from './folder.js';
import { remember } from './blobs.js';

// Files up to this size are compressed in the zip; larger ones are stored as they are, so
// that a large workspace zips in moments, not seconds.
const COMPRESS_LIMIT = 1024 * 1024;

export function download(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  // The download has its own copy once it has started.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The zip of a workspace's program and folder.
export function zipWorkspace(program, folder) {
  const entries = { [PROGRAM_NAME]: [utf8(program), { level: 6 }] };
  for (const [path, bytes] of folder) {
    if (bytes === null) entries[`${path}/`] = new Uint8Array(0);
    else entries[path] = [bytes, { level: bytes.length > COMPRESS_LIMIT ? 0 : 6 }];
  }
  return zipSync(entries);
}

// A file name made from a workspace's name: what a download may be called.
export function fileName(name, ending) {
  const plain = name.replace(/[^\p{L}\p{N}._ -]+/gu, '_').trim().slice(0, 80);
  return (plain || 'workspace') + ending;
}

// [[name, bytes], ...] of the Files that the user chose or dropped, read in a worker of
// their own (worker.js at `workerUrl`), which pairs each large one with a Blob of its bytes
// (blobs.js): the page's thread copies none of them. A File itself will not do as that
// Blob: it reads the disk again, and fails once the file there has changed. Where the
// worker cannot start or read them, they are read here.
export async function readUploads(files, workerUrl) {
  const list = [...files];
  const readHere = () => Promise.all(list.map(async (file) => [file.name, new Uint8Array(await file.arrayBuffer())]));
  if (list.length === 0) return [];
  let worker;
  try {
    worker = new Worker(workerUrl, { type: 'module' });
  } catch {
    return readHere();
  }
  try {
    const read = await new Promise((ok, fail) => {
      worker.onmessage = ({ data }) => (data.read ? ok(data.read) : fail(new Error(data.readFailed)));
      worker.onerror = (event) => {
        event.preventDefault();
        fail(new Error(event.message));
      };
      worker.postMessage({ read: list });
    });
    for (const [, bytes, blob] of read) if (blob) remember(bytes, blob);
    return read.map(([name, bytes]) => [name, bytes]);
  } catch {
    return readHere();
  } finally {
    worker.terminate();
  }
}
