#!/usr/bin/python3
"""Fixed cost of one ZQMech process per job (not a CI test): a loop of one-molecule minimisations over the
drug set (mechanics/driver/tests/data/drug_set.sdf.gz), one ZQMech process per molecule as the builder starts
them, against a loop of bare processes (a C program that returns at once, built here, linked as ZQMech is) on
the same command lines, in the same run. Rounds alternate the two loops; per round and job it takes the wall
time of each, and the fixed cost per job is

    engine job - bare process - the same minimisation inside one process

where the last term is driver_bench's DrugSetMinimisation (the calculation calls alone, same keywords, same
molecules), so what remains is process start, loading, runtime start-up, reading the input and parameters and
writing the job files. Medians and minima over the rounds are printed, with the processor times (user and
system of the children) and the load average before and after. The faults are the children's minor faults as
getrusage counts them: they include the pages that the engine's start-up makes present a range at a time
(some 450 a job), not only the faults that trap. Pin it to one core on a shared machine:

    taskset -c 3 /usr/bin/python3 tools/bench_engine_per_job.py [BUILD] [--jobs 120] [--rounds 7] [--before ENGINE] [--fresh]

BUILD is a Release tree (default build-bench, configured and built here: ZQMech and driver_bench). --before
names another ZQMech (an older build copied into BUILD/bin, so that it finds the same data files) whose loop
joins each round, for a before-and-after under the same load. --fresh gives every job a new folder, as the
builder does; without it each job runs again in its old folder and so replaces every job file it writes.
Needs Debian's python3-rdkit (the job folders are written by tools/drug_set_jobs.py).
"""
import argparse
import json
import resource
import os
import gzip
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KEYWORDS = "OPT MMFF94S LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL"  # driver_bench's set
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRUG_SET = os.path.join(ROOT, "mechanics", "driver", "tests", "data", "drug_set.sdf.gz")


def build(tree, jobs):
    subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZQ_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", "ZQMech", "driver_bench", "-j", str(jobs)],
                   check=True, stdout=subprocess.DEVNULL)


def bare_program(scratch):
    """A C program that returns at once, dynamically linked with libc and libm as ZQMech is."""
    source = os.path.join(scratch, "bare.c")
    program = os.path.join(scratch, "bare")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    subprocess.run(["cc", "-O2", "-o", program, source, "-lm"], check=True)
    return program


def first_records(path, count, target):
    with gzip.open(path, "rt") as f:
        records = f.read().split("$$$$\n")
    with open(target, "w") as f:
        f.write("$$$$\n".join(records[:count]) + "$$$$\n")


def run_loop(program, jobs_dir, names, pristine=None):
    """Wall seconds, children's processor seconds and their page faults of one loop. With pristine, every job
    first gets a new folder holding only its input (copied before the timing starts), as the builder gives each
    job its own new folder; otherwise each job runs again in the folder of its last run."""
    if pristine:
        shutil.rmtree(jobs_dir, ignore_errors=True)
        shutil.copytree(pristine, jobs_dir)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for name in names:
        folder = os.path.join(jobs_dir, name)
        subprocess.run([program, f"*PATH*{folder}/?NAME?{name}", "-u", "-i", "input.cur", "-o", "output"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_minflt - before.ru_minflt


def library_seconds(driver_bench, sdf, scratch):
    out = os.path.join(scratch, "library.json")
    env = dict(os.environ, ZQ_DRUG_SET=sdf)
    subprocess.run([driver_bench, "--benchmark_filter=DrugSetMinimisation", f"--benchmark_out={out}",
                    "--benchmark_out_format=json"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    runs = [b for b in json.load(open(out))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if int(runs[0].get("failed", 0)):
        sys.exit("bench_engine_per_job.py: some minimisations failed in the library run")
    return runs[0]["real_time"] / 1000.0  # the benchmark's unit is ms


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--jobs", type=int, default=120)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--build-jobs", type=int, default=3)
    ap.add_argument("--no-build", action="store_true", help="use the tree as it is")
    ap.add_argument("--before", help="another engine timed in the same rounds")
    ap.add_argument("--fresh", action="store_true", help="a new job folder for every job, as the builder makes")
    args = ap.parse_args()
    tree = os.path.abspath(args.build)
    if not args.no_build:
        build(tree, args.build_jobs)
    engine = os.path.join(tree, "bin", "ZQMech")
    driver_bench = os.path.join(tree, "bin", "driver_bench")
    scratch = tempfile.mkdtemp(prefix="zq_per_job_")
    try:
        jobs_dir = os.path.join(scratch, "jobs")
        listing = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "drug_set_jobs.py"), DRUG_SET,
                                  jobs_dir, KEYWORDS], check=True, capture_output=True, text=True).stdout
        names = listing.split()[:args.jobs]
        pristine = None
        if args.fresh:
            pristine = os.path.join(scratch, "pristine")
            shutil.copytree(jobs_dir, pristine)
        sdf = os.path.join(scratch, "set.sdf")
        first_records(DRUG_SET, len(names), sdf)
        bare = bare_program(scratch)
        affinity = sorted(os.sched_getaffinity(0))
        print(f"{len(names)} jobs ({KEYWORDS}), {args.rounds} rounds, cores {affinity}; "
              f"load average before: {open('/proc/loadavg').read().split()[:3]}", flush=True)
        run_loop(engine, jobs_dir, names[:5], pristine)  # warm the caches
        rows = []
        programs = [("bare", bare), ("engine", engine)]
        if args.before:
            programs.append(("before", os.path.abspath(args.before)))
        n = len(names)
        for r in range(args.rounds):
            order = programs if r % 2 == 0 else programs[::-1]
            got = {label: run_loop(program, jobs_dir, names, pristine) for label, program in order}
            rows.append(got)
            print(f"round {r + 1}: " + ", ".join(f"{label} {1e3 * got[label][0] / n:7.2f} ms/job (cpu "
                                                 f"{1e3 * got[label][1] / n:6.2f}, {got[label][2] / n:.0f} faults)"
                                                 for label, _ in programs),
                  flush=True)
        bad = [name for name in names
               if not open(os.path.join(jobs_dir, name, "ret_code")).read().split()[0] == "0"]
        if bad:
            print(f"jobs not ending with 0: {' '.join(bad)}")
        calc = [library_seconds(driver_bench, sdf, scratch) for _ in range(3)]
        calc_ms = 1e3 * statistics.median(calc) / len(names)
        n = len(names)
        bare_wall = [1e3 * g["bare"][0] / n for g in rows]
        print(f"bare process: median {statistics.median(bare_wall):.2f} ms/job, least {min(bare_wall):.2f}")
        print(f"the same minimisations in one process: {calc_ms:.2f} ms/job")
        for label, _ in programs[1:]:
            diff_wall = [1e3 * (g[label][0] - g["bare"][0]) / n for g in rows]
            diff_cpu = [1e3 * (g[label][1] - g["bare"][1]) / n for g in rows]
            print(f"{label}: above the bare process median {statistics.median(diff_wall):.2f} ms/job (least "
                  f"{min(diff_wall):.2f}), processor time {statistics.median(diff_cpu):.2f} ms; fixed cost per job "
                  f"(less the minimisation) median {statistics.median(diff_wall) - calc_ms:.2f} ms (least "
                  f"{min(diff_wall) - calc_ms:.2f}), processor time {statistics.median(diff_cpu) - calc_ms:.2f} ms")
        print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
