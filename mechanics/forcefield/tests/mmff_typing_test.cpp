// MMFF94 typing: the validation suite end to end, and the driver's own steps on small molecules.
#include "mechanics/forcefield/mmff_typing.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/amber_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::forcefield::buildRingDS;
using zq::forcefield::freeAmberStatics;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::getMaxExtendedType;
using zq::forcefield::loadMmffParams;
using zq::forcefield::mmffParamFile;
using zq::forcefield::raiseXTypeCounter;
using zq::forcefield::typePropertyTable;

namespace {

const std::string kSuiteTyping = std::string(ZQ_TEST_DATA) + "/mmff94_suite/";
const std::string kShippedFolderTyping = std::string(ZQ_TEST_DATA) + "/../../../../data";

// A small molecule: elements, coordinates and bonds (1-based, connection values).
struct Small {
    std::vector<int> z;
    std::vector<double> xyz;
    std::vector<std::vector<int>> bonds;
};

zq::test::SuiteMolecule molecule(const Small& s) {
    zq::test::SuiteMolecule m;
    m.name = "test";
    m.element = s.z;
    m.xyz = s.xyz;
    if (m.xyz.empty()) {
        // Spread the atoms out; only the geometry-class step looks at coordinates.
        for (size_t i = 0; i < s.z.size(); ++i)
            m.xyz.insert(m.xyz.end(), {1.5 * i, 0.3 * (i % 3), 0.2 * (i % 2)});
    }
    for (const auto& b : s.bonds) {
        m.bondA.push_back(b[0]);
        m.bondB.push_back(b[1]);
        m.bondOrder.push_back(b[2]);
    }
    return m;
}

int bondValue(const zq::test::SuiteTyping& t, int a, int b) {
    for (const auto& e : t.bonds)
        if ((e[0] == a && e[1] == b) || (e[0] == b && e[1] == a)) return e[2];
    return -999;  // not bonded
}

// Methyl amine with its hydrogens: C1, N2, H3-H5 on C, H6-H7 on N.
Small methylamine() {
    return {{6, 7, 1, 1, 1, 1, 1}, {}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}, {2, 7, 1}}};
}

class MmffSuiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        quiet_ = std::make_unique<zq::test::MessageCapture>(zq::test::MessageCapture::kDrop);
        freeMmffStatics();
        setProgramRoot(kShippedFolderTyping.c_str());
        loaded_ = loadMmffParams(kMmFfFallback, 0, 0);
    }
    static void TearDownTestSuite() {
        freeMmffStatics();
        setProgramRoot("");
        quiet_.reset();
    }
    static std::unique_ptr<zq::test::MessageCapture> quiet_;
    static int loaded_;
};
std::unique_ptr<zq::test::MessageCapture> MmffSuiteTest::quiet_;
int MmffSuiteTest::loaded_ = -1;

// Every atom of every suite molecule, in both bonding forms, gets the reference type.
TEST_F(MmffSuiteTest, ValidationSuiteTypes) {
    ASSERT_EQ(loaded_, 0);
    const auto expected = zq::test::readExpectedTypes(kSuiteTyping + "mmff94.expected.gz");
    ASSERT_EQ(expected.size(), 761u);
    int molecules = 0, wrongMolecules = 0;
    std::ostringstream report;
    std::set<std::string> wrongNames;
    for (const char* file :
         {"MMFF94_dative", "MMFF94_hypervalent", "MMFF94s_dative", "MMFF94s_hypervalent"}) {
        const auto suite = zq::test::readSuiteSdf(kSuiteTyping + file + ".sdf.gz");
        ASSERT_FALSE(suite.empty()) << file;
        for (const auto& m : suite) {
            const auto it = expected.find(m.name);
            ASSERT_NE(it, expected.end()) << m.name;
            const zq::test::SuiteTyping got = zq::test::typeSuiteMolecule(m);
            ++molecules;
            bool ok = got.status <= 0 && got.types == it->second;
            if (!ok) {
                ++wrongMolecules;
                wrongNames.insert(m.name);
                if (wrongMolecules <= 3000) {
                    report << file << " " << m.name << " status " << got.status << ":";
                    for (size_t a = 0; a < got.types.size() && a < it->second.size(); ++a)
                        if (got.types[a] != it->second[a])
                            report << " " << a + 1 << ":" << got.names[a] << "=" << got.types[a] << "/"
                                   << it->second[a];
                    report << "\n";
                }
            }
        }
    }
    EXPECT_EQ(molecules, 2 * 761 + 2 * 265);
    EXPECT_EQ(wrongMolecules, 0) << wrongNames.size() << " distinct molecules wrong\n" << report.str();
}

