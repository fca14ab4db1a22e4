#!/usr/bin/python3
"""Makes the name database's shipped entries: the builder's own auto analysis (mechanics, PM3, HF/3-21G,
properties, pruning through the build's engines, MOPAC and psi4) run on molecules of the name list.

RDKit (Debian's python3-rdkit) reads each SMILES of tools/data/common_molecules.tsv, adds hydrogens and embeds
3-D coordinates (ETKDG, seed 7), turns the open-chain bonds to the conformer the builder makes (builder_torsions:
the entry must hold the heat of formation of the molecule a user builds and analyses, anti ethanol, not another
conformer) and relaxes it (MMFF94); the project's zq_make_name_entries runs the analysis on each and
writes those that finish, with T1_ENERGY = MOPAC's PM3 heat of formation in kJ/mol / 2625.50184, as framed
entries of an entry file of data/Databases/Model (entries.zqf unless --file names another; the file's entries of
molecules not in this run stay), and keeps each analysis's property archive as
model/shell/tests/data/entries/<name>.proparc (the tests' reference). The name-only index line of each molecule written is dropped so
that its entry comes first. Molecules an engine refuses get no entry; the script lists them. The smallest
molecules go first and the entry file is rewritten after each one, so a run stopped part way keeps what finished.
tools/check_name_entries.py analyses the shipped entries' molecules again this way and compares the heats.
Usage: tools/make_name_entries.py [--file <entry file>] [--proparcs <folder>] <build folder> [name ...]
       (no names: the whole list; --proparcs keeps the property archives elsewhere than the tests' folder)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolTransforms

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "tools", "data", "common_molecules.tsv")
DATABASE = os.path.join(ROOT, "data", "Databases", "Model")
ENTRY_FILE = "entries.zqf"
PROPARCS = os.path.join(ROOT, "model", "shell", "tests", "data", "entries")


def read_list():
    with open(LIST, encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("\t") for l in f if l.strip() and not l.startswith("#")]
    return [(name, smiles) for name, smiles in rows]


def builder_torsions(mol):
    """Turns each open-chain single bond as the builder's attach leaves it when a chemist grows the molecule from
    its first carbon, the carbon skeleton before other atoms, each new atom on its parent's first open valence:
    attach makes the first other neighbours of the two atoms anti (the root's first open valence, a hydrogen,
    for its first branch). So ethanol is anti (H-O-C-C 180), chains are extended and formic acid's OH is syn
    to its C=O, as the builder makes them."""
    conf = mol.GetConformer()
    atom = mol.GetAtomWithIdx

    def rank(j):  # carbons, then other heavy atoms, then hydrogens, each in list order
        z = atom(j).GetAtomicNum()
        return (0 if z == 6 else 2 if z == 1 else 1, j)

    def neighbours(i):
        return sorted((n.GetIdx() for n in atom(i).GetNeighbors()), key=rank)

    parent, children, seen = {}, {}, set()

    def grow(i):
        seen.add(i)
        children[i] = []
        for j in neighbours(i):
            if j not in seen and atom(j).GetAtomicNum() != 1:
                parent[j] = i
                children[i].append(j)
                grow(j)
    heavy = [i for i in range(mol.GetNumAtoms()) if atom(i).GetAtomicNum() != 1]
    while len(seen) < len(heavy):
        rest = [i for i in heavy if i not in seen]
        carbons = [i for i in rest if atom(i).GetAtomicNum() == 6]
        grow((carbons or rest)[0])
    for b in sorted(parent, key=lambda j: list(parent).index(j)):
        a = parent[b]
        bond = mol.GetBondBetweenAtoms(a, b)
        if bond.IsInRing() or bond.GetBondType() != Chem.BondType.SINGLE:
            continue
        hydrogens = [j for j in neighbours(a) if atom(j).GetAtomicNum() == 1]
        if a in parent:
            xs = [parent[a]]
        elif children[a][0] != b:
            xs = children[a][:1]
        else:
            xs = hydrogens + children[a][1:]
        ys = children[b] + [j for j in neighbours(b) if atom(j).GetAtomicNum() == 1]
        if not xs or not ys:
            continue
        try:
            rdMolTransforms.SetDihedralDeg(conf, xs[0], a, b, ys[0], 180.0)
        except (ValueError, RuntimeError):
            pass  # a linear neighbour (an sp carbon) has no torsion to set


def block(name, smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if AllChem.EmbedMolecule(mol, randomSeed=7) != 0:
        return None
    builder_torsions(mol)
    if AllChem.MMFFHasAllMoleculeParams(mol):
        AllChem.MMFFOptimizeMolecule(mol, maxIters=2000)
    Chem.Kekulize(mol, clearAromaticFlags=True)
    pos = mol.GetConformer().GetPositions()
    lines = ["mol " + name]
    for a in mol.GetAtoms():
        x, y, z = pos[a.GetIdx()]
        lines.append("atom %d %d %.6f %.6f %.6f" % (a.GetAtomicNum(), a.GetFormalCharge(), x, y, z))
    for b in mol.GetBonds():
        lines.append("bond %d %d %d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), int(b.GetBondTypeAsDouble())))
    lines.append("end")
    return "\n".join(lines) + "\n"


def installation(tool, build):
    """A folder whose engine flavour folder is the build's bin/, with ZQMin beside it, as the tests set up."""
    folder = tempfile.mkdtemp(prefix="zq_entries_")
    env = dict(os.environ, ZQ_INSTALL_PATH=folder)
    flavour = subprocess.run([tool, "--flavour"], env=env, capture_output=True, text=True, check=True).stdout.strip()
    os.symlink(os.path.join(build, "bin"), os.path.join(folder, flavour))
    os.makedirs(os.path.join(folder, "bin"))
    for lib in ("libZQMin.so", "libclogp.so"):
        os.symlink(os.path.join(build, "bin", lib), os.path.join(folder, "bin", lib))
    return env


