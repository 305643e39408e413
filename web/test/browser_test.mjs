// browser_test.mjs - the playground in headless Chromium (Debian's, driven by
// playwright-core), against the native interpreter. Each run in the page is compared byte
// for byte with build-web/native/pellux on the same program and files: standard output,
// standard error, exit status and the folder afterwards. Then the examples, the Files
// panel, upload and download, the program's history, persistence across a reload,
// workspaces and share links (hostile and broken ones too), Stop, no task over a second on
// the page's thread (a deep-folder link, 10,000 files, a 50 MB file), the site served by
// nginx with web/nginx.conf (OUT_DIR/nginx: Debian's nginx), the keyboard path to
// Run, the page at a phone's width, labels and contrast in both themes, and pellux-check's
// marks in the editor before Run (with the time they take on 1,000 lines, told and not
// asserted). The other figures are scripts/web.sh bench's (web/test/bench.mjs), not this
// test's.
//
// Usage: node web/test/browser_test.mjs SITE_DIR OUT_DIR  (PELLUX_NATIVE: the native binary)
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync, existsSync, symlinkSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import { dirname, join, resolve, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runNative } from './native.mjs';
import { serveSite } from './serve_site.mjs';
import { CASES, startFolder } from './cases.mjs';
import { share, PREFIX } from '../src/share.js';
import { packFolder, unpackFolder, fromBase64 } from '../src/folder.js';
import { unzipSync } from 'fflate';

const here = dirname(fileURLToPath(import.meta.url));
const [site, out] = process.argv.slice(2);
const native = process.env.PELLUX_NATIVE && resolve(process.env.PELLUX_NATIVE);
if (!site || !out || !native) {
  console.error('usage: PELLUX_NATIVE=BINARY node browser_test.mjs SITE_DIR OUT_DIR');
  process.exit(2);
}
const CHROMIUM = process.env.PELLUX_CHROMIUM || '/usr/bin/chromium';
// Flags that keep a headless Chromium from reaching out to the network on its own.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

