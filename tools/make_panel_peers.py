#!/usr/bin/python3
"""Peer values of the property panel's acceptance: for each fixture folder model/shell/tests/data/panel/<name>/
(the kept "archive" and "proparc" of our auto analysis), psi4's HF/3-21G energy, dipole moment and Mulliken
charge of the first oxygen at the archive's geometry (GEOMETRY2 when present, else GEOMETRY, bohr) and RDKit's
Descriptors.MolWt of the molecule's SMILES. Written to model/shell/tests/data/panel/peers.tsv with the
programs' versions.

Runs psi4 (the Debian binary) once per molecule; not part of the tests.
Usage: tools/make_panel_peers.py name=SMILES ...   e.g. water=O methanol=CO formaldehyde=C=O
"""
import os
import re
import subprocess
import sys
import tempfile

from rdkit import Chem, rdBase
from rdkit.Chem import Descriptors

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PANEL = os.path.join(ROOT, "model", "shell", "tests", "data", "panel")
BOHR_PER_ANGSTROM = 1.8897259885789233
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 9: "F", 16: "S", 17: "Cl"}


def geometry(archive):
    lines = archive.splitlines()
    count = int(lines[2].split()[0])
    section = "GEOMETRY2" if "GEOMETRY2" in (l.strip() for l in lines) else "GEOMETRY"
    at = [l.strip() for l in lines].index(section)
    atoms = []
    for l in lines[at + 1:at + 1 + count]:
        w = l.split()
        atoms.append((int(w[0]), [float(x) / BOHR_PER_ANGSTROM for x in w[1:4]]))
    return atoms


def run_scf(atoms, after):
    """psi4's output of a tight HF/3-21G SCF of the neutral singlet at these atoms (Å), then the lines `after`
    (the wave function is `wfn`, the energy `e`)."""
    body = "\n".join("%s %.10f %.10f %.10f" % (SYMBOLS[z], *xyz) for z, xyz in atoms)
    text = ("memory 500 mb\nmolecule {\n0 1\n%s\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n}\n"
            "set basis 3-21G\nset scf_type pk\nset e_convergence 1e-10\nset d_convergence 1e-10\n"
            "e, wfn = energy('scf', return_wfn=True)\n" % body) + after
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.dat"), "w") as f:
            f.write(text)
        subprocess.run(["psi4", "in.dat", "out.dat"], cwd=tmp, check=True, capture_output=True)
        return open(os.path.join(tmp, "out.dat")).read()


def psi4(atoms):
    out = run_scf(atoms, "oeprop(wfn, 'DIPOLE', 'MULLIKEN_CHARGES')\n"
                  "d = [variable('SCF DIPOLE X'), variable('SCF DIPOLE Y'), variable('SCF DIPOLE Z')]\n"
                  "print_out('PEER %.10f %.6f %.6f %.6f\\n' % (e, d[0], d[1], d[2]))\n"
                  "print_out('CHARGES ' + ' '.join('%.8f' % q for q in wfn.atomic_point_charges().np) + '\\n')\n")
    m = re.search(r"^PEER (-?[0-9][^ ]*) (\S+) (\S+) (\S+)$", out, re.M)
    e, dx, dy, dz = (float(x) for x in m.groups())
    charges = [float(q) for q in re.search(r"^CHARGES (.*)$", out, re.M).group(1).split()]
    oxygen = charges[[z for z, _ in atoms].index(8)]
    return e, (dx * dx + dy * dy + dz * dz) ** 0.5, oxygen  # psi4 1.3 gives the SCF dipole in debye


def main():
    version = subprocess.run(["psi4", "--version"], capture_output=True, text=True).stdout.strip()
    rows = ["# name\tHF/3-21G energy (hartree)\tdipole (debye)\tMolWt (amu)\tfirst O's Mulliken charge",
            "# psi4 %s HF/3-21G at each archive's geometry; RDKit %s Descriptors.MolWt; tools/make_panel_peers.py"
            % (version, rdBase.rdkitVersion)]
    for arg in sys.argv[1:]:
        name, smiles = arg.split("=", 1)
        with open(os.path.join(PANEL, name, "archive")) as f:
            atoms = geometry(f.read())
        e, dipole, oxygen = psi4(atoms)
        weight = Descriptors.MolWt(Chem.MolFromSmiles(smiles))
        rows.append("%s\t%.10f\t%.6f\t%.4f\t%.6f" % (name, e, dipole, weight, oxygen))
        print(rows[-1])
    path = os.path.join(PANEL, "peers.tsv")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(rows) + "\n")
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
