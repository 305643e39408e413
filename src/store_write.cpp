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
#include "store_text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

static char out_buffer[STORE_BUFFER_SIZE];

struct Writer {
    int fd;
    size_t len;  // bytes waiting in out_buffer
    int failed;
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

// Writes ",\n" between entries and the key part of one entry.
static void put_key(Writer *w, const char *key, size_t len, int first) {
    if (!first) put(w, ",\n", 2);
    put(w, "  \"", 3);
    put(w, key, len);
    put(w, "\": ", 3);
}

// The copy pass: writes every entry of the old text but those of `name`, each value
// exactly as it stands. 1 with *written set when an entry was written; 0 when the old text
// could not be read or copied whole.
static int copy_entries(StoreReader *r, Writer *w, const char *name, int *written) {
    const size_t name_len = strlen(name);
    StoreEntry e;
    for (;;) {
        // Once an entry is out, entries in the written layout come out as the bytes they
        // are, with what stands between them: ",\n  " before each key, `": ` after it.
        if (*written) {
            const char *from = r->text + r->pos;
            size_t passed = pass_layout(r, name, name_len);
            if (passed > 0) add_to_run(w, from, from + passed);
        }
        if (!next_entry(r, &e)) break;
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
        put_key(w, e.key, e.key_len, !*written);
        add_to_run(w, e.value, e.value + e.value_len);
        *written = 1;
        while (e.more) {
            flush_run(w);
            if (!next_value_part(r, &e)) return 0;
            put(w, e.value, e.value_len);
        }
    }
    flush_run(w);
    return !r->failed;
}

// 1 when the writer stores `value` bare: strtod takes all of it without a range error, and
// it does not begin with white space, which both scanners would take as spacing and drop.
// '+', hexadecimal, inf and nan pass; trailing white space does not.
static int is_bare_number(const char *value) {
    if (value[0] == '\0' || is_space((unsigned char)value[0])) return 0;
    char *end;
    int out_of_range;
    platform_strtod(value, &end, &out_of_range);
    return end != value && *end == '\0' && !out_of_range;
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

int write_store(int out_fd, int old_fd, const char *name, const char *value) {
    Writer w = {out_fd, 0, 0, nullptr, 0};
    put(&w, "{\n", 2);
    int written = 0;
    if (old_fd >= 0) {
        StoreReader r;
        start_reader(&r, old_fd, 1);
        r.before_slide = flush_run_before_slide;
        r.ctx = &w;
        if (!copy_entries(&r, &w, name, &written)) return 0;
    }
    put_key(&w, name, strlen(name), !written);
    if (is_bare_number(value)) {
        put(&w, value, strlen(value));
    } else {
        put_quoted(&w, value);
    }
    put(&w, "\n}\n", 3);
    if (!w.failed && w.len > 0 && !write_both(&w, "", 0)) w.failed = 1;
    return !w.failed;
}
