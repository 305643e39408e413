// web_run.mjs - runs programs with the module under the page's WASI layer, in Node, as
// native.mjs runs them with the native interpreter, and tells where two results differ.
import { runProgram } from '../src/wasi_host.js';
import { PROGRAM_NAME } from './native.mjs';

function concat(chunks) {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Runs each program of `programs` (texts) in turn in one folder that starts as `folder`.
// Returns the last run's {stdout, stderr, status, folder}, the program file left out.
export function runWeb(module, programs, folder) {
  let result;
  for (const program of programs) {
    const out = { 1: [], 2: [] };
    const run = runProgram(module, folder, PROGRAM_NAME, new TextEncoder().encode(program), (s, b) => out[s].push(b));
    folder = run.folder;
    folder.delete(PROGRAM_NAME);
    result = { stdout: concat(out[1]), stderr: concat(out[2]), status: run.status, folder };
  }
  return result;
}

const text = (bytes) => Buffer.from(bytes).toString('latin1');
const folderText = (folder) => [...folder].map(([p, b]) => `${p}=${b === null ? '<folder>' : text(b)}`).join('\n');

// What differs between two results, byte for byte: a list of lines, empty when they agree.
export function differences(got, want) {
  const out = [];
  const compare = (what, a, b) => {
    if (a === b) return;
    if (typeof a !== 'string') return out.push(`${what}: got ${a}, want ${b}`);
    let at = 0;
    while (a[at] === b[at]) at++;
    const from = Math.max(0, at - 60);
    const near = (t) => JSON.stringify(t.slice(from, at + 100));
    out.push(`${what}, from byte ${at}: got ${near(a)}, want ${near(b)}`);
  };
  compare('stdout', text(got.stdout), text(want.stdout));
  compare('stderr', text(got.stderr), text(want.stderr));
  compare('status', got.status, want.status);
  compare('folder', folderText(got.folder), folderText(want.folder));
  return out;
}
