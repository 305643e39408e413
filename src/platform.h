// platform.h - what differs between the systems Pellux builds on, in one place.
//
// Each difference is a small wrapper with its one-line reason. The units above call the
// wrappers and never test the system themselves. CMake finds out at configure time what
// the C library offers and says so with PELLUX_HAVE_* (1 or 0); PELLUX_PORTABLE=ON sets
// them all to 0, so that the portable paths run, and are tested, on any machine. Built
// without CMake, every call that not all systems have is left out.
//
// What every system must offer is plain POSIX: stat, open, read, write, fsync, rename,
// mkdir, flock and the standard streams. Files of any size need 64-bit file offsets, which
// CMake asks for once for everything (_FILE_OFFSET_BITS=64).
#ifndef PELLUX_PLATFORM_H
#define PELLUX_PLATFORM_H

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#ifndef PELLUX_HAVE_COPY_FILE_RANGE
#define PELLUX_HAVE_COPY_FILE_RANGE 0
#endif
#ifndef PELLUX_HAVE_FWRITE_UNLOCKED
#define PELLUX_HAVE_FWRITE_UNLOCKED 0
#endif

// Copies up to `len` bytes from `in` to `out` at their file offsets inside the kernel.
// Linux and FreeBSD only: elsewhere it answers -1 with ENOSYS, and the caller copies in
// chunks, as it does wherever the kernel cannot copy (another file system, a pipe).
inline ssize_t platform_copy_range(int in, int out, size_t len) {
#if PELLUX_HAVE_COPY_FILE_RANGE
    return copy_file_range(in, nullptr, out, nullptr, len, 0);
#else
    (void)in;
    (void)out;
    (void)len;
    errno = ENOSYS;
    return -1;
#endif
}

// Writes to a stream without taking its lock: the run has one thread. A GNU extension,
// so plain fwrite (same result, a lock per call) where the C library lacks it.
inline size_t platform_fwrite(const void *bytes, size_t size, size_t n, FILE *stream) {
#if PELLUX_HAVE_FWRITE_UNLOCKED
    return fwrite_unlocked(bytes, size, n, stream);
#else
    return fwrite(bytes, size, n, stream);
#endif
}

// ---- WebAssembly (WASI) ----------------------------------------------------------------
// Reserved for the WASI build: flock, fchmod, geteuid and the texts of strerror, which
// that system lacks or words differently. Each gets its wrapper here, with its reason.
// ---- end of WebAssembly (WASI) ---------------------------------------------------------

#endif
