// runner.js - runs programs in a Web Worker, so that a long program never holds up the
// page, and ends that worker when a run is stopped. One run at a time. The module is
// compiled once, here, while the page starts, and handed to each new worker.

// Compiles the module at `url`. Streaming compilation needs the type application/wasm;
// from a host that sends another type, the module is compiled from the whole file instead.
export async function compileModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
  if (type === 'application/wasm') return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}
export function createRunner(workerUrl, modulePromise) {
  let worker = null;
  let current = null;  // {onOutput, resolve} of the run in progress

  const start = () => {
    worker = new Worker(workerUrl, { type: 'module' });
    worker.onmessage = ({ data }) => {
      if (!current) return;
      if (data.output) {
        for (const [stream, bytes] of data.output) current.onOutput(stream, bytes);
        return;
      }
      const run = current;
      current = null;
      run.resolve(data.done ? { ...data.done } : { failed: data.failed });
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (!current) return;
      const run = current;
      current = null;
      run.resolve({ failed: `the interpreter's thread failed: ${event.message}` });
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
    // Resolves to {status, changes, removed, millis}, {stopped: true} or {failed: message}.
    run(program, folder, onOutput) {
      if (current) throw new Error('a program is already running');
      return new Promise((resolve) => {
        current = { onOutput, resolve };
        worker.postMessage({ run: { program, folder } });
      });
    },
    get running() {
      return current !== null;
    },
    stop() {
      if (!current) return;
      worker.terminate();
      const run = current;
      current = null;
      run.resolve({ stopped: true });
      start();
      handOver();
    },
  };
}
