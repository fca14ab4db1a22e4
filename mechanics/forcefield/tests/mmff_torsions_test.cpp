// MMFF94 torsion set-up: hand-built records for the rules and bookkeeping, the validation suite end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::forcefield::freeMmffStatics;
using zq::forcefield::kMmff94sFlag;
using zq::forcefield::loadMmffTables;
using zq::forcefield::mmffParamFile;
using zq::forcefield::setupMmffTorsions;
using zq::forcefield::typePropertyTable;

namespace {

const std::string kSuite = std::string(ZQ_TEST_DATA) + "/mmff94_suite/";
const std::string kShippedFolderTorsions = std::string(ZQ_TEST_DATA) + "/../../../../data";

// The reference logs print three decimals.
constexpr double kParamTolerance = 0.0005;
constexpr double kExactTorsions = 1e-9;

// A record built by hand: types, bonds {a, b, connection value, bond class} (0-based) and rings.
struct HandBond {
    int a, b, value, bondClass;
};
struct HandMolecule {
    std::vector<int> types;
    std::vector<HandBond> bonds;
    std::vector<std::vector<int>> rings;
    bool mmff94s = false;
};
HandMolecule hand(std::vector<int> types, std::vector<HandBond> bonds,
                  std::vector<std::vector<int>> rings = {}) {
    return HandMolecule{std::move(types), std::move(bonds), std::move(rings), false};
}

struct HandRecord {
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    MmForceField ff;
    std::vector<char> labels;
    int status = -1;
    std::string report;
};

constexpr int kLabelStride = 8;

// Builds the record the earlier set-up steps would leave and runs the torsion step on it at print level 3.
void runTorsions(const HandMolecule& m, HandRecord& r, uint32_t extraFlags2 = 0, uint32_t printLevel = 3) {
    const int n = static_cast<int>(m.types.size());
    r.ic = zq::molecule::allocIcTable(n, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
    ASSERT_TRUE(r.ic);
    std::vector<HandBond> bonds = m.bonds;
    std::vector<int> degree(static_cast<size_t>(n), 0);
    for (HandBond& b : bonds) {
        if (b.a > b.b) std::swap(b.a, b.b);
        const int a1 = b.a + 1, b1 = b.b + 1;
        ASSERT_EQ(zq::molecule::addIcBond(r.ic.get(), &a1, &b1, &b.value), 0);
        ++degree[static_cast<size_t>(b.a)];
        ++degree[static_cast<size_t>(b.b)];
    }
    std::sort(bonds.begin(), bonds.end(),
              [](const HandBond& x, const HandBond& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    MmForceField& ff = r.ff;
    ff.nAtoms = n;
    ff.atomType = m.types;
    ff.icTable = r.ic.get();
    ff.nBondTerms = static_cast<int>(bonds.size());
    ff.atomFirstBond.assign(static_cast<size_t>(n), -1);
    int estimate = 0;
    for (size_t t = 0; t < bonds.size(); ++t) {
        ff.bondAtoms.insert(ff.bondAtoms.end(), {bonds[t].a, bonds[t].b});
        ff.bondClass.push_back(bonds[t].bondClass);
        if (ff.atomFirstBond[static_cast<size_t>(bonds[t].a)] < 0)
            ff.atomFirstBond[static_cast<size_t>(bonds[t].a)] = static_cast<int>(t);
        estimate +=
            (degree[static_cast<size_t>(bonds[t].a)] - 1) * (degree[static_cast<size_t>(bonds[t].b)] - 1);
    }
    ff.nTorsionTerms = estimate;
    ff.atomRings.assign(static_cast<size_t>(n) * kFfRingsPerAtom, -1);
    for (const auto& ring : m.rings) {
        MmRing mr;
        mr.size = static_cast<int>(ring.size());
        mr.ringAtoms = ring;
        const int index = static_cast<int>(ff.rings.size());
        ff.rings.push_back(mr);
        for (int a : ring) {
            int32_t* slots = &ff.atomRings[static_cast<size_t>(a) * kFfRingsPerAtom];
            *std::find(slots, slots + kFfRingsPerAtom, -1) = index;
        }
    }
    ff.nRings = static_cast<int>(ff.rings.size());
    r.labels.assign(static_cast<size_t>(n) * kLabelStride, '\0');
    for (int a = 0; a < n; ++a) {
        const std::string label = "A" + std::to_string(a + 1);
        label.copy(&r.labels[static_cast<size_t>(a) * kLabelStride], kLabelStride - 1);
    }
    ff.atomLabel = r.labels.data();
    ff.labelStride = kLabelStride;
    ff.molFlags2 = (m.mmff94s ? kMmff94sFlag : 0u) | extraFlags2;
    setMmPrintLevel(ff.molFlags, static_cast<int32_t>(printLevel));
    uint32_t flags = printLevel;
    uint32_t flags2 = ff.molFlags2;
    zq::test::MessageCapture capture;
    r.status = setupMmffTorsions(mmffParamFile(), typePropertyTable(), flags, flags2, &ff);
    r.report = capture.text();
}

// Index of the kept torsion i-j-k-l (either direction), or -1.
int findTorsion(const MmForceField& ff, int i, int j, int k, int l) {
    for (int t = 0; t < ff.nTorsionTerms; ++t) {
        const int32_t* a = &ff.torsionAtoms[static_cast<size_t>(t) * 8];
        if ((a[0] == i && a[1] == j && a[2] == k && a[3] == l) ||
            (a[0] == l && a[1] == k && a[2] == j && a[3] == i))
            return t;
    }
    return -1;
}

// Torsion type and code column of each report line, by torsion number (from 0).
struct ReportColumns {
    int torsionType = 0;
    std::string code;
};
std::map<int, ReportColumns> parseTorsionReport(const std::string& text) {
    std::map<int, ReportColumns> out;
    const size_t at = text.find("\nTorsion Terms Used:\n");
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(at + 21));
    for (std::string line; std::getline(in, line);) {
        int number = 0;
        if (std::sscanf(line.c_str(), "%d:", &number) != 1) break;
        const size_t open = line.find("==> [");
        if (open == std::string::npos) break;
        const size_t close = line.find(']', open);
        if (close == std::string::npos) break;
        ReportColumns c;
        std::string rest = line.substr(close + 1);
        const size_t bracket = rest.find('[');
        if (bracket != std::string::npos) {
            c.torsionType = std::atoi(rest.c_str() + bracket + 1);
            rest = rest.substr(rest.find(']') + 1);
        }
        rest.erase(0, rest.find_first_not_of(' '));
        c.code = rest;
        out[number - 1] = c;
    }
    return out;
}

class MmffTorsionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        quiet_ = std::make_unique<zq::test::MessageCapture>(zq::test::MessageCapture::kDrop);
        freeMmffStatics();
        setProgramRoot(kShippedFolderTorsions.c_str());
        loaded_ = loadMmffTables(kMmFfFallback, 0, 0);
    }
    static void TearDownTestSuite() {
        freeMmffStatics();
        setProgramRoot("");
        quiet_.reset();
    }
    void SetUp() override { ASSERT_EQ(loaded_, 0); }
    static std::unique_ptr<zq::test::MessageCapture> quiet_;
    static int loaded_;
};
std::unique_ptr<zq::test::MessageCapture> MmffTorsionTest::quiet_;
int MmffTorsionTest::loaded_ = -1;

// Types used below: 1 CR, 2 C=C, 3 C=O, 4 CSP, 5 HC, 6 OR, 8 NR, 9 N=C, 10 NC=O, 15 S, 19 SI, 20 CR4R,
// 17 S=O, 22 CR3R, 37 CB, 44 STHI, 55 NCN+, 57 CNN+, 63 C5A, 64 C5, 65 N5A, 81 NIM+.

// Rules for missing parameters, each on one torsion of a hand-built record with no table row.
TEST_F(MmffTorsionTest, EmpiricalRules) {
    struct RuleCase {
        const char* what;
        HandMolecule m;
        int i, j, k, l;
        double v[4];
        int torsionType;
        const char* code;
    };
    // 1,2-oxathiolane O1-S2-C3-C4-C5: around O-S no class-5 row, and the chalcogen pair barrier is twofold.
    const HandMolecule oxathiolane =
        hand({6, 15, 1, 1, 1}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {3, 4, 1, 0}, {4, 0, 1, 0}},
             {{0, 1, 2, 3, 4}});
    // H3Si-SiH3: no SI-SI rows at all, so two four-coordinate centres give a threefold barrier.
    const HandMolecule disilane = hand(
        {19, 19, 5, 5, 5, 5, 5, 5},
        {{0, 1, 1, 0}, {0, 2, 1, 0}, {0, 3, 1, 0}, {0, 4, 1, 0}, {1, 5, 1, 0}, {1, 6, 1, 0}, {1, 7, 1, 0}});
    // H-tj-tk-H around a bond of the given class whose central pair has no rows of that class.
    auto chain = [](int tj, int tk, int centralClass, int centralValue = 1) {
        return hand({5, tj, tk, 5}, {{0, 1, 1, 0}, {1, 2, centralValue, centralClass}, {2, 3, 1, 0}});
    };
    const RuleCase cases[] = {
        {"O-S in a five-ring", oxathiolane, 4, 0, 1, 2, {0.0, -4.0, 0.0, 0.0}, 5, "h"},
        {"SI-SI", disilane, 2, 0, 1, 5, {0.0, 0.0, 1.22 / 9.0, 0.0}, 0, "d"},
        // CB-STHI: aromatic pair with a lone-pair sulfur, beta 6, pi 0.3.
        {"aromatic, lone pair",
         chain(37, 44, 0),
         0,
         1,
         2,
         3,
         {0.0, 1.8 * std::sqrt(2.0 * 1.25), 0.0, 0.0},
         0,
         "b"},
        // CB-N5A: valences 4 and 3, no lone pair, beta 3, pi 0.5.
        {"aromatic, valences 3 and 4", chain(37, 65, 0), 0, 1, 2, 3, {0.0, 3.0, 0.0, 0.0}, 0, "b"},
        {"two double-bond centres", chain(2, 3, 0, 2), 0, 1, 2, 3, {0.0, 12.0, 0.0, 0.0}, 0, "c"},
        // C5A to a sulfoxide sulfur (S=O, no sbmb; omeprazole): the single bond is class 0 but not double, so
        // m = 0.15 as in the published E94 rows *-2-17-* and *-17-37-* (V2 1.423), not the double
        // bond's 9.487.
        {"class-0 single bond to a sulfoxide",
         chain(63, 17, 0),
         0,
         1,
         2,
         3,
         {0.0, 0.9 * std::sqrt(2.0 * 1.25), 0.0, 0.0},
         0,
         "g"},
        // CR-OR: sp3 to a divalent centre, sqrt(2.12 x 0.2) / 3.
        {"sp3 to divalent", chain(1, 6, 1), 0, 1, 2, 3, {0.0, 0.0, std::sqrt(2.12 * 0.2) / 3.0, 0.0}, 1, "e"},
        // C=C to an amide nitrogen: m = 0.5, the E94 row *-2-10-*; to an amine nitrogen: m = 0.3, as the E94
        // row *-8-9-* has it for an amine nitrogen on N=C. The multiple-bond centre comes first here.
        {"conjugated single bond, amide N", chain(2, 10, 1), 0, 1, 2, 3, {0.0, 6.0, 0.0, 0.0}, 1, "g"},
        {"conjugated single bond, amine N", chain(2, 8, 1), 0, 1, 2, 3, {0.0, 3.6, 0.0, 0.0}, 1, "g"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        HandRecord r;
        runTorsions(c.m, r);
        ASSERT_EQ(r.status, 0);
        const int t = findTorsion(r.ff, c.i, c.j, c.k, c.l);
        ASSERT_GE(t, 0);
        for (int v = 0; v < 4; ++v)
            EXPECT_NEAR(r.ff.torsionV[static_cast<size_t>(t) * 4 + v], c.v[v], kExactTorsions) << v;
        const auto columns = parseTorsionReport(r.report);
        ASSERT_TRUE(columns.count(t)) << r.report;
        EXPECT_EQ(columns.at(t).torsionType, c.torsionType);
        EXPECT_EQ(columns.at(t).code, c.code);
    }
}

// The conjugated single-bond rule against the rows the file says it made by rule (E94): for central pairs with
// one lone-pair centre, the rows of the pair taken out of a copy of the file, the torsion H-tj-tk-H gets the
// published row's values with either atom first in the molecule.
TEST_F(MmffTorsionTest, ConjugatedSingleBondRuleGivesTheE94RowsInEitherAtomOrder) {
    const std::pair<int, int> pairs[] = {{2, 10}, {2, 43}, {3, 62},  {6, 9},   {6, 30},  {6, 41},
                                         {6, 55}, {8, 9},  {8, 55},  {9, 10},  {9, 40},  {10, 17},
                                         {10, 41}, {10, 63}, {41, 62}, {55, 62}};
    const std::string text = zq::test::readFile(kShippedFolderTorsions + "/params.MMFF94");
    ASSERT_FALSE(text.empty());
    std::map<std::pair<int, int>, std::vector<double>> published;
    std::string copy;
    std::istringstream in(text);
    bool torsions = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$BEGIN", 0) == 0) torsions = line.find("TOR") != std::string::npos;
        int cls = 0, i = 0, j = 0, k = 0, l = 0;
        double v[3] = {};
        char source[33] = {};
        const bool row = torsions && std::sscanf(line.c_str(), "%d %d %d %d %d %lf %lf %lf %32s", &cls, &i, &j,
                                                 &k, &l, &v[0], &v[1], &v[2], source) == 9;
        if (row && std::find(std::begin(pairs), std::end(pairs), std::make_pair(j, k)) != std::end(pairs)) {
            if (cls == 0 && i == 0 && l == 0 && std::strcmp(source, "E94") == 0)
                published[{j, k}] = {v[0], v[1], v[2]};
            continue;
        }
        copy += line + "\n";
    }
    ASSERT_EQ(published.size(), std::size(pairs));
    zq::test::TempDir root("zq_mmff_e94");
    zq::test::writeFile(root / "params.MMFF94", copy);
    zq::test::writeFile(root / "params.MASS", zq::test::readFile(kShippedFolderTorsions + "/params.MASS"));
    freeMmffStatics();
    setProgramRoot(root.path().c_str());
    ASSERT_EQ(loadMmffTables(kMmFfFallback, 0, 0), 0);
    for (const auto& [pair, v] : published) {
        for (const bool swapped : {false, true}) {
            const int tj = swapped ? pair.second : pair.first, tk = swapped ? pair.first : pair.second;
            SCOPED_TRACE(testing::Message() << "H-" << tj << "-" << tk << "-H");
            HandRecord r;
            runTorsions(hand({5, tj, tk, 5}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}}), r);
            ASSERT_EQ(r.status, 0);
            const int t = findTorsion(r.ff, 0, 1, 2, 3);
            ASSERT_GE(t, 0) << r.report;
            // The rows hold three decimals.
            for (int n = 0; n < 3; ++n)
                EXPECT_NEAR(r.ff.torsionV[static_cast<size_t>(t) * 4 + n], v[static_cast<size_t>(n)], 5e-4) << n;
        }
    }
    freeMmffStatics();
    setProgramRoot(kShippedFolderTorsions.c_str());
    ASSERT_EQ(loadMmffTables(kMmFfFallback, 0, 0), 0);
}

