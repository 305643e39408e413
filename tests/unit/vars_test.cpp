// Unit tests for the variable table's slot rules.
#include "pellux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class VarTable : public testing::Test {
   protected:
    void SetUp() override {
        reset_vars();
    }
    void TearDown() override {
        reset_vars();
        force_var_homes(0);
    }
    static VarSlot *make(const std::string &name) {
        return find_var(name.c_str(), 1);
    }
};

TEST_F(VarTable, CreatesEmptyAndFindsAgain) {
    EXPECT_EQ(nullptr, find_var("x", 0));
    VarSlot *x = make("x");
    ASSERT_NE(nullptr, x);
    EXPECT_STREQ("x", x->name);
    EXPECT_STREQ("", x->value);
    EXPECT_EQ(1, x->in_use);
    set_var_value(x, "hi");
    EXPECT_EQ(x, make("x"));  // an existing variable keeps its slot and value
    EXPECT_STREQ("hi", x->value);
    EXPECT_EQ(x, find_var("x", 0));
    EXPECT_EQ(nullptr, find_var("X", 0));  // case counts
}

TEST_F(VarTable, SearchGoesPastFreeSlotsAndReusesTheLowest) {
    VarSlot *first = make("v0");
    for (int i = 1; i < 5; i++)
        make("v" + std::to_string(i));
    VarSlot *late = make("late");
    EXPECT_EQ(first + 5, late);
    for (int i = 0; i < 5; i++)
        free_var(find_var(("v" + std::to_string(i)).c_str(), 0));
    EXPECT_EQ(late, find_var("late", 0));  // free slots in front never stop the search
    EXPECT_EQ(0, first->in_use);
    EXPECT_STREQ("", first->name);
    EXPECT_EQ(first, make("again"));  // the lowest free slot is taken first
    EXPECT_EQ(first + 1, make("next"));
}

TEST_F(VarTable, FullTableThenOneDeleteMakesRoom) {
    for (size_t i = 0; i < MAX_VARS; i++)
        ASSERT_NE(nullptr, make("v" + std::to_string(i)));
    EXPECT_EQ(nullptr, make("one_more"));
    EXPECT_NE(nullptr, make("v1023"));  // an existing name is still found
    VarSlot *slot = find_var("v500", 0);
    free_var(slot);
    EXPECT_EQ(slot, make("one_more"));
    EXPECT_EQ(nullptr, make("and_another"));
}

TEST_F(VarTable, ValuesAreCutTo4095Bytes) {
    VarSlot *x = make("x");
    std::string text(5000, 'a');
    set_var_value(x, text.c_str());
    EXPECT_EQ(std::string(4095, 'a'), x->value);
}

TEST_F(VarTable, TooLongNameNeverMatches) {
    make(std::string(127, 'n'));
    EXPECT_NE(nullptr, find_var(std::string(127, 'n').c_str(), 0));
    EXPECT_EQ(nullptr, find_var(std::string(128, 'n').c_str(), 0));
}

TEST_F(VarTable, CaptureDeliveryCreatesOrReplaces) {
    EXPECT_EQ(1, set_variable("x", "first"));
    EXPECT_STREQ("first", find_var("x", 0)->value);
    for (size_t i = 1; i < MAX_VARS; i++)
        ASSERT_NE(nullptr, make("v" + std::to_string(i)));
    // A full table still takes a result for a variable that exists.
    EXPECT_EQ(1, set_variable("x", "second"));
    EXPECT_STREQ("second", find_var("x", 0)->value);

#if GTEST_HAS_STREAM_REDIRECTION  // not under WASI: the message is checked natively
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, set_variable("fresh", "lost"));
    EXPECT_EQ("Variable table is full\n", testing::internal::GetCapturedStderr());
#else
    EXPECT_EQ(0, set_variable("fresh", "lost"));
#endif
    EXPECT_EQ(nullptr, find_var("fresh", 0));
}

