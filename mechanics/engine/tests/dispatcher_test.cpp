// Tests of the calculation dispatcher with the engine's services installed: kinds, seed, isomer check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/tests/bonded_record.h"
#include "mechanics/engine/calc_dispatch.h"
#include "mechanics/engine/engine_services.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::driver::fixture::Atom;
using zq::driver::fixture::Bond;
using zq::driver::fixture::build;
using zq::driver::kMmNotBuilt;
using zq::engine::doMmCalculation;

namespace {

using zq::test::capturedOutput;

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zq::engine::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    zq::test::MessageCapture messages_;
};

TEST_F(DispatcherTest, CalculationKinds) {
    struct Case {
        const char* name;
        uint32_t flags2;
        int searchType, pbcSelector, forceField;
        const char* message;
        int searchAfter;
    };
    const Case kCases[] = {
        // Dynamics runs; the extended system's barostat without a box is refused.
        {"dynamics", kMm2Dynamics, 0, 0, 10,
         "the Nose-Hoover barostat (H_NPH, H_NPT) needs a box: give CUBE= or BOX_XYZ=\n", 0},
        // The box minimisation's answer for a molecule without periodic boundaries is 1 as well.
        {"periodic box", 0, 4, 95, 10, "PBC must be on for PBC minimizer, xyz not implemented\n", 0},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol =
            build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
        mol->flags2 |= c.flags2;
        mol->search.searchType = c.searchType;
        mol->pbcSelector = c.pbcSelector;
        mol->options.forceFieldCode = c.forceField;
        if (c.flags2 & kMm2Dynamics) mol->options.hEnsemble = 4;
        capturedOutput().clear();
        // Not built is a failure, never a success, whatever the kind.
        EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt) << c.name;
        EXPECT_NE(capturedOutput().find(c.message), std::string::npos) << c.name << ": " << capturedOutput();
        EXPECT_EQ(mol->search.searchType, c.searchAfter) << c.name;
        EXPECT_EQ(mol->pbcSelector, c.pbcSelector == 95 ? 0 : c.pbcSelector) << c.name;
    }
    // SYBYL is built: water gets its terms (with fall-back permission from the generic rules when no
    // parameter file is found) and runs.
    MmMoleculePtr water = build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
    water->options.forceFieldCode = 20;
    water->flags |= kMmFfFallback;
    capturedOutput().clear();
    EXPECT_EQ(doMmCalculation(water.get()), 0) << capturedOutput();
    EXPECT_EQ(capturedOutput().find("not built"), std::string::npos) << capturedOutput();
}

// A periodic job of more than one molecule on the default non-bonded method is told once what that method
// does to a liquid (the README's advice); one molecule, USE_MASA_NB or no box hear nothing.
TEST_F(DispatcherTest, PeriodicMoleculesOnTheDefaultMethodAreToldAboutLiquids) {
    const char* kNote = "Note: 2 molecules in a periodic box on the default non-bonded method.";
    struct Case {
        bool twoWaters;
        uint32_t flags2;
        bool noted;
    };
    const Case kCases[] = {
        {true, kMm2PeriodicBox, true},
        {true, kMm2PeriodicBox | kMm2SecondPairSet, false},
        {true, 0, false},
        {false, kMm2PeriodicBox, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.flags2);
        std::vector<Atom> atoms = {{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}};
        std::vector<Bond> bonds = {{1, 2, 1}, {1, 3, 1}};
        if (c.twoWaters) {
            atoms.insert(atoms.end(), {{8, 3, 0, 0}, {1, 3.96, 0, 0}, {1, 2.76, 0.93, 0}});
            bonds.insert(bonds.end(), {{4, 5, 1}, {4, 6, 1}});
        }
        MmMoleculePtr mol = build(atoms, bonds);
        mol->flags2 |= c.flags2 | kMm2Dynamics;  // refused dynamics: quick, and the note comes before it
        mol->options.hEnsemble = 4;
        mol->boxX = mol->boxY = mol->boxZ = 12.0;
        capturedOutput().clear();
        doMmCalculation(mol.get());
        const std::string& out = capturedOutput();
        const size_t at = out.find(kNote);
        EXPECT_EQ(at != std::string::npos, c.noted) << out;
        if (at == std::string::npos) continue;
        EXPECT_EQ(out.find(kNote, at + 1), std::string::npos) << out;
        EXPECT_NE(out.find("For liquids give USE_MASA_NB, which takes each pair of\n molecules whole."),
                  std::string::npos)
            << out;
    }
}

TEST_F(DispatcherTest, SeedFingerprintAndCpuTime) {
    MmMoleculePtr mol = build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
    mol->flags2 |= kMm2Dynamics;  // refused dynamics: quick, touches nothing
    mol->options.hEnsemble = 4;
    mol->flags |= kMmIsomerCheck | kMmDoPropArc;
    mol->randomSeed = 0;
    EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt);
    const int seed = mol->randomSeed;
    EXPECT_GE(seed, 200);  // drawn: positive, never one of the "draw me" values
    EXPECT_EQ(mol->stereoFingerprint, (std::vector<int32_t>{6, 1, 1}));
    int isText = -1;
    ASSERT_NE(getPropValues("MECH_CPUTIME_1", &isText, 1, 1, 1, mol->propList.get()), nullptr);
    EXPECT_EQ(getPropValues("MECH_CPUTIME_2", &isText, 1, 1, 1, mol->propList.get()), nullptr);
    EXPECT_GE(mol->elapsedCpuTime, 0.0);

    // A second run keeps its seed and records its time under the second name.
    EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt);
    EXPECT_EQ(mol->randomSeed, seed);
    EXPECT_NE(getPropValues("MECH_CPUTIME_2", &isText, 1, 1, 1, mol->propList.get()), nullptr);

    MmMoleculePtr seeded = build({{8, 0, 0, 0}}, {});
    seeded->flags2 |= kMm2Dynamics;
    seeded->randomSeed = 1234;
    doMmCalculation(seeded.get());
    EXPECT_EQ(seeded->randomSeed, 1234);
    EXPECT_EQ(seeded->propList, nullptr);  // no property archive asked for
    EXPECT_EQ(doMmCalculation(nullptr), kMmBadArgument);
}

}  // namespace
