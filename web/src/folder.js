// folder.js - the folder a program runs in, as data: a Map from a path to the file's
// bytes, or to null for a folder, with parents listed before what they hold. Also the
// packing of a folder into text, for the browser's storage and for share links.

// The program in the editor is written to this file of the folder for each run, and taken
// out again afterwards: `pellux main.pellux`, run in the folder.
export const PROGRAM_NAME = 'main.pellux';

const encoder = new TextEncoder();

export function utf8(text) {
  return encoder.encode(text);
}

// The text of bytes that are valid UTF-8, or null.
export function textOf(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A path a user may give a new file or folder: relative, no empty, "." or ".." part.
export function validPath(path) {
  if (typeof path !== 'string' || path === '' || path.length > 4000) return false;
  if (path.includes('\0')) return false;
  return path.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

// Puts `bytes` (null: a folder) at `path`, with any missing parent folders. 1 on success;
// 0 when a parent is a file or a file stands where a folder is wanted (or the reverse).
export function putEntry(folder, path, bytes) {
  if (!validPath(path)) return false;
  const parts = path.split('/');
  for (let i = 1; i < parts.length; i++) {
    const parent = parts.slice(0, i).join('/');
    if (folder.has(parent) && folder.get(parent) !== null) return false;
  }
  if (folder.has(path) && (folder.get(path) === null) !== (bytes === null)) return false;
  for (let i = 1; i < parts.length; i++) {
    const parent = parts.slice(0, i).join('/');
    if (!folder.has(parent)) folder.set(parent, null);
  }
  folder.set(path, bytes);
  return true;
}

// Removes `path` and, for a folder, everything in it.
export function removeEntry(folder, path) {
  for (const key of [...folder.keys()]) {
    if (key === path || key.startsWith(path + '/')) folder.delete(key);
  }
}

// Moves `from` (and what it holds) to `to`. False when `to` is taken or invalid, or is
// inside `from`.
export function moveEntry(folder, from, to) {
  if (!folder.has(from) || !validPath(to) || folder.has(to) || to.startsWith(from + '/')) {
    return false;
  }
  const moved = [...folder.entries()].filter(([k]) => k === from || k.startsWith(from + '/'));
  const probe = new Map(folder);
  removeEntry(probe, from);
  for (const [key, bytes] of moved) {
    if (!putEntry(probe, to + key.slice(from.length), bytes)) return false;
  }
  folder.clear();
  for (const [key, bytes] of sorted(probe)) folder.set(key, bytes);
  return true;
}

export function sorted(folder) {
  return [...folder.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

// The folder as plain data: [[path, base64 or null], ...].
export function packFolder(folder) {
  return sorted(folder).map(([path, bytes]) => [path, bytes === null ? null : toBase64(bytes)]);
}

// The folder from packFolder's data; throws on anything malformed.
export function unpackFolder(data) {
  if (!Array.isArray(data)) throw new Error('not a list of files');
  const folder = new Map();
  for (const item of data) {
    if (!Array.isArray(item) || item.length !== 2) throw new Error('not a file entry');
    const [path, b64] = item;
    if (b64 !== null && typeof b64 !== 'string') throw new Error('not file contents');
    if (path === PROGRAM_NAME || !putEntry(folder, path, b64 === null ? null : fromBase64(b64))) {
      throw new Error(`not a usable path: ${String(path).slice(0, 80)}`);
    }
  }
  return folder;
}
