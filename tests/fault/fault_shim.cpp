// fault_shim.cpp - a library for LD_PRELOAD that makes one step of a save fail, so the
// tests can show what a failed save leaves behind. Loaded only into the test build of the
// interpreter; the environment variable PELLUX_FAULT chooses the fault:
//
//   "NAME:N"   the Nth call of NAME fails (open, flock, fchmod, fchown, ftruncate, fsync,
//              lstat, fstatat, fclose, close, rename or copy_file_range); every other call
//              goes through. open counts open and openat; rename counts rename and renameat.
//   "NAME:all" every call of NAME fails.
//   "write_call:N"  the Nth call of write fails with EIO.
//   "open_full:N"   the Nth call of open fails with ENOSPC, as on a disk without room.
//   "rename_busy:N" the Nth call of rename fails with EBUSY, as onto a mount point.
//   "fsync_stall:N" the Nth call of fsync waits until a signal ends the process.
//   "write:N"  files may grow to N bytes only (RLIMIT_FSIZE): a write past that fails with
//              EFBIG, since the interpreter ignores SIGXFSZ itself, as a user's run does.
//   "read:N"   reading a store file fails with EIO after its first N bytes.
//   "source:N" reading the program file (a path ending in .pellux) gives its first N
//              bytes, then fails with EIO, at its end as well.
//
// A failing fclose or close still closes: like a close that reports a delayed write
// error, it has done its work and says that the data may be lost.
//
// The same library records. With PELLUX_TRACE naming a file, every file-system operation
// that succeeds is appended to it, in the order of the calls, for the crash tests to
// replay (tests/crash/). One record is a line of tab-separated fields:
//
//   open FD NEW TRUNC PATH   NEW 1 when the call created the file, TRUNC 1 with O_TRUNC
//   write FD OFFSET LEN      followed by the LEN bytes written and a line feed
//   ftruncate FD LEN  |  fsync FD  |  fdatasync FD  |  close FD  |  dup FD NEWFD
//   rename FROM TO  |  unlink PATH
//
// Paths are absolute, with '%', tab and line feed written as %25, %09 and %0A. open,
// openat, creat and fopen are recorded as open; write and pwrite as write; rename and
// renameat as rename; unlink, unlinkat and remove as unlink. Only what goes through these
// entry points is seen: the writes of a stdio stream happen inside the C library and never
// reach the record.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char fault_name[32];
long fault_n;  // which call fails, or the byte bound of "write" and "read"
const long EVERY_CALL = -1;
const char *const FAULTABLE[] = {"open",      "flock",           "fchmod",      "ftruncate",
                                 "fsync",     "lstat",           "fclose",      "close",
                                 "rename",    "write_call",      "fstatat",     "fchown",
                                 "open_full", "copy_file_range", "fsync_stall", "rename_busy"};
long calls[sizeof FAULTABLE / sizeof *FAULTABLE];  // calls so far, by the index in FAULTABLE