// Bridges between metals or boron, bare ions and atoms no rule fits.
TEST_F(MmffSuiteTest, BridgesIonsAndUnknownAtoms) {
    ASSERT_EQ(loaded_, 0);
    // Diborane: two B-H-B bridges make one B-B bond of value 1.
    const Small diborane{
        {5, 5, 1, 1, 1, 1, 1, 1},
        {},
        {{1, 3, 1}, {2, 3, 1}, {1, 4, 1}, {2, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}}};
    const auto b = zq::test::typeSuiteMolecule(molecule(diborane));
    EXPECT_EQ(bondValue(b, 1, 2), 1);
    // A hydrogen between two carbons bridges nothing.
    const Small hc{{6, 6, 1}, {}, {{1, 3, 1}, {2, 3, 1}}};
    EXPECT_EQ(bondValue(zq::test::typeSuiteMolecule(molecule(hc)), 1, 2), -999);

    struct Case {
        const char* what;
        Small mol;
        int atom;  // 0-based
        int type;
    };
    const Case kCases[] = {
        {"fluoride", {{9}, {}, {}}, 0, 89},
        {"chloride", {{17}, {}, {}}, 0, 90},
        {"sodium", {{11}, {}, {}}, 0, 93},
        {"bare iron is Fe(II), the later of two equal rules", {{26}, {}, {}}, 0, 87},
        {"methane carbon", {{6, 1, 1, 1, 1}, {}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}}}, 0, 1},
        {"methane hydrogen", {{6, 1, 1, 1, 1}, {}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}}}, 1, 5},
        {"amine hydrogen", methylamine(), 5, 23},
        {"water hydrogen", {{8, 1, 1}, {}, {{1, 2, 1}, {1, 3, 1}}}, 1, 31},
    };
    for (const Case& c : kCases) {
        const auto t = zq::test::typeSuiteMolecule(molecule(c.mol));
        EXPECT_EQ(t.status, 0) << c.what;
        EXPECT_EQ(t.types[static_cast<size_t>(c.atom)], c.type) << c.what;
    }

    // A bonded iron atom and its chlorines fit no rule: x-types, counted in the result.
    const Small ironChloride{{26, 17, 17}, {0, 0, 0, 2.2, 0, 0, -2.2, 0, 0}, {{1, 2, 1}, {1, 3, 1}}};
    const auto x = zq::test::typeSuiteMolecule(molecule(ironChloride));
    EXPECT_EQ(x.status, -3);
    EXPECT_GT(x.types[0], getMaxExtendedType());
}

// A cationic carbon named by its hint: C:N+ and N+:C with the bond made double; "+0" changes nothing.
TEST_F(MmffSuiteTest, HintMakesIminiumCarbon) {
    ASSERT_EQ(loaded_, 0);
    // Me2N-CH(Me)-H... carbon 1 has three single bonds (N2, C3, H4); N2 has three (C1, C5, C6).
    const Small mol{{6, 7, 6, 1, 6, 6}, {}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {2, 5, 1}, {2, 6, 1}}};
    struct Case {
        const char* hint;
        bool iminium;
    };
    for (const Case& c : {Case{"+", true}, Case{"+0", false}, Case{"-", false}}) {
        auto m = molecule(mol);
        m.hints = {c.hint};
        const auto t = zq::test::typeSuiteMolecule(m);
        EXPECT_EQ(t.names[0] == "C:N+", c.iminium) << c.hint << " " << t.names[0];
        EXPECT_EQ(t.names[1] == "N+:C", c.iminium) << c.hint << " " << t.names[1];
        EXPECT_EQ(bondValue(t, 1, 2), c.iminium ? 2 : 1) << c.hint;
    }
    // A carbon that already has a double bond is never made cationic by its hint.
    const Small enamine{{6, 7, 6, 6, 6}, {}, {{1, 2, 1}, {1, 3, 2}, {2, 4, 1}, {2, 5, 1}}};
    auto m = molecule(enamine);
    m.hints = {"+"};
    const auto t = zq::test::typeSuiteMolecule(m);
    EXPECT_NE(t.names[0], "C:N+");
    EXPECT_EQ(bondValue(t, 1, 2), 1);
}

