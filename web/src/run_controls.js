// run_controls.js - Run, Stop and Clear output: the program in the editor runs on the
// workspace's folder in the interpreter's worker (runner.js), its output shows as it comes
// (output_pane.js), and what the run changed in the folder goes back into the workspace
// and the Files panel.
import * as ws from './workspace.js';
import { notify } from './notice.js';
import { utf8, changedPaths } from './folder.js';

const $ = (id) => document.getElementById(id);

// `runner` runs, `output` shows, `panel` lists the folder, `showHistory()` shows the
// history's buttons; `hook()` gives the test hook, or null; `ran()` hears of each run's end.
export function wireRunning({ runner, output, panel, showHistory, hook, ran }) {
  let ready = false;

  async function run() {
    if (!ready || runner.running) return;
    const started = performance.now();
    ws.recordVersion(true);  // every version that runs is in the history
    showHistory();
    const meta = ws.state.meta;
    $('run').disabled = true;
    $('stop').disabled = false;
    notify('');
    output.start();
    const testHook = hook();
    const kept = testHook ? { 1: [], 2: [] } : null;
    const result = await runner.run(utf8(ws.state.program), ws.state.folder, (stream, bytes) => {
      kept?.[stream].push(bytes);
      output.add(stream, bytes);
    });
    $('run').disabled = false;
    $('stop').disabled = true;
    if (result.stopped) {
      output.end('stopped');
      notify('Stopped. The folder is as it was before the run.');
    } else if (result.failed) {
      output.end('failed');
      notify(result.failed);
    } else {
      output.end(result.status);
      if (ws.state.meta === meta) {
        ws.applyChanges(result.changes, result.removed);
        panel.show(ws.state.folder, changedPaths(result));
      }
    }
    testHook?.runEnded(result, kept, performance.now() - started);
    ran();
  }

  $('run').addEventListener('click', run);
  $('stop').addEventListener('click', () => runner.stop());
  $('clear-output').addEventListener('click', () => output.clear());

  return {
    run,
    get ready() {
      return ready;
    },
    // The workspace is loaded: Run, off until now, may be pressed.
    setReady() {
      ready = true;
      $('run').disabled = false;
    },
  };
}
