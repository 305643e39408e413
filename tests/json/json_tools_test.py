#!/usr/bin/env python3
"""The store against real JSON tools: Python's json module, jq and Node's JSON.parse.

    tests/json/json_tools_test.py PELLUX [COLLECTED]

1. The stores that the end-to-end tests wrote (COLLECTED, the folder that the test harness
   fills when PELLUX_STORE_COLLECT is set, tests/support/sandbox.cpp): each one that was
   JSON before its run, or new, is JSON after it. Python (strict: UTF-8, no NaN, no raw
   control byte in a string), jq and Node read the same object from it, and get gives each
   value as they read it. A store holding a value that is not UTF-8 is refused by Python,
   as the README says it is; the others are not asked.
2. Stores that the tools write (Python's default, with ASCII escapes; Python with
   ensure_ascii=False and indent=4; Python's compact separators; jq; JSON.stringify(o, null,
   2)) are read back by get as the tool meant them, and two stores into each keep the
   tool's entries: the tools then read the same object with those two entries added.
3. The \\u edges: a pair, upper-case hex, lone surrogates, \\\\u0041, \\u0022, \\uffff, \\/,
   a value of 3,000 \\u00e9 cut at 4095 bytes with the next key still found, \\u0000 (get
   refuses it), and three hex digits (no JSON: get gives u00e).
4. Every byte from 0x01 to 0xFF read from a file, stored, and got back into a file is the
   same bytes; its bytes up to 0x7F stored alone make a store that the tools read.

jq and node run twice each, the second time over every store at once.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_SCRIPT = os.path.join(HERE, "node_json.mjs")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,126}")
JSON_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
LONE_SURROGATE = re.compile("[\ud800-\udfff]")
VALUE_SIZE = 4096

# The object the tools write: what Python's json would escape, non-ASCII letters, a
# character beyond U+FFFF, control bytes, quotes, backslashes, a slash, numbers.
OBJECT = {
    "name": "café au lait, naïve Zürich",
    "emoji": "\U0001F600 and \U0001D11E",
    "controls": "\x01\x07\x08\x0c\x1b\x1f and \x7f",
    "quotes": "say \"hi\" and 'bye'",
    "backslash": "C:\\dir\\file\\",
    "slash": "a/b </script>",
    "breaks": "line\nbreak\ttab\rcr",
    "zip": "02134",
    "count": 12,
    "ratio": -0.0015,
    "huge": 1e100,
    "empty": "",
}

# JSON text with the \u edges, as a hand or another tool writes them.
EDGES = (
    '{"pair": "\\ud83d\\ude00", "upper": "\\uD83D\\uDE00 caf\\u00E9", "slash": "a\\/b",'
    ' "escaped_backslash": "\\\\u0041", "quote": "\\u0022", "top": "\\uffff",'
    ' "long": "' + "\\u00e9" * 3000 + '", "next": "found"}\n'
)
# Lone surrogates, which jq refuses and Python and Node take.
LONE = ('{"lone_high_end": "a\\ud83d", "high_then_text": "\\ud83dx",'
        ' "two_highs": "\\ud83d\\ud83d\\ude00", "lone_low": "\\ude00x"}\n')
NUL = '{"before": "ok", "nul": "a\\u0000b", "after": "ok"}\n'


class Failures(list):
    def add(self, where, what):
        self.append(f"{where}: {what}")


def strict_load(data):
    """The object Python's json reads from `data`, strictly: UTF-8, no NaN or Infinity, no
    raw control byte in a string, keys once each. Raises ValueError (UnicodeDecodeError
    among them) otherwise."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(set(keys)) != len(keys):
            raise ValueError("a key stands twice")
        return dict(items)

    def constant(word):
        raise ValueError(f"{word} is no JSON")

    return json.loads(data.decode("utf-8"), object_pairs_hook=pairs, parse_constant=constant)


def flat(obj):
    """True for an object of text, number, true, false and null values: a store's."""
    return isinstance(obj, dict) and all(
        v is None or isinstance(v, (str, int, float, bool)) for v in obj.values())


