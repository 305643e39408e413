#!/usr/bin/env python3
"""Draws the benchmark's medians: one panel of bars per workload, a bar per tool and size,
on a log scale, pellux's bars in their own colour.

    bench/chart.py RESULTS.json FILE.svg

bench/run.py --chart writes RESULTS.json and runs this with Debian's python3, which has
python3-matplotlib.
"""
import json
import sys

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")  # no display; savefig writes SVG (or PNG) by the name
import matplotlib.pyplot as plt  # noqa: E402


def main():
    plt.rcParams["svg.fonttype"] = "none"  # text stays text: a smaller file that can be searched
    with open(sys.argv[1]) as f:
        data = json.load(f)
    workloads = list(dict.fromkeys(c["workload"] for c in data["cases"]))
    # Each panel as tall as its bars need.
    bars = [sum(len(c["median"]) for c in data["cases"] if c["workload"] == name)
            for name in workloads]
    fig, axes = plt.subplots(len(workloads), 1, figsize=(9, 1.2 + 0.2 * sum(bars) +
                                                         0.45 * len(workloads)),
                             squeeze=False, gridspec_kw={"height_ratios": bars})
    plain = matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}")
    # Between the powers of ten only 2 and 5 are labelled, which is enough to read by.
    some = matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}" if f"{v:g}"[0] in "25" else "")
    for ax, name in zip(axes[:, 0], workloads):
        labels, times, colours = [], [], []
        for case in (c for c in data["cases"] if c["workload"] == name):
            for tool, median in case["median"].items():
                labels.append(f"{tool} {case['size']}")
                times.append(median * 1e3)
                colours.append("tab:red" if tool == "pellux" else "tab:gray")
        ax.barh(range(len(times)), times, color=colours)
        for y, t in enumerate(times):
            ax.text(t, y, f" {t:.0f}" if t >= 100 else f" {t:.3g}", va="center", fontsize=6)
        ax.set_yticks(range(len(times)), labels, fontsize=7)
        ax.invert_yaxis()
        ax.set_xscale("log")
        # Bars start well left of the shortest, and the axis leaves room for the labels.
        ax.set_xlim(min(times) / 3, max(times) * 3)
        ax.xaxis.set_major_formatter(plain)
        ax.xaxis.set_minor_formatter(some)
        ax.set_title(name, fontsize=9, loc="left")
        ax.tick_params(axis="x", which="both", labelsize=7)
    axes[-1, 0].set_xlabel("median time, ms (log scale)", fontsize=8)
    fig.suptitle(data["title"], fontsize=9)
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
