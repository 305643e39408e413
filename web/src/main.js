// main.js - the playground page: the workspace open (workspace.js) and the views that follow
// it, wired together.
//
// Everything that reaches the page from outside (a share link, a file, what a program
// prints) is put in as text (textContent, value), never as markup. A share link never
// replaces the user's work: it opens as a workspace of its own.
import { createEditor } from './editor.js';
import { pelluxLint } from './lint.js';
import { createRunner } from './runner.js';
import { share, unshare, PREFIX } from './share.js';
import * as storage from './storage.js';
import * as ws from './workspace.js';
import { createFilesPanel, editable } from './files_panel.js';
import { openForm } from './file_form.js';
import { createOutput } from './output_pane.js';
import { showWorkspaces, ask } from './workspaces_menu.js';
import { download, zipWorkspace, fileName, readUploads } from './transfer.js';
import { registerOffline } from './offline.js';
import { installTestHook } from './test_hook.js';
import {
  putEntry, moveEntry, removeEntry, utf8, fromBase64, difference, reservedPath, PROGRAM_NAME,
} from './folder.js';
import examples from 'pellux-examples';

const $ = (id) => document.getElementById(id);

// ---- notices: one line, with an optional button ----
function notify(text, action) {
  const notice = $('notice');
  notice.textContent = text;
  if (action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = action.label;
    button.addEventListener('click', action.run);
    notice.append(' ', button);
  }
}

let stored = false;  // false: the browser gives no storage, and the work lasts until the page closes
let ready = false;
const DOWNLOAD = { label: 'Download workspace', run: () => downloadWorkspace() };

ws.onProblem((what) => {
  if (!stored) return;  // said once, when the page started
  notify(`Not saved: the browser refused to keep ${what}; its storage may be full. ` +
    'Your work stays here until the page is closed.', DOWNLOAD);
});

// Streaming compilation needs the type application/wasm; from a host that sends another
// type, the module is compiled from the whole file instead.
async function compileModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
  if (type === 'application/wasm') return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

// ---- the editor ----
// It marks what pellux-check finds as the user types.
const editor = createEditor($('editor'), {
  text: '',
  label: 'Program main.pellux',
  more: pelluxLint('check_worker.js', compileModule('pellux-check.wasm')),
  onRun: () => runProgram(),
  onChange: (text) => {
    ws.programChanged(text);
    showHistoryButtons();
  },
});

// A change ends a workspace's being an unchanged share link: the address bar drops it.
ws.onTouched(() => {
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
});

// ---- the program's history ----
function showHistoryButtons() {
  $('undo').disabled = !ws.canGoBack();
  $('redo').disabled = !ws.canGoForward();
}

async function stepHistory(direction) {
  const text = await ws.step(direction);
  if (text !== null) editor.load(text);
  showHistoryButtons();
}
$('undo').addEventListener('click', () => stepHistory(-1));
$('redo').addEventListener('click', () => stepHistory(1));

// ---- running ----
const runner = createRunner('worker.js', compileModule('pellux.wasm'));
const output = createOutput($('output'), $('status'), (line) => editor.goToLine(line));
let testHook = null;

// While a program runs, the folder is the run's: a change made meanwhile would be lost
// when the run hands back its folder, so none is made. True when a change may go ahead.
function folderFree() {
  if (!runner.running) return true;
  notify('The program is running: wait for it to end, or stop it, before changing the files or the workspace.');
  return false;
}

const changedPaths = ({ changes, removed }) => [...changes.map(([path]) => path), ...removed];

async function runProgram() {
  if (!ready || runner.running) return;
  const started = performance.now();
  ws.recordVersion(true);  // every version that runs is in the history
  showHistoryButtons();
  const meta = ws.state.meta;
  $('run').disabled = true;
  $('stop').disabled = false;
  notify('');
  output.start();
  const kept = testHook ? { 1: [], 2: [] } : null;
  const result = await runner.run(utf8(ws.state.program), ws.state.folder, (stream, bytes) => {
    kept?.[stream].push(bytes);
    output.add(stream, bytes);
  });
  $('run').disabled = false;
  $('stop').disabled = true;
  if (result.stopped) {
    output.end('stopped');
    notify('Stopped. The folder is as it was before the run.');
  } else if (result.failed) {
    output.end('failed');
    notify(result.failed);
  } else {
    output.end(result.status);
    if (ws.state.meta === meta) {
      ws.applyChanges(result.changes, result.removed);
      panel.show(ws.state.folder, changedPaths(result));
    }
  }
  testHook?.runEnded(result, kept, performance.now() - started);
}

