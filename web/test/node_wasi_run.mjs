// node_wasi_run.mjs - runs the module under Node's own WASI in the current folder, with
// the process's standard output and error: node node_wasi_run.mjs MODULE PROGRAM
import { WASI } from 'node:wasi';
import { readFileSync } from 'node:fs';

// A Node program that touches process.stdout has made a pipe there non-blocking, as most
// hosts do (they print something); the module then meets EAGAIN when the pipe is full.
void process.stdout.fd;
const [wasm, program] = process.argv.slice(2);
const wasi = new WASI({ version: 'preview1', args: ['pellux', program], preopens: { '.': '.' } });
const module = await WebAssembly.compile(readFileSync(wasm));
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
