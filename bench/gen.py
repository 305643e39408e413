#!/usr/bin/env python3
"""Writes the benchmark workloads: each one as a Pellux program and as the same unrolled
straight-line code for the peers (dash, lua5.4, tclsh), with the output they must print.

    bench/gen.py OUTDIR [--sizes 10000,100000,1000000]

The runner (bench/run.py) imports this module; run alone it only writes the line-count
workloads W1 to W4 (and W3 full), which is handy for profiling one of them by hand.
"""
import argparse
import json
import os

# The file extension of each tool's script.
EXT = {"pellux": "pellux", "dash": "sh", "lua5.4": "lua", "tclsh": "tcl"}


def w1(n):
    """A counter: set to 0, incremented n times, printed."""
    return {
        "pellux": "set(x, 0)\n" + "increment(x)\n" * n + "say(x)\n",
        "dash": "x=0\n" + "x=$((x+1))\n" * n + 'echo "$x"\n',
        "lua5.4": "local x = 0\n" + "x = x + 1\n" * n + "print(x)\n",
        "tclsh": "set x 0\n" + "incr x\n" * n + "puts $x\n",
    }, f"{n}\n"


def w2(n):
    """n lines of output."""
    return {
        "pellux": 'say("hello world")\n' * n,
        "dash": 'echo "hello world"\n' * n,
        "lua5.4": 'print("hello world")\n' * n,
        "tclsh": 'puts "hello world"\n' * n,
    }, "hello world\n" * n


W3_VARS = 1000
W3_SHOWN = (0, 1, 500, 999)


def round_robin(n, count, value, quoted_in_lua, shown):
    """`count` variables, variable i set to value(i), then n copies round-robin: line k
    copies v[k+1] into v[k], so each line looks up two variables spread evenly over them
    all; then the variables of `shown` are printed. lua5.4 gets the value quoted when it is
    to stay text."""
    values = [value(i) for i in range(count)]
    lua = [f'"{v}"' if quoted_in_lua else v for v in values]
    setup = {t: [] for t in EXT}
    for i, v in enumerate(values):
        setup["pellux"].append(f"set(v{i}, {v})\n")
        setup["dash"].append(f"v{i}={v}\n")
        setup["lua5.4"].append(f"v{i} = {lua[i]}\n")
        setup["tclsh"].append(f"set v{i} {v}\n")
    body = {t: [] for t in EXT}
    for k in range(n):
        i, j = k % count, (k + 1) % count
        values[i] = values[j]
        body["pellux"].append(f"set(v{i}, v{j})\n")
        body["dash"].append(f"v{i}=$v{j}\n")
        body["lua5.4"].append(f"v{i} = v{j}\n")
        body["tclsh"].append(f"set v{i} $v{j}\n")
    show = {
        "pellux": "".join(f"say(v{i})\n" for i in shown),
        "dash": "".join(f'echo "$v{i}"\n' for i in shown),
        "lua5.4": "".join(f"print(v{i})\n" for i in shown),
        "tclsh": "".join(f"puts $v{i}\n" for i in shown),
    }
    scripts = {t: "".join(setup[t]) + "".join(body[t]) + show[t] for t in EXT}
    return scripts, "".join(f"{values[i]}\n" for i in shown)


def w3(n):
    """1000 variables holding short numbers, then n copies round-robin."""
    return round_robin(n, W3_VARS, str, False, W3_SHOWN)


# The whole variable table, each value as long as a value can be: the most memory that
# variables can take.
W3_FULL_VARS = 1024
W3_FULL_LEN = 4095


