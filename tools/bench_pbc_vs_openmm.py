#!/usr/bin/python3
"""Periodic dynamics at protein-in-water sizes beside OpenMM's CPU platform on one thread (not a CI test).

For water boxes of 3,000, 24,000, 48,000 and 96,000 atoms (tools/make_water_box.py: lattice at liquid
density, random orientations; the same coordinates for both programs) it prints, per box:
  - both programs start from the same coordinates: the lattice after 100 iterations of OpenMM's minimiser
    (its own child process, not timed), velocities at 300 K, WARM steps before the timed ones;
  - ours: whole ZQMech processes on "DYNAMICS MMFF94 NVE TIME_STEP=0.5 PBC USE_MASA_NB CUBE=edge
    POSTSOLVENT=NONE" (9.5 A cut-off, switched from 7.5 A), run for WARM and for WARM + 100 steps: ms per step
    from the difference of their processor times, the set-up as the shorter run less its steps, and the peak
    resident memory of the longer run; and how many of the 100 steps after WARM rebuilt the Verlet list (the
    same input run through the library by tools/pbc_frames.cpp, the engine tree's target pbc_frames; a tool
    that does not build or run stops the bench with its message);
  - OpenMM 7.7 (python3-simtk, libopenmm-plugins): amber99sb/TIP3P, flexible, CutoffPeriodic 9.5 A switched
    from 7.5 A, Verlet 0.5 fs, CPU platform with one thread, in a child process of its own: set-up (force field
    to context with positions), WARM steps, then 100 timed steps (processor times); peak resident memory of
    that child;
  - the ratios ours/OpenMM; the rebuild column counts ours per 100 steps. --no-openmm leaves out the timed
    OpenMM run (its minimiser still makes the start).
Then, unless --no-single-points, the default non-bonded method's single point ("NOOPT POSTSOLVENT=NONE",
default keywords otherwise) at 5,000 to 50,000 atoms and its fitted exponent (tools/bench_scaling.py's runs).
Pin the script to one core when the machine is shared (taskset -c N); the load is printed.

Usage: /usr/bin/python3 tools/bench_pbc_vs_openmm.py ZQMECH [--atoms 3000,24000,48000,96000] [--warm 20]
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
MIN_ITERATIONS = 100  # of OpenMM's minimiser, before both programs' runs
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


def rebuild_count(tool, path, warm):
    """Verlet-list rebuilds in the TIMED steps after WARM of the dynamics input at path."""
    data = os.path.join(os.path.dirname(TOOLS), "data")  # the parameter files, as tools/pbc_frames.sh runs it
    out = subprocess.run([tool, "rebuilds-input", path, str(warm), str(TIMED)], capture_output=True, text=True,
                         env=dict(os.environ, ZQ_DATA_ROOT=os.environ.get("ZQ_DATA_ROOT", data)))
    words = out.stdout.split()
    if out.returncode != 0 or "rebuilds" not in words:
        sys.exit(f"bench_pbc_vs_openmm.py: pbc_frames gave no rebuild count (status {out.returncode})\n"
                 f"{out.stdout}{out.stderr}")
    return int(words[words.index("rebuilds") + 1])


def ours(engine, edge, atoms, warm, folder, tool):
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
    rebuilds = rebuild_count(tool, os.path.join(folder, f"ours{warm}", "input.cur"), warm)
    return step_ms, setup_s, rows[warm + TIMED][2], rebuilds


def build_rebuild_tool(engine, folder):
    """tools/pbc_frames.cpp built in the engine's tree (its target pbc_frames); a failed build ends the bench."""
    build = os.path.dirname(os.path.dirname(engine))
    tool = os.path.join(folder, "pbc_frames")
    done = subprocess.run(["bash", os.path.join(TOOLS, "pbc_frames.sh"), build, "--build-only", tool],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench_pbc_vs_openmm.py: tools/pbc_frames.cpp did not build in {build}\n"
                 f"{done.stdout}{done.stderr}")
    return tool


def read_xyz(path):
    with open(path) as f:
        return [(w[0], float(w[1]), float(w[2]), float(w[3])) for w in (line.split() for line in f)]


