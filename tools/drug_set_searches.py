#!/usr/bin/python3
"""Runs systematic conformer searches on the first starts of the drug set, and compares two such runs file by file.

Usage:
  drug_set_searches.py run ZQMECH OUTDIR [COUNT]   (Debian's /usr/bin/python3 with python3-rdkit)
      writes the first start of each of the first COUNT (default 40) molecules of
      mechanics/driver/tests/data/drug_set.sdf.gz as a job folder (tools/drug_set_jobs.py) with the keywords
      KEYWORDS and runs ZQMECH in each, three at a time:
          ZQMECH "*PATH*OUTDIR/NAME/?NAME?NAME" -u -i input.cur -o output
  drug_set_searches.py same BEFORE AFTER
      every file under every job folder (archive, output, proparc, ret_code, the kept conformers' folders ...)
      must be in both runs and byte for byte the same, apart from the lines giving times. Prints the number of
      folders and files compared and each difference; exit 1 on any.
The seed is fixed (RAND_SEED=1), so two runs of one build write the same files.
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
DRUG_SET = os.path.join(HERE, '..', 'mechanics', 'driver', 'tests', 'data', 'drug_set.sdf.gz')
KEYWORDS = ('MMFF94 SEARCHMETHOD=SYST MAXCONFS=20 CONFSEXAMINED=200 LONGVDW POSTSOLVENT=NONE SKIPPROP '
            'RAND_SEED=1')
TIME_LINES = (b'  Mechanics CPU Time :', b'  Mechanics Wall Time:', b'PROP VALUE MECH_CPUTIME_')
TIMEOUT = 1800  # s a search


def run(program, out, count):
    names = subprocess.run([sys.executable, os.path.join(HERE, 'drug_set_jobs.py'), DRUG_SET, out, KEYWORDS],
                           check=True, capture_output=True, text=True).stdout.split()
    keep = [n for n in names if n.endswith('_1')][:count]  # a molecule's starts are NAME_1, NAME_2, ...
    for extra in set(names) - set(keep):
        folder = os.path.join(out, extra)
        os.remove(os.path.join(folder, 'input.cur'))
        os.rmdir(folder)
    names = keep

    def one(name):
        folder = os.path.join(out, name)
        words = [program, '*PATH*%s/?NAME?%s' % (folder, name), '-u', '-i', 'input.cur', '-o', 'output']
        try:
            code = subprocess.run(words, cwd=folder, timeout=TIMEOUT, capture_output=True).returncode
        except subprocess.TimeoutExpired:
            code = 'timeout'
        return '%s %s' % (name, code)

    with ThreadPoolExecutor(3) as pool:
        for line in pool.map(one, names):
            print(line, flush=True)


def files(top):
    found = set()
    for root, _, names in os.walk(top):
        for n in names:
            found.add(os.path.relpath(os.path.join(root, n), top))
    return found


def text(path):
    with open(path, 'rb') as f:
        return [line for line in f.read().split(b'\n') if not line.startswith(TIME_LINES)]


def same(before, after):
    fb, fa = files(before), files(after)
    misses = ['only in %s: %s' % ('before' if p in fb else 'after', p) for p in sorted(fb ^ fa)]
    for p in sorted(fb & fa):
        b, a = text(os.path.join(before, p)), text(os.path.join(after, p))
        if b != a:
            line = next((k for k, (x, y) in enumerate(zip(b, a)) if x != y), min(len(b), len(a)))
            misses.append('%s: differs from line %d' % (p, line + 1))
    folders = {p.split(os.sep)[0] for p in fb & fa}
    print('%d job folders, %d files; %d differ' % (len(folders), len(fb & fa), len(misses)))
    for m in misses:
        print('MISS ' + m)
    return 1 if misses else 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == 'run' and len(sys.argv) <= 5:
        run(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
            int(sys.argv[4]) if len(sys.argv) == 5 else 40)
    elif len(sys.argv) == 4 and sys.argv[1] == 'same':
        sys.exit(same(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