def drop_name_only_lines(written):
    path = os.path.join(DATABASE, "names.smi")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    with_entry = {l.split("\t")[0] for l in lines if len(l.split("\t")) == 5}
    kept = [l for l in lines if l.startswith("#") or len(l.split("\t")) != 2 or l.split("\t")[0] not in with_entry]
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(kept) + "\n")
    os.replace(path + ".tmp", path)


def replace_file(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def merge_entries(fresh_file, entry_file):
    """Moves the frames of fresh_file into entry_file: the frames of entry_file stay, but for the molecules
    written again, whose new frames take their place at the end; the index follows the new offsets."""
    index_path = os.path.join(DATABASE, "names.smi")
    with open(index_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    fresh_path, entry_path = os.path.join(DATABASE, fresh_file), os.path.join(DATABASE, entry_file)
    if not os.path.exists(fresh_path):
        return
    fresh = open(fresh_path, "rb").read()
    old = open(entry_path, "rb").read() if os.path.exists(entry_path) else b""

    def frames(data, file):
        """(index line fields, frame bytes) of the file's lines, in offset order."""
        rows = sorted((l.split("\t") for l in lines if len(l.split("\t")) == 5 and l.split("\t")[3] == file),
                      key=lambda r: int(r[4]))
        starts = [int(r[4]) for r in rows] + [len(data)]
        return [(r, data[starts[i]:starts[i + 1]]) for i, r in enumerate(rows)]

    new_frames = frames(fresh, fresh_file)
    remade = {r[1] for r, _ in new_frames}
    merged, index_lines = b"", []
    for r, frame in [f for f in frames(old, entry_file) if f[0][1] not in remade] + new_frames:
        index_lines.append("\t".join(r[:3] + [entry_file, str(len(merged))]))
        merged += frame
    kept = [l for l in lines if not (len(l.split("\t")) == 5 and l.split("\t")[3] in (entry_file, fresh_file))]
    replace_file(entry_path, merged)
    replace_file(index_path, ("\n".join(kept + index_lines) + "\n").encode("utf-8"))
    os.remove(fresh_path)


def builder_blocks(names=None):
    """The input blocks of the listed molecules (all without names, smallest first) and the names RDKit could not
    embed."""
    wanted = set(names or [])
    blocks, unembedded = [], []
    for name, smiles in read_list():
        if wanted and name not in wanted:
            continue
        b = block(name, smiles)
        if b is None:
            unembedded.append(name)
        else:
            blocks.append(b)
    blocks.sort(key=lambda b: b.count("\natom "))
    return blocks, unembedded


def run_analyses(build, blocks, database, entry_file, proparcs=None):
    """zq_make_name_entries on the blocks, writing entry_file of the database folder; its output lines are shown
    as they come and returned."""
    tool = os.path.join(build, "bin", "zq_make_name_entries")
    env = installation(tool, build)
    try:
        return analyse(tool, env, blocks, database, entry_file, proparcs)
    finally:
        shutil.rmtree(env["ZQ_INSTALL_PATH"], ignore_errors=True)


def analyse(tool, env, blocks, database, entry_file, proparcs):
    run = subprocess.Popen([tool, database, entry_file] + ([proparcs] if proparcs else []), stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, env=env, text=True)
    # Fed from a thread: the tool reads one molecule at a time while its lines are shown as they come.
    def feed():
        run.stdin.write("".join(blocks))
        run.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()
    out = []
    for line in run.stdout:
        out.append(line)
        sys.stdout.write(line)
        sys.stdout.flush()
    feeder.join()
    if run.wait() != 0:
        sys.exit("zq_make_name_entries failed")
    return "".join(out)


def main():
    args = sys.argv[1:]
    entry_file, proparcs = ENTRY_FILE, PROPARCS
    while len(args) >= 2 and args[0] in ("--file", "--proparcs"):
        if args[0] == "--file":
            entry_file = args[1]
        else:
            proparcs = os.path.abspath(args[1])
        args = args[2:]
    build = os.path.abspath(args[0])
    blocks, unembedded = builder_blocks(args[1:])
    os.makedirs(proparcs, exist_ok=True)
    # The tool replaces the entry file it writes whole: it writes a file of its own here, merged afterwards into
    # the named one, so that the entries this run does not make again stay.
    fresh_file = "run_" + entry_file
    out = run_analyses(build, blocks, DATABASE, fresh_file, proparcs)
    merge_entries(fresh_file, entry_file)
    drop_name_only_lines(re.findall(r"^entry\t([^\t]+)", out, re.M))
    refused = [r.replace("\t", ": ") for r in re.findall(r"^refused\t(.+)$", out, re.M)] + unembedded
    print("refused: " + (", ".join(refused) if refused else "none"))


if __name__ == "__main__":
    main()