let failures = 0;
// PELLUX_BROWSER_ONLY=REGEX runs only the checks whose names match (while working on one).
const only = process.env.PELLUX_BROWSER_ONLY ? new RegExp(process.env.PELLUX_BROWSER_ONLY) : null;
async function check(name, fn) {
  if (only && !only.test(name)) return;
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}\n     ${String(e.stack || e).split('\n').slice(0, 6).join('\n     ')}`);
  }
}
function expect(cond, what) {
  if (!cond) throw new Error(what);
}
function expectEqual(got, want, what) {
  if (got !== want) throw new Error(`${what}:\n       got  ${JSON.stringify(got)?.slice(0, 400)}\n       want ${JSON.stringify(want)?.slice(0, 400)}`);
}

// ---- the server, the browser, and what every page does ----
const { server, origin } = await serveSite(site);
const url = origin + '/';
// playwright-core gives the browser a new, empty profile of its own.
const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });

const outside = [];  // requests that left the page's origin
const problems = [];  // console errors, page errors, policy violations

async function newPage(context) {
  const page = await (context ?? (await browser.newContext())).newPage();
  await page.route('**/*', (route) => {
    const u = route.request().url();
    if (u.startsWith(origin) || u.startsWith('data:') || u.startsWith('blob:')) return route.continue();
    outside.push(u);
    return route.abort();
  });
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      const where = e.target && e.target.outerHTML ? e.target.outerHTML.slice(0, 120) : e.sourceFile;
      console.error(`policy violation: ${e.violatedDirective} ${e.sample} at ${where}`);
    });
  });
  return page;
}

// Opens the page and waits until it can run: its workspace is loaded from storage.
async function open(page, address = url) {
  await page.goto(address);
  await ready(page);
}
async function ready(page) {
  await page.waitForSelector('.cm-content');
  await page.waitForFunction(() => window.__pellux !== undefined && !document.getElementById('run').disabled);
}
// Reloads once every write to storage has ended.
async function reload(page) {
  await page.evaluate(() => window.__pellux.settled());
  await page.reload();
  await ready(page);
}
// Waits for the Files panel to list `want` (paths, space-separated), then checks it.
async function expectListed(page, want, what) {
  const listed = () => page.$$eval('#file-list li[data-path]', (items) => items.map((i) => i.dataset.path).join(' '));
  await page.waitForFunction((w) => [...document.querySelectorAll('#file-list li[data-path]')].map((i) => i.dataset.path).join(' ') === w, want, { timeout: 5000 }).catch(() => {});
  expectEqual(await listed(), want, what);
}

// Runs what the editor holds with the Run button; the last run's bytes and status.
async function run(page) {
  const before = await page.evaluate(() => window.__pellux.runs);
  await page.click('#run');
  await page.waitForFunction((n) => window.__pellux.runs > n, before, { timeout: 60000 });
  return page.evaluate(() => window.__pellux.lastRun);
}

const text = (bytes) => Buffer.from(bytes).toString('latin1');
const utf8 = (bytes) => Buffer.from(bytes).toString('utf8');
const folderLines = (folder) => [...folder].map(([p, b]) => `${p}=${b === null ? '<folder>' : text(b)}`).join('\n');

// The page's result of running `programs` in turn, starting from `folder`.
async function runInPage(page, programs, folder) {
  let result;
  let first = true;
  for (const program of programs) {
    await page.evaluate(([p, f]) => window.__pellux.load(p, f), [program, first ? packFolder(folder) : null]);
    first = false;
    result = await run(page);
  }
  return {
    stdout: fromBase64(result.stdout),
    stderr: fromBase64(result.stderr),
    status: result.status,
    wallMillis: result.wallMillis,
    folder: unpackFolder(await page.evaluate(() => window.__pellux.folder())),
  };
}

function expectSame(got, want, what) {
  expectEqual(text(got.stdout), text(want.stdout), `${what}: standard output`);
  expectEqual(text(got.stderr), text(want.stderr), `${what}: standard error`);
  expectEqual(got.status, want.status, `${what}: exit status`);
  expectEqual(folderLines(got.folder), folderLines(want.folder), `${what}: the folder afterwards`);
}

// What the page shows against what the native run gave (`want`), byte for byte as far as
// a page can show bytes, as UTF-8 text: standard output (its first MiB, and a count of the
// rest), every message in red, the exit status, and the paths the Files panel lists.
const SHOWN = 1024 * 1024;
async function expectShown(page, want) {
  const shown = await page.evaluate(() => {
    const pane = document.getElementById('output');
    const of = (nodes) => nodes.map((n) => n.textContent).join('');
    return {
      stdout: of([...pane.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)),
      errors: of([...pane.querySelectorAll('.err')]),
      note: of([...pane.querySelectorAll('.note')]),
      status: document.getElementById('status').textContent,
      listed: [...document.querySelectorAll('#file-list li[data-path]')].map((i) => i.dataset.path),
    };
  });
  const decode = (bytes) => new TextDecoder().decode(bytes);
  expectEqual(shown.stdout, decode(want.stdout.subarray(0, SHOWN)), 'the standard output shown');
  const hidden = want.stdout.length - SHOWN;
  expectEqual(shown.note, hidden > 0 ? `\n[${hidden} more bytes of standard output are not shown]\n` : '', 'the count of what is not shown');
  expectEqual(shown.errors, decode(want.stderr), 'the messages shown in red');
  expectEqual(shown.status, `exit status ${want.status}`, 'the exit status shown');
  expectEqual(shown.listed.slice().sort().join('\n'), [...want.folder.keys()].sort().join('\n'), 'the files listed');
}

// ---- the first result, and the table of programs ----
const page = await newPage();
await check('the page loads and gives a first result', async () => {
  // Run is pressed the moment it is enabled, as a visitor would press it.
  await page.goto(url, { waitUntil: 'commit' });
  await page.click('#run');
  await page.waitForFunction(() => window.__pellux && window.__pellux.runs > 0);
  const got = await page.evaluate(() => window.__pellux.lastRun);
  expectEqual(got.status, 0, 'the default program runs');
});

for (const c of CASES) {
  await check(`same as native: ${c.what}`, async () => {
    const want = runNative(native, c.programs, startFolder(c));
    const got = await runInPage(page, c.programs, startFolder(c));
    expectSame(got, want, c.what);
    await expectShown(page, want);
  });
}

await check('a message names its line, and the line is one click away', async () => {
  await page.evaluate(() => window.__pellux.load('say(1)\nsay(2)\nsay(nobody)\n', null));
  await run(page);
  await page.click('#output .line-ref');
  const line = await page.evaluate(() => {
    const view = document.getElementById('editor').shadowRoot.querySelector('.cm-activeLine');
    return view && view.textContent;
  });
  expectEqual(line, 'say(nobody)', 'the line the cursor is on');
});

// ---- every example, with the files it needs, as the Examples menu loads it ----
const manifest = JSON.parse(readFileSync(join(here, '..', 'examples.json'), 'utf8')).examples;
for (const [i, example] of manifest.entries()) {
  await check(`example ${example.file}`, async () => {
    await page.selectOption('#examples', String(i));
    await page.waitForFunction((f) => document.getElementById('notice').textContent.includes(f), example.file);
    const program = readFileSync(join(here, '..', '..', 'examples', example.file), 'utf8');
    expectEqual(await page.evaluate(() => window.__pellux.program()), program, 'the editor holds the example file');
    const files = new Map(Object.entries(example.files).map(([p, t]) => [p, new TextEncoder().encode(t)]));
    const want = runNative(native, [program], files);
    const got = await run(page);
    const result = {
      stdout: fromBase64(got.stdout), stderr: fromBase64(got.stderr), status: got.status,
      folder: unpackFolder(await page.evaluate(() => window.__pellux.folder())),
    };
    expectSame(result, want, example.file);
    await expectShown(page, want);
    expectEqual(want.status, 0, 'the example succeeds');
  });
}
await page.close();

// ---- the Files panel, then a reload ----
await check('files panel: add, edit, rename, delete, a folder, reset; all kept across a reload', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await open(p);
  await p.click('#new-file');
  await p.fill('#file-path', 'notes/<i>hi.txt');
  await p.fill('#file-text', 'one\ntwo');
  await p.click('#file-save');
  await expectListed(p, 'notes notes/<i>hi.txt', 'a new file and its folder');
  expectEqual(await p.evaluate(() => document.activeElement.closest('#files') !== null), true, 'the focus is back in the Files panel');
  await p.evaluate(() => window.__pellux.load('read_file("notes/<i>hi.txt")\nstore(k, "v")\n', null));
  let got = await run(p);
  expectEqual(utf8(fromBase64(got.stdout)), 'one\ntwo\n', 'the program reads the new file');
  await expectListed(p, '.pellux_store.json notes notes/<i>hi.txt', 'the store shows');
  // A nested file is read out with its full path.
  const name = await p.$eval('#file-list li[data-path="notes/<i>hi.txt"] .name', (e) => e.textContent);
  expectEqual(name, 'notes/<i>hi.txt', 'the row\'s name as a screen reader reads it');
  await p.click('#file-list li[data-path="notes/<i>hi.txt"] button:text("Edit")');
  await p.fill('#file-text', 'three');
  await p.click('#file-save');
  await p.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Saved'));
  got = await run(p);
  expectEqual(utf8(fromBase64(got.stdout)), 'three\n', 'the program reads the edited file');
  await p.click('#file-list li[data-path="notes/<i>hi.txt"] button:text("Rename")');
  await p.fill('#file-path', 'notes/plain.txt');
  await p.click('#file-save');
  await expectListed(p, '.pellux_store.json notes notes/plain.txt', 'renamed');
  // The program's own name, and any path under it, is refused with a message; the message
  // is gone when the form opens again.
  for (const refused of ['main.pellux', 'main.pellux/inside.txt']) {
    await p.click('#new-file');
    expectEqual(await p.$eval('#file-path', (e) => e.validity.customError), false, 'no message left from before');
    await p.fill('#file-path', refused);
    await p.click('#file-save');
    expect((await p.$eval('#file-path', (e) => e.validationMessage)).includes('the program in the editor'), `${refused} is refused with a message`);
    await p.click('#file-cancel');
  }
  await p.click('#new-folder');
  expectEqual(await p.$eval('#file-path', (e) => e.validity.customError), false, 'no message left after Cancel');
  await p.fill('#file-path', 'empty');
  await p.click('#file-save');
  await p.click('#file-list li[data-path="notes"] button:text("Delete")');
  await expectListed(p, '.pellux_store.json empty', 'a folder deleted with its files');
  await reload(p);
  await expectListed(p, '.pellux_store.json empty', 'the folder after a reload');
  await p.evaluate(() => window.__pellux.load('get(k)\n', null));
  got = await run(p);
  expectEqual(utf8(fromBase64(got.stdout)), 'v\n', 'the store after a reload');
  await p.click('#reset-folder');
  await expectListed(p, '', 'the folder after a reset');
  await p.click('#notice button:text("Undo")');
  await expectListed(p, '.pellux_store.json empty', 'a reset undone');
  await p.click('#reset-folder');
  await reload(p);
  await expectListed(p, '', 'a reset kept across a reload');
  await p.click('#notice button:text("Undo")');
  await expectListed(p, '.pellux_store.json empty', 'a reset undone after a reload');
  await context.close();
});

await check('upload (button and drop), download of a file and of the workspace as a zip, Clear output', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const p = await newPage(context);
  await open(p);
  await p.setInputFiles('#upload-input', [
    { name: 'up.bin', mimeType: 'application/octet-stream', buffer: Buffer.from([0, 1, 2, 255]) },
    { name: 'main.pellux', mimeType: 'text/plain', buffer: Buffer.from('x') },
  ]);
  await expectListed(p, 'up.bin', 'the upload, without the program\'s name');
  expect((await p.textContent('#notice')).includes('Not added: main.pellux'), 'the refused name is said');
  await p.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['dropped\n'], 'dropped.txt'));
    document.getElementById('files').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await expectListed(p, 'dropped.txt up.bin', 'a dropped file');
  const [file] = await Promise.all([p.waitForEvent('download'), p.click('#file-list li[data-path="up.bin"] button:text("Download")')]);
  expectEqual(readFileSync(await file.path()).toString('hex'), '000102ff', 'the file downloaded, byte for byte');
  await p.evaluate(() => window.__pellux.load('create_folder("d")\nsay("zipped")\n', null));
  await run(p);
  const [zip] = await Promise.all([p.waitForEvent('download'), p.click('#ws-download')]);
  expect(zip.suggestedFilename().endsWith('.zip'), 'a zip');
  const entries = unzipSync(readFileSync(await zip.path()));
  expectEqual(Object.keys(entries).sort().join(' '), 'd/ dropped.txt main.pellux up.bin', 'the zip holds the program and the folder');
  expectEqual(Buffer.from(entries['main.pellux']).toString(), 'create_folder("d")\nsay("zipped")\n', 'the program in the zip');
  expectEqual(Buffer.from(entries['up.bin']).toString('hex'), '000102ff', 'a file in the zip');
  await p.click('#clear-output');
  expectEqual(await p.textContent('#output'), '', 'the output cleared');
  await context.close();
});

await check('a file over 1 MiB opens read-only with its first 64 KiB, and downloads whole', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const p = await newPage(context);
  await open(p);
  const big = new Uint8Array(3 << 20).fill(0x61);
  await p.evaluate((f) => window.__pellux.load('say(1)\n', f), packFolder(new Map([['big.txt', big]])));
  await p.click('#file-list li[data-path="big.txt"] button:text("View")');
  const view = await p.evaluate(() => ({ length: document.getElementById('file-text').value.length, readOnly: document.getElementById('file-text').readOnly, save: document.getElementById('file-save').hidden }));
  expectEqual(JSON.stringify(view), JSON.stringify({ length: 65536, readOnly: true, save: true }), 'the view');
  const [file] = await Promise.all([p.waitForEvent('download'), p.click('#file-download')]);
  expectEqual(readFileSync(await file.path()).length, big.length, 'the whole file downloaded');
  await p.click('#file-cancel');
  await context.close();
});

await check('the program\'s history: every run and pause is a version, Undo and Redo go through them after a reload', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await open(p);
  for (let i = 1; i <= 60; i++) {
    await p.evaluate((t) => window.__pellux.load(t, null), `say(${i})\n`);
    if (i % 20 === 0) await run(p);  // a run takes a version too
    else await p.evaluate(() => window.__pellux.recordVersion());
  }
  await p.evaluate(() => window.__pellux.load('say("typed, never paused")\n', null));
  await reload(p);
  expectEqual(await p.evaluate(() => window.__pellux.program()), 'say("typed, never paused")\n', 'the program as typed, after a reload');
  const shown = [];
  for (let i = 0; i < 55; i++) {
    await p.click('#undo');
    await p.waitForFunction((n) => window.__pellux.program() !== n, shown.at(-1) ?? 'say("typed, never paused")\n');
    shown.push(await p.evaluate(() => window.__pellux.program()));
  }
  expectEqual(shown[0], 'say(60)\n', 'Undo: the version before');
  expectEqual(shown[54], 'say(6)\n', 'Undo: 55 versions back');
  await p.click('#redo');
  await p.waitForFunction(() => window.__pellux.program() === 'say(7)\n');
  // An edit after Undo keeps the later versions: they are still there, further back.
  await p.evaluate(() => window.__pellux.load('say("new")\n', null));
  await p.evaluate(() => window.__pellux.recordVersion());
  await p.click('#undo');
  await p.waitForFunction(() => window.__pellux.program() === 'say(7)\n');
  await p.click('#undo');
  await p.waitForFunction(() => window.__pellux.program() === 'say("typed, never paused")\n');
  await context.close();
});

await check('the store and the run counter across reloads, as on disk', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await open(p);
  const counter = readFileSync(join(here, '..', '..', 'examples', 'counter.pellux'), 'utf8');
  const reset = readFileSync(join(here, '..', '..', 'examples', 'counter_reset.pellux'), 'utf8');
  const programs = [reset, counter, counter];
  const want = runNative(native, [...programs, counter], new Map());
  for (const program of programs) {
    await p.evaluate((t) => window.__pellux.load(t, null), program);
    await run(p);
    await reload(p);
  }
  expectEqual(await p.evaluate(() => window.__pellux.program()), counter, 'the program is kept across a reload');
  const got = await run(p);
  const result = { stdout: fromBase64(got.stdout), stderr: fromBase64(got.stderr), status: got.status,
    folder: unpackFolder(await p.evaluate(() => window.__pellux.folder())) };
  expectSame(result, want, 'the fourth run, after three reloads');
  await context.close();
});

// ---- share links and workspaces ----
await check('Copy link: the link is copied and in the address bar, and opens in a fresh browser', async () => {
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const a = await newPage(context);
  await open(a);
  const files = new Map([['data', null], ['data/in.txt', new TextEncoder().encode('shared bytes\n')]]);
  await a.evaluate(([p, f]) => window.__pellux.load(p, f), ['read_file("data/in.txt")\n', packFolder(files)]);
  await a.click('#copy-link');
  // The link is packed (compressed) after the click, so the notice says so a moment later.
  await a.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Link copied'));
  const link = await a.evaluate(() => location.href);
  expect(link.startsWith(url + PREFIX), 'the address bar holds the page with the packed fragment');
  expectEqual(await a.evaluate(() => navigator.clipboard.readText()), link, 'the link copied');
  const b = await newPage();
  await open(b, link);
  await b.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Opened the share link'));
  const got = await run(b);
  expectEqual(utf8(fromBase64(got.stdout)), 'shared bytes\n\n', 'the restored program reads the restored file');
  expectEqual(folderLines(unpackFolder(await b.evaluate(() => window.__pellux.folder()))), folderLines(files), 'the restored folder');
  await context.close();
  await b.context().close();
});

// A first visit runs the first example before storage has opened; a browser that kept
// workspaces before the page marked that it does must still get its last one back.
await check('a browser that kept workspaces before the first-visit mark opens its last one, and makes no other', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await open(p);
  await p.evaluate(() => window.__pellux.load('say("mine")\n', null));
  await p.evaluate(() => localStorage.removeItem('pellux-playground-kept'));
  await reload(p);
  await p.waitForFunction(() => window.__pellux.program() === 'say("mine")\n', null, { timeout: 10000 }).catch(() => {});
  expectEqual(await p.evaluate(() => window.__pellux.program()), 'say("mine")\n', 'the program kept');
  await p.evaluate(() => window.__pellux.settled());
  expectEqual((await p.evaluate(() => window.__pellux.workspaces())).length, 1, 'the workspaces');
  await reload(p);
  expectEqual(await p.evaluate(() => window.__pellux.program()), 'say("mine")\n', 'marked again: the next visit waits for storage');
  await context.close();
});

await check('share links never replace the user\'s work: each opens a workspace of its own', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await open(p);
  const diary = new Map([['diary.txt', new TextEncoder().encode('dear diary\n')]]);
  await p.evaluate(([t, f]) => window.__pellux.load(t, f), ['read_file("diary.txt")\n', packFolder(diary)]);
  await p.evaluate(() => window.__pellux.settled());
  const linkA = (await share('# link A\nsay("A")\n', new Map([['diary.txt', new TextEncoder().encode('overwritten')]]))).fragment;
  const linkB = (await share('# link B\nsay("B")\n', new Map())).fragment;
  // As an attacker's page would: open the page with one link, then move it to another.
  await p.goto(url + linkA);
  await ready(p);
  await p.waitForFunction(() => window.__pellux.current() === 'Shared: link A');
  await p.evaluate((h) => { location.hash = h; }, linkB);
  await p.waitForFunction(() => window.__pellux.current() === 'Shared: link B');
  await reload(p);  // a reload with the link in the address bar makes no other workspace
  const names = await p.evaluate(() => window.__pellux.workspaces());
  expectEqual(names.join(' | '), 'greeting.pellux | Shared: link A | Shared: link B', 'the workspaces');
  const mine = await p.$eval('#workspaces', (s) => s.options[0].value);
  await p.selectOption('#workspaces', mine);
  await p.waitForFunction(() => window.__pellux.current() === 'greeting.pellux');
  expectEqual(folderLines(unpackFolder(await p.evaluate(() => window.__pellux.folder()))), folderLines(diary), 'the diary is as it was');
  // Rename, then delete with a confirmation (Cancel first: nothing goes).
  await p.click('#ws-rename');
  await p.fill('#dialog-input', 'My diary');
  await p.click('#dialog-ok');
  await p.waitForFunction(() => window.__pellux.current() === 'My diary');
  await p.selectOption('#workspaces', { label: 'Shared: link A' });
  await p.waitForFunction(() => window.__pellux.current() === 'Shared: link A');
  await p.click('#ws-delete');
  await p.click('#dialog-cancel');
  expectEqual((await p.evaluate(() => window.__pellux.workspaces())).length, 3, 'Cancel deletes nothing');
  await p.click('#ws-delete');
  await p.click('#dialog-ok');
  await p.waitForFunction(async () => (await window.__pellux.workspaces()).join(' | ') === 'My diary | Shared: link B');
  await context.close();
});

await check('a hostile share link: its markup is shown as text and nothing of it runs', async () => {
  const evil = '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">';
  const program = `say("${evil.replace(/"/g, '\\"')}")\nwrite_file("${'<img src=y onerror=window.__pwned=3>'}", "<script>window.__pwned=4</script>")\nread_file("<img src=y onerror=window.__pwned=3>")\nsay(nobody${'<img src=z onerror=window.__pwned=5>'})\n`;
  const files = new Map([['<script>window.__pwned=6</script>', new TextEncoder().encode(evil)], ['<img src=q onerror=window.__pwned=7>', null]]);
  const { fragment } = await share(program, files);
  const p = await newPage();
  await open(p, url + fragment);
  await p.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Opened the share link'));
  await run(p);
  await p.waitForTimeout(300);  // time for an injected onerror, were there one
  const seen = await p.evaluate(() => ({
    pwned: window.__pwned,
    imgs: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    output: document.getElementById('output').textContent,
    files: [...document.querySelectorAll('#file-list li[data-path]')].map((li) => li.dataset.path),
  }));
  expectEqual(seen.pwned, undefined, 'nothing from the link ran');
  expectEqual(seen.imgs, 0, 'no image elements');
  expectEqual(seen.scripts, 1, 'only the page\'s own script');
  expect(seen.output.includes(evil), 'the program\'s output shows the markup as text');
  expect(seen.files.includes('<script>window.__pwned=6</script>'), 'file names are shown as text');
});

