// What write_file and copy_file leave at a destination of each kind: by owner, group,
// mode, links and mounts, run as root and as an ordinary user (through setpriv); and what
// a replace keeps through a file size limit, a chmod while it writes, and standard output
// named as the destination. A replaced file is a new inode that keeps the old file's group
// and permission bits and has the writer as its owner; a file written in place keeps its
// inode, owner, group and links; a file the writer may not write is refused; and no hidden
// new file is ever left beside the destination.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string OLD = "old bytes, more of them than the new";
const std::string TEXT = "new bytes";

// Writes OLD to `rel`, then gives it its owner, group and mode (the mode last: a chown
// clears set-user-ID bits).
void put(const Sandbox &box, const std::string &rel, uid_t uid, gid_t gid, mode_t mode) {
    box.write(rel, OLD);
    ASSERT_EQ(0, chown(box.path(rel).c_str(), uid, gid)) << rel;
    ASSERT_EQ(0, chmod(box.path(rel).c_str(), mode)) << rel;
}

void link_to(const Sandbox &box, const std::string &target, const std::string &rel, uid_t uid) {
    ASSERT_EQ(0, symlink(target.c_str(), box.path(rel).c_str()));
    ASSERT_EQ(0, lchown(box.path(rel).c_str(), uid, (gid_t)-1));
}

// The names in the folder `dir` (a path) that look like a new file left behind.
std::string hidden_new_files(const std::string &dir) {
    std::string found;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (strstr(e->d_name, ".pellux-")) found += std::string(e->d_name) + " ";
    }
    if (d) closedir(d);
    return found;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string program_for(const std::string &cmd, const std::string &dest) {
    return cmd == "write_file" ? "write_file(\"" + dest + "\", \"" + TEXT + "\")\n"
                               : "copy_file(\"src.txt\", \"" + dest + "\")\n";
}

std::string refusal(const std::string &cmd, const std::string &dest, const char *why) {
    return "Line 1: " +
           std::string(cmd == "write_file" ? "cannot write file '" : "cannot write '") + dest +
           "': " + why + "\n";
}

enum Outcome {
    REPLACED,  // a new inode with the old group and bits, owned by the writer
    IN_PLACE,  // the same inode, owner, group, bits and links
    REFUSED,   // "Permission denied", and nothing changed
    CREATED,   // a new file: the writer's, the folder's group, the bits of any new file
};

struct DestCase {
    const char *name;
    // Sets the destination up for the writer and gives its path; `written` is the file
    // that takes the bytes when that is not the destination (the target of a link).
    std::function<std::string(const Sandbox &, const Writer &)> setup;
    Outcome as_root;
    Outcome as_user;
    std::string written;
    bool gives_away;  // the setup gives files to other users or groups: root only
};

// Runs `cmd` onto the case's destination as `w`, and checks what it left.
void check_destination(const DestCase &c, const Writer &w, const std::string &cmd) {
    Sandbox box;
    hand_over(box, w);
    box.write("src.txt", TEXT);
    const std::string dest = c.setup(box, w);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string written = box.path(c.written.empty() ? dest : c.written);
    const std::string folder = written.substr(0, written.rfind('/'));
    struct stat before = {}, dir = {}, after = {}, link_before = {}, link_after = {};
    const bool existed = stat(written.c_str(), &before) == 0;
    ASSERT_EQ(0, stat(folder.c_str(), &dir));
    lstat(box.path(dest).c_str(), &link_before);
    const Outcome want = w.root ? c.as_root : c.as_user;

    RunOptions opts;
    opts.prefix = w.prefix;
    RunResult r = box.run(program_for(cmd, dest), opts);
    ASSERT_EQ(0, stat(written.c_str(), &after));
    EXPECT_EQ(want == REFUSED ? refusal(cmd, dest, "Permission denied") : "", r.err);
    EXPECT_EQ(want == REFUSED ? 1 : 0, r.status);
    EXPECT_EQ(want == REFUSED ? OLD : TEXT, slurp(written));
    EXPECT_EQ(want == REPLACED || want == CREATED, !existed || after.st_ino != before.st_ino);
    if (want == CREATED) {
        EXPECT_FALSE(existed);
        EXPECT_EQ(w.uid, after.st_uid);
        EXPECT_EQ(dir.st_gid, after.st_gid);
        EXPECT_EQ(new_file_mode(), after.st_mode & 07777);
    } else {
        EXPECT_EQ(want == REPLACED ? w.uid : before.st_uid, after.st_uid);
        EXPECT_EQ(before.st_gid, after.st_gid);
        EXPECT_EQ(before.st_mode & 07777, after.st_mode & 07777);
        EXPECT_EQ(want == REPLACED ? 1u : before.st_nlink, after.st_nlink);
    }
    // A link at the destination stays the same link.
    lstat(box.path(dest).c_str(), &link_after);
    EXPECT_EQ(S_ISLNK(link_before.st_mode), S_ISLNK(link_after.st_mode));
    EXPECT_EQ("", hidden_new_files(folder));
    EXPECT_EQ("", hidden_new_files(box.path()));
}

}  // namespace