// Torsion types: the class-0 stand-in, ring classes, the five-ring class over double and aromatic bonds, the
// C-N torsion fix.
TEST_F(MmffTorsionTest, TorsionTypes) {
    struct TypeCase {
        const char* what;
        HandMolecule m;
        uint32_t flags2;
        int i, j, k, l;
        int torsionType;
        double v1, v2, v3;
    };
    // Azetidine ring atoms (NR, CR4R).
    const HandMolecule azetidine =
        hand({8, 20, 20, 20}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {3, 0, 1, 0}}, {{0, 1, 2, 3}});
    // Bicyclobutane: bridgeheads 0 and 1, wings 2 and 3; the ring search also lists the four-cycle 0-2-1-3.
    const HandMolecule bicyclobutane =
        hand({22, 22, 22, 22}, {{0, 1, 1, 0}, {0, 2, 1, 0}, {1, 2, 1, 0}, {0, 3, 1, 0}, {1, 3, 1, 0}},
             {{0, 1, 2}, {0, 1, 3}, {0, 2, 1, 3}});
    // CR-C5-NIM+-CB in a five-ring closed by a CR: the C5-NIM+ bond is aromatic, NIM+-CB conjugated.
    const HandMolecule fused =
        hand({1, 64, 81, 37, 1}, {{0, 1, 1, 0}, {1, 2, 2, 0}, {2, 3, 1, 1}, {3, 4, 1, 0}, {4, 0, 1, 0}},
             {{0, 1, 2, 3, 4}});
    // CR-NCN+=CNN+-N=C with the N=C conjugated to the amidinium carbon.
    const HandMolecule amidinium = hand({1, 55, 57, 9}, {{0, 1, 1, 0}, {1, 2, 2, 0}, {2, 3, 1, 1}});
    // CR-C=C-C=O: no class-2 row for the conjugated double bond, so the class-0 row stands in.
    const HandMolecule enone = hand({1, 2, 2, 3}, {{0, 1, 1, 0}, {1, 2, 2, 0}, {2, 3, 1, 1}});
    const TypeCase cases[] = {
        {"class-0 row for class 2", enone, 0, 0, 1, 2, 3, 0, 0.0, 12.0, 0.0},
        {"four-ring", azetidine, 0, 0, 1, 2, 3, 4, 0.0, -0.091, 0.192},
        {"bicyclobutane envelope", bicyclobutane, 0, 2, 0, 1, 3, 0, 0.0, 0.0, 0.236},
        {"aromatic bond in a five-ring", fused, 0, 0, 1, 2, 3, 5, 0.0, 6.0, 0.0},
        {"NCN+=CNN+ conjugated", amidinium, 0, 0, 1, 2, 3, 2, 0.0, 4.8, 0.0},
        {"NCN+=CNN+ with the C-N fix", amidinium, 0x1000, 0, 1, 2, 3, 0, 0.0, 10.0, 0.0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        HandRecord r;
        runTorsions(c.m, r, c.flags2);
        ASSERT_EQ(r.status, 0);
        const int t = findTorsion(r.ff, c.i, c.j, c.k, c.l);
        ASSERT_GE(t, 0) << r.report;
        const double* v = &r.ff.torsionV[static_cast<size_t>(t) * 4];
        EXPECT_NEAR(v[0], c.v1, kExactTorsions);
        EXPECT_NEAR(v[1], c.v2, kExactTorsions);
        EXPECT_NEAR(v[2], c.v3, kExactTorsions);
        EXPECT_EQ(parseTorsionReport(r.report)[t].torsionType, c.torsionType);
    }
}

