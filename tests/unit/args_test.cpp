// Unit tests for split_two and decode_value.
#include "pellux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row for split_two. When ok is 0, first and second are null and never compared, because the
// loop then expects the sentinel text in both buffers.
struct SplitCase {
    const char *text;
    size_t first_size;
    int ok;
    const char *first;
    const char *second;
};

// Builds parts of an exact length for the boundary tests. A different fill byte for the second
// part makes bytes that land in the wrong buffer show up.
std::string big(size_t n, char c = 'a') {
    return std::string(n, c);
}

}  // namespace

TEST(SplitTwo, Cases) {
    // clang-format off
    const SplitCase cases[] = {
        {"a, b",            NAME_SIZE, 1, "a",        "b"},
        {"a , b , c",       NAME_SIZE, 1, "a",        "b , c"},
        {"\"x,y\", z",      NAME_SIZE, 1, "\"x,y\"",  "z"},
        {"\"a\\\",b\", c",  NAME_SIZE, 1, "\"a\\\",b\"", "c"},  // escaped quote keeps the run open
        {"a\\,b, c",        NAME_SIZE, 1, "a\\",      "b, c"},  // no escapes outside a run
        {"\"a\"b,\"c,d\"",  NAME_SIZE, 1, "\"a\"b",   "\"c,d\""},
        {", x",             NAME_SIZE, 1, "",         "x"},
        {"x,",              NAME_SIZE, 1, "x",        ""},
        {"abc",             NAME_SIZE, 0, nullptr,    nullptr},
        {"",                NAME_SIZE, 0, nullptr,    nullptr},
        {"\"a, b",          NAME_SIZE, 0, nullptr,    nullptr},
        {"\"a\\",           NAME_SIZE, 0, nullptr,    nullptr},
        {"\"a\\\", b",      NAME_SIZE, 0, nullptr,    nullptr},
    };
    // clang-format on
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[LINE_SIZE];
        // The row's text is a string literal, so split_two gets a writable copy, made afresh for
        // each row.
        snprintf(buf, sizeof buf, "%s", c.text);
        // The sentinel shows whether a refused split wrote anything: both buffers must still hold
        // it afterwards. The array is VALUE_SIZE long even where first_size is NAME_SIZE, so the
        // limit being tested is the argument, not the array.
        char first[VALUE_SIZE] = "untouched";
        char second[VALUE_SIZE] = "untouched";
        EXPECT_EQ(c.ok, split_two(buf, first, c.first_size, second));
        EXPECT_STREQ(c.ok ? c.first : "untouched", first);
        EXPECT_STREQ(c.ok ? c.second : "untouched", second);
    }
}

