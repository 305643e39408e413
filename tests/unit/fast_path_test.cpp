// Unit tests of the shortcuts on the hottest paths: each must give what the plain
// algorithm gives. find_var compares a slot's first 8 name bytes as one word; increment
// and decrement read and write plain integers without strtod and snprintf.
#include "pellux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

class FastPath : public testing::Test {
   protected:
    void SetUp() override {
        reset_vars();
    }
    void TearDown() override {
        reset_vars();
    }
};

// Names on both sides of the 8-byte word: equal words with different tails, tails that
// are prefixes of each other, and names that differ only in their last byte.
TEST_F(FastPath, NamesAroundTheWordBoundary) {
    const std::vector<std::string> made = {
        "a",          "ab",        "abcdefg",
        "abcdefgh",   "abcdefghi", "abcdefgh_1",
        "abcdefgh_2", "abcdefgx",  "abcdefgh_1_long_tail",
        "zzzzzzz",    "zzzzzzzz",
    };
    const std::vector<std::string> absent = {
        "abc",
        "abcdef",
        "abcdefgi",
        "abcdefghj",
        "abcdefgh_",
        "abcdefgh_3",
        "abcdefgh_1_long",
        "abcdefgh_1_long_tai",
        "abcdefgh_1_long_tail_",
        "zzzzzz",
        "zzzzzzzzz",
        "A",
        "b",
    };
    for (const std::string &name : made)
        ASSERT_NE(nullptr, find_var(name.c_str(), 1)) << name;
    for (const std::string &name : made) {
        const VarSlot *slot = find_var(name.c_str(), 0);
        ASSERT_NE(nullptr, slot) << name;
        EXPECT_EQ(name, slot->name);
    }
    for (const std::string &name : absent)
        EXPECT_EQ(nullptr, find_var(name.c_str(), 0)) << name;
    EXPECT_EQ(nullptr, find_var("", 0));
    EXPECT_EQ(nullptr, find_var("", 1));  // the empty name never takes a free slot
}

// A slot that held a long name and is reused for a short one must leave no bytes of the
// old name behind the new one's NUL, or the short name's word would not match.
TEST_F(FastPath, ReusedSlotHoldsOnlyTheNewName) {
    VarSlot *slot = find_var("counter_of_lines", 1);
    ASSERT_NE(nullptr, slot);
    ASSERT_NE(nullptr, find_var("after", 1));
    free_var(slot);
    EXPECT_EQ(slot, find_var("cou", 1));
    EXPECT_EQ(slot, find_var("cou", 0));
    EXPECT_EQ(nullptr, find_var("counter_of_lines", 0));
    EXPECT_EQ(nullptr, find_var("counter_", 0));
    free_var(slot);
    EXPECT_EQ(slot, find_var("counter_of_words", 1));
    EXPECT_EQ(nullptr, find_var("counter_of_lines", 0));
    EXPECT_NE(nullptr, find_var("after", 0));
}

// The search steps four slots at a time, then one: every slot of a table of any length
// must be found, and a creation must take the lowest free slot, wherever it falls.
TEST_F(FastPath, EverySlotOfTablesOfAnyLength) {
    auto name = [](int i) { return "s" + std::to_string(i); };
    for (int n = 1; n <= 10; n++) {
        for (int gap = 0; gap < n; gap++) {
            SCOPED_TRACE("n=" + std::to_string(n) + " gap=" + std::to_string(gap));
            reset_vars();
            std::vector<VarSlot *> slots;
            for (int i = 0; i < n; i++)
                slots.push_back(find_var(name(i).c_str(), 1));
            for (int i = 0; i < n; i++)
                EXPECT_EQ(slots[i], find_var(name(i).c_str(), 0));
            free_var(slots[gap]);
            if (gap + 3 < n) free_var(slots[gap + 3]);
            for (int i = 0; i < n; i++) {
                bool freed = i == gap || (i == gap + 3 && gap + 3 < n);
                EXPECT_EQ(freed ? nullptr : slots[i], find_var(name(i).c_str(), 0));
            }
            EXPECT_EQ(slots[gap], find_var("fresh", 1));
            EXPECT_EQ(gap + 3 < n ? slots[gap + 3] : slots[0] + n, find_var("newer", 1));
        }
    }
}

// What increment or decrement must leave, by the plain rule: strtod, add one, then
// "%lld" for an integral sum inside the 64-bit range and "%.15g" otherwise.
static std::string reference_step(const std::string &start, int step) {
    double x = strtod(start.c_str(), nullptr) + step;
    char out[64];
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0 && x == (double)(long long)x) {
        snprintf(out, sizeof out, "%lld", (long long)x);
    } else {
        snprintf(out, sizeof out, "%.15g", x);
    }
    return out;
}

static std::string run_step(const std::string &start, const char *cmd) {
    VarSlot *slot = find_var("n", 1);
    set_var_value(slot, start.c_str());
    char args[] = "n";
    EXPECT_EQ(1, cmd_step(cmd, args, nullptr)) << cmd << " " << start;
    return slot->value;
}

TEST_F(FastPath, StepMatchesThePlainRule) {
    std::vector<std::string> starts = {
        "0",
        "-0",
        "1",
        "-1",
        "9",
        "-9",
        "10",
        "00012",
        "-00012",
        "000000000000000",
        "999999999999999",
        "-999999999999999",  // 15 digits: the longest read directly
        "9999999999999999",
        "-9999999999999999",  // 16 digits: through strtod
        "0999999999999999",
        "9007199254740993",
        "-9223372036854775808",
        "12345678901234567890",
    };
    std::mt19937_64 rng(8);
    for (int i = 0; i < 2000; i++) {
        int digits = 1 + (int)(rng() % 18);
        std::string text = rng() % 2 ? "-" : "";
        for (int d = 0; d < digits; d++)
            text += (char)('0' + rng() % 10);
        starts.push_back(text);
    }
    for (const std::string &start : starts) {
        EXPECT_EQ(reference_step(start, 1), run_step(start, "increment")) << start;
        EXPECT_EQ(reference_step(start, -1), run_step(start, "decrement")) << start;
    }
}

// Texts that look nearly like plain integers go the general way and keep its answers.
TEST_F(FastPath, NearIntegersKeepTheGeneralAnswers) {
    // clang-format off
    const struct { const char *start; const char *cmd; const char *want; } cases[] = {
        {"+7",    "increment", "8"},
        {" 12",   "increment", "13"},  // strtod skips the blank in front
        {"1.",    "increment", "2"},
        {"-1.5",  "decrement", "-2.5"},
        {"1e3",   "decrement", "999"},
        {"0x1f",  "increment", "32"},
        {"-1",    "increment", "0"},   // a zero sum is written 0, never -0
        {"1",     "decrement", "0"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(c.want, run_step(c.start, c.cmd)) << c.start;
}