// The MMFF94s rows replace the MMFF94 ones only for an MMFF94s record: row 0 5 1 1 10 (H-CR-CR-NC=O).
TEST_F(MmffTorsionTest, VariantChoosesTheRowValues) {
    const HandMolecule m = hand({5, 1, 1, 10}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}});
    struct VariantCase {
        bool mmff94s;
        double v3;
    };
    const VariantCase cases[] = {{false, 0.427}, {true, 0.418}};
    for (const VariantCase& c : cases) {
        HandMolecule variant = m;
        variant.mmff94s = c.mmff94s;
        HandRecord r;
        runTorsions(variant, r);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.ff.nTorsionTerms, 1);
        EXPECT_NEAR(r.ff.torsionV[2], c.v3, kExactTorsions) << c.mmff94s;
        EXPECT_EQ(parseTorsionReport(r.report)[0].code, "");
    }
}

// 1-4 pairs: every torsion's ends, except across a shared three-, four- or five-membered ring; a torsion
// without parameters is dropped but keeps its pair; a negative central bond class gives no parameters.
TEST_F(MmffTorsionTest, PairsAndDroppedTorsions) {
    // Cyclopentane C1..C5 with a methyl C6 on C1; the ring closes 1-4 pairs only through the ring.
    const HandMolecule ring5 =
        hand({1, 1, 1, 1, 1, 1},
             {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {3, 4, 1, 0}, {4, 0, 1, 0}, {0, 5, 1, 0}},
             {{0, 1, 2, 3, 4}});
    HandRecord r;
    runTorsions(ring5, r);
    ASSERT_EQ(r.status, 0);
    const auto& pairs = r.ff.pairSets[0];
    EXPECT_FALSE(zq::molecule::hasAtomPair(pairs, 0, 3));  // C1-C2-C3-C4 closes the ring
    EXPECT_TRUE(zq::molecule::hasAtomPair(pairs, 5, 2));   // C6-C1-C2-C3
    EXPECT_TRUE(zq::molecule::hasAtomPair(pairs, 5, 3));   // C6-C1-C5-C4
    EXPECT_EQ(pairs.count, 2);
    EXPECT_EQ(r.ff.nTorsionTerms, 7);  // five ring torsions and two through the methyl

    // A negative central class: no parameters, no torsion, but the pair.
    const HandMolecule negative = hand({1, 1, 1, 1}, {{0, 1, 1, 0}, {1, 2, 1, -2}, {2, 3, 1, 0}});
    HandRecord rn;
    runTorsions(negative, rn);
    ASSERT_EQ(rn.status, 0);
    EXPECT_EQ(rn.ff.nTorsionTerms, 0);
    EXPECT_TRUE(zq::molecule::hasAtomPair(rn.ff.pairSets[0], 0, 3));
    EXPECT_NE(rn.report.find("\nNo Torsion Terms used\n\n"), std::string::npos);

    // Propyne: H-CR-CSP-CSP meets the all-zero row 0 0 1 4 0 and is dropped with its pair kept; around
    // the triple bond the linear centres get no rule.
    const HandMolecule propyne =
        hand({1, 4, 4, 5, 5, 5, 5},
             {{0, 1, 1, 0}, {1, 2, 3, 0}, {0, 3, 1, 0}, {0, 4, 1, 0}, {0, 5, 1, 0}, {2, 6, 1, 0}});
    HandRecord rp;
    runTorsions(propyne, rp);
    ASSERT_EQ(rp.status, 0);
    EXPECT_EQ(rp.ff.nTorsionTerms, 0);
    for (int h : {3, 4, 5}) EXPECT_TRUE(zq::molecule::hasAtomPair(rp.ff.pairSets[0], h, 2)) << h;
    EXPECT_TRUE(zq::molecule::hasAtomPair(rp.ff.pairSets[0], 0, 6));
}

