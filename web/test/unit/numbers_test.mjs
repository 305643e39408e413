// The number texts of tests/data/number_texts.txt under WASI: the module, whose C library
// is not the native build's, must read each as the native build does, as an argument, by
// increment and by the store's writer. Needs PELLUX_WASM and PELLUX_NATIVE.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { runNative } from '../native.mjs';
import { runWeb, differences } from '../web_run.mjs';

const wasm = process.env.PELLUX_WASM;
const native = process.env.PELLUX_NATIVE && resolve(process.env.PELLUX_NATIVE);
const table = new URL('../../../tests/data/number_texts.txt', import.meta.url);

test('every number text reads as natively, and as its class says', () => {
  assert.ok(wasm && native, 'PELLUX_WASM and PELLUX_NATIVE must name the module and the native binary');
  const module = new WebAssembly.Module(readFileSync(wasm));
  const rows = readFileSync(table, 'utf8').split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split('\t'));
  assert.ok(rows.length > 40, 'the table of number texts');
  const wrong = [];
  for (const [text, cls] of rows) {
    const programs = [`store(k, "${text}")\nsay(${text})\n`, `set(v, "${text}")\nincrement(v)\n`];
    for (const program of programs) {
      const want = runNative(native, [program], new Map());
      const got = runWeb(module, [program], new Map());
      const found = differences(got, want);
      if ((want.status === 0) !== (cls === 'number')) found.push(`native status ${want.status}`);
      if (found.length > 0) wrong.push(`${text.slice(0, 60)} (${cls}), ${JSON.stringify(program.slice(0, 30))}:\n  ${found.join('\n  ')}`);
    }
  }
  assert.deepEqual(wrong, []);
});
