#!/usr/bin/python3
"""Analysis folders of the property panel's acceptance: our auto analysis (the build's engines, MOPAC PM3,
psi4 HF/3-21G) of molecules of tools/data/common_molecules.tsv, embedded as tools/make_name_entries.py embeds
them (RDKit ETKDG seed 7, MMFF94), kept as model/shell/tests/data/panel/<name>/ ("archive", "proparc" and the
empty "_quorvel" marker). The entries the run makes go to a scratch folder. Afterwards run
tools/make_panel_peers.py for the peers of the same geometries.
Usage: tools/make_panel_fixtures.py <build folder> name ...   e.g. build-test methanol formaldehyde
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_name_entries as entries  # noqa: E402

PANEL = os.path.join(entries.ROOT, "model", "shell", "tests", "data", "panel")


def main():
    build = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    tool = os.path.join(build, "bin", "zq_make_name_entries")
    blocks = [entries.block(n, s) for n, s in entries.read_list() if n in wanted]
    env = entries.installation(tool, build)
    scratch = tempfile.mkdtemp(prefix="zq_panel_")
    try:
        env["ZQ_KEEP_ANALYSIS_FOLDERS"] = scratch
        db = os.path.join(scratch, "db")
        os.makedirs(db)
        out = subprocess.run([tool, db, "panel.zqf"], input="".join(blocks), env=env, text=True,
                             capture_output=True, check=True).stdout
        print(out, end="")
        for name in wanted:
            kept = os.path.join(scratch, name)
            if not os.path.exists(os.path.join(kept, "archive")):
                print("no analysis folder for " + name)
                continue
            target = os.path.join(PANEL, name)
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            for f in ("archive", "proparc", "_quorvel"):
                shutil.copy(os.path.join(kept, f), target)
    finally:
        shutil.rmtree(scratch)
        shutil.rmtree(env["ZQ_INSTALL_PATH"])


if __name__ == "__main__":
    main()
