// check_worker.js - pellux-check's thread. The page sends the compiled module ({module}),
// the interpreter's, which is the checker when it is started under the name pellux-check;
// then {check: {id, text}} for each text to check. The worker runs the module, a WASI
// command, as pellux-check with the text on its standard input, and answers {id, findings}
// with the JSON array it printed, or {id, failed}. The checker opens no file, so it gets
// no folder: only its three standard streams.
import { WASI, Fd, File, OpenFile, wasi } from '@bjorn3/browser_wasi_shim';

// Standard output as a pipe, as for the interpreter: its bytes are kept.
class Collect extends Fd {
  constructor(chunks) {
    super();
    this.chunks = chunks;
  }

  fd_write(data) {
    this.chunks.push(data.slice());
    return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
  }

  fd_fdstat_get() {
    const fdstat = new wasi.Fdstat(wasi.FILETYPE_UNKNOWN, 0);
    fdstat.fs_rights_base = BigInt(wasi.RIGHTS_FD_WRITE);
    return { ret: wasi.ERRNO_SUCCESS, fdstat };
  }
}

const ARGS = ['pellux-check', '--format=json', '--name=main.pellux', '-'];
const encoder = new TextEncoder();
const decoder = new TextDecoder();

let settle;
const modulePromise = new Promise((resolve, reject) => {
  settle = { resolve, reject };
});

// The findings of `text`: the checker's JSON array.
function check(module, text) {
  const out = [];
  const fds = [
    new OpenFile(new File(encoder.encode(text), { readonly: true })),
    new Collect(out),
    new Collect([]),
  ];
  const host = new WASI(ARGS, [], fds, { debug: false });
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: host.wasiImport });
  const status = host.start(instance);
  if (status !== 0 && status !== 1) throw new Error(`pellux-check ended with status ${status}`);
  const bytes = new Uint8Array(out.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of out) {
    bytes.set(c, at);
    at += c.length;
  }
  return JSON.parse(decoder.decode(bytes));
}

self.onmessage = async ({ data }) => {
  if (data.module) return settle.resolve(data.module);
  if (data.moduleFailed) return settle.reject(new Error(data.moduleFailed));
  const { id, text } = data.check;
  try {
    self.postMessage({ id, findings: check(await modulePromise, text) });
  } catch (e) {
    self.postMessage({ id, failed: String(e.message || e) });
  }
};
