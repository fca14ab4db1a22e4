#!/usr/bin/python3
"""OpenMM trajectories of the AMBER99 test molecules for the dynamics comparison.

For each molecule of tools/make_amber_gromacs_reference.py (its SD file and kept GROMACS topology in the
data folder): OpenMM 7.7's GromacsTopFile builds the System from the topology (amber99.ff, charges 0, so
bonded terms and Lennard-Jones with amber99's 1-4 scaling, no cut-off; sigma and epsilon are set from our
data/params.AMBER99, which keeps parm99's digits, and the 18th-power buffer of our 6-12 form is added as a
custom pair force), the masses are set to the most
abundant isotopes of data/params.MASS (the masses of our dynamics set-up), and the starting velocities are
Maxwell-Boltzmann at 300 K with the total and the angular momentum taken out. A CustomIntegrator runs the
velocity-Verlet steps of our multi-step start: four steps of a quarter time step, then full steps of 0.5 fs,
200 steps in all, on the Reference platform (double precision).

Written to the data folder: <name>_md.cur, the dynamics job of the molecule with its velocities
(BEGINVELOCITY), and amber99_openmm_md.txt with the positions (angstrom) and the total energy (kcal/mol)
after the 200 steps.

Usage: /usr/bin/python3 tools/make_amber_openmm_trajectories.py mechanics/dynamics/tests/data/amber
       (needs python3-simtk and rdkit; the topologies and SD files come from
       mechanics/forcefield/tests/data/amber)
"""
import math
import os
import random
import sys

import numpy as np
from openmm import CustomBondForce, CustomIntegrator, NonbondedForce, Platform, Vec3, unit
from openmm.app import GromacsTopFile, NoCutoff, Simulation
from rdkit import Chem

from make_amber_gromacs_reference import GRO_TYPES

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "mechanics", "forcefield", "tests", "data", "amber")
MASS_FILE = os.path.join(HERE, "..", "data", "params.MASS")
PARAMS_FILE = os.path.join(HERE, "..", "data", "params.AMBER99")
FUDGE_LJ = 0.5  # amber99's 1-4 scale of Lennard-Jones
NAMES = ["ethanol", "acetic_acid", "benzene", "dipeptide"]
KEYWORDS = "DYNAMICS AMBER99 NVE TIME_STEP=0.5 LONGVDW NOSYMTRY DEFUNITS=KCAL POSTSOLVENT=NONE"
DT = 0.0005  # ps
STEPS = 200
KJ = 4.184
R_GAS = 8.314462618e-3  # kJ/mol/K


def abundant_masses():
    """Mass of the most abundant isotope by atomic number (the A = 0 entry of the mass file)."""
    masses, z = {}, None
    with open(MASS_FILE) as f:
        for line in f:
            cols = line.split()
            if not cols or cols[0] == "#":
                continue
            if cols[0] == "0":
                z = int(cols[1])
            elif cols[0] == "1" and cols[1] == "0" and z is not None:
                masses[z] = float(cols[2])
    return masses


def start_velocities(mass, x, rng):
    """Maxwell-Boltzmann velocities (angstrom/ps) at 300 K without total or angular momentum, rounded to
    the digits written into the job."""
    m = np.array(mass)
    v = np.array([[rng.gauss(0.0, math.sqrt(R_GAS * 300.0 / mk)) * 10.0 for _ in range(3)] for mk in m])
    v -= (m[:, None] * v).sum(0) / m.sum()
    c = (m[:, None] * x).sum(0) / m.sum()
    d = x - c
    inertia = sum(mk * (np.dot(dk, dk) * np.eye(3) - np.outer(dk, dk)) for mk, dk in zip(m, d))
    w = np.linalg.solve(inertia, sum(mk * np.cross(dk, vk) for mk, dk, vk in zip(m, d, v)))
    v -= np.cross(w, d)
    return np.array([[float(f"{c:.12f}") for c in vk] for vk in v])


def our_vdw():
    """R*/2 (angstrom) and eps (kcal/mol) by AMBER type from data/params.AMBER99, aliases resolved."""
    table, alias, section = {}, {}, None
    with open(PARAMS_FILE) as f:
        for line in f:
            cols = line.split("#")[0].split()
            if not cols:
                continue
            if cols[0] in ("$BEGIN", "$END"):
                section = cols[1] if cols[0] == "$BEGIN" else None
            elif section == "NONBON":
                table[cols[0]] = (float(cols[1]), float(cols[2]))
            elif section == "VDWALIAS":
                for other in cols[1:]:
                    alias[other] = cols[0]
    return lambda t: table[alias.get(t, t)]


def use_our_vdw(system, top_file, vdw):
    """Lennard-Jones parameters of the atoms and of the 1-4 pairs from our parameter file (the GROMACS port
    rounds sigma and epsilon in other digits)."""
    types = []
    with open(top_file) as f:
        section = None
        for line in f:
            cols = line.split()
            if cols and cols[0] == "[":
                section = cols[1]
            elif section == "atoms" and cols:
                types.append({v: k for k, v in GRO_TYPES.items()}.get(cols[1], cols[1]))
    nb = next(f for f in system.getForces() if isinstance(f, NonbondedForce))
    lj = []
    for k, t in enumerate(types):
        half, eps = vdw(t)
        lj.append((2.0 * half * 2.0 ** (-1.0 / 6.0) / 10.0, eps * KJ))
        q = nb.getParticleParameters(k)[0]
        nb.setParticleParameters(k, q, lj[-1][0], lj[-1][1])
    for k in range(nb.getNumExceptions()):
        i, j, q, _, eps = nb.getExceptionParameters(k)
        if eps.value_in_unit(unit.kilojoule_per_mole) != 0.0:
            nb.setExceptionParameters(k, i, j, q, 0.5 * (lj[i][0] + lj[j][0]),
                                      FUDGE_LJ * math.sqrt(lj[i][1] * lj[j][1]))


