#!/usr/bin/env python3
"""Draws the benchmark's medians for a reader who has not seen the workloads: one panel per
workload, titled in words with what the program does and what its size counts; in each
panel a group of bars per size, one bar per tool, on a log scale. pellux is red, the peers
grey; a floor or limit (what no program doing the same work can beat by much) is a
hatched bar with a dashed line through its group.

    bench/chart.py RESULTS.json FILE.svg

bench/run.py --chart writes RESULTS.json (the title, the floors' names, the medians) and
runs this with Debian's python3, which has python3-matplotlib.
"""
import json
import sys

import matplotlib
import matplotlib.patches
import matplotlib.ticker

matplotlib.use("Agg")  # no display; savefig writes SVG (or PNG) by the name
import matplotlib.pyplot as plt  # noqa: E402

# Each workload's title, what its program does, and what its size means (a format for the
# size, or None when it has one size only).
PANELS = {
    "W0": ("Start-up: an empty program",
           'pellux runs say("hi"), dash echo hi, lua5.4 print("hi"); true does nothing at all',
           None),
    "W1": ("Counting to N", "set(x, 0), then N lines of increment(x), then say(x)",
           "N = {:,} lines"),
    "W2": ("Printing N lines", 'N lines of say("hello world"), the output thrown away',
           "N = {:,} lines"),
    "W3": ("Copying among 1000 variables, N times",
           "1000 variables set, then N lines set(v0, v1), set(v1, v2), …, round-robin over them all",
           "N = {:,} lines"),
    "W3 full": ("Copying among 1024 values of 4095 bytes, N times",
                "the whole table, each value as long as a value can be, then N lines "
                "set(v0, v1), set(v1, v2), …, round-robin",
                "N = {:,} lines"),
    "W4": ("A mixed program of N lines",
           "comments, blank lines, set, increment, decrement, say and captures",
           "N = {:,} lines"),
    "W5 read MiB": ("Printing a file of S MiB",
                    "read_file of one file, the output thrown away; cat is the limit",
                    "S = {:,} MiB"),
    "W5 copy MiB": ("Copying a file of S MiB", "copy_file of one file; cp is the limit",
                    "S = {:,} MiB"),
    "W6 store K": ("K stores in one run",
                   "store(k1, 1), store(k2, 2), …, store(kK, K) into a new store, each save forced to disk",
                   "K = {:,} keys"),
    "W6 get K": ("K gets in one run", "get(k1), get(k2), …, get(kK) in a new run, from the store of K entries",
                 "K = {:,} keys"),
    "W7 get M": ("One get from a store of M entries",
                 "get of the last key; the read floor only opens the store and reads it whole",
                 "M = {:,} entries"),
    "W7 store M": ("One store into a store of M entries",
                   "store of a new key; the save floor only copies the store to a temporary "
                   "file, forces it to disk, renames it and syncs the folder",
                   "M = {:,} entries"),
    "W7u get M": ("One get from a store of M entries that Python wrote",
                  "as W7, with non-ASCII text in every value, written as \\u escapes",
                  "M = {:,} entries"),
    "W7u store M": ("One store into a store of M entries that Python wrote",
                    "as W7, with non-ASCII text in every value, written as \\u escapes",
                    "M = {:,} entries"),
}
ROW_INCHES = 0.17     # one bar, or one size's heading
PANEL_INCHES = 0.95   # a panel's title, its description and its axis label
LEGEND_INCHES = 0.25
PELLUX, PEER, FLOOR = "tab:red", "tab:gray", "black"


def rows_of(name, cases, floors):
    """The panel's rows, top to bottom: per size, a heading row (None) that tells the size
    when the workload has sizes, then pellux, the peers, and the floors last."""
    rows = []
    for case in cases:
        if PANELS.get(name, (None, None, "{}"))[2]:
            rows.append((case, None))
        tools = sorted(case["median"], key=lambda t: (t != "pellux", t in floors))
        rows += [(case, tool) for tool in tools]
    return rows


