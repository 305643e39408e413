// store.cpp - the store file beside the program file, and the store and get commands.
//
// The store file is only ever replaced whole: written to a temporary file in the same
// directory, forced to disk, then renamed over the old one, so a reader sees the old
// store or the new one and never a torn one. Lookups take no lock for that reason.
// Saves lock the temporary file itself, so runs that save at once take turns and none
// loses another's entry. The file is read as a stream, whatever its length: no entry is
// ever hidden or dropped because the file outgrew a buffer.
//
// The reading side is a tolerant scanner, not a JSON parser: a key is the text between
// two double quotes, then come any colons and white space, then a value, quoted (with
// backslash escapes) or bare (up to ',', '}' or white space). A NUL byte ends the text.
#include "pellux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char STORE_NAME[] = ".pellux_store.json";

// Stream buffers on static storage: a store of many entries is read and written in few
// system calls. A lookup uses the read buffer alone; a save, the old store's stream reads
// through it while the new text is written through the other.
static char read_buffer[16 * 1024];
static char write_buffer[16 * 1024];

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

// ---- reading the store text ----

struct StoreText {
    FILE *in;
    int ended;   // the end of the file, a NUL byte or a read error was met
    int failed;  // a read error was met (the lookup ignores it; a save fails on it)
};

// The next byte of the text, or -1 once it has ended.
static int next_byte(StoreText *t) {
    if (t->ended) return -1;
    int c = getc_unlocked(t->in);
    if (c > 0) return c;
    if (c == EOF && ferror(t->in)) t->failed = 1;
    t->ended = 1;
    return -1;
}

// Puts back the byte that next_byte just gave, so the scan goes on at it.
static void put_back(StoreText *t, int c) {
    if (c >= 0) ungetc(c, t->in);
}

// Reads the next key: the bytes between a double quote and the next one. A quoted
// stretch of NAME_SIZE bytes or more is no key; the search goes on after it. 1 with the
// key in `key` (NAME_SIZE), 0 when the text ends first.
static int next_key(StoreText *t, char *key) {
    for (;;) {
        int c;
        while ((c = next_byte(t)) != '"') {
            if (c < 0) return 0;
        }
        size_t len = 0;
        while ((c = next_byte(t)) != '"') {
            if (c < 0) return 0;
            if (len < NAME_SIZE - 1) key[len] = (char)c;
            len++;
        }
        if (len < NAME_SIZE) {
            key[len] = '\0';
            return 1;
        }
    }
}

// Passes over the colons and white space after a key; gives the value's first byte.
static int value_start(StoreText *t) {
    int c;
    do {
        c = next_byte(t);
    } while (c == ':' || is_space(c));
    return c;
}

static int ends_bare(int c) {
    return c < 0 || c == ',' || c == '}' || is_space(c);
}

static char unescape(int c) {
    return c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : (char)c;
}

// Takes the value that starts with `c` as the lookup reads it: escapes undone, at most
// VALUE_SIZE - 1 bytes, the scan going on at the first byte not taken. `token` may be
// nullptr when the value is only passed over.
static void read_token(StoreText *t, int c, char *token) {
    size_t len = 0;
    if (c == '"') {
        for (;;) {
            int d = next_byte(t);
            if (d < 0 || d == '"') break;
            if (len == VALUE_SIZE - 1) {
                put_back(t, d);
                break;
            }
            if (d == '\\') {
                int e = next_byte(t);
                d = e < 0 ? '\\' : unescape(e);
            }
            if (token) token[len] = (char)d;
            len++;
        }
    } else {
        while (!ends_bare(c)) {
            if (len == VALUE_SIZE - 1) break;
            if (token) token[len] = (char)c;
            len++;
            c = next_byte(t);
        }
        put_back(t, c);
    }
    if (token) token[len] = '\0';
}