// The conformer analysis refuses a molecule of several fragments unless warnings are ignored.
TEST_F(MmffSuiteTest, SeveralFragmentsUnderConformerAnalysis) {
    ASSERT_EQ(loaded_, 0);
    const Small twoWaters{{8, 1, 1, 8, 1, 1}, {}, {{1, 2, 1}, {1, 3, 1}, {4, 5, 1}, {4, 6, 1}}};
    for (bool ignore : {false, true}) {
        auto m = molecule(twoWaters);
        m.keywords = "SLCONFANAL";
        m.prepare = [ignore](MmMolecule& mol) {
            if (ignore) mol.flags2 |= kMm2IgnoreWarn;
        };
        zq::test::MessageCapture capture;
        const auto t = zq::test::typeSuiteMolecule(m);
        EXPECT_EQ(t.status, ignore ? 0 : 111);
        EXPECT_NE(capture.text().find(ignore ? " Multiple Fragments, search expected to be ineffecient\n"
                                             : " Multiple Fragments.  CONFORMER search aborted\n"),
                  std::string::npos)
            << capture.text();
    }
    // Without the conformer analysis two fragments are fine.
    EXPECT_EQ(zq::test::typeSuiteMolecule(molecule(twoWaters)).status, 0);
}

// The line code is printed up to 99 atoms at print level 3, and for any size at level 7.
TEST_F(MmffSuiteTest, SmileCodeByPrintLevelAndSize) {
    ASSERT_EQ(loaded_, 0);
    Small chain;
    auto grow = [&chain](int carbons) {
        chain = {};
        for (int i = 0; i < carbons; ++i) {
            chain.z.push_back(6);
            if (i > 0) chain.bonds.push_back({i, i + 1, 1});
        }
        for (int i = 0; i < carbons; ++i) {
            const int h = static_cast<int>(chain.z.size()) + 1;
            const int hs = (i == 0 || i == carbons - 1) ? 3 : 2;
            for (int k = 0; k < hs; ++k) {
                chain.z.push_back(1);
                chain.bonds.push_back({i + 1, h + k, 1});
            }
        }
    };
    struct Case {
        int carbons;  // 3n + 2 atoms
        const char* level;
        bool printed;
    };
    const Case kCases[] = {{3, "PRINTLEV=3", true}, {40, "PRINTLEV=3", false}, {40, "PRINTLEV=7", true}};
    for (const Case& c : kCases) {
        grow(c.carbons);
        auto m = molecule(chain);
        m.keywords = std::string("SMIRC ") + c.level;
        zq::test::MessageCapture capture;
        const auto t = zq::test::typeSuiteMolecule(m);
        EXPECT_LE(t.status, 0);
        EXPECT_EQ(capture.text().find(" SMILE(qv) code      : ") != std::string::npos, c.printed)
            << c.carbons << " " << c.level;
    }
}

// When the x-type table is full the typing fails instead of leaving an atom with type 0.
TEST_F(MmffSuiteTest, FullXTypeTableFailsTheTyping) {
    freeMmffStatics();
    ASSERT_EQ(loadMmffParams(kMmFfFallback, 0, 0), 0);
    raiseXTypeCounter(300);
    const Small ironChloride{{26, 17, 17}, {0, 0, 0, 2.2, 0, 0, -2.2, 0, 0}, {{1, 2, 1}, {1, 3, 1}}};
    const auto t = zq::test::typeSuiteMolecule(molecule(ironChloride));
    EXPECT_EQ(t.status, 6);
    EXPECT_EQ(t.types[0], 0);
    // Start the other tests from a clean load.
    freeMmffStatics();
    loaded_ = loadMmffParams(kMmFfFallback, 0, 0);
}

