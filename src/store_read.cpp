// store_read.cpp - the store file's reader: the entry tokenizer that the lookup
// (store_lookup.cpp) and the copy pass of a save (store_write.cpp) share.
//
// next_entry is the one place that reads the grammar of the text. It streams the text
// through one static buffer, refilled by sliding its unread tail to the front, so an entry
// lies whole in the buffer unless it is longer than the buffer. A key that lies across two
// reads is taken aside, and a value longer than the buffer comes in parts, never cut
// between a backslash and the byte it escapes. A lookup reads whatever it can make sense
// of; a save's reader is strict and fails on anything it could not copy whole.
//
// Most of a store stands in the layout a save writes. The tokenizer takes such an entry by
// the same steps as any other, and when the separators it saw were exactly the written
// layout's, passes over it: the copy pass gets the bytes of such entries as one run, and
// the lookup never sees them, unless the key is the one looked for. Double quotes are found
// 64 bytes at a time, one look serving the few quotes of an entry; the other bytes of an
// entry are looked at one by one, and only where its separators stand.
#include "platform.h"
#include "store_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// The bytes read and not yet passed, then a NUL, which stops every class scan at the end of
// the buffered bytes, and a double quote, which stops every search for one. A search for
// quotes loads 64 bytes at a time, up to 63 bytes past that quote.
static char in_buffer[STORE_READ_SIZE + 2 + 63];

// r->passed when the entry being taken saw the buffer's bytes move: it is not passed over.
static const size_t NOT_PASSING = SIZE_MAX;

static void end_text(StoreReader *r, size_t len) {
    r->len = len;
    in_buffer[len] = '\0';
    in_buffer[len + 1] = '"';
}

void start_reader(StoreReader *r, int fd, int strict, const char *name) {
    r->fd = fd;
    r->name = name;
    r->name_len = strlen(name);
    r->passed = 0;
    r->pass = nullptr;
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
    r->passed = NOT_PASSING;
    r->ended = 1;
    r->pos = 0;
    end_text(r, 0);
}

enum { NO_ROOM = -1 };

// Hands the bytes of the entries passed over since `passed` to the reader's owner, up to
// `to`, where the entry being taken begins.
static void hand_out(StoreReader *r, size_t to) {
    if (r->passed < to && r->pass) r->pass(r->ctx, in_buffer + r->passed, to - r->passed);
    r->passed = to;
}

