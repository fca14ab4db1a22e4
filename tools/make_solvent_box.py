#!/usr/bin/env python3
"""Writes an engine input (input.cur format) of a cubic box of small molecules with 1-4 pairs (methanol or
ethane) for periodic runs: copies on a cubic lattice filling the box at the liquid density, randomly turned
and shifted, so that no two atoms of different molecules come closer than 2.0 A. The templates are
MMFF94-relaxed conformers (RDKit 2022.09, MMFFOptimizeMolecule), centred, with atoms in the order the
engine's atom grouping keeps (a heavy atom followed by its hydrogens).

Usage: python3 tools/make_solvent_box.py methanol|ethane N_PER_SIDE SEED "KEYWORDS" OUT.cur
The keywords may hold {edge}, replaced by the box edge (for example "PBC USE_MASA_NB CUBE={edge}").
Example: python3 tools/make_solvent_box.py methanol 3 1 "MMFF94 PBC USE_MASA_NB CUBE={edge} VDW=3.5 VDW2=4.5" box.cur
"""
import math
import random
import sys

AVOGADRO = 0.6022140857  # molecules per (g/cm3 / (g/mol)) per cubic angstrom
MIN_CONTACT = 2.0  # angstrom between atoms of different molecules

TEMPLATES = {
    # element, x, y, z; bonds 1-based
    "methanol": {
        "density": 0.791, "mass": 32.042,
        "atoms": [("C", -0.3712, -0.0015, 0.0005), ("H", -0.4937, -0.1567, 1.0752),
                  ("H", -1.1175, -0.5905, -0.5378), ("H", -0.5002, 1.0560, -0.2428),
                  ("O", 0.9211, -0.4237, -0.3944), ("H", 1.5615, 0.1164, 0.0993)],
        "bonds": [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6)],
    },
    "ethane": {
        "density": 0.546, "mass": 30.069,  # liquid near its boiling point
        "atoms": [("C", -0.7516, 0.0811, -0.0128), ("H", -1.2006, -0.6098, -0.7325),
                  ("H", -1.0232, 1.1015, -0.2993), ("H", -1.1772, -0.1246, 0.9739),
                  ("C", 0.7516, -0.0811, 0.0128), ("H", 1.0232, -1.1015, 0.2993),
                  ("H", 1.2006, 0.6098, 0.7325), ("H", 1.1772, 0.1245, -0.9739)],
        "bonds": [(1, 2), (1, 3), (1, 4), (1, 5), (5, 6), (5, 7), (5, 8)],
    },
}


def random_rotation(rng):
    # Uniform random rotation from a unit quaternion.
    u1, u2, u3 = rng.random(), rng.random(), rng.random()
    a, b = math.sqrt(1 - u1), math.sqrt(u1)
    x, y, z, w = (a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2),
                  b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3))
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def image_distance(p, q, edge):
    s = 0.0
    for k in range(3):
        d = p[k] - q[k]
        d -= edge * round(d / edge)
        s += d * d
    return math.sqrt(s)


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in TEMPLATES:
        sys.exit(__doc__)
    t = TEMPLATES[sys.argv[1]]
    side = int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]))
    count = side ** 3
    edge = (count * t["mass"] / (t["density"] * AVOGADRO)) ** (1.0 / 3.0)
    edge = round(edge, 3)
    step = edge / side
    placed = []  # per molecule, its atom positions
    for i in range(side):
        for j in range(side):
            for k in range(side):
                for _ in range(1000):
                    rot = random_rotation(rng)
                    centre = [(n + 0.5) * step + rng.uniform(-0.2, 0.2) for n in (i, j, k)]
                    atoms = [tuple(centre[r] + sum(rot[r][c] * a[1 + c] for c in range(3)) for r in range(3))
                             for a in t["atoms"]]
                    if all(image_distance(p, q, edge) >= MIN_CONTACT for other in placed for q in other
                           for p in atoms):
                        break
                else:
                    sys.exit("no room for molecule %d" % len(placed))
                placed.append(atoms)
    na = len(t["atoms"])
    with open(sys.argv[5], "w") as out:
        out.write(sys.argv[4].replace("{edge}", "%.3f" % edge) + "\n")
        out.write("%d %s molecules in a %.3f A box\n\n" % (count, sys.argv[1], edge))
        for atoms in placed:
            for (element, *_), p in zip(t["atoms"], atoms):
                out.write("%-2s %12.6f %12.6f %12.6f\n" % (element, p[0], p[1], p[2]))
        out.write("END\nBONDS\n")
        for m in range(count):
            for a, b in t["bonds"]:
                out.write("%d %d 1\n" % (m * na + a, m * na + b))
        out.write("END\n")


if __name__ == "__main__":
    main()
