// storage.js - the user's workspaces in the browser's IndexedDB, so that they last across
// reloads as a folder on disk lasts across runs.
//
// A workspace is a name, a program, a folder and the program's history. Each part is kept
// in records of its own, so that a change writes only what changed: the program alone on
// every edit (it never waits on the folder), one record per file (bytes as bytes), one
// record per version of the program. Every write answers true, or false when the browser
// refused it (its storage full or turned off); the caller says so. Nothing here blocks the
// page: IndexedDB does its work off the main thread and answers with a promise.
//
// Stores: workspaces {id, name, created, example, link} by id; programs: the text by id;
// files: bytes (a Uint8Array, or null for a folder) by [id, path]; versions: {text, run}
// by [id, seq]; undo: the one folder change that Undo takes back, by id; settings: the
// workspace last open, by name.
import { openDB, unwrap } from 'idb';
import { LARGE, blobOf, bytesOf } from './blobs.js';

const DB_NAME = 'pellux-playground';
const STORES = ['workspaces', 'programs', 'files', 'versions', 'undo', 'settings'];
// Where the page kept its one workspace before it had IndexedDB; moved over once.
const OLD_KEY = 'pellux-playground';
const OLD_PREVIOUS_KEY = 'pellux-playground-previous';

let db = null;

// A mark in localStorage that this browser keeps workspaces here. Without it (a first
// visit) the page opens the first example at once and does not wait for the database,
// whose first opening takes a few hundred milliseconds. Where localStorage cannot be read,
// the page waits as it always did.
const KEPT_KEY = 'pellux-playground-kept';
export function markedKept() {
  try {
    return localStorage.getItem(KEPT_KEY) !== null;
  } catch {
    return true;
  }
}
export function markKept() {
  try {
    localStorage.setItem(KEPT_KEY, '1');
  } catch {
    // no mark: the next visit waits for the database
  }
}

// True once openStorage has opened the database: the workspaces are kept.
export const isOpen = () => db !== null;

// All of a workspace's keys in a store keyed [id, ...]: arrays sort after strings and
// numbers, so [id, []] lies above every [id, path] and [id, seq].
const within = (id) => IDBKeyRange.bound([id], [id, []]);

// Opens the database; false when the browser has none to give (the page then works from
// memory alone, and says so).
export async function openStorage() {
  try {
    db = await openDB(DB_NAME, 1, {
      upgrade(d) {
        d.createObjectStore('workspaces', { keyPath: 'id' });
        for (const name of STORES.slice(1)) d.createObjectStore(name);
      },
    });
    // Ask the browser not to clear this origin's storage under pressure; it may say no.
    navigator.storage?.persist?.().catch(() => {});
    return true;
  } catch {
    db = null;
    return false;
  }
}

// Runs `work(tx)` (it may be async) in one transaction over `stores`; true once it is
// committed.
async function write(stores, work) {
  if (!db) return false;
  try {
    const tx = db.transaction(stores, 'readwrite');
    const done = tx.done;
    done.catch(() => {});  // a failed request is the answer; its abort is no second one
    await work(tx);
    await done;
    return true;
  } catch {
    return false;
  }
}

// A batch of records takes about this long to hand over.
const BATCH_MILLIS = 20;
const finished = (request) => new Promise((ok, fail) => {
  request.onsuccess = ok;
  request.onerror = () => fail(request.error);
});

// Writes the files of workspace `id` into `tx`: `changes` ([path, bytes or null], ...)
// put and `removed` (paths) deleted. A put copies its key and value on the page's thread,
// so the records go a batch at a time, each batch in a task of its own of some
// milliseconds (the next one is made when the last request of the one before has
// succeeded, which keeps the transaction open): the 2,253 paths of a folder 1,991 deep,
// 4,000 characters each, held the page for a second in one task, and 10,000 small files
// took as long.
async function writeFiles(tx, id, changes, removed) {
  const files = unwrap(tx.objectStore('files'));  // plain requests: no promise per record
  let since = performance.now();
  let last = null;
  const step = async () => {
    if (performance.now() - since < BATCH_MILLIS) return;
    await finished(last);
    since = performance.now();
  };
  for (const path of removed) {
    last = files.delete([id, path]);
    await step();
  }
  for (const [path, bytes] of changes) {
    last = files.put(stored(bytes), [id, path]);
    await step();
  }
}

export async function listWorkspaces() {
  if (!db) return [];
  const all = await db.getAll('workspaces');
  return all.sort((a, b) => a.created - b.created);
}

