// pellux.h - the limits of the interpreter and the declarations its units share.
//
// Every buffer in the interpreter has one of these sizes, and each size counts the
// terminating NUL. The interpreter allocates nothing itself: the lasting state is the
// variable table, the program path, the line number and the stop flag, all static. The C
// library's streams may allocate, though: fopen does.
#ifndef PELLUX_H
#define PELLUX_H

#include <cstddef>
#include <cstdint>

constexpr size_t LINE_SIZE = 8192;   // one program line: 8190 bytes, a newline, the NUL
constexpr size_t NAME_SIZE = 128;    // variable, capture and command names: 127 bytes
constexpr size_t VALUE_SIZE = 4096;  // every value text: 4095 bytes
constexpr size_t MAX_VARS = 1024;    // slots in the variable table
constexpr size_t PATH_SIZE = 4096;   // the program path and the store paths: 4095 bytes
// Files are printed and copied one chunk at a time, each read and written with one
// system call: the size that cat and cp use.
constexpr size_t CHUNK_SIZE = (size_t)128 * 1024;

// Run state, written by the run loop and the stop command, read by every handler.
extern char source_path[PATH_SIZE];  // the program file's path, as given on the command line
extern unsigned long line_number;    // 1-based number of the line being executed
extern int stopped;                  // set by stop(); the run loop ends before the next read
// Where the line being executed went wrong, for the checker's columns: line_begin is the
// line's first byte in the reader's buffer, set for every line; fault_at the first byte of
// what is wrong in it (an argument, a name, the capture name), set just before a message
// by the step that found the fault. The run never reads either.
extern const char *line_begin;
extern const char *fault_at;

// ---- text primitives (text.cpp) ----

// White space of the POSIX locale, whatever locale the process inherited: the six ASCII
// bytes tab to carriage return and space. `c` is a byte as unsigned char, or EOF.
constexpr int is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of a text, measured byte by byte. Most texts here are short and were
// written moments before (a NUL cut in by the parser, a value just decoded); strlen's
// wide loads would wait for those byte writes to land, which costs more than the bytes.
// Four bytes a round: a plain loop would be turned back into a call of strlen.
inline size_t text_len(const char *text) {
    const char *p = text;
    for (;;) {
        if (p[0] == '\0') return (size_t)(p - text);
        if (p[1] == '\0') return (size_t)(p - text) + 1;
        if (p[2] == '\0') return (size_t)(p - text) + 2;
        if (p[3] == '\0') return (size_t)(p - text) + 3;
        p += 4;
    }
}

// The bytes of a name, by byte value: NAME_START for a letter or '_', NAME_BYTE for a
// digit, 0 for every other byte (the NUL, and every byte from 0x80 up, included). A name
// is a NAME_START byte followed by name bytes of either kind.
enum { NAME_BYTE = 1, NAME_START = 2 };
inline constexpr struct NameClass {
    unsigned char of[256];
    constexpr NameClass() : of() {
        for (int c = 0; c < 256; c++) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
                of[c] = NAME_START;
            } else if (c >= '0' && c <= '9') {
                of[c] = NAME_BYTE;
            }
        }
    }
} NAME_CLASS;

// Skips leading white space and overwrites trailing white space with NUL, in place.
// Returns the first byte that is not white space (the NUL when there is none).
char *trim(char *text);
// trim for a text whose length is known: `text` holds *len bytes and a NUL. The same
// result as trim, with *len set to the length of what it returns. Inline: it runs a few
// times on every line, mostly over no white space at all.
inline char *trim_span(char *text, size_t *len) {
    char *end = text + *len;
    while (text < end && is_space((unsigned char)*text))
        text++;
    while (end > text && is_space((unsigned char)end[-1]))
        *--end = '\0';
    *len = (size_t)(end - text);
    return text;
}
// 1 when `text` is a letter or '_' followed by letters, digits and '_'; no length limit.
[[nodiscard]] int valid_name(const char *text);

// ---- argument text (args.cpp) ----

