// folder_controls.js - the Files panel at work on the workspace's folder: a file edited,
// viewed, downloaded, renamed or deleted from its row; New file, New folder, Reset folder,
// Upload files and files dropped on the panel; and Undo of the last reset, deletion or
// upload. No change is made while a program runs: the run would hand back its own folder.
import * as ws from './workspace.js';
import { notify } from './notice.js';
import { createFilesPanel } from './files_panel.js';
import { openForm } from './file_form.js';
import { download, readUploads } from './transfer.js';
import { putEntry, moveEntry, removeEntry, difference, changedPaths, reservedPath, PROGRAM_NAME } from './folder.js';

const $ = (id) => document.getElementById(id);
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);

// `folderFree()` is true when the folder may change now (it says why not, when not).
// Returns {panel, changeFolder, undo}: the list, the way to change the folder, and the
// notice's Undo button for a folder change.
export function wireFolder({ folderFree }) {
  // Where the focus goes when the form closes: the row's first button, or New file.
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

  const undo = {
    label: 'Undo',
    run: () => {
      if (!folderFree()) return;
      const last = ws.state.undo;
      if (!last || !ws.undoFolder()) {
        notify('Nothing to bring back.');
        return;
      }
      panel.show(ws.state.folder, [...last.restore.map(([path]) => path), ...last.remove]);
      notify(`Took back ${last.what}.`);
    },
  };

  // Makes `next` the folder, draws the rows that changed and stores them. `undoable`: what
  // Undo would take back, or null. Resolves to true once it is stored.
  async function changeFolder(next, undoable, message) {
    const diff = difference(ws.state.folder, next);
    const saving = ws.applyChanges(diff.changes, diff.removed, undoable);
    panel.show(ws.state.folder, changedPaths(diff));
    if (message) notify(message, undoable ? undo : null);
    return saving;
  }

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
    const read = await readUploads(files, 'worker.js');
    if (!folderFree()) return;  // a run started while they were read
    const folder = new Map(ws.state.folder);
    const added = [];
    const refused = [];
    for (const [name, bytes] of read) {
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
  const box = $('files');
  box.addEventListener('dragover', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    box.classList.add('dropping');
  });
  box.addEventListener('dragleave', () => box.classList.remove('dropping'));
  box.addEventListener('drop', (event) => {
    event.preventDefault();
    box.classList.remove('dropping');
    upload(event.dataTransfer.files);
  });

  return { panel, changeFolder, undo };
}