// One representative per uncovered end pair; a bond whose torsions all start at a hydrogen still gets one.
TEST_F(MmffTorsionTest, RepresentativeTorsions) {
    struct RepCase {
        const char* what;
        HandMolecule m;
        std::vector<std::vector<int>> expected;  // i, j, k, l of each representative
    };
    const RepCase cases[] = {
        {"ethane",
         hand({1, 1, 5, 5, 5, 5, 5, 5}, {{0, 1, 1, 0},
                                         {0, 2, 1, 0},
                                         {0, 3, 1, 0},
                                         {0, 4, 1, 0},
                                         {1, 5, 1, 0},
                                         {1, 6, 1, 0},
                                         {1, 7, 1, 0}}),
         {{4, 0, 1, 7}}},
        // C1-C2(-C5)-C3(-C6)-C4: around C2-C3 the last torsion, C5-C2-C3-C6, has both ends covered.
        {"branched",
         hand({1, 1, 1, 1, 1, 1}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {1, 4, 1, 0}, {2, 5, 1, 0}}),
         {{0, 1, 2, 3}, {0, 1, 2, 5}, {4, 1, 2, 3}}},
    };
    for (const RepCase& c : cases) {
        SCOPED_TRACE(c.what);
        HandRecord r;
        runTorsions(c.m, r);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.ff.nRepTorsions, static_cast<int>(c.expected.size()));
        for (size_t e = 0; e < c.expected.size(); ++e) {
            const std::vector<int> got(r.ff.repTorsions.begin() + static_cast<long>(e) * 8,
                                       r.ff.repTorsions.begin() + static_cast<long>(e) * 8 + 4);
            EXPECT_EQ(got, c.expected[e]) << e;
        }
    }
}

