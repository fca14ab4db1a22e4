#!/usr/bin/env python3
"""CPU seconds of one conformer search by two ZQMech builds side by side, on the held-out search set.

For each named molecule of mechanics/engine/tests/data/heldout_search_reference.txt (written by
tools/make_heldout_search_reference.py) and each method, the two programs run the same search at the same
time, each in its own job folder, RUNS times (default 3, ZQ_BENCH_RUNS); each run's CPU seconds (user + system
of the child) are taken, and the medians printed with their ratio. Both programs need their parameter files in
the parent of their folder, as an installation has them. Keywords: the held-out test's
("MMFF94 SEARCHMETHOD=SYST|MC LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL SKIPPROP RAND_SEED=1").
Usage: python3 tools/bench_conf_search_cpu.py OLD/bin/ZQMech NEW/bin/ZQMech name ...
"""
import os
import statistics
import subprocess
import sys
import tempfile

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "engine", "tests",
                         "data", "heldout_search_reference.txt")
KEYWORDS = "MMFF94 SEARCHMETHOD=%s LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL SKIPPROP RAND_SEED=1"
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 9: "F", 16: "S", 17: "Cl", 35: "Br"}
RUNS = int(os.environ.get("ZQ_BENCH_RUNS", "3"))


def read_molecules():
    mols, cur = {}, None
    for line in open(REFERENCE):
        w = line.split()
        if not w:
            continue
        if w[0] == "M":
            cur = {"name": w[1], "charge": 0, "atoms": [], "bonds": []}
            mols[w[1]] = cur
        elif w[0] == "S":
            cur["charge"] = int(w[2])
        elif w[0] == "A":
            cur["atoms"].append((int(w[1]), w[2], w[3], w[4]))
        elif w[0] == "B":
            cur["bonds"].append(w[1:4])
    return mols


def start(program, mol, folder, keywords):
    text = [keywords, mol["name"], "%d 1" % mol["charge"]]
    text += ["%s %s %s %s" % (SYMBOLS[z], x, y, zz) for z, x, y, zz in mol["atoms"]]
    text += ["END", "BONDS"] + [" ".join(b) for b in mol["bonds"]] + ["END", ""]
    with open(os.path.join(folder, "input.cur"), "w") as f:
        f.write("\n".join(text))
    words = [program, "*PATH*%s/?NAME?%s" % (folder, mol["name"]), "-u", "-i", "input.cur", "-o", "output"]
    return subprocess.Popen(words, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    mols = read_molecules()
    for name in sys.argv[3:]:
        for method in ("SYST", "MC"):
            seconds = {old: [], new: []}
            for _ in range(RUNS):
                with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
                    procs = {start(p, mols[name], d, KEYWORDS % method).pid: p for p, d in ((old, a), (new, b))}
                    while procs:
                        pid, status, usage = os.wait4(-1, 0)
                        if pid in procs:
                            if status != 0:
                                sys.exit("%s failed on %s (%d)" % (procs[pid], name, status))
                            seconds[procs.pop(pid)].append(usage.ru_utime + usage.ru_stime)
            o, n = statistics.median(seconds[old]), statistics.median(seconds[new])
            print("%-18s %-4s old %8.2f s  new %8.2f s  new/old %.3f" % (name, method, o, n, n / o), flush=True)


if __name__ == "__main__":
    main()
