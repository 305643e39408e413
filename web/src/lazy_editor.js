// lazy_editor.js - the editor, loaded while the page starts rather than before it:
// CodeMirror is nine tenths of the page's script, and the first run needs only the
// program, which the workspace holds. Until the editor is there, its text is kept here,
// and what the page asks of it is done once it comes.
//
// `load()` resolves to {createEditor} (editor.js); `options` are createEditor's. The
// object returned answers as createEditor's does, and `ready` resolves once the editor
// is drawn.
export function lazyEditor(load, host, options) {
  let editor = null;
  let text = options.text;
  const waiting = [];  // what was asked before the editor came
  const ready = load().then(({ createEditor }) => {
    editor = createEditor(host, { ...options, text });
    for (const work of waiting) work();
  });
  const soon = (work) => (editor ? work() : waiting.push(work));
  return {
    ready,
    get text() {
      return editor ? editor.text : text;
    },
    // As an edit: onChange hears of it.
    set text(value) {
      if (editor) {
        editor.text = value;
        return;
      }
      text = value;
      options.onChange(value);
    },
    // As the workspace's text: onChange does not hear of it.
    load(value) {
      if (editor) editor.load(value);
      else text = value;
    },
    focus: () => soon(() => editor.focus()),
    goToLine: (n) => soon(() => editor.goToLine(n)),
  };
}
