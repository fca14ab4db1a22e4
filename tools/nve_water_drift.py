#!/usr/bin/python3
"""Energy conservation of MMFF94 water in NVE: ZQMech beside OpenMM on the same force field and start.

The system: N waters of tools/make_water_box.py (lattice at liquid density, random orientations), as a cluster
in vacuum (no cut-off: "DYNAMICS MMFF94 NVE LONGVDW") or, with --periodic, in its periodic box
("PBC USE_MASA_NB CUBE=edge": 9.5 A fragment cut-off switched from 7.5 A). Both programs start from the same
coordinates and the same velocities: Maxwell-Boltzmann at 300 K for the masses of data/params.MASS (the most
abundant isotopes, as our set-up), without the centre-of-mass velocity and without the rotation of the
molecule centres (the motion our set-up takes out of given velocities, so it changes nothing), handed to
ZQMech as a BEGINVELOCITY section. The start is the lattice after --minimise iterations of OpenMM's minimiser on
the same terms as a cluster (for the box too: a plain atom cut-off would split the waters' charges), or with
--tip3p the start of tools/bench_pbc_vs_openmm.py (100 iterations of OpenMM's TIP3P minimiser in the box: -4728.99
kcal/mol in MMFF94 for 512 waters), rounded to the five decimals both programs read; --start takes the atoms and
velocities of a job this script wrote, to run one start at several steps.

OpenMM 7.7 (python3-simtk) runs the MMFF94 water terms as custom forces, with the parameters RDKit's MMFF94
gives for water (python3-rdkit): quartic O-H stretch, cubic H-O-H bend, stretch-bend, and between waters the
buffered 14-7 van der Waals (RDKit's pair R* and epsilon, donor-acceptor scaling included) and the buffered
Coulomb 332.0716 q q / (r + 0.05); velocity Verlet as a CustomIntegrator (velocities at whole steps, as ours;
four quarter steps first, as ours),
with --leapfrog also its VerletIntegrator. The cluster only: the periodic box's fragment switch has no OpenMM
counterpart here. --realisations N runs N starts whose velocities differ by 1e-6 A/ps and prints the mean and
spread of the drifts (single trajectories part within a picosecond).

Printed per program: the starting potential energy (kcal/mol, OpenMM's term by term), the mean temperature,
the drift of the total energy (least-squares slope, kcal/mol/ns) over the run and over each picosecond.
Samples every SAMPLE steps after the first 50 fs (ZQMech starts with four quarter steps).

Usage: /usr/bin/python3 tools/nve_water_drift.py ZQMECH [--waters 512] [--seed 1] [--dt 1.0] [--ps 5]
           [--periodic] [--minimise 1000 | --tip3p | --start JOB] [--no-openmm] [--leapfrog] [--platform CPU]
           [--realisations N] [--extra KEYWORDS] [--keep DIR]
Example (the cluster of the README's table): tools/nve_water_drift.py build-rel/bin/ZQMech --tip3p --leapfrog
ZQMECH is a Release build's engine (build-rel/bin/ZQMech) with its data files in the folder above its own.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import bench_scaling  # noqa: E402  (read_box, write_input)
from make_amber_openmm_trajectories import abundant_masses  # noqa: E402  (the masses of our set-up)

R_GAS = 8.314462618e-3  # kJ/mol/K
KJ = 4.184
SAMPLE = 10
SKIP_PS = 0.05
KEYWORDS = "DYNAMICS MMFF94 NVE DEFUNITS=KCAL POSTSOLVENT=NONE TIME_STEP={dt} OPTCYCLE={steps}"


def start_velocities(mass, x, seed):
    """Maxwell-Boltzmann velocities (angstrom/ps) at 300 K without the centre-of-mass velocity and without the
    rotation of the molecule centres about the system centre (waters of three atoms each)."""
    rng = random.Random(seed)
    m = np.array(mass)
    v = np.array([[rng.gauss(0.0, math.sqrt(R_GAS * 300.0 / mk)) * 10.0 for _ in range(3)] for mk in m])
    v -= (m[:, None] * v).sum(0) / m.sum()
    mw = m.reshape(-1, 3).sum(1)
    cw = (m[:, None] * x).reshape(-1, 3, 3).sum(1) / mw[:, None]
    vw = (m[:, None] * v).reshape(-1, 3, 3).sum(1) / mw[:, None]
    rc = (mw[:, None] * cw).sum(0) / mw.sum()
    d = cw - rc
    inertia = sum(mk * (np.dot(dk, dk) * np.eye(3) - np.outer(dk, dk)) for mk, dk in zip(mw, d))
    w = np.linalg.solve(inertia, sum(mk * np.cross(dk, vk) for mk, dk, vk in zip(mw, d, vw)))
    v -= np.cross(w, x - rc)
    return v


def write_job(path, keywords, atoms, v):
    bench_scaling.write_input(path, keywords, atoms)
    with open(path, "a") as f:
        f.write("BEGINVELOCITY\n")
        for vk in v:
            f.write(f"{vk[0]:.12f} {vk[1]:.12f} {vk[2]:.12f}\n")
        f.write("END\n")


def read_job(path):
    """Atoms and velocities of a job this script wrote (its molecule and BEGINVELOCITY sections)."""
    atoms, v, section = [], [], "atoms"
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    for line in lines:
        w = line.split()
        if w[:1] in (["END"], ["BONDS"], ["BEGINVELOCITY"]):
            section = {"END": None, "BONDS": "bonds", "BEGINVELOCITY": "v"}[w[0]]
        elif section == "atoms" and len(w) == 4:
            atoms.append((w[0], float(w[1]), float(w[2]), float(w[3])))
        elif section == "v":
            v.append([float(c) for c in w])
    return atoms, np.array(v)


def run_ours(engine, folder, keywords, atoms, v):
    os.makedirs(folder, exist_ok=True)
    for name in ("output", "archive", "proparc"):  # the engine adds to an output it finds
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    write_job(os.path.join(folder, "input.cur"), keywords, atoms, v)
    done = subprocess.run([engine, f"*PATH*{folder}/?NAME?water", "-u", "-i", "input.cur", "-o", "output"],
                          cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode not in (0, 2):
        sys.exit(f"nve_water_drift.py: ZQMech failed in {folder} (status {done.returncode})")
    base, times, totals, temps = None, [], [], []
    with open(os.path.join(folder, "output")) as f:
        for line in f:
            w = line.split()
            if w[:1] == ["Step:"] and w[1] == "0" and base is None:
                base = float(w[-1])  # the set-up row: U, the starting potential energy
            # A row run into another one (a periodic job's output can lose a few rows at a 4 KiB boundary) is left out.
            if w[:1] != ["Step>"] or line.count("Step>") != 1:
                continue
            k = 2 if w[1] in ("+", "-") else 1
            times.append(float(w[k + 1]))
            totals.append(float(w[k + 2]))
            temps.append(float(w[k + 4]))
    return base, np.array(times), np.array(totals), np.array(temps)


def mmff_water_terms():
    """RDKit's MMFF94 parameters of water: (kb, r0), (ka, theta0), (kba_ijk, kba_kji), and the pair R*, eps
    of O-O, O-H (between waters: donor-acceptor scaled) and H-H, with the charges of O and H."""
    from rdkit import Chem
    from rdkit.Chem import AllChem
    mol = Chem.AddHs(Chem.MolFromSmiles("O.O"))
    AllChem.EmbedMolecule(mol, randomSeed=1)
    props = AllChem.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    o, h = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() == 8], \
           [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() == 1]
    h0 = [k for k in h if mol.GetBondBetweenAtoms(o[0], k)]
    h1 = [k for k in h if mol.GetBondBetweenAtoms(o[1], k)]
    _, kb, r0 = props.GetMMFFBondStretchParams(mol, o[0], h0[0])
    _, ka, t0 = props.GetMMFFAngleBendParams(mol, h0[0], o[0], h0[1])
    _, kij, kkj = props.GetMMFFStretchBendParams(mol, h0[0], o[0], h0[1])
    pair = {}
    for name, (i, j) in {"OO": (o[0], o[1]), "OH": (o[0], h1[0]), "HH": (h0[0], h1[0])}.items():
        p = props.GetMMFFVdWParams(i, j)
        pair[name] = (p[2], p[3])
    q = (props.GetMMFFPartialCharge(o[0]), props.GetMMFFPartialCharge(h0[0]))
    return (kb, r0), (ka, t0), (kij, kkj), pair, q


def openmm_system(atoms, mass):
    """The MMFF94 water terms as custom forces, without a cut-off."""
    from openmm import (CustomAngleForce, CustomBondForce, CustomCompoundBondForce, CustomNonbondedForce,
                        Discrete2DFunction, System)
    (kb, r0), (ka, t0), (kij, kkj), pair, (qo, qh) = mmff_water_terms()
    system = System()
    for mk in mass:
        system.addParticle(mk)
    bond = CustomBondForce("4.184*71.96625*kb*dr^2*(1-2*dr+7/12*4*dr^2); dr=10*r-r0")
    bond.addGlobalParameter("kb", kb)
    bond.addGlobalParameter("r0", r0)
    angle = CustomAngleForce("4.184*0.021922*ka*d^2*(1-0.006981317*d); d=(theta-t0)*57.29577951308232")
    angle.addGlobalParameter("ka", ka)
    angle.addGlobalParameter("t0", math.radians(t0))
    sb = CustomCompoundBondForce(3, "4.184*2.51210*(kij*(10*distance(p1,p2)-r0)+kkj*(10*distance(p3,p2)-r0))"
                                    "*(angle(p1,p2,p3)-t0)*57.29577951308232")
    for name, value in (("kij", kij), ("kkj", kkj), ("r0", r0), ("t0", math.radians(t0))):
        sb.addGlobalParameter(name, value)
    nb = CustomNonbondedForce("4.184*(eps*(1.07*R/(rr+0.07*R))^7*(1.12*R^7/(rr^7+0.12*R^7)-2)"
                              "+332.0716*q1*q2/(rr+0.05)); rr=10*r; R=Rt(t1,t2); eps=Et(t1,t2)")
    nb.addPerParticleParameter("q")
    nb.addPerParticleParameter("t")
    rt = [pair["OO"][0], pair["OH"][0], pair["OH"][0], pair["HH"][0]]
    et = [pair["OO"][1], pair["OH"][1], pair["OH"][1], pair["HH"][1]]
    nb.addTabulatedFunction("Rt", Discrete2DFunction(2, 2, rt))
    nb.addTabulatedFunction("Et", Discrete2DFunction(2, 2, et))
    nb.setNonbondedMethod(CustomNonbondedForce.NoCutoff)
    for k, a in enumerate(atoms):
        nb.addParticle([qo, 0] if a[0] == "O" else [qh, 1])
    for o in range(0, len(atoms), 3):
        bond.addBond(o, o + 1, [])
        bond.addBond(o, o + 2, [])
        angle.addAngle(o + 1, o, o + 2, [])
        sb.addBond([o + 1, o, o + 2], [])
        for i, j in ((o, o + 1), (o, o + 2), (o + 1, o + 2)):
            nb.addExclusion(i, j)
    for g, force in enumerate((bond, angle, sb, nb)):
        force.setForceGroup(g)
        system.addForce(force)
    return system


def minimised(atoms, mass, iterations, platform):
    """The lattice after OpenMM's minimiser on the same terms, rounded to the digits both programs read."""
    from openmm import Context, LocalEnergyMinimizer, Platform, Vec3, VerletIntegrator, unit
    context = Context(openmm_system(atoms, mass), VerletIntegrator(0.001),
                      Platform.getPlatformByName(platform))
    context.setPositions([Vec3(a[1], a[2], a[3]) * 0.1 for a in atoms] * unit.nanometer)
    LocalEnergyMinimizer.minimize(context, 1.0, iterations)
    xyz = context.getState(getPositions=True).getPositions(asNumpy=True).value_in_unit(unit.angstrom)
    return [(a[0], round(p[0], 5), round(p[1], 5), round(p[2], 5)) for a, p in zip(atoms, xyz)]


