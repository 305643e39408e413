// Memory measurements on large inputs: a program of a million lines, a thousand
// variables, and a file of 1 GiB printed and copied. They compare peak resident set sizes,
// never times, and take long enough that the sanitizer and valgrind passes leave them out
// (CTest label "heavy").
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr long RSS_LIMIT_KB = 8 * 1024;
constexpr off_t GIB = off_t{1} << 30;

// Marks that break the zeros of the sparse file: at its start, across a chunk boundary
// in the middle, and at its very end.
struct Mark {
    off_t offset;
    const char *bytes;
};
const Mark MARKS[] = {
    {0, "first bytes"},
    {GIB / 2 - 5, "straddles a chunk"},
    {GIB - 9, "last byte"},
};

// A 1 GiB file that is mostly a hole, so that making it costs no disk space or time.
bool make_sparse_gib(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, GIB) == 0;
    for (const Mark &m : MARKS) {
        ssize_t len = (ssize_t)strlen(m.bytes);
        ok = ok && pwrite(fd, m.bytes, len, m.offset) == len;
    }
    return close(fd) == 0 && ok;
}

// Compares two files block by block; 1 GiB does not go into memory at once.
bool same_bytes(const std::string &a, const std::string &b) {
    FILE *fa = fopen(a.c_str(), "rb");
    FILE *fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        size_t na = fread(ba.data(), 1, ba.size(), fa);
        size_t nb = fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Writes prog.pellux: set x to 0, increment it n times, say it. Streamed to the file, so
// that the test process stays small: a forked child starts out with the parent's resident
// pages, and the peak the kernel reports for the run counts them.
void write_increments(const Sandbox &box, size_t n) {
    std::ofstream out(box.path("prog.pellux"), std::ios::binary);
    out << "set(x, 0)\n";
    for (size_t i = 0; i < n; i++)
        out << "increment(x)\n";
    out << "say(x)\n";
}

}  // namespace

// The run loop holds one line at a time and a variable keeps its one slot, so a program
// a thousand times longer must not need more memory.
TEST(Heavy, MillionLineProgramInConstantMemory) {
    Sandbox box;
    write_increments(box, 1000);
    RunResult small = box.run_args({"prog.pellux"});
    ASSERT_EQ("1000\n", small.out);
    ASSERT_EQ(0, small.status);
    write_increments(box, 1000000);
    RunResult large = box.run_args({"prog.pellux"});
    EXPECT_EQ("1000000\n", large.out);
    EXPECT_EQ("", large.err);
    EXPECT_EQ(0, large.status);
    printf("peak RSS: 1,000 lines %ld KiB, 1,000,000 lines %ld KiB\n", small.max_rss_kb,
           large.max_rss_kb);
    // A page or two of slack for what the C library sets up differently from run to run.
    EXPECT_LE(large.max_rss_kb, small.max_rss_kb + 64);

    // The figure counts the pages of the test process that the child starts out with, so a
    // run that stays below them cannot show its own growth. This run fills the whole
    // variable table, 4 MiB, and must show: the measurement sees the interpreter's memory.
    {
        std::ofstream out(box.path("prog.pellux"), std::ios::binary);
        const std::string value(4000, 'v');
        for (size_t i = 0; i < 1024; i++)
            out << "set(v" << i << ", \"" << value << "\")\n";
    }
    RunResult filled = box.run_args({"prog.pellux"});
    EXPECT_EQ(0, filled.status);
    printf("peak RSS: full variable table %ld KiB\n", filled.max_rss_kb);
    EXPECT_GT(filled.max_rss_kb, small.max_rss_kb + 3 * 1024);
}

// A variable takes a slot of a few hundred bytes and the bytes its value needs, not a
// page for the longest value it might hold: a thousand short variables cost a fraction
// of the 4 MiB that a page each would. Measured through rss_run, whose figure is the
// run's own; the kernel counts resident pages in batches, so only a wide margin is safe.
TEST(Heavy, ShortVariablesTakeLittleMemory) {
    Sandbox box;
    std::string thousand;
    for (int i = 0; i < 1000; i++)
        thousand += "set(v" + std::to_string(i) + ", " + std::to_string(i) + ")\n";
    const long one = peak_rss_kb(box, "set(v0, 0)\nsay(v0)\n");
    const long many = peak_rss_kb(box, thousand + "say(v999)\n");
    printf("peak RSS: one variable %ld KiB, 1,000 variables %ld KiB\n", one, many);
    ASSERT_GT(one, 0);
    ASSERT_GT(many, 0);
    EXPECT_LT(many, one + 1024);
}

TEST(Heavy, GibFilePrintedAndCopiedInFixedMemory) {
    Sandbox box;
    ASSERT_TRUE(make_sparse_gib(box.path("big.bin")));

    RunOptions to_null;
    to_null.stdout_path = "/dev/null";
    RunResult printed = box.run("read_file(\"big.bin\")\n", to_null);
    EXPECT_EQ("", printed.err);
    EXPECT_EQ(0, printed.status);
    EXPECT_LT(printed.max_rss_kb, RSS_LIMIT_KB);

    RunResult copied = box.run("copy_file(\"big.bin\", \"copy.bin\")\n");
    EXPECT_EQ("", copied.err);
    EXPECT_EQ(0, copied.status);
    EXPECT_LT(copied.max_rss_kb, RSS_LIMIT_KB);
    struct stat st;
    ASSERT_EQ(0, stat(box.path("copy.bin").c_str(), &st));
    EXPECT_EQ(GIB, st.st_size);
    EXPECT_TRUE(same_bytes(box.path("big.bin"), box.path("copy.bin")));

    printf("peak RSS: printing 1 GiB %ld KiB, copying 1 GiB %ld KiB\n", printed.max_rss_kb,
           copied.max_rss_kb);
}
