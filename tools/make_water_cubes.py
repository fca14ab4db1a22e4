#!/usr/bin/env python3
"""Water's HOMO, LUMO, total density and electrostatic potential as Gaussian cube files, by psi4 (HF/3-21G),
stored gzipped under core/tests/data/cubes/ for the surface tests.

psi4 1.3.2's cubeprop writes the orbital and density cubes; its ESP task crashes, so the potential is taken at
the density cube's points with oeprop's GRID_ESP and written as a cube on the same grid.
Run: python3 tools/make_water_cubes.py  (needs /usr/bin/psi4)."""
import gzip
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "core", "tests", "data", "cubes")

PSI_INPUT = r"""
molecule water {
0 1
O  0.000000  0.000000  0.117300
H  0.000000  0.757200 -0.469200
H  0.000000 -0.757200 -0.469200
units angstrom
no_com
no_reorient
symmetry c1
}
set basis 3-21G
set scf_type pk
set cubeprop_tasks ['orbitals', 'density']
set cubeprop_orbitals [5, 6]
set cubic_grid_spacing [0.3, 0.3, 0.3]
set cubic_grid_overage [5.0, 5.0, 5.0]
e, wfn = energy('scf', return_wfn=True)
cubeprop(wfn)

# The potential at every point of the density cube, z fastest, as the cube lists its values.
with open('Dt.cube') as f:
    lines = f.readlines()
natoms, ox, oy, oz = lines[2].split()[:4]
natoms = abs(int(natoms))
origin = [float(ox), float(oy), float(oz)]
axes = [lines[3 + k].split() for k in range(3)]
counts = [int(a[0]) for a in axes]
steps = [[float(v) for v in a[1:4]] for a in axes]
bohr_to_angstrom = 0.52917721067
with open('grid.dat', 'w') as g:
    for i in range(counts[0]):
        for j in range(counts[1]):
            for k in range(counts[2]):
                p = [origin[c] + i * steps[0][c] + j * steps[1][c] + k * steps[2][c] for c in range(3)]
                # grid.dat is read in the molecule's input units (angstrom here)
                g.write('%.10f %.10f %.10f\n' % tuple(v * bohr_to_angstrom for v in p))
oeprop(wfn, 'GRID_ESP')
values = [float(line) for line in open('grid_esp.dat')]
with open('ESP.cube', 'w') as f:
    f.write('Electrostatic potential of water, psi4 oeprop GRID_ESP on the Dt.cube grid.\n')
    f.write('Property: ESP [hartree/e].\n')
    f.writelines(lines[2:6 + natoms])
    for start in range(0, len(values), counts[2]):
        row = values[start:start + counts[2]]
        for r in range(0, len(row), 6):
            f.write(' '.join('%12.5E' % v for v in row[r:r + 6]) + '\n')
"""

FILES = {"Psi_a_5_5-A.cube": "water_homo.cube.gz", "Psi_a_6_6-A.cube": "water_lumo.cube.gz",
         "Dt.cube": "water_density.cube.gz", "ESP.cube": "water_potential.cube.gz"}


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="water_cubes_")
    try:
        with open(os.path.join(work, "water.in"), "w") as f:
            f.write(PSI_INPUT)
        subprocess.run(["psi4", "-n", "2", "water.in", "water.out"], cwd=work, check=True)
        for src, dst in FILES.items():
            with open(os.path.join(work, src), "rb") as f, gzip.GzipFile(os.path.join(OUT, dst), "wb", 9, mtime=0) as g:
                g.write(f.read())
            print("wrote", dst)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
