#!/usr/bin/python3
"""Makes the CHARMM reference data of mechanics/forcefield/tests/data/charmm/ with GROMACS.

For each small molecule: RDKit builds it from SMILES (ETKDG, fixed seed, MMFF94 clean-up) and writes the
coordinates; a GROMACS topology with the charmm27 port's atom types (the lipid-style types that the
compiled CHARMM rules give), zero charges, the bonds, no angles, dihedrals or 1-4 pairs and nrexcl = 3
is processed by `gmx grompp`, which resolves the port's atom types into LJ c6/c12 by its combination
rule, the bond types into b0/kb and the bonds into exclusions. `gmx mdrun -rerun` cannot run on this
machine (the Debian build needs the rdtscp instruction, which the CPU lacks), so the energies are summed
here from `gmx dump` of the run input: bonds 1/2 kb (r - b0)^2, and c12/r^12 - c6/r^6 over every pair
that grompp did not exclude (the pairs beyond 1-4), converted from kJ/mol to kcal/mol.
Writes charmm_molecules.sdf (coordinates), charmm_reference.txt (types and energies) and\ncharmm_typing.sdf (RDKit geometries of the typing-table molecules).
Usage: make_charmm_gromacs_reference.py OUTDIR
"""
import os
import re
import subprocess
import sys
import tempfile

from rdkit import Chem
from rdkit.Chem import AllChem

MOLECULES = [("propane", "CCC"), ("methyl_acetate", "CC(=O)OC"), ("ethanol", "CCO")]
# Geometries only (no GROMACS run), for the typing tables of the tests.
TYPING = [("ethane", "CC"), ("isobutane", "CC(C)C"), ("water", "O"), ("propene", "C=CC"),
          ("ethylammonium", "CC[NH3+]"), ("tetramethylammonium", "C[N+](C)(C)C"), ("dimethyl_ether", "COC"), ("neopentane", "CC(C)(C)C"),
          ("chloromethane", "CCl"), ("chloride", "[Cl-]"), ("sodium", "[Na+]")]
FF = "/usr/share/gromacs/top/charmm27.ff"
KJ = 4.184


def charmm_type(atom):
    """The type our compiled rules give, for the atoms of these molecules."""
    z = atom.GetAtomicNum()
    if z == 1:
        p = atom.GetNeighbors()[0]
        if p.GetAtomicNum() == 8:
            return "HOL"
        return {1: "HAL1", 2: "HAL2", 3: "HAL3"}[p.GetTotalNumHs(includeNeighbors=True)]
    if z == 6:
        if atom.GetDegree() == 3:
            return "CL"
        return {1: "CTL1", 2: "CTL2", 3: "CTL3"}[atom.GetTotalNumHs(includeNeighbors=True)]
    if z == 8:
        if atom.GetDegree() == 1:
            return "OBL"
        return "OHL" if atom.GetTotalNumHs(includeNeighbors=True) == 1 else "OSL"
    raise ValueError("no type for element %d" % z)


def gmx_energies(workdir, mol, types):
    n = mol.GetNumAtoms()
    with open(os.path.join(workdir, "m.top"), "w") as f:
        f.write('#include "%s/forcefield.itp"\n\n[ moleculetype ]\nMOL 3\n\n[ atoms ]\n' % FF)
        for i, t in enumerate(types):
            f.write("%d %s 1 MOL A%d %d 0.0 %.3f\n" % (i + 1, t, i + 1, i + 1,
                                                      mol.GetAtomWithIdx(i).GetMass()))
        f.write("\n[ bonds ]\n")
        for b in mol.GetBonds():
            f.write("%d %d 1\n" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1))
        f.write("\n[ system ]\nref\n\n[ molecules ]\nMOL 1\n")
    conf = mol.GetConformer()
    with open(os.path.join(workdir, "m.gro"), "w") as f:
        f.write("ref\n%d\n" % n)
        for i in range(n):
            p = conf.GetAtomPosition(i)
            f.write("%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n" % (1, "MOL", "A%d" % (i + 1), i + 1,
                                                       p.x / 10 + 5, p.y / 10 + 5, p.z / 10 + 5))
        f.write("  10.0 10.0 10.0\n")
    with open(os.path.join(workdir, "m.mdp"), "w") as f:
        f.write("integrator=md\nnsteps=0\ncutoff-scheme=Verlet\nrlist=3.0\nrvdw=3.0\nrcoulomb=3.0\n"
                "coulombtype=cut-off\nvdw-modifier=None\nDispCorr=no\npbc=xyz\n")
    run = lambda *args: subprocess.run(["gmx", "-quiet"] + list(args), cwd=workdir, check=True,
                                       capture_output=True)
    run("grompp", "-f", "m.mdp", "-c", "m.gro", "-p", "m.top", "-o", "m.tpr", "-maxwarn", "5")
    dump = subprocess.run(["gmx", "-quiet", "dump", "-s", "m.tpr"], cwd=workdir, check=True,
                          capture_output=True, text=True).stdout
    return tpr_energies(dump, mol)


