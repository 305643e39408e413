// Unit tests for the store file: where it lies, how its text is scanned by a lookup and by
// the copy pass of a save, and the exact bytes a save writes. source_path points into a
// fresh temporary directory, so every case works on a real file of its own.
#include "pellux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Points source_path at prog.pellux in a fresh directory, removed afterwards.
class StoreFile : public testing::Test {
   protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pellux-store-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        set_source(dir_ + "/prog.pellux");
        reset_vars();
    }
    void TearDown() override {
        reset_vars();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static void set_source(const std::string &path) {
        ASSERT_LT(path.size(), PATH_SIZE);
        memcpy(source_path, path.c_str(), path.size() + 1);
    }
    std::string store() const {
        return dir_ + "/.pellux_store.json";
    }
    std::string temp() const {
        return store() + ".tmp";
    }
    void write_store(const std::string &bytes) const {
        std::ofstream(store(), std::ios::binary) << bytes;
    }
    std::string read_store() const {
        std::ifstream in(store(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The value store_lookup gives for `name`, or nothing when it finds no entry.
    static std::optional<std::string> lookup(const std::string &name) {
        char out[VALUE_SIZE];
        if (!store_lookup(name.c_str(), out)) return std::nullopt;
        return std::string(out);
    }
    // The names in the directory, sorted, to show that nothing else was left behind.
    std::string listing() const {
        std::set<std::string> sorted;
        for (const auto &e : fs::directory_iterator(dir_))
            sorted.insert(e.path().filename());
        std::string names;
        for (const std::string &n : sorted)
            names += n + " ";
        return names;
    }

    std::string dir_;
};

std::string layout(const std::string &entries) {
    return "{\n" + entries + "\n}\n";
}

}  // namespace

TEST(StorePath, Cases) {
    struct Case {
        std::string source;
        int ok;
        std::string want;
    };
    const std::string dir4076 = std::string(4075, 'd') + "/";
    const std::string dir4077 = std::string(4076, 'd') + "/";
    // clang-format off
    const Case cases[] = {
        {"prog.pellux",             1, ".pellux_store.json"},
        {"a/b/prog.pellux",         1, "a/b/.pellux_store.json"},
        {"/prog.pellux",            1, "/.pellux_store.json"},
        {"a\\prog.pellux",          1, "a\\.pellux_store.json"},
        {"a/b\\c\\prog.pellux",     1, "a/b\\c\\.pellux_store.json"},  // a later backslash wins
        {"a\\b/prog.pellux",        1, "a\\b/.pellux_store.json"},    // a later slash wins
        {"dir/",                    1, "dir/.pellux_store.json"},
        {dir4076 + "p",             1, dir4076 + ".pellux_store.json"},  // 4094 bytes of path
        {dir4077 + "p",             0, ""},
        {std::string(4095, 'p'),    1, ".pellux_store.json"},  // no separator, no length test
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.substr(0, 40));
        memcpy(source_path, c.source.c_str(), c.source.size() + 1);
        char out[PATH_SIZE] = {};
        ASSERT_EQ(c.ok, store_path(out));
        if (c.ok) {
            EXPECT_EQ(c.want, std::string(out));
        }
    }
}

TEST_F(StoreFile, LookupScansLikeTheWrittenLayout) {
    struct Case {
        const char *what;
        std::string text;
        std::string name;
        std::optional<std::string> want;
    };
    const std::string x4095(4095, 'x');
    const std::string ones4095(4095, '1');
    const std::string long_key(128, 'k');
    // clang-format off
    const Case cases[] = {
        {"written layout, number",  layout("  \"count\": 3,\n  \"title\": \"two\\tparts\""), "count", "3"},
        {"written layout, text",    layout("  \"count\": 3,\n  \"title\": \"two\\tparts\""), "title", "two\tparts"},
        {"one line, no braces",     "\"a\":1,\"b\":\"x y\"",       "b",  "x y"},
        {"colons and white space",  "\"a\" :: \t\r\n\v\f: 7}",     "a",  "7"},
        {"no colon at all",         "\"a\" 7 \"b\"\"q\"",          "b",  "q"},
        {"key at the very end",     "\"a\": 1, \"z\" ::  \n",      "z",  ""},
        {"bare key alone",          "\"z\"",                       "z",  ""},
        {"empty bare value",        "\"a\":,\"b\":2",              "a",  ""},
        {"escapes undone",          "\"a\": \"q\\\"b\\\\n\\nt\\tr\\rx\\q\"", "a", "q\"b\\n\nt\tr\rxq"},
        {"unterminated quoted",     "\"a\": 1, \"b\": \"ab\\\"c",  "b",  "ab\"c"},
        {"backslash ends the text", "\"b\": \"ab\\",               "b",  "ab\\"},
        {"value starting with {",   "\"a\": {\"b\": 2}, \"c\": 3", "a",  "{\"b\":"},
        {"no key inside a { value", "\"a\": {\"b\": 2}, \"c\": 3", "b",  std::nullopt},
        {"scan goes on after {",    "\"a\": {\"b\": 2}, \"c\": 3", "c",  "3"},
        {"value starting with [",   "\"a\": [1, 2], \"c\": 3",     "a",  "[1"},
        {"a quoted value is no key", "\"a\": \"b\", \"c\": 1",     "b",  std::nullopt},
        {"quote inside bare value", "\"a\": x\"b\": 2",            "a",  "x\"b\":"},
        {"first entry wins",        "\"k\": 1, \"k\": 2",          "k",  "1"},
        {"case counts",             "\"K\": 1",                    "k",  std::nullopt},
        {"missing key",             layout("  \"a\": 1"),          "b",  std::nullopt},
        {"empty file",              "",                            "a",  std::nullopt},
        {"NUL ends the text",       "\"a\": 1\0\"b\": 2"s, "b", std::nullopt},
        {"127-byte key",            "\"" + std::string(127, 'k') + "\": 5", std::string(127, 'k'), "5"},
        // A quoted stretch of 128 bytes is no key: the next quote opens one, and the value
        // that stood behind the long stretch becomes a key with an empty value.
        {"128-byte stretch",        "\"" + long_key + "\": \"v\", \"w\": 1", "v", ""},
        {"after a 128-byte stretch", "\"" + long_key + "\": \"v\", \"w\": 1", "w", "1"},
        {"quoted value cut",        "\"a\": \"" + x4095 + "yz\"",  "a",  x4095},
        // The scan passes over the whole of a long value: no key is read from inside it.
        {"after a long quoted value", "\"a\": \"" + x4095 + "y\", \"k\": 7", "k", "7"},
        {"escaped quotes in a long value",
         "\"a\": \"" + x4095 + "\\\", \\\"k\\\": 9\", \"k\": 7",       "k",  "7"},
        {"bare value cut",          "\"a\": " + ones4095 + "2",     "a",  ones4095},
        {"no key inside a long bare value", "\"a\": " + ones4095 + "\"k\":5", "k", std::nullopt},
        {"key after a long bare value", "\"a\": " + ones4095 + "2 \"k\":5", "k", "5"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_store(c.text);
        EXPECT_EQ(c.want, lookup(c.name));
        EXPECT_EQ(c.text, read_store());  // a lookup never changes the file
    }
}

TEST_F(StoreFile, LookupWithoutFileOrPath) {
    EXPECT_EQ(std::nullopt, lookup("a"));
    write_store(layout("  \"a\": 1"));
    set_source(dir_ + "/" + std::string(4076 - dir_.size() - 1, 'd') + "/prog.pellux");
    EXPECT_EQ(std::nullopt, lookup("a"));  // no store path at all
}

TEST_F(StoreFile, SaveCopiesEveryOtherEntryAndAppendsTheStoredOne) {
    struct Case {
        const char *what;
        std::optional<std::string> old;  // nothing: there is no store file
        const char *name;
        const char *value;
        std::string want;
    };
    const std::string long_value = "\"" + std::string(5000, 'v') + "\\\"" + "\"";
    // clang-format off
    const Case cases[] = {
        {"first save",              std::nullopt, "n", "5", "{\n  \"n\": 5\n}\n"},
        {"file without entries",    "{}\n",       "n", "5", "{\n  \"n\": 5\n}\n"},
        {"re-stored key moves last", layout("  \"a\": 1,\n  \"b\": \"x\",\n  \"c\": 3"), "b", "y",
         layout("  \"a\": 1,\n  \"c\": 3,\n  \"b\": \"y\"")},
        {"one line comes out laid out", "{\"a\":1,\"b\" :: \"x\\qy\"}", "c", "2",
         layout("  \"a\": 1,\n  \"b\": \"x\\qy\",\n  \"c\": 2")},
        // Nearly the written layout: the gap after the colon is still rewritten.
        {"line break after colon",  layout("  \"a\":\n\"x\",\n  \"b\":\t1"), "c", "2",
         layout("  \"a\": \"x\",\n  \"b\": 1,\n  \"c\": 2")},
        {"key at the end",          "\"a\": 1, \"z\" ::", "c", "2",
         layout("  \"a\": 1,\n  \"z\": ,\n  \"c\": 2")},
        {"stored key at the end",   "\"a\": 1, \"z\" ::", "z", "2",
         layout("  \"a\": 1,\n  \"z\": 2")},
        {"empty bare value",        "\"a\":,\"b\":}", "c", "2",
         layout("  \"a\": ,\n  \"b\": ,\n  \"c\": 2")},
        {"repeated keys",           "\"k\": 1, \"j\": 2, \"k\": 3", "j", "4",
         layout("  \"k\": 1,\n  \"k\": 3,\n  \"j\": 4")},
        {"every repeat left out",   "\"k\": 1, \"j\": 2, \"k\": 3", "k", "4",
         layout("  \"j\": 2,\n  \"k\": 4")},
        {"long value copied whole", "\"a\": " + long_value + "\n\"b\": 1", "c", "2",
         layout("  \"a\": " + long_value + ",\n  \"b\": 1,\n  \"c\": 2")},
        {"case counts",             layout("  \"N\": 1"), "n", "2",
         layout("  \"N\": 1,\n  \"n\": 2")},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(store(), ec);
        if (c.old) write_store(*c.old);
        ASSERT_EQ(1, store_save(c.name, c.value));
        EXPECT_EQ(c.want, read_store());
        EXPECT_EQ(".pellux_store.json ", listing());  // no temporary file is left
    }
}

TEST_F(StoreFile, ValueIsWrittenBareOrQuotedAndReadsBack) {
    struct Case {
        std::string value;
        std::string written;
        std::string back;  // what a lookup gives
    };
    // clang-format off
    const Case cases[] = {
        {"12",        "12",          "12"},
        {"true",      "\"true\"",    "true"},
        {"",          "\"\"",        ""},
        {"1e999",     "\"1e999\"",   "1e999"},    // overflow: a range error
        {"1e-999",    "\"1e-999\"",  "1e-999"},   // underflow: a range error
        {"0x1A",      "0x1A",        "0x1A"},
        {"inf",       "inf",         "inf"},
        {"NaN",       "NaN",         "NaN"},
        {"+5",        "+5",          "+5"},
        {"-.5e3",     "-.5e3",       "-.5e3"},
        // Leading white space would be read as spacing and lost, so it is quoted.
        {" 12",       "\" 12\"",     " 12"},
        {"\t0x1A",    "\"\\t0x1A\"",  "\t0x1A"},
        {"12 ",       "\"12 \"",     "12 "},
        {"12abc",     "\"12abc\"",   "12abc"},
        {".",         "\".\"",       "."},
        {"a\"b\\c\nd\re\tf", "\"a\\\"b\\\\c\\nd\\re\\tf\"", "a\"b\\c\nd\re\tf"},
        {"\x01\x08\x0b\x0c\x1f\x7f\x80\xff", "\"\x01\x08\x0b\x0c\x1f\x7f\x80\xff\"",
         "\x01\x08\x0b\x0c\x1f\x7f\x80\xff"},
        {"{\"a\": [1, 2]}", "\"{\\\"a\\\": [1, 2]}\"", "{\"a\": [1, 2]}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(1, store_save("v", c.value.c_str()));
        EXPECT_EQ(layout("  \"v\": " + c.written), read_store());
        EXPECT_EQ(c.back, lookup("v"));
    }
}

TEST_F(StoreFile, LongEscapedValuesReadBackBeyondSixteenKilobytes) {
    // 4095 bytes that mostly need escaping: each takes about 7500 bytes of the file, so
    // three of them carry the entries after them past the first 16 KiB.
    std::string hard;
    for (size_t i = 0; hard.size() < VALUE_SIZE - 1; i++)
        hard += "\"\\\n\r\tq"[i % 6];
    ASSERT_EQ(1, store_save("before", "1"));
    for (const char *name : {"h1", "h2", "h3"})
        ASSERT_EQ(1, store_save(name, hard.c_str()));
    ASSERT_EQ(1, store_save("after", "x"));
    ASSERT_EQ(1, store_save("before", "2"));  // copies the escaped values as they stand
    EXPECT_GT(read_store().size(), 16384u);
    for (const char *name : {"h1", "h2", "h3"})
        EXPECT_EQ(hard, lookup(name)) << name;
    EXPECT_EQ("x", lookup("after"));
    EXPECT_EQ("2", lookup("before"));
}

TEST_F(StoreFile, SaveKeepsTheStoreFilesPermissions) {
    for (mode_t mode : {0600, 0640, 0666}) {
        SCOPED_TRACE(mode);
        write_store(layout("  \"a\": 1"));
        ASSERT_EQ(0, chmod(store().c_str(), mode));
        ASSERT_EQ(1, store_save("b", "2"));
        struct stat st;
        ASSERT_EQ(0, stat(store().c_str(), &st));
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_EQ(layout("  \"a\": 1,\n  \"b\": 2"), read_store());
    }
}

TEST_F(StoreFile, SaveFailsWhenTheOldStoreCannotBeRead) {
    // A store that exists but cannot be opened (a symbolic link loop) or read (a
    // directory) is no empty store: replacing it would lose its entries.
    ASSERT_EQ(0, symlink(".pellux_store.json", store().c_str()));
    EXPECT_EQ(0, store_save("a", "1"));
    EXPECT_TRUE(fs::is_symlink(store()));
    EXPECT_EQ(".pellux_store.json ", listing());
    ASSERT_TRUE(fs::remove(store()));

    ASSERT_TRUE(fs::create_directory(store()));
    ASSERT_TRUE(fs::create_directory(store() + "/inside"));
    EXPECT_EQ(0, store_save("a", "1"));
    EXPECT_TRUE(fs::is_directory(store() + "/inside"));
    EXPECT_EQ(".pellux_store.json ", listing());
}

TEST_F(StoreFile, SaveTakesOverALeftoverTemporaryFile) {
    // A run killed in the middle of a save leaves its temporary file behind.
    write_store(layout("  \"a\": 1"));
    std::ofstream(temp(), std::ios::binary) << std::string(20000, 'z');
    ASSERT_EQ(1, store_save("b", "2"));
    EXPECT_EQ(layout("  \"a\": 1,\n  \"b\": 2"), read_store());
    EXPECT_EQ(".pellux_store.json ", listing());
}

TEST_F(StoreFile, NoStorePathCreatesNothing) {
    std::string deep = dir_ + "/" + std::string(4076 - dir_.size() - 1, 'd') + "/";
    set_source(deep + "prog.pellux");
    EXPECT_EQ(0, store_save("a", "1"));
    EXPECT_EQ("", listing());
}

TEST_F(StoreFile, FailedStoreCommandKeepsTheVariableSet) {
    char args[] = "n, \"kept\"";
    set_source(dir_ + "/missing/prog.pellux");  // the directory does not exist
    line_number = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, cmd_store("store", args, nullptr));
    EXPECT_EQ("Line 7: failed to save persistent data\n", testing::internal::GetCapturedStderr());
    const VarSlot *n = find_var("n", 0);
    ASSERT_NE(nullptr, n);
    EXPECT_STREQ("kept", n->value);
}

namespace {

// The entries of a store text as the plain rules read them, whole and in order: each key
// with its value's bytes as they stand and its token as a lookup undoes it (uncut).
struct PlainEntry {
    std::string key, raw, token;
};

std::vector<PlainEntry> plain_entries(const std::string &text) {
    auto gap = [](char c) { return c == ':' || c == ' ' || (c >= '\t' && c <= '\r'); };
    auto ends_bare = [](char c) {
        return c == ',' || c == '}' || c == ' ' || (c >= '\t' && c <= '\r');
    };
    std::vector<PlainEntry> entries;
    for (size_t p = 0;;) {
        size_t open = text.find('"', p);
        size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close == std::string::npos) return entries;
        p = close + 1;
        if (close - open - 1 >= NAME_SIZE) continue;
        PlainEntry e{text.substr(open + 1, close - open - 1), "", ""};
        while (p < text.size() && gap(text[p]))
            p++;
        size_t start = p;
        if (p < text.size() && text[p] == '"') {
            for (p++; p < text.size();) {
                char c = text[p++];
                if (c == '"') break;
                if (c == '\\' && p < text.size()) {
                    c = text[p++];
                    c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                }
                e.token += c;
            }
        } else {
            while (p < text.size() && !ends_bare(text[p]))
                e.token += text[p++];
        }
        e.raw = text.substr(start, p - start);
        entries.push_back(e);
    }
}

}  // namespace

// Stores of a few hundred kilobytes in the written layout, with entries that stand just
// apart from it here and there, so that the layout pass and the general tokenizer take
// turns, at every place of the buffer. Every lookup and the save give what the plain rules
// give.
TEST_F(StoreFile, LayoutPassMatchesThePlainRules) {
    // clang-format off
    const std::vector<std::string> oddities = {
        ",\n \"", ",\r\n  \"", ", \"", ",\n\n  \"", ",\n  \t\"",      // other gaps before a key
        "\":  ", "\" : ", "\":\t", "\"::",                           // other gaps after it
        "\\\"", "\\\\", "\\n", "\\\\\\\"",                            // escapes in a value
    };
    // clang-format on
    std::mt19937 rng(5);
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text = "{\n";
        std::vector<std::string> keys;
        const size_t target = 150000 + rng() % 150000;
        for (int i = 0; text.size() < target; i++) {
            std::string key = "k" + std::to_string(rng() % 4000);  // repeats, as the first wins
            keys.push_back(key);
            std::string value;
            switch (rng() % 6) {
                case 0:
                    value = std::to_string(rng() % 100000);
                    break;
                case 1:
                    value = "x{y" + std::to_string(i);
                    break;
                case 2:
                    value = "\"\"";
                    break;
                default:
                    value = "\"value " + std::string(rng() % 40, 'v') + "\"";
                    break;
            }
            std::string entry = (i ? ",\n  \"" : "  \"") + key + "\": " + value;
            if (rng() % 8 == 0) {  // one oddity, in place of what it stands for
                const std::string &odd = oddities[rng() % oddities.size()];
                if (odd[0] == ',')
                    entry = (i ? odd : "  \"") + key + "\": " + value;
                else if (odd[0] == '"')
                    entry = (i ? ",\n  \"" : "  \"") + key + odd + value;
                else
                    entry = (i ? ",\n  \"" : "  \"") + key + "\": \"a" + odd + "b\"";
            }
            text += entry;
        }
        text += "\n}\n";
        const std::vector<PlainEntry> plain = plain_entries(text);
        write_store(text);
        std::set<std::string> checked;
        for (const PlainEntry &e : plain) {
            // The first entry of each key, a few hundred of them: each lookup reads the file.
            if (!checked.insert(e.key).second || rng() % 16) continue;
            ASSERT_EQ(e.token.substr(0, VALUE_SIZE - 1), lookup(e.key)) << e.key;
        }
        // A save of a key in the middle leaves out each of its entries and copies the rest.
        const std::string name = keys[keys.size() / 2];
        std::string want = "{\n";
        for (const PlainEntry &e : plain) {
            if (e.key != name) want += "  \"" + e.key + "\": " + e.raw + ",\n";
        }
        want += "  \"" + name + "\": \"new\"\n}\n";
        ASSERT_EQ(1, store_save(name.c_str(), "new"));
        ASSERT_TRUE(want == read_store());
    }
}
