// file_replace.cpp - the one way a file is replaced, for write_file and copy_file and for
// the store: the new bytes go into a new file beside the destination, which is renamed over
// it once it is whole, so that a failure part-way, or a run killed part-way, leaves the
// destination as it was.
//
// The destination's folder is opened once, and every later step works relative to it
// (openat, fstatat, renameat, unlinkat): a folder moved meanwhile cannot send the new file
// elsewhere. The new file is always one that this run created exclusively, never through a
// link, with mode 0600, so that no other user can open it while it is written. It gets the
// destination's group at once, and its permission bits at the end, read from the
// destination again just before the rename: a chmod during a long write holds, and
// set-user-ID and set-group-ID bits are set only once every byte is written. Its owner is
// the user who writes it.
//
// A user's file gets a new file named ".NAME.pellux-XXXXXX" (random letters and digits).
// What a new file cannot stand in for is written in place, as before the rename came in:
// a device or FIFO, a file with several links (every link must see the new bytes), a file
// of another owner or of a group that the new file cannot be given, a file the user may not
// write (whose open then refuses it), and a folder where no new file can be made (/proc)
// for any reason but a full disk or no descriptors left, where writing in place would
// destroy the old file. A symbolic link of the user's that leads to a regular file of the
// user's with one link is followed: that file is replaced, and the link stays a link;
// through any other link the file is written in place. The file that standard output or
// standard error writes to is written through that stream, at its place in the output.
// When the rename is refused (EBUSY, EXDEV: a bind-mounted file, a mount point), the new
// bytes are copied in place after all, and the new file removed.
//
// The store's new file is the store's name and ".tmp", which is also the save's lock
// (open_store_dest). A store is never written in place: its save fails instead. Only the
// store is forced to disk; like cp, a user's file is guarded against failures and crashes
// of the run, not against a power cut.
//
// A run ended by SIGINT, SIGTERM or SIGHUP removes the new file first (remove_new_file,
// from the handler in pellux_native.cpp). SIGKILL or a power cut can still leave one
// behind: it holds nobody's data and may be deleted.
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
static const char STORE_TMP[] = ".tmp";
// A save retries its lock only while the temporary path keeps naming a new file, which
// takes other runs saving all the while; the bound makes sure a save always ends.
static const int LOCK_TRIES = 4000;

static char chunk[CHUNK_SIZE];  // copy_bytes, where the kernel cannot copy

// The new file that this run has created and not yet renamed or removed, for the signal
// handler. Written only while the signals that run the handler are held back, or (`set`
// cleared) before the file goes, so the handler never sees it half-written; the inode
// tells it whether the name still leads to this run's file.
static struct {
    volatile PlatformSigAtomic set;
    int dir;
    dev_t dev;
    ino_t ino;
    char name[PATH_SIZE];
} pending;

void remove_new_file() {
    if (!pending.set) return;
    struct stat st;
    if (fstatat(pending.dir, pending.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == pending.dev && st.st_ino == pending.ino) {
        unlinkat(pending.dir, pending.name, 0);
    }
    pending.set = 0;
}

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

// Opens the folder of `path` into dest->dir and puts the last component in dest->name.
// 1, or 0 with errno set (a missing folder, one that may not be searched).
static int open_folder(const char *path, Dest *dest) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t name_len = strlen(name);
    char dir[PATH_SIZE];
    size_t dir_len = !slash ? 1 : slash == path ? 1 : (size_t)(slash - path);
    dest->dir = -1;
    if (name_len >= sizeof dest->name || dir_len >= sizeof dir) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(dir, slash ? path : ".", dir_len);
    dir[dir_len] = '\0';
    dest->dir = platform_open_folder(dir);
    if (dest->dir < 0) return 0;
    memcpy(dest->name, name, name_len + 1);
    return 1;
}

