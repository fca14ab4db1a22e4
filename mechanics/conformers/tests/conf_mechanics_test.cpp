// The structure checks of a conformer's run.
#include "mechanics/conformers/conf_mechanics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/molecule/mm_setup.h"

using zq::conformers::calcChiralSigns;
using zq::conformers::checkConformerChange;
using zq::conformers::kConfAtomStrain;
using zq::conformers::kConfBondStrain;
using zq::conformers::kConfBrokeBond;
using zq::conformers::kConfChiralityChanged;

namespace {

double* xyz(MmMolecule* mol, int atom) {
    return mol->coords.data() + 3 * static_cast<size_t>(atom);
}

TEST(ConformerChecks, CloseAtomsAndStretchedBonds) {
    struct Case {
        const char* what;
        double hShift;   // Å, H5 moved onto C1 plus this much along x (0: unmoved)
        double stretch;  // C1-C2 made this many times its reference (0: unmoved)
        int expected;
    };
    const Case kCases[] = {
        {"unchanged", 0.0, 0.0, 0},
        {"0.09 A apart", 0.09, 0.0, kConfAtomStrain},
        {"0.11 A apart", 0.11, 0.0, 0},
        {"1.25 times", 0.0, 1.25, 0},
        {"1.26 times", 0.0, 1.26, kConfBondStrain},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = zq::test::loadMolecule("butane");
        ASSERT_EQ(checkConformerChange(mol.get(), 0), 0);
        if (c.hShift > 0.0) {
            // H9 (index 8) sits on C2; put it next to C1 (index 0), far from its own bond's limit test.
            for (int k = 0; k < 3; ++k) xyz(mol.get(), 8)[k] = xyz(mol.get(), 0)[k];
            xyz(mol.get(), 8)[0] += c.hShift;
            for (MmBond& b : mol->bonds) b.referenceLength = 0.0;  // the bond check is not asked here
        }
        if (c.stretch > 0.0) {
            // Move C1 and its hydrogens (indices 0, 4, 5, 6) away from C2 along the bond.
            const double* c2 = xyz(mol.get(), 1);
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = xyz(mol.get(), 0)[k] - c2[k];
            for (int atom : {0, 4, 5, 6})
                for (int k = 0; k < 3; ++k) xyz(mol.get(), atom)[k] += (c.stretch - 1.0) * d[k];
        }
        EXPECT_EQ(checkConformerChange(mol.get(), 1), c.expected) << c.what;
    }
}

TEST(ConformerChecks, InvertedStereocentreAndFlippedHeldBond) {
    MmMoleculePtr mol = zq::test::loadMolecule("chfclbr");
    ASSERT_EQ(calcChiralSigns(mol.get(), 4), 1);
    const int sign = mol->search.chiralSigns[1];
    ASSERT_GT(sign, 0);
    // The mirror image (x negated) inverts the centre.
    for (int a = 0; a < mol->nAtoms; ++a) xyz(mol.get(), a)[0] = -xyz(mol.get(), a)[0];
    mol->energy = -1.0;
    EXPECT_EQ(checkConformerChange(mol.get(), 2), kConfChiralityChanged);
    EXPECT_EQ(mol->energy, 1e38);
    EXPECT_EQ(mol->search.chiralSigns[1], sign);
    // A first conformer takes the new sign instead.
    EXPECT_EQ(checkConformerChange(mol.get(), 1), 0);
    EXPECT_NE(mol->search.chiralSigns[1], sign);
    // TRACK_CHIRAL=N turns the check off.
    mol->search.chiralSigns[1] = sign;
    mol->flags3 |= kMm3NoTrackChiral;  // TRACK_CHIRAL=N
    EXPECT_EQ(checkConformerChange(mol.get(), 2), 0);

    MmMoleculePtr amide = zq::test::loadMolecule("n_methylacetamide");
    MmConstraint held;
    held.kind = 3;
    held.atoms[0] = 1, held.atoms[1] = 2, held.atoms[2] = 4, held.atoms[3] = 5;
    held.target = 0.0;  // the molecule is trans: a cis record reads as flipped
    amide->search.fixedDihedrals = {held};
    amide->search.nFixedDihedrals = 1;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), kConfBrokeBond);
    amide->search.fixedDihedrals[0].target = 180.0;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), 0);
    amide->flags3 |= kMm3NoTrackDouble;  // TRACK_DOUBLE=N
    amide->search.fixedDihedrals[0].target = 0.0;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), 0);
}

}  // namespace
