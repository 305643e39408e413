// check_property_test.cpp - pellux-check against pellux on random programs that touch no
// file and no store (tests/support/program_gen.h): the checker's errors must be exactly the
// run's failures, as tests/support/check_compare.h tells.
//
// The programs are checked a hundred at a time, by one pellux-check of them all, and each
// is then run by pellux. A difference is shrunk, by dropping runs of lines while it stays,
// and shown with the seed that made it. PELLUX_CHECK_PROGRAMS sets how many programs
// (default 2000), PELLUX_CHECK_SEED the first seed (default 1) and PELLUX_CHECK_RUNS how
// many runs of each program at most (default 4: the first failure and three after it).
#include "check_compare.h"
#include "program_gen.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

class Comparer {
   public:
    explicit Comparer(int max_runs) : max_runs_(max_runs) {}

    // The first difference of each program, or "" where the two agree.
    std::vector<std::string> compare(const std::vector<std::string> &programs) {
        std::vector<std::string> args;
        for (size_t i = 0; i < programs.size(); i++) {
            std::string file = "p" + std::to_string(i) + ".pellux";
            box_.write(file, programs[i]);
            args.push_back(file);
        }
        RunResult checked = box_.run_check(args);
        std::map<std::string, std::vector<Finding>> found;
        if (checked.status == 2 || checked.signal != 0 || !parse_findings(checked.out, &found))
            return std::vector<std::string>(programs.size(),
                                            "pellux-check: " + checked.out + checked.err);
        auto run = [this](const std::string &program) {
            box_.write("run.pellux", program);
            RunResult r = box_.run_args({"run.pellux"});
            return RunOutcome{r.status, r.err};
        };
        std::vector<std::string> diffs;
        for (size_t i = 0; i < programs.size(); i++) {
            diffs.push_back(compare_with_runs(programs[i],
                                              found["p" + std::to_string(i) + ".pellux"], run,
                                              max_runs_, &runs_, &matched_));
        }
        return diffs;
    }

    unsigned long runs() const {
        return runs_;
    }
    unsigned long matched() const {
        return matched_;
    }

   private:
    Sandbox box_;
    int max_runs_;
    unsigned long runs_ = 0;
    unsigned long matched_ = 0;
};

// Drops runs of lines, halving their length, while the difference stays.
std::string shrink(Comparer *cmp, const std::string &program) {
    std::vector<std::string> lines = split_lines(program);
    for (size_t chunk = lines.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t i = 0; i + chunk <= lines.size();) {
            std::vector<std::string> fewer = lines;
            fewer.erase(fewer.begin() + (long)i, fewer.begin() + (long)(i + chunk));
            if (!fewer.empty() && !cmp->compare({join_lines(fewer)})[0].empty()) {
                lines = fewer;
            } else {
                i += chunk;
            }
        }
    }
    return join_lines(lines);
}

unsigned long env_number(const char *name, unsigned long fallback) {
    const char *v = getenv(name);
    return v && *v ? std::stoul(v) : fallback;
}

TEST(CheckProperty, CheckerFindsExactlyTheRunsFailures) {
    const unsigned long programs = env_number("PELLUX_CHECK_PROGRAMS", 2000);
    const unsigned long seed = env_number("PELLUX_CHECK_SEED", 1);
    constexpr size_t BATCH = 100;
    Comparer cmp((int)env_number("PELLUX_CHECK_RUNS", 4));
    unsigned long done = 0;
    for (unsigned long batch_seed = seed; done < programs; batch_seed++) {
        std::mt19937_64 rng(batch_seed);
        std::vector<std::string> batch;
        for (size_t i = 0; i < BATCH && done + i < programs; i++)
            batch.push_back(random_program(rng));
        std::vector<std::string> diffs = cmp.compare(batch);
        for (size_t i = 0; i < batch.size(); i++) {
            if (diffs[i].empty()) continue;
            std::string small = shrink(&cmp, batch[i]);
            FAIL() << "program " << i << " of seed " << batch_seed << ": " << diffs[i]
                   << "\nshrunk to (" << cmp.compare({small})[0] << "):\n"
                   << shown_bytes(small);
        }
        done += batch.size();
    }
    printf("%lu programs (seeds from %lu), %lu runs, %lu failures matched\n", done, seed,
           cmp.runs(), cmp.matched());
}

}  // namespace
