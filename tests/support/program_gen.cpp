// program_gen.cpp - random Pellux programs that touch no file and store nothing.
#include "program_gen.h"

#include <cstddef>

namespace {

using Rng = std::mt19937_64;

size_t pick(Rng &rng, size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

bool chance(Rng &rng, int percent) {
    return (int)pick(rng, 100) < percent;
}

template <size_t N>
const char *one_of(Rng &rng, const char *const (&choices)[N]) {
    return choices[pick(rng, N)];
}

// A few names, so that later lines meet the variables of earlier ones: t and f, which an
// argument never reads; words that strtod reads (inf, e5); a command's name.
const char *const NAMES[] = {"a", "b", "c", "x", "n", "t", "f", "_v", "true", "inf", "e5", "say"};

std::string name(Rng &rng) {
    if (chance(rng, 2)) return std::string(chance(rng, 50) ? 127 : 128, 'n');
    return one_of(rng, NAMES);
}

// Blanks that trimming takes away around an argument.
std::string pad(Rng &rng) {
    if (!chance(rng, 15)) return "";
    return one_of(rng, {" ", "  ", "\t", " \t"});
}

// Arguments: quoted strings with escapes, booleans, numbers at the edges of what a double
// and "%lld" hold, names, and texts that no value decodes.
std::string value(Rng &rng) {
    static const char *const LITERALS[] = {
        "\"hi\"",
        "\"\"",
        "\"a, b\"",
        "\"a\\\"b\"",
        "\"tab\\there\"",
        "\"x\\\\\"",
        "\"a\"b\"",
        "\"12\"",
        "\" 12\"",
        "\"12 \"",
        "\"-\\>\"",
        "\"\\q\"",
        "t",
        "f",
        "0",
        "41",
        "-1",
        "2.5",
        "+7",
        ".5",
        "1e3",
        "0x10",
        "-0",
        "007",
        "0.1",
        "1e15",
        "1e16",
        "1e300",
        "9007199254740993",
        "9223372036854775807",
        "-9223372036854775808",
        "1.7976931348623157e308",
    };
    static const char *const BAD[] = {
        "",     "   ", "1 2",   "x y",    "\"abc", "\"",  "12abc",
        "-inf", "1,2", "1e999", "1e-999", "nan",   "(1)", "\"a\" \"b\"",
    };
    int kind = (int)pick(rng, 100);
    if (kind < 40) return pad(rng) + one_of(rng, LITERALS) + pad(rng);
    if (kind < 75) return pad(rng) + name(rng) + pad(rng);
    if (kind < 90) return one_of(rng, BAD);
    // Quoted strings at the limits: 4095 decoded bytes fit, 4096 do not; a set's value
    // part may hold 4095 bytes as written, quotes included.
    static const size_t LONG[] = {4093, 4094, 4095, 4096};
    return "\"" + std::string(LONG[pick(rng, 4)], 'q') + "\"";
}

std::string capture(Rng &rng) {
    if (!chance(rng, 30)) return "";
    static const char *const FORMS[] = {" -> ", "->", " ->\t"};
    std::string c = one_of(rng, FORMS);
    if (chance(rng, 10)) return c + one_of(rng, {"", "9x", "a b", "x -> y", "x # note"});
    return c + name(rng);
}

// Commands that would touch a file, with arguments that fail before any file is opened.
std::string file_command(Rng &rng) {
    static const char *const ONE[] = {"read_file", "file_exists", "create_folder"};
    static const char *const TWO[] = {"write_file", "copy_file", "rename_file"};
    static const char *const NEVER[] = {"1e999", "\"abc", "x y", "", "-inf", "1 2"};
    if (chance(rng, 50)) return std::string(one_of(rng, ONE)) + "(" + one_of(rng, NEVER) + ")";
    std::string cmd = one_of(rng, TWO);
    if (chance(rng, 40)) return cmd + "(\"a.txt\")";  // no comma
    if (chance(rng, 50)) return cmd + "(" + one_of(rng, NEVER) + ", \"b.txt\")";
    return cmd + "(\"a.txt\", " + one_of(rng, NEVER) + ")";
}

std::string statement(Rng &rng) {
    static const char *const MALFORMED[] = {
        "say 1",
        "say(1",
        "say)1(",
        "(1)",
        "say(1) junk",
        "say(1) # note",
        "-> x",
        "x = say(1)",
        "say(1); say(2)",
        "print(1)",
        "Say(1)",
        "print(1) -> x",
        "stop() -> x",
        "set(a, 1) -> b",
        "comment(a -> b)",
        "comment(x) -> y",
        "say (1)",
        "say( 1 )",
        "9say(1)",
        "say(\"a->b\")",
    };
    int kind = (int)pick(rng, 100);
    if (kind < 20) return "say(" + value(rng) + ")" + capture(rng);
    if (kind < 28) return "get(" + value(rng) + ")" + capture(rng);
    if (kind < 48) {
        if (chance(rng, 10))
            return std::string("set(") + one_of(rng, {"x", "x 1", "\"x\", 1", ", 1", "x,"}) + ")";
        return "set(" + pad(rng) + name(rng) + "," + pad(rng) + value(rng) + ")";
    }
    if (kind < 54) return "delete(" + (chance(rng, 80) ? name(rng) : value(rng)) + ")";
    if (kind < 68) {
        std::string cmd = chance(rng, 60) ? "increment(" : "decrement(";
        return cmd + (chance(rng, 85) ? pad(rng) + name(rng) + pad(rng) : value(rng)) + ")";
    }
    if (kind < 70) return std::string("stop(") + one_of(rng, {"", "now", "\"x\""}) + ")";
    if (kind < 74) return std::string("comment(") + one_of(rng, {"free text", "", "a, b"}) + ")";
    if (kind < 80) return file_command(rng);
    return one_of(rng, MALFORMED);
}

std::string line(Rng &rng) {
    int kind = (int)pick(rng, 1000);
    if (kind < 40) return "";
    if (kind < 60) return one_of(rng, {"# a comment", "   # note", "#!/usr/bin/env pellux", "  "});
    if (kind < 80) {
        return one_of(rng, {"import(core)", "  import(files)  ", "import(net)", "import( core )",
                            "import (core)", "import(core) # x", "import(core) -> x"});
    }
    if (kind < 84) return "say(\"" + std::string(8190 - 7 + pick(rng, 3), 'L') + "\")";
    if (kind < 88) return "say(\"a" + std::string(1, '\0') + "b\")";
    return std::string(pick(rng, 8) == 0 ? "  " : "") + statement(rng);
}

// Lines that set enough variables to fill the table, with a few deletes among them.
void fill_table(Rng &rng, std::vector<std::string> *lines) {
    size_t count = 1020 + pick(rng, 10);
    for (size_t i = 0; i < count; i++) {
        lines->push_back("set(v" + std::to_string(i) + ", " + std::to_string(i) + ")\n");
        if (chance(rng, 1)) lines->push_back("delete(v" + std::to_string(pick(rng, i + 1)) + ")\n");
    }
}

}  // namespace

std::string random_program(Rng &rng) {
    std::vector<std::string> lines;
    if (chance(rng, 1)) fill_table(rng, &lines);
    size_t count = 1 + pick(rng, 30);
    for (size_t i = 0; i < count; i++)
        lines.push_back(line(rng) + (chance(rng, 10) ? "\r\n" : "\n"));
    std::string program = join_lines(lines);
    if (chance(rng, 10) && !program.empty()) program.pop_back();  // a last line without "\n"
    return program;
}

std::vector<std::string> split_lines(const std::string &program) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < program.size()) {
        size_t end = program.find('\n', start);
        end = end == std::string::npos ? program.size() : end + 1;
        lines.push_back(program.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string> &lines) {
    std::string program;
    for (const std::string &l : lines)
        program += l;
    return program;
}
