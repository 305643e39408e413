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
//
// The signal handler of a run that is ended (SIGINT, SIGTERM, SIGHUP) writes out what the
// buffer holds (flush_output_on_signal), so the buffer's state is kept whole for it at
// every instant: bytes are copied in before out_len counts them, and a flush counts what
// it has written in out_sent as it goes. Only a write that has returned and is not yet
// counted can be written twice, if the signal falls in those few instructions.
#include "pellux.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Standard output's buffer. A buffer of a single block would make every 4 KiB of output
// one system call, which dominates a long run of say or a large read_file.
static char out_buf[(size_t)128 * 1024];
static size_t out_len;   // bytes in out_buf not yet written
static size_t out_sent;  // of those, bytes that the flush under way has written
static int out_by_line;  // a terminal: each line is written when it ends
static int out_errno;    // error number of the first failed write to standard output
// What standard output and standard error write to, to know them as a destination.
static struct {
    int known;
    dev_t dev;
    ino_t ino;
} streams[3];
// One diagnostic, formatted whole so that it goes out in one write. The longest message
// quotes two paths and an error text; a longer one (a usage line with a huge program
// name) goes through the stream instead.
static char message[3 * VALUE_SIZE];
static void (*report_sink)(const char *text, size_t len);

// Waits until `fd` can take more bytes. 0 when poll itself fails; an error condition of
// the descriptor counts as ready, and the next write reports it.
static int wait_writable(int fd) {
    struct pollfd want = {fd, POLLOUT, 0};
    for (;;) {
        if (poll(&want, 1, -1) > 0) return 1;
        if (errno != EINTR) return 0;
    }
}

// Writes some of `len` bytes (len > 0) to `fd`, again after a signal and waiting while a
// non-blocking descriptor is full. How many, or 0 with errno set after a write that failed
// for good. EWOULDBLOCK is EAGAIN on every system Pellux builds on.
static size_t write_some(int fd, const char *p, size_t len) {
    for (;;) {
        ssize_t n = write(fd, p, len);
        if (n > 0) return (size_t)n;
        if (n == 0) {
            errno = EIO;  // a write that takes nothing and says nothing: it never will
            return 0;
        }
        if (errno == EAGAIN) {
            if (!wait_writable(fd)) return 0;
        } else if (errno != EINTR) {
            return 0;
        }
    }
}

int write_all(int fd, const void *bytes, size_t len) {
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        size_t n = write_some(fd, p, len);
        if (n == 0) return 0;
        p += n;
        len -= n;
    }
    return 1;
}

// Counts `len` bytes just copied behind out_buf[out_len]: only once they are there, so
// that the signal handler never writes bytes that are not.
static void count_out(size_t len) {
    std::atomic_signal_fence(std::memory_order_release);
    out_len += len;
}

void start_output() {
    out_len = out_sent = 0;
    out_by_line = isatty(STDOUT_FILENO);
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; fd++) {
        struct stat st = {};
        streams[fd].known = fstat(fd, &st) == 0;
        streams[fd].dev = st.st_dev;
        streams[fd].ino = st.st_ino;
    }
}

int standard_stream_of(const struct stat *st) {
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; fd++) {
        if (streams[fd].known && streams[fd].dev == st->st_dev && streams[fd].ino == st->st_ino) {
            return fd;
        }
    }
    return -1;
}

void set_report_sink(void (*sink)(const char *text, size_t len)) {
    report_sink = sink;
}

void report(const char *fmt, ...) {
    (void)flush_output();  // a failure is kept for finish_output
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (report_sink && n >= 0) {
        // Cut where it does not fit: only a usage line with a huge program name could.
        report_sink(message, (size_t)n < sizeof message ? (size_t)n : sizeof message - 1);
        return;
    }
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

// Empties the buffer: out_len first, so that the handler finds nothing left to write.
static void empty_out() {
    out_len = 0;
    std::atomic_signal_fence(std::memory_order_release);
    out_sent = 0;
}

int flush_output() {
    while (out_sent < out_len) {
        size_t n = write_some(STDOUT_FILENO, out_buf + out_sent, out_len - out_sent);
        if (n == 0) {
            note_failure(errno);
            empty_out();  // written now, or never: a failed write's bytes are not tried again
            return 0;
        }
        out_sent += n;
    }
    empty_out();
    return out_errno == 0;  // an earlier failure lost bytes that were printed before these
}

void flush_output_on_signal() {
    size_t len = out_len;
    size_t sent = out_sent;
    if (sent < len) (void)write_all(STDOUT_FILENO, out_buf + sent, len - sent);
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
    count_out(len);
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
    count_out(len + 1);
    if (out_by_line) (void)flush_output();  // a failure is kept
}

int finish_output() {
    (void)flush_output();  // a failure is kept in out_errno, looked at below
    if (out_errno == 0) return 1;
    errno = out_errno;
    return 0;
}
