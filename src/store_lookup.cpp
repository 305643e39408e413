// store_lookup.cpp - the lookup: the value of the first entry of a key, as get gives it,
// with JSON's escapes undone.
//
// The text is read by the tokenizer (store_read.cpp), which passes over the entries in the
// written layout; only the entry found is decoded, and only where a backslash stands. An
// escape may lie across two parts of a value longer than the buffer, so the decoder keeps
// what it has read of one between the parts.
#include "store_text.h"

#include <cstring>

// The token a lookup gives: a value with its escapes undone, at most VALUE_SIZE - 1
// bytes, cut there even inside a character. A quoted value's escapes are JSON's, and
// any other escaped byte stands for itself: \n, \t, \r, \b and \f; \uXXXX (four hex digits,
// either case) as that code point in UTF-8, a high and a low surrogate escape in a row as
// one code point, and any other surrogate as U+FFFD; a \u without four hex digits after
// it is a plain u. An escape may lie across two parts of a long value, so what it has
// read so far stays here between them.
struct Token {
    char *out;
    size_t n;
    enum { PLAIN, BACKSLASH, HEX, AFTER_HIGH, AFTER_HIGH_BACKSLASH } state;
    unsigned high;    // a high surrogate waiting for its low half, or 0
    unsigned code;    // the hex digits read so far
    int digits;       // how many
    char written[4];  // those digits as written
};

static void put_byte(Token *t, unsigned char c) {
    if (t->n < VALUE_SIZE - 1) t->out[t->n++] = (char)c;
}

