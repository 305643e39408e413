// Tests of the extension's glue to pellux-check (src/check.js) with Node's test runner:
// the arguments, the JSON findings read into ranges of the document, the run of a checker
// (a stand-in, and the real one when PELLUX_CHECK names it), and the debounce.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { EventEmitter } = require('node:events');
const { spawn } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const {
  checkerArgs, byteColumnToIndex, readFindings, runChecker, debouncer,
} = require('../src/check');

test('the checker reads the text on standard input, named as the document', () => {
  assert.deepStrictEqual(checkerArgs('/home/ada/jobs/backup.pellux'),
    ['--format=json', '--name=/home/ada/jobs/backup.pellux', '-']);
});

test('byte columns become UTF-16 indexes of the line', () => {
  // é takes 2 bytes and 1 unit; € 3 bytes and 1 unit; 😀 4 bytes and 2 units.
  const cases = [
    ['say(oops)', 5, 4],
    ['say(é oops)', 8, 6],
    ['say("€") x', 12, 9],
    ['say("😀") -> 9x', 14, 11],
    ['say(x)', 99, 6],   // past the end: the end
    ['é', 2, 1],          // inside a character: the next whole one
  ];
  for (const [line, column, want] of cases) {
    assert.strictEqual(byteColumnToIndex(line, column), want, `${line} at ${column}`);
  }
});

test('JSON findings become ranges with their severity and message', () => {
  const lines = ['say("€")', 'say(oops) ', 'get(k)', 'say()'];
  const json = JSON.stringify([
    { file: 'a.pellux', line: 2, column: 5, end_column: 9, severity: 'error',
      message: 'unknown or unsupported value: oops' },
    { file: 'a.pellux', line: 3, column: 5, end_column: 6, severity: 'warning',
      message: "no variable 'k' here" },
    { file: 'a.pellux', line: 4, column: 5, end_column: 6, severity: 'error',
      message: 'unknown or unsupported value: ' },
  ]);
  assert.deepStrictEqual(readFindings(json, lines), [
    { line: 1, start: 4, end: 8, severity: 'error', message: 'unknown or unsupported value: oops' },
    { line: 2, start: 4, end: 5, severity: 'warning', message: "no variable 'k' here" },
    // A fault at the end of the line still covers one character.
    { line: 3, start: 4, end: 5, severity: 'error', message: 'unknown or unsupported value: ' },
  ]);
  assert.deepStrictEqual(readFindings('[]\n', lines), []);
  assert.throws(() => readFindings('{"line": 1}', lines), /JSON array/);
  assert.throws(() => readFindings('Usage: pellux-check', lines));
});

// A stand-in for child_process.spawn: records what it was given, and exits as told.
function fakeSpawn(status, stdout, stderr = '') {
  const calls = [];
  const spawnFake = (file, args) => {
    const child = new EventEmitter();
    child.stdout = new EventEmitter();
    child.stderr = new EventEmitter();
    const input = [];
    child.stdin = Object.assign(new EventEmitter(), {
      end(text) {
        input.push(text);
        process.nextTick(() => {
          if (stdout) child.stdout.emit('data', Buffer.from(stdout));
          if (stderr) child.stderr.emit('data', Buffer.from(stderr));
          child.emit('close', status);
        });
      },
    });
    calls.push({ file, args, input });
    return child;
  };
  return { spawnFake, calls };
}

test('a run gives the output when the checker says 0 or 1, and fails otherwise', async () => {
  const found = fakeSpawn(1, '[\n{"line": 1}\n]\n');
  assert.strictEqual(await runChecker(found.spawnFake, 'pc', 'p.pellux', 'say(x)\n'),
    '[\n{"line": 1}\n]\n');
  assert.deepStrictEqual(found.calls, [{ file: 'pc', args: checkerArgs('p.pellux'),
    input: ['say(x)\n'] }]);
  assert.strictEqual(await runChecker(fakeSpawn(0, '[]\n').spawnFake, 'pc', 'p', ''), '[]\n');
  await assert.rejects(runChecker(fakeSpawn(2, '', 'Usage: pellux-check\n').spawnFake, 'pc', 'p', ''),
    /status 2: Usage: pellux-check/);
  const missing = (file) => {
    const child = new EventEmitter();
    child.stdout = new EventEmitter();
    child.stderr = new EventEmitter();
    child.stdin = Object.assign(new EventEmitter(), { end() {} });
    process.nextTick(() => child.emit('error', new Error(`spawn ${file} ENOENT`)));
    return child;
  };
  await assert.rejects(runChecker(missing, 'nowhere', 'p', ''), /ENOENT/);
});

// Timers that run only when the test says: a list of [due, fn], and a clock.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) { due.set(next, [now + ms, fn]); return next++; },
    clearTimeout(id) { due.delete(id); },
    advance(ms) {
      now += ms;
      for (const [id, [at, fn]] of [...due].sort((a, b) => a[1][0] - b[1][0])) {
        if (at <= now) { due.delete(id); fn(); }
      }
    },
  };
}

test('a check runs once, at the first pause of its document', () => {
  const timers = fakeTimers();
  const ran = [];
  const pause = debouncer((key) => ran.push(key), 300, timers);
  pause.schedule('a');
  timers.advance(200);
  pause.schedule('a');      // a key press within the pause starts it again
  pause.schedule('b');
  timers.advance(200);
  assert.deepStrictEqual(ran, []);
  timers.advance(100);
  assert.deepStrictEqual(ran, ['a', 'b']);
  pause.schedule('a');
  pause.cancel('a');        // a document closed in the pause is not checked
  timers.advance(1000);
  assert.deepStrictEqual(ran, ['a', 'b']);
});

// The real checker, when the test script names it: the glue end to end, a document with
// a character of several bytes before the fault.
const checker = process.env.PELLUX_CHECK;
test('the real pellux-check, through the glue', { skip: !checker && 'PELLUX_CHECK is not set' }, async () => {
  const text = 'say("é")\r\nsay(oops)\nget(k)\nsay("é", nope)\n';
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'pellux-vscode-'));
  try {
    const out = await runChecker(spawn, checker, path.join(dir, 'doc.pellux'), text);
    const found = readFindings(out, text.split(/\r?\n/));
    assert.deepStrictEqual(found.map((f) => [f.line, f.start, f.end, f.severity]), [
      [1, 4, 8, 'error'],
      [2, 4, 5, 'warning'],
      [3, 4, 13, 'error'],
    ]);
    assert.strictEqual(found[0].message, 'unknown or unsupported value: oops');
    assert.strictEqual(found[2].message, 'unknown or unsupported value: "é", nope');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
