// args.cpp - split_two and decode_value: argument text into values.
//
// Both work in place on the caller's buffer: they write NUL over trailing white space,
// over the split comma and over a closing quote, and never move a byte. A failed say or
// get shows the argument text from its first byte, so what is left in front of the
// position they work from must stay as the user wrote it.
#include "pellux.h"

#include <cerrno>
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

// 1 when strtod takes all of `arg`, reports no range error and gives a finite number.
static int is_number_text(const char *arg) {
    char *end;
    errno = 0;
    double d = strtod(arg, &end);
    return end != arg && *end == '\0' && errno != ERANGE && std::isfinite(d);
}

// Decodes an argument that is trimmed already and `n` bytes long: decode_value after its
// trim.
static int decode_trimmed(char *arg, size_t n, char *out) {
    if (n >= 2 && arg[0] == '"' && arg[n - 1] == '"') {
        arg[n - 1] = '\0';
        return decode_quoted(arg + 1, out);
    }
    if (n == 1 && (arg[0] == 't' || arg[0] == 'f')) {
        memcpy(out, arg[0] == 't' ? "true" : "false", arg[0] == 't' ? 5 : 6);
        return 1;
    }
    // Only a digit, a sign or a point can start a finite number (strtod's words inf and
    // nan are never finite), so a name goes straight to the variable lookup.
    unsigned char c = (unsigned char)arg[0];
    int number_start = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (number_start && is_number_text(arg)) {
        size_t len = n < VALUE_SIZE - 1 ? n : VALUE_SIZE - 1;  // a number text is cut, not refused
        memcpy(out, arg, len);
        out[len] = '\0';
        return 1;
    }
    if (!valid_name(arg)) return 0;
    const VarSlot *slot = find_var(arg, 0);
    if (!slot) return 0;
    size_t len = strnlen(slot->value, VALUE_SIZE - 1);
    memcpy(out, slot->value, len);
    out[len] = '\0';
    return 1;
}

int decode_value(char *text, char *out) {
    size_t n = text_len(text);
    char *arg = trim_span(text, &n);
    return decode_trimmed(arg, n, out);
}

// split_two with NAME_SIZE, valid_name on the first part and decode_value on the second,
// without copying the parts: the value part is decoded where it lies (it is trimmed
// already), and the name copied once all has passed. The argument text is left cut as
// decoding leaves it; neither caller shows it.
int split_assignment(char *text, char *name, char *value) {
    char *a;
    char *b;
    size_t a_len;
    size_t b_len;
    if (!cut_at_split(text, &a, &a_len, &b, &b_len)) return 0;
    if (a_len >= NAME_SIZE || b_len >= VALUE_SIZE || !valid_name(a)) return 0;
    if (!decode_trimmed(b, b_len, value)) return 0;
    memcpy(name, a, a_len + 1);
    return 1;
}
