// End-to-end tests of executable scripts: a program file whose first line is
// "#!/usr/bin/env pellux", with its run bit set, started directly by the system with the
// built binary's folder on PATH. The first line is a comment to pellux, and it counts as
// line 1 in messages.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

const std::string SHEBANG = "#!/usr/bin/env pellux\n";

// PATH with the folder of the built binary first, so that env finds this pellux.
RunOptions with_pellux_on_path() {
    std::string bin_dir = std::filesystem::path(pellux_bin()).parent_path().string();
    RunOptions opts;
    opts.env = {"PATH=" + bin_dir + ":/usr/bin:/bin"};
    return opts;
}

// Writes an executable script at `rel` and starts it by that path, as a shell would for
// `./rel`: the system reads the first line and runs env, which finds pellux on PATH.
RunResult run_script(const Sandbox &box, const std::string &rel, const std::string &text) {
    box.write(rel, text);
    if (chmod(box.path(rel).c_str(), 0755) != 0) return {"", "chmod failed", -1, 0, 0};
    return box.run_exec("./" + rel, {"./" + rel}, with_pellux_on_path());
}

}  // namespace

TEST(Shebang, ScriptsRunDirectly) {
    struct Case {
        const char *what;
        std::string body;  // the script after its first line
        std::string out;
        std::string err;
        int status;
    };
    // clang-format off
    const Case cases[] = {
        {"prints",               "say(\"hello from a script\")\n",
         "hello from a script\n", "", 0},
        {"stop ends with 0",     "say(1)\nstop()\nsay(2)\n",        "1\n", "", 0},
        {"first line counts",    "\nsay(1)\nsay(nope)\n",           "1\n",
         "Line 4: unknown or unsupported value: nope\n", 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        RunResult r = run_script(box, "script.pellux", SHEBANG + c.body);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
    }
}

// pellux receives the path the script was started by, so a script's store file is the one
// beside the script, whichever folder it is run from; and the script needs no extension.
TEST(Shebang, ScriptKeepsItsStoreBesideIt) {
    Sandbox box;
    ASSERT_EQ(0, mkdir(box.path("bin").c_str(), 0755));
    RunResult first = run_script(box, "bin/remember", SHEBANG + "store(greeting, \"hi again\")\n");
    EXPECT_EQ("", first.err);
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(box.exists("bin/.pellux_store.json"));
    EXPECT_FALSE(box.exists(".pellux_store.json"));

    RunResult second = run_script(box, "bin/recall", SHEBANG + "get(greeting)\n");
    EXPECT_EQ("hi again\n", second.out);
    EXPECT_EQ("", second.err);
    EXPECT_EQ(0, second.status);
}
