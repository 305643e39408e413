// End-to-end tests of pellux-check: a table of every message the run can give without
// files, each checked against the run itself; a table of programs with file and store
// commands, each run in a folder where its files and store are there; the JSON form; and
// the command line.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string repeat(size_t n, char c) {
    // The parentheses matter: they pick the constructor of n copies of c. With braces the two
    // values would be taken as a list of characters.
    return std::string(n, c);
}

// `set(v0, 0)` .. `set(v<n-1>, 0)`, one a line.
std::string set_many(size_t n) {
    std::string program;
    for (size_t i = 0; i < n; i++)
        program += "set(v" + std::to_string(i) + ", 0)\n";
    return program;
}

// A program and pellux-check's text output for it, with "prog.pellux:" left off each line.
struct CheckCase {
    // Given to SCOPED_TRACE, so that a failed expectation names its row.
    const char *name;
    // A std::string and not a char pointer, since one case has a NUL byte in its program and
    // passes the length, 18, along with the bytes.
    std::string program;
    // Lines of the form "L:C: severity: message", in the order in which the checker must print
    // them, each with its newline. Empty means that the checker must find nothing.
    std::string findings;
};

// Each finding's line after "prog.pellux:".
std::string with_file(const std::string &findings) {
    std::string out;
    size_t start = 0;
    while (start < findings.size()) {
        // One past the newline, so that the newline is copied with its line. Each finding must
        // therefore end in a newline: without one, find gives npos, adding 1 wraps it to 0, and
        // the loop would start again from the beginning.
        size_t end = findings.find('\n', start) + 1;
        out += "prog.pellux:" + findings.substr(start, end - start);
        start = end;
    }
    return out;
}

// The run's message for the first error of `findings` ("L:C: error: MESSAGE\n..."), as
// the run writes it; "" when there is none.
std::string run_message(const std::string &findings) {
    // Searching for the severity together with its colons skips warnings, which the run never
    // prints. Findings with warnings alone thus give "", the same as no findings.
    size_t at = findings.find(": error: ");
    if (at == std::string::npos) return "";
    size_t line_end = findings.find(':');
    std::string message = findings.substr(at + 9, findings.find('\n', at) - at - 9);
    // The run gives this message without a "Line N: " prefix, though the checker reports it at a
    // line and column like the others.
    if (message == "Variable table is full") return message + "\n";
    return "Line " + findings.substr(0, line_end) + ": " + message + "\n";
}

// Checks each program, then runs it: the run's message must be the first error found,
// and a program with no error must run to its end.
void expect_checks(const CheckCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const CheckCase &c = cases[i];
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so each case writes its program into a sandbox of its own.
        Sandbox box;
        box.write("prog.pellux", c.program);
        RunResult checked = box.run_check({"prog.pellux"});
        // The whole output is compared, so a finding too many, a missing one or a change of order
        // fails the case too.
        EXPECT_EQ(with_file(c.findings), checked.out);
        // Findings go to standard output, errors among them; standard error must stay empty even
        // when the program is bad.
        EXPECT_EQ("", checked.err);
        std::string message = run_message(c.findings);
        // The checker's status is 1 as soon as there is one error, however many follow. Warnings
        // leave it at 0.
        EXPECT_EQ(message.empty() ? 0 : 1, checked.status);
        RunResult run = box.run_args({"prog.pellux"});
        EXPECT_EQ(message, run.err);
        EXPECT_EQ(message.empty() ? 0 : 1, run.status);
    }
}

// Takes N from the array's type, so a table can grow without a count to keep in step. The call
// inside has two arguments and so goes to the function above, not back to this one.
template <size_t N>
void expect_checks(const CheckCase (&cases)[N]) {
    expect_checks(cases, N);
}

// Ends in a space, after which the message shows the argument as written. For say() nothing
// follows, and the expected line ends in that space.
const std::string BAD = "unknown or unsupported value: ";
const std::string SET_USAGE = "set expects set(valid_name, literal_or_existing_variable)";
const std::string SYNTAX = "unsupported syntax in native kernel";
const std::string ARROW = "result assignment expects a variable name after ->";

}  // namespace