// Creates dest->tmp in dest->dir, exclusively, never through a link, with mode 0600, and
// notes it for the signal handler, with *st its status. The descriptor, or -1 with errno.
static int create_new(Dest *dest, struct stat *st) {
    PlatformSignals held;
    platform_hold_signals(&held);
    int fd =
        openat(dest->dir, dest->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = errno;
    if (fd >= 0 && fstat(fd, st) != 0) {
        err = errno;
        unlinkat(dest->dir, dest->tmp, 0);  // result not looked at: it was never used
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        pending.dir = dest->dir;
        pending.dev = st->st_dev;
        pending.ino = st->st_ino;
        memcpy(pending.name, dest->tmp, strlen(dest->tmp) + 1);
        pending.set = 1;
    }
    platform_release_signals(&held);
    errno = err;
    return fd;
}

// Removes the new file and closes everything. Always 0, with dest->err = err.
static int discard(Dest *dest, int err) {
    pending.set = 0;
    // Removed before its descriptor is closed: a store's lock is held until it is gone.
    unlinkat(dest->dir, dest->tmp, 0);  // result not looked at: there is nothing more to do
    if (dest->fd >= 0) close(dest->fd);
    close(dest->dir);
    dest->dir = dest->fd = -1;
    dest->err = err;
    return 0;
}

int take_over(Dest *dest, const struct stat *old) {
    struct stat st;
    if (fstat(dest->fd, &st) != 0) return 0;
    if (st.st_gid != old->st_gid && platform_give_group(dest->fd, old->st_gid) != 0) return 0;
    dest->mode = old->st_mode & 07777;
    return 1;
}

// The destination is written in place: the folder is closed, and the path opened as it
// always was, so that what fails here fails with its own reason (a missing folder, a folder,
// a loop, a file the user may not write). What standard output holds goes out first.
static int open_in_place(const char *path, Dest *dest) {
    if (dest->dir >= 0) close(dest->dir);
    dest->dir = -1;
    dest->kind = DEST_IN_PLACE;
    (void)flush_output();  // a failure is kept for the end of the run
    dest->fd = platform_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return dest->fd >= 0;
}

// 1 with dest on standard output or error when `st` is the file one of them writes to:
// emptied or replaced, it would lose what was printed or take what is printed later.
static int open_stream(const struct stat *st, Dest *dest) {
    int fd = standard_stream_of(st);
    if (fd < 0) return 0;
    close(dest->dir);
    dest->dir = -1;
    dest->kind = DEST_STREAM;
    (void)flush_output();  // a failure is kept for the end of the run
    dest->fd = fd;
    return 1;
}

// 1 when a new file of ours may stand in for the existing `old`: a regular file with one
// link, of the running user.
static int replaceable(const struct stat *old) {
    return S_ISREG(old->st_mode) && old->st_nlink == 1 && old->st_uid == platform_euid();
}

// No room for a new file: writing in place would destroy the old one, so the write fails.
static int out_of_room(int err) {
    return err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE;
}

enum { NEW_FAILED, NEW_OPEN, NEW_IN_PLACE };

// Creates the new file of a user's destination (old: the file it replaces, or nullptr).
// NEW_OPEN; NEW_IN_PLACE when no new file can stand in for the destination; NEW_FAILED
// with errno set when there is no room for one.
static int open_new_file(Dest *dest, const struct stat *old) {
    size_t name_len = strlen(dest->name);
    size_t suffix_at = 1 + name_len + sizeof NEW_MARK - 1;
    if (suffix_at + SUFFIX_LEN >= sizeof dest->tmp) return NEW_IN_PLACE;  // ENAMETOOLONG
    char *tmp = dest->tmp;
    tmp[0] = '.';
    memcpy(tmp + 1, dest->name, name_len);
    memcpy(tmp + 1 + name_len, NEW_MARK, sizeof NEW_MARK - 1);
    tmp[suffix_at + SUFFIX_LEN] = '\0';
    for (int tries = 0; tries < NAME_TRIES; tries++) {
        random_suffix(tmp + suffix_at);
        struct stat st;
        dest->fd = create_new(dest, &st);
        if (dest->fd >= 0) {
            if (!old || take_over(dest, old)) return NEW_OPEN;
            discard(dest, 0);  // the group cannot be given: written in place instead
            return NEW_IN_PLACE;
        }
        if (errno == EEXIST) continue;
        return out_of_room(errno) ? NEW_FAILED : NEW_IN_PLACE;
    }
    return NEW_FAILED;  // errno is EEXIST
}

// open_dest for `path`; `follow` says whether a link of the user's may still be followed.
static int open_user_dest(const char *path, Dest *dest, int follow) {
    // A path that ends in '/' names a folder, which fails in place with its own reason.
    if (!open_folder(path, dest) || dest->name[0] == '\0') return open_in_place(path, dest);
    struct stat old;
    int exists = fstatat(dest->dir, dest->name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return open_in_place(path, dest);
    if (exists && S_ISLNK(old.st_mode)) {
        struct stat to;
        if (fstatat(dest->dir, dest->name, &to, 0) != 0) return open_in_place(path, dest);
        if (open_stream(&to, dest)) return 1;
        char target[PATH_SIZE];
        if (!follow || old.st_uid != platform_euid() || !replaceable(&to) ||
            !platform_realpath(path, target)) {
            return open_in_place(path, dest);
        }
        close(dest->dir);
        dest->dir = -1;
        return open_user_dest(target, dest, 0);
    }
    if (exists && open_stream(&old, dest)) return 1;
    if (exists && !(replaceable(&old) && platform_may_write(dest->dir, dest->name))) {
        return open_in_place(path, dest);
    }
    int got = open_new_file(dest, exists ? &old : nullptr);
    if (got == NEW_OPEN) {
        dest->kind = DEST_NEW;
        return 1;
    }
    if (got == NEW_IN_PLACE) return open_in_place(path, dest);
    int err = errno;
    close(dest->dir);
    dest->dir = -1;
    errno = err;
    return 0;
}

int open_dest(const char *path, Dest *dest) {
    dest->kind = DEST_IN_PLACE;
    dest->dir = dest->fd = -1;
    dest->mode = platform_new_file_bits();
    dest->tmp[0] = '\0';
    dest->err = 0;
    return open_user_dest(path, dest, 1);
}

// ---- the store's new file and the save's lock ----

// Closes a temporary file that this save will not write: one it created is no longer its
// own to remove (another save may have taken it over), and is left to whoever holds it.
static void drop_temp(int fd, int created) {
    if (created) pending.set = 0;
    close(fd);
}

// The save's lock. Every save of one store makes its new file at the same path, the
// store's and ".tmp", so two saves meet there: the file the path names is locked (flock)
// by the save that writes it, from before it reads the old store until after its rename.
// A save creates the file exclusively, with mode 0600, locks it, and checks (fstat against
// fstatat) that the path still names it. When the path already names a file, the save
// waits for that file's lock; when it has it, the file may be gone or renamed (another
// save ended: it starts again), or have been left by a run that was killed, or by a save
// that created it and has not locked it yet. Such a file is never written into, since
// another user may hold it open: it is removed under the lock, and the save starts again
// with a new one of its own. The lock on that one path is what keeps saves apart, as it
// did before the new file was made exclusively, so runs of older Pellux take turns with
// these. A lock on the folder would serve too, but NFS locks only files opened for writing,
// which a folder cannot be. (Under WASI the page runs one program at a time: no lock.)
//
// At the path may stand only a regular file of the user's with one link: a symbolic link,
// a FIFO (O_NONBLOCK keeps it from stopping the open), a folder, a file planted by another
// user, who could then change the store, or a second name of another file fail the save
// and are left alone. So is a file whose lock cannot be had: it may be another run's. The
// descriptor, locked, or -1.
static int lock_new_temp(Dest *dest) {
    for (int tries = 0; tries < LOCK_TRIES; tries++) {
        struct stat held;
        int fd = create_new(dest, &held);
        int created = fd >= 0;
        if (!created) {
            if (errno != EEXIST) return -1;
            fd = openat(dest->dir, dest->tmp, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile: create it
            if (fd < 0) return -1;
            if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != platform_euid()) {
                close(fd);
                return -1;
            }
        }
        struct stat named;
        if (platform_lock(fd) != 0) {
            drop_temp(fd, created);
            return -1;
        }
        if (fstatat(dest->dir, dest->tmp, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            drop_temp(fd, created);
            if (err == ENOENT) continue;  // renamed or removed while we waited
            return -1;
        }
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            drop_temp(fd, created);
            continue;  // a new file stands there now: lock that one
        }
        if (named.st_nlink != 1) {
            // A second link (`ln notes.txt` at the path) would have the store written into
            // that other file: fail, and leave both names alone.
            drop_temp(fd, created);
            return -1;
        }
        if (created) return fd;
        unlinkat(dest->dir, dest->tmp, 0);  // a leftover, under its lock; failure shows next
        close(fd);
    }
    return -1;
}

int open_store_dest(const char *path, Dest *dest) {
    dest->kind = DEST_STORE;
    dest->dir = dest->fd = -1;
    dest->mode = platform_new_file_bits();
    dest->err = 0;
    if (!open_folder(path, dest)) return 0;
    // The name is taken whole, relative to the folder, however long the path to it.
    memcpy(dest->tmp, dest->name, strlen(dest->name));
    memcpy(dest->tmp + strlen(dest->name), STORE_TMP, sizeof STORE_TMP);
    dest->fd = lock_new_temp(dest);
    if (dest->fd >= 0) return 1;
    close(dest->dir);
    dest->dir = -1;
    return 0;
}

// ---- ending a replace ----

int copy_bytes(int in, int out) {
    // The kernel first: 0 copied means it cannot (a pipe, a device, a pseudo-file that
    // claims to be empty, another file system) or that the file is empty, and the chunks
    // below find out which. A failure after some bytes is a failed copy.
    size_t total = 0;
    for (;;) {
        ssize_t n = platform_copy_range(in, out, (size_t)1 << 30);
        if (n > 0) {
            total += (size_t)n;
            continue;
        }
        if (total == 0) break;
        return n == 0;
    }
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n == 0) return 1;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(out, chunk, (size_t)n)) return 0;
    }
}

