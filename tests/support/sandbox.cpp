// sandbox.cpp - fork, exec and capture for the end-to-end tests.
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

void expect_programs(const ProgramCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const ProgramCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Sandbox box;
        RunResult r = box.run(c.program);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
    }
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Sandbox::Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "pellux-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    root_ = tmpl;
    fs::create_directory(root_ + "/work");
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(root_, ec);
}

std::string Sandbox::path(const std::string &rel) const {
    return rel.empty() ? root_ + "/work" : root_ + "/work/" + rel;
}

void Sandbox::write(const std::string &rel, const std::string &bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
}

std::string Sandbox::read(const std::string &rel) const {
    return slurp(path(rel));
}

bool Sandbox::exists(const std::string &rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
}

RunResult Sandbox::run(const std::string &program, const RunOptions &opts) const {
    write("prog.pellux", program);
    return run_args({"prog.pellux"}, opts);
}

long peak_rss_kb(const Sandbox &box, const std::string &program) {
    box.write("prog.pellux", program);
    std::string file = box.path("rss.txt");
    RunResult r = box.run_exec(PELLUX_RSS_RUN, {"rss_run", file, PELLUX_BIN, "prog.pellux"});
    std::string text = box.read("rss.txt");
    return r.status == 0 && !text.empty() ? std::stol(text) : -1;
}

const std::string &pellux_bin() {
    static const std::string bin = [] {
        const char *env = getenv("PELLUX_TEST_BIN");
        return std::string(env && *env ? env : PELLUX_BIN);
    }();
    return bin;
}

const std::string &checker_bin() {
    static const std::string bin = [] {
        const char *env = getenv("PELLUX_CHECK_TEST_BIN");
        return std::string(env && *env ? env : PELLUX_CHECK_BIN);
    }();
    return bin;
}

const char *test_emulator() {
    const char *env = getenv("PELLUX_TEST_EMULATOR");
    return env && *env ? env : nullptr;
}

// PELLUX_TEST_WRAPPER, when set, is a command put in front of the interpreter (and of the
// checker), its words split at blanks (the valgrind pass sets "/usr/bin/valgrind
// --error-exitcode=99 ..."); only this harness reads it. The wrapper is given "pellux" (or
// "pellux-check"), found through PATH, so that the program still sees that name as its
// argv[0]. The first word must be a full path.
static void wrap_command(const char *wrapper, const std::string &bin,
                         std::vector<std::string> *argv, RunOptions *opts) {
    std::istringstream words(wrapper);
    std::vector<std::string> cmd{std::istream_iterator<std::string>(words), {}};
    argv->insert(argv->begin(), cmd.begin(), cmd.end());
    std::string path = "PATH=" + fs::path(bin).parent_path().string();
    if (const char *old = getenv("PATH")) path += std::string(":") + old;
    opts->env.push_back(path);  // after the caller's entries, so it wins
}

// PELLUX_STORE_COLLECT, when set, names a folder where each run of the interpreter that
// changes a store file of its sandbox leaves that store, as store-XXXXXX.json, and the store
// as it stood before the run, when there was one, as store-XXXXXX.before.json. The JSON
// check (tests/json/json_tools_test.py) reads them all at once with Python, jq and Node.
// Only this harness reads the variable.

// The bytes of each store file under `root` that is a regular file, by path: never a FIFO,
// whose open would wait for a writer.
static std::map<std::string, std::string> stores_under(const std::string &root) {
    std::map<std::string, std::string> stores;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        const std::string path = it->path().string();
        if (it->path().filename() != ".pellux_store.json" || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        stores[path] = slurp(path);
    }
    return stores;
}

static void collect_stores(const char *folder, const std::map<std::string, std::string> &before,
                           const std::string &root) {
    for (const auto &[path, bytes] : stores_under(root)) {
        auto old = before.find(path);
        if (old != before.end() && old->second == bytes) continue;
        std::string name = std::string(folder) + "/store-XXXXXX.json";
        int fd = mkstemps(name.data(), 5);
        if (fd < 0) continue;
        close(fd);
        std::ofstream(name, std::ios::binary) << bytes;
        if (old != before.end())
            std::ofstream(name.substr(0, name.size() - 5) + ".before.json", std::ios::binary)
                << old->second;
    }
}

// Runs `bin`, as argv[0] `name`, with `args`, under the wrapper when there is one.
static RunResult run_wrapped(const Sandbox &box, const std::string &bin, const char *name,
                             const std::vector<std::string> &args, const RunOptions &opts) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    const char *wrapper = getenv("PELLUX_TEST_WRAPPER");
    if (!wrapper || !*wrapper) return box.run_exec(bin, argv, opts);
    RunOptions wrapped = opts;
    wrap_command(wrapper, bin, &argv, &wrapped);
    return box.run_exec(argv[0], argv, wrapped);
}

