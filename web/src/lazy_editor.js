// lazy_editor.js - the editor, loaded once the page can run rather than before: CodeMirror
// is nine tenths of the page's script, its loading holds the page's thread for a few
// hundred milliseconds, and the first run needs only the program, which the workspace
// holds. Until the editor is there, the program is shown as plain text in its place (a
// focusable <pre>; focusing it or pointing at it calls for the editor), its text is kept
// here, and what the page asks of the editor is done once it comes.
//
// `load()` resolves to {createEditor} (editor.js); it is called once `start` resolves or
// the user reaches for the text. `options` are createEditor's. The object returned answers
// as createEditor's does; `ready` resolves once the editor is drawn.
export function lazyEditor(load, host, options, start) {
  let editor = null;
  let text = options.text;
  const waiting = [];  // what was asked before the editor came
  const shown = document.createElement('pre');
  shown.className = 'editor-text';
  shown.tabIndex = 0;
  shown.setAttribute('aria-label', options.label);
  shown.textContent = text;
  host.append(shown);
  let wanted;
  const asked = new Promise((resolve) => {
    wanted = resolve;
  });
  for (const event of ['pointerdown', 'focusin']) host.addEventListener(event, () => wanted(), { once: true });
  const ready = Promise.race([start, asked]).then(load).then(({ createEditor }) => {
    const hadFocus = host.contains(document.activeElement);
    shown.remove();
    editor = createEditor(host, { ...options, text });
    if (hadFocus) editor.focus();
    for (const work of waiting) work();
  });
  const soon = (work) => (editor ? work() : waiting.push(work));
  const keep = (value) => {
    text = value;
    shown.textContent = value;
  };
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
      keep(value);
      options.onChange(value);
    },
    // As the workspace's text: onChange does not hear of it.
    load(value) {
      if (editor) editor.load(value);
      else keep(value);
    },
    focus: () => {
      wanted();
      soon(() => editor.focus());
    },
    goToLine: (n) => {
      wanted();
      soon(() => editor.goToLine(n));
    },
  };
}
