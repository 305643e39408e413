#!/usr/bin/env python3
"""Benchmarks pellux against the interpreters and tools a user would pick instead.

    bench/run.py [--pellux build/pellux] [--sizes 1000,10000,100000,1000000] [--keys 100,1000]
                 [--entries 10000,100000] [--file-mib 256] [--only W1,W3] [--smoke]
                 [--chart FILE.svg] [--keep]

Every tool first runs once under GNU time, which gives its peak RSS, and its output is
checked; then all tools of one workload are timed together by hyperfine, so the
pellux/peer ratios of a row come from one run on one machine state. Prints one table
(medians, ratios, marginal cost per line between sizes, peak RSS) and the targets.

--smoke runs the smallest size with two timed runs: a test of the benchmark itself, for CI.
It makes no timing assertion; it fails only when a tool prints or writes the wrong thing.
A missing peer is skipped with a note; pellux itself is always checked.

--chart draws the medians of every workload and tool into an SVG file (bench/chart.py,
with Debian's python3-matplotlib).

W7's floors are two small C programs, bench/read_floor.c and bench/save_floor.c, built
statically by the system's C compiler (cc) into the work folder, so that their start-up
costs what pellux's does: the least that any lookup or any whole-file save must do.
"""
import argparse
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree by the import below
import gen  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
# Debian's own python3: a version-manager shim in front of it would add its own start-up.
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
KV_SCRIPT = os.path.join(ROOT, "bench", "kv_store.py")
CHART_SCRIPT = os.path.join(ROOT, "bench", "chart.py")
MIB = 1 << 20
# The tools that set a floor or a limit rather than compete: what no program doing the same
# work can beat by much. The chart draws them apart from the peers.
FLOORS = ("true", "cat", "cp", "read floor", "save floor")


class Case:
    """One row group: the tools of one workload at one size, timed together.
    `tools` holds (name, argv, prepare argv or None, check); a check takes the captured
    standard output's path and returns an error text or None."""

    def __init__(self, workload, size, tools, warmup=2, min_runs=10, lines=None,
                 one_run_rounds=False):
        self.workload, self.size, self.tools = workload, size, tools
        self.warmup, self.min_runs, self.lines = warmup, min_runs, lines
        self.one_run_rounds = one_run_rounds  # see time_case
        self.median, self.rss, self.skipped = {}, {}, []


def expect_output(want):
    data = want.encode()

    def check(out_path):
        with open(out_path, "rb") as f:
            got = f.read()
        if got == data:
            return None
        return f"output differs: {len(got)} bytes, {len(data)} expected, starts {got[:60]!r}"
    return check


def same_bytes(path_a, path_b, suffix=b""):
    """True when file a holds file b's bytes followed by `suffix`; compares in chunks."""
    if os.path.getsize(path_a) != os.path.getsize(path_b) + len(suffix):
        return False
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        while True:
            chunk = b.read(MIB)
            if not chunk:
                return a.read() == suffix
            if a.read(len(chunk)) != chunk:
                return False


# W3 full copies 4 KiB a line: at a million lines dash alone would take a minute of the run.
LARGEST_N = {"W3 full": 100000}


def line_cases(workdir, sizes, workloads):
    cases = []
    for name in workloads:
        for n in [n for n in sizes if n <= LARGEST_N.get(name, n)]:
            paths, want = gen.write_line_workload(workdir, name, n)
            tools = [(t, [t if t != "pellux" else "PELLUX", paths[t]], None, expect_output(want))
                     for t in gen.EXT]
            cases.append(Case(name, n, tools, lines=n))
    return cases


# W8: the checker on a program of this many lines, W4's mix; a smoke run takes a tenth.
W8_LINES = 100000


def check_case(workdir, checker, lines):
    """W8: pellux-check on W4's program, against pellux running it (hyperfine sends the
    output of every timed run to /dev/null). The program holds no error, so the checker
    prints nothing."""
    paths, want = gen.write_line_workload(workdir, "W4", lines)
    tools = [("pellux", ["PELLUX", paths["pellux"]], None, expect_output(want)),
             ("pellux-check", [checker, paths["pellux"]], None, expect_output(""))]
    return [Case("W8", lines, tools, lines=lines)]


