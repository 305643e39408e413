// platform.h - what differs between the systems Pellux builds on, in one place.
//
// Each difference is a small wrapper with its one-line reason. The units above call the
// wrappers and never test the system themselves. CMake finds out at configure time what
// the C library offers and says so with PELLUX_HAVE_* (1 or 0); PELLUX_PORTABLE=ON sets
// them all to 0, so that the portable paths run, and are tested, on any machine. Built
// without CMake, every call that not all systems have is left out.
//
// What every system must offer is plain POSIX: stat, open and the *at calls (openat,
// fstatat, renameat, unlinkat, faccessat), read, write, fsync, fchmod, fchown, mkdir,
// flock, sigaction and the standard streams. Files of any size need 64-bit file offsets,
// which CMake asks for once for everything (_FILE_OFFSET_BITS=64).
#ifndef PELLUX_PLATFORM_H
#define PELLUX_PLATFORM_H

#include <fcntl.h>
#if !defined(__wasi__)
#include <signal.h>  // wasi-libc offers no signals (see the WebAssembly section)
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>  // wasm_i8x16_bitmask, for platform_byte_mask
#endif

#ifndef PELLUX_HAVE_COPY_FILE_RANGE
#define PELLUX_HAVE_COPY_FILE_RANGE 0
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

// realpath writes at most PATH_MAX bytes into the buffer it is given.
static_assert(PATH_MAX <= 4096, "a path buffer of 4096 bytes must hold what realpath writes");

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
// i. One instruction on x86-64 (SSE2) and in WebAssembly with its vectors (the web build
// asks for them: gathered byte by byte, the store's quote search took most of the page's
// time on a save); elsewhere gathered byte by byte.
// Taken by reference: a vector passed by value has another ABI on 32-bit x86 without SSE,
// of which g++ warns (-Wpsabi) where it is not inlined.
inline unsigned platform_byte_mask(const PlatformBytes16 &hits) {
#if defined(__SSE2__)
    return (unsigned)__builtin_ia32_pmovmskb128(hits);
#elif defined(__wasm_simd128__)
    return (unsigned)wasm_i8x16_bitmask((v128_t)hits);
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; i++)
        mask |= (unsigned)(hits[i] & 1) << i;
    return mask;
#endif
}

// ---- Numbers ----------------------------------------------------------------------------
// strtod rounds alike on every C library, but they differ on when they report a range
// error: the one under WASI takes 4.9e-324 and 2.2250738585072012e-308 without a word, where
// the GNU C library refuses both. So the number tests ask platform_strtod, which decides by
// one rule everywhere, the GNU C library's, which the native build has always followed: out of
// range is an overflow to infinity, or an underflow as IEEE 754 has it with tininess after
// rounding, that is an inexact result whose value, rounded to 53 bits with no bound on the
// exponent, lies below the smallest normal double (2^-1022). So 1e999, 4.9e-324, 1e-400
// and 2.2250738585072012e-308 (which comes out as 2^-1022) are out of range; 0x1p-1074, exact, is
// not, and neither is 0.

// The digits of q * 5^1076, the numerator of q * 2^-1076 over 10^1076, into `out` (at least
// 800 bytes), most significant first, without a NUL; their count. q is below 2^55.
inline size_t platform_tiny_digits(uint64_t q, char *out) {
    const uint32_t BASE = 1000000000;  // nine decimal digits a limb, least significant first
    uint32_t limb[88];                 // 5^1076 has 753 digits, q 17 at most
    size_t n = 0;
    for (; q > 0; q /= BASE)
        limb[n++] = (uint32_t)(q % BASE);
    for (int i = 0; i < 83; i++) {
        uint64_t factor = i < 82 ? 1220703125u : 9765625u;  // 5^13 82 times, then 5^10
        uint64_t carry = 0;
        for (size_t k = 0; k < n; k++) {
            uint64_t v = limb[k] * factor + carry;
            limb[k] = (uint32_t)(v % BASE);
            carry = v / BASE;
        }
        for (; carry > 0; carry /= BASE)
            limb[n++] = (uint32_t)(carry % BASE);
    }
    size_t len = 0;
    for (size_t k = n; k-- > 0;) {
        char nine[9];
        uint32_t v = limb[k];
        for (int d = 8; d >= 0; d--, v /= 10)
            nine[d] = (char)('0' + v % 10);
        int skip = 0;  // the top limb without its leading zeros
        while (k == n - 1 && skip < 8 && nine[skip] == '0')
            skip++;
        memcpy(out + len, nine + skip, (size_t)(9 - skip));
        len += (size_t)(9 - skip);
    }
    return len;
}

