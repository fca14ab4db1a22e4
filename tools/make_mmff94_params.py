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
- SASA_CT and SASA_FG: the solvation sections, written from the tables below (SASA_CT_ELEMENTS,
  SASA_CT_TYPES, SASA_FG_ELEMENTS, SASA_FG_TYPES); data/README.md names the origin of every value.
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


# SASA_CT (solvent methods SM50R and SM50RCHEAP): the SM5.0R parameters of G. D. Hawkins, C. J. Cramer,
# D. G. Truhlar, J. Phys. Chem. B 101, 7147 (1997), as AMSOL's SM5.0R arrays hold them. Columns: radius R
# (Bondi, A), pairwise factor p, surface tension sigma0 (cal/mol/A^2; the reader takes it times 0.001),
# sigmaH (cal/mol/A^2) and RbarH (A) of the term this atom exerts on a bonded hydrogen, electronegativity w,
# Coulomb radius rhoC (A), Born divisor Dgb for same-element pairs (0: the kernel's 4.0), charge.
# p has no published value: tools/fit_sm50r_pairwise.py fits it (pairwise against exact areas).
# Charge -100 takes the atom's formal charge, and a neutral hydrogen the share of its charged heavy
# neighbour; nitrogen's 0 keeps a positive nitrogen at 0, so an ammonium charge sits on its hydrogens.
# Only the elements of the published SM5.0R set: P, I, Si and metals stay out.
SASA_CT_P = {1: 0.968, 6: 1.477, 7: 1.347, 8: 1.045, 9: 0.913, 16: 1.175, 17: 0.942, 35: 0.910}
SASA_CT_ELEMENTS = [
    # (Z, symbol, R, sigma0, sigmaH, RbarH, w, rhoC, Dgb, charge)
    (1, "H", 1.20, 98.22, 0.0, 0.0, 2.20, 1.20, 1.0, -100),
    (6, "C", 1.70, 89.21, -126.78, 1.55, 2.55, 1.70, 0.0, -100),
    (7, "N", 1.55, -277.00, -212.04, 1.55, 3.04, 1.55, 0.0, 0),
    (8, "O", 1.52, -376.46, -248.86, 1.55, 3.44, 1.52, 3.0, -100),
    (9, "F", 1.47, 29.85, 0.0, 0.0, 3.98, 1.47, 0.0, -100),
    (16, "S", 1.80, -163.04, 171.42, 2.14, 2.58, 1.80, 0.0, -100),
    (17, "Cl", 1.75, 73.52, 0.0, 0.0, 3.16, 1.75, 0.0, -100),
    (35, "Br", 1.85, 70.20, 0.0, 0.0, 2.96, 1.85, 0.0, -100),
]
# Per-type lines: (type, label, element, changes). Anionic oxygens and sulfurs take the ionic Coulomb
# radii; the nitrogen anions take their formal charge.
SASA_CT_TYPES = [
    (35, "*", 8, {"rhoC": 1.70}),
    (32, "O2CM", 8, {"rhoC": 1.70}),
    (32, "O3S", 8, {"rhoC": 1.70}),
    (32, "O4S", 8, {"rhoC": 1.70}),
    (32, "OSMS", 8, {"rhoC": 1.70}),
    (32, "O3N", 8, {"rhoC": 1.70}),
    (72, "*", 16, {"rhoC": 2.07}),
    (62, "*", 7, {"charge": -100}),
    (76, "*", 7, {"charge": -100}),
]

# SASA_FG (solvent method SASA_FG, probe 1.4 A): radius R and pairwise factor p of W. Hasel,
# T. F. Hendrickson, W. C. Still, Tetrahedron Comput. Methodol. 1, 103 (1988); surface tension in
# kJ/mol/nm^2 (the reader takes it times 1/418.4): carbon +5, nitrogen and oxygen -25, others 0 (GROMOS
# SASA implicit solvent, Fraternali-van Gunsteren). MMFF94 types do not tell how many hydrogens a carbon
# carries: hydrogens on carbon get R 0 (united atoms) and each carbon type one class.
FG_CLASSES = {
    "C sp3": (1.90, 1.045, 5), "C sp2": (1.80, 1.073, 5), "C=O": (1.72, 1.554, 5), "C sp": (1.78, 0.737, 5),
    "O sp3": (1.52, 1.080, -25), "O sp2": (1.50, 0.926, -25), "O-": (1.70, 0.922, -25),
    "N sp3": (1.60, 1.215, -25), "=N": (1.55, 1.028, -25), "N sp2": (1.55, 1.413, -25),
    "H on C": (0.0, 0.0, 0), "H on N": (1.10, 1.128, 0), "H on O": (1.00, 0.944, 0),
    "H on N+": (1.20, 1.049, 0), "H on S": (1.20, 0.928, 0),
    "S": (1.80, 1.121, 0), "F": (1.47, 0.906, 0), "Cl": (1.75, 0.906, 0), "Br": (1.85, 0.898, 0),
    "I": (1.98, 0.876, 0), "P": (1.80, 1.589, 0),
}
SASA_FG_ELEMENTS = [(1, "H on C"), (6, "C sp3"), (7, "N sp2"), (8, "O sp3"), (9, "F"), (15, "P"),
                    (16, "S"), (17, "Cl"), (35, "Br"), (53, "I")]