// Splits `text` at its first comma outside a quoted run and trims both parts in place.
// 1 with the first part in `first` (at most first_size - 1 bytes) and the second in
// `second` (VALUE_SIZE); 0 with both destinations untouched.
[[nodiscard]] int split_two(char *text, char *first, size_t first_size, char *second);
// Turns one argument into a value text in `out` (VALUE_SIZE): a quoted string, t or f,
// a number text as written, or the value of an existing variable. 1 on success; on 0
// `text` is left trimmed (and without its closing quote if it was quoted).
[[nodiscard]] int decode_value(char *text, char *out);
struct VarSlot;
// decode_value that also says whose value it took: *from is the variable an argument
// named, nullptr for a literal. On 0 fault_at is the argument's first byte.
[[nodiscard]] int decode_value_from(char *text, char *out, const VarSlot **from);
// The two arguments of write_file, copy_file and rename_file, split at the first comma
// outside quotes and each decoded where it lies. 1 with both values (VALUE_SIZE each); on
// 0 fault_at is the first byte of the part that could not be read.
[[nodiscard]] int split_values(char *text, char *first, char *second);
// Reads the `name, value` arguments of set and store, in place: 1 with *name pointing at a
// valid name of at most 127 bytes within `text`, and *value at the decoded value of at most
// 4095 bytes, which lies in `buf` (VALUE_SIZE), in `text`, in a variable or in a fixed
// text, with *from as for decode_value_from; else 0, with fault_at on the first byte of the
// part that is wrong. The pointers stay valid until `text` or a variable changes.
[[nodiscard]] int split_assignment(char *text, char **name, const char **value, char *buf,
                                   const VarSlot **from);

// ---- the variable table (vars.cpp) ----

// A variable's value lies in its slot's own room while it is shorter than VALUE_ROOM_SIZE
// bytes, and otherwise in a cell of the value pool just large enough for it. A counter's
// text (at most 17 bytes) is therefore always in the room, where it may grow in place.
constexpr size_t VALUE_ROOM_SIZE = 48;

struct VarSlot {
    char name[NAME_SIZE];
    char *value;  // the value text: `room`, or a cell of the pool; nullptr in a free slot
    int32_t in_use;
    // The table's own: which storage `value` is (0 the room, else a class of the pool),
    // and the room.
    uint8_t value_class;
    char room[VALUE_ROOM_SIZE];
};

// The slot of the variable `name`, created empty in the lowest free slot when `create`
// is set and it does not exist. nullptr when there is no such variable, or, with
// `create`, when every slot holds another variable.
[[nodiscard]] VarSlot *find_var(const char *name, int create);
// Frees a slot and its value's cell: the slot is zero throughout afterwards.
void free_var(VarSlot *slot);
// Replaces a variable's value by `text`, cut to 4095 bytes; the value moves to the
// storage of its new size when the old one does not fit it. `text` may be the variable's
// own value, but no other part of it. Other variables' values never move.
void set_var_value(VarSlot *slot, const char *text);
// Gives the variable `name` the value `text` (up to its NUL, cut to 4095 bytes), creating
// it: the capture delivery, and the assignment of set and store. Writes "Variable table
// is full" and answers 0 when the variable cannot be created.
[[nodiscard]] int set_variable(const char *name, const char *text);
// The slot's place in the table, below MAX_VARS: for what the checker keeps beside it.
[[nodiscard]] size_t var_index(const VarSlot *slot);
// Empties the whole table and the value pool: for the checker, which checks one program
// after another, and for tests, which run many programs in one process.
void reset_vars();
// For tests, on an empty table: with `homes` above 0, every name's place in the table's
// index is one of `homes` positions, so names collide at will; 0 gives the real hash.
void force_var_homes(unsigned homes);

// ---- the value pool (value_pool.cpp) ----

// Cells of the classes 1 to VALUE_CLASSES: 64, 128, ... 4096 bytes. Class 0 is a slot's
// room. value_class_for gives the smallest class that holds a value of `len` bytes and its
// NUL.
constexpr unsigned VALUE_CLASSES = 7;
constexpr size_t class_size(unsigned value_class) {
    return value_class == 0 ? VALUE_ROOM_SIZE : size_t{32} << value_class;
}
constexpr unsigned value_class_for(size_t len) {
    unsigned c = 0;
    while (class_size(c) <= len)
        c++;
    return c;
}
static_assert(class_size(VALUE_CLASSES) == VALUE_SIZE, "the largest cell holds any value");
static_assert(class_size(0) < class_size(1), "the room is smaller than every cell");

