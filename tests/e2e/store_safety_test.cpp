// End-to-end tests of what keeps the store file's data safe: a save refuses an old store
// that it could not carry over whole, a stored value reads back as it was stored, a long
// value never hides the entries after it, nothing but a regular file of the running user
// is read or written as the store or its temporary file, no other user can open that file
// while it is written, and a saved store keeps its group and permission bits.
#include "sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace std::string_literals;

namespace {

const char STORE[] = ".pellux_store.json";
const char TEMP[] = ".pellux_store.json.tmp";
const std::string FAILED = "Line 1: failed to save persistent data\n";

std::string layout(const std::string &entries) {
    return "{\n" + entries + "\n}\n";
}

}  // namespace

TEST(StoreSafety, SaveRefusesWhatItWouldDrop) {
    // Each of these holds bytes that the copy into the new store would leave out. The save
    // fails and the file stays byte for byte as it was; a lookup still reads what it can.
    struct Case {
        const char *what;
        std::string text;
        std::string get;  // get(a) in a later run prints this, or fails when it is empty
    };
    const std::string long_key(128, 'k');
    // clang-format off
    const Case cases[] = {
        {"unquoted keys",             "{count: 5, a: 1}",                      ""},
        {"an unquoted key among",     "{\"a\": 1, count: 5}",                  "1"},
        {"plain text",                "hello world\n",                         ""},
        {"an array",                  "[1,2,3]",                               ""},
        {"byte-order mark",           "\xef\xbb\xbf" + layout("  \"a\": 1"),  "1"},
        {"a nested object",           "{\"a\": {\"b\": 2}}",                   "{\"b\":"},
        {"byte after a quoted value", "{\"a\": \"x\"y, \"b\": 1}",             "x"},
        {"a comment line",            "// settings\n" + layout("  \"a\": 1"), "1"},
        {"a 128-byte quoted stretch", "{\"" + long_key + "\": 1, \"a\": 2}",   "2"},
        {"unclosed quoted value",     "{\"b\": 1, \"a\": \"abc",               "abc"},
        {"backslash as the last byte", "{\"a\": \"ab\\",                       "ab\\"},
        {"unclosed key",              "{\"a\": 1, \"b",                        "1"},
        {"NUL between entries",       "{\"a\": 1,\0 \"b\": 2}"s,               "1"},
        {"NUL after the layout",      layout("  \"a\": 1") + "\0"s,           "1"},
        {"NUL inside a value",        "{\"a\": \"x\0y\"}"s,                    "x"},
        // A nested object or array would be cut apart at its first comma, brace or blank,
        // and what follows read as entries of its own. The lookup reads it as before.
        {"nested object, compact",    "{\"a\":{\"b\":\"c\"}}",                    "{\"b\":\"c\""},
        {"nested object, spaced",     "{\"a\": {\"b\": \"c\"}}",                  "{\"b\":"},
        {"empty nested object",       "{\"a\": {}}",                            "{"},
        {"array, compact",            "{\"a\":[\"x\",\"y\"]}",                    "[\"x\""},
        {"array, spaced",             "{\"a\": [\"x\", \"y\"]}",                  "[\"x\""},
        {"empty array",               "{\"a\": []}",                            "[]"},
        {"array of one number",       "{\"a\": [1]}",                           "[1]"},
        {"arrays in an array",        "{\"a\":[[1,2],[3]]}",                    "[[1"},
        {"nested after an entry",     layout("  \"a\": 1,\n  \"o\": {\"b\": 2}"), "1"},
        {"object and array",          "{\"a\": {\"b\": \"c\"}, \"l\": [\"x\", \"y\"]}", "{\"b\":"},
        // The stored key's own nested value: leaving it out would cut it apart too, and
        // ["x","y"] would leave an entry "y" behind.
        {"stored key's array",        "{\"n\":[\"x\",\"y\"],\"a\":1}",          "1"},
        {"stored key's object",       "{\"n\":{\"b\":\"c\"},\"a\":1}",          "1"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write(STORE, c.text);
        RunResult r = box.run("store(n, 5)\nsay(\"after\")\n");
        EXPECT_EQ("", r.out);
        EXPECT_EQ(FAILED, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(box.read(STORE) == c.text) << box.read(STORE);
        EXPECT_FALSE(box.exists(TEMP));
        RunResult got = box.run("get(a)\n");
        EXPECT_EQ(c.get.empty() ? "" : c.get + "\n", got.out);
        EXPECT_EQ(c.get.empty() ? 1 : 0, got.status);
    }
}

TEST(StoreSafety, ReadableFormsStillSave) {
    // Hand-made stores in the forms a lookup reads save as before: every entry is carried
    // over into the written layout.
    struct Case {
        const char *what;
        std::string text;
        std::string after;
    };
    const std::string ab = layout("  \"a\": 1,\n  \"b\": \"x y\",\n  \"n\": 5");
    // clang-format off
    const Case cases[] = {
        {"the written layout",   layout("  \"a\": 1,\n  \"b\": \"x y\""),     ab},
        {"no braces",            "\"a\": 1, \"b\": \"x y\"\n",                  ab},
        {"several colons, none", "\"a\" ::: 1 \"b\" \"x y\"",                  ab},
        {"any white space",      "{\t\"a\"\r\n:\v1\f,\"b\" : \"x y\"\r\n}\r\n", ab},
        {"all on one line",      "{\"a\":1,\"b\":\"x y\"}",                     ab},
        {"an empty file",        "",                                           layout("  \"n\": 5")},
        {"an empty object",      "{}",                                         layout("  \"n\": 5")},
        {"key at the end",       "{\"a\": 1, \"z\"",
         layout("  \"a\": 1,\n  \"z\": ,\n  \"n\": 5")},
        {"bare words kept",      "{\"a\": true, \"h\": 0x1A}",
         layout("  \"a\": true,\n  \"h\": 0x1A,\n  \"n\": 5")},
        // Only a brace or bracket that opens a bare value is refused.
        {"a brace inside",       "{\"a\": x{y, \"b\": x[y]}",
         layout("  \"a\": x{y,\n  \"b\": x[y],\n  \"n\": 5")},
        // The stored key's old entry is left out, never copied.
        {"the stored key moves", "{\"n\": 1, \"a\": 1, \"n\": 2}",             layout("  \"a\": 1,\n  \"n\": 5")},
        {"a long value",         "{\"a\": \"" + std::string(6000, 'v') + "\"}",
         layout("  \"a\": \"" + std::string(6000, 'v') + "\",\n  \"n\": 5")},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        if (!c.text.empty()) box.write(STORE, c.text);
        RunResult r = box.run("store(n, 5)\n");
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.after, box.read(STORE));
    }
}

TEST(StoreSafety, StoredValuesReadBackUnchanged) {
    // Only a JSON number is written bare; everything else, a value that starts with white
    // space or a number in another form among them, is a JSON string and reads back as it
    // was stored.
    struct Case {
        const char *arg;
        std::string written;
        std::string back;
    };
    // clang-format off
    const Case cases[] = {
        {"\" 12\"",      "\" 12\"",       " 12"},
        {"\"\\t5\"",     "\"\\t5\"",      "\t5"},
        {"\"\\n7\"",     "\"\\n7\"",      "\n7"},
        {"\"12 \"",      "\"12 \"",       "12 "},
        {"12",           "12",            "12"},
        {"\"0x1A\"",     "\"0x1A\"",      "0x1A"},
        {"+5",           "\"+5\"",        "+5"},
        {"\"inf\"",      "\"inf\"",       "inf"},
        {"\"02134\"",    "\"02134\"",     "02134"},
        {"1e5",          "1e5",           "1e5"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        Sandbox box;
        RunResult stored = box.run("store(v, " + std::string(c.arg) + ")\n");
        EXPECT_EQ(0, stored.status) << stored.err;
        EXPECT_EQ(layout("  \"v\": " + c.written), box.read(STORE));
        RunResult got = box.run("get(v) -> w\nwrite_file(\"back.txt\", w)\n");
        EXPECT_EQ(0, got.status) << got.err;
        EXPECT_EQ(c.back, box.read("back.txt"));
    }
}

TEST(StoreSafety, NoKeyIsReadFromInsideALongValue) {
    // Values past 4095 bytes come only from hand-made stores. A lookup gives their first
    // 4095 bytes and goes on after the whole value, so text inside one never passes for a
    // key, and the entries after it are found.
    const std::string x5000(5000, 'x');
    const std::string quoted = "\"" + x5000 + "\\\", \\\"k\\\": \\\"inner\\\", \\\"\"";
    const std::string bare = std::string(5000, '1') + "\"k\":\"inner\"";
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"quoted, with escaped quotes", "{\"a\": " + quoted + ", \"k\": \"outer\"}"},
        {"bare, with quotes", "{\"a\": " + bare + ", \"k\": \"outer\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write(STORE, c.text);
        RunResult r = box.run("get(k)\nget(a) -> a\nwrite_file(\"a.txt\", a)\n");
        EXPECT_EQ("outer\n", r.out);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(4095u, box.read("a.txt").size());
    }
}

TEST(StoreSafety, OnlyARegularFileIsTheStore) {
    // A FIFO, a device behind a symbolic link, a folder or a socket at the store path: a
    // lookup finds nothing and a save fails, at once, and what stands there is left alone.
    struct Case {
        const char *what;
        int (*plant)(const std::string &path);
    };
    // clang-format off
    const Case cases[] = {
        {"FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0644); }},
        {"link to a device", [](const std::string &path) { return symlink("/dev/urandom", path.c_str()); }},
        {"folder", [](const std::string &path) { return mkdir(path.c_str(), 0755); }},
        {"socket", [](const std::string &path) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr = {};
             addr.sun_family = AF_UNIX;
             if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
             memcpy(addr.sun_path, path.c_str(), path.size() + 1);
             int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
             close(fd);
             return rc;
         }},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        if (box.path(STORE).size() >= sizeof(sockaddr_un::sun_path)) GTEST_SKIP();
        ASSERT_EQ(0, c.plant(box.path(STORE)));
        struct stat before;
        ASSERT_EQ(0, lstat(box.path(STORE).c_str(), &before));
        RunOptions opts;
        opts.timeout_seconds = 10;  // a FIFO that blocked the run would end it here
        RunResult got = box.run("get(a)\n", opts);
        EXPECT_EQ("Line 1: unknown or unsupported value: a\n", got.err);
        EXPECT_EQ(1, got.status);
        RunResult stored = box.run("store(a, 1)\n", opts);
        EXPECT_EQ(FAILED, stored.err);
        EXPECT_EQ(1, stored.status);
        struct stat after;
        ASSERT_EQ(0, lstat(box.path(STORE).c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_FALSE(box.exists(TEMP));
    }
}

TEST(StoreSafety, TemporaryFileOfAnotherOwnerIsNeverWritten) {
    // Planted by another user in a shared folder, it would become the store, writable by
    // them. Only root can give a file away, so the test needs it (CI runs as root).
    if (geteuid() != 0) GTEST_SKIP() << "needs root to chown the file to nobody";
    const std::string old = layout("  \"a\": 1");
    Sandbox box;
    box.write(STORE, old);
    box.write(TEMP, "planted");
    ASSERT_EQ(0, chmod(box.path(TEMP).c_str(), 0666));
    ASSERT_EQ(0, chown(box.path(TEMP).c_str(), 65534, 65534));  // nobody
    RunResult r = box.run("store(n, 5)\n");
    EXPECT_EQ(FAILED, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(old, box.read(STORE));
    EXPECT_EQ("planted", box.read(TEMP));
    struct stat st;
    ASSERT_EQ(0, stat(box.path(TEMP).c_str(), &st));
    EXPECT_EQ(65534u, st.st_uid);
}

TEST(StoreSafety, LeftoverTemporaryFileIsNeverWrittenInto) {
    // Whoever holds a leftover temporary file open (another user may have opened it while
    // it stood readable) must never see a store's text in it: the save removes it under its
    // lock and writes a new file of its own, made exclusively with mode 0600.
    const std::string old = layout("  \"password\": \"hunter2\"");
    for (const Writer &w : writers()) {
        SCOPED_TRACE("as " + std::string(w.name));
        Sandbox box;
        hand_over(box, w);
        box.write(STORE, old);
        box.write(TEMP, "");
        for (const char *rel : {STORE, TEMP}) {
            ASSERT_EQ(0, chown(box.path(rel).c_str(), w.uid, w.gid));
        }
        ASSERT_EQ(0, chmod(box.path(TEMP).c_str(), 0644));
        int held = open(box.path(TEMP).c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        RunOptions opts;
        opts.prefix = w.prefix;
        RunResult r = box.run("store(pin, 1234)\n", opts);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(layout("  \"password\": \"hunter2\",\n  \"pin\": 1234"), box.read(STORE));
        EXPECT_FALSE(box.exists(TEMP));
        char buf[256];
        EXPECT_EQ(0, read(held, buf, sizeof buf)) << "the held file was written into";
        close(held);
    }
}

TEST(StoreSafety, PrivateStoreIsNeverOpenedByAnotherUser) {
    // While a store of mode 0600 is saved 50 times, another user who polls its temporary
    // file must never open it: it is created with mode 0600, not given the store's bits
    // only later. The poll also counts how often it saw the file there, to show that it
    // was looking at the right moments.
    if (geteuid() != 0 || test_emulator()) GTEST_SKIP() << "needs root, natively, to be two users";
    const Writer w = ordinary_user();
    Sandbox box;
    hand_over(box, w);
    box.write(STORE, layout("  \"password\": \"hunter2\""));
    ASSERT_EQ(0, chown(box.path(STORE).c_str(), w.uid, w.gid));
    ASSERT_EQ(0, chmod(box.path(STORE).c_str(), 0600));
    std::string program;
    for (int i = 0; i < 50; i++)
        program += "store(pin" + std::to_string(i) + ", " + std::to_string(1000 + i) + ")\n";
    int report[2];
    ASSERT_EQ(0, pipe(report));
    int stop[2];
    ASSERT_EQ(0, pipe(stop));
    pid_t poller = fork();
    ASSERT_GE(poller, 0);
    if (poller == 0) {
        close(report[0]);
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        if (setgroups(0, nullptr) != 0 || setgid(OTHER) != 0 || setuid(OTHER) != 0) _exit(2);
        const std::string tmp = box.path(TEMP);
        long opened = 0, seen = 0;
        char byte;
        while (read(stop[0], &byte, 1) < 0) {
            struct stat st;
            if (lstat(tmp.c_str(), &st) == 0) seen++;
            int fd = open(tmp.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened++;
                close(fd);
            }
        }
        long counts[2] = {opened, seen};
        (void)!write(report[1], counts, sizeof counts);
        _exit(0);
    }
    close(report[1]);
    close(stop[0]);
    RunOptions opts;
    opts.prefix = w.prefix;
    RunResult r = box.run(program, opts);
    close(stop[1]);  // the poller stops
    long counts[2] = {-1, -1};
    ASSERT_EQ((ssize_t)sizeof counts, read(report[0], counts, sizeof counts));
    close(report[0]);
    waitpid(poller, nullptr, 0);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0, counts[0]) << "another user opened the temporary file " << counts[0] << " times";
    RecordProperty("temporary_file_seen", (int)counts[1]);
    printf("the other user saw the temporary file %ld times and opened it %ld times\n", counts[1],
           counts[0]);
    struct stat st;
    ASSERT_EQ(0, stat(box.path(STORE).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST(StoreSafety, SharedStoreKeepsItsGroupAndBits) {
    // A store of another team member, 0640 in the team's group, in a folder the team may
    // write: saved by the user, it is the user's, and still the team's group and 0640, so
    // the team can read it. A store (0644, readable) whose group the user is not in cannot
    // keep it: the save fails, and the store stays as it was.
    if (geteuid() != 0 || test_emulator()) GTEST_SKIP() << "needs root, natively, to be two users";
    const Writer w = ordinary_user();
    struct Case {
        gid_t group;
        mode_t mode;
        bool saved;
    };
    for (const Case &c : {Case{TEAM, 0640, true}, Case{FOREIGN, 0644, false}}) {
        SCOPED_TRACE(c.group);
        Sandbox box;
        hand_over(box, w);
        ASSERT_EQ(0, chown(box.path().c_str(), OTHER, c.group));
        ASSERT_EQ(0, chmod(box.path().c_str(), 0777));
        const std::string old = layout("  \"a\": 1");
        box.write(STORE, old);
        ASSERT_EQ(0, chown(box.path(STORE).c_str(), OTHER, c.group));
        ASSERT_EQ(0, chmod(box.path(STORE).c_str(), c.mode));
        RunOptions opts;
        opts.prefix = w.prefix;
        RunResult r = box.run("store(b, 2)\n", opts);
        EXPECT_EQ(c.saved ? "" : FAILED, r.err);
        EXPECT_EQ(c.saved ? 0 : 1, r.status);
        EXPECT_EQ(c.saved ? layout("  \"a\": 1,\n  \"b\": 2") : old, box.read(STORE));
        struct stat st;
        ASSERT_EQ(0, stat(box.path(STORE).c_str(), &st));
        EXPECT_EQ(c.saved ? USER : OTHER, st.st_uid);
        EXPECT_EQ(c.group, st.st_gid);
        EXPECT_EQ(c.mode, st.st_mode & 07777);
        EXPECT_FALSE(box.exists(TEMP));
    }
}
