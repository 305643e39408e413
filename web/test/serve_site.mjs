// serve_site.mjs - web/serve.py serving a site on a free port, for the browser tests and the
// benchmark: resolves to {server, origin} once it listens. `quiet`: its standard error (a
// broken pipe for each download that a closed browser cut short) is not shown.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const serveScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'serve.py');

export async function serveSite(dir, { quiet = false } = {}) {
  const server = spawn('python3', [serveScript, '0', dir], { stdio: ['ignore', 'pipe', quiet ? 'ignore' : 'inherit'] });
  const origin = await new Promise((ok, fail) => {
    let said = '';
    server.stdout.on('data', (d) => {
      said += d;
      const m = /http:\/\/[\d.]+:\d+/.exec(said);
      if (m) ok(m[0]);
    });
    server.on('exit', () => fail(new Error('the server did not start')));
  });
  return { server, origin };
}
