// text.cpp - trim and valid_name, the two primitives under all text handling.
//
// Both classify bytes as unsigned values in the POSIX locale, which the interpreter never
// changes: only the six ASCII white-space bytes are white space, and no byte from 0x80 up
// is a letter, a digit or white space. trim never moves a byte; callers rely on the
// leading white space staying in the buffer in front of the position it returns.
#include "pellux.h"

#include <cstring>

// The classes are spelled out rather than taken from <cctype> so that the answer can
// never depend on a locale, whatever the process inherited.
static int is_alpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char *trim(char *text) {
    size_t len = text_len(text);
    return trim_span(text, &len);
}

char *trim_span(char *text, size_t *len) {
    char *end = text + *len;
    while (text < end && is_space((unsigned char)*text))
        text++;
    while (end > text && is_space((unsigned char)end[-1]))
        *--end = '\0';
    *len = (size_t)(end - text);
    return text;
}

int valid_name(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    if (!is_alpha(*p) && *p != '_') return 0;
    for (p++; *p; p++) {
        if (!is_alpha(*p) && *p != '_' && !(*p >= '0' && *p <= '9')) return 0;
    }
    return 1;
}
