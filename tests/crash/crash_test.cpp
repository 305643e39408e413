// Crash tests of saving the store: three runs that each save once into a store of a few
// hundred entries (beside a temporary file that a killed run left) are recorded, every folder that
// a power cut could leave behind is built from the record (crash_states.h), and the interpreter is
// run beside each: the store must read as the last save that reported success or as the save in
// flight, byte for byte, and a further save must succeed. Two test builds that each leave out one
// sync of a save show that the check finds what they lose.
//
// PELLUX_CRASH_SEED chooses the sample where a model allows too many states (default 14).
#include "crash_states.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char STORE[] = ".pellux_store.json";
const char TEMP[] = ".pellux_store.json.tmp";
const char GET_PROGRAM[] = "crash_get.pellux";
const char STORE_PROGRAM[] = "crash_store.pellux";
constexpr size_t CAP = 48;  // states drawn per cut and outcome of the names, at most

// `value` between double quotes, each byte found in `from` written as a backslash and
// the byte at the same place in `to`.
std::string escaped(const std::string &value, const std::string &from, const std::string &to) {
    std::string out = "\"";
    for (char c : value) {
        size_t at = from.find(c);
        if (at == std::string::npos) {
            out += c;
        } else {
            out += '\\';
            out += to[at];
        }
    }
    return out + "\"";
}

// A value as the store writes it quoted: five bytes escaped.
std::string store_quoted(const std::string &value) {
    return escaped(value, "\"\\\n\r\t", "\"\\nrt");
}

// A value as a string literal of a program line. Only the first and the last quote
// delimit it, so quotes, tabs and carriage returns inside stand as they are, and the
// literal is shorter than the value escaped in the store.
std::string literal(const std::string &value) {
    return escaped(value, "\\\n", "\\n");
}

using Values = std::map<std::string, std::string>;

// The store before the runs, its values after each run, and the keys that the check's
// get program asks for, those of every version first.
struct Scenario {
    Folder initial;
    std::vector<std::string> programs;
    std::vector<Values> versions;  // 0 before the first run, then after each run
    std::vector<std::string> keys;
};

// A value longer than a block once escaped: 3000 bytes, six in eight of them escaped in
// the store, where its literal takes 3750.
std::string big_value() {
    std::string value;
    for (int i = 0; i < 3000; i++)
        value += "\"\t\rz\\\ny\""[i % 8];
    return value;
}

// The values of the store before the runs: numbers, which are stored bare, and texts of
// up to some 600 bytes with escapes and bytes above 0x7f. The store comes to about
// 90 KiB, more than the interpreter writes in one call, so a save takes several writes.
std::string first_value(int i) {
    std::string filler((size_t)(i * 97 % 640), (char)('a' + i % 26));
    switch (i % 4) {
        case 0:
            return std::to_string(i * 7);
        case 1:
            return "plain text " + std::to_string(i) + filler;
        case 2:
            return "a \"quote\", a \\ a\ttab,\r\na line feed " + filler;
        default:
            return "caf\xc3\xa9 " + filler;
    }
}

Scenario make_scenario() {
    Scenario s;
    Values v;
    std::string text = "{\n";
    for (int i = 0; i < 300; i++) {
        char key[8];
        snprintf(key, sizeof key, "k%03d", i);
        v[key] = first_value(i);
        s.keys.push_back(key);
        text += std::string(i ? ",\n" : "") + "  \"" + key +
                "\": " + (i % 4 ? store_quoted(v[key]) : v[key]);
    }
    s.initial[STORE] = text + "\n}\n";
    // A temporary file that a killed run left: the first save removes it under its lock and
    // makes its own, so the record holds that removal too.
    s.initial[TEMP] = "{\n  \"k000\": \"left by a killed run\"";
    s.versions.push_back(v);

    struct Save {
        const char *key;
        std::string value;
    };
    const Save saves[] = {{"k150", big_value()}, {"k007", "second save"}, {"added", "42"}};
    for (size_t i = 0; i < 3; i++) {
        std::string program = "save" + std::to_string(i + 1) + ".pellux";
        s.initial[program] =
            std::string("store(") + saves[i].key + ", " + literal(saves[i].value) + ")\n";
        s.programs.push_back(program);
        v[saves[i].key] = saves[i].value;
        s.versions.push_back(v);
    }
    s.keys.push_back("added");
    return s;
}