TEST(Replace, EachKindOfDestination) {
    auto file = [](mode_t mode) {
        return [mode](const Sandbox &box, const Writer &w) {
            put(box, "f.txt", w.uid, w.gid, mode);
            return std::string("f.txt");
        };
    };
    auto owned = [](uid_t uid, gid_t gid, mode_t mode) {
        return [=](const Sandbox &box, const Writer &) {
            put(box, "f.txt", uid, gid, mode);
            return std::string("f.txt");
        };
    };
    auto grouped = [](gid_t gid, mode_t mode) {
        return [=](const Sandbox &box, const Writer &w) {
            put(box, "f.txt", w.uid, gid, mode);
            return std::string("f.txt");
        };
    };
    // A link at f.txt, of `link_uid` (0: the writer's), to real.txt of `file_uid` (0: the
    // writer's), with a second hard link when `links` is 2.
    auto linked = [](uid_t link_uid, uid_t file_uid, mode_t mode, int links) {
        return [=](const Sandbox &box, const Writer &w) {
            put(box, "real.txt", file_uid ? file_uid : w.uid, w.gid, mode);
            if (links == 2) link(box.path("real.txt").c_str(), box.path("second.txt").c_str());
            link_to(box, "real.txt", "f.txt", link_uid ? link_uid : w.uid);
            return std::string("f.txt");
        };
    };
    const std::string long_name(250, 'n');  // no room for the new file's suffix in a name
    // clang-format off
    const DestCase cases[] = {
        {"a file of mode 0644",            file(0644),  REPLACED, REPLACED, "", false},
        {"a read-only file, 0444",         file(0444),  REPLACED, REFUSED,  "", false},
        {"a file of mode 0000",            file(0000),  REPLACED, REFUSED,  "", false},
        {"a set-user-ID file, 04755",      file(04755), REPLACED, REPLACED, "", false},
        {"set-group-ID, 02775, the team's group", grouped(TEAM, 02775), REPLACED, REPLACED, "", true},
        {"0640, shared by the team's group", grouped(TEAM, 0640), REPLACED, REPLACED, "", true},
        // Root may give any group; the user cannot give this one, so writes in place.
        {"0640, a group the user is not in", grouped(FOREIGN, 0640), REPLACED, IN_PLACE, "", true},
        {"another user's file, 0666",      owned(OTHER, OTHER, 0666), IN_PLACE, IN_PLACE, "", true},
        {"another user's file, 0644",      owned(OTHER, OTHER, 0644), IN_PLACE, REFUSED, "", true},
        {"another user's file, 0664, the team's", owned(OTHER, TEAM, 0664), IN_PLACE, IN_PLACE, "", true},
        {"a file with two links", [](const Sandbox &box, const Writer &w) {
             put(box, "f.txt", w.uid, w.gid, 0644);
             link(box.path("f.txt").c_str(), box.path("second.txt").c_str());
             return std::string("f.txt");
         }, IN_PLACE, IN_PLACE, "", false},
        {"the writer's link to the writer's file", linked(0, 0, 0640, 1),
         REPLACED, REPLACED, "real.txt", false},
        {"another user's link to the writer's file", linked(OTHER, 0, 0640, 1),
         IN_PLACE, IN_PLACE, "real.txt", true},
        {"the writer's link to a file of two links", linked(0, 0, 0640, 2),
         IN_PLACE, IN_PLACE, "real.txt", false},
        {"the writer's link to another user's file", linked(0, OTHER, 0666, 1),
         IN_PLACE, IN_PLACE, "real.txt", true},
        {"a missing file", [](const Sandbox &, const Writer &) { return std::string("new.txt"); },
         CREATED, CREATED, "", false},
        {"a missing file in the team's set-group-ID folder", [](const Sandbox &box, const Writer &w) {
             mkdir(box.path("team").c_str(), 0775);
             chown(box.path("team").c_str(), w.uid, TEAM);
             chmod(box.path("team").c_str(), 02775);
             return std::string("team/new.txt");
         }, CREATED, CREATED, "", true},
        {"a folder where the user may create no file", [](const Sandbox &box, const Writer &w) {
             mkdir(box.path("ro").c_str(), 0755);
             put(box, "ro/f.txt", w.uid, w.gid, 0644);
             chown(box.path("ro").c_str(), w.uid, w.gid);
             chmod(box.path("ro").c_str(), 0555);
             return std::string("ro/f.txt");
         }, REPLACED, IN_PLACE, "", false},
        {"a name too long for the new file's", [&](const Sandbox &box, const Writer &w) {
             put(box, long_name, w.uid, w.gid, 0644);
             return long_name;
         }, IN_PLACE, IN_PLACE, "", false},
    };
    // clang-format on
    // Under a wrapper (valgrind), where each run costs a second or more, each case runs
    // one command as one writer and the other as the other: every case still meets both
    // commands and both writers, in half the runs.
    const char *wrapper = getenv("PELLUX_TEST_WRAPPER");
    const bool halved = wrapper && *wrapper;
    const std::vector<Writer> all = writers();
    for (size_t wi = 0; wi < all.size(); wi++) {
        const Writer &w = all[wi];
        for (size_t ci = 0; ci < sizeof cases / sizeof cases[0]; ci++) {
            const DestCase &c = cases[ci];
            if (c.gives_away && geteuid() != 0) continue;
            for (size_t k = 0; k < 2; k++) {
                if (halved && all.size() > 1 && k != (wi + ci) % 2) continue;
                const char *cmd = k == 0 ? "write_file" : "copy_file";
                SCOPED_TRACE(std::string(c.name) + ", " + cmd + ", as " + w.name);
                check_destination(c, w, cmd);
            }
        }
    }
}