int store_lookup(const char *name, char *out) {
    char path[PATH_SIZE];
    if (!store_path(path)) return 0;
    StoreText t = {fopen(path, "rb"), 0, 0};
    if (!t.in) return 0;
    setvbuf(t.in, read_buffer, _IOFBF, sizeof read_buffer);  // on failure it keeps its own
    char key[NAME_SIZE];
    char token[VALUE_SIZE];
    int found = 0;
    while (!found && next_key(&t, key)) {
        // The value is read whether or not the key matches: the scan must pass over it.
        int match = strcmp(key, name) == 0;
        read_token(&t, value_start(&t), match ? token : nullptr);
        found = match;
    }
    fclose(t.in);
    if (found) memcpy(out, token, strlen(token) + 1);
    return found;
}

// ---- writing the store text ----

// 1 when the writer stores `value` bare: strtod takes all of it without a range error.
// Leading white space, '+', hexadecimal, inf and nan pass; trailing white space does not.
static int is_bare_number(const char *value) {
    if (value[0] == '\0') return 0;
    char *end;
    errno = 0;
    strtod(value, &end);
    return end != value && *end == '\0' && errno != ERANGE;
}

static void write_quoted(FILE *out, const char *value) {
    putc_unlocked('"', out);
    for (const char *p = value; *p; p++) {
        switch (*p) {
            case '"': fputs_unlocked("\\\"", out); break;
            case '\\': fputs_unlocked("\\\\", out); break;
            case '\n': fputs_unlocked("\\n", out); break;
            case '\r': fputs_unlocked("\\r", out); break;
            case '\t': fputs_unlocked("\\t", out); break;
            default: putc_unlocked(*p, out);
        }
    }
    putc_unlocked('"', out);  // a failed write shows in ferror(out)
}

// Writes ",\n" between entries and the key part of one entry.
static void write_key(FILE *out, const char *key, int first) {
    if (!first) fputs_unlocked(",\n", out);
    fprintf(out, "  \"%s\": ", key);
}

// Copies a quoted value byte for byte, its opening quote already read, up to and with
// its closing quote. 0 when the text ends first (a backslash as the last byte included).
static int copy_quoted(StoreText *t, FILE *out) {
    if (out) putc_unlocked('"', out);
    for (;;) {
        int c = next_byte(t);
        if (c < 0) return 0;
        if (out) putc_unlocked(c, out);
        if (c == '"') return 1;
        if (c == '\\') {
            c = next_byte(t);
            if (c < 0) return 0;
            if (out) putc_unlocked(c, out);
        }
    }
}

// Cuts the output back to its first `mark` bytes, dropping what was written after them.
static int take_back(FILE *out, off_t mark) {
    return mark >= 0 && fflush(out) == 0 && ftruncate(fileno(out), mark) == 0 &&
           fseeko(out, mark, SEEK_SET) == 0;
}

// The copy pass: writes every entry of the old store text except those of `name`, each
// value exactly as it stands. An entry whose quoted value never closes is taken back out
// of the output and ends the pass. 1 with *written set when an entry was written; 0 when
// reading or taking back failed.
static int copy_entries(StoreText *t, FILE *out, const char *name, int *written) {
    char key[NAME_SIZE];
    while (next_key(t, key)) {
        int keep = strcmp(key, name) != 0;
        int c = value_start(t);
        if (c == '"') {
            off_t mark = ftello(out);
            int was_written = *written;
            if (keep) {
                write_key(out, key, !*written);
                *written = 1;
            }
            if (!copy_quoted(t, keep ? out : nullptr)) {
                if (!keep) break;
                *written = was_written;
                if (!take_back(out, mark)) return 0;
                break;
            }
            continue;
        }
        if (keep) {
            write_key(out, key, !*written);
            *written = 1;
        }
        while (!ends_bare(c)) {
            if (keep) putc_unlocked(c, out);
            c = next_byte(t);
        }
        put_back(t, c);
    }
    return !t->failed;
}

// Writes the whole new store text: the kept entries, then `name` with `value` last.
static int write_store_text(FILE *out, FILE *old, const char *name, const char *value) {
    fputs_unlocked("{\n", out);
    int written = 0;
    if (old) {
        StoreText t = {old, 0, 0};
        if (!copy_entries(&t, out, name, &written)) return 0;
    }
    write_key(out, name, !written);
    if (is_bare_number(value)) {
        fputs_unlocked(value, out);
    } else {
        write_quoted(out, value);
    }
    fputs_unlocked("\n}\n", out);
    return !ferror(out);
}

