#!/usr/bin/python3
"""Alanine dipeptide for the dynamics acceptance runs, and OpenMM's energy conservation on it.

The molecule: ACE-ALA-NME (L-alanine, SMILES CC(=O)N[C@@H](C)C(=O)NC) built by RDKit 2022.09 (Debian
python3-rdkit): hydrogens added, one ETKDGv3 conformer (seed 7), relaxed with RDKit's MMFF94 to convergence.
Written to the data folder as alanine_dipeptide.sdf and as the job alanine_dipeptide.cur, whose keyword line
is "DYNAMICS MMFF94" alone: the runs take every other keyword at its default (POSTSOLVENT=SM50R included).

The peer figure: OpenMM has no MMFF94, so OpenMM 7.7 (Debian python3-simtk, Reference platform, double
precision) runs the same molecule with amber99sb.xml (ACE, ALA and NME templates, no cut-off, no constraints,
no motion remover), the masses set to the most abundant isotopes of data/params.MASS (the masses of our
dynamics set-up). From OpenMM's own minimum of the RDKit geometry, each of SEEDS starts from Maxwell-Boltzmann
velocities at 300 K with the total and the angular momentum taken out and the 3n - 6 degrees of freedom at
exactly 300 K (as our set-up starts a free molecule); a VerletIntegrator then runs 1 ps at 0.5 fs (2,000 steps),
and the standard deviation of the total energy over every step is taken, in kcal/mol.

Written: openmm_dipeptide_nve.txt, one line per seed (seed, sigma(Etot), sigma(KE), both kcal/mol) and the mean
of sigma(Etot) over the seeds.

Usage: /usr/bin/python3 tools/make_dynamics_openmm_reference.py mechanics/dynamics/tests/data
"""
import math
import os
import random
import sys

import numpy as np
from openmm import LocalEnergyMinimizer, Platform, Vec3, VerletIntegrator, unit
from openmm.app import Element, ForceField, NoCutoff, Simulation, Topology
from rdkit import Chem
from rdkit.Chem import AllChem

from make_amber_openmm_trajectories import KJ, R_GAS, abundant_masses
from make_amber_openmm_trajectories import start_velocities as mb_velocities

SMILES = "CC(=O)N[C@@H](C)C(=O)NC"
# Residue of each heavy atom of SMILES, in its order; a hydrogen goes with its heavy atom.
HEAVY_RESIDUE = [0, 0, 0, 1, 1, 1, 1, 1, 2, 2]
RESIDUES = ["ACE", "ALA", "NME"]
DT = 0.0005  # ps
STEPS = 2000  # 1 ps
SEEDS = [1, 2, 3, 4, 5, 6, 7, 8]


def build():
    mol = Chem.AddHs(Chem.MolFromSmiles(SMILES))
    params = AllChem.ETKDGv3()
    params.randomSeed = 7
    if AllChem.EmbedMolecule(mol, params) != 0:
        raise RuntimeError("embedding failed")
    while AllChem.MMFFOptimizeMolecule(mol, mmffVariant="MMFF94", maxIters=10000) != 0:
        pass
    # Residue by residue, each heavy atom followed by its hydrogens (OpenMM keeps a residue's atoms together).
    order, residue = [], []
    for heavy, res in enumerate(HEAVY_RESIDUE):
        hydrogens = [h.GetIdx() for h in mol.GetAtomWithIdx(heavy).GetNeighbors() if h.GetAtomicNum() == 1]
        order += [heavy] + hydrogens
        residue += [res] * (1 + len(hydrogens))
    return Chem.RenumberAtoms(mol, order), residue


