#!/usr/bin/python3
"""Writes the conformer tests' peer data with Debian's python3-rdkit.

molecules.txt: small molecules with RDKit-embedded, MMFF94-relaxed coordinates and Kekule bond orders, for
the fragment, ring, centre and flip-selection tests.
rdkit_suite.txt: per molecule of the MMFF94 validation suite (MMFF94_dative.sdf.gz), RDKit's smallest ring
size of every atom, its possible tetrahedral stereocentres with four neighbours, and its strict rotatable
bonds (on the molecule without hydrogens, as RDKit's descriptor counts them; the bond list comes from the
strict pattern below, checked against CalcNumRotatableBonds(strict=True) on every molecule).

ring_bench.txt: the ring-list benchmark's molecules (adamantane, cubane, cholestane, C60, beta-cyclodextrin)
with hydrogens, topology only (coordinates 0); tools/rdkit_ring_timing.py times RDKit on the same SMILES.

Run from the repository root: /usr/bin/python3 tools/make_conformer_test_data.py
"""
import gzip
import io
import sys

from rdkit import Chem, rdBase
from rdkit.Chem import AllChem, rdMolDescriptors

OUT = "mechanics/conformers/tests/data"
SUITE = "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz"

MOLECULES = [
    ("butane", "CCCC"),
    ("propanol", "CCCO"),
    ("cyclohexane", "C1CCCCC1"),
    ("benzene", "c1ccccc1"),
    ("naphthalene", "c1ccc2ccccc2c1"),
    ("cyclotetradecane", "C1CCCCCCCCCCCCC1"),
    ("bicyclo_14_1", "C1CCCCCCCC2CC2CCCC1"),
    ("chfclbr", "FC(Cl)Br"),
    ("cumene", "CC(C)c1ccccc1"),
    ("tertiary_amine", "CCCN(C)CC"),
    ("secondary_amine", "CCNCCC"),
    ("indolizidine", "C1CCN2CCCC2C1"),
    ("n_methylacetamide", "CC(=O)NC"),
    ("methyl_acetate", "CC(=O)OC"),
    ("trifluoroethanol", "OCC(F)(F)F"),
    ("tert_butylbenzene", "CC(C)(C)c1ccccc1"),
    ("terephthalaldehyde", "O=Cc1ccc(C=O)cc1"),
    ("butynol", "OCC#CC"),
    ("two_waters", "O.O"),
    ("methylcyclohexane", "CC1CCCCC1"),
    ("n_methylpiperidine", "CN1CCCCC1"),
    ("piperazine", "C1CNCCN1"),
    ("adamantane", "C1C2CC3CC1CC(C2)C3"),
    ("cubane", "C12C3C4C1C5C2C3C45"),
    ("cholestane", "CC(C)CCCC(C)C1CCC2C1(CCC3C2CCC4C3(CCCC4)C)C"),
    ("dimethylaminoethane", "CCN(C)C"),
    ("dimethylacetamide", "CC(=O)N(C)C"),
]


# RDKit's strict rotatable-bond pattern, used only to list the bonds its count is made of.
STRICT_ROTATABLE = Chem.MolFromSmarts(
    "[!$(*#*)&!D1&!$(C(F)(F)F)&!$(C(Cl)(Cl)Cl)&!$(C(Br)(Br)Br)&!$(C([CH3])([CH3])[CH3])"
    "&!$([CD3](=[N,O,S])-!@[#7,O,S!D1])&!$([#7,O,S!D1]-!@[CD3]=[N,O,S])&!$([CD3](=[N+])-!@[#7!D1])"
    "&!$([#7!D1]-!@[CD3]=[N+])]-,:;!@"
    "[!$(*#*)&!D1&!$(C(F)(F)F)&!$(C(Cl)(Cl)Cl)&!$(C(Br)(Br)Br)&!$(C([CH3])([CH3])[CH3])]")


def strict_rotatable_bonds(mol):
    for atom in mol.GetAtoms():
        atom.SetIntProp("orig", atom.GetIdx() + 1)
    heavy = Chem.RemoveHs(mol)
    pairs = set()
    for a, b in heavy.GetSubstructMatches(STRICT_ROTATABLE):
        i, j = heavy.GetAtomWithIdx(a).GetIntProp("orig"), heavy.GetAtomWithIdx(b).GetIntProp("orig")
        pairs.add((min(i, j), max(i, j)))
    if len(pairs) != rdMolDescriptors.CalcNumRotatableBonds(heavy, True):
        sys.exit("strict pattern disagrees with RDKit's count for " + mol.GetProp("_Name"))
    return sorted(pairs)


