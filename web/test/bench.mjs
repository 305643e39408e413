// bench.mjs - the playground's figures, measured on the site as it is served (no test
// hook), in headless Chromium, against the native interpreter. A benchmark, not a test:
// it prints each figure beside its aim and asserts nothing.
//
//   first result   from opening the page in a new browser (a fresh process and profile)
//                  to the first run's exit status on screen, Run pressed as soon as it
//                  is enabled (by a script in the page); the median of three
//   page size      everything the page loads, gzipped
//   100,000 lines  a program of 100,000 lines, from Run to its status on screen, against
//                  the native interpreter's whole run; the best of three each
//   600 stores     600 store()s of a 4,000-byte value, the same way
//
// The programs reach the page as share links, as a user's would.
//
// Usage: node web/test/bench.mjs SITE_DIR  (PELLUX_NATIVE: the native binary)
import { chromium } from 'playwright-core';
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join, resolve } from 'node:path';
import { runNative } from './native.mjs';
import { serveSite } from './serve_site.mjs';
import { share } from '../src/share.js';

const [site] = process.argv.slice(2);
const native = process.env.PELLUX_NATIVE && resolve(process.env.PELLUX_NATIVE);
if (!site || !native) {
  console.error('usage: PELLUX_NATIVE=BINARY node bench.mjs SITE_DIR');
  process.exit(2);
}
const CHROMIUM = process.env.PELLUX_CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const { server, origin } = await serveSite(site, { quiet: true });
const url = `${origin}/`;
process.on('exit', () => server.kill());

// In the page: the moment Run is pressed, and the moment an exit status is shown.
function watch() {
  window.__bench = { pressed: null, shown: null };
  addEventListener('click', (e) => {
    if (e.target.id === 'run') window.__bench.pressed = performance.now();
  }, true);
  new MutationObserver(() => {
    const status = document.getElementById('status');
    if (status && status.textContent.startsWith('exit status') && window.__bench.shown === null) {
      window.__bench.shown = performance.now();
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function newBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- the first result, in a new browser each time ----
const firsts = [];
for (let i = 0; i < 3; i++) {
  const browser = await newBrowser();
  const page = await browser.newPage();
  await page.addInitScript(watch);
  // Run is pressed by a script in the page the moment it is enabled: the driver's own click
  // waits for it by looking again after 20, 100, then 500 ms, and then makes its checks
  // and its pointer events in round trips to the browser, which took 0.4 to 0.7 s on the
  // loaded two-core machine and are no part of the page's time.
  await page.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      const run = document.getElementById('run');
      if (run && !run.disabled) {
        observer.disconnect();
        run.click();
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  });
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__bench.shown !== null);
  firsts.push(await page.evaluate(() => window.__bench.shown));
  await browser.close();
}

// ---- the page's size ----
// Every file of the site but the README's section, which the page opens only when asked.
const loaded = readdirSync(site).filter((file) => file !== 'language.txt');
let gzipped = 0;
for (const file of loaded) gzipped += gzipSync(readFileSync(join(site, file)), { level: 9 }).length;

// ---- programs against the native interpreter ----
const browser = await newBrowser();
// The best time from Run to the status on screen of `runs` runs of `program`, each in a
// fresh browser profile (a fresh folder). With `folder`, both come as a share link;
// without, the program is pasted into the editor (a link holds at most 1 MiB).
async function timeInPage(program, folder, runs) {
  const { fragment } = folder ? await share(program, folder) : { fragment: '' };
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(watch);
    await page.goto(url + fragment);
    if (folder) {
      await page.waitForFunction(() => document.getElementById('notice').textContent.startsWith('Opened the share link'));
    } else {
      await page.waitForFunction(() => !document.getElementById('run').disabled);
      await page.click('#editor');
      await page.waitForSelector('.cm-content');  // the editor comes when the text is reached for
      await page.keyboard.press('Control+A');
      await page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData('text/plain', text);
        const content = document.getElementById('editor').shadowRoot.querySelector('.cm-content');
        content.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, program);
    }
    await page.click('#run');
    await page.waitForFunction(() => window.__bench.shown !== null, null, { timeout: 600000 });
    times.push(await page.evaluate(() => window.__bench.shown - window.__bench.pressed));
    await context.close();
  }
  return Math.min(...times);
}
function timeNative(program, folder, runs) {
  return Math.min(...Array.from({ length: runs }, () => runNative(native, [program], folder).millis));
}

const lines = `set(i, 0)\n${'increment(i)\n'.repeat(99998)}say(i)\n`;
const linesPage = await timeInPage(lines, null, 3);
const linesNative = timeNative(lines, new Map(), 3);
// The value comes from a file, so that the program fits a link: the store's work is the same.
const value = new Map([['value.txt', new TextEncoder().encode('v'.repeat(4000))]]);
let stores = 'read_file("value.txt") -> v\n';
for (let i = 0; i < 600; i++) stores += `store(key${i}, v)\n`;
const storesPage = await timeInPage(stores, value, 1);
const storesNative = timeNative(stores, value, 1);
await browser.close();
server.kill();

const ms = (x) => `${Math.round(x)} ms`;
console.log('Playground figures (this machine, measured once; indicative):');
console.log(`  first result in a new browser: ${ms(median(firsts))} median of ${firsts.map(ms).join(', ')} (aim: at most 1000 ms)`);
console.log(`  the page, gzipped:             ${(gzipped / 1000).toFixed(1)} KB (aim: under 200 KB)`);
console.log(`  100,000 lines:                 page ${ms(linesPage)}, native ${ms(linesNative)}: ${(linesPage / linesNative).toFixed(2)} x (aim: at most 4 x)`);
console.log(`  600 stores of 4,000 bytes:     page ${ms(storesPage)}, native ${ms(storesNative)}: ${(storesPage / storesNative).toFixed(2)} x (aim: at most 3 x)`);
