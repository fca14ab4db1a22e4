#!/usr/bin/env python3
"""Writes the exposed-area references: per-atom areas computed by FreeSASA (Lee-Richards, fine slicing) on
Bondi radii with no probe, of a few drug-sized molecules for mechanics/energy/tests/data and of 20 suite and
drug-set molecules for the CPK area in mechanics/properties/tests/data/cpk_sasa.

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
DRUGS = os.path.join(ROOT, "mechanics/driver/tests/data/drug_set.sdf.gz")
CPK_OUT = os.path.join(ROOT, "mechanics/properties/tests/data/cpk_sasa")
CPK_SUITE = ["AMPTRB10", "ARGIND11", "BBSPRT10", "BEWCUB", "BIPDEJ02", "BITNAT10", "BSALAP01", "BUPSLB10",
             "BUYXEY10", "CABWEH10"]
CPK_DRUGS = ["aspirin_1", "ibuprofen_1", "diclofenac_1", "indomethacin_1", "atorvastatin_chain_1",
             "haloperidol_1", "sucrose_1", "celecoxib_1", "loratadine_1", "sildenafil_core_1"]
# Bondi, J. Phys. Chem. 68, 441 (1964), angstrom.
BONDI = {"H": 1.20, "C": 1.70, "N": 1.55, "O": 1.52, "F": 1.47, "P": 1.80, "S": 1.80, "Cl": 1.75,
         "Br": 1.85, "I": 1.98}
RESOLUTION = 5000  # slices per atom
PROBE = "0.000001"


def read_suite(path=SUITE):
    """Returns {name: [(element, x, y, z)]} of the SD file, coordinates rounded to three decimals."""
    with gzip.open(path, "rt") as f:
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


def write_set(molecules, names, source, out, version, work):
    os.makedirs(out, exist_ok=True)
    for name in names:
        atoms = molecules[name]
        areas = freesasa_areas(atoms, work)
        with open(os.path.join(out, name + ".sasa"), "w") as f:
            f.write("# %s of %s; area: %s, Lee-Richards, %d slices, probe %s, Bondi radii\n"
                    % (name, source, version.strip(), RESOLUTION, PROBE))
            f.write("# element x y z radius area\n")
            for (el, x, y, z), a in zip(atoms, areas):
                f.write("%-2s %9.3f %9.3f %9.3f %5.2f %.6f\n" % (el, x, y, z, BONDI[el], a))
        print("%s: %d atoms" % (name, len(atoms)))


def main():
    version = subprocess.run(["freesasa", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    suite = read_suite()
    with tempfile.TemporaryDirectory() as work:
        write_set(suite, MOLECULES, "MMFF94_hypervalent.sdf.gz", OUT, version, work)
        write_set(suite, CPK_SUITE, "MMFF94_hypervalent.sdf.gz", CPK_OUT, version, work)
        write_set(read_suite(DRUGS), CPK_DRUGS, "drug_set.sdf.gz", CPK_OUT, version, work)


if __name__ == "__main__":
    main()
