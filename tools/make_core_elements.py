#!/usr/bin/env python3
"""Writes core/base/element_data.inc, the core library's element table, from RDKit's periodic table.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_core_elements.py
Columns: symbol, name, covalent radius (RDKit's bond radius Rb0, else Rcovalent; Angstrom), van der Waals
radius (Angstrom), up to three standard valences (-1 = any, 0 = unused).
"""
import os
from rdkit import Chem, rdBase

pt = Chem.GetPeriodicTable()
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "base", "element_data.inc")
with open(out, "w") as f:
    f.write("// Made by tools/make_core_elements.py from RDKit %s's periodic table; do not edit.\n" % rdBase.rdkitVersion)
    for z in range(119):
        sym = "Du" if z == 0 else pt.GetElementSymbol(z)
        name = "Dummy" if z == 0 else pt.GetElementName(z)
        rcov = pt.GetRb0(z) or pt.GetRcovalent(z)
        vals = (list(pt.GetValenceList(z)) + [0, 0, 0])[:3]
        f.write('{"%s", "%s", %.3f, %.3f, {%d, %d, %d}},\n' % (sym, name, rcov, pt.GetRvdw(z), *vals))
