// statement.cpp - the statement parser and the command table.
//
// A statement is `name(arguments)`, optionally followed by `-> variable`. The parser cuts
// the line in place: the capture name off at the first "->", the command name before the
// first '(', the argument text between that '(' and the last ')'. The capture rule is
// checked before the command is looked up, so it covers every name alike.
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
    const char *name;
    int (*run)(const char *cmd, char *args, char *result);
    int has_result;  // only these may name a capture variable
};

// In dispatch order; the first whole, case-sensitive match wins.
// clang-format off
static const Command COMMANDS[] = {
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

static const Command *find_command(const char *name) {
    for (const Command &c : COMMANDS) {
        // The first byte rules out most names before the call; the order is unchanged.
        if (c.name[0] == name[0] && strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

// Cuts `-> variable` off the line, if there is one, and checks the name. 1 with the
// capture name in `capture` (empty when there is none), 0 when the name is missing,
// invalid or too long.
static int cut_capture(char *line, char *capture) {
    char *arrow = strstr(line, "->");
    if (!arrow) return 1;
    *arrow = '\0';
    char *name = trim(arrow + 2);
    size_t len = strlen(name);
    if (len >= NAME_SIZE || !valid_name(name)) return 0;
    memcpy(capture, name, len + 1);
    return 1;
}

int execute_statement(char *line) {
    char capture[NAME_SIZE] = {};
    if (!cut_capture(line, capture)) {
        report("Line %lu: result assignment expects a variable name after ->\n", line_number);
        return 0;
    }
    char *stmt = trim(line);
    char *open = strchr(stmt, '(');
    char *close = strrchr(stmt, ')');
    if (!open || !close || close < open || *trim(close + 1) != '\0') {
        report("Line %lu: unsupported syntax in native kernel\n", line_number);
        return 0;
    }
    *open = '\0';
    *close = '\0';
    char *name = trim(stmt);
    char *args = open + 1;
    if (!valid_name(name) || strlen(name) >= NAME_SIZE || strlen(args) >= LINE_SIZE) {
        report("Line %lu: unsupported syntax in native kernel\n", line_number);
        return 0;
    }
    const Command *cmd = find_command(name);
    if (capture[0] != '\0' && !(cmd && cmd->has_result)) {
        report("Line %lu: command '%s' does not return a capturable value in the native kernel\n",
               line_number, name);
        return 0;
    }
    if (!cmd) {
        report("Line %lu: command '%s' is not implemented by the native kernel yet\n", line_number,
               name);
        return 0;
    }
    if (capture[0] == '\0') return cmd->run(cmd->name, args, nullptr);
    char result[VALUE_SIZE];
    return cmd->run(cmd->name, args, result) && set_variable(capture, result);
}
