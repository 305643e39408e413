// Unit tests of the shortcuts on the hottest paths: each must give what the plain
// algorithm gives. find_var goes through a hashed index instead of passing every slot;
// increment and decrement step plain integers in place or without strtod and snprintf;
// set and store decode their value part where it lies instead of copying it first; the
// store's quote search gathers sixteen byte comparisons with one vector instruction.
#include "pellux.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        force_var_homes(0);
    }
};

// Names on both sides of the 8-byte groups that the hash takes: equal first groups with
// different tails, tails that are prefixes of each other, names that differ only in their
// last byte.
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

// A slot that held a long name and is reused for a short one must hold only the new name,
// and the old name must be gone from the index.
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

// Every slot of a table of any length must be found, and a creation must take the lowest
// free slot, wherever it falls: the bitmap of taken slots is read a word at a time.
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

// The table as the plain rules describe it: slots visited in index order, a free slot
// noted and passed, names compared whole, the lowest free slot taken; each slot's value
// a string of its own. Indices only.
struct PlainTable {
    std::vector<std::string> names = std::vector<std::string>(MAX_VARS);  // "" when free
    std::vector<std::string> values = std::vector<std::string>(MAX_VARS);

    int find(const std::string &name, bool create) {
        int free_slot = -1;
        for (int i = 0; i < (int)MAX_VARS; i++) {
            if (names[i].empty()) {
                if (free_slot < 0) free_slot = i;
            } else if (names[i] == name) {
                return i;
            }
        }
        if (!create || free_slot < 0 || name.empty()) return -1;
        names[free_slot] = name;
        values[free_slot] = "";
        return free_slot;
    }
};

// Value lengths on both sides of every boundary of the value's storage, and past the
// 4095 bytes a value holds.
static std::vector<size_t> boundary_lengths() {
    std::vector<size_t> lens = {0, 1, 4095, 4096, 5000};
    for (unsigned c = 0; c < VALUE_CLASSES; c++) {
        for (size_t len : {class_size(c) - 2, class_size(c) - 1, class_size(c)})
            lens.push_back(len);
    }
    return lens;
}

// Gives the variable in `slot` (plain slot `i`) a new value, chosen by `rng`: a text of a
// length around a class boundary, of any length, another variable's value (as set(x, y)
// gives it) or its own. Checks that it reads back, lies in the storage of its length, and
// stayed in place when that storage did not change.
static void set_random_value(PlainTable &plain, int i, VarSlot *slot, const VarSlot *anchor,
                             std::mt19937 &rng, int step) {
    static const std::vector<size_t> lens = boundary_lengths();
    std::string text;
    const char *source = nullptr;  // a variable's value, or none
    const unsigned how = rng() % 8;
    if (how < 6) {
        const size_t len = how < 4 ? lens[rng() % lens.size()] : rng() % 4200;
        // Bytes of its own, so that a value written over another's shows.
        text = (std::to_string(step) + "|" + std::string(len, (char)('a' + step % 26)));
        text.resize(len);
    } else {
        const int other = how == 6 ? (int)(rng() % MAX_VARS) : i;
        if (plain.names[other].empty()) return;
        source = anchor[other].value;
        text = plain.values[other];
    }
    const char *before = slot->value;
    const unsigned class_before = slot->value_class;
    set_var_value(slot, source ? source : text.c_str());
    plain.values[i] = text.substr(0, VALUE_SIZE - 1);
    ASSERT_EQ(plain.values[i], slot->value) << "step " << step;
    ASSERT_EQ(value_class_for(plain.values[i].size()), slot->value_class) << "step " << step;
    ASSERT_EQ(slot->value_class == 0, slot->value == slot->room) << "step " << step;
    if (slot->value_class == class_before) {
        ASSERT_EQ(before, slot->value) << "step " << step;
    }
}

// Every variable holds its value whole, and the pool has touched no more blocks than the
// most values it held at one time.
static void expect_plain_values(const PlainTable &plain, const VarSlot *anchor,
                                size_t most_pooled) {
    for (size_t i = 0; i < MAX_VARS; i++) {
        if (plain.names[i].empty()) continue;
        ASSERT_EQ(plain.values[i], anchor[i].value) << plain.names[i];
    }
    ASSERT_LE(value_blocks_touched(), most_pooled);
}