// Both limits count the terminator: 127 bytes plus the zero fit NAME_SIZE, 128 do not. The second
// part has no size argument and is always held to 4095 bytes.
TEST(SplitTwo, PartLengthBoundaries) {
    struct Case {
        size_t first_len, first_size, second_len;
        int ok;
    };
    // clang-format off
    const Case cases[] = {
        {127,  NAME_SIZE,  1,    1},
        {128,  NAME_SIZE,  1,    0},
        {4095, VALUE_SIZE, 1,    1},
        {4096, VALUE_SIZE, 1,    0},
        {1,    NAME_SIZE,  4095, 1},
        {1,    NAME_SIZE,  4096, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Traces the lengths rather than the text, which can run to thousands of bytes.
        SCOPED_TRACE(testing::Message() << c.first_len << "/" << c.second_len);
        // The blanks around both parts must not count towards the limits: the 127-byte row has
        // three more blanks next to its first part and still fits.
        std::string text = "  " + big(c.first_len) + " , " + big(c.second_len, 'b') + "  ";
        char first[VALUE_SIZE] = "untouched";
        char second[VALUE_SIZE] = "untouched";
        EXPECT_EQ(c.ok, split_two(text.data(), first, c.first_size, second));
        if (c.ok) {
            EXPECT_EQ(big(c.first_len), first);
            EXPECT_EQ(big(c.second_len, 'b'), second);
        } else {
            EXPECT_STREQ("untouched", first);
            EXPECT_STREQ("untouched", second);
        }
    }
}

// Sets variables whose names could be taken for something else: a boolean (t), a word strtod
// accepts (inf), an exponent (e5). Each value differs from its name, so the result tells which
// rule decoded the text. No y or nan is set, so those rows must fail.
class DecodeValue : public testing::Test {
   protected:
    void SetUp() override {
        // The variable table outlives a single test, so a leftover y or nan would turn an expected
        // failure into a success.
        reset_vars();
        set("x", "5");
        set("t", "var t");
        set("true", "var true");
        set("inf", "var inf");
        set("e5", "var e5");
    }
    void TearDown() override {
        reset_vars();
    }
    static void set(const char *name, const char *value) {
        VarSlot *slot = find_var(name, 1);
        // A fatal assertion returns only from this helper: the null slot is not used, but the
        // calling test runs on.
        ASSERT_NE(nullptr, slot);
        set_var_value(slot, value);
    }
};

struct DecodeCase {
    const char *text;
    int ok;
    const char *value;  // the decoded value on success; what is left of the text on failure
};

TEST_F(DecodeValue, Cases) {
    // clang-format off
    const DecodeCase cases[] = {
        {"\"hi\"",         1, "hi"},
        {"  \"hi\"  ",     1, "hi"},
        {"\"\"",           1, ""},
        {"\"a\\nb\"",      1, "a\nb"},
        {"\"a\\tb\"",      1, "a\tb"},
        {"\"a\\qb\"",      1, "aqb"},
        {"\"a\\\\b\"",     1, "a\\b"},
        {"\"a\\rb\"",      1, "arb"},      // \r is no escape: the letter r
        {"\"a\\\"b\"",     1, "a\"b"},
        {"\"abc\\\"",      1, "abc\\"},    // backslash before the closing quote stays
        {"\"a\"b\"",       1, "a\"b"},     // only the first and last byte delimit
        {"\"a\", \"b\"",   1, "a\", \"b"},
        {"\"",             0, "\""},       // a lone quote is no quoted string
        {"\"abc",          0, "\"abc"},
        {"t",              1, "true"},     // even with a variable named t
        {"f",              1, "false"},
        {"T",              0, "T"},
        {"true",           1, "var true"}, // a variable reference
        {" 12 ",           1, "12"},
        {"+1.50",          1, "+1.50"},
        {"0x1A",           1, "0x1A"},
        {"1e3",            1, "1e3"},
        {"-0",             1, "-0"},
        {".5",             1, ".5"},
        {"1e999",          0, "1e999"},    // overflow: ERANGE
        {"1e-999",         0, "1e-999"},   // underflow: ERANGE
        {"inf",            1, "var inf"},  // a name, not a finite number
        {"-inf",           0, "-inf"},
        {"nan",            0, "nan"},      // a name, but no such variable
        {"infinity",       0, "infinity"},
        {"e5",             1, "var e5"},
        {"12abc",          0, "12abc"},
        {"1 2",            0, "1 2"},
        {"1,2",            0, "1,2"},
        {"x",              1, "5"},
        {"x y",            0, "x y"},
        {"y",              0, "y"},
        {"",               0, ""},
    };
    // clang-format on
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[LINE_SIZE];
        snprintf(buf, sizeof buf, "%s", c.text);
        char out[VALUE_SIZE];
        int ok = decode_value(buf, out);
        EXPECT_EQ(c.ok, ok);
        // Branches on the actual result, not the expected one, so out, which starts uninitialised,
        // is read only after a success.
        if (ok) {
            EXPECT_STREQ(c.value, out);
        } else {
            // On failure the row's value is checked against the input buffer itself, with outer
            // blanks trimmed off first.
            EXPECT_STREQ(c.value, trim(buf));
        }
    }
}

TEST_F(DecodeValue, QuotedLengthBoundary) {
    // The input is 4097 bytes with its quotes, longer than out, yet fits because only the 4095
    // decoded bytes and the terminator are stored.
    std::string fits = "\"" + big(4095) + "\"";
    char out[VALUE_SIZE];
    EXPECT_EQ(1, decode_value(fits.data(), out));
    EXPECT_EQ(big(4095), out);

    // Escapes count once decoded: 4095 escaped quotes fit, 4096 plain bytes do not.
    std::string escaped = "\"";
    // Each turn adds two bytes that decode to one, so 8190 bytes between the outer quotes become
    // 4095.
    for (int i = 0; i < 4095; i++)
        escaped += "\\\"";
    escaped += "\"";
    EXPECT_EQ(1, decode_value(escaped.data(), out));
    EXPECT_EQ(big(4095, '"'), out);

    std::string too_long = " \"" + big(4096) + "\" ";
    EXPECT_EQ(0, decode_value(too_long.data(), out));
    // Left trimmed, the closing quote cut off: what a failed say shows.
    EXPECT_EQ(" \"" + big(4096), too_long.c_str());
}

TEST_F(DecodeValue, LongNumberTextIsCut) {
    // Unlike an overlong quoted string, an overlong number is accepted: the first 4095 of its 5001
    // digits are kept, and the final 1 is lost.
    std::string text = big(5000, '0') + "1";
    char out[VALUE_SIZE];
    EXPECT_EQ(1, decode_value(text.data(), out));
    EXPECT_EQ(big(4095, '0'), out);
}

TEST_F(DecodeValue, VariableValueIsCopied) {
    set("long", big(4095, 'v').c_str());
    char text[] = "long";
    char out[VALUE_SIZE];
    EXPECT_EQ(1, decode_value(text, out));
    // 4095 bytes is the longest value a variable holds, so with its terminator it fills out
    // exactly.
    EXPECT_EQ(big(4095, 'v'), out);
}