// What the get program prints for a store holding `values`: each value in the order of
// the keys, up to the first key that the store lacks, whose failure ends the run.
std::string expected_output(const Scenario &s, const Values &values, int *status) {
    std::string out;
    *status = 0;
    for (const std::string &key : s.keys) {
        auto it = values.find(key);
        if (it == values.end()) {
            *status = 1;
            break;
        }
        out += it->second + "\n";
    }
    return out;
}

RunOptions recording_options(const std::string &trace) {
    RunOptions opts;
    const char *asan = getenv("ASAN_OPTIONS");
    opts.env = {"LD_PRELOAD=" PELLUX_FAULT_SHIM, "PELLUX_TRACE=" + trace,
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    return opts;
}

// The operations of the runs, where each run ends among them, and the store's bytes
// before the runs and after each.
struct Recording {
    std::vector<FsOp> ops;
    std::vector<size_t> run_end;
    std::vector<std::string> store_text;
};

// Runs the scenario's programs one after another with `binary`, recording them. Fails the
// test when a run fails or when the record, replayed with everything kept, is not the
// folder that the runs left: then the recorder missed some of what they did.
void record(const Scenario &s, const std::string &binary, Recording *rec) {
    Sandbox box;
    for (const auto &file : s.initial)
        box.write(file.first, file.second);
    TraceReader reader(box.path(), s.initial);
    rec->store_text.push_back(s.initial.at(STORE));
    for (size_t i = 0; i < s.programs.size(); i++) {
        std::string trace = box.path("../trace" + std::to_string(i));
        RunResult r = box.run_exec(binary, {"pellux", s.programs[i]}, recording_options(trace));
        ASSERT_EQ(0, r.status) << s.programs[i] << ": " << r.err;
        std::string error;
        ASSERT_TRUE(reader.read_run(slurp(trace), &rec->ops, &error)) << error;
        rec->run_end.push_back(rec->ops.size());
        rec->store_text.push_back(box.read(STORE));
    }
    // The folder as the runs left it: the store saved, the leftover temporary file gone.
    Folder disk;
    for (const auto &file : s.initial) {
        if (box.exists(file.first)) disk[file.first] = box.read(file.first);
    }
    CrashStates kept_all =
        crash_states(s.initial, rec->ops, rec->ops.size(), Model::Ordered, 1u << 20, 1);
    std::set<Folder> states(kept_all.folders.begin(), kept_all.folders.end());
    ASSERT_TRUE(states.count(disk)) << "the record does not replay to the folder on the disk";
}

// Which stores a folder may hold after a power cut after `cut` operations: that of the
// last run that ended (version 0 before any), and that of the run in flight, if any. A
// run has reported its save's success once its operations are all done: the last of them
// is the close of the program file, and nothing of it can be lost after the run ends.
std::vector<size_t> allowed_versions(const Recording &rec, size_t cut) {
    size_t ended = 0;
    while (ended < rec.run_end.size() && rec.run_end[ended] <= cut)
        ended++;
    size_t started_at = ended == 0 ? 0 : rec.run_end[ended - 1];
    if (ended < rec.run_end.size() && cut > started_at) return {ended, ended + 1};
    return {ended};
}

// Where a cut falls, for reports: "after operation 9 of 45, save 1 of 3: rename ...".
std::string cut_text(const Recording &rec, size_t cut) {
    if (cut == 0) return "before the first operation";
    size_t run = 0;
    while (rec.run_end[run] < cut)
        run++;
    return "after operation " + std::to_string(cut) + " of " + std::to_string(rec.ops.size()) +
           " (save " + std::to_string(run + 1) + " of " + std::to_string(rec.run_end.size()) +
           ": " + rec.ops[cut - 1].text + ")";
}

std::string version_name(size_t v) {
    return v == 0 ? "the store before save 1" : "the store of save " + std::to_string(v);
}

// What a store file held, next to the versions it may have been.
std::string store_text_shown(const std::string &held, const Recording &rec,
                             const std::vector<size_t> &versions) {
    for (size_t v = 0; v < rec.store_text.size(); v++) {
        if (held == rec.store_text[v]) {
            return version_name(v) + " (" + std::to_string(held.size()) + " bytes)";
        }
    }
    size_t zeros = 0;
    for (char c : held)
        zeros += c == '\0';
    std::string text =
        std::to_string(held.size()) + " bytes, " + std::to_string(zeros) + " of them zero";
    for (size_t v : versions) {
        const std::string &want = rec.store_text[v];
        size_t same = 0;
        while (same < held.size() && same < want.size() && held[same] == want[same])
            same++;
        text += ", the first " + std::to_string(same) + " as in " + version_name(v) + " (" +
                std::to_string(want.size()) + " bytes)";
    }
    return text;
}

class Checker {
   public:
    Checker(const Scenario &s, const Recording &rec, const std::string &binary)
        : s_(s), rec_(rec), binary_(binary) {}

    // Empty when the folder passes, else what is wrong with it.
    std::string check(const Folder &folder, const std::vector<size_t> &versions) {
        auto store = folder.find(STORE);
        if (store == folder.end()) return "there was no store file";
        size_t v = 0;
        for (size_t candidate : versions) {
            if (store->second == rec_.store_text[candidate]) v = candidate + 1;
        }
        if (v == 0) {
            return "the store held " + store_text_shown(store->second, rec_, versions) +
                   "; allowed: " + allowed_text(versions);
        }
        v--;
        Sandbox box;
        for (const auto &file : folder)
            box.write(file.first, file.second);
        std::string why = run_checks(box, v);
        return why.empty()
                   ? ""
                   : why + "; the store held " + store_text_shown(store->second, rec_, versions);
    }

    // The further save run on an intact store `v`: what it leaves.
    const std::string &saved_after(size_t v) {
        if (!after_.count(v)) {
            Sandbox box;
            for (const auto &file : s_.initial)
                box.write(file.first, file.second);
            box.write(STORE, rec_.store_text[v]);
            box.write(STORE_PROGRAM, further_program());
            box.run_exec(binary_, {"pellux", STORE_PROGRAM});
            after_[v] = box.read(STORE);
        }
        return after_[v];
    }

   private:
    static std::string further_program() {
        return "store(after_crash, \"saved when the power came back\")\n";
    }

    std::string allowed_text(const std::vector<size_t> &versions) const {
        std::string text;
        for (size_t v : versions) {
            text += (text.empty() ? "" : " or ") + version_name(v) + " (" +
                    std::to_string(rec_.store_text[v].size()) + " bytes)";
        }
        return text;
    }

    std::string run_checks(const Sandbox &box, size_t v) {
        std::string keys;
        for (const std::string &key : s_.keys)
            keys += "get(" + key + ")\n";
        box.write(GET_PROGRAM, keys);
        int want_status;
        std::string want = expected_output(s_, s_.versions[v], &want_status);
        RunResult got = box.run_exec(binary_, {"pellux", GET_PROGRAM});
        if (got.out != want || got.status != want_status) {
            return "get read " + std::to_string(got.out.size()) + " bytes (status " +
                   std::to_string(got.status) + ") where the store holds " +
                   std::to_string(want.size()) + ": " + got.err;
        }
        box.write(STORE_PROGRAM, further_program());
        RunResult next = box.run_exec(binary_, {"pellux", STORE_PROGRAM});
        if (next.status != 0) return "the further save failed: " + next.err;
        if (box.read(STORE) != saved_after(v)) return "the further save wrote a wrong store";
        if (box.exists(TEMP)) return "the further save left its temporary file";
        return "";
    }

    const Scenario &s_;
    const Recording &rec_;
    std::string binary_;
    std::map<size_t, std::string> after_;
};

struct Verdict {
    size_t states = 0;   // distinct pairs of a folder and the stores it may hold
    double allowed = 0;  // the choices the model allows, summed over the cuts
    size_t sampled = 0;  // cuts where the states were drawn
    size_t bad = 0;
    std::string first_bad;
    std::set<size_t> stores_seen;  // the saves whose stores some state held whole
    size_t with_temp = 0;          // states with a temporary file left over
};

uint64_t seed() {
    const char *text = getenv("PELLUX_CRASH_SEED");
    return text && *text ? std::strtoull(text, nullptr, 10) : 14;
}

// Every cut of the recording under `model`, every state checked with `binary`.
Verdict explore(const Scenario &s, const Recording &rec, Model model, const std::string &binary) {
    Verdict verdict;
    Checker checker(s, rec, binary);
    std::set<std::pair<size_t, std::vector<size_t>>> seen;
    std::hash<std::string> hash;
    for (size_t cut = 0; cut <= rec.ops.size(); cut++) {
        std::vector<size_t> versions = allowed_versions(rec, cut);
        CrashStates states = crash_states(s.initial, rec.ops, cut, model, CAP, seed());
        verdict.allowed += states.allowed;
        verdict.sampled += states.sampled;
        for (const Folder &folder : states.folders) {
            std::string key;
            for (const auto &file : folder)
                key += file.first + '\0' + file.second + '\0';
            if (!seen.insert({hash(key), versions}).second) continue;
            verdict.states++;
            for (size_t v = 0; v < rec.store_text.size(); v++) {
                if (folder.count(STORE) && folder.at(STORE) == rec.store_text[v]) {
                    verdict.stores_seen.insert(v);
                }
            }
            verdict.with_temp += folder.count(TEMP);
            std::string why = checker.check(folder, versions);
            if (why.empty()) continue;
            if (verdict.bad++ == 0) {
                verdict.first_bad = "power cut " + cut_text(rec, cut) + ": " + why;
                std::string files;
                for (const auto &file : folder) {
                    files += " " + file.first + " (" + std::to_string(file.second.size()) + ")";
                }
                verdict.first_bad += "; the folder held" + files;
            }
        }
    }
    printf(
        "model %s, %s: %zu operations, %zu crash states checked (the model allows %.0f; "
        "drawn at %zu cuts, seed %llu), %zu bad\n",
        model_name(model), binary.substr(binary.rfind('/') + 1).c_str(), rec.ops.size(),
        verdict.states, verdict.allowed, verdict.sampled, (unsigned long long)seed(), verdict.bad);
    if (verdict.bad) printf("first bad state: %s\n", verdict.first_bad.c_str());
    fflush(stdout);
    return verdict;
}

}  // namespace