def same(a, b):
    """The same object, numbers compared as the doubles they read as."""
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, bool) or isinstance(b, bool) or a is None or b is None:
        return a is b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return float(a) == float(b)
    return a == b


def wanted_bytes(text):
    """The bytes get gives for a JSON string: UTF-8, a lone surrogate as U+FFFD, cut to
    4095 bytes."""
    return LONE_SURROGATE.sub("\ufffd", text).encode("utf-8")[:VALUE_SIZE - 1]


def pellux_gets(pellux, folder, keys):
    """What get gives for each key in `folder`: ("ok", bytes) or ("failed", message).
    One run for all, started again after a key whose get fails."""
    got = {}
    todo = list(keys)
    while todo:
        # Each value into a variable of its key's name: a variable of any other name
        # could be the next key, which get would then take from the variable.
        program = "".join(f'get({k}) -> {k}\nwrite_file("got-{i}.out", {k})\n'
                          for i, k in enumerate(todo))
        with open(os.path.join(folder, "json_check.pellux"), "w") as f:
            f.write(program)
        run = subprocess.run([pellux, "json_check.pellux"], cwd=folder, capture_output=True)
        done = len(todo)
        if run.returncode != 0:
            line = re.match(rb"Line (\d+): ", run.stderr)
            done = (int(line.group(1)) - 1) // 2 if line else 0
            got[todo[done]] = ("failed", run.stderr.decode("utf-8", "replace"))
        for i in range(done):
            with open(os.path.join(folder, f"got-{i}.out"), "rb") as f:
                got[todo[i]] = ("ok", f.read())
            os.remove(os.path.join(folder, f"got-{i}.out"))
        todo = todo[done + 1:]
    return got


def check_gets(pellux, where, folder, obj, failures):
    """get gives each value of `obj` that has a name for a key: a string's bytes, a number's
    text that reads as the same number, true, false or null as that word; a value with a
    NUL byte is refused with its message. Not asked: the keys t and f, which get takes for
    the booleans."""
    keys = [k for k in obj if NAME.fullmatch(k) and k not in ("t", "f")]
    for key, (state, got) in pellux_gets(pellux, folder, keys).items():
        want = obj[key]
        if isinstance(want, str):
            want_bytes = wanted_bytes(want)
            if b"\0" in want_bytes:
                message = (f"stored value of '{key}' contains a NUL byte and cannot be a "
                           "Pellux value\n")
                if state != "failed" or not got.endswith(message):
                    failures.add(where, f"get({key}) gave {state} {got!r}, not the NUL refusal")
            elif (state, got) != ("ok", want_bytes):
                failures.add(where, f"get({key}) gave {state} {got[:80]!r}, "
                                    f"wanted {want_bytes[:80]!r}")
        elif isinstance(want, bool) or want is None:
            word = {True: b"true", False: b"false", None: b"null"}[want]
            if (state, got) != ("ok", word):
                failures.add(where, f"get({key}) gave {state} {got!r}, wanted {word!r}")
        else:
            ok = state == "ok" and JSON_NUMBER.fullmatch(got.decode("ascii", "replace"))
            if not ok or float(got) != float(want):
                failures.add(where, f"get({key}) gave {state} {got!r} for the number {want!r}")


def read_with_tools(files, failures):
    """One jq and one node run over `files` (path, the object Python read, whether jq may
    read it): each must read the object Python read. jq refuses lone surrogates, so files
    with one are not given to it."""
    if not files:
        return
    node = subprocess.run(["node", NODE_SCRIPT, "read"] + [p for p, _, _ in files],
                          capture_output=True, text=True)
    if node.returncode != 0:
        failures.add("node", node.stderr[-500:])
        return
    for (path, obj, _), line in zip(files, node.stdout.splitlines()):
        result = json.loads(line)
        if "ok" not in result or not same(result["ok"], obj):
            failures.add(path, f"Node's JSON.parse read {str(result)[:200]}")
    for_jq = [(p, o) for p, o, jq_reads in files if jq_reads]
    jq = subprocess.run(["jq", "-c", "."] + [p for p, _ in for_jq],
                        capture_output=True, text=True)
    lines = jq.stdout.splitlines()
    if jq.returncode != 0 or len(lines) != len(for_jq):
        failures.add("jq", f"status {jq.returncode}: {jq.stderr[-500:]}")
        return
    for (path, obj), line in zip(for_jq, lines):
        if not same(json.loads(line), obj):
            failures.add(path, f"jq read {line[:200]}")