def add_buffer18(system):
    """Our 6-12 pair form carries a repulsive buffer eps/30 (R*/r)^18 beside Lennard-Jones (R* the pair's
    minimum distance), scaled like the pair: every pair that Lennard-Jones reaches gets it, the 1-4 pairs
    at amber99's fudgeLJ."""
    nb = next(f for f in system.getForces() if isinstance(f, NonbondedForce))
    params = [nb.getParticleParameters(k) for k in range(nb.getNumParticles())]
    scaled = {}
    for k in range(nb.getNumExceptions()):
        i, j, _, _, eps = nb.getExceptionParameters(k)
        scaled[(min(i, j), max(i, j))] = eps.value_in_unit(unit.kilojoule_per_mole)
    buffer = CustomBondForce("b*(rm/r)^18")
    buffer.addPerBondParameter("b")
    buffer.addPerBondParameter("rm")
    for i in range(len(params)):
        for j in range(i + 1, len(params)):
            si, ei = params[i][1].value_in_unit(unit.nanometer), params[i][2].value_in_unit(unit.kilojoule_per_mole)
            sj, ej = params[j][1].value_in_unit(unit.nanometer), params[j][2].value_in_unit(unit.kilojoule_per_mole)
            eps = scaled.get((i, j), math.sqrt(ei * ej))
            if eps == 0.0:
                continue
            buffer.addBond(i, j, [eps / 30.0, 2.0 ** (1.0 / 6.0) * 0.5 * (si + sj)])
    system.addForce(buffer)


def integrator():
    """Velocity Verlet with a quarter step for the first four steps."""
    it = CustomIntegrator(DT)
    it.addGlobalVariable("k", 0.0)
    it.addGlobalVariable("h", 0.0)
    it.addComputeGlobal("h", "dt*select(step(3.5-k), 0.25, 1)")
    it.addUpdateContextState()
    it.addComputePerDof("v", "v+0.5*h*f/m")
    it.addComputePerDof("x", "x+h*v")
    it.addComputePerDof("v", "v+0.5*h*f/m")
    it.addComputeGlobal("k", "k+1")
    return it


def main():
    out = sys.argv[1]
    masses = abundant_masses()
    vdw = our_vdw()
    rng = random.Random(11)
    lines = ["# AMBER99 dynamics in vacuum from OpenMM 7.7 (Reference platform), 200 velocity-Verlet steps of",
             "# 0.5 fs after four quarter steps; made by tools/make_amber_openmm_trajectories.py.",
             "# M name atoms; X positions (angstrom) after the last step; E total energy (kcal/mol)."]
    for name in NAMES:
        mol = Chem.MolFromMolFile(os.path.join(SOURCE, f"{name}.sdf"), removeHs=False, sanitize=False)
        x = mol.GetConformer().GetPositions()
        mass = [masses[a.GetAtomicNum()] for a in mol.GetAtoms()]
        v = start_velocities(mass, x, rng)
        top = GromacsTopFile(os.path.join(SOURCE, f"{name}.top"), includeDir="/usr/share/gromacs/top")
        system = top.createSystem(nonbondedMethod=NoCutoff, removeCMMotion=False)
        for k, mk in enumerate(mass):
            system.setParticleMass(k, mk)
        use_our_vdw(system, os.path.join(SOURCE, f"{name}.top"), vdw)
        add_buffer18(system)
        sim = Simulation(top.topology, system, integrator(), Platform.getPlatformByName("Reference"))
        sim.context.setPositions([Vec3(*(p / 10.0)) for p in x] * unit.nanometer)
        sim.context.setVelocities([Vec3(*(vk / 10.0)) for vk in v] * unit.nanometer / unit.picosecond)
        sim.step(STEPS)
        state = sim.context.getState(getPositions=True, getEnergy=True)
        pos = state.getPositions(asNumpy=True).value_in_unit(unit.angstrom)
        total = (state.getKineticEnergy() + state.getPotentialEnergy()).value_in_unit(unit.kilojoule_per_mole) / KJ

        job = [KEYWORDS, name, ""]
        job += [f"{a.GetSymbol()} {p[0]:.4f} {p[1]:.4f} {p[2]:.4f}" for a, p in zip(mol.GetAtoms(), x)]
        job += ["END", "BONDS"]
        job += [f"{b.GetBeginAtomIdx() + 1} {b.GetEndAtomIdx() + 1} {int(b.GetBondTypeAsDouble())}"
                for b in mol.GetBonds()]
        job += ["END", "BEGINVELOCITY"] + [f"{c[0]:.12f} {c[1]:.12f} {c[2]:.12f}" for c in v] + ["END"]
        with open(os.path.join(out, f"{name}_md.cur"), "w") as f:
            f.write("\n".join(job) + "\n")
        lines.append(f"M {name} {len(mass)}")
        lines += [f"X {p[0]:.12f} {p[1]:.12f} {p[2]:.12f}" for p in pos]
        lines.append(f"E {total:.10f}")
    with open(os.path.join(out, "amber99_openmm_md.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
