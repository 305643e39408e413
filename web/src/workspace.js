// workspace.js - the workspace open in the page: its program, its folder, the program's
// history and the one folder change that Undo takes back, kept in step with storage.js.
//
// The page changes the workspace only through this module, which writes each change as it
// is made: the program on its own, a moment after each edit (never in the keystroke's own
// handler, and never waiting on the folder); the files that a change touched, and no
// others. A write the browser refuses goes to the problem handler, which tells the user;
// what is in memory stays, so nothing is lost while the page is open.
import * as storage from './storage.js';
import { applied } from './folder.js';

// The history keeps the last MAX_VERSIONS versions of the program: one is taken when the
// typing pauses for VERSION_PAUSE ms, and one before each run.
export const MAX_VERSIONS = 100;
const VERSION_PAUSE = 2000;
const PROGRAM_SAVE_DELAY = 150;

export const state = {
  meta: null,  // {id, name, created, example, link}
  program: '',
  folder: new Map(),
  versions: [],  // the seq numbers of the history, oldest first
  at: -1,  // the index in `versions` of the version the program was last equal to
  atText: null,  // that version's text
  undo: null,  // {restore: [[path, bytes]], remove: [path], what}: the last folder change
};

let problem = () => {};
// `handler(message)` hears of every write that failed.
export function onProblem(handler) {
  problem = handler;
}

const pending = new Set();
// Tracks a write; reports it when it fails.
function track(promise, what) {
  const p = promise.then((ok) => {
    if (!ok) problem(what);
    return ok;
  });
  pending.add(p);
  p.finally(() => pending.delete(p));
  return p;
}

// Makes settled() wait for `promise` too (the first example's being stored).
export function hold(promise) {
  pending.add(promise);
  promise.finally(() => pending.delete(promise));
}

// Resolves when every write made so far has ended (the program's too).
export async function settled() {
  await flushProgram();
  while (pending.size > 0) await Promise.all([...pending]);
}

const newId = () => (crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

// A workspace made of `program` and `folder` is added to storage (not opened). Its meta,
// or null when storage refused it.
export async function create({ name, program, folder, example = null, link = null }) {
  const meta = { id: newId(), name, created: Date.now(), example, link };
  return (await track(storage.addWorkspace(meta, program, folder), 'the new workspace')) ? meta : null;
}

// Opens workspace `meta`; false when storage no longer holds it.
export async function open(meta) {
  await settled();
  const loaded = await storage.loadWorkspace(meta.id);
  if (!loaded) return false;
  Object.assign(state, { meta, program: loaded.program, folder: loaded.folder, versions: loaded.versions, at: loaded.versions.length - 1 });
  const last = loaded.versions.length ? await storage.getVersion(meta.id, loaded.versions.at(-1)) : null;
  state.atText = last ? last.text : null;
  const undo = await storage.getUndo(meta.id);
  state.undo = undo ?? null;
  storage.putSetting('current', meta.id);
  if (state.program !== state.atText) await recordVersion(false);
  return true;
}

// A workspace kept in memory alone, when the browser gives the page no storage, or until
// storage opens (keep).
export function openInMemory(meta, program, folder) {
  Object.assign(state, { meta, program, folder, versions: [], at: -1, atText: null, undo: null });
}

// The workspace in memory goes into storage as it is now: its program as the first
// version, its folder, its Undo. It takes its new id at once, so that every write from
// here on goes there (the transaction that adds it comes first), and stays the same object,
// so that a run in progress still hands its changes to it. Resolves to true once stored.
export function keep() {
  const meta = state.meta;
  meta.id = newId();
  meta.created = Date.now();
  Object.assign(state, { versions: [1], at: 0, atText: state.program });
  const writes = [track(storage.addWorkspace({ ...meta }, state.program, state.folder), 'the new workspace')];
  if (state.undo) writes.push(track(storage.putUndo(meta.id, state.undo), 'what Undo needs'));
  storage.putSetting('current', meta.id);
  return Promise.all(writes).then((oks) => oks.every(Boolean));
}

let touchedHandler = () => {};
// `handler()` hears when a workspace that was a share link or an example changes.
export function onTouched(handler) {
  touchedHandler = handler;
}

// A workspace that was shared or loaded as an example stops being that once it changes.
function touched() {
  const meta = state.meta;
  if (!meta || (meta.link === null && meta.example === null)) return;
  meta.link = null;
  meta.example = null;
  if (meta.id !== 'memory') track(storage.putMeta(meta), 'the workspace');
  touchedHandler();
}

export function rename(name) {
  state.meta.name = name;
  return track(storage.putMeta(state.meta), 'the new name');
}

export function setLink(link) {
  state.meta.link = link;
  return track(storage.putMeta(state.meta), 'the workspace');
}

// ---- the program ----
let saveTimer = 0;
let versionTimer = 0;
let programDirty = false;

// The editor's text changed: saved a moment later, and a version taken when typing pauses.
export function programChanged(text) {
  state.program = text;
  programDirty = true;
  touched();
  if (!saveTimer) saveTimer = setTimeout(flushProgram, PROGRAM_SAVE_DELAY);
  clearTimeout(versionTimer);
  versionTimer = setTimeout(() => recordVersion(false), VERSION_PAUSE);
}

export function flushProgram() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  if (!programDirty || !state.meta) return Promise.resolve(true);
  programDirty = false;
  return track(storage.saveProgram(state.meta.id, state.program), 'the program');
}

