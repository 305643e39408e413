// End-to-end tests of the run loop and the statement syntax: the built binary on small
// program files, comparing standard output, standard error and the exit status.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <iterator>
#include <string>

namespace {

std::string line_of(size_t n, char c = 'x') {
    return std::string(n, c);
}

// A comment line of exactly `len` bytes before its newline.
std::string comment_line(size_t len) {
    return "#" + line_of(len - 1);
}

}  // namespace

TEST(RunLoop, Lines) {
    const std::string ten_lines = "say(1)\nsay(2)\nstop()\nbogus\nsay(9)\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"empty program",          "",                            "",         "", 0},
        {"blank and comments",     "\n   \n# c\n\t# d\r\n",       "",         "", 0},
        {"last line without LF",   "say(1)\nsay(2)",              "1\n2\n",   "", 0},
        {"CR LF lines",            "say(1)\r\nsay(2)\r\n",        "1\n2\n",   "", 0},
        {"stop skips the rest",    ten_lines,                     "1\n2\n",   "", 0},
        {"stop with arguments",    "stop(now)\nsay(1)\n",         "",         "", 0},
        {"failure ends the run",   "say(1)\nsay(2)\nnope(\nsay(3)\n", "1\n2\n",
         "Line 3: unsupported syntax in native kernel\n", 1},
        {"blank lines count",      "\n\n  say(x)\n",              "",
         "Line 3: unknown or unsupported value: x\n", 1},
        {"comment after statement", "say(1) # note\n",            "",
         "Line 1: unsupported syntax in native kernel\n", 1},
        {"indented comment",       "   # note\nsay(1)\n",         "1\n",      "", 0},
        {"NUL ends a line's text", std::string("say(1)\0junk\nsay(2)\n", 18), "",
         "Line 1: line exceeds native kernel limit\n", 1},
        {"NUL in the last line",   std::string("say(2)\nsay(1)\0junk", 18), "2\n1\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

TEST(RunLoop, Imports) {
    // clang-format off
    const ProgramCase cases[] = {
        {"accepted imports", "import(core)\n  import(files)  \nsay(1)\n", "1\n", "", 0},
        {"spaces inside",    "import( core )\n", "",
         "Line 1: native kernel does not yet implement modules: import( core )\n", 1},
        {"other module",     "\n  import(net)  \n", "",
         "Line 2: native kernel does not yet implement modules: import(net)\n", 1},
        {"trailing comment", "import(core) # x\n", "",
         "Line 1: native kernel does not yet implement modules: import(core) # x\n", 1},
        {"with a capture",   "import(core) -> x\n", "",
         "Line 1: native kernel does not yet implement modules: import(core) -> x\n", 1},
        {"blank before (",   "import (core)\n", "",
         "Line 1: command 'import' is not implemented by the native kernel yet\n", 1},
        {"case counts",      "Import(core)\n", "",
         "Line 1: command 'Import' is not implemented by the native kernel yet\n", 1},
    };
    // clang-format on
    expect_programs(cases);
}

TEST(RunLoop, LineLengthLimit) {
    const std::string too_long = "Line 2: line exceeds native kernel limit\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"8190 bytes and LF",        "say(1)\n" + comment_line(8190) + "\nsay(2)\n", "1\n2\n", "", 0},
        {"8191 bytes and LF",        "say(1)\n" + comment_line(8191) + "\nsay(2)\n", "1\n", too_long, 1},
        {"8190 bytes, last line",    "say(1)\n" + comment_line(8190),                "1\n", "", 0},
        {"8191 bytes, last line",    "say(1)\n" + comment_line(8191),                "1\n", too_long, 1},
        {"8190-byte statement",      "say(\"" + line_of(4090) + "\")" + line_of(4093, ' ') + "\n",
         line_of(4090) + "\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

TEST(RunLoop, CommandLine) {
    Sandbox box;
    RunResult none = box.run_args({});
    EXPECT_EQ("Usage: pellux program.pellux\n", none.err);
    EXPECT_EQ(2, none.status);
    RunResult two = box.run_args({"a", "b"});
    EXPECT_EQ("Usage: pellux program.pellux\n", two.err);
    EXPECT_EQ(2, two.status);

    RunResult missing = box.run_args({"missing.pellux"});
    EXPECT_EQ("missing.pellux: No such file or directory\n", missing.err);
    EXPECT_EQ(2, missing.status);

    box.write("dir.pellux", "");
    std::string dir = box.path("folder");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    RunResult folder = box.run_args({"folder"});
    EXPECT_EQ("", folder.out);
    EXPECT_EQ("Reading source: Is a directory\n", folder.err);
    EXPECT_EQ(1, folder.status);
}

TEST(RunLoop, SourcePathLength) {
    Sandbox box;
    // 4095 bytes passes the length test and reaches the open; 4096 is refused first.
    std::string ok_path = "./" + line_of(4093, '/');
    std::string long_path = "./" + line_of(4094, '/');
    ok_path.replace(ok_path.size() - 5, 5, "p.pel");
    long_path.replace(long_path.size() - 5, 5, "p.pel");
    ASSERT_EQ(4095u, ok_path.size());
    box.write("p.pel", "say(\"ran\")\n");
    RunResult ok = box.run_args({ok_path});
    EXPECT_EQ("ran\n", ok.out);
    EXPECT_EQ(0, ok.status);
    RunResult refused = box.run_args({long_path});
    EXPECT_EQ("Source path is too long\n", refused.err);
    EXPECT_EQ(2, refused.status);
}

TEST(Statement, SyntaxAndCaptures) {
    const std::string assign = "Line 1: result assignment expects a variable name after ->\n";
    const std::string syntax = "Line 1: unsupported syntax in native kernel\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"capture",                  "say(1) -> x\nsay(x)\n",  "1\n", "", 0},
        {"capture without blanks",   "say(1)->x\nsay(x)\n",    "1\n", "", 0},
        {"nothing after ->",         "say(1) ->\n",            "", assign, 1},
        {"invalid capture name",     "say(1) -> 9x\n",         "", assign, 1},
        {"-> inside quotes",         "say(\"a->b\")\n",        "", assign, 1},
        {"escaped arrow",            "say(\"a-\\>b\")\n",      "a->b\n", "", 0},
        {"two captures",             "say(1) -> x -> y\n",     "", assign, 1},
        {"comment after capture",    "say(1) -> x # note\n",   "", assign, 1},
        {"capture alone",            "-> x\n",                 "", syntax, 1},
        {"assignment syntax",        "x = say(1)\n",           "", syntax, 1},
        {"no parentheses",           "say 1\n",                "", syntax, 1},
        {"no closing parenthesis",   "say(1\n",                "", syntax, 1},
        {"reversed parentheses",     "say)1(\n",               "", syntax, 1},
        {") before any (",           "say)1\n",                "", syntax, 1},
        {"only a )",                 "x)\n",                   "", syntax, 1},
        {"no command name",          "(1)\n",                  "", syntax, 1},
        {"blank before (",           "say (1)\n",              "1\n", "", 0},
        {"blanks inside",            "say( 1 )\n",             "1\n", "", 0},
        {"inner parentheses",        "say(\"(a)\")\n",         "(a)\n", "", 0},
        {"two statements on a line", "say(1); say(2)\n",       "",
         "Line 1: unknown or unsupported value: 1); say(2\n", 1},
        {"stop refuses a capture",   "stop() -> x\n",          "",
         "Line 1: command 'stop' does not return a capturable value in the native kernel\n", 1},
        {"comment does nothing",     "comment(free text, \"even quotes)\nsay(1)\n", "1\n", "", 0},
        {"arrow inside comment",     "comment(a -> b)\n",      "", assign, 1},
        {"comment refuses capture",  "comment(x) -> y\n",      "",
         "Line 1: command 'comment' does not return a capturable value in the native kernel\n", 1},
        {"unknown command",          "print(1)\n",             "",
         "Line 1: command 'print' is not implemented by the native kernel yet\n", 1},
        {"capture rule comes first", "print(1) -> x\n",        "",
         "Line 1: command 'print' does not return a capturable value in the native kernel\n", 1},
        {"command names are exact",  "Say(1)\n",               "",
         "Line 1: command 'Say' is not implemented by the native kernel yet\n", 1},
        {"write_file refuses capture", "write_file(\"a.txt\", \"x\") -> r\n", "",
         "Line 1: command 'write_file' does not return a capturable value in the native kernel\n", 1},
    };
    // clang-format on
    expect_programs(cases);
}

// Only say, get, read_file and file_exists have a result. Every other command refuses a
// capture before it runs: none of these touches "out" or the variable x.
TEST(Statement, CommandsWithoutAResultRefuseACapture) {
    const char *statements[] = {
        "set(x, 1)",
        "store(x, 1)",
        "delete(x)",
        "increment(x)",
        "decrement(x)",
        "write_file(\"out\", \"x\")",
        "copy_file(\"in\", \"out\")",
        "rename_file(\"in\", \"out\")",
        "create_folder(\"out\")",
        "stop()",
        "comment(x)",
    };
    for (const char *statement : statements) {
        SCOPED_TRACE(statement);
        Sandbox box;
        box.write("in", "data");
        std::string name(statement, strchr(statement, '(') - statement);
        RunResult r = box.run("set(x, 5)\n" + std::string(statement) + " -> y\nsay(x)\n");
        EXPECT_EQ("", r.out);
        EXPECT_EQ("Line 2: command '" + name +
                      "' does not return a capturable value in the native kernel\n",
                  r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_FALSE(box.exists("out"));
        EXPECT_FALSE(box.exists(".pellux_store.json"));
        EXPECT_EQ("data", box.read("in"));
    }
}

TEST(Statement, NameLengthBoundaries) {
    const std::string n127 = line_of(127, 'c');
    const std::string n128 = line_of(128, 'c');
    // clang-format off
    const ProgramCase cases[] = {
        {"127-byte command", n127 + "()\n", "",
         "Line 1: command '" + n127 + "' is not implemented by the native kernel yet\n", 1},
        {"128-byte command", n128 + "()\n", "",
         "Line 1: unsupported syntax in native kernel\n", 1},
        {"127-byte capture", "say(1) -> " + n127 + "\nsay(" + n127 + ")\n", "1\n", "", 0},
        {"128-byte capture", "say(1) -> " + n128 + "\n", "",
         "Line 1: result assignment expects a variable name after ->\n", 1},
    };
    // clang-format on
    expect_programs(cases);
}
