// wasi_command.mjs - runs a WebAssembly command under Node's own WASI, with the process's
// arguments, environment and streams:
//   node wasi_command.mjs [--dir DIR]... MODULE [ARG...]
// The current folder is the first folder the module is given (descriptor 3), which the
// interpreter built for WASI takes every path relative to; each DIR is given after it,
// under its own absolute path. scripts/web.sh test runs the unit tests built for
// WebAssembly this way (CMake runs them through it too, to list their tests).
import { WASI } from 'node:wasi';
import { readFileSync } from 'node:fs';
import { basename, resolve } from 'node:path';

const args = process.argv.slice(2);
const preopens = { '.': process.cwd() };
while (args[0] === '--dir' && args.length > 1) {
  const dir = resolve(args[1]);
  preopens[dir] = dir;
  args.splice(0, 2);
}
const [module, ...rest] = args;
if (!module) {
  console.error('usage: node wasi_command.mjs [--dir DIR]... MODULE [ARG...]');
  process.exit(2);
}
// A Node program that touches process.stdout has made a pipe there non-blocking; the
// module's C library waits and writes again when it is full.
void process.stdout.fd;
const wasi = new WASI({ version: 'preview1', args: [basename(module), ...rest], env: process.env, preopens });
const compiled = await WebAssembly.compile(readFileSync(module));
const instance = await WebAssembly.instantiate(compiled, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
