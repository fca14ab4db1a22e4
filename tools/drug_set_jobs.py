#!/usr/bin/python3
"""Writes one ZQMech job folder per start of an SD file (the drug set), for the one-process-per-start
benchmark.

Usage: drug_set_jobs.py FILE.sdf[.gz] OUTDIR [KEYWORDS]   (Debian's /usr/bin/python3 with python3-rdkit)
OUTDIR/<name>/input.cur holds the keywords line (default "OPT MMFF94S LONGVDW POSTSOLVENT=NONE"), the name,
the total charge and multiplicity 1, the atoms with their coordinates as in the SD file and the Kekulé bonds.
Prints the folder names, one a line, in file order.
"""
import gzip
import os
import sys

from rdkit import Chem, RDLogger


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    path, out = sys.argv[1], sys.argv[2]
    keywords = sys.argv[3] if len(sys.argv) == 4 else 'OPT MMFF94S LONGVDW POSTSOLVENT=NONE'
    RDLogger.DisableLog('rdApp.*')
    stream = gzip.open(path, 'rb') if path.endswith('.gz') else open(path, 'rb')
    with stream:
        for mol in Chem.ForwardSDMolSupplier(stream, removeHs=False, sanitize=True):
            if mol is None:
                sys.exit('unreadable record in %s' % path)
            Chem.Kekulize(mol, clearAromaticFlags=True)
            name = mol.GetProp('_Name').strip()
            conf = mol.GetConformer()
            lines = [keywords, name, '%d 1' % Chem.GetFormalCharge(mol)]
            for atom in mol.GetAtoms():
                p = conf.GetAtomPosition(atom.GetIdx())
                lines.append('%-2s %12.6f %12.6f %12.6f' % (atom.GetSymbol(), p.x, p.y, p.z))
            lines += ['END', 'BONDS']
            for bond in mol.GetBonds():
                lines.append('%d %d %d' % (bond.GetBeginAtomIdx() + 1, bond.GetEndAtomIdx() + 1,
                                           int(bond.GetBondTypeAsDouble())))
            lines.append('END')
            folder = os.path.join(out, name)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, 'input.cur'), 'w') as f:
                f.write('\n'.join(lines) + '\n')
            print(name)


if __name__ == '__main__':
    main()