await check('a broken or oversized fragment restores nothing, says so in one line, and the page works', async () => {
  for (const fragment of [`${PREFIX}%%%not-base64`, `${PREFIX}${'A'.repeat(70 * 1024)}`, `${PREFIX}AAAA`]) {
    const p = await newPage();
    await open(p, url + fragment);
    await p.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Nothing restored'));
    const notice = await p.textContent('#notice');
    expect(!notice.includes('\n') && notice.length < 200, `one short line: ${notice}`);
    const got = await run(p);
    expectEqual(got.status, 0, 'the default program still runs');
    await p.close();
  }
});

// ---- Stop, and the page stays responsive while a program runs ----
await check('Stop ends a long program; the page answers while it runs', async () => {
  const p = await newPage();
  await open(p);
  // Each line copies an 8 MiB file: many seconds of work in few lines.
  const big = new Map([['big.bin', new Uint8Array(8 << 20)]]);
  const program = 'say("started")\n' + 'copy_file("big.bin", "copy.bin")\n'.repeat(2000) + 'say("finished")\n';
  await p.evaluate(([t, f]) => window.__pellux.load(t, f), [program, packFolder(big)]);
  const before = await p.evaluate(() => window.__pellux.runs);
  await p.click('#run');
  await p.waitForTimeout(1500);
  const started = Date.now();
  await p.evaluate(() => 1 + 1);  // the page answers while the worker is busy
  expect(Date.now() - started < 1000, 'the page answered within a second during the run');
  expect(await p.evaluate(() => window.__pellux.runs) === before, 'the program is still running');
  await p.click('#reset-folder');  // the folder is the run's until it ends
  expect((await p.textContent('#notice')).includes('is running'), 'no change to the files during a run');
  await p.click('#stop');
  await p.waitForFunction((n) => window.__pellux.runs > n, before, { timeout: 5000 });
  expectEqual(await p.textContent('#status'), 'stopped', 'the status says stopped');
  expect(!(await p.textContent('#output')).includes('finished'), 'the program did not finish');
  expectEqual(folderLines(unpackFolder(await p.evaluate(() => window.__pellux.folder()))), folderLines(big), 'the folder as before the run');
  await p.evaluate(() => window.__pellux.load('say("after")\n', null));
  const got = await run(p);
  expectEqual(utf8(fromBase64(got.stdout)), 'after\n', 'the next run works');
  await p.close();
});

