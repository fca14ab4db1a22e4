#!/usr/bin/python3
"""Checks the MMFF94 energies of two programs on the same molecules before their times are compared.

Usage: mmff_energies_agree.py [--known KNOWN] OURS PEER AGREED
OURS and PEER hold lines "file index energy" (kcal/mol; mmff_energy_bench with ZQ_BENCH_ENERGIES, and
tools/rdkit_mmff_timing.py --energies, whose lines add the torsion energy RDKit leaves out past the 1000th
match of its substructure search). A file agrees when both programs set up the same molecules of it and every
energy agrees within the tolerance below, once with the peer's left-out torsions added, or differs exactly as
a known difference says. KNOWN holds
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
    """By file and index: (energy, torsion energy left out), the second 0 when the line has none."""
    energies = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            left_out = float(words[3]) if len(words) > 3 else 0.0
            energies.setdefault(words[0], {})[int(words[1])] = (float(words[2]), left_out)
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
            (here, _), (there, left_out) = a[k], b[k]
            if close(here, there):
                continue
            line = "molecule %d: %.6f here, %.6f the peer's" % (k, here, there)
            entry = known.get((name, k))
            if abs(left_out) > ABSOLUTE and close(here, there + left_out):
                explained.append(line + " (known: RDKit leaves out %.6f kcal/mol of torsions, those about the"
                                 " bonds past the 1000th match of its substructure search)" % left_out)
            elif entry and close(here, entry[0]) and close(there, entry[1]):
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