__attribute__((constructor)) void read_fault() {
    const char *setting = getenv("PELLUX_FAULT");
    const char *colon = setting ? strchr(setting, ':') : nullptr;
    if (!colon || (size_t)(colon - setting) >= sizeof fault_name) return;
    memcpy(fault_name, setting, (size_t)(colon - setting));
    fault_n = strcmp(colon + 1, "all") == 0 ? EVERY_CALL : atol(colon + 1);
    if (strcmp(fault_name, "write") == 0) {
        struct rlimit lim = {(rlim_t)fault_n, (rlim_t)fault_n};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
}

// Counts a call of `name`; 1 when this call is the one that must fail.
int fails(const char *name) {
    for (size_t i = 0; i < sizeof FAULTABLE / sizeof *FAULTABLE; i++) {
        if (strcmp(FAULTABLE[i], name) != 0) continue;
        return (++calls[i] == fault_n || fault_n == EVERY_CALL) && strcmp(fault_name, name) == 0;
    }
    return 0;
}

template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The descriptor of a store file opened for reading under "read:N", or of the program
// file under "source:N", and how many of its bytes may still be read before the read fails.
int limited_fd = -1;
long limited_left;
int ends_with(const char *text, const char *tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

// ---- the recorder ----

int trace_fd = -1;  // the trace file, or -1 when nothing is recorded

__attribute__((constructor)) void open_trace() {
    const char *path = getenv("PELLUX_TRACE");
    if (!path || !*path) return;
    trace_fd = real<int (*)(const char *, int, ...)>("open")(
        path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// One record's line, built in place; what does not fit is cut.
struct Record {
    char text[2 * 3 * PATH_MAX + 128];
    size_t len = 0;

    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text + len, sizeof text - len, fmt, ap);
        va_end(ap);
        if (n > 0) len += (size_t)n < sizeof text - len ? (size_t)n : sizeof text - len - 1;
    }

    void add_escaped(const char *s) {
        for (; *s; s++) {
            if (*s == '%' || *s == '\t' || *s == '\n') {
                add("%%%02X", (unsigned)(unsigned char)*s);
            } else {
                add("%c", *s);
            }
        }
    }

    // `path` made absolute: a relative one is taken from the working directory, or from
    // the folder that `dirfd` has open.
    void add_path(int dirfd, const char *path) {
        if (path[0] != '/') {
            char base[PATH_MAX] = "";
            if (dirfd == AT_FDCWD) {
                if (!getcwd(base, sizeof base)) base[0] = '\0';
            } else {
                char link[64];
                snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
                ssize_t n = readlink(link, base, sizeof base - 1);
                base[n > 0 ? n : 0] = '\0';
            }
            add_escaped(base);
            add("/");
        }
        add_escaped(path);
    }
};

void put_all(const void *bytes, size_t len) {
    auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        ssize_t n = real_write(trace_fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        len -= (size_t)n;
    }
}

// Appends the record's line and, after it, `payload` and a line feed. errno is kept: the
// caller looks at it after the call that is being recorded.
void emit(Record &r, const void *payload = nullptr, size_t payload_len = 0) {
    int saved = errno;
    r.add("\n");
    put_all(r.text, r.len);
    if (payload) {
        put_all(payload, payload_len);
        put_all("\n", 1);
    }
    errno = saved;
}

void record_fd(const char *op, int fd) {
    if (trace_fd < 0) return;
    Record r;
    r.add("%s\t%d", op, fd);
    emit(r);
}

void record_dup(int fd, int to) {
    if (trace_fd < 0 || to < 0) return;
    Record r;
    r.add("dup\t%d\t%d", fd, to);
    emit(r);
}

void record_path(const char *op, int dirfd, const char *path) {
    if (trace_fd < 0) return;
    Record r;
    r.add("%s\t", op);
    r.add_path(dirfd, path);
    emit(r);
}

int real_fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    return real<int (*)(int, const char *, struct stat *, int)>("fstatat64")(dirfd, path, st,
                                                                             flags);
}

int exists_at(int dirfd, const char *path) {
    struct stat st;
    return real_fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void record_open(int fd, int dirfd, const char *path, int existed, int flags) {
    if (trace_fd < 0 || fd < 0) return;
    Record r;
    r.add("open\t%d\t%d\t%d\t", fd, (flags & O_CREAT) && !existed, (flags & O_TRUNC) != 0);
    r.add_path(dirfd, path);
    emit(r);
}

// Opens through openat and records the call; whether the file was there is looked at
// first, and only when recording, so that NEW can be told. The faults of open come first.
int open_recorded(int dirfd, const char *path, int flags, mode_t mode) {
    if (fails("open")) {
        errno = EACCES;
        return -1;
    }
    if (fails("open_full")) {
        errno = ENOSPC;
        return -1;
    }
    int existed = trace_fd >= 0 && exists_at(dirfd, path);
    int fd = real<int (*)(int, const char *, int, ...)>("openat")(dirfd, path, flags, mode);
    record_open(fd, dirfd, path, existed, flags);
    if (fd >= 0 && strcmp(fault_name, "read") == 0 && (flags & O_ACCMODE) == O_RDONLY &&
        ends_with(path, ".pellux_store.json")) {
        limited_fd = fd;
        limited_left = fault_n;
    }
    return fd;
}

// Where a write to `fd` lands: the end of the file with O_APPEND, else the file offset.
off_t write_offset(int fd) {
    int flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (flags >= 0 && (flags & O_APPEND) && fstat(fd, &st) == 0) return st.st_size;
    return lseek(fd, 0, SEEK_CUR);
}

void record_write(int fd, off_t offset, const void *buf, ssize_t done) {
    if (trace_fd < 0 || done <= 0) return;
    Record r;
    r.add("write\t%d\t%lld\t%zd", fd, (long long)offset, done);
    emit(r, buf, (size_t)done);
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
    va_end(ap);
    return open_recorded(AT_FDCWD, path, flags, mode);
}

ssize_t read(int fd, void *buf, size_t size) {
    if (fd != limited_fd) return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, size);
    if (limited_left <= 0) {
        errno = EIO;
        return -1;
    }
    size_t want = size < (size_t)limited_left ? size : (size_t)limited_left;
    ssize_t got = real<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, want);
    if (got > 0) limited_left -= got;
    return got;
}

int close(int fd) {
    int fail = fails("close");
    if (fd == limited_fd) limited_fd = -1;
    int rc = real<int (*)(int)>("close")(fd);
    // Linux frees the descriptor whatever else goes wrong, unless it was no descriptor.
    if (rc == 0 || errno != EBADF) record_fd("close", fd);
    if (!fail) return rc;
    errno = EIO;
    return -1;
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
    va_end(ap);
    return open_recorded(dirfd, path, flags, mode);
}

