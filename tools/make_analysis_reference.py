#!/usr/bin/python3
"""Makes the auto analysis's reference set: molecules the analysis tests were not tuned on, their start
geometries as mechanics inputs, and the engines' own answers made here without the sibling programs:

- MOPAC 22 "PM3 PRECISE" optimisation from the start geometry: heat of formation and geometry;
- MOPAC "PM3 FORCE" at that geometry: the vibrational frequencies (cm-1, as MOPAC prints them);
- psi4 RHF/3-21G (scf_type pk) at that geometry: energy and |dipole|; S and Cl take one Cartesian d shell
  (exponents 0.65 and 0.75, the 3-21G(*) ones), as the reference atom energies were made;
- the benzyl and allyl radicals: MOPAC "PM3 PRECISE UHF DOUBLET" from a planar start (their minima).

Start geometries: RDKit's embedding (seed 7, no force-field relaxation), bonds as RDKit perceives them.
Needs python3-rdkit, mopac and psi4 (Debian packages).

    /usr/bin/python3 tools/make_analysis_reference.py outside/sibling/tests/data
"""
import math
import os
import re
import subprocess
import sys
import tempfile

from rdkit import Chem
from rdkit.Chem import AllChem

# Closed-shell molecules of H, C, N, O, F, then two with S and Cl.
MOLECULES = [("acetaldehyde", "CC=O"), ("acetonitrile", "CC#N"), ("formamide", "NC=O"),
             ("oxirane", "C1CO1"), ("fluoromethane", "CF"), ("methylamine", "CN"), ("ketene", "C=C=O"),
             ("dimethyl_ether", "COC"), ("chloromethane", "CCl"), ("dimethyl_sulfide", "CSC")]
RADICALS = [("benzyl", "[CH2]c1ccccc1"), ("allyl", "[CH2]C=C")]
D_EXPONENTS = {"S": 0.65, "Cl": 0.75}


