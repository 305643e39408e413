// pellux_native.cpp - main and the run loop: the command line, the program file read
// one line at a time, and the exit status.
//
// Line N is executed completely before line N+1 is read; the first failure ends the run.
// Exit status: 0 when the program ran to its end or stopped, 1 when a line failed or the
// program file could not be read to its end, 2 when the command line is wrong or the
// program file cannot be opened.
//
// The program file is read in large blocks, and each line is run where it lies in the
// block. A line is what one fgets of LINE_SIZE bytes would give: up to and including the
// first newline, at most LINE_SIZE - 1 bytes. Reading ahead in a buffer is what a stream
// does too; a read is made only when the line being read goes past what is buffered.
#include "pellux.h"
#include "platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr size_t BLOCK_SIZE = (size_t)64 * 1024;

// The unread part of the program file is block[line_start, block_end). A line that runs
// past the end of a block is moved to the front before the next read, so the room behind
// a block holds the longest line and the NUL after a last line without newline.
static char block[BLOCK_SIZE + LINE_SIZE];
static size_t line_start;
static size_t block_end;
// The first NUL byte in block[line_start, block_end), or block_end when there is none.
// Each new block is searched once, so a line's test for a NUL is one comparison; a line
// that holds one ends the run, so this never has to look past it.
static size_t first_nul;
static int source_ended;  // a read met the end of the file; it is not read again
static int source_errno;  // error number of a failed read of the program file, or 0

enum { NO_LINE, LINE_READ, LINE_TOO_LONG };

// Moves the unread bytes to the front of the block and reads up to a block more behind
// them. 0 after a read error, whose error number is kept for the report at the end.
static int read_more(int fd) {
    if (line_start > 0) {
        memmove(block, block + line_start, block_end - line_start);
        block_end -= line_start;
        first_nul -= line_start;
        line_start = 0;
    }
    ssize_t got = read(fd, block + block_end, BLOCK_SIZE);
    if (got < 0) {
        source_errno = errno != 0 ? errno : EIO;
        return 0;
    }
    if (got == 0) source_ended = 1;
    if (first_nul == block_end) {
        const char *nul = (const char *)memchr(block + block_end, '\0', (size_t)got);
        first_nul = nul ? (size_t)(nul - block) : block_end + (size_t)got;
    }
    block_end += (size_t)got;
    return 1;
}

// The next line of the program file, without its newline and cut at its first NUL byte,
// NUL-terminated in place, in *line and *len. NO_LINE at the end of the file or after a
// read error. LINE_TOO_LONG for a line that holds no newline within LINE_SIZE - 1 bytes,
// or whose text a NUL byte ends before its newline, unless it is the file's last line.
static int next_line(int fd, char **line, size_t *len) {
    for (;;) {
        char *start = block + line_start;
        size_t avail = block_end - line_start;
        size_t look = avail < LINE_SIZE - 1 ? avail : LINE_SIZE - 1;
        char *newline = (char *)memchr(start, '\n', look);
        if (newline) {
            size_t n = (size_t)(newline - start);
            if (first_nul < line_start + n) return LINE_TOO_LONG;
            line_start += n + 1;
            *newline = '\0';
            *line = start;
            *len = n;
            return LINE_READ;
        }
        if (avail >= LINE_SIZE - 1) return LINE_TOO_LONG;
        if (source_ended) {
            if (avail == 0) return NO_LINE;
            // The last line, without newline: its text ends at its first NUL byte, if any.
            line_start = block_end;
            start[avail] = '\0';
            *line = start;
            *len = first_nul < block_end ? first_nul - (size_t)(start - block) : avail;
            return LINE_READ;
        }
        if (!read_more(fd)) return NO_LINE;
    }
}

// Runs the program file's lines until its end, a stop or a failure. 1 for success.
static int run_lines(int fd) {
    while (!stopped) {
        char *line;
        size_t len;
        int got = next_line(fd, &line, &len);
        if (got == NO_LINE) return 1;
        line_number++;
        if (got == LINE_TOO_LONG) {
            report("Line %lu: line exceeds native kernel limit\n", line_number);
            return 0;
        }
        char *text = trim_span(line, &len);
        if (len == 0 || text[0] == '#') continue;
        if (len >= 7 && memcmp(text, "import(", 7) == 0) {
            if (strcmp(text, "import(core)") == 0 || strcmp(text, "import(files)") == 0) continue;
            report("Line %lu: native kernel does not yet implement modules: %s\n", line_number,
                   text);
            return 0;
        }
        if (!execute_statement(text, len)) return 0;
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
    line_start = block_end = first_nul = 0;
    source_ended = source_errno = 0;
    start_output();  // before the first output
    int ok = run_lines(fileno(src));
    if (source_errno != 0) {
        // Written like perror, after the output so far.
        report("Reading source: %s\n", platform_error_text(source_errno));
        ok = 0;
    }
    fclose(src);  // read only: nothing to lose on close
    // A run that would succeed fails when its output never reached its file. After a
    // failed line, that line's message stays the run's one message.
    if (!finish_output() && ok) {
        report("Writing output: %s\n", platform_error_text(errno));
        ok = 0;
    }
    return ok ? 0 : 1;
}