// The report: torsion lines, the 1-4 list three to a line, cut after 21 pairs at print level 4.
TEST_F(MmffTorsionTest, Report) {
    const HandMolecule ethane = hand(
        {1, 1, 5, 5, 5, 5, 5, 5},
        {{0, 1, 1, 0}, {0, 2, 1, 0}, {0, 3, 1, 0}, {0, 4, 1, 0}, {1, 5, 1, 0}, {1, 6, 1, 0}, {1, 7, 1, 0}});
    HandRecord r;
    runTorsions(ethane, r, 0, 4);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.ff.nTorsionTerms, 9);
    EXPECT_EQ(
        r.report.rfind("\nTorsion Terms Used:\n"
                       "    1:   A3 -   A1 -   A2 -   A6 ==> [    0.284   -1.386    0.314    0.000 ]     \n",
                       0),
        0u)
        << r.report;
    const std::string pairs =
        "\n1-4 Charge Interactions:\n"
        "    1:    A3 -    A6         2:    A3 -    A7         3:    A3 -    A8     \n";
    EXPECT_NE(r.report.find(pairs), std::string::npos) << r.report;
    EXPECT_EQ(r.report.substr(r.report.size() - 6), "     \n") << r.report;  // nine pairs: no extra line

    // Neopentane: 36 pairs, of which the fourth print level shows 21.
    std::vector<int> types = {1, 1, 1, 1, 1};
    std::vector<HandBond> bonds;
    for (int m = 1; m <= 4; ++m) {
        bonds.push_back({0, m, 1, 0});
        for (int h = 0; h < 3; ++h) {
            types.push_back(5);
            bonds.push_back({m, static_cast<int>(types.size()) - 1, 1, 0});
        }
    }
    HandRecord rn;
    runTorsions(hand(types, bonds), rn, 0, 4);
    ASSERT_EQ(rn.status, 0);
    EXPECT_EQ(rn.ff.pairSets[0].count, 36);
    EXPECT_NE(rn.report.find("   21: "), std::string::npos);
    EXPECT_EQ(rn.report.find("   22: ", rn.report.find("1-4 Charge")), std::string::npos);
    const std::string cut = "\n ..... too many terms, increase PRINTLEV to see\n\n";
    EXPECT_EQ(rn.report.substr(rn.report.size() - cut.size()), cut);
}

