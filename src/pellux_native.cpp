// pellux_native.cpp - main and the run loop: the command line, the program file read
// one line at a time, and the exit status.
//
// Line N is executed completely before line N+1 is read; the first failure ends the run.
// Exit status: 0 when the program ran to its end or stopped, 1 when a line failed or the
// program file could not be read to its end, 2 when the command line is wrong or the
// program file cannot be opened.
#include "pellux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static char line[LINE_SIZE];
// Standard output's buffer. The default one of a single block makes every 4 KiB of
// output one system call, which dominates a long run of say or a large read_file.
static char out_buffer[128 * 1024];

// Runs the program file's lines until its end, a stop or a failure. 1 for success.
static int run_lines(FILE *src) {
    while (!stopped) {
        // fgets keeps the newline; a line that did not fit in the buffer has none.
        if (!fgets_unlocked(line, sizeof line, src)) return 1;
        line_number++;
        size_t len = strlen(line);
        if ((len == 0 || line[len - 1] != '\n') && !feof(src)) {
            // A read error is reported once, by the caller; it is not a long line.
            if (!ferror(src)) report("Line %lu: line exceeds native kernel limit\n", line_number);
            return 0;
        }
        char *text = trim(line);
        if (text[0] == '\0' || text[0] == '#') continue;
        if (strncmp(text, "import(", 7) == 0) {
            if (strcmp(text, "import(core)") == 0 || strcmp(text, "import(files)") == 0) continue;
            report("Line %lu: native kernel does not yet implement modules: %s\n", line_number,
                   text);
            return 0;
        }
        if (!execute_statement(text)) return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        report("Usage: %s program.pellux\n", argc > 0 && argv[0] ? argv[0] : "pellux");
        return 2;
    }
    size_t len = strlen(argv[1]);
    if (len >= sizeof source_path) {
        report("Source path is too long\n");
        return 2;
    }
    memcpy(source_path, argv[1], len + 1);
    FILE *src = fopen(source_path, "rb");
    if (!src) {
        perror(source_path);
        return 2;
    }
    // Before the first output. A terminal stays line-buffered, so each line shows when it
    // is said; anything else gets whole buffers. On failure the default buffer stays.
    setvbuf(stdout, out_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof out_buffer);
    int ok = run_lines(src);
    if (ferror(src)) {
        // Nothing after the failed read touches errno before this point. Written like
        // perror, after the output so far.
        report("Reading source: %s\n", strerror(errno));
        ok = 0;
    }
    fclose(src);  // read only: nothing to lose on close
    // A run that would succeed fails when its output never reached its file. After a
    // failed line, that line's message stays the run's one message.
    if (!finish_output() && ok) {
        report("Writing output: %s\n", strerror(errno));
        ok = 0;
    }
    return ok ? 0 : 1;
}
