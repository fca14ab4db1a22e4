// One conformer's run with held torsions, and the scratch folder of its outside-engine run.
#include "mechanics/runs/conformer_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_files.h"

using zq::molecule::activeSearchType;
using zq::molecule::findBondIndex;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

// RDKit's MMFF94 anti minimum of butane (conformers/tests/data/butane_mmff94.txt), kcal/mol.
constexpr double kButaneAnti = -5.075973;

TEST(ConformerRuns, ScratchFolderPerSlot) {
    MmMoleculePtr mol = zq::test::loadMolecule("butane");
    const std::string base = jobFilePath("BASE");
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch");
    mol->slotIndex = 2;
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch.2");
    mol->slotIndex = 12345;
    EXPECT_EQ(conformerScratchFolder(mol.get()), base + "qv_conf_scratch.12345");
}

// Inside one conformer's run the calculation follows no search, whatever the job's method; the job's method
// itself is never touched, and nested scopes put back the mark they found.
TEST(ConformerRuns, ScopeHidesTheSearchMethodAndRestoresTheMark) {
    MmMolecule mol;
    mol.search.searchType = kConfMonteCarlo;
    EXPECT_EQ(activeSearchType(&mol), kConfMonteCarlo);
    {
        const ConformerRunScope outer(&mol);
        EXPECT_EQ(activeSearchType(&mol), 0);
        {
            const ConformerRunScope inner(&mol);
            EXPECT_EQ(activeSearchType(&mol), 0);
        }
        EXPECT_TRUE(mol.search.inConformerRun);
        EXPECT_EQ(mol.search.searchType, kConfMonteCarlo);
    }
    EXPECT_FALSE(mol.search.inConformerRun);
    EXPECT_EQ(activeSearchType(&mol), kConfMonteCarlo);
}

class ConformerRunTest : public ShippedMmffTest {};

TEST_F(ConformerRunTest, HeldTorsionsAreThawedAndTheMinimumReached) {
    MmMoleculePtr mol = zq::test::loadMolecule("butane");
    setMmKeys(mol.get(), "OPT MMFF94 PRINTLEV=0");
    const int bond = findBondIndex(mol.get(), 1, 2);
    mol->search.rotBonds = {bond};
    mol->search.nRotBonds = 1;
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
    EXPECT_EQ(mol->search.searchType, 0);
    EXPECT_FALSE(mol->search.inConformerRun);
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
        mol->search.rotBonds = {findBondIndex(mol.get(), 0, 1), findBondIndex(mol.get(), 1, 2),
                                findBondIndex(mol.get(), 2, 3)};
        mol->search.nRotBonds = 3;
        ASSERT_EQ(runMechanicsChecked(mol.get()), 0);
        const double relaxed = c1c2(mol.get());
        if (input) {
            ASSERT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.65, 1), 0);  // C1-C2 stretched
        }
        const double* x = mol->coords.data();
        rotateBond(mol.get(), mol->search.rotBonds[1],
                   M_PI - zq::geometry::getDihedral(x, x + 3, x + 6, x + 9));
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

// Energy of a single point of propanol at coords with keywords (no optimisation), kcal/mol.
double propanolSinglePoint(const double* coords, const char* keywords) {
    MmMoleculePtr mol = zq::test::loadMolecule("propanol");
    std::copy(coords, coords + 3 * mol->nAtoms, mol->coords.begin());
    setMmKeys(mol.get(), keywords);
    EXPECT_EQ(zq::driver::startRun(mol.get(), kRunInThread8), 0) << keywords;
    return mol->energy;
}

// The run's solvation energy goes into the record; with MMFFAQ the conformer's energy is the gas-phase energy
// plus the solvation energy, counted once whether the final pass split it off or the run minimised in the
// solvent model. References: single points at the relaxed coordinates, one in the gas phase and one with the
// solvent model in the energy, apart from the final pass.
TEST_F(ConformerRunTest, AqueousEnergyHoldsTheSolvationEnergyOnce) {
    constexpr double kTolerance = 1e-6;  // kcal/mol; the same coordinates and terms
    struct Case {
        const char* keywords;
        bool aqueous;
    };
    const Case kCases[] = {
        {"OPT MMFF94 PRINTLEV=0", false},
        {"OPT MMFFAQ PRINTLEV=0", true},
        {"MMFFAQ PRINTLEV=0", true},                       // a single point
        {"OPT MMFFAQ ADDSOLVENT=SM50R PRINTLEV=0", true},  // minimised in the solvent, no final pass
        {"OPT ADDSOLVENT=SM50R MMFFAQ PRINTLEV=0", true},  // minimised in the solvent, then the final pass
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MmMoleculePtr mol = zq::test::loadMolecule("propanol");
        setMmKeys(mol.get(), c.keywords);
        ConfRecord record;
        const int status = runConformerMechanics(mol.get(), 0, &record);
        EXPECT_TRUE(status == 0 || status == kConfNotConverged) << status;
        const double gas = propanolSinglePoint(mol->coords.data(), "MMFF94 POSTSOLVENT=NONE PRINTLEV=0");
        const double solvation =
            propanolSinglePoint(mol->coords.data(), "MMFF94 SOLVENT=SM50R POSTSOLVENT=NONE PRINTLEV=0") - gas;
        ASSERT_LT(solvation, -1.0);  // an alcohol is well solvated
        EXPECT_NEAR(record.solvEnergy, solvation, kTolerance);
        EXPECT_NEAR(mol->energy, c.aqueous ? gas + solvation : gas, kTolerance);
    }
}

}  // namespace
