#!/usr/bin/python3
"""Times RDKit's MMFF94 energy and gradient on the molecules of SD files (the peer figure of the benchmark).

Usage: rdkit_mmff_timing.py FILE.sdf [...]   (Debian's /usr/bin/python3 with python3-rdkit)
Prints one line per file: name, molecules, atoms, milliseconds per pass (energy then gradient of every
molecule), with the non-bonded threshold beyond every molecule and interactions between fragments kept.
"""
import sys
import time

from rdkit import Chem
from rdkit.Chem import AllChem  # noqa: F401  (registers the force fields)
from rdkit.ForceField import rdForceField  # noqa: F401
from rdkit.Chem import rdForceFieldHelpers


def prepare(path):
    fields = []
    for mol in Chem.SDMolSupplier(path, removeHs=False, sanitize=True):
        if mol is None:
            continue
        props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant='MMFF94')
        if props is None:
            continue
        ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0,
                                                           ignoreInterfragInteractions=False)
        pos = list(mol.GetConformer().GetPositions().flatten())
        fields.append((ff, pos, mol.GetNumAtoms()))
    return fields


def main():
    for path in sys.argv[1:]:
        fields = prepare(path)
        atoms = sum(f[2] for f in fields)
        passes = 0
        start = time.perf_counter()
        while True:
            for ff, pos, _ in fields:
                ff.CalcEnergy(pos)
                ff.CalcGrad(pos)
            passes += 1
            elapsed = time.perf_counter() - start
            if elapsed > 2.0 and passes >= 3:
                break
        print('%s %d %d %.3f' % (path.split('/')[-1], len(fields), atoms, 1000.0 * elapsed / passes))


if __name__ == '__main__':
    main()
