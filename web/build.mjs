// build.mjs - makes the site: one bundle for the page (app.js), one for the interpreter's
// worker (worker.js), the page and its style, and the examples of ../examples, copied
// from those very files with the files each needs (examples.json).
//
// Usage: node build.mjs OUT_DIR WASM_FILE
import { build } from 'esbuild';
import { readFileSync, mkdirSync, copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [out, wasm] = process.argv.slice(2);
if (!out || !wasm) {
  console.error('usage: node build.mjs OUT_DIR WASM_FILE');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const manifest = JSON.parse(readFileSync(join(here, 'examples.json'), 'utf8'));
const examples = manifest.examples.map(({ file, files }) => ({
  name: file,
  program: readFileSync(join(here, '..', 'examples', file), 'utf8'),
  files,
}));

// import examples from 'pellux-examples' gives the list above.
const examplesPlugin = {
  name: 'pellux-examples',
  setup(b) {
    b.onResolve({ filter: /^pellux-examples$/ }, () => ({ path: 'examples', namespace: 'pellux-examples' }));
    b.onLoad({ filter: /.*/, namespace: 'pellux-examples' }, () => ({
      contents: JSON.stringify(examples),
      loader: 'json',
    }));
  },
};

await build({
  entryPoints: { app: join(here, 'src/main.js'), worker: join(here, 'src/worker.js') },
  bundle: true,
  minify: true,
  format: 'esm',
  target: 'es2022',
  outdir: out,
  plugins: [examplesPlugin],
  legalComments: 'none',
  logLevel: 'warning',
});
for (const file of ['index.html', 'style.css', 'favicon.svg']) copyFileSync(join(here, file), join(out, file));
copyFileSync(wasm, join(out, 'pellux.wasm'));
// The language's documentation, served beside the page so that it works offline.
copyFileSync(join(here, '..', 'README.md'), join(out, 'README.txt'));
