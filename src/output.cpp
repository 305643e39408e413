// output.cpp - the output path every unit shares: diagnostics, printed bytes and lines,
// and the final flush of standard output.
//
// Standard output is buffered, so a write that cannot reach its file may first fail at a
// later flush. The first error number of a failed write is kept until the end of the run,
// where finish_output turns it into the run's one report when nothing else failed.
#include "pellux.h"
#include "platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static int out_errno;  // error number of the first failed write to standard output

void report(const char *fmt, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Keeps the first error number; later failures are usually its consequences.
static void note_failure(int err) {
    if (out_errno == 0) out_errno = err != 0 ? err : EIO;
}

int print_bytes(const void *bytes, size_t len) {
    if (platform_fwrite(bytes, 1, len, stdout) == len) return 1;
    note_failure(errno);
    return 0;
}

int print_direct(const void *bytes, size_t len) {
    if (!flush_output()) return 0;
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, p, len);
        if (n <= 0) {
            note_failure(n < 0 ? errno : EIO);
            return 0;
        }
        p += n;
        len -= (size_t)n;
    }
    return 1;
}

void print_line(const char *text) {
    size_t len = text_len(text);
    if (!print_bytes(text, len)) return;
    if (putc_unlocked('\n', stdout) == EOF) note_failure(errno);  // a byte: no fwrite call
}

int flush_output() {
    if (fflush(stdout) == 0) return 1;
    note_failure(errno);
    return 0;
}

int finish_output() {
    (void)flush_output();  // a failure is kept in out_errno, looked at below
    if (out_errno == 0 && ferror(stdout)) out_errno = EIO;  // failed, and the reason is lost
    if (out_errno == 0) return 1;
    errno = out_errno;
    return 0;
}