// An exponent as written, from `p` to `end`, held within +-10^6: any larger one puts the
// value far from the subnormals all the same.
inline long platform_exponent(const char *p, const char *end) {
    int negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) p++;
    long e = 0;
    for (; p < end; p++) {
        if (e < 1000000) e = e * 10 + (*p - '0');
    }
    return negative ? -e : e;
}

// Compares the value of the number text from `p` to `end` (what strtod took, after its
// blanks and sign: decimal or hexadecimal, not a word) with q * 2^-1076 (q < 2^55):
// -1, 0 or 1. Exact, however many digits the text has.
inline int platform_compare_tiny(const char *p, const char *end, uint64_t q) {
    int hex = end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x';
    if (hex) p += 2;
    const char *mant_end = p;
    while (mant_end < end && (mant_end[0] | 0x20) != (hex ? 'p' : 'e'))
        mant_end++;
    long power = mant_end < end ? platform_exponent(mant_end + 1, end) : 0;
    // Where the mantissa's first nonzero digit stands: `scale` is the power of the base
    // (10, or 16) of that digit's place, before the exponent.
    const char *point = (const char *)memchr(p, '.', (size_t)(mant_end - p));
    long scale = (point ? point : mant_end) - p;
    const char *first = p;
    while (first < mant_end && (*first == '0' || *first == '.'))
        first++;
    if (first == mant_end) return q == 0 ? 0 : -1;  // the text is zero
    if (q == 0) return 1;
    scale -= (first - p) - (point && point < first ? 1 : 0) + 1;
    if (hex) {
        // The first 15 significant hex digits (57 to 60 bits, more than q has) and whether
        // any later one is nonzero.
        uint64_t top = 0;
        int taken = 0, sticky = 0;
        for (const char *c = first; c < mant_end; c++) {
            if (*c == '.') continue;
            int v = *c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10;
            if (taken < 15) {
                top = top << 4 | (uint64_t)v;
                taken++;
            } else if (v != 0) {
                sticky = 1;
            }
        }
        // The value is top * 2^low, plus a little when sticky; compare the top bits' places.
        long low = 4 * (scale - taken + 1) + power;
        int top_bits = 64 - __builtin_clzll(top);
        int q_bits = 64 - __builtin_clzll(q);
        long top_place = low + top_bits, q_place = -1076 + q_bits;
        if (top_place != q_place) return top_place < q_place ? -1 : 1;
        // Line the two up on their top bits. Only a text of fewer than 15 digits, all of
        // them in `top`, can have fewer bits than q.
        uint64_t a = top_bits < q_bits ? top << (q_bits - top_bits) : top;
        uint64_t b = top_bits < q_bits ? q : q << (top_bits - q_bits);
        if (a != b) return a < b ? -1 : 1;
        return sticky;
    }
    // Decimal: both as 0.DIGITS * 10^place, then digit by digit.
    char digits[800];
    size_t n = platform_tiny_digits(q, digits);
    long place = scale + 1 + power, q_place = (long)n - 1076;
    if (place != q_place) return place < q_place ? -1 : 1;
    const char *c = first;
    for (size_t i = 0;; i++) {
        while (c < mant_end && *c == '.')
            c++;
        if (c == mant_end && i >= n) return 0;
        char t = c < mant_end ? *c++ : '0';
        char d = i < n ? digits[i] : '0';
        if (t != d) return t < d ? -1 : 1;
    }
}

// strtod, and in *out_of_range whether the text is out of range by the rule above. errno
// is not looked at.
inline double platform_strtod(const char *text, char **end, int *out_of_range) {
    double d = strtod(text, end);
    *out_of_range = 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p == '+' || *p == '-') p++;
    if (*end == text || !((*p >= '0' && *p <= '9') || *p == '.')) return d;  // inf and nan
    double a = d < 0 ? -d : d;
    if (a > DBL_MAX) {
        *out_of_range = 1;
    } else if (a < DBL_MIN) {
        // Tiny whatever the rounding: out of range unless exact. a is m * 2^-1074.
        uint64_t q = 4 * (uint64_t)ldexp(a, 1074);
        *out_of_range = platform_compare_tiny(p, *end, q) != 0;
    } else if (a == DBL_MIN) {
        // Rounded up to 2^-1022: tiny only from below 2^-1022 - 2^-1076, which 53 bits
        // round down.
        *out_of_range = platform_compare_tiny(p, *end, ((uint64_t)1 << 54) - 1) < 0;
    }
    return d;
}

