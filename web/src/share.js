// share.js - a share link: the program and the small files of the folder, packed into the
// URL's fragment (#run=...), which never leaves the browser.
//
// The packing: JSON {v: 1, program, files}, compressed as raw deflate (RFC 1951), in
// base64url. fflate packs and unpacks it rather than CompressionStream, whose 'deflate-raw'
// Node.js 18 lacks: the format is the one links have always had, so every link made
// before still opens. A link is untrusted input: whatever it holds becomes text in the
// editor and in the files, never markup, and a fragment too long, or one that does not
// decode to that shape, restores nothing (unshare throws, with one line that says why).
import { deflateSync, Inflate } from 'fflate';
import { packFolder, unpackFolder, PROGRAM_NAME } from './folder.js';

export const PREFIX = '#run=';
export const MAX_FRAGMENT = 64 * 1024;  // characters after the prefix
export const MAX_FILE = 16 * 1024;  // files larger than this stay out of a link
const MAX_UNPACKED = 1024 * 1024;  // the packed text, decompressed

function toBase64Url(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('the link holds characters that are not base64url');
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Fed a few hundred bytes at a time, so that a small link that unpacks to very much is
// refused before it has taken much more memory than the limit: each piece of input can
// give at most about a thousand times its size.
const INFLATE_PIECE = 512;

// The bytes that `packed` (raw deflate) unpacks to; throws once they pass MAX_UNPACKED, or
// on data that is no whole deflate stream.
function inflate(packed) {
  const chunks = [];
  let total = 0;
  const inflater = new Inflate((chunk) => {
    total += chunk.length;
    if (total > MAX_UNPACKED) throw new Error('the link unpacks to more than 1 MiB');
    chunks.push(chunk);
  });
  for (let at = 0; at < packed.length; at += INFLATE_PIECE) {
    inflater.push(packed.subarray(at, at + INFLATE_PIECE), at + INFLATE_PIECE >= packed.length);
  }
  if (packed.length === 0) inflater.push(packed, true);
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// The fragment for `program` (text) and the folder's files of at most MAX_FILE bytes,
// and the paths left out for their size.
export async function share(program, folder) {
  const small = new Map();
  const left = [];
  for (const [path, bytes] of folder) {
    if (path === PROGRAM_NAME) continue;
    if (bytes !== null && bytes.length > MAX_FILE) left.push(path);
    else small.set(path, bytes);
  }
  const json = JSON.stringify({ v: 1, program, files: packFolder(small) });
  const packed = deflateSync(new TextEncoder().encode(json), { level: 9 });
  return { fragment: PREFIX + toBase64Url(packed), left };
}

// Resolves in a task of its own: the page's thread is free in between for what waits.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// { program, folder } from a fragment made by share(); throws an Error whose message says
// in one line why it cannot be restored. Its steps over a link that unpacks to a megabyte
// (unpacking, reading the JSON, checking every path) take a task each.
export async function unshare(fragment) {
  if (!fragment.startsWith(PREFIX)) throw new Error('the link holds no program');
  const body = fragment.slice(PREFIX.length);
  if (body.length > MAX_FRAGMENT) throw new Error('the link is too long (more than 64 KiB)');
  let json;
  try {
    const bytes = inflate(fromBase64Url(body));
    await nextTask();
    json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch (e) {
    throw new Error(`the link cannot be decoded (${e.message})`);
  }
  if (!json || json.v !== 1 || typeof json.program !== 'string') {
    throw new Error('the link does not hold a Pellux program');
  }
  await nextTask();
  const folder = unpackFolder(json.files);
  await nextTask();
  return { program: json.program, folder };
}
