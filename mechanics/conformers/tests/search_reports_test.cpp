// Conformation codes, the flip torsion list and the search summary.
#include "mechanics/conformers/search_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule/print_level.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::conformers::buildConformationCode;
using zq::conformers::buildFlipTorsionList;
using zq::conformers::buildMmRingList;
using zq::conformers::ConfListPtr;
using zq::conformers::dihedralCode;
using zq::conformers::dihedralShortCode;
using zq::conformers::findRingStartingAt;
using zq::conformers::FlipTorsion;
using zq::conformers::kConfSkipped;
using zq::conformers::kTorsionGroupFirst;
using zq::conformers::kTorsionGroupInner;
using zq::conformers::kTorsionGroupMask;
using zq::conformers::kTorsionOutOfPlane;
using zq::conformers::kTorsionRepeated;
using zq::conformers::newConfListFor;
using zq::conformers::printConformerLine;
using zq::conformers::printSearchSummary;
using zq::conformers::reportSearchStep;

namespace {

TEST(ConformationCodes, BandsAndWrapping) {
    struct Case {
        double degrees;
        const char* code;
    };
    // The first letter is the band and the second the sign, left blank near 0 and 180. The edges
    // around 0 are half open: 15.0 is already "c+", while -15.0 is still "c " and -15.01 becomes
    // "c-". Angles past a half turn wrap first: 300 - 360 = -60 gives "g-".
    const Case kCases[] = {
        {15.0, "c+"},   {-15.0, "c "},  {14.99, "c "}, {-15.01, "c-"}, {179.0, "t "}, {-179.0, "t "},
        {170.0, "t "},  {-170.0, "t "}, {150.0, "t+"}, {60.0, "g+"},   {-60.0, "g-"}, {90.0, "p+"},
        {-120.0, "l-"}, {-150.0, "t-"}, {0.0, "c "},   {180.0, "t "},  {181.0, "t "},  // -179, not 179
        {200.0, "t-"},   // -160: a fold to 360 - 200 = 160 would give "t+"
        {-200.0, "t+"},  // 160
        {300.0, "g-"},   // -60
        {NAN, "??"},
    };
    for (const Case& c : kCases) EXPECT_STREQ(dihedralCode(c.degrees), c.code) << c.degrees;
}

// The short code takes radians and any number of turns; an out-of-plane torsion shows only its sign.
TEST(ConformationCodes, ShortCodeOfADihedral) {
    constexpr double kRad = M_PI / 180.0;
    struct Case {
        double degrees;
        int flags;
        const char* code;
    };
    const Case kCases[] = {
        {60.0, 0, "g+"},
        {-100.0, 0, "p-"},
        {114.6, 0, "l+"},
        {560.0, 0, "t-"},   // -160, a turn and a half on
        {-620.0, 0, "p+"},  // 100
        {0.0, kTorsionGroupFirst, "c "},
        {17.0, kTorsionOutOfPlane, "+"},
        {-17.0, kTorsionOutOfPlane, "-"},
        {114.6, kTorsionOutOfPlane, "+"},
        {NAN, 0, "??"},
        {NAN, kTorsionOutOfPlane, "??"},
    };
    for (const Case& c : kCases)
        EXPECT_STREQ(dihedralShortCode(c.degrees * kRad, c.flags), c.code) << c.degrees << " " << c.flags;
}

// The torsion list is built once from the molecule, and the code then follows whatever coordinates
// are passed in, not the molecule's own. Torsion atoms are counted from 0.
TEST(FlipTorsions, RotatableBondCodeFollowsTheDihedral) {
    using zq::conformers::test::chainCoords;
    MmMoleculePtr mol = zq::conformers::test::chainMolecule(180.0);
    mol->bonds[1].foldCount = 3;
    const std::vector<FlipTorsion> torsions = buildFlipTorsionList(mol.get(), false);
    ASSERT_EQ(torsions.size(), 1u);
    EXPECT_EQ(torsions[0].flags, 0);
    EXPECT_EQ(torsions[0].a, 0);
    EXPECT_EQ(torsions[0].b, 1);
    EXPECT_EQ(torsions[0].c, 2);
    EXPECT_EQ(torsions[0].d, 3);
    // The chain fixture's angle is getDihedral's with the opposite sign.
    for (const auto& [dihedral, code] : std::vector<std::pair<double, std::string>>{
             {180.0, "t "}, {65.0, "g-"}, {-65.0, "g+"}, {-5.0, "c "}}) {
        const std::vector<double> xyz = chainCoords(dihedral);
        EXPECT_EQ(buildConformationCode(mol.get(), torsions, xyz.data()), code) << dihedral;
    }
    // Held dihedrals and bias centres add their positions.
    MmConstraint held;
    // Constraint atoms count from 1, so 1 2 3 4 name the same chain as torsion atoms 0 1 2 3.
    held.kind = 3;
    held.atoms[0] = 1, held.atoms[1] = 2, held.atoms[2] = 3, held.atoms[3] = 4;
    held.target = 180.0;
    // One record serves as both a held dihedral and a bias centre; each vector has its own count,
    // which must be set along with it.
    mol->search.fixedDihedrals = {held};
    mol->search.nFixedDihedrals = 1;
    mol->search.pyramidBias = {held};
    mol->search.nPyramidBias = 1;
    // Each position takes two characters, so the six here are three positions. The chain angle 60
    // is a dihedral of -60, hence the leading "g-".
    EXPECT_EQ(buildConformationCode(mol.get(), torsions, chainCoords(60.0).data()), "g-? g-");
}

TEST(FlipTorsions, FusedRingsListTheSharedBondOnce) {
    MmMoleculePtr mol = zq::test::loadMolecule("naphthalene");
    ASSERT_EQ(buildMmRingList(mol.get()), 1);
    // Both six-membered rings as flips: the fusion bond appears in each path.
    std::vector<int> starts;
    // A flip names its ring by starting atom, so a record qualifies only if findRingStartingAt
    // leads back to it. Where several records start at one atom, only the one that query returns
    // can be reached through flipAtoms.
    for (size_t r = 0; r < mol->search.confRings.size(); ++r)
        if (mol->search.confRings[r].count() == 6 &&
            findRingStartingAt(mol.get(), mol->search.confRings[r].atoms[0]) == static_cast<int>(r))
            starts.push_back(mol->search.confRings[r].atoms[0]);
    ASSERT_GE(starts.size(), 2u);
    // Two rings that share a bond.
    int first = -1, second = -1;
    for (size_t i = 0; i < starts.size() && first < 0; ++i)
        for (size_t j = i + 1; j < starts.size(); ++j) {
            const auto& p =
                mol->search.confRings[static_cast<size_t>(findRingStartingAt(mol.get(), starts[i]))].atoms;
            const auto& q =
                mol->search.confRings[static_cast<size_t>(findRingStartingAt(mol.get(), starts[j]))].atoms;
            int shared = 0;
            for (int a : p) shared += std::count(q.begin(), q.end(), a) ? 1 : 0;
            // Two records of the same ring share all six atoms, two different rings only the
            // fusion pair, so a count of 2 picks one record from each ring.
            if (shared == 2) {
                first = starts[i], second = starts[j];
                break;
            }
        }
    ASSERT_GE(first, 0);
    mol->search.flipAtoms = {first, second};
    mol->search.nRingFlips = 2;
    zq::test::MessageCapture capture;
    const std::vector<FlipTorsion> torsions = buildFlipTorsionList(mol.get(), true);
    const std::string text = capture.text();
    // Two rings of six bonds give 12 torsions, but naphthalene's carbon frame has 11 bonds: the
    // fusion bond comes up a second time and that entry is marked as repeated. It is printed with
    // a dot instead of a number.
    ASSERT_EQ(torsions.size(), 12u);
    int repeated = 0;
    for (const FlipTorsion& t : torsions) repeated += (t.flags & kTorsionRepeated) ? 1 : 0;
    EXPECT_EQ(repeated, 1);
    EXPECT_EQ(torsions[0].flags & kTorsionGroupMask, kTorsionGroupFirst);
    EXPECT_EQ(torsions[1].flags & kTorsionGroupMask, kTorsionGroupInner);
    EXPECT_EQ(torsions[5].flags & kTorsionGroupMask, kTorsionGroupMask);
    // The bits under 0xff0 give the place in the path from both ends. Index 3 of six is three
    // steps from the front, so 0x10 moves up three bits to 0x80, and two steps from the back, so
    // 0x100 moves up two bits to 0x400; it carries both.
    EXPECT_EQ(torsions[0].flags & 0xff0, 0x10);          // the path's first atom
    EXPECT_EQ(torsions[5].flags & 0xff0, 0x100);         // its last
    EXPECT_EQ(torsions[3].flags & 0xff0, 0x80 | 0x400);  // fourth and third-to-last
    EXPECT_NE(text.find("\n Bonds:\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 11 : "), std::string::npos) << text;  // eleven numbered bonds
    EXPECT_EQ(text.find(" 12 : "), std::string::npos) << text;
    EXPECT_NE(text.find("  . : "), std::string::npos) << text;
    // The repeated torsion takes no place in the code: 11 bonds times 2 characters is 22.
    EXPECT_EQ(buildConformationCode(mol.get(), torsions, mol->coords.data()).size(), 22u);
}

// The chain has one rotatable bond with a foldCount of 3, so the systematic count is 3. A count of
// 0 is still printed for the wag atoms, while the two texts searched for at the end must be
// missing altogether.
TEST(SearchSummary, ButaneLinesAtPrintLevelTwo) {
    MmMoleculePtr mol = zq::conformers::test::chainMolecule(180.0);
    mol->bonds[1].foldCount = 3;
    mol->search.energyWindow = 10.0;
    setMmPrintLevel(mol.get(), 2);
    zq::test::MessageCapture capture;
    const std::vector<FlipTorsion> torsions = printSearchSummary(mol.get(), 0);
    const std::string text = capture.text();
    EXPECT_EQ(torsions.size(), 1u);
    for (const char* line :
         {"   Rotatable Bonds   :     1\n", "   Osowa Wag Atoms   :     0\n",
          "   Syst. Conformers  :     3\n", "Using rotatable bonds from default rule set.\n", "\n Bonds:\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("Trigonal Pyramidal"), std::string::npos);
    EXPECT_EQ(text.find("Max Steps"), std::string::npos);
}

}  // namespace

namespace {

TEST(ConformerTable, HeaderLinesAndSuppression) {
    MmMoleculePtr mol = zq::conformers::test::chainMolecule(180.0);
    mol->bonds[1].foldCount = 3;
    zq::molecule::setMmPrintLevel(mol.get(), 1);
    mol->search.maxIterations = 300;
    const std::vector<FlipTorsion> torsions = buildFlipTorsionList(mol.get(), false);
    ConfListPtr list(newConfListFor(mol.get()));
    list->lowestEnergy = -5.0;
    // The header is remembered for the whole process, so without this reset the outcome would
    // depend on which tests printed a table before.
    zq::conformers::testing::resetTableHeader();
    {
        // Print level 2: the header with the code column, a new best and a rejected line with its goal.
        setMmPrintLevel(mol.get(), 2);
        // The energy equals the list's lowest. It is printed multiplied by 4.184, so -5.0 appears
        // as -20.920. Lines are numbered from 1: index 1 shows as 2 and index 2 as 3.
        mol->energy = -5.0;
        zq::test::MessageCapture capture;
        printConformerLine(mol.get(), list.get(), 1, -1.0, 0.0, 0, false, torsions, nullptr, nullptr, 0.0);
        const std::vector<double> gauche = zq::conformers::test::chainCoords(60.0);
        printConformerLine(mol.get(), list.get(), 2, -1.0, 0.0, -3, false, torsions, gauche.data(), nullptr,
                           0.0);
        const std::string text = capture.text();
        EXPECT_NE(text.find(" Conf     Energy   "), std::string::npos) << text;
        EXPECT_NE(text.find("( 300)  "), std::string::npos) << text;
        EXPECT_NE(text.find("\n    2     -20.920  !New Best!"), std::string::npos) << text;
        EXPECT_NE(text.find("\n    3     -20.920  Prev. Min. "), std::string::npos) << text;
        EXPECT_NE(text.find("goal:"), std::string::npos) << text;
        EXPECT_NE(text.find("g- "), std::string::npos) << text;
    }
    {
        // The header comes once per process below index 50, then every 100 lines; -6 is silent below level 2.
        setMmPrintLevel(mol.get(), 1);
        zq::test::MessageCapture capture;
        printConformerLine(mol.get(), list.get(), 3, -1.0, 0.0, kConfSkipped, false, torsions, nullptr,
                           nullptr, 0.0);
        EXPECT_EQ(capture.text(), "");
        // The header was already printed in the block above and 99999 is not a multiple of 100, so
        // the text starts straight with the line, numbered 99999 + 1.
        printConformerLine(mol.get(), list.get(), 99999, -1.0, 0.0, 0, false, torsions, nullptr, nullptr,
                           0.0);
        EXPECT_EQ(capture.text().find("100000    -20.920"), 0u) << capture.text();
        printConformerLine(mol.get(), list.get(), 100, -1.0, 0.0, 0, false, torsions, nullptr, nullptr, 0.0);
        EXPECT_NE(capture.text().find(" Conf     Energy   "), std::string::npos);  // at a multiple of 100
        EXPECT_NE(capture.text().find("( -20.920) "), std::string::npos)
            << capture.text();  // lowest, not unit
    }
    {
        // Print level 0: no step line and no progress line, before 100 examined or after.
        setMmPrintLevel(mol.get(), 0);
        zq::test::MessageCapture capture;
        for (const int examined : {99, 100, 150, 200})
            reportSearchStep(mol.get(), list.get(), examined, examined, 50, 0, nullptr, torsions, nullptr,
                             0.0);
        EXPECT_EQ(capture.text(), "");
    }
}

}  // namespace
