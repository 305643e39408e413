// link_controls.js - share links: Copy link packs the workspace into the address's
// fragment (share.js), and a link in the address bar, at the start or when it changes,
// opens as a workspace of its own. A link never replaces what the user has.
import * as storage from './storage.js';
import * as ws from './workspace.js';
import { notify } from './notice.js';
import { share, unshare, PREFIX } from './share.js';

const $ = (id) => document.getElementById(id);

// The name of a workspace opened from a link: the program's first comment, if it has one.
function linkName(program) {
  const first = /^\s*#\s*(.+)$/m.exec(program.split('\n', 1)[0]);
  return `Shared: ${first ? first[1].trim().slice(0, 60) : 'a link'}`;
}

// `workspaces` opens and adds workspaces (workspace_controls.js); `folderFree()` as for the
// Files panel; `ready()` is true once the page has started. Returns openLink.
export function wireLinks({ workspaces, folderFree, ready }) {
  $('copy-link').addEventListener('click', async () => {
    await ws.flushProgram();
    const { fragment, left } = await share(ws.state.program, ws.state.folder);
    const url = location.href.split('#')[0] + fragment;
    // In the address bar too, until the workspace changes; replaceState fires no hashchange.
    history.replaceState(null, '', url);
    if (storage.isOpen()) ws.setLink(fragment);
    const field = $('share-url');
    field.hidden = false;
    field.value = url;
    let copied = true;
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      copied = false;
      field.focus();
      field.select();
    }
    const what = left.length ? `; left out for their size: ${left.join(', ')}` : ', with the program and the folder';
    notify(copied ? `Link copied, and in the address bar${what}.` : `Copy the link below (the browser refused to copy it)${what}.`);
  });

  // Opens the link in the address bar, if there is one: the workspace that is that link
  // unchanged, or else a new workspace. True when it opened one.
  async function openLink() {
    const fragment = location.hash;
    if (!fragment.startsWith(PREFIX)) return false;
    if (!folderFree()) return false;
    const same = storage.isOpen() ? (await storage.listWorkspaces()).find((m) => m.link === fragment) : null;
    if (same) {
      if (same.id !== ws.state.meta?.id) await workspaces.openWorkspace(same);
      return true;
    }
    let shared;
    try {
      shared = await unshare(fragment);
    } catch (e) {
      notify(`Nothing restored: ${e.message}.`);
      history.replaceState(null, '', location.pathname + location.search);
      return false;
    }
    const name = linkName(shared.program);
    if (!(await workspaces.addWorkspace({ name, program: shared.program, folder: shared.folder, link: fragment }))) return false;
    notify(`Opened the share link in a new workspace, ${name}. Your other work is in the Workspaces menu.`);
    return true;
  }
  window.addEventListener('hashchange', () => {
    if (ready()) openLink();
  });
  return openLink;
}
