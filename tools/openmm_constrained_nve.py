#!/usr/bin/python3
"""OpenMM's energy behaviour with bonds to hydrogen constrained, for the SHAKE/RATTLE comparison.

The AMBER99 molecules of tools/make_amber_openmm_trajectories.py (the same System: amber99 bonded terms,
our Lennard-Jones digits and 18th-power buffer, no charges, our masses) with every bond to hydrogen held by
OpenMM's constraints (tolerance 1e-8), from the velocities of the <name>_md.cur jobs projected onto the
constraints; a plain Verlet integrator at 2 fs runs 100 ps on the Reference platform. Sampled every 10 steps:
sigma(Etot)/sigma(KE) and the least-squares drift of the total energy (kcal/mol/ns).

Written to the data folder: openmm_constrained_nve.txt, one line per molecule: name, degrees of freedom,
ratio, drift.

Usage: /usr/bin/python3 tools/openmm_constrained_nve.py mechanics/dynamics/tests/data/amber
"""
import os
import sys

import numpy as np
from openmm import Platform, Vec3, VerletIntegrator, unit
from openmm.app import GromacsTopFile, HBonds, NoCutoff, Simulation
from rdkit import Chem

from make_amber_openmm_trajectories import KJ, NAMES, SOURCE, abundant_masses, add_buffer18, our_vdw, use_our_vdw

DT = 0.002  # ps
STEPS = 50000
EVERY = 10


def job_velocities(path):
    """The BEGINVELOCITY block of a job (angstrom/ps)."""
    rows, inside = [], False
    with open(path) as f:
        for line in f:
            if line.startswith("BEGINVELOCITY"):
                inside = True
            elif line.startswith("END") and inside:
                break
            elif inside:
                rows.append([float(c) for c in line.split()])
    return rows


def main():
    out = sys.argv[1]
    masses, vdw = abundant_masses(), our_vdw()
    lines = ["# OpenMM 7.7 (Reference), AMBER99 without charges, bonds to hydrogen constrained (1e-8), Verlet at",
             "# 2 fs for 100 ps, sampled every 10 steps; made by tools/openmm_constrained_nve.py.",
             "# name, degrees of freedom, sigma(Etot)/sigma(KE), drift of Etot (kcal/mol/ns)"]
    for name in NAMES:
        mol = Chem.MolFromMolFile(os.path.join(SOURCE, f"{name}.sdf"), removeHs=False, sanitize=False)
        x = mol.GetConformer().GetPositions()
        mass = [masses[a.GetAtomicNum()] for a in mol.GetAtoms()]
        top = GromacsTopFile(os.path.join(SOURCE, f"{name}.top"), includeDir="/usr/share/gromacs/top")
        system = top.createSystem(nonbondedMethod=NoCutoff, constraints=HBonds, removeCMMotion=False)
        for k, mk in enumerate(mass):
            system.setParticleMass(k, mk)
        use_our_vdw(system, os.path.join(SOURCE, f"{name}.top"), vdw)
        add_buffer18(system)
        integrator = VerletIntegrator(DT)
        integrator.setConstraintTolerance(1e-8)
        sim = Simulation(top.topology, system, integrator, Platform.getPlatformByName("Reference"))
        sim.context.setPositions([Vec3(*(p / 10.0)) for p in x] * unit.nanometer)
        v = job_velocities(os.path.join(out, f"{name}_md.cur"))
        sim.context.setVelocities([Vec3(*(np.array(vk) / 10.0)) for vk in v] * unit.nanometer / unit.picosecond)
        sim.context.applyConstraints(1e-8)
        sim.context.applyVelocityConstraints(1e-8)
        total, kinetic = [], []
        for _ in range(STEPS // EVERY):
            sim.step(EVERY)
            s = sim.context.getState(getEnergy=True)
            ke = s.getKineticEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ
            kinetic.append(ke)
            total.append(ke + s.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ)
        t = np.arange(len(total)) * EVERY * DT * 1e-3
        drift = np.polyfit(t, total, 1)[0]
        dof = 3 * len(mass) - system.getNumConstraints()
        lines.append(f"{name} {dof} {np.std(total) / np.std(kinetic):.6f} {drift:.6f}")
        print(lines[-1], flush=True)
    with open(os.path.join(out, "openmm_constrained_nve.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
