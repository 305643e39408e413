// file_replace.cpp - where write_file and copy_file put their bytes: into a new file beside
// the destination, renamed over it once every byte is written and the file closed, so
// that a failure part-way, or a run killed part-way, leaves the destination as it was.
//
// The new file is the destination's name, hidden, with a random suffix:
// "dir/.name.pellux-XXXXXX". It is created exclusively, never through a symbolic link, and
// gets the old file's permission bits (or, for a new destination, those of any new file).
// A run killed part-way may leave it behind; it is nobody's data and may be deleted.
//
// What a new file cannot stand in for is written in place, as it always was: a device or
// FIFO, a symbolic link (its target is written and the link stays a link), a file with
// several links (every link must see the new bytes), a file whose owner or group a new
// file would not have, a folder where no file may be created, and a name too long for the
// suffix. No fsync: like cp, this guards against failures and crashes of the run, not of
// the machine; only the store is also synced against a power cut.
#include "pellux.h"
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

static const char NEW_MARK[] = ".pellux-";
static const size_t SUFFIX_LEN = 6;
// Names tried before giving up: one collides only with a file of the same random name,
// so more than a few means that something else is wrong.
static const int NAME_TRIES = 64;

enum { NEW_FAILED, NEW_OPEN, NEW_IN_PLACE };

// SUFFIX_LEN letters and digits from a small generator (splitmix64), seeded from the clock,
// the address of a local (which differs between processes) and a counter. O_EXCL catches
// a collision, so it only has to make them rare.
static void random_suffix(char *out) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t state;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x =
        state ^ ((uint64_t)now.tv_sec << 30) ^ (uint64_t)now.tv_nsec ^ (uint64_t)(uintptr_t)&now;
    state = x + 0x9E3779B97F4A7C15u;  // steps on, so two calls in one tick differ
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (size_t i = 0; i < SUFFIX_LEN; i++) {
        out[i] = ALPHABET[z % (sizeof ALPHABET - 1)];
        z /= sizeof ALPHABET - 1;
    }
}

// 1 when a new file of ours may stand in for the existing `old`: a regular file with one
// link, of the running user.
static int replaceable(const struct stat *old) {
    return S_ISREG(old->st_mode) && old->st_nlink == 1 && old->st_uid == platform_euid();
}

// Gives the new file at dest->tmp what the old file had. NEW_OPEN, or NEW_IN_PLACE with
// the new file gone when it cannot have the old file's group or permission bits.
static int take_over(Dest *dest, const struct stat *old) {
    struct stat st;
    dest->mode = old->st_mode & 07777;
    int same_group = fstat(dest->fd, &st) == 0 && st.st_gid == old->st_gid;
    if (same_group && platform_copy_mode(dest->fd, dest->mode) == 0) return NEW_OPEN;
    close(dest->fd);
    platform_unlink(dest->tmp);  // not looked at: the destination is written in place instead
    return NEW_IN_PLACE;
}

// Creates the new file beside `path` (old: the file it replaces, or nullptr) into dest.
// NEW_OPEN; NEW_IN_PLACE when the folder takes no new file or its name would be too long;
// NEW_FAILED with errno set on any other failure.
static int open_new_file(const char *path, const struct stat *old, Dest *dest) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t dir_len = (size_t)(name - path);
    size_t name_len = strlen(name);
    if (name_len == 0) return NEW_IN_PLACE;  // ends in '/': a folder, which fails in place
    size_t suffix_at = dir_len + 1 + name_len + sizeof NEW_MARK - 1;
    if (suffix_at + SUFFIX_LEN >= sizeof dest->tmp) return NEW_IN_PLACE;  // ENAMETOOLONG
    char *tmp = dest->tmp;
    memcpy(tmp, path, dir_len);
    tmp[dir_len] = '.';
    memcpy(tmp + dir_len + 1, name, name_len);
    memcpy(tmp + suffix_at - (sizeof NEW_MARK - 1), NEW_MARK, sizeof NEW_MARK - 1);
    tmp[suffix_at + SUFFIX_LEN] = '\0';
    // Private until it has the old file's bits; a new destination's are those of any new file.
    mode_t mode = old ? 0600 : 0666;
    for (int tries = 0; tries < NAME_TRIES; tries++) {
        random_suffix(tmp + suffix_at);
        int fd = platform_open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            dest->fd = fd;
            return old ? take_over(dest, old) : NEW_OPEN;
        }
        if (errno == EEXIST) continue;
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) {
            return NEW_IN_PLACE;
        }
        return NEW_FAILED;
    }
    return NEW_FAILED;  // errno is EEXIST
}

int open_dest(const char *path, Dest *dest) {
    dest->mode = 0;
    struct stat old;
    int exists = platform_lstat(path, &old) == 0;
    if (exists ? replaceable(&old) : errno == ENOENT) {
        int got = open_new_file(path, exists ? &old : nullptr, dest);
        if (got != NEW_IN_PLACE) return got == NEW_OPEN;
    }
    dest->tmp[0] = '\0';
    // Anything else fails here as it always did: a missing folder, a folder, a loop.
    dest->fd = platform_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return dest->fd >= 0;
}

int close_dest(const char *path, Dest *dest, int ok) {
    // A write by anyone but root clears the set-user-ID and set-group-ID bits: set again.
    if (dest->tmp[0] != '\0' && (dest->mode & (S_ISUID | S_ISGID)) &&
        platform_copy_mode(dest->fd, dest->mode) != 0) {
        ok = 0;
    }
    if (close(dest->fd) != 0) ok = 0;  // a delayed write error counts as a failed write
    if (dest->tmp[0] == '\0') return ok;
    if (ok && platform_rename(dest->tmp, path) == 0) return 1;
    platform_unlink(dest->tmp);  // result not looked at: there is nothing more to do
    return 0;
}
