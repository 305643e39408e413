// build.mjs - makes the site: the page's script (app.js, with the editor in chunks of its
// own, chunk-*.js, which it loads as it starts), one bundle for the interpreter's worker
// (worker.js), one for the checker's (check_worker.js), the service worker that
// keeps the site for offline use (sw.js), the module, the page and its style, the
// README's section on the language (language.txt), and the examples of ../examples,
// copied from those very files with the files each needs and a line about each
// (examples.json).
//
// Usage: node build.mjs [--test] OUT_DIR WASM_FILE
//   WASM_FILE  the module: the interpreter, and the checker when started as pellux-check
//   --test  builds in the hook the browser tests drive the page with (window.__pellux)
import { build } from 'esbuild';
import { readFileSync, readdirSync, mkdirSync, copyFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const withHook = args[0] === '--test';
const [out, wasm] = withHook ? args.slice(1) : args;
if (!out || !wasm) {
  console.error('usage: node build.mjs [--test] OUT_DIR WASM_FILE');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const manifest = JSON.parse(readFileSync(join(here, 'examples.json'), 'utf8'));
const examples = manifest.examples.map(({ file, description, files }) => ({
  name: file,
  description,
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

const options = {
  bundle: true,
  minify: true,
  format: 'esm',
  target: 'es2022',
  outdir: out,
  legalComments: 'none',
  logLevel: 'warning',
};
// The page's script alone may be split: what it loads with import() (the editor) goes into
// chunks, fetched while the page starts. The workers are whole, each one file.
await build({
  ...options,
  entryPoints: { app: join(here, 'src/main.js') },
  splitting: true,
  chunkNames: 'chunk-[hash]',
  plugins: [examplesPlugin],
  // Without the hook its module is left out of the bundle altogether.
  define: { PELLUX_TEST_HOOK: String(withHook) },
});
await build({
  ...options,
  entryPoints: { worker: join(here, 'src/worker.js'), check_worker: join(here, 'src/check_worker.js') },
});
for (const file of ['index.html', 'style.css', 'favicon.svg']) copyFileSync(join(here, file), join(out, file));
copyFileSync(wasm, join(out, 'pellux.wasm'));

// The README's section "The language", on its own so that the page's link opens at it;
// served beside the page, so that it works offline.
const readme = readFileSync(join(here, '..', 'README.md'), 'utf8');
const start = readme.indexOf('\n## The language\n');
const end = readme.indexOf('\n## ', start + 1);
if (start < 0) throw new Error('README.md has no section "The language"');
writeFileSync(join(out, 'language.txt'), readme.slice(start + 1, end < 0 ? undefined : end + 1));

// The service worker keeps every file of the site; its version changes with any of them.
const chunks = readdirSync(out).filter((file) => /^chunk-.*\.js$/.test(file)).sort();
const files = ['index.html', 'app.js', ...chunks, 'worker.js', 'check_worker.js', 'style.css', 'favicon.svg',
  'pellux.wasm', 'language.txt'];
const hash = createHash('sha256');
for (const file of files) hash.update(readFileSync(join(out, file)));
await build({
  ...options,
  entryPoints: { sw: join(here, 'src/sw.js') },
  format: 'iife',
  define: { SITE_FILES: JSON.stringify(['./', ...files]), SITE_VERSION: JSON.stringify(hash.digest('hex').slice(0, 16)) },
});
