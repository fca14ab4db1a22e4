#!/usr/bin/env python3
"""Times RDKit's PDB reader (Chem.MolFromPDBBlock with its defaults: bonds by proximity, the standard residues'
bond orders, sanitised, hydrogens removed) on 1UBQ and on the 5 MB entry made from it by
tools/make_ubiquitin_assembly.py, the same bytes the builder's download benchmark reads with GetFromPDB, and
writes the figures with their origin for that benchmark (model/shell/bench/pdb_download/rdkit_pdb_reader.txt).
The median of the repeats counts; the text is read from memory, so no disk time is in it.

Usage: /usr/bin/python3 tools/bench_pdb_read_vs_rdkit.py [REPEATS]   (from the source root; 5 repeats)
"""
import datetime
import hashlib
import os
import platform
import statistics
import sys
import time

from rdkit import Chem, rdBase

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ubiquitin_assembly import assembly  # noqa: E402

SOURCE = "core/tests/data/pdb/1UBQ.pdb"
OUT = "model/shell/bench/pdb_download/rdkit_pdb_reader.txt"


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def time_reads(text, repeats):
    times, mol = [], None
    for _ in range(repeats):
        mol = None
        start = time.perf_counter()
        mol = Chem.MolFromPDBBlock(text)
        times.append((time.perf_counter() - start) * 1000.0)
    if mol is None:
        sys.exit("RDKit could not read the entry")
    return times, mol


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with open(SOURCE) as f:
        original = f.read()
    entries = [("1UBQ", original), ("1UBQ_assembly", assembly(original, 5000000))]
    load_before = os.getloadavg()
    rows = []
    for name, text in entries:
        data = text.encode()
        times, mol = time_reads(text, repeats)
        ms = statistics.median(times)
        rows.append("entry %s bytes %d sha256 %s atoms %d bonds %d ms %.1f ms_per_MB %.1f runs_ms %s" % (
            name, len(data), hashlib.sha256(data).hexdigest(), mol.GetNumAtoms(), mol.GetNumBonds(), ms,
            ms / (len(data) / 1e6), ",".join("%.1f" % t for t in times)))
    load_after = os.getloadavg()
    header = [
        "# RDKit's PDB reader (Chem.MolFromPDBBlock, defaults) on 1UBQ and the entry of",
        "# tools/make_ubiquitin_assembly.py (at least 5,000,000 bytes); median of %d reads from memory; MB = 10^6 bytes." % repeats,
        "# Made by tools/bench_pdb_read_vs_rdkit.py on %s UTC: RDKit %s, Python %s, %s," % (
            datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), rdBase.rdkitVersion, platform.python_version(),
            cpu_name()),
        "# load average %.2f before, %.2f after (the 1-minute figures)." % (load_before[0], load_after[0]),
    ]
    with open(OUT, "w") as f:
        f.write("\n".join(header + rows) + "\n")
    print("\n".join(header + rows))


if __name__ == "__main__":
    main()
