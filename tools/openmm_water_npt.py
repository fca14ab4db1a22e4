#!/usr/bin/python3
"""OpenMM's volume fluctuation of a 216-water box at 300 K and 1 atm, the peer figure of the H_NPT water box.

216 rigid TIP3P waters (OpenMM's amber14 files) in a periodic cube, Lennard-Jones cut at 9 A and switched from
7.5 A as our box runs, electrostatics by OpenMM's reaction field at the same cut-off (our list driver sums plain
Coulomb within the cut-off); Langevin middle integrator at 2 fs (friction 1/ps) with the Monte Carlo barostat (a
trial every 25 steps), CPU platform. 20 ps to equilibrate, then 100 ps sampled every 25 steps: the mean volume,
the relative fluctuation sigma(V)/<V> and the isothermal compressibility sigma(V)^2 / (kT <V>).

Written to the data folder: openmm_water_npt.txt (one line of figures after a comment header).

Usage: /usr/bin/python3 tools/openmm_water_npt.py mechanics/dynamics/tests/data
"""
import os
import sys

import numpy as np
from openmm import LangevinMiddleIntegrator, MonteCarloBarostat, Platform, Vec3, unit
from openmm.app import CutoffPeriodic, ForceField, HBonds, Modeller, Simulation, Topology

T = 300.0  # K
P = 1.0  # atm
DT = 0.002  # ps
EVERY = 25
EQUILIBRATE = 10000
SAMPLE = 50000
SEED = 2026


def main():
    out = sys.argv[1]
    ff = ForceField("amber14/tip3p.xml")
    modeller = Modeller(Topology(), [])
    modeller.addSolvent(ff, model="tip3p", numAdded=216)
    system = ff.createSystem(modeller.topology, nonbondedMethod=CutoffPeriodic,
                             nonbondedCutoff=0.9 * unit.nanometer, constraints=HBonds, rigidWater=True)
    for force in system.getForces():
        if force.__class__.__name__ == "NonbondedForce":
            force.setUseSwitchingFunction(True)
            force.setSwitchingDistance(0.75 * unit.nanometer)
    system.addForce(MonteCarloBarostat(P * unit.atmosphere, T * unit.kelvin, EVERY))
    integrator = LangevinMiddleIntegrator(T * unit.kelvin, 1.0 / unit.picosecond, DT * unit.picosecond)
    integrator.setRandomNumberSeed(SEED)
    sim = Simulation(modeller.topology, system, integrator, Platform.getPlatformByName("CPU"),
                     {"Threads": "2"})
    sim.context.setPositions(modeller.positions)
    sim.minimizeEnergy()
    sim.context.setVelocitiesToTemperature(T * unit.kelvin, SEED)
    sim.step(EQUILIBRATE)
    volume = []
    for _ in range(SAMPLE // EVERY):
        sim.step(EVERY)
        box = sim.context.getState().getPeriodicBoxVectors()
        volume.append(box[0][0] * box[1][1] * box[2][2] / unit.angstrom ** 3)
    v = np.array(volume)
    kt = 1.380649e-23 * T  # J
    kappa = v.var() * 1e-30 / (kt * v.mean()) * 101325.0  # 1/atm
    line = f"{v.mean():.1f} {v.std() / v.mean():.5f} {kappa:.3e}"
    print(line)
    with open(os.path.join(out, "openmm_water_npt.txt"), "w") as f:
        f.write("# OpenMM 7.7 (CPU), 216 rigid TIP3P waters, 300 K, 1 atm, LJ cut at 9 A switched from 7.5 A, reaction\n"
                "# field; Langevin middle 2 fs, Monte Carlo barostat every 25 steps; 20 ps, then 100 ps sampled every\n"
                "# 25 steps. Made by tools/openmm_water_npt.py.\n"
                "# mean volume (A^3), sigma(V)/<V>, isothermal compressibility (1/atm)\n")
        f.write(line + "\n")


if __name__ == "__main__":
    main()
