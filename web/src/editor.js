// editor.js - the program editor: CodeMirror 6 with the Pellux highlighting of
// pellux_syntax.js. Ctrl+Enter (Cmd+Enter) runs the program. Tab is left to the page, so
// the keyboard moves on from the editor; Escape first, as CodeMirror expects.
import { EditorState } from '@codemirror/state';
import {
  EditorView,
  keymap,
  lineNumbers,
  highlightActiveLine,
  highlightActiveLineGutter,
  drawSelection,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { tokenize } from './pellux_syntax.js';

// The line's spans are worked out once, at its start, and handed out one by one.
const pellux = StreamLanguage.define({
  name: 'pellux',
  startState: () => ({ spans: [], next: 0 }),
  copyState: (s) => ({ spans: s.spans, next: s.next }),
  token(stream, state) {
    if (stream.sol()) {
      state.spans = tokenize(stream.string);
      state.next = 0;
    }
    while (state.next < state.spans.length && state.spans[state.next][1] <= stream.pos) state.next++;
    const span = state.spans[state.next];
    if (!span) {
      stream.skipToEnd();
      return null;
    }
    if (span[0] > stream.pos) {
      stream.pos = span[0];
      return null;
    }
    stream.pos = span[1];
    state.next++;
    return span[2];
  },
});

// The colours are the page's (style.css), so that they follow its light or dark theme;
// each keeps a contrast of at least 4.5:1 on the editor's background (WCAG AA).
const style = HighlightStyle.define([
  { tag: tags.comment, color: 'var(--hl-comment)', fontStyle: 'italic' },
  { tag: tags.keyword, color: 'var(--hl-keyword)', fontWeight: 'bold' },
  { tag: [tags.moduleKeyword, tags.namespace], color: 'var(--hl-module)' },
  { tag: tags.string, color: 'var(--hl-string)' },
  { tag: tags.escape, color: 'var(--hl-escape)', fontWeight: 'bold' },
  { tag: [tags.number, tags.bool], color: 'var(--hl-number)' },
  { tag: tags.variableName, color: 'var(--hl-variable)' },
  { tag: tags.operator, color: 'var(--hl-operator)', fontWeight: 'bold' },
  { tag: tags.invalid, color: 'var(--err)', textDecoration: 'underline wavy var(--err)' },
]);

// The page's own look for the editor, in the same style sheet as CodeMirror's.
const theme = EditorView.theme({
  '&': { height: '100%', fontSize: '0.95rem', backgroundColor: 'var(--bg)', color: 'var(--fg)' },
  '.cm-content': { caretColor: 'var(--fg)' },
  '.cm-cursor': { borderLeftColor: 'var(--fg)' },
  '.cm-scroller': { fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace' },
  '.cm-gutters': { backgroundColor: 'var(--panel)', color: 'var(--muted)', borderRight: '1px solid var(--line)' },
  '.cm-activeLine': { backgroundColor: 'var(--hover)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--active-gutter)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: 'var(--selection)' },
  '&.cm-focused': { outline: '3px solid #f59e0b' },
});

// The editor lives in a shadow root of `host`: there CodeMirror puts its styles in a
// constructed style sheet, which the page's Content-Security-Policy allows; in the
// document itself it would add a <style> element, which that policy refuses. `more` holds
// further extensions (the checker's marks).
export function createEditor(host, { text, onChange, onRun, label, more = [] }) {
  const root = host.attachShadow({ mode: 'open' });
  const extensions = [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightActiveLine(),
    drawSelection(),
    history(),
    pellux,
    syntaxHighlighting(style),
    theme,
    keymap.of([{ key: 'Mod-Enter', run: () => (onRun(), true) }, ...defaultKeymap, ...historyKeymap]),
    EditorView.contentAttributes.of({ 'aria-label': label }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) onChange(update.state.doc.toString());
    }),
    ...more,
  ];
  const view = new EditorView({ root, parent: root, state: EditorState.create({ doc: text, extensions }) });
  return {
    view,
    get text() {
      return view.state.doc.toString();
    },
    // Shows `value` as a text of its own: the editor's undo starts afresh, and onChange is
    // not called (the text came from the workspace, which has it already).
    load(value) {
      view.setState(EditorState.create({ doc: value, extensions }));
    },
    // Replaces the text as an edit would: undoable, and onChange hears of it.
    set text(value) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value } });
    },
    focus: () => view.focus(),
    // Puts the cursor on line `n` (1-based), as a message names it.
    goToLine(n) {
      const line = view.state.doc.line(Math.min(Math.max(1, n), view.state.doc.lines));
      view.dispatch({ selection: { anchor: line.from }, scrollIntoView: true });
      view.focus();
    },
  };
}
