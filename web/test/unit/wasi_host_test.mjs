// The module under the page's WASI layer, in Node, against the native interpreter: every
// case of cases.mjs must give the same bytes, status and folder. Needs PELLUX_WASM (the
// module) and PELLUX_NATIVE (the native binary), which scripts/web.sh test passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runNative } from '../native.mjs';
import { runWeb, differences } from '../web_run.mjs';
import { CASES, startFolder } from '../cases.mjs';
import { toTree, fromTree } from '../../src/wasi_host.js';

const wasm = process.env.PELLUX_WASM;
const native = process.env.PELLUX_NATIVE && resolve(process.env.PELLUX_NATIVE);

const text = (bytes) => Buffer.from(bytes).toString('latin1');

test('the module under the WASI layer runs every case as the native build does', () => {
  assert.ok(wasm && native, 'PELLUX_WASM and PELLUX_NATIVE must name the module and the native binary');
  const module = new WebAssembly.Module(readFileSync(wasm));
  for (const c of CASES) {
    const want = runNative(native, c.programs, startFolder(c));
    const got = runWeb(module, c.programs, startFolder(c));
    assert.deepEqual(differences(got, want), [], c.what);
  }
});

// The folder a run is given, as the shim's tree and back: each entry put under its parent
// by the parent's path, in any order, with a missing parent made and a folder kept where a
// file of the same path comes after it.
test('a folder becomes a tree and back unchanged; missing parents are made', () => {
  const deep = Array(2000).fill('d').join('/');
  const folder = new Map([['a', null], ['a/b.txt', new Uint8Array([1])], ['a/c', null], ['z', new Uint8Array([2])], [deep, null], [`${deep}/f`, new Uint8Array(0)]]);
  for (let end = deep.length; end > 0; end = deep.lastIndexOf('/', end - 1)) folder.set(deep.slice(0, end), null);
  const back = fromTree(toTree(folder));
  assert.deepEqual([...back.keys()].sort(), [...folder.keys()].sort());
  for (const [path, bytes] of folder) assert.deepEqual(back.get(path), bytes, path);
  const odd = new Map([['x/y/z.txt', new Uint8Array([3])], ['x', new Uint8Array([4])], ['é/ü', null]]);
  assert.deepEqual([...fromTree(toTree(odd))], [['x', null], ['x/y', null], ['x/y/z.txt', new Uint8Array([3])], ['é', null], ['é/ü', null]]);
});

// Where the page must differ from a disk: nothing outside the folder is reachable. An
// absolute path names nothing there; a path that climbs out is a permission refused.
test('paths outside the folder are refused', () => {
  assert.ok(wasm, 'PELLUX_WASM must name the module');
  const module = new WebAssembly.Module(readFileSync(wasm));
  const cases = [
    ['read_file("/etc/passwd")\n', "Line 1: cannot read file '/etc/passwd': No such file or directory\n"],
    ['write_file("../up.txt", "x")\n', "Line 1: cannot write file '../up.txt': Permission denied\n"],
    ['create_folder("/tmp/x")\n', "Line 1: cannot create folder '/tmp/x': No such file or directory\n"],
    ['create_folder("d")\nwrite_file("d/../../x", "x")\n', "Line 2: cannot write file 'd/../../x': Permission denied\n"],
    // The C library under WASI would take "/" + a name for that name in the folder.
    ['write_file("a.txt", "a")\nread_file("/a.txt")\n', "Line 2: cannot read file '/a.txt': No such file or directory\n"],
    ['write_file("a.txt", "a")\nrename_file("a.txt", "/x")\n', "Line 2: cannot rename 'a.txt' to '/x': No such file or directory\n"],
    ['read_file("..")\n', "Line 1: cannot read file '..': Permission denied\n"],
  ];
  for (const [program, message] of cases) {
    const got = runWeb(module, [program], new Map());
    assert.equal(text(got.stderr), message, program);
    assert.equal(got.status, 1, program);
    assert.ok([...got.folder.keys()].every((p) => p === 'a.txt' || p === 'd'), program);
  }
});

// Under Node's own WASI, standard output is a non-blocking pipe: a write to a full pipe
// says EAGAIN, and the interpreter must wait and go on, not stop at the pipe's 64 KiB.
test('under Node\'s WASI, output through a full pipe arrives whole', async () => {
  assert.ok(wasm && native, 'PELLUX_WASM and PELLUX_NATIVE must name the module and the native binary');
  const dir = mkdtempSync(join(tmpdir(), 'pellux-node-wasi-'));
  try {
    writeFileSync(join(dir, 'big.txt'), 'line of text\n'.repeat(40000));
    writeFileSync(join(dir, 'main.pellux'), 'read_file("big.txt")\nsay("end")\n');
    const runner = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_wasi_run.mjs');
    const child = spawn(process.execPath, ['--no-warnings', runner, resolve(wasm), 'main.pellux'], { cwd: dir });
    child.stdout.pause();  // the pipe fills while nobody reads
    await new Promise((ok) => setTimeout(ok, 500));
    const chunks = [];
    child.stdout.on('data', (c) => chunks.push(c));
    child.stdout.resume();
    const status = await new Promise((ok) => child.on('close', ok));
    const want = spawnSync(native, ['main.pellux'], { cwd: dir, maxBuffer: 1 << 28 });
    assert.equal(Buffer.concat(chunks).toString('latin1'), want.stdout.toString('latin1'));
    assert.equal(status, 0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
