// End-to-end tests of store and get: values that outlive the run, the order in which get
// looks for a name, every failure message, where the store file lies, and a save that
// must not write through a symbolic link.
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

const char STORE[] = ".pellux_store.json";

std::string layout(const std::string &entries) {
    return "{\n" + entries + "\n}\n";
}

// One run of a scenario: the program and what it must print and return.
struct Step {
    std::string program;
    std::string out;
    std::string err;
    int status;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;  // run one after another in the same directory
    std::string store;        // the store file's bytes afterwards
};

// Runs each scenario in a fresh directory, which holds the store file `before` unless it
// is empty.
void check_scenarios(const Scenario *scenarios, size_t n, const std::string &before = "") {
    for (size_t i = 0; i < n; i++) {
        const Scenario &s = scenarios[i];
        SCOPED_TRACE(s.name);
        Sandbox box;
        if (!before.empty()) box.write(STORE, before);
        for (size_t k = 0; k < s.steps.size(); k++) {
            SCOPED_TRACE("run " + std::to_string(k + 1));
            RunResult r = box.run(s.steps[k].program);
            EXPECT_EQ(s.steps[k].out, r.out);
            EXPECT_EQ(s.steps[k].err, r.err);
            EXPECT_EQ(s.steps[k].status, r.status);
        }
        EXPECT_EQ(s.store, box.read(STORE));
    }
}

std::string unknown(const std::string &text, int line = 1) {
    return "Line " + std::to_string(line) + ": unknown or unsupported value: " + text + "\n";
}

}  // namespace

TEST(StoreCommand, ValuesOutliveTheRunAndVariablesComeFirst) {
    const std::string n5 = layout("  \"n\": 5");
    // clang-format off
    const Scenario scenarios[] = {
        {"13 bytes, read back in this run and the next",
         {{"store(n, 5)\nget(n)\n", "5\n", "", 0}, {"get(n)\n", "5\n", "", 0}}, n5},
        {"a variable set later wins in its run only",
         {{"store(n, 5)\nset(n, 6)\nget(n)\n", "6\n", "", 0}, {"get(n)\n", "5\n", "", 0}}, n5},
        {"after delete the store answers",
         {{"store(n, 5)\ndelete(n)\nget(n)\n", "5\n", "", 0}}, n5},
        {"a variable of the next run hides the entry",
         {{"store(n, 5)\n", "", "", 0}, {"set(n, 7)\nget(n)\n", "7\n", "", 0}}, n5},
        {"capture from the store prints nothing",
         {{"store(n, 5)\n", "", "", 0}, {"get(n) -> m\nsay(m)\n", "5\n", "", 0}}, n5},
        {"the name is trimmed before the lookup",
         {{"store(n, 5)\n", "", "", 0}, {"get( n \t)\n", "5\n", "", 0}}, n5},
        {"quoted 12 and number 12 are the same entry",
         {{"store(n, \"12\")\n", "", "", 0}, {"store(n, 12)\nget(n)\n", "12\n", "", 0}},
         layout("  \"n\": 12")},
        {"re-storing moves the key last",
         {{"store(a, 1)\nstore(b, \"x\")\nstore(a, 3)\n", "", "", 0},
          {"get(a)\nget(b)\n", "3\nx\n", "", 0}},
         layout("  \"b\": \"x\",\n  \"a\": 3")},
        {"t is the boolean, true is a key",
         {{"store(t, 1)\nstore(true, \"yes\")\n", "", "", 0},
          {"get(t)\nget(true)\nset(t, 2)\nget(t)\n", "true\nyes\ntrue\n", "", 0}},
         layout("  \"t\": 1,\n  \"true\": \"yes\"")},
        {"the value may be a variable, a boolean or a quoted text",
         {{"set(v, \"a b\")\nstore(x, v)\nstore(y, f)\nstore(z, \" q\\t\")\n", "", "", 0},
          {"get(x)\nget(y)\nget(z)\n", "a b\nfalse\n q\t\n", "", 0}},
         layout("  \"x\": \"a b\",\n  \"y\": \"false\",\n  \"z\": \" q\\t\"")},
        {"127-byte name",
         {{"store(" + std::string(127, 'k') + ", 1)\n", "", "", 0},
          {"get(" + std::string(127, 'k') + ")\n", "1\n", "", 0}},
         layout("  \"" + std::string(127, 'k') + "\": 1")},
        {"literals never look at the store",
         {{"get(3)\nget(\"a b\")\nget( -0.5 )\n", "3\na b\n-0.5\n", "", 0}}, ""},
    };
    // clang-format on
    check_scenarios(scenarios, std::size(scenarios));
}