TEST(Replace, DevicesAndPseudoFilesAreWrittenInPlace) {
    // /dev/null takes the bytes; /proc/self/comm lies in a folder where no new file can
    // be made (ENOENT), so it is written in place, as `echo renamed > /proc/self/comm` is.
    for (const Writer &w : writers()) {
        for (const char *cmd : {"write_file", "copy_file"}) {
            for (const char *dest : {"/dev/null", "/proc/self/comm"}) {
                SCOPED_TRACE(std::string(cmd) + " to " + dest + " as " + w.name);
                Sandbox box;
                hand_over(box, w);
                box.write("src.txt", "renamed");
                RunOptions opts;
                opts.prefix = w.prefix;
                RunResult r =
                    box.run(std::string(cmd) == "write_file"
                                ? "write_file(\"" + std::string(dest) + "\", \"renamed\")\nsay(1)\n"
                                : "copy_file(\"src.txt\", \"" + std::string(dest) + "\")\nsay(1)\n",
                            opts);
                EXPECT_EQ("", r.err);
                EXPECT_EQ("1\n", r.out);
                EXPECT_EQ(0, r.status);
            }
        }
    }
}

TEST(Replace, BindMountedFileIsWrittenInPlace) {
    // A file that a container runtime bind-mounts (/etc/hosts) cannot be renamed over
    // (EBUSY): its new bytes go into it in place, and the new file is removed. The mount
    // is made in a private mount namespace (unshare -m), which needs root.
    if (geteuid() != 0 || test_emulator()) {
        GTEST_SKIP() << "a bind mount needs root, natively";
    }
    Sandbox probe;
    probe.write("a", "");
    probe.write("b", "");
    RunResult can =
        probe.run_exec("/usr/bin/unshare", {"unshare", "-m", "--propagation", "private", "mount",
                                            "--bind", probe.path("a"), probe.path("b")});
    if (can.status != 0) {
        GTEST_SKIP() << "this machine allows no bind mount in a private mount namespace "
                        "(unshare -m, as in a container without that right): "
                     << can.err;
    }
    for (const Writer &w : writers()) {
        for (const char *cmd : {"write_file", "copy_file"}) {
            SCOPED_TRACE(std::string(cmd) + " as " + w.name);
            Sandbox box;
            hand_over(box, w);
            box.write("src.txt", TEXT);
            put(box, "mounted.txt", w.uid, w.gid, 0644);
            put(box, "hosts", w.uid, w.gid, 0644);
            struct stat before;
            ASSERT_EQ(0, stat(box.path("mounted.txt").c_str(), &before));
            RunOptions opts;
            opts.prefix = {"/usr/bin/unshare",
                           "-m",
                           "--propagation",
                           "private",
                           "/bin/sh",
                           "-c",
                           "mount --bind mounted.txt hosts && exec \"$@\"",
                           "sh"};
            opts.prefix.insert(opts.prefix.end(), w.prefix.begin(), w.prefix.end());
            RunResult r = box.run(program_for(cmd, "hosts") + "say(1)\n", opts);
            EXPECT_EQ("", r.err);
            EXPECT_EQ("1\n", r.out);
            EXPECT_EQ(0, r.status);
            // The mount is gone with its namespace: the file that was mounted took the
            // bytes, in place; the file beneath the mount point never saw them.
            struct stat after;
            ASSERT_EQ(0, stat(box.path("mounted.txt").c_str(), &after));
            EXPECT_EQ(TEXT, box.read("mounted.txt"));
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_EQ(OLD, box.read("hosts"));
            EXPECT_EQ("", hidden_new_files(box.path()));
        }
    }
}

