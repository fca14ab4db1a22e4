#!/usr/bin/env python3
"""Writes the exposed-area reference of mechanics/energy/tests/data: per-atom areas of a few drug-sized
molecules computed by FreeSASA (Lee-Richards, fine slicing) on Bondi radii with no probe.

Usage (from the repository root; needs the Debian package freesasa, apt-get install -y freesasa):
    python3 tools/make_sasa_reference.py

For each molecule named in MOLECULES it takes the coordinates of the MMFF94 validation-suite entry in
mechanics/forcefield/tests/data/mmff94_suite/MMFF94_hypervalent.sdf.gz, rounds them to the three decimals a
PDB file holds, hands them to freesasa with each atom's radius in the occupancy column, and writes
<name>.sasa: one line per atom, "element x y z radius area" (area in square angstrom). The tests read only
these files.

FreeSASA's command line refuses a probe radius of exactly 0, so the probe is 1e-6 angstrom; that changes an
atom's area by about 8 pi R 1e-6, five orders below the comparison tolerance. FreeSASA keeps the occupancy
(the radius) in single precision, a relative change below 1e-7.
"""
import gzip
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUITE = os.path.join(ROOT, "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_hypervalent.sdf.gz")
OUT = os.path.join(ROOT, "mechanics/energy/tests/data")
MOLECULES = ["BODKOU", "KANZOO", "CEFMEN"]
# Bondi, J. Phys. Chem. 68, 441 (1964), angstrom.
BONDI = {"H": 1.20, "C": 1.70, "N": 1.55, "O": 1.52, "F": 1.47, "P": 1.80, "S": 1.80, "Cl": 1.75,
         "Br": 1.85, "I": 1.98}
RESOLUTION = 5000  # slices per atom
PROBE = "0.000001"


def read_suite():
    """Returns {name: [(element, x, y, z)]} of the SD file, coordinates rounded to three decimals."""
    with gzip.open(SUITE, "rt") as f:
        records = f.read().split("$$$$\n")
    out = {}
    for rec in records:
        lines = rec.split("\n")
        if not lines[0].strip():
            continue
        n = int(lines[3][:3])
        atoms = []
        for line in lines[4:4 + n]:
            w = line.split()
            atoms.append((w[3], round(float(w[0]), 3), round(float(w[1]), 3), round(float(w[2]), 3)))
        out[lines[0].strip()] = atoms
    return out


def pdb_text(atoms):
    rows = []
    for i, (el, x, y, z) in enumerate(atoms, 1):
        name = (el + str(i))[:4]
        rows.append("HETATM%5d %-4s LIG A   1    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s"
                    % (i, name, x, y, z, BONDI[el], 0.0, el.upper()))
    return "\n".join(rows) + "\nEND\n"


def freesasa_areas(atoms, work):
    pdb = os.path.join(work, "mol.pdb")
    with open(pdb, "w") as f:
        f.write(pdb_text(atoms))
    text = subprocess.run(
        ["freesasa", "--lee-richards", "--resolution=%d" % RESOLUTION, "--probe-radius=" + PROBE,
         "--radius-from-occupancy", "--hetatm", "--hydrogen", "--format=json", "--depth=atom", pdb],
        check=True, capture_output=True, text=True).stdout
    data = json.loads(text)
    areas = []
    for structure in data["results"][0]["structure"]:
        for chain in structure["chains"]:
            for residue in chain["residues"]:
                for atom in residue["atoms"]:
                    if abs(atom["radius"] - BONDI[atoms[len(areas)][0]]) > 1e-6:
                        sys.exit("freesasa did not take the radius of atom %d" % (len(areas) + 1))
                    areas.append(atom["area"])
    if len(areas) != len(atoms):
        sys.exit("freesasa returned %d areas for %d atoms" % (len(areas), len(atoms)))
    return areas


def main():
    version = subprocess.run(["freesasa", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    suite = read_suite()
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name in MOLECULES:
            atoms = suite[name]
            areas = freesasa_areas(atoms, work)
            with open(os.path.join(OUT, name + ".sasa"), "w") as f:
                f.write("# %s of MMFF94_hypervalent.sdf.gz; area: %s, Lee-Richards, %d slices, probe %s,"
                        " Bondi radii\n" % (name, version.strip(), RESOLUTION, PROBE))
                f.write("# element x y z radius area\n")
                for (el, x, y, z), a in zip(atoms, areas):
                    f.write("%-2s %9.3f %9.3f %9.3f %5.2f %.6f\n" % (el, x, y, z, BONDI[el], a))
            print("%s: %d atoms" % (name, len(atoms)))


if __name__ == "__main__":
    main()
