#!/usr/bin/python3
"""Compares this project's drug-set minimisations with RDKit's, start by start.

Usage: drug_set_compare.py OURS ROWS FREQ [TABLE]
OURS: the driver benchmark's rows (ZQ_OPT_BENCH_ENERGIES: name, result, energy, cycles, largest gradient,
gradient and Hessian evaluations); ROWS: tools/rdkit_opt_timing.py --rows (name, result, energy, BFGS
iterations); FREQ: the benchmark's rows of "OPT FREQ" runs started from our final geometries
(ZQ_OPT_BENCH_FINAL_SDF, then ZQ_DRUG_SET), whose last column is the lowest eigenvalue of the analytic
Hessian besides the six of smallest magnitude (rigid-body motions).
Prints the share of starts whose final energies agree within 0.001 kcal/mol, cycle and evaluation figures
beside RDKit's iterations, and every other start with both energies and whether our end point is a true
local minimum (no eigenvalue below -0.01 kcal/mol/A^2 but the six). TABLE receives the per-start rows.
"""
import statistics
import sys


AGREE = 1e-3        # kcal/mol
NEGATIVE = -1e-2    # kcal/mol/A^2: below this an eigenvalue is a real negative curvature


def rows(path):
    out = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if w:
                out[w[0]] = w[1:]
    return out


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    ours, theirs, freq = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[3])
    names = [k for k in ours if k in theirs]
    agree, others, table = 0, [], []
    for name in names:
        o, t = ours[name], theirs[name]
        e_ours, e_theirs = float(o[1]), float(t[1])
        ok = abs(e_ours - e_theirs) <= AGREE
        agree += ok
        table.append('%-28s %2s %16.6f %5s %5s %5s   %2s %16.6f %5s' %
                     (name, o[0], e_ours, o[2], o[4], o[5], t[0], e_theirs, t[2]))
        if not ok:
            others.append((name, e_ours, e_theirs, o[0]))
    cycles = [int(ours[k][2]) for k in names]
    grads = [int(ours[k][4]) for k in names]
    its = [int(theirs[k][2]) for k in names]
    print('starts=%d agree=%d (%.1f %%) results_not_0=%d' %
          (len(names), agree, 100.0 * agree / len(names), sum(1 for k in names if ours[k][0] != '0')))
    print('ours: cycles median %g max %d, gradient evaluations median %g max %d' %
          (statistics.median(cycles), max(cycles), statistics.median(grads), max(grads)))
    print('RDKit: BFGS iterations median %g max %d' % (statistics.median(its), max(its)))
    print('starts ending elsewhere (ours, RDKit, difference, lowest internal Hessian eigenvalue at ours):')
    not_minima = 0
    for name, e_ours, e_theirs, result in others:
        low = float(freq[name][6]) if name in freq and freq[name][0] == '0' else float('nan')
        minimum = low > NEGATIVE  # false for nan
        not_minima += not minimum
        print('  %-28s %14.6f %14.6f %+10.4f  %+.4f %s' %
              (name, e_ours, e_theirs, e_ours - e_theirs, low, 'minimum' if minimum else 'NOT A MINIMUM'))
    print('not_minima=%d' % not_minima)
    if len(sys.argv) == 5:
        with open(sys.argv[4], 'w') as f:
            f.write('# name result energy cycles gradient_evals hessian_evals | rdkit: result energy iterations\n')
            f.write('\n'.join(table) + '\n')


if __name__ == '__main__':
    main()