// Takes the program as a version when it differs from the one it was last equal to. After
// an Undo, an edit goes on from the version undone to: that version is taken again first,
// so that Undo comes back to it, and the later ones stay behind it in the history.
export function recordVersion(run) {
  clearTimeout(versionTimer);
  const text = state.program;
  if (!state.meta || text === state.atText) return Promise.resolve(true);
  const id = state.meta.id;
  const writes = [];
  const add = (version) => {
    const seq = (state.versions.at(-1) ?? 0) + 1;
    state.versions.push(seq);
    const drop = state.versions.length > MAX_VERSIONS ? state.versions.splice(0, state.versions.length - MAX_VERSIONS) : [];
    writes.push(track(storage.addVersion(id, seq, version, drop), 'the program\'s history'));
  };
  if (state.atText !== null && state.at < state.versions.length - 1) add({ text: state.atText, run: false });
  add({ text, run });
  state.at = state.versions.length - 1;
  state.atText = text;
  return Promise.all(writes).then((oks) => oks.every(Boolean));
}

export const canGoBack = () => state.at > 0 || (state.at === 0 && state.program !== state.atText);
export const canGoForward = () => state.at < state.versions.length - 1;

// Steps through the history: -1 to the version before, +1 to the one after. The text of
// the version now shown, or null when there is none that way.
export async function step(direction) {
  if (direction < 0) await recordVersion(false);
  const to = state.at + direction;
  if (to < 0 || to >= state.versions.length) return null;
  const version = await storage.getVersion(state.meta.id, state.versions[to]);
  if (!version) return null;
  state.at = to;
  state.atText = version.text;
  state.program = version.text;
  programDirty = true;
  flushProgram();
  return version.text;
}

// ---- the folder ----

// Applies difference()'s result to the folder. `undoable`: a word for what the change did
// ("the reset"), kept with what Undo needs to take it back; null for a change that is not
// undone (a run's, an edit's). Resolves to true once it is stored.
export function applyChanges(changes, removed, undoable = null) {
  if (changes.length === 0 && removed.length === 0) return Promise.resolve(true);
  const before = state.folder;
  state.folder = applied(before, changes, removed);
  touched();
  const id = state.meta.id;
  const writes = [track(storage.saveFiles(id, changes, removed), 'the files')];
  if (undoable) {
    const restore = removed.map((path) => [path, before.get(path)]);
    const remove = [];
    for (const [path] of changes) {
      if (before.has(path)) restore.push([path, before.get(path)]);
      else remove.push(path);
    }
    state.undo = { restore, remove, what: undoable };
    writes.push(track(storage.putUndo(id, state.undo), 'what Undo needs'));
  }
  return Promise.all(writes).then((oks) => oks.every(Boolean));
}

// Takes back the last undoable folder change; false when there is none.
export function undoFolder() {
  const undo = state.undo;
  if (!undo) return false;
  state.undo = null;
  track(storage.putUndo(state.meta.id, null), 'the workspace');
  applyChanges(undo.restore, undo.remove.filter((path) => state.folder.has(path)));
  return true;
}
