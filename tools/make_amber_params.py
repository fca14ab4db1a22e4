#!/usr/bin/env python3
"""Writes data/params.AMBER99 and data/params.AMBER98, the sectioned AMBER parameter files.

AMBER99: parm99 back-converted from the GROMACS amber99.ff port (Debian gromacs-data 2022.5:
ffnonbonded.itp, ffbonded.itp; kJ/mol and nm to kcal/mol and angstrom). AMBER98: parm98 is not public
here; parm94 (BALL's copy of parm94.dat) stands in for it. Both carry the hand-written SYMB and HDEF
templates below and the VDWALIAS lines of the source's van der Waals equivalences. Neither carries
polarisabilities (standard AMBER is not polarisable), CHARGE or PBCI rows (AMBER charges come from
residue libraries, which a molecule-level set-up has no way to use).

Usage: tools/make_amber_params.py <ff-params reference folder> <output data folder>
"""
import math
import os
import sys

KJ = 4.184
# Names of the compiled-in templates that the sources spell differently.
RENAME = {"Cl": "CL", "BR": "Br", "IP": "Na"}

# Templates for the parm99 types the compiled-in templates lack. Element tokens are atomic numbers or
# type names (a neighbour already of that type); counts run sigma, double, triple, quad, aromatic.
SYMB = [
    "N3   22 7  3 3            # sp3 amine N with three bonds",
    "N    60 7  3 3 C          # amide N: a neighbour typed C",
    "O2   61 8  1 1 C          # single-bonded O on a carboxyl carbon",
    "NA   62 7  3 1 1 0 0 0 2  # aromatic N-H",
    "NB   63 7  2 0 0 0 0 2    # aromatic N without H",
    "CW   64 6  3 1 1 0 0 0 2 NA     # five-ring C-H next to N-H",
    "CV   65 6  3 1 1 0 0 0 2 NB     # five-ring C-H next to N",
    "CR   66 6  3 1 1 0 0 0 2 NA NB  # C-H between the two N",
    "CC   67 6  3 1 CT 0 0 0 2 NA    # substituted five-ring C",
    "CC   67 6  3 1 CT 0 0 0 2 NB",
    "CB   68 6  3 0 0 0 0 3          # ring-junction C",
    "CN   69 6  3 0 0 0 0 3 NA       # ring-junction C bonded to N-H",
    "P    70 15 4",
    "MG   71 12 0",
    "CU   72 29 0",
    "K    73 19 0",
    "Rb   74 37 0",
    "Cs   75 55 0",
    "Li   76 3  0",
    "Zn   77 30 0",
    "Na   46 11 0                    # the bare ion",
]
HDEF = [
    "H1   53 6 4 4 OH            # on an sp3 C bearing a hydroxyl (the compiled HC for this is not parm99)",
    "H2   52 6 4 4 OH OH         # ... bearing two",
    "H1   53 6 4 4 N             # on an sp3 C bearing an amide N",
    "H1   53 6 4 4 N3            # on an sp3 C bearing an amine N",
    "HA   78 6 3 1 1 0 0 0 2     # aromatic C-H",
    "HA   78 6 3 2 1 6 1 6       # C-H of a Kekule ring or an alkene",
    "H4   79 6 3 1 1 0 0 0 2 NA  # aromatic C-H next to one N",
    "H4   79 6 3 1 1 0 0 0 2 NB",
    "H5   80 6 3 1 1 0 0 0 2 NA NB  # aromatic C-H between two N",
]


def rename(name):
    return RENAME.get(name, name)


def itp_sections(path):
    sections, current = [], None
    with open(path) as f:
        for raw in f:
            line = raw.split(";")[0].strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                current = (line.strip("[] "), [])
                sections.append(current)
            elif current:
                current[1].append(line.split())
    return sections


def fmt(x):
    return f"{x:.6f}".rstrip("0").rstrip(".") if abs(x) >= 1e-6 else "0.0"


def from_gromacs(ffdir):
    nb = itp_sections(os.path.join(ffdir, "ffnonbonded.itp"))
    types = []  # (name, mass, rstar, eps)
    for name, rows in nb:
        if name != "atomtypes":
            continue
        for r in rows:
            if "_" in r[0]:  # water-model copies (OW_spc ...), not parm99 types
                continue
            sigma, eps = float(r[5]), float(r[6])
            types.append((rename(r[0]), float(r[2]), 10.0 * sigma * 2 ** (1 / 6) / 2, eps / KJ))
    bonds, angles, oops, tors = [], [], [], []
    for name, rows in itp_sections(os.path.join(ffdir, "ffbonded.itp")):
        if name == "bondtypes":
            for r in rows:
                bonds.append((rename(r[0]), rename(r[1]), float(r[4]) / (2 * KJ * 100), 10 * float(r[3])))
        elif name == "angletypes":
            for r in rows:
                angles.append((rename(r[0]), rename(r[1]), rename(r[2]), float(r[5]) / (2 * KJ), float(r[4])))
        elif name == "dihedraltypes":
            for r in rows:
                names = [rename(x) for x in r[:4]]
                if r[4] == "4":
                    oops.append((*names, float(r[6]) / KJ, float(r[5]), int(r[7])))
                elif r[4] == "9":
                    tors.append((*names, 1, float(r[6]) / KJ, float(r[5]), int(r[7])))
    return types, bonds, angles, oops, tors


