#!/usr/bin/python3
"""Checks the MMFF94 energies of two programs on the same molecules before their times are compared.

Usage: mmff_energies_agree.py OURS PEER AGREED
OURS and PEER hold lines "file index energy" (kcal/mol; mmff_energy_bench with ZQ_BENCH_ENERGIES, and
tools/rdkit_mmff_timing.py --energies). A file agrees when both programs set up the same molecules of it and
every energy agrees within the tolerance below. The agreeing files' names go to AGREED, one a line; each
disagreement is printed. Exit status 0 when every file agrees, 1 otherwise.
"""
import sys

# Both sides print 6 decimals and sum the terms in their own order: 1e-4 kcal/mol plus a part in 1e7.
ABSOLUTE, RELATIVE = 1e-4, 1e-7


def read(path):
    energies = {}
    with open(path) as f:
        for line in f:
            name, index, energy = line.split()
            energies.setdefault(name, {})[int(index)] = float(energy)
    return energies


def main():
    ours, peer = read(sys.argv[1]), read(sys.argv[2])
    agreed = []
    for name in sorted(set(ours) | set(peer)):
        a, b = ours.get(name, {}), peer.get(name, {})
        problems = ["molecule %d: set up by %s only" % (k, "us" if k in a else "the peer")
                    for k in sorted(set(a) ^ set(b))]
        for k in sorted(set(a) & set(b)):
            if abs(a[k] - b[k]) > ABSOLUTE + RELATIVE * abs(b[k]):
                problems.append("molecule %d: %.6f here, %.6f the peer's" % (k, a[k], b[k]))
        if problems:
            print("%s: energies differ, no time compared" % name)
            for p in problems:
                print("  " + p)
        else:
            print("%s: %d molecules, the same energies" % (name, len(a)))
            agreed.append(name)
    with open(sys.argv[3], "w") as f:
        f.writelines(n + "\n" for n in agreed)
    return 0 if len(agreed) == len(set(ours) | set(peer)) else 1


if __name__ == "__main__":
    sys.exit(main())
