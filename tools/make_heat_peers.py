#!/usr/bin/python3
"""Peer values of the heat-of-formation panel: a fresh MOPAC PM3 single point (1SCF) at the geometry of each
named shipped entry of data/Databases/Model/entries.zqf (its atoms and open valences as hydrogens, its total
charge and multiplicity), written with MOPAC's version to model/shell/tests/data/panel/heat_peers.tsv.

The entries' T1_ENERGY is the PM3 heat of formation our analysis reported at that same geometry; the panel
shows it in kJ/mol without decimals. Runs the Debian mopac binary once per molecule; not part of the tests.
Usage: tools/make_heat_peers.py water formaldehyde
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRIES = os.path.join(ROOT, "data", "Databases", "Model", "entries.zqf")
OUT = os.path.join(ROOT, "model", "shell", "tests", "data", "panel", "heat_peers.tsv")
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 9: "F", 15: "P", 16: "S", 17: "Cl", 35: "Br", 53: "I"}


def entries():
    """{name: (atoms [(symbol, x, y, z)], charge, multiplicity)} of the entry file's frames."""
    data = open(ENTRIES, encoding="utf-8").read()
    found = {}
    for frame in data.split("ZQFRAME ")[1:]:
        name, atoms, heavy, charge, mult = None, [], [], 0, 1
        for line in frame.splitlines():
            w = line.split()
            if not w:
                continue
            if w[0] == "name":
                name = line[5:].strip()
            elif w[0] == "atom":  # atom Z type x y z ...
                heavy.append((SYMBOLS[int(w[1])], float(w[3]), float(w[4]), float(w[5])))
            elif w[0] == "valence":  # valence atom type x y z ...: an open valence is a hydrogen
                atoms.append(("H", float(w[3]), float(w[4]), float(w[5])))
            elif w[0] == "calculations":
                charge, mult = int(w[1]), int(w[2])
        found[name] = (heavy + atoms, charge, mult)
    return found


def mopac(atoms, charge, mult):
    spin = {1: "", 2: " DOUBLET UHF", 3: " TRIPLET UHF"}[mult]
    lines = ["PM3 1SCF CHARGE=%d%s" % (charge, spin), "heat-of-formation peer", ""]
    lines += ["%-2s %.12f 0 %.12f 0 %.12f 0" % a for a in atoms]
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "peer.mop"), "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(["mopac", "peer.mop"], cwd=tmp, check=True, capture_output=True)
        out = open(os.path.join(tmp, "peer.out")).read()
    kcal = float(re.search(r"FINAL HEAT OF FORMATION =\s+(-?[0-9.]+) KCAL/MOL", out).group(1))
    version = re.search(r"MOPAC (v[0-9.]+)", out).group(1)
    return kcal, version


def main():
    known = entries()
    rows, version = [], "?"
    for name in sys.argv[1:]:
        atoms, charge, mult = known[name]
        kcal, version = mopac(atoms, charge, mult)
        rows.append("%s\t%.5f\t%.5f" % (name, kcal, kcal * 4.184))
        print(rows[-1])
    head = ["# name\tPM3 heat of formation (kcal/mol)\t(kJ/mol, x 4.184)",
            "# MOPAC %s PM3 1SCF at each shipped entry's geometry (data/Databases/Model/entries.zqf); "
            "tools/make_heat_peers.py" % version]
    with open(OUT + ".tmp", "w") as f:
        f.write("\n".join(head + rows) + "\n")
    os.replace(OUT + ".tmp", OUT)


if __name__ == "__main__":
    main()
