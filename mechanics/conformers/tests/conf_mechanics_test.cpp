// Conformer runs with held torsions and the structure checks of their results.
#include "mechanics/conformers/conf_mechanics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_files.h"

namespace {

// RDKit's MMFF94 anti minimum of butane (tests/data/butane_mmff94.txt), kcal/mol.
constexpr double kButaneAnti = -5.075973;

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
    const int sign = mol->chiralSigns[1];
    ASSERT_GT(sign, 0);
    // The mirror image (x negated) inverts the centre.
    for (int a = 0; a < mol->nAtoms; ++a) xyz(mol.get(), a)[0] = -xyz(mol.get(), a)[0];
    mol->energy = -1.0;
    EXPECT_EQ(checkConformerChange(mol.get(), 2), kConfChiralityChanged);
    EXPECT_EQ(mol->energy, 1e38);
    EXPECT_EQ(mol->chiralSigns[1], sign);
    // A first conformer takes the new sign instead.
    EXPECT_EQ(checkConformerChange(mol.get(), 1), 0);
    EXPECT_NE(mol->chiralSigns[1], sign);
    // TRACK_CHIRAL=N turns the check off.
    mol->chiralSigns[1] = sign;
    mol->flags3 |= 0x20;  // TRACK_CHIRAL=N
    EXPECT_EQ(checkConformerChange(mol.get(), 2), 0);

    MmMoleculePtr amide = zq::test::loadMolecule("n_methylacetamide");
    MmConstraint held;
    held.kind = 3;
    held.atoms[0] = 1, held.atoms[1] = 2, held.atoms[2] = 4, held.atoms[3] = 5;
    held.target = 0.0;  // the molecule is trans: a cis record reads as flipped
    amide->fixedDihedrals = {held};
    amide->nFixedDihedrals = 1;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), kConfBrokeBond);
    amide->fixedDihedrals[0].target = 180.0;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), 0);
    amide->flags3 |= 0x40;  // TRACK_DOUBLE=N
    amide->fixedDihedrals[0].target = 0.0;
    EXPECT_EQ(checkConformerChange(amide.get(), 1), 0);
}

TEST(ConformerChecks, ScratchFolderPerSlot) {
    MmMoleculePtr mol = zq::test::loadMolecule("butane");
    const std::string base = jobFilePath("BASE");
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch");
    mol->slotIndex = 2;
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch.2");
    mol->slotIndex = 12345;
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch.12345");
}

class ConformerRunTest : public ShippedMmffTest {};

TEST_F(ConformerRunTest, HeldTorsionsAreThawedAndTheMinimumReached) {
    MmMoleculePtr mol = zq::test::loadMolecule("butane");
    setMmKeys(mol.get(), "OPT MMFF94 PRINTLEV=0");
    const int bond = findBondIndex(mol.get(), 1, 2);
    mol->rotBonds = {bond};
    mol->nRotBonds = 1;
    ASSERT_EQ(runMechanicsChecked(mol.get()), 0);
    // Turn to near anti and optimise with the torsion held, then thawed.
    const double* x = mol->coords.data();
    const double now = zq::geometry::getDihedral(x, x + 3, x + 6, x + 9);
    rotateBond(mol.get(), bond, M_PI - now);
    ConfRecord record;
    record.symmetryCount = 7;
    EXPECT_EQ(optimizeConformer(mol.get(), 2, &record, kHoldEverything), 0);
    EXPECT_EQ(record.symmetryCount, 0);  // the run clears the record
    EXPECT_NEAR(mol->energy, kButaneAnti, 2e-3);
    EXPECT_EQ(mol->nConstraints, 0);  // the held dihedrals are dropped
    EXPECT_EQ(mol->searchType, 0);
    EXPECT_EQ(optimizeConformer(mol.get(), 2, &record, -7), 0);  // a bad index holds nothing
}

// With a constraint from the input the run thaws only the held torsions (THAW=3 for three of them): the
// input constraint stays in force to the end. Without one, plain THAW releases everything held.
TEST_F(ConformerRunTest, InputConstraintOutlivesTheThawOfHeldTorsions) {
    const auto c1c2 = [](const MmMolecule* m) {
        const double* x = m->coords.data();
        return std::sqrt((x[0] - x[3]) * (x[0] - x[3]) + (x[1] - x[4]) * (x[1] - x[4]) +
                         (x[2] - x[5]) * (x[2] - x[5]));
    };
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input);
        MmMoleculePtr mol = zq::test::loadMolecule("butane");
        setMmKeys(mol.get(), "OPT MMFF94 PRINTLEV=0 POSTSOLVENT=NONE");
        // Three held torsions: both methyl rotors and the central bond.
        mol->rotBonds = {findBondIndex(mol.get(), 0, 1), findBondIndex(mol.get(), 1, 2),
                         findBondIndex(mol.get(), 2, 3)};
        mol->nRotBonds = 3;
        ASSERT_EQ(runMechanicsChecked(mol.get()), 0);
        const double relaxed = c1c2(mol.get());
        if (input) {
            ASSERT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.65, 1), 0);  // C1-C2 stretched
        }
        const double* x = mol->coords.data();
        rotateBond(mol.get(), mol->rotBonds[1], M_PI - zq::geometry::getDihedral(x, x + 3, x + 6, x + 9));
        ConfRecord record;
        EXPECT_EQ(optimizeConformer(mol.get(), 2, &record, kHoldEverything), 0);
        EXPECT_EQ(mol->nConstraints, input ? 1 : 0);  // the held torsions are dropped either way
        if (input) {
            EXPECT_NEAR(c1c2(mol.get()), 1.65, 5e-3);
        } else {
            EXPECT_NEAR(c1c2(mol.get()), relaxed, 5e-3);
            EXPECT_NEAR(mol->energy, kButaneAnti, 2e-3);
        }
    }
}

}  // namespace
