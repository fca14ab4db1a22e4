#!/usr/bin/python3
"""Times RDKit's MMFF94 energy and gradient on the molecules of SD files (the peer figure of the benchmark).

Usage: rdkit_mmff_timing.py [--energies OUT] FILE.sdf [...]   (Debian's /usr/bin/python3 with python3-rdkit)
Prints one line per file: name, molecules, atoms, milliseconds per pass (energy then gradient of every
molecule), with the non-bonded threshold beyond every molecule and interactions between fragments kept.
--energies OUT only writes "file index energy" per molecule set up (index from 0 in the file, kcal/mol), as
mechanics/energy/bench/mmff_energy's ZQ_BENCH_ENERGIES does, and times nothing.
"""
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


def main():
    args = sys.argv[1:]
    if args[:1] == ['--energies']:
        with open(args[1], 'w') as out:
            for path in args[2:]:
                for ff, pos, _, index in prepare(path):
                    out.write('%s %d %.6f\n' % (path.split('/')[-1], index, ff.CalcEnergy(pos)))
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
