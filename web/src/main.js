// main.js - the playground page: one state, and the views that follow it.
//
// The state is the program, the folder it runs in, the output of the last run and a
// one-line notice. The folder and the program last across reloads in the browser's
// storage. Everything that reaches the page from outside (a share link, a file, what a
// program prints) is put in as text (textContent, value), never as markup.
import { createEditor } from './editor.js';
import { createRunner } from './runner.js';
import { share, unshare, PREFIX } from './share.js';
import { loadSaved, save, keepPrevious, takePrevious, hasPrevious } from './storage.js';
import { renderFiles, openForm } from './files_panel.js';
import { createOutput } from './output_pane.js';
import { putEntry, moveEntry, utf8, packFolder, unpackFolder, toBase64, PROGRAM_NAME } from './folder.js';
import examples from 'pellux-examples';

const $ = (id) => document.getElementById(id);

const saved = loadSaved();
const state = {
  program: saved ? saved.program : examples[0].program,
  folder: saved ? saved.folder : new Map(),
  previous: null,  // what Undo brings back: {program, folder}; also in storage, if it fits
};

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

function persist() {
  const ok = save({ program: state.program, folder: state.folder });
  if (!ok) notify('The folder is too large for this browser\'s storage: it lasts until the page is closed.');
}

// While a program runs, the folder is the run's: a change made meanwhile would be lost
// when the run hands back its folder, so none is made. True when a change may go ahead.
function folderFree() {
  if (!runner.running) return true;
  notify('The program is running: wait for it to end, or stop it, before changing the files.');
  return false;
}

// Replaces the program and the folder, keeping what was there for one Undo, in memory and
// in storage (where it lasts across a reload, if it fits).
function replaceWorkspace(program, folder, message) {
  if (!folderFree()) return;
  state.previous = { program: state.program, folder: state.folder };
  keepPrevious(state.previous);
  state.program = program;
  state.folder = folder;
  editor.text = program;
  showFiles();
  persist();
  notify(message, UNDO);
}

const UNDO = {
  label: 'Undo',
  run: () => {
    if (!folderFree()) return;
    const previous = state.previous ?? takePrevious();
    state.previous = null;
    takePrevious();
    if (!previous) {
      notify('Nothing to bring back.');
      return;
    }
    state.program = previous.program;
    state.folder = previous.folder;
    editor.text = previous.program;
    showFiles();
    persist();
    notify('Brought back the program and files from before.');
  },
};

// ---- the editor ----
let saveTimer = 0;
const editor = createEditor($('editor'), {
  text: state.program,
  label: 'Program main.pellux',
  onRun: () => runProgram(),
  onChange: (text) => {
    state.program = text;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(persist, 300);
  },
});

// ---- running ----
const runner = createRunner('worker.js', WebAssembly.compileStreaming(fetch('pellux.wasm')));
const output = createOutput($('output'), $('status'), (line) => editor.goToLine(line));
// What the browser test reads: the bytes of the last run, as base64, and the folder; and
// a way to put a program and a folder in place without typing them.
const testHook = {
  runs: 0,
  firstResultMillis: null,
  lastRun: null,
  folder: () => packFolder(state.folder),
  program: () => editor.text,
  load(program, packed) {
    state.program = program;
    editor.text = program;
    if (packed) state.folder = unpackFolder(packed);
    showFiles();
    persist();
  },
};
window.__pellux = testHook;

function joined(chunks) {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return toBase64(out);
}

