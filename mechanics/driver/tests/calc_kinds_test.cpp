// The frame of a calculation and the driver's own kind choice, with no engine linked.
#include "mechanics/driver/calc_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::driver::kMmNotBuilt;

namespace {

using zq::test::capturedOutput;

MmMoleculePtr water() {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, "", &status));
    EXPECT_EQ(status, 0);
    const double o[3] = {0, 0, 0}, h1[3] = {0.96, 0, 0}, h2[3] = {-0.24, 0.93, 0};
    EXPECT_EQ(setMmAtom(mol.get(), 1, 8, nullptr, nullptr, o, 0), 0);
    EXPECT_EQ(setMmAtom(mol.get(), 2, 1, nullptr, nullptr, h1, 0), 0);
    EXPECT_EQ(setMmAtom(mol.get(), 3, 1, nullptr, nullptr, h2, 0), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    // SYBYL with the generic rules' fall-back: water gets its terms without a parameter file.
    mol->options.forceFieldCode = 20;
    mol->flags |= kMmFfFallback;
    return mol;
}

int g_kindCalls = 0;

class CalcKindsTest : public ::testing::Test {
  protected:
    void SetUp() override { g_kindCalls = 0; }
    zq::test::MessageCapture messages_;
};

// Without the engine, the driver's runs optimise; a kind only the engine has is refused with a message and a
// failure, never run as an optimisation, and the record's request is left as it was.
TEST_F(CalcKindsTest, WithoutTheEngineOnlyOptimisationRuns) {
    EXPECT_EQ(zq::driver::installedCalculationKind(), &zq::driver::optimisationOnly);
    struct Case {
        const char* name;
        uint32_t flags2;
        int searchType, pbcSelector;
    };
    const Case kCases[] = {{"dynamics", kMm2Dynamics, 0, 0},
                           {"search", 0, 2, 0},
                           {"periodic box", 0, 2, 95}};
    for (const Case& c : kCases) {
        MmMoleculePtr mol = water();
        mol->flags2 |= c.flags2;
        mol->search.searchType = c.searchType;
        mol->pbcSelector = c.pbcSelector;
        capturedOutput().clear();
        EXPECT_EQ(zq::driver::startRun(mol.get(), 0), kMmNotBuilt) << c.name;
        EXPECT_NE(capturedOutput().find("run by the engine"), std::string::npos)
            << c.name << ": " << capturedOutput();
        EXPECT_EQ(mol->search.searchType, c.searchType) << c.name;
        EXPECT_EQ(mol->pbcSelector, c.pbcSelector) << c.name;
    }
    MmMoleculePtr mol = water();
    capturedOutput().clear();
    EXPECT_EQ(zq::driver::startRun(mol.get(), 0), 0) << capturedOutput();
    EXPECT_EQ(capturedOutput().find("run by the engine"), std::string::npos) << capturedOutput();
}

// A run started in the driver optimises a plain request itself, whatever kind is installed; dynamics, a
// search and a periodic-box minimisation go to the installed kind, once each, with the record's request
// untouched.
TEST_F(CalcKindsTest, StartedRunsOptimiseHereAndHandTheRestToTheInstalledKind) {
    struct Installed {
        Installed() {
            zq::molecule::installCalculationKind([](MmMolecule*) {
                ++g_kindCalls;
                return 7;
            });
        }
        ~Installed() { zq::molecule::installCalculationKind(nullptr); }
    } installed;
    struct Case {
        const char* name;
        uint32_t flags2;
        int searchType, pbcSelector;
        int result, calls;
    };
    const Case kCases[] = {{"optimisation", 0, 0, 0, 0, 0},
                           {"optimisation with a periodic-box selector", 0, 0, 95, 0, 0},
                           {"dynamics", kMm2Dynamics, 0, 0, 7, 1},
                           {"search", 0, 2, 0, 7, 1},
                           {"periodic box", 0, 2, 95, 7, 1}};
    for (const Case& c : kCases) {
        g_kindCalls = 0;
        MmMoleculePtr mol = water();
        mol->flags2 |= c.flags2;
        mol->search.searchType = c.searchType;
        mol->pbcSelector = c.pbcSelector;
        EXPECT_EQ(zq::driver::startRun(mol.get(), 0), c.result) << c.name << ": " << capturedOutput();
        EXPECT_EQ(g_kindCalls, c.calls) << c.name;
        EXPECT_EQ(mol->search.searchType, c.searchType) << c.name;
        EXPECT_EQ(mol->pbcSelector, c.pbcSelector) << c.name;
    }
}

// The frame runs the kind it is given once and answers with the kind's result; no record, no run.
TEST_F(CalcKindsTest, FrameRunsTheGivenKindOnce) {
    const zq::driver::CalculationKind counted = [](MmMolecule*) {
        ++g_kindCalls;
        return 7;
    };
    MmMoleculePtr mol = water();
    EXPECT_EQ(zq::driver::runCalculation(mol.get(), counted), 7);
    EXPECT_EQ(g_kindCalls, 1);
    EXPECT_GE(mol->elapsedCpuTime, 0.0);

    EXPECT_EQ(zq::driver::runCalculation(nullptr, counted), kMmBadArgument);
    EXPECT_EQ(g_kindCalls, 1);
}

}  // namespace
