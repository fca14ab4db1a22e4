// Search size, the automatic method choice and the held planar dihedrals.
#include "mechanics/conformers/search_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/geometry/rotations.h"

using zq::molecule::findBondIndex;

namespace {

// A carbon chain of n atoms whose first bonds get the given folds as the selection.
MmMoleculePtr chainWithFolds(const std::vector<int>& folds, int pyramids = 0) {
    // n atoms carry n - 1 bonds, one more than there are folds, so even an empty selection gives a
    // two-atom molecule with one bond.
    const int n = static_cast<int>(folds.size()) + 2;
    std::vector<int> elements(static_cast<size_t>(n), 6);
    std::vector<double> xyz;
    std::vector<std::vector<int>> bonds;
    for (int a = 0; a < n; ++a) xyz.insert(xyz.end(), {1.5 * a, 0.3 * (a % 2), 0.0});
    for (int a = 1; a < n; ++a) bonds.push_back({a, a + 1, 1});
    MmMoleculePtr mol = zq::test::buildMolecule(elements, xyz, bonds);
    for (size_t k = 0; k < folds.size(); ++k) {
        mol->bonds[k].foldCount = folds[k];
        mol->search.rotBonds.push_back(static_cast<int>(k));
    }
    mol->search.nRotBonds = static_cast<int>(folds.size());
    // Only the count of inversions is set, without records, which is enough for the counting under
    // test.
    mol->search.nPyramidFlips = pyramids;
    return mol;
}

TEST(SearchSize, CombinationsBoundAndMethodChoice) {
    struct Case {
        std::vector<int> folds;
        int pyramids;
        double product, bound;
        int method;
    };
    // The product multiplies the folds, the bound squares their sum: three threes give 27 and 9
    // squared = 81, ten threes give 59049 and 30 squared = 900. Systematic search is chosen while
    // the product does not exceed the bound, which stops at 100000 although 317 squared is 100489.
    const Case kCases[] = {
        {{}, 0, 1, 0, kConfMonteCarlo},  // 1 is not at most 0
        {std::vector<int>(10, 3), 0, 59049, 900, kConfMonteCarlo},
        {{3, 3, 3}, 0, 27, 81, kConfSystematic},
        {{3, 3}, 1, 18, 49, kConfSystematic},  // an inversion doubles the product and adds 1 to the sum
        {{316}, 0, 316, 99856, kConfSystematic},
        {{317}, 0, 317, 100000, kConfSystematic},  // not 100489
        {{1}, 0, 1, 1, kConfSystematic},           // equality chooses systematic
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = chainWithFolds(c.folds, c.pyramids);
        EXPECT_EQ(countConformers(mol.get(), 2), c.product) << c.folds.size();
        EXPECT_EQ(countConformers(mol.get(), 3), c.bound) << c.folds.size();
        EXPECT_EQ(chooseConfMethod(mol.get()), c.method) << c.folds.size();
    }
    // maxIterations replaces the computed bound, 8 squared = 64, in mode 3, but leaves the product
    // of mode 2 at 4 times 4 = 16.
    MmMoleculePtr mol = chainWithFolds({4, 4});
    mol->search.maxIterations = 500;
    EXPECT_EQ(countConformersRequested(mol.get(), 3), 500);
    EXPECT_EQ(countConformersRequested(mol.get(), 2), 16);
}

TEST(SearchSize, RingFlipWithPartnerCountsTwo) {
    MmMoleculePtr mol = zq::test::loadMolecule("cyclohexane");
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    const int ring = findRingStartingAt(mol.get(), 0);
    ASSERT_GE(ring, 0);
    mol->search.flipAtoms = {0};
    mol->search.nRingFlips = 1;
    mol->search.confRings[static_cast<size_t>(ring)].flipFold = 3;
    EXPECT_EQ(countConformers(mol.get(), 2), 3);
    EXPECT_EQ(countConformers(mol.get(), 3), 9);
    // A partner makes the flip count 2 in place of its flipFold of 3, so 3 and 9 become 2 and 4.
    // Here the ring's own index serves as the partner.
    mol->search.confRings[static_cast<size_t>(ring)].partner = ring;
    EXPECT_EQ(countConformers(mol.get(), 2), 2);
    EXPECT_EQ(countConformers(mol.get(), 3), 4);
}

// The offsets 0, 3, 9 and 12 are atoms 0, 1, 3 and 4; atom 2, the carbonyl oxygen, is passed over.
double amideDihedral(const MmMolecule* mol) {
    const double* x = mol->coords.data();
    return zq::geometry::getDihedral(x, x + 3, x + 9, x + 12) * 180.0 / M_PI;
}

TEST(SearchSize, AmideAndMultipleBondsAreHeld) {
    // N-methylacetamide: C1-C2(=O3)-N4-C5; the amide bond is the third record.
    struct Case {
        double dihedral;  // C1-C2-N4-C5, degrees
        bool rotatable;
        int records;
        double target;
    };
    // The target snaps to the nearer planar angle: 170 and -170 become 180, 40 becomes 0. At 100
    // the bond is too far from planar to be held, and a bond selected for rotation is not held
    // even at 180.
    const Case kCases[] = {{180.0, false, 1, 180.0}, {170.0, false, 1, 180.0}, {-170.0, false, 1, 180.0},
                           {100.0, false, 0, 0.0},   {40.0, false, 1, 0.0},    {180.0, true, 0, 0.0}};
    for (const Case& c : kCases) {
        MmMoleculePtr mol = zq::test::loadMolecule("n_methylacetamide");
        const int amide = findBondIndex(mol.get(), 1, 3);
        ASSERT_EQ(amide, 2);
        rotateBond(mol.get(), amide, (c.dihedral - amideDihedral(mol.get())) * M_PI / 180.0);
        if (std::fabs(std::remainder(amideDihedral(mol.get()) - c.dihedral, 360.0)) > 1e-3)
            rotateBond(mol.get(), amide, 2.0 * (c.dihedral - amideDihedral(mol.get())) * M_PI / 180.0);
        // Angles are compared modulo 360, since 180 may come back as -180: a difference of -360
        // has remainder 0.
        ASSERT_NEAR(std::remainder(amideDihedral(mol.get()) - c.dihedral, 360.0), 0.0, 1e-3);
        if (c.rotatable) {
            mol->search.rotBonds = {amide};
            mol->search.nRotBonds = 1;
        }
        findFixedDihedrals(mol.get());
        ASSERT_EQ(mol->search.nFixedDihedrals, c.records) << c.dihedral;
        if (c.records == 0) {
            EXPECT_TRUE(mol->search.fixedDihedrals.empty());
            continue;
        }
        const MmConstraint& r = mol->search.fixedDihedrals[0];
        EXPECT_EQ(r.kind, 3);
        // Record atoms count from 1, so atoms 0, 1, 3 and 4 appear as 1, 2, 4 and 5.
        EXPECT_EQ(r.atoms[0], 1);
        EXPECT_EQ(r.atoms[1], 2);
        EXPECT_EQ(r.atoms[2], 4);
        EXPECT_EQ(r.atoms[3], 5);
        EXPECT_EQ(r.target, c.target) << c.dihedral;
    }
    // An ester's C-O single bond is never held; its C=O has no reference atom on the oxygen.
    MmMoleculePtr ester = zq::test::loadMolecule("methyl_acetate");
    findFixedDihedrals(ester.get());
    EXPECT_EQ(ester->search.nFixedDihedrals, 0);
}

}  // namespace
