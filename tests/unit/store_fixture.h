// store_fixture.h - the unit tests' fixture for the store file: source_path points at
// prog.pellux in a fresh directory, removed afterwards, so that each test works on a real
// store file of its own.
#ifndef PELLUX_STORE_FIXTURE_H
#define PELLUX_STORE_FIXTURE_H

#include "pellux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

// Points source_path at prog.pellux in a fresh directory, removed afterwards.
class StoreFile : public testing::Test {
   protected:
    void SetUp() override {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pellux-store-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        set_source(dir_ + "/prog.pellux");
        reset_vars();
    }
    void TearDown() override {
        reset_vars();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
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
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            sorted.insert(e.path().filename());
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
