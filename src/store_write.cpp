// store_write.cpp - the save's copy pass and the writer of the store file's text.
//
// A save is strict: it copies every entry of the old text byte for byte, and refuses a
// text holding anything else than entries and the white space, commas and braces between
// them, since what it cannot copy would be lost. It refuses a bare value that opens a
// nested object or array too: the value would be cut apart at its first comma, brace or
// blank, and the rest read as entries of its own.
//
// Entries that already stand in the written layout come out as the bytes they are, so a
// store written by a save is copied in long runs straight from the reader's buffer: each
// byte is read once, looked at once by the tokenizer, and handed to write once.
#include "platform.h"
#include "store_text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

static char out_buffer[STORE_BUFFER_SIZE];

struct Writer {
    int fd;
    size_t len;  // bytes waiting in out_buffer
    int failed;
    int written;  // an entry is out: the next one comes after ",\n"
    // A run of the reader's buffer that comes out as it stands, not yet written. It lies
    // before the entry being taken, so it is written before the reader's bytes move.
    const char *run;
    size_t run_len;
};

// Writes the bytes waiting in out_buffer, then `n` more at `bytes`. 1 when all were written.
static int write_both(Writer *w, const char *bytes, size_t n) {
    size_t waiting = w->len;
    w->len = 0;
    return write_all(w->fd, out_buffer, waiting) && write_all(w->fd, bytes, n);
}

// Adds bytes to the output. A stretch that does not fit the buffer's room goes out at once,
// with what the buffer holds, so that no byte is copied only to be written later.
static void put(Writer *w, const char *bytes, size_t n) {
    if (n <= sizeof out_buffer - w->len) {
        memcpy(out_buffer + w->len, bytes, n);
        w->len += n;
        return;
    }
    if (!w->failed && !write_both(w, bytes, n)) w->failed = 1;
    w->len = 0;
}

static void flush_run(Writer *w) {
    if (w->run_len > 0) put(w, w->run, w->run_len);
    w->run_len = 0;
}

// Adds the bytes [from, to) of the reader's buffer to the run, which they continue or, when
// they stand apart from it, start anew.
static void add_to_run(Writer *w, const char *from, const char *to) {
    if (w->run_len == 0 || w->run + w->run_len != from) {
        flush_run(w);
        w->run = from;
    }
    w->run_len = (size_t)(to - w->run);
}

static void flush_run_before_slide(void *ctx) {
    flush_run(static_cast<Writer *>(ctx));
}

// The entries the reader passed over, each standing as a save writes it after another
// entry: ",\n  \"", the key, "\": ", the value. They come out as they stand, but for the
// ",\n" in front of the first entry written.
static void pass_entries(void *ctx, const char *bytes, size_t len) {
    Writer *w = static_cast<Writer *>(ctx);
    if (!w->written) {
        bytes += 2;
        len -= 2;
        w->written = 1;
    }
    add_to_run(w, bytes, bytes + len);
}

// Writes ",\n" between entries and the key part of one entry.
static void put_key(Writer *w, const char *key, size_t len, int first) {
    if (!first) put(w, ",\n", 2);
    put(w, "  \"", 3);
    put(w, key, len);
    put(w, "\": ", 3);
}

// The copy pass: writes every entry of the old text but those of `name`, each value
// exactly as it stands. 1 with w->written set when an entry was written; 0 when the old
// text could not be read or copied whole. Most of a store that a save wrote is passed over
// by the reader and comes out in long runs.
static int copy_entries(StoreReader *r, Writer *w, const char *name) {
    const size_t name_len = strlen(name);
    StoreEntry e;
    while (next_entry(r, &e)) {
        // A nested value is refused under the stored key too: leaving it out would cut it
        // apart just the same, and its rest would be copied as entries of its own.
        if (!e.quoted && e.value_len > 0 && (e.value[0] == '{' || e.value[0] == '[')) {
            refuse_text(r);
            return 0;
        }
        if (same_key(e.key, e.key_len, name, name_len)) {
            while (e.more) {
                if (!next_value_part(r, &e)) return 0;
            }
            continue;
        }
        flush_run(w);
        put_key(w, e.key, e.key_len, !w->written);
        add_to_run(w, e.value, e.value + e.value_len);
        w->written = 1;
        while (e.more) {
            flush_run(w);
            if (!next_value_part(r, &e)) return 0;
            put(w, e.value, e.value_len);
        }
    }
    flush_run(w);
    return !r->failed;
}

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

