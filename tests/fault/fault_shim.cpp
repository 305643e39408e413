// fault_shim.cpp - a library for LD_PRELOAD that makes one step of a save fail, so the
// tests can show what a failed save leaves behind. Loaded only into the test build of the
// interpreter; the environment variable PELLUX_FAULT chooses the fault:
//
//   "NAME:N"   the Nth call of NAME fails (open, flock, fchmod, ftruncate, fsync, lstat,
//              fclose or rename); every other call goes through.
//   "NAME:all" every call of NAME fails.
//   "write:N"  files may grow to N bytes only: a write past that fails with EFBIG.
//   "read:N"   reading a store file fails with EIO after its first N bytes.
//
// A failing fclose still closes the stream: like a close that reports a delayed write
// error, it has done its work and says that the data may be lost.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char fault_name[32];
long fault_n;      // which call fails, or the byte bound of "write" and "read"
const long EVERY_CALL = -1;
long calls[16];    // calls so far, by the index of the name in FAULTABLE
const char *const FAULTABLE[] = {"open",  "flock",  "fchmod", "ftruncate", "fsync",
                                 "lstat", "fclose", "rename"};

__attribute__((constructor)) void read_fault() {
    const char *setting = getenv("PELLUX_FAULT");
    const char *colon = setting ? strchr(setting, ':') : nullptr;
    if (!colon || (size_t)(colon - setting) >= sizeof fault_name) return;
    memcpy(fault_name, setting, (size_t)(colon - setting));
    fault_n = strcmp(colon + 1, "all") == 0 ? EVERY_CALL : atol(colon + 1);
    if (strcmp(fault_name, "write") == 0) {
        // SIGXFSZ would kill the process; ignored, the write fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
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

// The descriptor of a store file opened for reading under "read:N", and how many of its
// bytes may still be read before the read fails.
int limited_fd = -1;
long limited_left;
int ends_with(const char *text, const char *tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
    va_end(ap);
    if (fails("open")) {
        errno = EACCES;
        return -1;
    }
    int fd = real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
    if (fd >= 0 && strcmp(fault_name, "read") == 0 && (flags & O_ACCMODE) == O_RDONLY &&
        ends_with(path, ".pellux_store.json")) {
        limited_fd = fd;
        limited_left = fault_n;
    }
    return fd;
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
    if (fd == limited_fd) limited_fd = -1;
    return real<int (*)(int)>("close")(fd);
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
    return real<int (*)(int, off_t)>("ftruncate")(fd, len);
}

int fsync(int fd) {
    if (fails("fsync")) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

int fclose(FILE *f) {
    int fail = fails("fclose");
    int rc = real<int (*)(FILE *)>("fclose")(f);
    if (!fail) return rc;
    errno = EIO;
    return EOF;
}

int rename(const char *from, const char *to) {
    if (fails("rename")) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

}  // extern "C"
