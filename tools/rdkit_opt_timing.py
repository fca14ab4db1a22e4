#!/usr/bin/python3
"""Times RDKit's MMFF94 minimisation of the molecules of an SD file (the peer figure of the optimisation
benchmark).

Usage: rdkit_opt_timing.py FILE.sdf FORCE_TOL [ENERGIES]   (Debian's /usr/bin/python3 with python3-rdkit)
Each molecule: MMFF94 properties and force field (non-bonded threshold beyond every molecule, interactions
between fragments kept), then Minimize(maxIts=100000, forceTol=FORCE_TOL). Set-up and minimisation are timed
apart, reading the file is not. With ENERGIES (the suite's reference table: name and energy after a line of
dashes) it also counts the molecules ending within 0.001 kcal/mol of their reference.
Prints key=value lines: molecules, skipped, setup_s, minimise_s, total_s, not_converged, matched.
"""
import sys
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import rdForceFieldHelpers
from rdkit.ForceField import rdForceField  # noqa: F401  (registers the force-field classes)


def reference_energies(path):
    out = {}
    body = False
    with open(path) as f:
        for line in f:
            if line.startswith('-----'):
                body = True
                continue
            fields = line.split()
            if body and len(fields) >= 2:
                try:
                    out[fields[0]] = float(fields[1])
                except ValueError:
                    pass
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    path, force_tol = sys.argv[1], float(sys.argv[2])
    want = reference_energies(sys.argv[3]) if len(sys.argv) > 3 else {}
    RDLogger.DisableLog('rdApp.*')
    molecules = [m for m in Chem.SDMolSupplier(path, removeHs=False, sanitize=True)]
    skipped = sum(1 for m in molecules if m is None)
    setup = minimise = 0.0
    not_converged = matched = done = 0
    for mol in molecules:
        if mol is None:
            continue
        start = time.perf_counter()
        props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant='MMFF94')
        if props is None:
            skipped += 1
            continue
        ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0,
                                                           ignoreInterfragInteractions=False)
        ff.Initialize()
        mid = time.perf_counter()
        result = ff.Minimize(maxIts=100000, forceTol=force_tol)
        end = time.perf_counter()
        setup += mid - start
        minimise += end - mid
        done += 1
        not_converged += result != 0
        name = mol.GetProp('_Name').strip()
        if name in want and abs(ff.CalcEnergy() - want[name]) <= 1e-3:
            matched += 1
    print('molecules=%d' % done)
    print('skipped=%d' % skipped)
    print('setup_s=%.3f' % setup)
    print('minimise_s=%.3f' % minimise)
    print('total_s=%.3f' % (setup + minimise))
    print('not_converged=%d' % not_converged)
    if want:
        print('matched=%d' % matched)


if __name__ == '__main__':
    main()
