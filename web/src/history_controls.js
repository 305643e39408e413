// history_controls.js - the Undo and Redo buttons of the program: they step through the
// workspace's history of the program (workspace.js) and load the version into the editor.
import * as ws from './workspace.js';

const $ = (id) => document.getElementById(id);

// Wires the buttons to `editor`; the function that shows which steps there are, called
// after every change of the program or of the workspace.
export function wireHistory(editor) {
  const show = () => {
    $('undo').disabled = !ws.canGoBack();
    $('redo').disabled = !ws.canGoForward();
  };
  const step = async (direction) => {
    const text = await ws.step(direction);
    if (text !== null) editor.load(text);
    show();
  };
  $('undo').addEventListener('click', () => step(-1));
  $('redo').addEventListener('click', () => step(1));
  return show;
}
