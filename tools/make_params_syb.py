#!/usr/bin/env python3
"""Writes data/params.SYB, a Tripos-5.2-style SYBYL parameter file, from ghemical's "tripos52" set.

ghemical's set (libghemical-data, param_mm/tripos52/, "based on Tripos 5.2 and MMFF94") keys its rows by
hexadecimal types; they are mapped to SYBYL type numbers (0 is the wildcard), its bond kinds S, D, T and C
to the connection values 1, 2, 3 and 5 (aromatic). Force constants are taken unchanged: the engine's
harmonic kernels evaluate E = k/2 dr^2 (kcal/mol/A^2) and E = k/2 dtheta^2 (kcal/mol/deg^2), and in that
convention the set's numbers match other published fields (C.3-C.3 633.6 against AMBER CT-CT 2 x 310,
C.3-C.3-C.3 0.024 /deg^2 against AMBER 2 x 40 /rad^2). Torsion rows keep V and the signed periodicity
(V/2 (1 + cos n phi), a negative n for V/2 (1 - cos |n| phi)).

ghemical takes the first matching row, the engine the last: every section is written in reverse order,
which picks the same row. The amide nitrogen of the set serves N.pl3 and N.am (the engine's typing gives
amide nitrogens N.pl3). Made by hand (system's own values): the VDW rows of LP, Du (no interaction), Na, K,
Ca, Li, Al, Si (the generic field's element radius, well depth 0.12) and of the generic type 32, and the
OOPLANE rows (the generic field's trigonal constant 480 for C.2, C.ar, N.pl3 and N.am).
Usage: make_params_syb.py [tripos52 folder] > data/params.SYB
"""
import os
import sys

TYPES = {
    0x0100: [13],
    0x0600: [1], 0x0601: [2], 0x0602: [4], 0x0603: [3],
    0x0700: [5], 0x0701: [6], 0x0702: [7], 0x0703: [11], 0x0704: [31], 0x0705: [19, 28],
    0x0800: [8], 0x0801: [9],
    0x0900: [16], 0x0F00: [12],
    0x1000: [10], 0x1001: [18], 0x1002: [29], 0x1003: [30],
    0x1100: [15], 0x2300: [14], 0x3500: [17],
    0xFFFF: [0],
}
BOND_VALUE = {"S": 1, "D": 2, "T": 3, "C": 5}

# Rows the set lacks: type -> (radius A, eps kcal/mol, note).
HAND_VDW = {
    20: (0.01, 0.0, "LP: no interaction"),
    21: (2.27, 0.12, "Na: element radius"),
    22: (2.75, 0.12, "K: element radius"),
    23: (2.57, 0.12, "Ca: element radius"),
    24: (1.82, 0.12, "Li: element radius"),
    25: (2.16, 0.12, "Al: element radius"),
    26: (0.01, 0.0, "Du: no interaction"),
    27: (2.10, 0.12, "Si: element radius"),
    32: (2.00, 0.12, "generic type"),
}
OOP_ROWS = [(2, 480.0), (3, 480.0), (19, 480.0), (28, 480.0)]
NAMES = ["", "C.3", "C.2", "C.ar", "C.1", "N.3", "N.2", "N.1", "O.3", "O.2", "S.3", "N.ar", "P.3", "H", "Br",
         "Cl", "F", "I", "S.2", "N.pl3", "LP", "Na", "K", "Ca", "Li", "Al", "Du", "Si", "N.am", "S.O", "S.O2",
         "N.4", "X"]


def rows(path):
    """Data rows of a ghemical parameter file: fields before any // comment."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.split("//", 1)[0].strip()
            if not line or line.startswith("#"):
                continue
            yield line.split()


def types(hexword):
    return TYPES.get(int(hexword, 16), [])


def expand(words):
    """All SYBYL type combinations of the hex words (empty when a type is not mapped)."""
    out = [[]]
    for w in words:
        out = [o + [t] for o in out for t in types(w)]
    return out


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/reference/ff-params/ghemical-debian/param_mm/tripos52"
    out = ["# Tripos-5.2-style SYBYL force-field parameters (not the published Tripos 5.2 tables).",
           "# Derived from ghemical's tripos52 set (GPL-2+) by tools/make_params_syb.py; see that script for",
           "# the type mapping and the rows made by hand. The last matching row of a section wins.",
           "# Units: r0 A, k kcal/mol/A^2 (E = k/2 dr^2); bend k kcal/mol/deg^2 (E = k/2 dtheta^2), theta0 deg;",
           "# out-of-plane k kcal/mol/A^2 (E = k/2 d^2); torsion V kcal/mol, E = V/2 (1 + cos n phi).",
           ""]

    stretch = []
    for f in rows(os.path.join(src, "parameters1.txt")):
        for a, b in expand(f[0:2]):
            stretch.append("%d %d %d %.3f %.1f" % (a, b, BOND_VALUE[f[2]], float(f[3]), float(f[4])))
    out += ["STRETCH", "# type1 type2 value r0 k"] + stretch[::-1] + ["ENDSTRETCH", ""]

    lj = {}
    for f in rows(os.path.join(src, "parameters4.txt")):
        for (t,) in expand(f[0:1]):
            lj.setdefault(t, (float(f[1]), float(f[2])))
    out.append("VDW")
    for t in range(1, 33):
        r, eps = lj[t] if t in lj else HAND_VDW[t][:2]
        out.append("%d %.2f %.3f" % (t, r, eps))
    out.append("")

    bend = []
    for f in rows(os.path.join(src, "parameters2.txt")):
        for a, c, b in expand(f[0:3]):
            bend.append("%d %d %d %.3f %.1f" % (a, c, b, float(f[5]), float(f[4])))
    out += ["BEND", "# end1 centre end2 k theta0"] + bend[::-1] + ["ENDBEND", ""]

    out += ["OOPLANE", "# centre k"] + ["%d %.1f" % r for r in OOP_ROWS] + ["END-OOPLANE", ""]

    tors = []
    for f in rows(os.path.join(src, "parameters3.txt")):
        value = BOND_VALUE[f[4][1]]
        for a, b, c, d in expand(f[0:4]):
            tors.append("%d %d %d %d %d %.3f %d" % (a, b, c, d, value, float(f[5]), int(float(f[6]))))
    out += ["TORSION", "# t1 t2 t3 t4 value(t2-t3) V n"] + tors[::-1] + ["ENDTORSION", ""]

    out += ["# VDW rows made by hand: " + ", ".join("%d %s" % (t, HAND_VDW[t][2]) for t in sorted(HAND_VDW)),
            "# Type numbers: " + " ".join("%d %s" % (t, NAMES[t]) for t in range(1, 33))]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
