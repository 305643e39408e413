// files_panel.js - the Files panel's list: the folder the program runs in, its folders and
// files (.pellux_store.json too), one row each, in tree order.
//
// Only the rows in sight are in the page, so a folder of ten thousand files draws as fast
// as one of ten; a row stays as it is until its own file changes, so a run that wrote one
// file redraws one row. Each row's name is read out with its full path.
import { textOf, treeSorted } from './folder.js';

// Files larger than this open read-only, showing their first VIEW_BYTES.
export const EDIT_LIMIT = 1024 * 1024;
export const VIEW_BYTES = 64 * 1024;
const MAX_INDENT = 12;  // deeper rows are indented as far as this, and no further
const OVERSCAN = 8;  // rows drawn beyond the edges of the view, for smooth scrolling

export function sizeText(size) {
  if (size < 1024) return size === 1 ? '1 byte' : `${size} bytes`;
  const [value, unit] = size < 1024 * 1024 ? [size / 1024, 'KiB'] : [size / (1024 * 1024), 'MiB'];
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
}

// Editable in the text box: small, UTF-8 and without carriage returns (a text box keeps
// only line feeds).
export function editable(bytes) {
  if (bytes === null || bytes.length > EDIT_LIMIT) return false;
  const text = textOf(bytes);
  return text !== null && !text.includes('\r');
}

function button(label, path, run) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.setAttribute('aria-label', `${label} ${path}`);
  b.addEventListener('click', (event) => run(path, event.currentTarget));
  return b;
}

// The list in `list` (inside the scrolling `box`); `actions` has edit, view, download,
// rename and remove, each called with a path and the button pressed.
export function createFilesPanel(box, list, actions) {
  let folder = new Map();
  let paths = [];
  let rowHeight = 0;
  const rows = new Map();  // path -> {item, index}: the rows in the page
  let empty = null;

  function makeRow(path, bytes) {
    const item = document.createElement('li');
    item.dataset.path = path;
    const depth = path.split('/').length - 1;
    item.style.paddingLeft = `${Math.min(depth, MAX_INDENT) * 1.2 + 0.2}em`;
    const name = document.createElement('span');
    name.className = bytes === null ? 'name folder' : 'name';
    name.title = path;
    const slash = path.lastIndexOf('/');
    if (slash >= 0) {
      // The parent's path is read out, not shown: the indent shows it.
      const parent = document.createElement('span');
      parent.className = 'visually-hidden';
      parent.textContent = path.slice(0, slash + 1);
      name.append(parent);
    }
    name.append(path.slice(slash + 1) + (bytes === null ? '/' : ''));
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = bytes === null ? 'folder' : sizeText(bytes.length);
    const buttons = document.createElement('span');
    buttons.className = 'actions';
    if (bytes !== null) {
      buttons.append(editable(bytes) ? button('Edit', path, actions.edit) : button('View', path, actions.view));
      buttons.append(button('Download', path, actions.download));
    }
    buttons.append(button('Rename', path, actions.rename), button('Delete', path, actions.remove));
    item.append(name, size, buttons);
    return item;
  }

  function measure() {
    if (rowHeight > 0) return;
    const probe = makeRow('x', new Uint8Array(0));
    list.append(probe);
    rowHeight = probe.getBoundingClientRect().height;
    probe.remove();
  }

  // Puts the rows in sight into the page, and takes out the rest.
  function draw() {
    if (paths.length === 0) {
      for (const { item } of rows.values()) item.remove();
      rows.clear();
      list.style.height = '';
      if (!empty) {
        empty = document.createElement('li');
        empty.className = 'empty';
        empty.textContent = 'The folder is empty.';
      }
      list.append(empty);
      return;
    }
    empty?.remove();
    measure();
    if (rowHeight === 0) return;  // not laid out (hidden): drawn when it shows
    list.style.height = `${paths.length * rowHeight}px`;
    const top = Math.max(0, box.scrollTop - list.offsetTop);
    const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
    const last = Math.min(paths.length, Math.ceil((top + box.clientHeight) / rowHeight) + OVERSCAN);
    const keep = new Set(paths.slice(first, last));
    for (const [path, row] of rows) {
      if (!keep.has(path)) {
        row.item.remove();
        rows.delete(path);
      }
    }
    // The rows stand in the page in the order they are shown, so that the keyboard and a
    // screen reader meet them in that order; a row already in its place is not moved.
    let before = null;
    for (let i = first; i < last; i++) {
      const path = paths[i];
      let row = rows.get(path);
      if (!row) {
        row = { item: makeRow(path, folder.get(path)), index: -1 };
        rows.set(path, row);
      }
      if (row.item.previousElementSibling !== before || !row.item.isConnected) {
        if (before) before.after(row.item);
        else list.prepend(row.item);
      }
      before = row.item;
      if (row.index !== i) {
        row.index = i;
        row.item.style.top = `${i * rowHeight}px`;
        row.item.setAttribute('aria-posinset', String(i + 1));
      }
      row.item.setAttribute('aria-setsize', String(paths.length));
    }
  }

  let queued = false;
  box.addEventListener('scroll', () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      draw();
    });
  });

  return {
    // Shows `next`; `changed` (paths, or null for all) are the rows to draw anew.
    show(next, changed = null) {
      const before = folder;
      folder = next;
      if (changed === null) {
        for (const { item } of rows.values()) item.remove();
        rows.clear();
        paths = treeSorted([...next.keys()]);
      } else {
        let added = false;
        for (const path of changed) {
          const row = rows.get(path);
          if (row) {
            row.item.remove();
            rows.delete(path);
          }
          if (before.has(path) !== next.has(path)) added = true;
        }
        if (added) paths = treeSorted([...next.keys()]);
      }
      draw();
    },
    // The row's first button for `path`, once it is scrolled into sight; null when gone.
    focusRow(path) {
      const index = paths.indexOf(path);
      if (index < 0) return false;
      if (!rows.has(path)) {
        box.scrollTop = list.offsetTop + index * rowHeight - box.clientHeight / 2;
        draw();
      }
      const target = rows.get(path)?.item.querySelector('button');
      target?.focus();
      return !!target;
    },
  };
}
