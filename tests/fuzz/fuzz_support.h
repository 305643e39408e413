// fuzz_support.h - what the fuzz targets share: the entry point libFuzzer calls, a
// private working directory for one input at a time, file helpers and the check macro.
//
// The interpreter takes every relative path from the working directory, so a target
// enters the scratch directory before it runs an input and leaves it afterwards. Leaving
// empties it and returns to the directory the fuzzer started in, where libFuzzer keeps
// its corpus and writes its findings.
#ifndef PELLUX_FUZZ_SUPPORT_H
#define PELLUX_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Runs one input; libFuzzer, or the replay driver, calls it. Always answers 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

class ScratchDir {
   public:
    // Under PELLUX_FUZZ_SCRATCH when set; else under /dev/shm when it exists (no disk for
    // fsync), else the temp dir.
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    void enter() const;  // empty it, then make it the working directory
    void leave() const;  // empty it, then go back to where the process started
    const std::string &path() const {
        return path_;
    }

   private:
    void empty() const;
    std::string path_;
    int home_fd_;
};

// Writes `bytes` to `name` in the working directory; aborts when it cannot.
void write_whole(const char *name, const std::string &bytes);
// The whole file, and whether it could be opened.
bool read_whole(const char *name, std::string *bytes);

// Stops the fuzzer with a finding: the message, then abort().
[[noreturn]] void fail_check(const char *what, const std::string &detail);

#define FUZZ_CHECK(cond, detail)                  \
    do {                                          \
        if (!(cond)) fail_check(#cond, (detail)); \
    } while (0)

#endif
