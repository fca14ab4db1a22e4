#!/usr/bin/env python3
"""Writes data/params.MASS, the isotope mass file, from the Blue Obelisk Data Repository.

Needs the Debian package bodr (apt-get install bodr): /usr/share/bodr/elements.xml and isotopes.xml.
Run from the repository root: python3 tools/make_mass_file.py > data/params.MASS

Per element 1..103 one kind-0 line "0 Z symbol mass" with the standard atomic weight (for an element without
one, the exact mass of the isotope whose mass number the repository gives), then kind-1 lines of up to eight
"A mass" pairs: first A = 0 with the alternative mass, the exact mass of the most abundant natural isotope
(without natural isotopes, that of the isotope named above), then every isotope the repository lists.
"""
import subprocess
import sys
import xml.etree.ElementTree as ET

BODR = "/usr/share/bodr"
NS = {"c": "http://www.xml-cml.org/schema"}
MAX_Z = 103
PAIRS_PER_LINE = 8


def scalar(node, ref):
    for s in node.findall("c:scalar", NS):
        if s.get("dictRef") == ref:
            return s.text.strip()
    return None


def bodr_version():
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "bodr"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    elements = {}
    for atom in ET.parse(f"{BODR}/elements.xml").getroot().findall("c:atom", NS):
        z = int(scalar(atom, "bo:atomicNumber"))
        symbol = next(l.get("value") for l in atom.findall("c:label", NS) if l.get("dictRef") == "bo:symbol")
        elements[z] = (symbol, scalar(atom, "bo:mass"))

    isotopes = {}
    for group in ET.parse(f"{BODR}/isotopes.xml").getroot().findall("c:isotopeList", NS):
        for iso in group.findall("c:isotope", NS):
            mass = scalar(iso, "bo:exactMass")
            if mass is None:
                continue
            z = int(scalar(iso, "bo:atomicNumber"))
            abundance = scalar(iso, "bo:relativeAbundance")
            isotopes.setdefault(z, []).append((int(iso.get("number")), float(mass),
                                               float(abundance) if abundance else 0.0))

    out = sys.stdout
    out.write("# Isotope masses (u) of elements 1 to 103.\n")
    out.write(f"# Source: Blue Obelisk Data Repository, Debian package bodr {bodr_version()} "
              "(elements.xml, isotopes.xml; MIT licence).\n")
    out.write("# Written by tools/make_mass_file.py; do not edit by hand.\n")
    out.write("# 0 Z symbol standard-mass: standard atomic weight, or the exact mass of the isotope whose mass\n")
    out.write("#   number stands for an element without one.\n")
    out.write("# 1 A mass ...: isotope masses of the element above; A = 0 is the alternative mass, the exact mass\n")
    out.write("#   of the most abundant natural isotope (of the isotope above for an element without one).\n")
    for z in range(1, MAX_Z + 1):
        symbol, weight = elements[z]
        listed = sorted(isotopes.get(z, []))
        by_number = {a: m for a, m, _ in listed}
        natural = [i for i in listed if i[2] > 0.0]
        if "." in weight:
            standard = float(weight)
        else:
            standard = by_number[int(weight)]
        alternative = max(natural, key=lambda i: i[2])[1] if natural else by_number[int(weight)]
        out.write(f"0 {z:3d} {symbol:<3s} {standard:.9f}\n")
        pairs = [(0, alternative)] + [(a, m) for a, m, _ in listed]
        for i in range(0, len(pairs), PAIRS_PER_LINE):
            out.write("1" + "".join(f" {a:3d} {m:.9f}" for a, m in pairs[i:i + PAIRS_PER_LINE]) + "\n")


if __name__ == "__main__":
    main()
