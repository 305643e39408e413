// statement.cpp - the statement parser and the command table.
//
// A statement is `name(arguments)`, optionally followed by `-> variable`. The parser cuts
// the line in place: the capture name off at the first "->", the command name before the
// first '(', the argument text between that '(' and the last ')'. The name and the '('
// are found in one walk, the "->" with memchr; the ')' must be the statement's last byte,
// so it is only checked there. The capture rule is checked before the command is looked
// up, so it covers every name alike.
#include "pellux.h"

#include <cstring>

char source_path[PATH_SIZE];
unsigned long line_number;
int stopped;
const char *fault_at;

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
    int id;          // its CommandId, which is its place in the table
};

// In dispatch order; the first whole, case-sensitive match wins.
// clang-format off
static constexpr Command COMMANDS[] = {
    {"stop",          cmd_stop,          0, CMD_STOP},
    {"comment",       cmd_comment,       0, CMD_COMMENT},
    {"say",           cmd_say,           1, CMD_SAY},
    {"get",           cmd_get,           1, CMD_GET},
    {"set",           cmd_set,           0, CMD_SET},
    {"store",         cmd_store,         0, CMD_STORE},
    {"read_file",     cmd_read_file,     1, CMD_READ_FILE},
    {"write_file",    cmd_write_file,    0, CMD_WRITE_FILE},
    {"file_exists",   cmd_file_exists,   1, CMD_FILE_EXISTS},
    {"copy_file",     cmd_copy_file,     0, CMD_COPY_FILE},
    {"rename_file",   cmd_rename_file,   0, CMD_RENAME_FILE},
    {"create_folder", cmd_create_folder, 0, CMD_CREATE_FOLDER},
    {"delete",        cmd_delete,        0, CMD_DELETE},
    {"increment",     cmd_step,          0, CMD_INCREMENT},
    {"decrement",     cmd_step,          0, CMD_DECREMENT},
};
// clang-format on

constexpr size_t COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];
static_assert(COMMAND_COUNT == CMD_COUNT, "every command has its id");
static constexpr bool ids_in_order() {
    for (size_t i = 0; i < COMMAND_COUNT; i++) {
        if (COMMANDS[i].id != (int)i) return false;
    }
    return true;
}
static_assert(ids_in_order(), "a command's id is its place in the table");

// Where the search for a name starts and goes on: for each first byte, the first command
// in the table whose name starts with it; for each command, the next one whose name starts
// with the same byte (COMMAND_COUNT for none); and each name's length, so that only a name
// of the same length is compared. The search keeps the table's order.
static constexpr struct CommandIndex {
    unsigned char first[256];
    unsigned char next[COMMAND_COUNT];
    unsigned char len[COMMAND_COUNT];
    constexpr CommandIndex() : first(), next(), len() {
        for (unsigned char &f : first)
            f = COMMAND_COUNT;
        for (size_t i = COMMAND_COUNT; i-- > 0;) {
            unsigned char &head = first[(unsigned char)COMMANDS[i].name[0]];
            next[i] = head;
            head = (unsigned char)i;
            while (COMMANDS[i].name[len[i]] != '\0')
                len[i]++;
        }
    }
} COMMAND_INDEX;

// 1 when the `len` bytes at `a` and at `b` are equal. Command names are short: a loop in
// place costs less than a call of memcmp.
static int same_bytes(const char *a, const char *b, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}

// The command named by the `len` bytes at `name`, or nullptr.
static const Command *find_command(const char *name, size_t len) {
    for (size_t i = COMMAND_INDEX.first[(unsigned char)name[0]]; i < COMMAND_COUNT;
         i = COMMAND_INDEX.next[i]) {
        if (COMMAND_INDEX.len[i] == len && same_bytes(COMMANDS[i].name, name, len))
            return &COMMANDS[i];
    }
    return nullptr;
}

// The first "->" in [from, end), or nullptr. A '-' is rare in a statement: memchr passes
// over the bytes in between.
static char *find_arrow(char *from, char *end) {
    for (char *q = from; (q = (char *)memchr(q, '-', (size_t)(end - q))) != nullptr; q++) {
        if (q[1] == '>') return q;
    }
    return nullptr;
}