async function runProgram() {
  if (runner.running) return;
  const started = performance.now();
  $('run').disabled = true;
  $('stop').disabled = false;
  notify('');
  output.start();
  const stdout = [];
  const stderr = [];
  const result = await runner.run(utf8(state.program), state.folder, (stream, bytes) => {
    (stream === 1 ? stdout : stderr).push(bytes);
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
    state.folder = result.folder;
    output.end(result.status);
    showFiles();
    persist();
  }
  // performance.now() counts from the start of the page's loading.
  const ended = performance.now();
  if (testHook.firstResultMillis === null) testHook.firstResultMillis = ended;
  testHook.lastRun = {
    stdout: joined(stdout),
    stderr: joined(stderr),
    status: result.status ?? null,
    stopped: !!result.stopped,
    millis: result.millis,
    wallMillis: ended - started,
  };
  testHook.runs++;
}

$('run').addEventListener('click', runProgram);
$('stop').addEventListener('click', () => runner.stop());

// ---- files ----
function showFiles() {
  renderFiles($('file-list'), state.folder, {
    edit: (path) => openForm('edit', path, state.folder.get(path), saveForm),
    rename: (path) => openForm('rename', path, null, saveForm),
    remove: (path) => {
      const folder = new Map(state.folder);
      for (const key of [...folder.keys()]) if (key === path || key.startsWith(path + '/')) folder.delete(key);
      replaceWorkspace(state.program, folder, `Deleted ${path}.`);
    },
  });
}

// Applies the files form: {mode, path, from, bytes}. A message when it cannot.
function saveForm({ mode, path, from, bytes }) {
  if (!folderFree()) return 'The program is running.';
  if (path === PROGRAM_NAME) return `${PROGRAM_NAME} is the program in the editor: choose another name.`;
  const folder = new Map(state.folder);
  if (mode === 'rename') {
    if (!moveEntry(folder, from, path)) return `Cannot rename ${from} to ${path}: that name is taken or not allowed.`;
  } else if (mode === 'new-file' || mode === 'new-folder') {
    if (folder.has(path)) return `${path} is already there.`;
    if (!putEntry(folder, path, mode === 'new-folder' ? null : bytes)) return `${path} is not a path that can be made here.`;
  } else if (!putEntry(folder, path, bytes)) {
    return `${path} cannot be saved.`;
  }
  state.folder = folder;
  showFiles();
  persist();
  notify(mode === 'rename' ? `Renamed ${from} to ${path}.` : `Saved ${path}.`);
  return null;
}

$('new-file').addEventListener('click', () => openForm('new-file', '', new Uint8Array(), saveForm));
$('new-folder').addEventListener('click', () => openForm('new-folder', '', null, saveForm));
$('reset-folder').addEventListener('click', () => replaceWorkspace(state.program, new Map(), 'The folder is empty now.'));

// ---- examples ----
const select = $('examples');
for (const [i, example] of examples.entries()) {
  const option = document.createElement('option');
  option.value = String(i);
  option.textContent = example.name;
  select.append(option);
}
select.addEventListener('change', () => {
  const example = examples[Number(select.value)];
  if (!example) return;
  const folder = new Map();
  for (const [path, text] of Object.entries(example.files)) putEntry(folder, path, utf8(text));
  replaceWorkspace(example.program, folder, `Loaded ${example.name} and the files it needs.`);
  select.value = '';
});

// ---- share links ----
$('share').addEventListener('click', async () => {
  const { fragment, left } = await share(state.program, state.folder);
  const url = location.href.split('#')[0] + fragment;
  const field = $('share-url');
  field.hidden = false;
  field.value = url;
  field.focus();
  field.select();
  notify(left.length ? `Share link below; left out for their size: ${left.join(', ')}.` : 'Share link below: it holds the program and the folder.');
});

async function openShared() {
  if (!location.hash.startsWith(PREFIX)) return;
  try {
    const { program, folder } = await unshare(location.hash);
    replaceWorkspace(program, folder, 'Restored the program and files of the share link.');
  } catch (e) {
    notify(`Nothing restored: ${e.message}.`);
  }
  // Restored once: a reload shows the work as it is now, not the link's again.
  history.replaceState(null, '', location.pathname + location.search);
}

showFiles();
if (hasPrevious()) notify('The program and files from before the last reset, deletion, example or share link are kept.', UNDO);
openShared();
$('run').disabled = false;  // ready: the button stays off until the page can run
window.addEventListener('hashchange', openShared);