static size_t pooled_values(const PlainTable &plain) {
    size_t n = 0;
    for (size_t i = 0; i < MAX_VARS; i++)
        n += !plain.names[i].empty() && value_class_for(plain.values[i].size()) != 0;
    return n;
}

// Random creations, lookups, values and deletions, checked step by step against the
// plain rules.
static void expect_plain_rules(const std::vector<std::string> &pool) {
    std::mt19937 rng(13);
    // Round 0 deletes often, so searches pass many free slots; round 2 never, so the
    // table fills up and creations are refused.
    const unsigned deletes_in_ten[] = {4, 2, 0};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset_vars();
        PlainTable plain;
        size_t most_pooled = 0;
        // Slot 0 holds a name outside the pool for good: slot indices are distances from it.
        VarSlot *anchor = find_var("anchor", 1);
        ASSERT_EQ(0, plain.find("anchor", true));
        for (int step = 0; step < 3000 * (round + 1); step++) {
            const std::string &name = pool[rng() % pool.size()];
            const unsigned op = rng() % 10;
            if (op < deletes_in_ten[round]) {
                int want = plain.find(name, false);
                VarSlot *slot = find_var(name.c_str(), 0);
                ASSERT_EQ(want, slot ? (int)(slot - anchor) : -1) << "delete " << name;
                if (slot) {
                    free_var(slot);
                    plain.names[want] = "";
                }
                continue;
            }
            const bool create = op < 7;
            int want = plain.find(name, create);
            VarSlot *slot = find_var(name.c_str(), create);
            ASSERT_EQ(want, slot ? (int)(slot - anchor) : -1) << name << " create " << create;
            if (!slot) continue;
            ASSERT_STREQ(name.c_str(), slot->name);
            ASSERT_EQ(plain.values[want], slot->value) << name;
            if (rng() % 2) {
                set_random_value(plain, want, slot, anchor, rng, step);
                most_pooled = std::max(most_pooled, pooled_values(plain));
            }
            if (step % 500 == 0) expect_plain_values(plain, anchor, most_pooled);
        }
        expect_plain_values(plain, anchor, most_pooled);
        if (round == 2) {
            ASSERT_EQ(-1, plain.find("one_more", true));  // the plain table is full
            EXPECT_EQ(nullptr, find_var("one_more", 1));
        }
    }
}

// The index gives the slots of the plain rules, with the real hash and with names forced
// to share a few home positions (1: every name collides with every other), where long
// runs of entries wrap round the index's end and deletions move entries back. The names
// share heads and lengths around the hash's 8-byte groups; the table fills past every
// bitmap word and, in the last round, to its last slot. The values cross every boundary
// of their storage, grow and shrink in place, move between the room and the pool's cells,
// and are freed with their variables, which gives blocks back.
TEST_F(FastPath, IndexMatchesThePlainRules) {
    std::vector<std::string> pool;
    for (int i = 0; i < 700; i++)
        pool.push_back("v" + std::to_string(i));
    for (int i = 0; i < 300; i++)
        pool.push_back("counter_" + std::to_string(i));
    for (int i = 0; i < 60; i++) {
        pool.push_back("abcdefg" + std::string(i % 3, 'x') + "_" + std::to_string(i));
    }
    pool.push_back("abcdefg");
    pool.push_back("abcdefgh");
    for (unsigned homes : {0U, 1U, 3U, 40U}) {
        SCOPED_TRACE("homes " + std::to_string(homes));
        reset_vars();
        force_var_homes(homes);
        expect_plain_rules(pool);
    }
    reset_vars();
    force_var_homes(0);
}

