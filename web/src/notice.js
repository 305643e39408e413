// notice.js - the page's one line of news under the editor (a live region, read out when
// it changes), with an optional button: "Undo", "Download workspace".
const notice = () => document.getElementById('notice');

// Shows `text`; `action` {label, run} adds a button after it.
export function notify(text, action) {
  const line = notice();
  line.textContent = text;
  if (action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = action.label;
    button.addEventListener('click', action.run);
    line.append(' ', button);
  }
}
