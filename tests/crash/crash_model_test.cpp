// Tests of the crash-state models on small hand-made runs, and of the recorder on a probe
// program whose every call is known.
#include "crash_states.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

FsOp create(const std::string &name, int file) {
    FsOp op;
    op.kind = OpKind::Create;
    op.name = name;
    op.file = file;
    return op;
}

FsOp write_at(int file, long long offset, const std::string &bytes) {
    FsOp op;
    op.kind = OpKind::Write;
    op.file = file;
    op.offset = offset;
    op.bytes = bytes;
    return op;
}

FsOp truncate_to(int file, long long len) {
    FsOp op;
    op.kind = OpKind::Truncate;
    op.file = file;
    op.offset = len;
    return op;
}

FsOp sync_file(int file) {
    FsOp op;
    op.kind = OpKind::SyncFile;
    op.file = file;
    return op;
}

FsOp rename_to(const std::string &from, const std::string &to) {
    FsOp op;
    op.kind = OpKind::Rename;
    op.name = from;
    op.to = to;
    return op;
}

FsOp sync_folder() {
    FsOp op;
    op.kind = OpKind::SyncFolder;
    return op;
}

std::set<Folder> states(const Folder &initial, const std::vector<FsOp> &ops, size_t cut,
                        Model model) {
    CrashStates s = crash_states(initial, ops, cut, model, 1000, 1);
    EXPECT_FALSE(s.sampled);
    return std::set<Folder>(s.folders.begin(), s.folders.end());
}

// Folders written short enough to read in a failure: each file as runs of one byte,
// "name=41*4096,42*2" for 4096 'A' and two 'B'.
std::string shown(const std::set<Folder> &folders) {
    std::string text;
    char buf[32];
    for (const Folder &folder : folders) {
        text += "{";
        for (const auto &file : folder) {
            text += " " + file.first + "=";
            const std::string &d = file.second;
            for (size_t i = 0, j; i < d.size(); i = j) {
                for (j = i; j < d.size() && d[j] == d[i]; j++) {
                }
                snprintf(buf, sizeof buf, "%s%02x*%zu", i ? "," : "", (unsigned char)d[i], j - i);
                text += buf;
            }
        }
        text += " }\n";
    }
    return text;
}

const Folder OLD = {{"s", "old"}};

// The replacing save done right: written, synced, renamed, the folder synced.
const std::vector<FsOp> SAFE_SAVE = {create("t", 1), write_at(1, 0, "new"), sync_file(1),
                                     rename_to("t", "s"), sync_folder()};
// The same without the sync of the file.
const std::vector<FsOp> UNSYNCED_SAVE = {create("t", 1), write_at(1, 0, "new"),
                                         rename_to("t", "s")};

}  // namespace

