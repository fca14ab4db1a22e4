# Run inside PyMOL (pymol -q -W 800 -H 600 tools/pymol_turn_refresh.py): the turn-and-refresh loop of PyMOL's
# own GL benchmark wizard (15 degrees about x, then y, then refresh) on the protein named by ZQ_BENCH_PDB, for
# lines, sticks and spheres; one "PYMOL <rep> <frames per second>" line each, then PyMOL quits.
import os
import time

from pymol import cmd

SECONDS = float(os.environ.get("ZQ_BENCH_SECONDS", "5"))
cmd.viewport(800, 600)
for rep in ("lines", "sticks", "spheres"):
    cmd.reinitialize()
    cmd.load(os.environ["ZQ_BENCH_PDB"], "bench")
    cmd.hide("everything")
    cmd.show(rep)
    cmd.zoom(complete=1)
    cmd.refresh()
    frames, start = 0, time.time()
    while time.time() - start < SECONDS:
        cmd.turn("x", 15)
        cmd.turn("y", 15)
        cmd.refresh()
        frames += 1
    print("PYMOL %s %.3f" % (rep, frames / (time.time() - start)), flush=True)
cmd.quit()
