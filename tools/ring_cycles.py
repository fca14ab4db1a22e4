#!/usr/bin/env python3
"""Writes mechanics/molecule/tests/data/ring_cycles.txt: small ring molecules as graphs with every simple
cycle of at most 8 atoms, enumerated by networkx (an independent check of the ring search).

Usage: python3 tools/ring_cycles.py [output]   (needs python3-networkx; CI reads the file it writes)
"""
import random
import sys

import networkx as nx

MAX_RING = 8


def with_hydrogens(name, carbons, bonds, h_counts):
    """Carbon skeleton (0-based bonds) plus h_counts[i] hydrogens on carbon i, numbered after the carbons."""
    elements = [6] * carbons
    all_bonds = list(bonds)
    for c, count in enumerate(h_counts):
        for _ in range(count):
            all_bonds.append((c, len(elements)))
            elements.append(1)
    return name, elements, all_bonds


def shuffled(molecule, seed):
    """The same molecule with its atoms renumbered at random (so rings start and run in every direction)."""
    name, elements, bonds = molecule
    order = list(range(len(elements)))
    random.Random(seed).shuffle(order)  # order[old] = new
    new_elements = [0] * len(elements)
    for old, new in enumerate(order):
        new_elements[new] = elements[old]
    return name + "_shuffled", new_elements, [(order[a], order[b]) for a, b in bonds]


def molecules():
    cube = [(0, 1), (1, 2), (2, 3), (3, 0), (4, 5), (5, 6), (6, 7), (7, 4), (0, 4), (1, 5), (2, 6), (3, 7)]
    cubane = with_hydrogens("cubane", 8, cube, [1] * 8)
    # Fusion atoms 8 (4a) and 9 (8a).
    naph = [(0, 1), (1, 2), (2, 3), (3, 8), (8, 9), (9, 0), (8, 4), (4, 5), (5, 6), (6, 7), (7, 9)]
    naphthalene = with_hydrogens("naphthalene", 10, naph, [1] * 8 + [0, 0])
    # Bridgeheads 0 and 3, bridge atom 6.
    norb = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0), (0, 6), (6, 3)]
    norbornane = with_hydrogens("norbornane", 7, norb, [1, 2, 2, 1, 2, 2, 2])
    # Bridgeheads 0-3; CH2 4-9 bridge the pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    pairs = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
    adam = [b for k, (p, q) in enumerate(pairs) for b in ((p, 4 + k), (q, 4 + k))]
    adamantane = with_hydrogens("adamantane", 10, adam, [1, 1, 1, 1, 2, 2, 2, 2, 2, 2])
    # Spiro[4.5]decane joined through a chain to bicyclo[2.2.2]octane: two ring systems in one fragment.
    spiro = [(0, 1), (1, 2), (2, 3), (3, 0), (0, 4), (4, 5), (5, 6), (6, 7), (7, 8), (8, 0)]
    bco = [(9, 10), (10, 11), (11, 12), (12, 13), (13, 14), (14, 9), (9, 15), (15, 16), (16, 12)]
    linked = with_hydrogens("spiro_bicyclooctane", 17, spiro + bco + [(5, 9)], [0] * 17)
    fixed = [cubane, naphthalene, norbornane, adamantane, linked, shuffled(naphthalene, 7), shuffled(cubane, 11),
             shuffled(adamantane, 5)]
    return fixed + random_graphs()


def random_graphs():
    """Dense random graphs (cubic, sparse and small-world), far more cycle-rich than molecules."""
    rng = random.Random(2024)
    graphs = []
    for k, n in enumerate([12, 14, 20, 24, 18, 30]):
        seed = rng.randint(0, 10**9)
        if k % 3 == 0:
            g = nx.random_regular_graph(3, n, seed=seed)
        elif k % 3 == 1:
            g = nx.gnm_random_graph(n, n + n // 2, seed=seed)
        else:
            g = nx.connected_watts_strogatz_graph(n, 4, 0.3, seed=seed)
        graphs.append(("random_%d" % k, [6] * n, sorted(g.edges())))
    return graphs


def canonical(cycle):
    k = cycle.index(min(cycle))
    ring = cycle[k:] + cycle[:k]
    if ring[-1] < ring[1]:
        ring = [ring[0]] + ring[1:][::-1]
    return ring


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "mechanics/molecule/tests/data/ring_cycles.txt"
    lines = ["# Simple cycles of at most %d atoms, enumerated by networkx %s (tools/ring_cycles.py)." %
             (MAX_RING, nx.__version__),
             "# molecule <name> <atoms>; elements (atomic numbers); fragments (connected pieces); bond a b;"
             " cycle a b ...; end. Atoms 1-based."]
    for name, elements, bonds in molecules():
        graph = nx.Graph()
        graph.add_nodes_from(range(len(elements)))
        graph.add_edges_from(bonds)
        cycles = sorted(canonical(c) for c in nx.simple_cycles(graph, length_bound=MAX_RING) if len(c) >= 3)
        lines.append("molecule %s %d" % (name, len(elements)))
        lines.append("elements " + " ".join(str(z) for z in elements))
        lines.append("fragments %d" % nx.number_connected_components(graph))
        lines.extend("bond %d %d" % (a + 1, b + 1) for a, b in bonds)
        lines.extend("cycle " + " ".join(str(a + 1) for a in c) for c in cycles)
        lines.append("end")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
