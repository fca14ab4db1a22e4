#!/usr/bin/env python3
"""Lists the longest functions of the mechanics libraries (tests and benchmarks left out), from ctags' extents.

Usage: tools/function_lengths.py [--over 150] [--top 10] [dir ...]   (default: mechanics mechprog minlib)
A function's length runs from the line its name is on to its closing brace; lambdas count within their function.
"""

import argparse
import os
import subprocess
import sys


def lengths(dirs, root):
    out = subprocess.run(["ctags", "-R", "--languages=C++", "--c++-kinds=f", "--fields=+ne", "--extras=-q",
                          "-o", "-"] + dirs, cwd=root, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        fields = line.split("\t")
        name, path = fields[0], fields[1]
        if name.startswith("__anon") or "/tests/" in path or "/bench/" in path:
            continue
        ext = dict(f.split(":", 1) for f in fields[3:] if ":" in f)
        if "line" in ext and "end" in ext:
            rows.append((int(ext["end"]) - int(ext["line"]) + 1, name, path, int(ext["line"])))
    return sorted(rows, key=lambda r: (-r[0], r[2], r[3]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--over", type=int, default=150)
    ap.add_argument("--top", type=int, default=10)
    ap.add_argument("dirs", nargs="*", default=["mechanics", "mechprog", "minlib"])
    args = ap.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    rows = lengths(args.dirs, root)
    print("functions: %d; over %d lines: %d" % (len(rows), args.over, sum(1 for r in rows if r[0] > args.over)))
    for n, name, path, line in rows[:args.top]:
        print("%5d  %-28s %s:%d" % (n, name, path, line))
    return 0


if __name__ == "__main__":
    sys.exit(main())
