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

// A path a user may give a new file or folder: relative, no empty, "." or ".." part. One
// pass of a pattern: split into its parts, a path 2,000 folders deep made 2,000 strings.
const BAD_PART = /(?:^|\/)\.{0,2}(?:\/|$)/;
export function validPath(path) {
  if (typeof path !== 'string' || path === '' || path.length > 4000) return false;
  return !path.includes('\0') && !BAD_PART.test(path);
}

// True for the program's own name and any path under it: the program is written there for
// each run, over whatever the folder held.
export const reservedPath = (path) => path === PROGRAM_NAME || path.startsWith(PROGRAM_NAME + '/');

// Puts `bytes` (null: a folder) at `path`, with any missing parent folders. True on success;
// false, with the folder unchanged, when a parent is a file, a file stands where a folder is
// wanted (or the reverse), or the path is the program's. Only the missing parents are
// visited: the folder already holds every parent of what it holds.
export function putEntry(folder, path, bytes) {
  if (!validPath(path) || reservedPath(path)) return false;
  if (folder.has(path) && (folder.get(path) === null) !== (bytes === null)) return false;
  const missing = [];
  for (let end = path.lastIndexOf('/'); end > 0; end = path.lastIndexOf('/', end - 1)) {
    const parent = path.slice(0, end);
    if (folder.has(parent)) {
      if (folder.get(parent) !== null) return false;
      break;
    }
    missing.push(parent);
  }
  for (let i = missing.length - 1; i >= 0; i--) folder.set(missing[i], null);
  folder.set(path, bytes);
  return true;
}

// Removes `path` and, for a folder, everything in it.
export function removeEntry(folder, path) {
  for (const key of [...folder.keys()]) {
    if (key === path || key.startsWith(path + '/')) folder.delete(key);
  }
}

// Moves `from` (and what it holds) to `to`. False, with the folder unchanged, when `to` is
// taken or invalid, or is inside `from`.
export function moveEntry(folder, from, to) {
  if (!folder.has(from) || !validPath(to) || reservedPath(to) || folder.has(to) || to.startsWith(from + '/')) {
    return false;
  }
  const probe = new Map(folder);
  removeEntry(probe, from);
  for (const [key, bytes] of folder) {
    if (key !== from && !key.startsWith(from + '/')) continue;
    if (!putEntry(probe, to + key.slice(from.length), bytes)) return false;
  }
  folder.clear();
  for (const [key, bytes] of probe) folder.set(key, bytes);
  return true;
}

// Orders paths as a tree is read: a folder, then what it holds, then its next sibling
// ("a", "a/b", "a.txt"), which plain string order would not give ("a.txt" < "a/b").
export function treeOrder(a, b) {
  const x = treeKey(a);
  const y = treeKey(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A path's key in tree order: '/' made the lowest character (no valid path holds NUL), so
// that the engine's own string comparison gives the order.
const treeKey = (path) => path.replaceAll('/', '\0');

// `paths` sorted in tree order, in time linear in their length: each folder's names are
// sorted among themselves (a name holds no '/', so plain order is tree order there), and
// the tree is walked. Keys for treeOrder cost seconds on a folder 2,000 deep: each of its
// paths shares thousands of characters with the others, and the engine builds a key of
// thousands of '/'s replaced one piece at a time. Paths whose folder is not among them
// (a folder map always holds it) are sorted by treeOrder instead.
export function treeSorted(paths) {
  const names = new Map();  // a folder's path ('' for the top) -> the names in it
  for (const path of paths) {
    const slash = path.lastIndexOf('/');
    const parent = slash < 0 ? '' : path.slice(0, slash);
    let list = names.get(parent);
    if (!list) names.set(parent, (list = []));
    list.push(slash < 0 ? path : path.slice(slash + 1));
  }
  const out = [];
  // A walk without recursion: a folder 2,000 deep is 2,000 levels.
  const stack = [{ prefix: '', list: (names.get('') ?? []).sort(), at: 0 }];
  while (stack.length > 0) {
    const level = stack.at(-1);
    if (level.at === level.list.length) {
      stack.pop();
      continue;
    }
    const path = level.prefix + level.list[level.at++];
    out.push(path);
    const inside = names.get(path);
    if (inside) stack.push({ prefix: path + '/', list: inside.sort(), at: 0 });
  }
  return out.length === paths.length ? out : [...paths].sort(treeOrder);
}

function sameBytes(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// What turns folder `before` into `after`: changes [[path, bytes or null], ...] in the
// order of `after` (parents first), and the paths removed.
export function difference(before, after) {
  const changes = [];
  for (const [path, bytes] of after) {
    const old = before.get(path);
    if (old === undefined || (old === null) !== (bytes === null) || (bytes !== null && !sameBytes(old, bytes))) {
      changes.push([path, bytes]);
    }
  }
  const removed = [];
  for (const path of before.keys()) if (!after.has(path)) removed.push(path);
  return { changes, removed };
}

// The paths that difference()'s result (or a run's, of the same shape) touches.
export const changedPaths = ({ changes, removed }) => [...changes.map(([path]) => path), ...removed];

// A copy of `folder` with difference()'s result applied.
export function applied(folder, changes, removed) {
  const out = new Map(folder);
  for (const path of removed) out.delete(path);
  for (const [path, bytes] of changes) out.set(path, bytes);
  return out;
}

export function sorted(folder) {
  return treeSorted([...folder.keys()]).map((path) => [path, folder.get(path)]);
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
    if (!putEntry(folder, path, b64 === null ? null : fromBase64(b64))) {
      throw new Error(`not a usable path: ${String(path).slice(0, 80)}`);
    }
  }
  return folder;
}