// A freed slot is zero throughout, whatever its values were: longer ones cut back by
// shorter, a counter grown by a carry, a value of the whole 4095 bytes.
TEST_F(FastPath, FreedSlotIsZeroThroughout) {
    static const VarSlot zero = {};
    const std::string long_value(4095, 'q');
    // clang-format off
    const std::vector<std::vector<std::string>> histories = {
        {"a much longer value than the next", "short"},
        {long_value, ""},
        {"99", "step"},          // 99 -> 100 in place, one byte longer
        {"-10", "step", "x"},    // -10 -> -9 in place, one byte shorter
        {"0.50000", "step"},     // through strtod: 1.5
    };
    // clang-format on
    for (const auto &history : histories) {
        SCOPED_TRACE(history[0].substr(0, 40));
        ASSERT_NE(nullptr, find_var("before", 1));
        VarSlot *slot = find_var("a_long_variable_name", 1);
        ASSERT_NE(nullptr, slot);
        for (const std::string &v : history) {
            if (v == "step") {
                char args[] = "a_long_variable_name";
                ASSERT_EQ(1, cmd_step("increment", args, nullptr));
            } else {
                set_var_value(slot, v.c_str());
            }
        }
        free_var(slot);
        EXPECT_EQ(0, memcmp(slot, &zero, sizeof zero));
        EXPECT_EQ(slot, find_var("b", 1));  // reused, holding only the new name
        EXPECT_STREQ("", slot->value);
        EXPECT_EQ(0, memcmp(slot->name + 2, zero.name, NAME_SIZE - 2));
        reset_vars();
    }
}

// What increment or decrement must leave, by the plain rule: strtod, add one, then
// "%lld" for an integral sum inside the 64-bit range and "%.15g" otherwise.
// The sum goes through a volatile double, so that it is rounded to double precision also
// where the x87 unit of 32-bit x86 keeps it wider; the starts are integers, which that
// unit's 64-bit mantissa holds exactly plus one, so this store is the only rounding.
static std::string reference_step(const std::string &start, int step) {
    volatile double sum = strtod(start.c_str(), nullptr) + step;
    double x = sum;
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
        "19",
        "-19",
        "99",
        "-99",
        "100",
        "-100",
        "1000000",
        "-1000000",
        "-10",
        "2",
        "-2",
        "-999999999999990",
        "999999999999990",
        "-00",
        "-01",
        "-0010",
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

// The statement as the plain steps cut it: "->" found with strstr, the parentheses with
// strchr and strrchr, each piece trimmed and checked on its own.
struct PlainStatement {
    int code;
    std::string name, args, capture;
};

static PlainStatement plain_parse(const std::string &text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char *line = buf.data();
    PlainStatement st{PARSE_OK, "", "", ""};
    if (char *arrow = strstr(line, "->")) {
        *arrow = '\0';
        char *name = trim(arrow + 2);
        if (strlen(name) >= NAME_SIZE || !valid_name(name)) return {PARSE_BAD_CAPTURE, "", "", ""};
        st.capture = name;
    }
    char *stmt = trim(line);
    char *open = strchr(stmt, '(');
    char *close = strrchr(stmt, ')');
    if (!open || !close || close < open || *trim(close + 1) != '\0') {
        return {PARSE_BAD_SYNTAX, "", "", ""};
    }
    *open = '\0';
    *close = '\0';
    char *name = trim(stmt);
    if (!valid_name(name) || strlen(name) >= NAME_SIZE) return {PARSE_BAD_SYNTAX, "", "", ""};
    st.name = name;
    st.args = open + 1;
    return st;
}

// parse_statement finds the arrow, the parentheses and the name in one walk; it must cut
// every trimmed line as the plain steps do. Random lines from the bytes that matter, and
// names on both sides of the 127-byte bound.
TEST_F(FastPath, StatementParseMatchesThePlainSteps) {
    const std::vector<std::string> pieces = {
        "say", "x",  "_",  "9",  "a9", "(", ")", "-",        ">",  "->",
        " ",   "\t", "\r", "\"", ",",  "#", "=", "\xc3\xa9", "\\",
    };
    std::vector<std::string> lines = {
        std::string(127, 'c') + "()",
        std::string(128, 'c') + "()",
        "say(1) -> " + std::string(127, 'v'),
        "say(1) -> " + std::string(128, 'v'),
        "say (1)",
        "say(1)->x",
        "-> x",
        "x = say(1)",
        "say)1(",
        "(1)",
        "say(1); say(2)",
    };
    std::mt19937 rng(21);
    for (int i = 0; i < 200000; i++) {
        std::string line;
        for (int n = rng() % 12; n > 0; n--)
            line += pieces[rng() % pieces.size()];
        lines.push_back(line);
    }
    for (const std::string &raw : lines) {
        std::vector<char> buf(raw.begin(), raw.end());
        buf.push_back('\0');
        size_t len = raw.size();
        char *text = trim_span(buf.data(), &len);
        if (len == 0) continue;
        const PlainStatement want = plain_parse(text);
        Statement got;
        ASSERT_EQ(want.code, parse_statement(text, len, &got)) << "[" << raw << "]";
        if (want.code != PARSE_OK) continue;
        ASSERT_EQ(want.name, got.name) << "[" << raw << "]";
        ASSERT_EQ(want.name.size(), got.name_len) << "[" << raw << "]";
        ASSERT_EQ(want.args, got.args) << "[" << raw << "]";
        ASSERT_EQ(want.capture, got.capture) << "[" << raw << "]";
    }
}

// What split_assignment must give: split_two into buffers of their own, valid_name on the
// first part, decode_value on a copy of the second. 1 with the name, the value and the
// variable read: the one the second part names, unless it is t or f.
static int plain_assignment(const std::string &text, std::string *name, std::string *value,
                            const VarSlot **from) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    std::vector<char> first(NAME_SIZE);
    std::vector<char> second(VALUE_SIZE);
    std::vector<char> out(VALUE_SIZE);
    if (!split_two(buf.data(), first.data(), NAME_SIZE, second.data())) return 0;
    if (!valid_name(first.data()) || !decode_value(second.data(), out.data())) return 0;
    *name = first.data();
    *value = out.data();
    const char *part = second.data();
    const bool boolean = strcmp(part, "t") == 0 || strcmp(part, "f") == 0;
    *from = valid_name(part) && !boolean ? find_var(part, 0) : nullptr;
    return 1;
}

