#!/usr/bin/python3
"""Independent enumerator of pharmacophore assignments: writes
mechanics/pharmacophore/tests/data/enumeration_reference.txt.

Candidates and templates are RDKit features (BaseFeatures.fdef) of MMFF94 validation-suite molecules: the
candidates from one ETKDG conformer, the template from another conformer of the same molecule (a subset of
its features, some of them allowed to be missed, hydrophobes as the HPHOBE wildcard). For each case the
script replays matching mode 4 on its own: the set order, the digit order of ordered selections with its
skip-from-set rule after a reused group, redundant empties, the hydrophobe clash matrix, and the distance
rules with their greedy conflict count and the running "consistent equals bestConsistent" maximum. It lists
every assignment that passes those rules (the group of each template entry, -1 for an empty candidate);
the engine's enumeration must hand exactly these to the fit, as a multiset.

Run with Debian's python3 (numpy and RDKit): /usr/bin/python3 tools/make_pharm_enumeration_reference.py
"""
import gzip
import itertools
import os

import numpy as np
from rdkit import Chem, RDConfig
from rdkit.Chem import AllChem, ChemicalFeatures

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SUITE = os.path.join(ROOT, "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz")
OUT = os.path.join(ROOT, "mechanics/pharmacophore/tests/data/enumeration_reference.txt")

HBA, HBD, RING, HPHOBE_GENERAL, POS = 0x80000001, 0x80000010, 0x80010000, 0x80000100, 0x80040000
HPHOBE = 0x8000FF00
FAMILY = {"Acceptor": HBA, "Donor": HBD, "Aromatic": RING, "Hydrophobe": HPHOBE_GENERAL,
          "LumpedHydrophobe": HPHOBE_GENERAL, "PosIonizable": POS}
OK_TO_MISS = 4
STATS = {}  # how often each rule acted, printed at the end


def signed(code):
    return code - (1 << 32) if code >= 1 << 31 else code


def features(factory, mol, conf_id):
    out = []
    for f in factory.GetFeaturesForMol(mol, confId=conf_id):
        if f.GetFamily() not in FAMILY:
            continue
        p = f.GetPos(conf_id)
        xyz = np.array([p.x, p.y, p.z])
        # A donor that is also an acceptor is one candidate of both flags, as the engine's HB centres are.
        for k, (code, where) in enumerate(out):
            if np.allclose(where, xyz, atol=1e-6) and code in (HBA, HBD) and FAMILY[f.GetFamily()] in (HBA, HBD):
                out[k] = (code | FAMILY[f.GetFamily()], where)
                break
        else:
            out.append((FAMILY[f.GetFamily()], xyz))
    return out


def fits(m, t):
    m, t = signed(m), signed(t)
    if m < 0:
        return ((t & 0x7FFFFFFF) & (m & 0xFFFFFFFF)) != 0
    return m > 0 and t == m


class Empty:
    def __init__(self, number):
        self.number = number  # 1, 2, ... in its set


