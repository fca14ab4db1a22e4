// Tests of the ring search: rings against an independent cycle enumeration, fragments, the atom-ring table.
#include "mechanics/molecule/rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/tests/plain_record.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::molecule {
namespace {

using zq::test::capturedOutput;

class RingsTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

struct Bond {
    int a, b, value;  // 1-based
};

struct Graph {
    std::string name;
    std::vector<int32_t> elements;
    std::vector<Bond> bonds;
    std::vector<std::vector<int32_t>> cycles;  // 1-based, canonical, sorted
    int fragments = 0;
};

std::unique_ptr<BondConnectionTable> makeTable(int n, const std::vector<Bond>& bonds) {
    auto table = allocIcTable(n, kIcMoleculeSlots, kIcMoleculeGrowth);
    for (const Bond& b : bonds) {
        EXPECT_EQ(addIcBond(table.get(), &b.a, &b.b, &b.value), kIcOk);
    }
    return table;
}

std::vector<Graph> readCycleData() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/ring_cycles.txt");
    std::vector<Graph> graphs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "molecule") {
            graphs.emplace_back();
            words >> graphs.back().name;
        } else if (key == "elements") {
            for (int z; words >> z;) graphs.back().elements.push_back(z);
        } else if (key == "fragments") {
            words >> graphs.back().fragments;
        } else if (key == "bond") {
            Bond b{0, 0, 1};
            words >> b.a >> b.b;
            graphs.back().bonds.push_back(b);
        } else if (key == "cycle") {
            std::vector<int32_t> cycle;
            for (int a; words >> a;) cycle.push_back(a);
            graphs.back().cycles.push_back(cycle);
        }
    }
    return graphs;
}

std::vector<std::vector<int32_t>> ringAtoms(const std::vector<MmRing>& rings) {
    std::vector<std::vector<int32_t>> out;
    for (const MmRing& r : rings) {
        EXPECT_EQ(r.size, static_cast<int>(r.ringAtoms.size()));
        out.push_back(r.ringAtoms);
    }
    return out;
}

// Linear polyacene skeleton of nRings hexagons: rails t_i = 2i + 1 and b_i = 2i + 2 (1-based), rungs at
// every even i. Its only cycles of at most 8 atoms are the hexagons.
std::vector<Bond> polyacene(int nRings, int* nAtoms) {
    const int railLength = 2 * nRings + 1;
    std::vector<Bond> bonds;
    for (int i = 0; i < railLength; ++i) {
        if (i + 1 < railLength) {
            bonds.push_back({2 * i + 1, 2 * i + 3, 1});
            bonds.push_back({2 * i + 2, 2 * i + 4, 1});
        }
        if (i % 2 == 0) bonds.push_back({2 * i + 1, 2 * i + 2, 1});
    }
    *nAtoms = 2 * railLength;
    return bonds;
}

TEST_F(RingsTest, RingsMatchAnIndependentCycleEnumeration) {
    const std::vector<Graph> graphs = readCycleData();
    ASSERT_GE(graphs.size(), 14u) << "ring_cycles.txt not found or incomplete";
    for (const Graph& g : graphs) {
        SCOPED_TRACE(g.name);
        const int n = static_cast<int>(g.elements.size());
        auto table = makeTable(n, g.bonds);
        int nRings = -1, nFragments = -1;
        std::vector<MmRing> rings;
        std::vector<int32_t> fragments, order;
        ASSERT_EQ(searchRings(n, table.get(), kMaxRingSize, &nRings, &rings, kRingsOnly, g.elements.data(),
                              &nFragments, &fragments, &order),
                  kRingOk);
        EXPECT_EQ(nRings, static_cast<int>(g.cycles.size()));
        EXPECT_EQ(ringAtoms(rings), g.cycles);
        EXPECT_EQ(nFragments, g.fragments);
    }
}

