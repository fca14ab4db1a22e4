#!/usr/bin/python3
"""Peer values of the orbital view's acceptance: for each fixture folder model/shell/tests/data/panel/<name>/
(the kept "archive" of our auto analysis), psi4's HF/3-21G HOMO and LUMO energies (eV) at the archive's geometry
(GEOMETRY2 when present, else GEOMETRY, bohr). Written to model/shell/tests/data/panel/orbital_peers.tsv, one
tab-separated row a molecule, with psi4's version.

Runs psi4 (the Debian binary) once per molecule; not part of the tests.
Usage: tools/make_orbital_peers.py name ...   e.g. "acetic acid"
"""
import os
import re
import subprocess
import sys

from make_panel_peers import PANEL, geometry, run_scf

EV_PER_HARTREE = 27.211386245988  # CODATA 2018, as psi4 1.3 prints its constants


def orbitals(atoms):
    out = run_scf(atoms, "eps = wfn.epsilon_a().np\nhomo = wfn.nalpha() - 1\n"
                  "print_out('ORBITALS %.10f %.10f\\n' % (eps[homo], eps[homo + 1]))\n")
    homo, lumo = (float(x) for x in re.search(r"^ORBITALS (\S+) (\S+)$", out, re.M).groups())
    return homo * EV_PER_HARTREE, lumo * EV_PER_HARTREE


def main():
    version = subprocess.run(["psi4", "--version"], capture_output=True, text=True).stdout.strip()
    rows = ["# name\tHOMO (eV)\tLUMO (eV)",
            "# psi4 %s HF/3-21G at each archive's geometry; tools/make_orbital_peers.py" % version]
    for name in sys.argv[1:]:
        with open(os.path.join(PANEL, name, "archive")) as f:
            homo, lumo = orbitals(geometry(f.read()))
        rows.append("%s\t%.4f\t%.4f" % (name, homo, lumo))
        print(rows[-1])
    path = os.path.join(PANEL, "orbital_peers.tsv")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(rows) + "\n")
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