def enumerate_mode4(template, candidates):
    """template: list of (type, xyz, radius, priority); candidates: list of (type, group, xyz)."""
    # Sets: distinct types in order of first appearance (no must-fit centres, so every sort key ties).
    types = []
    for t in template:
        if t[0] not in types:
            types.append(t[0])
    slots = []  # (set, template entry)
    for s, ty in enumerate(types):
        slots += [(s, e) for e, t in enumerate(template) if t[0] == ty]
    n = len(slots)
    set_first = [min(i for i, sl in enumerate(slots) if sl[0] == s) for s in range(len(types))]
    set_size = [sum(1 for sl in slots if sl[0] == s) for s in range(len(types))]
    lists = []
    for s, ty in enumerate(types):
        lst = [c for c in candidates if fits(c[0], ty)]
        misses = sum(1 for sl in slots if sl[0] == s and template[sl[1]][3] == OK_TO_MISS)
        lst += [Empty(k + 1) for k in range(misses)]
        lists.append(lst)
    pos = {c[1]: c[2] for c in candidates}

    # Hydrophobe set: the HPHOBE type with two centres or more; clearance from the template radii.
    hset, gap2 = -1, 0.0
    for s, ty in enumerate(types):
        if ty == HPHOBE and set_size[s] >= 2:
            hset = s
            idx = [sl[1] for sl in slots if sl[0] == s]
            for i, j in itertools.combinations(idx, 2):
                c = np.linalg.norm(template[i][1] - template[j][1]) - 1.2 * (template[i][2] + template[j][2])
                if c > 0 and (gap2 == 0.0 or c * c < gap2):
                    gap2 = c * c
    clash = None
    if hset >= 0 and len(lists[hset]) > set_size[hset]:
        k = len(lists[hset])
        clash = np.zeros((k, k), dtype=bool)
        for i, j in itertools.combinations(range(k), 2):
            a, b = lists[hset][i], lists[hset][j]
            if isinstance(a, Empty) or isinstance(b, Empty):
                continue
            if np.sum((a[2] - b[2]) ** 2) < gap2:
                clash[i, j] = clash[j, i] = True
        if not clash.any():
            clash = None

    # Squared distance bounds between slots.
    low = np.zeros((n, n))
    high = np.zeros((n, n))
    for p, q in itertools.combinations(range(n), 2):
        a, b = template[slots[p][1]], template[slots[q][1]]
        d = np.linalg.norm(a[1] - b[1])
        t = 1.05 * (a[2] + b[2])
        low[p, q] = low[q, p] = max(d - t, 0.0) ** 2
        high[p, q] = high[q, p] = (d + t) ** 2
    threshold = min(n, 5) - 1

    def conflicts(cands):
        m = np.zeros((n, n), dtype=bool)
        for j, l in itertools.combinations(range(n), 2):
            if isinstance(cands[j], Empty) or isinstance(cands[l], Empty):
                continue
            s = np.sum((cands[j][2] - cands[l][2]) ** 2)
            m[j, l] = m[l, j] = s < low[j, l] or s > high[j, l]
        dropped = 0
        while True:
            counts = m.sum(axis=1)
            worst = int(np.argmax(counts))
            if counts[worst] == 0:
                return dropped
            dropped += 1
            m[worst, :] = False
            m[:, worst] = False

    def advance_set(d, avail):
        while True:
            i = len(d) - 1
            d[i] += 1
            while d[i] >= avail:
                d[i] = 0
                if i == 0:
                    return False
                i -= 1
                d[i] += 1
            if len(set(d)) == len(d):
                return True

    digits = []
    for s in range(len(types)):
        if len(lists[s]) < set_size[s]:
            return []
        digits.append(list(range(set_size[s])))
    passed = []
    best_consistent = -1
    first, start = True, 0
    while True:
        if not first:
            more = False
            for s in range(start, len(types)):
                if advance_set(digits[s], len(lists[s])):
                    more = True
                    break
                digits[s] = list(range(set_size[s]))
            if not more:
                break
        first, start = False, 0
        cands = [lists[slots[c][0]][digits[slots[c][0]][c - set_first[slots[c][0]]]] for c in range(n)]
        # Redundant: a set that uses empties without its first one.
        redundant = False
        for s in range(len(types)):
            nums = [x.number for x in (lists[s][d] for d in digits[s]) if isinstance(x, Empty)]
            if nums and min(nums) > 1:
                redundant = True
        if redundant:
            STATS["redundant"] = STATS.get("redundant", 0) + 1
            continue
        groups = [-1 if isinstance(x, Empty) else x[1] for x in cands]
        seen, reuse = set(), None
        for g in groups:
            if g >= 0:
                if g in seen:
                    reuse = g
                    break
                seen.add(g)
        if reuse is not None:
            start = slots[groups.index(reuse)][0]
            if start > 0:
                STATS["skips from a later set"] = STATS.get("skips from a later set", 0) + 1
            continue
        if clash is not None:
            STATS["clash matrices"] = STATS.get("clash matrices", 0) + 1
            hd = digits[hset]
            if any(clash[hd[j], hd[l]] for j, l in itertools.combinations(range(len(hd)), 2)):
                STATS["hydrophobe clashes"] = STATS.get("hydrophobe clashes", 0) + 1
                continue
        consistent = n - conflicts(cands)
        best_consistent = max(best_consistent, consistent)
        if not (consistent >= threshold or consistent == best_consistent):
            STATS["distance rejections"] = STATS.get("distance rejections", 0) + 1
            continue
        if consistent < threshold:
            STATS["kept by the running maximum"] = STATS.get("kept by the running maximum", 0) + 1
        by_entry = [None] * len(template)
        for c in range(n):
            by_entry[slots[c][1]] = groups[c]
        passed.append(by_entry)
    return passed