TEST_F(RingsTest, SizeLimitAndRingSystems) {
    // Naphthalene: the 10-membered perimeter is beyond the limit, and both rings form one system, so the
    // fragment analysis puts all ten carbons (one ring system) on the backbone.
    const std::vector<Bond> naph = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 9, 1}, {9, 10, 1}, {10, 1, 1},
                                    {9, 5, 1}, {5, 6, 1}, {6, 7, 1}, {7, 8, 1}, {8, 10, 1}};
    const std::vector<int32_t> z(10, 6);
    auto table = makeTable(10, naph);
    struct Case {
        int limit;
        std::vector<std::vector<int32_t>> rings;
    };
    const Case cases[] = {
        {8, {{1, 2, 3, 4, 9, 10}, {5, 6, 7, 8, 10, 9}}},
        {10, {{1, 2, 3, 4, 9, 5, 6, 7, 8, 10}, {1, 2, 3, 4, 9, 10}, {5, 6, 7, 8, 10, 9}}},
        {5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        int nRings = 0, nFragments = 0;
        std::vector<MmRing> rings;
        std::vector<int32_t> fragments, order;
        ASSERT_EQ(searchRings(10, table.get(), c.limit, &nRings, &rings, kRingsAndFragments, z.data(),
                              &nFragments, &fragments, &order),
                  kRingOk);
        EXPECT_EQ(ringAtoms(rings), c.rings);
        ASSERT_EQ(nFragments, 1);
        ASSERT_EQ(fragments.size(), 4u);
        EXPECT_EQ(fragments[0], 0);
        EXPECT_EQ(fragments[2], 10);
        // The perimeter closes whatever the limit, so the ten atoms are always one system.
        EXPECT_EQ(fragments[1], 10);
    }
}

TEST_F(RingsTest, FragmentsAreNumberedByTheirLowestAtom) {
    // Atoms 1-6 cyclopropylmethanol-like piece (ring 1-2-3, chain 1-4-5-6), atoms 7-9 a separate chain
    // joined to atom 2 only through a bond of value 0 (not followed), atom 10 bonded to 9 by a lone-pair
    // bond (-100, followed), atom 11 alone.
    const std::vector<Bond> bonds = {{1, 2, 1}, {2, 3, 1}, {3, 1, 2}, {1, 4, 1}, {4, 5, 1},
                                     {5, 6, 1}, {7, 8, 1}, {8, 9, 1}, {2, 7, 0}, {9, 10, -100}};
    const std::vector<int32_t> z = {6, 6, 6, 6, 6, 8, 6, 7, 6, 0, 1};
    auto table = makeTable(11, bonds);
    int nRings = 0, nFragments = 0;
    std::vector<MmRing> rings;
    std::vector<int32_t> fragments, order;
    ASSERT_EQ(searchRings(11, table.get(), kMaxRingSize, &nRings, &rings, kRingsAndFragments, z.data(),
                          &nFragments, &fragments, &order),
              kRingOk);
    EXPECT_EQ(ringAtoms(rings), (std::vector<std::vector<int32_t>>{{1, 2, 3}}));
    ASSERT_EQ(nFragments, 3);
    // {start, backbone} per fragment, then the end.
    EXPECT_EQ(fragments, (std::vector<int32_t>{0, 6, 6, 3, 10, 1, 11, 0}));
    // Backbone of fragment 1: the ring system (atoms 1-3), then the chain to the oxygen. Fragment 2 starts at
    // its end atom 7, steps off it to 8 and takes the heavier way on, to the dummy point; 7 comes after.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10, 7, 11}));

    // Mode 0 counts the fragments but leaves the table and the order unfilled.
    ASSERT_EQ(searchRings(11, table.get(), kMaxRingSize, &nRings, &rings, kRingsOnly, z.data(), &nFragments,
                          &fragments, &order),
              kRingOk);
    EXPECT_EQ(nFragments, 3);
    EXPECT_EQ(fragments, std::vector<int32_t>(8, 0));
    EXPECT_EQ(order, std::vector<int32_t>(11, 0));
}

TEST_F(RingsTest, BackboneTakesTheHeaviestPath) {
    // Ethyl group and a thiol on a benzene ring: 1 C(H3) - 2 C - 3 ring atom; ring 3-8; S 9 on atom 6; the
    // terminal hydrogen 10 on atom 1 starts the fragment, so the walk steps off it first.
    const std::vector<Bond> bonds = {{10, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1},
                                     {5, 6, 1},  {6, 7, 1}, {7, 8, 1}, {8, 3, 1}, {6, 9, 1}};
    const std::vector<int32_t> z = {6, 6, 6, 6, 6, 6, 6, 6, 16, 1};
    // Renumber so the hydrogen is atom 1: old k -> new k % 10 + 1.
    std::vector<Bond> renumbered;
    std::vector<int32_t> zNew(10);
    for (int k = 1; k <= 10; ++k) zNew[k % 10] = z[k - 1];
    for (const Bond& b : bonds) renumbered.push_back({b.a % 10 + 1, b.b % 10 + 1, b.value});
    auto table = makeTable(10, renumbered);
    int nRings = 0, nFragments = 0;
    std::vector<MmRing> rings;
    std::vector<int32_t> fragments, order;
    ASSERT_EQ(searchRings(10, table.get(), kMaxRingSize, &nRings, &rings, kRingsAndFragments, zNew.data(),
                          &nFragments, &fragments, &order),
              kRingOk);
    ASSERT_EQ(nFragments, 1);
    // From the methyl carbon (new 2): 2, 3, the ring system (new 4-9), the sulfur (new 10); hydrogen last.
    EXPECT_EQ(fragments, (std::vector<int32_t>{0, 9, 10, 0}));
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1}));
}