// ---- nothing freezes ----
// The longest task on the page's thread after the load, seen by the browser itself
// (longtask entries). PELLUX_TASKS=1 prints every long task and when each step began.
await check('nothing freezes: a deep-folder link, 10,000 files and a 50 MB file; no task over 1 s after the load', async () => {
  const context = await browser.newContext();
  const p = await newPage(context);
  await p.addInitScript(() => {
    window.__tasks = [];
    addEventListener('load', () => { window.__loadedAt = performance.now(); });
    new PerformanceObserver((list) => {
      for (const task of list.getEntries()) window.__tasks.push([task.startTime, task.duration]);
    }).observe({ type: 'longtask', buffered: true });
  });
  // The link that froze the page for 14 s: 262 paths, each 1,991 folders deep.
  const deep = Array(1991).fill('d').join('/');
  const hostile = new Map();
  for (let i = 0; i < 262; i++) hostile.set(`${deep}/f${i}`, new Uint8Array(0));
  const { fragment } = await share('say(1)\n', hostile);
  expect(fragment.length < 64 * 1024, `the link is ${fragment.length} characters`);
  await open(p, url + fragment);
  await p.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Opened the share link'));
  await p.evaluate(() => (window.__marks ??= []).push(['deep', Math.round(performance.now())]));
  for (let i = 0; i < 2; i++) expectEqual((await run(p)).status, 0, 'say(1) beside the deep folder');
  // Ten thousand files, then runs that change one of them.
  const many = new Map();
  for (let i = 0; i < 10000; i++) many.set(`f${String(i).padStart(5, '0')}.txt`, new TextEncoder().encode(`file ${i}\n`));
  await p.evaluate(() => (window.__marks ??= []).push(['many', Math.round(performance.now())]));
  await p.evaluate(([t, f]) => window.__pellux.load(t, f), ['write_file("f00000.txt", "changed")\nsay(2)\n', packFolder(many)]);
  await p.evaluate(() => (window.__marks ??= []).push(['manyruns', Math.round(performance.now())]));
  for (let i = 0; i < 2; i++) expectEqual((await run(p)).status, 0, 'a run beside 10,000 files');
  await p.$eval('#file-box', (box) => { box.scrollTop = box.scrollHeight / 2; });
  await p.waitForSelector('#file-list li[data-path="f05000.txt"]');
  // A 50 MB file uploaded, viewed, and the program edited and run beside it.
  const dir = mkdtempSync(join(tmpdir(), 'pellux-big-'));
  try {
    writeFileSync(join(dir, 'big.bin'), Buffer.alloc(50 * 1000 * 1000, 0x62));
    await p.evaluate(() => (window.__marks ??= []).push(['upload', Math.round(performance.now())]));
    await p.setInputFiles('#upload-input', join(dir, 'big.bin'));
    await p.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Uploaded big.bin'), null, { timeout: 60000 });
    await p.$eval('#file-box', (box) => { box.scrollTop = 0; });
    await p.waitForSelector('#file-list li[data-path="big.bin"]');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await p.evaluate(() => (window.__marks ??= []).push(['view', Math.round(performance.now())]));
  await p.click('#file-list li[data-path="big.bin"] button:text("View")');
  await p.click('#file-cancel');
  await p.click('#editor');
  await p.keyboard.press('Control+End');
  await p.keyboard.type('\nsay("typed")');
  await p.evaluate(() => (window.__marks ??= []).push(['lastrun', Math.round(performance.now())]));
  expectEqual((await run(p)).status, 0, 'a run beside a 50 MB file');
  await p.evaluate(() => window.__pellux.settled());
  const { tasks, loadedAt } = await p.evaluate(() => ({ tasks: window.__tasks, loadedAt: window.__loadedAt }));
  const after = tasks.filter(([start]) => start >= loadedAt).map(([, duration]) => Math.round(duration));
  const longest = Math.max(0, ...after);
  console.log(`     the longest task after the load: ${longest} ms (${after.length} over 50 ms)`);
  if (process.env.PELLUX_TASKS) console.log(JSON.stringify({ tasks: tasks.map(([a, b]) => [Math.round(a), Math.round(b)]), marks: await p.evaluate(() => window.__marks) }));
  expect(longest <= 1000, `a task of ${longest} ms`);
  await context.close();
});

// ---- offline, any host, frames ----
// Serves `dir` as a host that knows nothing of WebAssembly would: the module as
// application/octet-stream, and none of the page's headers. Its /frame.html is another
// site's page (opened as localhost, another origin) that holds the playground in a frame.
async function plainServer(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.txt': 'text/plain' };
  const s = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/frame.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><title>another site</title><iframe src="http://127.0.0.1:${s.address().port}/"></iframe>`);
      return;
    }
    const file = join(dir, path === '/' ? 'index.html' : path.slice(1));
    if (!file.startsWith(dir) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  return s;
}

await check('any host: a module served as application/octet-stream, no headers; the folder not shown in another site\'s frame', async () => {
  const s = await plainServer(resolve(site));
  const port = s.address().port;
  const context = await browser.newContext();
  try {
    const p = await context.newPage();
    await open(p, `http://127.0.0.1:${port}/`);
    await p.evaluate(([t, f]) => window.__pellux.load(t, f), ['read_file("secret.txt")\n', packFolder(new Map([['secret.txt', new TextEncoder().encode('mine')]]))]);
    const got = await run(p);
    expectEqual(utf8(fromBase64(got.stdout)), 'mine\n', 'the page runs from a plain host');
    await p.evaluate(() => window.__pellux.settled());
    await p.goto(`http://localhost:${port}/frame.html`);
    const frame = await (await p.waitForSelector('iframe')).contentFrame();
    await frame.waitForFunction(() => document.getElementById('notice').textContent.includes('another site'));
    const shown = await frame.evaluate(() => ({ files: document.querySelectorAll('#file-list li[data-path]').length, program: window.__pellux.program() }));
    expectEqual(JSON.stringify(shown), JSON.stringify({ files: 0, program: '' }), 'nothing of the user\'s work in the frame');
  } finally {
    await context.close();
    s.close();
  }
});

