// Stress tests of the store: runs that save into one store file at the same time, runs
// killed with SIGKILL in the middle of their saves, and a store of 1 MiB; and copy_file
// killed in the middle of replacing a large file. They take
// seconds, so they carry the CTest label "heavy" and the sanitizer and valgrind passes
// leave them out. They check contents and compare peak memory, never times.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char STORE[] = ".pellux_store.json";
const char TEMP[] = ".pellux_store.json.tmp";

std::string entry(const std::string &key, const std::string &quoted_value) {
    return "  \"" + key + "\": \"" + quoted_value + "\"";
}

// The written layout of these entries, in this order.
std::string layout(const std::vector<std::string> &entries) {
    std::string text = "{\n";
    for (size_t i = 0; i < entries.size(); i++)
        text += (i ? ",\n" : "") + entries[i];
    return text + "\n}\n";
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Starts `pellux prog` in `dir`, standard output and error going to `log`. When `gate`
// is a pipe's read end, the child waits until the pipe is closed before it starts the
// interpreter, so that several runs can be released at the same moment.
pid_t spawn(const std::string &dir, const std::string &prog, const std::string &log, int gate = -1,
            int gate_write = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (gate_write >= 0) close(gate_write);
    char byte;
    if (gate >= 0 && read(gate, &byte, 1) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execl(PELLUX_BIN, "pellux", prog.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

int wait_status(pid_t pid) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid) return -2;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? -WTERMSIG(ws) : -1;
}

}  // namespace

TEST(StoreStress, EightRunsSavingAtOnceLoseNothing) {
    // Every other repetition starts with a temporary file that a killed run left: the first
    // save to get its lock removes it, and the others wait for the new one.
    constexpr int RUNS = 8;
    constexpr int KEYS = 50;
    constexpr int REPEATS = 20;
    for (int rep = 0; rep < REPEATS; rep++) {
        SCOPED_TRACE("repetition " + std::to_string(rep));
        Sandbox box;
        if (rep % 2) box.write(TEMP, "{\n  \"left\": \"by a killed run\"");
        std::string gets, want_out;
        for (int r = 0; r < RUNS; r++) {
            std::string program;
            for (int k = 0; k < KEYS; k++) {
                std::string key = "r" + std::to_string(r) + "_k" + std::to_string(k);
                std::string value = "run " + std::to_string(r) + " key " + std::to_string(k);
                program += "store(" + key + ", \"" + value + "\")\n";
                gets += "get(" + key + ")\n";
                want_out += value + "\n";
            }
            box.write("p" + std::to_string(r) + ".pellux", program);
        }
        int gate[2];
        ASSERT_EQ(0, pipe(gate));
        std::vector<pid_t> pids;
        for (int r = 0; r < RUNS; r++) {
            std::string n = std::to_string(r);
            pids.push_back(
                spawn(box.path(), "p" + n + ".pellux", box.path("log" + n), gate[0], gate[1]));
        }
        close(gate[0]);
        close(gate[1]);  // all runs start now
        for (int r = 0; r < RUNS; r++) {
            std::string n = std::to_string(r);
            EXPECT_EQ(0, wait_status(pids[r])) << "run " << r;
            EXPECT_EQ("", box.read("log" + n)) << "run " << r;
        }
        std::string store = box.read(STORE);
        EXPECT_EQ((size_t)(RUNS * KEYS), count_of(store, "\n  \""));
        EXPECT_FALSE(box.exists(TEMP));
        RunResult all = box.run(gets);
        EXPECT_EQ(want_out, all.out);
        EXPECT_EQ(0, all.status);
        if (HasFailure()) break;
    }
}

TEST(StoreStress, KilledRunsLeaveTheOldStoreOrTheNew) {
    // Each iteration starts from the same store of about 64 KiB, so that a save takes a
    // while, and kills a run of SAVES stores at a random moment. Afterwards the store must
    // be one of the SAVES + 1 states a run passes through, byte for byte.
    constexpr int SAVES = 10;
    constexpr int ITERATIONS = 200;
    std::vector<std::string> entries;
    for (int i = 0; i < 500; i++) {
        entries.push_back(entry("old_" + std::to_string(i), std::string(110, 'a' + i % 26)));
    }
    std::vector<std::string> states{layout(entries)};
    std::string program;
    for (int i = 0; i < SAVES; i++) {
        std::string value = "saved " + std::to_string(i) + std::string(100, 'z');
        program += "store(new_" + std::to_string(i) + ", \"" + value + "\")\n";
        entries.push_back(entry("new_" + std::to_string(i), value));
        states.push_back(layout(entries));
    }
    Sandbox box;
    box.write("prog.pellux", program);
    const std::string log = box.path("log");

    // One undisturbed run sets the span in which the kills fall.
    box.write(STORE, states[0]);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, wait_status(spawn(box.path(), "prog.pellux", log)));
    auto span = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(states[SAVES], box.read(STORE));
    long span_us = (long)std::chrono::duration_cast<std::chrono::microseconds>(span).count();

    std::mt19937 rng(20240605);
    std::uniform_int_distribution<long> delay(0, span_us + span_us / 5);
    std::vector<int> seen(SAVES + 1);
    int temp_left = 0;
    for (int it = 0; it < ITERATIONS; it++) {
        box.write(STORE, states[0]);  // a temporary file from the last kill stays
        pid_t pid = spawn(box.path(), "prog.pellux", log);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGKILL);
        wait_status(pid);
        std::string store = box.read(STORE);
        int state = -1;
        for (int s = 0; s <= SAVES && state < 0; s++) {
            if (store == states[s]) state = s;
        }
        ASSERT_GE(state, 0) << "iteration " << it << ": a torn store of " << store.size()
                            << " bytes";
        seen[state]++;
        temp_left += box.exists(TEMP);
    }
    std::string histogram;
    for (int s = 0; s <= SAVES; s++)
        histogram += std::to_string(seen[s]) + " ";
    RecordProperty("saves_done_histogram", histogram);
    RecordProperty("temporary_files_left", temp_left);
    printf("%d kills: saves completed per run %s; %d left a temporary file\n", ITERATIONS,
           histogram.c_str(), temp_left);
    int mid_run = 0;
    for (int s = 1; s < SAVES; s++)
        mid_run += seen[s];
    EXPECT_GT(mid_run, 0) << "no kill fell between the first and the last save";

    // A run that is left alone afterwards takes over whatever temporary file is there.
    box.write(STORE, states[0]);
    ASSERT_EQ(0, wait_status(spawn(box.path(), "prog.pellux", log)));
    EXPECT_EQ(states[SAVES], box.read(STORE));
    EXPECT_FALSE(box.exists(TEMP));
}