// Records the earlier steps could not have made end in a status or in fewer terms, never out of bounds.
TEST_F(MmffTorsionTest, MalformedRecords) {
    uint32_t flags = 0, flags2 = 0;
    EXPECT_EQ(setupMmffTorsions(mmffParamFile(), typePropertyTable(), flags, flags2, nullptr), 6);

    // Types outside the table and a missing type on an end atom.
    HandRecord r;
    runTorsions(hand({-1, 400, 1, 5}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}}), r);
    EXPECT_EQ(r.status, 0);

    // More bond terms claimed than stored, and a short ring table.
    HandRecord s;
    const HandMolecule butane = hand({1, 1, 1, 1}, {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}});
    runTorsions(butane, s);
    ASSERT_EQ(s.ff.nTorsionTerms, 1);
    s.ff.nBondTerms = 50;
    s.ff.atomRings.resize(3);
    s.ff.nTorsionTerms = 1;
    EXPECT_EQ(setupMmffTorsions(mmffParamFile(), typePropertyTable(), flags, flags2, &s.ff), 0);
    EXPECT_EQ(s.ff.nTorsionTerms, 1);
}

// Every torsion row of the reference logs: types, torsion type and V1..V3 of the kept torsions; rows with no
// barrier are not kept; nothing is kept that the reference does not list.
struct SuiteResult {
    int molecules = 0, rows = 0, mismatches = 0;
    std::string firstMismatches;
};

