// Unit tests for trim and valid_name.
#include "pellux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Trim, StripsBothEndsInPlaceWithoutMovingBytes) {
    char buf[] = "  a b \t";
    char *t = trim(buf);
    EXPECT_EQ(buf + 2, t);
    EXPECT_STREQ("a b", t);
    EXPECT_EQ(' ', buf[0]);  // leading blanks stay in front of the result
    EXPECT_EQ(' ', buf[1]);
    EXPECT_EQ('\0', buf[5]);  // the trailing space and tab are now NUL
    EXPECT_EQ('\0', buf[6]);
}

TEST(Trim, EmptyAndWhiteSpaceOnly) {
    char empty[] = "";
    EXPECT_STREQ("", trim(empty));
    char blanks[] = " \t\n\v\f\r";
    char *t = trim(blanks);
    EXPECT_EQ(blanks + 6, t);                        // the terminating NUL
    EXPECT_EQ(0, memcmp(blanks, " \t\n\v\f\r", 6));  // not changed
}

TEST(Trim, HighBytesAreNotWhiteSpace) {
    char buf[] = "\xa0x\xa0 ";
    char *t = trim(buf);
    EXPECT_EQ(buf, t);
    EXPECT_STREQ("\xa0x\xa0", t);
    char nbsp[] = "\x85";  // NEL in Latin-1 locales; never white space here
    EXPECT_STREQ("\x85", trim(nbsp));
}

struct NameCase {
    const char *text;
    int want;
};
// clang-format off
static const NameCase NAME_CASES[] = {
    {"_",        1},
    {"x",        1},
    {"_9",       1},
    {"Abc_1",    1},
    {"",         0},
    {"9a",       0},
    {"a-b",      0},
    {"a b",      0},
    {"a.b",      0},
    {" a",       0},
    {"a\n",      0},
    {"\xc3\xa9", 0},  // bytes above 0x7f are never letters
    {"a\xff",    0},
    {"[",        0},  // the bytes either side of the letter ranges
    {"`",        0},
    {"@",        0},
    {"{",        0},
};
// clang-format on

TEST(ValidName, Cases) {
    for (const NameCase &c : NAME_CASES) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, valid_name(c.text));
    }
}

TEST(ValidName, NoLengthLimit) {
    EXPECT_EQ(1, valid_name(std::string(300, 'a').c_str()));
}
