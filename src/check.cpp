// check.cpp - the checker's pass over a program: every statement through the run's own
// parsing and argument decoding, with the variable table kept as the run would keep it.
//
// A Pellux program has no branch and no loop, so the table at each line can be known
// exactly: which names are live, and whether each value is known before the run (set from
// literals and from other known values) or only while it runs (a file's bytes, the answer
// of file_exists, a value from the store). The checker acts on the table through the
// table's own functions and the handlers of the value commands, and never on a file or the
// store: where the outcome of a line depends on them, it takes the outcome that lets the
// run go on (a file is read, a name is stored), and gives a warning where the run may stop
// for that reason. An error is a line the run will stop on when it gets there.
//
// A statement that fails leaves the table as the run's would: unchanged, but for a failed
// store, which keeps the variable it set. The checker goes on with the next line from there.
#include "pellux.h"

#include <cstdint>
#include <cstring>

// Bit i%64 of word i/64: the value of the variable in slot i is known only to the run. A
// slot's bit is written whenever a variable is given a value there, so a freed slot's old
// bit never outlives it.
static uint64_t unknown[MAX_VARS / 64];

void reset_check() {
    reset_vars();
    memset(unknown, 0, sizeof unknown);
    line_number = 0;
    stopped = 0;
}

static int is_unknown(const VarSlot *slot) {
    size_t i = var_index(slot);
    return (int)((unknown[i / 64] >> (i % 64)) & 1);
}

// 1 when a value decoded from a variable, `from`, is unknown; a literal (nullptr) is known.
static int unknown_from(const VarSlot *from) {
    return from != nullptr && is_unknown(from);
}

// Gives the variable `name` its value, as the run's set_variable does, and notes whether
// that value is known. 0 after "Variable table is full".
static int assign(const char *name, const char *value, int value_unknown) {
    if (!set_variable(name, value)) return 0;
    size_t i = var_index(find_var(name, 0));
    uint64_t bit = uint64_t{1} << (i % 64);
    unknown[i / 64] = value_unknown ? unknown[i / 64] | bit : unknown[i / 64] & ~bit;
    return 1;
}

// The capture delivery of a command with a result: the value goes to the capture
// variable, when the statement names one. The capture name ends the trimmed line.
static int deliver(const char *line, size_t len, const Statement *st, const char *value,
                   int value_unknown) {
    if (st->capture[0] == '\0') return 1;
    fault_at = line + len - text_len(st->capture);
    return assign(st->capture, value, value_unknown);
}

// get of a name that no variable holds: the run asks the store. That certainly fails
// without a store path (a program folder too long for one) and for a name that no store
// can hold (a key is shorter than NAME_SIZE); otherwise the answer depends on the store,
// and its value is unknown.
static int check_lookup(const char *line, size_t len, const Statement *st, const char *key) {
    char path[PATH_SIZE];
    if (text_len(key) >= NAME_SIZE || !store_path(path)) {
        report_unknown_value(st->args);
        return 0;
    }
    warn("no variable '%s' here: get takes it from the store, and fails if the store has none",
         key);
    return deliver(line, len, st, "", 1);
}

// store: the variable is set first, and kept when the save fails, as in the run; the save
// certainly fails only without a store path.
static int check_store(const char *line, char *args) {
    char buf[VALUE_SIZE];
    char *name;
    const char *value;
    const VarSlot *from;
    if (!decode_store(args, &name, &value, buf, &from)) return 0;
    fault_at = name;
    if (!assign(name, value, unknown_from(from))) return 0;
    char path[PATH_SIZE];
    if (store_path(path)) return 1;
    fault_at = line;
    report_save_failed();
    return 0;
}

static int check_get(const char *line, size_t len, const Statement *st) {
    char value[VALUE_SIZE];
    const VarSlot *from;
    char *key;
    switch (decode_get(st->args, value, &from, &key)) {
        case GET_VALUE:
            return deliver(line, len, st, value, unknown_from(from));
        case GET_LOOKUP:
            return check_lookup(line, len, st, key);
        default:
            return 0;
    }
}

// increment and decrement: the run's own handler on a known value; a warning on an unknown
// one, which stays unknown.
static int check_step(int command, char *args) {
    const char *cmd = command_name(command);
    char *name;
    VarSlot *slot = decode_step(cmd, args, &name);
    if (!slot) return 0;
    fault_at = name;
    if (is_unknown(slot)) {
        warn(
            "the value of '%s' is known only when the program runs: %s fails if it is no "
            "number",
            name, cmd);
        return 1;
    }
    return cmd_step(cmd, args, nullptr);
}

int check_statement(char *line, size_t len) {
    fault_at = line;  // unless a step finds something narrower: the statement
    Statement st;
    if (!prepare_statement(line, len, &st)) return 0;
    const char *cmd = command_name(st.command);
    char first[VALUE_SIZE];
    char second[VALUE_SIZE];
    const VarSlot *from;
    switch (st.command) {
        case CMD_STOP:
            stopped = 1;
            return 1;
        case CMD_COMMENT:
            return 1;
        case CMD_SAY:
            return decode_say(st.args, first, &from) &&
                   deliver(line, len, &st, first, unknown_from(from));
        case CMD_GET:
            return check_get(line, len, &st);
        case CMD_SET: {
            char *name;
            const char *value;
            if (!decode_set(st.args, &name, &value, first, &from)) return 0;
            fault_at = name;
            return assign(name, value, unknown_from(from));
        }
        case CMD_STORE:
            return check_store(line, st.args);
        case CMD_READ_FILE:
        case CMD_FILE_EXISTS:
            return decode_one_arg(cmd, st.args, first) && deliver(line, len, &st, "", 1);
        case CMD_CREATE_FOLDER:
            return decode_one_arg(cmd, st.args, first);
        case CMD_WRITE_FILE:
        case CMD_COPY_FILE:
        case CMD_RENAME_FILE:
            return decode_two_args(cmd, st.args, first, second);
        case CMD_DELETE:
            return cmd_delete(cmd, st.args, nullptr);  // it changes nothing but the table
        case CMD_INCREMENT:
        case CMD_DECREMENT:
            return check_step(st.command, st.args);
        default:
            return 1;  // no other command exists
    }
}
