#!/usr/bin/python3
"""Writes the hydration test set of mechanics/driver/tests/data/freesolv: MMFF94 geometries of the FreeSolv
molecules made only of H, C, N, O, F, S, Cl and Br, with their experimental hydration free energies.

Usage (from the repository root; needs Debian's python3-rdkit):
    /usr/bin/python3 tools/make_freesolv_geometries.py <FreeSolv database.txt>

The input is FreeSolv v0.52 (D. L. Mobley, J. P. Guthrie, J. Comput.-Aided Mol. Des. 28, 711 (2014)), the
semicolon-separated text file of the public database. For each molecule: RDKit builds it from the SMILES with
explicit hydrogens, embeds it (ETKDG, fixed seed) and minimises it with RDKit's MMFF94 (up to 5000 steps,
then again from the result until the energy stops falling). Molecules that RDKit cannot embed or that MMFF94
cannot type are left out and counted on standard error.

Output:
- freesolv_mmff94.sdf.gz: V2000 records, title = FreeSolv id, Kekule bond orders (1-3), coordinates with four
  decimals; records sorted by id. Nitro groups, N-oxides and charge-separated sulfones are written N=O, S=O (the hypervalent form of the
  MMFF94 validation suite), so every record is neutral atom by atom.
- freesolv_experiment.txt: "id heavy_atoms dG_exp uncertainty", one line per record (kcal/mol), then the SMILES
  and the name after a "#", in the order of the SD file.
- split: every fourth record (ids in sorted order, positions 3, 7, 11, ...) is held out of the fit of
  tools/fit_sm50r_pairwise.py; the others train it. The script that fits marks which is which.
"""
import gzip
import os
import sys

from rdkit import Chem
from rdkit.Chem import AllChem
from rdkit.Chem import rdForceFieldHelpers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "mechanics/driver/tests/data/freesolv")
ELEMENTS = {"H", "C", "N", "O", "F", "S", "Cl", "Br"}
SEED = 20140601


def read_freesolv(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = [x.strip() for x in line.split(";")]
            rows.append((w[0], w[1], w[2], float(w[3]), float(w[4])))
    return rows


def mmff_geometry(smiles):
    mol = Chem.MolFromSmiles(smiles)
    if mol is None:
        return None, "SMILES"
    mol = Chem.AddHs(mol)
    if any(a.GetSymbol() not in ELEMENTS for a in mol.GetAtoms()):
        return None, "element"
    if any(a.GetFormalCharge() != 0 for a in mol.GetAtoms()):
        # Nitro groups and N-oxides are written with separated charges; the set keeps them neutral overall.
        if Chem.GetFormalCharge(mol) != 0:
            return None, "charge"
    props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    if props is None:
        return None, "MMFF94 typing"
    params = AllChem.ETKDGv3()
    params.randomSeed = SEED
    if AllChem.EmbedMolecule(mol, params) != 0:
        params.useRandomCoords = True
        if AllChem.EmbedMolecule(mol, params) != 0:
            return None, "embedding"
    ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props)
    last = None
    for _ in range(20):
        ff.Minimize(maxIts=5000, energyTol=1e-10, forceTol=1e-6)
        e = ff.CalcEnergy()
        if last is not None and abs(last - e) < 1e-8:
            break
        last = e
    return mol, None


def hypervalent(mol):
    """Writes a charge-separated N+-O- or S+-O- pair (nitro, N-oxide, sulfone) as N=O or S=O, as the MMFF94 suite's hypervalent
    file does; the bond orders of the record and its charges. Returns (orders, charges) by index."""
    orders = {b.GetIdx(): int(b.GetBondTypeAsDouble()) for b in mol.GetBonds()}
    charges = [a.GetFormalCharge() for a in mol.GetAtoms()]
    for b in mol.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        for n, o in ((i, j), (j, i)):
            if (mol.GetAtomWithIdx(n).GetSymbol() in ("N", "S") and mol.GetAtomWithIdx(o).GetSymbol() == "O"
                    and charges[n] > 0 and charges[o] == -1 and orders[b.GetIdx()] == 1):
                orders[b.GetIdx()] = 2
                charges[n] -= 1
                charges[o] = 0
    return orders, charges


def sd_record(name, mol):
    Chem.Kekulize(mol, clearAromaticFlags=True)
    orders, formal = hypervalent(mol)
    conf = mol.GetConformer()
    lines = [name, "  tools/make_freesolv_geometries.py MMFF94", ""]
    lines.append("%3d%3d  0  0  0  0  0  0  0  0999 V2000" % (mol.GetNumAtoms(), mol.GetNumBonds()))
    for a in mol.GetAtoms():
        p = conf.GetAtomPosition(a.GetIdx())
        lines.append("%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0" % (p.x, p.y, p.z, a.GetSymbol()))
    for b in mol.GetBonds():
        order = orders[b.GetIdx()]
        lines.append("%3d%3d%3d  0" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, order))
    charged = [(k + 1, q) for k, q in enumerate(formal) if q]
    for k in range(0, len(charged), 8):
        part = charged[k:k + 8]
        lines.append("M  CHG%3d" % len(part) + "".join("%4d%4d" % c for c in part))
    lines.append("M  END")
    lines.append("$$$$")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    rows = sorted(read_freesolv(sys.argv[1]))
    left_out = {}
    records, table = [], []
    for ident, smiles, name, dg, err in rows:
        mol, why = mmff_geometry(smiles)
        if mol is None:
            left_out[why] = left_out.get(why, 0) + 1
            continue
        heavy = sum(1 for a in mol.GetAtoms() if a.GetAtomicNum() > 1)
        records.append(sd_record(ident, mol))
        table.append("%-16s %3d %7.2f %5.2f  # %s  %s" % (ident, heavy, dg, err, smiles, name))
    os.makedirs(OUT, exist_ok=True)
    with gzip.GzipFile(os.path.join(OUT, "freesolv_mmff94.sdf.gz"), "wb", mtime=0) as f:
        f.write("".join(records).encode())
    with open(os.path.join(OUT, "freesolv_experiment.txt"), "w") as f:
        f.write("# FreeSolv v0.52 (Mobley and Guthrie, J. Comput.-Aided Mol. Des. 28, 711 (2014)): molecules of H, C,"
                " N, O, F, S, Cl, Br\n")
        f.write("# id heavy_atoms dG_hydration_exp(kcal/mol) uncertainty  # SMILES name\n")
        f.write("\n".join(table) + "\n")
    sys.stderr.write("%d molecules written; left out: %s\n" % (len(records), left_out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
