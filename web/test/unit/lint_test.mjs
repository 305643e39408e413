// The editor's marks of pellux-check's findings (src/lint.js): byte columns into the
// line's characters, and findings into CodeMirror's diagnostics.
import test from 'node:test';
import assert from 'node:assert';
import { Text } from '@codemirror/state';
import { byteColumnToIndex, toDiagnostics } from '../../src/lint.js';

test('byte columns become the line\'s UTF-16 indexes', () => {
  // é takes 2 bytes and 1 unit, € 3 and 1, 😀 4 and 2.
  const cases = [
    ['say(oops)', 5, 4],
    ['say(é oops)', 8, 6],
    ['say("€") x', 12, 9],
    ['say("😀") -> 9x', 14, 11],
    ['say(x)', 99, 6],
    ['é', 2, 1],
  ];
  for (const [line, column, want] of cases) {
    assert.strictEqual(byteColumnToIndex(line, column), want, `${line} at ${column}`);
  }
});

test('findings become diagnostics at their place in the document', () => {
  const doc = Text.of(['say("é")', 'say(oops)', 'get(k)', 'say()']);
  const findings = [
    { line: 2, column: 5, end_column: 9, severity: 'error', message: 'unknown or unsupported value: oops' },
    { line: 3, column: 5, end_column: 6, severity: 'warning', message: "no variable 'k' here" },
    { line: 4, column: 5, end_column: 6, severity: 'error', message: 'unknown or unsupported value: ' },
    { line: 9, column: 1, end_column: 2, severity: 'error', message: 'past the end' },
  ];
  const start = (n) => doc.line(n).from;
  assert.deepStrictEqual(toDiagnostics(findings, doc), [
    { from: start(2) + 4, to: start(2) + 8, severity: 'error',
      message: 'unknown or unsupported value: oops', source: 'pellux-check' },
    { from: start(3) + 4, to: start(3) + 5, severity: 'warning',
      message: "no variable 'k' here", source: 'pellux-check' },
    { from: start(4) + 4, to: start(4) + 5, severity: 'error',
      message: 'unknown or unsupported value: ', source: 'pellux-check' },
  ]);
});
