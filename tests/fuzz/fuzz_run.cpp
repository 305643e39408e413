// fuzz_run.cpp - the whole interpreter on an arbitrary program file.
//
// Each input becomes prog.pellux in an empty scratch directory, and the run loop runs it
// there as `pellux prog.pellux` would, inside this process (main is built in under the
// name pellux_main). Every '/' of the input is turned into '_' first: a path without a
// separator names an entry of the working directory, and '.' and '..' can be neither
// renamed, written nor removed, so no file command can reach outside the scratch
// directory, whatever the program builds.
//
// Between runs the lasting state goes back to what a fresh process has: an empty
// variable table, line number 0, not stopped. Each run writes its standard output to
// /dev/null (put on descriptor 1, which the interpreter writes to), which never fails, so
// the output error state stays clear, and its diagnostics to a standard error stream in
// memory.
//
// Checked after every run, besides what the sanitizers and libFuzzer's hang detection
// catch: the status is 0 or 1 (the command line is right and the file opens); a run that
// succeeds writes nothing to standard error; one that fails writes nothing or one
// diagnostic, which ends with a line feed and holds no other unless the program could
// have put a line feed into a value that the message quotes.
#include "fuzz_support.h"
#include "pellux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int pellux_main(int argc, char **argv);

namespace {

// A value can hold a line feed only through a backslash escape or through the bytes of a
// file (read_file captures it, copy_file and rename_file can turn the program file itself
// into the store file that get reads). Without any of these, a message is one line.
bool may_quote_line_feed(const std::string &program) {
    return program.find('\\') != std::string::npos ||
           program.find("read_file") != std::string::npos ||
           program.find("copy_file") != std::string::npos ||
           program.find("rename_file") != std::string::npos;
}

void reset_run_state() {
    reset_vars();
    line_number = 0;
    stopped = 0;
}

// Runs `program` and gives its exit status; its standard error lands in `err`.
int run_program(const std::string &program, std::string *err) {
    static const ScratchDir scratch;
    static char arg0[] = "pellux";
    static char arg1[] = "prog.pellux";
    char *argv[] = {arg0, arg1, nullptr};

    scratch.enter();
    write_whole(arg1, program);
    reset_run_state();
    char *buf = nullptr;
    size_t len = 0;
    FILE *caught = open_memstream(&buf, &len);
    int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved_out = dup(STDOUT_FILENO);
    if (!caught || discard < 0 || saved_out < 0 || dup2(discard, STDOUT_FILENO) < 0) {
        fail_check("opening the output streams", "");
    }
    FILE *saved_err = stderr;
    stderr = caught;
    int status = pellux_main(2, argv);
    stderr = saved_err;
    dup2(saved_out, STDOUT_FILENO);
    close(saved_out);
    close(discard);
    fclose(caught);
    err->assign(buf, len);
    free(buf);
    scratch.leave();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string program(reinterpret_cast<const char *>(data), size);
    for (char &c : program) {
        if (c == '/') c = '_';
    }
    std::string err;
    int status = run_program(program, &err);
    FUZZ_CHECK(status == 0 || status == 1, program);
    if (status == 0) FUZZ_CHECK(err.empty(), err);
    if (err.empty()) return 0;
    FUZZ_CHECK(err.back() == '\n', err);
    if (!may_quote_line_feed(program)) FUZZ_CHECK(err.find('\n') == err.size() - 1, err);
    return 0;
}
