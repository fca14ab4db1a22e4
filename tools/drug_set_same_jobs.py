#!/usr/bin/python3
"""Checks that a change left every one-process-per-start job of the drug set where it was, file by file.

Usage: drug_set_same_jobs.py BEFORE AFTER
BEFORE, AFTER: job folders written by tools/drug_set_jobs.py and each run by one build's engine:
    ZQMech "*PATH*DIR/NAME/?NAME?NAME" -u -i input.cur -o output
Every folder must be in both; its archive, property archive (proparc), ret_code and output must be byte for
byte the same, apart from the lines giving times (the output's CPU and wall times, the property archive's
MECH_CPUTIME). Prints the number of folders and each difference; exit 1 on any.
"""
import os
import sys

FILES = ('archive', 'proparc', 'ret_code', 'output')
TIME_LINES = (b'  Mechanics CPU Time :', b'  Mechanics Wall Time:', b'PROP VALUE MECH_CPUTIME_')


def text(path):
    try:
        with open(path, 'rb') as f:
            lines = f.read().split(b'\n')
    except FileNotFoundError:
        return None
    return [line for line in lines if not line.startswith(TIME_LINES)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    before, after = sys.argv[1], sys.argv[2]
    names_b = {n for n in os.listdir(before) if os.path.isdir(os.path.join(before, n))}
    names_a = {n for n in os.listdir(after) if os.path.isdir(os.path.join(after, n))}
    misses = []
    if names_b != names_a:
        misses.append('folders differ: %s' % sorted(names_b ^ names_a))
    for name in sorted(names_b & names_a):
        for f in FILES:
            b, a = text(os.path.join(before, name, f)), text(os.path.join(after, name, f))
            if b is None and a is None:
                continue
            if b is None or a is None:
                misses.append('%s/%s: only in %s' % (name, f, 'after' if b is None else 'before'))
            elif b != a:
                line = next((k for k, (x, y) in enumerate(zip(b, a)) if x != y), min(len(b), len(a)))
                misses.append('%s/%s: differs from line %d' % (name, f, line + 1))
    print('%d job folders; %d files differ' % (len(names_b & names_a), len(misses)))
    for m in misses:
        print('MISS ' + m)
    sys.exit(1 if misses else 0)


if __name__ == '__main__':
    main()
