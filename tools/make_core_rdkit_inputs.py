#!/usr/bin/python3
"""Writes core/tests/data/results/rdkit_inputs.txt: 40 charged and aromatic molecules from RDKit (ETKDG
geometry, seed 7) as engine "input" texts, each followed by what RDKit holds of it (elements, formal charges,
bonds with their orders: 1-3, 5 aromatic), for the core's rebuild of a molecule folder without "model".
Run with Debian's python3-rdkit: /usr/bin/python3 tools/make_core_rdkit_inputs.py"""
import os
from rdkit import Chem
from rdkit.Chem import AllChem

SMILES = [
    "c1ccccc1", "c1ccncc1", "c1cc[nH]c1", "c1ccoc1", "c1ccsc1", "c1ccc2ccccc2c1", "c1cnc[nH]1",
    "Cc1ccccc1O", "O=C([O-])c1ccccc1", "C[N+](C)(C)C", "[NH3+]CC(=O)[O-]", "C[NH+]1CCCC1", "c1cc[n+](C)cc1",
    "[O-][n+]1ccccc1", "CC(=O)[O-]", "C[O-]", "[NH4+]", "OC(=O)c1ccncc1", "Nc1ccc(cc1)S(N)(=O)=O",
    "CC(C)Cc1ccc(cc1)C(C)C(=O)[O-]", "c1ccc2[nH]ccc2c1", "c1ncncn1", "C1=CC=CC=C1C#N", "[O-][N+](=O)c1ccccc1",
    "CN1C=NC2=C1C(=O)N(C(=O)N2C)C", "c1ccc(cc1)-c1ccccc1", "Oc1ccc(cc1)[N+](=O)[O-]", "C[S+](C)C",
    "[Cl-].C[N+](C)(C)C", "c1cc2cccc3ccc(c1)c23", "O=c1cc[nH]cc1", "c1ccc2c(c1)oc1ccccc12",
    "Cc1nc2ccccc2[nH]1", "NC(=[NH2+])N", "C#Cc1ccccc1", "FC(F)(F)c1ccccc1", "Brc1ccc(Cl)cc1",
    "CC(=O)Nc1ccc(O)cc1", "c1ccc(nc1)C(=O)[O-]", "OCC[N+](C)(C)C",
]
ORDER = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 5}


def main():
    assert len(SMILES) == 40
    out = os.path.join(os.path.dirname(__file__), "..", "core", "tests", "data", "results", "rdkit_inputs.txt")
    lines = []
    for n, smi in enumerate(SMILES, 1):
        mol = Chem.AddHs(Chem.MolFromSmiles(smi))
        assert AllChem.EmbedMolecule(mol, randomSeed=7) == 0, smi
        conf = mol.GetConformer()
        charge = Chem.GetFormalCharge(mol)
        electrons = sum(a.GetAtomicNum() for a in mol.GetAtoms()) - charge
        lines.append("molecule %s" % smi)
        lines.append(" SOPT MMFF94 ")
        lines.append("rdkit %d" % n)
        lines.append("%d %d" % (charge, 1 if electrons % 2 == 0 else 2))
        for a in mol.GetAtoms():
            p = conf.GetAtomPosition(a.GetIdx())
            q = a.GetFormalCharge()
            hint = -5000 - 360 * q if q else 0
            lines.append('%3d %14.9f %14.9f %14.9f "%s%d" %d' % (a.GetAtomicNum(), p.x, p.y, p.z, a.GetSymbol(),
                                                                  a.GetIdx() + 1, hint))
        lines.append("ENDCART")
        lines.append("BONDS")
        for b in mol.GetBonds():
            lines.append("%d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, ORDER[b.GetBondType()]))
        lines.append("END")
        lines.append("#ENDMOLE")
        lines.append("expect elements " + " ".join(str(a.GetAtomicNum()) for a in mol.GetAtoms()))
        lines.append("expect charges " + " ".join(str(a.GetFormalCharge()) for a in mol.GetAtoms()))
        lines.append("expect bonds " + " ".join("%d-%d-%d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(),
                                                               ORDER[b.GetBondType()]) for b in mol.GetBonds()))
        lines.append("end")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