static void put_code_point(Token *t, unsigned c) {
    if (c < 0x80) {
        put_byte(t, (unsigned char)c);
    } else if (c < 0x800) {
        put_byte(t, (unsigned char)(0xC0 | c >> 6));
        put_byte(t, (unsigned char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put_byte(t, (unsigned char)(0xE0 | c >> 12));
        put_byte(t, (unsigned char)(0x80 | (c >> 6 & 0x3F)));
        put_byte(t, (unsigned char)(0x80 | (c & 0x3F)));
    } else {
        put_byte(t, (unsigned char)(0xF0 | c >> 18));
        put_byte(t, (unsigned char)(0x80 | (c >> 12 & 0x3F)));
        put_byte(t, (unsigned char)(0x80 | (c >> 6 & 0x3F)));
        put_byte(t, (unsigned char)(0x80 | (c & 0x3F)));
    }
}

static const unsigned REPLACEMENT = 0xFFFD;

// The value of a hex digit, or -1.
static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// A \u escape's four digits are read: a high surrogate waits for a low one, which makes a
// pair with it; anything else ends the high one as U+FFFD.
static void end_hex(Token *t) {
    const unsigned c = t->code;
    const int is_high = c >= 0xD800 && c <= 0xDBFF;
    const int is_low = c >= 0xDC00 && c <= 0xDFFF;
    t->state = Token::PLAIN;
    if (t->high && is_low) {
        put_code_point(t, 0x10000 + ((t->high - 0xD800) << 10) + (c - 0xDC00));
        t->high = 0;
        return;
    }
    if (t->high) put_code_point(t, REPLACEMENT);
    t->high = 0;
    if (is_high) {
        t->high = c;
        t->state = Token::AFTER_HIGH;
        return;
    }
    put_code_point(t, is_low ? REPLACEMENT : c);
}

// What a \u escape cut short stands for: its high half, if any, as U+FFFD, and a plain u
// with the digits as written.
static void drop_hex(Token *t) {
    if (t->high) put_code_point(t, REPLACEMENT);
    t->high = 0;
    put_byte(t, 'u');
    for (int i = 0; i < t->digits; i++)
        put_byte(t, (unsigned char)t->written[i]);
    t->state = Token::PLAIN;
}

// The byte after a backslash that is not part of a surrogate pair.
static void put_escaped(Token *t, unsigned char c) {
    t->state = Token::PLAIN;
    switch (c) {
        case 'n':
            put_byte(t, '\n');
            break;
        case 't':
            put_byte(t, '\t');
            break;
        case 'r':
            put_byte(t, '\r');
            break;
        case 'b':
            put_byte(t, '\b');
            break;
        case 'f':
            put_byte(t, '\f');
            break;
        case 'u':
            t->state = Token::HEX;
            t->code = 0;
            t->digits = 0;
            break;
        default:
            put_byte(t, c);  // \" \\ \/ and any other escaped byte: the byte itself
    }
}

// One byte of an escape begun: t->state is not PLAIN. A byte that ends an escape cut short
// is looked at again as a byte of its own.
static void escape_byte(Token *t, unsigned char c) {
    switch (t->state) {
        case Token::BACKSLASH:
            put_escaped(t, c);
            return;
        case Token::HEX: {
            int d = hex_digit(c);
            if (d < 0) {
                drop_hex(t);
                if (c == '\\')
                    t->state = Token::BACKSLASH;
                else
                    put_byte(t, c);
                return;
            }
            t->code = t->code << 4 | (unsigned)d;
            t->written[t->digits++] = (char)c;
            if (t->digits == 4) end_hex(t);
            return;
        }
        case Token::AFTER_HIGH:
            if (c == '\\') {
                t->state = Token::AFTER_HIGH_BACKSLASH;
                return;
            }
            put_code_point(t, REPLACEMENT);
            t->high = 0;
            t->state = Token::PLAIN;
            put_byte(t, c);
            return;
        case Token::AFTER_HIGH_BACKSLASH:
            if (c == 'u') {  // the high half's partner, if four digits of a low one follow
                t->state = Token::HEX;
                t->code = 0;
                t->digits = 0;
                return;
            }
            put_code_point(t, REPLACEMENT);
            t->high = 0;
            put_escaped(t, c);
            return;
        case Token::PLAIN:
            return;
    }
}

// The end of the value: an escape left open stands for what it has read.
static void end_token(Token *t) {
    switch (t->state) {
        case Token::BACKSLASH:  // a backslash as the last byte of the text is itself
            put_byte(t, '\\');
            break;
        case Token::HEX:
            drop_hex(t);
            break;
        case Token::AFTER_HIGH:
            put_code_point(t, REPLACEMENT);
            break;
        case Token::AFTER_HIGH_BACKSLASH:
            put_code_point(t, REPLACEMENT);
            put_byte(t, '\\');
            break;
        case Token::PLAIN:
            break;
    }
    t->state = Token::PLAIN;
}

// Adds a value part to the token. Runs without a backslash are copied as they stand;
// decoding runs only where a backslash stands.
static void add_part(const StoreEntry *e, int first, Token *t) {
    const char *p = e->value;
    const char *end = e->value + e->value_len;
    if (e->quoted) {
        p += first;        // the opening quote
        end -= e->closed;  // the closing quote
    }
    while (p < end && t->n < VALUE_SIZE - 1) {
        if (t->state != Token::PLAIN) {
            escape_byte(t, (unsigned char)*p++);
            continue;
        }
        const char *slash =
            e->quoted ? static_cast<const char *>(memchr(p, '\\', (size_t)(end - p))) : nullptr;
        size_t run = (size_t)((slash ? slash : end) - p);
        if (run > VALUE_SIZE - 1 - t->n) run = VALUE_SIZE - 1 - t->n;
        memcpy(t->out + t->n, p, run);
        t->n += run;
        p += run;
        if (!slash || p != slash) break;
        t->state = Token::BACKSLASH;
        p++;
    }
}

int scan_store(int fd, const char *name, char *out, size_t *len) {
    StoreReader r;
    start_reader(&r, fd, 0, name);
    const size_t name_len = r.name_len;
    StoreEntry e;
    for (;;) {
        if (!next_entry(&r, &e)) return 0;
        if (same_key(e.key, e.key_len, name, name_len)) break;
        while (e.more && next_value_part(&r, &e)) {
        }
    }
    Token t = {out, 0, Token::PLAIN, 0, 0, 0, {}};
    add_part(&e, 1, &t);
    // The rest of a long value, as far as the token has room.
    while (e.more && t.n < VALUE_SIZE - 1 && next_value_part(&r, &e))
        add_part(&e, 0, &t);
    end_token(&t);
    out[t.n] = '\0';
    *len = t.n;
    return 1;
}
