// The rotational-invariance test: suite molecules keep their minimum in every orientation and mirror image;
// the marking and the failure path through a stand-in run step.
#include "mechanics/searches/rot_invariance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/searches/tests/search_fixture.h"
#include "mechanics/searches/tests/search_molecules.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

using zq::conformers::ConfListPtr;
using zq::conformers::MmConfList;
using zq::conformers::newConfList;
using zq::searches::testRotInvariance;

namespace {

using namespace zq::search_testing;

// Ends in a slash because the tests append bare file names.
const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";
constexpr int kSuiteMolecules = 50;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RotInvarianceTest : public SearchOutputTest {
  protected:
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
};

// 50 suite molecules spread over the suite whose minimum is at least 1 kcal/mol in size; CI runs every
// 25th of them, ZQ_ROT_INVARIANCE_FULL=1 all 50.
TEST_F(RotInvarianceTest, SuiteMoleculesKeepTheirMinimum) {
    const auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    const auto totals = zq::test::readOptimolTotals(kSuite + "MMFF94.energies");
    std::vector<const zq::test::SuiteMolecule*> eligible;
    for (const auto& m : suite) {
        // Molecules are matched to their reference totals by name; those without a total, or with
        // one smaller than 1 in size, are passed over. Near zero a relative comparison of energies
        // would flag tiny differences.
        const auto e = totals.find(m.name);
        if (e != totals.end() && std::fabs(e->second) >= 1.0) eligible.push_back(&m);
    }
    // With fewer eligible molecules the stride below would be 0 and every pick would be the first
    // molecule.
    ASSERT_GE(eligible.size(), static_cast<size_t>(kSuiteMolecules));
    // Being set is enough; the value is not read, so 0 also asks for the full run.
    const bool full = std::getenv("ZQ_ROT_INVARIANCE_FULL") != nullptr;
    // Rounded down, which keeps the last pick in range: 120 eligible molecules give a stride of 2,
    // and the last index is 49 * 2 = 98.
    const size_t stride = eligible.size() / kSuiteMolecules;
    // The short run takes k = 0 and k = 25, the first molecule and one from about the middle of
    // the eligible ones.
    for (int k = 0; k < kSuiteMolecules; k += full ? 1 : 25) {
        const zq::test::SuiteMolecule& m = *eligible[static_cast<size_t>(k) * stride];
        int status = 0;
        auto mol =
            zq::test::buildSuiteMolecule(m, "SEARCHMETHOD=ROTATEONLY MMFF94 PRINTLEV=1 SKIPPROP", status);
        ASSERT_TRUE(mol && status == 0) << m.name;
        // Cleared for each molecule, as the counts below hold for one search.
        capturedText().clear();
        EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << m.name << capturedText();
        const std::string out = capturedText();
        EXPECT_EQ(countOf(out, " Original    0   "), 1) << m.name << out;
        // One original and 30 rotations make 31 runs; a row ending in an exclamation mark is one
        // whose energy disagrees.
        EXPECT_EQ(countOf(out, " Rotation # "), 30) << m.name << out;
        EXPECT_EQ(countOf(out, " !\n"), 0) << m.name << out;
        EXPECT_NE(out.find(" ---- trying random rotations\n"), std::string::npos) << m.name;
        EXPECT_NE(out.find("\n Rotational invarience kept.\n\n"), std::string::npos) << m.name << out;
    }
}

// This water lies in the plane x = 0, so mirroring x gives back the same geometry. The test still
// expects all 30 orientations to be run and printed.
TEST_F(RotInvarianceTest, MoleculeWithoutFlipsRunsEveryOrientation) {
    const std::vector<Atom> water = {
        {8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
    MmMoleculePtr mol =
        makeMolecule(water, {{1, 2}, {1, 3}}, "SEARCHMETHOD=ROTATEONLY MMFF94 PRINTLEV=1 SKIPPROP");
    EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    EXPECT_EQ(countOf(capturedText(), " Rotation # "), 30) << capturedText();
    EXPECT_NE(capturedText().find("\n Rotational invarience kept.\n\n"), std::string::npos) << capturedText();
}

TEST_F(RotInvarianceTest, MarksRunsThatDisagree) {
    struct Case {
        const char* name;
        std::function<double(int)> energy;  // of orientation n, kcal/mol
        // Orientation numbers expected to carry the mark; the opposite-signs case leaves this
        // empty and gets its numbers in the loop.
        std::vector<int> marked;
    };
    // Orientation 0 is the reference and the difference is relative: -10.0099 against -10 is
    // 0.00099, just within 0.001, while -10.5 is off by 0.05 and -9 by 0.1.
    const Case kCases[] = {
        {"all agree", [](int) { return -10.0; }, {}},
        {"within 0.001", [](int n) { return n == 5 ? -10.0099 : -10.0; }, {}},
        {"one mirror off", [](int n) { return n == 3 ? -10.5 : -10.0; }, {3}},
        {"two random ones off", [](int n) { return n == 12 || n == 30 ? -9.0 : -10.0; }, {12, 30}},
        // Opposite signs about 0: the relative difference is huge however small the absolute one.
        {"opposite signs", [](int n) { return n == 0 ? 1e-6 : -1e-6; }, {}},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, "MMFF94 PRINTLEV=1 DEFUNITS=KCAL");
        // Copied before the test turns the molecule, as the distances at the end are compared with
        // this geometry.
        const std::vector<double> input = mol->coords;
        ConfListPtr list(newConfList());
        std::vector<std::vector<double>> seen;
        capturedText().clear();
        // The step records the coordinates it is handed and leaves them alone, so what is
        // collected is the orientation itself. Its return value of 1 stands for a run that
        // succeeded.
        const int result = testRotInvariance(mol.get(), list.get(), [&](MmMolecule* m, MmConfList*, int n) {
            seen.push_back(m->coords);
            m->energy = c.energy(n);
            return 1;
        });
        const std::string out = capturedText();
        std::vector<int> marked = c.marked;
        // Every orientation but the reference has the other sign, so all of 1 to 30 are expected
        // to be marked.
        if (std::string(c.name) == "opposite signs")
            for (int n = 1; n < 31; ++n) marked.push_back(n);
        // A single marked row is enough to turn the result from 0 to 1.
        EXPECT_EQ(result, marked.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(countOf(out, " !\n"), static_cast<int>(marked.size())) << c.name << out;
        for (int n : marked) {
            char row[32];
            // The number is padded to two places, so orientation 3 is looked up with an extra
            // blank before it and cannot be confused with 30.
            std::snprintf(row, sizeof row, " Rotation # %2d   ", n);
            const size_t at = out.find(row);
            ASSERT_NE(at, std::string::npos) << c.name << n;
            // The two characters before the row's line end, so the mark must stand on this very
            // row and not merely somewhere in the output.
            EXPECT_EQ(out.substr(out.find('\n', at) - 2, 2), " !") << c.name << n;
        }
        EXPECT_NE(out.find(marked.empty() ? "\n Rotational invarience kept.\n\n"
                                          : "\n !!! ERROR: Rotational invarience not kept !!!\n\n"),
                  std::string::npos)
            << c.name << out;
        // Orientations 0 to 30; asserted before the list is indexed below.
        ASSERT_EQ(seen.size(), 31u);
        // Orientation 1 mirrors x; every orientation keeps the distances of the input.
        EXPECT_DOUBLE_EQ(seen[1][0], -input[0]);
        EXPECT_DOUBLE_EQ(seen[1][1], input[1]);
        for (const std::vector<double>& xyz : seen) {
            // Coordinates are stored flat, three per atom, so offsets 0 and 9 are atoms 1 and 4,
            // the end carbons of butane. Rotations and mirror images both keep this distance; a
            // distorted geometry would not.
            const double d = std::hypot(xyz[0] - xyz[9], std::hypot(xyz[1] - xyz[10], xyz[2] - xyz[11]));
            const double d0 =
                std::hypot(input[0] - input[9], std::hypot(input[1] - input[10], input[2] - input[11]));
            EXPECT_NEAR(d, d0, 1e-12);
        }
    }
}

}  // namespace
