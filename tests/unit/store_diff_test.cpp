// The store tokenizer against the plain rules of tests/support/store_model.h: the patterns
// that once read differently, then random stores in the written layout with entries that
// stand just apart from it here and there. Every lookup gives the model's value and every
// save the model's bytes (or refuses, and changes nothing, where the model says a save
// cannot carry the text over). Built twice: into the unit tests with the interpreter's own
// buffers, and as pellux_store_diff_tests with store buffers of 13 bytes, so that every step
// of an entry, an entry passed over and an escape meet the end of the buffer.
#include "../support/store_model.h"
#include "pellux.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using store_model::Entry;

namespace {

#ifdef PELLUX_STORE_BUFFER_SIZE
// Buffers of a few bytes: each lookup reads the file a few bytes at a time, so the stores
// are small and many.
const size_t STORE_BYTES = 6000;
const int ROUNDS = 40;
#else
// Stores of a few hundred kilobytes, so that entries lie across the buffer's refills.
const size_t STORE_BYTES = 200000;
const int ROUNDS = 6;
#endif

class StoreDiff : public StoreFile {
   protected:
    // Holds the tokenizer to the model on `text`: the first entry of each key, every
    // `sample`-th one of them looked up, a key that is not there, and a save of `name`.
    void check(const std::string &text, const std::string &name, unsigned sample = 1) {
        write_store(text);
        const std::vector<Entry> entries = store_model::scan_entries(text);
        std::set<std::string> seen;
        for (const Entry &e : entries) {
            if (!seen.insert(e.key).second || seen.size() % sample != 0) continue;
            ASSERT_EQ(e.decoded.substr(0, VALUE_SIZE - 1), lookup(e.key)) << "key " << e.key;
        }
        ASSERT_EQ(std::nullopt, lookup("not_there"));
        if (!store_model::copyable(text)) {
            ASSERT_EQ(0, store_save(name.c_str(), "new")) << "a save that drops bytes";
            ASSERT_TRUE(read_store() == text) << "a refused save changed the store";
            return;
        }
        ASSERT_EQ(1, store_save(name.c_str(), "new"));
        const std::string want =
            store_model::expected_store(store_model::kept_entries(entries, name), name, "new");
        const std::string got = read_store();
        ASSERT_TRUE(want == got) << "saved:\n" << got.substr(0, 2000);
    }
};

}  // namespace

