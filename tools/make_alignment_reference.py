#!/usr/bin/python3
"""Writes RDKit's rigid superpositions of suite molecules for the alignment tests.

Pairs (all from MMFF94_dative.sdf.gz of the MMFF94 validation suite, ETKDGv3 with fixed seeds):
- "conf": two conformers of one of the first 50 molecules with at least four heavy atoms, every heavy atom
  mapped to itself;
- "mcs": two different molecules of those 50 sharing at least 6 heavy atoms by rdFMCS.FindMCS (2 s
  timeout), each with its own conformer, the MCS atoms mapped.
Each pair is written twice: with radius 1 and weight 1 for every point ("equal"), where the value is the
RMSD of rdMolAlign.AlignMol with that map, and with radii and weights drawn from a fixed seed ("unequal"),
where the value is the weighted sum of squares of rdAlignment.GetAlignmentTransform with the weights
w / (0.6 r)^2 (the plain objective of the alignment). Format, one block per case:
    case <name> <kind> <n> <value>
    <n lines: x1 y1 z1 x2 y2 z2 radius weight>   (first = reference, second = moving)
    transform <12 reals: RDKit's 3 x 4 rows, rotation then translation, moving -> reference>

Run from the repository root: /usr/bin/python3 tools/make_alignment_reference.py
"""
import gzip
import io
import random

import numpy as np
from rdkit import Chem, rdBase
from rdkit.Chem import AllChem, rdFMCS, rdMolAlign
from rdkit.Numerics import rdAlignment

SUITE = "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz"
OUT = "mechanics/alignment/tests/data/rdkit_superpositions.txt"
MOLECULES = 50
MCS_PAIRS = 20


def conformers(mol, count, seed):
    molh = Chem.AddHs(mol)
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    ids = AllChem.EmbedMultipleConfs(molh, count, params)
    if len(ids) < count:
        return None
    return molh


def heavy(mol):
    return [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() > 1]


def write_case(out, name, kind, ref, prb, radii, weights, value, transform):
    out.write("case %s %s %d %.12e\n" % (name, kind, len(ref), value))
    for a, b, r, w in zip(ref, prb, radii, weights):
        out.write("%.10f %.10f %.10f %.10f %.10f %.10f %.6f %.6f\n" % (*a, *b, r, w))
    out.write("transform " + " ".join("%.12e" % v for v in np.asarray(transform)[:3, :].ravel()) + "\n")


def cases(out, name, mol_ref, conf_ref, mol_prb, conf_prb, pairs, rng):
    ref = np.array([list(mol_ref.GetConformer(conf_ref).GetAtomPosition(i)) for i, _ in pairs])
    prb = np.array([list(mol_prb.GetConformer(conf_prb).GetAtomPosition(j)) for _, j in pairs])
    n = len(pairs)
    rmsd = rdMolAlign.AlignMol(mol_prb, mol_ref,
                               prbCid=conf_prb, refCid=conf_ref, atomMap=[(j, i) for i, j in pairs])
    _, tf = rdAlignment.GetAlignmentTransform(ref, prb)
    write_case(out, name, "equal", ref, prb, [1.0] * n, [1.0] * n, rmsd, tf)
    radii = [rng.uniform(0.8, 2.0) for _ in range(n)]
    weights = [rng.uniform(0.5, 2.0) for _ in range(n)]
    wt = np.array([w / (0.6 * r) ** 2 for r, w in zip(radii, weights)])
    ssd, tf = rdAlignment.GetAlignmentTransform(ref, prb, weights=wt)
    moved = prb @ tf[:3, :3].T + tf[:3, 3]
    check = float(np.sum(wt * np.sum((moved - ref) ** 2, axis=1)))
    assert abs(check - ssd) <= 1e-9 * max(1.0, ssd), (check, ssd)
    write_case(out, name, "unequal", ref, prb, radii, weights, ssd, tf)


def main():
    rdBase.DisableLog("rdApp.*")
    with gzip.open(SUITE, "rb") as f:
        supplier = Chem.ForwardSDMolSupplier(io.BytesIO(f.read()), removeHs=False)
        mols = []
        for m in supplier:
            if m is None:
                continue
            m = Chem.RemoveHs(m, sanitize=False)
            try:
                Chem.SanitizeMol(m)
            except Exception:
                continue
            if m.GetNumHeavyAtoms() < 4:
                continue
            embedded = conformers(m, 2, 0xA11 + len(mols))
            if embedded is None:
                continue
            mols.append((m.GetProp("_Name"), embedded))
            if len(mols) == MOLECULES:
                break
    rng = random.Random(38)
    with open(OUT, "w") as out:
        for name, mol in mols:
            pairs = [(i, i) for i in heavy(mol)]
            cases(out, name, mol, 0, Chem.Mol(mol), 1, pairs, rng)
        found = 0
        for i in range(len(mols)):
            for j in range(i + 1, len(mols)):
                if found == MCS_PAIRS:
                    break
                (na, a), (nb, b) = mols[i], mols[j]
                ah, bh = Chem.RemoveHs(a), Chem.RemoveHs(b)
                mcs = rdFMCS.FindMCS([ah, bh], timeout=2)
                if mcs.numAtoms < 6:
                    continue
                query = Chem.MolFromSmarts(mcs.smartsString)
                ma, mb = a.GetSubstructMatch(query), b.GetSubstructMatch(query)
                if len(ma) != len(query.GetAtoms()) or len(mb) != len(ma):
                    continue
                cases(out, "%s~%s" % (na, nb), a, 0, Chem.Mol(b), 0, list(zip(ma, mb)), rng)
                found += 1


if __name__ == "__main__":
    main()
