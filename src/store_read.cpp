// store_read.cpp - the store file's reader: the entry tokenizer that the lookup and the copy
// pass of a save share, and the lookup.
//
// The text streams through one static buffer, refilled by sliding its unread tail to the
// front, so an entry lies whole in the buffer unless it is longer than the buffer. Each
// key is taken aside as it is found, and a value longer than the buffer comes in parts,
// never cut between a backslash and the byte it escapes. A lookup reads whatever it can
// make sense of; a save's reader is strict and fails on anything it could not copy whole.
// Entries in the layout a save writes are passed over by pass_layout (store_text.h), and
// next_entry takes the rest.
#include "store_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// The bytes read and not yet passed, then a NUL, which stops every class scan at the end of
// the buffered bytes, and a double quote, which stops every search for one. The layout
// pass's loads may read 31 bytes past that quote.
static char in_buffer[STORE_READ_SIZE + 2 + 31];

static void end_text(StoreReader *r, size_t len) {
    r->len = len;
    in_buffer[len] = '\0';
    in_buffer[len + 1] = '"';
}

void start_reader(StoreReader *r, int fd, int strict) {
    r->fd = fd;
    r->text = in_buffer;
    r->pos = r->len = 0;
    r->ended = 0;
    r->strict = strict;
    r->failed = 0;
    r->before_slide = nullptr;
    r->ctx = nullptr;
    end_text(r, 0);
}

void refuse_text(StoreReader *r) {
    r->failed = 1;
    r->ended = 1;
    r->pos = 0;
    end_text(r, 0);
}

enum { NO_ROOM = -1 };

// Reads more text after the buffered bytes, first dropping those before `keep` and sliding
// the rest to the front, *shift bytes back. 1 when bytes were added; 0 at the end of the
// text (a read error ends a lookup's text and fails a save's); NO_ROOM when `keep` is the
// front of a full buffer.
static int more(StoreReader *r, size_t keep, size_t *shift) {
    *shift = 0;
    if (r->ended) return 0;
    if (keep == 0 && r->len == STORE_READ_SIZE) return NO_ROOM;
    if (keep > 0) {
        if (r->before_slide) r->before_slide(r->ctx);
        memmove(in_buffer, in_buffer + keep, r->len - keep);
        r->len -= keep;
        *shift = keep;
    }
    ssize_t n;
    do {
        n = read(r->fd, in_buffer + r->len, STORE_READ_SIZE - r->len);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && r->strict) {
        refuse_text(r);
        return 0;
    }
    if (n <= 0) {
        r->ended = 1;
        end_text(r, r->len);
        return 0;
    }
    // The text ends at a NUL byte. A save would drop what follows it, so it refuses.
    const char *fresh = in_buffer + r->len;
    const char *nul = static_cast<const char *>(memchr(fresh, '\0', (size_t)n));
    if (nul && r->strict) {
        refuse_text(r);
        return 0;
    }
    if (nul) {
        r->ended = 1;
        n = nul - fresh;
    }
    end_text(r, r->len + (size_t)n);
    return n > 0;
}

// The first double quote at or after `p`, or r->len.
static size_t find_quote_at(const StoreReader *r, size_t p) {
    size_t q = (size_t)(find_quote(in_buffer + p) - in_buffer);
    return q < r->len ? q : r->len;
}

// The first byte at or after `p` outside the classes `set`, or r->len.
static size_t skip(size_t p, int set) {
    while (class_of(in_buffer + p) & set)
        p++;  // the NUL after the bytes is in no set
    return p;
}

// The closing quote of a quoted value whose bytes from `p` on, with no escape pending at
// `p`, are buffered: the first double quote that no backslash escapes. A backslash takes
// the byte after it, so a quote is escaped exactly when an odd run of backslashes stands
// right before it. When none is buffered, r->len, with *tail at the first byte of the run
// of backslashes that ends the buffered bytes (r->len when there is none).
static size_t closing_quote(const StoreReader *r, size_t p, size_t *tail) {
    for (;;) {
        size_t q = find_quote_at(r, p);
        size_t b = q;
        while (b > p && in_buffer[b - 1] == '\\')
            b--;
        if (q == r->len) {
            *tail = b;
            return q;
        }
        if ((q - b) % 2 == 0) return q;
        p = q + 1;
    }
}

// The end of a bare value from `p` on: the first ',', '}', white-space byte, or r->len.
static size_t bare_end(size_t p) {
    while (!(class_of(in_buffer + p) & (ENDS_BARE | IS_END)))
        p++;  // the NUL after the bytes stops it
    return p;
}

// Reads more text as more() does, keeping the bytes from `keep` on; *at moves with them.
static int more_at(StoreReader *r, size_t keep, size_t *at) {
    size_t shift;
    int got = more(r, keep, &shift);
    *at -= shift;
    return got;
}

// Appends the key bytes [from, to) to the key taken aside, counting those past its room.
static void copy_key(StoreReader *r, size_t from, size_t to, size_t *copied) {
    if (*copied < NAME_SIZE) {
        size_t room = NAME_SIZE - *copied;
        memcpy(r->key_copy + *copied, in_buffer + from, to - from < room ? to - from : room);
    }
    *copied += to - from;
}

