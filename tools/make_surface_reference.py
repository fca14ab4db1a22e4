#!/usr/bin/python3
"""Area and enclosed volume of water's iso-surfaces by scikit-image's marching cubes (Lewiner), the reference the
core's surface tests compare with. Reads the stored psi4 cubes (tools/make_water_cubes.py) and writes
core/tests/data/cubes/water_surfaces_skimage.txt: file, iso value, area (bohr^2), volume (bohr^3).
An iso value below zero takes the surface where the field falls below it (an orbital's negative phase).
Run with Debian's python3-skimage: /usr/bin/python3 tools/make_surface_reference.py"""
import gzip
import os

import numpy as np
import skimage
from skimage import measure

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "core", "tests", "data", "cubes")
CASES = [("water_homo.cube.gz", 0.05), ("water_homo.cube.gz", -0.05), ("water_lumo.cube.gz", 0.05),
         ("water_lumo.cube.gz", -0.05), ("water_density.cube.gz", 0.002), ("water_density.cube.gz", 0.02)]


def read_cube(path):
    with gzip.open(path, "rt") as f:
        lines = f.readlines()
    natoms = abs(int(lines[2].split()[0]))
    counts, steps = [], []
    for k in range(3):
        words = lines[3 + k].split()
        counts.append(int(words[0]))
        steps.append(float(words[1 + k]))  # the stored grids are orthogonal
    values = np.array(" ".join(lines[6 + natoms:]).split(), dtype=float)
    return values.reshape(counts), steps


def volume(verts, faces):
    a, b, c = verts[faces[:, 0]], verts[faces[:, 1]], verts[faces[:, 2]]
    return abs(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


def main():
    out = ["# file iso area_bohr2 volume_bohr3  (scikit-image %s marching_cubes, Lewiner)" % skimage.__version__]
    for name, iso in CASES:
        field, steps = read_cube(os.path.join(DATA, name))
        if iso < 0:
            field, level = -field, -iso
        else:
            level = iso
        verts, faces, _, _ = measure.marching_cubes(field, level, spacing=tuple(steps))
        out.append("%s %g %.6f %.6f" % (name, iso, measure.mesh_surface_area(verts, faces), volume(verts, faces)))
    with open(os.path.join(DATA, "water_surfaces_skimage.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out))


if __name__ == "__main__":
    main()