// Names that share home positions in the index form runs of entries, which may wrap
// round its end. Deleting any one of them, first, middle or last of its run, must leave
// every other name found; the name comes back in its old slot, the lowest free one.
TEST_F(VarTable, CollidingNamesSurviveADeleteAnywhere) {
    const int count = 12;
    auto name = [](int i) { return "name_" + std::to_string(i * 7); };
    for (unsigned homes : {1U, 2U, 3U}) {
        for (int gone = 0; gone < count; gone++) {
            SCOPED_TRACE("homes " + std::to_string(homes) + ", deleted " + name(gone));
            reset_vars();
            force_var_homes(homes);
            std::vector<VarSlot *> slots;
            for (int i = 0; i < count; i++)
                slots.push_back(make(name(i)));
            free_var(slots[gone]);
            for (int i = 0; i < count; i++)
                EXPECT_EQ(i == gone ? nullptr : slots[i], find_var(name(i).c_str(), 0));
            // Freed again at once and re-created: the index holds each name once.
            EXPECT_EQ(slots[gone], make(name(gone)));
            free_var(slots[(gone + 5) % count]);
            EXPECT_EQ(slots[(gone + 5) % count], make("other"));
            EXPECT_EQ(slots[gone], find_var(name(gone).c_str(), 0));
            EXPECT_EQ(nullptr, find_var(name((gone + 5) % count).c_str(), 0));
            EXPECT_EQ(slots[0] + count, make("last"));
        }
    }
}

// The storage a value of each length takes: the slot's room, then cells of 64 to 4096
// bytes, each holding the value and its NUL. Both sides of every boundary.
TEST(ValueClass, BothSidesOfEveryBoundary) {
    // clang-format off
    const struct { size_t len; unsigned want; } cases[] = {
        {0,    0}, {47,   0},  // the room: 48 bytes
        {48,   1}, {63,   1},
        {64,   2}, {127,  2},
        {128,  3}, {255,  3},
        {256,  4}, {511,  4},
        {512,  5}, {1023, 5},
        {1024, 6}, {2047, 6},
        {2048, 7}, {4095, 7},  // the largest value fills a whole block
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(c.want, value_class_for(c.len)) << c.len;
}

// A value of `len` bytes that tells `tag` apart from other values: the tag, then letters.
static std::string value_of(size_t len, int tag) {
    std::string v = std::to_string(tag) + ":";
    for (size_t i = 0; v.size() < len; i++)
        v += (char)('a' + (tag + i) % 26);
    return v.substr(0, len);
}

// One variable through every length class, up and back down, one byte either side of
// each boundary: the value reads back whole and lies in the storage of its length, and a
// value that stays in its class is written over the old one in place.
TEST_F(VarTable, GrowsAndShrinksThroughEveryClass) {
    std::vector<size_t> lens;
    for (unsigned c = 0; c < VALUE_CLASSES; c++) {
        lens.push_back(class_size(c) - 2);
        lens.push_back(class_size(c) - 1);  // the most the class holds
        lens.push_back(class_size(c));      // one more: the next class
    }
    lens.push_back(4095);
    std::vector<size_t> walk = lens;
    walk.insert(walk.end(), lens.rbegin(), lens.rend());
    VarSlot *x = make("x");
    ASSERT_NE(nullptr, make("after"));  // a neighbour whose value must never change
    set_var_value(find_var("after", 0), "neighbour");
    int tag = 0;
    for (size_t len : walk) {
        SCOPED_TRACE("length " + std::to_string(len));
        const char *before = x->value;
        const unsigned class_before = x->value_class;
        const std::string v = value_of(len, tag++);
        set_var_value(x, v.c_str());
        EXPECT_EQ(v, x->value);
        EXPECT_EQ(value_class_for(len), x->value_class);
        EXPECT_EQ(x->value_class == 0, x->value == x->room);
        if (x->value_class == class_before) {
            EXPECT_EQ(before, x->value);
        }
        EXPECT_STREQ("neighbour", find_var("after", 0)->value);
    }
    // The value itself, given back: nothing moves, nothing changes.
    const char *at = x->value;
    set_var_value(x, x->value);
    EXPECT_EQ(at, x->value);
    EXPECT_EQ(value_of(walk.back(), tag - 1), x->value);
}

// Cells given back are taken again, and a block whose cells are all given back serves
// any class next: the pool touches no more blocks than the most values it held at once.
TEST_F(VarTable, DeletesAndShrinksGiveBlocksBack) {
    for (int i = 0; i < 10; i++)
        set_var_value(make("v" + std::to_string(i)), value_of(4095, i).c_str());
    EXPECT_EQ(10u, value_blocks_touched());
    for (int i = 0; i < 5; i++)
        free_var(find_var(("v" + std::to_string(i)).c_str(), 0));
    set_var_value(find_var("v5", 0), "short again");  // back into its room
    for (int i = 0; i < 6; i++)
        set_var_value(make("w" + std::to_string(i)), value_of(4095, 100 + i).c_str());
    EXPECT_EQ(10u, value_blocks_touched());
    for (int i = 5; i < 10; i++)
        free_var(find_var(("v" + std::to_string(i)).c_str(), 0));
    for (int i = 0; i < 6; i++)
        free_var(find_var(("w" + std::to_string(i)).c_str(), 0));
    // 64 values of 2047 bytes, two cells a block: the 10 blocks given back and 22 more.
    for (int i = 0; i < 64; i++)
        set_var_value(make("h" + std::to_string(i)), value_of(2047, i).c_str());
    EXPECT_EQ(32u, value_blocks_touched());
    // A cell given back in a full block is taken again before any new block.
    for (int i = 0; i < 64; i += 2)
        free_var(find_var(("h" + std::to_string(i)).c_str(), 0));
    for (int i = 0; i < 64; i += 2)
        set_var_value(make("h" + std::to_string(i)), value_of(2047, 100 + i).c_str());
    EXPECT_EQ(32u, value_blocks_touched());
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(value_of(2047, i % 2 ? i : 100 + i),
                  find_var(("h" + std::to_string(i)).c_str(), 0)->value);
    }
}

