#!/usr/bin/python3
"""Times RDKit's MMFF94 energy and gradient on the molecules of SD files (the peer figure of the benchmark).

Usage: rdkit_mmff_timing.py [--energies OUT] FILE.sdf [...]   (Debian's /usr/bin/python3 with python3-rdkit)
Prints one line per file: name, molecules, atoms, milliseconds per pass (energy then gradient of every
molecule), with the non-bonded threshold beyond every molecule and interactions between fragments kept.
--energies OUT only writes "file index energy omitted" per molecule set up (index from 0 in the file,
kcal/mol), as mechanics/energy/bench/mmff_energy's ZQ_BENCH_ENERGIES does with its first three, and times
nothing. "omitted" is the torsion energy RDKit's force field leaves out: every torsion of the molecule with
RDKit's own parameters, less RDKit's torsion term. It is 0 but for molecules with more than 500 bonds between
atoms of two or more neighbours, whose torsions past the 1000th match of RDKit's substructure search are
missing (tools/README.md).
"""
import math
import sys
import time

from rdkit import Chem
from rdkit.Chem import AllChem  # noqa: F401  (registers the force fields)
from rdkit.ForceField import rdForceField  # noqa: F401
from rdkit.Chem import rdForceFieldHelpers


def prepare(path):
    fields = []
    for index, mol in enumerate(Chem.SDMolSupplier(path, removeHs=False, sanitize=True)):
        if mol is None:
            continue
        props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant='MMFF94')
        if props is None:
            continue
        ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0,
                                                           ignoreInterfragInteractions=False)
        pos = list(mol.GetConformer().GetPositions().flatten())
        fields.append((ff, pos, mol.GetNumAtoms(), index))
    return fields


def dihedral(p, i, j, k, m):
    a = [p[3 * j + c] - p[3 * i + c] for c in range(3)]
    b = [p[3 * k + c] - p[3 * j + c] for c in range(3)]
    d = [p[3 * m + c] - p[3 * k + c] for c in range(3)]

    def cross(u, v):
        return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]

    n1, n2 = cross(a, b), cross(b, d)
    x = sum(u * v for u, v in zip(n1, n2))
    y = sum(u * v for u, v in zip(cross(n1, n2), b)) / math.sqrt(sum(u * u for u in b))
    return math.atan2(y, x)


def omitted_torsions(mol, pos):
    """Every torsion i-j-k-l with RDKit's parameters, less the energy of RDKit's torsion term alone."""
    props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant='MMFF94')
    for term in ('Bond', 'Angle', 'StretchBend', 'Oop', 'VdW', 'Ele'):
        getattr(props, 'SetMMFF%sTerm' % term)(False)
    ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0,
                                                       ignoreInterfragInteractions=False)
    total = 0.0
    for bond in mol.GetBonds():
        j, k = bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()
        for i in (a.GetIdx() for a in mol.GetAtomWithIdx(j).GetNeighbors()):
            for m in (a.GetIdx() for a in mol.GetAtomWithIdx(k).GetNeighbors()):
                if i == k or m == j or i == m:
                    continue
                v = props.GetMMFFTorsionParams(mol, i, j, k, m)
                if not v:
                    continue
                phi = dihedral(pos, i, j, k, m)
                total += 0.5 * (v[1] * (1 + math.cos(phi)) + v[2] * (1 - math.cos(2 * phi)) +
                                v[3] * (1 + math.cos(3 * phi)))
    return total - ff.CalcEnergy(pos)


def main():
    args = sys.argv[1:]
    if args[:1] == ['--energies']:
        with open(args[1], 'w') as out:
            for path in args[2:]:
                mols = [m for m in Chem.SDMolSupplier(path, removeHs=False, sanitize=True)]
                for ff, pos, _, index in prepare(path):
                    out.write('%s %d %.6f %.6f\n' % (path.split('/')[-1], index, ff.CalcEnergy(pos),
                                                     omitted_torsions(mols[index], pos)))
        return
    for path in args:
        fields = prepare(path)
        atoms = sum(f[2] for f in fields)
        passes = 0
        start = time.perf_counter()
        while True:
            for ff, pos, _, _ in fields:
                ff.CalcEnergy(pos)
                ff.CalcGrad(pos)
            passes += 1
            elapsed = time.perf_counter() - start
            if elapsed > 2.0 and passes >= 3:
                break
        print('%s %d %d %.3f' % (path.split('/')[-1], len(fields), atoms, 1000.0 * elapsed / passes))


if __name__ == '__main__':
    main()