// The patterns a differential run found: a key followed by ": :" (or another gap that only
// begins like the written layout's ": "), where a layout pass once took a bare value
// beginning with ':' while the plain rules pass over every colon. And the neighbours of the
// written layout that a fast path could take for it.
TEST_F(StoreDiff, PatternsThatOnceReadDifferently) {
    struct Case {
        const char *what;
        std::string text;
        const char *name;  // the key saved
    };
    const std::string long_key(128, 'k');
    // clang-format off
    const Case cases[] = {
        // get(next) missed the key after it.
        {"colon after the gap",     layout("  \"a\": 1,\n  \"k\": :\"x,y\",\n  \"next\": 2"), "a"},
        // get(admin) found a key inside a quoted value.
        {"key inside a value",      layout("  \"a\": 1,\n  \"k\": :\"x,\n  \"admin\": true, \"z\": 1\",\n  \"b\": 2"), "b"},
        // A save cut the value apart, leaving a new entry and no closing brace.
        {"save cut a value apart",  layout("  \"a\": 1,\n  \"k\": :\"x, y\",\n  \"b\": 2"), "b"},
        {"two colons",              layout("  \"a\": 1,\n  \"k\":: \"x,y\",\n  \"next\": 2"), "a"},
        {"blank, colon, blank",     layout("  \"a\": 1,\n  \"k\": : \"x,y\",\n  \"next\": 2"), "a"},
        {"two blanks",              layout("  \"a\": 1,\n  \"k\":  \"x,y\",\n  \"next\": 2"), "a"},
        {"blank and tab",           layout("  \"a\": 1,\n  \"k\": \t5,\n  \"next\": 2"), "a"},
        {"colon, bare value",       layout("  \"a\": 1,\n  \"k\": :5,\n  \"next\": 2"), "next"},
        {"gap at the end",          "{\n  \"a\": 1,\n  \"k\": :", "a"},
        {"escaped quote inside",    layout("  \"a\": 1,\n  \"k\": \"x\\\",\\n  \\\"b\\\": 1\",\n  \"b\": 2"), "a"},
        {"escaped backslash last",  layout("  \"a\": 1,\n  \"k\": \"x\\\\\",\n  \"b\": 2"), "b"},
        {"layout inside a value",   layout("  \"a\": 1,\n  \"k\": \"x\n,\n  \"b\": 7\",\n  \"b\": 2"), "a"},
        {"quote in a bare value",   layout("  \"a\": 1,\n  \"k\": x\"b\": 3,\n  \"b\": 2"), "a"},
        {"long stretch, no key",    layout("  \"a\": 1,\n  \"" + long_key + "\": \"b\",\n  \"c\": 2"), "a"},
        {"nested value",            layout("  \"a\": 1,\n  \"k\": {\"b\": 2},\n  \"c\": 2"), "a"},
        {"nested under the name",   layout("  \"a\": 1,\n  \"k\": [\"x\",\"y\"],\n  \"c\": 2"), "k"},
        {"JSON escapes",            layout("  \"a\": 1,\n  \"k\": \"caf\\u00e9 \\ud83d\\ude00 \\b\\f\\/\",\n  \"c\": \"\\ud800x\\u00e\""), "a"},
        {"name in the middle",      layout("  \"a\": 1,\n  \"k\": 2,\n  \"k\": 3,\n  \"c\": 4"), "k"},
        {"first entry laid out",    ",\n  \"a\": 1,\n  \"b\": 2\n}\n", "a"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        check(c.text, c.name);
    }
}

// Random stores in the written layout, with one entry in eight standing a little apart
// from it: another gap before or after the key, escapes, a bare value, a value that is
// JSON text from another tool. Now and then an entry that a save must refuse.
TEST_F(StoreDiff, RandomStoresMatchThePlainRules) {
    // clang-format off
    const std::vector<std::string> gaps_before = {",\n \"", ",\r\n  \"", ", \"", ",\n\n  \"", ",\n  \t\"", ",\"", "\n  \""};
    const std::vector<std::string> gaps_after = {"\":  ", "\" : ", "\":\t", "\"::", "\": :", "\":: ", "\":", "\"\n: "};
    const std::vector<std::string> odd_values = {
        "\"a\\\"b\"", "\"a\\\\\"", "\"\\n\\t\\r\"", "\"\\\\\\\"\"", "\"caf\\u00e9\"",
        "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00x\"", "\"\\u00e\"", "\"\\\\u0041\"",
        "\"\\u0022\"", "\"\\uFFFF\"", "\"\\u0000\"", "\"\\b\\f\\/\"", "x\"y", "", "true",
        "\"a,\n  \\\"k\\\": 1\"", "-0.5e+3"};
    const std::vector<std::string> refused = {",\n  \"bad\": {\"b\": 1}", ",\n  \"bad\": [1, 2]",
                                              ", junk: 1"};
    // clang-format on
    std::mt19937 rng(23);
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text = "{\n";
        std::vector<std::string> keys;
        const size_t target = STORE_BYTES / 2 + rng() % STORE_BYTES;
        const bool refuse = rng() % 4 == 0;
        for (int i = 0; text.size() < target; i++) {
            std::string key = "k" + std::to_string(rng() % (target / 40));  // some repeat
            keys.push_back(key);
            std::string value;
            switch (rng() % 5) {
                case 0:
                    value = std::to_string(rng() % 100000);
                    break;
                case 1:
                    value = "\"\"";
                    break;
                default:
                    value = "\"value " + std::string(rng() % 40, 'v') + "\"";
                    break;
            }
            std::string before = i ? ",\n  \"" : "  \"";
            std::string after = "\": ";
            if (rng() % 8 == 0) {
                switch (rng() % 3) {
                    case 0:
                        if (i) before = gaps_before[rng() % gaps_before.size()];
                        break;
                    case 1:
                        after = gaps_after[rng() % gaps_after.size()];
                        break;
                    default:
                        value = odd_values[rng() % odd_values.size()];
                        break;
                }
            }
            text += before + key + after + value;
        }
        if (refuse) {  // in the middle, so that the save has begun writing
            size_t at = text.find(",\n  \"", text.size() / 2);
            if (at != std::string::npos) text.insert(at, refused[rng() % refused.size()]);
        }
        text += "\n}\n";
        check(text, keys[keys.size() / 2], 7);
    }
}
