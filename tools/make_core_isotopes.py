#!/usr/bin/env python3
"""Writes core/molecule/isotope_data.inc, the mass number of each element's most abundant isotope (0 for the dummy
and for elements without a stable isotope list), from RDKit's periodic table.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_core_isotopes.py
"""
import os
from rdkit import Chem, rdBase

pt = Chem.GetPeriodicTable()
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "molecule", "isotope_data.inc")
with open(out, "w") as f:
    f.write("// Made by tools/make_core_isotopes.py from RDKit %s's periodic table; do not edit.\n" % rdBase.rdkitVersion)
    for z in range(119):
        f.write("%d,%s" % (0 if z == 0 else pt.GetMostCommonIsotope(z), "\n" if z % 10 == 9 or z == 118 else " "))
