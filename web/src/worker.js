// worker.js - the interpreter's thread. The page sends the compiled module ({module}),
// then {run: {program, folder}}; the worker runs the module on a copy of the folder and
// answers with the output as it comes ({output: [[stream, bytes], ...]}, at most every
// 50 ms) and then {done: {status, changes, removed, millis}}: only what the run changed
// travels back, so that the page copies, draws and saves no more than that. The page ends
// a run that must stop by ending this worker.
import { runProgram } from './wasi_host.js';
import { PROGRAM_NAME, difference } from './folder.js';

let settle;
const modulePromise = new Promise((resolve, reject) => {
  settle = { resolve, reject };
});

self.onmessage = async (event) => {
  if (event.data.module) return settle.resolve(event.data.module);
  if (event.data.moduleFailed) return settle.reject(new Error(event.data.moduleFailed));
  const { program, folder } = event.data.run;
  let module;
  try {
    module = await modulePromise;
  } catch (e) {
    self.postMessage({ failed: `the interpreter could not be loaded: ${e.message}` });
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
  const { changes, removed } = difference(folder, result.folder);
  self.postMessage({ done: { status: result.status, changes, removed, millis: performance.now() - started } });
};
