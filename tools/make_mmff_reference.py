#!/usr/bin/env python3
"""Makes the compact MMFF94 reference files of the set-up tests from the validation suite.

Reads the suite's mol2 files (atom names and partial charges), the trimmed OPTIMOL logs (every bond,
angle, stretch-bend, out-of-plane and torsion row with its types, class and parameters, and the section
totals), and for MMFF94 the 6-decimal geometries of MMFF94.mmd with the double-precision components of
MMFF94_bmin.log. Atom names of the logs are resolved to 1-based atom numbers through the mol2 names.

Usage: make_mmff_reference.py SUITE_DIR OUT_DIR
  SUITE_DIR holds halgren-suite/ and rdkit/MMFF_reference_logs.tgz.
Writes OUT_DIR/MMFF94_reference.txt.gz and OUT_DIR/MMFF94s_reference.txt.gz. Record lines:
  M name natoms            a molecule (SDF order)
  Q q1 q2 ...              mol2 partial charges
  B i j ti tj class kb r0
  A i j k ti tj tk class ka theta0
  S i j k ti tj tk class kba(i-j)
  O i j k l ti tj tk tl koop
  T i j k l ti tj tk tl class v1 v2 v3
  E bond angle stretchbend oop torsion   section totals of the trimmed log (0 when absent)
  X x y z ...              (MMFF94 only) the .mmd coordinates, 3 per atom
  C stretch bend stretchbend oop torsion  (MMFF94 only) double-precision BatchMin components
"""
import gzip
import io
import os
import re
import sys
import tarfile


def read_mol2(path):
    mols = []
    with open(path) as f:
        text = f.read()
    for block in text.split('@<TRIPOS>MOLECULE')[1:]:
        lines = block.split('\n')
        name = lines[1].strip()
        atoms = block.split('@<TRIPOS>ATOM')[1].split('@<TRIPOS>')[0].strip().split('\n')
        names, charges = [], []
        for a in atoms:
            p = a.split()
            names.append(p[1])
            charges.append(p[8])
        mols.append((name, names, charges))
    return mols


def parse_log(text):
    mols = {}
    for rec in text.split('****'):
        lines = [l for l in rec.split('\n')]
        body = [l for l in lines if l.strip()]
        if not body:
            continue
        name = body[0].strip()
        mols[name] = lines
    return mols


SECTIONS = {
    'B O N D   S T R E T C H I N G': 'B',
    'A N G L E   B E N D I N G': 'A',
    'S T R E T C H   B E N D I N G': 'S',
    'O U T - O F - P L A N E    B E N D I N G': 'O',
    'T O R S I O N A L': 'T',
}


def atom_index(token, names):
    return names.index(token) + 1


def convert_log(lines, names):
    out = []
    totals = {'B': 0.0, 'A': 0.0, 'S': 0.0, 'O': 0.0, 'T': 0.0}
    kind = None
    for l in lines:
        s = l.strip()
        if s in SECTIONS:
            kind = SECTIONS[s]
            continue
        m = re.match(r'TOTAL .* STRAIN ENERGY =\s+(\S+)', s)
        if m and kind:
            totals[kind] = float(m.group(1))
            kind = None
            continue
        if not kind or not s or s.startswith('-') or s[0] in 'IJ' and 'ATOM' not in s and len(s.split()) < 6:
            continue
        toks = re.sub(r'#\d+', '', s).split()
        try:
            if kind == 'B':
                i, j = atom_index(toks[0], names), atom_index(toks[1], names)
                ti, tj, cls = toks[2], toks[3], toks[4]
                out.append('B %d %d %s %s %s %s %s' % (i, j, ti, tj, cls, toks[9], toks[6]))
            elif kind in 'AS':
                i, j, k = (atom_index(t, names) for t in toks[0:3])
                ti, tj, tk, cls = toks[3:7]
                if kind == 'A':
                    out.append('A %d %d %d %s %s %s %s %s %s' % (i, j, k, ti, tj, tk, cls, toks[11], toks[8]))
                else:
                    out.append('S %d %d %d %s %s %s %s %s' % (i, j, k, ti, tj, tk, cls, toks[11]))
            elif kind == 'O':
                i, j, k, l4 = (atom_index(t, names) for t in toks[0:4])
                out.append('O %d %d %d %d %s %s %s %s %s' % (i, j, k, l4, toks[4], toks[5], toks[6], toks[7],
                                                           toks[10]))
            elif kind == 'T':
                i, j, k, l4 = (atom_index(t, names) for t in toks[0:4])
                out.append('T %d %d %d %d %s %s %s %s %s %s %s %s' % (i, j, k, l4, toks[4], toks[5], toks[6],
                                                                    toks[7], toks[8], toks[11], toks[12],
                                                                    toks[13]))
        except (ValueError, IndexError):
            continue  # header lines
    out.append('E %.4f %.4f %.4f %.4f %.4f' % (totals['B'], totals['A'], totals['S'], totals['O'], totals['T']))
    return out


