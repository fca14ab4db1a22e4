#!/usr/bin/python3
"""Makes the graphics step's reference for water: the builder's two graphics jobs (the box its core computes:
the atoms' bounding box with a margin) and psi4's own values on that grid: HF/3-21G (Cartesian functions)
HOMO and LUMO, total density and electrostatic potential from psi4's cubeprop (its potential task given the
fitting basis psi4's density-fitted SCF would build; without one psi4 1.3.2 crashes). psi4 is run directly, not
through ZQGraf.

    /usr/bin/python3 tools/make_graphics_reference.py outside/sibling/tests/data
"""
import math
import os
import subprocess
import sys
import tempfile

BOHR_PER_ANGSTROM = 1.8897259885789233
MARGIN = 4.0   # bohr
SPACING = 0.3  # bohr
SAMPLE = 53    # every 53rd grid point is kept


def read_water(path):
    atoms = []
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines[3:]:
        if line.strip() == "END":
            break
        w = line.split()
        atoms.append((w[0], float(w[1]), float(w[2]), float(w[3])))
    return atoms


def job_box(atoms):
    lo = [min(a[1 + c] for a in atoms) * BOHR_PER_ANGSTROM for c in range(3)]
    hi = [max(a[1 + c] for a in atoms) * BOHR_PER_ANGSTROM for c in range(3)]
    origin = [lo[c] - MARGIN for c in range(3)]
    counts = [int(math.ceil((hi[c] - lo[c] + 2 * MARGIN) / SPACING)) + 1 for c in range(3)]
    # The overage psi4 needs to cover that box (ZQGraf asks psi4 for the same).
    overage = [max(MARGIN, lo[c] - origin[c] + 1e-6, origin[c] + (counts[c] - 1) * SPACING - hi[c] + 1e-6)
               for c in range(3)]
    return origin, counts, overage


def write_jobs(out, origin, counts):
    head = "ZQGRAPHICS 1\nkind %s\nmargin %.1f\nspacing %.2f\norigin %.6f %.6f %.6f\ncounts %d %d %d\n"
    box = tuple(origin) + tuple(counts)
    with open(os.path.join(out, "water_orbitals.job"), "w") as f:
        f.write(head % (("orbitals", MARGIN, SPACING) + box))
        f.write("orbital HOMO mo_homo.cube\norbital LUMO mo_lumo.cube\nend\n")
    with open(os.path.join(out, "water_potential.job"), "w") as f:
        f.write(head % (("potential", MARGIN, SPACING) + box))
        f.write("density density.cube\npotential potential.cube\nend\n")


def psi4_input(atoms, after):
    geometry = "\n".join("%s %.6f %.6f %.6f" % a for a in atoms)
    return f"""memory 500 mb
molecule {{
0 1
{geometry}
units angstrom
symmetry c1
no_reorient
no_com
}}
set basis 3-21G
set reference rhf
set scf_type pk
set puream false
set e_convergence 1e-10
set d_convergence 1e-8
E, wfn = energy('scf', return_wfn=True)
{after}"""


def run_psi4(work, name, text):
    with open(os.path.join(work, name + ".dat"), "w") as f:
        f.write(text)
    subprocess.run(["psi4", "-n", "1", name + ".dat", name + ".out"], cwd=work, check=True)


def psi4_values(atoms, overage, work):
    run_psi4(work, "cubes", psi4_input(atoms, f"""set cubeprop_tasks ['orbitals', 'density', 'esp']
set cubeprop_orbitals [5, 6]
set cubic_grid_spacing [{SPACING}, {SPACING}, {SPACING}]
set cubic_grid_overage [{overage[0]!r}, {overage[1]!r}, {overage[2]!r}]
wfn.set_basisset('DF_BASIS_SCF', core.BasisSet.build(wfn.molecule(), 'DF_BASIS_SCF', '', 'JKFIT', '3-21G'))
cubeprop(wfn)
"""))
    cubes = {}
    for key, name in (("homo", "Psi_a_5_5-A.cube"), ("lumo", "Psi_a_6_6-A.cube"), ("density", "Dt.cube"),
                      ("potential", "ESP.cube")):
        with open(os.path.join(work, name)) as f:
            lines = f.read().splitlines()
        natoms = int(lines[2].split()[0])
        header = lines[2:6]
        cubes[key] = (header, " ".join(lines[6 + natoms:]).split())
    header = cubes["density"][0]
    return header, cubes


def main(out):
    atoms = read_water(os.path.join(out, "water.in"))
    origin, counts, overage = job_box(atoms)
    write_jobs(out, origin, counts)
    with tempfile.TemporaryDirectory() as work:
        header, cubes = psi4_values(atoms, overage, work)
    keys = ("homo", "lumo", "density", "potential")
    total = len(cubes["density"][1])
    assert all(len(cubes[k][1]) == total for k in keys)
    with open(os.path.join(out, "water_graphics_psi4.txt"), "w") as f:
        f.write("# psi4 1.3.2 HF/3-21G water (water.in geometry): the cube grid (bohr) psi4 places for the jobs\n")
        f.write("# water_orbitals.job and water_potential.job, then the points whose index is a multiple of %d:\n"
                % SAMPLE)
        f.write("# index, HOMO, LUMO (bohr^-3/2), total density (e/bohr^3), potential (hartree/e), all from\n")
        f.write("# cubeprop\n")
        for line in header:
            f.write(line.strip() + "\n")
        for p in range(0, total, SAMPLE):
            f.write("%d %s\n" % (p, " ".join(cubes[k][1][p] for k in keys)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "outside/sibling/tests/data")
