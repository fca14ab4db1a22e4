#!/usr/bin/env python3
"""Writes data/params.MMFF94, the MMFF94 parameter file, from Halgren's MMFF94/MMFF94s tables.

Usage (from the repository root):
    python3 tools/make_mmff94_params.py <folder with MMFFDEF.PAR ...> > data/params.MMFF94

The input folder is the CDPKit copy of the tables (repository molinfo-vienna/CDPKit, Data/Builtin/ForceField/,
commit 6851e39a062ded090b1f459825ae0da9077dd251). Each table becomes one "$BEGIN NAME" ... "$END" section
whose rows are copied unchanged (their columns are those the reader expects), with these changes:

- VDW: the global line (power B Beta DARAD DAEPS) is commented out; the reader would take it as type 0.
- PBCI: the rows of the ions (types 87-99) hold ionic charges, not charge increments; they are written
  with pbci 0 (an ion has no bonds to share charge over) and the charges go into the ions' PROP rows.
- PROP: charge words are added by hand (FORMAL_CHARGES below).
- OOP and TOR: the MMFF94s rows of MMFFSOOP.PAR and MMFFSTOR.PAR that differ from the MMFF94 rows are
  inserted, each behind its MMFF94 row, with the source word "C94S".
- Behind "$EXTEND": DEF, PROP, VDW and PBCI rows for the types above 99 that the compiled typing rules give
  (EXTENDED_TYPES below); their values are chosen by analogy with the standard types named there.

No SYMB, HDEF or AROM rows are written: the standard types are compiled into the typing code.
"""
import os
import sys

ORIGIN = [
    "MMFF94 and MMFF94s parameters of T. A. Halgren, J. Comput. Chem. 17, 490-641 (1996) and",
    "J. Comput. Chem. 20, 720-729 (1999), converted by tools/make_mmff94_params.py from the copy of",
    "CDPKit (github.com/molinfo-vienna/CDPKit, Data/Builtin/ForceField/, commit",
    "6851e39a062ded090b1f459825ae0da9077dd251).",
    "Notice of the original tables:",
    "    Copyright (c) Merck and Co., Inc., 1994, 1995, 1996 (MMFF94s tables: 1994-1999)",
    "    All Rights Reserved",
    "The tables were published as supplementary material of the journal articles above.",
]

# Formal charges written as the PROP charge word. 990 means that the charge depends on the environment
# and is worked out by the typing code.
THIRD = "0.3333333333333333"
FORMAL_CHARGES = {
    34: "+1", 49: "+1", 51: "+1", 54: "+1",
    35: "-1", 62: "-1",
    55: "0.5", 56: THIRD,
    32: "990", 58: "990", 61: "990", 72: "990", 76: "990", 81: "990",
    # Ions: the charges that MMFFPBCI.PAR gives in its pbci column.
    87: "+2", 88: "+3", 89: "-1", 90: "-1", 91: "-1", 92: "+1", 93: "+1", 94: "+1",
    95: "+2", 96: "+2", 97: "+1", 98: "+2", 99: "+2",
}
ION_TYPES = range(87, 100)

# Types above 99 that the compiled typing rules give: (type, symbol, analogue, element, crd, val, pilp,
# mltb, arom, lin, sbmb, charge word, DEF levels 2-5, comment). VDW and PBCI rows are those of the analogue.
EXTENDED_TYPES = [
    (141, "C+", 57, 6, 3, 3, 0, 0, 0, 0, 0, "+1", (2, 2, 1, 0), "carbenium carbon, like CGD+ (57)"),
    (143, "C3=R", 2, 6, 3, 4, 0, 2, 0, 0, 1, None, (2, 2, 1, 0),
     "double-bonded carbon in a three-ring cation, like C=C (2)"),
    (145, "Cc", 1, 6, 2, 2, 1, 0, 0, 0, 0, None, (1, 1, 1, 0), "carbene carbon, like CR (1)"),
    (154, "C-", 1, 6, 3, 3, 1, 0, 0, 0, 0, "-1", (1, 1, 1, 0), "carbanion carbon, like CR (1)"),
    (158, "CX", 1, 6, 4, 4, 0, 0, 0, 0, 0, None, (1, 1, 1, 0),
     "carbon without torsion parameters, like CR (1)"),
    (170, "C3b+", 22, 6, 3, 3, 0, 0, 0, 0, 0, "990", (22, 22, 1, 0),
     "carbocation carbon in a three-ring, like CR3R (22)"),
    (171, "C3c+", 22, 6, 3, 3, 0, 0, 0, 0, 0, "990", (22, 22, 1, 0),
     "carbocation carbon from CR3R (22)"),
    (172, "C3d+", 2, 6, 3, 3, 0, 2, 0, 0, 1, "990", (2, 2, 1, 0), "carbocation carbon from C=C (2)"),
    (173, "H3r+", 37, 6, 3, 4, 0, 0, 1, 0, 0, THIRD, (37, 2, 1, 0),
     "cyclopropenium carbon, like CB (37)"),
]


def read_rows(folder, name):
    """Lines of a table without CR, with its comment lines, up to the "$" that ends it."""
    with open(os.path.join(folder, name), encoding="latin-1") as f:
        lines = [line.rstrip("\r\n") for line in f]
    rows = []
    for line in lines:
        if line.startswith("$"):
            break
        rows.append(line)
    return rows


