#!/usr/bin/python3
"""Writes RDKit's MMFF94s energy at ZQMech's optimised ethanol for the builder's in-process minimiser test.

Reads the minimiser's engine input (core/tests/data/minimize/ethanol_input.txt, written by the core's test
with ZQ_WRITE_MINIMIZE_INPUT set; its keyword line gives no force field, so the engine's default MMFF94s
applies), runs ZQMech on it in a scratch folder, takes the final geometry from the job's archive (GEOMETRY2,
bohr), builds the same molecule in RDKit (elements and bond orders of the input, explicit hydrogens) and
writes RDKit's MMFF94s energy there (MMFFGetMoleculeProperties with mmffVariant "MMFF94s", no cut-off,
dielectric 1) with the geometry:
    energy_kcal <E>
    atom <Z> <x> <y> <z>      (Å, one line per atom in input order)

Run from the repository root after a build: /usr/bin/python3 tools/make_minimize_reference.py build-test/bin/ZQMech
"""
import os
import subprocess
import sys
import tempfile

from rdkit import Chem
from rdkit.Chem import AllChem
from rdkit.Geometry import Point3D

INPUT = "core/tests/data/minimize/ethanol_input.txt"
OUT = "core/tests/data/minimize/ethanol_mmff94s_rdkit.txt"
BOHR_PER_ANGSTROM = 1.8897259885789233  # the engine's archive unit


def read_input(text):
    lines = text.splitlines()
    atoms, bonds = [], []
    i = 3  # keyword line, title, charge and multiplicity
    while not lines[i].startswith("ENDCART"):
        words = lines[i].split()
        atoms.append(int(words[0]))
        i += 1
    i = lines.index("BONDS") + 1
    while lines[i] != "END":
        a, b, order = (int(w) for w in lines[i].split())
        bonds.append((a - 1, b - 1, order))
        i += 1
    return atoms, bonds


def engine_geometry(engine, text):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "input"), "w") as f:
            f.write(text)
        subprocess.run([engine, "*PATH*" + work + "/?NAME?job", "-u", "-i", "input", "-o", "output"], cwd=work,
                       check=True)
        with open(os.path.join(work, "archive")) as f:
            lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("GEOMETRY2")) + 1
    coords = []
    for line in lines[start:]:
        words = line.split()
        if len(words) != 4:
            break
        coords.append([float(w) / BOHR_PER_ANGSTROM for w in words[1:]])
    return coords


def main():
    engine = os.path.abspath(sys.argv[1])
    with open(INPUT) as f:
        text = f.read()
    elements, bonds = read_input(text)
    coords = engine_geometry(engine, text)
    assert len(coords) == len(elements)
    rw = Chem.RWMol()
    for z in elements:
        atom = Chem.Atom(z)
        atom.SetNoImplicit(True)
        rw.AddAtom(atom)
    orders = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE}
    for a, b, order in bonds:
        rw.AddBond(a, b, orders[order])
    mol = rw.GetMol()
    Chem.SanitizeMol(mol)
    conf = Chem.Conformer(mol.GetNumAtoms())
    for i, (x, y, z) in enumerate(coords):
        conf.SetAtomPosition(i, Point3D(x, y, z))
    mol.AddConformer(conf, assignId=True)
    props = AllChem.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94s")
    field = AllChem.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0, ignoreInterfragInteractions=False)
    energy = field.CalcEnergy()
    with open(OUT, "w") as f:
        f.write("# RDKit MMFF94s energy (kcal/mol) at ZQMech's optimised geometry of ethanol_input.txt\n")
        f.write("energy_kcal %.10f\n" % energy)
        for z, (x, y, zc) in zip(elements, coords):
            f.write("atom %d %.12f %.12f %.12f\n" % (z, x, y, zc))
    print("RDKit MMFF94s energy %.10f kcal/mol" % energy)


if __name__ == "__main__":
    main()
