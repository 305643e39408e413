// pellux_syntax.js - the Pellux highlighting rules, one line at a time, for the editor.
//
// The same rules as the Vim and VS Code grammars of editors/: a line is blank, a comment,
// one of the two imports, or one command call name(arguments) with an optional
// -> variable. Each line stands alone, so a line's tokens depend on nothing before it.
// tokenize(line) gives [from, to, style] spans, in order and without overlaps; the styles
// are highlighting tag names (comment, keyword, invalid, string, escape, bool, number,
// variableName, operator, moduleKeyword, namespace).

const COMMANDS = new Set([
  'say', 'set', 'delete', 'increment', 'decrement', 'read_file', 'write_file', 'copy_file',
  'rename_file', 'file_exists', 'create_folder', 'store', 'get', 'stop', 'comment',
]);
// Their first argument is a variable name, so t and f are names there.
const NAME_FIRST = new Set(['set', 'store', 'delete', 'increment', 'decrement']);

const NAME = /[A-Za-z_]\w*/y;
const NUMBER =
  /[+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/y;
const isWord = (ch) => ch !== undefined && /[\w.]/.test(ch);

// The spans of a quoted string starting at `start`: the string, its escapes, and any "->"
// inside it (which starts a capture even there, so it is an error). The end of the line
// ends a string that has no closing quote. Returns the index after the string.
function quoted(line, start, out) {
  let i = start + 1;
  let from = start;
  const push = (to) => {
    if (from < to) out.push([from, to, 'string']);
    from = to;
  };
  while (i < line.length && line[i] !== '"') {
    if (line[i] === '\\' && i + 1 < line.length) {
      push(i);
      out.push([i, i + 2, 'escape']);
      i += 2;
      from = i;
    } else if (line.startsWith('->', i)) {
      push(i);
      out.push([i, i + 2, 'invalid']);
      i += 2;
      from = i;
    } else {
      i++;
    }
  }
  if (i < line.length) i++;  // the closing quote
  push(i);
  return i;
}

// The values inside an argument text from `start` to `end`.
function values(line, start, end, nameFirst, out) {
  let i = start;
  let first = nameFirst;
  while (i < end) {
    const ch = line[i];
    if (ch === '"') {
      i = quoted(line, i, out);
      first = false;
      continue;
    }
    if (line.startsWith('->', i)) {
      out.push([i, i + 2, 'invalid']);
      i += 2;
      continue;
    }
    if (!isWord(line[i - 1]) && /[\w.+-]/.test(ch)) {
      if (first && /[A-Za-z_]/.test(ch)) {
        NAME.lastIndex = i;
        const m = NAME.exec(line);
        out.push([i, i + m[0].length, 'variableName']);
        i += m[0].length;
        first = false;
        continue;
      }
      NUMBER.lastIndex = i;
      const num = NUMBER.exec(line);
      if (num && num[0] !== '' && !isWord(line[i + num[0].length]) && /\d/.test(num[0])) {
        out.push([i, i + num[0].length, 'number']);
        i += num[0].length;
        continue;
      }
      if ((ch === 't' || ch === 'f') && !isWord(line[i + 1])) {
        out.push([i, i + 1, 'bool']);
        i++;
        continue;
      }
      NAME.lastIndex = i;
      const word = /[A-Za-z_]/.test(ch) ? NAME.exec(line) : null;
      i += word ? word[0].length : 1;
      continue;
    }
    if (ch === ',') first = false;
    i++;
  }
}

export function tokenize(line) {
  const out = [];
  const lead = line.length - line.trimStart().length;
  const rest = line.slice(lead);
  if (rest === '') return out;
  if (rest.startsWith('#')) {
    out.push([lead, line.length, 'comment']);
    return out;
  }
  if (rest.startsWith('import(')) {
    const ok = /^import\((core|files)\)\s*$/.exec(rest);
    if (!ok) {
      out.push([lead, line.length, 'invalid']);
      return out;
    }
    out.push([lead, lead + 6, 'moduleKeyword']);
    out.push([lead + 7, lead + 7 + ok[1].length, 'namespace']);
    return out;
  }
  const call = /^([A-Za-z_]\w*)\s*\(/.exec(rest);
  if (!call) return out;
  const cmd = call[1];
  out.push([lead, lead + cmd.length, COMMANDS.has(cmd) ? 'keyword' : 'invalid']);
  const open = lead + call[0].length;
  const close = line.lastIndexOf(')');
  const argsEnd = close >= open ? close : line.length;
  // After the last ) stands nothing, or a capture -> name; anything else is an error.
  let tail = [];
  if (close >= open) {
    const after = line.slice(close + 1);
    const capture = /^(\s*)(->)(\s*)([A-Za-z_]\w*)\s*$/.exec(after);
    if (capture) {
      const arrow = close + 1 + capture[1].length;
      const name = arrow + 2 + capture[3].length;
      tail = [[arrow, arrow + 2, 'operator'], [name, name + capture[4].length, 'variableName']];
    } else if (after.trim() !== '') {
      tail = [[close + 1, line.length, 'invalid']];
    }
  }
  if (cmd === 'comment') {
    // comment(anything) does nothing: its text is a comment, but "->" still captures.
    let from = open;
    for (let i = line.indexOf('->', open); i >= 0 && i < argsEnd; i = line.indexOf('->', i + 2)) {
      if (from < i) out.push([from, i, 'comment']);
      out.push([i, i + 2, 'invalid']);
      from = i + 2;
    }
    if (from < argsEnd) out.push([from, argsEnd, 'comment']);
  } else {
    values(line, open, argsEnd, NAME_FIRST.has(cmd), out);
  }
  return out.concat(tail);
}