def check_ratio(cases):
    """W8's pellux-check time over pellux's, or None."""
    c = next((c for c in cases if c.workload == "W8"), None)
    if not c or "pellux" not in c.median or "pellux-check" not in c.median:
        return None
    return c.median["pellux-check"] / c.median["pellux"]


def startup_case(workdir):
    with open(os.path.join(workdir, "w0.pellux"), "w") as f:
        f.write('say("hi")\n')
    hi = expect_output("hi\n")
    tools = [("pellux", ["PELLUX", "w0.pellux"], None, hi),
             ("dash", ["dash", "-c", "echo hi"], None, hi),
             ("lua5.4", ["lua5.4", "-e", 'print("hi")'], None, hi),
             ("true", ["true"], None, expect_output(""))]
    return [Case("W0", 1, tools, warmup=20, min_runs=100)]


def file_cases(workdir, mib, runs):
    big = os.path.join(workdir, "big.bin")
    gen.write_big_file(big, mib)
    for name, text in (("w5-read.pellux", 'read_file("big.bin")\n'),
                       ("w5-copy.pellux", 'copy_file("big.bin", "copy-pellux.bin")\n')):
        with open(os.path.join(workdir, name), "w") as f:
            f.write(text)

    def printed(suffix):
        def check(out_path):
            return None if same_bytes(out_path, big, suffix) else "output is not the file"
        return check

    def copied(dest):
        def check(out_path):
            if os.path.getsize(out_path) != 0:
                return "printed something"
            ok = filecmp.cmp(os.path.join(workdir, dest), big, shallow=False)
            return None if ok else f"{dest} is not a copy"
        return check

    read = [("pellux", ["PELLUX", "w5-read.pellux"], None, printed(b"\n")),
            ("cat", ["cat", "big.bin"], None, printed(b""))]
    copy = [("pellux", ["PELLUX", "w5-copy.pellux"], ["rm", "-f", "copy-pellux.bin"],
             copied("copy-pellux.bin")),
            ("cp", ["cp", "big.bin", "copy-cp.bin"], ["rm", "-f", "copy-cp.bin"],
             copied("copy-cp.bin"))]
    return [Case("W5 read MiB", mib, read, warmup=1, min_runs=runs),
            Case("W5 copy MiB", mib, copy, warmup=1, min_runs=runs)]


def store_cases(workdir, keys, runs):
    cases = []
    for k in keys:
        paths, want = gen.write_store_workload(workdir, k)
        rel = os.path.relpath(paths["folder"], workdir)
        store_file = f"{rel}/.pellux_store.json"
        py_file = f"{rel}/py-store.json"
        db = f"{rel}/kv.db"
        saved = "{\n" + ",\n".join(f'  "k{i}": {i}' for i in range(1, k + 1)) + "\n}\n"

        def holds(path, text=saved):
            def check(out_path):
                with open(os.path.join(workdir, path)) as f:
                    return None if f.read() == text else f"{path} does not hold the entries"
            return check

        def sqlite_holds(out_path, db=db, k=k):
            rows = subprocess.run(["sqlite3", db, "SELECT count(*), sum(v) FROM kv"],
                                  cwd=workdir, capture_output=True, text=True).stdout
            return None if rows == f"{k}|{k * (k + 1) // 2}\n" else f"{db} holds {rows!r}"

        store = [("pellux", ["PELLUX", f"{rel}/store.pellux"], ["rm", "-f", store_file],
                  holds(store_file)),
                 ("python3", [PYTHON, KV_SCRIPT, "store", str(k), py_file],
                  ["rm", "-f", py_file], holds(py_file)),
                 ("sqlite3", ["sqlite3", db, f".read {rel}/store.sql"], ["rm", "-f", db],
                  sqlite_holds)]
        got = expect_output(want)
        get = [("pellux", ["PELLUX", f"{rel}/get.pellux"], None, got),
               ("python3", [PYTHON, KV_SCRIPT, "get", str(k), py_file], None, got),
               ("sqlite3", ["sqlite3", db, f".read {rel}/get.sql"], None, got)]
        cases.append(Case("W6 store K", k, store, warmup=1, min_runs=2 * runs,
                          one_run_rounds=True))
        cases.append(Case("W6 get K", k, get, warmup=2, min_runs=runs * 2))
    return cases


