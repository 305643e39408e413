// file_form.js - the Files panel's form: a new file or folder, a file's text to edit, a
// new name, or a large file's first bytes to read. When it closes, the keyboard's focus
// goes back to where it came from in the Files panel.
import { textOf, utf8 } from './folder.js';
import { sizeText, VIEW_BYTES } from './files_panel.js';

const $ = (id) => document.getElementById(id);
let returnFocus = null;  // () => void: puts the focus back in the Files panel

function close() {
  $('file-form').hidden = true;
  $('file-path').setCustomValidity('');
  const back = returnFocus;
  returnFocus = null;
  back?.();
}

// Opens the form. mode: new-file, new-folder, edit, rename or view; `bytes` the file's
// contents. `onSave({mode, path, from, bytes})` resolves to null when done, or to a message
// to show. `back()` puts the focus back when the form closes; `download()` (view) saves the
// whole file.
export function openForm(mode, path, bytes, { onSave, back, download }) {
  const form = $('file-form');
  const pathInput = $('file-path');
  const text = $('file-text');
  const withText = mode === 'new-file' || mode === 'edit' || mode === 'view';
  returnFocus = back;
  form.hidden = false;
  form.dataset.mode = mode;
  pathInput.value = path;
  pathInput.readOnly = mode === 'edit' || mode === 'view';
  pathInput.setCustomValidity('');  // no message left from the form's last use
  text.hidden = !withText;
  text.readOnly = mode === 'view';
  $('file-text-label').hidden = !withText;
  $('file-text-label').textContent = mode === 'view'
    ? `The first ${sizeText(Math.min(VIEW_BYTES, bytes.length))} of ${sizeText(bytes.length)}, read-only`
    : 'Contents';
  $('file-save').hidden = mode === 'view';
  $('file-download').hidden = mode !== 'view';
  $('file-download').onclick = download ?? null;
  if (mode === 'view') {
    text.value = new TextDecoder().decode(bytes.subarray(0, VIEW_BYTES), { stream: true });
  } else {
    text.value = withText ? textOf(bytes) ?? '' : '';
  }
  (mode === 'edit' || mode === 'view' ? text : pathInput).focus();
  form.onsubmit = async (event) => {
    event.preventDefault();
    const problem = await onSave({ mode, path: pathInput.value, from: path, bytes: mode === 'new-file' || mode === 'edit' ? utf8(text.value) : null });
    if (problem) {
      pathInput.setCustomValidity(problem);
      pathInput.reportValidity();
      return;
    }
    close();
  };
  pathInput.oninput = () => pathInput.setCustomValidity('');
  $('file-cancel').onclick = close;
  form.onkeydown = (event) => {
    if (event.key === 'Escape') close();
  };
}
