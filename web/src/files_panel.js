// files_panel.js - the Files panel: the folder the program runs in, listed with its
// folders and files (.pellux_store.json too), and the form that adds, edits and renames.
import { textOf, utf8 } from './folder.js';

function sizeText(bytes) {
  if (bytes === null) return 'folder';
  return bytes.length === 1 ? '1 byte' : `${bytes.length} bytes`;
}

function button(label, name, run) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.setAttribute('aria-label', `${label} ${name}`);
  b.addEventListener('click', run);
  return b;
}

// Lists the folder in `list`; `actions` has edit, rename and remove, each given a path.
export function renderFiles(list, folder, actions) {
  list.textContent = '';
  const paths = [...folder.keys()].sort();
  if (paths.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'The folder is empty.';
    list.append(empty);
    return;
  }
  for (const path of paths) {
    const bytes = folder.get(path);
    const item = document.createElement('li');
    item.dataset.path = path;
    item.style.paddingLeft = `${(path.split('/').length - 1) * 1.2}em`;
    const name = document.createElement('span');
    name.className = bytes === null ? 'name folder' : 'name';
    name.textContent = path.split('/').pop() + (bytes === null ? '/' : '');
    name.title = path;
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = sizeText(bytes);
    item.append(name, size);
    // A text box keeps only line feeds, so a file with a carriage return is not edited there.
    const text = bytes === null ? null : textOf(bytes);
    const buttons = document.createElement('span');
    buttons.className = 'actions';
    if (text !== null && !text.includes('\r')) buttons.append(button('Edit', path, () => actions.edit(path)));
    buttons.append(button('Rename', path, () => actions.rename(path)), button('Delete', path, () => actions.remove(path)));
    item.append(buttons);
    list.append(item);
  }
}

// Opens the form. mode: new-file, new-folder, edit or rename; `bytes` the file's contents.
// `onSave({mode, path, from, bytes})` answers null when done, or a message to show.
export function openForm(mode, path, bytes, onSave) {
  const form = document.getElementById('file-form');
  const pathInput = document.getElementById('file-path');
  const text = document.getElementById('file-text');
  const withText = mode === 'new-file' || mode === 'edit';
  form.hidden = false;
  form.dataset.mode = mode;
  pathInput.value = path;
  pathInput.readOnly = mode === 'edit';
  text.hidden = !withText;
  document.getElementById('file-text-label').hidden = !withText;
  text.value = withText ? textOf(bytes) ?? '' : '';
  (mode === 'edit' ? text : pathInput).focus();
  form.onsubmit = (event) => {
    event.preventDefault();
    const problem = onSave({ mode, path: pathInput.value, from: path, bytes: withText ? utf8(text.value) : null });
    if (problem) {
      pathInput.setCustomValidity(problem);
      pathInput.reportValidity();
      return;
    }
    form.hidden = true;
  };
  pathInput.oninput = () => pathInput.setCustomValidity('');
  document.getElementById('file-cancel').onclick = () => {
    form.hidden = true;
  };
}