// Every message that a program can meet without files, at its line and column.
TEST(Check, EveryMessageWithoutFiles) {
    // clang-format off
    const CheckCase cases[] = {
        {"clean program",         "set(x, 41)\nincrement(x)\nsay(x) -> y\ndelete(x)\nget(y)\n", ""},
        {"unknown value",         "say(\"a\")\nsay(oops)\n",      "2:5: error: " + BAD + "oops\n"},
        {"empty argument",        "say()\n",                       "1:5: error: " + BAD + "\n"},
        {"blanks only",           "say(   )\n",                    "1:8: error: " + BAD + "   \n"},
        {"leading blanks shown",  "say(  foo bar  )\n",            "1:7: error: " + BAD + "  foo bar\n"},
        {"string too long",       "say(\"" + repeat(4096, 'q') + "\")\n",
         "1:5: error: " + BAD + "\"" + repeat(4096, 'q') + "\n"},
        {"number out of range",   "say(1e999)\n",                  "1:5: error: " + BAD + "1e999\n"},
        {"get of no value",       "get(1 2)\n",                    "1:5: error: " + BAD + "1 2\n"},
        {"CR LF line",            "say(oops)\r\n",                 "1:5: error: " + BAD + "oops\n"},
        {"set without comma",     "set(x)\n",                      "1:5: error: " + SET_USAGE + "\n"},
        {"set of a bad name",     "set(9x, 1)\n",                  "1:5: error: " + SET_USAGE + "\n"},
        {"set of a quoted name",  "set(\"x\", 1)\n",               "1:5: error: " + SET_USAGE + "\n"},
        {"set from a missing variable", "set(x, y)\n",             "1:8: error: " + SET_USAGE + "\n"},
        {"set value part too long", "set(x, \"" + repeat(4094, 'q') + "\")\n",
         "1:8: error: " + SET_USAGE + "\n"},
        {"set name of 128 bytes", "set(" + repeat(128, 'n') + ", 1)\n",
         "1:5: error: " + SET_USAGE + "\n"},
        {"delete of no name",     "delete(\"x\")\ndelete()\n",
         "1:8: error: delete expects a variable name\n2:8: error: delete expects a variable name\n"},
        {"step of no name",       "increment(\"x\")\ndecrement(1)\n",
         "1:11: error: increment expects a variable name\n"
         "2:11: error: decrement expects a variable name\n"},
        {"step of no variable",   "increment(x)\n",                "1:11: error: unknown variable 'x'\n"},
        {"step of no number",     "set(x, \"abc\")\ndecrement( x )\n",
         "2:12: error: variable 'x' is not numeric\n"},
        // The first increment makes a text that reads beyond the largest double.
        {"step past the largest", "set(x, 1.7976931348623157e308)\nincrement(x)\nincrement(x)\n",
         "3:11: error: variable 'x' is not numeric\n"},
        {"unknown command",       "print(1)\nSay(1)\n",
         "1:1: error: command 'print' is not implemented by the native kernel yet\n"
         "2:1: error: command 'Say' is not implemented by the native kernel yet\n"},
        {"capture on no result",  "print(1) -> x\nset(x, 1) -> y\nstop() -> z\n",
         "1:13: error: command 'print' does not return a capturable value in the native kernel\n"
         "2:14: error: command 'set' does not return a capturable value in the native kernel\n"
         "3:11: error: command 'stop' does not return a capturable value in the native kernel\n"},
        {"bad capture names",     "say(1) -> 9x\nsay(1) ->\nsay(\"a->b\")\n",
         "1:11: error: " + ARROW + "\n2:8: error: " + ARROW + "\n3:9: error: " + ARROW + "\n"},
        {"syntax",                "say 1\nsay(1) # note\n  -> x\n",
         "1:1: error: " + SYNTAX + "\n2:1: error: " + SYNTAX + "\n3:3: error: " + SYNTAX + "\n"},
        {"imports",               "import(core)\nimport(net)\n  import(core) -> x\n",
         "2:1: error: native kernel does not yet implement modules: import(net)\n"
         "3:3: error: native kernel does not yet implement modules: import(core) -> x\n"},
        {"line too long",         "say(\"" + repeat(8184, 'L') + "\")\nsay(oops)\n",
         "1:8191: error: line exceeds native kernel limit\n2:5: error: " + BAD + "oops\n"},
        {"NUL in a line",         std::string("say(\"a\0b\")\nsay(1)\n", 18),
         "1:7: error: line exceeds native kernel limit\n"},
        {"table full on set",     set_many(1024) + "set(v0, 1)\nset(extra, 1)\n",
         "1026:5: error: Variable table is full\n"},
        {"table full on capture", set_many(1024) + "say(1) -> extra\n",
         "1025:11: error: Variable table is full\n"},
        {"a delete makes room",   set_many(1024) + "delete(v3)\nset(extra, 1)\nset(more, 1)\n",
         "1027:5: error: Variable table is full\n"},
        {"file commands' arguments",
         "read_file(1e999)\nwrite_file(\"a.txt\")\ncopy_file(x y, \"b\")\n"
         "rename_file(\"a\", \"b)\nfile_exists()\ncreate_folder(-inf)\n",
         "1:11: error: read_file received invalid arguments\n"
         "2:12: error: write_file received invalid arguments\n"
         "3:11: error: copy_file received invalid arguments\n"
         "4:18: error: rename_file received invalid arguments\n"
         "5:13: error: file_exists received invalid arguments\n"
         "6:15: error: create_folder received invalid arguments\n"},
        {"store's arguments",     "store(9n, 5)\nstore(n)\nstore(n, missing)\n",
         "1:7: error: store expects store(valid_name, value)\n"
         "2:7: error: store expects store(valid_name, value)\n"
         "3:10: error: store expects store(valid_name, value)\n"},
        {"table full on store",   set_many(1024) + "store(extra, 1)\n",
         "1025:7: error: Variable table is full\n"},
        // After an error the checker goes on as if the line had done nothing.
        {"every error, in order", "say(a)\nset(a, 1)\nsay(b)\nincrement(a)\nincrement(c)\n",
         "1:5: error: " + BAD + "a\n3:5: error: " + BAD + "b\n5:11: error: unknown variable 'c'\n"},
        {"a failed set sets nothing", "set(x, nope)\nsay(x)\n",
         "1:8: error: " + SET_USAGE + "\n2:5: error: " + BAD + "x\n"},
        {"nothing after stop",    "say(1)\nstop(now)\nsay(oops)\nprint(\n",  ""},
        {"a bad stop stops nothing", "stop(\nsay(oops)\n",
         "1:1: error: " + SYNTAX + "\n2:5: error: " + BAD + "oops\n"},
    };
    // clang-format on
    expect_checks(cases);
}

