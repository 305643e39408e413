// End-to-end tests of the file commands, and of standard output that cannot be written.
// Every case runs in a fresh directory holding the same small tree (see populate), and
// checks standard output, standard error, the status and what is on disk afterwards.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct FileCase {
    const char *name;
    Files given;  // written before the run, beside the common tree
    std::string program;
    std::string out;
    std::string err;
    int status;
    Files after;  // path and its state afterwards, as state() describes it
};

// The tree every case starts from: a.txt, an empty file, a folder, a symbolic link to
// a.txt, one that points nowhere, and a hard link to a.txt.
void populate(const Sandbox &box) {
    box.write("a.txt", "abc\n");
    box.write("empty.txt", "");
    ASSERT_EQ(0, mkdir(box.path("dir").c_str(), 0755));
    ASSERT_EQ(0, symlink("a.txt", box.path("link").c_str()));
    ASSERT_EQ(0, symlink("nowhere", box.path("dangling").c_str()));
    ASSERT_EQ(0, link(box.path("a.txt").c_str(), box.path("hard").c_str()));
}

// "absent", "dir", "link" (a symbolic link) or "file:" and the file's bytes.
std::string state(const Sandbox &box, const std::string &rel) {
    struct stat st;
    if (lstat(box.path(rel).c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISDIR(st.st_mode)) return "dir";
    return "file:" + box.read(rel);
}

template <size_t N>
void expect_file_cases(const FileCase (&cases)[N]) {
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        populate(box);
        for (const auto &[rel, bytes] : c.given)
            box.write(rel, bytes);
        RunResult r = box.run(c.program);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
        for (const auto &[rel, want] : c.after)
            EXPECT_EQ(want, state(box, rel)) << rel;
    }
}

// Bytes of every value 0 to 255 in a scrambled order, so a lost, added or moved byte shows.
std::string scrambled(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

const std::string TEN_WITH_NUL("abc\0defghi", 10);
// "a=1\r\n" and a byte-order mark in UTF-16LE: 14 bytes, every other one NUL.
const std::string UTF16_CONF(
    "\xff\xfe"
    "a\0=\0"
    "1\0\r\0\n\0"
    "b\0",
    14);

}  // namespace

