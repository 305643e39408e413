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

// Returns the first comma of `text` outside a quoted run, or nullptr. Inside a run a
// backslash takes the next byte with it, so \" does not end the run; outside a run a
// backslash means nothing.
static char *find_split(char *text) {
    int quoted = 0;
    for (char *p = text; *p; p++) {
        if (!quoted) {
            if (*p == ',') return p;
            if (*p == '"') quoted = 1;
        } else if (*p == '\\') {
            if (p[1] == '\0') return nullptr;
            p++;
        } else if (*p == '"') {
            quoted = 0;
        }
    }
    return nullptr;
}

int split_two(char *text, char *first, size_t first_size, char *second) {
    if (*text == '\0') return 0;
    char *comma = find_split(text);
    if (!comma) return 0;
    *comma = '\0';
    size_t a_len = (size_t)(comma - text);
    size_t b_len = text_len(comma + 1);
    char *a = trim_span(text, &a_len);
    char *b = trim_span(comma + 1, &b_len);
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

int split_assignment(char *text, char *name, char *value) {
    char part[VALUE_SIZE];
    return split_two(text, name, NAME_SIZE, part) && valid_name(name) && decode_value(part, value);
}

int decode_value(char *text, char *out) {
    size_t n = text_len(text);
    char *arg = trim_span(text, &n);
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