TEST_F(RingsTest, FindRingsFillsTheAtomRingTableAndPrints) {
    // Indane: five-membered ring 1-2-3-4-9 fused to the six-membered 4-5-6-7-8-9 at the bond 4-9.
    const std::vector<Bond> bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 9, 1}, {9, 1, 1},
                                     {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {7, 8, 1}, {8, 9, 1}};
    const std::vector<int32_t> z(9, 6);
    auto table = makeTable(9, bonds);
    std::vector<MmRing> rings;
    std::vector<int32_t> fragments, order, atomRings(9 * kAtomRingSlots, 7);
    int nRings = 0, nFragments = 0;
    const uint32_t flags = 0x4 | 0x3 | 0x40000000;  // print level 3, fragment print, debug walk
    ASSERT_EQ(findRingsAndFragments(9, flags, table.get(), z.data(), &rings, &fragments, &order,
                                    atomRings.data(), &nRings, &nFragments, nullptr, 0),
              kRingOk);
    ASSERT_EQ(nRings, 2);
    EXPECT_EQ(ringAtoms(rings), (std::vector<std::vector<int32_t>>{{0, 1, 2, 3, 8}, {3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(
        std::vector<int32_t>(atomRings.begin() + 3 * kAtomRingSlots, atomRings.begin() + 4 * kAtomRingSlots),
        (std::vector<int32_t>{0, 1, -1, -1, -1, -1}));
    EXPECT_EQ(std::vector<int32_t>(atomRings.begin(), atomRings.begin() + kAtomRingSlots),
              (std::vector<int32_t>{0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(capturedOutput(),
              "\nFound 2 rings and 1 fragments.\n"
              "Fragment   1 : Backbone    C1   C2   C3   C4   C5   C6   C7   C8   C9 [9 atoms]\n"
              "Ring   1 :   C1   C2   C3   C4   C9\n"
              "Ring   2 :   C4   C5   C6   C7   C8   C9\n");

    struct Case {
        int a, b, c, d;
        int expected;
        int r3, r4, r5, r6;
    };
    const Case cases[] = {
        {3, 8, -1, -1, 2, -1, -1, 0, 1},  // the fusion bond: both rings
        {0, 8, -1, -1, 1, -1, -1, 0, -1},
        {4, 8, -1, -1, 1, -1, -1, -1, 1},  // 1,3-related atoms of the six-ring
        {3, -1, -1, -1, 2, -1, -1, 0, 1},  // one atom: its rings
        {0, 4, -1, -1, 0, -1, -1, -1, -1},
        {2, 3, 8, 7, 0, -1, -1, -1, -1},  // a torsion across the fusion: no ring holds all four
        {1, 2, 3, 8, 1, -1, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
        int r[4] = {9, 9, 9, 9};
        EXPECT_EQ(
            getCommonSmallRings(atomRings.data(), rings, c.a, c.b, c.c, c.d, &r[0], &r[1], &r[2], &r[3]),
            c.expected);
        EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{c.r3, c.r4, c.r5, c.r6}));
    }
}

TEST_F(RingsTest, TorsionsReportThreeMemberedRings) {
    // Cyclopropane 1-2-3 with 4 on atom 3 and 5 on atom 1.
    const std::vector<Bond> bonds = {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}, {3, 4, 1}, {1, 5, 1}};
    auto table = makeTable(5, bonds);
    const std::vector<int32_t> z(5, 6);
    std::vector<MmRing> rings;
    std::vector<int32_t> atomRings(5 * kAtomRingSlots);
    int nRings = 0, nFragments = 0;
    ASSERT_EQ(findRingsAndFragments(5, 0, table.get(), z.data(), &rings, nullptr, nullptr, atomRings.data(),
                                    &nRings, &nFragments, nullptr, 0),
              kRingOk);
    ASSERT_EQ(nRings, 1);
    struct Case {
        int a, b, c, d, expected, r3;
    };
    const Case cases[] = {
        {1, 0, 2, 3, 1, 0},   // a, b and c in the ring, d outside
        {4, 0, 1, 2, 1, 0},   // a outside: the ring of b, c and d
        {4, 0, 2, 3, 0, -1},  // b and c in the ring, d not: no common ring
    };
    for (const Case& c : cases) {
        int r[4];
        EXPECT_EQ(
            getCommonSmallRingsEx(atomRings.data(), rings, c.a, c.b, c.c, c.d, &r[0], &r[1], &r[2], &r[3]),
            c.expected);
        EXPECT_EQ(r[0], c.r3);
    }
}

TEST_F(RingsTest, AtomRingTableKeepsTheSixSmallest) {
    // Each cubane carbon lies in 3 four-membered, 6 six-membered and 6 eight-membered cycles: the table keeps
    // the three squares and three of the six-rings.
    const std::vector<Bond> cube = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 1, 1}, {5, 6, 1}, {6, 7, 1},
                                    {7, 8, 1}, {8, 5, 1}, {1, 5, 1}, {2, 6, 1}, {3, 7, 1}, {4, 8, 1}};
    auto table = makeTable(8, cube);
    const std::vector<int32_t> z(8, 6);
    std::vector<MmRing> rings;
    std::vector<int32_t> atomRings(8 * kAtomRingSlots);
    int nRings = 0, nFragments = 0;
    ASSERT_EQ(findRingsAndFragments(8, 0, table.get(), z.data(), &rings, nullptr, nullptr, atomRings.data(),
                                    &nRings, &nFragments, nullptr, 0),
              kRingOk);
    ASSERT_EQ(nRings, 28);
    for (int a = 0; a < 8; ++a) {
        std::vector<int> sizes;
        for (int k = 0; k < kAtomRingSlots; ++k) {
            const int r = atomRings[a * kAtomRingSlots + k];
            ASSERT_GE(r, 0);
            const auto& atoms = rings[r].ringAtoms;
            EXPECT_NE(std::find(atoms.begin(), atoms.end(), a), atoms.end());
            sizes.push_back(rings[r].size);
        }
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<int>{4, 4, 4, 6, 6, 6})) << "atom " << a;
    }
}

