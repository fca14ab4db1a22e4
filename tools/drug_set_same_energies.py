#!/usr/bin/python3
"""Checks that a change left the drug-set minimisations where they were, start by start.

Usage: drug_set_same_energies.py BEFORE AFTER [TOLERANCE]
BEFORE, AFTER: the driver benchmark's rows (ZQ_OPT_BENCH_ENERGIES=file driver_bench
--benchmark_filter=DrugSetMinimisation) of two builds: name, result, final energy, cycles, ...
Every start must be in both, with the same result and final energies within TOLERANCE (default 1e-6
kcal/mol). Prints the largest difference and the starts whose cycle counts differ; exit 1 on any miss.
"""
import sys

from drug_set_compare import rows  # name -> the row's other fields


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    before, after = rows(sys.argv[1]), rows(sys.argv[2])
    tol = float(sys.argv[3]) if len(sys.argv) == 4 else 1e-6
    misses = []
    if before.keys() != after.keys():
        misses.append("starts differ: %s" % sorted(before.keys() ^ after.keys()))
    worst, worst_name, cycles = 0.0, "", []
    for name in sorted(before.keys() & after.keys()):
        b, a = before[name], after[name]
        diff = abs(float(a[1]) - float(b[1]))
        if diff > worst:
            worst, worst_name = diff, name
        if a[0] != b[0] or not diff <= tol:
            misses.append("%s: result %s -> %s, energy %s -> %s" % (name, b[0], a[0], b[1], a[1]))
        if a[2] != b[2]:
            cycles.append("%s %s->%s" % (name, b[2], a[2]))
    print("%d starts; largest energy difference %.3g kcal/mol%s" %
          (len(before.keys() & after.keys()), worst, " (%s)" % worst_name if worst_name else ""))
    print("cycle counts changed: %s" % (", ".join(cycles) if cycles else "none"))
    for m in misses:
        print("MISS " + m)
    sys.exit(1 if misses else 0)


if __name__ == "__main__":
    main()
