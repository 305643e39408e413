// End-to-end tests of the programs in examples/. Each program is copied into a fresh
// directory with the input files it expects and run as a user would run it; standard
// output, standard error, the exit status and the files it leaves behind are compared
// exactly, so an example that stops working, or stops saying what it does, fails here.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, bytes

// Copies examples/NAME into the sandbox as `dest`, relative to its working directory.
void install_example(const Sandbox &box, const std::string &name, const std::string &dest) {
    std::string text = slurp(std::string(PELLUX_EXAMPLES_DIR) + "/" + name);
    ASSERT_FALSE(text.empty()) << "examples/" << name << " is missing or empty";
    box.write(dest, text);
}

void write_files(const Sandbox &box, const Files &files) {
    for (const auto &[path, bytes] : files)
        box.write(path, bytes);
}

void expect_files(const Sandbox &box, const Files &files) {
    for (const auto &[path, bytes] : files) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(box.exists(path));
        EXPECT_EQ(bytes, box.read(path));
    }
}

void expect_absent(const Sandbox &box, const std::vector<std::string> &paths) {
    for (const std::string &path : paths)
        EXPECT_FALSE(box.exists(path)) << path;
}

// One run of one program, given to pellux by its path relative to the working directory.
struct Step {
    const char *what;
    std::string program;
    std::string out;
    std::string err;
    int status;
};

void run_step(const Sandbox &box, const Step &s) {
    SCOPED_TRACE(s.what);
    RunResult r = box.run_args({s.program});
    EXPECT_EQ(s.out, r.out);
    EXPECT_EQ(s.err, r.err);
    EXPECT_EQ(s.status, r.status);
}

// One run of an example in a fresh directory: the input files it is given, what it
// prints, and the files expected (and not expected) afterwards.
struct Scenario {
    const char *what;
    Files inputs;
    std::string out;
    std::string err;
    int status;
    Files after;
    std::vector<std::string> absent;
};

void run_scenario(const std::string &example, const Scenario &c) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    install_example(box, example, example);
    write_files(box, c.inputs);
    run_step(box, {c.what, example, c.out, c.err, c.status});
    expect_files(box, c.after);
    expect_absent(box, c.absent);
}

}  // namespace

TEST(Examples, Greeting) {
    Sandbox box;
    install_example(box, "greeting.pellux", "greeting.pellux");
    run_step(box, {"greeting", "greeting.pellux", "Hello from Pellux!\nworld\n42\n", "", 0});
}

// The counter keeps its count in the store file beside the program, so it is run from
// another folder here: the store must land in tools/, not in the working directory.
TEST(Examples, CounterRemembersItsRuns) {
    Sandbox box;
    ASSERT_EQ(0, mkdir(box.path("tools").c_str(), 0755));
    install_example(box, "counter.pellux", "tools/counter.pellux");
    install_example(box, "counter_reset.pellux", "tools/counter_reset.pellux");
    const std::string counter = "tools/counter.pellux";
    const std::string reset = "tools/counter_reset.pellux";
    const std::string reset_out = "Counter reset; the next run of counter.pellux counts 1.\n";

    // clang-format off
    const Step steps[] = {
        {"nothing stored yet", counter, "",
         "Line 15: unknown or unsupported value: runs\n", 1},
        {"reset",              reset,   reset_out,             "", 0},
        {"first run",          counter, "Runs so far:\n1\n",   "", 0},
        {"second run",         counter, "Runs so far:\n2\n",   "", 0},
        {"third run",          counter, "Runs so far:\n3\n",   "", 0},
    };
    // clang-format on
    for (const Step &s : steps)
        run_step(box, s);
    expect_files(box, {{"tools/.pellux_store.json", "{\n  \"runs\": 3\n}\n"}});
    expect_absent(box, {".pellux_store.json", "tools/.pellux_store.json.tmp"});

    run_step(box, {"reset again", reset, reset_out, "", 0});
    run_step(box, {"counts from one again", counter, "Runs so far:\n1\n", "", 0});
}

TEST(Examples, BackupCopiesFilesIntoAFolder) {
    const std::string notes = "Buy milk\n";
    const std::string todo("no newline at the end, a NUL \0 inside", 37);
    // clang-format off
    const Scenario cases[] = {
        {"both files", {{"notes.txt", notes}, {"todo.txt", todo}},
         "Backed up into backup/:\nnotes.txt\ntodo.txt\ntrue\n", "", 0,
         {{"backup/notes.txt", notes}, {"backup/todo.txt", todo},
          {"backup/contents.txt", "notes.txt\ntodo.txt"}},
         {"backup/contents.tmp"}},
        // The first failing line ends the run; the copy made before it stays.
        {"todo.txt missing", {{"notes.txt", notes}}, "",
         "Line 10: cannot read 'todo.txt': No such file or directory\n", 1,
         {{"backup/notes.txt", notes}},
         {"backup/todo.txt", "backup/contents.txt"}},
    };
    // clang-format on
    for (const Scenario &c : cases)
        run_scenario("backup.pellux", c);
}

TEST(Examples, BackupRunAgainRefreshesTheCopies) {
    Sandbox box;
    install_example(box, "backup.pellux", "backup.pellux");
    write_files(box, {{"notes.txt", "old notes, rather long\n"}, {"todo.txt", "a\n"}});
    const std::string listed = "Backed up into backup/:\nnotes.txt\ntodo.txt\ntrue\n";
    run_step(box, {"first backup", "backup.pellux", listed, "", 0});
    write_files(box, {{"notes.txt", "new\n"}});
    run_step(box, {"second backup", "backup.pellux", listed, "", 0});
    // A shorter file copied over a longer one leaves no tail of the old bytes.
    expect_files(box, {{"backup/notes.txt", "new\n"}, {"backup/todo.txt", "a\n"}});
}

TEST(Examples, ConfigReaderCapturesAndPrintsAFile) {
    const std::string conf = "name = demo\nport = 8080\n";
    const std::string largest(4094, 'c');  // the largest file a capture takes
    auto shown = [](const std::string &text) {
        return "app.conf found:\ntrue\n--- app.conf ---\n" + text +
               "\n--- end ---\nSaved a copy as app.conf.bak\n";
    };
    // clang-format off
    const Scenario cases[] = {
        {"settings file", {{"app.conf", conf}},    shown(conf),    "", 0,
         {{"app.conf.bak", conf}}, {}},
        {"empty file",    {{"app.conf", ""}},      shown(""),      "", 0,
         {{"app.conf.bak", ""}}, {}},
        {"4094 bytes",    {{"app.conf", largest}}, shown(largest), "", 0,
         {{"app.conf.bak", largest}}, {}},
        {"4095 bytes",    {{"app.conf", largest + "c"}}, "app.conf found:\ntrue\n",
         "Line 12: file is too large to capture into a Pellux value\n", 1,
         {}, {"app.conf.bak"}},
        {"no app.conf",   {},                      "app.conf found:\nfalse\n",
         "Line 12: cannot read file 'app.conf': No such file or directory\n", 1,
         {}, {"app.conf.bak"}},
    };
    // clang-format on
    for (const Scenario &c : cases)
        run_scenario("config.pellux", c);
}