// The worst the table can ask of the pool. Every slot holds a value of 4095 bytes, a
// block each. Then half-filled blocks: 2047-byte values two to a block, every other one
// deleted and its slot given a 4095-byte value, so that every block holds one value; then
// each 2047-byte value grows to 4095 bytes while every slot is taken. The MAX_VARS blocks
// hold it all, and every value reads back.
TEST_F(VarTable, FullTableOfTheLongestValues) {
    auto name = [](size_t i) { return "v" + std::to_string(i); };
    for (size_t i = 0; i < MAX_VARS; i++)
        set_var_value(make(name(i)), value_of(4095, (int)i).c_str());
    EXPECT_EQ(nullptr, make("one_more"));
    for (size_t i = 0; i < MAX_VARS; i++)
        ASSERT_EQ(value_of(4095, (int)i), find_var(name(i).c_str(), 0)->value) << i;
    EXPECT_EQ(MAX_VARS, value_blocks_touched());

    reset_vars();
    for (size_t i = 0; i < MAX_VARS; i++)
        set_var_value(make(name(i)), value_of(2047, (int)i).c_str());
    EXPECT_EQ(MAX_VARS / 2, value_blocks_touched());
    for (size_t i = 1; i < MAX_VARS; i += 2) {
        free_var(find_var(name(i).c_str(), 0));
        set_var_value(make("w" + name(i)), value_of(4095, (int)i).c_str());
    }
    EXPECT_EQ(MAX_VARS, value_blocks_touched());
    for (size_t i = 0; i < MAX_VARS; i += 2)
        set_var_value(find_var(name(i).c_str(), 0), value_of(4095, (int)i).c_str());
    EXPECT_EQ(MAX_VARS, value_blocks_touched());
    for (size_t i = 0; i < MAX_VARS; i++) {
        const VarSlot *slot = find_var((i % 2 ? "w" + name(i) : name(i)).c_str(), 0);
        ASSERT_NE(nullptr, slot) << i;
        ASSERT_EQ(value_of(4095, (int)i), slot->value) << i;
    }
}
