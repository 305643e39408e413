// store_format.cpp - the store file's text: the lookup scanner, the copy pass and the writer.
//
// The text is a tolerant format, not JSON: a key is the text between two double quotes, then
// come any colons and white space, then a value, quoted (with backslash escapes) or bare (up
// to ',', '}' or white space). The text ends at its first NUL byte. A lookup reads whatever
// it can make sense of. A save is strict instead: it copies every entry of the old text byte
// for byte, and refuses a text holding anything else than entries and the white space,
// commas and braces between them, since what it cannot copy would be lost. It refuses a
// bare value that opens a nested object or array too: the value would be cut apart at its
// first comma, brace or blank, and the rest read as entries of its own.
//
// Both read through one static buffer and write through another, with plain read and write
// calls, so a store of any length streams through fixed memory in few system calls. Runs of
// bytes are found with memchr and a table of byte classes, never with a call a byte, and
// quick passes take the entries that lie whole in the buffer with plain pointer scans.
#include "pellux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The fuzz build makes the buffers tiny, so that entries straddle their ends everywhere.
#ifndef PELLUX_STORE_BUFFER_SIZE
#define PELLUX_STORE_BUFFER_SIZE ((size_t)64 * 1024)
#endif
constexpr size_t STORE_BUFFER_SIZE = PELLUX_STORE_BUFFER_SIZE;

// Reads take twice as much as a write, and one byte more is kept: a NUL after the
// buffered bytes stops every scan there.
static char in_buffer[2 * STORE_BUFFER_SIZE + 1];
static char out_buffer[STORE_BUFFER_SIZE];

// Byte classes, for the scans that look at every byte of a short stretch: a table lookup
// a byte costs less than setting up a library scan for a few bytes.
enum : unsigned char {
    IS_SPACE = 1,      // white space of the POSIX locale
    IS_COLON = 2,      // stands, with white space, between a key and its value
    IS_SEPARATOR = 4,  // ',', '{' and '}': what a save allows, with white space, between entries
    ENDS_BARE = 8,     // ',', '}' and white space end a bare value
    IS_END = 16,       // the NUL after the buffered bytes
};

struct ByteClasses {
    unsigned char of[256];
};

static constexpr ByteClasses make_classes() {
    ByteClasses t{};
    const char spaces[] = " \t\n\v\f\r";
    for (const char *p = spaces; *p; p++)
        t.of[(unsigned char)*p] = IS_SPACE | ENDS_BARE;
    t.of[(unsigned char)':'] = IS_COLON;
    t.of[(unsigned char)','] = IS_SEPARATOR | ENDS_BARE;
    t.of[(unsigned char)'{'] = IS_SEPARATOR;
    t.of[(unsigned char)'}'] = IS_SEPARATOR | ENDS_BARE;
    t.of[0] = IS_END;
    return t;
}

static constexpr ByteClasses CLASSES = make_classes();

static int class_of(const char *p) {
    return CLASSES.of[(unsigned char)*p];
}

// ---- reading ----

struct Reader {
    int fd;
    size_t pos;  // the unread bytes are in_buffer[pos, len)
    size_t len;
    int ended;   // nothing more will be read: the end of the file, a NUL byte, a read error
    int strict;  // a save's reader: what it could not copy whole fails it
    int failed;  // a read error, or (strict) a text that cannot be copied whole
};

// Ends the text here and marks the reader failed.
static void refuse(Reader *r) {
    r->failed = 1;
    r->ended = 1;
    r->pos = r->len = 0;
    in_buffer[0] = '\0';
}

