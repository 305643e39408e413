// A run ended by SIGINT, SIGTERM or SIGHUP in the middle of a copy_file or of a save: the
// destination must be the old file (the store the old store), no hidden new file may
// remain, the output file must hold every line printed before the copy or the save, and
// the run must end by the same signal, as it would without a handler.
//
// Each run is held at a known point so that the signal surely falls inside the replace:
// the copy reads a FIFO that this test feeds (200 MB, then it waits), and the save runs
// with the fault library stalling its first fsync until the signal comes.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Starts `exe` on `program` in the sandbox, its standard output and error going to
// log.txt and err.txt there, with `env` added. The three signals have their default
// action in the child, whatever this process inherited (a shell's background job ignores
// SIGINT), so that the interpreter installs its handler.
pid_t start(const Sandbox &box, const std::string &exe, const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (int sig : SIGNALS)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out = open(box.path("log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(box.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(box.path().c_str()) != 0) _exit(127);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    execl(exe.c_str(), "pellux", "prog.pellux", static_cast<char *>(nullptr));
    _exit(127);
}

// The names in the sandbox's working folder that a replace or a save leaves behind.
std::string leftovers(const Sandbox &box) {
    std::string found;
    DIR *d = opendir(box.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.find(".pellux-") != std::string::npos || name.find(".tmp") != std::string::npos) {
            found += name + " ";
        }
    }
    if (d) closedir(d);
    return found;
}

// Waits up to ten seconds until `rel` exists in the sandbox; whether it does.
bool wait_for(const Sandbox &box, const std::string &rel) {
    for (int i = 0; i < 10000; i++) {
        if (box.exists(rel) || !leftovers(box).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether the process `pid` sleeps (state S in /proc/PID/stat).
bool sleeping(pid_t pid) {
    char buf[512];
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
    if (fd >= 0) close(fd);
    const std::string text(buf, n > 0 ? (size_t)n : 0);
    size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end, 3, ") S") == 0;
}

}  // namespace

TEST(EndedBySignal, DuringACopy) {
    if (test_emulator()) GTEST_SKIP() << "the emulator would take the signal for itself";
    const std::string old(100000, 'o');
    const std::string chunk(1 << 20, 'n');
    for (int sig : SIGNALS) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.write("dst.bin", old);
        box.write("prog.pellux",
                  "say(\"starting copy\")\ncopy_file(\"in.fifo\", \"dst.bin\")\nsay(\"done\")\n");
        ASSERT_EQ(0, mkfifo(box.path("in.fifo").c_str(), 0644));
        pid_t pid = start(box, pellux_bin(), {});
        ASSERT_GT(pid, 0);
        // Blocks until the run opens the FIFO; then 200 MB, which the run copies as it
        // reads them, into its hidden new file. Nothing is written after the signal.
        int feed = open_fifo_for_writing(box.path("in.fifo"), [&] { return child_ended(pid); });
        if (feed < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_GE(feed, 0) << "the run never opened the FIFO";
        for (int mib = 0; mib < 200; mib++) {
            ASSERT_EQ((ssize_t)chunk.size(), write(feed, chunk.data(), chunk.size()));
        }
        EXPECT_NE("", leftovers(box)) << "the copy should be writing its new file";
        // What was printed before the copy went out before it started, not only at the end.
        EXPECT_EQ("starting copy\n", box.read("log.txt")) << "before the signal";
        kill(pid, sig);
        int ws = 0;
        ASSERT_EQ(pid, waitpid(pid, &ws, 0));
        close(feed);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "wait status " << ws;
        EXPECT_EQ("starting copy\n", box.read("log.txt"));
        EXPECT_EQ("", box.read("err.txt"));
        EXPECT_TRUE(box.read("dst.bin") == old) << "dst.bin was changed";
        EXPECT_EQ("", leftovers(box));
    }
}

TEST(EndedBySignal, DuringASave) {
    if (test_emulator()) GTEST_SKIP() << "the fault library is for native runs";
    const std::string old = "{\n  \"a\": 1\n}\n";
    const char *asan = getenv("ASAN_OPTIONS");
    const std::vector<std::string> env = {
        "LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_FAULT=fsync_stall:1",
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    for (int sig : SIGNALS) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.write(".pellux_store.json", old);
        box.write("prog.pellux", "say(\"saving\")\nstore(b, 2)\nsay(\"saved\")\n");
        pid_t pid = start(box, PELLUX_FAULT_BIN, env);
        ASSERT_GT(pid, 0);
        // The save stalls at its first fsync, with its temporary file written.
        EXPECT_TRUE(wait_for(box, ".pellux_store.json.tmp"));
        kill(pid, sig);
        int ws = 0;
        ASSERT_EQ(pid, waitpid(pid, &ws, 0));
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "wait status " << ws;
        EXPECT_EQ("saving\n", box.read("log.txt"));
        EXPECT_EQ("", box.read("err.txt"));
        EXPECT_EQ(old, box.read(".pellux_store.json"));
        EXPECT_EQ("", leftovers(box));
    }
}

TEST(EndedBySignal, WithItsReaderGone) {
    // The last flush writes to a pipe whose reader has gone: that write fails (EPIPE), and
    // the run still ends by the signal that it was sent, not by SIGPIPE. The program is a
    // FIFO that this test feeds a line at a time, so the run holds its printed line in its
    // buffer (standard output is a pipe) while it waits for the next one.
    if (test_emulator()) GTEST_SKIP() << "the emulator would take the signal for itself";
    for (int sig : SIGNALS) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        ASSERT_EQ(0, mkfifo(box.path("prog.pellux").c_str(), 0644));
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid_t pid = fork();
        if (pid == 0) {
            for (int s : SIGNALS)
                signal(s, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int err = open(box.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || chdir(box.path().c_str()) != 0) _exit(127);
            if (dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
            close(out[0]);
            execl(pellux_bin().c_str(), "pellux", "prog.pellux", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(out[1]);
        int prog = open_fifo_for_writing(box.path("prog.pellux"), [&] { return child_ended(pid); });
        if (prog < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_GE(prog, 0) << "the run never opened its program";
        const std::string line = "say(\"held in the buffer\")\n";
        ASSERT_EQ((ssize_t)line.size(), write(prog, line.data(), line.size()));
        // The line is read once the FIFO is empty; it has run once the run sleeps again,
        // in its read of the next line.
        int unread = 1;
        for (int i = 0; i < 10000 && (unread != 0 || !sleeping(pid)); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ioctl(prog, FIONREAD, &unread) != 0) unread = 0;
        }
        close(out[0]);
        kill(pid, sig);
        int ws = 0;
        ASSERT_EQ(pid, waitpid(pid, &ws, 0));
        close(prog);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "wait status " << ws;
        EXPECT_EQ("", box.read("err.txt"));
    }
}