// A program with file and store commands, the files and store it finds, and what the
// checker reports. The run in that folder must fail at the first error, or succeed.
struct WorldCase {
    const char *name;
    std::string program;
    // Path and contents of each file that the run finds. A store is given in the same way, as a
    // file with the store's name. These are written after the check, so no finding can depend on
    // them.
    std::vector<std::pair<std::string, std::string>> files;
    // In the same form as in CheckCase, but with warnings too: places where the outcome depends on
    // what the run finds in files or the store.
    std::string findings;
};

TEST(Check, FileAndStoreCommands) {
    const std::string STORE = ".pellux_store.json";
    // The "%s" is only a mark that get_warning replaces; the text never goes through a printf
    // function.
    const std::string GET =
        "no variable '%s' here: get takes it from the store, and fails if "
        "the store has none";
    auto get_warning = [&](const std::string &name) {
        std::string w = GET;
        // Works on the copy w, so GET keeps its mark for the next call. The 2 is the length of
        // "%s".
        return w.replace(w.find("%s"), 2, name);
    };
    // For a variable whose value came from a file or the store, directly or through copies. The
    // checker can't tell whether it is a number, so it warns where a known text would give an
    // error.
    auto step_warning = [](const std::string &name, const std::string &cmd) {
        return "the value of '" + name + "' is known only when the program runs: " + cmd +
               " fails if it is no number";
    };
    // clang-format off
    const WorldCase cases[] = {
        {"a file's text is unknown",
         "read_file(\"a.txt\") -> t\nsay(t)\nincrement(t)\n", {{"a.txt", "41"}},
         "3:11: warning: " + step_warning("t", "increment") + "\n"},
        {"unknown goes with copies",
         "read_file(\"a.txt\") -> text\nset(u, text)\nsay(u) -> w\ndecrement(w)\n",
         {{"a.txt", "1"}},
         "4:11: warning: " + step_warning("w", "decrement") + "\n"},
        {"a known value again",
         "read_file(\"a.txt\") -> t\nset(t, 5)\nincrement(t)\n", {{"a.txt", "x"}}, ""},
        {"file_exists's answer",  "file_exists(\"a.txt\") -> e\nsay(e)\n", {}, ""},
        {"get from the store",
         "get(count) -> c\nincrement(c)\nstore(count, c)\nget(count)\n",
         {{STORE, "{\"count\": 1}"}},
         "1:5: warning: " + get_warning("count") + "\n2:11: warning: " + step_warning("c", "increment") + "\n"},
        {"a variable comes first", "store(n, 5)\nget(n)\nget(t)\nget(\"x\")\n", {}, ""},
        {"deleted, then stored",  "store(n, 5)\ndelete(n)\nget(n)\n", {},
         "3:5: warning: " + get_warning("n") + "\n"},
        {"a stored value is known", "store(n, 5)\nincrement(n)\n", {}, ""},
        {"true is a name",        "get(true)\n", {{STORE, "{\"true\": 1}"}},
         "1:5: warning: " + get_warning("true") + "\n"},
        {"no store holds a long name", "get(" + repeat(128, 'n') + ")\n", {},
         "1:5: error: " + BAD + repeat(128, 'n') + "\n"},
        {"a path that cannot decode", "read_file(p)\nwrite_file(\"o.txt\", missing)\n", {},
         "1:11: error: read_file received invalid arguments\n"
         "2:21: error: write_file received invalid arguments\n"},
        {"capture rule on a file command", "write_file(\"o.txt\", \"x\") -> r\n", {},
         "1:29: error: command 'write_file' does not return a capturable value in the native "
         "kernel\n"},
        {"file commands that may work",
         "create_folder(\"d\")\nwrite_file(\"d/a\", \"x\")\ncopy_file(\"d/a\", \"b\")\n"
         "rename_file(\"b\", \"c\")\nread_file(\"c\")\n", {}, ""},
        {"table full on a file's capture", set_many(1024) + "read_file(\"a.txt\") -> z\n",
         {{"a.txt", "x"}}, "1025:23: error: Variable table is full\n"},
        {"table full on a get from the store", set_many(1024) + "get(k) -> z\n",
         {{STORE, "{\"k\": 1}"}},
         "1025:5: warning: " + get_warning("k") + "\n1025:11: error: Variable table is full\n"},
        {"nothing after stop",    "stop()\nread_file(p)\n", {}, ""},
    };
    // clang-format on
    for (const WorldCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write("prog.pellux", c.program);
        // Checked before the case's files exist: the findings must come from the program's text
        // alone. With 41 in a.txt, increment(t) still gets its warning, although the run then
        // succeeds.
        RunResult checked = box.run_check({"prog.pellux"});
        EXPECT_EQ(with_file(c.findings), checked.out);
        std::string message = run_message(c.findings);
        // A case with warnings alone expects 0 here, the same as one with no findings.
        EXPECT_EQ(message.empty() ? 0 : 1, checked.status);
        for (const auto &[path, bytes] : c.files)
            box.write(path, bytes);
        // Only now are the files there, and they are chosen so that what was warned about works. A
        // case without an error must therefore leave standard error empty.
        RunResult run = box.run_args({"prog.pellux"});
        EXPECT_EQ(message, run.err);
    }
}