def build_floors(workdir):
    """Builds the two floor programs with the system's C compiler, statically linked; returns
    their paths by tool name. A floor that cannot be built is left out, with a note: its
    path holds no program, so its rows are skipped."""
    cc = shutil.which("cc")
    floors = {}
    for tool, source in (("read floor", "read_floor.c"), ("save floor", "save_floor.c")):
        floors[tool] = exe = os.path.join(workdir, source[:-len(".c")])
        if not cc:
            print(f"note: no C compiler (cc): {tool} is skipped", file=sys.stderr)
            continue
        done = subprocess.run([cc, "-O2", "-static", "-o", exe,
                               os.path.join(ROOT, "bench", source)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"note: {source} did not build statically, {tool} is skipped:\n"
                  + done.stderr[-500:], file=sys.stderr)
    return floors


def restore_copy(source, dest):
    """The prepare step of a W7 run: a fresh copy of the store, then a sync. A real save
    finds its store long on disk; without the sync each timed run would pay for flushing
    the copy made just before it, and the floors most of all, since they do little else."""
    return ["sh", "-c", 'cp "$1" "$2" && sync', "restore", source, dest]


def store_scale_cases(workdir, sizes, runs, escaped=False):
    """W7: one get of the last key and one store of a new key, on a store that already
    holds M entries; the same rows for the python3 script and the sqlite3 shell, and the
    floors: reading the store's bytes (for get) and replacing the file durably with the
    same bytes (for store). Every run starts from the same store, restored by hyperfine's
    --prepare. W7u (`escaped`): the same with a store that Python wrote, non-ASCII text
    with \\u escapes in every value, which get decodes and a store copies as it stands."""
    floors = build_floors(workdir)
    name = "W7u" if escaped else "W7"
    cases = []
    for m in sizes:
        paths, new_key, new_value = gen.write_store_scale_workload(workdir, m, escaped)
        rel = os.path.relpath(paths["folder"], workdir)
        base, base_db = f"{rel}/base.json", f"{rel}/base.db"
        store_file, py_file = f"{rel}/.pellux_store.json", f"{rel}/py-store.json"
        db, floor_file = f"{rel}/kv.db", f"{rel}/floor.json"
        if shutil.which("sqlite3"):
            subprocess.run(["sqlite3", base_db, f".read {rel}/init.sql"], cwd=workdir,
                           check=True)
        with open(paths["base.json"], encoding="utf-8") as f:
            before = f.read()
        # pellux adds its entry as UTF-8 text; the python3 script writes the whole file anew
        # with json.dumps, its escapes and all.
        after = before[:-len("\n}\n")] + f',\n  "{new_key}": "{new_value}"\n}}\n'
        py_after = json.dumps(dict(json.loads(before), **{new_key: new_value}), indent=2) + "\n"

        def holds(path, text):
            def check(out_path):
                if os.path.getsize(out_path) != 0:
                    return "printed something"
                with open(os.path.join(workdir, path), encoding="utf-8") as f:
                    return None if f.read() == text else f"{path} is not the expected store"
            return check

        def sqlite_holds(out_path, db=db, m=m, new_key=new_key, new_value=new_value):
            rows = subprocess.run(["sqlite3", db, "SELECT count(*) FROM kv;",
                                   f"SELECT v FROM kv WHERE k = '{new_key}';"],
                                  cwd=workdir, capture_output=True, encoding="utf-8").stdout
            return None if rows == f"{m + 1}\n{new_value}\n" else f"{db} holds {rows!r}"

        # Each tool's file is a fresh copy of the store before every run, as pellux's is.
        restore = {"pellux": restore_copy(base, store_file),
                   "python3": restore_copy(base, py_file),
                   "sqlite3": restore_copy(base_db, db), "floor": restore_copy(base, floor_file)}
        got = expect_output(f"{gen.scale_value(m, escaped)}\n")
        get = [("pellux", ["PELLUX", f"{rel}/get.pellux"], restore["pellux"], got),
               ("python3", [PYTHON, KV_SCRIPT, "get-key", f"k{m}", py_file], restore["python3"],
                got),
               ("sqlite3", ["sqlite3", db, f".read {rel}/get.sql"], restore["sqlite3"], got),
               ("read floor", [floors["read floor"], floor_file], restore["floor"],
                expect_output(""))]
        store = [("pellux", ["PELLUX", f"{rel}/store.pellux"], restore["pellux"],
                  holds(store_file, after)),
                 ("python3", [PYTHON, KV_SCRIPT, "put", new_key, new_value, py_file],
                  restore["python3"], holds(py_file, py_after)),
                 ("sqlite3", ["sqlite3", db, f".read {rel}/store.sql"], restore["sqlite3"],
                  sqlite_holds),
                 ("save floor", [floors["save floor"], floor_file, floor_file],
                  restore["floor"], holds(floor_file, before))]
        cases.append(Case(f"{name} get M", m, get, warmup=2, min_runs=2 * runs))
        cases.append(Case(f"{name} store M", m, store, warmup=1, min_runs=2 * runs,
                          one_run_rounds=True))
    return cases


def available(argv0):
    return os.path.isabs(argv0) and os.access(argv0, os.X_OK) or shutil.which(argv0)


def run_checks(case, workdir, pellux, errors):
    """Runs each tool once: checks its output, keeps its peak RSS; drops missing peers."""
    kept = []
    for name, argv, prepare, check in case.tools:
        argv = [pellux if a == "PELLUX" else a for a in argv]
        if not available(argv[0]):
            case.skipped.append(name)
            continue
        if prepare:
            subprocess.run(prepare, cwd=workdir, check=True)
        out_path = os.path.join(workdir, "check.out")
        rss_path = os.path.join(workdir, "check.rss")
        cmd = [GNU_TIME, "-f", "%M", "-o", rss_path] + argv if GNU_TIME else argv
        with open(out_path, "wb") as out:
            proc = subprocess.run(cmd, cwd=workdir, stdout=out, stderr=subprocess.PIPE)
        where = f"{case.workload} N={case.size} {name}"
        if proc.returncode != 0 or proc.stderr:
            errors.append(f"{where}: exit {proc.returncode}, stderr {proc.stderr[-300:]!r}")
        else:
            problem = check(out_path)
            if problem:
                errors.append(f"{where}: {problem}")
        if GNU_TIME:
            with open(rss_path) as f:
                case.rss[name] = int(f.read().split()[-1])
        kept.append((name, argv, prepare))
        os.remove(out_path)
    return kept


def time_case(case, kept, workdir, rounds, smoke):
    """Times the kept tools together. The runs are split into rounds, each running every
    tool in turn, so that a noisy spell of the shared machine falls on all of them; the
    median is taken over the runs of all rounds. Where the disk's latency rules (fsync),
    it changes within seconds: such a case has rounds of one run each."""
    json_path = os.path.join(workdir, "hyperfine.json")
    runs = {}
    if case.one_run_rounds and not smoke:
        rounds = max(rounds, case.min_runs)
    for r in range(rounds):
        cmd = ["hyperfine", "-N", "--style", "none", "--export-json", json_path]
        if smoke:
            cmd += ["-w", "0", "-r", "2"]
        elif case.one_run_rounds:
            cmd += ["-w", str(case.warmup if r == 0 else 0), "-r", "1"]
        else:
            cmd += ["-w", str(case.warmup if r == 0 else 0),
                    "-m", str(max(2, -(-case.min_runs // rounds)))]
        if any(prepare for _, _, prepare in kept):
            for _, _, prepare in kept:
                cmd += ["--prepare", " ".join(quote(a) for a in prepare or ["true"])]
        for name, argv, _ in kept:
            cmd += ["-n", name, " ".join(quote(a) for a in argv)]
        # Its warnings about outliers are expected on a shared machine: shown only on failure.
        done = subprocess.run(cmd, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit(f"hyperfine failed on {case.workload} N={case.size}:\n"
                     + done.stderr.decode(errors="replace"))
        with open(json_path) as f:
            for result in json.load(f)["results"]:
                runs.setdefault(result["command"], []).extend(result["times"])
    for name, times in runs.items():
        case.median[name] = statistics.median(times)


def quote(arg):
    """Quotes an argument for hyperfine's own word splitting (it runs no shell with -N)."""
    if arg and all(c.isalnum() or c in "/._-=+:," for c in arg):
        return arg
    return "'" + arg.replace("'", "'\\''") + "'"


def fmt_time(seconds):
    if seconds is None:
        return "-"
    return f"{seconds * 1e3:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def fmt_rss(kib):
    return "-" if kib is None else f"{kib / 1024:.1f} MiB"


def marginal(cases, case, tool):
    """ns per line from the previous size of the same workload to this one, or None."""
    prev = [c for c in cases if c.workload == case.workload and c.lines and c.lines < case.lines]
    if not case.lines or not prev or tool not in case.median:
        return None
    p = max(prev, key=lambda c: c.lines)
    if tool not in p.median:
        return None
    return (case.median[tool] - p.median[tool]) / (case.lines - p.lines) * 1e9


def print_table(cases):
    rows = [("workload", "size", "tool", "median", "pellux/tool", "ns/line", "peak RSS")]
    for case in cases:
        base = case.median.get("pellux")
        for name, _, _, _ in case.tools:
            if name in case.skipped:
                rows.append((case.workload, str(case.size), name, "skipped", "", "", ""))
                continue
            t = case.median.get(name)
            ratio = f"{base / t:.3f}" if base and t else "-"
            m = marginal(cases, case, name)
            rows.append((case.workload, str(case.size), name, fmt_time(t), ratio,
                         "-" if m is None else f"{m:.1f}", fmt_rss(case.rss.get(name))))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for i, r in enumerate(rows):
        print("  ".join(cell.ljust(w) if j < 3 else cell.rjust(w)
                        for j, (cell, w) in enumerate(zip(r, widths))).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


def find(cases, workload, size):
    for c in cases:
        if c.workload == workload and c.size == size:
            return c
    return None


def pellux_ratio(cases, workload, size, peer):
    c = find(cases, workload, size)
    if not c or peer not in c.median or "pellux" not in c.median:
        return None
    return c.median["pellux"] / c.median[peer]


# The sizes at which the targets hold.
TARGET_N = 1000000
TARGET_M = (10000, 100000)
RSS_LIMIT_MIB = 2.0
# Variables take memory in proportion to their values: W3's thousand short ones stay far
# below the 2 MiB of the others. W3 full fills the table with the longest values, 4 MiB of
# them, as much as the table of fixed 4 KiB slots took whatever it held.
RSS_LIMITS_MIB = {"W3": 1.5, "W3 full": 5.25}


def rss_limit(workload):
    return RSS_LIMITS_MIB.get(workload, RSS_LIMIT_MIB)


# How far the peak RSS of one workload may vary with its size and still count as flat:
# Linux sums a process's page counts per processor in batches of 32 pages, so a peak is
# read in steps of 128 KiB and may miss up to 31 pages on each of the two processors.
FLAT_MIB = 0.375


def memory_checks(cases):
    """pellux's peak RSS: flat in the size of each workload (no more than the fixed
    buffers that more output fills, within the kernel's counting steps), and within its
    limit at every size."""
    items = []
    for name in dict.fromkeys(c.workload for c in cases):
        runs = [c for c in cases if c.workload == name and "pellux" in c.rss]
        rss = [c.rss["pellux"] / 1024 for c in runs]
        if len(rss) >= 2:
            items.append((f"{name} RSS growth MiB", max(rss) - min(rss), FLAT_MIB))
        if runs:
            worst = max(runs, key=lambda c: c.rss["pellux"])
            items.append((f"{name} {worst.size} peak RSS MiB", worst.rss["pellux"] / 1024,
                          rss_limit(name)))
    return items


def marginal_ratio(cases, workload, peer):
    """pellux's marginal cost per line over the peer's, from the size before TARGET_N to it."""
    c = find(cases, workload, TARGET_N)
    if not c:
        return None
    mine, theirs = marginal(cases, c, "pellux"), marginal(cases, c, peer)
    return mine / theirs if mine is not None and theirs else None


def print_targets(cases, smoke):
    """Prints each target with the figures it rests on: met, NOT MET, or n/a when its
    workload or size was not run."""
    def vs(workload, size, peer, limit):
        short = " ".join(w for w in workload.split() if w not in ("K", "M", "MiB"))
        shown = "-" if size is None else size
        return (f"{short} {shown} pellux/{peer}", pellux_ratio(cases, workload, size, peer), limit)

    def per_line(workload, peer, limit):
        return (f"{workload} marginal pellux/{peer}", marginal_ratio(cases, workload, peer),
                limit)

    mib = next((c.size for c in cases if c.workload == "W5 read MiB"), None)
    small_m, large_m = TARGET_M
    w6 = [vs(c.workload, c.size, peer, 1.0) for c in cases if c.workload.startswith("W6")
          for peer in ("sqlite3", "python3")]
    targets = [
        ("1. W7 get near the read floor", [vs("W7 get M", small_m, "read floor", 1.3),
                                           vs("W7 get M", large_m, "read floor", 1.3)]),
        ("2. W7 store near the save floor, both below sqlite3",
         [vs("W7 store M", small_m, "save floor", 1.25),
          vs("W7 store M", large_m, "save floor", 1.25),
          vs("W7 get M", large_m, "sqlite3", 1.0), vs("W7 store M", large_m, "sqlite3", 1.0)]),
        ("3. W3 marginal cost per line", [per_line("W3", "lua5.4", 0.15)]),
        ("4. W1", [vs("W1", TARGET_N, "lua5.4", 0.25)]),
        ("4. W3", [vs("W3", TARGET_N, "lua5.4", 0.5), vs("W3", TARGET_N, "dash", 0.5),
                   vs("W3", TARGET_N // 100, "dash", 0.75),
                   vs("W3", TARGET_N // 1000, "dash", 1.0)]),
        (f"4. W5 at {mib or '-'} MiB", [vs("W5 read MiB", mib, "cat", 1.15),
                                       vs("W5 copy MiB", mib, "cp", 1.15)]),
        ("4. W0 start-up", [vs("W0", 1, "true", 1.05)]),
        ("4. W6 ahead of sqlite3 and python3", w6 or [("W6", None, 1.0)]),
        ("4. marginal cost per line", [per_line("W1", "lua5.4", 0.25),
                                       per_line("W2", "lua5.4", 0.25),
                                       per_line("W4", "lua5.4", 0.25)]),
        ("4. peak RSS", memory_checks(cases)),
        ("5. W8 checking against running", [
            (f"W8 {next((c.size for c in cases if c.workload == 'W8'), '-')} "
             "pellux-check/pellux", check_ratio(cases), 1.5)]),
    ]
    # W7u has no target of its own: its ratios are shown beside W7's.
    reports = [
        ("W7u, \\u escapes in every value", [
            vs(f"W7u {op} M", m, floor, None) for m in TARGET_M
            for op, floor in (("get", "read floor"), ("store", "save floor"))]),
    ]
    print()
    if smoke:
        print("A smoke run: two timed runs each at the smallest sizes, so no ratio means much.")
    for label, items in targets:
        values = [v for _, v, _ in items if v is not None]
        if not values:
            state = "n/a"
        elif any(v > limit for _, v, limit in items if v is not None):
            state = "NOT MET"
        else:
            state = "met" if len(values) == len(items) else "met where measured"
        figures = ", ".join(f"{what} {'-' if v is None else f'{v:.3f}'} (<= {limit})"
                            for what, v, limit in items)
        print(f"[{state}] {label}: {figures}")
    for label, items in reports:
        figures = ", ".join(f"{what} {'-' if v is None else f'{v:.3f}'}" for what, v, _ in items)
        print(f"[report] {label}: {figures}")


def write_chart(cases, path, title):
    """Hands the medians to bench/chart.py, run by Debian's python3, which has matplotlib."""
    data = {"title": title, "floors": FLOORS,
            "cases": [{"workload": c.workload, "size": c.size,
                       "median": {t: c.median[t] for t, *_ in c.tools if t in c.median}}
                      for c in cases if c.median]}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(data, f)
    try:
        done = subprocess.run([PYTHON, CHART_SCRIPT, f.name, path])
    finally:
        os.remove(f.name)
    if done.returncode != 0:
        sys.exit(f"drawing the chart failed (is python3-matplotlib installed for {PYTHON}?)")


def machine_line():
    """The processor and the kernel, for the chart's title."""
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f
                       if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {os.uname().release}"


# How each peer tells its version: a command, and the word of its first line that is the
# version (dash has no option for it: its Debian package's version).
VERSIONS = {
    "dash": (["dpkg-query", "-W", "-f", "${Version}", "dash"], 0),
    "lua5.4": (["lua5.4", "-v"], 1),
    "tclsh": (["tclsh"], 0),
    "python3": ([PYTHON, "--version"], 1),
    "sqlite3": (["sqlite3", "--version"], 0),
    "coreutils": (["true", "--version"], -1),
}


def peer_versions(cases):
    """The versions of the peers that ran, as "dash 0.5.12, lua5.4 5.4.4, ...", for the
    chart's title; true, cat and cp are coreutils."""
    ran = {t for c in cases for t in c.median}
    if ran & {"true", "cat", "cp"}:
        ran.add("coreutils")
    shown = []
    for tool, (argv, word) in VERSIONS.items():
        if tool not in ran or not available(argv[0]):
            continue
        stdin = "puts [info patchlevel]" if tool == "tclsh" else None
        try:
            out = subprocess.run(argv, input=stdin, capture_output=True, text=True,
                                 timeout=10).stdout.strip()
            shown.append(f"{tool} {out.splitlines()[0].split()[word]}")
        except (OSError, IndexError, subprocess.TimeoutExpired):
            shown.append(f"{tool} (version unknown)")
    return ", ".join(shown)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pellux", default=os.path.join(ROOT, "build", "pellux"))
    ap.add_argument("--pellux-check", help="the checker (default: pellux-check beside pellux)")
    ap.add_argument("--sizes", default="1000,10000,100000,1000000")
    ap.add_argument("--keys", default="100,1000")
    ap.add_argument("--entries", default="10000,100000", help="entries of the W7 stores")
    ap.add_argument("--file-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=5, help="fewest timed runs of W5 and W6")
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds of timing, each running every tool of a workload in turn")
    ap.add_argument("--only", default="W0,W1,W2,W3,W4,W5,W6,W7,W7u,W8")
    ap.add_argument("--chart", metavar="FILE.svg", help="draw the medians into this SVG file")
    ap.add_argument("--smoke", action="store_true",
                    help="smallest sizes, two timed runs each: checks the benchmark works")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    if args.smoke:
        args.sizes, args.keys, args.entries, args.file_mib = "10000", "100", "1000", 8
    pellux = os.path.abspath(args.pellux)
    if not os.access(pellux, os.X_OK):
        sys.exit(f"no pellux binary at {pellux}: build it first (scripts/test.sh)")
    checker = os.path.abspath(args.pellux_check or os.path.join(os.path.dirname(pellux),
                                                                "pellux-check"))
    sizes = [int(s) for s in args.sizes.split(",")]
    keys = [int(k) for k in args.keys.split(",")]
    entries = [int(m) for m in args.entries.split(",")]
    only = args.only.split(",")
    timed = shutil.which("hyperfine") is not None
    if not timed:
        print("note: hyperfine not found: outputs are checked, nothing is timed", file=sys.stderr)
    if not GNU_TIME:
        print("note: no GNU time at /usr/bin/time: peak RSS is not measured", file=sys.stderr)

    workdir = tempfile.mkdtemp(prefix="pellux-bench-")
    errors = []
    try:
        cases = []
        if "W0" in only:
            cases += startup_case(workdir)
        # W3 full, the whole table at its fullest, runs with W3.
        line_workloads = [w for w in ("W1", "W2", "W3", "W4") if w in only]
        if "W3" in only:
            line_workloads.insert(line_workloads.index("W3") + 1, "W3 full")
        cases += line_cases(workdir, sizes, line_workloads)
        if "W5" in only:
            cases += file_cases(workdir, args.file_mib, args.runs)
        if "W6" in only:
            cases += store_cases(workdir, keys, args.runs)
        if "W7" in only:
            cases += store_scale_cases(workdir, entries, args.runs)
        if "W7u" in only:
            cases += store_scale_cases(workdir, entries, args.runs, escaped=True)
        if "W8" in only:
            if not os.access(checker, os.X_OK):
                sys.exit(f"no pellux-check binary at {checker}: build it first")
            cases += check_case(workdir, checker, W8_LINES // 10 if args.smoke else W8_LINES)
        for case in cases:
            print(f"{case.workload} N={case.size} ...", file=sys.stderr, flush=True)
            kept = run_checks(case, workdir, pellux, errors)
            if timed and kept:
                time_case(case, kept, workdir, 1 if args.smoke else args.rounds, args.smoke)
        print_table(cases)
        print_targets(cases, args.smoke)
        if args.chart:
            when = time.strftime("%Y-%m-%d")
            write_chart(cases, args.chart, f"pellux and its peers, {when}\n{machine_line()}\n"
                        f"versions: {peer_versions(cases)}")
        notes = sorted({n for c in cases for n in c.skipped})
        if notes:
            print(f"\nskipped (not installed): {', '.join(notes)}")
    finally:
        if args.keep:
            print(f"\nwork folder kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    if errors:
        print("\nWRONG OUTPUT:\n  " + "\n  ".join(errors), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
