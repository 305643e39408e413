// Hostile program files: every byte value in each position where the parser makes a
// choice, binary garbage, and very long files. Whatever the bytes, a run must end by
// itself (no signal, no hang) with status 0, 1 or 2, write at most one line to standard
// error, and write none at all when it succeeds.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The program with its bytes outside printable ASCII shown as \xHH, for failure messages.
std::string shown(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 300)) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f ? std::string(1, (char)c) : std::string(hex);
    }
    return bytes.size() > 300 ? out + "..." : out;
}

void expect_sane(const RunResult &r, const std::string &program) {
    SCOPED_TRACE(shown(program));
    EXPECT_EQ(0, r.signal);
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "status " << r.status;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown(r.err);
    if (!r.err.empty()) {
        EXPECT_EQ('\n', r.err.back()) << shown(r.err);
    }
    if (r.status == 0) {
        EXPECT_EQ("", r.err);
    }
}

RunOptions short_timeout() {
    RunOptions opts;
    opts.timeout_seconds = 30;  // a hang shows as SIGALRM
    return opts;
}

// ---- every byte value in every position that matters ----

struct Position {
    const char *name;
    const char *program;  // each '@' stands for the byte under test
};

// Every line after a failing one is never read, so each position that can fail sits on
// the first line; the lines after it take the byte further when it passed.
// clang-format off
const Position POSITIONS[] = {
    {"before_command",  "@say(1)\n"},
    {"in_command",      "sa@y(1)\n"},
    {"before_paren",    "say@(1)\n"},
    {"variable_name",   "set(x@, 1)\nincrement(x@)\nsay(x@)\ndelete(x@)\n"},
    {"capture_name",    "say(1) -> x@\nsay(x@)\n"},
    {"bare_argument",   "say(@)\nset(v, @)\nget(@)\n"},
    {"quoted",          "say(\"a@b\")\nset(v, \"@\")\nsay(v)\n"},
    {"after_backslash", "say(\"a\\@b\")\nset(v, \"\\@\")\nsay(v)\n"},
    {"before_arrow",    "say(1)@->x\nsay(x)\n"},
    {"inside_arrow",    "say(1)-@>x\nsay(x)\n"},
    {"after_arrow",     "say(1)->@x\nsay(x)\n"},
    {"after_statement", "say(1)@\nsay(2)@"},
    {"import",          "import(core@)\n"},
    {"paths",           "write_file(\"f@\", \"x\")\nread_file(\"f@\")\ncopy_file(\"f@\", \"g@\")\n"
                        "rename_file(\"g@\", \"h@\")\nfile_exists(\"h@\")\ncreate_folder(\"d@\")\n"
                        "read_file(\"@\")\n"},
    {"store_value",     "store(k, \"@\")\ndelete(k)\nget(k)\n"},
};
// clang-format on

void PrintTo(const Position &p, std::ostream *os) {
    *os << p.name;
}

class EveryByte : public testing::TestWithParam<Position> {};

TEST_P(EveryByte, EndsCleanly) {
    const std::string tmpl = GetParam().program;
    for (int b = 0; b < 256; b++) {
        std::string program = tmpl;
        std::replace(program.begin(), program.end(), '@', (char)b);
        Sandbox box;
        expect_sane(box.run(program, short_timeout()), program);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, EveryByte, testing::ValuesIn(POSITIONS),
                         [](const testing::TestParamInfo<Position> &p) {
                             return std::string(p.param.name);
                         });

// The program path holds the byte too: it names the file and places the store beside it.
TEST(ProgramPath, EveryByte) {
    for (int b = 1; b < 256; b++) {  // NUL and '/' are the two bytes no file name holds
        if (b == '/') continue;
        std::string name = std::string("p") + (char)b + ".pellux";
        std::string program = "store(k, 1)\ndelete(k)\nget(k)\n";
        Sandbox box;
        box.write(name, program);
        RunResult r = box.run_args({name}, short_timeout());
        expect_sane(r, name);
        EXPECT_EQ("1\n", r.out) << shown(name);
    }
}

// ---- binary garbage ----

std::string random_bytes(std::mt19937 &rng, size_t len) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(len, '\0');
    for (char &c : s)
        c = (char)byte(rng);
    return s;
}

