#!/usr/bin/env python3
"""Adds hydrogens to a PDB protein with Open Babel (obabel -h) and writes it for the cell-method tests: a
gzip-compressed V3000 SD record whose atoms are ordered residue by residue (each residue's atoms, hydrogens
included, contiguous and in Open Babel's order), and a text file of the residues' 0-based first and last atoms,
one residue a line, which the tests use as the atom groups.

Usage: python3 tools/make_cell_protein.py IN.pdb OUT.sdf.gz OUT.groups
Example: python3 tools/make_cell_protein.py /work/shared/reference/pdb/1CRN.pdb \
             mechanics/driver/tests/data/cell/1CRN_h.sdf.gz mechanics/driver/tests/data/cell/1CRN_h.groups
"""
import gzip
import subprocess
import sys


def obabel(pdb, fmt):
    return subprocess.run(["obabel", pdb, "-h", "-o" + fmt], check=True, capture_output=True,
                          text=True).stdout


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pdb, out_sdf, out_groups = sys.argv[1:]
    # Residue of each atom from the mol2 substructure column; bonds with Kekule orders from the SD output
    # (both list the atoms in the same order).
    residue = []
    section = None
    for line in obabel(pdb, "mol2").splitlines():
        if line.startswith("@<TRIPOS>"):
            section = line[9:]
            continue
        if section == "ATOM" and line.strip():
            residue.append(int(line.split()[6]))
    sdf = obabel(pdb, "sdf").splitlines()
    counts = sdf[3]
    na, nb = int(counts[0:3]), int(counts[3:6])
    if na != len(residue):
        sys.exit("atom counts of the mol2 and SD outputs differ")
    atoms = []
    for line in sdf[4:4 + na]:
        x, y, z, sym = float(line[0:10]), float(line[10:20]), float(line[20:30]), line[31:34].strip()
        atoms.append((sym, x, y, z))
    bonds = []
    for line in sdf[4 + na:4 + na + nb]:
        bonds.append((int(line[0:3]), int(line[3:6]), int(line[6:9])))
    charges = {}
    for line in sdf[4 + na + nb:]:
        if line.startswith("M  CHG"):
            f = line.split()[3:]
            for k in range(0, len(f), 2):
                charges[int(f[k])] = int(f[k + 1])
    order = sorted(range(na), key=lambda a: (residue[a], a))
    new = {old: pos + 1 for pos, old in enumerate(order)}
    lines = ["1CRN_h" if "1CRN" in pdb else "protein_h", "  make_cell_protein.py", "",
             "  0  0  0     0  0            999 V3000", "M  V30 BEGIN CTAB",
             f"M  V30 COUNTS {na} {nb} 0 0 0", "M  V30 BEGIN ATOM"]
    for pos, old in enumerate(order):
        sym, x, y, z = atoms[old]
        chg = f" CHG={charges[old + 1]}" if charges.get(old + 1) else ""
        lines.append(f"M  V30 {pos + 1} {sym} {x:.4f} {y:.4f} {z:.4f} 0{chg}")
    lines += ["M  V30 END ATOM", "M  V30 BEGIN BOND"]
    for k, (a, b, o) in enumerate(bonds):
        lines.append(f"M  V30 {k + 1} {o} {new[a - 1]} {new[b - 1]}")
    lines += ["M  V30 END BOND", "M  V30 END CTAB", "M  END", "$$$$", ""]
    with gzip.open(out_sdf, "wt") as f:
        f.write("\n".join(lines))
    with open(out_groups, "w") as f:
        first = 0
        for pos in range(1, na + 1):
            if pos == na or residue[order[pos]] != residue[order[first]]:
                f.write(f"{first} {pos - 1}\n")
                first = pos


if __name__ == "__main__":
    main()