int parse_statement(char *line, size_t len, Statement *out) {
    char *end = line + len;
    // The command name runs from the start; white space may stand between it and the '('.
    // Anything else before the first '(' leaves no valid name, so then `open` stays empty.
    char *p = line;
    while (NAME_CLASS.of[(unsigned char)*p] != 0)
        p++;
    char *name_end = p;
    while (is_space((unsigned char)*p))
        p++;
    char *open = *p == '(' ? p : nullptr;
    // Neither a name byte nor white space is '-', so no "->" stands before p. The line
    // holds a NUL at `end`, so q[1] may be read at the last byte.
    char *arrow = find_arrow(p, end);
    out->capture[0] = '\0';
    char *stmt_end = end;
    if (arrow) {
        // The line is trimmed, so the capture name runs to its end.
        char *name = arrow + 2;
        while (is_space((unsigned char)*name))
            name++;
        size_t name_len = (size_t)(end - name);
        if (name_len >= NAME_SIZE || !valid_name(name)) {
            fault_at = name < end ? name : arrow;
            return PARSE_BAD_CAPTURE;
        }
        memcpy(out->capture, name, name_len + 1);
        stmt_end = arrow;
        while (stmt_end > line && is_space((unsigned char)stmt_end[-1]))
            stmt_end--;
    }
    // The last ')' after the '(' and before the "->" must end the statement: only white
    // space stands between stmt_end and the arrow, so that ')' is the byte before
    // stmt_end. The name before the '(' must be valid.
    size_t name_len = (size_t)(name_end - line);
    if (!open || stmt_end <= open + 1 || stmt_end[-1] != ')' || name_len == 0 ||
        name_len >= NAME_SIZE || NAME_CLASS.of[(unsigned char)line[0]] != NAME_START) {
        return PARSE_BAD_SYNTAX;
    }
    *name_end = '\0';
    stmt_end[-1] = '\0';
    out->name = line;
    out->name_len = name_len;
    out->args = open + 1;
    return PARSE_OK;
}

// parse_statement, then the command looked up and the capture rule applied. The command,
// with the statement in *st; nullptr when the statement is refused, after its message.
// Inlined into execute_statement, which runs it for every line.
[[gnu::always_inline]] static inline const Command *prepare(char *line, size_t len, Statement *st) {
    int parsed = parse_statement(line, len, st);
    if (parsed == PARSE_BAD_CAPTURE) {
        report("Line %lu: result assignment expects a variable name after ->\n", line_number);
        return nullptr;
    }
    if (parsed == PARSE_BAD_SYNTAX) {
        report("Line %lu: unsupported syntax in native kernel\n", line_number);
        return nullptr;
    }
    const Command *cmd = find_command(st->name, st->name_len);
    if (st->capture[0] != '\0' && !(cmd && cmd->has_result)) {
        // The capture name runs to the end of the trimmed line.
        fault_at = line + len - text_len(st->capture);
        report("Line %lu: command '%s' does not return a capturable value in the native kernel\n",
               line_number, st->name);
        return nullptr;
    }
    if (!cmd) {
        report("Line %lu: command '%s' is not implemented by the native kernel yet\n", line_number,
               st->name);
    }
    return cmd;
}

int prepare_statement(char *line, size_t len, Statement *st) {
    const Command *cmd = prepare(line, len, st);
    if (!cmd) return 0;
    st->command = cmd->id;
    return 1;
}

int execute_statement(char *line, size_t len) {
    Statement st;
    const Command *cmd = prepare(line, len, &st);
    if (!cmd) return 0;
    if (st.capture[0] == '\0') return cmd->run(cmd->name, st.args, nullptr);
    char result[VALUE_SIZE];
    return cmd->run(cmd->name, st.args, result) && set_variable(st.capture, result);
}

const char *command_name(int command) {
    return COMMANDS[command].name;
}