// Makes sure an unread byte is buffered. 0 at the end of the text.
static int fill(Reader *r) {
    if (r->pos < r->len) return 1;
    if (r->ended) return 0;
    r->pos = r->len = 0;
    ssize_t n;
    do {
        n = read(r->fd, in_buffer, sizeof in_buffer - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        in_buffer[0] = '\0';
        r->ended = 1;
        if (n < 0) r->failed = 1;
        return 0;
    }
    // The text ends at a NUL byte. A save would drop what follows it, so it refuses.
    const char *nul = static_cast<const char *>(memchr(in_buffer, '\0', (size_t)n));
    if (nul && r->strict) {
        refuse(r);
        return 0;
    }
    r->len = nul ? (size_t)(nul - in_buffer) : (size_t)n;
    if (nul) r->ended = 1;
    in_buffer[r->len] = '\0';
    return r->len > 0;
}

// The next unread byte, not taken, or -1 at the end of the text.
static int peek(Reader *r) {
    return fill(r) ? (unsigned char)in_buffer[r->pos] : -1;
}

// Each take_* function takes a run of buffered bytes, with its start in *run and its count
// in *n (maybe 0). It gives 1 when the run reached the end of the buffered bytes, so that
// it may go on after them, and 0 when it stopped at the byte that ends it or at the end of
// the text: callers loop while it gives 1.

// The run up to the first byte of a class in `stop`.
static int take_class_run(Reader *r, int stop, const char **run, size_t *n) {
    *run = in_buffer;
    *n = 0;
    if (!fill(r)) return 0;
    const char *p = in_buffer + r->pos;
    *run = p;
    while (!(class_of(p) & (stop | IS_END)))
        p++;  // the NUL after the bytes stops it
    *n = (size_t)(p - *run);
    r->pos += *n;
    return r->pos == r->len;
}

// The run up to the first `c`.
static int take_byte_run(Reader *r, char c, const char **run, size_t *n) {
    *run = in_buffer;
    *n = 0;
    if (!fill(r)) return 0;
    *run = in_buffer + r->pos;
    const char *at = static_cast<const char *>(memchr(*run, c, r->len - r->pos));
    *n = at ? (size_t)(at - *run) : r->len - r->pos;
    r->pos += *n;
    return !at;
}

// The run of a quoted value up to its next double quote or backslash.
static int take_quoted_run(Reader *r, const char **run, size_t *n) {
    int more = take_byte_run(r, '"', run, n);
    const char *slash = *n ? static_cast<const char *>(memchr(*run, '\\', *n)) : nullptr;
    if (!slash) return more;
    r->pos -= *n - (size_t)(slash - *run);
    *n = (size_t)(slash - *run);
    return 0;
}

// Passes over every byte of a class in `set`. Gives the next byte, not taken, or -1 at the
// end of the text.
static int skip_class(Reader *r, int set) {
    while (fill(r)) {
        const char *p = in_buffer + r->pos;
        while (class_of(p) & set)
            p++;  // the NUL after the bytes is in no set
        r->pos = (size_t)(p - in_buffer);
        if (r->pos < r->len) return (unsigned char)*p;
    }
    return -1;
}

// Moves to the next double quote, passing over everything before it. 0 when there is none.
static int skip_to_quote(Reader *r) {
    const char *run = in_buffer;
    size_t n;
    while (take_byte_run(r, '"', &run, &n)) {
    }
    return peek(r) >= 0;
}

// Reads the next key, the bytes between a double quote and the next one, into `key`
// (NAME_SIZE). A quoted stretch of NAME_SIZE bytes or more is no key: a lookup goes on
// after it, a save refuses it, as it refuses any byte other than white space, ',', '{'
// and '}' before the key and a key that never closes. 1 with the key; 0 at the end.
static int next_key(Reader *r, char *key) {
    for (;;) {
        if (r->strict) {
            int c = skip_class(r, IS_SPACE | IS_SEPARATOR);
            if (c < 0) return 0;
            if (c != '"') {
                refuse(r);
                return 0;
            }
        } else if (!skip_to_quote(r)) {
            return 0;
        }
        r->pos++;  // the opening quote
        size_t len = 0;
        const char *run = in_buffer;
        size_t n;
        int more;
        do {
            more = take_byte_run(r, '"', &run, &n);
            if (len < NAME_SIZE) memcpy(key + len, run, n < NAME_SIZE - len ? n : NAME_SIZE - len);
            len += n;
        } while (more);
        if (peek(r) < 0) {
            if (r->strict) refuse(r);
            return 0;
        }
        r->pos++;  // the closing quote
        if (len < NAME_SIZE) {
            key[len] = '\0';
            return 1;
        }
        if (r->strict) {
            refuse(r);
            return 0;
        }
    }
}

static char unescape(int c) {
    return c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : (char)c;
}

// A value token being filled: its first VALUE_SIZE - 1 bytes are kept, the rest counted
// only, so the scan passes over a long value whole. `bytes` is nullptr when the value is
// only passed over.
struct Token {
    char *bytes;
    size_t len;
};

static void add(Token *t, const char *run, size_t n) {
    if (!t->bytes || t->len >= VALUE_SIZE - 1) return;
    size_t room = VALUE_SIZE - 1 - t->len;
    if (n > room) n = room;
    memcpy(t->bytes + t->len, run, n);
    t->len += n;
}

// Takes the value that starts with `c` as a lookup reads it: a quoted one with its escapes
// undone, up to its closing quote or the end of the text; a bare one up to ',', '}', white
// space or the end. The token keeps the first VALUE_SIZE - 1 bytes, and the scan always
// goes on after the whole value, so no key is ever read from inside one.
static void read_token(Reader *r, int c, Token *t) {
    const char *run = in_buffer;
    size_t n;
    int more;
    if (c != '"') {
        do {
            more = take_class_run(r, ENDS_BARE, &run, &n);
            add(t, run, n);
        } while (more);
        return;
    }
    r->pos++;  // the opening quote
    for (;;) {
        do {
            more = take_quoted_run(r, &run, &n);
            add(t, run, n);
        } while (more);
        c = peek(r);
        if (c < 0) return;  // no closing quote: the value runs to the end of the text
        r->pos++;
        if (c == '"') return;
        int e = peek(r);
        if (e < 0) {
            add(t, "\\", 1);  // a backslash as the last byte stands for itself
            return;
        }
        r->pos++;
        char d = unescape(e);
        add(t, &d, 1);
    }
}

// The first `c` in [p, end), or nullptr.
static const char *find_byte(const char *p, const char *end, char c) {
    return static_cast<const char *>(memchr(p, c, (size_t)(end - p)));
}

// 1 when the `len` bytes at `key` are `name` (`name_len` bytes). Keys of one length often
// share their first bytes, so the last byte rules out most of them first.
static int same_key(const char *key, size_t len, const char *name, size_t name_len) {
    if (len != name_len) return 0;
    return len == 0 || (key[len - 1] == name[len - 1] && memcmp(key, name, len) == 0);
}

// The end of the quoted value that opens at `open` when its closing quote lies before
// `end`: the first double quote after it that no backslash escapes. A backslash takes the
// byte after it, so a quote is escaped exactly when an odd run of backslashes stands right
// before it. nullptr when the value goes on past `end`.
static const char *quoted_end(const char *open, const char *end) {
    for (const char *q = open + 1;; q++) {
        q = find_byte(q, end, '"');
        if (!q) return nullptr;
        const char *b = q;
        while (b > open + 1 && b[-1] == '\\')
            b--;
        if ((q - b) % 2 == 0) return q;
    }
}

// The value after the key whose closing quote is `close`, when it lies whole before `end`
// (the buffered bytes' end): its first byte in *value, and the byte after it returned,
// past a quoted value's closing quote or at the byte that ends a bare one. nullptr when
// the value may go on past `end`, where only the general scan can follow it. Inlined: both
// quick passes run it once an entry, where a call would cost a tenth of the pass.
[[gnu::always_inline]] static inline const char *whole_value(const char *close, const char *end,
                                                             const char **value) {
    const char *p = close + 1;
    while (class_of(p) & (IS_SPACE | IS_COLON))
        p++;  // the NUL after the bytes stops it
    *value = p;
    if (p == end) return nullptr;
    if (*p == '"') {
        const char *q = quoted_end(p, end);
        return q ? q + 1 : nullptr;
    }
    while (!(class_of(p) & (ENDS_BARE | IS_END)))
        p++;
    return p == end ? nullptr : p;
}

// A lookup's quick pass: moves the reader over every entry that lies whole in the buffered
// bytes and whose key is not `name`, a few library scans an entry. It stops at the first
// entry it cannot pass over that way (one that matches, or runs past the buffered bytes),
// so that the general scan takes that one with the same result.
static void pass_entries(Reader *r, const char *name, size_t name_len) {
    const char *p = in_buffer + r->pos;
    const char *end = in_buffer + r->len;
    for (;;) {
        const char *open = find_byte(p, end, '"');
        if (!open) {
            r->pos = r->len;  // nothing before a quote is looked at
            return;
        }
        r->pos = (size_t)(open - in_buffer);
        const char *close = find_byte(open + 1, end, '"');
        if (!close) return;
        size_t len = (size_t)(close - open - 1);
        if (len >= NAME_SIZE) {  // no key: the search goes on after it
            p = close + 1;
            continue;
        }
        if (same_key(open + 1, len, name, name_len)) return;
        const char *value;
        p = whole_value(close, end, &value);
        if (!p) return;
    }
}

int scan_store(int fd, const char *name, char *out) {
    Reader r = {fd, 0, 0, 0, 0, 0};
    const size_t name_len = strlen(name);
    char key[NAME_SIZE];
    char token[VALUE_SIZE];
    for (;;) {
        if (fill(&r)) pass_entries(&r, name, name_len);
        if (!next_key(&r, key)) return 0;
        // The value is read whether or not the key matches: the scan must pass over it.
        int match = strcmp(key, name) == 0;
        Token t = {match ? token : nullptr, 0};
        read_token(&r, skip_class(&r, IS_SPACE | IS_COLON), &t);
        if (match) {
            memcpy(out, token, t.len);
            out[t.len] = '\0';
            return 1;
        }
    }
}

// ---- writing ----

struct Writer {
    int fd;
    size_t len;  // bytes waiting in out_buffer
    int failed;
};

static int write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, bytes, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return 0;
        bytes += k;
        n -= (size_t)k;
    }
    return 1;
}