await check('offline: with the server gone, a reload opens the page and runs a program', async () => {
  const { server: own, origin: ownOrigin } = await serveSite(site);
  const ownUrl = `${ownOrigin}/`;
  const context = await browser.newContext();
  try {
    const p = await context.newPage();
    await open(p, ownUrl);
    await p.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 20000 });
    await p.evaluate(() => window.__pellux.load('say("offline")\n', null));
    own.kill();
    await new Promise((ok) => own.on('exit', ok));
    await reload(p);
    const got = await run(p);
    expectEqual(utf8(fromBase64(got.stdout)), 'offline\n', 'the run after a reload without the server');
  } finally {
    own.kill();
    await context.close();
  }
});

await check('the site as served: no test hook; the README link opens the section on the language; the headers', async () => {
  const app = readFileSync(join(out, 'site', 'app.js'), 'utf8');
  expect(!app.includes('__pellux') && !app.includes('lastRun'), 'the served bundle holds no test hook');
  const p = await newPage();
  await open(p);
  const link = await p.getAttribute('.doc-line a', 'href');
  const response = await fetch(new URL(link, url));
  expect((await response.text()).startsWith('## The language\n'), 'the link opens at the section');
  const headers = (await fetch(url)).headers;
  expectEqual(headers.get('cross-origin-opener-policy'), 'same-origin', 'Cross-Origin-Opener-Policy');
  expect(headers.get('content-security-policy').includes("frame-ancestors 'none'"), 'no frame of another site');
  await p.close();
});

