#!/usr/bin/env python3
"""Relaxes a water box (tools/make_water_box.py) in a fixed cubic box with ZQMech's default periodic method and
with USE_MASA_NB, and sums the electrostatic energy of each relaxed geometry three ways: each atom pair in its
own nearest image (what the default method sums), each pair of waters in the one image of their oxygens, and
the lattice (Ewald) sum of OpenMM's PME with the same MMFF94 water charges (O -0.86, H +0.43), corrected for
MMFF94's 0.05 A buffer. The default method's figure departs from the lattice sum when waters about half an edge
apart are seen in pieces, one atom pair in one image and the next in another.

Usage: python3 tools/liquid_box_electrostatics.py ZQMECH N_WATERS SEED
Needs numpy and OpenMM (Debian: python3-numpy, python3-simtk).
Example: python3 tools/liquid_box_electrostatics.py build-rel/bin/ZQMech 64 3
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import openmm as mm
import openmm.unit as unit

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import bench_scaling  # noqa: E402  (read_box, write_input)

COULOMB = 332.0716            # kcal/mol A / e^2, MMFF94's
OPENMM_COULOMB = 332.0637     # OpenMM's, in the same units
BUFFER = 0.05                 # A, MMFF94's electrostatic buffer
BOHR = 0.529177210903         # A; the archive writes bohr
CHARGE = {8: -0.86, 1: 0.43}


def relaxed(engine, folder, keywords, atoms):
    """Energy, electrostatic sum as printed, and the relaxed geometry (A) of one job."""
    bench_scaling.write_input(os.path.join(folder, "input.cur"), keywords, atoms)
    subprocess.run([engine, f"*PATH*{folder}/?NAME?box", "-u", "-i", "input.cur", "-o", "output"], cwd=folder,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = open(os.path.join(folder, "archive"), errors="replace").read().splitlines()
    at = lines.index("GEOMETRY")
    z, xyz = [], []
    for line in lines[at + 1:]:
        w = line.split()
        if len(w) != 4:
            break
        z.append(int(w[0]))
        xyz.append([float(v) * BOHR for v in w[1:]])
    energy = float(lines[[k for k, l in enumerate(lines) if l.startswith("ENERGY")][0] + 1].split()[0])
    return energy, np.array(z), np.array(xyz)


def per_atom_image(xyz, q, edge):
    e = 0.0
    water = np.arange(len(q)) // 3
    for i in range(len(q) - 1):
        d = xyz[i] - xyz[i + 1:]
        d -= edge * np.round(d / edge)
        r = np.sqrt((d * d).sum(1))
        other = water[i + 1:] != water[i]
        e += (COULOMB * q[i] * q[i + 1:][other] / (r[other] + BUFFER)).sum()
    return e


def per_water_image(xyz, q, edge, buffer=BUFFER):
    x, c = xyz.reshape(-1, 3, 3), q.reshape(-1, 3)
    e = 0.0
    for a in range(len(x) - 1):
        shift = edge * np.round((x[a, 0] - x[a + 1:, 0]) / edge)
        d = x[a][None, :, None, :] - (x[a + 1:][:, None, :, :] + shift[:, None, None, :])
        r = np.sqrt((d * d).sum(-1))
        e += (COULOMB * c[a][None, :, None] * c[a + 1:][:, None, :] / (r + buffer)).sum()
    return e


def lattice_sum(xyz, q, edge):
    system = mm.System()
    force = mm.NonbondedForce()
    force.setNonbondedMethod(mm.NonbondedForce.PME)
    force.setCutoffDistance(0.49 * edge / 10.0)
    force.setEwaldErrorTolerance(1e-6)
    for charge in q:
        system.addParticle(1.0)
        force.addParticle(charge, 0.1, 0.0)
    for o in range(0, len(q), 3):
        for a, b in ((o, o + 1), (o, o + 2), (o + 1, o + 2)):
            force.addException(a, b, 0.0, 0.1, 0.0)
    system.addForce(force)
    system.setDefaultPeriodicBoxVectors(mm.Vec3(edge / 10, 0, 0), mm.Vec3(0, edge / 10, 0),
                                        mm.Vec3(0, 0, edge / 10))
    context = mm.Context(system, mm.VerletIntegrator(0.001), mm.Platform.getPlatformByName("Reference"))
    context.setPositions(xyz / 10.0)
    e = context.getState(getEnergy=True).getPotentialEnergy().value_in_unit(unit.kilocalorie_per_mole)
    # The buffer shortens only close pairs: its share is taken with whole waters in one image.
    return e * COULOMB / OPENMM_COULOMB + per_water_image(xyz, q, edge) - per_water_image(xyz, q, edge, 0.0)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    engine, waters, seed = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="zq_liquid_") as scratch:
        box = os.path.join(scratch, "box.sdf.gz")
        edge = float(subprocess.run([sys.executable, os.path.join(TOOLS, "make_water_box.py"), str(waters), seed,
                                     box], check=True, capture_output=True, text=True).stdout.split("=")[1])
        atoms = bench_scaling.read_box(box)
        print(f"{waters} waters, CUBE={edge}; kcal/mol")
        for label, extra in (("default", ""), ("USE_MASA_NB", " USE_MASA_NB")):
            folder = os.path.join(scratch, label)
            os.makedirs(folder)
            keywords = f"OPT MMFF94 PBC CUBE={edge} DEFUNITS=KCAL POSTSOLVENT=NONE{extra}"
            energy, z, xyz = relaxed(engine, folder, keywords, atoms)
            q = np.array([CHARGE[k] for k in z])
            atom, whole, ewald = per_atom_image(xyz, q, edge), per_water_image(xyz, q, edge), lattice_sum(xyz, q,
                                                                                                           edge)
            print(f"{label:12s} relaxed {energy:10.1f} ({energy / waters:6.1f} per water); electrostatics of that "
                  f"geometry: atom pairs' own images {atom:9.1f}, whole waters' images {whole:9.1f}, lattice sum "
                  f"{ewald:9.1f}")


if __name__ == "__main__":
    main()
