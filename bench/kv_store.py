#!/usr/bin/env python3
"""The python3 peer of the store workload: keeps the same JSON-like file as pellux's store,
replacing it whole on every save (write a temporary file, fsync, rename, fsync the folder).

    kv_store.py store K FILE        saves k1..kK = 1..K, one save each, re-reading the file
    kv_store.py get K FILE          prints the values of k1..kK, re-reading the file for each
    kv_store.py put KEY VALUE FILE  saves one entry, KEY = VALUE (a string)
    kv_store.py get-key KEY FILE    prints the value of one entry
"""
import json
import os
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save(path, entries):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(json.dumps(entries, indent=2) + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def main():
    if sys.argv[1] == "put":
        key, value, path = sys.argv[2:5]
        entries = load(path)
        entries.pop(key, None)
        entries[key] = value
        save(path, entries)
        return
    if sys.argv[1] == "get-key":
        print(load(sys.argv[3])[sys.argv[2]])
        return
    op, k, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    for i in range(1, k + 1):
        key = f"k{i}"
        entries = load(path)
        if op == "store":
            entries.pop(key, None)  # the saved key goes last, as in pellux's store
            entries[key] = i
            save(path, entries)
        else:
            print(entries[key])


if __name__ == "__main__":
    main()
