"""Serves the playground's site on localhost, with the headers the page relies on.

Usage: python3 web/serve.py PORT SITE_DIR   (PORT 0: any free port)
Prints the address once it listens. Static files only: nothing runs on the server.
"""
import functools
import http.server
import sys

# Only the page's own scripts run, and WebAssembly compiles; nothing is fetched from
# another origin. index.html carries the same policy, for hosts that send no headers.
CSP = ("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
       "connect-src 'self'; style-src 'self'; img-src 'self'; base-uri 'none'; "
       "form-action 'none'; frame-ancestors 'none'")


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.txt': 'text/plain; charset=utf-8'}

    def end_headers(self):
        self.send_header('Content-Security-Policy', CSP)
        # A page of another site that opens this one keeps no hold on its window: it
        # cannot move it to another share link, or read what it shows.
        self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
        self.send_header('X-Content-Type-Options', 'nosniff')
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def log_message(self, *args):
        pass  # one line per request is noise here


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    port, site = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(Handler, directory=site)
    with http.server.ThreadingHTTPServer(('127.0.0.1', port), handler) as server:
        print(f'Serving the Pellux playground at http://127.0.0.1:{server.server_address[1]}/ '
              '(Ctrl+C stops it)', flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
