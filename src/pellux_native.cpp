// pellux_native.cpp - main: the command line, the program file and the exit status.
//
// Line N is executed completely before line N+1 is read; the first failure ends the run.
// Exit status: 0 when the program ran to its end or stopped, 1 when a line failed or the
// program file could not be read to its end, 2 when the command line is wrong or the
// program file cannot be opened.
//
// The lines themselves are read and sorted by run_lines (source.cpp), which the checker
// shares.
//
// A run ended by SIGINT, SIGTERM or SIGHUP leaves no new file of a replace behind and
// loses no output: the handler removes the new file, writes out what standard output
// holds, and then ends the run by the same signal, as it would have ended without one.
// SIGXFSZ is ignored, so that a write past the file size limit fails like any other.
#include "pellux.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Runs once, with only async-signal-safe calls on state kept whole for it (file_replace.cpp,
// output.cpp). A second signal of the same kind ends the run at once, even while this one
// waits for a full pipe; one of the other two ends it without doing the work twice.
static void end_by_signal(int sig) {
    static volatile PlatformSigAtomic ending;
    if (!ending) {
        ending = 1;
        remove_new_file();
        platform_ignore_broken_pipe();
        flush_output_on_signal();
    }
    platform_die_by(sig);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        report("Usage: %s program.pellux\n", argc > 0 && argv[0] ? argv[0] : "pellux");
        return 2;
    }
    size_t len = strlen(argv[1]);
    if (len >= sizeof source_path) {
        report("Source path is too long\n");
        return 2;
    }
    memcpy(source_path, argv[1], len + 1);
    FILE *src = fopen(source_path, "rb");
    if (!src) {
        perror(source_path);
        return 2;
    }
    start_output();  // before the first output
    platform_catch_signals(end_by_signal);
    int ok = run_lines(fileno(src), execute_statement, 0);
    if (source_error() != 0) {
        // Written like perror, after the output so far.
        report("Reading source: %s\n", platform_error_text(source_error()));
        ok = 0;
    }
    fclose(src);  // read only: nothing to lose on close
    // A run that would succeed fails when its output never reached its file. After a
    // failed line, that line's message stays the run's one message.
    if (!finish_output() && ok) {
        report("Writing output: %s\n", platform_error_text(errno));
        ok = 0;
    }
    return ok ? 0 : 1;
}