TEST_F(RingsTest, LargeMoleculesKeepTheRingListOrdered) {
    // A 32-bit key a0 × 2^20 + a1 × 2^10 + a2 wraps from atom 2048 on and collides long before (triangles
    // 1-2-1031 and 1-3-7 share the key 2056): the list must still be ordered and free of duplicates.
    const int base = 1031;
    int polymerAtoms = 0;
    std::vector<Bond> bonds = {{1, 2, 1}, {2, 1031, 1}, {1031, 1, 1}, {1, 3, 1}, {3, 7, 1}, {7, 1, 1}};
    for (const Bond& b : polyacene(1500, &polymerAtoms)) bonds.push_back({b.a + base, b.b + base, 1});
    const int n = base + polymerAtoms;  // 7033 atoms
    auto table = makeTable(n, bonds);
    int nRings = 0, nFragments = 0;
    std::vector<MmRing> rings;
    ASSERT_EQ(searchRings(n, table.get(), kMaxRingSize, &nRings, &rings, kRingsOnly, nullptr, &nFragments,
                          nullptr, nullptr),
              kRingOk);
    ASSERT_EQ(nRings, 1502);
    EXPECT_TRUE(std::is_sorted(rings.begin(), rings.end(), ringLess));
    EXPECT_EQ(std::adjacent_find(rings.begin(), rings.end(),
                                 [](const MmRing& a, const MmRing& b) { return !ringLess(a, b); }),
              rings.end());
    EXPECT_EQ(rings[0].ringAtoms, (std::vector<int32_t>{1, 2, 1031}));
    EXPECT_EQ(rings[1].ringAtoms, (std::vector<int32_t>{1, 3, 7}));
    EXPECT_EQ(rings[2].ringAtoms,
              (std::vector<int32_t>{base + 1, base + 2, base + 4, base + 6, base + 5, base + 3}));
    EXPECT_EQ(rings[1501].ringAtoms, (std::vector<int32_t>{n - 5, n - 4, n - 2, n, n - 1, n - 3}));
    EXPECT_EQ(nFragments, 1 + 1026 + 1);  // the triangles' piece, the other atoms up to 1031, the polymer
}

