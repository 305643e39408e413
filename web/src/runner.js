// runner.js - runs programs in a Web Worker, so that a long program never holds up the
// page, and ends that worker when a run is stopped. One run at a time. The module is
// compiled once, here, while the page starts, and handed to each new worker.
//
// The worker keeps the folder from one run to the next, and a run sends it only what
// changed since: the whole folder went with every run before, copied on the page's thread
// (the 2,253 paths of a folder 1,991 deep are 9 million characters). A large file travels
// as its Blob (blobs.js), which is not copied.
import { difference, applied } from './folder.js';
import { LARGE, pairedBlob, remember } from './blobs.js';

// Compiles the module at `url`. Streaming compilation needs the type application/wasm;
// from a host that sends another type, the module is compiled from the whole file instead.
export async function compileModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
  if (type === 'application/wasm') return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

// An entry of the folder as it travels to the worker.
const travelling = ([path, bytes]) => [path, bytes !== null && bytes.length >= LARGE ? (pairedBlob(bytes) ?? bytes) : bytes];

export function createRunner(workerUrl, modulePromise) {
  let worker = null;
  let current = null;  // {onOutput, resolve, folder} of the run in progress
  // The folder the worker holds, as the page's folder after the last run: the same bytes
  // wherever the page has not changed a file since. null: the worker holds none.
  let known = null;

  const finish = (result) => {
    const run = current;
    current = null;
    run.resolve(result);
  };
  const start = () => {
    worker = new Worker(workerUrl, { type: 'module' });
    known = null;
    worker.onmessage = ({ data }) => {
      if (!current) return;
      if (data.output) {
        for (const [stream, bytes] of data.output) current.onOutput(stream, bytes);
        return;
      }
      if (data.failed) {
        finish({ failed: data.failed });  // known stays null: the next run sends the whole folder
        return;
      }
      const { changes, removed, blobs } = data.done;
      for (const [at, blob] of blobs) remember(changes[at][1], blob);
      known = applied(current.folder, changes, removed);
      finish({ status: data.done.status, changes, removed, millis: data.done.millis });
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (!current) return;
      finish({ failed: `the interpreter's thread failed: ${event.message}` });
    };
  };
  // The worker waits for its module; a failed compile is its answer to the first run.
  const handOver = () => {
    const target = worker;
    modulePromise.then(
      (module) => target.postMessage({ module }),
      (e) => target.postMessage({ moduleFailed: String(e.message || e) }),
    );
  };
  start();
  handOver();

  return {
    // Runs `program` (bytes) on `folder`. Resolves to {status, changes, removed, millis},
    // {stopped: true} or {failed: message}.
    run(program, folder, onOutput) {
      if (current) throw new Error('a program is already running');
      const fresh = known === null;
      const { changes, removed } = fresh ? { changes: [...folder], removed: [] } : difference(known, folder);
      known = null;  // the run's, until it ends
      return new Promise((resolve) => {
        current = { onOutput, resolve, folder };
        worker.postMessage({ run: { program, fresh, changes: changes.map(travelling), removed } });
      });
    },
    get running() {
      return current !== null;
    },
    stop() {
      if (!current) return;
      worker.terminate();
      finish({ stopped: true });
      start();
      handOver();
    },
  };
}
