// check_compare.cpp - pellux-check's findings against the run's failures.
#include "check_compare.h"

#include "pellux.h"
#include "program_gen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

// Turns the checker's text into findings and replays them against real runs. The comparison keeps
// only the findings a run can confirm, then runs the program again and again, blanking one failing
// line each time, so that run k is held against finding k. Each run's status and standard error
// are first reduced to a single failure with an optional line number. The in-process runner
// supplies such an outcome by swapping the process's standard streams and resetting the
// interpreter's globals, so its calls must not overlap.
bool parse_findings(const std::string &out, std::map<std::string, std::vector<Finding>> *found) {
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string text = out.substr(start, end - start);
        start = end + 1;
        // FILE:LINE:COLUMN: SEVERITY: MESSAGE, with a FILE that holds no colon.
        size_t c1 = text.find(':');
        // A missing separator passes npos down the chain, so the one test of c4 covers all four.
        // For "prog.pellux:3:5: error: bad", c1 to c4 are 11, 13, 15 and 22; the column is checked
        // for but not kept.
        size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
        size_t c3 = c2 == std::string::npos ? c2 : text.find(": ", c2 + 1);
        size_t c4 = c3 == std::string::npos ? c3 : text.find(": ", c3 + 2);
        if (c4 == std::string::npos) return false;
        std::string severity = text.substr(c3 + 2, c4 - c3 - 2);
        (*found)[text.substr(0, c1)].push_back({std::stoul(text.substr(c1 + 1, c2 - c1 - 1)),
                                                severity == "warning", text.substr(c4 + 2)});
    }
    return true;
}

namespace {

// The one failure of a run: "Line N: message" (has_line) or "Variable table is full".
struct Failure {
    bool failed;
    bool has_line;
    unsigned long line;
    std::string message;
};

bool read_failure(const RunOutcome &r, Failure *f, std::string *problem) {
    *f = {r.status != 0, false, 0, ""};
    // Success needs both status 0 and a silent standard error; status 0 with any text falls
    // through to the problem below.
    if (r.status == 0 && r.err.empty()) return true;
    if (r.status != 1 || r.err.empty() || r.err.back() != '\n') {
        *problem = "the run ended with status " + std::to_string(r.status) + " and " + r.err;
        return false;
    }
    std::string text = r.err.substr(0, r.err.size() - 1);
    size_t colon = text.find(": ");
    if (text.compare(0, 5, "Line ") == 0 && colon != std::string::npos) {
        f->has_line = true;
        f->line = std::stoul(text.substr(5, colon - 5));
        f->message = text.substr(colon + 2);
    } else {
        f->message = text;
    }
    return true;
}

bool is_store_warning(const Finding &f) {
    return f.warning && f.message.compare(0, 12, "no variable ") == 0;
}

// The checker's findings that the run must meet: its errors, up to and with its first
// warning of a get from the store. Before that, no value can be unknown, so there can be
// no other warning.
bool relevant_findings(const std::vector<Finding> &all, std::vector<Finding> *out,
                       std::string *problem) {
    for (const Finding &f : all) {
        if (f.warning && !is_store_warning(f)) {
            *problem = "a warning before any value can be unknown: line " + std::to_string(f.line) +
                       ": " + f.message;
            return false;
        }
        out->push_back(f);
        // A store warning is therefore always the last element of the list, which lets the
        // comparison end at it.
        if (f.warning) break;
    }
    return true;
}

}  // namespace

std::string compare_with_runs(const std::string &program, const std::vector<Finding> &findings,
                              const std::function<RunOutcome(const std::string &)> &run,
                              int max_runs, unsigned long *runs, unsigned long *matched) {
    std::vector<Finding> want;
    std::string problem;
    if (!relevant_findings(findings, &want, &problem)) return problem;
    std::vector<std::string> lines = split_lines(program);
    // At the top of each pass the first k findings have matched and their lines are blanked. Using
    // up max_runs returns "", which then means only that no difference was seen so far.
    for (size_t k = 0; (int)k < max_runs; k++) {
        (*runs)++;
        Failure f;
        if (!read_failure(run(join_lines(lines)), &f, &problem)) return problem;
        if (!f.failed) {
            if (k == want.size()) return "";
            return "the run succeeds, the checker reports line " + std::to_string(want[k].line) +
                   ": " + want[k].message;
        }
        std::string run_says =
            (f.has_line ? "line " + std::to_string(f.line) + ": " : "") + f.message;
        if (k == want.size()) return "the run fails, the checker found nothing: " + run_says;
        const Finding &w = want[k];
        // A failure without a line number, such as a full variable table, is compared by its
        // message alone.
        if (f.has_line && f.line != w.line) {
            return "the run fails at " + run_says + "; the checker at line " +
                   std::to_string(w.line) + ": " + w.message;
        }
        if (w.warning) {
            if (f.message.compare(0, 30, "unknown or unsupported value: ") != 0)
                return "the run fails at " + run_says + "; the checker warns: " + w.message;
            (*matched)++;
            return "";
        }
        if (f.message != w.message)
            return "the run says " + run_says + "; the checker: " + w.message;
        (*matched)++;
        // As if that statement had done nothing: the line goes, its number stays.
        std::string &l = lines[w.line - 1];
        // Keeping the line feed stops later lines from moving up, so their numbers still fit the
        // checker's. A last line without one becomes empty.
        l = !l.empty() && l.back() == '\n' ? "\n" : "";
    }
    return "";
}

int run_main_here(int (*main_fn)(int, char **), const char *argv0, const std::string &program,
                  const char *out_path, std::string *err) {
    static char arg1[] = "prog.pellux";
    std::string name = argv0;
    char *argv[] = {name.data(), arg1, nullptr};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before main_fn reads it.
    std::ofstream(arg1, std::ios::binary) << program;
    reset_vars();
    line_number = 0;
    stopped = 0;
    char *buf = nullptr;
    size_t len = 0;
    FILE *caught = open_memstream(&buf, &len);
    int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Keeps the real standard output reachable, since dup2 below closes descriptor 1 before
    // reusing it.
    int saved_out = dup(STDOUT_FILENO);
    int status = -1;
    if (caught && out >= 0 && saved_out >= 0 && dup2(out, STDOUT_FILENO) >= 0) {
        FILE *saved_err = stderr;
        stderr = caught;  // report writes through the stream when its descriptor is -1
        status = main_fn(2, argv);
        stderr = saved_err;
        dup2(saved_out, STDOUT_FILENO);
    }
    if (saved_out >= 0) close(saved_out);
    if (out >= 0) close(out);
    // open_memstream guarantees buf and len only after a flush or close, so this must come before
    // err is filled; the buffer stays ours to free.
    if (caught) fclose(caught);
    err->assign(buf ? buf : "", len);
    free(buf);
    return status;
}

std::string shown_bytes(const std::string &bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            s += "\\n\n";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += (char)c;
        }
        // Tested after each byte, which adds at most 4 characters, so the result stays within 3004
        // plus the dots.
        if (s.size() > 3000) return s + "...";
    }
    return s;
}