TEST(StoreStress, StoreOfOneMebibyte) {
    auto key_of = [](size_t i) {
        char key[16];
        snprintf(key, sizeof key, "key_%05zu", i);
        return std::string(key);
    };
    auto value_of = [](size_t i) { return "value " + std::to_string(i) + std::string(100, 'v'); };
    std::vector<std::string> entries;
    size_t size = 0;
    for (size_t i = 0; size < (1u << 20); i++) {
        entries.push_back(entry(key_of(i), value_of(i)));
        size += entries.back().size() + 2;
    }
    ASSERT_GT(entries.size(), 7000u);
    const std::string big = layout(entries);
    const size_t near_end = entries.size() - 2;
    const std::string last_key = key_of(near_end);

    Sandbox box;
    box.write(STORE, big);
    RunResult got = box.run("get(" + last_key + ")\nget(key_00000)\n");
    EXPECT_EQ(value_of(near_end) + "\n" + value_of(0) + "\n", got.out);
    EXPECT_EQ(0, got.status);

    RunResult stored = box.run("store(extra, 1)\nstore(key_00000, \"moved\")\n");
    EXPECT_EQ(0, stored.status);
    std::vector<std::string> want(entries.begin() + 1, entries.end());
    want.push_back("  \"extra\": 1");
    want.push_back(entry("key_00000", "moved"));
    EXPECT_TRUE(box.read(STORE) == layout(want)) << "the saved store lost or changed entries";

    // Neither the lookup nor the save holds the file in memory: their peak is near that of
    // the same runs on a store of one entry.
    Sandbox small;
    small.write(STORE, layout({entry(last_key, "x")}));
    struct Peak {
        const char *what;
        const Sandbox &box;
        std::string program;
    };
    const Peak peaks[] = {
        {"get_1mib", box, "get(" + last_key + ")\n"},
        {"get_small", small, "get(" + last_key + ")\n"},
        {"store_1mib", box, "store(extra, 2)\n"},
        {"store_small", small, "store(extra, 2)\n"},
    };
    long kb[4];
    for (int i = 0; i < 4; i++) {
        kb[i] = peak_rss_kb(peaks[i].box, peaks[i].program);
        RecordProperty(std::string("peak_rss_kb_") + peaks[i].what, (int)kb[i]);
        printf("peak RSS of %s: %ld KiB\n", peaks[i].what, kb[i]);
    }
    // The large store touches the whole of the fixed read and write buffers (192 KiB),
    // which the small one does not; holding the file would add its whole mebibyte.
    EXPECT_GT(kb[0], 0);
    EXPECT_LT(kb[0], kb[1] + 320);
    EXPECT_LT(kb[2], kb[3] + 320);
}