$('run').addEventListener('click', runProgram);
$('stop').addEventListener('click', () => runner.stop());
$('clear-output').addEventListener('click', () => output.clear());

// ---- files ----
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
const backTo = (path) => () => panel.focusRow(path) || $('new-file').focus();

const panel = createFilesPanel($('file-box'), $('file-list'), {
  edit: (path) => openForm('edit', path, ws.state.folder.get(path), { onSave: saveForm, back: backTo(path) }),
  view: (path) => {
    const bytes = ws.state.folder.get(path);
    openForm('view', path, bytes, { onSave: async () => null, back: backTo(path), download: () => download(baseName(path), bytes) });
  },
  download: (path) => download(baseName(path), ws.state.folder.get(path)),
  rename: (path) => openForm('rename', path, null, { onSave: saveForm, back: backTo(path) }),
  remove: (path) => {
    const folder = new Map(ws.state.folder);
    removeEntry(folder, path);
    changeFolder(folder, 'the deletion', `Deleted ${path}.`);
    $('new-file').focus();
  },
});

// Makes `next` the folder, draws the rows that changed and stores them. `undoable`: what
// Undo would take back, or null. Resolves to true once it is stored.
async function changeFolder(next, undoable, message) {
  const diff = difference(ws.state.folder, next);
  const saving = ws.applyChanges(diff.changes, diff.removed, undoable);
  panel.show(ws.state.folder, changedPaths(diff));
  if (message) notify(message, undoable ? UNDO : null);
  return saving;
}

const UNDO = {
  label: 'Undo',
  run: () => {
    if (!folderFree()) return;
    const undo = ws.state.undo;
    if (!undo || !ws.undoFolder()) {
      notify('Nothing to bring back.');
      return;
    }
    panel.show(ws.state.folder, [...undo.restore.map(([path]) => path), ...undo.remove]);
    notify(`Took back ${undo.what}.`);
  },
};

// Applies the files form: {mode, path, from, bytes}. A message when it cannot.
async function saveForm({ mode, path, from, bytes }) {
  if (!folderFree()) return 'The program is running.';
  if (reservedPath(path)) return `${PROGRAM_NAME} is the program in the editor: choose another name.`;
  const folder = new Map(ws.state.folder);
  if (mode === 'rename') {
    if (!moveEntry(folder, from, path)) return `Cannot rename ${from} to ${path}: that name is taken or not allowed.`;
  } else if (mode === 'new-file' || mode === 'new-folder') {
    if (folder.has(path)) return `${path} is already there.`;
    if (!putEntry(folder, path, mode === 'new-folder' ? null : bytes)) return `${path} is not a path that can be made here.`;
  } else if (!putEntry(folder, path, bytes)) {
    return `${path} cannot be saved.`;
  }
  const done = mode === 'rename' ? `Renamed ${from} to ${path}.` : `Saved ${path}.`;
  changeFolder(folder, null).then((ok) => ok && notify(done));
  return null;
}

$('new-file').addEventListener('click', () =>
  openForm('new-file', '', new Uint8Array(), { onSave: saveForm, back: () => $('new-file').focus() }));
$('new-folder').addEventListener('click', () =>
  openForm('new-folder', '', null, { onSave: saveForm, back: () => $('new-folder').focus() }));
$('reset-folder').addEventListener('click', () => {
  if (folderFree()) changeFolder(new Map(), 'the reset', 'The folder is empty now.');
});

// Files uploaded or dropped go to the top of the folder; one of the same name is replaced
// (Undo brings it back).
async function upload(files) {
  if (!folderFree() || files.length === 0) return;
  const folder = new Map(ws.state.folder);
  const added = [];
  const refused = [];
  for (const [name, bytes] of await readUploads(files)) {
    (putEntry(folder, name, bytes) ? added : refused).push(name);
  }
  const left = refused.length ? ` Not added: ${refused.join(', ')} (a folder has the name, or it is the program's).` : '';
  if (added.length === 0) {
    notify(`Nothing uploaded.${left}`);
    return;
  }
  changeFolder(folder, 'the upload', `Uploaded ${added.join(', ')}.${left}`);
}
$('upload').addEventListener('click', () => $('upload-input').click());
$('upload-input').addEventListener('change', async (event) => {
  await upload(event.target.files);
  event.target.value = '';
});
const files = $('files');
files.addEventListener('dragover', (event) => {
  if (!event.dataTransfer.types.includes('Files')) return;
  event.preventDefault();
  files.classList.add('dropping');
});
files.addEventListener('dragleave', () => files.classList.remove('dropping'));
files.addEventListener('drop', (event) => {
  event.preventDefault();
  files.classList.remove('dropping');
  upload(event.dataTransfer.files);
});

