// workspace_controls.js - the Workspaces menu (open, Rename, Delete, Download, New) and the
// Examples menu: each workspace opened in the page, with the editor, the Files panel, the
// output and the history's buttons following it.
import * as storage from './storage.js';
import * as ws from './workspace.js';
import { notify } from './notice.js';
import { showWorkspaces, ask } from './workspaces_menu.js';
import { download, zipWorkspace, fileName } from './transfer.js';
import { putEntry, utf8 } from './folder.js';
import examples from 'pellux-examples';

const $ = (id) => document.getElementById(id);

function exampleFolder(example) {
  const folder = new Map();
  for (const [path, text] of Object.entries(example.files)) putEntry(folder, path, utf8(text));
  return folder;
}

// The fields of a new workspace made from the first example: what a first visit opens.
export const firstExample = () => ({ name: examples[0].name, program: examples[0].program, folder: exampleFolder(examples[0]), example: examples[0].name });

// A name not yet in the menu: "Untitled", "Untitled 2", ...
async function freshName(base) {
  const names = new Set((storage.isOpen() ? await storage.listWorkspaces() : []).map((m) => m.name));
  for (let n = 1; ; n++) if (!names.has(n === 1 ? base : `${base} ${n}`)) return n === 1 ? base : `${base} ${n}`;
}

export function downloadWorkspace() {
  download(fileName(ws.state.meta.name, '.zip'), zipWorkspace(ws.state.program, ws.state.folder), 'application/zip');
}

// The views: `editor`, `panel`, `output`, and `showHistory()`; `folderFree()` as for the
// Files panel, and `undo`, the notice's Undo button for a folder change. Returns what the
// page's start and its share links open workspaces with.
export function wireWorkspaces({ editor, panel, output, showHistory, folderFree, undo }) {
  async function showMenu() {
    const list = storage.isOpen() ? await storage.listWorkspaces() : [ws.state.meta];
    showWorkspaces(list, ws.state.meta.id);
    return list;
  }

  // The views of the workspace now open.
  function showOpened() {
    editor.load(ws.state.program);
    panel.show(ws.state.folder);
    output.clear();
    showHistory();
  }

  // Opens `meta` in the page: the editor, the files and the menu follow.
  async function openWorkspace(meta) {
    if (!(await ws.open(meta))) return false;
    showOpened();
    await showMenu();
    if (ws.state.undo) notify(`Undo takes back ${ws.state.undo.what} in this workspace.`, undo);
    return true;
  }

  // A new workspace; opened, or kept in memory when the browser gives no storage.
  async function addWorkspace(fields) {
    if (!storage.isOpen()) {
      ws.openInMemory({ id: 'memory', name: fields.name, created: Date.now(), example: null, link: null }, fields.program, fields.folder);
      showOpened();
      await showMenu();
      return true;
    }
    const meta = await ws.create(fields);
    return meta !== null && openWorkspace(meta);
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
    if (!folderFree() || !storage.isOpen()) return;
    const gone = ws.state.meta;
    const yes = await ask(`Delete the workspace ${gone.name}, with its program, its history and its files? This cannot be undone.`);
    if (!yes) return;
    await ws.settled();
    await storage.deleteWorkspace(gone.id);
    const rest = await storage.listWorkspaces();
    if (rest.length > 0) await openWorkspace(rest.at(-1));
    else await addWorkspace(firstExample());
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
    if (storage.isOpen() && before.example !== null && before.id !== ws.state.meta.id) {
      await storage.deleteWorkspace(before.id);
      await showMenu();
    }
    notify(`Opened ${example.name} in a workspace of its own, with the files it needs: ${example.description}`);
  });

  return { openWorkspace, addWorkspace, showOpened, showMenu };
}