def read_mmd(path):
    coords = {}
    with open(path) as f:
        lines = f.read().split('\n')
    i = 0
    while i < len(lines):
        m = re.match(r'\s*(\d+)\s+\[([^,\]]+),', lines[i])
        if not m:
            i += 1
            continue
        n, name = int(m.group(1)), m.group(2)
        xyz = []
        for a in lines[i + 1:i + 1 + n]:
            p = a.split()
            xyz += p[13:16]
        coords[name] = xyz
        i += n + 1
    return coords


def read_bmin(path):
    comps = {}
    name = None
    keys = ['Stretch', 'Bend', 'Stretch-bend', 'Out-of-Plane', 'Proper Torsion']
    with open(path) as f:
        for l in f:
            m = re.match(r'\s*\[([^,\]]+),\d+', l)
            if m:
                name = m.group(1)
                comps[name] = {}
                continue
            m = re.match(r'\s*(Stretch|Bend|Proper Torsion|Out-of-Plane|Stretch-bend)\s*=\s*(\S+)', l)
            if m and name:
                comps[name][m.group(1)] = float(m.group(2).replace('D', 'E'))
    return {n: [c.get(k, 0.0) for k in keys] for n, c in comps.items()}


def main():
    suite, out_dir = sys.argv[1], sys.argv[2]
    hs = os.path.join(suite, 'halgren-suite')
    with tarfile.open(os.path.join(suite, 'rdkit', 'MMFF_reference_logs.tgz')) as tar:
        logs = {m.name.split('/')[-1]: tar.extractfile(m).read().decode() for m in tar.getmembers() if m.isfile()}
    for variant in ('MMFF94', 'MMFF94s'):
        mol2 = read_mol2(os.path.join(hs, variant + '_hypervalent.mol2'))
        log = parse_log(logs[variant + '_reference.log'])
        coords = read_mmd(os.path.join(hs, 'MMFF94.mmd')) if variant == 'MMFF94' else {}
        bmin = read_bmin(os.path.join(hs, 'MMFF94_bmin.log')) if variant == 'MMFF94' else {}
        buf = io.StringIO()
        buf.write('# %s reference: types, classes and parameters of every term (trimmed OPTIMOL log),\n' % variant)
        buf.write('# mol2 charges%s. Made by tools/make_mmff_reference.py.\n' %
                  (', .mmd coordinates and BatchMin components' if variant == 'MMFF94' else ''))
        for name, names, charges in mol2:
            buf.write('M %s %d\n' % (name, len(names)))
            buf.write('Q %s\n' % ' '.join(charges))
            for line in convert_log(log[name], names):
                buf.write(line + '\n')
            if name in coords:
                buf.write('X %s\n' % ' '.join(coords[name]))
            if name in bmin:
                buf.write('C %s\n' % ' '.join('%.12g' % v for v in bmin[name]))
        with gzip.open(os.path.join(out_dir, variant + '_reference.txt.gz'), 'wt', compresslevel=9) as f:
            f.write(buf.getvalue())


if __name__ == '__main__':
    main()