// A cell of class `value_class` (1 to VALUE_CLASSES). There is always one while fewer than
// MAX_VARS cells are taken, which the table never exceeds: one cell a variable at most.
[[nodiscard]] char *take_cell(unsigned value_class);
// Gives back a cell that take_cell handed out.
void give_cell(char *cell);
// Gives back every cell at once; for tests, through reset_vars.
void reset_value_pool();
// For tests: how many of the pool's blocks were ever taken since the last reset, which is
// how many of its pages the run has touched.
size_t value_blocks_touched();

// ---- the output path (output.cpp) ----

// Readies standard output before the first write: a terminal gets each line as it ends,
// anything else whole buffers.
void start_output();
// Writes all `len` bytes to the file `fd`, again after a signal, and waiting (poll) while a
// non-blocking descriptor is full. 1, or 0 with errno set after a write that failed for
// good. Async-signal-safe. Every write of the interpreter's own goes through it; only
// copy_file's kernel copy (copy_file_range) and the C library's last-resort stderr
// messages (perror, an over-long diagnostic) do not.
[[nodiscard]] int write_all(int fd, const void *bytes, size_t len);
// Writes one diagnostic line to standard error, after flushing standard output so that
// the two streams stay in order when they share a file. Like every write of the output
// path, it waits while a non-blocking descriptor is full.
[[gnu::format(printf, 1, 2)]] void report(const char *fmt, ...);
// Hands every later diagnostic, formatted whole (at most 12 KiB) and with its line feed,
// to `sink` in place of standard error: the checker turns them into findings. nullptr
// gives them back to standard error.
void set_report_sink(void (*sink)(const char *text, size_t len));
// Writes bytes to standard output; 1 when all were accepted. The first failure's error
// number is kept for finish_output.
int print_bytes(const void *bytes, size_t len);
// Writes bytes to standard output's file at once, after what its buffer holds: for large
// blocks, which the buffer would only copy. 1 when all were written; a failure is kept
// for finish_output like that of print_bytes.
int print_direct(const void *bytes, size_t len);
// Writes a value and a line feed to standard output (a result that is not captured).
void print_line(const char *text);
// Flushes standard output now. 1 when everything printed so far was written; a failure's
// error number is kept for finish_output, as for print_bytes.
[[nodiscard]] int flush_output();
// Flushes standard output at the end of a run. 1 when everything printed was written;
// otherwise the error number of the first failure is left in errno and 0 returned.
[[nodiscard]] int finish_output();
// For the signal handler: writes out what standard output holds, using only
// async-signal-safe calls, from where a flush that the signal interrupted had got to.
void flush_output_on_signal();
// STDOUT_FILENO or STDERR_FILENO when the file `st` describes is the one that standard
// output or standard error writes to; -1 otherwise. Known from start_output on.
struct stat;
[[nodiscard]] int standard_stream_of(const struct stat *st);

// ---- replacing a file (file_replace.cpp) ----