def start_molecule(smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if AllChem.EmbedMolecule(mol, randomSeed=7) != 0:
        raise RuntimeError("no embedding for " + smiles)
    return mol


def mechanics_input(name, mol, multiplicity):
    conf = mol.GetConformer()
    lines = ["OPT MMFF94", name, "" if multiplicity == 1 else "0 %d" % multiplicity]
    for atom in mol.GetAtoms():
        p = conf.GetAtomPosition(atom.GetIdx())
        lines.append("%-2s %12.6f %12.6f %12.6f" % (atom.GetSymbol(), p.x, p.y, p.z))
    lines += ["END", "BONDS"]
    for b in mol.GetBonds():
        order = 4 if b.GetIsAromatic() else int(b.GetBondTypeAsDouble())
        lines.append("%d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, order))
    lines.append("END")
    return "\n".join(lines) + "\n"


def mopac(tmp, base, keywords, atoms):
    text = keywords + " AUX(PRECISION=9) THREADS=1\n" + base + "\n\n"
    text += "".join("%-2s %18.10f 1 %18.10f 1 %18.10f 1\n" % a for a in atoms)
    with open(os.path.join(tmp, base + ".mop"), "w") as f:
        f.write(text)
    subprocess.run(["mopac", base + ".mop"], cwd=tmp, check=True, capture_output=True)
    with open(os.path.join(tmp, base + ".aux")) as f:
        aux = f.read()
    with open(os.path.join(tmp, base + ".out")) as f:
        out = f.read()
    return aux, out


def aux_values(aux, name):
    at = re.search(r"^ *" + re.escape(name) + r"[:\[=][^=]*=(.*)$", aux, re.M)
    words = at.group(1).split()
    for line in aux[at.end():].splitlines()[1:]:
        if re.match(r"^ *[A-Za-z#]", line):
            break
        words += line.split()
    return [float(w.replace("D", "E")) for w in words]


def pm3_minimum(tmp, base, symbols, xyz, spin=""):
    aux, out = mopac(tmp, base, "PM3 PRECISE CHARGE=0" + spin,
                     [(s, x, y, z) for s, (x, y, z) in zip(symbols, xyz)])
    heat = aux_values(aux, "HEAT_OF_FORMATION")[0]
    flat = aux_values(aux, "ATOM_X_OPT")
    gnorm = aux_values(aux, "GRADIENT_NORM")[0]
    return heat, [tuple(flat[3 * i:3 * i + 3]) for i in range(len(symbols))], gnorm


def pm3_frequencies(tmp, base, symbols, xyz):
    """The 3N-6 (3N-5) roots of MOPAC's normal coordinate analysis, degenerate ones each counted."""
    _, out = mopac(tmp, base, "PM3 FORCE CHARGE=0", [(s, x, y, z) for s, (x, y, z) in zip(symbols, xyz)])
    lines = out.split("NORMAL COORDINATE ANALYSIS")[1].split("MASS-WEIGHTED")[0].splitlines()
    freqs = []
    for i, line in enumerate(lines):
        if line.strip().startswith("Root No."):
            rest = [l for l in lines[i + 1:] if l.strip()]
            freqs += [float(w) for w in rest[1].split()]
    return freqs


def psi4_scf(tmp, base, symbols, xyz):
    atoms = "".join("%-2s %20.12f %20.12f %20.12f\n" % (s, x, y, z) for s, (x, y, z) in zip(symbols, xyz))
    basis = "set basis 3-21G\n"
    extra = sorted(set(s for s in symbols if s in D_EXPONENTS))
    if extra:
        with open("/usr/share/psi4/basis/3-21g.gbs") as f:
            gbs = f.read().splitlines()
        basis = "basis ref_basis {\n  assign 3-21G\n"
        blocks = ""
        for s in extra:
            start = next(i for i, l in enumerate(gbs) if l.split()[:2] == [s, "0"])
            end = next(i for i in range(start, len(gbs)) if gbs[i].strip() == "****")
            basis += "  assign %s ref_%s\n" % (s, s.lower())
            blocks += "[ ref_%s ]\ncartesian\n****\n%s\nD   1   1.00\n   %.4f   1.0\n****\n" % (
                s.lower(), "\n".join(gbs[start:end]), D_EXPONENTS[s])
        basis += blocks + "}\n"
    text = ("memory 500 mb\nmolecule {\n0 1\n" + atoms + "units angstrom\nsymmetry c1\nno_reorient\nno_com\n}\n" +
            basis + "set reference rhf\nset scf_type pk\nset puream false\nset e_convergence 1e-10\n"
            "set d_convergence 1e-8\nE, wfn = energy('scf', return_wfn=True)\noeprop(wfn, 'DIPOLE')\n"
            "print_out('\\nREF %.12f %.8f %.8f %.8f\\n' % (E, variable('SCF DIPOLE X'), variable('SCF DIPOLE Y'),"
            " variable('SCF DIPOLE Z')))\n")
    with open(os.path.join(tmp, base + ".in"), "w") as f:
        f.write(text)
    subprocess.run(["psi4", "-n", "1", base + ".in", base + ".dat"], cwd=tmp, check=True, capture_output=True,
                   env=dict(os.environ, PSI_SCRATCH=tmp))
    with open(os.path.join(tmp, base + ".dat")) as f:
        line = [l for l in f.read().splitlines() if l.startswith("REF ")][-1]
    e, x, y, z = (float(w) for w in line.split()[1:])
    return e, math.sqrt(x * x + y * y + z * z)


def planar_radical(mol):
    """The radical carbon's hydrogens turned into the plane of the rest (a planar start)."""
    conf = mol.GetConformer()
    radical = next(a for a in mol.GetAtoms() if a.GetNumRadicalElectrons() == 1)
    ring = next(n for n in radical.GetNeighbors() if n.GetSymbol() == "C")
    other = next(n for n in ring.GetNeighbors() if n.GetIdx() != radical.GetIdx() and n.GetSymbol() == "C")
    h = next(n for n in radical.GetNeighbors() if n.GetSymbol() == "H")
    Chem.rdMolTransforms.SetDihedralDeg(conf, other.GetIdx(), ring.GetIdx(), radical.GetIdx(), h.GetIdx(), 0.0)
    return mol


def coordinates(mol):
    conf = mol.GetConformer()
    return [a.GetSymbol() for a in mol.GetAtoms()], [
        tuple(conf.GetAtomPosition(i)) for i in range(mol.GetNumAtoms())]


def main(out):
    rows = ["# The auto analysis's reference set (tools/make_analysis_reference.py): per molecule its name, the",
            "# MOPAC 22 PM3 PRECISE heat of formation (kcal/mol) and final gradient norm (kcal/mol/A), the psi4",
            "# RHF/3-21G energy (hartree) and |dipole| (debye) at that geometry, then MOPAC PM3 FORCE's",
            "# vibrational frequencies (cm-1) after a colon. Radicals: the name and the PM3 PRECISE UHF heat from a",
            "# planar start."]
    with tempfile.TemporaryDirectory() as tmp:
        for name, smiles in MOLECULES:
            mol = start_molecule(smiles)
            with open(os.path.join(out, name + ".in"), "w") as f:
                f.write(mechanics_input(name, mol, 1))
            symbols, xyz = coordinates(mol)
            heat, opt, gnorm = pm3_minimum(tmp, name, symbols, xyz)
            freqs = pm3_frequencies(tmp, name + "_force", symbols, opt)
            energy, dipole = psi4_scf(tmp, name, symbols, opt)
            rows.append("%s %.6f %.4f %.10f %.6f : %s" % (name, heat, gnorm, energy, dipole,
                                                           " ".join("%.2f" % v for v in freqs)))
            print(rows[-1])
        for name, smiles in RADICALS:
            mol = start_molecule(smiles)
            with open(os.path.join(out, name + ".in"), "w") as f:
                f.write(mechanics_input(name, mol, 2))
            symbols, xyz = coordinates(planar_radical(mol))
            heat, _, gnorm = pm3_minimum(tmp, name, symbols, xyz, " UHF DOUBLET")
            rows.append("radical %s %.6f %.4f" % (name, heat, gnorm))
            print(rows[-1])
    with open(os.path.join(out, "analysis_reference.txt"), "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "outside/sibling/tests/data")
