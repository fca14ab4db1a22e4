#!/usr/bin/python3
"""Checks the MMFF94 energies of two programs on the same molecules before their times are compared.

Usage: mmff_energies_agree.py [--known KNOWN] OURS PEER AGREED
OURS and PEER hold lines "file index energy" (kcal/mol; mmff_energy_bench with ZQ_BENCH_ENERGIES, and
tools/rdkit_mmff_timing.py --energies). A file agrees when both programs set up the same molecules of it and
every energy agrees within the tolerance below, or differs exactly as a known difference says. KNOWN holds
tab-separated lines "file index ours peer reason" ('#' starts a comment): a molecule whose two energies are
those recorded (within the tolerance) differs for the reason given, which is printed; when either energy has
moved, the difference is no longer the known one and the file disagrees. The agreeing files' names go to
AGREED, one a line; each disagreement is printed. Exit status 0 when every file agrees, 1 otherwise.
"""
import sys

# Both sides print 6 decimals and sum the terms in their own order: 1e-4 kcal/mol plus a part in 1e7.
ABSOLUTE, RELATIVE = 1e-4, 1e-7


def close(a, b):
    return abs(a - b) <= ABSOLUTE + RELATIVE * abs(b)


def read(path):
    energies = {}
    with open(path) as f:
        for line in f:
            name, index, energy = line.split()
            energies.setdefault(name, {})[int(index)] = float(energy)
    return energies


def read_known(path):
    known = {}
    if not path:
        return known
    with open(path) as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            name, index, ours, peer, reason = line.rstrip("\n").split("\t", 4)
            known[(name, int(index))] = (float(ours), float(peer), reason.strip())
    return known


def main(argv):
    known_path = None
    if argv[:1] == ["--known"]:
        known_path, argv = argv[1], argv[2:]
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    ours, peer, known = read(argv[0]), read(argv[1]), read_known(known_path)
    agreed = []
    for name in sorted(set(ours) | set(peer)):
        a, b = ours.get(name, {}), peer.get(name, {})
        problems = ["molecule %d: set up by %s only" % (k, "us" if k in a else "the peer")
                    for k in sorted(set(a) ^ set(b))]
        explained = []
        for k in sorted(set(a) & set(b)):
            if close(a[k], b[k]):
                continue
            line = "molecule %d: %.6f here, %.6f the peer's" % (k, a[k], b[k])
            entry = known.get((name, k))
            if entry and close(a[k], entry[0]) and close(b[k], entry[1]):
                explained.append(line + " (known: %s)" % entry[2])
            elif entry:
                problems.append(line + " (the known difference was %.6f and %.6f)" % entry[:2])
            else:
                problems.append(line)
        if problems:
            print("%s: energies differ, no time compared" % name)
        else:
            apart = " apart from %d known difference%s" % (len(explained), "s" if len(explained) > 1 else "")
            print("%s: %d molecules, the same energies%s" % (name, len(a), apart if explained else ""))
            agreed.append(name)
        for p in problems + explained:
            print("  " + p)
    with open(argv[2], "w") as f:
        f.writelines(n + "\n" for n in agreed)
    return 0 if len(agreed) == len(set(ours) | set(peer)) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