// ---- WebAssembly (WASI) ----------------------------------------------------------------
// The playground page runs the interpreter under WASI, one program at a time, in a folder
// of its own held by the page. WASI has no file locks, permission bits or users, and
// wasi-libc words some error texts differently from the GNU C library. It has no
// copy_file_range either: the configure check finds none, so copy_file uses its chunks.
#if defined(__wasi__)

// A program's paths. The C library under WASI resolves a path given to open() or stat()
// itself before the host sees it: it drops a leading '/' and turns "" into ".", so that
// read_file("") would open the folder and "/x" would name x in it. Taken relative to the
// folder's own descriptor (WASI numbers the preopened folders from 3, and the page opens
// one), a path reaches the host as written, and the host resolves it as the kernel does.
// A path from the root names nothing: the page has its folder and nothing around it.
const int PLATFORM_FOLDER_FD = 3;

// 1 when `path` may go to the host; 0 with errno ENOENT for a path from the root.
inline int platform_path(const char *path) {
    if (path[0] != '/') return 1;
    errno = ENOENT;
    return 0;
}

inline int platform_open(const char *path, int flags, mode_t mode) {
    return platform_path(path) ? openat(PLATFORM_FOLDER_FD, path, flags, mode) : -1;
}

// fopen with mode "rb", the only one the file commands use.
inline FILE *platform_fopen_read(const char *path) {
    int fd = platform_open(path, O_RDONLY, 0);
    FILE *in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!in && fd >= 0) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return in;
}

inline int platform_stat(const char *path, struct stat *st) {
    return platform_path(path) ? fstatat(PLATFORM_FOLDER_FD, path, st, 0) : -1;
}

inline int platform_mkdir(const char *path, mode_t mode) {
    return platform_path(path) ? mkdirat(PLATFORM_FOLDER_FD, path, mode) : -1;
}

inline int platform_rename(const char *from, const char *to) {
    if (!platform_path(from) || !platform_path(to)) return -1;
    return renameat(PLATFORM_FOLDER_FD, from, PLATFORM_FOLDER_FD, to);
}

// A folder to work relative to (openat, fstatat, renameat, unlinkat), opened for reading:
// WASI has no O_PATH.
inline int platform_open_folder(const char *path) {
    return platform_open(path, O_RDONLY | O_DIRECTORY, 0);
}

// The page runs one program at a time: there is no other run for the save's lock to keep
// out, so taking it always succeeds.
inline int platform_lock(int fd) {
    (void)fd;
    return 0;
}

// WASI has no permission bits: a file's mode is what the runtime offers, so there is no
// mode to carry over to a new file.
inline int platform_copy_mode(int fd, mode_t mode) {
    (void)fd;
    (void)mode;
    return 0;
}

// WASI has no groups (and wasi-libc no fchown): every file already has the only one.
inline int platform_give_group(int fd, gid_t gid) {
    (void)fd;
    (void)gid;
    return 0;
}

// WASI has no file-creation mask; the bits are not applied anyway (platform_copy_mode).
inline mode_t platform_new_file_bits() {
    return 0666;
}

// WASI has no permission bits, so whether a file may be written shows only when it is
// opened, and the in-place open then reports it.
inline int platform_may_write(int dir, const char *name) {
    (void)dir;
    (void)name;
    return 1;
}

// WASI has no users: stat reports every file's owner as 0, and so this run is user 0.
inline uid_t platform_euid() {
    return 0;
}

// wasi-libc has realpath, but the page's folder holds no symbolic links (its WASI layer
// makes none) and no absolute paths lead out of it: there is no link to resolve. Should
// one appear, failing here makes a save through it fail and a file be written in place.
inline char *platform_realpath(const char *path, char *out) {
    (void)path;
    (void)out;
    errno = ENOTSUP;
    return nullptr;
}