// Reads more text after the buffered bytes, first dropping those before `keep` and sliding
// the rest to the front, *shift bytes back. 1 when bytes were added; 0 at the end of the
// text (a read error ends a lookup's text and fails a save's); NO_ROOM when `keep` is the
// front of a full buffer.
static int more(StoreReader *r, size_t keep, size_t *shift) {
    *shift = 0;
    if (r->ended) return 0;
    if (keep == 0 && r->len == STORE_READ_SIZE) return NO_ROOM;
    if (keep > 0) {
        // The entries passed over go out before their bytes move, and the entry being
        // taken, which no longer stands whole in the buffer, is not passed over.
        if (r->passed != NOT_PASSING) hand_out(r, r->pos);
        r->passed = NOT_PASSING;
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

// Reads more text as more() does, keeping the bytes from `keep` on; *at moves with them.
static int more_at(StoreReader *r, size_t keep, size_t *at) {
    size_t shift;
    int got = more(r, keep, &shift);
    *at -= shift;
    return got;
}

// The double quotes among the 64 bytes at `p`, as bits, bit i for p[i].
static inline uint64_t quote_bits(const char *p) {
    PlatformBytes16 b0;
    PlatformBytes16 b1;
    PlatformBytes16 b2;
    PlatformBytes16 b3;
    memcpy(&b0, p, sizeof b0);
    memcpy(&b1, p + 16, sizeof b1);
    memcpy(&b2, p + 32, sizeof b2);
    memcpy(&b3, p + 48, sizeof b3);
    return (uint64_t)platform_byte_mask(b0 == '"') | (uint64_t)platform_byte_mask(b1 == '"') << 16 |
           (uint64_t)platform_byte_mask(b2 == '"') << 32 |
           (uint64_t)platform_byte_mask(b3 == '"') << 48;
}

// The double quotes not yet passed among the 64 bytes from `base` on, found by one vector
// search, which serves the few quotes of an entry: its key's, and those of its value in
// most entries. The tokenizer keeps it in registers while it takes an entry, and passes
// the quotes in order: those left are the ones after the tokenizer's position, so the next
// one is the lowest left, or one beyond the 64 bytes. A new entry, and a move of the
// buffer's bytes, start with none looked at.
struct Quotes {
    size_t base;
    uint64_t bits;
};

static const size_t NOWHERE = SIZE_MAX / 2;  // a base no position lies within 64 bytes of

static inline Quotes no_quotes() {
    return Quotes{NOWHERE, 0};
}

static inline Quotes quotes_at(size_t p) {
    return Quotes{p, quote_bits(in_buffer + p)};
}

// When no quote is left in `q`: the next 64 bytes that hold one, from `p` or from the end
// of the bytes `q` looked at, whichever is later.
static Quotes quotes_from(Quotes q, size_t p) {
    if (p - q.base < 64) p = q.base + 64;
    for (;; p += 64) {
        q = quotes_at(p);
        if (q.bits) return q;
    }
}

// `q` with the quotes before `p` passed.
static inline Quotes quotes_after(Quotes q, size_t p) {
    size_t d = p - q.base;
    q.bits = d < 64 ? q.bits >> d << d : 0;
    return q;
}

// The next double quote, at or after `p` (the tokenizer's position): len + 1, the one after
// the buffered bytes, when none is buffered. It is taken out of `q`.
static inline size_t next_quote(Quotes &q, size_t p) {
    if (__builtin_expect(q.bits == 0, 0)) q = quotes_from(q, p);
    size_t at = q.base + (size_t)__builtin_ctzll(q.bits);
    q.bits &= q.bits - 1;
    return at;
}

// The first byte at or after `p` outside the classes `set`, or r->len.
static inline size_t skip(size_t p, int set) {
    while (class_of(in_buffer + p) & set)
        p++;  // the NUL after the bytes is in no set
    return p;
}

// The closing quote of a quoted value whose bytes from `p` on, with no escape pending at
// `p`, are buffered: the first double quote that no backslash escapes. A backslash takes
// the byte after it, so a quote is escaped exactly when an odd run of backslashes stands
// right before it. When none is buffered, r->len, with *tail at the first byte of the run
// of backslashes that ends the buffered bytes (r->len when there is none).
static inline size_t closing_quote(size_t len, Quotes &quotes, size_t p, size_t *tail) {
    for (;;) {
        size_t q = next_quote(quotes, p);
        if (__builtin_expect(q > p && q < len && in_buffer[q - 1] != '\\', 1)) return q;
        if (q > len) q = len;
        size_t b = q;
        while (b > p && in_buffer[b - 1] == '\\')
            b--;
        if (q == len) {
            *tail = b;
            return q;
        }
        if ((q - b) % 2 == 0) return q;
        p = q + 1;
    }
}

// The end of a bare value from `p` on: the first ',', '}', white-space byte, or r->len.
static inline size_t bare_end(size_t p) {
    while (!(class_of(in_buffer + p) & (ENDS_BARE | IS_END)))
        p++;  // the NUL after the bytes stops it
    return p;
}

// Appends the key bytes [from, to) to the key taken aside, counting those past its room.
static void copy_key(StoreReader *r, size_t from, size_t to, size_t *copied) {
    if (*copied < NAME_SIZE) {
        size_t room = NAME_SIZE - *copied;
        memcpy(r->key_copy + *copied, in_buffer + from, to - from < room ? to - from : room);
    }
    *copied += to - from;
}

// Before the buffer's bytes move: the key of the entry being taken goes aside.
static void key_aside(StoreReader *r, StoreEntry *e) {
    if (e->key == r->key_copy) return;
    memcpy(r->key_copy, e->key, e->key_len);  // a key is shorter than NAME_SIZE
    e->key = r->key_copy;
}

// The rest of the tokenizer's steps, for the few entries whose bytes do not all stand in
// the buffer: each reads on, and takes up the step where the buffered bytes ended.

// The key whose opening quote is at `open`, when its closing quote is not buffered: its
// bytes are taken aside as they come. The position after its closing quote, with e->key
// and e->key_len set; 0 at the end of the text (a strict reader refuses a key left open).
static __attribute__((noinline)) size_t take_key_on(StoreReader *r, size_t open, StoreEntry *e) {
    size_t p = open + 1;
    size_t q = r->len;
    size_t key_len = 0;
    for (;;) {
        copy_key(r, p, q < r->len ? q : r->len, &key_len);
        if (q < r->len) break;
        p = r->len;
        if (more_at(r, p, &p) <= 0) {
            if (r->strict && !r->failed) refuse_text(r);  // a key that never closes
            r->pos = r->len;
            return 0;
        }
        Quotes quotes = no_quotes();
        q = next_quote(quotes, p);
    }
    e->key = r->key_copy;
    e->key_len = key_len;
    return q + 1;
}

// The run of colons and white space at *p, when it reaches the end of the buffered bytes:
// *p becomes the first byte after it, or r->len when the text ends in it. 0 when reading
// failed.
static __attribute__((noinline)) int skip_gap_on(StoreReader *r, size_t *p, StoreEntry *e) {
    for (;;) {
        key_aside(r, e);
        int got = more_at(r, *p, p);
        if (r->failed) return 0;
        if (got == 0) return 1;
        *p = skip(*p, IS_SPACE | IS_COLON);
        if (*p < r->len) return 1;
    }
}

// A value, or its next part, from `v` whose end is not buffered (with the scan at `from`
// and *tail as closing_quote left them), into *e; r->pos moves after it. e->quoted tells
// the kind of value; `first` that the entry's key is still to be kept. 0 when reading
// failed, or the text ends a strict reader's quoted value.
static __attribute__((noinline)) int take_value_on(StoreReader *r, size_t v, size_t from,
                                                   size_t tail, StoreEntry *e, int first) {
    const int quoted = e->quoted;
    size_t end;
    e->closed = 0;
    e->more = 0;
    for (;;) {
        if (first) key_aside(r, e);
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
        Quotes quotes = no_quotes();
        tail = r->len;
        end = quoted ? closing_quote(r->len, quotes, from, &tail) : bare_end(from);
        if (end < r->len) {
            e->closed = quoted;
            end += (size_t)quoted;  // the closing quote belongs to the value
            break;
        }
    }
    e->value = in_buffer + v;
    e->value_len = end - v;
    r->pos = end;
    return 1;
}

int next_entry(StoreReader *r, StoreEntry *e) {
    const char *name = r->name;
    const size_t name_len = r->name_len;
    // The start of the entry to take: r->pos, kept in a register while entries are passed.
    size_t start = r->pos;
    // The quotes looked at, kept from one entry passed over to the next: those left are the
    // ones after the entry before.
    Quotes quotes = no_quotes();
    for (;;) {
        const size_t from = start;
        size_t len = r->len;  // read again after each step that may read on
        size_t p = from;
        size_t open;
        const char *key;
        size_t key_len;
        // The written layout's ",\n  \"" before a key: any reader passes over these bytes.
        int laid_out = memcmp(in_buffer + p, ",\n  \"", 5) == 0;
        for (;;) {
            if (laid_out) {
                open = next_quote(quotes,
                                  p + 4);  // p + 4: the NUL after the bytes keeps it among them
            } else {
                // The key's opening quote. A lookup passes over anything before it; a save
                // allows only white space, ',', '{' and '}'.
                for (;;) {
                    p = r->strict ? skip(p, IS_SPACE | IS_SEPARATOR) : next_quote(quotes, p);
                    if (p < len) break;
                    p = len;
                    int got = more_at(r, p, &p);
                    quotes = no_quotes();
                    len = r->len;
                    if (got <= 0) {
                        if (r->passed != NOT_PASSING) hand_out(r, r->pos);
                        r->pos = r->len;
                        return 0;
                    }
                }
                if (in_buffer[p] != '"') {
                    refuse_text(r);
                    return 0;
                }
                open = p;
                if (r->strict) next_quote(quotes, open);  // the skip passed no quote before it
            }
            // The key, up to the next double quote.
            size_t close = next_quote(quotes, open + 1);
            if (__builtin_expect(close < len, 1)) {
                key = in_buffer + open + 1;
                key_len = close - open - 1;
                p = close + 1;
            } else {
                p = take_key_on(r, open, e);
                if (p == 0) return 0;
                key = e->key;
                key_len = e->key_len;
                len = r->len;
                quotes = no_quotes();
                laid_out = 0;
            }
            if (key_len < NAME_SIZE) break;
            if (r->strict) {  // too long for a key
                refuse_text(r);
                return 0;
            }
            laid_out = 0;
        }
        // The run of colons and white space; the written layout's ": " first. When the text
        // ends in the run, the value is empty.
        if (__builtin_expect(in_buffer[p] == ':' && in_buffer[p + 1] == ' ' &&
                                 !(class_of(in_buffer + p + 2) & (IS_SPACE | IS_COLON | IS_END)),
                             1)) {
            p += 2;
        } else {
            laid_out = 0;
            p = skip(p, IS_SPACE | IS_COLON);
            if (p >= len) {
                e->key = key;
                e->key_len = key_len;
                if (!skip_gap_on(r, &p, e)) return 0;
                key = e->key;
                len = r->len;
                quotes = no_quotes();
            }
        }
        // The value: quoted, up to the first double quote that no backslash escapes, or
        // bare, up to the first ',', '}' or white space.
        const int quoted = in_buffer[p] == '"';  // never the NUL after the buffered bytes
        const size_t v = p;
        const size_t scan = quoted ? next_quote(quotes, v) + 1 : v;  // past the opening quote
        size_t tail = len;
        size_t end = quoted ? closing_quote(len, quotes, scan, &tail) : bare_end(scan);
        if (__builtin_expect(end < len, 1)) {
            end += (size_t)quoted;  // the closing quote belongs to the value
            r->pos = end;
            // An entry after another that stands as a save writes it, whole in the buffer
            // (every step that reads on clears laid_out), is passed over, unless its key is
            // the one the reader is after, or its value opens a nested object or array,
            // which a save refuses.
            if (laid_out && !same_key(key, key_len, name, name_len) &&
                (quoted || (in_buffer[v] != '{' && in_buffer[v] != '['))) {
                start = end;
                // Quotes inside a bare value are no quotes of the text: passed over too.
                if (!quoted) quotes = quotes_after(quotes, end);
                continue;
            }
            e->key = key;
            e->key_len = key_len;
            e->quoted = quoted;
            e->value = in_buffer + v;
            e->value_len = end - v;
            e->closed = quoted;
            e->more = 0;
        } else {
            e->key = key;
            e->key_len = key_len;
            e->quoted = quoted;
            if (!take_value_on(r, v, scan, tail, e, 1)) return 0;
        }
        if (r->passed != NOT_PASSING) hand_out(r, from);
        r->passed = r->pos;
        return 1;
    }
}

int next_value_part(StoreReader *r, StoreEntry *e) {
    Quotes quotes = no_quotes();
    const size_t v = r->pos;
    size_t tail = r->len;
    size_t end = e->quoted ? closing_quote(r->len, quotes, v, &tail) : bare_end(v);
    if (end < r->len) {
        e->closed = e->quoted;
        e->more = 0;
        end += (size_t)e->quoted;
        e->value = in_buffer + v;
        e->value_len = end - v;
        r->pos = end;
    } else if (!take_value_on(r, v, v, tail, e, 0)) {
        return 0;
    }
    r->passed = r->pos;
    return 1;
}
