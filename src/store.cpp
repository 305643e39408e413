// store.cpp - the store file beside the program file, and the store and get commands.
//
// The store file is only ever replaced whole: written to a temporary file in the same
// directory, forced to disk, then renamed over the old one, so a reader sees the old
// store or the new one and never a torn one. Lookups take no lock for that reason.
// Saves lock the temporary file itself, so runs that save at once take turns and none
// loses another's entry. Its text is read by store_read.cpp and written by store_write.cpp.
//
// Only a regular file is ever read or replaced: a FIFO, a device or a folder at the store
// path, or a temporary file that belongs to someone else or has a second link, fails the
// save and is left alone. A store path that is a symbolic link of the user's is followed,
// so that a store shared through it stays shared; any other link fails the save.
#include "pellux.h"
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

static const char STORE_NAME[] = ".pellux_store.json";

// A save retries its lock only while the temporary path keeps naming a new file, which
// takes other runs saving all the while; the bound makes sure a save always ends.
static const int LOCK_TRIES = 4000;

int store_path(char *out) {
    const char *slash = strrchr(source_path, '/');
    const char *back = strrchr(source_path, '\\');
    const char *sep = !slash ? back : !back ? slash : slash > back ? slash : back;
    if (!sep) {
        memcpy(out, STORE_NAME, sizeof STORE_NAME);
        return 1;
    }
    size_t dir_len = (size_t)(sep - source_path) + 1;
    if (dir_len + sizeof STORE_NAME > PATH_SIZE - 1) return 0;  // at most 4094 bytes of path
    memcpy(out, source_path, dir_len);
    memcpy(out + dir_len, STORE_NAME, sizeof STORE_NAME);
    return 1;
}

// Opens the store file for reading. 1 with the descriptor in *fd and its permission bits in
// *mode (when not nullptr), or with *fd = -1 when there is no store file; 0 when something
// else stands at the path or it cannot be opened. The open never blocks, so a FIFO there
// cannot stop the run, and only a regular file is read: never a device or a folder, even
// behind a symbolic link.
static int open_store(const char *path, int *fd, mode_t *mode) {
    *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return errno == ENOENT;
    struct stat st;
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(*fd);
        *fd = -1;
        return 0;
    }
    if (mode) *mode = st.st_mode & 07777;
    return 1;
}

int store_lookup(const char *name, char *out, size_t *len) {
    char path[PATH_SIZE];
    int fd;
    if (!store_path(path) || !open_store(path, &fd, nullptr) || fd < 0) return 0;
    int found = scan_store(fd, name, out, len);
    close(fd);
    return found;
}

// ---- replacing the store file ----

// Opens `tmp` with O_NOFOLLOW and without truncating, takes the save lock (flock) and
// checks, fstat against lstat, that `tmp` still names the locked file: another run may
// have renamed it over the store, or removed it, while we waited. If so it starts again,
// a bounded number of times. The descriptor, or -1. Only the holder of the lock may
// rename or remove `tmp`, so when the lock cannot be had the file is left as it is: it may
// be another run's, in the middle of its save. A file left so is empty or a stale
// temporary, and the next save takes it over. Anything but a regular file of our own at
// `tmp` (a symbolic link, a FIFO, a directory, a file planted by another user, who could
// then change the store, or a file with a second link) fails the save and is left alone; O_NONBLOCK
// keeps a FIFO from stopping the open, and changes nothing for a regular file.
static int open_locked_temp(const char *tmp) {
    for (int tries = 0; tries < LOCK_TRIES; tries++) {
        int fd = open(tmp, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != platform_euid() ||
            platform_lock(fd) != 0) {
            close(fd);
            return -1;
        }
        if (lstat(tmp, &named) == 0) {
            // A second link (`ln notes.txt` at `tmp`) would have the store written into
            // that other file: fail, and leave both names alone.
            if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                if (named.st_nlink == 1) return fd;
                close(fd);
                return -1;
            }
            close(fd);
            continue;  // a new file stands there now: lock that one
        }
        int err = errno;
        close(fd);
        if (err != ENOENT) return -1;  // only a file that is gone is worth another try
    }
    return -1;
}

static int fail_save(int fd, const char *tmp, int old) {
    if (old >= 0) close(old);
    remove(tmp);  // result not looked at: there is nothing more to do
    close(fd);
    return 0;
}

// Best effort: makes the rename survive a power cut. Some file systems refuse to sync a
// directory; the new store is complete either way.
static void sync_dir(const char *path) {
    char dir[PATH_SIZE];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        memcpy(dir, ".", 2);
    } else {
        size_t len = slash == path ? 1 : (size_t)(slash - path);
        memcpy(dir, path, len);
        dir[len] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
#ifndef PELLUX_TEST_NO_DIR_FSYNC  // a test build that shows what a power cut does without it
    fsync(fd);
#endif
    close(fd);
}

