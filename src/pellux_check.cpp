// pellux_check.cpp - main of pellux-check: the command line, each program checked in
// turn (check.cpp), and its findings written as lines of text or as one JSON array.
//
// A finding is FILE:LINE:COLUMN: SEVERITY: MESSAGE. An error's MESSAGE is the run's own
// diagnostic for that line, without its "Line N: ": the shared handlers write it through
// report, whose sink here turns it into a finding. A warning's is the checker's own. The
// column counts bytes from 1 and is the first byte of what is wrong (fault_at).
//
// Exit status: 0 when no error was found, 1 when one was, 2 for a wrong command line or a
// program that cannot be read. Warnings never change it.
#include "pellux.h"
#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static int json_format;        // --format=json
static int show_warnings = 1;  // --no-warnings clears it
static int error_found;        // in any program so far
static unsigned long written;  // findings written so far: the JSON array's commas

static void out(const char *text, size_t len) {
    (void)print_bytes(text, len);  // a failure is kept for finish_output
}

static void out_text(const char *text) {
    out(text, strlen(text));
}

// The length of the valid UTF-8 sequence that starts `text` (of `len` bytes), or 0.
static size_t utf8_length(const unsigned char *text, size_t len) {
    unsigned char c = text[0];
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || n > len) return 0;
    // The second byte's range rules out overlong forms, surrogates and code points past
    // U+10FFFF; the rest are plain continuation bytes.
    unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (text[1] < lo || text[1] > hi) return 0;
    for (size_t i = 2; i < n; i++) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return n;
}

// Writes `len` bytes as a JSON string. A JSON text is Unicode, so a byte that is no part of
// valid UTF-8 is written as U+FFFD; quotes, backslashes and control bytes are escaped.
static void out_json_string(const char *text, size_t len) {
    const auto *p = (const unsigned char *)text;
    out("\"", 1);
    for (size_t i = 0; i < len;) {
        size_t n = utf8_length(p + i, len - i);
        char esc[8];
        if (n == 0) {
            out("\\ufffd", 6);
            n = 1;
        } else if (p[i] == '"' || p[i] == '\\') {
            esc[0] = '\\';
            esc[1] = (char)p[i];
            out(esc, 2);
        } else if (p[i] < 0x20 || p[i] == 0x7F) {
            snprintf(esc, sizeof esc, "\\u%04x", p[i]);
            out(esc, 6);
        } else {
            out(text + i, n);
        }
        i += n;
    }
    out("\"", 1);
}

// The columns of what is wrong, from 1: [*first, *end). What is wrong runs from fault_at to
// the NUL that the parser or the decoding left after it, within the line, and is at least
// one byte.
static void fault_columns(unsigned long *first, unsigned long *end) {
    const char *limit = line_begin + LINE_SIZE - 1;
    const char *at = fault_at >= line_begin && fault_at < limit ? fault_at : line_begin;
    const char *p = at;
    while (p < limit && *p != '\0')
        p++;
    *first = (unsigned long)(at - line_begin) + 1;
    *end = *first + (p > at ? (unsigned long)(p - at) : 1);
}

static void write_finding(const char *severity, const char *message, size_t len) {
    unsigned long column;
    unsigned long end;
    fault_columns(&column, &end);
    char number[96];
    if (!json_format) {
        out_text(source_path);
        snprintf(number, sizeof number, ":%lu:%lu: %s: ", line_number, column, severity);
        out_text(number);
        out(message, len);
        out("\n", 1);
        return;
    }
    out_text(written++ > 0 ? ",\n{\"file\": " : "\n{\"file\": ");
    out_json_string(source_path, strlen(source_path));
    snprintf(number, sizeof number,
             ", \"line\": %lu, \"column\": %lu, \"end_column\": %lu, \"severity\": \"%s\", "
             "\"message\": ",
             line_number, column, end, severity);
    out_text(number);
    out_json_string(message, len);
    out("}", 1);
}

