// Links at the store's paths. A store path that is a symbolic link of the user's (or of
// root's) leads the save to the file behind it, which is replaced there and keeps its
// permission bits, while the link stays a link: a store shared through a link stays shared.
// Any other link at the store path, a target whose temporary file's path would not fit, a
// store with a second hard link and a second hard link at the temporary path fail the save
// and change nothing. The owner rules run as root and as an ordinary user.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

const char STORE[] = ".pellux_store.json";
const std::string OLD = "{\n  \"a\": 1\n}\n";
const std::string NEW = "{\n  \"a\": 1,\n  \"b\": 2\n}\n";
const std::string FAILED = "Line 1: failed to save persistent data\n";

bool is_link(const Sandbox &box, const std::string &rel) {
    struct stat st;
    return lstat(box.path(rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every path under the working directory (folders end in '/'), symbolic links not followed.
std::set<std::string> tree(const Sandbox &box, const std::string &rel = "") {
    std::set<std::string> found;
    DIR *d = opendir(box.path(rel).c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat(box.path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            found.insert(path + "/");
            for (const std::string &p : tree(box, path))
                found.insert(p);
        } else {
            found.insert(path);
        }
    }
    if (d) closedir(d);
    return found;
}

// A symbolic link at `rel` to `target`, of the user `owner`.
void link_at(const Sandbox &box, const std::string &target, const std::string &rel,
             uid_t owner = geteuid()) {
    ASSERT_EQ(0, symlink(target.c_str(), box.path(rel).c_str())) << rel;
    ASSERT_EQ(0, lchown(box.path(rel).c_str(), owner, (gid_t)-1)) << rel;
}

// Gives every file and folder under the working folder, links too, to `w`.
void give_all(const Sandbox &box, const Writer &w) {
    for (const std::string &rel : tree(box)) {
        std::string path = box.path(rel);
        if (path.back() == '/') path.pop_back();
        lchown(path.c_str(), w.uid, w.gid);
    }
}

}  // namespace

TEST(StoreLinks, SharedThroughALinkStaysShared) {
    struct LinkCase {
        const char *name;
        std::function<void(const Sandbox &)> setup;
        std::string program;  // where the program file stands, beside its store path
        std::string link;     // the store path, a link
        std::string file;     // the file it leads to
        bool roots = false;   // the link is root's, not the writer's
    };
    // clang-format off
    const LinkCase cases[] = {
        {"one link", [](const Sandbox &box) {
             box.write("real.json", OLD);
             link_at(box, "real.json", STORE);
         }, "prog.pellux", STORE, "real.json"},
        {"two links", [](const Sandbox &box) {
             box.write("real.json", OLD);
             link_at(box, "real.json", "middle");
             link_at(box, "middle", STORE);
         }, "prog.pellux", STORE, "real.json"},
        {"a link into another folder", [](const Sandbox &box) {
             mkdir(box.path("app").c_str(), 0755);
             mkdir(box.path("shared").c_str(), 0755);
             box.write("shared/store.json", OLD);
             link_at(box, "../shared/store.json", std::string("app/") + STORE);
         }, "app/prog.pellux", std::string("app/") + STORE, "shared/store.json"},
        {"a link of root's", [](const Sandbox &box) {
             box.write("real.json", OLD);
             link_at(box, "real.json", STORE);
         }, "prog.pellux", STORE, "real.json", true},
    };
    // clang-format on
    for (const Writer &w : writers()) {
        for (const LinkCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", as " + w.name);
            Sandbox box;
            hand_over(box, w);
            c.setup(box);
            box.write(c.program, "store(b, 2)\nget(a)\n");
            give_all(box, w);
            if (c.roots) lchown(box.path(c.link).c_str(), 0, 0);
            chmod(box.path(c.file).c_str(), 0640);
            const std::set<std::string> before = tree(box);
            RunOptions opts;
            opts.prefix = w.prefix;
            RunResult r = box.run_args({c.program}, opts);
            EXPECT_EQ("1\n", r.out);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ(NEW, box.read(c.file));
            EXPECT_TRUE(is_link(box, c.link));
            EXPECT_TRUE(tree(box) == before) << "a file was left beside the store or its link";
            struct stat st;
            ASSERT_EQ(0, stat(box.path(c.file).c_str(), &st));
            EXPECT_EQ(0640u, st.st_mode & 07777);
            EXPECT_EQ(w.uid, st.st_uid);
            // The next save and a lookup go through the link too.
            box.write(c.program, "store(a, 3)\nget(a)\nget(b)\n");
            RunResult again = box.run_args({c.program}, opts);
            EXPECT_EQ("3\n2\n", again.out);
            EXPECT_EQ("{\n  \"b\": 2,\n  \"a\": 3\n}\n", box.read(c.file));
            EXPECT_TRUE(is_link(box, c.link));
        }
    }
}

TEST(StoreLinks, OtherLinksAreRefused) {
    struct RefusedCase {
        const char *name;
        std::function<void(const Sandbox &)> setup;
        bool gives_away;  // needs root, to give the link to another user
    };
    // clang-format off
    const RefusedCase cases[] = {
        {"a link that leads nowhere", [](const Sandbox &box) {
             link_at(box, "missing.json", STORE);
         }, false},
        {"a loop", [](const Sandbox &box) {
             link_at(box, "loop_b", "loop_a");
             link_at(box, "loop_a", "loop_b");
             link_at(box, "loop_a", STORE);
         }, false},
        {"a link to a folder", [](const Sandbox &box) {
             mkdir(box.path("folder").c_str(), 0755);
             link_at(box, "folder", STORE);
         }, false},
        {"a link to a FIFO", [](const Sandbox &box) {
             mkfifo(box.path("fifo").c_str(), 0644);
             link_at(box, "fifo", STORE);
         }, false},
        {"a link of another user", [](const Sandbox &box) {
             box.write("real.json", OLD);
             link_at(box, "real.json", STORE, OTHER);
         }, true},
    };
    // clang-format on
    for (const Writer &w : writers()) {
        for (const RefusedCase &c : cases) {
            if (c.gives_away && geteuid() != 0) continue;
            SCOPED_TRACE(std::string(c.name) + ", as " + w.name);
            Sandbox box;
            hand_over(box, w);
            c.setup(box);
            box.write("prog.pellux", "store(b, 2)\n");
            if (w.uid != geteuid()) {
                // The writer's, but for the other user's link.
                for (const std::string &rel : tree(box)) {
                    std::string path = box.path(rel);
                    if (path.back() == '/') path.pop_back();
                    struct stat st;
                    if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) {
                        lchown(path.c_str(), w.uid, w.gid);
                    }
                }
            }
            const std::set<std::string> before = tree(box);
            RunOptions opts;
            opts.prefix = w.prefix;
            RunResult r = box.run("store(b, 2)\n", opts);
            EXPECT_EQ(FAILED, r.err);
            EXPECT_EQ(1, r.status);
            EXPECT_TRUE(tree(box) == before) << "the refused save created or removed a file";
            EXPECT_TRUE(is_link(box, STORE));
            if (box.exists("real.json")) {
                EXPECT_EQ(OLD, box.read("real.json"));
            }
        }
    }
}

