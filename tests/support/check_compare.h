// check_compare.h - the comparison of pellux-check's findings with the run's failures, for
// programs that touch no file and no store: the property test runs the two programs, the
// fuzz target their mains in one process.
//
// The run's failure (line and message) must be the checker's first finding, and a run that
// succeeds must get no finding at all. The checker goes on after an error as if that
// statement had done nothing, so the line is blanked (its number kept) and the program run
// again: the next failure must be the checker's next finding, and so on until the run
// succeeds. A get of a name that no variable holds looks in the store, which is not there:
// the run fails with the unknown-value message where the checker gives its store warning,
// and the comparison ends there, since the checker goes on as if the store had answered.
#ifndef PELLUX_CHECK_COMPARE_H
#define PELLUX_CHECK_COMPARE_H

#include <functional>
#include <map>
#include <string>
#include <vector>

struct Finding {
    unsigned long line;
    bool warning;
    std::string message;
};

// The findings of pellux-check's text output, by file. False when a line is no finding.
bool parse_findings(const std::string &out, std::map<std::string, std::vector<Finding>> *found);

// What a run gave: its exit status and standard error.
struct RunOutcome {
    int status;
    std::string err;
};

// Compares the checker's findings for `program` with the runs of it and of the program with
// each failing line blanked, at most `max_runs` runs in all. "" when they agree, else the
// first difference. *runs and *matched count the runs made and the failures that agreed.
std::string compare_with_runs(const std::string &program, const std::vector<Finding> &findings,
                              const std::function<RunOutcome(const std::string &)> &run,
                              int max_runs, unsigned long *runs, unsigned long *matched);

// Runs a main built into this process (pellux's or pellux-check's, under another name) on
// prog.pellux in the working directory, written with `program` first, with the run state
// as a fresh process has it: an empty variable table, line 0, not stopped. Its standard
// output goes to the file `out_path`, its standard error into *err. Its status, or -1 when
// the streams could not be set up.
int run_main_here(int (*main_fn)(int, char **), const char *argv0, const std::string &program,
                  const char *out_path, std::string *err);

// The bytes, with line feeds as "\n" and a line break, and other bytes outside printable
// ASCII as \xNN: a program shown in a test's failure.
std::string shown_bytes(const std::string &bytes);

#endif