// report's sink while a program is checked: each diagnostic of the run is an error.
static void collect_error(const char *text, size_t len) {
    if (len > 0 && text[len - 1] == '\n') len--;
    // "Line N: " goes: the finding gives its line apart.
    if (len > 5 && memcmp(text, "Line ", 5) == 0) {
        size_t i = 5;
        while (i < len && text[i] >= '0' && text[i] <= '9')
            i++;
        if (i > 5 && i + 1 < len && text[i] == ':' && text[i + 1] == ' ') {
            text += i + 2;
            len -= i + 2;
        }
    }
    error_found = 1;
    write_finding("error", text, len);
}

void warn(const char *fmt, ...) {
    if (!show_warnings) return;
    char text[2 * NAME_SIZE + 256];  // names of at most 127 bytes, and a fixed text
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    write_finding("warning", text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

// Checks the program read from `fd`, shown as `name`. 0 when it cannot be read to its end,
// after saying so on standard error.
static int check_program(int fd, const char *name) {
    reset_check();
    set_report_sink(collect_error);
    (void)run_lines(fd, check_statement, 1);
    set_report_sink(nullptr);
    if (source_error() == 0) return 1;
    report("%s: %s\n", name, platform_error_text(source_error()));
    return 0;
}

// Checks the program at `path`, or on standard input when `path` is nullptr, shown as
// `name`. 0 when it cannot be opened or read, after saying so.
static int check_path(const char *path, const char *name) {
    size_t len = strlen(name);
    if (len >= sizeof source_path) {
        report("Source path is too long\n");
        return 0;
    }
    memcpy(source_path, name, len + 1);  // the store's folder, and the name in findings
    if (!path) return check_program(STDIN_FILENO, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        report("%s: %s\n", path, platform_error_text(err));
        return 0;
    }
    int ok = check_program(fd, name);
    close(fd);  // read only: nothing to lose on close
    return ok;
}

static int usage(const char *self) {
    report("Usage: %s [--format=text|json] [--no-warnings] [--name=PATH] FILE...\n", self);
    return 2;
}

int main(int argc, char **argv) {
    // Set here rather than only at start-up: the fuzz target calls main once per input.
    json_format = error_found = 0;
    show_warnings = 1;
    written = 0;
    const char *self = argc > 0 && argv[0] ? argv[0] : "pellux-check";
    const char *stdin_name = nullptr;
    int files = 0;
    int from_stdin = 0;
    int options_end = argc;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (i > options_end || a[0] != '-' || strcmp(a, "-") == 0) {
            files++;
            from_stdin += strcmp(a, "-") == 0 && i < options_end;
        } else if (strcmp(a, "--") == 0) {
            options_end = i;
        } else if (strcmp(a, "--format=json") == 0 || strcmp(a, "--format=text") == 0) {
            json_format = a[9] == 'j';
        } else if (strcmp(a, "--no-warnings") == 0) {
            show_warnings = 0;
        } else if (strncmp(a, "--name=", 7) == 0 && a[7] != '\0') {
            stdin_name = a + 7;
        } else {
            return usage(self);
        }
    }
    // --name names the program read from standard input, which can be read once.
    if (files == 0 || from_stdin > 1 || (stdin_name && from_stdin == 0)) return usage(self);
    start_output();
    if (json_format) out("[", 1);
    int all_read = 1;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int is_file = i > options_end || (a[0] != '-' || strcmp(a, "-") == 0);
        if (i == options_end || !is_file) continue;
        int is_stdin = i < options_end && strcmp(a, "-") == 0;
        const char *name = is_stdin ? (stdin_name ? stdin_name : "<stdin>") : a;
        if (!check_path(is_stdin ? nullptr : a, name)) all_read = 0;
    }
    if (json_format) out_text(written > 0 ? "\n]\n" : "]\n");
    if (!finish_output()) {
        report("Writing output: %s\n", platform_error_text(errno));
        return 2;
    }
    return !all_read ? 2 : error_found ? 1 : 0;
}