// ---- a common server: nginx with web/nginx.conf ----
// Debian's nginx, taken from its package by scripts/deps.sh web (installing the package
// would start a system service): web/nginx.conf as it is, but for its port, serves the site,
// and each file comes with the headers that web/serve.py sends.
const NGINX = join(out, 'nginx', 'usr', 'sbin', 'nginx');

// A port free a moment ago.
async function freePort() {
  const s = createServer();
  s.listen(0, '127.0.0.1');
  await once(s, 'listening');
  const { port } = s.address();
  s.close();
  return port;
}

await check('nginx with web/nginx.conf: every header as web/serve.py sends it, and the page runs', async () => {
  expect(existsSync(NGINX), `no nginx at ${NGINX}: scripts/deps.sh web takes it from Debian's package (apt-get download nginx), and could not (no network?)`);
  const prefix = mkdtempSync(join(tmpdir(), 'pellux-nginx-'));
  let nginx = null;
  const python = await serveSite(join(out, 'site'));
  try {
    const port = await freePort();
    const conf = readFileSync(join(here, '..', 'nginx.conf'), 'utf8');
    const listen = 'listen 127.0.0.1:8080;';
    expect(conf.split(listen).length === 2, `web/nginx.conf has one "${listen}"`);
    writeFileSync(join(prefix, 'nginx.conf'), conf.replace(listen, `listen 127.0.0.1:${port};`));
    symlinkSync(resolve(out, 'site'), join(prefix, 'site'));
    // As root, nginx hands requests to workers of an unprivileged user, who may not reach a
    // checkout under /root: here they stay root.
    const globals = process.getuid?.() === 0 ? 'daemon off; user root;' : 'daemon off;';
    let said = '';
    nginx = spawn(NGINX, ['-p', prefix, '-c', join(prefix, 'nginx.conf'), '-e', 'stderr', '-g', globals], { stdio: ['ignore', 'ignore', 'pipe'] });
    nginx.stderr.on('data', (d) => { said += d; });
    const address = `http://127.0.0.1:${port}/`;
    for (let i = 0; ; i++) {
      if (await fetch(address).then(() => true, () => false)) break;
      expect(i < 100 && nginx.exitCode === null, `nginx did not start: ${said}`);
      await new Promise((ok) => setTimeout(ok, 100));
    }
    const files = ['', ...readdirSync(resolve(out, 'site'))];
    const mediaType = (h) => (h.get('content-type') ?? '').split(';')[0];
    for (const file of files) {
      const [mine, theirs] = await Promise.all([fetch(address + file), fetch(`${python.origin}/${file}`)]);
      expectEqual(mine.status, 200, `${file || '/'}: the status`);
      for (const header of ['content-security-policy', 'cross-origin-opener-policy', 'x-content-type-options', 'cache-control']) {
        expectEqual(mine.headers.get(header), theirs.headers.get(header), `${file || '/'}: ${header}`);
      }
      expectEqual(mediaType(mine.headers), mediaType(theirs.headers), `${file || '/'}: the type`);
      if (file.endsWith('.txt')) expect(/charset=utf-8/i.test(mine.headers.get('content-type')), `${file}: UTF-8`);
    }
    const context = await browser.newContext();
    const p = await context.newPage();
    await p.goto(address);
    await p.click('#run');
    await p.waitForFunction(() => document.getElementById('status').textContent.startsWith('exit status'), null, { timeout: 60000 });
    const first = manifest[0];
    const program = readFileSync(join(here, '..', '..', 'examples', first.file), 'utf8');
    const want = runNative(native, [program], new Map(Object.entries(first.files).map(([f, t]) => [f, new TextEncoder().encode(t)])));
    await expectShown(p, want);
    await context.close();
  } finally {
    python.server.kill();
    nginx?.kill();
    if (nginx && nginx.exitCode === null) await once(nginx, 'exit');
    rmSync(prefix, { recursive: true, force: true });
  }
});