// How a destination takes its new bytes.
enum { DEST_IN_PLACE, DEST_NEW, DEST_STORE, DEST_STREAM };
// A destination while its new bytes are written. `dir` holds the destination's folder
// open, and the replace works relative to it, so that a folder moved meanwhile cannot send
// the new file elsewhere.
struct Dest {
    int kind;              // DEST_*: DEST_NEW and DEST_STORE write a new file beside it
    int dir;               // the destination's folder, or -1 once nothing more is done there
    int fd;                // where the bytes go: the new file, the destination, or a stream
    unsigned mode;         // the permission bits if the destination is gone by the rename
    char name[PATH_SIZE];  // the destination's name in `dir`
    char tmp[PATH_SIZE];   // the new file's name in `dir`
    int err;               // after close_dest failed: the error number of the step that
                           // failed after every byte was written, or 0 when the bytes failed
};
// Opens `path`, a destination of write_file or copy_file, for its new bytes. 1 with
// dest->fd on a new, empty file beside it or, where a new file cannot stand in for it, on
// the destination itself, emptied (or on standard output or error, when `path` is the file
// one of them writes to). 0 with errno set and nothing changed when neither can be opened.
// Flushes standard output before anything is written in place.
[[nodiscard]] int open_dest(const char *path, Dest *dest);
// Opens a new store file beside the store file `path`, exclusively, with mode 0600, and
// takes the save's lock, which is held until close_dest. 1, or 0 with nothing created.
[[nodiscard]] int open_store_dest(const char *path, Dest *dest);
// Gives the new file the group of the file it replaces, described by `old`, and takes its
// permission bits for the end. 0 when the group cannot be given; prints nothing.
[[nodiscard]] int take_over(Dest *dest, const struct stat *old);
// Ends the writing. With `ok` (every byte written), the new file gets the destination's
// permission bits as they are now, set-user-ID and set-group-ID bits last, a store is
// forced to disk, and the new file is renamed over the destination. 1 when the new bytes
// stand at the destination; 0 otherwise, with the new file removed and dest->err set.
[[nodiscard]] int close_dest(Dest *dest, int ok);
// Copies the rest of `in` to `out`: in the kernel where it can (copy_file_range), else
// one chunk at a time. 1, or 0 with errno set after a read error or a short write.
[[nodiscard]] int copy_bytes(int in, int out);
// For the signal handler: removes the new file that this run created and has not yet
// renamed or removed, if the path still names it. Async-signal-safe.
void remove_new_file();

// ---- the program's lines (source.cpp) ----

// Reads the program from `fd` line by line, from the start, and hands each statement line,
// trimmed, to `execute`, until the end of the file or a stop. A line too long and an
// import that is not accepted get their message here. The run stops at the first failing
// line; with `keep_going` the loop goes on with the next one, as the checker does. 1 when
// no line failed.
int run_lines(int fd, int (*execute)(char *line, size_t len), int keep_going);
// The error number of a failed read of the program file in the last run_lines, or 0.
int source_error();

// ---- statements (statement.cpp) ----

// The commands, by their place in the dispatch order.
enum CommandId {
    CMD_STOP,
    CMD_COMMENT,
    CMD_SAY,
    CMD_GET,
    CMD_SET,
    CMD_STORE,
    CMD_READ_FILE,
    CMD_WRITE_FILE,
    CMD_FILE_EXISTS,
    CMD_COPY_FILE,
    CMD_RENAME_FILE,
    CMD_CREATE_FOLDER,
    CMD_DELETE,
    CMD_INCREMENT,
    CMD_DECREMENT,
    CMD_COUNT
};

// A statement line cut into its parts: the command name and the argument text point
// into the line; the capture name is empty when the statement names none.
struct Statement {
    char *name;
    size_t name_len;
    char *args;
    char capture[NAME_SIZE];
    int command;  // its CommandId, filled by prepare_statement
};
enum { PARSE_OK, PARSE_BAD_CAPTURE, PARSE_BAD_SYNTAX };
// Cuts a trimmed statement line of `len` bytes (and a NUL) into `out`, in place. PARSE_OK,
// or which check failed: the name after "->" (checked first), or the syntax. Prints nothing.
[[nodiscard]] int parse_statement(char *line, size_t len, Statement *out);
// Parses a trimmed statement line of `len` bytes, finds its command and applies the
// capture rule: everything a statement goes through before its command. 1 with *st filled;
// 0 when the statement is refused, after its message.
[[nodiscard]] int prepare_statement(char *line, size_t len, Statement *st);
// Parses and runs one trimmed statement line of `len` bytes; may cut the line in place.
// 1 when the statement is done (also after stop), 0 when it failed and its message, if
// any, is out.
[[nodiscard]] int execute_statement(char *line, size_t len);
// The name of a command, by its CommandId.
const char *command_name(int command);