SASA_FG_TYPES = [
    (2, "*", "C sp2"), (3, "*", "C=O"), (4, "*", "C sp"), (30, "*", "C sp2"), (37, "*", "C sp2"),
    (41, "*", "C=O"), (57, "*", "C=O"), (60, "*", "C sp"), (63, "*", "C sp2"), (64, "*", "C sp2"),
    (78, "*", "C sp2"), (80, "*", "C sp2"),
    (7, "*", "O sp2"), (32, "*", "O sp2"), (32, "O2CM", "O-"), (35, "*", "O-"),
    (8, "*", "N sp3"), (34, "*", "N sp3"), (9, "*", "=N"), (38, "*", "=N"), (42, "*", "=N"),
    (53, "*", "=N"), (61, "*", "=N"), (65, "*", "=N"), (66, "*", "=N"),
    (23, "*", "H on N"), (27, "*", "H on N"), (28, "*", "H on N"), (36, "*", "H on N+"),
    (21, "*", "H on O"), (24, "*", "H on O"), (29, "*", "H on O"), (31, "*", "H on O"), (33, "*", "H on O"),
    (50, "*", "H on O"), (52, "*", "H on O"), (71, "*", "H on S"),
]


def fg_class(mmff_type, label, element):
    """The SASA_FG class of an atom, as the set-up matches it: the last fitting line wins."""
    name = dict((z, c) for z, c in SASA_FG_ELEMENTS).get(element)
    for t, lab, cls in SASA_FG_TYPES:
        if t == mmff_type and lab in ("*", label):
            name = cls
    return name


def sasa_ct_rows():
    rows = ["*  type label      R      p    sigma0   sigmaH  RbarH     w   rhoC   Dgb  charge"]
    line = "%5d %-6s %6.2f %6.3f %9.2f %8.2f %5.2f %5.2f %5.2f %5.1f %7.1f"
    by_z = {}
    for z, sym, r, s0, sh, rh, w, rho, dgb, q in SASA_CT_ELEMENTS:
        by_z[z] = dict(R=r, p=SASA_CT_P[z], s0=s0, sh=sh, rh=rh, w=w, rhoC=rho, dgb=dgb, charge=q)
        rows.append(line % (-z, "*", r, SASA_CT_P[z], s0, sh, rh, w, rho, dgb, q))
    for t, label, z, changes in SASA_CT_TYPES:
        v = dict(by_z[z], **changes)
        rows.append(line % (t, label, v["R"], v["p"], v["s0"], v["sh"], v["rh"], v["w"], v["rhoC"], v["dgb"],
                            v["charge"]))
    return rows


def sasa_fg_rows():
    rows = ["*  type label      R      p   sigma(kJ/mol/nm^2)"]
    line = "%5d %-6s %6.2f %6.3f %6.1f    %s"
    for z, cls in SASA_FG_ELEMENTS:
        rows.append(line % ((-z, "*") + FG_CLASSES[cls] + (cls,)))
    for t, label, cls in SASA_FG_TYPES:
        rows.append(line % ((t, label) + FG_CLASSES[cls] + (cls,)))
    return rows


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

    out.append("# SASA_CT: SM5.0R parameters (solvent methods SM50R, SM50RCHEAP) for H, C, N, O, F, S, Cl, Br;")
    out.append("# sigma0 and sigmaH in cal/mol/A^2; p fitted by tools/fit_sm50r_pairwise.py. Origins: data/README.md.")
    section(out, "SASA_CT", sasa_ct_rows())
    out.append("# SASA_FG: pairwise accessible-area parameters (probe 1.4 A) for H, C, N, O, F, P, S, Cl, Br, I;")
    out.append("# sigma in kJ/mol/nm^2; hydrogens on carbon take no part (R 0). Origins: data/README.md.")
    section(out, "SASA_FG", sasa_fg_rows())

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
