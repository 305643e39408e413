// End-to-end tests of values and variables: say, set, delete, increment and decrement, the
// text a failed say shows, and the variable table running full. Each case runs the built
// binary on a small program and compares standard output, standard error and the status.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The default fill is a letter because the result serves both as string contents and as a variable
// name, which may not start with a digit.
std::string repeat(size_t n, char c = 'a') {
    return std::string(n, c);
}

// `set(v0, 0)` .. `set(v<n-1>, 0)`, one a line.
std::string set_many(size_t n) {
    std::string program;
    for (size_t i = 0; i < n; i++)
        program += "set(v" + std::to_string(i) + ", 0)\n";
    return program;
}

// Holds the message without its "Line N: " prefix but with the line feed, because standard error
// is compared whole.
const char SET_USAGE[] = "set expects set(valid_name, literal_or_existing_variable)\n";

}  // namespace

TEST(Say, PrintsDecodedValues) {
    // clang-format off
    const ProgramCase cases[] = {
        {"empty string",          "say(\"\")\n",                    "\n",            "", 0},
        {"boolean letters",       "say(t)\nsay(f)\n",               "true\nfalse\n", "", 0},
        {"whole text is one value", "say(\"a\", \"b\")\n",          "a\", \"b\n",    "", 0},
        {"number as written",     "say( 12 )\nsay(+1.50)\nsay(0x10)\nsay(-0)\nsay(.5)\n",
         "12\n+1.50\n0x10\n-0\n.5\n", "", 0},
        {"escapes",               "say(\"a\\nb\\tc\\\\d\\\"e\\qf\\rg\")\n",
         "a\nb\tc\\d\"eqfrg\n", "", 0},
        {"backslash before close", "say(\"abc\\\")\n",             "abc\\\n",       "", 0},
        {"inner quote",           "say(\"a\"b\")\n",                "a\"b\n",        "", 0},
        {"variable named true",   "set(true, \"yes\")\nsay(true)\nsay(t)\n", "yes\ntrue\n", "", 0},
        {"variable named say",    "set(say, 1)\nsay(say)\n",        "1\n",           "", 0},
        {"names are case-sensitive", "set(x, 1)\nset(X, 2)\nsay(x)\nsay(X)\n", "1\n2\n", "", 0},
        {"capture prints nothing", "say(\"a\\tb\") -> x\nsay(x)\n", "a\tb\n",        "", 0},
        {"capture replaces",      "set(x, 1)\nsay(2) -> x\nsay(x)\n", "2\n",         "", 0},
        {"4095-byte string",      "say(\"" + repeat(4095) + "\")\n", repeat(4095) + "\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

TEST(Say, FailureShowsTheTextAsDecodingLeftIt) {
    // Ends in a blank of its own, so an argument with a leading blank shows two after the colon,
    // as in the " 1e999" row.
    const std::string bad = "unknown or unsupported value: ";
    // clang-format off
    const ProgramCase cases[] = {
        {"empty argument",        "say()\n",                 "", "Line 1: " + bad + "\n", 1},
        {"blanks only are kept",  "say(   )\n",              "", "Line 1: " + bad + "   \n", 1},
        {"leading kept, trailing cut", "say(  foo bar  )\n", "",
         "Line 1: " + bad + "  foo bar\n", 1},
        {"word true is a name",   "say(true)\n",             "", "Line 1: " + bad + "true\n", 1},
        {"two numbers",           "say(1, 2)\n",             "", "Line 1: " + bad + "1, 2\n", 1},
        {"out of range",          "say( 1e999\t)\n",         "", "Line 1: " + bad + " 1e999\n", 1},
        {"not finite",            "say(-inf)\n",             "", "Line 1: " + bad + "-inf\n", 1},
        {"unclosed string",       "say(\"abc )\n",           "", "Line 1: " + bad + "\"abc\n", 1},
        {"too long: no closing quote", "say( \"" + repeat(5000) + "\"  )\n", "",
         "Line 1: " + bad + " \"" + repeat(5000) + "\n", 1},
        {"4096 decoded bytes",    "say(\"" + repeat(4096) + "\")\n", "",
         "Line 1: " + bad + "\"" + repeat(4096) + "\n", 1},
        {"line number, output kept", "say(1)\n\nsay(gone)\nsay(2)\n", "1\n",
         "Line 3: " + bad + "gone\n", 1},
    };
    // clang-format on
    expect_programs(cases);
}

// Pairs of rows fix both limits from each side: a name of 127 bytes passes and 128 is refused, and
// 4093 bytes between quotes pass while 4094 are refused. That is tighter than say, which takes
// 4095. In the escape row \q and 4092 letters make 4094 written bytes, so it is refused although
// it would decode to 4093. Every kind of refusal gives the same usage text, an unknown variable
// included.
TEST(Set, AcceptsAndRefuses) {
    // One operand has to be a std::string, since two character arrays cannot be joined with +.
    const std::string usage = std::string("Line 2: ") + SET_USAGE;
    // Line 1 of every case sets x, so a refusal on line 2 shows the message there.
    // clang-format off
    const ProgramCase cases[] = {
        {"quoted value",          "set(x, \"hi\")\nsay(x)\n",         "hi\n",   "", 0},
        {"copy of a variable",    "set(x, 1)\nset(y, x)\nsay(y)\n",   "1\n",    "", 0},
        {"comma inside quotes",   "set(x, 1)\nset(x, \"a, b\")\nsay(x)\n", "a, b\n", "", 0},
        {"blanks around parts",   "set(x, 1)\nset(  y  ,  \"v\"  )\nsay(y)\n", "v\n", "", 0},
        {"itself",                "set(x, 5)\nset(x, x)\nsay(x)\n",   "5\n",    "", 0},
        {"127-byte name",
         "set(x, 1)\nset(" + repeat(127) + ", 2)\nsay(" + repeat(127) + ")\n",
         "2\n", "", 0},
        {"4093 bytes in quotes",  "set(x, 1)\nset(y, \"" + repeat(4093) + "\")\nsay(y)\n",
         repeat(4093) + "\n", "", 0},
        {"quoted name",           "set(x, 1)\nset(\"y\", 1)\n",       "", usage, 1},
        {"no comma",              "set(x, 1)\nset(y)\n",              "", usage, 1},
        {"blank for comma",       "set(x, 1)\nset(y 1)\n",            "", usage, 1},
        {"empty name",            "set(x, 1)\nset(, 1)\n",            "", usage, 1},
        {"empty value",           "set(x, 1)\nset(y,)\n",             "", usage, 1},
        {"invalid name",          "set(x, 1)\nset(9y, 1)\n",          "", usage, 1},
        {"third argument",        "set(x, 1)\nset(y, 1, 2)\n",        "", usage, 1},
        {"unknown variable",      "set(x, 1)\nset(y, z)\n",           "", usage, 1},
        {"128-byte name",         "set(x, 1)\nset(" + repeat(128) + ", 2)\n", "", usage, 1},
        {"4094 bytes in quotes",  "set(x, 1)\nset(y, \"" + repeat(4094) + "\")\n", "", usage, 1},
        // The limit counts the text as written: this one decodes to 4093 bytes.
        {"escape counts two",     "set(x, 1)\nset(y, \"\\q" + repeat(4092) + "\")\n", "", usage, 1},
    };
    // clang-format on
    expect_programs(cases);
}

// Deleting a name that is not there succeeds, whereas an argument that is not a name stops the
// program. The 300-byte name counts as merely missing: set refuses names past 127 bytes, so no
// such variable can exist. After a delete, say and increment fail with different messages, and the
// name can be set again.
TEST(Delete, RemovesAndRefuses) {
    const std::string usage = "Line 1: delete expects a variable name\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"then say fails",        "set(x, 1)\ndelete(x)\nsay(x)\n",  "",
         "Line 3: unknown or unsupported value: x\n", 1},
        {"then increment fails",  "set(x, 1)\ndelete( x )\nincrement(x)\n", "",
         "Line 3: unknown variable 'x'\n", 1},
        {"then set again",        "set(x, 1)\ndelete(x)\nset(x, 2)\nsay(x)\n", "2\n", "", 0},
        {"missing is no error",   "delete(nosuch)\nsay(1)\n",         "1\n",    "", 0},
        {"name past 127 bytes",   "delete(" + repeat(300) + ")\nsay(1)\n", "1\n", "", 0},
        {"quoted",                "delete(\"x\")\n",                  "", usage, 1},
        {"empty",                 "delete()\n",                       "", usage, 1},
        {"two words",             "delete(x y)\n",                    "", usage, 1},
    };
    // clang-format on
    expect_programs(cases);
}

// A whole result that fits a signed 64-bit integer prints all its digits; others print with up to
// 15 significant digits. So 1e15 steps to 1000000000000001, while 2^63, one past that range,
// prints as 9.22337203685478e+18 and -2^63 still prints in full. Above 2^53 neighbouring doubles
// are at least 2 apart, so a step of 1 can vanish: 1e16 + 1 is a tie that rounds to the even
// neighbour, 1e16 itself.
TEST(Step, Results) {
    struct StepCase {
        // Pasted into the program as it stands, so a string has to bring its own quotes. In the "
        // 12" row they keep the leading blank, which set would otherwise drop.
        const char *start;  // the value as set() writes it
        const char *cmd;
        // The exact text that say prints, without its line feed.
        const char *want;
    };
    // clang-format off
    const StepCase cases[] = {
        {"41",                       "increment", "42"},
        {"-1",                       "increment", "0"},
        {"2.5",                      "increment", "3.5"},
        {"2.50",                     "increment", "3.5"},
        {"+7",                       "increment", "8"},
        {"0x10",                     "increment", "17"},
        {"\" 12\"",                  "increment", "13"},  // blanks in front pass strtod
        {"0.1",                      "increment", "1.1"},
        {"0.1",                      "decrement", "-0.9"},
        {"1e15",                     "increment", "1000000000000001"},
        {"1e16",                     "increment", "10000000000000000"},
        {"1e16",                     "decrement", "10000000000000000"},
        {"1e300",                    "increment", "1e+300"},
        {"1e300",                    "decrement", "1e+300"},
        {"9007199254740993",         "increment", "9007199254740992"},  // reads as 2^53
        {"9007199254740993",         "decrement", "9007199254740991"},
        {"9223372036854775807",      "increment", "9.22337203685478e+18"},  // reads as 2^63
        {"9223372036854775807",      "decrement", "9.22337203685478e+18"},
        {"-9223372036854775808",     "increment", "-9223372036854775808"},
        {"-9223372036854775808",     "decrement", "-9223372036854775808"},
        {"1.7976931348623157e308",   "increment", "1.79769313486232e+308"},
        {"9223372036854774784",      "increment", "9223372036854774784"},  // 2^63 - 1024
        {"9223372036854774784",      "decrement", "9223372036854774784"},
        // The sum lies 2^-100 past the half-way point between two doubles: rounded once,
        // it goes up; rounded first to the 64 bits of an x87 register, it lands on that
        // point and goes to the even double below, which prints as 1.
        {"4.996003610813205e-15",    "increment", "1.00000000000001"},
        {"-4.996003610813205e-15",   "decrement", "-1.00000000000001"},
    };
    // clang-format on
    for (const StepCase &c : cases) {
        // All rows share the checks below, so a failure needs the command and start value to tell
        // which row it came from.
        SCOPED_TRACE(std::string(c.cmd) + " " + c.start);
        Sandbox box;
        // For 2.50 and increment the program is set(x, 2.50), increment(x), say(x), and it must
        // print 3.5: the spelling of the start value does not survive a step.
        RunResult r = box.run(std::string("set(x, ") + c.start + ")\n" + c.cmd + "(x)\nsay(x)\n");
        EXPECT_EQ(std::string(c.want) + "\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
}

TEST(Step, Refusals) {
    const std::string not_numeric = "Line 2: variable 'x' is not numeric\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"blank after the number", "set(x, \"12 \")\nincrement(x)\n", "", not_numeric, 1},
        {"empty value",           "set(x, \"\")\ndecrement(x)\n",     "", not_numeric, 1},
        {"word",                  "set(x, \"abc\")\nincrement(x)\n",  "", not_numeric, 1},
        {"boolean text",          "set(x, t)\nincrement(x)\n",        "", not_numeric, 1},
        {"inf",                   "set(x, \"inf\")\nincrement(x)\n",  "", not_numeric, 1},
        {"nan",                   "set(x, \"nan\")\ndecrement(x)\n",  "", not_numeric, 1},
        {"out of range",          "set(x, \"1e999\")\nincrement(x)\n", "", not_numeric, 1},
        {"underflow",             "set(x, \"1e-400\")\nincrement(x)\n", "", not_numeric, 1},
        {"past the largest double", "set(x, 1.7976931348623157e308)\nincrement(x)\nincrement(x)\n",
         "", "Line 3: variable 'x' is not numeric\n", 1},
        {"unknown variable",      "increment( x )\n",                 "",
         "Line 1: unknown variable 'x'\n", 1},
        {"quoted name",           "increment(\"x\")\n",               "",
         "Line 1: increment expects a variable name\n", 1},
        {"number for a name",     "decrement(1)\n",                   "",
         "Line 1: decrement expects a variable name\n", 1},
        {"variable named t",      "set(t, 5)\nincrement(t)\ndecrement(t)\ndecrement(t)\nsay(t)\n",
         "true\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

// Only a name not yet in the table needs a slot, so with 1024 variables set, assigning or
// capturing into an existing one still works. One delete frees exactly one slot: after
// delete(v500), extra fits and more is refused, with the output printed in between kept.
TEST(VariableTable, FullThenDeleteMakesRoom) {
    const std::string full = set_many(1024);  // lines 1 to 1024
    // Unlike the other errors expected here, this one carries no line number.
    const std::string table_full = "Variable table is full\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"1024 fit",              full + "say(v1023)\n",               "0\n", "", 0},
        {"set of a new name",     full + "set(extra, 1)\n",            "", table_full, 1},
        {"set of an existing name", full + "set(v7, 9)\nsay(v7)\n",    "9\n", "", 0},
        {"say captured",          full + "say(1) -> extra\n",          "", table_full, 1},
        {"file_exists captured",  full + "file_exists(\"prog.pellux\") -> extra\n", "",
         table_full, 1},
        {"captured into an existing name", full + "say(\"c\") -> v3\nsay(v3)\n", "c\n", "", 0},
        {"delete makes room",     full + "delete(v500)\nset(extra, 1)\nsay(extra)\nset(more, 2)\n",
         "1\n", table_full, 1},
        {"a capture takes the freed slot", full + "delete(v0)\nsay(2) -> extra\nsay(extra)\n",
         "2\n", "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

// 1000 variables, a run of deletes in the middle, then new names until the table is full:
// every variable reads back its own value, the new names fit exactly in the freed slots
// and the 24 never used, and a deleted name is gone.
TEST(VariableTable, ThousandVariablesThroughDeletesAndNewNames) {
    std::string program;
    std::string out;
    // Counts the program's lines as they are added, because the message in `gone` needs the number
    // of the line that follows them.
    size_t lines = 0;
    for (int i = 0; i < 1000; i++, lines++)
        program += "set(v" + std::to_string(i) + ", " + std::to_string(i * 3) + ")\n";
    int freed = 0;
    // Removes v300, v303 and so on up to v699, which is 134 names.
    for (int i = 300; i < 700; i += 3, lines++, freed++)
        program += "delete(v" + std::to_string(i) + ")\n";
    // 134 freed slots and the 24 never used make 158 new names, which fill the table exactly.
    const int fresh = freed + 1024 - 1000;  // the table holds 1024
    for (int j = 0; j < fresh; j++, lines++)
        program += "set(n" + std::to_string(j) + ", \"new " + std::to_string(j) + "\")\n";
    for (int i = 0; i < 1000; i++) {
        // Must pick out the same names as the delete loop: 300 is a multiple of 3, so its steps of
        // 3 hit just the multiples of 3 in the range. A skipped name adds no line, which is why
        // `lines` is raised in the body here and not in the loop header.
        if (i >= 300 && i < 700 && i % 3 == 0) continue;
        program += "say(v" + std::to_string(i) + ")\n";
        out += std::to_string(i * 3) + "\n";
        lines++;
    }
    for (int j = 0; j < fresh; j++, lines++) {
        program += "say(n" + std::to_string(j) + ")\n";
        out += "new " + std::to_string(j) + "\n";
    }
    const std::string gone =
        "Line " + std::to_string(lines + 1) + ": unknown or unsupported value: v303\n";
    // clang-format off
    const ProgramCase cases[] = {
        {"full after the freed slots", program + "set(one_more, 1)\n", out,
         "Variable table is full\n", 1},
        {"a deleted name is gone",    program + "say(v303)\n", out, gone, 1},
        {"one more delete, one more name",
         program + "delete(n5)\nset(one_more, 7)\nsay(one_more)\nsay(v999)\n", out + "7\n2997\n",
         "", 0},
    };
    // clang-format on
    expect_programs(cases);
}

// The number texts of tests/data/number_texts.txt, which every build must read alike, on
// any processor and C library: as an argument, by increment, and by the store's writer.
// The page's tests run the same table under WASI.
TEST(Numbers, SharedTable) {
    std::ifstream in(PELLUX_NUMBER_TEXTS);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The first tab parts the text from its class. A row without one ends the whole test here,
        // before the substr calls could use a position that was not found.
        size_t tab = line.find('\t');
        ASSERT_NE(std::string::npos, tab) << line;
        std::string text = line.substr(0, tab), cls = line.substr(tab + 1);
        SCOPED_TRACE(text.substr(0, 60) + " (" + cls + ")");
        rows++;
        Sandbox box;
        RunResult r = box.run("store(k, \"" + text + "\")\nsay(" + text + ")\n");
        // Quoting lets set take the text as a string, which leaves the judgement to increment.
        RunResult step = box.run("set(v, \"" + text + "\")\nincrement(v)\n");
        if (cls == "number") {
            // say repeats a number as written, so even an unusual spelling must come back
            // unchanged.
            EXPECT_EQ(text + "\n", r.out);
            // The two runs' errors are joined so that one check covers both.
            EXPECT_EQ("", r.err + step.err);
            EXPECT_EQ(0, r.status + step.status);
            continue;
        }
        EXPECT_EQ("Line 2: unknown or unsupported value: " + text + "\n", r.err);
        EXPECT_EQ("Line 2: variable 'v' is not numeric\n", step.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(1, step.status);
        // Out of range, or not a number to its end: stored as a string.
        if (cls != "word") {
            EXPECT_NE(std::string::npos,
                      box.read(".pellux_store.json").find("\"k\": \"" + text + "\""));
        }
    }
    // If the table cannot be opened the loop body never runs and nothing above would fail; the row
    // count catches that, and a table cut short as well.
    EXPECT_GT(rows, 40) << "cannot read " << PELLUX_NUMBER_TEXTS;
}
