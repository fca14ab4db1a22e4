// The MMFF94 set-up driver: one load per process, notices about atoms outside the set, typing runs and
// the type histograms.
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_table_image.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::forcefield::freeMmffStatics;
using zq::forcefield::mmffParamFile;
using zq::forcefield::MmffTableImage;
using zq::forcefield::MmffTermTables;
using zq::forcefield::mmffTermTables;
using zq::forcefield::packMmffTermTables;
using zq::forcefield::setMmffTableImage;

namespace {

using zq::test::capturedOutput;

const std::string kShippedFolderSetup = std::string(ZQ_TEST_DATA) + "/../../../../data";

class MmffSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freeMmffStatics();
        setProgramRoot(kShippedFolderSetup.c_str());
    }
    void TearDown() override {
        freeMmffStatics();
        setProgramRoot("");
    }
    zq::test::MessageCapture messages_;
};

// Ethane with its hydrogens.
zq::test::SuiteMolecule ethane() {
    zq::test::SuiteMolecule m;
    m.name = "ethane";
    m.element = {6, 6, 1, 1, 1, 1, 1, 1};
    m.xyz = {0,    0,    0,     1.53, 0,    0, -0.4, 1.0, 0,    -0.4, -0.5, 0.87,
             -0.4, -0.5, -0.87, 1.93, -1.0, 0, 1.93, 0.5, 0.87, 1.93, 0.5,  -0.87};
    m.bondA = {1, 1, 1, 1, 2, 2, 2};
    m.bondB = {2, 3, 4, 5, 6, 7, 8};
    m.bondOrder = {1, 1, 1, 1, 1, 1, 1};
    return m;
}

