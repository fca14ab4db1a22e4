#!/usr/bin/env python3
"""Writes a gzip-compressed V3000 SD record of a cubic box of water molecules for the cell-method tests and
benchmarks, and prints the box edge as the periodic keyword ("CUBE=18.63" for 216 waters). The edge holds the
waters at liquid density (0.0334 molecules per cubic angstrom); the waters sit on a cubic lattice in that box
(a random choice of sites when N is not a cube), randomly turned and shifted. Every water is placed or the
script stops with an error: no two atoms of different waters come closer than the contact rule, measured
between periodic images too (O-O at least 2.5 A, any pair with a hydrogen at least 1.5 A).

Usage: python3 tools/make_water_box.py N_WATERS SEED OUT.sdf.gz
Example: python3 tools/make_water_box.py 400 1 mechanics/driver/tests/data/cell/water400.sdf.gz
"""
import gzip
import math
import os
import random
import sys

DENSITY = 0.0334  # waters per cubic angstrom
R_OH = 0.9572     # angstrom
ANGLE = math.radians(104.52)
MIN_OO = 2.5      # angstrom between oxygens of different waters
MIN_H = 1.5       # angstrom between a hydrogen and any atom of another water
TRIES = 2000      # placements tried per water before giving up
SHIFT = 0.3       # angstrom, largest random shift of a water from its lattice site


def box_edge(n):
    return (n / DENSITY) ** (1.0 / 3.0)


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
    return [tuple(centre[i] + sum(rot[i][k] * p[k] for k in range(3)) for i in range(3)) for p in local]


class PeriodicGrid:
    """Placed atoms in cells of at least MIN_OO, searched with the minimum image of a cubic box."""

    def __init__(self, edge):
        self.edge = edge
        self.cells = max(1, int(edge // MIN_OO))
        self.size = edge / self.cells
        self.atoms = {}

    def _cell(self, p):
        return tuple(int(math.floor(c / self.size)) % self.cells for c in p)

    def clashes(self, p, is_oxygen):
        ci = self._cell(p)
        reach = range(-1, 2) if self.cells >= 3 else range(self.cells)
        seen = set()
        for dx in reach:
            for dy in reach:
                for dz in reach:
                    key = ((ci[0] + dx) % self.cells, (ci[1] + dy) % self.cells, (ci[2] + dz) % self.cells)
                    if key in seen:
                        continue
                    seen.add(key)
                    for q, q_oxygen in self.atoms.get(key, ()):
                        d2 = 0.0
                        for a, b in zip(p, q):
                            d = a - b
                            d -= self.edge * round(d / self.edge)
                            d2 += d * d
                        limit = MIN_OO if (is_oxygen and q_oxygen) else MIN_H
                        if d2 < limit * limit:
                            return True
        return False

    def add(self, p, is_oxygen):
        self.atoms.setdefault(self._cell(p), []).append((p, is_oxygen))


def place_waters(n, rng):
    edge = box_edge(n)
    side = math.ceil(round(n ** (1.0 / 3.0), 9))
    spacing = edge / side
    sites = [(i, j, k) for k in range(side) for j in range(side) for i in range(side)]
    if len(sites) > n:
        sites = sorted(rng.sample(sites, n), key=lambda s: (s[2], s[1], s[0]))
    grid = PeriodicGrid(edge)
    atoms = []
    for number, (i, j, k) in enumerate(sites, 1):
        for _ in range(TRIES):
            centre = [spacing * (c + 0.5) + rng.uniform(-SHIFT, SHIFT) for c in (i, j, k)]
            w = water(rng, centre)
            if not any(grid.clashes(p, a == 0) for a, p in enumerate(w)):
                break
        else:
            sys.exit(f"make_water_box.py: water {number} of {n} could not be placed in {TRIES} tries "
                     f"(box edge {edge:.2f} A)")
        for a, p in enumerate(w):
            grid.add(p, a == 0)
        atoms.extend(w)
    return edge, atoms


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        n = int(sys.argv[1])
        seed = int(sys.argv[2])
    except ValueError:
        sys.exit(__doc__)
    if n < 1:
        sys.exit("make_water_box.py: N_WATERS must be at least 1")
    edge, atoms = place_waters(n, random.Random(seed))
    # V3000, since boxes pass the 999 atoms of the V2000 counts line.
    lines = [f"water{n}", "  make_water_box.py", f"CUBE={edge:.2f}", "  0  0  0     0  0            999 V3000",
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
    out = sys.argv[3]
    tmp = out + ".tmp"
    with gzip.open(tmp, "wt") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out)
    print(f"CUBE={edge:.2f}")


if __name__ == "__main__":
    main()
