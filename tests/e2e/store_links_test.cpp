// Links at the store's paths. A store path that is a symbolic link of the user's leads the
// save to the file behind it, which is replaced there and keeps its permission bits, while
// the link stays a link: a store shared through a link stays shared. Any other link at the
// store path, and a second hard link at the temporary path, fail the save and change
// nothing.
#include "sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

void link_at(const Sandbox &box, const std::string &target, const std::string &rel) {
    ASSERT_EQ(0, symlink(target.c_str(), box.path(rel).c_str())) << rel;
}

}  // namespace

TEST(StoreLinks, SharedThroughALinkStaysShared) {
    struct LinkCase {
        const char *name;
        std::function<void(const Sandbox &)> setup;
        std::string program;  // where the program file stands, beside its store path
        std::string link;     // the store path, a link
        std::string file;     // the file it leads to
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
    };
    // clang-format on
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        c.setup(box);
        chmod(box.path(c.file).c_str(), 0640);
        box.write(c.program, "store(b, 2)\nget(a)\n");
        const std::set<std::string> before = tree(box);
        RunResult r = box.run_args({c.program});
        EXPECT_EQ("1\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(NEW, box.read(c.file));
        EXPECT_TRUE(is_link(box, c.link));
        EXPECT_TRUE(tree(box) == before) << "a file was left beside the store or its link";
        struct stat st;
        ASSERT_EQ(0, stat(box.path(c.file).c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
        // The next save and a lookup go through the link too.
        box.write(c.program, "store(a, 3)\nget(a)\nget(b)\n");
        RunResult again = box.run_args({c.program});
        EXPECT_EQ("3\n2\n", again.out);
        EXPECT_EQ("{\n  \"b\": 2,\n  \"a\": 3\n}\n", box.read(c.file));
        EXPECT_TRUE(is_link(box, c.link));
    }
}

TEST(StoreLinks, OtherLinksAreRefused) {
    struct RefusedCase {
        const char *name;
        std::function<void(const Sandbox &)> setup;
        bool as_root;  // needs root, to give the link away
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
             link_at(box, "real.json", STORE);
             ASSERT_EQ(0, lchown(box.path(STORE).c_str(), 4242, 4242));
         }, true},
    };
    // clang-format on
    for (const RefusedCase &c : cases) {
        if (c.as_root && geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        Sandbox box;
        c.setup(box);
        box.write("prog.pellux", "store(b, 2)\n");
        const std::set<std::string> before = tree(box);
        RunResult r = box.run("store(b, 2)\n");
        EXPECT_EQ(FAILED, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(tree(box) == before) << "the refused save created or removed a file";
        EXPECT_TRUE(is_link(box, STORE));
        if (box.exists("real.json")) {
            EXPECT_EQ(OLD, box.read("real.json"));
        }
    }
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
