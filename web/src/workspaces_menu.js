// workspaces_menu.js - the Workspaces menu: every workspace by name, the one open chosen;
// and the page's one dialog, which asks for a new name or for a yes before a deletion.
const $ = (id) => document.getElementById(id);

// Fills the menu with `list` ([{id, name}]), `current` chosen.
export function showWorkspaces(list, current) {
  const select = $('workspaces');
  select.textContent = '';
  for (const meta of list) {
    const option = document.createElement('option');
    option.value = meta.id;
    option.textContent = meta.name;
    select.append(option);
  }
  select.value = current;
}

// Asks in the dialog: `question`, with a text box holding `value` when one is given.
// Resolves to the text (or true, without a box) on OK, null on Cancel or Escape.
export function ask(question, value = null) {
  const dialog = $('dialog');
  const input = $('dialog-input');
  const back = document.activeElement;
  $('dialog-text').textContent = question;
  input.hidden = value === null;
  input.required = value !== null;
  input.value = value ?? '';
  dialog.returnValue = '';
  dialog.showModal();
  if (value !== null) input.select();
  else $('dialog-cancel').focus();  // a deletion is never one Enter away
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      back?.focus?.();
      if (dialog.returnValue !== 'ok') resolve(null);
      else resolve(value === null ? true : input.value.trim() || null);
    }, { once: true });
  });
}
