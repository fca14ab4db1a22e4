#!/usr/bin/python3
"""Times the auto analysis' steps on one molecule as the builder runs them (each step's archive becomes the
next one's "fort.11"; the builder's merges are left out), plus a graphics job for HOMO and LUMO. Needs
python3-rdkit, mopac and psi4, and a build (a Release build for figures worth quoting).

    /usr/bin/python3 tools/time_analysis_steps.py <build>/bin aspirin 'CC(=O)Oc1ccccc1C(=O)O'
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sibling_engine_files import mechanics_input  # noqa: E402

STEPS = [("ZQStrt", "START"),
         ("ZQMech", "OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS"),
         ("ZQSemi", "OPT PM3 DFUNCTION CONVERGE"),
         ("ZQAbin", "SOPT HF 3-21G"),
         ("ZQProp", "SOPT HF 3-21G"),
         ("ZQGraf", "SOPT HF 3-21G")]
GRAPHICS_JOB = "ZQGRAPHICS 1\nkind orbitals\nmargin 5.0\nspacing 0.25\norbital HOMO mo_homo.cube\n" \
               "orbital LUMO mo_lumo.cube\nend\n"


def main(bin_folder, name, smiles):
    text, _ = mechanics_input(name, smiles)
    body = text.split("\n", 1)[1]
    with tempfile.TemporaryDirectory() as job:
        open(os.path.join(job, "_quorvel"), "w").close()
        os.mkdir(os.path.join(job, "Graphics"))
        with open(os.path.join(job, "Graphics", "orbitals.job"), "w") as f:
            f.write(GRAPHICS_JOB)
        for program, keywords in STEPS:
            with open(os.path.join(job, "input.cur"), "w") as f:
                f.write(keywords + "\n" + body)
            start = time.monotonic()
            code = subprocess.run([os.path.join(bin_folder, program), "*PATH*" + job + "\\?NAME?Model:Timing",
                                   "-u", "-i", "input.cur", "-o", "output"], cwd=job).returncode
            print("%-7s %7.2f s  exit %d" % (program, time.monotonic() - start, code), flush=True)
            archive = os.path.join(job, "archive")
            if program in ("ZQMech", "ZQSemi") and os.path.exists(archive):
                os.replace(archive, os.path.join(job, "fort.11"))


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), *sys.argv[2:4])