TEST(StoreCommand, FailuresLeaveTheStoreAsItWas) {
    const std::string old = layout("  \"other\": 1");
    const std::string expects = "Line 2: store expects store(valid_name, value)\n";
    std::string full_table;
    for (size_t i = 0; i < 1024; i++)
        full_table += "set(v" + std::to_string(i) + ", 1)\n";
    // clang-format off
    const Scenario scenarios[] = {
        {"one argument",        {{"say(1)\nstore(n)\n", "1\n", expects, 1}}, old},
        {"name not valid",      {{"say(1)\nstore(9n, 5)\n", "1\n", expects, 1}}, old},
        {"value not decodable", {{"say(1)\nstore(n, missing)\n", "1\n", expects, 1}}, old},
        {"value not in the store either",
         {{"say(1)\nstore(n, other)\n", "1\n", expects, 1}}, old},
        {"empty name",          {{"say(1)\nstore(, 5)\n", "1\n", expects, 1}}, old},
        {"empty value",         {{"say(1)\nstore(n, )\n", "1\n", expects, 1}}, old},
        {"128-byte name",       {{"say(1)\nstore(" + std::string(128, 'k') + ", 1)\n", "1\n",
                                  expects, 1}}, old},
        {"store has no result", {{"store(n, 5) -> x\n", "",
          "Line 1: command 'store' does not return a capturable value in the native kernel\n", 1}},
         old},
        {"full table: new name", {{full_table + "store(n, 5)\n", "", "Variable table is full\n", 1}},
         old},
        {"full table: existing name", {{full_table + "store(v7, 5)\n", "", "", 0}},
         layout("  \"other\": 1,\n  \"v7\": 5")},
        {"full table: get capture", {{full_table + "get(other) -> n\n", "",
                                      "Variable table is full\n", 1}}, old},
        {"get of a missing key", {{"get(missing)\n", "", unknown("missing"), 1}}, old},
        {"get keeps leading white space", {{"get( missing )\n", "", unknown(" missing"), 1}}, old},
        {"get of no valid name", {{"get(9n)\n", "", unknown("9n"), 1}}, old},
        {"get of an open quote", {{"get( \"abc )\n", "", unknown(" \"abc"), 1}}, old},
        {"get of a key with other case", {{"get(Other)\n", "", unknown("Other"), 1}}, old},
    };
    // clang-format on
    check_scenarios(scenarios, std::size(scenarios), old);
}

TEST(StoreCommand, GetRefusesAStoredNulByte) {
    // A Pellux value ends at a NUL byte, so a stored \u0000 is refused rather than cut, as
    // read_file refuses such a file: nothing is printed or captured. Only the value that get
    // would give counts: a \u0000 past its first 4095 bytes is cut off with the rest.
    const std::string store = "{\"z\": \"a\\u0000b\", \"y\": \"ok\", \"long\": \"" +
                              std::string(4095, 'x') + "\\u0000\"}";
    const std::string nul =
        "Line 2: stored value of 'z' contains a NUL byte and cannot be a "
        "Pellux value\n";
    // clang-format off
    const Scenario scenarios[] = {
        {"printed",  {{"get(y)\nget(z)\nsay(\"after\")\n", "ok\n", nul, 1}}, store},
        {"captured", {{"get(y)\nget( z ) -> w\nsay(w)\n", "ok\n", nul, 1}}, store},
        {"past the first 4095 bytes",
         {{"get(long) -> w\nwrite_file(\"w.txt\", w)\nget(y)\n", "ok\n", "", 0}}, store},
    };
    // clang-format on
    check_scenarios(scenarios, std::size(scenarios), store);
}