RunResult Sandbox::run_args(const std::vector<std::string> &args, const RunOptions &opts) const {
    const char *collect = getenv("PELLUX_STORE_COLLECT");
    std::map<std::string, std::string> before;
    if (collect && *collect) before = stores_under(root_);
    RunResult r = run_wrapped(*this, pellux_bin(), "pellux", args, opts);
    if (collect && *collect) collect_stores(collect, before, root_);
    return r;
}

RunResult Sandbox::run_check(const std::vector<std::string> &args, const RunOptions &opts) const {
    return run_wrapped(*this, checker_bin(), "pellux-check", args, opts);
}

// In the child: working directory, the capture files (or the counting pipe, when
// `out_pipe` is an fd) on fds 1 and 2, then exec.
[[noreturn]] static void exec_child(const std::string &dir, const std::string &in,
                                    const std::string &out, const std::string &err,
                                    const std::string &exe, const std::vector<std::string> &argv,
                                    const std::vector<std::string> &env, bool close_out,
                                    int out_pipe) {
    int in_fd = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int out_fd = out_pipe >= 0 ? out_pipe : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
    if (close_out) {
        // Under a wrapper (valgrind) or an emulator, a closed fd 1 would be taken by a file
        // that they open, which the interpreter's output would then reach. /dev/null
        // opened for reading stands in: every write to it fails with EBADF, as to a
        // closed fd.
        const char *wrapper = getenv("PELLUX_TEST_WRAPPER");
        if ((wrapper && *wrapper) || test_emulator()) {
            if (dup2(in_fd, 1) < 0) _exit(127);
        } else {
            close(1);
        }
    }
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(exe.c_str(), args.data());
    _exit(127);
}

RunResult Sandbox::run_exec(const std::string &exe, const std::vector<std::string> &argv,
                            const RunOptions &opts) const {
    if (!opts.prefix.empty()) {
        std::vector<std::string> full = opts.prefix;
        full.push_back(exe);
        full.insert(full.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
        RunOptions plain = opts;
        plain.prefix.clear();
        return run_exec(full[0], full, plain);
    }
    std::string out = opts.stdout_path.empty() ? root_ + "/out.txt" : opts.stdout_path;
    std::string err = root_ + "/err.txt";
    int pipe_fds[2] = {-1, -1};
    if (opts.stdout_counted && pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {"", "pipe failed", -1, 0, 0};
    pid_t pid = fork();
    if (pid < 0) return {"", "fork failed", -1, 0, 0};
    if (pid == 0) {
        alarm(opts.timeout_seconds);  // survives exec: a hung run is killed by SIGALRM
        std::string in = opts.stdin_path.empty() ? "" : path(opts.stdin_path);
        exec_child(path(), in, out, err, exe, argv, opts.env, opts.stdout_closed, pipe_fds[1]);
    }
    unsigned long long counted = 0;
    if (opts.stdout_counted) {
        close(pipe_fds[1]);
        static char sink[1 << 16];
        for (;;) {
            ssize_t n = ::read(pipe_fds[0], sink, sizeof sink);
            if (n > 0) {
                counted += (unsigned long long)n;
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(pipe_fds[0]);
    }
    int ws = 0;
    struct rusage usage = {};
    while (wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.out = opts.stdout_path.empty() && !opts.stdout_counted ? slurp(out) : "";
    r.out_bytes = counted;
    r.err = slurp(err);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

Writer ordinary_user() {
    return {"an ordinary user",
            false,
            USER,
            USER,
            {"/usr/bin/setpriv", "--reuid=" + std::to_string(USER),
             "--regid=" + std::to_string(USER), "--groups=" + std::to_string(TEAM), "--"}};
}

std::vector<Writer> writers() {
    bool root = geteuid() == 0;
    std::vector<Writer> all{{root ? "root" : "this user", root, geteuid(), getegid(), {}}};
    if (root && !test_emulator()) all.push_back(ordinary_user());
    return all;
}

void hand_over(const Sandbox &box, const Writer &w) {
    std::string root = box.path();
    root = root.substr(0, root.rfind('/'));
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    if (w.uid != geteuid()) {
        ASSERT_EQ(0, chown(box.path().c_str(), w.uid, w.gid));
    }
}

int open_fifo_for_writing(const std::string &path, const std::function<bool()> &gone) {
    for (int i = 0; i < 60000; i++) {
        // Without a reader, a non-blocking open for writing fails with ENXIO.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || gone()) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

bool child_ended(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}