// realpath writes at most PATH_MAX bytes into the buffer it is given.
static_assert(PATH_SIZE >= PATH_MAX, "a store path buffer must hold what realpath writes");

// A store shared through a symbolic link stays shared: when `path` is a link of the
// running user (or of root) that leads, through any number of links, to a regular file,
// `path` becomes that file's path, and the save replaces that file, beside it. 0 for any
// other link (one that leads nowhere, a loop, one to something else, one of another user,
// as the kernel's rule for links in shared folders has it); 1, with `path` as it was, when
// it is no link.
static int follow_store_link(char *path) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return 1;
    if (link.st_uid != platform_euid() && link.st_uid != 0) return 0;
    char target[PATH_SIZE];
    struct stat st;
    if (!platform_realpath(path, target) || stat(target, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    memcpy(path, target, strlen(target) + 1);
    return 1;
}

int store_save(const char *name, const char *value) {
    char path[PATH_SIZE];
    char tmp[PATH_SIZE];
    if (!store_path(path) || !follow_store_link(path)) return 0;
    // A store path of 4092 bytes or more leaves no room for the whole suffix: it is cut
    // short, which still names a file of its own beside the store.
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) < 0) return 0;
    int fd = open_locked_temp(tmp);
    if (fd < 0) return 0;
    // Only a store that does not exist is empty; one that cannot be read fails the save.
    int old;
    mode_t mode;
    if (!open_store(path, &old, &mode)) return fail_save(fd, tmp, -1);
    // A store its owner made private stays private.
    if ((old >= 0 && platform_copy_mode(fd, mode) != 0) || ftruncate(fd, 0) != 0) {
        return fail_save(fd, tmp, old);
    }
    if (!write_store(fd, old, name, value)) return fail_save(fd, tmp, old);
#ifndef PELLUX_TEST_NO_TEMP_FSYNC  // a test build that shows what a power cut does without it
    // A failed fsync counts as a failed write: renaming anyway could leave the store
    // naming bytes that never reached the disk.
    if (fsync(fd) != 0) return fail_save(fd, tmp, old);
#endif
    if (old >= 0) close(old);
    if (rename(tmp, path) != 0) return fail_save(fd, tmp, -1);
    // Once fsync has succeeded the bytes are on disk, and closing reports nothing more.
    close(fd);  // drops the lock: the next save may start
    sync_dir(path);
    return 1;
}

// ---- the store and get commands ----

int decode_store(char *args, char **name, const char **value, char *buf, const VarSlot **from) {
    if (split_assignment(args, name, value, buf, from)) return 1;
    report("Line %lu: store expects store(valid_name, value)\n", line_number);
    return 0;
}

void report_save_failed() {
    report("Line %lu: failed to save persistent data\n", line_number);
}

int cmd_store(const char *, char *args, char *) {
    char buf[VALUE_SIZE];
    char *name;
    const char *value;
    const VarSlot *from;
    if (!decode_store(args, &name, &value, buf, &from)) return 0;
    if (!set_variable(name, value)) return 0;  // set before the save, kept if it fails
    if (!store_save(name, value)) {
        report_save_failed();
        return 0;
    }
    return 1;
}

int decode_get(char *args, char *out, const VarSlot **from, char **key) {
    if (decode_value_from(args, out, from)) return GET_VALUE;
    char *name = trim(args);
    if (valid_name(name)) {
        *key = name;
        return GET_LOOKUP;
    }
    report_unknown_value(args);
    return GET_FAILED;
}

// Like say, but a name that no variable holds is looked up in the store.
int cmd_get(const char *, char *args, char *result) {
    char value[VALUE_SIZE];
    char *out = result ? result : value;
    const VarSlot *from;
    char *key;
    int got = decode_get(args, out, &from, &key);
    if (got == GET_FAILED) return 0;
    if (got == GET_LOOKUP) {
        size_t len;
        // The same message for a name that the store does not hold, or no store at all.
        if (!store_lookup(key, out, &len)) {
            report_unknown_value(args);
            return 0;
        }
        // A value ends at its first NUL byte, so one that holds a NUL (\u0000 in the file)
        // is refused rather than cut, as read_file refuses such a file.
        if (memchr(out, '\0', len)) {
            report(
                "Line %lu: stored value of '%s' contains a NUL byte and cannot be a Pellux "
                "value\n",
                line_number, key);
            return 0;
        }
    }
    if (!result) print_line(out);
    return 1;
}