// 1 when `text` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
static int is_json_number(const char *text) {
    const char *p = text + (*text == '-');
    if (*p == '0') {
        p++;
    } else if (is_digit(*p)) {
        while (is_digit(*p))
            p++;
    } else {
        return 0;
    }
    if (*p == '.') {
        if (!is_digit(*++p)) return 0;
        while (is_digit(*p))
            p++;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!is_digit(*p)) return 0;
        while (is_digit(*p))
            p++;
    }
    return *p == '\0';
}

// 1 when the writer stores `value` bare: it is a JSON number, and strtod takes all of it
// without a range error, so that every reader gets the number it reads here. Everything
// else is quoted: "02134", "+1", ".5", "0x1A", "inf", and "1e999", which is out of range.
static int is_bare_number(const char *value) {
    if (!is_json_number(value)) return 0;
    char *end;
    int out_of_range;
    platform_strtod(value, &end, &out_of_range);
    return *end == '\0' && !out_of_range;
}

// The bytes the quoted form escapes: the double quote, the backslash and every byte below
// 0x20. 0x7F and the bytes from 0x80 up go in as they are.
struct EscapedBytes {
    unsigned char of[256];
};

constexpr EscapedBytes make_escaped_bytes() {
    EscapedBytes t{};
    for (int c = 0; c < 0x20; c++)
        t.of[c] = 1;
    t.of[(unsigned char)'"'] = 1;
    t.of[(unsigned char)'\\'] = 1;
    return t;
}

static constexpr EscapedBytes ESCAPED = make_escaped_bytes();

// Writes `value` quoted, as a JSON string: the double quote, the backslash, line feed,
// carriage return and tab as \", \\, \n, \r and \t, every other byte below 0x20 as \u00XX
// (lower-case hex), and every other byte as it is. A value that is not UTF-8 goes in byte
// for byte all the same, so that nothing is lost, though strict JSON readers refuse it.
static void put_quoted(Writer *w, const char *value) {
    static const char HEX[] = "0123456789abcdef";
    put(w, "\"", 1);
    for (const char *p = value;;) {
        const char *run = p;
        while (!ESCAPED.of[(unsigned char)*p])
            p++;  // the NUL at the end is escaped in the table, and stops the scan
        put(w, run, (size_t)(p - run));
        if (*p == '\0') break;
        const char c = *p++;
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') {
            char escaped[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : c};
            put(w, escaped, 2);
        } else {
            char escaped[6] = {'\\', 'u', '0', '0', HEX[(unsigned char)c >> 4], HEX[c & 0xF]};
            put(w, escaped, 6);
        }
    }
    put(w, "\"", 1);
}

int write_store(int out_fd, int old_fd, const char *name, const char *value) {
    Writer w = {out_fd, 0, 0, 0, nullptr, 0};
    put(&w, "{\n", 2);
    if (old_fd >= 0) {
        StoreReader r;
        start_reader(&r, old_fd, 1, name);
        r.pass = pass_entries;
        r.before_slide = flush_run_before_slide;
        r.ctx = &w;
        if (!copy_entries(&r, &w, name)) return 0;
    }
    put_key(&w, name, strlen(name), !w.written);
    if (is_bare_number(value)) {
        put(&w, value, strlen(value));
    } else {
        put_quoted(&w, value);
    }
    put(&w, "\n}\n", 3);
    if (!w.failed && w.len > 0 && !write_both(&w, "", 0)) w.failed = 1;
    return !w.failed;
}