export const getSetting = async (name) => (db ? db.get('settings', name) : undefined);
export const putSetting = (name, value) => write(['settings'], (tx) => tx.objectStore('settings').put(value, name));

// A new workspace with its program, folder and first version.
export function addWorkspace(meta, program, folder) {
  return write(['workspaces', 'programs', 'files', 'versions'], (tx) => {
    tx.objectStore('workspaces').put(meta);
    tx.objectStore('programs').put(program, meta.id);
    tx.objectStore('versions').put({ text: program, run: false }, [meta.id, 1]);
    return writeFiles(tx, meta.id, folder, []);
  });
}

export const putMeta = (meta) => write(['workspaces'], (tx) => tx.objectStore('workspaces').put(meta));

export function deleteWorkspace(id) {
  return write(STORES.slice(0, 5), (tx) => {
    tx.objectStore('workspaces').delete(id);
    tx.objectStore('programs').delete(id);
    tx.objectStore('undo').delete(id);
    tx.objectStore('files').delete(within(id));
    tx.objectStore('versions').delete(within(id));
  });
}

// {program, folder, versions: [seq, ...]} of workspace `id`, or null when it is gone.
export async function loadWorkspace(id) {
  if (!db) return null;
  const tx = db.transaction(['programs', 'files', 'versions']);
  const program = await tx.objectStore('programs').get(id);
  if (program === undefined) return null;
  const files = tx.objectStore('files');
  const [paths, contents, versionKeys] = await Promise.all([
    files.getAllKeys(within(id)),
    files.getAll(within(id)),
    tx.objectStore('versions').getAllKeys(within(id)),
  ]);
  const folder = new Map();
  for (let i = 0; i < paths.length; i++) folder.set(paths[i][1], await asBytes(contents[i]));
  return { program, folder, versions: versionKeys.map((key) => key[1]) };
}

export const saveProgram = (id, text) => write(['programs'], (tx) => tx.objectStore('programs').put(text, id));

// A large file goes into storage as its Blob (blobs.js): a Uint8Array is serialized in
// put() itself, holding the page up for a second or more at 50 MB. Read back, it is bytes
// again (asBytes), paired with the Blob it came from.
const stored = (bytes) => (bytes !== null && bytes.length >= LARGE ? blobOf(bytes) : bytes);
const asBytes = (value) => (value instanceof Blob ? bytesOf(value) : value);

// Writes `changes` ([path, bytes or null], ...) and removes `removed` (paths).
export const saveFiles = (id, changes, removed) => write(['files'], (tx) => writeFiles(tx, id, changes, removed));

// Versions of the program: seq numbers only grow; `drop` are the seqs to forget.
export function addVersion(id, seq, version, drop) {
  return write(['versions'], (tx) => {
    const versions = tx.objectStore('versions');
    for (const old of drop) versions.delete([id, old]);
    versions.put(version, [id, seq]);
  });
}

export async function getVersion(id, seq) {
  return db ? db.get('versions', [id, seq]) : undefined;
}

// The folder change that Undo takes back: {restore: [[path, bytes]], remove: [path]}.
export const putUndo = (id, undo) =>
  write(['undo'], (tx) => {
    const store = tx.objectStore('undo');
    if (!undo) store.delete(id);
    else store.put({ ...undo, restore: undo.restore.map(([path, bytes]) => [path, stored(bytes)]) }, id);
  });
export async function getUndo(id) {
  const undo = db ? await db.get('undo', id) : undefined;
  if (!undo) return undefined;
  return { ...undo, restore: await Promise.all(undo.restore.map(async ([path, value]) => [path, await asBytes(value)])) };
}

// What the page kept in localStorage before: [{name, program, packed folder}], once; the
// caller adds them as workspaces and then calls forgetOld().
export function oldSaved() {
  const found = [];
  try {
    for (const [key, name] of [[OLD_KEY, 'Saved work'], [OLD_PREVIOUS_KEY, 'Before the last reset']]) {
      const text = localStorage.getItem(key);
      if (text === null) continue;
      const data = JSON.parse(text);
      if (data && data.v === 1 && typeof data.program === 'string') found.push({ name, program: data.program, folder: data.folder });
    }
  } catch {
    // storage turned off, or a state no longer readable: nothing to bring over
  }
  return found;
}

export function forgetOld() {
  try {
    localStorage.removeItem(OLD_KEY);
    localStorage.removeItem(OLD_PREVIOUS_KEY);
  } catch {
    // nothing to remove
  }
}