SuiteResult checkSuiteTorsions(const std::string& sdf, const std::string& reference, bool mmff94s) {
    SuiteResult out;
    auto report = [&out](const std::string& text) {
        if (++out.mismatches <= 25) out.firstMismatches += text + "\n";
    };
    const auto molecules = zq::test::readSuiteSdf(kSuite + sdf);
    const auto references = zq::test::readReferenceLog(kSuite + reference);
    std::map<std::string, const zq::test::ReferenceMolecule*> byName;
    for (const auto& r : references) byName[r.name] = &r;
    for (zq::test::SuiteMolecule m : molecules) {
        const auto ref = byName.find(m.name);
        if (ref == byName.end()) continue;
        ++out.molecules;
        m.prepare = [](MmMolecule& mol) { mol.flags = (mol.flags & ~7u) | 3u; };
        zq::test::SuiteSetup setup;
        std::string printed;
        {
            zq::test::MessageCapture capture;
            setup = zq::test::setUpSuiteMolecule(m, mmff94s);
            printed = capture.text();
        }
        if (setup.status != 0 || !setup.ff) {
            report(m.name + ": set-up status " + std::to_string(setup.status));
            continue;
        }
        const MmForceField& ff = *setup.ff;
        const auto columns = parseTorsionReport(printed);
        std::vector<char> matched(static_cast<size_t>(ff.nTorsionTerms), 0);
        for (const auto& row : ref->second->terms) {
            if (row.kind != 'T' || row.atoms.size() != 4 || row.types.size() != 4 || row.values.size() < 3)
                continue;
            ++out.rows;
            std::vector<int> a = row.atoms, types = row.types;
            for (int& x : a) --x;
            if (a[1] > a[2]) {
                std::reverse(a.begin(), a.end());
                std::reverse(types.begin(), types.end());
            }
            char where[160];
            std::snprintf(where, sizeof where, "%s T %d-%d-%d-%d [%d %d %d %d] class %d V %.3f %.3f %.3f",
                          m.name.c_str(), row.atoms[0], row.atoms[1], row.atoms[2], row.atoms[3],
                          row.types[0], row.types[1], row.types[2], row.types[3], row.termClass,
                          row.values[0], row.values[1], row.values[2]);
            const bool zero = row.values[0] == 0.0 && row.values[1] == 0.0 && row.values[2] == 0.0;
            const int t = findTorsion(ff, a[0], a[1], a[2], a[3]);
            if (t < 0) {
                if (!zero) report(std::string(where) + ": not kept");
                continue;
            }
            matched[static_cast<size_t>(t)] = 1;
            const int32_t* at = &ff.torsionAtoms[static_cast<size_t>(t) * 8];
            const double* v = &ff.torsionV[static_cast<size_t>(t) * 4];
            std::vector<int> ours(4);
            for (int q = 0; q < 4; ++q)
                ours[static_cast<size_t>(q)] = ff.atomType[static_cast<size_t>(at[q])];
            if (at[1] != a[1]) std::reverse(ours.begin(), ours.end());
            const auto col = columns.find(t);
            const int tt = col == columns.end() ? -1 : col->second.torsionType;
            bool same = ours == types && tt == row.termClass;
            for (int q = 0; q < 3; ++q)
                same = same && std::fabs(v[q] - row.values[static_cast<size_t>(q)]) <= kParamTolerance;
            if (!same) {
                char got[160];
                std::snprintf(got, sizeof got, ": got [%d %d %d %d] class %d V %.4f %.4f %.4f %.4f code %s",
                              ours[0], ours[1], ours[2], ours[3], tt, v[0], v[1], v[2], v[3],
                              col == columns.end() ? "?" : col->second.code.c_str());
                report(std::string(where) + got);
            }
        }
        for (int t = 0; t < ff.nTorsionTerms; ++t) {
            if (matched[static_cast<size_t>(t)]) continue;
            const int32_t* at = &ff.torsionAtoms[static_cast<size_t>(t) * 8];
            report(m.name + ": extra torsion " + std::to_string(at[0] + 1) + "-" + std::to_string(at[1] + 1) +
                   "-" + std::to_string(at[2] + 1) + "-" + std::to_string(at[3] + 1));
        }
    }
    return out;
}

TEST_F(MmffTorsionTest, SuiteMatchesReferenceBothVariants) {
    struct SuiteCase {
        const char* sdf;
        const char* reference;
        bool mmff94s;
        int molecules;
    };
    const SuiteCase cases[] = {
        {"MMFF94_hypervalent.sdf.gz", "MMFF94_reference.txt.gz", false, 761},
        {"MMFF94s_hypervalent.sdf.gz", "MMFF94s_reference.txt.gz", true, 265},
    };
    for (const SuiteCase& c : cases) {
        SCOPED_TRACE(c.sdf);
        const SuiteResult r = checkSuiteTorsions(c.sdf, c.reference, c.mmff94s);
        EXPECT_EQ(r.molecules, c.molecules);
        EXPECT_GT(r.rows, 0);
        EXPECT_EQ(r.mismatches, 0) << r.rows << " rows; first mismatches:\n" << r.firstMismatches;
    }
}

}  // namespace
