// blobs.js - the Blob that holds the same bytes as a large file, made at most once.
//
// A Blob is how a large file travels without the page's thread copying it: the browser
// keeps a Blob's bytes aside, storage writes them later, and a worker gets the Blob
// itself, not a copy of its bytes. A Uint8Array of 50 MB, on the other hand, is copied
// whole, on the page's thread, by every put() into storage and every postMessage(): a
// second or more under load. So each large file's bytes are paired with a Blob: the file
// the user uploaded, the Blob storage read them from, or one that the interpreter's worker
// made. The pairing is kept only while the bytes live (a WeakMap).

// From this size on, a file travels as a Blob.
export const LARGE = 256 * 1024;

const blobs = new WeakMap();

// Pairs `bytes` with `blob`, which holds the same bytes.
export function remember(bytes, blob) {
  if (bytes !== null && bytes.length >= LARGE) blobs.set(bytes, blob);
}

// The Blob paired with `bytes`, made now when there is none (the one copy).
export function blobOf(bytes) {
  let blob = blobs.get(bytes);
  if (!blob) blobs.set(bytes, (blob = new Blob([bytes])));
  return blob;
}

// The Blob paired with `bytes`, or undefined.
export const pairedBlob = (bytes) => blobs.get(bytes);

// The bytes of `blob`, paired with it.
export async function bytesOf(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  remember(bytes, blob);
  return bytes;
}