// ---- replacing the store file ----

// Opens `tmp` with O_NOFOLLOW and without truncating, takes the save lock (flock) and
// checks, fstat against lstat, that `tmp` still names the locked file: another run may
// have renamed it over the store, or removed it, while we waited. If not, it starts
// again. The descriptor, or -1. Only the holder of the lock may rename or remove `tmp`,
// so when the lock cannot be had the file is left as it is: it may be another run's, in
// the middle of its save. A file left so is empty or a stale temporary, and the next
// save takes it over. Anything but a regular file at `tmp` (a symbolic link, a FIFO, a
// directory) fails the save and is left alone; O_NONBLOCK keeps a FIFO from stopping the
// open, and changes nothing for a regular file.
static int open_locked_temp(const char *tmp) {
    for (;;) {
        int fd = open(tmp, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || flock(fd, LOCK_EX) != 0) {
            close(fd);
            return -1;
        }
        if (lstat(tmp, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return fd;
        }
        close(fd);
    }
}

static int fail_save(int fd, const char *tmp, FILE *old) {
    if (old) fclose(old);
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
    fsync(fd);
    close(fd);
}

int store_save(const char *name, const char *value) {
    char path[PATH_SIZE];
    char tmp[PATH_SIZE];
    if (!store_path(path)) return 0;
    // A store path of 4092 bytes or more leaves no room for the whole suffix: it is cut
    // short, which still names a file of its own beside the store.
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) < 0) return 0;
    int fd = open_locked_temp(tmp);
    if (fd < 0) return 0;
    // Only a store that does not exist is empty; one that cannot be read fails the save.
    FILE *old = fopen(path, "rb");
    if (!old && errno != ENOENT) return fail_save(fd, tmp, nullptr);
    if (old) setvbuf(old, read_buffer, _IOFBF, sizeof read_buffer);
    struct stat st;
    if (old && (fstat(fileno(old), &st) != 0 || fchmod(fd, st.st_mode & 07777) != 0)) {
        return fail_save(fd, tmp, old);  // a store its owner made private stays private
    }
    if (ftruncate(fd, 0) != 0) return fail_save(fd, tmp, old);
    // Write through a duplicate: closing the stream (and checking that close) before the
    // rename keeps the lock, which lives until `fd` itself is closed.
    int wfd = dup(fd);
    FILE *out = wfd >= 0 ? fdopen(wfd, "wb") : nullptr;
    if (!out) {
        if (wfd >= 0) close(wfd);
        return fail_save(fd, tmp, old);
    }
    setvbuf(out, write_buffer, _IOFBF, sizeof write_buffer);
    // A failed fsync counts as a failed write: renaming anyway could leave the store
    // naming bytes that never reached the disk.
    int ok = write_store_text(out, old, name, value) && fflush(out) == 0 && fsync(wfd) == 0;
    if (fclose(out) != 0) ok = 0;
    if (old) fclose(old);
    if (!ok || rename(tmp, path) != 0) return fail_save(fd, tmp, nullptr);
    close(fd);  // drops the lock: the next save may start
    sync_dir(path);
    return 1;
}

// ---- the store and get commands ----

int cmd_store(const char *, char *args, char *) {
    char name[NAME_SIZE];
    char value[VALUE_SIZE];
    if (!split_assignment(args, name, value)) {
        report("Line %lu: store expects store(valid_name, value)\n", line_number);
        return 0;
    }
    if (!set_variable(name, value)) return 0;  // set before the save, kept if it fails
    if (!store_save(name, value)) {
        report("Line %lu: failed to save persistent data\n", line_number);
        return 0;
    }
    return 1;
}

// Like say, but a name that no variable holds is looked up in the store.
int cmd_get(const char *, char *args, char *result) {
    char value[VALUE_SIZE];
    char *out = result ? result : value;
    if (!decode_value(args, out)) {
        char *name = trim(args);
        if (!valid_name(name) || !store_lookup(name, out)) {
            report("Line %lu: unknown or unsupported value: %s\n", line_number, args);
            return 0;
        }
    }
    if (!result) print_line(out);
    return 1;
}