def tpr_energies(dump, mol):
    """Bond and LJ energies (kcal/mol) from the parameters grompp put into the run input."""
    ntypes = int(re.search(r"atnr=(\d+)", dump).group(1))
    functype = {}
    for m in re.finditer(r"functype\[(\d+)\]=(\w+), (.*)", dump):
        values = dict((k, float(v)) for k, v in re.findall(r"(\w+)=\s*([-+0-9.eE]+)", m.group(3)))
        functype[int(m.group(1))] = (m.group(2), values)
    atype = [int(t) for t in re.findall(r"atom\[\s*\d+\]=\{type=\s*(\d+)", dump)]
    excl = {}
    for m in re.finditer(r"excls\[(\d+)\]\[num=\d+\]=\{([^}]*)\}", dump):
        excl[int(m.group(1))] = set(int(v) for v in m.group(2).replace(",", " ").split())
    conf = mol.GetConformer()
    pos = [conf.GetAtomPosition(i) for i in range(mol.GetNumAtoms())]
    dist = lambda i, j: (pos[i] - pos[j]).Length() / 10.0  # nm
    bond = 0.0
    for m in re.finditer(r"type=(\d+) \(BONDS\)\s+(\d+)\s+(\d+)", dump):
        _, v = functype[int(m.group(1))]
        dr = dist(int(m.group(2)), int(m.group(3))) - v["b0A"]
        bond += 0.5 * v["cbA"] * dr * dr
    lj = 0.0
    n = len(atype)
    for i in range(n):
        for j in range(i + 1, n):
            if j in excl.get(i, ()):
                continue
            _, v = functype[atype[i] * ntypes + atype[j]]
            r6 = dist(i, j) ** 6
            lj += v["c12"] / (r6 * r6) - v["c6"] / r6
    return bond / KJ, lj / KJ


def embed(name, smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if mol.GetNumAtoms() > 1:
        AllChem.EmbedMolecule(mol, randomSeed=7)
        AllChem.MMFFOptimizeMolecule(mol)
    else:
        mol.AddConformer(Chem.Conformer(1))
    # Four decimals, as the SD file stores them, for both programs.
    conf = mol.GetConformer()
    for i in range(mol.GetNumAtoms()):
        p = conf.GetAtomPosition(i)
        conf.SetAtomPosition(i, (round(p.x, 4), round(p.y, 4), round(p.z, 4)))
    mol.SetProp("_Name", name)
    return mol


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    writer = Chem.SDWriter(os.path.join(out, "charmm_molecules.sdf"))
    lines = ["# name  n_atoms  bond_kcal  lj_beyond_14_kcal  then the CHARMM type of each atom (SD order)",
             "# GROMACS %s (grompp + dump), charmm27 port (Debian); tools/make_charmm_gromacs_reference.py" %
             re.search(r"GROMACS version:\s*(\S+)",
                       subprocess.run(["gmx", "-quiet", "--version"], capture_output=True,
                                      text=True).stdout).group(1)]
    for name, smiles in MOLECULES:
        mol = embed(name, smiles)
        types = [charmm_type(a) for a in mol.GetAtoms()]
        with tempfile.TemporaryDirectory() as work:
            bond, lj = gmx_energies(work, mol, types)
        writer.write(mol)
        lines.append("%s %d %.6f %.6f %s" % (name, mol.GetNumAtoms(), bond, lj, " ".join(types)))
    writer.close()
    writer = Chem.SDWriter(os.path.join(out, "charmm_typing.sdf"))
    for name, smiles in TYPING:
        writer.write(embed(name, smiles))
    writer.close()
    with open(os.path.join(out, "charmm_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