def main():
    factory = ChemicalFeatures.BuildFeatureFactory(os.path.join(RDConfig.RDDataDir, "BaseFeatures.fdef"))
    supplier = Chem.ForwardSDMolSupplier(gzip.open(SUITE), removeHs=False)
    picked = []
    for mol in supplier:
        if mol is None or mol.GetNumHeavyAtoms() < 8:
            continue
        fams = [f.GetFamily() for f in factory.GetFeaturesForMol(mol)]
        if sum(1 for f in fams if f in FAMILY) >= 6 and fams.count("Hydrophobe") >= 2:
            picked.append(mol)
        if len(picked) == 40:
            break
    lines = ["# Written by tools/make_pharm_enumeration_reference.py; do not edit."]
    cases = 0
    for mol in picked:
        if cases == 8:
            break
        k = cases
        mol = Chem.Mol(mol)
        ids = list(AllChem.EmbedMultipleConfs(mol, numConfs=2, randomSeed=100 + k))
        if len(ids) < 2:
            continue
        cases += 1
        cand = features(factory, mol, ids[0])
        other = features(factory, mol, ids[1])
        candidates = [(code, g, xyz) for g, (code, xyz) in enumerate(cand)]
        # Hydrophobes as the wildcard set (all but the first may be missed), two HB centres (a merged one
        # standing for an acceptor or a donor in turn) and a ring that may be missed.
        hydrophobes = [xyz for code, xyz in other if code == HPHOBE_GENERAL][:3]
        hbonds = [(code, xyz) for code, xyz in other if code & (HBA | HBD) & 0x7FFFFFFF][:2]
        rings = [xyz for code, xyz in other if code == RING][:1]
        template = [(HPHOBE, xyz, 1.0, 0 if i == 0 else OK_TO_MISS) for i, xyz in enumerate(hydrophobes)]
        for i, (code, xyz) in enumerate(hbonds):
            if code == HBA | HBD:
                code = HBA if i % 2 else HBD
            template.append((code, xyz, 1.0, 0))
        template += [(RING, xyz, 1.0, OK_TO_MISS) for xyz in rings]
        if len(template) < 4:
            cases -= 1
            continue
        before = dict(STATS)
        passed = enumerate_mode4(template, candidates)
        if len(passed) > 5000:  # keeps the stored data and the test small
            cases -= 1
            STATS.clear()
            STATS.update(before)
            continue
        name = mol.GetProp("_Name") if mol.HasProp("_Name") else "case%d" % k
        print(name, {k: STATS.get(k, 0) - before.get(k, 0) for k in STATS})
        lines.append("CASE %s" % name)
        lines.append("TEMPLATE %d" % len(template))
        for e, (code, xyz, radius, priority) in enumerate(template):
            lines.append("%d %d %.6f %.6f %.6f %.2f 1.0 %d" % (signed(code), e, xyz[0], xyz[1], xyz[2], radius,
                                                               priority))
        lines.append("CANDIDATES %d" % len(candidates))
        for code, g, xyz in candidates:
            lines.append("%d %d %.6f %.6f %.6f 0.0 1.0 0" % (signed(code), g, xyz[0], xyz[1], xyz[2]))
        lines.append("ASSIGNMENTS %d" % len(passed))
        for a in sorted(passed):
            lines.append(" ".join(str(g) for g in a))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s (%d cases)" % (OUT, cases))
    print(STATS)


if __name__ == "__main__":
    main()