# The ring-list benchmark's molecules; tools/rdkit_ring_timing.py reads this list.
RING_BENCH = [
    ("adamantane", "C1C2CC3CC1CC(C2)C3"),
    ("cubane", "C12C3C4C1C5C2C3C45"),
    ("cholestane", "CC(C)CCCC(C)C1CCC2C1(CCC3C2CCC4C3(CCCC4)C)C"),
    ("c60", "c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6c%11"
            "c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41"),
    ("beta_cyclodextrin", "C(C1C2C(C(C(O1)OC3C(OC(C(C3O)O)OC4C(OC(C(C4O)O)OC5C(OC(C(C5O)O)OC6C(OC(C(C6O)O)"
                          "OC7C(OC(C(C7O)O)OC8C(OC(O2)C(C8O)O)CO)CO)CO)CO)CO)CO)O)O)O"),
]


def kekule_order(bond):
    t = bond.GetBondType()
    return {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3}[t]


def write_molecule(out, name, mol):
    conf = mol.GetConformer()
    out.write("MOL %s\nATOMS %d\n" % (name, mol.GetNumAtoms()))
    for atom in mol.GetAtoms():
        p = conf.GetAtomPosition(atom.GetIdx())
        out.write("%d %.6f %.6f %.6f\n" % (atom.GetAtomicNum(), p.x, p.y, p.z))
    out.write("BONDS %d\n" % mol.GetNumBonds())
    for bond in mol.GetBonds():
        out.write("%d %d %d\n" % (bond.GetBeginAtomIdx() + 1, bond.GetEndAtomIdx() + 1, kekule_order(bond)))
    out.write("END\n")


def small_molecules():
    with open("%s/molecules.txt" % OUT, "w") as out:
        out.write("# Written by tools/make_conformer_test_data.py (RDKit %s): ETKDG seed 7, MMFF94 relaxed.\n"
                  % rdBase.rdkitVersion)
        for name, smiles in MOLECULES:
            mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
            if AllChem.EmbedMolecule(mol, randomSeed=7) != 0:
                sys.exit("embedding failed for " + name)
            AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
            Chem.Kekulize(mol, clearAromaticFlags=True)
            write_molecule(out, name, mol)


def ring_bench():
    with open("%s/ring_bench.txt" % OUT, "w") as out:
        out.write("# Written by tools/make_conformer_test_data.py (RDKit %s): topology only.\n" % rdBase.rdkitVersion)
        for name, smiles in RING_BENCH:
            mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
            mol.AddConformer(Chem.Conformer(mol.GetNumAtoms()))
            Chem.Kekulize(mol, clearAromaticFlags=True)
            write_molecule(out, name, mol)


def suite():
    text = gzip.open(SUITE).read()
    supplier = Chem.ForwardSDMolSupplier(io.BytesIO(text), removeHs=False, sanitize=True)
    with open("%s/rdkit_suite.txt" % OUT, "w") as out:
        out.write("# Written by tools/make_conformer_test_data.py (RDKit %s) from %s.\n"
                  % (rdBase.rdkitVersion, SUITE))
        out.write("# name; smallest ring size per atom (0 none); 1-based four-neighbour possible stereocentres;"
                  " strict rotatable bonds a-b\n")
        for mol in supplier:
            if mol is None:
                continue
            info = mol.GetRingInfo()
            sizes = [info.MinAtomRingSize(i) for i in range(mol.GetNumAtoms())]
            centres = []
            for si in Chem.FindPotentialStereo(mol):
                if si.type == Chem.StereoType.Atom_Tetrahedral:
                    atom = mol.GetAtomWithIdx(si.centeredOn)
                    if atom.GetDegree() == 4:
                        centres.append(si.centeredOn + 1)
            bonds = " ".join("%d-%d" % p for p in strict_rotatable_bonds(mol))
            out.write("%s;%s;%s;%s\n" % (mol.GetProp("_Name"), " ".join(map(str, sizes)),
                                         " ".join(map(str, sorted(centres))), bonds))


if __name__ == "__main__":
    small_molecules()
    ring_bench()
    suite()
