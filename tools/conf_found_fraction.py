#!/usr/bin/env python3
"""Found fraction of ZQMech's conformer search on the systematic-search reference set.

For each molecule of mechanics/engine/tests/data/conformer_search_reference.txt: RDKit's MMFF94 minima
within 3 kcal/mol of the lowest (made as tools/make_conformer_search_reference.py makes them, from
ZQ_REF_EMBEDDINGS embeddings, default 1000), and ZQMech's kept conformers, read from the Conformer.N folders
of the job "MMFF94 CONFANAL LONGVDW POSTSOLVENT=NONE MAXCONFS=1000 SKIPPROP" run on the reference start
structure (with SEARCHMETHOD=SYST added when the method CONFANAL chooses is not built; marked "syst"). A
minimum is found when one of our conformers lies within 0.5 A symmetric heavy-atom RMSD of it
(GetBestRMS). RDKit embeds the start structure's stereoisomer only, as the search keeps it. Prints one line per molecule and the share found per set (tuning, held).
Usage: /usr/bin/python3 tools/conf_found_fraction.py path/to/ZQMech [name ...]
Environment: ZQ_REF_EMBEDDINGS, ZQ_FOUND_TIMEOUT (seconds per search, default 1800).
"""
import os
import subprocess
import sys
import tempfile

from rdkit import Chem
from rdkit.Chem import rdMolAlign
from rdkit.Geometry import Point3D

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conformer_search_reference import MOLECULES, minima  # noqa: E402

SMILES = dict(MOLECULES)

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "engine", "tests",
                         "data", "conformer_search_reference.txt")
KEYWORDS = "MMFF94 CONFANAL LONGVDW POSTSOLVENT=NONE MAXCONFS=1000 SKIPPROP"
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 9: "F", 16: "S", 17: "Cl", 35: "Br"}
TIMEOUT = float(os.environ.get("ZQ_FOUND_TIMEOUT", "1800"))


def read_reference():
    mols, cur = [], None
    for line in open(REFERENCE):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        if w[0] == "M":
            cur = {"name": w[1], "set": w[2], "smiles": w[3], "atoms": [], "bonds": []}
            mols.append(cur)
        elif w[0] == "A":
            cur["atoms"].append((int(w[1]), float(w[2]), float(w[3]), float(w[4])))
        elif w[0] == "B":
            cur["bonds"].append(tuple(int(x) for x in w[1:4]))
    return mols


def run_search(program, ref, folder, keywords):
    text = [keywords, ref["name"], ""]
    text += ["%s %.6f %.6f %.6f" % (SYMBOLS[z], x, y, zz) for z, x, y, zz in ref["atoms"]]
    text += ["END", "BONDS"] + ["%d %d %d" % b for b in ref["bonds"]] + ["END", ""]
    with open(os.path.join(folder, "input.cur"), "w") as f:
        f.write("\n".join(text))
    words = [program, "*PATH*%s/?NAME?%s" % (folder, ref["name"]), "-u", "-i", "input.cur", "-o", "output"]
    try:
        return subprocess.run(words, timeout=TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def folder_coords(folder, n):
    """The Cartesian coordinates (A) of a molecule folder's input."""
    lines = open(os.path.join(folder, "input")).read().split("\n")
    xyz = []
    for line in lines[3:]:
        if line.strip() == "ENDCART":
            break
        w = line.split()
        xyz.append((float(w[1]), float(w[2]), float(w[3])))
    return xyz if len(xyz) == n else None


def main():
    program = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    totals = {}
    for ref in read_reference():
        if wanted and ref["name"] not in wanted:
            continue
        # The M line's SMILES is canonical, its atom order not the A lines'; the script's own SMILES has
        # their order. The start structure's stereocentres are set on it, so RDKit embeds only that isomer.
        mol = Chem.AddHs(Chem.MolFromSmiles(SMILES[ref["name"]]))
        n = mol.GetNumAtoms()
        conf = Chem.Conformer(n)
        for a, (_, x, y, z) in enumerate(ref["atoms"]):
            conf.SetAtomPosition(a, Point3D(x, y, z))
        mol.AddConformer(conf, assignId=True)
        Chem.AssignStereochemistryFrom3D(mol)
        if Chem.MolToSmiles(Chem.RemoveHs(mol)) != ref["smiles"]:
            sys.exit("%s: the start structure is not the reference's molecule" % ref["name"])
        mol.RemoveAllConformers()
        kept = minima(mol)
        with tempfile.TemporaryDirectory(prefix="zq_found_") as folder:
            status = run_search(program, ref, folder, KEYWORDS)
            if "not built yet" in open(os.path.join(folder, "output")).read():
                status = "%s syst" % run_search(program, ref, folder, KEYWORDS.replace("CONFANAL",
                                                                                   "CONFANAL SEARCHMETHOD=SYST"))
            ours = Chem.Mol(mol)
            ours.RemoveAllConformers()
            i = 1
            while os.path.isdir(os.path.join(folder, "Conformer.%d" % i)):
                xyz = folder_coords(os.path.join(folder, "Conformer.%d" % i), n)
                if xyz:
                    conf = Chem.Conformer(n)
                    for a, p in enumerate(xyz):
                        conf.SetAtomPosition(a, Point3D(*p))
                    ours.AddConformer(conf, assignId=True)
                i += 1
        heavy_ref = Chem.RemoveHs(mol)
        heavy_ours = Chem.RemoveHs(ours)
        found = 0
        for _, cid in kept:
            if any(rdMolAlign.GetBestRMS(heavy_ours, heavy_ref, c.GetId(), cid) < 0.5
                   for c in heavy_ours.GetConformers()):
                found += 1
        t = totals.setdefault(ref["set"], [0, 0])
        t[0] += found
        t[1] += len(kept)
        print("%-22s %-6s exit %-9s ours %4d  rdkit minima %3d  found %3d" %
              (ref["name"], ref["set"], status, ours.GetNumConformers(), len(kept), found), flush=True)
    for name, (found, total) in sorted(totals.items()):
        print("%s: found %d of %d RDKit minima (%.3f)" % (name, found, total, found / total if total else 0))


if __name__ == "__main__":
    main()
