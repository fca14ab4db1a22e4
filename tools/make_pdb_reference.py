#!/usr/bin/env python3
"""Writes core/tests/data/pdb/<ID>_rdkit.txt for the stored PDB entries: what RDKit's PDB reader, with its
proximity bonding and standard-residue bond-order templates, makes (unsanitised, so the bonds keep the
templates' single and double orders) of each entry.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_pdb_reference.py
Lines: "atoms N", "bonds N", "residues N", then "atom <serial> <element> <hydrogens>" for every atom (implicit
plus explicit hydrogens RDKit gives it) and "bond <serial> <serial> <order>" for every bond (1, 2, 3).
"""
import os
from rdkit import Chem, rdBase

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "core", "tests", "data", "pdb")
ORDER = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3}

for entry in ("1CRN", "1UBQ"):
    m = Chem.MolFromPDBFile(os.path.join(DATA, entry + ".pdb"), removeHs=False, sanitize=False)
    m.UpdatePropertyCache(strict=False)  # hydrogen counts from the template bond orders, not aromatised
    serial = lambda a: a.GetPDBResidueInfo().GetSerialNumber()
    residues = {(a.GetPDBResidueInfo().GetChainId(), a.GetPDBResidueInfo().GetResidueNumber(),
                 a.GetPDBResidueInfo().GetInsertionCode()) for a in m.GetAtoms()}
    with open(os.path.join(DATA, entry + "_rdkit.txt"), "w") as f:
        f.write("# Made by tools/make_pdb_reference.py with RDKit %s (MolFromPDBFile, removeHs=False, sanitize=False).\n"
                % rdBase.rdkitVersion)
        f.write("atoms %d\nbonds %d\nresidues %d\n" % (m.GetNumAtoms(), m.GetNumBonds(), len(residues)))
        for a in m.GetAtoms():
            f.write("atom %d %s %d\n" % (serial(a), a.GetSymbol(), a.GetTotalNumHs()))
        for b in m.GetBonds():
            i, j = sorted((serial(b.GetBeginAtom()), serial(b.GetEndAtom())))
            f.write("bond %d %d %d\n" % (i, j, ORDER[b.GetBondType()]))
