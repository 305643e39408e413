// worker.js - the interpreter's thread. The page sends the compiled module ({module}),
// then for each run {run: {program, fresh, changes, removed}}: what changed in the folder
// since the run before (fresh: the whole folder), a large file as a Blob. The worker keeps
// the folder, runs the module on a copy of it, and answers with the output as it comes
// ({output: [[stream, bytes], ...]}, at most every 50 ms) and then {done: {status,
// changes, removed, blobs, millis}}: only what the run changed travels back, so that the
// page copies, draws and saves no more than that. A large file changed comes back as its
// own bytes, handed over and not copied, and as a Blob made here (blobs: [[index in
// changes, Blob]]), so that the page's thread never copies it. The page ends a run that
// must stop by ending this worker. The same script, in a worker of its own, reads the
// files the user uploads (readFiles).
import { runProgram } from './wasi_host.js';
import { PROGRAM_NAME, difference, applied } from './folder.js';
import { LARGE } from './blobs.js';

let settle;
const modulePromise = new Promise((resolve, reject) => {
  settle = { resolve, reject };
});

let folder = new Map();  // the folder as the last run left it

// The changes as bytes: a Blob is read here, off the page's thread.
async function asBytes(changes) {
  return Promise.all(changes.map(async ([path, value]) => [path, value instanceof Blob ? new Uint8Array(await value.arrayBuffer()) : value]));
}

// The run's changes ready to travel: each large file's bytes copied here and handed over,
// with a Blob of them.
function travelling(changes) {
  const out = [];
  const blobs = [];
  const handed = [];
  for (const [path, bytes] of changes) {
    if (bytes === null || bytes.length < LARGE) {
      out.push([path, bytes]);
      continue;
    }
    const copy = bytes.slice();
    handed.push(copy.buffer);
    blobs.push([out.length, new Blob([bytes])]);
    out.push([path, copy]);
  }
  return { changes: out, blobs, handed };
}

// Files the user uploads, read here: {read: [File, ...]} is answered with {read: [[name,
// bytes, Blob or null], ...]} (or {readFailed: message}), each large file's bytes handed over with a Blob of them, so
// that the page's thread copies none of them. Such a worker runs no program.
async function readFiles(files) {
  const read = [];
  const handed = [];
  try {
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const blob = bytes.length >= LARGE ? new Blob([bytes]) : null;
      read.push([file.name, bytes, blob]);
      handed.push(bytes.buffer);
    }
  } catch (e) {
    self.postMessage({ readFailed: String(e.message || e) });
    return;
  }
  self.postMessage({ read }, handed);
}

self.onmessage = async (event) => {
  if (event.data.read) return readFiles(event.data.read);
  if (event.data.module) return settle.resolve(event.data.module);
  if (event.data.moduleFailed) return settle.reject(new Error(event.data.moduleFailed));
  const { program, fresh, changes, removed } = event.data.run;
  let module;
  try {
    module = await modulePromise;
  } catch (e) {
    self.postMessage({ failed: `the interpreter could not be loaded: ${e.message}` });
    return;
  }
  try {
    folder = applied(fresh ? new Map() : folder, await asBytes(changes), removed);
  } catch (e) {
    self.postMessage({ failed: `the folder could not be read: ${e.message}` });
    return;
  }
  let pending = [];
  let sent = performance.now();
  const send = () => {
    if (pending.length > 0) self.postMessage({ output: pending });
    pending = [];
    sent = performance.now();
  };
  const started = performance.now();
  let result;
  try {
    result = runProgram(module, folder, PROGRAM_NAME, program, (stream, bytes) => {
      pending.push([stream, bytes]);
      if (performance.now() - sent > 50) send();
    });
  } catch (e) {
    send();
    self.postMessage({ failed: `the interpreter stopped: ${e.message}` });
    return;
  }
  send();
  result.folder.delete(PROGRAM_NAME);
  const { changes: changed, removed: gone } = difference(folder, result.folder);
  const back = travelling(changed);
  folder = result.folder;
  const done = { status: result.status, changes: back.changes, removed: gone, blobs: back.blobs, millis: performance.now() - started };
  self.postMessage({ done }, back.handed);
};
