// source.cpp - the program file, read one line at a time, and the loop over its lines.
//
// The run and the checker both read a program through run_lines: the same lines, the
// same line numbers, the same refusals of a line too long and of an import. The run stops
// at its first failing line; the checker reports it and goes on with the next.
//
// The program file is read in large blocks, and each line is run where it lies in the
// block. A line is what one fgets of LINE_SIZE bytes would give: up to and including the
// first newline, at most LINE_SIZE - 1 bytes. Reading ahead in a buffer is what a stream
// does too; a read is made only when the line being read goes past what is buffered.
#include "pellux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

const char *line_begin;

constexpr size_t BLOCK_SIZE = (size_t)64 * 1024;

// The unread part of the program file is block[line_start, block_end). A line that runs
// past the end of a block is moved to the front before the next read, so the room behind
// a block holds the longest line and the NUL after a last line without newline.
static char block[BLOCK_SIZE + LINE_SIZE];
static size_t line_start;
static size_t block_end;
// The first NUL byte in block[line_start, block_end), or block_end when there is none.
// Each new block is searched once, so a line's test for a NUL is one comparison; only
// the checker goes on past a line that holds one, and it searches again there.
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
// or whose text a NUL byte ends before its newline, unless it is the file's last line;
// *line is then its first byte, and the line is still unread.
static int next_line(int fd, char **line, size_t *len) {
    for (;;) {
        char *start = block + line_start;
        *line = start;
        size_t avail = block_end - line_start;
        size_t look = avail < LINE_SIZE - 1 ? avail : LINE_SIZE - 1;
        char *newline = (char *)memchr(start, '\n', look);
        if (newline) {
            size_t n = (size_t)(newline - start);
            if (first_nul < line_start + n) return LINE_TOO_LONG;
            line_start += n + 1;
            *newline = '\0';
            *len = n;
            return LINE_READ;
        }
        if (avail >= LINE_SIZE - 1) return LINE_TOO_LONG;
        if (source_ended) {
            if (avail == 0) return NO_LINE;
            // The last line, without newline: its text ends at its first NUL byte, if any.
            line_start = block_end;
            start[avail] = '\0';
            *len = first_nul < block_end ? first_nul - (size_t)(start - block) : avail;
            return LINE_READ;
        }
        if (!read_more(fd)) return NO_LINE;
    }
}

// Passes over the rest of a line that next_line refused, up to and including its newline,
// however long it is, and finds the first NUL byte after it. 0 after a read error.
static int skip_line(int fd) {
    for (;;) {
        char *start = block + line_start;
        const char *newline = (const char *)memchr(start, '\n', block_end - line_start);
        if (newline) {
            line_start += (size_t)(newline - start) + 1;
            break;
        }
        line_start = block_end;
        if (source_ended) break;
        if (!read_more(fd)) return 0;
    }
    const char *nul = (const char *)memchr(block + line_start, '\0', block_end - line_start);
    first_nul = nul ? (size_t)(nul - block) : block_end;
    return 1;
}

// Where the text of a refused line goes wrong: at its NUL byte, or at the first byte that
// does not fit in a line.
static const char *refused_at(const char *line) {
    size_t at = first_nul - (size_t)(line - block);
    return at < LINE_SIZE - 1 ? line + at : line + LINE_SIZE - 2;
}

int run_lines(int fd, int (*execute)(char *line, size_t len), int keep_going) {
    line_start = block_end = first_nul = 0;
    source_ended = source_errno = 0;
    int ok = 1;
    while (!stopped) {
        char *line;
        size_t len;
        int got = next_line(fd, &line, &len);
        if (got == NO_LINE) break;
        line_number++;
        line_begin = line;
        if (got == LINE_TOO_LONG) {
            fault_at = refused_at(line);
            report("Line %lu: line exceeds native kernel limit\n", line_number);
            if (!keep_going) return 0;
            ok = 0;
            if (!skip_line(fd)) break;
            continue;
        }
        char *text = trim_span(line, &len);
        if (len == 0 || text[0] == '#') continue;
        if (len >= 7 && memcmp(text, "import(", 7) == 0) {
            if (strcmp(text, "import(core)") == 0 || strcmp(text, "import(files)") == 0) continue;
            fault_at = text;
            report("Line %lu: native kernel does not yet implement modules: %s\n", line_number,
                   text);
            if (!keep_going) return 0;
            ok = 0;
            continue;
        }
        if (!execute(text, len)) {
            if (!keep_going) return 0;
            ok = 0;
        }
    }
    return ok;
}

int source_error() {
    return source_errno;
}
