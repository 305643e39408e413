// main.js - the playground page: the views made, each set of controls wired to the
// workspace open (workspace.js), and the start: the browser's storage, then the workspace
// last open, a share link, or on a first visit the first example.
//
// Everything that reaches the page from outside (a share link, a file, what a program
// prints) is put in as text (textContent, value), never as markup. A share link never
// replaces the user's work: it opens as a workspace of its own.
import { lazyEditor } from './lazy_editor.js';
import { createRunner, compileModule } from './runner.js';
import * as storage from './storage.js';
import * as ws from './workspace.js';
import { createOutput } from './output_pane.js';
import { notify } from './notice.js';
import { wireHistory } from './history_controls.js';
import { wireRunning } from './run_controls.js';
import { wireFolder } from './folder_controls.js';
import { wireWorkspaces, downloadWorkspace, firstExample } from './workspace_controls.js';
import { wireLinks } from './link_controls.js';
import { registerOffline } from './offline.js';
import { installTestHook } from './test_hook.js';
import { putEntry, fromBase64 } from './folder.js';
import { PREFIX } from './share.js';

const $ = (id) => document.getElementById(id);

const CHECKER_AFTER = 2000;  // ms after the start, at the latest
const EDITOR_AFTER = 300;  // ms after the start and the module's compiling, at the latest
const DOWNLOAD = { label: 'Download workspace', run: () => downloadWorkspace() };

ws.onProblem((what) => {
  if (!storage.isOpen()) return;  // said once, when the page started
  notify(`Not saved: the browser refused to keep ${what}; its storage may be full. ` +
    'Your work stays here until the page is closed.', DOWNLOAD);
});

// A change ends a workspace's being an unchanged share link: the address bar drops it.
ws.onTouched(() => {
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
});

// The module compiles while the page starts, and the worker waits for it.
const interpreter = compileModule('pellux.wasm');
const runner = createRunner('worker.js', interpreter);

// While a program runs, the folder is the run's: a change made meanwhile would be lost
// when the run hands back its folder, so none is made. True when a change may go ahead.
function folderFree() {
  if (!runner.running) return true;
  notify('The program is running: wait for it to end, or stop it, before changing the files or the workspace.');
  return false;
}

// pellux-check starts once the first run has ended, the user has typed, or the page has
// had a moment: its module and worker would otherwise take the processor from the first run.
let openChecker;
const checkerOpen = new Promise((resolve) => {
  openChecker = resolve;
});

// The editor comes once the first run has ended, or a moment after the page can run
// (EDITOR_AFTER ms after the start and the module's compiling), or when the user reaches
// for the program: CodeMirror is most of the page's script, and its loading would hold up
// the first run. It marks what pellux-check finds as the user types.
let openEditor;
const editorOpen = new Promise((resolve) => {
  openEditor = resolve;
});
const editor = lazyEditor(async () => {
  const [{ createEditor }, { pelluxLint }] = await Promise.all([import('./editor.js'), import('./lint.js')]);
  const more = pelluxLint('check_worker.js', checkerOpen.then(() => interpreter), { gate: checkerOpen });
  return { createEditor: (host, options) => createEditor(host, { ...options, more }) };
}, $('editor'), {
  text: '',
  label: 'Program main.pellux',
  onRun: () => running.run(),
  onChange: (text) => {
    ws.programChanged(text);
    showHistory();
    if (running.ready) openChecker();
  },
}, editorOpen);
const showHistory = wireHistory(editor);
const output = createOutput($('output'), $('status'), (line) => editor.goToLine(line));
const folder = wireFolder({ folderFree });
let testHook = null;
const running = wireRunning({ runner, output, panel: folder.panel, showHistory, hook: () => testHook, ran: () => {
  openEditor();
  openChecker();
} });
const workspaces = wireWorkspaces({ editor, panel: folder.panel, output, showHistory, folderFree, undo: folder.undo });
const openLink = wireLinks({ workspaces, folderFree, ready: () => running.ready });