static void flush(Writer *w) {
    if (!w->failed && w->len > 0 && !write_all(w->fd, out_buffer, w->len)) w->failed = 1;
    w->len = 0;
}

static void put(Writer *w, const char *bytes, size_t n) {
    if (n > sizeof out_buffer - w->len) {
        flush(w);
        if (n >= sizeof out_buffer) {
            if (!w->failed && !write_all(w->fd, bytes, n)) w->failed = 1;
            return;
        }
    }
    memcpy(out_buffer + w->len, bytes, n);
    w->len += n;
}

static void put_text(Writer *w, const char *text) {
    put(w, text, strlen(text));
}

// 1 when the writer stores `value` bare: strtod takes all of it without a range error, and
// it does not begin with white space, which both scanners would take as spacing and drop.
// '+', hexadecimal, inf and nan pass; trailing white space does not.
static int is_bare_number(const char *value) {
    if (value[0] == '\0' || is_space((unsigned char)value[0])) return 0;
    char *end;
    errno = 0;
    strtod(value, &end);
    return end != value && *end == '\0' && errno != ERANGE;
}

// Writes `value` quoted, with the double quote, the backslash, line feed, carriage return
// and tab escaped; every other byte goes in as it is.
static void put_quoted(Writer *w, const char *value) {
    put(w, "\"", 1);
    for (const char *p = value;;) {
        size_t n = strcspn(p, "\"\\\n\r\t");
        put(w, p, n);
        p += n;
        if (*p == '\0') break;
        char escaped[2] = {'\\', *p == '\n' ? 'n' : *p == '\r' ? 'r' : *p == '\t' ? 't' : *p};
        put(w, escaped, 2);
        p++;
    }
    put(w, "\"", 1);
}