def from_parm94(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f]
    i = 1
    masses = []
    while lines[i].strip():
        masses.append((rename(lines[i][0:2].strip()), float(lines[i][3:].split()[0])))
        i += 1
    i += 2  # the blank line and the hydrophilic list

    def block():
        nonlocal i
        out = []
        while lines[i].strip():
            out.append(lines[i])
            i += 1
        i += 1
        return out

    bonds = [(rename(l[0:2].strip()), rename(l[3:5].strip()), *map(float, l[5:].split()[:2])) for l in block()]
    angles = [(rename(l[0:2].strip()), rename(l[3:5].strip()), rename(l[6:8].strip()), *map(float, l[8:].split()[:2]))
              for l in block()]
    tors = []
    for l in block():
        v = l[11:].split()
        tors.append((*[rename(l[k:k + 2].strip()) for k in (0, 3, 6, 9)], int(v[0]), float(v[1]), float(v[2]),
                     int(float(v[3]))))
    oops = []
    for l in block():
        v = l[11:].split()
        oops.append((*[rename(l[k:k + 2].strip()) for k in (0, 3, 6, 9)], float(v[0]), float(v[1]), int(float(v[2]))))
    block()  # hydrogen bonds
    equiv = [[rename(x) for x in l.split()] for l in block()]
    while not lines[i].startswith("MOD4"):
        i += 1
    i += 1
    nonbon = {}
    while lines[i].strip() and lines[i].strip() != "END":
        v = lines[i].split()
        nonbon[rename(v[0])] = (float(v[1]), float(v[2]))
        i += 1
    types = [(n, m, *nonbon.get(n, (None, None))) for n, m in masses]
    return types, bonds, angles, oops, tors, equiv


PARM99_EQUIV = [["N", "NA", "N2", "N*", "NC", "NB", "NT", "NY"],
                ["C*", "CA", "CB", "CC", "CD", "CK", "CM", "CN", "CQ", "CR", "CV", "CW", "CY", "CZ"]]


def write(path, header, types, bonds, angles, oops, tors, equiv):
    aliased = {a for e in equiv for a in e[1:]}
    out = [f"# {h}" for h in header]
    out += ["$BEGIN SYMB"] + SYMB + ["$END", "$BEGIN HDEF"] + HDEF + ["$END"]
    out += ["# Every type of the source, in its order: new names become types; no polarisabilities.", "$BEGIN MASS"]
    seen = set()
    for n, m, _, _ in types:
        if n not in seen:
            out.append(f"{n:<4} {m:g}")
            seen.add(n)
    if "IM" not in seen and "CL" in seen:
        out.append("IM   35.45")
    out += ["$END", "# The van der Waals equivalences of the source.", "$BEGIN VDWALIAS"]
    for e in equiv:
        out.append(" ".join(e[:1] + [a for a in dict.fromkeys(e[1:]) if a != e[0]]))
    out += ["$END", "$BEGIN NONBON"]
    vdw = {}
    for n, _, r, eps in types:
        if r is not None and n not in vdw:
            vdw[n] = (r, eps)
    if "IM" not in vdw and "CL" in vdw:
        vdw["IM"] = vdw["CL"]  # the port's Cl carries the chloride-ion values
    for n, (r, eps) in vdw.items():
        if n not in aliased or n in {e[0] for e in equiv}:
            out.append(f"{n:<4} {r:.6f} {eps:.7f}")
    out += ["$END", "$BEGIN BOND"]
    out += [f"{a}-{b} {fmt(k)} {fmt(r0)}" for a, b, k, r0 in bonds]
    out += ["$END", "# Lines of one centre type follow each other.", "$BEGIN ANGLE"]
    order = {}
    for a in angles:
        order.setdefault(a[1], []).append(a)
    out += [f"{a}-{c}-{b} {fmt(k)} {fmt(t)}" for rows in order.values() for a, c, b, k, t in rows]
    out += ["$END", "$BEGIN OOP"]
    out += [f"{a}-{b}-{c}-{d} {fmt(v)} {fmt(ph)} {pn}" for a, b, c, d, v, ph, pn in oops]
    out += ["$END", "$BEGIN DIHE"]
    out += [f"{a}-{b}-{c}-{d} {div} {fmt(v)} {fmt(ph)} {pn}" for a, b, c, d, div, v, ph, pn in tors]
    out += ["$END"]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    ref, data = sys.argv[1], sys.argv[2]
    t99 = from_gromacs(os.path.join(ref, "gromacs-debian", "amber99.ff"))
    write(os.path.join(data, "params.AMBER99"),
          ["AMBER99 (force-field code 52): parm99 back-converted from the GROMACS amber99.ff port",
           "(Debian gromacs-data 2022.5, LGPL-2.1+) by tools/make_amber_params.py. No CHARGE or PBCI rows:",
           "atoms carry no partial charges unless a CHARGE or PBCI section is added. No polarisabilities."],
          *t99, PARM99_EQUIV)
    types, bonds, angles, oops, tors, equiv = from_parm94(os.path.join(ref, "ball-debian", "Amber", "parm94.dat"))
    write(os.path.join(data, "params.AMBER98"),
          ["AMBER98 (force-field code 50): parm98 is not public here; this is parm94 (BALL's parm94.dat,",
           "Debian libball1.5-data, GPL-2+) written by tools/make_amber_params.py. No CHARGE or PBCI rows."],
          types, bonds, angles, oops, tors, equiv)


if __name__ == "__main__":
    main()
