#!/usr/bin/python3
"""Periodic dynamics at protein-in-water sizes beside OpenMM's CPU platform on one thread (not a CI test).

For water boxes of 3,000, 24,000 and 48,000 atoms (tools/make_water_box.py: lattice at liquid density, random
orientations; the same coordinates for both programs) it prints, per box:
  - ours: whole ZQMech processes on "DYNAMICS MMFF94 NVE TIME_STEP=0.5 PBC USE_MASA_NB CUBE=edge
    POSTSOLVENT=NONE" (9.5 A cut-off, switched from 7.5 A), run for WARM and for WARM + 100 steps: ms per
    step from the difference of their processor times, the set-up as the shorter run less its steps, and the
    peak resident memory of the longer run;
  - OpenMM 7.7 (python3-simtk, libopenmm-plugins): amber99sb/TIP3P, flexible, CutoffPeriodic 9.5 A switched
    from 7.5 A, Verlet 0.5 fs, CPU platform with one thread, in a child process of its own: set-up (force field
    to context with positions), 100 steps of minimisation and WARM steps to equilibrate, then 100 timed steps
    (processor times); peak resident memory of that child;
  - the ratios ours/OpenMM.
Then, unless --no-single-points, the default non-bonded method's single point ("NOOPT POSTSOLVENT=NONE",
default keywords otherwise) at 5,000 to 50,000 atoms and its fitted exponent (tools/bench_scaling.py's runs).
Pin the script to one core when the machine is shared (taskset -c N); the load is printed.

Usage: /usr/bin/python3 tools/bench_pbc_vs_openmm.py ZQMECH [--atoms 3000,24000,48000] [--warm 20]
                                                    [--no-openmm] [--no-single-points]
                                                    [--sp-sizes 5000,10000,20000,50000]
ZQMECH is a Release build's engine (build-rel/bin/ZQMech) with its data files in the folder above its own.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import bench_scaling  # noqa: E402  (read_box, write_input, fit)

KEYWORDS = "DYNAMICS MMFF94 NVE TIME_STEP=0.5 PBC USE_MASA_NB CUBE={edge} POSTSOLVENT=NONE OPTCYCLE={steps}"
TIMED = 100
CUTOFF, SWITCH = 9.5, 7.5  # angstrom


def make_box(waters, folder):
    path = os.path.join(folder, f"water{waters}.sdf.gz")
    out = subprocess.run([sys.executable, os.path.join(TOOLS, "make_water_box.py"), str(waters), "1", path],
                         check=True, capture_output=True, text=True).stdout
    edge = float(out.strip().split("=")[-1])
    return edge, bench_scaling.read_box(path)


def run_process(args, cwd, out=subprocess.DEVNULL):
    """Wall s, processor s (user + system) and peak MB of one child process."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def ours(engine, edge, atoms, warm, folder):
    rows = {}
    for steps in (warm, warm + TIMED):
        run = os.path.join(folder, f"ours{steps}")
        os.makedirs(run, exist_ok=True)
        bench_scaling.write_input(os.path.join(run, "input.cur"), KEYWORDS.format(edge=edge, steps=steps), atoms)
        code, wall, cpu, peak = run_process(
            [engine, f"*PATH*{run}/?NAME?box", "-u", "-i", "input.cur", "-o", "output"], run)
        if code not in (0, 2):
            sys.exit(f"bench_pbc_vs_openmm.py: ZQMech failed in {run} (status {code})")
        rows[steps] = (wall, cpu, peak)
    step_ms = 1e3 * (rows[warm + TIMED][1] - rows[warm][1]) / TIMED
    setup_s = rows[warm][1] - warm * step_ms / 1e3
    return step_ms, setup_s, rows[warm + TIMED][2]


