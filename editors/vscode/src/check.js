// check.js - the extension's glue to pellux-check, with no VS Code in it, so that Node's
// test runner reaches all of it: the checker's command line, its run on a document's text,
// its JSON findings turned into ranges of the document, and the debounce that waits for a
// pause in typing.
'use strict';

// The arguments that check a document's text, given on standard input: JSON findings, and
// the document's path for the names they show and for the store's folder.
function checkerArgs(filePath) {
  return ['--format=json', `--name=${filePath}`, '-'];
}

// The UTF-16 index in `lineText` of the byte column `column` (counted from 1 in the line's
// UTF-8 bytes, as pellux-check counts), for VS Code's positions. A column past the line's
// end, or inside a character, goes to the next whole character.
function byteColumnToIndex(lineText, column) {
  let bytes = 0;
  let index = 0;
  while (index < lineText.length && bytes < column - 1) {
    const code = lineText.codePointAt(index);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    index += code >= 0x10000 ? 2 : 1;
  }
  return index;
}

// pellux-check's JSON output, for one document whose lines are `lines`, as plain findings:
// { line (from 0), start, end (UTF-16 indexes in the line), severity ('error' or
// 'warning'), message }. Throws on output that is not the checker's.
function readFindings(jsonText, lines) {
  const found = JSON.parse(jsonText);
  if (!Array.isArray(found)) throw new Error('pellux-check did not print a JSON array');
  return found.map((f) => {
    const line = f.line - 1;
    const text = lines[line] ?? '';
    const start = byteColumnToIndex(text, f.column);
    const end = Math.max(byteColumnToIndex(text, f.end_column), start + 1);
    return { line, start, end, severity: f.severity, message: f.message };
  });
}

// Runs the checker on `text` with `spawn` (child_process.spawn or a stand-in). Resolves to
// its standard output when it exits with 0 or 1 (no error found, or some); rejects with its
// standard error otherwise, or when it cannot be started.
function runChecker(spawn, checkerPath, filePath, text) {
  return new Promise((resolve, reject) => {
    const child = spawn(checkerPath, checkerArgs(filePath), { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (status) => {
      if (status === 0 || status === 1) {
        resolve(Buffer.concat(out).toString('utf8'));
      } else {
        const why = Buffer.concat(err).toString('utf8').trim();
        reject(new Error(`${checkerPath} ended with status ${status}${why ? `: ${why}` : ''}`));
      }
    });
    // A checker that exits before reading everything closes the pipe: nothing to tell.
    child.stdin.on('error', () => {});
    child.stdin.end(text, 'utf8');
  });
}

// Calls `fn(key)` once `ms` milliseconds have passed since the last call for that key (a
// document), so that a check runs at a pause in typing rather than at every key. `timers`
// holds setTimeout and clearTimeout (the global ones, or a test's).
function debouncer(fn, ms, timers = { setTimeout, clearTimeout }) {
  const pending = new Map();
  return {
    schedule(key) {
      if (pending.has(key)) timers.clearTimeout(pending.get(key));
      pending.set(key, timers.setTimeout(() => {
        pending.delete(key);
        fn(key);
      }, ms));
    },
    cancel(key) {
      if (!pending.has(key)) return;
      timers.clearTimeout(pending.get(key));
      pending.delete(key);
    },
  };
}

module.exports = { checkerArgs, byteColumnToIndex, readFindings, runChecker, debouncer };