def is_data(line):
    s = line.strip()
    return bool(s) and not s.startswith("*")


def key(line, n):
    return tuple(int(w) for w in line.split()[:n])


def merge_94s(rows, s_rows, nkey, nvalues):
    """Rows of the MMFF94 table, each followed by its MMFF94s row when the values differ."""
    s_values = {}
    for line in s_rows:
        if is_data(line):
            words = line.split()
            s_values[key(line, nkey)] = words[nkey:nkey + nvalues]
    out = []
    inserted = 0
    for line in rows:
        out.append(line)
        if not is_data(line):
            continue
        words = line.split()
        k = key(line, nkey)
        v = s_values.get(k)
        if v is not None and [float(x) for x in v] != [float(x) for x in words[nkey:nkey + nvalues]]:
            out.append("   ".join(words[:nkey]) + "   " + "   ".join(v) + "   C94S")
            inserted += 1
    return out, inserted


def section(out, name, rows):
    out.append("$BEGIN " + name)
    out.extend(rows)
    out.append("$END")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    src = sys.argv[1]
    out = ["# MMFF94 parameter file"]
    out += ["# " + line for line in ORIGIN]
    out.append("# Changes from the tables: see the notes at each section.")

    out.append("# DEF: symbol, type, equivalent types at step-down levels 2 to 5.")
    section(out, "DEF", read_rows(src, "MMFFDEF.PAR"))

    prop = []
    for line in read_rows(src, "MMFFPROP.PAR"):
        if is_data(line):
            t = int(line.split()[0])
            if t in FORMAL_CHARGES:
                line = line.rstrip() + "    " + FORMAL_CHARGES[t]
        prop.append(line)
    out.append("# PROP: the last word is the formal charge (990: depends on the environment); the ions'")
    out.append("# charges are those that the PBCI table gave in its increment column.")
    section(out, "PROP", prop)

    vdw = []
    for line in read_rows(src, "MMFFVDW.PAR"):
        if is_data(line) and len(line.split()) == 5:
            line = "*" + line  # global line: power B Beta DARAD DAEPS
        vdw.append(line)
    out.append("# VDW: the global line (power B Beta DARAD DAEPS) is kept as a comment.")
    section(out, "VDW", vdw)

    pbci = []
    for line in read_rows(src, "MMFFPBCI.PAR"):
        if is_data(line):
            words = line.split()
            if int(words[1]) in ION_TYPES:
                pbci.append("* ionic charge " + words[2] + " moved to PROP")
                line = "%s  %3s     0.000     %s   Ion" % (words[0], words[1], words[3])
        pbci.append(line)
    out.append("# PBCI: ions (types 87-99) have no charge increment; their ionic charges are in PROP.")
    section(out, "PBCI", pbci)

    for name, file in (("BOND", "MMFFBOND.PAR"), ("BNDK", "MMFFBNDK.PAR"), ("CHG", "MMFFCHG.PAR"),
                       ("ANG", "MMFFANG.PAR"), ("STBN", "MMFFSTBN.PAR"), ("DFSB", "MMFFDFSB.PAR")):
        section(out, name, read_rows(src, file))

    oop, n_oop = merge_94s(read_rows(src, "MMFFOOP.PAR"), read_rows(src, "MMFFSOOP.PAR"), 4, 1)
    out.append("# OOP: rows with source C94S are the MMFF94s values of the row before them.")
    section(out, "OOP", oop)
    tor, n_tor = merge_94s(read_rows(src, "MMFFTOR.PAR"), read_rows(src, "MMFFSTOR.PAR"), 5, 3)
    out.append("# TOR: rows with source C94S are the MMFF94s values of the row before them.")
    section(out, "TOR", tor)
    if (n_oop, n_tor) != (11, 42):
        sys.stderr.write("unexpected MMFF94s row counts: OOP %d, TOR %d\n" % (n_oop, n_tor))
        return 1

    vdw_rows = {int(l.split()[0]): l.split() for l in vdw if is_data(l) and not l.startswith("*")}
    pbci_rows = {int(l.split()[1]): l.split() for l in pbci if is_data(l)}
    out.append("# Types above 99 that the typing rules give; read only with the keyword EXTEND.")
    out.append("# Values by analogy with the standard type named in each comment.")
    out.append("$EXTEND")
    ext_def, ext_prop, ext_vdw, ext_pbci = [], [], [], []
    for (t, sym, like, z, crd, val, pilp, mltb, arom, lin, sbmb, charge, levels, note) in EXTENDED_TYPES:
        ext_def.append("   %-5s %4d %4d %4d %4d %4d    %s" % ((sym, t) + levels + (note.upper(),)))
        p = "  %3d %4d %4d %4d %4d %4d %4d %4d %4d" % (t, z, crd, val, pilp, mltb, arom, lin, sbmb)
        if charge:
            p += "    " + charge
        ext_prop.append("* %s" % note)
        ext_prop.append(p)
        v = vdw_rows[like]
        ext_vdw.append("  %3d     %s     %s     %s     %s %s %-6s X94" % (t, v[1], v[2], v[3], v[4], v[5], sym))
        b = pbci_rows[like]
        ext_pbci.append("0  %3d    %s     %s   X94" % (t, b[2], b[3]))
    section(out, "DEF", ext_def)
    section(out, "PROP", ext_prop)
    section(out, "VDW", ext_vdw)
    section(out, "PBCI", ext_pbci)
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