TEST(Replace, FileSizeLimitFailsLikeAFullDisk) {
    // `ulimit -f` with no fault library: a write past the limit fails with EFBIG (the
    // interpreter ignores SIGXFSZ), the old file stays whole, set-user-ID bit and all, and
    // the new file goes; write_file says so, copy_file ends with status 1 (a short write).
    if (test_emulator()) {
        GTEST_SKIP() << "under an emulator the limit and its signal meet the emulator first";
    }
    const std::string big(3000, 'x');
    for (const Writer &w : writers()) {
        for (const char *cmd : {"write_file", "copy_file"}) {
            SCOPED_TRACE(std::string(cmd) + " as " + w.name);
            Sandbox box;
            hand_over(box, w);
            box.write("src.txt", big);
            put(box, "tool", w.uid, w.gid, 04755);
            RunOptions opts;
            // Two blocks: 1024 bytes as dash counts them, 2048 as bash does.
            opts.prefix = {"/bin/sh", "-c", "ulimit -f 2 && exec \"$@\"", "sh"};
            opts.prefix.insert(opts.prefix.end(), w.prefix.begin(), w.prefix.end());
            const std::string program = std::string(cmd) == "write_file"
                                            ? "write_file(\"tool\", \"" + big + "\")\n"
                                            : "copy_file(\"src.txt\", \"tool\")\n";
            RunResult r = box.run(program + "say(1)\n", opts);
            EXPECT_EQ(0, r.signal);
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(std::string(cmd) == "write_file" ? "Line 1: failed writing 'tool'\n" : "",
                      r.err);
            EXPECT_EQ(OLD, box.read("tool"));
            struct stat st;
            ASSERT_EQ(0, stat(box.path("tool").c_str(), &st));
            EXPECT_EQ(04755u, st.st_mode & 07777);
            EXPECT_EQ("", hidden_new_files(box.path()));
        }
    }
}

TEST(Replace, StandardOutputAsTheDestinationKeepsItsPlace) {
    // /dev/stdout and /dev/stderr name the files the run already writes to: the bytes go
    // there in order with what was printed, piped or redirected to a file, where emptying
    // or replacing the file would lose what came before or after.
    const std::string program =
        "say(\"first\")\nwrite_file(\"/dev/stdout\", \"second\\n\")\nsay(\"third\")\n"
        "copy_file(\"more.txt\", \"/dev/stdout\")\nsay(\"fifth\")\n"
        "write_file(\"/dev/stderr\", \"to standard error\\n\")\n";
    for (const Writer &w : writers()) {
        for (bool piped : {false, true}) {
            SCOPED_TRACE(std::string(piped ? "piped" : "to a file") + " as " + w.name);
            Sandbox box;
            hand_over(box, w);
            box.write("more.txt", "fourth\n");
            RunOptions opts;
            if (piped) opts.prefix = {"/bin/sh", "-c", "\"$@\" | cat", "sh"};
            opts.prefix.insert(opts.prefix.end(), w.prefix.begin(), w.prefix.end());
            RunResult r = box.run(program, opts);
            EXPECT_EQ("first\nsecond\nthird\nfourth\nfifth\n", r.out);
            EXPECT_EQ("to standard error\n", r.err);
            EXPECT_EQ(0, r.status);
        }
    }
}

TEST(Replace, ChmodDuringTheWriteHolds) {
    // The bits are read from the destination just before the rename: the owner's chmod
    // while a long copy runs is what the new file gets. The copy reads a pipe that this
    // test feeds, so the chmod surely falls between the start and the rename.
    for (const Writer &w : writers()) {
        SCOPED_TRACE("as " + std::string(w.name));
        Sandbox box;
        hand_over(box, w);
        put(box, "secret.txt", w.uid, w.gid, 0644);
        const std::string fifo = box.path("in.fifo");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
        const std::string part(64 * 1024, 's');
        std::atomic<bool> run_ended{false};
        std::thread feeder([&] {
            // A run that dies in the middle must not end this test by SIGPIPE.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            int fd = open_fifo_for_writing(fifo, [&] { return run_ended.load(); });
            if (fd < 0) return;
            (void)!write(fd, part.data(), part.size());
            // The new file is there once the copy has started.
            for (int i = 0; i < 5000 && hidden_new_files(box.path()).empty(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            chmod(box.path("secret.txt").c_str(), 0600);
            (void)!write(fd, part.data(), part.size());
            close(fd);
        });
        RunOptions opts;
        opts.prefix = w.prefix;
        RunResult r = box.run("copy_file(\"in.fifo\", \"secret.txt\")\n", opts);
        run_ended = true;
        feeder.join();
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(box.read("secret.txt") == part + part);
        struct stat st;
        ASSERT_EQ(0, stat(box.path("secret.txt").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
}
