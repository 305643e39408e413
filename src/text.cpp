// text.cpp - trim and valid_name, the two primitives under all text handling.
//
// Both classify bytes as unsigned values in the POSIX locale, which the interpreter never
// changes: only the six ASCII white-space bytes are white space, and no byte from 0x80 up
// is a letter, a digit or white space. trim never moves a byte; callers rely on the
// leading white space staying in the buffer in front of the position it returns.
#include "pellux.h"

#include <cstring>

char *trim(char *text) {
    size_t len = text_len(text);
    return trim_span(text, &len);
}

// The classes come from NAME_CLASS rather than <cctype> so that the answer can never
// depend on a locale, whatever the process inherited.
int valid_name(const char *text) {
    const auto *p = (const unsigned char *)text;
    if (NAME_CLASS.of[*p] != NAME_START) return 0;
    p++;
    while (NAME_CLASS.of[*p] != 0)
        p++;
    return *p == '\0';
}