// Command handlers. `args` is the argument text, modifiable. `result` is nullptr when the
// statement names no capture variable; otherwise a VALUE_SIZE buffer that a command with
// a result fills in place of printing. 1 done, 0 failed (the handler wrote the message).
int cmd_say(const char *cmd, char *args, char *result);
int cmd_set(const char *cmd, char *args, char *result);
int cmd_delete(const char *cmd, char *args, char *result);
int cmd_step(const char *cmd, char *args, char *result);  // increment and decrement
int cmd_read_file(const char *cmd, char *args, char *result);
int cmd_write_file(const char *cmd, char *args, char *result);
int cmd_file_exists(const char *cmd, char *args, char *result);
int cmd_copy_file(const char *cmd, char *args, char *result);
int cmd_rename_file(const char *cmd, char *args, char *result);
int cmd_create_folder(const char *cmd, char *args, char *result);
int cmd_store(const char *cmd, char *args, char *result);
int cmd_get(const char *cmd, char *args, char *result);

// The first half of each handler: its arguments decoded and checked, as the run does it
// before it acts, and the message when they are wrong. The checker runs these alone.
// *from is as for decode_value_from. 1 when the arguments are right, else 0 after the
// message, with fault_at on what is wrong.
[[nodiscard]] int decode_say(char *args, char *out, const VarSlot **from);
[[nodiscard]] int decode_set(char *args, char **name, const char **value, char *buf,
                             const VarSlot **from);
[[nodiscard]] int decode_store(char *args, char **name, const char **value, char *buf,
                               const VarSlot **from);
// get: GET_VALUE with the value in `out`; GET_LOOKUP when the argument is a name that no
// variable holds, *key that name, for the store to answer; GET_FAILED after the message.
enum { GET_FAILED, GET_VALUE, GET_LOOKUP };
[[nodiscard]] int decode_get(char *args, char *out, const VarSlot **from, char **key);
// increment and decrement: the variable, with *name its trimmed name; nullptr after the
// message when the argument is no name or no variable has it.
[[nodiscard]] VarSlot *decode_step(const char *cmd, char *args, char **name);
// The one or two values of a file command, each VALUE_SIZE.
[[nodiscard]] int decode_one_arg(const char *cmd, char *args, char *value);
[[nodiscard]] int decode_two_args(const char *cmd, char *args, char *first, char *second);
// The messages that more than one step gives: say's and get's for a value that cannot be
// read, showing `args` as decoding left it, and store's for a save that failed.
void report_unknown_value(const char *args);
void report_save_failed();

// ---- the store file's text (store_read.cpp, store_write.cpp) ----

// Reads a store text from `fd` and finds the first entry whose key is `name`. 1 with its
// value in `out` (VALUE_SIZE) and its length in *len: JSON's escapes undone, cut to 4095
// bytes, and NUL-terminated, though a \u0000 in it makes a NUL byte inside; 0 when there
// is none.
[[nodiscard]] int scan_store(int fd, const char *name, char *out, size_t *len);
// Writes a new store text to `out_fd`: every entry of the old text read from `old_fd` (-1
// when there is none) but those of `name`, then `name` with `value`. 0 when reading or
// writing failed, or when the old text holds anything the copy would not carry over whole.
[[nodiscard]] int write_store(int out_fd, int old_fd, const char *name, const char *value);

// ---- the store file (store.cpp) ----

// The store file's path beside the program file, in `out` (PATH_SIZE). 0 when the
// program's directory part is too long for it.
[[nodiscard]] int store_path(char *out);
// 1 with the value stored under `name` in `out` (VALUE_SIZE) and its length in *len, which
// counts any NUL byte inside it (see scan_store); 0 when there is none.
[[nodiscard]] int store_lookup(const char *name, char *out, size_t *len);
// Replaces the store file by one whose entry for `name` holds `value`, last. 1 on
// success; 0 with the store file as it was.
[[nodiscard]] int store_save(const char *name, const char *value);

// ---- the checker (check.cpp, pellux_check.cpp) ----

// Empties the variable table and what the checker knows of it, and starts at line 0.
void reset_check();
// Checks one trimmed statement line of `len` bytes as the run would execute it, changing
// the variable table as the run would, but touching no file and not the store. 1 when the
// run may go on after it (with warnings given for what depends on files or the store); 0
// after the message of a failure the run will certainly meet on this line.
[[nodiscard]] int check_statement(char *line, size_t len);
// Gives a warning about the line being checked, at fault_at.
[[gnu::format(printf, 1, 2)]] void warn(const char *fmt, ...);

#endif