TEST(StoreCommand, GetWithoutAStoreFile) {
    Sandbox box;
    RunResult r = box.run("say(1)\nget(missing)\n");
    EXPECT_EQ("1\n", r.out);
    EXPECT_EQ(unknown("missing", 2), r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(box.exists(STORE));
}

// The store file lies beside the program file; '/' and '\' both end the directory part,
// whichever stands later.
TEST(StoreCommand, StoreFileBesideTheProgram) {
    struct Case {
        const char *program;  // relative to the working directory
        const char *dir;      // a directory to create first, or ""
        const char *store;
    };
    // clang-format off
    const Case cases[] = {
        {"prog.pellux",         "",      ".pellux_store.json"},
        {"sub/prog.pellux",     "sub",   "sub/.pellux_store.json"},
        {"sub\\prog.pellux",    "",      "sub\\.pellux_store.json"},
        {"a\\b/prog.pellux",    "a\\b",  "a\\b/.pellux_store.json"},
        {"sub/x\\prog.pellux",  "sub",   "sub/x\\.pellux_store.json"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Sandbox box;
        if (*c.dir) {
            ASSERT_EQ(0, mkdir(box.path(c.dir).c_str(), 0755));
        }
        box.write(c.program, "store(n, 5)\n");
        RunResult first = box.run_args({c.program});
        EXPECT_EQ("", first.err);
        EXPECT_EQ(layout("  \"n\": 5"), box.read(c.store));
        box.write(c.program, "get(n)\n");
        EXPECT_EQ("5\n", box.run_args({c.program}).out);
    }
}

namespace {

// Nested directories below `base` whose relative path, with its final '/', is exactly
// `len` bytes long. Built with *at calls: the absolute path is longer than the system
// takes in one piece. The descriptor of the innermost directory.
int make_deep_dir(const std::string &base, size_t len, std::string *rel) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    rel->clear();
    while (fd >= 0 && rel->size() < len) {
        size_t left = len - rel->size();
        size_t part = left > 256 ? (left - 256 < 2 ? 200 : 255) : left - 1;
        std::string name(part, 'd');
        *rel += name + "/";
        int next = -1;
        if (mkdirat(fd, name.c_str(), 0755) == 0)
            next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    return fd;
}

// Removes what make_deep_dir made, innermost first, before the sandbox goes.
void remove_deep_dir(const std::string &base, const std::string &rel) {
    std::string path = rel;
    int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    while (!path.empty()) {
        int fd = openat(base_fd, path.c_str(), O_RDONLY | O_DIRECTORY);
        for (const char *f : {"prog.pellux", ".pellux_store.json", ".pellux_store.json.",
                              ".pellux_store.json.t", ".pellux_store.json.tm"}) {
            unlinkat(fd, f, 0);
        }
        close(fd);
        path.pop_back();
        size_t slash = path.rfind('/');
        std::string child = path.substr(slash == std::string::npos ? 0 : slash + 1);
        path.resize(slash == std::string::npos ? 0 : slash + 1);
        int parent = path.empty() ? dup(base_fd) : openat(base_fd, path.c_str(), O_RDONLY);
        unlinkat(parent, child.c_str(), AT_REMOVEDIR);
        close(parent);
    }
    close(base_fd);
}

std::string read_at(int dir_fd, const char *name) {
    int fd = openat(dir_fd, name, O_RDONLY);
    if (fd < 0) return "(none)";
    std::string bytes;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, (size_t)n);
    close(fd);
    return bytes;
}

}  // namespace

TEST(StoreCommand, DirectoryPartOf4076BytesAndNoMore) {
    // 4076 bytes of directory give a store path of 4094 bytes; one byte more leaves no store
    // path at all. The temporary file is named relative to its folder, so its name is never
    // cut short (it once was, to ".pellux_store.json.", at this length) and none is left.
    struct Case {
        size_t dir_len;
        std::string store_err;
        std::string get_out;
        std::string get_err;
    };
    const Case cases[] = {
        {4076, "", "5\n", ""},
        {4077, "Line 1: failed to save persistent data\n", "", unknown("n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir_len);
        Sandbox box;
        std::string rel;
        int fd = make_deep_dir(box.path(), c.dir_len, &rel);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(c.dir_len, rel.size());
        const std::string prog = rel + "prog.pellux";
        auto write_prog = [&](const std::string &text) {
            int pfd = openat(fd, "prog.pellux", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_EQ((ssize_t)text.size(), write(pfd, text.data(), text.size()));
            close(pfd);
        };
        write_prog("store(n, 5)\n");
        RunResult stored = box.run_args({prog});
        EXPECT_EQ(c.store_err, stored.err);
        EXPECT_EQ(c.store_err.empty() ? 0 : 1, stored.status);
        EXPECT_EQ(c.store_err.empty() ? layout("  \"n\": 5") : "(none)", read_at(fd, STORE));
        EXPECT_EQ("(none)", read_at(fd, ".pellux_store.json."));
        EXPECT_EQ("(none)", read_at(fd, ".pellux_store.json.tmp"));
        write_prog("get(n)\n");
        RunResult got = box.run_args({prog});
        EXPECT_EQ(c.get_out, got.out);
        EXPECT_EQ(c.get_err, got.err);
        close(fd);
        remove_deep_dir(box.path(), rel);
    }
}

TEST(StoreCommand, OnlyARegularFileAtTheTemporaryPathIsWritten) {
    // A symbolic link there is not written through, whether its target exists or not, and
    // neither a FIFO nor a directory stops or breaks the run: the save fails and what
    // stands at the temporary path is left as it was.
    const std::string old = layout("  \"a\": 1");
    const std::string tmp = ".pellux_store.json.tmp";
    struct Case {
        const char *what;
        int (*plant)(const Sandbox &box, const std::string &path);
    };
    // clang-format off
    const Case cases[] = {
        {"link to a file", [](const Sandbox &box, const std::string &path) {
             box.write("target.txt", "precious");
             return symlink("target.txt", path.c_str());
         }},
        {"dangling link", [](const Sandbox &, const std::string &path) {
             return symlink("target.txt", path.c_str());
         }},
        {"FIFO", [](const Sandbox &, const std::string &path) { return mkfifo(path.c_str(), 0644); }},
        {"directory", [](const Sandbox &, const std::string &path) { return mkdir(path.c_str(), 0755); }},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write(STORE, old);
        ASSERT_EQ(0, c.plant(box, box.path(tmp)));
        struct stat before;
        ASSERT_EQ(0, lstat(box.path(tmp).c_str(), &before));
        RunOptions opts;
        opts.timeout_seconds = 20;
        RunResult r = box.run("store(n, 5)\n", opts);
        EXPECT_EQ("Line 1: failed to save persistent data\n", r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(old, box.read(STORE));
        struct stat after;
        ASSERT_EQ(0, lstat(box.path(tmp).c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(std::string(c.what) == "link to a file" ? "precious" : "",
                  box.read("target.txt"));
    }
}