def tip3p_start(atoms, edge, folder):
    """The start of tools/bench_pbc_vs_openmm.py: the lattice after 100 iterations of OpenMM's minimiser on
    amber99sb/TIP3P in the periodic box."""
    xyz, out = os.path.join(folder, "lattice.xyz"), os.path.join(folder, "tip3p_minimised.xyz")
    with open(xyz, "w") as f:
        for a in atoms:
            f.write(f"{a[0]} {a[1]:.5f} {a[2]:.5f} {a[3]:.5f}\n")
    subprocess.run([sys.executable, os.path.join(TOOLS, "bench_pbc_vs_openmm.py"), "--openmm-child", xyz, str(edge),
                    "0", out], check=True)
    with open(out) as f:
        return [(w[0], float(w[1]), float(w[2]), float(w[3])) for w in (line.split() for line in f)]


def run_openmm(atoms, mass, v, dt_fs, steps, platform, leapfrog=False):
    from openmm import Context, CustomIntegrator, Platform, Vec3, VerletIntegrator, unit
    system = openmm_system(atoms, mass)
    if leapfrog:
        integrator = VerletIntegrator(dt_fs * 1e-3)
    else:
        integrator = CustomIntegrator(dt_fs * 1e-3)
        integrator.addUpdateContextState()
        integrator.addComputePerDof("v", "v+0.5*dt*f/m")
        integrator.addComputePerDof("x", "x+dt*v")
        integrator.addComputePerDof("v", "v+0.5*dt*f/m")
    context = Context(system, integrator, Platform.getPlatformByName(platform))
    context.setPositions([Vec3(a[1], a[2], a[3]) * 0.1 for a in atoms] * unit.nanometer)
    context.setVelocities([Vec3(*(vk * 0.1)) for vk in v] * unit.nanometer / unit.picosecond)
    terms = []
    for g in range(4):
        s = context.getState(getEnergy=True, groups={g})
        terms.append(s.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ)
    times, totals, temps = [], [], []
    dof = 3 * len(atoms) - 6
    # Our runs start with four quarter steps.
    integrator.setStepSize(0.25 * dt_fs * 1e-3)
    integrator.step(4)
    integrator.setStepSize(dt_fs * 1e-3)
    for k in range(steps // SAMPLE):
        integrator.step(SAMPLE)
        s = context.getState(getEnergy=True)
        ke = s.getKineticEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ
        times.append((1 + (k + 1) * SAMPLE) * dt_fs * 1e-3)
        totals.append(ke + s.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ)
        temps.append(2.0 * ke * KJ / (dof * R_GAS))
    return terms, np.array(times), np.array(totals), np.array(temps)


def drift(times, totals):
    """Least-squares slope over the run (kcal/mol/ns) after the first SKIP_PS, and per whole picosecond."""
    keep = times >= SKIP_PS
    t, e = times[keep], totals[keep]
    whole = np.polyfit(t * 1e-3, e, 1)[0]
    windows = []
    for start in range(int(math.floor(t[0])), int(math.ceil(t[-1]))):
        w = (t >= max(start, SKIP_PS)) & (t < start + 1)
        if w.sum() > 10:
            windows.append(np.polyfit(t[w] * 1e-3, e[w], 1)[0])
    return whole, windows


def report(name, times, totals, temps):
    whole, windows = drift(times, totals)
    print(f"{name:8s} drift {whole:9.1f} kcal/mol/ns   mean T {temps[times >= SKIP_PS].mean():6.1f} K   "
          f"per ps: {' '.join(f'{w:8.1f}' for w in windows)}", flush=True)
    return whole


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("engine")
    parser.add_argument("--waters", type=int, default=512)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--dt", type=float, default=1.0, help="fs")
    parser.add_argument("--ps", type=float, default=5.0)
    parser.add_argument("--periodic", action="store_true")
    parser.add_argument("--minimise", type=int, default=1000, help="iterations of OpenMM's minimiser first")
    parser.add_argument("--tip3p", action="store_true",
                        help="start from tools/bench_pbc_vs_openmm.py's lattice (100 iterations of OpenMM's "
                             "TIP3P minimiser in the box) instead of the MMFF94 minimisation")
    parser.add_argument("--leapfrog", action="store_true", help="OpenMM's VerletIntegrator (leapfrog) as well")
    parser.add_argument("--no-openmm", action="store_true")
    parser.add_argument("--platform", default="CPU")
    parser.add_argument("--keep", help="folder for the jobs (else a temporary one)")
    parser.add_argument("--start", help="the coordinates and velocities of a job this script wrote (ours/input.cur"
                                        " of an earlier --keep folder): the same start at another step")
    parser.add_argument("--extra", default="", help="further ZQMech keywords")
    parser.add_argument("--realisations", type=int, default=1,
                        help="runs from the same start with the velocities perturbed by 1e-6 A/ps (the spread of "
                             "the drift between trajectories that part at once)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="nve_water_")
    os.makedirs(folder, exist_ok=True)
    box = os.path.join(folder, f"water{args.waters}.sdf.gz")
    out = subprocess.run([sys.executable, os.path.join(TOOLS, "make_water_box.py"), str(args.waters),
                          str(args.seed), box], check=True, capture_output=True, text=True).stdout
    edge = float(out.strip().split("=")[-1])
    masses = abundant_masses()
    if args.start:
        atoms, v = read_job(args.start)
        mass = [masses[8] if a[0] == "O" else masses[1] for a in atoms]
    else:
        atoms = bench_scaling.read_box(box)
        mass = [masses[8] if a[0] == "O" else masses[1] for a in atoms]
        if args.tip3p:
            atoms = tip3p_start(atoms, edge, folder)
        elif args.minimise > 0:
            atoms = minimised(atoms, mass, args.minimise, args.platform)
        v = start_velocities(mass, np.array([a[1:] for a in atoms]), args.seed)
    steps = int(round(args.ps * 1000.0 / args.dt))
    keywords = KEYWORDS.format(dt=args.dt, steps=steps)
    keywords += f" PBC USE_MASA_NB CUBE={edge}" if args.periodic else " LONGVDW"
    if args.extra:
        keywords += " " + args.extra
    print(f"{len(atoms)} atoms, {'periodic box ' + str(edge) + ' A' if args.periodic else 'cluster'}, "
          f"{args.dt} fs, {args.ps} ps; {keywords}", flush=True)
    rng = np.random.default_rng(args.seed)
    ours, peer = [], []
    for k in range(args.realisations):
        vk = v if k == 0 else v + rng.normal(0.0, 1e-6, v.shape)
        base, t, e, temps = run_ours(args.engine, os.path.join(folder, f"ours{k or ''}"), keywords, atoms, vk)
        print(f"ZQMech   start potential {base:.4f} kcal/mol", flush=True)
        ours.append(report("ZQMech", t, e, temps))
        if args.periodic or args.no_openmm:
            continue
        terms, t, e, temps = run_openmm(atoms, mass, vk, args.dt, steps, args.platform)
        print(f"OpenMM   start potential {sum(terms):.4f} kcal/mol (stretch {terms[0]:.4f}, bend {terms[1]:.4f}, "
              f"stretch-bend {terms[2]:.4f}, non-bonded {terms[3]:.4f})", flush=True)
        peer.append(report("OpenMM", t, e, temps))
        if args.leapfrog:
            _, t, e, temps = run_openmm(atoms, mass, vk, args.dt, steps, args.platform, leapfrog=True)
            report("leapfrog", t, e, temps)
    if args.realisations > 1:
        print(f"ZQMech   mean drift {np.mean(ours):9.1f} sd {np.std(ours, ddof=1):7.1f} kcal/mol/ns over "
              f"{len(ours)} runs")
        if peer:
            print(f"OpenMM   mean drift {np.mean(peer):9.1f} sd {np.std(peer, ddof=1):7.1f} kcal/mol/ns over "
                  f"{len(peer)} runs")
    if peer:
        print(f"ratio ZQMech/OpenMM {np.mean(ours) / np.mean(peer):.2f}")


if __name__ == "__main__":
    main()
