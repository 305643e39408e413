// fuzz_args.cpp - split_two and decode_value on arbitrary argument text.
//
// The first byte of an input picks the size of split_two's first destination; the rest,
// up to a NUL byte and at most 8191 bytes, is the argument text. The text is decoded
// whole (as say does) in one copy, split and then decoded part by part (as the file
// commands do) in another, and read as set and store read it (split_assignment) in a
// third. Every buffer is a heap block of its exact size, so AddressSanitizer sees a read
// or write one byte past any of them.
//
// Checked against a plain model of the argument rules: the results and the success of
// all three; that split_two writes nothing on failure and nothing past the NUL of
// what it copies; that decode_value's result is NUL-terminated within VALUE_SIZE; and
// that the text is only ever cut with NUL bytes, never moved, leaving in front exactly
// what a failed say shows.
#include "fuzz_support.h"
#include "pellux.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

const size_t FIRST_SIZES[] = {NAME_SIZE, VALUE_SIZE, 1, 8};
const unsigned char CANARY = 0xA5;

// ---- the model: the argument rules over std::string ----

bool model_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string model_trim(const std::string &s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && model_space(s[b]))
        b++;
    while (e > b && model_space(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

bool model_name(const std::string &s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = s[i];
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!letter && c != '_' && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The variables that exist during the whole session (see setup_vars).
std::map<std::string, std::string> &model_vars() {
    static std::map<std::string, std::string> vars;
    return vars;
}

// Position of the first comma outside a quoted run, or npos. A backslash inside a run
// takes the next byte with it; one that ends the text leaves the run open.
size_t model_comma(const std::string &s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        if (!quoted && s[i] == ',') return i;
        if (!quoted && s[i] == '"') {
            quoted = true;
        } else if (quoted && s[i] == '\\') {
            if (i + 1 == s.size()) return std::string::npos;
            i++;
        } else if (quoted && s[i] == '"') {
            quoted = false;
        }
    }
    return std::string::npos;
}

bool model_decode(const std::string &text, std::string *value) {
    std::string arg = model_trim(text);
    size_t n = arg.size();
    if (n >= 2 && arg.front() == '"' && arg.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < n; i++) {
            char c = arg[i];
            if (c == '\\' && i + 2 < n) {
                c = arg[++i];
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            out += c;
        }
        if (out.size() > VALUE_SIZE - 1) return false;
        *value = out;
        return true;
    }
    if (arg == "t" || arg == "f") {
        *value = arg == "t" ? "true" : "false";
        return true;
    }
    char *end = nullptr;
    errno = 0;
    double d = strtod(arg.c_str(), &end);
    if (n > 0 && end == arg.c_str() + n && errno != ERANGE && std::isfinite(d)) {
        *value = arg.substr(0, VALUE_SIZE - 1);
        return true;
    }
    auto it = model_vars().find(arg);
    if (!model_name(arg) || it == model_vars().end()) return false;
    *value = it->second;
    return true;
}

// What a failed say shows of its argument text once decode_value has cut it: the text
// from its first byte, without its trailing white space and, for a quoted string, without
// the closing quote. Text of white space only is left whole.
std::string model_shown(const std::string &text) {
    std::string arg = model_trim(text);
    if (arg.empty()) return text;
    size_t lead = text.find(arg);
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg.pop_back();
    return text.substr(0, lead) + arg;
}

// ---- buffers of exact size ----

std::unique_ptr<char[]> exact_copy(const std::string &s) {
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

std::unique_ptr<char[]> canary_block(size_t size) {
    std::unique_ptr<char[]> p(new char[size]);
    memset(p.get(), CANARY, size);
    return p;
}

bool all_canary(const char *p, size_t from, size_t size) {
    for (size_t i = from; i < size; i++) {
        if ((unsigned char)p[i] != CANARY) return false;
    }
    return true;
}

// The text may only have had bytes replaced by NUL.
void check_only_cut(const std::string &before, const char *after) {
    for (size_t i = 0; i < before.size(); i++) {
        FUZZ_CHECK(after[i] == before[i] || after[i] == '\0', before);
    }
    FUZZ_CHECK(after[before.size()] == '\0', before);
}

// ---- the checks ----

void check_decode(const std::string &text) {
    std::unique_ptr<char[]> buf = exact_copy(text);
    std::unique_ptr<char[]> out = canary_block(VALUE_SIZE);
    int ok = decode_value(buf.get(), out.get());
    std::string want;
    FUZZ_CHECK(ok == (int)model_decode(text, &want), text);
    check_only_cut(text, buf.get());
    FUZZ_CHECK(model_shown(text) == buf.get(), text);
    if (!ok) return;
    size_t len = strnlen(out.get(), VALUE_SIZE);
    FUZZ_CHECK(len < VALUE_SIZE, text);
    FUZZ_CHECK(want == std::string(out.get(), len), text);
}

void check_split(const std::string &text, size_t first_size) {
    std::unique_ptr<char[]> buf = exact_copy(text);
    std::unique_ptr<char[]> first = canary_block(first_size);
    std::unique_ptr<char[]> second = canary_block(VALUE_SIZE);
    int ok = split_two(buf.get(), first.get(), first_size, second.get());
    check_only_cut(text, buf.get());

    size_t comma = model_comma(text);
    std::string a = comma == std::string::npos ? "" : model_trim(text.substr(0, comma));
    std::string b = comma == std::string::npos ? "" : model_trim(text.substr(comma + 1));
    bool want = comma != std::string::npos && a.size() < first_size && b.size() < VALUE_SIZE;
    FUZZ_CHECK(ok == (int)want, text);
    if (!ok) {
        FUZZ_CHECK(all_canary(first.get(), 0, first_size), "first written on failure");
        FUZZ_CHECK(all_canary(second.get(), 0, VALUE_SIZE), "second written on failure");
        return;
    }
    FUZZ_CHECK(memcmp(first.get(), a.c_str(), a.size() + 1) == 0, text);
    FUZZ_CHECK(memcmp(second.get(), b.c_str(), b.size() + 1) == 0, text);
    FUZZ_CHECK(all_canary(first.get(), a.size() + 1, first_size), "first written past its NUL");
    FUZZ_CHECK(all_canary(second.get(), b.size() + 1, VALUE_SIZE), "second written past its NUL");
    check_decode(a);
    check_decode(b);
}

// split_assignment, the reading of set and store, on its own copy: split_two with NAME_SIZE,
// a valid name, and a value part that decodes. It decodes the value part where it lies, so
// the text may be cut there too, but never moved.
void check_assignment(const std::string &text) {
    std::unique_ptr<char[]> buf = exact_copy(text);
    std::unique_ptr<char[]> scratch = canary_block(VALUE_SIZE);
    char *name = nullptr;
    const char *value = nullptr;
    const VarSlot *from = nullptr;
    int ok = split_assignment(buf.get(), &name, &value, scratch.get(), &from);
    check_only_cut(text, buf.get());

    size_t comma = model_comma(text);
    std::string a = comma == std::string::npos ? "" : model_trim(text.substr(0, comma));
    std::string b = comma == std::string::npos ? "" : model_trim(text.substr(comma + 1));
    std::string want_value;
    bool want = comma != std::string::npos && a.size() < NAME_SIZE && b.size() < VALUE_SIZE &&
                model_name(a) && model_decode(b, &want_value);
    FUZZ_CHECK(ok == (int)want, text);
    if (!ok) return;
    FUZZ_CHECK(a == name, text);
    size_t len = strnlen(value, VALUE_SIZE);
    FUZZ_CHECK(len < VALUE_SIZE, text);
    FUZZ_CHECK(want_value == std::string(value, len), text);
}

// A few variables for decode_value to find: names that look like other things (the
// boolean letter t, the words true and inf) and one value of the full 4095 bytes.
void setup_vars() {
    reset_vars();
    model_vars() = {
        {"x", "5"},  {"t", "not true"}, {"true", "yes"},
        {"inf", ""}, {"e5", "e"},       {"_long", std::string(VALUE_SIZE - 1, 'L')},
    };
    for (const auto &[name, value] : model_vars()) {
        VarSlot *slot = find_var(name.c_str(), 1);
        if (!slot) fail_check("creating a variable", name);
        set_var_value(slot, value.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (setup_vars(), true);
    (void)ready;
    if (size == 0) return 0;
    size_t first_size = FIRST_SIZES[data[0] % std::size(FIRST_SIZES)];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find('\0')).substr(0, LINE_SIZE - 1);
    check_decode(text);
    check_split(text, first_size);
    check_assignment(text);
    return 0;
}
