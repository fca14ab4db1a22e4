#!/usr/bin/env python3
"""Prints the water reference of freq_test.cpp: RDKit's MMFF94 minimum of water and the wavenumbers of
RDKit's central-difference Hessian there.

Usage (Debian's python3 with its python3-rdkit package):
    /usr/bin/python3 mechanics/driver/tests/data/make_water_freq_reference.py

The Hessian rows are central differences of CalcGrad (step 1e-4 angstrom, CalcEnergy(pos) called before
each CalcGrad(pos)), symmetrised, divided by sqrt(m_i m_j) with RDKit's atomic masses and diagonalised;
wavenumbers are sqrt(lambda) with lambda in kcal/mol/angstrom^2/u, converted to cm-1.
"""
import math

import numpy as np
from rdkit import Chem
from rdkit.Chem import AllChem, rdForceFieldHelpers

STEP = 1e-4  # angstrom
TO_WAVENUMBERS = math.sqrt(4184.0e23) / (2.0 * math.pi * 2.99792458e10)


def main():
    mol = Chem.AddHs(Chem.MolFromSmiles("O"))
    AllChem.EmbedMolecule(mol, randomSeed=7)
    props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props)
    ff.Minimize(maxIts=10000, forceTol=1e-8, energyTol=1e-14)
    for _ in range(5):
        ff.Minimize(maxIts=10000, forceTol=1e-10, energyTol=1e-16)
    pos = list(ff.Positions())
    n3 = len(pos)
    hess = np.zeros((n3, n3))
    for k in range(n3):
        plus = list(pos)
        plus[k] += STEP
        ff.CalcEnergy(plus)
        gp = np.array(ff.CalcGrad(plus))
        minus = list(pos)
        minus[k] -= STEP
        ff.CalcEnergy(minus)
        gm = np.array(ff.CalcGrad(minus))
        hess[k] = (gp - gm) / (2 * STEP)
    hess = 0.5 * (hess + hess.T)
    masses = [a.GetMass() for a in mol.GetAtoms()]
    weights = np.array([1.0 / math.sqrt(masses[i // 3]) for i in range(n3)])
    values = np.linalg.eigvalsh(hess * np.outer(weights, weights))
    print("elements", [a.GetSymbol() for a in mol.GetAtoms()], "masses", masses)
    print("coordinates", ", ".join(repr(v) for v in pos))
    print("wavenumbers", ", ".join("%.5f" % (math.copysign(math.sqrt(abs(v)), v) * TO_WAVENUMBERS)
                                    for v in values))


if __name__ == "__main__":
    main()
