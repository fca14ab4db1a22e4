#!/usr/bin/env python3
"""Writes core/molecule/weight_data.inc, the standard atomic weight of elements 1 to 103 as the shipped mass file
data/params.MASS gives them (its "0 Z symbol weight" lines), 0 for the dummy atom.

Run after the mass file changes: python3 tools/make_core_weights.py
"""
import os

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
weights = {0: 0.0}
with open(os.path.join(root, "data", "params.MASS")) as f:
    for line in f:
        w = line.split()
        if len(w) == 4 and w[0] == "0":
            weights[int(w[1])] = float(w[3])
top = max(weights)
assert sorted(weights) == list(range(top + 1)), "the mass file skips an element"
with open(os.path.join(root, "core", "molecule", "weight_data.inc"), "w") as f:
    f.write("// Made by tools/make_core_weights.py from data/params.MASS; do not edit.\n")
    for z in range(top + 1):
        f.write("%.9f,%s" % (weights[z], "\n" if z % 6 == 5 or z == top else " "))