// A ligand point over ethylene's double bond, bonded to a copper, in the MMFF94 and the AMBER typing: the
// point gets its group of the atoms it is linked to (the rest of the row, the constant and the flag zero,
// over what an earlier set-up left in the record) and the copper its links to both, with minus the member
// count.
TEST_F(MmffSuiteTest, LigandPointGetsItsGroupAndLinks) {
    ASSERT_EQ(loaded_, 0);
    // C1=C2, H3-H6, the point P7 linked to both carbons (value 0) and bonded to Cu8.
    const zq::test::SuiteMolecule complex =
        molecule({{6, 6, 1, 1, 1, 1, 0, 29},
                  {0,    0,    0, 1.34, 0,     0, -0.55, 0.93, 0,   -0.55, -0.93, 0,
                   1.89, 0.93, 0, 1.89, -0.93, 0, 0.67,  0,    1.0, 0.67,  0,     2.9},
                  {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {2, 5, 1}, {2, 6, 1}, {1, 7, 0}, {2, 7, 0}, {7, 8, 1}}});
    const int n = static_cast<int>(complex.element.size());
    struct Typed {
        std::shared_ptr<MmMolecule> mol;
        std::shared_ptr<MmForceField> ff;
    };
    const auto mmff = [&] {
        Typed t;
        int status = 0;
        t.mol = zq::test::buildSuiteMolecule(complex, "", status);
        if (!t.mol) return t;
        t.ff = std::make_shared<MmForceField>();
        MmForceField& ff = *t.ff;
        zq::test::fillSuiteRecord(ff, t.mol.get(), n);
        ff.nDummyAtoms = 1;  // as the set-up driver counts them
        ff.centroidK = {5.0};
        ff.centroidFlags = {3};
        ff.centroidGroups.assign(kFfCentroidWidth, 7);
        std::vector<int32_t> types(static_cast<size_t>(n), 0);
        std::vector<double> charges(static_cast<size_t>(n), 0.0);
        int count = n;
        uint32_t flags = t.mol->flags & ~7u;
        double tolerance = 0.0;
        buildRingDS(mmffParamFile(), count, t.mol->atomicNumber.data(), t.mol->ic.get(), flags,
                    t.mol->coords.data(), tolerance, types.data(), ff.typeLabel.data(), charges.data(),
                    t.mol->hintNames.data(), 0, &ff, typePropertyTable());
        return t;
    };
    const auto amber = [&] {
        freeAmberStatics();  // the shipped AMBER99 file, whatever an earlier test loaded
        const zq::test::AmberRun r = zq::test::setUpAmber(complex, "AMBER99 POSTSOLVENT=NONE");
        freeAmberStatics();
        return Typed{r.mol, r.ff};
    };
    struct Case {
        const char* typing;
        std::function<Typed()> run;
    };
    const Case kCases[] = {{"MMFF94", mmff}, {"AMBER", amber}};
    std::vector<int32_t> group(kFfCentroidWidth, 0);
    group[0] = 6;  // the point, 0-based
    group[1] = 2;
    group[2] = 0;
    group[3] = 1;
    for (const Case& c : kCases) {
        const Typed t = c.run();
        ASSERT_TRUE(t.mol && t.ff) << c.typing;
        const MmForceField& ff = *t.ff;
        ASSERT_EQ(ff.nCentroidGroups, 1) << c.typing;
        EXPECT_EQ(ff.centroidGroups, group) << c.typing;
        EXPECT_EQ(ff.centroidK, std::vector<double>{0.0}) << c.typing;
        EXPECT_EQ(ff.centroidFlags, std::vector<int32_t>{0}) << c.typing;
        EXPECT_EQ(zq::molecule::getIcBondValue(t.mol->ic.get(), 7, 0), -2) << c.typing;
        EXPECT_EQ(zq::molecule::getIcBondValue(t.mol->ic.get(), 7, 1), -2) << c.typing;
    }
}

}  // namespace