def has_lone_surrogate(obj):
    return any(isinstance(v, str) and LONE_SURROGATE.search(v) for v in obj.values())


def check_collected(pellux, folder, to_read, failures):
    """Part 1: the stores the end-to-end tests wrote. Returns what was checked, counted."""
    counts = {"checked": 0, "not JSON before": 0, "not UTF-8, refused": 0}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json") or name.endswith(".before.json"):
            continue
        path = os.path.join(folder, name)
        before_path = path[:-len(".json")] + ".before.json"
        if os.path.exists(before_path):
            with open(before_path, "rb") as f:
                try:
                    if not flat(strict_load(f.read())):
                        raise ValueError("not a flat object")
                except ValueError:
                    counts["not JSON before"] += 1
                    continue
        with open(path, "rb") as f:
            data = f.read()
        try:
            obj = strict_load(data)
        except UnicodeDecodeError:
            counts["not UTF-8, refused"] += 1  # a value that is not UTF-8 was stored
            continue
        except ValueError as e:
            failures.add(path, f"Python's json refuses it: {e}: {data[:200]!r}")
            continue
        if not flat(obj):
            failures.add(path, f"not a flat object: {data[:200]!r}")
            continue
        counts["checked"] += 1
        scratch = tempfile.mkdtemp(prefix="pellux-json-")
        try:
            shutil.copy(path, os.path.join(scratch, ".pellux_store.json"))
            check_gets(pellux, path, scratch, obj, failures)
        finally:
            shutil.rmtree(scratch)
        to_read.append((path, obj, not has_lone_surrogate(obj)))
    return counts


def tool_stores(work, failures):
    """Part 2's stores, by the tool that wrote them: their paths."""
    source = os.path.join(work, "source.json")
    with open(source, "w") as f:
        json.dump(OBJECT, f)
    texts = {
        "python, ASCII escapes": json.dumps(OBJECT),
        "python, ensure_ascii=False, indent=4": json.dumps(OBJECT, ensure_ascii=False, indent=4),
        "python, compact separators": json.dumps(OBJECT, separators=(",", ":")),
    }
    paths = {}
    for tool, text in texts.items():
        paths[tool] = os.path.join(work, re.sub(r"\W+", "-", tool) + ".json")
        with open(paths[tool], "w", encoding="utf-8") as f:
            f.write(text + "\n")
    paths["jq"] = os.path.join(work, "jq.json")
    with open(paths["jq"], "w") as out:
        if subprocess.run(["jq", ".", source], stdout=out).returncode != 0:
            failures.add("jq", f"could not write {source}")
    paths["node, JSON.stringify(o, null, 2)"] = os.path.join(work, "node.json")
    node = subprocess.run(["node", NODE_SCRIPT, "write", source, paths["node, JSON.stringify(o, null, 2)"]])
    if node.returncode != 0:
        failures.add("node", "could not write the store")
    return paths


def in_folder(work, name, store_bytes):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, ".pellux_store.json"), "wb") as f:
        f.write(store_bytes)
    return folder


def run(pellux, folder, program):
    with open(os.path.join(folder, "step.pellux"), "wb") as f:
        f.write(program)
    return subprocess.run([pellux, "step.pellux"], cwd=folder, capture_output=True)


def check_tool_stores(pellux, work, to_read, failures):
    """Part 2: stores the tools wrote, read back by get, then two more entries stored."""
    for i, (tool, path) in enumerate(tool_stores(work, failures).items()):
        with open(path, "rb") as f:
            folder = in_folder(work, f"tool-{i}", f.read())
        check_gets(pellux, tool, folder, OBJECT, failures)
        stored = run(pellux, folder, 'store(zip_added, "02134")\nstore(added, "new café")\n'.encode())
        if stored.returncode != 0:
            failures.add(tool, f"store failed: {stored.stderr!r}")
            continue
        saved = os.path.join(folder, ".pellux_store.json")
        with open(saved, "rb") as f:
            data = f.read()
        want = dict(OBJECT, zip_added="02134", added="new café")
        try:
            obj = strict_load(data)
        except ValueError as e:
            failures.add(tool, f"after a store Python's json refuses it: {e}")
            continue
        if not same(obj, want) or list(obj) != list(want):
            failures.add(tool, f"after a store Python reads {obj}")
        to_read.append((saved, want, True))