// Best effort: makes the rename survive a power cut. Some file systems refuse to sync a
// directory; the new store is complete either way.
static void sync_folder(int dir) {
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
#ifndef PELLUX_TEST_NO_DIR_FSYNC  // a test build that shows what a power cut does without it
    fsync(fd);
#endif
    close(fd);
}

// Gives the new file the destination's permission bits as they are now (the bits taken at
// the start when it is gone), set-user-ID and set-group-ID included: after the last byte,
// since a write by anyone but root clears them.
static int give_bits(Dest *dest) {
    struct stat now;
    unsigned mode = dest->mode;
    if (fstatat(dest->dir, dest->name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode)) {
        mode = now.st_mode & 07777;
    }
    return platform_copy_mode(dest->fd, mode) == 0;
}

// The new file cannot stand in for the destination after all: the rename was refused
// (EBUSY, EXDEV: a mount point, such as a file that a container runtime bind-mounted), or
// the new file cannot take the bits. The new bytes are copied into the destination in
// place from the new file, which is then removed. 1, or 0 with dest->err.
static int write_back(Dest *dest) {
    int in = openat(dest->dir, dest->tmp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int out =
        in < 0 ? -1 : openat(dest->dir, dest->name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int ok = out >= 0 && copy_bytes(in, out);
    int err = errno;
    if (out >= 0 && close(out) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (in >= 0) close(in);
    dest->fd = -1;
    discard(dest, ok ? 0 : err != 0 ? err : EIO);
    return ok;
}

int close_dest(Dest *dest, int ok) {
    dest->err = 0;
    if (dest->kind == DEST_STREAM) return ok;
    if (dest->kind == DEST_IN_PLACE) return close(dest->fd) == 0 && ok;
    if (!ok) return discard(dest, 0);
    int durable = dest->kind == DEST_STORE;
    // Bits the new file cannot take (some file systems refuse a chmod) leave a user's file
    // to be written in place; a store cannot be, and its save fails.
    int bits = give_bits(dest);
    if (!bits && durable) return discard(dest, errno);
    if (durable) {
#ifndef PELLUX_TEST_NO_TEMP_FSYNC  // a test build that shows what a power cut does without it
        // A failed fsync counts as a failed write: renaming anyway could leave the store
        // naming bytes that never reached the disk.
        if (fsync(dest->fd) != 0) return discard(dest, 0);
#endif
    } else {
        int closed = close(dest->fd);  // a delayed write error counts as a failed write
        dest->fd = -1;
        if (closed != 0) return discard(dest, 0);
        if (!bits) return write_back(dest);
    }
    if (renameat(dest->dir, dest->tmp, dest->dir, dest->name) != 0) {
        int err = errno;
        if (!durable && (err == EBUSY || err == EXDEV)) return write_back(dest);
        return discard(dest, err);
    }
    pending.set = 0;
    if (durable) {
        // Once fsync has succeeded the bytes are on disk, and closing reports nothing more.
        close(dest->fd);  // drops the lock: the next save may start
        sync_folder(dest->dir);
    }
    close(dest->dir);
    dest->dir = dest->fd = -1;
    return 1;
}
