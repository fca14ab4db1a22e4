#!/usr/bin/env python3
"""Writes a large one-model PDB entry made from 1UBQ: its header once, then copies of its chain (protein, TER,
waters) placed on a 5 x 5 x 4 grid 50 A apart (1UBQ spans 34 A, so no copy comes near another), until the
text reaches the requested size. The atoms are numbered anew; the copies take chain identifiers A-Z, a-z, 0-9
in turn (after 62 copies they repeat, each copy still ended by TER), and each identifier gets 1UBQ's HELIX and
SHEET records. MASTER is left out (its counts would be wrong). The same input and size give the same bytes.

The builder's download benchmark makes it at build time (model/shell/bench/pdb_download); the RDKit timing
(tools/bench_pdb_read_vs_rdkit.py) makes the same bytes.

Usage: python3 tools/make_ubiquitin_assembly.py 1UBQ.pdb OUT.pdb [BYTES]   (BYTES: at least this many, 5000000)
"""
import sys

CHAINS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
SPACING = 50.0
GRID = (5, 5, 4)


def set_column(line, index, char):
    return line[:index] + char + line[index + 1:] if len(line) > index and line[index] != " " else line


def assembly(text, min_bytes):
    lines = text.splitlines()
    header, secondary, protein, waters = [], [], [], []
    for line in lines:
        record = line[:6]
        if record in ("ATOM  ",):
            protein.append(line)
        elif record == "HETATM":
            waters.append(line)
        elif record in ("HELIX ", "SHEET "):
            secondary.append(line)
        elif record.strip() in ("TER", "END", "MASTER", "CONECT"):
            continue
        elif not protein:
            header.append(line)
    def size(copies):  # 80 columns and the newline a line
        return 81 * (len(header) + min(copies, len(CHAINS)) * len(secondary) + copies * (len(protein) + 1 + len(waters)) + 1)

    copies = 1
    while size(copies) < min_bytes:
        copies += 1
    if copies > GRID[0] * GRID[1] * GRID[2] or copies * (len(protein) + 1 + len(waters)) > 99999:
        sys.exit("the size asked for needs more copies than the grid or the atom numbers allow")

    out = list(header)
    for c in range(min(copies, len(CHAINS))):
        for line in secondary:
            for index in ((19, 31) if line.startswith("HELIX") else (21, 32, 49, 64)):
                line = set_column(line, index, CHAINS[c])
            out.append(line)
    serial = 0
    for c in range(copies):
        chain = CHAINS[c % len(CHAINS)]
        shift = (SPACING * (c % GRID[0]), SPACING * (c // GRID[0] % GRID[1]), SPACING * (c // (GRID[0] * GRID[1])))

        def moved(line):
            xyz = "".join("%8.3f" % (float(line[30 + 8 * k:38 + 8 * k]) + shift[k]) for k in range(3))
            return line[:6] + "%5d" % serial + line[11:21] + chain + line[22:30] + xyz + line[54:]

        for line in protein:
            serial += 1
            out.append(moved(line))
        serial += 1
        last = protein[-1]
        out.append(("TER   %5d      %s %s%s" % (serial, last[17:20], chain, last[22:27])).ljust(80))
        for line in waters:
            serial += 1
            out.append(moved(line))
    out.append("END".ljust(80))
    return "".join(line.ljust(80) + "\n" for line in out)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        text = assembly(f.read(), int(sys.argv[3]) if len(sys.argv) == 4 else 5000000)
    with open(sys.argv[2], "w", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