def openmm_child(xyz_path, edge, warm):
    """Runs in a child process: set-up, equilibration and timed steps; prints 'setup_s step_ms'."""
    from openmm import LocalEnergyMinimizer, Platform, Vec3, VerletIntegrator, unit
    from openmm.app import CutoffPeriodic, Element, ForceField, Simulation, Topology
    atoms = []
    with open(xyz_path) as f:
        for line in f:
            w = line.split()
            atoms.append((w[0], float(w[1]), float(w[2]), float(w[3])))
    t0 = time.process_time()  # processor time, as ours: steadier on a shared machine
    top = Topology()
    chain = top.addChain()
    el = {"O": Element.getBySymbol("O"), "H": Element.getBySymbol("H")}
    for w in range(0, len(atoms), 3):
        res = top.addResidue("HOH", chain)
        o = top.addAtom("O", el["O"], res)
        h1 = top.addAtom("H1", el["H"], res)
        h2 = top.addAtom("H2", el["H"], res)
        top.addBond(o, h1)
        top.addBond(o, h2)
    nm = edge / 10.0
    top.setPeriodicBoxVectors([Vec3(nm, 0, 0), Vec3(0, nm, 0), Vec3(0, 0, nm)])
    ff = ForceField("amber99sb.xml", "tip3p.xml")
    system = ff.createSystem(top, nonbondedMethod=CutoffPeriodic, nonbondedCutoff=CUTOFF / 10.0 * unit.nanometer,
                             constraints=None, rigidWater=False, switchDistance=SWITCH / 10.0)
    sim = Simulation(top, system, VerletIntegrator(0.0005), Platform.getPlatformByName("CPU"), {"Threads": "1"})
    sim.context.setPositions([Vec3(a[1], a[2], a[3]) * 0.1 for a in atoms])
    sim.context.getState(getEnergy=True)
    setup = time.process_time() - t0
    LocalEnergyMinimizer.minimize(sim.context, 10.0, 100)
    sim.context.setVelocitiesToTemperature(300 * unit.kelvin, 1)
    sim.step(warm)
    sim.context.getState(getEnergy=True)
    t0 = time.process_time()
    sim.step(TIMED)
    sim.context.getState(getEnergy=True)
    print(setup, 1e3 * (time.process_time() - t0) / TIMED)


def openmm(edge, atoms, warm, folder):
    xyz = os.path.join(folder, "openmm.xyz")
    with open(xyz, "w") as f:
        for a in atoms:
            f.write(f"{a[0]} {a[1]:.5f} {a[2]:.5f} {a[3]:.5f}\n")
    out = os.path.join(folder, "openmm.out")
    with open(out, "w") as o:
        code, _, _, peak = run_process([sys.executable, os.path.abspath(__file__), "--openmm-child", xyz,
                                        str(edge), str(warm)], folder, out=o)
    if code != 0:
        sys.exit("bench_pbc_vs_openmm.py: the OpenMM run failed")
    with open(out) as o:
        setup, step = (float(v) for v in o.read().split())
    return step, setup, peak


def single_points(engine, sizes, folder):
    print(f"\ndefault non-bonded method, single point (NOOPT POSTSOLVENT=NONE)\n{'atoms':>6} {'cpu s':>8} "
          f"{'peak MB':>8}", flush=True)
    points = []
    for size in sizes:
        waters = max(1, round(size / 3))
        edge, atoms = make_box(waters, folder)
        run = os.path.join(folder, f"sp{waters}")
        os.makedirs(run, exist_ok=True)
        bench_scaling.write_input(os.path.join(run, "input.cur"), "NOOPT POSTSOLVENT=NONE", atoms)
        code, _, cpu, peak = run_process([engine, f"*PATH*{run}/?NAME?box", "-u", "-i", "input.cur", "-o",
                                          "output"], run)
        if code not in (0, 2):
            sys.exit(f"bench_pbc_vs_openmm.py: ZQMech failed in {run} (status {code})")
        points.append((len(atoms), cpu))
        print(f"{len(atoms):6d} {cpu:8.2f} {peak:8.0f}", flush=True)
    print(f"exponent {bench_scaling.fit(points):.2f} (least squares of log time on log atoms)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--openmm-child":
        openmm_child(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine")
    ap.add_argument("--atoms", default="3000,24000,48000")
    ap.add_argument("--warm", type=int, default=20)
    ap.add_argument("--no-openmm", action="store_true")
    ap.add_argument("--no-single-points", action="store_true")
    ap.add_argument("--sp-sizes", default="5000,10000,20000,50000")
    args = ap.parse_args()
    engine = os.path.abspath(args.engine)
    print(f"load average {os.getloadavg()[0]:.1f}, processor affinity {sorted(os.sched_getaffinity(0))}")
    print(f"{'atoms':>6} {'ms/step':>9} {'set-up s':>9} {'peak MB':>8} | {'OpenMM ms':>9} {'set-up s':>9} "
          f"{'peak MB':>8} | {'step x':>6} {'set-up x':>8}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zq_pbc_") as folder:
        for size in (int(s) for s in args.atoms.split(",")):
            edge, atoms = make_box(size // 3, folder)
            step, setup, peak = ours(engine, edge, atoms, args.warm, folder)
            line = f"{len(atoms):6d} {step:9.2f} {setup:9.2f} {peak:8.0f}"
            if not args.no_openmm:
                ostep, osetup, opeak = openmm(edge, atoms, args.warm, folder)
                line += (f" | {ostep:9.2f} {osetup:9.2f} {opeak:8.0f} | {step / ostep:6.2f} "
                         f"{setup / osetup:8.2f}")
            print(line, flush=True)
        if not args.no_single_points:
            single_points(engine, [int(s) for s in args.sp_sizes.split(",")], folder)


if __name__ == "__main__":
    main()