TEST_F(RingsTest, SmallRingsOfTheMolecule) {
    struct Case {
        const char* name;
        std::vector<int> elements;
        std::vector<Bond> bonds;
        std::vector<std::vector<int>> expected;  // per atom the 8 slots up to and with the first -1
    };
    const Case cases[] = {
        {"propanol", {6, 6, 6, 8}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}}, {{-1}, {-1}, {-1}, {-1}}},
        // Bicyclo[2.1.0]pentane: a three-ring 1-2-5 and a four-ring 2-3-4-5; the fused atoms take the
        // three-ring.
        {"housane",
         {6, 6, 6, 6, 6},
         {{1, 2, 1}, {2, 5, 1}, {5, 1, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}},
         {{0, 1, 4, -1}, {0, 1, 4, -1}, {1, 2, 3, 4, -1}, {1, 2, 3, 4, -1}, {0, 1, 4, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.elements.size());
        MmMolecule* mol = zq::test::plainRecord(n).release();
        ASSERT_NE(mol, nullptr);
        for (int a = 1; a <= n; ++a) {
            const double xyz[3] = {1.0 * a, 0.0, 0.0};
            ASSERT_EQ(setMmAtom(mol, a, c.elements[a - 1], nullptr, nullptr, xyz, 0), 0);
        }
        for (const Bond& b : c.bonds) ASSERT_EQ(setMmBond(mol, b.a, b.b, b.value), 0);
        std::vector<int> out(8 * n, 99);
        EXPECT_EQ(getMmSmallRings(mol, out.data()), 0);
        for (int a = 0; a < n; ++a) {
            const auto& want = c.expected[a];
            EXPECT_EQ(std::vector<int>(out.begin() + 8 * a, out.begin() + 8 * a + want.size()), want)
                << "atom " << a;
        }
        freeMmMolecule(mol);
    }
    EXPECT_EQ(getMmSmallRings(nullptr, nullptr), 1);

    // Ring data the force-field record already holds are used as they stand.
    MmMolecule* mol = zq::test::plainRecord(3).release();
    ASSERT_NE(mol, nullptr);
    for (int a = 1; a <= 3; ++a) {
        const double xyz[3] = {1.0 * a, 0.0, 0.0};
        ASSERT_EQ(setMmAtom(mol, a, 6, nullptr, nullptr, xyz, 0), 0);
    }
    auto ff = std::make_unique<MmForceField>();
    ff->nRings = 1;
    ff->rings.push_back(MmRing{3, {0, 1, 2}});
    ff->atomRings.assign(3 * kAtomRingSlots, -1);
    ff->atomRings[0] = 0;
    mol->forceField = MmForceFieldPtr(ff.release());
    std::vector<int> out(24, 99);
    EXPECT_EQ(getMmSmallRings(mol, out.data()), 0);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(out[8], -1);
    freeMmMolecule(mol);
}

TEST_F(RingsTest, TreePrinters) {
    // Cyclopropyl-OH as a tree: C1 (children C2, O4), C2 (child C3), C3 (closure back to node 1).
    std::vector<AtomTreeNode> nodes(4);
    nodes[0] = {1, 2, {2, 4}};
    nodes[1] = {2, 1, {3}};
    nodes[2] = {3, 1, {-1}};
    nodes[3] = {4, 0, {}};
    const int32_t z[] = {6, 6, 6, 8};
    struct Case {
        int flags;
        bool compact;
        const char* expected;
    };
    const Case cases[] = {
        {0, false, " 1( 2 3 1, 4)"},
        {kTreeSymbols, false, "C(CCC,O)"},
        {kTreeSymbols | kTreeBrackets, false, "C(C(C(C)),O)"},
        {kTreeSymbols | kTreeLines, false, "\nC(\n.. C\n.. .. C\n.. .. .* C,\n.. O)"},
        {0, true, "1(4)23*1"},
        {kTreeSymbols, true, "C(O)CC*C"},
    };
    for (const Case& c : cases) {
        capturedOutput().clear();
        if (c.compact) {
            printAtomTreeCompact(nodes, 1, z, c.flags);
        } else {
            printAtomTree(nodes, 1, 0, z, c.flags);
        }
        EXPECT_EQ(capturedOutput(), c.expected) << "flags " << c.flags;
    }
}

}  // namespace
}  // namespace zq::molecule