// Writes ",\n" between entries and the key part of one entry.
static void put_key(Writer *w, const char *key, size_t len, int first) {
    if (!first) put(w, ",\n", 2);
    put(w, "  \"", 3);
    put(w, key, len);
    put(w, "\": ", 3);
}

// Copies the value that starts with `c` byte for byte to `w` (nullptr: passes over it): a
// quoted one with both its quotes and its escapes as they stand, a bare one up to ',', '}'
// or white space. A quoted value that the text ends inside fails the reader.
static void copy_value(Reader *r, int c, Writer *w) {
    const char *run = in_buffer;
    size_t n;
    int more;
    if (c != '"') {
        do {
            more = take_class_run(r, ENDS_BARE, &run, &n);
            if (w) put(w, run, n);
        } while (more);
        return;
    }
    r->pos++;  // the opening quote
    if (w) put(w, "\"", 1);
    for (;;) {
        do {
            more = take_quoted_run(r, &run, &n);
            if (w) put(w, run, n);
        } while (more);
        c = peek(r);
        if (c >= 0) r->pos++;
        int e = c == '\\' ? peek(r) : 0;
        if (c < 0 || e < 0) {
            refuse(r);  // the closing quote is missing; a backslash may be the last byte
            return;
        }
        char pair[2] = {(char)c, (char)e};
        if (w) put(w, pair, c == '\\' ? 2 : 1);
        if (c == '"') return;
        r->pos++;
    }
}

