// fuzz_support.cpp - the scratch directory, the file helpers and the check failure.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// The scratch directory of this process, which fail_check removes before it aborts.
static std::string live_scratch;

ScratchDir::ScratchDir() {
    // PELLUX_FUZZ_SCRATCH names a folder that the caller removes afterwards (scripts/fuzz.sh
    // does): a fuzzer that libFuzzer ends for a time-out or a signal runs no destructor.
    std::error_code ec;
    const char *given = getenv("PELLUX_FUZZ_SCRATCH");
    fs::path base = given && *given                    ? fs::path(given)
                    : fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                       : fs::temp_directory_path();
    std::string tmpl = (base / "pellux-fuzz-XXXXXX").string();
    home_fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd_ < 0 || !mkdtemp(tmpl.data())) fail_check("scratch directory", tmpl);
    path_ = tmpl;
    live_scratch = path_;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    close(home_fd_);
    live_scratch.clear();
}

void ScratchDir::empty() const {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(path_, ec)) {
        fs::remove_all(e.path(), ec);
    }
}

void ScratchDir::enter() const {
    empty();
    if (chdir(path_.c_str()) != 0) fail_check("chdir into the scratch directory", path_);
}

void ScratchDir::leave() const {
    if (fchdir(home_fd_) != 0) fail_check("chdir back home", path_);
    empty();
}

void write_whole(const char *name, const std::string &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) fail_check("writing an input file", name);
}

bool read_whole(const char *name, std::string *bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *bytes = ss.str();
    return true;
}

void fail_check(const char *what, const std::string &detail) {
    // The detail is often binary: bytes outside printable ASCII are shown as \xHH.
    std::string shown;
    for (unsigned char c : detail) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, (char)c) : std::string(hex);
    }
    fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n  detail: %s\n", what, shown.c_str());
    // libFuzzer keeps the input that failed; the scratch directory holds nothing more.
    std::error_code ec;
    if (!live_scratch.empty()) fs::remove_all(live_scratch, ec);
    abort();
}
