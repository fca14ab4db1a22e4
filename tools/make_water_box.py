#!/usr/bin/env python3
"""Writes a gzip-compressed V2000 SD record of a box of water molecules for the cell-method tests and
benchmarks: waters on a cubic lattice at liquid density (0.0334 molecules per cubic angstrom) with random
orientations and small random shifts, so that no two atoms of different waters come closer than 2.2 A.

Usage: python3 tools/make_water_box.py N_WATERS SEED OUT.sdf.gz
Example: python3 tools/make_water_box.py 400 1 mechanics/nonbonded/tests/data/cell/water400.sdf.gz
"""
import gzip
import math
import random
import sys

DENSITY = 0.0334  # waters per cubic angstrom
R_OH = 0.9572     # angstrom
ANGLE = math.radians(104.52)
MIN_CONTACT = 2.2  # angstrom between atoms of different waters


def random_rotation(rng):
    # Uniform random rotation from a unit quaternion.
    u1, u2, u3 = rng.random(), rng.random(), rng.random()
    a = math.sqrt(1 - u1)
    b = math.sqrt(u1)
    q = (a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2),
         b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3))
    x, y, z, w = q
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def water(rng, centre):
    local = [(0.0, 0.0, 0.0),
             (R_OH * math.sin(ANGLE / 2), R_OH * math.cos(ANGLE / 2), 0.0),
             (-R_OH * math.sin(ANGLE / 2), R_OH * math.cos(ANGLE / 2), 0.0)]
    rot = random_rotation(rng)
    out = []
    for p in local:
        out.append(tuple(centre[i] + sum(rot[i][k] * p[k] for k in range(3)) for i in range(3)))
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    side = math.ceil(round(n ** (1.0 / 3.0), 9))
    spacing = (1.0 / DENSITY) ** (1.0 / 3.0)
    sites = [(i, j, k) for k in range(side) for j in range(side) for i in range(side)][:n]
    atoms = []
    for (i, j, k) in sites:
        for _ in range(100):
            centre = [spacing * c + rng.uniform(-0.2, 0.2) for c in (i, j, k)]
            w = water(rng, centre)
            if all(math.dist(p, q) >= MIN_CONTACT for p in w for q in atoms
                   if abs(p[0] - q[0]) < MIN_CONTACT and abs(p[1] - q[1]) < MIN_CONTACT
                   and abs(p[2] - q[2]) < MIN_CONTACT):
                break
        atoms.extend(w)
    # V3000, since boxes pass the 999 atoms of the V2000 counts line.
    lines = [f"water{n}", "  make_water_box.py", "", "  0  0  0     0  0            999 V3000",
             "M  V30 BEGIN CTAB", f"M  V30 COUNTS {len(atoms)} {2 * n} 0 0 0", "M  V30 BEGIN ATOM"]
    for idx, p in enumerate(atoms):
        element = "O" if idx % 3 == 0 else "H"
        lines.append(f"M  V30 {idx + 1} {element} {p[0]:.4f} {p[1]:.4f} {p[2]:.4f} 0")
    lines += ["M  V30 END ATOM", "M  V30 BEGIN BOND"]
    for w in range(n):
        o = 3 * w + 1
        lines.append(f"M  V30 {2 * w + 1} 1 {o} {o + 1}")
        lines.append(f"M  V30 {2 * w + 2} 1 {o} {o + 2}")
    lines += ["M  V30 END BOND", "M  V30 END CTAB", "M  END", "$$$$", ""]
    with gzip.open(sys.argv[3], "wt") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
