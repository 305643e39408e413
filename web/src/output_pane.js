// output_pane.js - the output of a run: standard output as it is, messages in their own
// colour with their line number as a link to that line, then the exit status. Bytes are
// shown as UTF-8 text; at most MAX_SHOWN bytes of standard output are shown, the rest
// counted. Standard error is always shown whole: it is where the reason for a failure is.
const MAX_SHOWN = 1024 * 1024;

export function createOutput(pre, statusEl, goToLine) {
  let decoders;
  let shown;
  let hidden;

  const append = (stream, text) => {
    if (stream === 1) {
      pre.append(text);
      return;
    }
    // A message: its "Line N:" becomes a button that puts the cursor on line N.
    for (const piece of text.split(/(?<=\n)/)) {
      const span = document.createElement('span');
      span.className = 'err';
      const m = /^Line (\d+):/.exec(piece);
      if (m) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'line-ref';
        button.textContent = `Line ${m[1]}`;
        button.addEventListener('click', () => goToLine(Number(m[1])));
        span.append(button, piece.slice(m[0].length - 1));
      } else {
        span.textContent = piece;
      }
      pre.append(span);
    }
  };

  return {
    start() {
      pre.textContent = '';
      statusEl.textContent = 'running…';
      statusEl.className = 'running';
      decoders = { 1: new TextDecoder(), 2: new TextDecoder() };
      shown = 0;
      hidden = 0;
    },
    add(stream, bytes) {
      if (stream === 2) {
        append(2, decoders[2].decode(bytes, { stream: true }));
        return;
      }
      const room = MAX_SHOWN - shown;
      if (room <= 0) {
        hidden += bytes.length;
        return;
      }
      const part = bytes.length > room ? bytes.subarray(0, room) : bytes;
      hidden += bytes.length - part.length;
      shown += part.length;
      append(stream, decoders[stream].decode(part, { stream: true }));
    },
    clear() {
      pre.textContent = '';
      statusEl.textContent = '';
      statusEl.className = '';
    },
    // `how`: the exit status, 'stopped' or 'failed'.
    end(how) {
      for (const stream of [1, 2]) {
        const rest = decoders[stream].decode();
        if (rest) append(stream, rest);
      }
      if (hidden > 0) {
        const note = document.createElement('span');
        note.className = 'note';
        note.textContent = `\n[${hidden} more bytes of standard output are not shown]\n`;
        pre.append(note);
      }
      if (typeof how === 'number') {
        statusEl.textContent = `exit status ${how}`;
        statusEl.className = how === 0 ? 'ok' : 'bad';
      } else {
        statusEl.textContent = how;
        statusEl.className = 'bad';
      }
    },
  };
}
