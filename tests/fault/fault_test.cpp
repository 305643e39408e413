// Fault tests of saving the store: a test build of the interpreter runs with a library
// preloaded that makes one step of the save fail (see fault_shim.cpp). Whatever fails,
// the store file must be byte for byte the old one, the run must report the failure, and
// no temporary file may be left beside the store.
#include "sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

namespace {

const char STORE[] = ".pellux_store.json";

// About 10 KiB of entries: more than the output buffer, so a write can fail in the middle
// of copying them as well as at the final flush.
std::string old_store() {
    std::string text = "{\n";
    for (int i = 0; i < 40; i++) {
        if (i > 0) text += ",\n";
        text += "  \"key_" + std::to_string(i) + "\": \"" + std::string(240, 'a' + i % 26) + "\"";
    }
    return text + "\n}\n";
}

// Stores a long value under a key from the middle of the old store.
const std::string PROGRAM = "store(key_5, \"" + std::string(2000, 'v') + "\")\n";

// What stands in the working directory, sorted: only the program and the store, never a
// temporary file.
std::string listing(const Sandbox &box) {
    std::set<std::string> names;
    DIR *d = opendir(box.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        names.insert(e->d_name);
    if (d) closedir(d);
    names.erase(".");
    names.erase("..");
    std::string text;
    for (const std::string &n : names)
        text += n + " ";
    return text;
}

// Runs PROGRAM on `before` (no store file when it is empty) under `fault`, and returns
// the run with the store file's bytes afterwards in `after`.
RunResult run_with_fault(const std::string &before, const std::string &fault, std::string *after,
                         std::string *files) {
    Sandbox box;
    if (!before.empty()) box.write(STORE, before);
    box.write("prog.pellux", PROGRAM);
    RunOptions opts;
    // In a sanitizer build the preloaded library comes before the sanitizer's runtime,
    // which the runtime would otherwise refuse.
    const char *asan = getenv("ASAN_OPTIONS");
    opts.env = {"LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_FAULT=" + fault,
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    RunResult r = box.run_exec(PELLUX_FAULT_BIN, {"pellux", "prog.pellux"}, opts);
    *after = box.read(STORE);
    *files = listing(box);
    return r;
}

// The store file that a save without any fault leaves.
std::string saved(const std::string &before) {
    std::string after, files;
    RunResult r = run_with_fault(before, "none:0", &after, &files);
    EXPECT_EQ(0, r.status) << r.err;
    return after;
}

// `temp_left`: the temporary file may stay (empty) because the save never held its lock.
void expect_old_or_new(const RunResult &r, bool ok, const std::string &before,
                       const std::string &want_new, const std::string &after,
                       const std::string &files, bool temp_left = false) {
    EXPECT_EQ(ok ? "" : "Line 1: failed to save persistent data\n", r.err);
    EXPECT_EQ(ok ? 0 : 1, r.status);
    EXPECT_EQ(ok ? want_new : before, after);
    std::string want_files = ok || !before.empty() ? ".pellux_store.json " : "";
    if (temp_left) want_files += ".pellux_store.json.tmp ";
    EXPECT_EQ(want_files + "prog.pellux ", files);
}

}  // namespace

TEST(SaveFault, EachStepFailsCleanly) {
    struct Case {
        const char *fault;
        bool ok_with_old;  // the save succeeds all the same over an old store
        bool ok_first;     // ... and where there is no store file yet
    };
    // clang-format off
    const Case cases[] = {
        {"open:1",      false, false},  // the store's folder
        {"open:2",      false, false},  // creating the new store file
        {"open:3",      false, false},  // the old store: only a missing one is empty
        {"fchmod:1",    false, false},  // the permission bits, given at the end
        {"read:3000",   false, true},   // the old store cannot be read to its end
        {"write:1000",  false, false},  // the new file cannot grow past 1000 bytes
        {"fsync:1",     false, false},
        {"rename:1",    false, false},
        {"rename_busy:1", false, false},  // a store is never written in place
        {"open:4",      true,  true},   // the folder, to sync it: best effort
        {"fsync:2",     true,  true},
        {"fclose:1",    true,  true},   // the program file, read to its end
    };
    // clang-format on
    const std::string old = old_store();
    const std::string new_over_old = saved(old);
    const std::string new_first = saved("");
    ASSERT_NE(old, new_over_old);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        std::string after, files;
        RunResult r = run_with_fault(old, c.fault, &after, &files);
        expect_old_or_new(r, c.ok_with_old, old, new_over_old, after, files);
        r = run_with_fault("", c.fault, &after, &files);
        expect_old_or_new(r, c.ok_first, "", new_first, after, files);
    }
}

TEST(SaveFault, LockRefusedLeavesTheTemporaryFileAlone) {
    // Without the lock the temporary file may be another run's, so it is not removed; the
    // store stays as it was, and the next save takes the empty file over.
    const std::string old = old_store();
    std::string after, files;
    RunResult r = run_with_fault(old, "flock:1", &after, &files);
    expect_old_or_new(r, false, old, "", after, files, true);

    Sandbox box;
    box.write(STORE, old);
    box.write(".pellux_store.json.tmp", "");
    RunResult next = box.run(PROGRAM);
    EXPECT_EQ(0, next.status);
    EXPECT_EQ(saved(old), box.read(STORE));
    EXPECT_EQ(".pellux_store.json prog.pellux ", listing(box));
}

TEST(SaveFault, LockCheckThatAlwaysFailsEndsTheSave) {
    // The check failing on every call (a broken disk, say) once made the save retry for
    // ever. The temporary file stays: without the check the save cannot know that it is
    // still its own. The next save takes it over.
    const std::string old = old_store();
    std::string after, files;
    auto start = std::chrono::steady_clock::now();
    RunResult r = run_with_fault(old, "fstatat:all", &after, &files);
    auto took = std::chrono::steady_clock::now() - start;
    expect_old_or_new(r, false, old, "", after, files, true);
    EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(SaveFault, WriteFailingAtAnyPoint) {
    // The temporary file may grow to `limit` bytes: the save succeeds exactly when the
    // new store fits, and otherwise leaves the old one, wherever the write broke off.
    const std::string old = old_store();
    const std::string want = saved(old);
    ASSERT_GT(want.size(), 8192u);
    for (size_t limit = 100; limit < want.size() + 300; limit += 397) {
        SCOPED_TRACE(limit);
        std::string after, files;
        RunResult r = run_with_fault(old, "write:" + std::to_string(limit), &after, &files);
        expect_old_or_new(r, limit >= want.size(), old, want, after, files);
    }
    for (size_t limit : {want.size() - 1, want.size()}) {
        SCOPED_TRACE(limit);
        std::string after, files;
        RunResult r = run_with_fault(old, "write:" + std::to_string(limit), &after, &files);
        expect_old_or_new(r, limit == want.size(), old, want, after, files);
    }
}
