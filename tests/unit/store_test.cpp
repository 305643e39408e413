// Unit tests for the store file: where it lies, how its text is scanned by a lookup and by
// the copy pass of a save, and the exact bytes a save writes. source_path points into a
// fresh temporary directory, so every case works on a real file of its own.
#include "pellux.h"
#include "store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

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

TEST_F(StoreFile, LookupUndoesJsonEscapes) {
    // A quoted value as JSON tools write it, and the bytes a lookup gives for it.
    struct Case {
        const char *what;
        std::string value;  // between the quotes, as it stands in the file
        std::string want;
    };
    std::string e_acute_3000;
    for (int i = 0; i < 3000; i++)
        e_acute_3000 += "\\u00e9";
    std::string cut;  // 2047 times é, then the first byte of the next: 4095 bytes
    for (int i = 0; i < 2047; i++)
        cut += "\xc3\xa9";
    cut += "\xc3";
    // clang-format off
    const Case cases[] = {
        {"\\b and \\f",              "a\\bb\\fc",             "a\bb\fc"},
        {"\\/ and \\\" and \\\\",      "\\/\\\"\\\\",            "/\"\\"},
        {"other escaped bytes",     "\\q\\'\\U",             "q'U"},
        {"two-byte character",      "caf\\u00e9",           "caf\xc3\xa9"},
        {"upper-case hex",          "caf\\u00E9",           "caf\xc3\xa9"},
        {"one byte",                "\\u0041\\u007f",        "A\x7f"},
        {"last of two bytes",       "\\u07ff",              "\xdf\xbf"},
        {"first of three bytes",    "\\u0800",              "\xe0\xa0\x80"},
        {"\\uffff",                  "\\uffff",              "\xef\xbf\xbf"},
        {"\\u0022 is a quote",       "\\u0022",              "\""},
        {"a surrogate pair",        "\\ud83d\\ude00",        "\xf0\x9f\x98\x80"},
        {"a pair in upper case",    "\\uD83D\\uDE00",        "\xf0\x9f\x98\x80"},
        {"the highest pair",        "\\udbff\\udfff",        "\xf4\x8f\xbf\xbf"},
        {"lone high at the end",    "a\\ud83d",             "a\xef\xbf\xbd"},
        {"high, then text",         "\\ud83dx",             "\xef\xbf\xbdx"},
        {"high, then \\n",           "\\ud83d\\n",            "\xef\xbf\xbd\n"},
        {"high, then another \\u",   "\\ud83d\\u00e9",        "\xef\xbf\xbd\xc3\xa9"},
        {"two highs, then a low",   "\\ud83d\\ud83d\\ude00",  "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"lone low",                "\\ude00x",             "\xef\xbf\xbdx"},
        {"high, then a short \\u",   "\\ud83d\\u12",          "\xef\xbf\xbdu12"},
        {"three hex digits",        "\\u00e",               "u00e"},
        {"a letter among the digits", "\\u12g4",            "u12g4"},
        {"no digits",               "\\u",                  "u"},
        {"an escaped backslash",    "\\\\u0041",             "\\u0041"},
        {"\\u0000 is a NUL byte",    "a\\u0000b",            std::string("a\0b", 3)},
        {"cut at 4095 bytes",       e_acute_3000,           cut},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_store(layout("  \"v\": \"" + c.value + "\",\n  \"next\": 1"));
        EXPECT_EQ(c.want, lookup("v"));
        EXPECT_EQ("1", lookup("next"));  // the scan goes on after the whole value
    }
    // A text that ends inside an escape: what it has read stands for itself.
    write_store("{\"v\": \"a\\ud83d\\");
    EXPECT_EQ("a\xef\xbf\xbd\\", lookup("v"));
    write_store("{\"v\": \"a\\u00");
    EXPECT_EQ("au00", lookup("v"));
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
        unlink(store().c_str());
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
    };
    // Bare only for a JSON number that strtod takes whole and in range: every JSON reader
    // then reads the number Pellux does. Every other value is a JSON string.
    // clang-format off
    const Case cases[] = {
        {"12",        "12"},
        {"-0",        "-0"},
        {"0.0",       "0.0"},
        {"1e5",       "1e5"},
        {"1E+05",     "1E+05"},
        {"-1.5e-3",   "-1.5e-3"},
        {"true",      "\"true\""},
        {"",          "\"\""},
        {"1e999",     "\"1e999\""},    // a JSON number, but out of range: a range error
        {"1e-999",    "\"1e-999\""},   // underflow: a range error
        {"02134",     "\"02134\""},    // a bare 02134 is no JSON, or the number 2134
        {"00",        "\"00\""},
        {"+5",        "\"+5\""},
        {".5",        "\".5\""},
        {"5.",        "\"5.\""},
        {"1.e5",      "\"1.e5\""},
        {"-",         "\"-\""},
        {"-.5e3",     "\"-.5e3\""},
        {"0x1A",      "\"0x1A\""},
        {"inf",       "\"inf\""},
        {"NaN",       "\"NaN\""},
        {"INFINITY",  "\"INFINITY\""},
        // Leading white space is no JSON number either, and reads back with it.
        {" 12",       "\" 12\""},
        {"\t0x1A",    "\"\\t0x1A\""},
        {"12 ",       "\"12 \""},
        {"12abc",     "\"12abc\""},
        {"a\"b\\c\nd\re\tf", "\"a\\\"b\\\\c\\nd\\re\\tf\""},
        // Other control bytes as \u00XX, lower-case; 0x7F and bytes from 0x80 up as they are.
        {"\x01\x08\x0b\x0c\x1f\x7f\x80\xff", "\"\\u0001\\u0008\\u000b\\u000c\\u001f\x7f\x80\xff\""},
        {"{\"a\": [1, 2]}", "\"{\\\"a\\\": [1, 2]}\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(1, store_save("v", c.value.c_str()));
        EXPECT_EQ(layout("  \"v\": " + c.written), read_store());
        EXPECT_EQ(c.value, lookup("v"));  // what get gives is the value stored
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
#if defined(__wasi__)
    GTEST_SKIP() << "WASI has no permission bits";
#else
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
#endif
}

TEST_F(StoreFile, SaveFailsWhenTheOldStoreCannotBeRead) {
    // A store that exists but cannot be opened (a symbolic link loop) or read (a
    // directory) is no empty store: replacing it would lose its entries.
    ASSERT_EQ(0, symlink(".pellux_store.json", store().c_str()));
    EXPECT_EQ(0, store_save("a", "1"));
    struct stat st;
    EXPECT_TRUE(lstat(store().c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(".pellux_store.json ", listing());
    ASSERT_EQ(0, unlink(store().c_str()));

    ASSERT_EQ(0, mkdir(store().c_str(), 0700));
    ASSERT_EQ(0, mkdir((store() + "/inside").c_str(), 0700));
    EXPECT_EQ(0, store_save("a", "1"));
    EXPECT_TRUE(stat((store() + "/inside").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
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
#if GTEST_HAS_STREAM_REDIRECTION  // not under WASI: the message is checked natively
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, cmd_store("store", args, nullptr));
    EXPECT_EQ("Line 7: failed to save persistent data\n", testing::internal::GetCapturedStderr());
#else
    EXPECT_EQ(0, cmd_store("store", args, nullptr));
#endif
    const VarSlot *n = find_var("n", 0);
    ASSERT_NE(nullptr, n);
    EXPECT_STREQ("kept", n->value);
}
