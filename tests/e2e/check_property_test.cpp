// check_property_test.cpp - pellux-check against pellux on random programs that touch no
// file and no store (tests/support/program_gen.h): the checker's errors must be exactly the
// run's failures, as tests/support/check_compare.h tells.
//
// Through the executables, the programs are checked a hundred at a time, by one
// pellux-check of them all, and each is then run by pellux. Starting a process costs
// milliseconds, so many more programs go through the two mains built into this process
// (pellux_main, check_main), which is the same code. A difference is shrunk, by dropping
// runs of lines while it stays, and shown with the seed that made it.
//
// PELLUX_CHECK_PROGRAMS sets how many programs go through the executables (default 2000),
// PELLUX_CHECK_HERE_PROGRAMS how many through the mains (default 20000), PELLUX_CHECK_SEED
// the first seed (default 1), and PELLUX_CHECK_RUNS how many runs of a program at most
// (default 4: the first failure and three after it).
#include "check_compare.h"
#include "program_gen.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

int pellux_main(int argc, char **argv);
int check_main(int argc, char **argv);

namespace {

class Comparer {
   public:
    // `here`: through the mains in this process, else through the executables.
    Comparer(bool here, int max_runs) : here_(here), max_runs_(max_runs) {}

    // The first difference of each program, or "" where the two agree.
    std::vector<std::string> compare(const std::vector<std::string> &programs) {
        return here_ ? compare_here(programs) : compare_executables(programs);
    }

    unsigned long runs() const {
        return runs_;
    }
    unsigned long matched() const {
        return matched_;
    }

   private:
    std::vector<std::string> compare_here(const std::vector<std::string> &programs) {
        namespace fs = std::filesystem;
        const fs::path home = fs::current_path();
        fs::current_path(box_.path());  // no store file, ever: a get from the store fails
        auto run = [](const std::string &program) {
            RunOutcome r;
            r.status = run_main_here(pellux_main, "pellux", program, "/dev/null", &r.err);
            return r;
        };
        std::vector<std::string> diffs;
        for (const std::string &program : programs) {
            std::string err;
            int status = run_main_here(check_main, "pellux-check", program, "found.txt", &err);
            std::map<std::string, std::vector<Finding>> found;
            if ((status != 0 && status != 1) || !parse_findings(box_.read("found.txt"), &found)) {
                diffs.push_back("pellux-check: status " + std::to_string(status) + " " + err);
                continue;
            }
            diffs.push_back(compare_with_runs(program, found["prog.pellux"], run, max_runs_, &runs_,
                                              &matched_));
        }
        fs::current_path(home);
        return diffs;
    }

    std::vector<std::string> compare_executables(const std::vector<std::string> &programs) {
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

    Sandbox box_;
    bool here_;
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

// Compares `count` programs from the seeds from `seed` on, a hundred a seed.
void compare_programs(bool here, unsigned long count, unsigned long seed) {
    constexpr size_t BATCH = 100;
    Comparer cmp(here, (int)env_number("PELLUX_CHECK_RUNS", 4));
    unsigned long done = 0;
    for (unsigned long batch_seed = seed; done < count; batch_seed++) {
        std::mt19937_64 rng(batch_seed);
        std::vector<std::string> batch;
        for (size_t i = 0; i < BATCH && done + i < count; i++)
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

TEST(CheckProperty, ExecutablesAgree) {
    compare_programs(false, env_number("PELLUX_CHECK_PROGRAMS", 2000),
                     env_number("PELLUX_CHECK_SEED", 1));
}

TEST(CheckProperty, MainsAgree) {
    compare_programs(true, env_number("PELLUX_CHECK_HERE_PROGRAMS", 20000),
                     env_number("PELLUX_CHECK_SEED", 1));
}

}  // namespace
