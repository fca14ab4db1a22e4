#!/usr/bin/python3
"""Checks the name database's shipped heats of formation against a fresh analysis of the same molecules.

For each entry of data/Databases/Model/names.smi that points into an entry file (or the names given), the
molecule is made again as tools/make_name_entries.py makes it (the list's SMILES, the builder's anti torsions,
MMFF94) and run through the build's zq_make_name_entries, that is the builder's auto analysis (mechanics, PM3 in
MOPAC, HF/3-21G in psi4, properties) into a scratch folder; its PM3 heat of formation is compared with the
entry's T1_ENERGY. The heat-of-formation panel shows whole kJ/mol, so an entry more than 1 kJ/mol away from the
fresh value (or one the analysis refuses) fails the check.

Prints one row a molecule (name, entry and fresh kJ/mol, difference) and, with --report, writes them to that file.
Exit status: 0 all agree, 1 some differ or are refused, 77 when MOPAC or psi4 is not installed (CTest's skip).
Usage: tools/check_name_entries.py [--report <file>] <build folder> [name ...]
"""
import os
import re
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATABASE = os.path.join(ROOT, "data", "Databases", "Model")
HARTREE_KJ = 2625.50184  # the panel's factor
KCAL_KJ = 4.184
TOLERANCE_KJ = 1.0
SKIP = 77


def shipped_energies():
    """{name: T1_ENERGY in hartree or None} of every entry the index points at."""
    with open(os.path.join(DATABASE, "names.smi"), encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")]
    found, files = {}, {}
    for r in rows:
        if len(r) != 5:
            continue
        name, file, offset = r[1], r[3], int(r[4])
        if file not in files:
            with open(os.path.join(DATABASE, file), "rb") as f:
                files[file] = f.read()
        header = re.match(rb"ZQFRAME (\d+)\n", files[file][offset:offset + 32])
        if not header:
            found[name] = None
            continue
        frame = files[file][offset:offset + header.end() + int(header.group(1))].decode("utf-8", "replace")
        t1 = re.search(r"^property -1 n (\S+) T1_ENERGY ", frame, re.M)
        found[name] = float(t1.group(1)) if t1 else None
    return found


def main():
    args = sys.argv[1:]
    report = None
    if len(args) >= 2 and args[0] == "--report":
        report, args = args[1], args[2:]
    if not args:
        sys.exit(__doc__)
    missing = [p for p in ("mopac", "psi4") if not shutil.which(p)]
    try:
        import make_name_entries as entries
    except ImportError:
        missing.append("RDKit (python3-rdkit)")
    if missing:
        print("skipped: %s not installed; the check makes the molecules with RDKit and analyses them with MOPAC "
              "(PM3) and psi4 (HF/3-21G)" % " and ".join(missing))
        sys.exit(SKIP)
    build = os.path.abspath(args[0])
    shipped = shipped_energies()
    names = args[1:] or sorted(shipped)
    unknown = [n for n in names if n not in shipped]
    if unknown:
        sys.exit("no shipped entry: " + ", ".join(unknown))
    blocks, unembedded = entries.builder_blocks(names)
    with tempfile.TemporaryDirectory(prefix="zq_entry_check_") as scratch:
        out = entries.run_analyses(build, blocks, scratch, "check.zqf")
    fresh = {m.group(1): float(m.group(2)) * KCAL_KJ
             for m in re.finditer(r"^entry\t([^\t]+)\t(-?[0-9.]+) kcal/mol$", out, re.M)}
    rows, bad = [], []
    for name in names:
        old = shipped[name] * HARTREE_KJ if shipped[name] is not None else None
        new = fresh.get(name)
        if old is None or new is None:
            why = "no T1_ENERGY in the entry" if old is None else "refused" if name not in unembedded else "not embedded"
            rows.append("%s\t%s\t%s\t\t%s" % (name, "" if old is None else "%.2f" % old,
                                               "" if new is None else "%.2f" % new, why))
            bad.append(name)
            continue
        off = abs(new - old) > TOLERANCE_KJ
        rows.append("%s\t%.2f\t%.2f\t%+.2f\t%s" % (name, old, new, new - old, "off" if off else "ok"))
        if off:
            bad.append(name)
    head = "# name\tentry (kJ/mol)\tfresh analysis (kJ/mol)\tfresh - entry\tstatus"
    print(head)
    print("\n".join(rows))
    if report:
        with open(report + ".tmp", "w", encoding="utf-8") as f:
            f.write("# tools/check_name_entries.py: shipped T1_ENERGY against a fresh auto analysis (PM3 heat)\n")
            f.write(head + "\n" + "\n".join(rows) + "\n")
        os.replace(report + ".tmp", report)
    print("%d of %d entries within %.0f kJ/mol%s" % (len(names) - len(bad), len(names), TOLERANCE_KJ,
                                                       "; off: " + ", ".join(bad) if bad else ""))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
