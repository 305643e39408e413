// store.cpp - the store file beside the program file, and the store and get commands.
//
// The store file is only ever replaced whole, by the replace of file_replace.cpp: written
// to a new file beside it (the store's name and ".tmp", created exclusively with mode
// 0600, under the save's lock), forced to disk, then renamed over the old one, so a reader
// sees the old store or the new one and never a torn one. Lookups take no lock for that
// reason. Runs that save at once take turns under the lock, and none loses another's
// entry. The text is read by store_read.cpp and written by store_write.cpp.
//
// Only a regular file is ever read or replaced: a FIFO, a device or a folder at the store
// path fails the save, and so does a store with a second hard link, which a rename would
// split from its other name. A store path that is a symbolic link of the user's (or of
// root's) is followed, so that a store shared through it stays shared; any other link
// fails the save. The new store keeps the old one's group and permission bits; its owner
// is the user who saved it, and a group it cannot be given fails the save.
#include "pellux.h"
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static const char STORE_NAME[] = ".pellux_store.json";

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

// Opens the store file `name` in the folder `dir` (AT_FDCWD: the working directory) for
// reading. 1 with the descriptor in *fd and its status in *st, or with *fd = -1 when there
// is no store file; 0 when something else stands at the path or it cannot be opened. The
// open never blocks, so a FIFO there cannot stop the run, and only a regular file is read:
// never a device or a folder, even behind a symbolic link.
static int open_store(int dir, const char *name, int *fd, struct stat *st) {
    *fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return errno == ENOENT;
    if (fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(*fd);
        *fd = -1;
        return 0;
    }
    return 1;
}

int store_lookup(const char *name, char *out, size_t *len) {
    char path[PATH_SIZE];
    int fd;
    struct stat st;
    if (!store_path(path) || !open_store(AT_FDCWD, path, &fd, &st) || fd < 0) return 0;
    int found = scan_store(fd, name, out, len);
    close(fd);
    return found;
}

// ---- replacing the store file ----

// A store shared through a symbolic link stays shared: when `path` is a link of the
// running user (or of root) that leads, through any number of links, to a regular file,
// `path` becomes that file's path, and the save replaces that file, beside it. 0 for any
// other link (one that leads nowhere, a loop, one to something else, one of another user,
// as the kernel's rule for links in shared folders has it), and for a file whose path and
// the temporary file's ".tmp" would not fit in PATH_MAX; 1, with `path` as it was, when it
// is no link.
static int follow_store_link(char *path) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return 1;
    if (link.st_uid != platform_euid() && link.st_uid != 0) return 0;
    char target[PATH_SIZE];
    struct stat st;
    if (!platform_realpath(path, target) || stat(target, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    size_t len = strlen(target);
    if (len + sizeof ".tmp" > PATH_SIZE) return 0;
    memcpy(path, target, len + 1);
    return 1;
}

int store_save(const char *name, const char *value) {
    char path[PATH_SIZE];
    if (!store_path(path) || !follow_store_link(path)) return 0;
    Dest dest;
    if (!open_store_dest(path, &dest)) return 0;
    // Only a store that does not exist is empty; one that cannot be read fails the save.
    // A store with a second hard link would lose it to the rename: the save fails instead.
    int old;
    struct stat st;
    if (!open_store(dest.dir, dest.name, &old, &st)) return close_dest(&dest, 0);
    int ok = old < 0 || (st.st_nlink == 1 && take_over(&dest, &st));
    ok = ok && write_store(dest.fd, old, name, value);
    if (old >= 0) close(old);
    return close_dest(&dest, ok);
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
    (void)flush_output();                      // a failure is kept for the end of the run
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
        (void)flush_output();  // the store is read: what was printed goes out first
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