// ---- workspaces ----
async function showMenu() {
  const list = stored ? await storage.listWorkspaces() : [ws.state.meta];
  showWorkspaces(list, ws.state.meta.id);
  return list;
}

// Opens `meta` in the page: the editor, the files and the menu follow.
async function openWorkspace(meta) {
  if (!(await ws.open(meta))) return false;
  showOpened();
  await showMenu();
  if (ws.state.undo) notify(`Undo takes back ${ws.state.undo.what} in this workspace.`, UNDO);
  return true;
}

function showOpened() {
  editor.load(ws.state.program);
  panel.show(ws.state.folder);
  output.clear();
  showHistoryButtons();
}

function downloadWorkspace() {
  download(fileName(ws.state.meta.name, '.zip'), zipWorkspace(ws.state.program, ws.state.folder), 'application/zip');
}

// A new workspace; opened, or kept in memory when the browser gives no storage.
async function addWorkspace(fields) {
  if (!stored) {
    ws.openInMemory({ id: 'memory', name: fields.name, created: Date.now(), example: null, link: null }, fields.program, fields.folder);
    showOpened();
    await showMenu();
    return true;
  }
  const meta = await ws.create(fields);
  return meta !== null && openWorkspace(meta);
}

function exampleFolder(example) {
  const folder = new Map();
  for (const [path, text] of Object.entries(example.files)) putEntry(folder, path, utf8(text));
  return folder;
}

// A name not yet in the menu: "Untitled", "Untitled 2", ...
async function freshName(base) {
  const names = new Set((stored ? await storage.listWorkspaces() : []).map((m) => m.name));
  for (let n = 1; ; n++) if (!names.has(n === 1 ? base : `${base} ${n}`)) return n === 1 ? base : `${base} ${n}`;
}

$('workspaces').addEventListener('change', async (event) => {
  const id = event.target.value;
  if (!folderFree()) {
    event.target.value = ws.state.meta.id;
    return;
  }
  const meta = (await storage.listWorkspaces()).find((m) => m.id === id);
  if (meta && (await openWorkspace(meta))) notify(`Opened ${meta.name}.`);
});
$('ws-rename').addEventListener('click', async () => {
  const name = await ask('A new name for this workspace:', ws.state.meta.name);
  if (!name) return;
  await ws.rename(name.slice(0, 80));
  await showMenu();
  notify(`The workspace is called ${ws.state.meta.name} now.`);
});
$('ws-delete').addEventListener('click', async () => {
  if (!folderFree() || !stored) return;
  const gone = ws.state.meta;
  const yes = await ask(`Delete the workspace ${gone.name}, with its program, its history and its files? This cannot be undone.`);
  if (!yes) return;
  await ws.settled();
  await storage.deleteWorkspace(gone.id);
  const rest = await storage.listWorkspaces();
  if (rest.length > 0) await openWorkspace(rest.at(-1));
  else await addWorkspace({ name: examples[0].name, program: examples[0].program, folder: exampleFolder(examples[0]), example: examples[0].name });
  notify(`Deleted the workspace ${gone.name}.`);
});
$('ws-download').addEventListener('click', downloadWorkspace);
$('ws-new').addEventListener('click', async () => {
  if (!folderFree()) return;
  const name = await freshName('Untitled');
  if (await addWorkspace({ name, program: '', folder: new Map() })) {
    notify(`A new, empty workspace: ${name}.`);
    editor.focus();
  }
});