// ---- start ----
// The page shows its folder only in a window of its own or in a frame of its own site:
// another site could otherwise show the user's files inside its own page.
function framedElsewhere() {
  if (window.top === window.self) return false;
  try {
    return window.top.location.origin !== location.origin;
  } catch {
    return true;
  }
}

// What the page kept in localStorage before it had workspaces, brought over once.
async function bringOverOld() {
  const old = storage.oldSaved();
  for (const { name, program, folder: packed } of old) {
    const entries = new Map();
    for (const [path, b64] of Array.isArray(packed) ? packed : []) {
      if (typeof path === 'string' && (b64 === null || typeof b64 === 'string')) putEntry(entries, path, b64 === null ? null : fromBase64(b64));
    }
    if (!(await ws.create({ name, program, folder: entries }))) return;
  }
  if (old.length > 0) storage.forgetOld();
}

// Run is on: the editor and the checker follow a little later.
function started() {
  running.setReady();
  const later = () => setTimeout(openEditor, EDITOR_AFTER);
  interpreter.then(later, later);
  setTimeout(openChecker, CHECKER_AFTER);
}

// A first visit: the first example opens in memory and may run at once; storage takes it
// over when it opens. A browser whose storage holds workspaces from before the mark opens
// the last of them instead, unless the example has been changed or is running.
async function firstVisit() {
  const first = firstExample();
  ws.openInMemory({ id: 'memory', name: first.name, created: Date.now(), example: first.example, link: null }, first.program, first.folder);
  workspaces.showOpened();
  started();
  let release;
  ws.hold(new Promise((resolve) => {
    release = resolve;  // until storage has the workspace, nothing is settled
  }));
  try {
    if (!(await storage.openStorage())) {
      notify('This browser gives the page no storage: your work lasts until the page is closed.', DOWNLOAD);
      return;
    }
    const earlier = await storage.listWorkspaces();
    const untouched = ws.state.meta.example !== null && !runner.running;
    if (earlier.length > 0 && untouched) {
      release();
      const current = await storage.getSetting('current');
      if (await workspaces.openWorkspace(earlier.find((m) => m.id === current) ?? earlier.at(-1))) {
        storage.markKept();
        return;
      }
    }
    const kept = ws.keep();  // its writes are tracked: settled() waits for them
    release();
    if (await kept) storage.markKept();
    await workspaces.showMenu();
  } finally {
    release();
  }
}

async function start() {
  if (framedElsewhere()) {
    ws.openInMemory({ id: 'framed', name: 'Not shown in a frame', created: 0, example: null, link: null }, '', new Map());
    workspaces.showOpened();
    notify('This page is inside another site\'s frame, so it shows none of your work. Open it in a tab of its own.');
    openEditor();
    return;
  }
  if (!storage.markedKept() && !location.hash.startsWith(PREFIX) && storage.oldSaved().length === 0) {
    await firstVisit();
    return;
  }
  const stored = await storage.openStorage();
  if (!stored) {
    await workspaces.addWorkspace(firstExample());
    notify('This browser gives the page no storage: your work lasts until the page is closed.', DOWNLOAD);
  } else {
    await bringOverOld();
  }
  if (!(await openLink()) && stored) {
    const list = await storage.listWorkspaces();
    const current = await storage.getSetting('current');
    const meta = list.find((m) => m.id === current) ?? list.at(-1);
    if (!meta || !(await workspaces.openWorkspace(meta))) await workspaces.addWorkspace(firstExample());
  }
  if (stored) storage.markKept();
  started();  // the button stays off until the page can run
}

// Whatever is typed reaches storage before the page goes away.
addEventListener('pagehide', () => ws.flushProgram());
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') ws.flushProgram();
});

if (PELLUX_TEST_HOOK) testHook = installTestHook({ editor, ws, panel: folder.panel, showOpened: workspaces.showOpened, changeFolder: folder.changeFolder });
registerOffline();
start();