// The interpreter as it is built for the tests: no state of any cut may be bad.
static void expect_no_bad_state(Model model) {
    Scenario s = make_scenario();
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(record(s, PELLUX_FAULT_BIN, &rec));
    // The first save writes a value that spans more than a block, in several writes.
    ASSERT_GT(store_quoted(big_value()).size(), (size_t)BLOCK);
    ASSERT_NE(std::string::npos, rec.store_text[1].find(store_quoted(big_value())));
    size_t writes = 0;
    for (size_t i = 0; i < rec.run_end[0]; i++)
        writes += rec.ops[i].kind == OpKind::Write;
    ASSERT_GE(writes, 2u) << "the store should be larger than what one write takes";

    Verdict v = explore(s, rec, model, PELLUX_FAULT_BIN);
    EXPECT_EQ(0u, v.bad) << v.first_bad;
    // The states held each save's store, and temporary files left over.
    EXPECT_EQ((std::set<size_t>{0, 1, 2, 3}), v.stores_seen);
    EXPECT_GT(v.with_temp, 0u);
}

TEST(CrashSave, OrderedModel) {
    expect_no_bad_state(Model::Ordered);
}

TEST(CrashSave, WeakModel) {
    expect_no_bad_state(Model::Weak);
}

TEST(CrashSaveCaught, WithoutSyncOfTheTemporaryFile) {
    // Renamed over data that never reached the disk: under ordered the store may be
    // empty or torn after the rename.
    Scenario s = make_scenario();
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(record(s, PELLUX_NO_TEMP_FSYNC_BIN, &rec));
    Verdict v = explore(s, rec, Model::Ordered, PELLUX_NO_TEMP_FSYNC_BIN);
    EXPECT_GT(v.bad, 0u);
    EXPECT_NE(std::string::npos, v.first_bad.find(": rename " + std::string(TEMP))) << v.first_bad;
}

TEST(CrashSaveCaught, WithoutSyncOfTheFolder) {
    // The save reports success before its rename is on the disk: under weak the power cut
    // after the run ended can bring the old store back.
    Scenario s = make_scenario();
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(record(s, PELLUX_NO_DIR_FSYNC_BIN, &rec));
    Verdict v = explore(s, rec, Model::Weak, PELLUX_NO_DIR_FSYNC_BIN);
    EXPECT_GT(v.bad, 0u);
    std::string after_first_run = "after operation " + std::to_string(rec.run_end[0]) + " of";
    EXPECT_NE(std::string::npos, v.first_bad.find(after_first_run)) << v.first_bad;
    EXPECT_NE(std::string::npos, v.first_bad.find("held the store before save 1")) << v.first_bad;
    // Under ordered every rename persists: the same build passes.
    EXPECT_EQ(0u, explore(s, rec, Model::Ordered, PELLUX_NO_DIR_FSYNC_BIN).bad);
}
