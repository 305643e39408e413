// args.cpp - split_two and decode_value: argument text into values.
//
// Both work in place on the caller's buffer: they write NUL over trailing white space,
// over the split comma and over a closing quote, and never move a byte. A failed say or
// get shows the argument text from its first byte, so what is left in front of the
// position they work from must stay as the user wrote it.
#include "pellux.h"
#include "platform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The bytes that end a pass over the text outside a quoted run: the NUL, the comma and
// the double quote.
static constexpr struct SplitStops {
    bool at[256];
    constexpr SplitStops() : at() {
        at[(unsigned char)'\0'] = at[(unsigned char)','] = at[(unsigned char)'"'] = true;
    }
} SPLIT_STOPS;

// Returns the first comma of `text` outside a quoted run, or nullptr. Inside a run a
// backslash takes the next byte with it, so \" does not end the run; outside a run a
// backslash means nothing.
static char *find_split(char *text) {
    char *p = text;
    for (;;) {
        while (!SPLIT_STOPS.at[(unsigned char)*p])
            p++;
        if (*p != '"') return *p == ',' ? p : nullptr;
        for (p++; *p != '"'; p++) {  // a quoted run, to its closing quote
            if (*p == '\0') return nullptr;
            if (*p == '\\') {
                if (p[1] == '\0') return nullptr;
                p++;
            }
        }
        p++;
    }
}

// Cuts `text` at its split point and trims both parts in place. 1 with the first part
// in *a (*a_len bytes) and the second in *b (*b_len bytes); 0 when there is no split point.
static int cut_at_split(char *text, char **a, size_t *a_len, char **b, size_t *b_len) {
    if (*text == '\0') return 0;
    char *comma = find_split(text);
    if (!comma) return 0;
    *comma = '\0';
    *a_len = (size_t)(comma - text);
    *b_len = text_len(comma + 1);
    *a = trim_span(text, a_len);
    *b = trim_span(comma + 1, b_len);
    return 1;
}

int split_two(char *text, char *first, size_t first_size, char *second) {
    char *a;
    char *b;
    size_t a_len;
    size_t b_len;
    if (!cut_at_split(text, &a, &a_len, &b, &b_len)) return 0;
    if (a_len >= first_size || b_len >= VALUE_SIZE) return 0;
    memcpy(first, a, a_len + 1);
    memcpy(second, b, b_len + 1);
    return 1;
}

// Decodes the body of a quoted string (its closing quote already cut off) into `out`.
// \n and \t are a line feed and a tab, a backslash before any other byte is that byte,
// and a backslash at the very end stays a backslash. 0 when the result would not fit
// in a value: the string is refused, never cut.
static int decode_quoted(const char *body, char *out) {
    size_t len = 0;
    for (const char *p = body; *p; p++) {
        char c = *p;
        if (c == '\\' && p[1] != '\0') {
            p++;
            c = *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
        }
        if (len == VALUE_SIZE - 1) return 0;
        out[len++] = c;
    }
    out[len] = '\0';
    return 1;
}

// 1 when strtod takes all of `arg`, the number is in range and finite.
static int is_number_text(const char *arg) {
    char *end;
    int out_of_range;
    double d = platform_strtod(arg, &end, &out_of_range);
    return end != arg && *end == '\0' && !out_of_range && std::isfinite(d);
}

// The first byte of `text` that is not white space (its NUL when there is none): where a
// text that could not be split goes wrong.
static const char *first_byte(const char *text) {
    while (is_space((unsigned char)*text))
        text++;
    return text;
}

// Decodes an argument that is trimmed already and `n` bytes long, as decode_value does
// after its trim, and says where the value lies: in `buf` (VALUE_SIZE) for a quoted string,
// whose escapes are undone there; otherwise where it already is, so that it is copied only
// once, by whoever keeps it: a number text in the argument itself (all n bytes of it; the
// copy cuts it to 4095), "true" or "false", a variable's value, whose slot goes to *from
// (nullptr for every other kind). nullptr when the argument does not decode.
[[gnu::always_inline]] static inline const char *decode_in_place(char *arg, size_t n, char *buf,
                                                                 const VarSlot **from) {
    *from = nullptr;
    if (n >= 2 && arg[0] == '"' && arg[n - 1] == '"') {
        arg[n - 1] = '\0';
        return decode_quoted(arg + 1, buf) ? buf : nullptr;
    }
    if (n == 1 && (arg[0] == 't' || arg[0] == 'f')) return arg[0] == 't' ? "true" : "false";
    // Only a digit, a sign or a point can start a finite number (strtod's words inf and
    // nan are never finite), so a name goes straight to the variable lookup.
    unsigned char c = (unsigned char)arg[0];
    int number_start = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (number_start && is_number_text(arg)) return arg;
    if (!valid_name(arg)) return nullptr;
    const VarSlot *slot = find_var(arg, 0);
    *from = slot;
    return slot ? slot->value : nullptr;
}

int decode_value_from(char *text, char *out, const VarSlot **from) {
    size_t n = text_len(text);
    char *arg = trim_span(text, &n);
    const char *value = decode_in_place(arg, n, out, from);
    if (!value) {
        fault_at = arg;
        return 0;
    }
    if (value != out) {
        size_t len = strnlen(value, VALUE_SIZE - 1);  // a number text is cut, not refused
        memcpy(out, value, len);
        out[len] = '\0';
    }
    return 1;
}

int decode_value(char *text, char *out) {
    const VarSlot *from;
    return decode_value_from(text, out, &from);
}

// cut_at_split with the sizes checked: 1 with a first part shorter than `first_size` in
// *a and a second part of at most 4095 bytes in *b (*b_len bytes); else 0, with fault_at on
// what is wrong: the text that has no split point, or the part that is too long.
static int split_parts(char *text, size_t first_size, char **a, char **b, size_t *b_len) {
    size_t a_len;
    if (!cut_at_split(text, a, &a_len, b, b_len)) {
        fault_at = first_byte(text);
        return 0;
    }
    if (a_len >= first_size || *b_len >= VALUE_SIZE) {
        fault_at = a_len >= first_size ? *a : *b;
        return 0;
    }
    return 1;
}

int split_values(char *text, char *first, char *second) {
    char *a;
    char *b;
    size_t b_len;
    return split_parts(text, VALUE_SIZE, &a, &b, &b_len) && decode_value(a, first) &&
           decode_value(b, second);
}

// split_two with NAME_SIZE, valid_name on the first part and decode_value on the second,
// without copying either part: the name stays in the text, and the value part, trimmed
// already, is decoded where it lies. The text is left cut as decoding leaves it; neither
// caller shows it.
int split_assignment(char *text, char **name, const char **value, char *buf, const VarSlot **from) {
    char *a;
    char *b;
    size_t b_len;
    if (!split_parts(text, NAME_SIZE, &a, &b, &b_len)) return 0;
    if (!valid_name(a)) {
        fault_at = a;
        return 0;
    }
    const char *v = decode_in_place(b, b_len, buf, from);
    if (!v) {
        fault_at = b;
        return 0;
    }
    *name = a;
    *value = v;
    return 1;
}
