// differential.mjs - generated programs, run by the native interpreter and by the module
// under the page's WASI layer (in Node), must give the same bytes: standard output,
// standard error, exit status and the folder afterwards. The programs work with files over
// tricky paths ("..", ".", a '/' at the end, doubled slashes, the empty path, names of 255
// and 256 bytes, missing parents, files taken for folders) and with the store, starting
// from folders of a few files and folders, a store among them.
//
// No path climbs out of the folder: natively it would reach the machine's files, and the
// page refuses it by design (the host tests check that refusal).
//
// Usage: node web/test/differential.mjs [PROGRAMS [SEED]]   (PELLUX_WASM, PELLUX_NATIVE)
// A failure prints the seed, the case's number, its folder and program, and what differs.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { runNativeMany } from './native.mjs';
import { runWeb, differences } from './web_run.mjs';

const count = Number(process.argv[2] ?? 2000);
const seed = Number(process.argv[3] ?? 26);
const wasm = process.env.PELLUX_WASM;
const native = process.env.PELLUX_NATIVE && resolve(process.env.PELLUX_NATIVE);
if (!wasm || !native || !(count > 0)) {
  console.error('usage: PELLUX_WASM=MODULE PELLUX_NATIVE=BINARY node differential.mjs [PROGRAMS [SEED]]');
  process.exit(2);
}

// mulberry32: a small generator, the same sequence for the same seed everywhere.
function generator(s) {
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(seed);
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];
const chance = (p) => random() < p;

const LONG = 'L'.repeat(255);
const TOO_LONG = 'L'.repeat(256);
const STORE = '.pellux_store.json';
// What a starting folder may hold: a path and its bytes (text), or null for a folder.
const START = [
  ['a.txt', 'alpha\n'],
  ['b.txt', ''],
  ['d', null],
  ['d/f.txt', 'in d'],
  ['d/e', null],
  ['d/e/g.txt', 'deep\0bytes'],
  ['empty', null],
  ['café.txt', 'ünïcode'],
  [LONG, 'long name'],
  [STORE, '{\n  "n": 1,\n  "s": "two\\tparts"\n}\n'],
  [STORE, '{"n": 5, "n": 6}'],
  [STORE, 'not a store'],
];
const NAMES = ['a.txt', 'b.txt', 'd', 'f.txt', 'e', 'g.txt', 'empty', 'café.txt', 'new', 'n.txt',
  'x', '.', '.', '..', '..', '', LONG, TOO_LONG, STORE, 'main.pellux'];

function startFolder() {
  const folder = new Map();
  for (const [path, bytes] of START) {
    if (folder.has(path) || !chance(0.75)) continue;
    const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : null;
    if (parent !== null && folder.get(parent) !== null) continue;  // its folder is not there
    folder.set(path, bytes === null ? null : new TextEncoder().encode(bytes));
  }
  return folder;
}

// Depth below the folder never drops under 0, so no path leaves it.
function staysInside(path) {
  let depth = 0;
  for (const name of path.split('/')) {
    if (name === '..') depth--;
    else if (name !== '' && name !== '.') depth++;
    if (depth < 0) return false;
  }
  return true;
}

// Paths that name something in many of the folders and programs made here, each dressed
// now and then in a way that keeps what it names, or that breaks it on a file.
const KNOWN = ['a.txt', 'b.txt', 'd', 'd/f.txt', 'd/e', 'd/e/g.txt', 'empty', 'café.txt', LONG,
  STORE, 'new', 'n.txt', 'd/new', 'new/n.txt', 'd/e/n.txt', 'empty/x'];

function knownPath() {
  const known = pick(KNOWN);
  switch (below(8)) {
    case 0: return './' + known;
    case 1: return known + '/';
    case 2: return known + '/.';
    case 3: return known + '/..';
    case 4: return `${pick(['d', 'empty', 'nope', 'a.txt', 'd/e'])}/../${known}`;
    case 5: return known.replace('/', '//');
    default: return known;
  }
}

function path() {
  if (chance(0.6)) {
    const known = knownPath();
    if (staysInside(known)) return known;
  }
  for (;;) {
    if (chance(0.04)) return '';
    const parts = [];
    if (chance(0.15)) parts.push('.');
    if (chance(0.1)) parts.push('d', ...Array(below(40)).fill('.'));
    const n = 1 + below(4);
    for (let i = 0; i < n; i++) parts.push(pick(NAMES));
    let text = parts.join(chance(0.1) ? '//' : '/');
    if (chance(0.15)) text += '/';
    if (text.startsWith('/')) continue;  // an empty first name: a path from the root
    if (staysInside(text)) return text;
  }
}

const VALUES = ['"x"', '""', '"line\\nnext"', '"q\\"uote"', '42', '-0', '0x1A', '4.9e-324',
  '0x1p-1074', '1e999', '"02134"', '" 12"', 't', 'f', 'v', 'w'];

function statement() {
  const p = () => JSON.stringify(path());
  switch (below(15)) {
    case 0: return `read_file(${p()})`;
    case 1: return `read_file(${p()}) -> v\nsay(v)`;
    case 2: return `write_file(${p()}, ${pick(VALUES)})`;
    case 3: return `copy_file(${p()}, ${p()})`;
    case 4: case 5: return `rename_file(${p()}, ${p()})`;
    case 6: case 7: case 8: return `file_exists(${p()})`;
    case 9: case 10: return `create_folder(${p()})`;
    case 11: return `store(${pick(['n', 's', 'k'])}, ${pick(VALUES)})`;
    case 12: return `get(${pick(['n', 's', 'k', 'missing'])})`;
    case 14: {
      // Folders moved into themselves, over the folder they are in, over a file, an empty
      // folder or a full one.
      const dirs = ['d', 'd/e', 'empty', 'new', 'd/new'];
      return `rename_file("${pick(dirs)}", "${pick([...dirs, 'd/e/x', 'empty/x', 'a.txt', 'x', 'new/'])}")`;
    }
    default: return `write_file(${p()}, ${pick(VALUES)})\nread_file(${p()})`;
  }
}

function program() {
  const lines = ['set(v, "start")', 'set(w, 7)'];
  const n = 2 + below(11);
  for (let i = 0; i < n; i++) lines.push(statement());
  return lines.join('\n') + '\n';
}

const module = new WebAssembly.Module(readFileSync(wasm));
const show = (folder) => [...folder].map(([p, b]) => `    ${p.length > 60 ? p.slice(0, 20) + `...(${p.length})` : p}${b === null ? '/' : ''}`).join('\n');
let failed = 0;
const started = performance.now();
const BATCH = 250;
for (let first = 0; first < count; first += BATCH) {
  const cases = [];
  for (let i = first; i < Math.min(count, first + BATCH); i++) cases.push({ folder: startFolder(), program: program() });
  const wanted = runNativeMany(native, cases);
  cases.forEach((c, k) => {
    const found = differences(runWeb(module, [c.program], new Map(c.folder)), wanted[k]);
    if (found.length === 0) return;
    failed++;
    if (failed <= 5) {
      console.log(`FAIL case ${first + k} of seed ${seed}\n  folder:\n${show(c.folder)}\n  program:\n${c.program.replace(/^/gm, '    ')}  ${found.join('\n  ')}`);
    }
  });
}
const seconds = ((performance.now() - started) / 1000).toFixed(1);
console.log(`${count - failed} of ${count} generated programs gave native's bytes (seed ${seed}, ${seconds} s)`);
process.exit(failed > 0 ? 1 : 0);