// ---- the keyboard alone ----
await check('the keyboard path: Tab to Run and Enter; type in the editor and Ctrl+Enter', async () => {
  const p = await newPage();
  await open(p);
  await p.keyboard.press('Tab');
  expectEqual(await p.evaluate(() => document.activeElement.id), 'run', 'the first Tab stop is Run');
  const before = await p.evaluate(() => window.__pellux.runs);
  await p.keyboard.press('Enter');
  await p.waitForFunction((n) => window.__pellux.runs > n, before);
  // On to the editor, Tab by Tab (Stop is disabled and skipped).
  for (let i = 0; i < 25; i++) {
    const inEditor = await p.evaluate(() => document.activeElement.id === 'editor');
    if (inEditor) break;
    await p.keyboard.press('Tab');
  }
  expectEqual(await p.evaluate(() => document.activeElement.id), 'editor', 'Tab reaches the editor');
  // A line added at the end. (Typing over a selection of the whole text works as well, but
  // Chromium's editing then tries a style attribute, which the page's policy refuses.)
  await p.keyboard.press('Control+End');
  await p.keyboard.press('Enter');
  await p.keyboard.type('say("typed")');
  const n = await p.evaluate(() => window.__pellux.runs);
  await p.keyboard.press('Control+Enter');
  await p.waitForFunction((k) => window.__pellux.runs > k, n);
  expect((await p.textContent('#output')).endsWith('42\ntyped\n'), 'Ctrl+Enter ran what was typed');
  await p.close();
});

// ---- labels, contrast, a phone's width ----
for (const scheme of ['light', 'dark']) {
  await check(`every control has a name, text contrast passes WCAG AA (${scheme} theme), and a phone's width fits`, async () => {
    const p = await newPage();
    await p.emulateMedia({ colorScheme: scheme });
    await p.setViewportSize({ width: 390, height: 844 });
    await open(p);
    await p.evaluate(() => window.__pellux.load('say("out")\n# a comment\nset(n, 1)\nsay(nobody)\n', null));
    await run(p);
    await p.click('#new-file');  // the form's fields are visible too
    const report = await p.evaluate(() => {
      const unnamed = [];
      for (const el of document.querySelectorAll('button, input, select, textarea')) {
        const name = el.getAttribute('aria-label') || (el.labels && el.labels.length && el.labels[0].textContent) || el.textContent.trim();
        if (!name && el.offsetParent !== null) unnamed.push(el.outerHTML.slice(0, 80));
      }
      const editorContent = document.getElementById('editor').shadowRoot.querySelector('.cm-content');
      if (!editorContent.getAttribute('aria-label')) unnamed.push('the editor');
      // Contrast of each text's colour on the background behind it.
      const rgb = (s) => s.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, b]) => {
        const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const background = (el) => {
        for (let e = el; e; e = e.parentElement || (e.getRootNode() && e.getRootNode().host)) {
          const c = getComputedStyle(e).backgroundColor;
          const parts = rgb(c);
          if (parts.length === 3 || parts[3] > 0) return parts.slice(0, 3);
        }
        return [255, 255, 255];
      };
      const low = [];
      const walk = (root) => {
        for (const el of root.querySelectorAll('*')) {
          if (el.shadowRoot) walk(el.shadowRoot);
          const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
          if (!own || el.offsetParent === null || el.closest('.visually-hidden')) continue;
          const style = getComputedStyle(el);
          const fg = rgb(style.color).slice(0, 3);
          const [a, b] = [lum(fg), lum(background(el))].sort((x, y) => y - x);
          const ratio = (a + 0.05) / (b + 0.05);
          if (ratio < 4.5 && !el.disabled) low.push(`${el.tagName}.${el.className}: ${ratio.toFixed(2)} "${el.textContent.trim().slice(0, 20)}"`);
        }
      };
      walk(document);
      return {
        unnamed, low, wide: document.documentElement.scrollWidth,
        background: getComputedStyle(document.documentElement).backgroundColor,
        // The output announces the run's status, never its whole output.
        live: [...document.querySelectorAll('[aria-live]')].map((e) => e.id).join(' '),
      };
    });
    expectEqual(report.unnamed.join('; '), '', 'controls without a name');
    expectEqual(report.low.join('; '), '', 'texts below 4.5:1');
    expect(report.wide <= 390, `the page is ${report.wide}px wide at a width of 390px`);
    expectEqual(report.background, scheme === 'dark' ? 'rgb(13, 17, 23)' : 'rgb(255, 255, 255)', 'the theme follows the system');
    expectEqual(report.live, 'notice status', 'the live regions');
    await p.close();
  });
}

