#!/usr/bin/python3
"""The names corpus of the open dialog's natural-order test and Python natsort's order of its plain names.

Writes model/filedialogs/tests/data/natural_order/corpus.txt: 300 names, one a line (fixed seed): letters and
digits, leading zeros, 30-digit runs, mixed case, blanks and punctuation. And natsorted.txt: the names of
letters and digits alone, in the order of natsort.natsorted(alg=ns.IGNORECASE) (Debian's python3-natsort),
which the test compares with NaturalLessThan on every pair that differs in more than letter case and
leading zeros.

    /usr/bin/python3 tools/make_natural_order.py
"""
import os
import random

import natsort
from natsort import ns

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "model", "filedialogs", "tests", "data", "natural_order")

rng = random.Random(20261215)
WORDS = ["Lesson", "lesson", "LESSON", "x", "X", "a", "ab", "abc", "ABD", "Benzene", "benzene", "by Topic",
         "Mol", "mol", "z", "Z", "Chapter", "chapter"]
LETTERS = "abcxyzABCXYZ"
PUNCT = " -_.!~()[]"


def number(kind):
    if kind == "small":
        return str(rng.randint(0, 120))
    if kind == "zeros":
        return "0" * rng.randint(1, 3) + str(rng.randint(0, 99))
    return str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(29))  # 30 digits


def plain_name():
    """Letters and digits only."""
    parts = []
    for _ in range(rng.randint(1, 4)):
        if rng.random() < 0.5:
            parts.append(rng.choice([w for w in WORDS if w.isalnum()]) if rng.random() < 0.5 else
                         "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 3))))
        else:
            parts.append(number(rng.choice(["small", "small", "zeros", "long"])))
    return "".join(parts)


def punct_name():
    parts = [rng.choice(WORDS)]
    for _ in range(rng.randint(1, 3)):
        parts.append(rng.choice(PUNCT))
        parts.append(number(rng.choice(["small", "zeros", "long"])) if rng.random() < 0.6 else rng.choice(WORDS))
    return "".join(parts)


def main():
    names = ["x07a", "x7a", "x7b", "x7", "x07", "X7", "Lesson 2", "Lesson 10", "abc", "ABD", "ab", "",
             "0", "00", "000001", "1"]
    # Pairs that differ only in case or zeros, and long runs that overflow any integer.
    names += ["p" + "9" * 30, "p1" + "0" * 29, "p0" + "9" * 30, "P" + "9" * 30 + "a"]
    seen = set(names)
    while len(names) < 300:
        n = plain_name() if rng.random() < 0.7 else punct_name()
        if n not in seen and "\n" not in n:
            seen.add(n)
            names.append(n)
    rng.shuffle(names)
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "corpus.txt"), "w", encoding="utf-8") as f:
        f.write("".join(n + "\n" for n in names))
    plain = [n for n in names if n.isalnum() and n.isascii()]
    with open(os.path.join(OUT, "natsorted.txt"), "w", encoding="utf-8") as f:
        f.write("".join(n + "\n" for n in natsort.natsorted(plain, alg=ns.IGNORECASE)))
    print(len(names), "names,", len(plain), "plain")


if __name__ == "__main__":
    main()
