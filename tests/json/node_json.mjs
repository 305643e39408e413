// node_json.mjs - Node's part of tests/json/json_tools_test.py: writes a store the way a
// Node program would, and reads stores with JSON.parse.
//
//   node node_json.mjs write SOURCE OUT   OUT becomes JSON.stringify(JSON.parse(SOURCE), null, 2)
//   node node_json.mjs read FILE...       one line a file: {"ok": the object} or {"error": why}
//
// The files are read as UTF-8. JSON.stringify writes a lone surrogate as its \u escape, so
// what JSON.parse made of each value reaches the caller whole.
import { readFileSync, writeFileSync } from 'node:fs';

const [command, ...files] = process.argv.slice(2);
if (command === 'write' && files.length === 2) {
  const object = JSON.parse(readFileSync(files[0], 'utf8'));
  writeFileSync(files[1], `${JSON.stringify(object, null, 2)}\n`);
} else if (command === 'read') {
  const lines = files.map((file) => {
    try {
      return JSON.stringify({ ok: JSON.parse(readFileSync(file, 'utf8')) });
    } catch (e) {
      return JSON.stringify({ error: String(e.message) });
    }
  });
  process.stdout.write(lines.map((line) => `${line}\n`).join(''));
} else {
  process.stderr.write('usage: node node_json.mjs write SOURCE OUT | read FILE...\n');
  process.exit(2);
}