def check_edges(pellux, work, to_read, failures):
    """Part 3: the \\u edges, read by get as Python and Node read them."""
    for i, (text, jq_reads) in enumerate([(EDGES, True), (LONE, False), (NUL, True)]):
        folder = in_folder(work, f"edges-{i}", text.encode("ascii"))
        obj = strict_load(text.encode("ascii"))
        check_gets(pellux, f"edges {i}", folder, obj, failures)
        to_read.append((os.path.join(folder, ".pellux_store.json"), obj, jq_reads))
    # The long value is cut inside its 2048th character, and the key after it is found.
    if wanted_bytes(strict_load(EDGES.encode())["long"])[-1:] != b"\xc3":
        failures.add("edges", "the long value is not cut inside a character")
    # Three hex digits: no JSON, and get gives u00e.
    folder = in_folder(work, "three-digits", b'{"three": "\\u00e", "after": 1}\n')
    got = run(pellux, folder, b'get(three)\nget(after)\n')
    if (got.returncode, got.stdout) != (0, b"u00e\n1\n"):
        failures.add("three hex digits", f"get gave {got.stdout!r} {got.stderr!r}")


def check_round_trip(pellux, work, to_read, failures):
    """Part 4: every byte from 0x01 to 0xFF read from a file, stored, got back."""
    for name, data in (("every-byte", bytes(range(1, 256))), ("ascii", bytes(range(1, 128)))):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "bytes.bin"), "wb") as f:
            f.write(data)
        stored = run(pellux, folder, b'read_file("bytes.bin") -> v\nstore(v, v)\n')
        got = run(pellux, folder, b'get(v) -> w\nwrite_file("back.bin", w)\n')
        with open(os.path.join(folder, "back.bin"), "rb") as f:
            back = f.read()
        if stored.returncode or got.returncode or back != data:
            failures.add(name, f"round trip gave {back!r} {stored.stderr!r} {got.stderr!r}")
        with open(os.path.join(folder, ".pellux_store.json"), "rb") as f:
            store_bytes = f.read()
        try:
            obj = strict_load(store_bytes)
        except UnicodeDecodeError:
            if name != "every-byte":
                failures.add(name, "Python's json refuses a store of UTF-8 text")
            continue
        except ValueError as e:
            failures.add(name, f"Python's json refuses it: {e}: {store_bytes!r}")
            continue
        if name == "every-byte":
            failures.add(name, "Python's json took bytes that are not UTF-8")
        elif obj != {"v": data.decode("ascii")}:
            failures.add(name, f"Python's json reads {obj!r}")
        to_read.append((os.path.join(folder, ".pellux_store.json"), obj, True))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    pellux = os.path.abspath(sys.argv[1])
    for tool in ("jq", "node"):
        if not shutil.which(tool):
            sys.exit(f"json_tools_test: {tool} is not installed (scripts/deps.sh test installs it)")
    failures = Failures()
    to_read = []
    counts = {}
    work = tempfile.mkdtemp(prefix="pellux-json-tools-")
    try:
        if len(sys.argv) == 3:
            counts = check_collected(pellux, sys.argv[2], to_read, failures)
        check_tool_stores(pellux, work, to_read, failures)
        check_edges(pellux, work, to_read, failures)
        check_round_trip(pellux, work, to_read, failures)
        read_with_tools(to_read, failures)
    finally:
        shutil.rmtree(work)
    shown = ", ".join(f"{n} {what}" for what, n in counts.items())
    print(f"stores of the end-to-end tests: {shown or 'none collected'}; "
          f"{len(to_read)} stores read by Python, jq and Node")
    if failures:
        print(f"{len(failures)} failures:\n  " + "\n  ".join(failures[:50]), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