def write_xyz(path, atoms):
    with open(path, "w") as f:
        for a in atoms:
            f.write(f"{a[0]} {a[1]:.5f} {a[2]:.5f} {a[3]:.5f}\n")


def openmm_child(xyz_path, edge, warm, minimised_path=None):
    """Runs in a child process: set-up, WARM steps and timed steps; prints 'setup_s step_ms'. With
    minimised_path it only minimises and writes the coordinates there."""
    from openmm import LocalEnergyMinimizer, Platform, Vec3, VerletIntegrator, unit
    from openmm.app import CutoffPeriodic, Element, ForceField, Simulation, Topology
    atoms = read_xyz(xyz_path)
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
    if minimised_path:
        LocalEnergyMinimizer.minimize(sim.context, 10.0, MIN_ITERATIONS)
        xyz = sim.context.getState(getPositions=True).getPositions(asNumpy=False)
        write_xyz(minimised_path, [(a[0], 10.0 * p.x, 10.0 * p.y, 10.0 * p.z) for a, p in zip(atoms, xyz)])
        return
    sim.context.setVelocitiesToTemperature(300 * unit.kelvin, 1)
    sim.step(warm)
    sim.context.getState(getEnergy=True)
    t0 = time.process_time()
    sim.step(TIMED)
    sim.context.getState(getEnergy=True)
    print(setup, 1e3 * (time.process_time() - t0) / TIMED)


def openmm_minimised(edge, atoms, folder):
    """The lattice after MIN_ITERATIONS iterations of OpenMM's minimiser: both programs start from it."""
    xyz, out = os.path.join(folder, "lattice.xyz"), os.path.join(folder, "minimised.xyz")
    write_xyz(xyz, atoms)
    code, _, _, _ = run_process([sys.executable, os.path.abspath(__file__), "--openmm-child", xyz, str(edge), "0",
                                 out], folder)
    if code != 0 or not os.path.exists(out):
        sys.exit("bench_pbc_vs_openmm.py: the OpenMM minimisation failed")
    return read_xyz(out)


def openmm(edge, atoms, warm, folder):
    xyz = os.path.join(folder, "openmm.xyz")
    write_xyz(xyz, atoms)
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
        openmm_child(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine")
    ap.add_argument("--atoms", default="3000,24000,48000,96000")
    ap.add_argument("--warm", type=int, default=20)
    ap.add_argument("--no-openmm", action="store_true")
    ap.add_argument("--no-single-points", action="store_true")
    ap.add_argument("--sp-sizes", default="5000,10000,20000,50000")
    args = ap.parse_args()
    engine = os.path.abspath(args.engine)
    print(f"load average {os.getloadavg()[0]:.1f}, processor affinity {sorted(os.sched_getaffinity(0))}")
    print(f"{'atoms':>6} {'ms/step':>9} {'set-up s':>9} {'peak MB':>8} {'rebuilds':>8} | {'OpenMM ms':>9} "
          f"{'set-up s':>9} {'peak MB':>8} | {'step x':>6} {'set-up x':>8}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zq_pbc_") as folder:
        tool = build_rebuild_tool(engine, folder)
        for size in (int(s) for s in args.atoms.split(",")):
            edge, atoms = make_box(size // 3, folder)
            start = openmm_minimised(edge, atoms, folder)
            step, setup, peak, rebuilds = ours(engine, edge, start, args.warm, folder, tool)
            line = f"{len(atoms):6d} {step:9.2f} {setup:9.2f} {peak:8.0f} {rebuilds:8d}"
            if not args.no_openmm:
                ostep, osetup, opeak = openmm(edge, start, args.warm, folder)
                line += (f" | {ostep:9.2f} {osetup:9.2f} {opeak:8.0f} | {step / ostep:6.2f} "
                         f"{setup / osetup:8.2f}")
            print(line, flush=True)
        if not args.no_single_points:
            single_points(engine, [int(s) for s in args.sp_sizes.split(",")], folder)


if __name__ == "__main__":
    main()
