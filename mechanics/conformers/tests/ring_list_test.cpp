// Tests of the ring list, its queries, ring paths through bonds and the ring-corner flips.
#include "mechanics/conformers/ring_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/geometry/rotations.h"
#include "testsupport/test_support.h"

using zq::molecule::findBondIndex;

namespace {

using zq::test::atomXyz;
using zq::test::distance;
using zq::test::loadMolecule;

constexpr double kRigidRingList = 1e-10;  // Å: rigid moves keep bond lengths to rounding

// A query that found no ring answers -1; reading that as size 0 lets a size expectation fail with
// a number instead of indexing confRings with a negative value.
int ringSize(const MmMolecule* mol, int ring) {
    return ring < 0 ? 0 : mol->search.confRings[static_cast<size_t>(ring)].count();
}

// The lengths come in the order of mol->bonds, so lists taken before and after a move can be
// compared entry by entry.
std::vector<double> bondLengths(const MmMolecule* mol) {
    std::vector<double> out;
    for (const MmBond& b : mol->bonds) out.push_back(distance(mol, b.atomA, b.atomB));
    return out;
}

// An empty list still counts as built: the flag is set while the count is 0, so a molecule without
// rings can be told from one not yet searched. Queries then answer -1 or 0, and countAtomRings
// accepts null for outputs the caller does not want.
TEST(RingList, AcyclicMoleculeHasNoRings) {
    MmMoleculePtr mol = loadMolecule("butane");
    EXPECT_EQ(findRingOfAtom(mol.get(), 0), -1);  // builds the list on first use
    EXPECT_TRUE(mol->search.confRingsBuilt);
    EXPECT_EQ(mol->search.nConfRings, 0);
    for (int atom = 0; atom < mol->nAtoms; ++atom) {
        EXPECT_EQ(findRingStartingAt(mol.get(), atom), -1);
        EXPECT_EQ(findSmallestRingOf(mol.get(), atom), -1);
        EXPECT_EQ(countAtomRings(mol.get(), atom, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(findRingOfBond(mol.get(), 0), -1);
    EXPECT_EQ(findRingOfBond(mol.get(), 99), -1);
}

// The one ring is stored six times, once from each of its atoms, so nConfRings counts records and
// not distinct rings. countAtomRings still answers 1 for each carbon, so records of the same ring
// must not be counted twice.
TEST(RingList, BenzeneHasOneRecordPerAtom) {
    MmMoleculePtr mol = loadMolecule("benzene");
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    ASSERT_EQ(mol->search.nConfRings, 6);
    for (int atom = 0; atom < 6; ++atom) {
        const int ring = findRingStartingAt(mol.get(), atom);
        ASSERT_GE(ring, 0);
        EXPECT_EQ(ringSize(mol.get(), ring), 6);
        EXPECT_EQ(sameRingPath(mol->search.confRings[0], mol->search.confRings[static_cast<size_t>(ring)]),
                  1);
        EXPECT_EQ(countAtomRings(mol.get(), atom, nullptr, nullptr, nullptr), 1);
    }
    EXPECT_EQ(countAtomRings(mol.get(), 6, nullptr, nullptr, nullptr), 0);  // a hydrogen
    EXPECT_EQ(findRingOfBond(mol.get(), findBondIndex(mol.get(), 0, 1)), 0);
    freeMmRingList(mol.get());
    EXPECT_FALSE(mol->search.confRingsBuilt);
    EXPECT_TRUE(mol->search.confRings.empty());
}

// Each fusion atom lies in both six-membered rings, and the outputs are record indices into
// confRings. Equal sizes cannot tell the two rings apart, so sameRingPath has to show that they
// are not one ring reported twice.
TEST(RingList, FusionAtomsHaveTwoRings) {
    MmMoleculePtr mol = loadMolecule("naphthalene");  // fusion atoms 3 and 8
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    for (int atom : {3, 8}) {
        int smallest = -1, second = -1, third = -1;
        EXPECT_EQ(countAtomRings(mol.get(), atom, &smallest, &second, &third), 2);
        ASSERT_GE(second, 0);
        EXPECT_EQ(ringSize(mol.get(), smallest), 6);
        EXPECT_EQ(ringSize(mol.get(), second), 6);
        EXPECT_EQ(third, -1);
        EXPECT_FALSE(sameRingPath(mol->search.confRings[static_cast<size_t>(smallest)],
                                  mol->search.confRings[static_cast<size_t>(second)]));
    }
    EXPECT_EQ(countAtomRings(mol.get(), 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(findBondRingPath(mol.get(), 3, 8).count(), 6);
    EXPECT_EQ(findBondRingPath(mol.get(), 0, 10).count(), 0);  // a C-H bond
    EXPECT_EQ(findBondRingPath(mol.get(), 0, 5).count(), 0);   // not bonded
}

// Two atoms of the cyclopropane lie in the 14-membered ring as well, yet their answer must be 3.
// The outer way round has 14 + 3 - 2 = 15 atoms, so an answer of 14 for the other carbons shows
// that the path took the direct bond and not the detour over the extra carbon.
TEST(RingList, LargeRingsTightenToTheSmallest) {
    // A 14-membered ring fused to a cyclopropane (atoms 8, 9, 10), and a plain cyclotetradecane.
    struct Case {
        const char* name;
        std::vector<int> sizes;  // smallest ring of each carbon
    };
    const Case kCases[] = {
        {"bicyclo_14_1", {14, 14, 14, 14, 14, 14, 14, 14, 3, 3, 3, 14, 14, 14, 14}},
        {"cyclotetradecane", std::vector<int>(14, 14)},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = loadMolecule(c.name);
        ASSERT_EQ(buildMmRingList(mol.get()), 1);
        for (size_t atom = 0; atom < c.sizes.size(); ++atom) {
            EXPECT_EQ(ringSize(mol.get(), findSmallestRingOf(mol.get(), static_cast<int>(atom))),
                      c.sizes[atom])
                << c.name << " atom " << atom;
            int smallest = -1;
            countAtomRings(mol.get(), static_cast<int>(atom), &smallest, nullptr, nullptr);
            EXPECT_EQ(ringSize(mol.get(), smallest), c.sizes[atom]) << c.name << " atom " << atom;
        }
    }
}

TEST(RingList, CubaneCornersHaveThreeRings) {
    MmMoleculePtr mol = loadMolecule("cubane");
    AtomPath first, second, third;
    // The second search takes the first ring within two atoms more, here a six-ring over two faces; its
    // interior then blocks the third face.
    ASSERT_EQ(findRingPath(mol.get(), 0, mol->nAtoms, &first, &second, &third), 2);
    EXPECT_EQ(first.count(), 4);
    EXPECT_EQ(second.count(), 6);
    EXPECT_EQ(second.atoms[0], 0);
    EXPECT_TRUE(third.atoms.empty());
    EXPECT_EQ(findRingPath(mol.get(), 8, mol->nAtoms, &first, &second, &third), 0);  // a hydrogen
    EXPECT_EQ(findRingPath(mol.get(), 99, mol->nAtoms, &first, nullptr, nullptr), 0);
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    for (int atom = 0; atom < 8; ++atom) {
        int smallest = -1;
        EXPECT_GE(countAtomRings(mol.get(), atom, &smallest, nullptr, nullptr), 2);
        EXPECT_EQ(mol->search.confRings[static_cast<size_t>(smallest)].count(), 4);
    }
    // The neighbour is read from the second place of record 0, which is next to atom 0 only while
    // that record starts at atom 0.
    const int ring = findRingThroughNeighbour(mol.get(), 0, mol->search.confRings[0].atoms[1]);
    ASSERT_GE(ring, 0);
    EXPECT_TRUE(pathHasAtom(mol->search.confRings[static_cast<size_t>(ring)], 0));
    EXPECT_EQ(findRingThroughNeighbour(mol.get(), 0, 8), -1);
}

// The missing bond lists are noticed before the old ring list is dropped, so a failed rebuild
// leaves the count of six as it was. The capture starts after the successful build, which lets the
// message be compared as a whole.
TEST(RingList, MissingBondListsAnswerMinusTen) {
    MmMoleculePtr mol = loadMolecule("benzene");
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    mol->atomBondLists.clear();
    zq::test::MessageCapture capture;
    EXPECT_EQ(buildMmRingList(mol.get()), -10);
    EXPECT_EQ(capture.text(), "DEBUG: bondlist not created\n");
    EXPECT_EQ(mol->search.nConfRings, 6);  // the old list stays
}

TEST(RingFlips, CornerFlipsKeepBondLengths) {
    MmMoleculePtr mol = loadMolecule("methylcyclohexane");  // C0 methyl on ring atom 1; ring 1-6
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    const int ring = findRingStartingAt(mol.get(), 1);
    ASSERT_GE(ring, 0);
    const std::vector<double> lengths = bondLengths(mol.get());
    const std::vector<int32_t>& a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    // The fold is the dihedral about the line a[1]-a[5] between a[4] and the corner a[0]. Its sign
    // tells on which side of the other ring atoms the corner stands, so a mirror flip must turn it
    // into its negative. Coordinates are read afresh at each call.
    const auto fold = [&]() {
        return zq::geometry::getDihedral(atomXyz(mol.get(), a[4]), atomXyz(mol.get(), a[1]),
                                         atomXyz(mol.get(), a[5]), atomXyz(mol.get(), a[0]));
    };
    const double before = fold();
    EXPECT_EQ(ringFlipGeometryOk(mol.get(), ring), 1);
    EXPECT_EQ(mirrorRingFlip(mol.get(), ring), 1);
    EXPECT_NEAR(fold(), -before, 1e-9);
    const std::vector<double> after = bondLengths(mol.get());
    for (size_t k = 0; k < lengths.size(); ++k) EXPECT_NEAR(after[k], lengths[k], kRigidRingList) << "bond " << k;

    // A turn that squeezes the ring angles is undone unless forced.
    const std::vector<double> coords = mol->coords;
    // The refused turn answers 0 and restores the coordinates, compared here within 1e-10 and not
    // bit for bit. With the last argument 1 the same turn is kept, although the geometry check
    // then answers 0.
    EXPECT_EQ(turnRingFlip(mol.get(), ring, 2.5, 0), 0);
    for (size_t k = 0; k < coords.size(); ++k) EXPECT_NEAR(mol->coords[k], coords[k], kRigidRingList);
    EXPECT_EQ(turnRingFlip(mol.get(), ring, 2.5, 1), 1);
    EXPECT_EQ(ringFlipGeometryOk(mol.get(), ring), 0);
    const std::vector<double> forced = bondLengths(mol.get());
    for (size_t k = 0; k < lengths.size(); ++k) EXPECT_NEAR(forced[k], lengths[k], kRigidRingList) << "bond " << k;
}

TEST(RingFlips, ReseatPutsSubstituentsAtPlusMinus120) {
    MmMoleculePtr mol = loadMolecule("cyclohexane");
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    const int ring = findRingStartingAt(mol.get(), 0);
    const std::vector<int32_t> a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    EXPECT_EQ(reseatRingSubstituents(mol.get(), ring), 1);
    std::vector<double> seats;
    // Seats are measured about the bond a[5]-a[0], starting from a[1]. With that ring neighbour at
    // 0, the two hydrogens belong a third of a turn away on each side: 2 pi / 3 = 2.0944 radians.
    for (int32_t g : {6, 7}) {  // the hydrogens of atom 0
        ASSERT_GE(findBondIndex(mol.get(), 0, g), 0);
        seats.push_back(zq::geometry::getDihedral(atomXyz(mol.get(), a[1]), atomXyz(mol.get(), a[5]),
                                                  atomXyz(mol.get(), 0), atomXyz(mol.get(), g)));
    }
    // Which hydrogen takes which side is left open; sorting puts the negative seat first.
    std::sort(seats.begin(), seats.end());
    EXPECT_NEAR(seats[0], -2.0944, 0.005);
    EXPECT_NEAR(seats[1], 2.0944, 0.005);
}

}  // namespace