int creat(const char *path, mode_t mode) {
    return open_recorded(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *fopen(const char *path, const char *mode) {
    int existed = trace_fd >= 0 && exists_at(AT_FDCWD, path);
    FILE *f = real<FILE *(*)(const char *, const char *)>("fopen")(path, mode);
    // The C library opens the file by a call of its own, which no library can see.
    int flags = mode[0] == 'w' ? O_CREAT | O_TRUNC : mode[0] == 'a' ? O_CREAT : 0;
    if (f) record_open(fileno(f), AT_FDCWD, path, existed, flags);
    if (f && strcmp(fault_name, "source") == 0 && ends_with(path, ".pellux")) {
        limited_fd = fileno(f);
        limited_left = fault_n;
    }
    return f;
}

ssize_t write(int fd, const void *buf, size_t len) {
    if (fails("write_call")) {
        errno = EIO;
        return -1;
    }
    off_t at = trace_fd >= 0 ? write_offset(fd) : 0;
    ssize_t done = real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, len);
    record_write(fd, at, buf, done);
    return done;
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset) {
    ssize_t done =
        real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite")(fd, buf, len, offset);
    record_write(fd, offset, buf, done);
    return done;
}

ssize_t copy_file_range(int in, off_t *in_at, int out, off_t *out_at, size_t len, unsigned flags) {
    if (fails("copy_file_range")) {
        errno = EIO;
        return -1;
    }
    return real<ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned)>("copy_file_range")(
        in, in_at, out, out_at, len, flags);
}

int fdatasync(int fd) {
    int rc = real<int (*)(int)>("fdatasync")(fd);
    if (rc == 0) record_fd("fdatasync", fd);
    return rc;
}

int unlink(const char *path) {
    int rc = real<int (*)(const char *)>("unlink")(path);
    if (rc == 0) record_path("unlink", AT_FDCWD, path);
    return rc;
}

int unlinkat(int dirfd, const char *path, int flags) {
    int rc = real<int (*)(int, const char *, int)>("unlinkat")(dirfd, path, flags);
    if (rc == 0) record_path("unlink", dirfd, path);
    return rc;
}

int remove(const char *path) {
    int rc = real<int (*)(const char *)>("remove")(path);
    if (rc == 0) record_path("unlink", AT_FDCWD, path);
    return rc;
}

int dup(int fd) {
    int rc = real<int (*)(int)>("dup")(fd);
    record_dup(fd, rc);
    return rc;
}

int dup2(int fd, int to) {
    int rc = real<int (*)(int, int)>("dup2")(fd, to);
    record_dup(fd, rc);
    return rc;
}

int lstat(const char *path, struct stat *st) {
    if (fails("lstat")) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(const char *, struct stat *)>("lstat")(path, st);
}

int flock(int fd, int op) {
    if (fails("flock")) {
        errno = ENOLCK;
        return -1;
    }
    return real<int (*)(int, int)>("flock")(fd, op);
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    if (fails("fstatat")) {
        errno = EIO;
        return -1;
    }
    return real_fstatat(dirfd, path, st, flags);
}

int fchown(int fd, uid_t uid, gid_t gid) {
    if (fails("fchown")) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}

int fchmod(int fd, mode_t mode) {
    if (fails("fchmod")) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int ftruncate(int fd, off_t len) {
    if (fails("ftruncate")) {
        errno = EIO;
        return -1;
    }
    int rc = real<int (*)(int, off_t)>("ftruncate")(fd, len);
    if (rc == 0 && trace_fd >= 0) {
        Record r;
        r.add("ftruncate\t%d\t%lld", fd, (long long)len);
        emit(r);
    }
    return rc;
}

int fsync(int fd) {
    if (fails("fsync_stall")) {
        for (;;)
            pause();
    }
    if (fails("fsync")) {
        errno = EIO;
        return -1;
    }
    int rc = real<int (*)(int)>("fsync")(fd);
    if (rc == 0) record_fd("fsync", fd);
    return rc;
}

int fclose(FILE *f) {
    int fail = fails("fclose");
    int fd = fileno(f);
    int rc = real<int (*)(FILE *)>("fclose")(f);
    record_fd("close", fd);
    if (!fail) return rc;
    errno = EIO;
    return EOF;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    if (fails("rename")) {
        errno = EIO;
        return -1;
    }
    if (fails("rename_busy")) {
        errno = EBUSY;
        return -1;
    }
    int rc =
        real<int (*)(int, const char *, int, const char *)>("renameat")(from_dir, from, to_dir, to);
    if (rc == 0 && trace_fd >= 0) {
        Record r;
        r.add("rename\t");
        r.add_path(from_dir, from);
        r.add("\t");
        r.add_path(to_dir, to);
        emit(r);
    }
    return rc;
}

int rename(const char *from, const char *to) {
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

}  // extern "C"
