// statement.cpp - the statement parser and the command table.
//
// A statement is `name(arguments)`, optionally followed by `-> variable`. The parser cuts
// the line in place: the capture name off at the first "->", the command name before the
// first '(', the argument text between that '(' and the last ')'. It finds all of them in
// one walk over the line. The capture rule is checked before the command is looked up,
// so it covers every name alike.
#include "pellux.h"

#include <cstring>

char source_path[PATH_SIZE];
unsigned long line_number;
int stopped;

static int cmd_stop(const char *, char *, char *) {
    stopped = 1;
    return 1;
}

static int cmd_comment(const char *, char *, char *) {
    return 1;
}

struct Command {
    char name[16];  // in the table itself, so that the search reads no pointer
    int (*run)(const char *cmd, char *args, char *result);
    int has_result;  // only these may name a capture variable
};

// In dispatch order; the first whole, case-sensitive match wins.
// clang-format off
static constexpr Command COMMANDS[] = {
    {"stop",          cmd_stop,          0},
    {"comment",       cmd_comment,       0},
    {"say",           cmd_say,           1},
    {"get",           cmd_get,           1},
    {"set",           cmd_set,           0},
    {"store",         cmd_store,         0},
    {"read_file",     cmd_read_file,     1},
    {"write_file",    cmd_write_file,    0},
    {"file_exists",   cmd_file_exists,   1},
    {"copy_file",     cmd_copy_file,     0},
    {"rename_file",   cmd_rename_file,   0},
    {"create_folder", cmd_create_folder, 0},
    {"delete",        cmd_delete,        0},
    {"increment",     cmd_step,          0},
    {"decrement",     cmd_step,          0},
};
// clang-format on

// 1 when the two texts are equal. Command names are short: a loop in place costs less
// than a call.
static int same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

constexpr size_t COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];

// For each first byte, the first command in the table that starts with it (or
// COMMAND_COUNT): the search starts there, since no command before it can match.
static constexpr struct FirstCommand {
    unsigned char at[256];
    constexpr FirstCommand() : at() {
        for (unsigned char &a : at)
            a = COMMAND_COUNT;
        for (size_t i = COMMAND_COUNT; i-- > 0;)
            at[(unsigned char)COMMANDS[i].name[0]] = (unsigned char)i;
    }
} FIRST_COMMAND;

static const Command *find_command(const char *name) {
    for (size_t i = FIRST_COMMAND.at[(unsigned char)name[0]]; i < COMMAND_COUNT; i++) {
        if (COMMANDS[i].name[0] == name[0] && same_text(COMMANDS[i].name, name))
            return &COMMANDS[i];
    }
    return nullptr;
}

// Letters, digits and '_', by byte value: the bytes a name is made of.
static const struct NameBytes {
    unsigned char is[256];
    constexpr NameBytes() : is() {
        for (int c = 0; c < 256; c++) {
            is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
        }
    }
} NAME_BYTES;

int parse_statement(char *line, size_t len, Statement *out) {
    char *end = line + len;
    // The command name runs from the start; white space may stand between it and the '('.
    // Anything else before the first '(' leaves no valid name, so then `open` stays empty.
    char *p = line;
    while (NAME_BYTES.is[(unsigned char)*p])
        p++;
    char *name_end = p;
    while (is_space((unsigned char)*p))
        p++;
    char *open = *p == '(' ? p : nullptr;
    // One walk on to the first "->", noting the last ')' before it. Neither a name byte
    // nor white space is '-', so no "->" stands before p.
    char *close = nullptr;
    char *arrow = nullptr;
    for (char *q = open ? open + 1 : p; q < end; q++) {
        if (*q == ')') {
            close = q;
        } else if (*q == '-' && q[1] == '>') {
            arrow = q;
            break;
        }
    }
    out->capture[0] = '\0';
    char *stmt_end = end;
    if (arrow) {
        // The line is trimmed, so the capture name runs to its end.
        char *name = arrow + 2;
        while (is_space((unsigned char)*name))
            name++;
        size_t name_len = (size_t)(end - name);
        if (name_len >= NAME_SIZE || !valid_name(name)) return PARSE_BAD_CAPTURE;
        memcpy(out->capture, name, name_len + 1);
        stmt_end = arrow;
        while (stmt_end > line && is_space((unsigned char)stmt_end[-1]))
            stmt_end--;
    }
    // The last ')' must end the statement and the name before the '(' must be valid.
    size_t name_len = (size_t)(name_end - line);
    if (!open || !close || close + 1 != stmt_end || name_len == 0 || name_len >= NAME_SIZE ||
        (line[0] >= '0' && line[0] <= '9')) {
        return PARSE_BAD_SYNTAX;
    }
    *name_end = '\0';
    *close = '\0';
    out->name = line;
    out->args = open + 1;
    return PARSE_OK;
}

int execute_statement(char *line, size_t len) {
    Statement st;
    int parsed = parse_statement(line, len, &st);
    if (parsed == PARSE_BAD_CAPTURE) {
        report("Line %lu: result assignment expects a variable name after ->\n", line_number);
        return 0;
    }
    if (parsed == PARSE_BAD_SYNTAX) {
        report("Line %lu: unsupported syntax in native kernel\n", line_number);
        return 0;
    }
    const Command *cmd = find_command(st.name);
    if (st.capture[0] != '\0' && !(cmd && cmd->has_result)) {
        report("Line %lu: command '%s' does not return a capturable value in the native kernel\n",
               line_number, st.name);
        return 0;
    }
    if (!cmd) {
        report("Line %lu: command '%s' is not implemented by the native kernel yet\n", line_number,
               st.name);
        return 0;
    }
    if (st.capture[0] == '\0') return cmd->run(cmd->name, st.args, nullptr);
    char result[VALUE_SIZE];
    return cmd->run(cmd->name, st.args, result) && set_variable(st.capture, result);
}
