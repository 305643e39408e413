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

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, set_variable("fresh", "lost"));
    EXPECT_EQ("Variable table is full\n", testing::internal::GetCapturedStderr());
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