// A WebAssembly module receives no signals: Stop ends the page's worker, and with it the
// run, and a stopped run leaves the folder as it was before it (the page restores it).
// So there is nothing to hold back, catch or ignore, and wasi-libc offers no <signal.h>.
typedef int PlatformSignals;
typedef int PlatformSigAtomic;
inline void platform_hold_signals(PlatformSignals *held) {
    *held = 0;
}
inline void platform_release_signals(const PlatformSignals *held) {
    (void)held;
}
inline void platform_catch_signals(void (*handler)(int)) {
    (void)handler;
}
inline void platform_die_by(int sig) {
    _Exit(128 + sig);
}
inline void platform_ignore_broken_pipe() {}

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

// A program's paths, from the working directory.
inline int platform_open(const char *path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

inline FILE *platform_fopen_read(const char *path) {
    return fopen(path, "rb");
}

inline int platform_stat(const char *path, struct stat *st) {
    return stat(path, st);
}

inline int platform_mkdir(const char *path, mode_t mode) {
    return mkdir(path, mode);
}

inline int platform_rename(const char *from, const char *to) {
    return rename(from, to);
}

// A folder to work relative to (openat, fstatat, renameat, unlinkat). O_PATH where the
// system has it, so that a folder which may be searched but not listed opens too; elsewhere
// the folder is opened for reading.
inline int platform_open_folder(const char *path) {
#ifdef O_PATH
    return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Takes the save's lock on the open temporary file, waiting for another run's save.
inline int platform_lock(int fd) {
    return flock(fd, LOCK_EX);
}

// Gives a new file the permission bits of the file it replaces.
inline int platform_copy_mode(int fd, mode_t mode) {
    return fchmod(fd, mode);
}

// Gives a new file the group of the file it replaces; the owner stays the writer.
inline int platform_give_group(int fd, gid_t gid) {
    return fchown(fd, (uid_t)-1, gid);
}

// The bits of any new file: 0666 less the file-creation mask, which can only be read by
// setting it (and at once back). The run has one thread, so nothing is created meanwhile.
inline mode_t platform_new_file_bits() {
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// Whether the running user may write the file `name` in the folder `dir`, as the kernel
// would decide an open for writing (root may write any file of a writable file system).
inline int platform_may_write(int dir, const char *name) {
    return faccessat(dir, name, W_OK, AT_EACCESS) == 0;
}

inline uid_t platform_euid() {
    return geteuid();
}

// The absolute path that `path` names, every link followed; `out` holds PATH_MAX bytes.
inline char *platform_realpath(const char *path, char *out) {
    return realpath(path, out);
}

// SIGINT, SIGTERM and SIGHUP held back for a moment: between creating a new file and
// noting it for the signal handler, so that the handler always knows what to remove.
typedef sigset_t PlatformSignals;
typedef sig_atomic_t PlatformSigAtomic;
inline void platform_hold_signals(PlatformSignals *held) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, held);
}
inline void platform_release_signals(const PlatformSignals *held) {
    sigprocmask(SIG_SETMASK, held, nullptr);
}

// `handler` runs on SIGINT, SIGTERM and SIGHUP, unless the parent had the signal ignored
// (a run under nohup keeps ignoring SIGHUP). It runs once: the signal's default action is
// back in place while it runs, so that a second signal ends a handler that cannot finish.
// SIGXFSZ is ignored, so that a write past the file size limit fails with EFBIG like any
// other failed write, and the run can remove its new file and report it.
inline void platform_catch_signals(void (*handler)(int)) {
    static const int ENDING[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : ENDING) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
        struct sigaction now = {};
        now.sa_handler = handler;
        now.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&now.sa_mask);
        sigaction(sig, &now, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

// For the signal handler's last flush: a reader that has gone makes the write fail with
// EPIPE instead of ending the run by SIGPIPE, so that the run still ends by its own signal.
// Async-signal-safe.
inline void platform_ignore_broken_pipe() {
    signal(SIGPIPE, SIG_IGN);
}

// Ends the process by `sig` with its default action, so that the parent sees the status
// that the signal gives without a handler. Async-signal-safe.
inline void platform_die_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action of the three ends the process
}

inline const char *platform_error_text(int err) {
    return strerror(err);
}

#endif
// ---- end of WebAssembly (WASI) ---------------------------------------------------------

#endif