TEST(CrashModel, ReplacingSave) {
    struct Case {
        const char *what;
        const std::vector<FsOp> *ops;
        size_t cut;
        Model model;
        std::set<Folder> want;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing done yet", &SAFE_SAVE, 0, Model::Weak, {OLD}},
        {"written, not synced: the data may be missing",
         &SAFE_SAVE, 2, Model::Ordered, {{{"s", "old"}, {"t", ""}}, {{"s", "old"}, {"t", "new"}}}},
        {"renamed: names persist in order under ordered",
         &SAFE_SAVE, 4, Model::Ordered, {{{"s", "new"}}}},
        {"renamed, folder not synced: the rename and the create may be lost",
         &SAFE_SAVE, 4, Model::Weak, {OLD, {{"s", "old"}, {"t", "new"}}, {{"s", "new"}}}},
        {"folder synced", &SAFE_SAVE, 5, Model::Weak, {{{"s", "new"}}}},
        {"renamed over unsynced data: the store may be empty",
         &UNSYNCED_SAVE, 3, Model::Ordered, {{{"s", ""}}, {{"s", "new"}}}},
        {"unsynced data and an uncovered rename",
         &UNSYNCED_SAVE, 3, Model::Weak,
         {OLD, {{"s", "old"}, {"t", ""}}, {{"s", "old"}, {"t", "new"}}, {{"s", ""}}, {{"s", "new"}}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + model_name(c.model) + ")");
        EXPECT_EQ(c.want, states(OLD, *c.ops, c.cut, c.model));
    }
}

TEST(CrashModel, UnsyncedWrites) {
    const std::string a(4096, 'A'), b(4096, 'B'), zero(4096, '\0');
    // Two blocks in one write, then a short write into a third block; the file's name is
    // on the disk.
    const std::vector<FsOp> ops = {create("f", 0), sync_folder(), write_at(0, 0, a + b),
                                   write_at(0, 8192, "C")};
    // A prefix of the writes, whole writes only.
    EXPECT_EQ(shown({{{"f", ""}}, {{"f", a + b}}, {{"f", a + b + "C"}}}),
              shown(states({}, ops, 4, Model::Ordered)));
    // Any subset of the blocks; a block that is missing reads as zeros, and the file ends
    // with the last block that is there.
    std::set<Folder> want;
    for (int kept = 0; kept < 8; kept++) {
        bool has_a = kept & 1, has_b = kept & 2, has_c = kept & 4;
        std::string data = has_b || has_c ? (has_a ? a : zero) : has_a ? a : "";
        if (has_c) data += (has_b ? b : zero) + "C";
        if (has_b && !has_c) data += b;
        want.insert({{"f", data}});
    }
    EXPECT_EQ(8u, want.size());
    EXPECT_EQ(shown(want), shown(states({}, ops, 4, Model::Weak)));

    // A sync keeps everything before it; a truncation is a change like a write.
    const std::vector<FsOp> more = {truncate_to(0, 0), write_at(0, 0, "xy"), sync_file(0),
                                    write_at(0, 2, "z"), truncate_to(0, 1)};
    EXPECT_EQ((std::set<Folder>{{{"f", "xy"}}, {{"f", "xyz"}}, {{"f", "x"}}}),
              states({{"f", "hello"}}, more, 5, Model::Ordered));
    const std::vector<FsOp> rewrite = {truncate_to(0, 0), write_at(0, 0, "xy"),
                                       write_at(0, 0, "hi")};
    EXPECT_EQ((std::set<Folder>{{{"f", "hello"}}, {{"f", ""}}, {{"f", "xy"}}, {{"f", "hi"}}}),
              states({{"f", "hello"}}, rewrite, 3, Model::Ordered));
}

TEST(CrashModel, SamplingIsBoundedAndSeeded) {
    // 40 blocks written and not synced, the create not covered: under weak the folder may
    // have lost the file, or hold any of 2^40 subsets of its blocks.
    const std::string data(40 * 4096, 'x');
    const std::vector<FsOp> ops = {create("f", 0), write_at(0, 0, data)};
    CrashStates s = crash_states({}, ops, 2, Model::Weak, 50, 7);
    EXPECT_TRUE(s.sampled);
    EXPECT_EQ(std::ldexp(1.0, 40) + 1, s.allowed);
    // Half the cap for each outcome of the names: the lost file, then 25 draws besides
    // keeping no block and every block.
    EXPECT_GE(s.folders.size(), 20u);
    EXPECT_LE(s.folders.size(), 28u);
    std::set<Folder> got(s.folders.begin(), s.folders.end());
    EXPECT_TRUE(got.count({}));
    EXPECT_TRUE(got.count({{"f", ""}}));
    EXPECT_TRUE(got.count({{"f", data}}));
    EXPECT_EQ(s.folders, crash_states({}, ops, 2, Model::Weak, 50, 7).folders);
    EXPECT_NE(s.folders, crash_states({}, ops, 2, Model::Weak, 50, 8).folders);
    // Under ordered the same write is a single change and the create stays: two states.
    EXPECT_EQ(2u, crash_states({}, ops, 2, Model::Ordered, 50, 7).folders.size());
}

TEST(TraceReader, RefusesWhatItCannotReplay) {
    struct Case {
        const char *records;
        const char *error;
    };
    // clang-format off
    const Case cases[] = {
        {"write\t3\t0\t10\nshort\n", "a write record shorter than its length"},
        {"open\t3\t0\t0\t/r/gone\n", "an open of a file that the folder never held"},
        {"rename\t/r/s\t/elsewhere/s\n", "a rename that the models do not cover"},
        {"mkdir\t/r/x\n", "an unknown record"},
        {"close\t3", "a record without its line feed"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        TraceReader reader("/r", {{"s", "old"}});
        std::vector<FsOp> ops;
        std::string error;
        EXPECT_FALSE(reader.read_run(c.records, &ops, &error));
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}

TEST(Recorder, ReplayGivesTheFolderTheRunLeft) {
    Sandbox box;
    std::string trace = box.path("../trace");
    RunOptions opts;
    const char *asan = getenv("ASAN_OPTIONS");
    opts.env = {"LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_TRACE=" + trace,
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    RunResult r = box.run_exec(PELLUX_TRACE_PROBE, {"trace_probe", box.path()}, opts);
    ASSERT_EQ(0, r.status) << r.err;

    TraceReader reader(box.path(), {});
    std::vector<FsOp> ops;
    std::string error;
    ASSERT_TRUE(reader.read_run(slurp(trace), &ops, &error)) << error;
    std::vector<std::string> texts;
    for (const FsOp &op : ops)
        texts.push_back(op.text);
    const std::vector<std::string> want = {"create a",
                                           "write 11 bytes at 0 to a",
                                           "write 1 bytes at 6 to a",
                                           "ftruncate a to 8",
                                           "fsync a",
                                           "write 1 bytes at 11 to a",
                                           "fdatasync a",
                                           "close a",
                                           "close a",
                                           "create b",
                                           "write 3 bytes at 0 to b",
                                           "close b",
                                           "rename b to c",
                                           "create d",
                                           "close d",
                                           "open a",
                                           "close a",
                                           "open the folder",
                                           "create e",
                                           "write 1 bytes at 0 to e",
                                           "close e",
                                           "fsync the folder",
                                           "close the folder",
                                           "unlink c",
                                           "unlink d"};
    EXPECT_EQ(want, texts);

    // The replay with everything kept is the folder on the disk; only e was not synced.
    Folder disk = {{"a", box.read("a")}, {"e", box.read("e")}};
    ASSERT_EQ(std::string("hello Wo\0\0\0!", 12), disk["a"]);
    Folder e_lost = disk;
    e_lost["e"] = "";
    EXPECT_EQ((std::set<Folder>{e_lost, disk}), states({}, ops, ops.size(), Model::Ordered));
}
