// storage.js - the program and the folder in the browser's storage (localStorage), so that
// they last across reloads as a folder on disk lasts across runs. Also the one earlier
// state that Undo brings back.
import { packFolder, unpackFolder } from './folder.js';

const KEY = 'pellux-playground';
const PREVIOUS_KEY = 'pellux-playground-previous';

function pack({ program, folder }) {
  return JSON.stringify({ v: 1, program, folder: packFolder(folder) });
}

function unpack(text) {
  const data = JSON.parse(text);
  if (!data || data.v !== 1 || typeof data.program !== 'string') throw new Error('not a saved state');
  return { program: data.program, folder: unpackFolder(data.folder) };
}

function read(key) {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : unpack(text);
  } catch {
    return null;  // storage turned off, or a state no longer readable: start afresh
  }
}

// {program, folder} as last saved, or null.
export const loadSaved = () => read(KEY);

// False when the browser refuses to keep it (storage full or turned off).
export function save(workspace) {
  try {
    localStorage.setItem(KEY, pack(workspace));
    return true;
  } catch {
    return false;
  }
}

export function keepPrevious(workspace) {
  try {
    localStorage.setItem(PREVIOUS_KEY, pack(workspace));
  } catch {
    // Too large to keep: Undo then works until the page is closed, from memory.
  }
}

export function takePrevious() {
  const previous = read(PREVIOUS_KEY);
  try {
    localStorage.removeItem(PREVIOUS_KEY);
  } catch {
    // nothing to remove
  }
  return previous;
}

export function hasPrevious() {
  try {
    return localStorage.getItem(PREVIOUS_KEY) !== null;
  } catch {
    return false;
  }
}
