// The SYBYL set-up: terms from the shipped and from hand-written parameter files, the keyword rules for
// missing parameters, the reader's failures, and gradients against finite differences.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/tests/calc_g_probe.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/sybyl_test_molecules.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "testsupport/finite_difference.h"

using zq::driver::setupMmForceField;
using zq::forcefield::kFfSetupNotPermitted;
using zq::molecule::typeLabelOf;

namespace {

using zq::test::calcGEnergy;

struct DriverRun {
    std::shared_ptr<MmMolecule> mol;
    int status = -1;
    int resultFlags = 0;
    double energy = 0.0;
};

// The set-up driver over the molecule as a single point (cycle limit 0) or an optimisation.
DriverRun runDriver(const zq::test::SuiteMolecule& m, const std::string& keywords, int cycleLimit = 0,
                    std::vector<double>* coords = nullptr) {
    DriverRun s;
    int status = 0;
    s.mol = zq::test::buildSuiteMolecule(m, keywords, status);
    if (!s.mol || status != 0 || zq::driver::checkRun(s.mol.get()) != 0) return s;
    MmMolecule* mol = s.mol.get();
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    std::vector<double> g(x.size(), 0.0);
    int nCons = mol->nConstraints, limit = cycleLimit, report = 1, extra = 0, charge = 0, cycles = 0;
    double norm = 0.0;
    setupMmForceField(mol, x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr, &extra,
                      &cycles, &s.energy, &norm, &charge, &s.status, &s.resultFlags);
    if (coords) *coords = x;
    return s;
}

std::string typeLabels(const MmForceField& ff) {
    std::string out;
    for (int i = 0; i < ff.nAtoms; ++i) out += typeLabelOf(ff, i) + "|";
    return out;
}

// A program root holding only the given parameter file (none when text is null), removed with the object.
class ParamRoot {
  public:
    explicit ParamRoot(const char* text) {
        char folder[] = "/tmp/sybylrootXXXXXX";
        if (mkdtemp(folder)) path_ = folder;
        if (text && !path_.empty()) std::ofstream(path_ + "/params.SYB") << text;
        setProgramRoot(path_.c_str());
    }
    ~ParamRoot() {
        std::remove((path_ + "/params.SYB").c_str());
        rmdir(path_.c_str());
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }

  private:
    std::string path_;
};

// 32 VDW rows: radius 1.5 + type/100, eps 0.1 for every type.
std::string vdwSection(int rows = 32) {
    std::string out = "VDW\n";
    char line[64];
    for (int t = 1; t <= rows; ++t) {
        std::snprintf(line, sizeof line, "%d %.2f 0.100\n", t, 1.5 + t / 100.0);
        out += line;
    }
    return out;
}

// Ethanol's rows: an any-H stretch row replaced for C-H by a later exact row, a both-wildcard row that
// matches nothing, bend rows of all three levels, and torsions of periodicity 3 and -3.
const std::string kStretch =
    "STRETCH\n# type1 type2 value r0 k\n1 1 1 1.54 633.6\n1 8 1 1.43 618.9\n"
    "0 13 1 1.00 700.0\n1 13 1 1.10 662.4\n0 0 1 9.99 1.0\nENDSTRETCH\n";
const std::string kBend =
    "BEND\n0 1 0 0.020 109.5\n0 1 13 0.016 108.0\n1 1 8 0.022 111.0\n13 1 0 0.5 100.0\n"
    "0 8 0 0.030 107.0\nENDBEND\n";
const std::string kTorsion = "TORSION\n0 1 1 0 1 0.2 3\n0 1 8 0 1 2.0 -3\nENDTORSION\n";

class SybylSetupTest : public ShippedMmffTest {
  protected:
    static const std::map<std::string, zq::test::SuiteMolecule>& molecules() {
        static const auto m = zq::test::readSybylTestMolecules();
        return m;
    }
    static const zq::test::SuiteMolecule& ethanol() { return molecules().at("ethanol"); }
    // Runs the driver with messages captured into text.
    static DriverRun captured(const zq::test::SuiteMolecule& m, const std::string& keywords,
                              std::string& text) {
        capturing() = true;
        capturedText().clear();
        DriverRun r = runDriver(m, keywords);
        capturing() = false;
        text = capturedText();
        return r;
    }
};

// Bond term index of the pair (0-based atoms), -1 when there is none.
int bondTerm(const MmForceField& ff, int a, int b) {
    for (int t = 0; t < ff.nHarmBondTerms; ++t)
        if (ff.bondAtoms[2 * t] == std::min(a, b) && ff.bondAtoms[2 * t + 1] == std::max(a, b)) return t;
    return -1;
}

// Harmonic angle term of the centre and ends (either order), -1 when there is none.
int angleTerm(const MmForceField& ff, int a, int centre, int b) {
    for (int t = 0; t < ff.nHarmAngleTerms; ++t) {
        const int32_t* r = ff.harmAngleAtoms.data() + 5 * t;
        if (r[3] == centre && ((r[2] == a && r[4] == b) || (r[2] == b && r[4] == a))) return t;
    }
    return -1;
}

// Every test molecule but DMSO finds all its parameters in the shipped file (DMSO's sulfoxide angles and
// torsions come from the generic rules, and the summary says so), and every gradient agrees with central
// differences of the energy.
TEST_F(SybylSetupTest, ShippedFileTermsAndGradients) {
    constexpr double kGradTolerance = 1e-5;  // scaled difference; the stencil's own error is far below
    ASSERT_EQ(molecules().size(), 9u);
    for (const auto& [name, m] : molecules()) {
        std::string text;
        DriverRun s = captured(m, "SYBYL POSTSOLVENT=NONE NOSYMTRY PRINTLEV=3", text);
        ASSERT_EQ(s.status, 0) << name << "\n" << text;
        MmForceField* ff = s.mol->forceField.get();
        ASSERT_NE(ff, nullptr);
        const bool extended = name == "dmso";
        EXPECT_EQ(text.find("Missing") != std::string::npos, extended) << name << "\n" << text;
        const std::string method = std::string(" Method              :           Sybyl") +
                                   (extended ? " (with extensions)\n" : "\n");
        EXPECT_NE(text.find(method), std::string::npos) << name << "\n" << text;
        EXPECT_EQ(s.mol->options.forceFieldCode, kFfSybyl);
        EXPECT_GT(ff->nHarmBondTerms, 0) << name;
        const std::vector<double> x(m.xyz);
        std::vector<double> g;
        calcGEnergy(ff, x, &g);
        const auto numeric = zq::test::numericGradient(
            [&](const std::vector<double>& p) { return calcGEnergy(ff, p, nullptr); }, x);
        EXPECT_LT(zq::test::maxScaledDiff(g, numeric), kGradTolerance) << name << " " << typeLabels(*ff);
    }
}

// Row matching: the last matching row wins, wildcards, bend levels and their marks, the n = -3 torsion
// form with its offset, and the polar-hydrogen radius next to an acceptor.
TEST_F(SybylSetupTest, RowMatchingRules) {
    const ParamRoot root((kStretch + vdwSection() + kBend + kTorsion).c_str());
    std::string text;
    const DriverRun s = captured(ethanol(), "SYBYL POSTSOLVENT=NONE NOSYMTRY PRINTLEV=3", text);
    ASSERT_EQ(s.status, 0) << text;
    const MmForceField& ff = *s.mol->forceField;
    // Atoms: C1 0, C2 1, O 2, H on C1 3-5, H on C2 6-7, H on O 8.
    struct BondCase {
        int a, b;
        double r0, k;
    } bonds[] = {{0, 1, 1.54, 633.6}, {1, 2, 1.43, 618.9}, {0, 3, 1.10, 662.4}, {2, 8, 1.00, 700.0}};
    for (const auto& c : bonds) {
        const int t = bondTerm(ff, c.a, c.b);
        ASSERT_GE(t, 0) << c.a << "-" << c.b;
        EXPECT_DOUBLE_EQ(ff.bondR0[t], c.r0) << c.a << "-" << c.b;
        EXPECT_NEAR(ff.bondK[t] * 143.9325, c.k, 1e-9) << c.a << "-" << c.b;
    }
    struct AngleCase {
        int a, centre, b;
        double theta0, k;
        const char* mark;
    } angles[] = {{3, 0, 4, 108.0, 0.016, "[1]"},
                  {0, 1, 2, 111.0, 0.022, nullptr},
                  {1, 0, 3, 108.0, 0.016, "[1]"},
                  {1, 2, 8, 107.0, 0.030, "[2]"}};
    for (const auto& c : angles) {
        const int t = angleTerm(ff, c.a, c.centre, c.b);
        ASSERT_GE(t, 0);
        EXPECT_NEAR(ff.harmAngleParams[2 * t] * 57.29577951308232, c.theta0, 1e-6) << c.a << c.centre << c.b;
        EXPECT_NEAR(ff.harmAngleParams[2 * t + 1] * 0.043844, c.k, 1e-9) << c.a << c.centre << c.b;
    }
    EXPECT_NE(text.find("108.000   [1]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("107.000   [2]\n"), std::string::npos) << text;
    // Three torsions about C2-O take V3 = -2 with offset 4; the six about C1-C2 V3 = 0.2.
    int minus = 0, plus = 0;
    for (int t = 0; t < ff.nTorsionTerms; ++t) {
        const double* v = ff.torsionV.data() + 4 * t;
        if (v[2] == -2.0 && ff.torsionAux[t] == 4.0) ++minus;
        if (v[2] == 0.2 && ff.torsionAux[t] == 0.0) ++plus;
    }
    EXPECT_EQ(minus, 3);
    EXPECT_EQ(plus, 9);
    EXPECT_EQ(ff.nTorsionTerms, 12);
    EXPECT_DOUBLE_EQ(ff.torsionBase, 12.0);
    // Polar hydrogen (O.3 is an acceptor): 0.7 times the radius sum; with the carbon the plain sum.
    const int nc = ff.nVdwClasses;
    const auto pairR = [&](int a, int b) { return ff.vdwRTable[ff.vdwClass[a] * nc + ff.vdwClass[b]]; };
    EXPECT_NEAR(pairR(8, 2), 0.7 * (1.63 + 1.58), 1e-12);
    EXPECT_NEAR(pairR(8, 0), 1.63 + 1.51, 1e-12);
    EXPECT_NEAR(pairR(3, 0), 1.63 + 1.51, 1e-12);
    EXPECT_NE(ff.vdwClass[8], ff.vdwClass[3]);
}

// Periodicities of TORSION rows: the four Fourier values and the energy offset that give V/2 (1 + cos n phi)
// for positive n and V/2 (1 - cos |n| phi) for negative n; rows the four values cannot hold give none.
TEST_F(SybylSetupTest, TorsionPeriodicities) {
    struct Case {
        int n;
        double v[4];
        double offset;
        bool warning;
    } cases[] = {{1, {2, 0, 0, 0}, 0, false},  {2, {0, -2, 0, 0}, 4, false}, {3, {0, 0, 2, 0}, 0, false},
                 {4, {0, 0, 0, 2}, 0, false},  {-2, {0, 2, 0, 0}, 0, false}, {-3, {0, 0, -2, 0}, 4, false},
                 {-1, {-2, 0, 0, 0}, 4, true}, {0, {0, 0, 0, 0}, 0, true},   {6, {0, 0, 0, 0}, 0, false}};
    for (const Case& c : cases) {
        const std::string torsion =
            "TORSION\n0 1 1 0 1 2.0 " + std::to_string(c.n) + "\n0 1 8 0 1 0.5 3\nENDTORSION\n";
        const ParamRoot root((kStretch + vdwSection() + kBend + torsion).c_str());
        std::string text;
        const DriverRun s = captured(ethanol(), "SYBYL POSTSOLVENT=NONE NOSYMTRY NOEXTEND", text);
        ASSERT_EQ(s.status, 0) << c.n << "\n" << text;
        const MmForceField& ff = *s.mol->forceField;
        int aboutCC = 0;
        for (int t = 0; t < ff.nTorsionTerms; ++t) {
            const int32_t* a = ff.torsionAtoms.data() + 8 * t;
            if (std::min(a[1], a[2]) != 0 || std::max(a[1], a[2]) != 1) continue;
            ++aboutCC;
            for (int m = 0; m < 4; ++m)
                EXPECT_EQ(ff.torsionV[4 * t + m], c.v[m]) << "n " << c.n << " V" << m + 1;
            EXPECT_EQ(ff.torsionAux[t], c.offset) << "n " << c.n;
        }
        EXPECT_EQ(aboutCC, 9) << c.n;
        EXPECT_DOUBLE_EQ(ff.torsionBase, 9 * c.offset) << c.n;
        EXPECT_EQ(text.find("WARNING: Unexpectd order for sybyl torsion. (" + std::to_string(c.n) + ")\n") !=
                      std::string::npos,
                  c.warning)
            << text;
    }
}

// A missing stretch row under the three keyword rules: no term (and the driver stops the job), the current
// length with k 600, or the generic rule.
TEST_F(SybylSetupTest, MissingStretchFollowsTheKeywords) {
    const std::string noCO = "STRETCH\n1 1 1 1.54 633.6\n1 13 1 1.10 662.4\n8 13 1 0.95 1007.5\nENDSTRETCH\n";
    const ParamRoot root((noCO + vdwSection() + kBend + kTorsion).c_str());
    const double current = std::sqrt(std::pow(ethanol().xyz[3] - ethanol().xyz[6], 2) +
                                     std::pow(ethanol().xyz[4] - ethanol().xyz[7], 2) +
                                     std::pow(ethanol().xyz[5] - ethanol().xyz[8], 2));
    struct Case {
        const char* keywords;
        int status;
        double r0, k;  // r0 < 0: no term
        const char* mark;
    } cases[] = {{"NOEXTEND", kFfSetupNotPermitted, -1.0, 0.0, nullptr},
                 {"NOEXTEND DEFZERO", 0, current, 600.0, "   [f]\n"},
                 {"EXTEND", 0, 1.5, 640.0, "   [x]\n"}};
    for (const Case& c : cases) {
        std::string text;
        const DriverRun s = captured(
            ethanol(), std::string("SYBYL POSTSOLVENT=NONE NOSYMTRY PRINTLEV=2 ") + c.keywords, text);
        EXPECT_EQ(s.status, c.status) << c.keywords << "\n" << text;
        ASSERT_TRUE(s.mol && s.mol->forceField) << c.keywords;
        const MmForceField& ff = *s.mol->forceField;
        EXPECT_NE(text.find(" Missing SYBYL stretch term. atoms   2-  3 ( 1  8)\n"), std::string::npos)
            << text;
        const int t = bondTerm(ff, 1, 2);
        if (c.r0 < 0) {
            EXPECT_EQ(t, -1) << c.keywords;
            EXPECT_EQ(ff.nHarmBondTerms, 7);
            continue;
        }
        ASSERT_GE(t, 0) << c.keywords;
        EXPECT_NEAR(ff.bondR0[t], c.r0, 1e-9) << c.keywords;
        EXPECT_NEAR(ff.bondK[t] * 143.9325, c.k, 1e-9) << c.keywords;
        EXPECT_NE(text.find(c.mark), std::string::npos) << text;
        EXPECT_NE(text.find("Sybyl (with extensions)"), std::string::npos) << text;
    }
}

// An atom no rule fits (a phosphorus with four fluorines) gets an x-type, whose rows are all missing: with
// EXTEND the generic rules fill them in, without EXTEND or DEFZERO its bonds get no terms and its van der
// Waals pairs R* 1 and no well.
TEST_F(SybylSetupTest, XTypedAtomHasNoRows) {
    zq::test::SuiteMolecule p4;
    p4.name = "p4";
    p4.element = {15, 9, 9, 9, 9};
    p4.xyz = {0, 0, 0, 1.4, 0, 0, -1.4, 0, 0, 0, 1.4, 0, 0, 0, 1.4};
    p4.bondA = {1, 1, 1, 1};
    p4.bondB = {2, 3, 4, 5};
    p4.bondOrder = {1, 1, 1, 1};
    struct Case {
        const char* keywords;
        int bonds;
        double r0, pairR, pairEps;
    } cases[] = {{"EXTEND", 4, 1.8, 1.8 + 1.47, 0.12}, {"NOEXTEND", 0, 0.0, 1.0, 0.0}};
    for (const Case& c : cases) {
        std::string text;
        const DriverRun s =
            captured(p4, std::string("SYBYL POSTSOLVENT=NONE NOSYMTRY PRINTLEV=2 ") + c.keywords, text);
        ASSERT_TRUE(s.mol && s.mol->forceField) << c.keywords << "\n" << text;
        const MmForceField& ff = *s.mol->forceField;
        EXPECT_GT(ff.atomType[0], 100) << c.keywords;
        EXPECT_EQ(ff.atomType[1], 16) << c.keywords;
        EXPECT_EQ(ff.nHarmBondTerms, c.bonds) << c.keywords;
        if (c.bonds > 0) {
            EXPECT_NEAR(ff.bondR0[0], c.r0, 1e-12);
            EXPECT_NEAR(ff.bondK[0] * 143.9325, 640.0, 1e-9);
        }
        const int pair = ff.vdwClass[0] * ff.nVdwClasses + ff.vdwClass[1];
        EXPECT_NEAR(ff.vdwRTable[pair], c.pairR, 1e-12) << c.keywords;
        EXPECT_NEAR(ff.vdwEpsTable[pair], c.pairEps, 1e-12) << c.keywords;
        EXPECT_NE(text.find(" Missing SYBYL VdW terms atom types"), std::string::npos) << text;
    }
}

// Failures of the parameter file: each ends the SYBYL set-up with status 6 and its message (a row that does
// not parse is printed); with EXTEND the choice then falls back to the generic X force field.
TEST_F(SybylSetupTest, ParameterFileFailures) {
    const std::string good = kStretch + vdwSection() + kBend + kTorsion;
    struct Case {
        const char* what;
        std::string file;  // "-": no file
        const char* message;
    } cases[] = {
        {"no file", "-", "Can't find sybyl parameter file\n"},
        {"no STRETCH", vdwSection() + kBend + kTorsion, "No bond-stretch information was found\n"},
        {"bad STRETCH row", "STRETCH\n1 1 x 1.5 600\nENDSTRETCH\n" + vdwSection() + kBend + kTorsion,
         ">> 1 1 x 1.5 600\n"},
        {"blank STRETCH row", "STRETCH\n\nENDSTRETCH\n" + vdwSection() + kBend + kTorsion, "STRETCH section"},
        {"no VDW", kStretch + kBend + kTorsion, "No VdW information is present\n"},
        {"short VDW", kStretch + vdwSection(31), "Insufficient VdW information is present\n"},
        {"VDW out of order", kStretch + "VDW\n2 1.5 0.1\n" + kBend, ">> 2 1.5 0.1\n"},
        {"no BEND", kStretch + vdwSection() + kTorsion, "No angle-bending information was found\n"},
        {"bad BEND row", kStretch + vdwSection() + "BEND\n1 1 1 0.02\nENDBEND\n" + kTorsion,
         ">> 1 1 1 0.02\n"},
        {"bad OOPLANE row", kStretch + vdwSection() + kBend + "OOPLANE\n2\nEND-OOPLANE\n" + kTorsion,
         ">> 2\n"},
        {"no TORSION", kStretch + vdwSection() + kBend, "No torsional information was found\n"},
        {"bad TORSION row", kStretch + vdwSection() + kBend + "TORSION\n0 1 1 0 1 0.2\nENDTORSION\n",
         ">> 0 1 1 0 1 0.2\n"},
    };
    for (const Case& c : cases) {
        const ParamRoot root(c.file == "-" ? nullptr : c.file.c_str());
        std::string text;
        DriverRun s = captured(ethanol(), "SYBYL POSTSOLVENT=NONE NOSYMTRY NOEXTEND", text);
        EXPECT_EQ(s.status, 6) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
        s = captured(ethanol(), "SYBYL POSTSOLVENT=NONE NOSYMTRY EXTEND", text);
        EXPECT_EQ(s.status, 0) << c.what << "\n" << text;
        EXPECT_NE(text.find("Fatal Error in determining Sybyl Atom types. Trying X\n"), std::string::npos)
            << text;
    }
    // The good file itself sets up.
    const ParamRoot root(good.c_str());
    std::string text;
    EXPECT_EQ(captured(ethanol(), "SYBYL POSTSOLVENT=NONE NOSYMTRY NOEXTEND", text).status, 0) << text;
}

// The shipped file optimises every test molecule: the gradient at the end is small and the energy fell.
TEST_F(SybylSetupTest, OptimisationLowersTheEnergy) {
    for (const char* name : {"aniline", "acetamide", "triethylamine"}) {
        const auto& m = molecules().at(name);
        std::vector<double> x;
        const DriverRun start = runDriver(m, "SYBYL POSTSOLVENT=NONE NOSYMTRY");
        const DriverRun opt = runDriver(m, "OPT SYBYL POSTSOLVENT=NONE NOSYMTRY", 500, &x);
        ASSERT_EQ(opt.status, 0) << name;
        EXPECT_LT(opt.energy, start.energy) << name;
        std::vector<double> g;
        calcGEnergy(opt.mol->forceField.get(), x, &g);
        double rms = 0.0;
        for (double v : g) rms += v * v;
        EXPECT_LT(std::sqrt(rms / static_cast<double>(g.size())), 0.05) << name;
    }
}

}  // namespace
