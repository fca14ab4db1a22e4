// The CHARMM force field: typing tables, the parameter file's reading rules, and bond and van der Waals
// energies against the GROMACS charmm27 port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/charmm_params.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"

using zq::driver::setupMmForceField;
using zq::forcefield::charmmTables;
using zq::forcefield::freeCharmmParams;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::kCharmmEps14;
using zq::forcefield::kCharmmRminHalf14;
using zq::forcefield::kCharmmVdwWidth;
using zq::forcefield::kFfSetupTypingFailed;
using zq::molecule::typeLabelOf;

namespace {

const std::string kData = std::string(ZQ_SHIPPED_DATA_DIR) + "/../mechanics/forcefield/tests/data/charmm/";
const char* const kNotBuiltNotice = "Notice: CHARMM angle, out-of-plane and torsion terms are not built";

struct CharmmRun {
    int status = -1;
    std::vector<std::string> labels;
    double energy[kFfEnergyTerms] = {};
    std::vector<int> vdwClass;
    std::vector<double> rStar, eps;
    int classes = 0;
    std::string text;
};

const zq::test::SuiteMolecule& molecule(const std::string& file, const std::string& name) {
    static std::vector<zq::test::SuiteMolecule> all;
    if (all.empty()) {
        for (const char* f : {"charmm_molecules.sdf", "charmm_typing.sdf"})
            for (auto& m : zq::test::readSuiteSdf(kData + f)) all.push_back(m);
    }
    for (const auto& m : all)
        if (m.name == name) return m;
    ADD_FAILURE() << "no molecule " << name << " in " << file;
    static zq::test::SuiteMolecule none;
    return none;
}

// A single point under the given keywords; the record's types and tables are copied out.
CharmmRun runCharmm(const zq::test::SuiteMolecule& m, const std::string& keywords) {
    CharmmRun out;
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(m, keywords, status);
    if (!mol || status != 0 || zq::driver::checkRun(mol.get()) != 0) return out;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    std::vector<double> g(x.size(), 0.0);
    int nCons = 0, limit = 0, report = 1, extra = 0, charge = 0, cycles = 0, flags = 0;
    double energy = 0.0, norm = 0.0;
    ShippedMmffTest::capturing() = true;
    ShippedMmffTest::capturedText().clear();
    setupMmForceField(mol.get(), x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr,
                      &extra, &cycles, &energy, &norm, &charge, &out.status, &flags);
    ShippedMmffTest::capturing() = false;
    out.text = ShippedMmffTest::capturedText();
    const MmForceField* ff = mol->forceField.get();
    if (!ff || out.status != 0) return out;
    for (int i = 0; i < mol->nAtoms; ++i) out.labels.push_back(typeLabelOf(*ff, i));
    std::copy(ff->energy, ff->energy + kFfEnergyTerms, out.energy);
    out.vdwClass = ff->vdwClass;
    out.rStar = ff->vdwRTable;
    out.eps = ff->vdwEpsTable;
    out.classes = ff->nVdwClasses;
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class CharmmTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        ShippedMmffTest::SetUp();
        freeMmffStatics();
        freeCharmmParams();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    void TearDown() override {
        freeCharmmParams();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
};

// The compiled lipid-style rules on small molecules (atoms in SD order, hydrogens behind their carbons).
TEST_F(CharmmTest, CompiledRulesTypeSmallMolecules) {
    struct Case {
        const char* name;
        const char* types;  // empty: the typing fails
    } cases[] = {
        {"ethane", "CTL3 CTL3 HAL3 HAL3 HAL3 HAL3 HAL3 HAL3"},
        {"isobutane", "CTL3 CTL1 CTL3 CTL3 HAL3 HAL3 HAL3 HAL1 HAL3 HAL3 HAL3 HAL3 HAL3 HAL3"},
        {"water", "OT HT HT"},
        {"propene", "CEL2 CEL1 CTL3 HEL2 HEL2 HEL1 HAL3 HAL3 HAL3"},
        {"ethylammonium", "CTL3 CTL2 NH3L HAL3 HAL3 HAL3 HAL2 HAL2 HCL HCL HCL"},
        {"tetramethylammonium", "CTL5 NTL CTL5 CTL5 CTL5 HL HL HL HL HL HL HL HL HL HL HL HL"},
        {"dimethyl_ether", "CTL3 OSL CTL3 HAL3 HAL3 HAL3 HAL3 HAL3 HAL3"},
        {"chloride", "CLA"},
        {"sodium", "SOD"},
        // A quaternary carbon and a chlorine on carbon fit no rule.
        {"neopentane", ""},
        {"chloromethane", ""},
    };
    for (const Case& c : cases) {
        const CharmmRun r =
            runCharmm(molecule("charmm_typing.sdf", c.name), "CHARMM NOEXTEND POSTSOLVENT=NONE");
        if (*c.types == '\0') {
            EXPECT_EQ(r.status, kFfSetupTypingFailed) << c.name;
            EXPECT_NE(r.text.find("Unknown atom type"), std::string::npos) << c.name << r.text;
            EXPECT_NE(r.text.find("Error in assigning types\n"), std::string::npos) << c.name;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.text;
        EXPECT_EQ(r.labels, words(c.types)) << c.name;
    }
}

// Hints: a numeric hint takes the first rule of its type even where the bonds fit another better; hints
// that name no usable rule are refused and the atom keeps its type.
TEST_F(CharmmTest, HintsOverrideTheRules) {
    struct Case {
        int atom;  // 0-based, in ethane
        const char* hint;
        const char* label;
        const char* message;
    } cases[] = {
        {0, "22", "CTL2", nullptr},
        {2, "1", "HL", nullptr},
        // Numeric hints choose among rules of an element only: the partner-type rules of HAL2 are not.
        {2, "6", "HAL3", "  Cannot use hint '6'for"},
        {0, "NOSUCH", "CTL3", "  Cannot use hint 'NOSUCH'for atom"},
    };
    // The shipped rows and the bonds between hinted and plain neighbours, in a second BONDS section.
    char folder[] = "/tmp/charmm_hints_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/params.CHARMM";
    {
        std::ifstream shipped(std::string(ZQ_SHIPPED_DATA_DIR) + "/params.CHARMM");
        std::ofstream out(path);
        out << shipped.rdbuf() << "\nBONDS\nCTL2 HAL3 309.0 1.111\nCTL3 HL 300.0 1.08\n\n";
    }
    setProgramRoot(folder);
    for (const Case& c : cases) {
        zq::test::SuiteMolecule m = molecule("charmm_typing.sdf", "ethane");
        m.hints.assign(m.element.size(), "");
        m.hints[static_cast<size_t>(c.atom)] = c.hint;
        const CharmmRun r = runCharmm(m, "CHARMM NOEXTEND POSTSOLVENT=NONE PRINTLEV=2");
        ASSERT_EQ(r.status, 0) << c.hint << r.text;
        EXPECT_EQ(r.labels[static_cast<size_t>(c.atom)], c.label) << c.hint;
        if (c.message) {
            EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
        }
    }
    unlink(path.c_str());
    rmdir(folder);
}

// Bond stretches (CHARMM's K dr^2) and van der Waals beyond 1-4 on the reference geometries equal the
// GROMACS charmm27 port's values; the set-up says which terms it did not build.
TEST_F(CharmmTest, EnergiesMatchTheGromacsPort) {
    // The reference rounds to 1e-6 kcal/mol; the bound is the acceptance tolerance of the port comparison.
    constexpr double kTolerance = 1e-3;
    std::ifstream in(kData + "charmm_reference.txt");
    ASSERT_TRUE(in) << kData;
    int compared = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto w = words(line);
        ASSERT_GE(w.size(), 4u);
        const auto& m = molecule("charmm_molecules.sdf", w[0]);
        const std::vector<std::string> types(w.begin() + 4, w.end());
        const CharmmRun r = runCharmm(m, "CHARMM POSTSOLVENT=NONE");
        ASSERT_EQ(r.status, 0) << w[0] << "\n" << r.text;
        EXPECT_EQ(r.labels, types) << w[0];
        // Atoms of one type share one van der Waals class.
        EXPECT_EQ(r.classes, static_cast<int>(std::set<std::string>(types.begin(), types.end()).size()))
            << w[0];
        EXPECT_NE(r.text.find(kNotBuiltNotice), std::string::npos) << r.text;
        EXPECT_NEAR(r.energy[1], std::stod(w[2]), kTolerance) << w[0] << " bond stretch";
        for (int k : {2, 3, 4, 5}) EXPECT_EQ(r.energy[k], 0.0) << w[0] << " component " << k;

        // Pairs beyond 1-4 by bond count; the engine's 6-12 carries a small 18th-power buffer,
        // eps/30 (R*/r)^18, that plain CHARMM lacks: it is taken off before the comparison.
        const size_t n = m.element.size();
        std::vector<std::vector<int>> hops(n, std::vector<int>(n, 99));
        for (size_t i = 0; i < n; ++i) hops[i][i] = 0;
        for (size_t b = 0; b < m.bondA.size(); ++b) {
            const size_t a = static_cast<size_t>(m.bondA[b] - 1), c = static_cast<size_t>(m.bondB[b] - 1);
            hops[a][c] = hops[c][a] = 1;
        }
        for (size_t k = 0; k < n; ++k)
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j) hops[i][j] = std::min(hops[i][j], hops[i][k] + hops[k][j]);
        double buffer = 0.0;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                if (hops[i][j] <= 3) continue;
                const int a = std::min(r.vdwClass[i], r.vdwClass[j]),
                          b = std::max(r.vdwClass[i], r.vdwClass[j]);
                const size_t cell = static_cast<size_t>(a * r.classes + b);
                double d2 = 0.0;
                for (int c = 0; c < 3; ++c) d2 += std::pow(m.xyz[3 * i + c] - m.xyz[3 * j + c], 2);
                buffer += r.eps[cell] / 30.0 * std::pow(r.rStar[cell] / std::sqrt(d2), 18);
            }
        }
        const double beyond14 = r.energy[9] + r.energy[11] + r.energy[13];
        EXPECT_NEAR(beyond14 - buffer, std::stod(w[3]), kTolerance) << w[0] << " van der Waals beyond 1-4";
        ++compared;
    }
    EXPECT_EQ(compared, 3);
}