def write_job(mol, path):
    lines = ["DYNAMICS MMFF94", "alanine dipeptide (ACE-ALA-NME)", ""]
    x = mol.GetConformer().GetPositions()
    lines += [f"{a.GetSymbol()} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}" for a, p in zip(mol.GetAtoms(), x)]
    lines += ["END", "BONDS"]
    lines += [f"{b.GetBeginAtomIdx() + 1} {b.GetEndAtomIdx() + 1} {int(b.GetBondTypeAsDouble())}"
              for b in mol.GetBonds()]
    lines.append("END")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def topology(mol, residue):
    """ACE, ALA and NME residues; OpenMM matches the templates by elements and bonds."""
    top = Topology()
    chain = top.addChain()
    residues = [top.addResidue(name, chain) for name in RESIDUES]
    atoms = []
    for a in mol.GetAtoms():
        res = residues[residue[a.GetIdx()]]
        atoms.append(top.addAtom(f"{a.GetSymbol()}{a.GetIdx() + 1}", Element.getByAtomicNumber(a.GetAtomicNum()),
                                 res))
    for b in mol.GetBonds():
        top.addBond(atoms[b.GetBeginAtomIdx()], atoms[b.GetEndAtomIdx()])
    return top


def start_velocities(mass, x, rng):
    """Maxwell-Boltzmann at 300 K (angstrom/ps) without total or angular momentum, 3n - 6 at 300 K."""
    v = mb_velocities(mass, x, rng)
    kinetic = 0.5 * (np.array(mass)[:, None] * v * v).sum() * 0.01  # kJ/mol
    dof = 3 * len(mass) - 6
    return v * math.sqrt(0.5 * dof * R_GAS * 300.0 / kinetic)


def main():
    out = sys.argv[1]
    mol, residue = build()
    Chem.MolToMolFile(mol, os.path.join(out, "alanine_dipeptide.sdf"))
    write_job(mol, os.path.join(out, "alanine_dipeptide.cur"))

    masses = abundant_masses()
    mass = [masses[a.GetAtomicNum()] for a in mol.GetAtoms()]
    top = topology(mol, residue)
    system = ForceField("amber99sb.xml").createSystem(top, nonbondedMethod=NoCutoff, constraints=None,
                                                       removeCMMotion=False)
    for k, mk in enumerate(mass):
        system.setParticleMass(k, mk)
    platform = Platform.getPlatformByName("Reference")
    sim = Simulation(top, system, VerletIntegrator(DT), platform)
    sim.context.setPositions([Vec3(*(p / 10.0)) for p in mol.GetConformer().GetPositions()] * unit.nanometer)
    LocalEnergyMinimizer.minimize(sim.context, 1e-4, 0)
    start = sim.context.getState(getPositions=True).getPositions(asNumpy=True).value_in_unit(unit.angstrom)

    lines = ["# ACE-ALA-NME with amber99sb.xml in OpenMM 7.7 (Reference platform): NVE VerletIntegrator at 0.5 fs",
             "# for 1 ps from OpenMM's minimum, velocities at 300 K over 3n - 6 without total or angular momentum;",
             "# made by tools/make_dynamics_openmm_reference.py. S seed sigma(Etot) sigma(KE) (kcal/mol, every",
             "# step); M mean sigma(Etot) over the seeds."]
    sigmas = []
    for seed in SEEDS:
        rng = random.Random(seed)
        v = start_velocities(mass, np.array(start), rng)
        sim.context.setPositions([Vec3(*(p / 10.0)) for p in start] * unit.nanometer)
        sim.context.setVelocities([Vec3(*(vk / 10.0)) for vk in v] * unit.nanometer / unit.picosecond)
        total, kinetic = [], []
        for _ in range(STEPS):
            sim.step(1)
            s = sim.context.getState(getEnergy=True)
            ke = s.getKineticEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ
            kinetic.append(ke)
            total.append(ke + s.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ)
        sigmas.append(np.std(total))
        lines.append(f"S {seed} {np.std(total):.6f} {np.std(kinetic):.6f}")
        print(lines[-1], flush=True)
    lines.append(f"M {np.mean(sigmas):.6f}")
    with open(os.path.join(out, "openmm_dipeptide_nve.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
