#!/usr/bin/python3
"""Dynamics step times beside OpenMM's CPU platform: ms per step for the periodic water boxes of the step
benchmark (mechanics/dynamics/bench/dyn_step_bench.cpp, 4^3 to 12^3 waters, 192 to 5,184 atoms), NVE and NVT.

OpenMM 7.7 (python3-simtk, with libopenmm-plugins for the CPU platform) runs the same boxes with AMBER99
(amber99sb.xml) and flexible TIP3P (tip3p.xml, rigidWater=False, no constraints): the same lattice of waters
at liquid density in the same cube, the same cut-off (9.5 A, or for boxes under 19 A the largest in half the
edge, as the benchmark takes it), switched from 2 A before it (CutoffPeriodic, reaction field), 0.5 fs,
one thread. NVE is a VerletIntegrator; NVT a LangevinMiddleIntegrator (1/ps) as OpenMM has no weak coupling.
Each box is minimised for 100 iterations, given velocities at 300 K and run 20 steps before the timed steps.

Our side is read from the step benchmark's JSON output (ms_per_step and the share in calcG), run here when
its binary is given. Our boxes use MMFF94: the atoms, the box, the cut-off and the time step are the same,
the force field is not (no AMBER99 water is in our data files).

Usage: /usr/bin/python3 tools/bench_dynamics_vs_openmm.py [build-rel/bin/dynamics_bench]
"""
import json
import math
import random
import subprocess
import sys
import time

from openmm import LangevinMiddleIntegrator, LocalEnergyMinimizer, Platform, Vec3, VerletIntegrator, unit
from openmm.app import CutoffPeriodic, Element, ForceField, Simulation, Topology

SIDES = [4, 5, 7, 10, 12]      # waters per edge, as the step benchmark
DENSITY = 0.0334               # waters per cubic angstrom
R_OH, ANGLE = 0.9572, math.radians(104.52)
CUTOFF = 9.5                   # angstrom, our default VDW2=
SWITCH_WIDTH = 2.0             # angstrom, CUT_OFF= x switches from x - 2
DT_PS = 0.0005
TIMED_ATOM_STEPS = 400000      # timed steps x atoms per box and ensemble (about a second or two)


def box(side, rng):
    """Lattice waters with random orientations, centred in their cube; edge in angstrom."""
    spacing = (1.0 / DENSITY) ** (1.0 / 3.0)
    edge = side * spacing
    half = 0.5 * ANGLE
    atoms = []
    for i in range(side):
        for j in range(side):
            for k in range(side):
                c = [(i + 0.5) * spacing, (j + 0.5) * spacing, (k + 0.5) * spacing]
                phi, ct = 2 * math.pi * rng.random(), 2 * rng.random() - 1
                st = math.sqrt(1 - ct * ct)
                axis = [st * math.cos(phi), st * math.sin(phi), ct]
                perp = [-axis[1], axis[0], 0.0]
                pn = math.hypot(perp[0], perp[1]) + 1e-12
                atoms.append(c)
                for s in (1, -1):
                    atoms.append([c[d] + R_OH * (math.cos(half) * axis[d] + s * math.sin(half) * perp[d] / pn)
                                  for d in range(3)])
    return edge, atoms


def cutoff_for(edge):
    """The step benchmark's cut-off: 9.5 A, or the largest in half the edge (two decimals down)."""
    return CUTOFF if 0.5 * edge >= CUTOFF else math.floor(50.0 * edge) / 100.0


def openmm_ms_per_step(side, ensemble):
    rng = random.Random(side)
    edge, xyz = box(side, rng)
    top = Topology()
    chain = top.addChain()
    O, H = Element.getBySymbol("O"), Element.getBySymbol("H")
    for w in range(side ** 3):
        res = top.addResidue("HOH", chain)
        o = top.addAtom("O", O, res)
        h1 = top.addAtom("H1", H, res)
        h2 = top.addAtom("H2", H, res)
        top.addBond(o, h1)
        top.addBond(o, h2)
    nm = edge / 10.0
    top.setPeriodicBoxVectors([Vec3(nm, 0, 0), Vec3(0, nm, 0), Vec3(0, 0, nm)])
    cut = cutoff_for(edge)
    ff = ForceField("amber99sb.xml", "tip3p.xml")
    system = ff.createSystem(top, nonbondedMethod=CutoffPeriodic, nonbondedCutoff=cut / 10.0 * unit.nanometer,
                             constraints=None, rigidWater=False, switchDistance=(cut - SWITCH_WIDTH) / 10.0)
    if ensemble == "NVE":
        integrator = VerletIntegrator(DT_PS)
    else:
        integrator = LangevinMiddleIntegrator(300 * unit.kelvin, 1.0 / unit.picosecond, DT_PS)
    platform = Platform.getPlatformByName("CPU")
    sim = Simulation(top, system, integrator, platform, {"Threads": "1"})
    sim.context.setPositions([Vec3(*p) * 0.1 for p in xyz])
    LocalEnergyMinimizer.minimize(sim.context, 10.0, 100)
    sim.context.setVelocitiesToTemperature(300 * unit.kelvin, side)
    sim.step(20)
    steps = max(20, TIMED_ATOM_STEPS // len(xyz))
    sim.context.getState(getEnergy=True)
    t0 = time.perf_counter()
    sim.step(steps)
    sim.context.getState(getEnergy=True)  # the steps are done when the state comes back
    return len(xyz), cut, 1e3 * (time.perf_counter() - t0) / steps


def ours(binary):
    """ms per step and calcG share by (ensemble, side) from the step benchmark's JSON."""
    if not binary:
        return {}
    out = subprocess.run([binary, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        name, arg = b["name"].split("/")[:2]
        rows[("NVE" if "Nve" in name else "NVT", int(arg))] = (b.get("ms_per_step"), b.get("calcG_share"))
    return rows


def main():
    mine = ours(sys.argv[1] if len(sys.argv) > 1 else None)
    print("%-4s %6s %6s %8s %14s %12s %14s %7s" % ("ens", "waters", "atoms", "cut A", "ours ms/step",
                                                   "calcG share", "OpenMM ms/step", "ratio"))
    for ensemble in ("NVE", "NVT"):
        for side in SIDES:
            n, cut, theirs = openmm_ms_per_step(side, ensemble)
            ms, share = mine.get((ensemble, side), (None, None))
            print("%-4s %6d %6d %8.2f %14s %12s %14.3f %7s" % (
                ensemble, side ** 3, n, cut, "%.3f" % ms if ms else "-", "%.2f" % share if share else "-",
                theirs, "%.1f" % (ms / theirs) if ms else "-"), flush=True)


if __name__ == "__main__":
    main()
