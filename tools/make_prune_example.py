#!/usr/bin/env python3
"""Writes the example job folder examples/prune: a previous archive "fort.11" and its "proparc".

Water with a 6-31G basis (13 basis functions, 13 orbitals, 5 occupied). The orbital energies are
round illustrative values and the coefficients placeholders made from a formula, not a computed wave
function: the example shows what ZQPrune keeps and cuts, not a result to use.
"""
import math
import os
import sys

ATOMS = [(8, 0.0, 0.0, 0.2213), (1, 0.0, 1.4305, -0.8852), (1, 0.0, -1.4305, -0.8852)]  # bohr
BASIS_FUNCTIONS = 13
ORBITAL_ENERGIES = [-20.5584, -1.3524, -0.7152, -0.5621, -0.4979, 0.2113, 0.3030, 1.0256, 1.1299,
                    1.1689, 1.2178, 1.3968, 1.6909]  # hartree
HOMO = 5


def status_line():
    # Columns: eight 4-wide integers, wave-function kind 32-35, basis set 36-47, task 48-62 ("NOOPT" at
    # column 58), 63-65 and FREQ 67-70 blank.
    counts = [len(ATOMS), BASIS_FUNCTIONS, 0, 0, 0, 1, len(ORBITAL_ENERGIES), 0]
    line = "".join("%4d" % c for c in counts)
    return line + "%4s %-11s%15s%3s %4s" % ("RHF", "6-31G", "NOOPT", "", "")


def four_to_a_line(values, fmt):
    return ["".join(fmt % v for v in values[i:i + 4]) for i in range(0, len(values), 4)]


def archive():
    lines = [" Quorvel example archive: water RHF/6-31G single point", " water", status_line()]
    lines.append("GEOMETRY")
    lines += ["%3d%14.7f%14.7f%14.7f" % a for a in ATOMS]
    lines.append("HESSIAN  MMFF94")  # left by an earlier mechanics step; ZQPrune drops it
    lines.append("%4d" % (3 * len(ATOMS)))
    hessian = [0.1 * math.cos(r + c) for r in range(9) for c in range(r + 1)]
    lines += four_to_a_line(hessian, "%19.10E")
    lines += ["BASIS", "   6-31G"]
    lines += ["ENERGY  ", "%19.10f           0.0" % -75.9853776]
    lines += ["DIPOLE", "   0.0000   0.0000   0.8031"]
    lines.append("WAVEFUNC")
    lines += four_to_a_line(ORBITAL_ENERGIES, " %14.8f")
    for orbital in range(1, len(ORBITAL_ENERGIES) + 1):
        coefficients = [round(math.sin(orbital * 0.7 + b * 1.3) * 0.6, 8) for b in range(BASIS_FUNCTIONS)]
        lines += four_to_a_line(coefficients, " %14.8f")
    return "\n".join(lines) + "\n"


def prop_archive():
    keywords = ["RHF", "6-31G", "PRUNEVIRTUAL=4", "PROPPRINTLEV=1"]
    lines = [" Quorvel Properties Archive 117", "    "]
    lines.append("PROP STRING PROP_KEYWORDS %d BEGIN" % len(keywords))
    lines += ['   "%s"' % k for k in keywords]
    lines.append("END")
    lines.append("PROP VALUE HOMO_N = %#17.10G " % HOMO)
    return "\n".join(lines) + "\n"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples",
                                                                  "prune")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "fort.11"), "w") as f:
        f.write(archive())
    with open(os.path.join(folder, "proparc"), "w") as f:
        f.write(prop_archive())


if __name__ == "__main__":
    main()