// Reading rules of the parameter file, each on ethane with a file written for the case.
TEST_F(CharmmTest, ParameterFileRules) {
    const std::string bonds = "BONDS\nCTL3 CTL3 222.5 1.53\nHAL3 CTL3 322.0 1.111\n\n";
    const std::string vdw = "NONBONDED\nCTL3 0.0 -0.078 2.04 0.0 -0.01 1.9\nHAL3 0.0 -0.024 1.34\n";
    struct Case {
        const char* what;
        std::string text;  // file contents; "-" for no file
        const char* keywords;
        int status;
        const char* message;  // expected in the output, or null
    } cases[] = {
        {"only BONDS and NONBONDED", bonds + vdw, "NOEXTEND", 0, kNotBuiltNotice},
        {"a bond without row", "BONDS\nCTL3 CTL3 222.5 1.53\n\n" + vdw, "NOEXTEND", 6,
         "WARNING: no parameters for bond 'HAL3'-'CTL3'\n"},
        {"rows behind $EXTEND are skipped", bonds + vdw + "$EXTEND\nNOSUCH 0.0 -0.1 1.0\n", "NOEXTEND", 0,
         nullptr},
        {"BONDS rows behind $EXTEND are skipped",
         "BONDS\nCTL3 CTL3 222.5 1.53\nHAL3 CTL3 322.0 1.111\n$EXTEND\nCTL3 XX 1.0 1.0\n\n" + vdw, "NOEXTEND",
         0, nullptr},
        // ...and the bad row sends the molecule down the fall-back chain.
        {"with EXTEND they are read", bonds + vdw + "$EXTEND\nNOSUCH 0.0 -0.1 1.0\n", "EXTEND", 0,
         "Bad type name 'NOSUCH' on line:\n>>NOSUCH 0.0 -0.1 1.0\nError finding charmm parameters\n"
         "Fatal Error in determining Charmm Atom types. Trying Sybyl\n"},
        {"a short NONBONDED row", bonds + "NONBONDED\nCTL3 0.0 -0.078\n", "NOEXTEND", 6,
         "cannot parse template in VDW section\n"},
        {"a BONDS row with an unknown type", "BONDS\nCTL3 XX 1.0 1.0\n\n" + vdw, "NOEXTEND", 6,
         "Couldn't parse line in BOND section.\n"},
        {"BONDS running into NONBONDED", "BONDS\nCTL3 CTL3 222.5 1.53\nHAL3 CTL3 322.0 1.111\n" + vdw,
         "NOEXTEND", 0, nullptr},
        {"no file", "-", "NOEXTEND", 6,
         "Error opening CHARMM parameter file\nError finding charmm parameters\n"},
    };
    char folder[] = "/tmp/charmm_params_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/params.CHARMM";
    const auto& ethane = molecule("charmm_typing.sdf", "ethane");
    for (const Case& c : cases) {
        freeCharmmParams();
        unlink(path.c_str());
        if (c.text != "-") std::ofstream(path) << c.text;
        setProgramRoot(folder);
        const CharmmRun r = runCharmm(ethane, std::string("CHARMM POSTSOLVENT=NONE ") + c.keywords);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.text;
        if (c.message) {
            EXPECT_NE(r.text.find(c.message), std::string::npos) << c.what << "\n" << r.text;
        }
        if (c.status == 0 && std::string(c.keywords) != "EXTEND") {
            EXPECT_EQ(r.labels[0], "CTL3") << c.what;
        }
    }
    // A NONBONDED row without 1-4 values repeats the plain ones.
    freeCharmmParams();
    std::ofstream(path) << bonds + vdw;
    ASSERT_EQ(runCharmm(ethane, "CHARMM POSTSOLVENT=NONE").status, 0);
    const double* hal3 = &charmmTables().vdwTable[7 * kCharmmVdwWidth];
    EXPECT_EQ(hal3[kCharmmEps14], -0.024);
    EXPECT_EQ(hal3[kCharmmRminHalf14], 1.34);
    const double* ctl3 = &charmmTables().vdwTable[23 * kCharmmVdwWidth];
    EXPECT_EQ(ctl3[kCharmmEps14], -0.01);
    EXPECT_EQ(ctl3[kCharmmRminHalf14], 1.9);
    unlink(path.c_str());
    rmdir(folder);
}

