// test_hook.js - what the browser tests read and drive (window.__pellux): the bytes of the
// last run, the folder, and a way to put a program and a folder in place without typing
// them. Built into the test bundle only (build.mjs --test); the site that is served has none.
import { packFolder, unpackFolder, toBase64 } from './folder.js';
import { listWorkspaces } from './storage.js';

function joined(chunks) {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return toBase64(out);
}

export function installTestHook({ editor, ws, changeFolder }) {
  const hook = {
    runs: 0,
    firstResultMillis: null,
    lastRun: null,
    folder: () => packFolder(ws.state.folder),
    program: () => editor.text,
    // Types `program` over the editor's text and puts the packed folder in place (null
    // keeps the folder); resolves once both are stored.
    async load(program, packed) {
      editor.text = program;
      if (packed) await changeFolder(unpackFolder(packed), null);
      await ws.settled();
    },
    settled: () => ws.settled(),
    recordVersion: () => ws.recordVersion(false),
    workspaces: async () => (await listWorkspaces()).map((meta) => meta.name),
    current: () => ws.state.meta.name,
    runEnded(result, kept, wallMillis) {
      // performance.now() counts from the start of the page's loading.
      if (hook.firstResultMillis === null) hook.firstResultMillis = performance.now();
      hook.lastRun = {
        stdout: joined(kept[1]),
        stderr: joined(kept[2]),
        status: result.status ?? null,
        stopped: !!result.stopped,
        millis: result.millis,
        wallMillis,
      };
      hook.runs++;
    },
  };
  window.__pellux = hook;
  return hook;
}
