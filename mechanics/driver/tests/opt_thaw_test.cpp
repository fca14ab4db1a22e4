// Tests of the driver's thaw of temporary constraints, constraints that cannot be met, the terms a
// partial run drops inside rigid groups, the mirror kept from a problem symmetry, the equivalents of a
// caller's constraints and the orientation carried by the point-group searches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/tests/suite_run.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/geometry/point_group.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_constraints_release.h"

using zq::driver::optimizeMmMolecule;
using zq::forcefield::kFfSetupNotPermitted;

namespace zq::driver {
namespace {

zq::test::SuiteMolecule makeMoleculeOptThaw(std::vector<int> element, std::vector<double> xyz, std::vector<int> a,
                                     std::vector<int> b) {
    zq::test::SuiteMolecule m;
    m.name = "test";
    m.element = std::move(element);
    m.xyz = std::move(xyz);
    m.bondA = std::move(a);
    m.bondB = std::move(b);
    m.bondOrder.assign(m.bondA.size(), 1);
    return m;
}

MmConstraint constraint(int kind, std::vector<int> atoms, double target) {
    MmConstraint c;
    c.kind = kind;
    for (size_t k = 0; k < atoms.size(); ++k) c.atoms[k] = atoms[k];
    c.target = target;
    return c;
}

void setConstraints(MmMolecule& mol, const std::vector<MmConstraint>& list, int temporary) {
    mol.constraints = list;
    mol.nConstraints = mol.constraintCapacity = static_cast<int>(list.size());
    mol.consFixedCount = temporary;
    mol.flags |= kMmApplyConstraints;
}

double value(const MmMolecule& mol, const MmConstraint& c) {
    return calcConstraintValue(mol.coords.data(), c.atoms[0] - 1, c.atoms[1] - 1, c.atoms[2] - 1,
                               c.atoms[3] - 1, c.kind);
}

double dihedralGap(double a, double b) {
    double d = std::fabs(a - b);
    while (d > 360.0) d -= 360.0;
    return d > 180.0 ? 360.0 - d : d;
}

class OptThawTest : public ShippedMmffTest {};

TEST_F(OptThawTest, ThawReleasesTheTemporaryConstraintsOrAll) {
    const MmConstraint bond = constraint(1, {2, 3}, 1.5);
    const MmConstraint torsion = constraint(3, {1, 2, 3, 9}, 120.0);
    struct Case {
        int temporary;  // THAW= count
        int left;       // constraints in force afterwards
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.temporary);
        capturing() = true;
        capturedText().clear();
        auto mol = fixture::preparedRun(fixture::distortedEthanol(),
                                        "OPT MMFF94 POSTSOLVENT=NONE THAW NOSYMTRY PRINTLEV=1 OPTCYCLE=500");
        ASSERT_TRUE(mol);
        setConstraints(*mol, {bond, torsion}, c.temporary);
        EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
        const std::string& out = capturedText();
        EXPECT_NE(out.find("\n\n  Relaxing (thawing) temporary constraints.\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\n\n  Removing (thawing) temporary constraints.\n"), std::string::npos) << out;
        EXPECT_EQ(mol->nConstraints, c.left);
        EXPECT_EQ((mol->flags & kMmApplyConstraints) != 0, c.left > 0);
        // The released torsion relaxes away from its eclipsed target; the kept bond stays held.
        EXPECT_GT(dihedralGap(value(*mol, torsion), 120.0), 20.0);
        if (c.left > 0)
            EXPECT_NEAR(value(*mol, bond), 1.5, 2e-3);
        else
            EXPECT_LT(value(*mol, bond), 1.45);
    }
}

TEST_F(OptThawTest, PharmacophoreStepsOfAThawWithConstraints) {
    const char* keywords =
        "OPT MMFF94 POSTSOLVENT=NONE THAW NOSYMTRY PRINTLEV=1 OPTCYCLE=500 TESTALIGN=4,1 "
        "PHARMSCALESTEPS=1,1,1,1,1,1";
    const MmConstraint torsion = constraint(3, {1, 2, 3, 9}, 120.0);
    {
        // No template: step 0 answers -2 and the driver returns at once.
        capturing() = true;
        capturedText().clear();
        auto mol = fixture::preparedRun(fixture::distortedEthanol(), keywords);
        ASSERT_TRUE(mol);
        setConstraints(*mol, {torsion}, 0);
        EXPECT_EQ(optimizeMmMolecule(mol.get()), 1002) << capturedText();
        EXPECT_NE(capturedText().find("  !!pharmacacaphore matching error [step 0] (1.000000)\n"),
                  std::string::npos)
            << capturedText();
    }
    {
        // Ethanol's own centres (the hydroxyl and the C-C hydrophobe) shifted by 1 A: every step matches and
        // the final step records the match.
        capturing() = true;
        capturedText().clear();
        auto mol = fixture::preparedRun(fixture::distortedEthanol(), keywords);
        ASSERT_TRUE(mol);
        setConstraints(*mol, {torsion}, 0);
        const double* x = mol->coords.data();
        mol->templateTable = std::make_unique<CfdCentreTable>();
        mol->templateTable->centres = {
            CfdCentre{static_cast<int32_t>(0x80000011u), 0, x[6] + 1.0, x[7], x[8], 1.0, 1.0, 0},
            CfdCentre{static_cast<int32_t>(0x8000FF00u), 1, (x[0] + x[3]) / 2 + 1.0, (x[1] + x[4]) / 2,
                      (x[2] + x[5]) / 2, 1.0, 1.0, 0}};
        mol->templateTable->nCentres = 2;
        mol->templateTable->centreAtoms.resize(2);
        EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
        EXPECT_EQ(getPropReal("PHARM_MATCH_COUNT", 1, 1, 0, mol->propList.get()), 1.0);
        EXPECT_GT(mol->pharmMatchScore, 0.5);
    }
}

TEST_F(OptThawTest, ConstraintsThatCannotBeMetEndTheThawWithStatus2) {
    capturing() = true;
    auto mol = fixture::preparedRun(fixture::distortedEthanol(),
                                    "OPT MMFF94 POSTSOLVENT=NONE THAW NOSYMTRY PRINTLEV=1 OPTCYCLE=500");
    ASSERT_TRUE(mol);
    // Three distances no triangle can meet, and a temporary torsion.
    setConstraints(*mol,
                   {constraint(1, {1, 2}, 1.5), constraint(1, {2, 3}, 1.4), constraint(1, {1, 3}, 3.5),
                    constraint(3, {1, 2, 3, 9}, 180.0)},
                   1);
    EXPECT_EQ(optimizeMmMolecule(mol.get()), 2) << capturedText();
    const std::string& out = capturedText();
    // Failed passes in the thaw's last steps stop the improvements after the fifth.
    EXPECT_NE(out.find("\n Minimization #5 to improve 3 constraints.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Minimization #6"), std::string::npos) << out;
}

// A pass whose set-up fails (ethanol with a boron for its methyl carbon: MMFF94 has no type for it, and
// NOEXTEND forbids the generic one) ends the run with the set-up's status, with constraints or without, in
// one pass or in the thaw's steps. The passes used to retry it as a pass out of cycles: a constrained run
// ended as out of cycles (2) here, and as a success (0) with an energy of 0 where the start already met its
// constraints (a profile point). A pass that runs out of cycles is still tried again, in the thaw and
// with constraints.
TEST_F(OptThawTest, FailedPassesEndTheRunWithTheirStatus) {
    zq::test::SuiteMolecule boron = fixture::distortedEthanol();
    boron.element[0] = 5;
    const MmConstraint torsion = constraint(3, {1, 2, 3, 9}, 180.0);
    struct Case {
        const zq::test::SuiteMolecule* molecule;
        const char* keywords;
        bool constrained;
        int status;
        const char* retried;  // a line the run prints only when it retries; null: no retry
    };
    const zq::test::SuiteMolecule ethanol = fixture::distortedEthanol();
    const Case kCases[] = {
        {&boron, "", false, kFfSetupNotPermitted, nullptr},
        {&boron, "", true, kFfSetupNotPermitted, nullptr},
        {&boron, " THAW", false, kFfSetupNotPermitted, nullptr},
        {&boron, " THAW", true, kFfSetupNotPermitted, nullptr},
        {&ethanol, " THAW OPTCYCLE=2", false, 0, " OUT of cycles in thaw step 1. Trying again.\n"},
        {&ethanol, " OPTCYCLE=2", true, 0, " Minimization #1 to improve 1 constraints.\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.keywords) + (c.constrained ? " constrained" : "") +
                     (c.molecule == &boron ? " boron" : " ethanol"));
        capturing() = true;
        capturedText().clear();
        auto mol = fixture::preparedRun(
            *c.molecule, std::string("OPT MMFF94 NOEXTEND POSTSOLVENT=NONE NOSYMTRY PRINTLEV=1") + c.keywords);
        ASSERT_TRUE(mol);
        if (c.constrained) setConstraints(*mol, {torsion}, 0);
        const int status = optimizeMmMolecule(mol.get());
        const std::string out = capturedText();
        if (c.retried) {
            EXPECT_NE(status, kFfSetupNotPermitted) << out;
            EXPECT_NE(out.find(c.retried), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find("..Exiting early\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Trying again"), std::string::npos) << out;
        EXPECT_EQ(out.find("Minimization #"), std::string::npos) << out;
    }
}

// Frozen atoms hold the others in place, so moving or turning the free atoms as a whole costs energy: the
// minimisation reaches the minimum of the free atoms within a job's cycles (12n + n² for 9 atoms), and a
// second one from its result finds nothing lower.
TEST_F(OptThawTest, PartialRunReachesTheMinimumOfTheFreeAtoms) {
    const std::vector<std::vector<int32_t>> kMobility = {
        {1, 1, 0, 1, 1, 1, 1, 1, 0},  // the hydroxyl group
        {0, 1, 1, 1, 1, 1, 1, 1, 1},  // the methyl carbon alone
        {0, 0, 0, 1, 1, 1, 1, 1, 1},  // the heavy atoms
    };
    const std::string keywords = "OPT MMFF94 POSTSOLVENT=NONE PARTIAL NOSYMTRY OPTCYCLE=189";
    for (const std::vector<int32_t>& mobility : kMobility) {
        SCOPED_TRACE(::testing::PrintToString(mobility));
        auto mol = fixture::preparedRun(fixture::distortedEthanol(), keywords);
        ASSERT_TRUE(mol);
        mol->atomMobility = mobility;
        mol->flags |= kMmFrozenAtoms;  // the run check cleared it while no atom was frozen
        const std::vector<double> start = mol->coords;
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
        for (size_t a = 0; a < mobility.size(); ++a)
            for (size_t k = 0; mobility[a] == 0 && k < 3; ++k)
                EXPECT_EQ(mol->coords[3 * a + k], start[3 * a + k]);

        zq::test::SuiteMolecule again = fixture::distortedEthanol();
        std::copy(mol->coords.begin(), mol->coords.begin() + 27, again.xyz.begin());
        auto second = fixture::preparedRun(again, keywords);
        ASSERT_TRUE(second);
        second->atomMobility = mobility;
        second->flags |= kMmFrozenAtoms;
        ASSERT_EQ(optimizeMmMolecule(second.get()), 0);
        EXPECT_GT(second->energy, mol->energy - 1e-5);
    }
}

TEST_F(OptThawTest, PartialRunDropsTermsInsideRigidGroups) {
    // Frozen atoms (group 0) through the engine: C1, C2, O3 and H4.
    capturing() = true;
    auto mol = fixture::preparedRun(fixture::distortedEthanol(),
                                    "OPT MMFF94 POSTSOLVENT=NONE PARTIAL NOSYMTRY PRINTLEV=3");
    ASSERT_TRUE(mol);
    mol->atomMobility = {0, 0, 0, 0, 1, 1, 1, 1, 1};
    mol->flags |= kMmFrozenAtoms;  // the run check cleared it while no atom was frozen
    const std::vector<double> start = mol->coords;
    EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(mol->coords[static_cast<size_t>(k)], start[static_cast<size_t>(k)]);
    const std::string& out = capturedText();
    for (const char* line :
         {"Zeroing rigid bond force:   C1 -  C2\n", "Dropped 3 rigid bond forces\n",
          "Dropped 2 rigid angle forces\n", "Dropping rigid torsion term:   H4 -  C1 -  C2 -  O3\n",
          "Dropped 1 rigid torsion forces\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // The minimisation's end released the record; applied again by hand, with frozen atoms and then with
    // a rigid group 3, the same terms leave.
    MmForceField& ff = *mol->forceField;
    auto activeTorsion = [&](std::vector<int> atoms) {
        for (int t = 0; t < ff.nTorsionTerms; ++t) {
            const int32_t* r = &ff.torsionAtoms[8 * static_cast<size_t>(t)];
            if ((r[0] == atoms[0] && r[1] == atoms[1] && r[2] == atoms[2] && r[3] == atoms[3]) ||
                (r[0] == atoms[3] && r[1] == atoms[2] && r[2] == atoms[1] && r[3] == atoms[0]))
                return true;
        }
        return false;
    };
    auto bondK = [&](int a, int b) {
        for (int t = 0; t < ff.nBondTerms; ++t)
            if (ff.bondAtoms[2 * static_cast<size_t>(t)] == a &&
                ff.bondAtoms[2 * static_cast<size_t>(t) + 1] == b)
                return ff.bondK[static_cast<size_t>(t)];
        return 0.0;
    };
    const int32_t none = 0;
    const uint32_t flags = kMmFrozenAtoms;
    const int torsionsAll = ff.nTorsionTerms;
    EXPECT_TRUE(activeTorsion({3, 0, 1, 2}));
    EXPECT_EQ(applyMmConstraints(&ff, &none, nullptr, nullptr, nullptr, &flags, mol->atomMobility.data()), 0);
    EXPECT_LT(bondK(0, 1), 0.0);
    EXPECT_GT(bondK(1, 6), 0.0);                // C2-H7: H7 moves
    EXPECT_FALSE(activeTorsion({3, 0, 1, 2}));  // H4-C1-C2-O3
    EXPECT_TRUE(activeTorsion({4, 0, 1, 2}));   // H5-C1-C2-O3
    EXPECT_EQ(ff.nTorsionTerms, torsionsAll - 1);
    // The release counts every dropped term back in; a rigid group above 1 is dropped the same way.
    EXPECT_EQ(zq::nonbonded::releaseConstraintTerms(&ff, &none, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ff.nTorsionTerms, torsionsAll);
    EXPECT_GT(bondK(0, 1), 0.0);
    EXPECT_TRUE(activeTorsion({3, 0, 1, 2}));
    const int32_t groups[9] = {3, 3, 3, 3, 1, 1, 1, -1, 1};
    EXPECT_EQ(applyMmConstraints(&ff, &none, nullptr, nullptr, nullptr, &flags, groups), 0);
    EXPECT_LT(bondK(0, 1), 0.0);
    EXPECT_FALSE(activeTorsion({3, 0, 1, 2}));
    EXPECT_EQ(ff.nTorsionTerms, torsionsAll - 1);
    EXPECT_EQ(zq::nonbonded::releaseConstraintTerms(&ff, &none, nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST(OptDriverMirrors, TheMirrorKeepingMostAtomsTakesSlotOne) {
    // Water in the xz plane: of its two mirrors the molecular plane leaves all three atoms in place.
    const int elements[3] = {8, 1, 1};
    const double xyz[9] = {0.0, 0.0, 0.1173, 0.7572, 0.0, -0.4692, -0.7572, 0.0, -0.4692};
    zq::geometry::PointGroupLabel label;
    std::vector<double> out(9);
    double orient[9] = {};
    int order = 0, nOps = 0;
    zq::geometry::EquivalenceMap map;
    zq::geometry::SymmetryOpList ops{};
    zq::geometry::findPointGroup(3, elements, xyz, label, order, out.data(), orient, nOps, map, ops, 1e-4,
                                 true, 1);
    ASSERT_EQ(nOps, 4);
    int best = 0, second = 0;
    pickMirrors(3, nOps, ops, map, best, second);
    ASSERT_GT(best, 0);
    ASSERT_GT(second, 0);
    int fixedBest = 0, fixedSecond = 0;
    for (int a = 0; a < 3; ++a) {
        fixedBest += map.image(a, best) == a + 1;
        fixedSecond += map.image(a, second) == a + 1;
    }
    EXPECT_EQ(fixedBest, 3);
    EXPECT_EQ(fixedSecond, 1);
}

TEST_F(OptThawTest, EquivalentTerminalAtomsOfCallersConstraintsAndTheOrientation) {
    // Water turned well away from any standard frame.
    const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(0.4), s2 = std::sin(0.4);
    const double rot[9] = {c, -s * c2, s * s2, s, c * c2, -c * s2, 0.0, s2, c2};
    const double start[9] = {0.0, 0.0, 0.1173, 0.7572, 0.0, -0.4692, -0.7572, 0.0, -0.4692};
    std::vector<double> xyz(9);
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += rot[3 * i + k] * start[3 * a + k];
            xyz[static_cast<size_t>(3 * a + i)] = v + 1.0;  // and off the origin
        }
    auto mol = fixture::preparedRun(makeMoleculeOptThaw({8, 1, 1}, xyz, {1, 1}, {2, 3}),
                                    "OPT MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(mol);
    EXPECT_EQ(optimizeMmMolecule(mol.get()), 0);
    const double* m = mol->orientation;
    double offDiagonal = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k) dot += m[3 * i + k] * m[3 * j + k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-10);
            if (i != j) offDiagonal += std::fabs(m[3 * i + j]);
        }
    EXPECT_GT(offDiagonal, 0.1);  // the search did turn the molecule
    // Turned back by the orientation and moved back by the centring, the result lies on the start (up to
    // the relaxation).
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) {
            double back = 0.0;
            for (int k = 0; k < 3; ++k) back += m[3 * i + k] * mol->coords[static_cast<size_t>(3 * a + k)];
            EXPECT_NEAR(back + mol->centreOffset[i], xyz[static_cast<size_t>(3 * a + i)], 0.05)
                << a << " " << i;
        }

    // A caller's constraint between H4 and H9 of ethanol: H4 has two equivalent methyl hydrogens, H9 none.
    auto eth = fixture::preparedRun(fixture::distortedEthanol(), "OPT MMFF94 POSTSOLVENT=NONE NOSYMTRY");
    ASSERT_TRUE(eth);
    MmConstraint alt = constraint(1, {3, 8}, 3.0);  // 0-based atoms
    eth->altConstraints = {alt};
    eth->nAltConstraints = 1;
    EXPECT_EQ(optimizeMmMolecule(eth.get()), 0);
    const MmConstraint& filled = eth->altConstraints[0];
    ASSERT_EQ(filled.equivCount[0], 2);
    EXPECT_EQ(filled.equivAtoms[0][0], 4);
    EXPECT_EQ(filled.equivAtoms[0][1], 5);
    EXPECT_EQ(filled.equivCount[1], 0);
}

}  // namespace
}  // namespace zq::driver
