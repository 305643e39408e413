// The editor's highlighting rules, as the Vim and VS Code grammars mark these lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tokenize } from '../../src/pellux_syntax.js';

// Each case: a line and its marked pieces as "text:style", in order.
const CASES = [
  ['', []],
  ['  # a comment -> x', ['# a comment -> x:comment']],
  ['#!/usr/bin/env pellux', ['#!/usr/bin/env pellux:comment']],
  ['import(core)', ['import:moduleKeyword', 'core:namespace']],
  ['import(files)  ', ['import:moduleKeyword', 'files:namespace']],
  ['import(net)', ['import(net):invalid']],
  ['say("hi\\n")', ['say:keyword', '"hi:string', '\\n:escape', '":string']],
  ['say("a -> b")', ['say:keyword', '"a :string', '->:invalid', ' b":string']],
  ['say("open', ['say:keyword', '"open:string']],  // the line ends the string
  ['shout("x")', ['shout:invalid', '"x":string']],
  ['say(t)', ['say:keyword', 't:bool']],
  ['set(t, f)', ['set:keyword', 't:variableName', 'f:bool']],
  ['say(-1.5e3)', ['say:keyword', '-1.5e3:number']],
  ['say(0x1A)', ['say:keyword', '0x1A:number']],
  ['say(x1)', ['say:keyword']],
  ['say(name) -> greeting', ['say:keyword', '->:operator', 'greeting:variableName']],
  ['say(x) extra', ['say:keyword', ' extra:invalid']],
  ['say(x) -> 9', ['say:keyword', ' -> 9:invalid']],
  ['comment(any "text" -> here)', ['comment:keyword', 'any "text" :comment', '->:invalid', ' here:comment']],
  ['increment(count)', ['increment:keyword', 'count:variableName']],
];

test('lines are marked as the editor grammars mark them', () => {
  for (const [line, want] of CASES) {
    const got = tokenize(line).map(([from, to, style]) => `${line.slice(from, to)}:${style}`);
    assert.deepEqual(got, want, line);
  }
});

test('spans are in order and never overlap', () => {
  for (const [line] of CASES) {
    let end = 0;
    for (const [from, to] of tokenize(line)) {
      assert.ok(from >= end && to > from, line);
      end = to;
    }
  }
});
