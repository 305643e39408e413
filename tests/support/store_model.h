// store_model.h - the store file's text by the plain rules, written out byte by byte for the
// tests to hold the interpreter's tokenizer against: the entries of a text, the values a
// lookup gives (JSON's escapes undone over a whole value at once), which texts a save can
// carry over whole, and the exact bytes a save writes. Used by the store fuzz target and
// by the unit tests' differential test, which build it from the same rules.
#ifndef PELLUX_STORE_MODEL_H
#define PELLUX_STORE_MODEL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace store_model {

constexpr size_t KEY_SIZE = 128;  // a quoted stretch this long or longer is no key

struct Entry {
    std::string key;
    std::string raw;      // the value's bytes as they stand in the text, quotes included
    std::string decoded;  // the value as a lookup that is not cut short reads it
    bool closed;          // false for a quoted value that runs to the end of the text
};

inline bool space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool ends_bare(unsigned char c) {
    return c == ',' || c == '}' || space(c);
}

// The four hex digits at in[at], as a number; false when there are not four.
inline bool hex4(const std::string &in, size_t at, unsigned *code) {
    if (at + 4 > in.size()) return false;
    *code = 0;
    for (size_t i = at; i < at + 4; i++) {
        char c = in[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        *code = *code << 4 | (unsigned)d;
    }
    return true;
}

inline void put_utf8(std::string &out, unsigned c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | c >> 6);
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | c >> 12);
        out += (char)(0x80 | (c >> 6 & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | c >> 18);
        out += (char)(0x80 | (c >> 12 & 0x3F));
        out += (char)(0x80 | (c >> 6 & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

// A quoted value's bytes between its quotes as a lookup reads them, whole: \n \t \r \b \f,
// \uXXXX as UTF-8 (a high and a low surrogate in a row as one code point, any other
// surrogate as U+FFFD, a \u without four hex digits as u), any other escaped byte as
// itself, and a backslash that ends the text as itself.
inline std::string decode(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] != '\\') {
            out += in[i++];
            continue;
        }
        if (i + 1 == in.size()) {
            out += '\\';
            break;
        }
        char c = in[i + 1];
        unsigned code;
        if (c != 'u' || !hex4(in, i + 2, &code)) {
            out += c == 'n'   ? '\n'
                   : c == 't' ? '\t'
                   : c == 'r' ? '\r'
                   : c == 'b' ? '\b'
                   : c == 'f' ? '\f'
                              : c;
            i += 2;
            continue;
        }
        i += 6;
        unsigned low;
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < in.size() && in[i] == '\\' &&
            in[i + 1] == 'u' && hex4(in, i + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        put_utf8(out, code);
    }
    return out;
}

// Takes the quoted value at text[p] (an opening quote) into `e`; p ends past it.
inline void scan_quoted(const std::string &text, size_t &p, Entry *e) {
    size_t start = p++;
    e->closed = false;
    while (p < text.size()) {
        char c = text[p++];
        if (c == '"') {
            e->closed = true;
            break;
        }
        if (c == '\\' && p < text.size()) p++;
    }
    e->raw = text.substr(start, p - start);
    e->decoded = decode(text.substr(start + 1, p - start - 1 - e->closed));
}

// The entries of a store text, up to its first NUL byte, in the order they stand.
inline std::vector<Entry> scan_entries(const std::string &file) {
    std::string text = file.substr(0, file.find('\0'));
    std::vector<Entry> entries;
    size_t p = 0;
    for (;;) {
        size_t open = text.find('"', p);
        if (open == std::string::npos) break;
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        p = close + 1;
        if (close - open - 1 >= KEY_SIZE) continue;  // too long for a key: passed over
        Entry e{text.substr(open + 1, close - open - 1), "", "", true};
        while (p < text.size() && (text[p] == ':' || space(text[p])))
            p++;
        if (p < text.size() && text[p] == '"') {
            scan_quoted(text, p, &e);
        } else {
            size_t start = p;
            while (p < text.size() && !ends_bare(text[p]))
                p++;
            e.raw = e.decoded = text.substr(start, p - start);
        }
        entries.push_back(e);
        if (!e.closed) break;
    }
    return entries;
}

// Whether a save carries `text` over whole, as the header says.
inline bool copyable(const std::string &text) {
    if (text.find('\0') != std::string::npos) return false;
    size_t p = 0;
    for (;;) {
        while (p < text.size() && (space(text[p]) || strchr(",{}", text[p])))
            p++;
        if (p == text.size()) return true;
        if (text[p] != '"') return false;
        size_t close = text.find('"', p + 1);
        if (close == std::string::npos || close - p - 1 >= KEY_SIZE) return false;
        p = close + 1;
        while (p < text.size() && (text[p] == ':' || space(text[p])))
            p++;
        if (p < text.size() && text[p] == '"') {
            Entry e;
            scan_quoted(text, p, &e);
            if (!e.closed) return false;
        } else {
            if (p < text.size() && (text[p] == '{' || text[p] == '[')) return false;
            while (p < text.size() && !ends_bare(text[p]))
                p++;
        }
    }
}

// A JSON number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, that strtod takes whole
// without a range error.
inline bool written_bare(const std::string &value) {
    // The grammar's parts in turn, each a run of digits after its lead-in.
    size_t i = 0;
    auto digits = [&]() {
        size_t from = i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9')
            i++;
        return i - from;
    };
    if (i < value.size() && value[i] == '-') i++;
    size_t lead = i;
    size_t whole = digits();
    if (whole == 0 || (whole > 1 && value[lead] == '0')) return false;
    if (i < value.size() && value[i] == '.' && (++i, digits() == 0)) return false;
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        i++;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) i++;
        if (digits() == 0) return false;
    }
    if (i != value.size()) return false;
    char *end = nullptr;
    errno = 0;
    strtod(value.c_str(), &end);
    return end == value.c_str() + value.size() && errno != ERANGE;
}

inline std::string written_value(const std::string &value) {
    if (written_bare(value)) return value;
    std::string out = "\"";
    for (char c : value) {
        if ((unsigned char)c < 0x20 && c != '\n' && c != '\r' && c != '\t') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", (unsigned char)c);
            out += hex;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// The entries that a save of `name` keeps, in order.
inline std::vector<Entry> kept_entries(const std::vector<Entry> &old, const std::string &name) {
    std::vector<Entry> kept;
    for (const Entry &e : old) {
        if (e.key != name) kept.push_back(e);
    }
    return kept;
}

inline std::string expected_store(const std::vector<Entry> &kept, const std::string &name,
                                  const std::string &value) {
    std::string out = "{\n";
    for (const Entry &e : kept)
        out += "  \"" + e.key + "\": " + e.raw + ",\n";
    return out + "  \"" + name + "\": " + written_value(value) + "\n}\n";
}

}  // namespace store_model

#endif