// The store lies beside the program; with a folder too long for its path, every store
// fails and every get from the store too. The checker knows it from --name alone, and
// gives the messages that the run gives there (StoreCommand.DirectoryPartOf4076BytesAndNoMore
// runs it in such a folder).
TEST(Check, NoRoomForTheStorePath) {
    Sandbox box;
    box.write("in.pellux", "store(n, 1)\nget(missing)\n");
    RunOptions opts;
    opts.stdin_path = "in.pellux";
    // The two sides of the limit: the longest folder part that still leaves room for the store's
    // path, and one byte more.
    for (size_t dir_len : {4076, 4077}) {
        SCOPED_TRACE(dir_len);
        // The folder part counts its slash, so there is one 'd' fewer: 4075 of them and "/" make
        // 4076 bytes.
        std::string name = repeat(dir_len - 1, 'd') + "/p.pellux";
        // The program comes from standard input, so no folder of this length has to exist. The
        // name serves both to label the findings and to work out the store's path.
        RunResult r = box.run_check({"--name=" + name, "-"}, opts);
        if (dir_len == 4076) {
            EXPECT_EQ(name +
                          ":2:5: warning: no variable 'missing' here: get takes it from the "
                          "store, and fails if the store has none\n",
                      r.out);
            continue;
        }
        // Now both lines are certain to fail. The store command is reported at column 1, as no
        // argument of it is wrong, and the get's warning becomes the error for an unknown value.
        EXPECT_EQ(name + ":1:1: error: failed to save persistent data\n" + name +
                      ":2:5: error: unknown or unsupported value: missing\n",
                  r.out);
        EXPECT_EQ(1, r.status);
    }
}