TEST(ReadFile, PrintsAndCaptures) {
    // clang-format off
    const FileCase cases[] = {
        {"prints and adds a newline", {}, "read_file(\"a.txt\")\n", "abc\n\n", "", 0, {}},
        {"empty file",             {}, "read_file(\"empty.txt\")\n",       "\n", "", 0, {}},
        {"through a link",         {}, "read_file(\"link\")\n",            "abc\n\n", "", 0, {}},
        {"path from a variable",   {}, "set(p, \"a.txt\")\nread_file(p)\n", "abc\n\n", "", 0, {}},
        {"capture",                {}, "read_file(\"a.txt\") -> v\nsay(v)\n", "abc\n\n", "", 0, {}},
        {"capture of an empty file", {}, "set(v, 1)\nread_file(\"empty.txt\") -> v\nsay(v)\n",
         "\n", "", 0, {}},
        {"capture into the path's variable", {{"name.txt", "a.txt"}},
         "set(p, \"name.txt\")\nread_file(p) -> p\nread_file(p)\n", "abc\n\n", "", 0, {}},
        {"NUL printed whole",      {{"nul.bin", TEN_WITH_NUL}}, "read_file(\"nul.bin\")\n",
         TEN_WITH_NUL + "\n", "", 0, {}},
        // A value ends at a NUL byte: capturing such a file would cut it short without a
        // word, so it is refused, and the copy below never happens.
        {"NUL refused in a capture", {{"nul.bin", TEN_WITH_NUL}},
         "set(v, \"old\")\nread_file(\"nul.bin\") -> v\nwrite_file(\"copy\", v)\n", "",
         "Line 2: file contains a NUL byte and cannot be captured into a Pellux value\n", 1,
         {{"copy", "absent"}}},
        {"UTF-16 file refused",    {{"utf16.conf", UTF16_CONF}},
         "read_file(\"utf16.conf\") -> s\nwrite_file(\"copy\", s)\n", "",
         "Line 1: file contains a NUL byte and cannot be captured into a Pellux value\n", 1,
         {{"copy", "absent"}, {"utf16.conf", "file:" + UTF16_CONF}}},
        {"NUL as the last byte",   {{"nul.bin", std::string("abc\0", 4)}},
         "read_file(\"nul.bin\") -> v\n", "",
         "Line 1: file contains a NUL byte and cannot be captured into a Pellux value\n", 1, {}},
        {"too large before NUL",   {{"big.bin", std::string(5000, '\0')}},
         "read_file(\"big.bin\") -> v\n", "",
         "Line 1: file is too large to capture into a Pellux value\n", 1, {}},
        {"4094 bytes captured",    {{"big.txt", std::string(4094, 'z')}},
         "read_file(\"big.txt\") -> v\nsay(v)\n", std::string(4094, 'z') + "\n", "", 0, {}},
        {"4095 bytes refused",     {{"big.txt", std::string(4095, 'z')}},
         "say(1)\nread_file(\"big.txt\") -> v\n", "1\n",
         "Line 2: file is too large to capture into a Pellux value\n", 1, {}},
        {"100000 bytes printed",   {{"big.txt", std::string(100000, 'z')}},
         "read_file(\"big.txt\")\n", std::string(100000, 'z') + "\n", "", 0, {}},
        {"100000 bytes refused",   {{"big.txt", std::string(100000, 'z')}},
         "read_file(\"big.txt\") -> v\n", "",
         "Line 1: file is too large to capture into a Pellux value\n", 1, {}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(ReadFile, Failures) {
    // clang-format off
    const FileCase cases[] = {
        {"missing file",           {}, "say(1)\n\nread_file(\"missing.txt\")\nsay(2)\n", "1\n",
         "Line 3: cannot read file 'missing.txt': No such file or directory\n", 1, {}},
        {"two quoted arguments are one path", {}, "read_file(\"a.txt\", \"b.txt\")\n", "",
         "Line 1: cannot read file 'a.txt\", \"b.txt': No such file or directory\n", 1, {}},
        {"unknown variable",       {}, "read_file(p)\n", "",
         "Line 1: read_file received invalid arguments\n", 1, {}},
        {"empty argument",         {}, "read_file()\n", "",
         "Line 1: read_file received invalid arguments\n", 1, {}},
        // Opening a folder succeeds; the read fails, and that failure has no message.
        {"folder, printing",       {}, "read_file(\"dir\")\nsay(1)\n",     "", "", 1, {}},
        {"folder, capturing",      {}, "read_file(\"dir\") -> v\nsay(1)\n", "", "", 1, {}},
        {"a failed capture creates nothing", {}, "read_file(\"missing.txt\") -> v\n", "",
         "Line 1: cannot read file 'missing.txt': No such file or directory\n", 1, {}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(FileExists, AnswersWithoutFailing) {
    // clang-format off
    const FileCase cases[] = {
        {"kinds of path", {},
         "file_exists(\"a.txt\")\nfile_exists(\"link\")\nfile_exists(\"hard\")\n"
         "file_exists(\"dir\")\nfile_exists(\"dangling\")\nfile_exists(\"missing\")\n"
         "file_exists(\"\")\nfile_exists(\"a.txt/x\")\nfile_exists(\"/dev/null\")\n",
         "true\ntrue\ntrue\nfalse\nfalse\nfalse\nfalse\nfalse\nfalse\n", "", 0, {}},
        {"capture", {},
         "file_exists(\"a.txt\") -> x\nfile_exists(\"dir\") -> y\nsay(x)\nsay(y)\n",
         "true\nfalse\n", "", 0, {}},
        {"invalid argument", {}, "file_exists(nope)\n",
         "", "Line 1: file_exists received invalid arguments\n", 1, {}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(CreateFolder, CreatesOrFinds) {
    // clang-format off
    const FileCase cases[] = {
        {"twice", {}, "create_folder(\"out\")\ncreate_folder(\"out\")\n",
         "", "", 0, {{"out", "dir"}}},
        {"inside a folder", {}, "create_folder(\"dir/sub\")\n",
         "", "", 0, {{"dir/sub", "dir"}}},
        {"an existing file", {}, "create_folder(\"a.txt\")\n",
         "", "", 0, {{"a.txt", "file:abc\n"}}},
        {"a link pointing nowhere", {}, "create_folder(\"dangling\")\n",
         "", "", 0, {{"dangling", "link"}, {"nowhere", "absent"}}},
        {"missing parent", {}, "\n\n\ncreate_folder(\"m/b\")\n",
         "", "Line 4: cannot create folder 'm/b': No such file or directory\n", 1,
         {{"m", "absent"}}},
        {"file as parent", {}, "create_folder(\"a.txt/sub\")\n",
         "", "Line 1: cannot create folder 'a.txt/sub': Not a directory\n", 1, {}},
        {"invalid argument", {}, "create_folder(out)\n",
         "", "Line 1: create_folder received invalid arguments\n", 1, {{"out", "absent"}}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(WriteFile, WritesExactlyTheText) {
    const std::string invalid = "Line 1: write_file received invalid arguments\n";
    const std::string w4093(4093, 'w');
    const std::string w4094(4094, 'w');
    // clang-format off
    const FileCase cases[] = {
        {"empty text", {}, "write_file(\"w.txt\", \"\")\n",
         "", "", 0, {{"w.txt", "file:"}}},
        {"no newline added", {}, "write_file(\"w.txt\", \"line\")\n",
         "", "", 0, {{"w.txt", "file:line"}}},
        {"escaped newline", {}, "write_file(\"w.txt\", \"line\\n\")\n",
         "", "", 0, {{"w.txt", "file:line\n"}}},
        {"number as written", {}, "write_file(\"w.txt\", 042)\n",
         "", "", 0, {{"w.txt", "file:042"}}},
        {"from variables", {}, "set(p, \"w.txt\")\nset(v, \"val\")\nwrite_file(p, v)\n",
         "", "", 0, {{"w.txt", "file:val"}}},
        {"third argument folded in", {}, "write_file(\"w.txt\", \"a\", \"b\")\n",
         "", "", 0, {{"w.txt", "file:a\", \"b"}}},
        {"replaces a longer file", {{"w.txt", "a longer text"}}, "write_file(\"w.txt\", \"x\")\n",
         "", "", 0, {{"w.txt", "file:x"}}},
        {"through a link", {}, "write_file(\"link\", \"new\")\n",
         "", "", 0, {{"a.txt", "file:new"}, {"link", "link"}}},
        // The text as written, quotes included, holds at most 4095 bytes.
        {"4093 bytes in quotes", {}, "write_file(\"w.txt\", \"" + w4093 + "\")\n",
         "", "", 0, {{"w.txt", "file:" + w4093}}},
        {"4094 bytes in quotes", {}, "write_file(\"w.txt\", \"" + w4094 + "\")\n",
         "", invalid, 1, {{"w.txt", "absent"}}},
        {"one argument", {}, "write_file(\"w.txt\")\n",
         "", invalid, 1, {{"w.txt", "absent"}}},
        {"empty path", {}, "write_file(, \"x\")\n",
         "", invalid, 1, {}},
        {"unknown variable", {}, "write_file(\"w.txt\", v)\n",
         "", invalid, 1, {{"w.txt", "absent"}}},
        {"folder", {}, "write_file(\"dir\", \"x\")\n",
         "", "Line 1: cannot write file 'dir': Is a directory\n", 1, {}},
        {"missing folder", {}, "write_file(\"m/w.txt\", \"x\")\n",
         "", "Line 1: cannot write file 'm/w.txt': No such file or directory\n", 1, {}},
        {"no room on close", {}, "write_file(\"/dev/full\", \"x\")\n",
         "", "Line 1: failed writing '/dev/full'\n", 1, {}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(CopyFile, CopiesOrRefuses) {
    const std::string same = "source and destination are the same file\n";
    const std::string abc = "file:abc\n";
    // clang-format off
    const FileCase cases[] = {
        {"new destination", {}, "copy_file(\"a.txt\", \"b.txt\")\n",
         "", "", 0, {{"b.txt", abc}, {"a.txt", abc}}},
        {"onto a longer file", {{"b.txt", "longer text"}}, "copy_file(\"a.txt\", \"b.txt\")\n",
         "", "", 0, {{"b.txt", abc}}},
        {"empty source", {{"b.txt", "old"}}, "copy_file(\"empty.txt\", \"b.txt\")\n",
         "", "", 0, {{"b.txt", "file:"}}},
        {"NUL bytes kept", {{"nul.bin", TEN_WITH_NUL}}, "copy_file(\"nul.bin\", \"b.bin\")\n",
         "", "", 0, {{"b.bin", "file:" + TEN_WITH_NUL}}},
        {"from a link", {}, "copy_file(\"link\", \"b.txt\")\n",
         "", "", 0, {{"b.txt", abc}}},
        {"missing source", {{"b.txt", "old"}}, "\n\n\n\ncopy_file(\"missing.txt\", \"b.txt\")\n",
         "", "Line 5: cannot read 'missing.txt': No such file or directory\n", 1,
         {{"b.txt", "file:old"}}},
        {"missing source, no destination", {}, "copy_file(\"missing.txt\", \"b.txt\")\n",
         "", "Line 1: cannot read 'missing.txt': No such file or directory\n", 1,
         {{"b.txt", "absent"}}},
        {"destination in a missing folder", {}, "copy_file(\"a.txt\", \"m/b.txt\")\n",
         "", "Line 1: cannot write 'm/b.txt': No such file or directory\n", 1, {}},
        {"destination is a folder", {}, "copy_file(\"a.txt\", \"dir\")\n",
         "", "Line 1: cannot write 'dir': Is a directory\n", 1, {}},
        {"one argument", {}, "\ncopy_file(\"a.txt\")\n",
         "", "Line 2: copy_file received invalid arguments\n", 1, {}},
        {"unknown variable", {}, "copy_file(a, \"b.txt\")\n",
         "", "Line 1: copy_file received invalid arguments\n", 1, {{"b.txt", "absent"}}},
        // Refused before the destination is opened: opening it would empty the source.
        {"same path", {}, "copy_file(\"a.txt\", \"a.txt\")\n",
         "", "Line 1: cannot write 'a.txt': " + same, 1, {{"a.txt", abc}}},
        {"another spelling", {}, "copy_file(\"a.txt\", \"./dir/../a.txt\")\n",
         "", "Line 1: cannot write './dir/../a.txt': " + same, 1, {{"a.txt", abc}}},
        {"a link to the source", {}, "copy_file(\"a.txt\", \"link\")\n",
         "", "Line 1: cannot write 'link': " + same, 1, {{"a.txt", abc}}},
        {"a hard link", {}, "copy_file(\"hard\", \"a.txt\")\n",
         "", "Line 1: cannot write 'a.txt': " + same, 1, {{"a.txt", abc}}},
        // A folder opens for reading; refused before the destination is created or emptied.
        {"folder source", {{"b.txt", "old"}}, "copy_file(\"dir\", \"b.txt\")\n",
         "", "Line 1: cannot read 'dir': Is a directory\n", 1, {{"b.txt", "file:old"}}},
        {"folder source, no destination", {}, "copy_file(\"dir\", \"b.txt\")\n",
         "", "Line 1: cannot read 'dir': Is a directory\n", 1, {{"b.txt", "absent"}}},
        // Stream failures in the middle of a copy end the run without a message.
        {"no room on the destination", {}, "copy_file(\"a.txt\", \"/dev/full\")\nsay(1)\n",
         "", "", 1, {}},
        // ... and leave the destination as it was: a missing one stays missing.
        {"read error on the source", {{"b.txt", "old"}},
         "copy_file(\"/proc/self/mem\", \"b.txt\")\nsay(1)\n", "", "", 1, {{"b.txt", "file:old"}}},
        {"read error, no destination", {}, "copy_file(\"/proc/self/mem\", \"b.txt\")\nsay(1)\n",
         "", "", 1, {{"b.txt", "absent"}}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(RenameFile, RenamesOrRefuses) {
    // clang-format off
    const FileCase cases[] = {
        {"new name", {}, "rename_file(\"a.txt\", \"b.txt\")\n",
         "", "", 0, {{"a.txt", "absent"}, {"b.txt", "file:abc\n"}}},
        {"over an existing file", {{"b.txt", "old"}}, "rename_file(\"a.txt\", \"b.txt\")\n",
         "", "", 0, {{"a.txt", "absent"}, {"b.txt", "file:abc\n"}}},
        {"onto itself", {}, "rename_file(\"a.txt\", \"a.txt\")\n",
         "", "", 0, {{"a.txt", "file:abc\n"}}},
        {"onto another link to the same file", {}, "rename_file(\"a.txt\", \"hard\")\n",
         "", "", 0, {{"a.txt", "file:abc\n"}, {"hard", "file:abc\n"}}},
        {"a folder", {}, "rename_file(\"dir\", \"moved\")\n",
         "", "", 0, {{"dir", "absent"}, {"moved", "dir"}}},
        {"missing", {}, "rename_file(\"nope\", \"b.txt\")\n",
         "", "Line 1: cannot rename 'nope' to 'b.txt': No such file or directory\n", 1, {}},
        {"folder over a file", {}, "rename_file(\"dir\", \"a.txt\")\n",
         "", "Line 1: cannot rename 'dir' to 'a.txt': Not a directory\n", 1,
         {{"a.txt", "file:abc\n"}}},
        {"one argument", {}, "rename_file(\"a.txt\")\n",
         "", "Line 1: rename_file received invalid arguments\n", 1, {{"a.txt", "file:abc\n"}}},
    };
    // clang-format on
    expect_file_cases(cases);
}

TEST(FileCommands, SeveralMegabytesByteForByte) {
    Sandbox box;
    const std::string data = scrambled(5 << 20);
    box.write("data.bin", data);
    RunResult printed = box.run("read_file(\"data.bin\")\n");
    EXPECT_EQ(0, printed.status);
    EXPECT_EQ("", printed.err);
    EXPECT_TRUE(printed.out == data + "\n") << "printed " << printed.out.size() << " bytes";

    RunResult copied = box.run("copy_file(\"data.bin\", \"copy.bin\")\n");
    EXPECT_EQ(0, copied.status);
    EXPECT_EQ("", copied.err);
    EXPECT_TRUE(box.read("copy.bin") == data)
        << "copied " << box.read("copy.bin").size() << " bytes";
}

// copy_file lets the kernel copy the file where it can, and copies chunk by chunk where
// the kernel copies nothing or refuses: a pseudo-file whose size says 0, a pipe, another
// file system, a device. The same bytes arrive every way.
TEST(CopyFile, WhereTheKernelCannotCopy) {
    Sandbox box;
    const std::string data = scrambled(300 * 1024 + 7);  // a few chunks and a bit
    box.write("data.bin", data);

    const std::string version = slurp("/proc/version");
    ASSERT_FALSE(version.empty());
    RunResult proc = box.run("copy_file(\"/proc/version\", \"v.txt\")\n");
    EXPECT_EQ(0, proc.status) << proc.err;
    EXPECT_EQ(version, box.read("v.txt"));

    // A pipe as the source, fed by a thread. Should the run never open it, the thread is
    // let go by a reader opened here that takes what it writes.
    const std::string fifo = box.path("in.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::thread feeder([&] {
        FILE *f = fopen(fifo.c_str(), "w");
        if (!f) return;
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    });
    RunResult piped = box.run("copy_file(\"in.fifo\", \"p.bin\")\n");
    int drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char sink[4096];
    while (drain >= 0 && feeder.joinable()) {
        if (read(drain, sink, sizeof sink) == 0) {
            feeder.join();
            break;
        }
    }
    if (feeder.joinable()) feeder.join();
    if (drain >= 0) close(drain);
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_TRUE(box.read("p.bin") == data) << "copied " << box.read("p.bin").size() << " bytes";

    RunResult to_null = box.run("copy_file(\"data.bin\", \"/dev/null\")\nsay(1)\n");
    EXPECT_EQ("1\n", to_null.out);
    EXPECT_EQ(0, to_null.status) << to_null.err;

    // Another file system, where the machine has a memory one. The copy goes into a folder
    // of its own there, removed whole afterwards: a run cut short leaves its hidden new
    // file beside the destination, and /dev/shm outlives the test.
    if (access("/dev/shm", W_OK) != 0) return;
    std::string other_dir = "/dev/shm/pellux-copy-XXXXXX";
    ASSERT_TRUE(mkdtemp(other_dir.data()));
    const std::string other = other_dir + "/copy.bin";
    RunResult across = box.run("copy_file(\"data.bin\", \"" + other + "\")\n");
    EXPECT_EQ(0, across.status) << across.err;
    EXPECT_TRUE(slurp(other) == data) << "copied " << slurp(other).size() << " bytes";
    std::error_code ec;
    std::filesystem::remove_all(other_dir, ec);
}

// Standard output on a full device: each say succeeds, and the run reports the lost
// output once at its end. A failed line keeps its own message and nothing more.
TEST(Output, UnwritableStandardOutput) {
    const std::string lost = "Writing output: No space left on device\n";
    std::string many_lines;
    for (int i = 0; i < 20000; i++)
        many_lines += "say(\"some line of output\")\n";
    struct OutCase {
        const char *name;
        std::string program;
        std::string err;
        int status;
    };
    // clang-format off
    const OutCase cases[] = {
        {"nothing printed",           "set(x, 1)\n",                    "",   0},
        {"one say",                   "say(1)\n",                       lost, 1},
        {"more than a buffer",        many_lines,                       lost, 1},
        {"stop after output",         "say(1)\nstop()\nsay(2)\n",       lost, 1},
        {"file_exists",               "file_exists(\"a.txt\")\n",       lost, 1},
        // read_file flushes what it printed: its own failed write ends the run with no
        // message at all, whatever the file's size.
        {"a small file",              "read_file(\"a.txt\")\n",          "",   1},
        {"a large file",              "read_file(\"big.txt\")\nsay(1)\n", "", 1},
        {"a failed line",             "say(1)\nsay(nope)\n",
         "Line 2: unknown or unsupported value: nope\n", 1},
    };
    // clang-format on
    for (const OutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write("a.txt", "abc\n");
        box.write("big.txt", std::string(1 << 20, 'b'));
        RunOptions opts;
        opts.stdout_path = "/dev/full";
        RunResult r = box.run(c.program, opts);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
    }
}

// read_file's output that cannot be written is its own failure, found before the next line
// runs: on a full device and with no standard output at all, for a file that fits in the
// output buffer, an empty file after buffered output, and a file larger than the buffer.
TEST(Output, ReadFileFailsBeforeTheNextLine) {
    const char *programs[] = {
        "read_file(\"a.txt\")\nwrite_file(\"after.txt\", \"ran\")\n",
        "say(1)\nread_file(\"empty.txt\")\nwrite_file(\"after.txt\", \"ran\")\n",
        "read_file(\"big.txt\")\nwrite_file(\"after.txt\", \"ran\")\n",
    };
    for (bool closed : {false, true}) {
        for (const char *program : programs) {
            SCOPED_TRACE(std::string(closed ? "closed: " : "/dev/full: ") + program);
            Sandbox box;
            box.write("a.txt", "abc\n");
            box.write("empty.txt", "");
            box.write("big.txt", std::string(1 << 20, 'b'));
            RunOptions opts;
            if (closed) {
                opts.stdout_closed = true;
            } else {
                opts.stdout_path = "/dev/full";
            }
            RunResult r = box.run(program, opts);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(1, r.status);
            EXPECT_FALSE(box.exists("after.txt"));
        }
    }
}

// A destination that cannot take the bytes (a full device) is copy_file's own silent
// failure: status 1, no message, and the next line never runs. A small source fails at
// the close, a large one in the middle of the copy.
TEST(CopyFile, ShortWriteEndsTheRun) {
    for (size_t size : {size_t{4}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        Sandbox box;
        box.write("src.bin", scrambled(size));
        RunResult r =
            box.run("copy_file(\"src.bin\", \"/dev/full\")\nwrite_file(\"after.txt\", \"ran\")\n");
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_FALSE(box.exists("after.txt"));
        EXPECT_EQ(scrambled(size), box.read("src.bin"));
    }
}

namespace {

struct PipeRun {
    std::string out;  // every byte that came through the pipe
    std::string err;  // standard error, when it has a file of its own
    int status;
};

// Runs `program` with standard output on a pipe whose write end the parent set
// O_NONBLOCK, as some programs hand their children, and standard error on the same pipe
// (`shared_err`) or in a file. The pipe is read slowly, with a pause after every read, so
// it is full most of the time and the run's writes meet EAGAIN again and again.
PipeRun run_into_nonblocking_pipe(const Sandbox &box, const std::string &program, bool shared_err) {
    box.write("prog.pellux", program);
    const std::string err_path = box.path("err.txt");
    int fds[2];
    if (pipe(fds) != 0) return {"", "pipe failed", -1};
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    pid_t pid = fork();
    if (pid == 0) {
        int err = shared_err ? fds[1] : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(box.path().c_str()) != 0) _exit(127);
        if (dup2(fds[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
        close(fds[0]);
        alarm(120);
        execl(PELLUX_BIN, "pellux", "prog.pellux", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    PipeRun r{"", "", -1};
    char buf[16384];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, (size_t)n);
        usleep(300);
    }
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    if (!shared_err) r.err = box.read("err.txt");
    return r;
}

}  // namespace

// Standard output that must wait: every byte arrives, in order, and the run succeeds. A
// file printed in large writes, lines from the buffer, both mixed, and a diagnostic on
// the same pipe after a great deal of output.
TEST(Output, NonBlockingPipeThatIsFull) {
    const std::string data = scrambled(1 << 20);
    std::string says, said;
    for (int i = 0; i < 100000; i++) {
        says += "say(" + std::to_string(i) + ")\n";
        said += std::to_string(i) + "\n";
    }
    struct PipeCase {
        const char *name;
        std::string program;
        bool shared_err;
        std::string out;
        std::string err;
        int status;
    };
    // clang-format off
    const PipeCase cases[] = {
        {"a file of 1 MiB", "read_file(\"data.bin\")\n", false, data + "\n", "", 0},
        {"100000 lines", says, false, said, "", 0},
        {"lines around a file", "say(\"first\")\nread_file(\"data.bin\")\n" + says, false,
         "first\n" + data + "\n" + said, "", 0},
        {"a message after the lines", says + "say(nope)\n", true,
         said + "Line 100001: unknown or unsupported value: nope\n", "", 1},
    };
    // clang-format on
    for (const PipeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write("data.bin", data);
        PipeRun r = run_into_nonblocking_pipe(box, c.program, c.shared_err);
        EXPECT_TRUE(r.out == c.out) << "got " << r.out.size() << " bytes of " << c.out.size();
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
    }
}
