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

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Adds two doubles, rounded once to double precision, so that every processor gives the
// same sum. The x87 unit of 32-bit x86 (used unless SSE2 arithmetic is asked for) keeps a
// sum in an 80-bit register: stored later, it would be rounded twice, first to 64 bits of
// mantissa and then to 53, which differs from one rounding now and then (2^53 + 1 kept
// exact, 1 + 2^-53 + 2^-105 going to 1). So the unit is set to round to 53 bits for the
// addition, and the sum is stored through a volatile double, which no compiler at any
// optimisation level may keep in a wider register.
inline double platform_add(double a, double b) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    unsigned short saved;
    __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
    unsigned short rounding = (unsigned short)((saved & ~0x300u) | 0x200u);  // 53-bit mantissa
    // The operands are read through volatiles after the switch, so that the addition
    // cannot be moved in front of it.
    volatile double va = a;
    volatile double vb = b;
    __asm__ volatile("fldcw %0" : : "m"(rounding) : "memory");
    volatile double sum = va + vb;
    __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
    return sum;
#else
    volatile double sum = a + b;  // the same store everywhere, should a compiler widen sums
    return sum;
#endif
}

// Sixteen bytes compared at once: the compiler uses the processor's vectors where it has
// them and plain bytes where not.
typedef char PlatformBytes16 __attribute__((vector_size(16)));

// The result of comparing sixteen bytes (each byte 0 or -1) as sixteen bits, bit i for byte
// i. One instruction on x86-64 (SSE2); elsewhere gathered byte by byte.
// Taken by reference: a vector passed by value has another ABI on 32-bit x86 without SSE,
// of which g++ warns (-Wpsabi) where it is not inlined.
inline unsigned platform_byte_mask(const PlatformBytes16 &hits) {
#if defined(__SSE2__)
    return (unsigned)__builtin_ia32_pmovmskb128(hits);
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; i++)
        mask |= (unsigned)(hits[i] & 1) << i;
    return mask;
#endif
}

// ---- WebAssembly (WASI) ----------------------------------------------------------------
// The playground page runs the interpreter under WASI, one program at a time, in a folder
// of its own held by the page. WASI has no file locks, permission bits or users, and
// wasi-libc words some error texts differently from the GNU C library. It has no
// copy_file_range either: the configure check finds none, so copy_file uses its chunks.
#if defined(__wasi__)

// The page runs one program at a time: there is no other run for the save's lock to keep
// out, so taking it always succeeds.
inline int platform_lock(int fd) {
    (void)fd;
    return 0;
}

// WASI has no permission bits: a file's mode is what the runtime offers, so there is no
// mode to carry over to a new store.
inline int platform_copy_mode(int fd, mode_t mode) {
    (void)fd;
    (void)mode;
    return 0;
}

// WASI has no users: stat reports every file's owner as 0, and so this run is user 0.
inline uid_t platform_euid() {
    return 0;
}

// WASI has no symbolic links and no absolute paths, so there is no link to resolve: the
// caller, which asks only for the target of a link, never gets here.
inline char *platform_realpath(const char *path, char *out) {
    (void)path;
    (void)out;
    errno = ENOTSUP;
    return nullptr;
}

// The GNU C library's texts for every error the page can meet, so that a message is byte
// for byte the native build's; wasi-libc says "Symbolic link loop" for ELOOP, for one.
// ENOTCAPABLE (a path outside the page's folder) has no native number: the page's folder
// is all a program may reach, so it reads as a permission refused.
inline const char *platform_error_text(int err) {
    struct ErrorText {
        int err;
        const char *text;
    };
    // clang-format off
    static const ErrorText TEXTS[] = {
        {EPERM, "Operation not permitted"},           {ENOENT, "No such file or directory"},
        {EIO, "Input/output error"},                  {EBADF, "Bad file descriptor"},
        {EAGAIN, "Resource temporarily unavailable"}, {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},                {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},                      {EXDEV, "Invalid cross-device link"},
        {ENOTDIR, "Not a directory"},                 {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},                 {EMFILE, "Too many open files"},
        {EFBIG, "File too large"},                    {ENOSPC, "No space left on device"},
        {ESPIPE, "Illegal seek"},                     {EROFS, "Read-only file system"},
        {EMLINK, "Too many links"},                   {EPIPE, "Broken pipe"},
        {ENAMETOOLONG, "File name too long"},         {ENOSYS, "Function not implemented"},
        {ENOTEMPTY, "Directory not empty"},           {ELOOP, "Too many levels of symbolic links"},
        {EILSEQ, "Invalid or incomplete multibyte or wide character"},
        {EOVERFLOW, "Value too large for defined data type"},
        {ENOTSUP, "Operation not supported"},         {EDQUOT, "Disk quota exceeded"},
        {ENOTCAPABLE, "Permission denied"},
    };
    // clang-format on
    for (const ErrorText &t : TEXTS) {
        if (t.err == err) return t.text;
    }
    return strerror(err);
}

#else

// Takes the save's lock on the open temporary file, waiting for another run's save.
inline int platform_lock(int fd) {
    return flock(fd, LOCK_EX);
}

// Gives the new store the old one's permission bits.
inline int platform_copy_mode(int fd, mode_t mode) {
    return fchmod(fd, mode);
}

inline uid_t platform_euid() {
    return geteuid();
}

// The absolute path that `path` names, every link followed; `out` holds PATH_MAX bytes.
inline char *platform_realpath(const char *path, char *out) {
    return realpath(path, out);
}

inline const char *platform_error_text(int err) {
    return strerror(err);
}

#endif
// ---- end of WebAssembly (WASI) ---------------------------------------------------------

#endif