TEST(Check, JsonFindings) {
    Sandbox box;
    // A quote, a tab and a byte that is no UTF-8 in the message; a warning.
    box.write("a \"b\".pellux", "say(\"x\ty\" z)\nget(k)\n");
    // Columns start at 1 and end_column is one past the last: the argument runs from 5 to 11, with
    // the tab as one column, so its end is 12. The quotes in the file name must be escaped as
    // those in the message are.
    RunResult r = box.run_check({"--format=json", "a \"b\".pellux"});
    EXPECT_EQ(
        "[\n"
        "{\"file\": \"a \\\"b\\\".pellux\", \"line\": 1, \"column\": 5, \"end_column\": 12, "
        "\"severity\": \"error\", \"message\": \"unknown or unsupported value: \\\"x\\u0009y\\\" "
        "z\"},\n"
        "{\"file\": \"a \\\"b\\\".pellux\", \"line\": 2, \"column\": 5, \"end_column\": 6, "
        "\"severity\": \"warning\", \"message\": \"no variable 'k' here: get takes it from the "
        "store, and fails if the store has none\"}\n"
        "]\n",
        r.out);
    EXPECT_EQ(1, r.status);
    box.write("u.pellux", "say(\xc3\xa9\xff)\n");
    EXPECT_EQ(
        "[\n{\"file\": \"u.pellux\", \"line\": 1, \"column\": 5, \"end_column\": 8, \"severity\": "
        "\"error\", \"message\": \"unknown or unsupported value: \xc3\xa9\\ufffd\"}\n]\n",
        box.run_check({"--format=json", "u.pellux"}).out);
    box.write("clean.pellux", "say(1)\n");
    // With no findings the output is still a JSON array, so a reader needs no special case for
    // empty output.
    EXPECT_EQ("[]\n", box.run_check({"--format=json", "clean.pellux"}).out);
}

TEST(Check, CommandLine) {
    Sandbox box;
    // Has an error and a warning, so that the effect of --no-warnings shows.
    box.write("bad.pellux", "say(oops)\nget(k)\n");
    box.write("warn.pellux", "get(k)\n");
    // This file sets x and the next one uses it. Checked in one command, the second must still
    // report x as unknown: no variable passes from file to file.
    box.write("vars.pellux", "set(x, 1)\n");
    box.write("uses.pellux", "say(x)\n");
    RunOptions from_file;
    // Each row of the table gets this as standard input, but it may show only in the rows that
    // name "-".
    from_file.stdin_path = "bad.pellux";
    const std::string err_line = ":1:5: error: unknown or unsupported value: oops\n";
    const std::string get_k =
        ":5: warning: no variable 'k' here: get takes it from the "
        "store, and fails if the store has none\n";
    const std::string warn_line = ":1" + get_k;
    struct Run {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        // 0 for no error, 1 for an error in a program, 2 for a wrong command line or a file that
        // can't be read. The rows with 2 expect nothing on standard output.
        int status;
    };
    // clang-format off
    const Run runs[] = {
        {"warnings only",     {"warn.pellux"},                 "warn.pellux" + warn_line, 0},
        {"no warnings",       {"--no-warnings", "bad.pellux"}, "bad.pellux" + err_line, 1},
        {"each file afresh",  {"vars.pellux", "uses.pellux"},  "uses.pellux:1:5: error: " + BAD + "x\n", 1},
        {"standard input",    {"-"},                           "<stdin>" + err_line + "<stdin>:2" + get_k, 1},
        {"named input",       {"--no-warnings", "--name=d/p.pellux", "-"}, "d/p.pellux" + err_line, 1},
        {"a file named -x",   {"--", "-x"},                    "", 2},
        {"no file",           {},                              "", 2},
        {"unknown option",    {"--strict", "bad.pellux"},      "", 2},
        {"name without -",    {"--name=p.pellux", "bad.pellux"}, "", 2},
        {"two standard inputs", {"-", "-"},                    "", 2},
    };
    // clang-format on
    for (const Run &run : runs) {
        SCOPED_TRACE(run.name);
        // After "--", "-x" is a file name and no option. There is no such file, hence the 2 in
        // that row.
        RunResult r = box.run_check(run.args, from_file);
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.status, r.status);
    }
    RunResult usage = box.run_check({});
    EXPECT_EQ("Usage: pellux-check [--format=text|json] [--no-warnings] [--name=PATH] FILE...\n",
              usage.err);
    // A file that cannot be read: its error, the others checked all the same, status 2.
    fs::create_directory(box.path("folder"));
    // The readable file stands between the two bad ones, so this shows both that the checker goes
    // on after a failure and that a later failure doesn't drop findings.
    RunResult missing = box.run_check({"missing.pellux", "bad.pellux", "folder"});
    EXPECT_EQ("missing.pellux: No such file or directory\nfolder: Is a directory\n", missing.err);
    EXPECT_EQ("bad.pellux" + err_line + "bad.pellux:2" + get_k, missing.out);
    // bad.pellux alone would give 1; a file that can't be read outranks it.
    EXPECT_EQ(2, missing.status);
}
