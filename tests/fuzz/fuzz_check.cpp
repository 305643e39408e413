// fuzz_check.cpp - pellux-check against the run, both inside this process, on programs that
// touch no file and no store.
//
// Each input is a program. One that names a file command or store is passed over: what
// those do depends on the files, which the checker never reads. The rest are checked by
// pellux-check's main (built in as check_main) and run by pellux's (pellux_main), in an
// empty scratch directory, and compared as tests/support/check_compare.h tells: the
// checker's errors must be exactly the run's failures, one after another. The seed corpus
// holds programs of tests/support/program_gen.h, which the property test runs through the
// two executables.
#include "check_compare.h"
#include "fuzz_support.h"
#include "pellux.h"

#include <cstdint>
#include <map>
#include <string>

int pellux_main(int argc, char **argv);
int check_main(int argc, char **argv);

namespace {

const char *const FILE_WORDS[] = {"store",       "read_file",   "write_file",   "copy_file",
                                  "rename_file", "file_exists", "create_folder"};

bool touches_files(const std::string &program) {
    for (const char *w : FILE_WORDS) {
        if (program.find(w) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ScratchDir scratch;
    std::string program(reinterpret_cast<const char *>(data), size);
    if (touches_files(program)) return 0;
    scratch.enter();
    std::string err;
    int status = run_main_here(check_main, "pellux-check", program, "findings.txt", &err);
    std::string out;
    FUZZ_CHECK(read_whole("findings.txt", &out), program);
    FUZZ_CHECK(status == 0 || status == 1, err);
    std::map<std::string, std::vector<Finding>> found;
    FUZZ_CHECK(parse_findings(out, &found), out);
    auto run = [](const std::string &p) {
        RunOutcome r;
        r.status = run_main_here(pellux_main, "pellux", p, "/dev/null", &r.err);
        return r;
    };
    unsigned long runs = 0;
    unsigned long matched = 0;
    std::string diff = compare_with_runs(program, found["prog.pellux"], run, 8, &runs, &matched);
    FUZZ_CHECK(diff.empty(), diff + "\n" + shown_bytes(program));
    scratch.leave();
    return 0;
}
