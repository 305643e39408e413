// End-to-end tests of the run loop and the statement syntax: the built binary on small
// program files, comparing standard output, standard error and the exit status.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
        {"NUL, then a last LF",    std::string("say(2)\nsay(1)\0junk\n", 19), "2\n",
         "Line 2: line exceeds native kernel limit\n", 1},
        {"NUL as the last byte",   std::string("say(1)\n\0", 8), "1\n", "", 0},
        {"NUL beyond a stop",      std::string("stop()\nsay(1)\0\n", 15), "", "", 0},
        {"program rewrites itself", "write_file(\"prog.pellux\", \"say(9)\")\nsay(1)\nsay(2)\n",
         "1\n2\n", "", 0},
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
        {"8189 bytes, CR and LF",    "say(1)\n" + comment_line(8189) + "\r\nsay(2)\n", "1\n2\n", "", 0},
        {"8190 bytes, CR and LF",    "say(1)\n" + comment_line(8190) + "\r\nsay(2)\n", "1\n", too_long, 1},
        {"8190 bytes, last line",    "say(1)\n" + comment_line(8190),                "1\n", "", 0},
        {"8191 bytes, last line",    "say(1)\n" + comment_line(8191),                "1\n", too_long, 1},
        {"8190-byte statement",      "say(\"" + line_of(4090) + "\")" + line_of(4093, ' ') + "\n",
         line_of(4090) + "\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

// A program much longer than any buffer a reader would use, of lines of every length up to
// the limit (CR LF endings, comments and blank lines among them), so that lines of every
// length start and end at every kind of place in the blocks the file is read in. Then
// the same with one line a byte too long, which must fail exactly there.
TEST(RunLoop, LinesOfEveryLengthAcrossReadBlocks) {
    std::mt19937 rng(7);
    std::string program;
    std::string out;
    size_t lines = 0;
    std::vector<size_t> starts;  // where each line begins
    while (program.size() < 600000) {
        starts.push_back(program.size());
        lines++;
        // Lengths before the newline: short ones mostly, the longest allowed often.
        size_t len = rng() % 4 == 0 ? 8190 : 1 + rng() % (rng() % 2 ? 40 : 8190);
        std::string eol = rng() % 5 == 0 ? "\r\n" : "\n";
        if (len < 3 + eol.size()) {
            program += std::string(len - 1, ' ') + "\n";  // blank
            continue;
        }
        const std::string number = std::to_string(lines);
        const unsigned kind = rng() % 3;
        std::string text = kind == 0   ? "say(" + number + ")"
                           : kind == 1 ? "  say(\"" + number + "\")"
                                       : "# " + number;
        size_t body = len + 1 - eol.size();  // the CR counts against the limit
        if (text.size() > body) {
            text = "#";
        } else if (kind != 2) {
            out += number + "\n";
        }
        program += text + std::string(body - text.size(), rng() % 2 ? ' ' : '\t') + eol;
    }
    Sandbox box;
    RunResult whole = box.run(program);
    EXPECT_EQ(out, whole.out);
    EXPECT_EQ("", whole.err);
    EXPECT_EQ(0, whole.status);
    // The last line without its newline, as long as allowed, right after the others.
    RunResult last = box.run(program + "say(\"end\")" + std::string(8190 - 11, ' '));
    EXPECT_EQ(out + "end\n", last.out);
    EXPECT_EQ(0, last.status);

    // The output of the lines in front of line `n` (0-based).
    auto said_before = [&](size_t n) {
        std::string said;
        for (size_t i = 0; i < n; i++) {
            std::string line = program.substr(starts[i], starts[i + 1] - starts[i]);
            size_t open = line.find("say(");
            if (open == std::string::npos) continue;
            std::string arg = line.substr(open + 4, line.find(')') - open - 4);
            said += (arg[0] == '"' ? arg.substr(1, arg.size() - 2) : arg) + "\n";
        }
        return said;
    };
    // A line a byte too long, or one whose text a NUL byte ends, in place of a random
    // line: the run fails right there.
    const std::string bad_lines[] = {comment_line(8191) + "\n", std::string("say(0)\0x\n", 9)};
    for (int round = 0; round < 6; round++) {
        size_t bad = 1 + rng() % (starts.size() - 1);
        SCOPED_TRACE("bad line " + std::to_string(bad + 1) + ", round " + std::to_string(round));
        RunResult r = box.run(program.substr(0, starts[bad]) + bad_lines[round % 2] + "say(0)\n");
        EXPECT_EQ(said_before(bad), r.out);
        EXPECT_EQ("Line " + std::to_string(bad + 1) + ": line exceeds native kernel limit\n",
                  r.err);
        EXPECT_EQ(1, r.status);
    }
    // The same NUL in the last line, without newline, only ends its text.
    size_t last_start = starts[starts.size() - 1];
    RunResult nul_last =
        box.run(program.substr(0, last_start) + std::string("say(\"end\")\0 junk", 16));
    EXPECT_EQ(said_before(starts.size() - 1) + "end\n", nul_last.out);
    EXPECT_EQ(0, nul_last.status);
}

// A program read from a pipe runs each line as soon as it has come, without waiting for
// a buffer to fill: here the writer sends the second line only after the first has run.
TEST(RunLoop, ProgramFromAPipeRunsLineByLine) {
    Sandbox box;
    const std::string fifo = box.path("fifo.pellux");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::atomic<bool> waited_out{false};
    std::thread writer([&] {
        FILE *f = fopen(fifo.c_str(), "w");
        if (!f) return;
        fputs("write_file(\"mark\", \"x\")\n", f);
        fflush(f);
        for (int i = 0; i < 1000 && !box.exists("mark"); i++)
            usleep(10000);
        waited_out = !box.exists("mark");
        fputs("say(2)\n", f);
        fclose(f);
    });
    RunResult r = box.run_args({"fifo.pellux"});
    writer.join();
    EXPECT_FALSE(waited_out) << "the first line did not run before the second was sent";
    EXPECT_EQ("2\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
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

// The command search looks only at names of the same first byte and length: names that
// share both with a command, or one of them, or that a command's name begins, are unknown.
TEST(Statement, NamesNearACommandAreUnknown) {
    const char *names[] = {
        "sat",        "sey",           "gat",          "stor",
        "stoq",       "stores",        "se",           "s",
        "incrementx", "increments",    "decrementi",   "read_filf",
        "rename_fil", "create_foldes", "file_existss", "commenT",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Sandbox box;
        RunResult r = box.run("say(1)\n" + std::string(name) + "(x)\nsay(2)\n");
        EXPECT_EQ("1\n", r.out);
        EXPECT_EQ("Line 2: command '" + std::string(name) +
                      "' is not implemented by the native kernel yet\n",
                  r.err);
        EXPECT_EQ(1, r.status);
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