// ---- examples ----
const select = $('examples');
for (const [i, example] of examples.entries()) {
  const option = document.createElement('option');
  option.value = String(i);
  option.textContent = `${example.name}: ${example.description}`;
  select.append(option);
}
// An example opens in a workspace of its own. The one open is replaced only when it is an
// example left unchanged, so that trying the examples one after another leaves no trail.
select.addEventListener('change', async () => {
  const example = examples[Number(select.value)];
  select.value = '';
  if (!example || !folderFree()) return;
  const before = ws.state.meta;
  const opened = await addWorkspace({ name: example.name, program: example.program, folder: exampleFolder(example), example: example.name });
  if (!opened) return;
  if (stored && before.example !== null && before.id !== ws.state.meta.id) {
    await storage.deleteWorkspace(before.id);
    await showMenu();
  }
  notify(`Opened ${example.name} in a workspace of its own, with the files it needs: ${example.description}`);
});

// ---- share links ----
$('copy-link').addEventListener('click', async () => {
  await ws.flushProgram();
  const { fragment, left } = await share(ws.state.program, ws.state.folder);
  const url = location.href.split('#')[0] + fragment;
  // In the address bar too, until the workspace changes; replaceState fires no hashchange.
  history.replaceState(null, '', url);
  if (stored) ws.setLink(fragment);
  const field = $('share-url');
  field.hidden = false;
  field.value = url;
  let copied = true;
  try {
    await navigator.clipboard.writeText(url);
  } catch {
    copied = false;
    field.focus();
    field.select();
  }
  const what = left.length ? `; left out for their size: ${left.join(', ')}` : ', with the program and the folder';
  notify(copied ? `Link copied, and in the address bar${what}.` : `Copy the link below (the browser refused to copy it)${what}.`);
});

// The name of a workspace opened from a link: the program's first comment, if it has one.
function linkName(program) {
  const first = /^\s*#\s*(.+)$/m.exec(program.split('\n', 1)[0]);
  return `Shared: ${first ? first[1].trim().slice(0, 60) : 'a link'}`;
}

// Opens the link in the address bar, if there is one: the workspace that is that link
// unchanged, or else a new workspace. True when it opened one.
async function openLink() {
  const fragment = location.hash;
  if (!fragment.startsWith(PREFIX)) return false;
  if (!folderFree()) return false;
  const same = stored ? (await storage.listWorkspaces()).find((m) => m.link === fragment) : null;
  if (same) {
    if (same.id !== ws.state.meta?.id) await openWorkspace(same);
    return true;
  }
  let shared;
  try {
    shared = await unshare(fragment);
  } catch (e) {
    notify(`Nothing restored: ${e.message}.`);
    history.replaceState(null, '', location.pathname + location.search);
    return false;
  }
  const name = linkName(shared.program);
  if (!(await addWorkspace({ name, program: shared.program, folder: shared.folder, link: fragment }))) return false;
  notify(`Opened the share link in a new workspace, ${name}. Your other work is in the Workspaces menu.`);
  return true;
}
window.addEventListener('hashchange', () => {
  if (ready) openLink();
});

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
    const folder = new Map();
    for (const [path, b64] of Array.isArray(packed) ? packed : []) {
      if (typeof path === 'string' && (b64 === null || typeof b64 === 'string')) putEntry(folder, path, b64 === null ? null : fromBase64(b64));
    }
    if (!(await ws.create({ name, program, folder }))) return;
  }
  if (old.length > 0) storage.forgetOld();
}

const firstExample = () => ({ name: examples[0].name, program: examples[0].program, folder: exampleFolder(examples[0]), example: examples[0].name });

async function start() {
  if (framedElsewhere()) {
    ws.openInMemory({ id: 'framed', name: 'Not shown in a frame', created: 0, example: null, link: null }, '', new Map());
    showOpened();
    notify('This page is inside another site\'s frame, so it shows none of your work. Open it in a tab of its own.');
    return;
  }
  stored = await storage.openStorage();
  if (!stored) {
    await addWorkspace(firstExample());
    notify('This browser gives the page no storage: your work lasts until the page is closed.', DOWNLOAD);
  } else {
    await bringOverOld();
  }
  if (!(await openLink()) && stored) {
    const list = await storage.listWorkspaces();
    const current = await storage.getSetting('current');
    const meta = list.find((m) => m.id === current) ?? list.at(-1);
    if (!meta || !(await openWorkspace(meta))) await addWorkspace(firstExample());
  }
  ready = true;
  $('run').disabled = false;  // ready: the button stays off until the page can run
}

// Whatever is typed reaches storage before the page goes away.
addEventListener('pagehide', () => ws.flushProgram());
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') ws.flushProgram();
});

if (PELLUX_TEST_HOOK) testHook = installTestHook({ editor, ws, panel, showOpened, changeFolder });
registerOffline();
start();