// split_assignment decodes the value part in place instead of through a copy, and gives
// the value where it lies; it must accept and refuse what the plain steps do, and give the
// same name, value and variable read. Random
// texts from the bytes that matter to splitting, trimming and decoding, and parts on both
// sides of the 127-byte name and the 4095-byte value part.
TEST_F(FastPath, AssignmentMatchesThePlainSteps) {
    for (const char *name : {"x", "t", "v12", "true"}) {
        VarSlot *slot = find_var(name, 1);
        ASSERT_NE(nullptr, slot);
        set_var_value(slot, (std::string("of ") + name).c_str());
    }
    const std::vector<std::string> pieces = {
        "x",  "v12", "t", "f", "true", "9", "1e3", "+",        "-",     ".",
        "\"", "\\",  ",", " ", "\t",   "n", "a b", "\xc3\xa9", "1e999", "inf",
    };
    std::vector<std::string> texts = {
        "x, 1",
        " v12 ,\tx ",
        "y, \"a, b\"",
        "t, t",
        std::string(127, 'n') + ", 1",
        std::string(128, 'n') + ", 1",
        "x, \"" + std::string(4093, 'q') + "\"",
        "x, \"" + std::string(4094, 'q') + "\"",
        "x, " + std::string(4095, '7'),
        "x, " + std::string(4096, '7'),
        "x, \"a\\\"",
        "x,",
        ", x",
        "x",
    };
    std::mt19937 rng(34);
    for (int i = 0; i < 100000; i++) {
        std::string text;
        for (int n = rng() % 8; n > 0; n--)
            text += pieces[rng() % pieces.size()];
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        std::string want_name;
        std::string want_value;
        const VarSlot *want_from = nullptr;
        const int want = plain_assignment(text, &want_name, &want_value, &want_from);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        std::vector<char> scratch(VALUE_SIZE);
        char *name = nullptr;
        const char *value = nullptr;
        const VarSlot *from = nullptr;
        ASSERT_EQ(want, split_assignment(buf.data(), &name, &value, scratch.data(), &from))
            << "[" << text << "]";
        if (!want) continue;
        ASSERT_EQ(want_name, name) << "[" << text << "]";
        ASSERT_EQ(want_value, value) << "[" << text << "]";
        ASSERT_EQ(want_from, from) << "[" << text << "]";
    }
}

// platform_byte_mask, with the vector instruction of this build where it has one (SSE2,
// WebAssembly's), against the plain rule, bit i for byte i: every pattern of sixteen hits.
TEST(ByteMask, EveryPatternMatchesThePlainRule) {
    for (unsigned want = 0; want < 0x10000; want++) {
        char bytes[16];
        for (int i = 0; i < 16; i++)
            bytes[i] = (want >> i & 1) ? '"' : 'q';
        PlatformBytes16 v;
        memcpy(&v, bytes, sizeof v);
        ASSERT_EQ(want, platform_byte_mask(v == '"'));
    }
}
