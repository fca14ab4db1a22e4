#!/usr/bin/env python3
"""Writes data/params.CHARMM from the GROMACS charmm27 port (its files carry the lipid types).

Only the BONDS and NONBONDED rows of the types the compiled CHARMM rules give are written, back-converted
to the units of a CHARMM parameter file:
  bonds:   K (kcal/mol/A^2, E = K dr^2) = kb / (2 * 418.4), r0 = 10 * b0
  nonbonded: Rmin/2 = 10 * sigma * 2^(1/6) / 2, epsilon = -eps / 4.184 (negative, as CHARMM writes it)
  1-4 values from the diagonal [ pairtypes ] rows, where the port has them.
Usage: make_charmm_params.py [charmm27.ff folder] > data/params.CHARMM
"""
import os
import sys

TYPES = ["HL", "HCL", "HT", "HOL", "HAL1", "HAL2", "HAL3", "HEL1", "HEL2",
         "CL", "CTL1", "CTL2", "CTL3", "CTL5", "CEL1", "CEL2",
         "NTL", "NH3L", "PL", "OBL", "OCL", "OT", "OSL", "O2L", "OHL", "SL",
         "CLA", "SOD", "MG", "POT"]


def sections(path):
    """Yields (section, fields) for each data line of an .itp file."""
    section = None
    with open(path) as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line.strip("[] ").lower()
                continue
            yield section, line.split()


def main():
    ff = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/gromacs/top/charmm27.ff"
    wanted = set(TYPES)
    atom, pair14 = {}, {}
    for name in ("ffnonbonded.itp", "ions.itp"):
        path = os.path.join(ff, name)
        if not os.path.exists(path):
            continue
        for sec, w in sections(path):
            if sec == "atomtypes" and len(w) >= 7 and w[0] in wanted and w[0] not in atom:
                atom[w[0]] = (float(w[5]), float(w[6]))
            elif sec == "pairtypes" and len(w) >= 5 and w[0] == w[1] and w[0] in wanted:
                pair14.setdefault(w[0], (float(w[3]), float(w[4])))
    bonds = {}
    for sec, w in sections(os.path.join(ff, "ffbonded.itp")):
        if sec == "bondtypes" and len(w) >= 5 and w[2] == "1" and w[0] in wanted and w[1] in wanted:
            key = tuple(sorted((w[0], w[1])))
            bonds.setdefault(key, (float(w[4]) / (2 * 418.4), 10 * float(w[3])))

    half = 2 ** (1 / 6) / 2
    out = sys.stdout
    out.write("* CHARMM parameters of the lipid-style types the compiled rules give.\n")
    out.write("* Back-converted from the GROMACS charmm27 port by tools/make_charmm_params.py.\n")
    out.write("* Angle, improper and dihedral rows are not used by this engine and are not carried.\n")
    out.write("*\n\nBONDS\n")
    out.write("!atom type   Kb          b0\n")
    for (a, b), (k, r0) in sorted(bonds.items()):
        out.write("%-6s %-6s %9.3f %9.4f\n" % (a, b, k, r0))
    out.write("\nNONBONDED\n")
    out.write("!atom  ignored   epsilon     Rmin/2   ignored  eps,1-4   Rmin/2,1-4\n")
    for t in TYPES:
        if t not in atom:
            sys.stderr.write("no atomtypes row for %s\n" % t)
            continue
        sigma, eps = atom[t]
        row = "%-6s 0.0 %10.6f %9.6f" % (t, -eps / 4.184, 10 * sigma * half)
        if t in pair14:
            s14, e14 = pair14[t]
            row += " 0.0 %10.6f %9.6f" % (-e14 / 4.184, 10 * s14 * half)
        out.write(row + "\n")
    out.write("\nEND\n")


if __name__ == "__main__":
    main()
