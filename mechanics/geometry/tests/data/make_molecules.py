#!/usr/bin/env python3
"""Writes the point-group test molecules (xyz) of this folder from standard bond lengths and angles.

Run from anywhere: python3 make_molecules.py. The values and their origin are listed in README.md. Linear
molecules lie along x (see tools/peer_point_groups.sh for why).
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TETRA = math.degrees(math.acos(-1.0 / 3.0))  # 109.4712 degrees


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def rot_z(p, deg):
    a = math.radians(deg)
    return [p[0] * math.cos(a) - p[1] * math.sin(a), p[0] * math.sin(a) + p[1] * math.cos(a), p[2]]


def write(name, title, atoms):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("%d\n%s\n" % (len(atoms), title))
        for el, p in atoms:
            f.write("%-2s %14.8f %14.8f %14.8f\n" % (el, p[0] + 0.0, p[1] + 0.0, p[2] + 0.0))


def ethane_like(r_cc, r_ch, ang_cch, dihedral, sub1="H", sub2="H", r2=None):
    """X3C-CY3 along z; dihedral is the twist of the second methyl group in degrees."""
    r2 = r_ch if r2 is None else r2
    half = r_cc / 2
    t = math.radians(180.0 - ang_cch)
    atoms = [("C", [0, 0, half]), ("C", [0, 0, -half])]
    for k in range(3):
        atoms.append((sub1, rot_z([r_ch * math.sin(t), 0, half + r_ch * math.cos(t)], 120 * k)))
    for k in range(3):
        atoms.append((sub2, rot_z([r2 * math.sin(t), 0, -half - r2 * math.cos(t)], 120 * k + 60 + dihedral)))
    return atoms


def tetrahedral_centre(centre_el, subs):
    """A centre atom with four substituents (element, bond length) along the tetrahedral directions."""
    dirs = [unit(d) for d in ([1, 1, 1], [-1, -1, 1], [-1, 1, -1], [1, -1, -1])]
    return [(centre_el, [0, 0, 0])] + [(el, [r * c for c in d]) for (el, r), d in zip(subs, dirs)]


def main():
    # Water: r(OH) 0.9572, HOH 104.52.
    a = math.radians(104.52 / 2)
    write("water.xyz", "water H2O, C2v", [("O", [0, 0, 0]), ("H", [0, 0.9572 * math.sin(a), 0.9572 * math.cos(a)]),
                                          ("H", [0, -0.9572 * math.sin(a), 0.9572 * math.cos(a)])])

    # Ammonia: r(NH) 1.012, HNH 106.67.
    hnh = math.radians(106.67)
    # Angle theta of each N-H bond from the C3 axis: cos(HNH) = cos^2 t + sin^2 t cos 120.
    t = math.acos(math.sqrt((math.cos(hnh) + 0.5) / 1.5))
    write("ammonia.xyz", "ammonia NH3, C3v",
          [("N", [0, 0, 0])] + [("H", rot_z([1.012 * math.sin(t), 0, -1.012 * math.cos(t)], 120 * k)) for k in range(3)])

    # Methane: r(CH) 1.087, tetrahedral.
    write("methane.xyz", "methane CH4, Td", tetrahedral_centre("C", [("H", 1.087)] * 4))

    # Ethane: r(CC) 1.535, r(CH) 1.094, CCH 111.17; staggered and eclipsed.
    write("ethane_staggered.xyz", "ethane C2H6 staggered, D3d", ethane_like(1.535, 1.094, 111.17, 0.0))
    write("ethane_eclipsed.xyz", "ethane C2H6 eclipsed, D3h", ethane_like(1.535, 1.094, 111.17, -60.0))
    write("ethane_twisted.xyz", "ethane C2H6 twisted by 20 degrees, D3", ethane_like(1.535, 1.094, 111.17, 20.0))
    # 1,1,1-Trifluoroethane twisted by 20 degrees: r(CC) 1.530, r(CF) 1.335, angles kept at 111.17.
    write("trifluoroethane_twisted.xyz", "CH3CF3 twisted by 20 degrees, C3",
          ethane_like(1.530, 1.094, 111.17, 20.0, "H", "F", 1.335))

    # Benzene: r(CC) 1.397, r(CH) 1.084.
    atoms = [("C", rot_z([1.397, 0, 0], 60 * k)) for k in range(6)]
    atoms += [("H", rot_z([1.397 + 1.084, 0, 0], 60 * k)) for k in range(6)]
    write("benzene.xyz", "benzene C6H6, D6h", atoms)

    # Sulfur hexafluoride: r(SF) 1.561.
    r = 1.561
    write("sf6.xyz", "sulfur hexafluoride SF6, Oh",
          [("S", [0, 0, 0])] + [("F", p) for p in ([r, 0, 0], [-r, 0, 0], [0, r, 0], [0, -r, 0], [0, 0, r], [0, 0, -r])])

    # Carbon dioxide r(CO) 1.162; hydrogen cyanide r(CH) 1.064, r(CN) 1.156; both along x.
    write("co2.xyz", "carbon dioxide CO2, Dinfh", [("C", [0, 0, 0]), ("O", [1.162, 0, 0]), ("O", [-1.162, 0, 0])])
    write("hcn.xyz", "hydrogen cyanide HCN, Cinfv", [("H", [-1.064, 0, 0]), ("C", [0, 0, 0]), ("N", [1.156, 0, 0])])

    # Bromochlorofluoromethane (chiral): r(CH) 1.09, r(CF) 1.35, r(CCl) 1.77, r(CBr) 1.94, tetrahedral angles.
    write("bromochlorofluoromethane.xyz", "CHFClBr, C1",
          tetrahedral_centre("C", [("H", 1.09), ("F", 1.35), ("Cl", 1.77), ("Br", 1.94)]))

    # Ethylene: r(CC) 1.339, r(CH) 1.086, HCH 117.6.
    h = math.radians(117.6 / 2)
    atoms = [("C", [0, 0, 0.6695]), ("C", [0, 0, -0.6695])]
    for s in (1, -1):
        atoms += [("H", [0, 1.086 * math.sin(h), s * (0.6695 + 1.086 * math.cos(h))]),
                  ("H", [0, -1.086 * math.sin(h), s * (0.6695 + 1.086 * math.cos(h))])]
    write("ethylene.xyz", "ethylene C2H4, D2h", atoms)

    # Allene: r(C=C) 1.308, r(CH) 1.087, HCH 118.2; the two CH2 planes perpendicular.
    hh = math.radians(118.2 / 2)
    side, up = 1.087 * math.sin(hh), 1.308 + 1.087 * math.cos(hh)
    atoms = [("C", [0, 0, 0]), ("C", [0, 0, 1.308]), ("C", [0, 0, -1.308]),
             ("H", [side, 0, up]), ("H", [-side, 0, up]), ("H", [0, side, -up]), ("H", [0, -side, -up])]
    write("allene.xyz", "allene C3H4, D2d", atoms)

    # trans-1,2-Dichloroethylene: r(CC) 1.332, r(CCl) 1.727, r(CH) 1.080, CCCl 121.3, CCH 124.0 (planar).
    def planar_sub(c, sign, r, ang):
        a = math.radians(180.0 - ang)
        return [c[0] + sign * r * math.cos(a), c[1] + sign * r * math.sin(a), 0.0]
    c1, c2 = [0.666, 0, 0], [-0.666, 0, 0]
    write("dichloroethylene_trans.xyz", "trans-ClHC=CHCl, C2h",
          [("C", c1), ("C", c2), ("Cl", planar_sub(c1, 1, 1.727, 121.3)), ("Cl", planar_sub(c2, -1, 1.727, 121.3)),
           ("H", [c1[0] + 1.080 * math.cos(math.radians(56.0)), -1.080 * math.sin(math.radians(56.0)), 0]),
           ("H", [c2[0] - 1.080 * math.cos(math.radians(56.0)), 1.080 * math.sin(math.radians(56.0)), 0])])

    # Hydrogen peroxide: r(OO) 1.475, r(OH) 0.950, OOH 94.8, HOOH dihedral 111.5 (C2 along x).
    t = math.radians(180.0 - 94.8)
    ph = math.radians(111.5 / 2)
    o = 1.475 / 2
    write("hydrogen_peroxide.xyz", "hydrogen peroxide H2O2, C2",
          [("O", [0, 0, o]), ("O", [0, 0, -o]),
           ("H", [0.95 * math.sin(t) * math.cos(ph), 0.95 * math.sin(t) * math.sin(ph), o + 0.95 * math.cos(t)]),
           ("H", [0.95 * math.sin(t) * math.cos(ph), -0.95 * math.sin(t) * math.sin(ph), -o - 0.95 * math.cos(t)])])

    # Hypochlorous acid: r(OH) 0.964, r(OCl) 1.690, HOCl 102.5 (planar, Cs).
    a = math.radians(102.5)
    write("hypochlorous_acid.xyz", "hypochlorous acid HOCl, Cs",
          [("O", [0, 0, 0]), ("Cl", [1.690, 0, 0]), ("H", [0.964 * math.cos(a), 0.964 * math.sin(a), 0])])

    # meso-1,2-Dichloro-1,2-difluoroethane, anti: r(CC) 1.54, r(CH) 1.09, r(CF) 1.35, r(CCl) 1.77, tetrahedral
    # angles; the second CHFCl is the inversion image of the first (Ci).
    half = 0.77
    dirs = []
    t = math.radians(180.0 - TETRA)
    for k in range(3):
        dirs.append(rot_z([math.sin(t), 0, math.cos(t)], 120 * k))
    first = [("C", [0, 0, half])] + [(el, [r * d[0], r * d[1], half + r * d[2]])
                                      for (el, r), d in zip((("H", 1.09), ("F", 1.35), ("Cl", 1.77)), dirs)]
    write("dichlorodifluoroethane_meso.xyz", "meso-CHFCl-CHFCl anti, Ci",
          first + [(el, [-p[0], -p[1], -p[2]]) for el, p in first])

    # Ferrocene: Fe to ring plane 1.66, r(CC) 1.43, r(CH) 1.08 (H in the ring planes); eclipsed and staggered.
    ring = 1.43 / (2 * math.sin(math.pi / 5))
    for name, title, turn in (("ferrocene_eclipsed.xyz", "ferrocene eclipsed, D5h", 0.0),
                              ("ferrocene_staggered.xyz", "ferrocene staggered, D5d", 36.0)):
        atoms = [("Fe", [0, 0, 0])]
        for z, extra in ((1.66, 0.0), (-1.66, turn)):
            atoms += [("C", rot_z([ring, 0, z], 72 * k + extra)) for k in range(5)]
            atoms += [("H", rot_z([ring + 1.08, 0, z], 72 * k + extra)) for k in range(5)]
        write(name, title, atoms)

    # closo-Dodecaborate B12H12(2-): r(BB) 1.78 (icosahedron edge), r(BH) 1.20, H radial.
    phi = (1 + math.sqrt(5)) / 2
    verts = []
    for s1 in (1, -1):
        for s2 in (1, -1):
            verts += [[0, s1, s2 * phi], [s1, s2 * phi, 0], [s2 * phi, 0, s1]]
    scale = 1.78 / 2.0  # the edge of this icosahedron is 2
    b = [[c * scale for c in v] for v in verts]
    rb = math.sqrt(sum(c * c for c in b[0]))
    write("dodecaborate.xyz", "closo-B12H12(2-), Ih",
          [("B", p) for p in b] + [("H", [c * (rb + 1.20) / rb for c in p]) for p in b])


if __name__ == "__main__":
    main()