// Whether `name` is the hidden file of a replace of `dest`: ".", the name, ".pellux-" and
// six letters or digits.
static bool is_hidden_name(const std::string &name, const std::string &dest) {
    const std::string prefix = "." + dest + ".pellux-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); i++) {
        if (!isalnum((unsigned char)name[i])) return false;
    }
    return true;
}

TEST(FileStress, KilledCopyLeavesTheOldFileOrTheNew) {
    // A copy of 8 MiB over a file of 6 MiB, killed at a random moment each time. The
    // destination must be byte for byte the old file or the new one; at most the hidden
    // new file may stand beside it, named after it.
    constexpr int ITERATIONS = 100;
    auto pattern = [](size_t n, unsigned seed) {
        std::string s(n, '\0');
        std::mt19937 gen(seed);
        for (size_t i = 0; i < n; i += 4) {
            uint32_t v = gen();
            memcpy(&s[i], &v, n - i < 4 ? n - i : 4);
        }
        return s;
    };
    const std::string old_bytes = pattern(6 << 20, 1);
    const std::string new_bytes = pattern(8 << 20, 2);
    Sandbox box;
    box.write("new.bin", new_bytes);
    box.write("prog.pellux", "copy_file(\"new.bin\", \"dst.bin\")\n");
    const std::string log = box.path("log");

    box.write("dst.bin", old_bytes);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, wait_status(spawn(box.path(), "prog.pellux", log)));
    auto span = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(box.read("dst.bin") == new_bytes);
    long span_us = (long)std::chrono::duration_cast<std::chrono::microseconds>(span).count();

    std::mt19937 rng(20261217);
    std::uniform_int_distribution<long> delay(0, span_us + span_us / 5);
    int saw_old = 0, saw_new = 0, left = 0;
    for (int it = 0; it < ITERATIONS; it++) {
        box.write("dst.bin", old_bytes);
        pid_t pid = spawn(box.path(), "prog.pellux", log);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGKILL);
        wait_status(pid);
        const std::string dst = box.read("dst.bin");
        ASSERT_TRUE(dst == old_bytes || dst == new_bytes)
            << "iteration " << it << ": a torn destination of " << dst.size() << " bytes";
        (dst == old_bytes ? saw_old : saw_new)++;
        DIR *d = opendir(box.path().c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            std::string name = e->d_name;
            if (name.find(".pellux-") == std::string::npos) continue;
            EXPECT_TRUE(is_hidden_name(name, "dst.bin")) << name;
            unlink(box.path(name).c_str());
            left++;
        }
        if (d) closedir(d);
    }
    RecordProperty("old_new_left", std::to_string(saw_old) + " " + std::to_string(saw_new) + " " +
                                       std::to_string(left));
    printf("%d kills: %d left the old file, %d the new; %d left a hidden new file\n", ITERATIONS,
           saw_old, saw_new, left);
    EXPECT_LE(left, saw_old);  // a new file is left only by a copy that never finished
}
