// A caller's record minimised through the library's entries prints at the print level its keywords give.
#include <gtest/gtest.h>

#include <string>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

// Water bent and stretched away from its minimum, so that the minimiser takes several cycles.
MmMoleculePtr callersWater(const char* keywords) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, "", &status));
    EXPECT_EQ(status, 0);
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {1.10, 0.0, 0.0}, {-0.10, 1.05, 0.1}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) EXPECT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
    EXPECT_EQ(setMmKeys(mol.get(), keywords), 0);
    return mol;
}

TEST(LibraryRuns, MinimiserReportsFollowTheCallersPrintLevel) {
    struct Case {
        const char* keywords;
        bool table;  // the cycle table's start and end (from level 1)
        bool tests;  // every cycle and the convergence tests (from level 2)
        bool sorted;
    };
    const Case kCases[] = {
        {"OPT MMFF94", false, false, false},  // a caller's record starts at level 0
        {"OPT MMFF94 PRINTLEV=1", true, false, false},
        {"OPT MMFF94 PRINTLEV=2", true, true, false},
        {"OPT MMFF94 PRINTLEV=3", true, true, true},
        // BUILDER_PARENT asks for no output; the builder's own line sets level 1 again after it.
        {"OPT MMFF94 BUILDER_PARENT", false, false, false},
        {" BUILDER_PARENT REFRESH_TIME OPT UNROTATE PRINTLEV=1 MMFF94", true, false, false},
    };
    resetJobSettings();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        zq::test::MessageCapture capture;
        MmMoleculePtr mol = callersWater(c.keywords);
        ASSERT_EQ(
            startMmMinimize(mol.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
            << capture.text();
        const std::string text = capture.text();
        EXPECT_EQ(text.find("\nCycle    E  ") != std::string::npos, c.table) << text;
        EXPECT_EQ(text.find("\n ==== ==========") != std::string::npos, c.table) << text;
        EXPECT_EQ(text.find("\nTest 1a : ") != std::string::npos, c.tests) << text;
        EXPECT_EQ(text.find("\nTest 3b : ") != std::string::npos, c.tests) << text;
        EXPECT_EQ(text.find("Sorted Non-bonded interactions:") != std::string::npos, c.sorted) << text;
        EXPECT_LT(mol->energy, 1.0) << text;  // kcal/mol: a water near its minimum
    }
    resetJobSettings();
}

}  // namespace