// The file is read once per process; a load that failed is read again by the next set-up.
TEST_F(CharmmTest, LoadsOnceAndRetriesAfterAFailure) {
    char folder[] = "/tmp/charmm_load_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/params.CHARMM";
    const std::string good =
        "BONDS\nCTL3 CTL3 222.5 1.53\nHAL3 CTL3 322.0 1.111\n\nNONBONDED\nCTL3 0.0 -0.078 2.04\nHAL3 0.0 "
        "-0.024 1.34\n";
    setProgramRoot(folder);
    const auto& ethane = molecule("charmm_typing.sdf", "ethane");

    std::ofstream(path) << "NONBONDED\nCTL3 0.0\n";
    EXPECT_EQ(runCharmm(ethane, "CHARMM NOEXTEND POSTSOLVENT=NONE").status, 6);
    EXPECT_EQ(charmmTables().params.loadedMark, 1);
    std::ofstream(path) << good;
    EXPECT_EQ(runCharmm(ethane, "CHARMM POSTSOLVENT=NONE").status, 0);
    EXPECT_EQ(charmmTables().params.loadedMark, 2);
    unlink(path.c_str());
    const CharmmRun again = runCharmm(ethane, "CHARMM POSTSOLVENT=NONE");
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(again.text.find("Error opening CHARMM parameter file"), std::string::npos);
    rmdir(folder);
}

// With EXTEND a molecule the CHARMM rules cannot type goes on to SYBYL; without it the set-up fails.
TEST_F(CharmmTest, UntypableMoleculeFallsBackToSybylOnlyWithExtend) {
    const auto& m = molecule("charmm_typing.sdf", "neopentane");
    const CharmmRun strict = runCharmm(m, "CHARMM NOEXTEND POSTSOLVENT=NONE");
    EXPECT_EQ(strict.status, kFfSetupTypingFailed);
    EXPECT_EQ(strict.text.find("Trying Sybyl"), std::string::npos);
    const CharmmRun extend = runCharmm(m, "CHARMM EXTEND POSTSOLVENT=NONE");
    EXPECT_NE(extend.text.find("Fatal Error in determining Charmm Atom types. Trying Sybyl\n"),
              std::string::npos)
        << extend.text;
}

}  // namespace
