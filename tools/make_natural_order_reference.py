#!/usr/bin/env python3
"""Writes the file dialog's name-order corpus and GNU sort -V's order of part of it.

model/filedialogs/tests/data/natural_names.txt: 300 distinct names, one a line (blanks inside names, leading zeros,
digit runs up to 30 digits, mixed case, dots and dashes).
model/filedialogs/tests/data/natural_sort_v.txt: the corpus's upper-case names made of letters and digits whose digit
runs have no leading zero, in the order of `LC_ALL=C sort -V` (GNU coreutils).

Run from the repository root: python3 tools/make_natural_order_reference.py
"""
import os
import random
import re
import subprocess

OUT = os.path.join("model", "filedialogs", "tests", "data")


def number(rng, longest):
    n = rng.choice([1, 1, 1, 2, 2, 3, 4, 6, 9, 12, longest])
    return str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(n - 1))


def plain_upper(rng):
    """Letters and digits, upper case, no leading zeros: the part sort -V must order alike."""
    parts = []
    for _ in range(rng.randint(1, 4)):
        if rng.random() < 0.5:
            parts.append("".join(rng.choice("ABCDEFXYZ") for _ in range(rng.randint(1, 3))))
        else:
            parts.append(number(rng, 30))
    return "".join(parts)


def anything(rng):
    words = ["file", "File", "FILE", "mol", "Mol", "a", "B", "x-ray", "data.v", "notes", "Run"]
    parts = []
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.35:
            parts.append(rng.choice(words))
        elif r < 0.55:
            parts.append("0" * rng.randint(1, 3) + number(rng, 8))  # leading zeros
        elif r < 0.75:
            parts.append(number(rng, 30))
        elif r < 0.9:
            parts.append(" " * rng.randint(1, 2))
        else:
            parts.append(rng.choice([".txt", ".mol", "_", "-", "."]))
    name = "".join(parts).strip(" ")
    return name or "blank"


def main():
    rng = random.Random(20261215)
    names, seen = [], set()
    while len(names) < 300:
        name = plain_upper(rng) if len(names) % 5 < 2 else anything(rng)
        if name not in seen:
            seen.add(name)
            names.append(name)
    with open(os.path.join(OUT, "natural_names.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(names) + "\n")
    plain = [n for n in names if re.fullmatch(r"[A-Z0-9]+", n) and not re.search(r"(^|[^0-9])0", n)]
    ordered = subprocess.run(["sort", "-V"], input="\n".join(plain) + "\n", capture_output=True, text=True,
                             check=True, env=dict(os.environ, LC_ALL="C")).stdout
    with open(os.path.join(OUT, "natural_sort_v.txt"), "w", encoding="utf-8") as f:
        f.write(ordered)
    print(f"{len(names)} names, {len(plain)} in sort -V's order")


if __name__ == "__main__":
    main()