// Well-formed statements of random commands, arguments and captures, one line in twenty
// broken by a piece that the parser reacts to dropped in at random: most lines run, so a
// program gets far before one fails. No piece lets a line feed into a value (no \n
// escape, no path to the program or the store file, whose text holds line feeds): a
// message that quotes such a value rightly takes two lines.
std::string random_statements(std::mt19937 &rng, size_t lines) {
    struct Command {
        const char *name;
        int arity;     // 1 or 2
        bool by_name;  // the first argument is a variable name
        bool result;   // a capture is allowed
    };
    // clang-format off
    static const Command COMMANDS[] = {
        {"say", 1, false, true},        {"get", 1, false, true},
        {"read_file", 1, false, true},  {"file_exists", 1, false, true},
        {"set", 2, true, false},        {"store", 2, true, false},
        {"delete", 1, true, false},     {"increment", 1, true, false},
        {"decrement", 1, true, false},  {"write_file", 2, false, false},
        {"copy_file", 2, false, false}, {"rename_file", 2, false, false},
        {"create_folder", 1, false, false}, {"comment", 1, false, false},
    };
    // clang-format on
    static const std::vector<std::string> NAMES = {"x", "y", "n", "t"};
    static const std::vector<std::string> VALUES = {
        "x",        "y",         "n",     "1",     "-2.5e3",   "0x1A",        "t",
        "\"a, b\"", "\"f.txt\"", "\"d\"", "\".\"", "\"\\\"\"", "\"\xff\x01\""};
    static const std::vector<std::string> BREAKERS = {
        ",",  "\\",    "\"",  "(",    ")",
        "->", "#",     "{",   "}",    ":",
        "\t", "1e999", "inf", "\xff", std::string(1, '\0')};
    auto pick = [&rng](const std::vector<std::string> &from) -> const std::string & {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    std::uniform_int_distribution<size_t> command(0, std::size(COMMANDS) - 1);
    std::bernoulli_distribution capture(0.3);
    std::bernoulli_distribution broken(0.05);
    // Variables and a file for the statements to find.
    std::string s = "set(x, 1)\nset(y, \"f.txt\")\nset(n, 5)\nwrite_file(y, \"abc\")\n";
    for (size_t i = 0; i < lines; i++) {
        const Command &c = COMMANDS[command(rng)];
        std::string line = std::string(c.name) + "(" + pick(c.by_name ? NAMES : VALUES);
        if (c.arity == 2) line += ", " + pick(VALUES);
        line += ")";
        if (c.result && capture(rng)) line += " -> " + pick(NAMES);
        if (broken(rng)) {
            line.insert(std::uniform_int_distribution<size_t>(0, line.size())(rng), pick(BREAKERS));
        }
        s += line + "\n";
    }
    return s;
}

// Runs `n` programs from `make`, each of a size (bytes or lines) drawn up to `max_size`.
template <typename Make>
void run_random_programs(unsigned seed, int n, size_t max_size, Make make) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, max_size);
    for (int i = 0; i < n; i++) {
        std::string program = make(rng, size(rng));
        Sandbox box;
        expect_sane(box.run(program, short_timeout()), program);
    }
}

TEST(Garbage, RandomBytes) {
    run_random_programs(20240611, 24, 20000, random_bytes);
}

TEST(Garbage, RandomStatements) {
    run_random_programs(7, 48, 400, random_statements);
}

// ---- very long files ----

struct LongCase {
    const char *name;
    std::string program;
    std::string out;  // what the run prints
    int status;
};

TEST(Garbage, LongFiles) {
    std::string counting = "set(n, 0)\n";
    for (int i = 0; i < 100000; i++)
        counting += "increment(n)\n";
    std::string long_lines;
    for (int i = 0; i < 1000; i++)
        long_lines += "#" + std::string(8189, 'c') + "\n";
    // clang-format off
    const LongCase cases[] = {
        {"10 MiB, no newline",       std::string(10 << 20, 'x'),                   "",         1},
        {"1 MiB of NUL bytes",       std::string(1 << 20, '\0'),                   "",         1},
        {"a million blank lines",    std::string(1000000, '\n') + "say(1)\n",      "1\n",      0},
        {"1000 lines of 8190 bytes", long_lines + "say(2)\n",                      "2\n",      0},
        {"100000 statements",        counting + "say(n)\n",                        "100000\n", 0},
        {"an 8 MiB second line",     "say(3)\n" + std::string(8 << 20, '('),       "3\n",      1},
    };
    // clang-format on
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        RunResult r = box.run(c.program);
        expect_sane(r, c.name);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.status, r.status);
    }
}

}  // namespace