def w3_full(n):
    """1024 variables holding 4095 bytes each, then n copies round-robin. Each value is a
    number text ("0." and digits), the one literal that can be written 4095 bytes long."""
    def value(i):
        digits = f"{i:04d}" + "0123456789" * (W3_FULL_LEN // 10)
        return "0." + digits[:W3_FULL_LEN - 2]
    return round_robin(n, W3_FULL_VARS, value, True, (0, 1, 512, 1023))


# One block of the mixed workload, eight lines: a comment, a set, a step each way, a
# capture, two lines of output and a blank line.
W4_BLOCK = {
    "pellux": '# next item\nset(word, "item")\nincrement(count)\ndecrement(left)\n'
              "say(count) -> last\nsay(word)\nsay(last)\n\n",
    "dash": '# next item\nword="item"\ncount=$((count+1))\nleft=$((left-1))\n'
            'last=$count\necho "$word"\necho "$last"\n\n',
    "lua5.4": '-- next item\nword = "item"\ncount = count + 1\nleft = left - 1\n'
              "last = count\nprint(word)\nprint(last)\n\n",
    "tclsh": '# next item\nset word "item"\nincr count\nincr left -1\n'
             "set last $count\nputs $word\nputs $last\n\n",
}


def w4(n):
    """A realistic mix, n lines of eight-line blocks between a prologue and an epilogue."""
    blocks = n // 8
    head = {
        "pellux": f"set(count, 0)\nset(left, {n})\n",
        "dash": f"count=0\nleft={n}\n",
        "lua5.4": f"local count, left, word, last = 0, {n}\n",
        "tclsh": f"set count 0\nset left {n}\n",
    }
    tail = {"pellux": "say(left)\n", "dash": 'echo "$left"\n', "lua5.4": "print(left)\n",
            "tclsh": "puts $left\n"}
    scripts = {t: head[t] + W4_BLOCK[t] * blocks + tail[t] for t in EXT}
    want = "".join(f"item\n{b}\n" for b in range(1, blocks + 1)) + f"{n - blocks}\n"
    return scripts, want


LINE_WORKLOADS = {"W1": w1, "W2": w2, "W3": w3, "W3 full": w3_full, "W4": w4}


def write_line_workload(outdir, name, n):
    """Writes every tool's script of one workload at size n; returns their paths (by tool)
    and the expected output."""
    scripts, want = LINE_WORKLOADS[name](n)
    paths = {}
    for tool, text in scripts.items():
        path = os.path.join(outdir, f"{name.lower().replace(' ', '_')}-{n}.{EXT[tool]}")
        with open(path, "w") as f:
            f.write(text)
        paths[tool] = path
    return paths, want


def write_store_workload(outdir, k):
    """W6 at k keys: a program that stores k distinct keys and one that gets them back in a
    fresh run, each in its own folder (the store file lies beside the program), and the
    same two steps for the sqlite3 shell. Returns the paths and the expected get output."""
    folder = os.path.join(outdir, f"w6-{k}")
    os.makedirs(folder, exist_ok=True)
    files = {
        "store.pellux": "".join(f"store(k{i}, {i})\n" for i in range(1, k + 1)),
        "get.pellux": "".join(f"get(k{i})\n" for i in range(1, k + 1)),
        # Autocommit: every insert is its own transaction, forced to disk.
        "store.sql": "CREATE TABLE kv(k TEXT PRIMARY KEY, v);\n"
                     + "".join(f"INSERT INTO kv VALUES('k{i}', {i});\n" for i in range(1, k + 1)),
        "get.sql": "".join(f"SELECT v FROM kv WHERE k = 'k{i}';\n" for i in range(1, k + 1)),
    }
    paths = {}
    for name, text in files.items():
        paths[name] = os.path.join(folder, name)
        with open(paths[name], "w") as f:
            f.write(text)
    paths["folder"] = folder
    return paths, "".join(f"{i}\n" for i in range(1, k + 1))


def store_text(entries):
    """The store file's text as pellux writes it (and json.dumps with indent=2): one entry
    a line, in order."""
    return "{\n" + ",\n".join(f'  "{k}": "{v}"' for k, v in entries) + "\n}\n"


def scale_value(i, escaped):
    """The value of the W7 store's key kI; W7u's is non-ASCII text."""
    return f"valeur numéro {i}, déjà vue" if escaped else f"value number {i}"


def write_store_scale_workload(outdir, m, escaped=False):
    """W7 at m entries: a store that already holds k1..km = "value number I", the same rows
    as an sqlite3 database, and the programs that get the last key and store a new one.
    With `escaped` (W7u) the values are non-ASCII text and the store is what Python's
    json.dumps(entries, indent=2) writes: every value with \\u escapes, in the written layout.
    Returns the paths (by name), the new key and its value."""
    folder = os.path.join(outdir, f"w7{'u' if escaped else ''}-{m}")
    os.makedirs(folder, exist_ok=True)
    entries = [(f"k{i}", scale_value(i, escaped)) for i in range(1, m + 1)]
    new_key, new_value = f"k{m + 1}", scale_value(m + 1, escaped)
    files = {
        "base.json": json.dumps(dict(entries), indent=2) + "\n" if escaped else store_text(entries),
        "get.pellux": f"get(k{m})\n",
        "store.pellux": f'store({new_key}, "{new_value}")\n',
        "init.sql": "CREATE TABLE kv(k TEXT PRIMARY KEY, v);\nBEGIN;\n"
                    + "".join(f"INSERT INTO kv VALUES('{k}', '{v}');\n" for k, v in entries)
                    + "COMMIT;\n",
        "get.sql": f"SELECT v FROM kv WHERE k = 'k{m}';\n",
        # Autocommit: the insert is a transaction of its own, forced to disk.
        "store.sql": f"INSERT INTO kv VALUES('{new_key}', '{new_value}');\n",
    }
    paths = {"folder": folder}
    for name, text in files.items():
        paths[name] = os.path.join(folder, name)
        with open(paths[name], "w", encoding="utf-8") as f:
            f.write(text)
    return paths, new_key, new_value


def write_big_file(path, mib):
    """A file of `mib` MiB of varied bytes (one random MiB repeated)."""
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--sizes", default="10000,100000,1000000")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for n in (int(s) for s in args.sizes.split(",")):
        for name in LINE_WORKLOADS:
            paths, _ = write_line_workload(args.outdir, name, n)
            print("\n".join(paths.values()))


if __name__ == "__main__":
    main()
