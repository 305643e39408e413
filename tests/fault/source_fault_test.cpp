// A read error on the program file part-way through: the test build of the interpreter
// runs with the fault library preloaded, which lets the program file give its first N
// bytes and then fails every further read (see fault_shim.cpp).
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

RunResult run_with_source_fault(const std::string &program, long bytes) {
    Sandbox box;
    box.write("prog.pellux", program);
    RunOptions opts;
    const char *asan = getenv("ASAN_OPTIONS");
    opts.env = {"LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_FAULT=source:" + std::to_string(bytes),
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    return box.run_exec(PELLUX_FAULT_BIN, {"pellux", "prog.pellux"}, opts);
}

std::string times(const std::string &text, size_t n) {
    std::string all;
    for (size_t i = 0; i < n; i++)
        all += text;
    return all;
}

}  // namespace

// The lines read in full before the error run; the line the error cuts does not, and it
// is no over-long line either: the one report is the read error, like perror's.
TEST(SourceFault, ReadErrorPartWay) {
    const std::string program = times("say(1)\n", 3000);  // 21000 bytes, beyond any block
    const std::string report = "Reading source: Input/output error\n";
    struct Case {
        long bytes;
        size_t lines_run;
    };
    // clang-format off
    const Case cases[] = {
        {0,     0},
        {7000,  1000},  // the error right after a newline
        {7003,  1000},  // the error inside line 1001
        {20999, 2999},  // inside the last line
        {21000, 3000},  // the whole file, then an error where its end would be
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE("after " + std::to_string(c.bytes) + " bytes");
        RunResult r = run_with_source_fault(program, c.bytes);
        EXPECT_EQ(times("1\n", c.lines_run), r.out);
        EXPECT_EQ(report, r.err);
        EXPECT_EQ(1, r.status);
    }
}

// stop() ends the run before any further read: an error that a read would meet is never
// met. A failed line keeps its own message and reads no further either.
TEST(SourceFault, NoReadAfterTheRunEnds) {
    const std::string tail = times("# more\n", 20000);
    RunResult stopped = run_with_source_fault("say(1)\nstop()\n" + tail, 14);
    EXPECT_EQ("1\n", stopped.out);
    EXPECT_EQ("", stopped.err);
    EXPECT_EQ(0, stopped.status);
    RunResult failed = run_with_source_fault("say(1)\nnope\n" + tail, 12);
    EXPECT_EQ("1\n", failed.out);
    EXPECT_EQ("Line 2: unsupported syntax in native kernel\n", failed.err);
    EXPECT_EQ(1, failed.status);
}
