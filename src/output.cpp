// output.cpp - the output path every unit shares: diagnostics, printed bytes and lines,
// and the final flush of standard output.
//
// Standard output is buffered here rather than by its stdio stream, because a stream that
// meets EAGAIN drops what it held: a parent may hand the run a descriptor that it set
// non-blocking, and a full pipe then refuses a write for a while. Every write to standard
// output and standard error goes through write_all, which waits (poll) until the
// descriptor takes more and goes on, so each byte is written once, or is still in the
// buffer, or went to a write that failed for good. The first error number of such a
// failure is kept until the end of the run, where finish_output turns it into the run's one
// report when nothing else failed.
#include "pellux.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Standard output's buffer. A buffer of a single block would make every 4 KiB of output
// one system call, which dominates a long run of say or a large read_file.
static char out_buf[(size_t)128 * 1024];
static size_t out_len;   // bytes in out_buf not yet written
static int out_by_line;  // a terminal: each line is written when it ends
static int out_errno;    // error number of the first failed write to standard output
// One diagnostic, formatted whole so that it goes out in one write. The longest message
// quotes two paths and an error text; a longer one (a usage line with a huge program
// name) goes through the stream instead.
static char message[3 * VALUE_SIZE];

// Waits until `fd` can take more bytes. 0 when poll itself fails; an error condition of
// the descriptor counts as ready, and the next write reports it.
static int wait_writable(int fd) {
    struct pollfd want = {fd, POLLOUT, 0};
    for (;;) {
        if (poll(&want, 1, -1) > 0) return 1;
        if (errno != EINTR) return 0;
    }
}

// EWOULDBLOCK is EAGAIN on every system Pellux builds on.
int write_all(int fd, const void *bytes, size_t len) {
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= (size_t)n;
        } else if (n == 0) {
            errno = EIO;  // a write that takes nothing and says nothing: it never will
            return 0;
        } else if (errno == EAGAIN) {
            if (!wait_writable(fd)) return 0;
        } else if (errno != EINTR) {
            return 0;
        }
    }
    return 1;
}

void start_output() {
    out_len = 0;
    out_by_line = isatty(STDOUT_FILENO);
}

void report(const char *fmt, ...) {
    (void)flush_output();  // a failure is kept for finish_output
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    int fd = fileno(stderr);  // -1 when a test harness put a memory stream there
    if (n >= 0 && (size_t)n < sizeof message && fd >= 0) {
        (void)write_all(fd, message, (size_t)n);  // a diagnostic that is lost has no one to tell
        return;
    }
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Keeps the first error number; later failures are usually its consequences.
static void note_failure(int err) {
    if (out_errno == 0) out_errno = err != 0 ? err : EIO;
}

int flush_output() {
    size_t len = out_len;
    out_len = 0;  // written now, or never: a failed write's bytes are not tried again
    if (len == 0 || write_all(STDOUT_FILENO, out_buf, len)) return 1;
    note_failure(errno);
    return 0;
}

int print_direct(const void *bytes, size_t len) {
    if (!flush_output()) return 0;
    if (write_all(STDOUT_FILENO, bytes, len)) return 1;
    note_failure(errno);
    return 0;
}

int print_bytes(const void *bytes, size_t len) {
    if (len > sizeof out_buf - out_len) {
        if (!flush_output()) return 0;
        if (len > sizeof out_buf) return print_direct(bytes, len);
    }
    memcpy(out_buf + out_len, bytes, len);
    out_len += len;
    if (out_by_line && memchr(bytes, '\n', len)) return flush_output();
    return 1;
}

void print_line(const char *text) {
    size_t len = text_len(text);
    if (len >= sizeof out_buf - out_len) {
        if (print_bytes(text, len)) (void)print_bytes("\n", 1);  // a failure is kept
        return;
    }
    char *end = out_buf + out_len;
    memcpy(end, text, len);
    end[len] = '\n';
    out_len += len + 1;
    if (out_by_line) (void)flush_output();  // a failure is kept
}

int finish_output() {
    (void)flush_output();  // a failure is kept in out_errno, looked at below
    if (out_errno == 0) return 1;
    errno = out_errno;
    return 0;
}
