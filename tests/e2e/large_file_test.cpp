// A file past 4 GiB: its size and offsets do not fit in 32 bits, so on a 32-bit system the
// interpreter must use 64-bit file offsets to test, print or copy it at all. The file is
// sparse, so that making it costs no disk space; the copy is real and is removed at once.
// Labelled "heavy": the run prints and copies 4 GiB.
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr off_t GIB = off_t{1} << 30;
constexpr off_t SIZE = 4 * GIB + 4099;  // past 2^32, and not a whole number of chunks

// Marks that break the zeros: at the start, across 2^31 and 2^32 (where a 32-bit signed
// or unsigned offset wraps), and at the very end.
struct Mark {
    off_t offset;
    const char *bytes;
};
const Mark MARKS[] = {
    {0, "first bytes"},
    {2 * GIB - 4, "across 2^31"},
    {4 * GIB - 5, "across 2^32"},
    {SIZE - 8, "last one"},
};

bool make_sparse(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, SIZE) == 0;
    for (const Mark &m : MARKS) {
        ssize_t len = (ssize_t)strlen(m.bytes);
        ok = ok && pwrite(fd, m.bytes, len, m.offset) == len;
    }
    return close(fd) == 0 && ok;
}

// 1 when the file at `path` is SIZE bytes of zeros with the marks in place. It reads all
// of it: a copy that dropped or doubled a block somewhere would show.
bool holds_the_marks(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20), want(1 << 20);
    off_t at = 0;
    bool same = true;
    while (same) {
        ssize_t n = read(fd, block.data(), block.size());
        if (n <= 0) {
            same = n == 0 && at == SIZE;
            break;
        }
        std::fill(want.begin(), want.begin() + n, '\0');
        for (const Mark &m : MARKS) {
            for (size_t i = 0; m.bytes[i]; i++) {
                off_t o = m.offset + (off_t)i;
                if (o >= at && o < at + n) want[(size_t)(o - at)] = m.bytes[i];
            }
        }
        same = memcmp(block.data(), want.data(), (size_t)n) == 0;
        at += n;
    }
    close(fd);
    return same;
}

}  // namespace

TEST(LargeFile, PastFourGibTestedPrintedAndCopied) {
    Sandbox box;
    ASSERT_TRUE(make_sparse(box.path("big.bin")));

    RunResult exists = box.run("file_exists(\"big.bin\")\n");
    EXPECT_EQ("true\n", exists.out);
    EXPECT_EQ("", exists.err);
    EXPECT_EQ(0, exists.status);

    RunOptions counted;
    counted.stdout_counted = true;
    RunResult printed = box.run("read_file(\"big.bin\")\n", counted);
    EXPECT_EQ((unsigned long long)SIZE + 1, printed.out_bytes);  // and the newline after it
    EXPECT_EQ("", printed.err);
    EXPECT_EQ(0, printed.status);

    // The copy takes its full size on disk where the file system cannot share or skip the
    // holes (ext4 copies the zeros): without that room the copy is not tried.
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(box.path().c_str(), &fs));
    unsigned long long free_bytes = (unsigned long long)fs.f_bavail * fs.f_frsize;
    if (free_bytes < (unsigned long long)SIZE + (unsigned long long)GIB) {
        GTEST_SKIP() << "the copy needs 5 GiB free beside the test's folder; " << (free_bytes >> 20)
                     << " MiB are";
    }
    RunResult copied = box.run("copy_file(\"big.bin\", \"copy.bin\")\n");
    EXPECT_EQ("", copied.err);
    EXPECT_EQ(0, copied.status);
    struct stat st;
    ASSERT_EQ(0, stat(box.path("copy.bin").c_str(), &st));
    EXPECT_EQ(SIZE, st.st_size);
    EXPECT_TRUE(holds_the_marks(box.path("copy.bin")));
    unlink(box.path("copy.bin").c_str());  // 4 GiB of disk, given back before anything else
}