// A save's quick pass: copies the entries that lie whole in the buffered bytes and whose
// key is not `name`. An entry that stands in the written layout (",\n  ", or two blanks
// when it comes out first, before its key, and `": ` before its value) comes out byte for
// byte as it stands, so a run of such entries is written with one copy. It stops at the
// first entry it cannot take so (the stored key, one that runs past the buffered bytes, a
// byte the save refuses), so that the general copy takes that one, with the same result.
static void copy_whole_entries(Reader *r, Writer *w, const char *name, int *written) {
    const size_t name_len = strlen(name);
    const char *p = in_buffer + r->pos;
    const char *end = in_buffer + r->len;
    const char *run = p;  // bytes that come out as they stand, not yet written
    const char *run_end = p;
    for (;;) {
        const char *key = p;
        while (class_of(key) & (IS_SPACE | IS_SEPARATOR))
            key++;
        if (key == end || *key != '"') break;
        const char *close = find_byte(key + 1, end, '"');
        if (!close) break;
        size_t len = (size_t)(close - key - 1);
        if (len >= NAME_SIZE || same_key(key + 1, len, name, name_len)) break;
        const char *value;
        const char *value_end = whole_value(close, end, &value);
        if (!value_end || *value == '{' || *value == '[') break;  // the general copy refuses
        const char *prefix = *written ? ",\n  " : "  ";
        const size_t prefix_len = *written ? 4 : 2;
        const char *start = key - prefix_len;
        if (start >= p && memcmp(start, prefix, prefix_len) == 0 && value == close + 3 &&
            close[1] == ':' && close[2] == ' ') {
            if (start != run_end) {
                put(w, run, (size_t)(run_end - run));
                run = start;
            }
        } else {
            put(w, run, (size_t)(run_end - run));
            put_key(w, key + 1, len, !*written);
            run = value;
        }
        run_end = value_end;
        *written = 1;
        p = value_end;
        r->pos = (size_t)(p - in_buffer);
    }
    put(w, run, (size_t)(run_end - run));
}

// The copy pass: writes every entry of the old text but those of `name`, each value
// exactly as it stands. 1 with *written set when an entry was written; 0 when the old text
// could not be read or copied whole.
static int copy_entries(Reader *r, Writer *w, const char *name, int *written) {
    char key[NAME_SIZE];
    for (;;) {
        if (fill(r)) copy_whole_entries(r, w, name, written);
        if (!next_key(r, key)) break;
        int keep = strcmp(key, name) != 0;
        int c = skip_class(r, IS_SPACE | IS_COLON);
        if (keep && (c == '{' || c == '[')) {
            refuse(r);  // a nested value: its bare part would be copied, the rest cut apart
            break;
        }
        if (keep) {
            put_key(w, key, strlen(key), !*written);
            *written = 1;
        }
        copy_value(r, c, keep ? w : nullptr);
    }
    return !r->failed;
}

int write_store(int out_fd, int old_fd, const char *name, const char *value) {
    Writer w = {out_fd, 0, 0};
    put(&w, "{\n", 2);
    int written = 0;
    if (old_fd >= 0) {
        Reader r = {old_fd, 0, 0, 0, 1, 0};
        if (!copy_entries(&r, &w, name, &written)) return 0;
    }
    put_key(&w, name, strlen(name), !written);
    if (is_bare_number(value)) {
        put_text(&w, value);
    } else {
        put_quoted(&w, value);
    }
    put(&w, "\n}\n", 3);
    flush(&w);
    return !w.failed;
}
