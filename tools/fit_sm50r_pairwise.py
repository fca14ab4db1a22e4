#!/usr/bin/python3
"""Fits the pairwise-area factor p of the SASA_CT section (solvent method SM50RCHEAP) and measures the
pair weights of the pairwise area against exact areas, on the FreeSolv test set.

Usage (from the repository root; needs g++, numpy, scipy and Debian's python3-rdkit):
    /usr/bin/python3 tools/fit_sm50r_pairwise.py

The exact areas come from the solvation code's own routine (mechanics/energy/exposed_area.cpp, compiled here
with the driver tools/exposed_areas.cpp). The molecules are those of mechanics/driver/tests/data/freesolv
(tools/make_freesolv_geometries.py); every fourth molecule (positions 3, 7, 11, ... of the sorted ids) is
held out of the fit and only measured.

The pairwise area of atom i is S_i times the product over its overlapping neighbours j of
(1 - P_ij b_ij), b_ij the overlap of the two spheres, P_ij = weight * p_i / S_i, S_i the sphere's area; the
weight is 0.8875 for a bonded neighbour, 0.3516 for a neighbour of a bonded neighbour and W for every other
atom, the weight this script measures (1.0 or 0.3516).

1. SM50RCHEAP: Bondi spheres without probe (the SASA_CT radii); one p per element, least squares of the
   per-atom pairwise areas against the exact areas over the training molecules, for W = 0.3516 and W = 1.
2. SASA_FG: the Hasel radii and factors of the SASA_FG section with the probe 1.4; the total area of each
   molecule against its exact accessible area, for W = 0.3516 and W = 1.
3. The O-O term of the SM50R oxygen rule: per oxygen neighbour 0.15257 exp(-0.4 / T1) (the rule as built)
   against 0.15257 exp(-0.4 / sum of T1) (the switching terms summed first), times the exact area of the
   oxygen, per molecule.

Writes mechanics/driver/tests/data/freesolv/sm50r_pairwise_fit.txt and prints the p values for SASA_CT_P of
tools/make_mmff94_params.py.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem  # noqa: F401 (registers the MMFF property class)
from rdkit.Chem import rdForceFieldHelpers
from scipy.optimize import minimize_scalar

TOOLS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
import make_mmff94_params as params  # noqa: E402
from run_freesolv_solvation import read_experiment  # noqa: E402

DATA = os.path.join(ROOT, "mechanics/driver/tests/data/freesolv")
OUT = os.path.join(DATA, "sm50r_pairwise_fit.txt")
BONDED, SECOND = 0.8875, 0.3516
PROBE_FG = 1.4
CT_RADIUS = {z: r for z, _, r, *_ in params.SASA_CT_ELEMENTS}
SYMBOL = {z: s for z, s, *_ in params.SASA_CT_ELEMENTS}


def read_molecules():
    """[(id, heavy, RDKit molecule with MMFF94 types)] in file order; nitro N=O back to N+-O- for RDKit."""
    import gzip
    with gzip.open(os.path.join(DATA, "freesolv_mmff94.sdf.gz"), "rt") as f:
        blocks = f.read().split("$$$$\n")
    out = []
    for block in blocks:
        if not block.strip():
            continue
        mol = Chem.MolFromMolBlock(block, removeHs=False, sanitize=False)
        for b in mol.GetBonds():
            a, o = b.GetBeginAtom(), b.GetEndAtom()
            if a.GetSymbol() == "O":
                a, o = o, a
            if (a.GetSymbol() == "N" and o.GetSymbol() == "O" and b.GetBondType() == Chem.BondType.DOUBLE
                    and sum(x.GetBondTypeAsDouble() for x in a.GetBonds()) > 3):
                b.SetBondType(Chem.BondType.SINGLE)
                a.SetFormalCharge(1)
                o.SetFormalCharge(-1)
        Chem.SanitizeMol(mol)
        props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
        types = [props.GetMMFFAtomType(i) for i in range(mol.GetNumAtoms())]
        out.append((mol.GetProp("_Name"), mol, types))
    return out


def compile_areas(work):
    exe = os.path.join(work, "exposed_areas")
    subprocess.run(["g++", "-O2", "-std=c++17", "-I" + ROOT, os.path.join(TOOLS, "exposed_areas.cpp"),
                    os.path.join(ROOT, "mechanics/energy/exposed_area.cpp"), "-o", exe], check=True)
    return exe


def exact_areas(exe, sets):
    """Exact exposed areas (A^2) of each sphere of each set [(xyz (n, 3), radii (n))]."""
    text = []
    for xyz, r in sets:
        text.append(str(len(r)))
        text += ["%.6f %.6f %.6f %.6f" % (p[0], p[1], p[2], q) for p, q in zip(xyz, r)]
    text.append("0")
    res = subprocess.run([exe], input="\n".join(text) + "\n", capture_output=True, text=True, check=True)
    return [np.array([float(v) for v in line.split()]) for line in res.stdout.strip().split("\n")]


def weights(mol):
    """Pair weight class per atom pair: 1 bonded, 2 second neighbour, 0 other (the kernel's list order)."""
    n = mol.GetNumAtoms()
    cls = np.zeros((n, n), dtype=int)
    nbrs = [[x.GetIdx() for x in mol.GetAtomWithIdx(i).GetNeighbors()] for i in range(n)]
    for i in range(n):
        for j in nbrs[i]:
            if cls[i, j] == 0:
                cls[i, j] = 1
            for k in nbrs[j]:
                if k != i and cls[i, k] == 0:
                    cls[i, k] = 2
    return cls


def pair_terms(xyz, radii, probe):
    """Distances and overlaps b (n, n) with the probe; b = 0 where the spheres do not overlap."""
    d = np.linalg.norm(xyz[:, None, :] - xyz[None, :, :], axis=2)
    ri, rj = radii[:, None], radii[None, :]
    reach = ri + rj + 2 * probe
    with np.errstate(divide="ignore", invalid="ignore"):
        b = math.pi * (ri + probe) * (reach - d) * (1 + (rj - ri) / d)
    ok = (d < reach) & (d > 0) & (ri > 0) & (rj > 0)
    return d, np.where(ok, b, 0.0)


def pairwise_areas(radii, p, b, cls, probe, w_other):
    s = 4 * math.pi * (radii + probe) ** 2
    w = np.where(cls == 1, BONDED, np.where(cls == 2, SECOND, w_other))
    with np.errstate(divide="ignore", invalid="ignore"):
        factors = np.where(b > 0, 1 - w * (p / s)[:, None] * b, 1.0)
    return np.where(radii > 0, s * np.prod(factors, axis=1), 0.0)


def main():
    RDLogger.DisableLog("rdApp.*")
    mols = read_molecules()
    experiment = {r[0]: r for r in read_experiment(os.path.join(DATA, "freesolv_experiment.txt"))}
    held = {m[0] for k, m in enumerate(mols) if k % 4 == 3}
    with tempfile.TemporaryDirectory() as work:
        exe = compile_areas(work)
        ct, fg = [], []
        for ident, mol, types in mols:
            xyz = mol.GetConformer().GetPositions()
            z = np.array([a.GetAtomicNum() for a in mol.GetAtoms()])
            cls = weights(mol)
            r_ct = np.array([CT_RADIUS[e] for e in z])
            d, b = pair_terms(xyz, r_ct, 0.0)
            ct.append(dict(id=ident, z=z, xyz=xyz, r=r_ct, b=b, d=d, cls=cls))
            fgc = [params.FG_CLASSES[params.fg_class(t, "", e)] for t, e in zip(types, z)]
            r_fg = np.array([c[0] for c in fgc])
            _, bfg = pair_terms(xyz, r_fg, PROBE_FG)
            fg.append(dict(id=ident, r=r_fg, p=np.array([c[1] for c in fgc]), b=bfg, cls=cls, xyz=xyz))
        for m, a in zip(ct, exact_areas(exe, [(m["xyz"], m["r"]) for m in ct])):
            m["exact"] = a
        for m, a in zip(fg, exact_areas(exe, [(m["xyz"], m["r"] + np.where(m["r"] > 0, PROBE_FG, 0.0))
                                              for m in fg])):
            m["exact"] = a

    lines = ["# Pairwise areas against exact areas on the FreeSolv test set (tools/fit_sm50r_pairwise.py)",
             "# %d molecules: %d train the fit, %d (every fourth) are held out" % (len(mols), len(mols) - len(held),
                                                                                  len(held))]

    def area_errors(w_other, pvals, part):
        """Per element: RMS of the atom area error (A^2) and relative error of the element's total area."""
        err, tot, ref = {}, {}, {}
        for m in ct:
            if (m["id"] in held) != (part == "held"):
                continue
            p = np.array([pvals[e] for e in m["z"]])
            a = pairwise_areas(m["r"], p, m["b"], m["cls"], 0.0, w_other)
            for e, x, y in zip(m["z"], a, m["exact"]):
                err.setdefault(e, []).append(x - y)
                tot[e] = tot.get(e, 0.0) + x
                ref[e] = ref.get(e, 0.0) + y
        return {e: (math.sqrt(np.mean(np.square(err[e]))), tot[e] / ref[e] - 1, len(err[e])) for e in err}

    def fit(w_other):
        pvals = {}
        for e in CT_RADIUS:
            atoms = []
            for m in ct:
                if m["id"] in held:
                    continue
                for i in np.nonzero(m["z"] == e)[0]:
                    atoms.append((m, i))
            if not atoms:
                pvals[e] = 1.0
                continue

            def cost(pv):
                s = 0.0
                for m, i in atoms:
                    r = m["r"][i]
                    area = 4 * math.pi * r * r
                    w = np.where(m["cls"][i] == 1, BONDED, np.where(m["cls"][i] == 2, SECOND, w_other))
                    bi = m["b"][i]
                    f = np.prod(np.where(bi > 0, 1 - w * pv / area * bi, 1.0))
                    s += (area * f - m["exact"][i]) ** 2
                return s
            pvals[e] = minimize_scalar(cost, bounds=(0.05, 5.0), method="bounded",
                                       options={"xatol": 1e-5}).x
        return pvals

    fits = {}
    for w_other in (SECOND, 1.0):
        pvals = fit(w_other)
        fits[w_other] = pvals
        lines.append("")
        lines.append("## SM50RCHEAP (Bondi spheres, no probe), weight of other atoms W = %.4f" % w_other)
        lines.append("# element  p      | train: atoms  RMS(A^2)  total  | held out: atoms  RMS(A^2)  total")
        tr, he = area_errors(w_other, pvals, "train"), area_errors(w_other, pvals, "held")
        for e in CT_RADIUS:
            if e not in tr:
                continue
            h = he.get(e, (float("nan"), float("nan"), 0))
            lines.append("  %-3s   %6.3f   | %6d  %7.3f  %+6.2f%% | %6d  %7.3f  %+6.2f%%"
                         % (SYMBOL[e], pvals[e], tr[e][2], tr[e][0], 100 * tr[e][1], h[2], h[0], 100 * h[1]))
        for part in ("train", "held"):
            rel = []
            for m in ct:
                if (m["id"] in held) != (part == "held"):
                    continue
                p = np.array([pvals[e] for e in m["z"]])
                rel.append(pairwise_areas(m["r"], p, m["b"], m["cls"], 0.0, w_other).sum() / m["exact"].sum() - 1)
            lines.append("# %s: molecular area, mean relative error %+.2f%%, mean unsigned %.2f%%"
                         % (part, 100 * np.mean(rel), 100 * np.mean(np.abs(rel))))

    lines.append("")
    lines.append("## SASA_FG (Hasel radii and factors of the SASA_FG section, probe 1.4): molecular accessible area")
    for w_other in (1.0, SECOND):
        rel = [pairwise_areas(m["r"], m["p"], m["b"], m["cls"], PROBE_FG, w_other).sum() / m["exact"].sum() - 1
               for m in fg]
        lines.append("# W = %.4f: mean relative error %+.2f%%, mean unsigned %.2f%%, range %+.1f%% .. %+.1f%%"
                     % (w_other, 100 * np.mean(rel), 100 * np.mean(np.abs(rel)), 100 * min(rel), 100 * max(rel)))

    # O-O term of the SM50R oxygen rule: per neighbour against summed before the exponential.
    def t_switch(r, rbar, dr):
        u = rbar + dr - r
        return 0.0 if u <= 0 or dr / u > 200 else math.exp(-dr / u)

    def t2(t1):
        return math.exp(-0.4 / t1) if t1 > 0 and 0.4 / t1 <= 200 else 0.0

    diffs = []
    for m in ct:
        total = 0.0
        touched = False
        for i in np.nonzero(m["z"] == 8)[0]:
            t1 = [t_switch(m["d"][i, j], 2.75, 0.3) for j in np.nonzero((m["z"] == 8) & (m["b"][i] > 0))[0]]
            t1 = [t for t in t1 if t > 0]
            if len(t1) < 2:
                continue
            touched = True
            total += 0.15257 * (sum(t2(t) for t in t1) - t2(sum(t1))) * m["exact"][i]
        if touched:
            diffs.append((m["id"], total))
    lines.append("")
    lines.append("## SM50R O-O term: rule as built (per neighbour) minus switching terms summed first")
    if diffs:
        vals = np.array([d for _, d in diffs])
        worst = max(diffs, key=lambda x: abs(x[1]))
        lines.append("# %d molecules have an oxygen with two or more oxygens in reach; energy difference mean %+.3f,"
                     " mean unsigned %.3f, largest %+.3f kcal/mol (%s: %s)"
                     % (len(diffs), vals.mean(), np.abs(vals).mean(), worst[1], worst[0],
                        experiment[worst[0]][3]))
        for ident, v in sorted(diffs, key=lambda x: -abs(x[1])):
            lines.append("  %-16s %+.3f" % (ident, v))

    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(l for l in lines if not l.startswith("  mobley")))
    print("SASA_CT_P = {%s}" % ", ".join("%d: %.3f" % (e, fits[SECOND][e]) for e in CT_RADIUS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