TEST_F(MmffSetupTest, ParameterFileIsReadOncePerLoading) {
    auto m = ethane();
    m.keywords = "PRINTLEV=6";
    EXPECT_EQ(zq::test::setUpSuiteMolecule(m, false).status, 0) << capturedOutput();
    EXPECT_EQ(mmffParamFile().loadedMark, 2);
    EXPECT_EQ(mmffParamFile().file, nullptr);  // closed once the tables are in memory
    const auto reads = [] {
        size_t count = 0;
        for (size_t at = capturedOutput().find("for MMFF94 parameters"); at != std::string::npos;
             at = capturedOutput().find("for MMFF94 parameters", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(zq::test::setUpSuiteMolecule(m, true).status, 0);
    EXPECT_EQ(reads(), 1u);
    freeMmffStatics();
    EXPECT_EQ(mmffParamFile().loadedMark, 0);
    EXPECT_EQ(zq::test::setUpSuiteMolecule(m, false).status, 0);
    EXPECT_EQ(reads(), 2u);
}

TEST_F(MmffSetupTest, MissingFileFailsEveryLaterSetUpWithItsMessage) {
    setProgramRoot("/nonexistent-zq-root");
    for (int k = 0; k < 2; ++k) {
        capturedOutput().clear();
        const auto s = zq::test::setUpSuiteMolecule(ethane(), false);
        EXPECT_EQ(s.status, 6);
        EXPECT_EQ(s.extended, 1);
        EXPECT_NE(capturedOutput().find("Error finding parameters\n"), std::string::npos);
    }
}

TEST_F(MmffSetupTest, AtomsOutsideTheSetAreNoticed) {
    // Iron with two chlorines: three x-typed atoms.
    zq::test::SuiteMolecule m;
    m.name = "fecl2";
    m.element = {26, 17, 17};
    m.xyz = {0, 0, 0, 2.2, 0, 0, -2.2, 0, 0};
    m.bondA = {1, 1};
    m.bondB = {2, 3};
    m.bondOrder = {1, 1};
    m.keywords = "PRINTLEV=2";
    const auto s = zq::test::setUpSuiteMolecule(m, false);
    EXPECT_EQ(s.extended, 1);
    EXPECT_NE(capturedOutput().find("Notice: 3 atoms are not found in current parameter set\n"),
              std::string::npos)
        << capturedOutput();
}

TEST_F(MmffSetupTest, TypeHistograms) {
    auto m = ethane();
    m.prepare = [](MmMolecule& mol) {
        mol.flags2 |= kMm2TypeTable;  // MMTYPETABLE
        if (!mol.propList) mol.propList = std::make_unique<MmPropList>();
    };
    const auto s = zq::test::setUpSuiteMolecule(m, false);
    ASSERT_EQ(s.status, 0) << capturedOutput();
    MmPropList* list = s.mol->propList.get();
    ASSERT_NE(list, nullptr);
    const MmProp* atoms = findProp(list, "MM_ATYPE_CNT");
    ASSERT_NE(atoms, nullptr);
    EXPECT_EQ(atoms->rows, 2);
    EXPECT_EQ(atoms->values, (std::vector<double>{1, 2, 5, 6}));
    const MmProp* bonds = findProp(list, "MM_BTYPE_CNT");
    ASSERT_NE(bonds, nullptr);
    EXPECT_EQ(bonds->rows, 2);
    EXPECT_EQ(bonds->values, (std::vector<double>{1, 1, 0, 1, 1, 5, 0, 6}));
}

// The print-level-6 rule counts: the seven lines in the set-ups' order with the data lines of each kind's
// sections, whether the tables come from the file or from an image of them, once per loading, and not
// below level 6.
TEST_F(MmffSetupTest, RuleCountsAtPrintLevelSix) {
    const std::string text = zq::test::readFile(kShippedFolderSetup + "/params.MMFF94");
    const auto expectedLines = [&] {
        std::string lines;
        const std::pair<const char*, const char*> kinds[] = {
            {"BOND", "bond-stretch"}, {"BNDK", "backup stretch"}, {"CHG", "charge increment"},
            {"ANG", "angle"},         {"STBN", "stretch-bend"},   {"OOP", "out-of-plane"},
            {"TOR", "torsion"}};
        for (const auto& k : kinds)
            lines += "   Reading in " + std::to_string(zq::test::sectionDataLines(text, k.first)) + " " +
                     k.second + " rules\n";
        return lines;
    };
    // Only the count lines of the output, in order.
    const auto countLines = [] {
        std::string lines;
        std::istringstream in(capturedOutput());
        std::string line;
        while (std::getline(in, line))
            if (line.find("   Reading in ") == 0) lines += line + "\n";
        return lines;
    };

    // An image of the parsed tables, one value marked to show that a load took them from the image.
    auto m = ethane();
    m.keywords = "PRINTLEV=6";
    ASSERT_EQ(zq::test::setUpSuiteMolecule(m, false).status, 0);
    // The count is of lines: the "C94S" lines, which share the row before them once read, are in it.
    const auto rows = [](const std::vector<int32_t>& column) { return static_cast<int>(column.size()); };
    ASSERT_GT(zq::test::sectionDataLines(text, "TOR"), rows(mmffTermTables().torsions[0].i));
    ASSERT_GT(zq::test::sectionDataLines(text, "OOP"), rows(mmffTermTables().oop[0].i));
    MmffTermTables marked = mmffTermTables();
    marked.bonds.value0[0] += 1.0;
    const std::string bytes = packMmffTermTables(marked);
    const MmffTableImage image{text.data(), text.size(), bytes.data(), bytes.size()};

    for (const bool fromImage : {false, true}) {
        for (const bool mmff94s : {false, true}) {
            SCOPED_TRACE(std::string(fromImage ? "image" : "file") + (mmff94s ? " MMFF94s" : " MMFF94"));
            setMmffTableImage(fromImage ? &image : nullptr);
            freeMmffStatics();
            capturedOutput().clear();
            ASSERT_EQ(zq::test::setUpSuiteMolecule(m, mmff94s).status, 0) << capturedOutput();
            EXPECT_EQ(mmffTermTables().bonds.value0[0] == marked.bonds.value0[0], fromImage);
            EXPECT_EQ(countLines(), expectedLines()) << capturedOutput();
            // The bond lines come before the bond report, the torsion line before the torsion report.
            EXPECT_LT(capturedOutput().find("bond-stretch rules"),
                      capturedOutput().find("Bond-Stretch Terms Used"));
            EXPECT_LT(capturedOutput().find("torsion rules"), capturedOutput().find("Torsion Terms Used"));
            // A second molecule finds the tables loaded: nothing is read, so nothing is counted.
            capturedOutput().clear();
            ASSERT_EQ(zq::test::setUpSuiteMolecule(m, mmff94s).status, 0);
            EXPECT_EQ(countLines(), "");
        }
    }
    setMmffTableImage(nullptr);
    freeMmffStatics();
    capturedOutput().clear();
    m.keywords = "PRINTLEV=5";
    ASSERT_EQ(zq::test::setUpSuiteMolecule(m, false).status, 0);
    EXPECT_EQ(countLines(), "");
}

// Set-ups on several threads at once, the first of them loading the tables: every one gets the same terms.
TEST_F(MmffSetupTest, ConcurrentSetUpsFromAFreshProcessState) {
    const auto suite = zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_hypervalent.sdf.gz");
    ASSERT_GE(suite.size(), 8u);
    std::vector<int> status(8, -1), bonds(8, -1), torsions(8, -1);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < status.size(); ++k) {
        threads.emplace_back([&, k] {
            const auto s = zq::test::setUpSuiteMolecule(suite[k % 4], (k % 2) != 0);
            status[k] = s.status;
            if (s.ff) {
                bonds[k] = s.ff->nBondTerms;
                torsions[k] = s.ff->nTorsionTerms;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < status.size(); ++k) {
        EXPECT_EQ(status[k], 0) << k;
        const auto alone = zq::test::setUpSuiteMolecule(suite[k % 4], (k % 2) != 0);
        EXPECT_EQ(bonds[k], alone.ff->nBondTerms) << k;
        EXPECT_EQ(torsions[k], alone.ff->nTorsionTerms) << k;
    }
}

}  // namespace
