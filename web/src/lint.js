// lint.js - the editor's marks of what pellux-check finds: as the user types, the text
// goes to the checker (its own WebAssembly module, in a worker of its own: check_worker.js)
// and each finding comes back as an underline, a mark in the gutter and its message on
// hover (@codemirror/lint). The marks never stop a run: a program with errors still runs
// when the user asks.
import { EditorView } from '@codemirror/view';
import { linter, lintGutter } from '@codemirror/lint';

// The UTF-16 index in `lineText` of the byte column `column` (from 1, counted in the line's
// UTF-8 bytes, as the checker counts). Past the end it is the end; inside a character, the
// next whole one.
export function byteColumnToIndex(lineText, column) {
  let bytes = 0;
  let index = 0;
  while (index < lineText.length && bytes < column - 1) {
    const code = lineText.codePointAt(index);
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    index += code >= 0x10000 ? 2 : 1;
  }
  return index;
}

// The checker's findings as CodeMirror's diagnostics for `doc`: each from its column to its
// end column on its line, at least one character long where the line has one.
export function toDiagnostics(findings, doc) {
  return findings.filter((f) => f.line >= 1 && f.line <= doc.lines).map((f) => {
    const line = doc.line(f.line);
    const from = line.from + byteColumnToIndex(line.text, f.column);
    const end = line.from + byteColumnToIndex(line.text, f.end_column);
    const to = Math.max(Math.min(Math.max(end, from + 1), line.to), from);
    return { from, to, severity: f.severity, message: f.message, source: 'pellux-check' };
  });
}

// CodeMirror draws its marks with SVG images in data: URLs, which the page's
// Content-Security-Policy refuses (img-src 'self'); these are drawn with CSS alone, in the
// page's colours.
const marks = EditorView.theme({
  '.cm-lintRange-error': { backgroundImage: 'none', textDecoration: 'underline wavy var(--err)' },
  '.cm-lintRange-warning': { backgroundImage: 'none', textDecoration: 'underline wavy var(--warn)' },
  '.cm-lint-marker': { content: 'normal', width: '0.7em', height: '0.7em', borderRadius: '50%' },
  '.cm-lint-marker-error': { backgroundColor: 'var(--err)' },
  '.cm-lint-marker-warning': { backgroundColor: 'var(--warn)', borderRadius: '0' },
  '.cm-diagnostic-error': { borderLeftColor: 'var(--err)' },
  '.cm-diagnostic-warning': { borderLeftColor: 'var(--warn)' },
});

// The lint extension for the editor. The checker's worker starts when `gate` resolves,
// and its module (`modulePromise`) is handed to it; a text is checked `delay` ms after the
// last change, once the worker is there. A checker that cannot run marks nothing.
export function pelluxLint(workerUrl, modulePromise, { delay = 20, gate = Promise.resolve() } = {}) {
  let worker = null;
  const started = gate.then(() => {
    worker = new Worker(workerUrl, { type: 'module' });
    worker.onmessage = ({ data }) => {
      const answer = waiting.get(data.id);
      waiting.delete(data.id);
      if (answer) answer(data);
    };
    modulePromise.then(
      (module) => worker.postMessage({ module }),
      (e) => worker.postMessage({ moduleFailed: String(e.message || e) }),
    );
  });
  const waiting = new Map();
  let next = 1;
  const check = async (text) => {
    await started;
    return new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      worker.postMessage({ check: { id, text } });
    });
  };
  const source = async (view) => {
    const doc = view.state.doc;
    const answer = await check(doc.toString());
    return answer.findings ? toDiagnostics(answer.findings, doc) : [];
  };
  return [linter(source, { delay }), lintGutter(), marks];
}