def draw_panel(ax, name, cases, floors):
    title, about, size_format = PANELS.get(name, (name, "", None))
    rows = rows_of(name, cases, floors)
    labels = []
    times = [case["median"][tool] * 1e3 for case, tool in rows if tool]
    for y, (case, tool) in enumerate(rows):
        if tool is None:
            labels.append(size_format.format(case["size"]) if size_format else str(case["size"]))
            continue
        t = case["median"][tool] * 1e3
        if tool in floors:
            labels.append(tool if "floor" in tool else f"{tool} (floor)")
            ax.barh(y, t, color="white", edgecolor=FLOOR, hatch="////", linewidth=0.6)
            # The floor's line runs through its whole size group.
            group = [i for i, (c, _) in enumerate(rows) if c is case]
            ax.plot([t, t], [group[0] - 0.5, group[-1] + 0.5], color=FLOOR, linestyle="--",
                    linewidth=0.7)
        else:
            labels.append(tool)
            ax.barh(y, t, color=PELLUX if tool == "pellux" else PEER)
        ax.text(t, y, f" {t:.0f}" if t >= 100 else f" {t:.3g}", va="center", fontsize=6)
    ax.set_yticks(range(len(rows)), labels, fontsize=7)
    for tick, (_, tool) in zip(ax.get_yticklabels(), rows):
        if tool is None:
            tick.set_fontweight("bold")
        elif tool == "pellux":
            tick.set_color(PELLUX)
    ax.set_ylim(len(rows) - 0.5, -0.5)
    ax.set_xscale("log")
    # Bars start well left of the shortest, and the axis leaves room for the labels.
    ax.set_xlim(min(times) / 3, max(times) * 3)
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    # Between the powers of ten only 2 and 5 are labelled, which is enough to read by.
    ax.xaxis.set_minor_formatter(matplotlib.ticker.FuncFormatter(
        lambda v, _: f"{v:g}" if f"{v:g}"[0] in "25" else ""))
    ax.tick_params(axis="x", which="both", labelsize=7)
    ax.set_title(title, fontsize=9, fontweight="bold", loc="left", pad=13)
    ax.annotate(about, xy=(0, 1), xycoords="axes fraction", xytext=(0, 3),
                textcoords="offset points", fontsize=7, va="bottom")
    ax.set_xlabel("median time of one run, ms (log scale): lower is better", fontsize=7)
    return len(rows)


def main():
    plt.rcParams["svg.fonttype"] = "none"  # text stays text: a smaller file that can be searched
    plt.rcParams["hatch.linewidth"] = 0.5
    with open(sys.argv[1]) as f:
        data = json.load(f)
    floors = set(data.get("floors", ()))
    workloads = list(dict.fromkeys(c["workload"] for c in data["cases"]))
    panels = [[c for c in data["cases"] if c["workload"] == name] for name in workloads]
    counts = [len(rows_of(name, cases, floors)) for name, cases in zip(workloads, panels)]
    heights = [LEGEND_INCHES] + [n * ROW_INCHES + PANEL_INCHES for n in counts]
    fig, axes = plt.subplots(len(heights), 1, squeeze=False, layout="constrained",
                             figsize=(9, sum(heights) + 0.6),
                             gridspec_kw={"height_ratios": heights})
    for ax, name, cases in zip(axes[1:, 0], workloads, panels):
        draw_panel(ax, name, cases, floors)
    fig.suptitle(data["title"], fontsize=9)
    # The key to the colours, in a strip of its own under the title.
    key = axes[0, 0]
    key.axis("off")
    key.legend(handles=[matplotlib.patches.Patch(color=PELLUX, label="pellux"),
                        matplotlib.patches.Patch(color=PEER, label="a peer: another tool for "
                                                 "the same job"),
                        matplotlib.patches.Patch(facecolor="white", edgecolor=FLOOR,
                                                 hatch="////", label="a floor or limit: the "
                                                 "least that the job itself costs")],
               loc="center", ncol=3, fontsize=7, frameon=False)
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
