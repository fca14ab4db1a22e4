#!/usr/bin/python3
"""Times RDKit's MMFF94 or MMFF94s minimisation of the molecules of an SD file (the peer figure of the
optimisation benchmarks).

Usage: rdkit_opt_timing.py [--variant MMFF94s] [--rows OUT] [--iterations] FILE.sdf[.gz] FORCE_TOL [ENERGIES]
(Debian's /usr/bin/python3 with python3-rdkit)
Each molecule: MMFF properties and force field (non-bonded threshold beyond every molecule, interactions
between fragments kept), then Minimize(maxIts=100000, forceTol=FORCE_TOL). Set-up and minimisation are timed
apart; reading the file is timed as read_s. With ENERGIES (the suite's reference table: name and energy after
a line of dashes) it also counts the molecules ending within 0.001 kcal/mol of their reference. --rows writes
a line per molecule: name, result, final energy and (with --iterations, found after the timing as the least
maxIts that converges from the same start) the BFGS iterations.
Prints key=value lines: molecules, skipped, read_s, setup_s, minimise_s, total_s, not_converged, matched.
"""
import argparse
import gzip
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


def read_molecules(path):
    if path.endswith('.gz'):
        with gzip.open(path, 'rb') as f:
            return list(Chem.ForwardSDMolSupplier(f, removeHs=False, sanitize=True))
    return list(Chem.SDMolSupplier(path, removeHs=False, sanitize=True))


def force_field(mol, props):
    ff = rdForceFieldHelpers.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=1000.0,
                                                       ignoreInterfragInteractions=False)
    ff.Initialize()
    return ff


def iterations(mol, props, force_tol):
    """The least maxIts with which the minimisation from the molecule's start converges (BFGS steps are
    the same whatever the limit, so this is the number of iterations the full run took)."""
    def converges(its):
        start = Chem.Mol(mol)  # each trial from the same start; the minimisation moves the atoms
        return force_field(start, props).Minimize(maxIts=its, forceTol=force_tol) == 0

    lo, hi = 0, 1
    while not converges(hi):
        lo, hi = hi, 2 * hi
        if hi > 100000:
            return -1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if converges(mid):
            hi = mid
        else:
            lo = mid
    return hi


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--variant', default='MMFF94', choices=['MMFF94', 'MMFF94s'])
    parser.add_argument('--rows')
    parser.add_argument('--iterations', action='store_true')
    parser.add_argument('sdf')
    parser.add_argument('force_tol', type=float)
    parser.add_argument('energies', nargs='?')
    args = parser.parse_args()
    want = reference_energies(args.energies) if args.energies else {}
    RDLogger.DisableLog('rdApp.*')
    start = time.perf_counter()
    molecules = read_molecules(args.sdf)
    read = time.perf_counter() - start
    skipped = sum(1 for m in molecules if m is None)
    setup = minimise = 0.0
    not_converged = matched = done = 0
    rows = []
    for mol in molecules:
        if mol is None:
            continue
        start = time.perf_counter()
        props = rdForceFieldHelpers.MMFFGetMoleculeProperties(mol, mmffVariant=args.variant)
        if props is None:
            skipped += 1
            continue
        start_mol = Chem.Mol(mol) if args.iterations else None  # the minimisation moves mol's atoms
        ff = force_field(mol, props)
        mid = time.perf_counter()
        result = ff.Minimize(maxIts=100000, forceTol=args.force_tol)
        end = time.perf_counter()
        setup += mid - start
        minimise += end - mid
        done += 1
        not_converged += result != 0
        name = mol.GetProp('_Name').strip()
        energy = ff.CalcEnergy()
        if name in want and abs(energy - want[name]) <= 1e-3:
            matched += 1
        rows.append((start_mol, props, name, result, energy))
    if args.rows:
        with open(args.rows, 'w') as out:
            for start_mol, props, name, result, energy in rows:
                its = iterations(start_mol, props, args.force_tol) if args.iterations else -1
                out.write('%s %d %.10f %d\n' % (name, result, energy, its))
    print('molecules=%d' % done)
    print('skipped=%d' % skipped)
    print('read_s=%.3f' % read)
    print('setup_s=%.3f' % setup)
    print('minimise_s=%.3f' % minimise)
    print('total_s=%.3f' % (setup + minimise))
    print('not_converged=%d' % not_converged)
    if want:
        print('matched=%d' % matched)


if __name__ == '__main__':
    main()
