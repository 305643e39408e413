// native.mjs - runs the native interpreter as the page runs the module: `pellux main.pellux`
// in a fresh folder holding the given files, and reads the folder back afterwards.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export const PROGRAM_NAME = 'main.pellux';

export function writeFolder(dir, folder) {
  for (const [path, bytes] of [...folder.entries()].sort(([a], [b]) => (a < b ? -1 : 1))) {
    if (bytes === null) mkdirSync(join(dir, path), { recursive: true });
    else {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), bytes);
    }
  }
}

// The folder map of `dir` (paths sorted, parents first), leaving out the program file.
export function readFolder(dir) {
  const folder = new Map();
  const walk = (sub) => {
    for (const name of readdirSync(join(dir, sub)).sort()) {
      const path = sub ? `${sub}/${name}` : name;
      if (path === PROGRAM_NAME) continue;
      if (statSync(join(dir, path)).isDirectory()) {
        folder.set(path, null);
        walk(path);
      } else {
        folder.set(path, new Uint8Array(readFileSync(join(dir, path))));
      }
    }
  };
  walk('');
  return folder;
}

// Runs each program of `programs` in turn in one folder that starts as `folder`.
// Returns the last run's {stdout, stderr, status, folder, millis}.
export function runNative(pellux, programs, folder) {
  const dir = mkdtempSync(join(tmpdir(), 'pellux-web-'));
  try {
    writeFolder(dir, folder);
    let result;
    for (const program of programs) {
      writeFileSync(join(dir, PROGRAM_NAME), program);
      const started = performance.now();
      const run = spawnSync(pellux, [PROGRAM_NAME], { cwd: dir, maxBuffer: 1 << 30 });
      result = {
        stdout: new Uint8Array(run.stdout),
        stderr: new Uint8Array(run.stderr),
        status: run.status,
        millis: performance.now() - started,
      };
    }
    result.folder = readFolder(dir);
    return result;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Runs many one-program cases, each {program, folder}, in one shell: a start of the
// interpreter costs little, a start from Node much more. Returns their results, in order,
// as runNative gives them (without the time taken).
export function runNativeMany(pellux, cases) {
  const dir = mkdtempSync(join(tmpdir(), 'pellux-web-'));
  try {
    const lines = ['cd "$1"'];
    cases.forEach((c, i) => {
      mkdirSync(join(dir, `${i}`, 'work'), { recursive: true });
      writeFolder(join(dir, `${i}`, 'work'), c.folder);
      writeFileSync(join(dir, `${i}`, 'work', PROGRAM_NAME), c.program);
      lines.push(`(cd ${i}/work && exec "$2" ${PROGRAM_NAME} >../out 2>../err </dev/null); echo $? >${i}/status`);
    });
    writeFileSync(join(dir, 'run.sh'), lines.join('\n') + '\n');
    const run = spawnSync('sh', [join(dir, 'run.sh'), dir, pellux], { stdio: 'inherit' });
    if (run.status !== 0) throw new Error(`the native runs stopped: ${run.status ?? run.signal}`);
    return cases.map((c, i) => ({
      stdout: new Uint8Array(readFileSync(join(dir, `${i}`, 'out'))),
      stderr: new Uint8Array(readFileSync(join(dir, `${i}`, 'err'))),
      status: Number(readFileSync(join(dir, `${i}`, 'status'), 'utf8')),
      folder: readFolder(join(dir, `${i}`, 'work')),
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