TEST(StoreLinks, TargetWhoseTemporaryPathWouldNotFit) {
    // realpath gives at most 4095 bytes; the temporary file's path is that and ".tmp". A
    // target of 4091 bytes leaves room for it; one of 4092 to 4095 bytes does not, and the
    // save fails with nothing created. (Cut to fit, the temporary name of a 4095-byte target
    // was once the store itself, which the save then emptied.)
    char real_root[PATH_MAX];
    for (size_t len : {(size_t)4091, (size_t)4092, (size_t)4095}) {
        SCOPED_TRACE(len);
        Sandbox box;
        ASSERT_TRUE(realpath(box.path().c_str(), real_root));
        // Folders of 250 bytes, then a file name that makes the whole path `len` bytes.
        std::string rel;
        const std::string base = std::string(real_root) + "/";
        while (base.size() + rel.size() + 251 + 3 < len) {
            rel += std::string(250, 'd');
            ASSERT_EQ(0, mkdir((base + rel).c_str(), 0755));
            rel += "/";
        }
        const std::string target = base + rel + std::string(len - base.size() - rel.size(), 's');
        ASSERT_EQ(len, target.size());
        const std::string store_text = OLD;
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)store_text.size(), write(fd, store_text.data(), store_text.size()));
        close(fd);
        link_at(box, target, STORE);
        RunResult r = box.run("store(b, 2)\n");
        const bool fits = len + 4 <= 4095;
        EXPECT_EQ(fits ? "" : FAILED, r.err);
        EXPECT_EQ(fits ? 0 : 1, r.status);
        EXPECT_EQ(fits ? NEW : OLD, slurp(target));
        EXPECT_TRUE(is_link(box, STORE));
        // Nothing beside the target: only the target itself in its folder.
        std::string folder = target.substr(0, target.rfind('/'));
        std::set<std::string> names;
        DIR *d = opendir(folder.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] != '.' || strlen(e->d_name) > 2) names.insert(e->d_name);
        }
        if (d) closedir(d);
        EXPECT_EQ(1u, names.size());
    }
}

TEST(StoreLinks, StoreWithASecondHardLinkIsRefused) {
    // A rename would split the store from its other name, which would keep the old entries
    // for good. The save fails instead, and both names keep the one old file.
    Sandbox box;
    box.write(STORE, OLD);
    ASSERT_EQ(0, link(box.path(STORE).c_str(), box.path("backup.json").c_str()));
    RunResult r = box.run("store(b, 2)\n");
    EXPECT_EQ(FAILED, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(OLD, box.read(STORE));
    struct stat a, b;
    ASSERT_EQ(0, stat(box.path(STORE).c_str(), &a));
    ASSERT_EQ(0, stat(box.path("backup.json").c_str(), &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(2u, a.st_nlink);
    EXPECT_FALSE(box.exists(std::string(STORE) + ".tmp"));
}

TEST(StoreLinks, HardLinkAtTheTemporaryPath) {
    // `ln notes.txt .pellux_store.json.tmp`: the save would write the store into notes.txt.
    for (bool with_store : {true, false}) {
        SCOPED_TRACE(with_store ? "over a store" : "no store yet");
        Sandbox box;
        box.write("notes.txt", "my notes\n");
        if (with_store) box.write(STORE, OLD);
        ASSERT_EQ(
            0, link(box.path("notes.txt").c_str(), box.path(std::string(STORE) + ".tmp").c_str()));
        RunResult r = box.run("store(b, 2)\n");
        EXPECT_EQ(FAILED, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("my notes\n", box.read("notes.txt"));
        EXPECT_EQ(with_store ? OLD : "", box.read(STORE));
        EXPECT_EQ(with_store, box.exists(STORE));
        EXPECT_EQ("my notes\n", box.read(std::string(STORE) + ".tmp"));  // left alone
    }
}
