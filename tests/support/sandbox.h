// sandbox.h - runs the built pellux binary in a fresh temporary directory, with no shell,
// and captures its standard output, standard error and exit status.
#ifndef PELLUX_SANDBOX_H
#define PELLUX_SANDBOX_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status;       // the exit status, or -1 when the process did not exit normally
    int signal;       // the signal that ended it, or 0
    long max_rss_kb;  // the process's peak resident set size, in KiB
    unsigned long long out_bytes = 0;  // with RunOptions::stdout_counted, the bytes written
};

struct RunOptions {
    std::string stdout_path;       // where standard output goes instead of a capture file
    std::vector<std::string> env;  // extra NAME=value entries for the environment
    int timeout_seconds = 120;     // the process is killed after this long
    bool stdout_closed = false;    // start the process with no standard output at all
    // Standard output is a pipe whose bytes are counted (RunResult::out_bytes) and dropped,
    // for outputs too large to keep.
    bool stdout_counted = false;
    // A command put in front, which runs the executable with its arguments after its own:
    // {"/usr/bin/setpriv", "--reuid=4201", ..., "--"} runs it as another user. The
    // executable is then named by its path, not by argv[0].
    std::vector<std::string> prefix;
    // A file of the working directory as standard input; /dev/null when empty.
    std::string stdin_path = "";
};

// A fresh directory under the system's temporary directory, removed with everything in
// it when the Sandbox goes. The program runs in its subdirectory `work`.
class Sandbox {
   public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // The absolute path of `rel` inside the working directory.
    std::string path(const std::string &rel = "") const;
    void write(const std::string &rel, const std::string &bytes) const;
    std::string read(const std::string &rel) const;
    bool exists(const std::string &rel) const;

    // Writes `program` to prog.pellux and runs `pellux prog.pellux` in the directory.
    RunResult run(const std::string &program, const RunOptions &opts = {}) const;
    // Runs the binary with exactly these arguments after argv[0] (none is possible).
    RunResult run_args(const std::vector<std::string> &args, const RunOptions &opts = {}) const;
    // Runs pellux-check with these arguments.
    RunResult run_check(const std::vector<std::string> &args, const RunOptions &opts = {}) const;
    // Runs any executable with these arguments, argv[0] included.
    RunResult run_exec(const std::string &exe, const std::vector<std::string> &argv,
                       const RunOptions &opts = {}) const;

   private:
    std::string root_;
};

// One program and what its run must give.
struct ProgramCase {
    const char *name;
    std::string program;
    std::string out;
    std::string err;
    int status;
};

// Runs each case in a fresh Sandbox and compares standard output, standard error and the
// exit status, naming the case in any failure.
void expect_programs(const ProgramCase *cases, size_t n);
template <size_t N>
void expect_programs(const ProgramCase (&cases)[N]) {
    expect_programs(cases, N);
}

// The peak resident set size in KiB of `pellux prog.pellux` holding `program`, run in
// `box` through the small rss_run (tests/fault/rss_run.cpp), so that the figure is the
// run's own and not the test process's; -1 when the run fails.
long peak_rss_kb(const Sandbox &box, const std::string &program);

// The interpreter the tests run: PELLUX_TEST_BIN from the environment when set (a build
// for another processor, or a launcher that runs one under an emulator), else the one
// built here. Only this harness reads the variable.
const std::string &pellux_bin();

// The checker the tests run: PELLUX_CHECK_TEST_BIN from the environment when set, else the
// one built here.
const std::string &checker_bin();

// The emulator the interpreter runs under, from PELLUX_TEST_EMULATOR ("qemu-i386" and the
// like), or nullptr when it runs natively. A case that cannot hold under an emulator is
// skipped there with its reason.
const char *test_emulator();

// Users and groups for the tests that run the interpreter as an ordinary user, set up by
// root: none of them needs to exist in the system's user database.
constexpr uid_t USER = 4201;     // an ordinary user, who runs the interpreter
constexpr uid_t OTHER = 4202;    // another user
constexpr gid_t TEAM = 4300;     // a group the ordinary user belongs to
constexpr gid_t FOREIGN = 4400;  // a group the ordinary user does not belong to

// Who runs the interpreter: this process's user, or the ordinary user through setpriv
// (`prefix` goes into RunOptions::prefix).
struct Writer {
    const char *name;
    bool root;
    uid_t uid;
    gid_t gid;
    std::vector<std::string> prefix;
};

// The writers to run as: this user, and the ordinary user where this one is root (as
// root, a check against the running user's id cannot tell "the user's" from "root's").
// Under an emulator, only this user.
std::vector<Writer> writers();
// The ordinary user, USER in its own group and in TEAM.
Writer ordinary_user();
// Lets `w` work in the sandbox: its folders reachable, the working folder its own.
void hand_over(const Sandbox &box, const Writer &w);

// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::string &path);

// Opens the FIFO `path` for writing once a run has opened it for reading, and gives the
// descriptor (blocking, as open would give it), or -1 when `gone()` says that the run has
// ended first or after 60 seconds. A run that never opens the FIFO (one that could not
// start) then fails its test instead of leaving it waiting in open for ever.
int open_fifo_for_writing(const std::string &path, const std::function<bool()> &gone);
// Whether the process `pid`, a child of this one, has ended (it may not be waited for yet).
bool child_ended(pid_t pid);

#endif
