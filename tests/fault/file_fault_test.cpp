// Fault tests of write_file and copy_file: a test build of the interpreter runs with the
// fault library preloaded (see fault_shim.cpp), which makes one step fail part-way: the
// file size limit (RLIMIT_FSIZE; the interpreter ignores SIGXFSZ) cuts a write short, or a
// write, a kernel copy, a close or the rename fails. Over an existing destination and over a
// missing one, a failure must leave the destination byte for byte as it was (a missing
// one missing), no new file beside it, and a later read_file must see the old bytes.
#include "sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

const std::string OLD(5000, 'o');

// 20,000 bytes that differ from their neighbours, so a lost or moved byte shows.
std::string source_bytes() {
    std::string s(20000, '\0');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)('a' + (i * 7 + i / 26) % 26);
    return s;
}

RunOptions with_fault(const std::string &fault) {
    RunOptions opts;
    // In a sanitizer build the preloaded library comes before the sanitizer's runtime,
    // which the runtime would otherwise refuse.
    const char *asan = getenv("ASAN_OPTIONS");
    opts.env = {"LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_FAULT=" + fault,
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    return opts;
}

// The names in the working directory.
std::set<std::string> names(const Sandbox &box) {
    std::set<std::string> found;
    DIR *d = opendir(box.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        found.insert(e->d_name);
    if (d) closedir(d);
    return found;
}

struct FaultCase {
    const char *fault;
    bool ok;                    // the command succeeds all the same
    const char *own = nullptr;  // a message of its own, in place of the command's failure
};

// Runs `program` (which writes dst.bin with `want` on success) under each fault, over an
// existing dst.bin and over none, and checks what is left.
void expect_whole_or_untouched(const std::string &program, const std::string &want,
                               const std::string &failure_message, const FaultCase *cases,
                               size_t n) {
    for (size_t i = 0; i < n; i++) {
        for (bool existing : {true, false}) {
            const FaultCase &c = cases[i];
            SCOPED_TRACE(std::string(c.fault) + (existing ? ", over a file" : ", no file"));
            Sandbox box;
            box.write("src.bin", source_bytes());
            box.write("prog.pellux", program);
            if (existing) {
                box.write("dst.bin", OLD);
                chmod(box.path("dst.bin").c_str(), 0640);
            }
            std::set<std::string> want_names = names(box);
            RunResult r =
                box.run_exec(PELLUX_FAULT_BIN, {"pellux", "prog.pellux"}, with_fault(c.fault));
            EXPECT_EQ(c.ok ? "" : c.own ? c.own : failure_message, r.err);
            EXPECT_EQ(c.ok ? 0 : 1, r.status);
            const std::string kept = existing ? OLD : "";
            EXPECT_TRUE(box.read("dst.bin") == (c.ok ? want : kept))
                << "dst.bin holds " << box.read("dst.bin").size() << " bytes";
            EXPECT_EQ(c.ok || existing, box.exists("dst.bin"));
            // Nothing beside it: the names are those before, and dst.bin when it was made.
            if (c.ok) want_names.insert("dst.bin");
            EXPECT_TRUE(names(box) == want_names) << "a file was left or lost";
            struct stat st;
            if (existing && stat(box.path("dst.bin").c_str(), &st) == 0) {
                EXPECT_EQ(0640u, st.st_mode & 07777);
            }
            // What a later run reads back.
            box.write("back.pellux", "read_file(\"dst.bin\")\n");
            RunResult back = box.run_exec(PELLUX_FAULT_BIN, {"pellux", "back.pellux"});
            if (c.ok || existing) {
                EXPECT_TRUE(back.out == (c.ok ? want : OLD) + "\n");
            } else {
                EXPECT_EQ("Line 1: cannot read file 'dst.bin': No such file or directory\n",
                          back.err);
            }
        }
    }
}

}  // namespace

TEST(FileFault, WriteFileIsWholeOrNothing) {
    // clang-format off
    const FaultCase cases[] = {
        {"none:0",       true},
        {"write:1000",   false},  // the file may grow to 1000 bytes: the write is cut short
        {"write_call:1", false},
        {"close:1",      false},  // a delayed write error
        {"rename:1",     false, "Line 1: cannot write file 'dst.bin': Input/output error\n"},
        {"rename_busy:1", true},  // a mount point: written in place after all
        {"open:1",       true},   // the folder cannot be opened: written in place
        {"open:2",       true},   // the folder takes no new file (EACCES): written in place
        {"fchmod:1",     true},   // the old bits cannot be given: written in place
        // No room for the new file: refused as a destination that cannot be opened.
        {"open_full:2",  false, "Line 1: cannot write file 'dst.bin': No space left on device\n"},
    };
    // clang-format on
    const std::string text(3000, 'w');
    expect_whole_or_untouched("write_file(\"dst.bin\", \"" + text + "\")\n", text,
                              "Line 1: failed writing 'dst.bin'\n", cases, std::size(cases));
}

TEST(FileFault, CopyFileIsWholeOrNothing) {
    // A failed copy has no message of its own, but for a failure of the replace once the
    // bytes are written: status 1 and the destination as it was.
    // clang-format off
    const FaultCase cases[] = {
        {"none:0",            true},
        {"write:1000",        false},  // the kernel's copy stops at the size limit
        {"write:19999",       false},
        {"copy_file_range:2", false},  // the kernel's copy breaks off after its first part
        {"close:1",           false},  // the source's close
        {"close:2",           false},  // the new file's close: a delayed write error
        {"rename:1",          false, "Line 1: cannot write 'dst.bin': Input/output error\n"},
        {"rename_busy:1",     true},
        {"open:2",            true},   // the folder cannot be opened: in place
        {"open:3",            true},   // the folder takes no new file (EACCES): in place
        {"fchmod:1",          true},
        {"open_full:3",       false, "Line 1: cannot write 'dst.bin': No space left on device\n"},
    };
    // clang-format on
    expect_whole_or_untouched("copy_file(\"src.bin\", \"dst.bin\")\n", source_bytes(), "", cases,
                              std::size(cases));
}