// Takes a value, or its next part, from `v` (a quoted value's opening quote, or the next
// byte of a value begun, with no escape pending) into *e, and moves r->pos after it.
// e->quoted tells the kind of value. 0 when reading failed, or the text ends a strict
// reader's quoted value.
static int take_value(StoreReader *r, size_t v, StoreEntry *e, int first) {
    const int quoted = e->quoted;
    size_t from = first && quoted ? v + 1 : v;  // where the scan resumes
    size_t end;
    e->closed = 0;
    e->more = 0;
    for (;;) {
        size_t tail = r->len;
        end = quoted ? closing_quote(r, from, &tail) : bare_end(from);
        if (end < r->len) {
            e->closed = quoted;
            end += (size_t)quoted;  // the closing quote belongs to the value
            break;
        }
        size_t shift;
        int got = more(r, v, &shift);
        v -= shift;
        from = tail - shift;
        if (got == NO_ROOM) {
            // Longer than the buffer: this part ends, before a backslash that escapes.
            end = r->len - (quoted && (r->len - from) % 2);
            e->more = 1;
            break;
        }
        if (r->failed) return 0;
        if (got == 0) {
            if (quoted && r->strict) {
                refuse_text(r);  // the closing quote is missing; a backslash may be the last byte
                return 0;
            }
            end = r->len;  // a lookup's quoted value runs to the end of the text
            break;
        }
    }
    e->value = in_buffer + v;
    e->value_len = end - v;
    r->pos = end;
    return 1;
}

int next_entry(StoreReader *r, StoreEntry *e) {
    size_t p = r->pos;
    size_t key_len;
    for (;;) {
        // The key's opening quote. A lookup passes over anything before it; a save allows
        // only white space, ',', '{' and '}'.
        for (;;) {
            p = r->strict ? skip(p, IS_SPACE | IS_SEPARATOR) : find_quote_at(r, p);
            if (p < r->len) break;
            if (more_at(r, p, &p) <= 0) {
                r->pos = r->len;
                return 0;
            }
        }
        if (in_buffer[p] != '"') {
            refuse_text(r);
            return 0;
        }
        // The key, up to the next double quote, taken aside as it is found: the buffer need
        // keep nothing of an entry but its value.
        key_len = 0;
        for (p++;;) {
            size_t close = find_quote_at(r, p);
            copy_key(r, p, close, &key_len);
            p = close;
            if (close < r->len) break;
            if (more_at(r, p, &p) <= 0) {
                if (r->strict && !r->failed) refuse_text(r);  // a key that never closes
                r->pos = r->len;
                return 0;
            }
        }
        p++;  // the closing quote
        if (key_len < NAME_SIZE) break;
        if (r->strict) {  // too long for a key
            refuse_text(r);
            return 0;
        }
    }
    // The run of colons and white space. When the text ends in it, the value is empty.
    for (;;) {
        p = skip(p, IS_SPACE | IS_COLON);
        if (p < r->len) break;
        int got = more_at(r, p, &p);
        if (r->failed) return 0;
        if (got == 0) break;
    }
    e->key = r->key_copy;
    e->key_len = key_len;
    e->quoted = p < r->len && in_buffer[p] == '"';
    return take_value(r, p, e, 1);
}

int next_value_part(StoreReader *r, StoreEntry *e) {
    return take_value(r, r->pos, e, 0);
}

// ---- the lookup ----

static char unescape(char c) {
    return c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
}

// Adds a value part to the token in `out` as a lookup reads it, its escapes undone, up to
// 4095 bytes in all.
static void add_part(const StoreEntry *e, int first, char *out, size_t *n) {
    const char *p = e->value;
    const char *end = e->value + e->value_len;
    if (e->quoted) {
        p += first;        // the opening quote
        end -= e->closed;  // the closing quote
    }
    while (p < end && *n < VALUE_SIZE - 1) {
        const char *slash =
            e->quoted ? static_cast<const char *>(memchr(p, '\\', (size_t)(end - p))) : nullptr;
        size_t run = (size_t)((slash ? slash : end) - p);
        if (run > VALUE_SIZE - 1 - *n) run = VALUE_SIZE - 1 - *n;
        memcpy(out + *n, p, run);
        *n += run;
        p += run;
        if (!slash || *n == VALUE_SIZE - 1) break;
        // A backslash as the last byte of the text stands for itself.
        out[(*n)++] = p + 1 < end ? unescape(p[1]) : '\\';
        p += 2;
    }
}

int scan_store(int fd, const char *name, char *out) {
    StoreReader r;
    start_reader(&r, fd, 0);
    const size_t name_len = strlen(name);
    StoreEntry e;
    for (;;) {
        pass_layout(&r, name, name_len);
        if (!next_entry(&r, &e)) return 0;
        if (same_key(e.key, e.key_len, name, name_len)) {
            size_t n = 0;
            add_part(&e, 1, out, &n);
            while (e.more && next_value_part(&r, &e))
                add_part(&e, 0, out, &n);
            out[n] = '\0';
            return 1;
        }
        while (e.more && next_value_part(&r, &e)) {
        }
    }
}
