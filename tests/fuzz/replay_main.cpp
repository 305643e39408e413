// replay_main.cpp - runs a fuzz target once on each input named on the command line, for
// builds without libFuzzer: there the seed and regression corpora are plain tests.
//
// Each argument is a file or a directory of files (read in name order). An input is passed
// in a heap block of exactly its size, as libFuzzer passes it, so that a sanitizer sees a
// read past its end. A target reports a finding by aborting; this prints each input's name
// before running it, so the last name printed is the culprit.
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static void run_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    printf("%s\n", path.c_str());
    fflush(stdout);
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

int main(int argc, char **argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const fs::directory_entry &e : fs::directory_iterator(argv[i])) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
        } else if (fs::is_regular_file(argv[i])) {
            files.push_back(argv[i]);
        } else {
            fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path &f : files)
            run_file(f);
        runs += files.size();
    }
    printf("%zu inputs ran\n", runs);
    return runs > 0 ? 0 : 1;
}