// The editor's marks, from the checker's findings: [line, class, text] of each mark.
async function lintMarks(page) {
  return page.evaluate(() => {
    const root = document.getElementById('editor').shadowRoot;
    const lines = [...root.querySelectorAll('.cm-line')];
    return [...root.querySelectorAll('.cm-lintRange')].map((m) => [
      lines.indexOf(m.closest('.cm-line')) + 1,
      [...m.classList].filter((c) => c.startsWith('cm-lintRange-')).join(' '),
      m.textContent,
    ]);
  });
}
const gutterMarks = (page) => page.evaluate(() =>
  document.getElementById('editor').shadowRoot.querySelectorAll('.cm-lint-marker').length);
const waitForMarks = (page, count) => page.waitForFunction((n) =>
  document.getElementById('editor').shadowRoot.querySelectorAll('.cm-lintRange').length === n,
count, { timeout: 10000 });

await check('pellux-check marks say(oops) on line 4 before Run, with its message; a clean program has no mark', async () => {
  const p = await newPage();
  await open(p);
  const runs = await p.evaluate(() => window.__pellux.runs);
  await p.evaluate(() => window.__pellux.load('say("a")\nsay("b")\n# fine so far\nsay(oops)\nget(k)\n'));
  await waitForMarks(p, 2);
  expectEqual(JSON.stringify(await lintMarks(p)),
    JSON.stringify([[4, 'cm-lintRange-error', 'oops'], [5, 'cm-lintRange-warning', 'k']]),
    'the marks: line, kind, text');
  expectEqual(await gutterMarks(p), 2, 'marks in the gutter');
  expectEqual(await p.evaluate(() => window.__pellux.runs), runs, 'nothing ran');
  // The message on hover: the run's own words.
  const box = await p.evaluate(() => {
    const r = document.getElementById('editor').shadowRoot.querySelector('.cm-lintRange-error').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await p.mouse.move(box.x, box.y);
  await p.waitForFunction(() => {
    const tip = document.getElementById('editor').shadowRoot.querySelector('.cm-tooltip-lint');
    return tip && tip.textContent.includes('unknown or unsupported value: oops');
  }, null, { timeout: 5000 });
  // A program with errors still runs when the user asks: it stops on line 4, as marked.
  const result = await run(p);
  expectEqual(utf8(fromBase64(result.stdout)), 'a\nb\n', 'the run\'s output');
  expectEqual(utf8(fromBase64(result.stderr)), 'Line 4: unknown or unsupported value: oops\n', 'the run\'s message');
  await p.evaluate(() => window.__pellux.load('say("a")\nset(x, 1)\nincrement(x)\nsay(x)\n'));
  await waitForMarks(p, 0);
  await p.waitForFunction(() =>
    document.getElementById('editor').shadowRoot.querySelectorAll('.cm-lint-marker').length === 0);
  await p.close();
});

await check('pellux-check\'s marks on 1,000 lines after a key press (timed, not asserted)', async () => {
  const p = await newPage();
  await open(p);
  const lines = Array.from({ length: 1000 }, (_, i) => (i % 2 ? `increment(v${i - 1})` : `set(v${i}, ${i})`));
  await p.evaluate((t) => window.__pellux.load(t), lines.join('\n') + '\n');
  await waitForMarks(p, 0);
  // The time from a key's press to the marks that follow it: each press adds or takes away
  // a byte after the first line's ')', which makes it an error or mends it.
  await p.evaluate(() => {
    const root = document.getElementById('editor').shadowRoot;
    window.__lint = { pressed: 0, took: [] };
    root.addEventListener('keydown', (e) => { window.__lint.pressed = e.timeStamp; }, true);
    new MutationObserver(() => {
      const marked = root.querySelectorAll('.cm-lintRange-error').length > 0;
      if (window.__lint.pressed && marked !== window.__lint.marked) {
        window.__lint.took.push(performance.now() - window.__lint.pressed);
        window.__lint.pressed = 0;
      }
      window.__lint.marked = marked;
    }).observe(root, { subtree: true, childList: true, attributes: true });
  });
  await p.click('#editor');
  await p.keyboard.press('Control+Home');
  await p.keyboard.press('End');
  const trials = 10;
  for (let i = 0; i < trials; i++) {
    await p.keyboard.press(i % 2 ? 'Backspace' : 'x');
    await p.waitForFunction((n) => window.__lint.took.length === n, i + 1, { timeout: 10000 });
  }
  const took = (await p.evaluate(() => window.__lint.took)).sort((a, b) => a - b);
  const median = took[Math.floor(took.length / 2)];
  console.log(`     marks after a key press, 1,000 lines: median ${median.toFixed(1)} ms, ` +
    `worst ${took[took.length - 1].toFixed(1)} ms of ${trials} (the aim: 100 ms)`);
  await p.close();
});

await check('the screenshot for the README', async () => {
  const p = await newPage();
  await p.setViewportSize({ width: 1100, height: 700 });
  await open(p);
  await p.selectOption('#examples', String(manifest.findIndex((e) => e.file === 'backup.pellux')));
  await p.waitForFunction(() => document.getElementById('notice').textContent.includes('backup.pellux'));
  await run(p);
  await p.screenshot({ path: join(out, 'screenshot.png') });
  await p.close();
});

await check('no request left the page\'s origin, and nothing went wrong in the console', async () => {
  expectEqual(outside.join(' '), '', 'requests to other origins');
  expect(problems.length === 0, `console errors and policy violations:\n${problems.map((p) => p.slice(0, 160) + ' … ' + p.slice(-200)).join('\n')}`);
});

await browser.close();
server.kill();

console.log(`\n  screenshot: ${join(out, 'screenshot.png')}`);
if (failures > 0) {
  console.log(`\n${failures} browser check(s) failed`);
  process.exit(1);
}
console.log('\nall browser checks passed');
