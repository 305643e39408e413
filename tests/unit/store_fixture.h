// store_fixture.h - the unit tests' fixture for the store file: source_path points at
// prog.pellux in a fresh directory, removed afterwards, so that each test works on a real
// store file of its own.
#ifndef PELLUX_STORE_FIXTURE_H
#define PELLUX_STORE_FIXTURE_H

#include "pellux.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

// The fixture reaches the file system with POSIX calls alone, not std::filesystem or
// mkdtemp, which the C++ and C libraries under WASI lack: the unit tests also run as a
// WebAssembly module (scripts/web.sh test), where the vector path of the store's quote
// search is WebAssembly's own. There the interpreter takes every path relative to its
// folder, and TMPDIR is "." (the folder the test runner gives it).

// A new directory under $TMPDIR (else /tmp), made by mkdir, which fails on a name that
// another test took meanwhile: then the next name is tried. Empty when none can be made.
inline std::string make_temp_dir(const char *prefix) {
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix;
    std::random_device seed;
    std::mt19937_64 pick(((uint64_t)seed() << 32) ^ seed());
    for (int i = 0; i < 100; i++) {
        std::string dir = base + std::to_string(pick());
        if (mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) break;
    }
    return "";
}

// Removes `path` and all it holds; links are removed, never followed.
inline void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = opendir(path.c_str())) {
            while (const dirent *e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Points source_path at prog.pellux in a fresh directory, removed afterwards.
class StoreFile : public testing::Test {
   protected:
    void SetUp() override {
        dir_ = make_temp_dir("pellux-store-");
        ASSERT_FALSE(dir_.empty()) << "no temporary directory could be made";
        set_source(dir_ + "/prog.pellux");
        reset_vars();
    }
    void TearDown() override {
        reset_vars();
        if (!dir_.empty()) remove_tree(dir_);
    }

    static void set_source(const std::string &path) {
        ASSERT_LT(path.size(), PATH_SIZE);
        memcpy(source_path, path.c_str(), path.size() + 1);
    }
    std::string store() const {
        return dir_ + "/.pellux_store.json";
    }
    std::string temp() const {
        return store() + ".tmp";
    }
    void write_store(const std::string &bytes) const {
        std::ofstream(store(), std::ios::binary) << bytes;
    }
    std::string read_store() const {
        std::ifstream in(store(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The value store_lookup gives for `name`, or nothing when it finds no entry.
    static std::optional<std::string> lookup(const std::string &name) {
        char out[VALUE_SIZE];
        size_t len = 0;
        if (!store_lookup(name.c_str(), out, &len)) return std::nullopt;
        return std::string(out, len);
    }
    // The names in the directory, sorted, to show that nothing else was left behind.
    std::string listing() const {
        std::set<std::string> sorted;
        if (DIR *dir = opendir(dir_.c_str())) {
            while (const dirent *e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    sorted.insert(e->d_name);
            }
            closedir(dir);
        }
        std::string names;
        for (const std::string &n : sorted)
            names += n + " ";
        return names;
    }

    std::string dir_;
};

// A store text in the written layout around the entries given.
inline std::string layout(const std::string &entries) {
    return "{\n" + entries + "\n}\n";
}

#endif
