#!/usr/bin/python3
"""Makes the sibling engines' test files: molecule inputs (RDKit, MMFF94 geometries), MOPAC's AUX file and
psi4's molden file for water, and the HF/3-21G water optimum. Needs python3-rdkit, mopac and psi4.

    /usr/bin/python3 tools/make_sibling_engine_files.py outside/sibling/tests/data
"""
import os
import subprocess
import sys
import tempfile

from rdkit import Chem
from rdkit.Chem import AllChem

MOLECULES = [("water", "O"), ("formaldehyde", "C=O"), ("methanol", "CO"), ("benzene", "c1ccccc1"),
             ("acetone", "CC(=O)C"), ("pyridine", "c1ccncc1")]


def mechanics_input(name, smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.EmbedMolecule(mol, randomSeed=7)
    AllChem.MMFFOptimizeMolecule(mol)
    conf = mol.GetConformer()
    lines = ["OPT MMFF94", name, ""]
    for atom in mol.GetAtoms():
        p = conf.GetAtomPosition(atom.GetIdx())
        lines.append("%-2s %12.6f %12.6f %12.6f" % (atom.GetSymbol(), p.x, p.y, p.z))
    lines.append("END")
    lines.append("BONDS")
    for b in mol.GetBonds():
        order = 4 if b.GetIsAromatic() else int(b.GetBondTypeAsDouble())
        lines.append("%d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, order))
    lines.append("END")
    return "\n".join(lines) + "\n", mol


def main(out):
    os.makedirs(out, exist_ok=True)
    for name, smiles in MOLECULES:
        text, _ = mechanics_input(name, smiles)
        with open(os.path.join(out, name + ".in"), "w") as f:
            f.write(text)
    with tempfile.TemporaryDirectory() as tmp:
        # MOPAC's PM3 optimisation of water, with the orbitals the semi-empirical step reads.
        with open(os.path.join(tmp, "water.mop"), "w") as f:
            f.write("PM3 CHARGE=0 AUX(MOS=99999,PRECISION=9) THREADS=1\nwater\n\n"
                    "O 0.0 1 0.0 1 0.1173 1\nH 0.0 1 0.7572 1 -0.4692 1\nH 0.0 1 -0.7572 1 -0.4692 1\n")
        subprocess.run(["mopac", "water.mop"], cwd=tmp, check=True, capture_output=True)
        os.replace(os.path.join(tmp, "water.aux"), os.path.join(out, "water_pm3.aux"))
        # psi4's HF/3-21G optimum of water, then a single point there with its molden file.
        with open(os.path.join(tmp, "opt.in"), "w") as f:
            f.write("molecule {\n0 1\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n"
                    "symmetry c1\n}\nset basis 3-21G\nset puream false\nset scf_type pk\n"
                    "set e_convergence 1e-10\nset d_convergence 1e-8\nset g_convergence gau_verytight\n"
                    "E, wfn = optimize('scf', return_wfn=True)\nmolden(wfn, 'water_321g.molden')\n"
                    "m = wfn.molecule()\nm.update_geometry()\nwith open('water_321g.xyz', 'w') as x:\n"
                    "    x.write('%.12f\\n' % E)\n"
                    "    for i in range(m.natom()):\n"
                    "        x.write('%s %.10f %.10f %.10f\\n' % (m.symbol(i), m.x(i) * 0.52917721067, "
                    "m.y(i) * 0.52917721067, m.z(i) * 0.52917721067))\n")
        subprocess.run(["psi4", "-n", "1", "opt.in", "opt.dat"], cwd=tmp, check=True, capture_output=True,
                       env=dict(os.environ, PSI_SCRATCH=tmp))
        for f in ("water_321g.molden", "water_321g.xyz"):
            os.replace(os.path.join(tmp, f), os.path.join(out, f))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "outside/sibling/tests/data")
