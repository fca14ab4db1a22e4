// Run property records: which records a run leaves, their shapes and values, the self-tests and the
// DUMP_XTRA files.
#include "mechanics/driver/run_properties.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/int_coord_change.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/logp_model.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::driver::writeMmProperties;
using zq::molecule::setTypeLabel;
using zq::properties::setCLogPLibraryPath;

namespace {

using zq::test::capturedOutput;

constexpr uint32_t kDoPropArc = kMmDoPropArc;
constexpr double kTight = 1e-12;

// Water with a dummy atom (a ligand point) as atom 4; partial charges on every atom, the dummy's included.
struct Fixture {
    MmMoleculePtr mol;
    MmForceField* ff = nullptr;
    std::vector<double> xyz = {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692, 0, 0, 1.0};

    explicit Fixture(int code = 10) {
        int status = 0;
        mol.reset(createMmMolecule(6, 0, "", &status));
        const int elements[4] = {8, 1, 1, 0};
        for (int a = 0; a < 4; ++a)
            setMmAtom(mol.get(), a + 1, elements[a], nullptr, nullptr, &xyz[3 * a], 0);
        setMmBond(mol.get(), 1, 2, 1);
        setMmBond(mol.get(), 1, 3, 1);
        mol->flags |= kDoPropArc;
        mol->options.forceFieldCode = code;
        mol->forceField = MmForceFieldPtr(new MmForceField());
        ff = mol->forceField.get();
        ff->molecule = mol.get();
        ff->nAtoms = 4;
        ff->nCoords = 12;
        ff->element = mol->atomicNumber.data();
        ff->icTable = mol->ic.get();
        ff->atomLabel = mol->atomLabels.data();
        ff->labelStride = mol->labelWidth;
        ff->atomType = {6, 21, 21, 0};
        ff->typeLabel.assign(4 * kFfTypeLabelWidth, '\0');
        setTypeLabel(*ff, 0, "OH2");
        setTypeLabel(*ff, 1, "HOH");
        setTypeLabel(*ff, 2, "HOH");
        ff->atomCharge = {-0.86, 0.43, 0.43, 0.1};
        for (int k = 0; k < 20; ++k) ff->energy[k] = k + 0.5;
        for (auto& part : ff->gradParts) part.assign(12, 0.0);
        ff->gradParts[0] = {0, 0, 1, 0, 2, 0, 0, -3, 0, 9, 9, 9};  // the dummy's gradient is not reported
        ff->gradParts[6] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ff->nEnergyCalls = 5;
        ff->nGradCalls = 4;
        ff->nHessCalls = 1;
    }
    const MmProp* prop(const char* name) const { return findProp(mol->propList.get(), name); }
};

TEST(RunPropertyRecords, NothingWithoutPropertyArchive) {
    Fixture f;
    f.mol->flags &= ~kDoPropArc;
    writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
    EXPECT_TRUE(!f.mol->propList || f.mol->propList->empty());
}

// A neutral molecule whose charges add up to a little below zero prints 0.000, not -0.000; a real charge of
// -0.001 keeps its sign.
TEST(RunPropertyRecords, NeutralNetChargeHasNoSign) {
    zq::test::MessageCapture capture;
    for (const auto& [dummy, line] : {std::pair<double, const char*>{-0.0003, "Net Charge :    0.000\n"},
                                      {-0.0004999, "Net Charge :    0.000\n"},
                                      {-0.001, "Net Charge :   -0.001\n"}}) {
        capturedOutput().clear();
        Fixture f;
        f.mol->flags |= 1;
        f.ff->atomCharge[3] = dummy;  // the water's three charges add up to 0.0
        writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
        EXPECT_NE(capturedOutput().find(std::string("          ") + line), std::string::npos)
            << dummy << capturedOutput();
    }
}

TEST(RunPropertyRecords, ShapesAndValues) {
    zq::test::MessageCapture capture;
    Fixture f;
    f.mol->flags |= 1;  // message level 1: the charge and dipole lines
    const int32_t fingerprint[4] = {3, 1, 1, 0};
    writeMmProperties(f.ff, f.xyz.data(), fingerprint, nullptr);

    const MmProp* energy = f.prop("MM_ENERGY");
    ASSERT_TRUE(energy);
    EXPECT_EQ(energy->rows, 20);
    EXPECT_EQ(energy->values[19], 19.5);
    // Real atoms only: three rows.
    struct Shape {
        const char* name;
        int rows, cols;
    };
    const Shape shapes[] = {{"GRADIENT", 3, 3},   {"MM_CHARGE", 3, 1},   {"MM_ATOM_TYPES", 3, 1},
                            {"MM_VDWRAD", 3, 1},  {"MM_LP_COUNT", 3, 1}, {"MM_CHIRAL_FINGERPRINT", 4, 1},
                            {"GRAD_INFO", 10, 1}, {"MM_DIPOLE", 4, 1},   {"DIPOLE_VEC", 3, 1}};
    for (const Shape& s : shapes) {
        const MmProp* p = f.prop(s.name);
        ASSERT_TRUE(p) << s.name;
        EXPECT_EQ(p->rows, s.rows) << s.name;
        EXPECT_EQ(p->cols, s.cols) << s.name;
    }
    const MmProp* grad = f.prop("GRADIENT");
    EXPECT_EQ(grad->values[2], 2.0);  // buffers summed: 1 + 1
    // |g|: 2, 2, 3 over the real atoms; the largest component -3 of atom 3.
    const MmProp* info = f.prop("GRAD_INFO");
    EXPECT_NEAR(info->values[0], std::sqrt(17.0), kTight);
    EXPECT_NEAR(info->values[1], 3.0, kTight);
    EXPECT_NEAR(info->values[2], std::sqrt(17.0 / 3), kTight);
    EXPECT_EQ(info->values[3], -3.0);
    EXPECT_NEAR(info->values[4], std::sqrt(17.0 / 9), kTight);
    EXPECT_EQ(info->values[5], 3.0);
    EXPECT_EQ(info->values[6], 5.0);
    EXPECT_EQ(info->values[7], 4.0);
    EXPECT_EQ(info->values[8], 1.0);
    EXPECT_NEAR(getPropReal("GNORM", 1, 1, 0, f.mol->propList.get()), std::sqrt(17.0), kTight);
    // The dummy's charge counts in the dipole: z = 4.80256555632 × (−0.86 × 0.1173 + 0.86 × −0.4692 + 0.1).
    const double z = 4.80256555632 * (-0.86 * 0.1173 - 0.86 * 0.4692 + 0.1);
    const MmProp* dipole = f.prop("MM_DIPOLE");
    EXPECT_NEAR(dipole->values[2], z, kTight);
    EXPECT_NEAR(dipole->values[3], std::fabs(z), kTight);
    EXPECT_NEAR(getPropReal("DIPOLE_MAG", 1, 1, 0, f.mol->propList.get()), std::fabs(z), kTight);
    EXPECT_NE(capturedOutput().find("          Net Charge :    0.100\n"), std::string::npos)
        << capturedOutput();
    EXPECT_NE(capturedOutput().find("       Dipole Moment : "), std::string::npos);
    const MmProp* cls = f.prop("MMFF94_CLASS");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->text, "BASE");
    const MmProp* desc = f.prop("MM_ATOM_TDESC");
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->rows, 3);
    EXPECT_EQ(f.prop("MAX_BOND_CHANGE"), nullptr);  // no start set
    EXPECT_EQ(f.prop("SOLV_FG"), nullptr);
}

TEST(RunPropertyRecords, ByForceFieldAndOptions) {
    zq::test::MessageCapture capture;
    {
        Fixture f(20);  // SYBYL: no van der Waals radii, no MMFF94 class, no lone pairs
        writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
        EXPECT_EQ(f.prop("MM_VDWRAD"), nullptr);
        EXPECT_EQ(f.prop("MMFF94_CLASS"), nullptr);
        EXPECT_EQ(f.prop("MM_LP_COUNT"), nullptr);
        EXPECT_EQ(f.prop("MM_CHIRAL_FINGERPRINT"), nullptr);
    }
    {
        Fixture f;
        f.ff->atomType[0] = 150;    // above every extended type while no parameter file is loaded
        f.mol->flags |= kMmOnlyPropIn;                        // ONLYPROPIN: the gradient norm only
        f.mol->flags2 |= 1 | kMm2PeriodicBox | kMm2LogPTest;  // solvation model 1, periodic box, logP test
        f.mol->options.postSolventModel = 0;      // the calculation's own model gives the energy
        f.mol->boxX = 25.0;
        f.ff->geomStep = -1;
        zq::molecule::calcIntCoordChange(f.xyz.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, f.ff);
        setCLogPLibraryPath("/nonexistent/libclogp.so");
        writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
        setCLogPLibraryPath(nullptr);
        EXPECT_EQ(f.prop("GRADIENT"), nullptr);
        EXPECT_EQ(f.prop("GRAD_INFO"), nullptr);
        EXPECT_NE(f.prop("GNORM"), nullptr);
        EXPECT_EQ(f.prop("MMFF94_CLASS")->text, "XTYPES");
        const MmPropList* list = f.mol->propList.get();
        EXPECT_EQ(getPropReal("SOLV_FG", 1, 1, 0, list), 18.5);
        EXPECT_EQ(getPropReal("MM_SOLVATION", 1, 1, 0, list), 18.5);
        EXPECT_EQ(getPropReal("SOLV_CORRECTION", 1, 1, 0, list), 18.5);
        EXPECT_EQ(getPropReal("PBC_CUBE_SIZE", 1, 1, 0, list), 25.0);
        for (const char* name : {"MAX_BOND_CHANGE", "MAX_ANGLE_CHANGE", "MAX_TORSION_CHANGE", "QT"}) {
            ASSERT_NE(f.prop(name), nullptr) << name;
            EXPECT_EQ(getPropReal(name, 1, 1, 0, list), 0.0) << name;
        }
        // The logP library is absent: no logP records.
        EXPECT_EQ(f.prop("LOGP_MMFF94"), nullptr);
        EXPECT_EQ(f.prop("LOGP_MMFF94_PRED"), nullptr);
    }
}

// The solvation records: the calculation's model and energy, or the post-calculation model and the energy
// the final solvation split off; none when no model computed an energy (no data, or a final solvation that
// did not run for this record): a zero would read as a result.
TEST(RunPropertyRecords, SolvationRecords) {
    zq::test::MessageCapture capture;
    struct Case {
        uint32_t model;     // flags2 bits 0-2
        int postSolvent;    // postSolventModel
        bool finalRan;      // the final solvation computed the kept energy for this record
        bool missing;       // the record had no solvation data
        const char* name;   // model record, null: no solvation records
        double value;
    };
    const Case kCases[] = {
        {0, 0, false, false, nullptr, 0.0},
        {1, 0, false, false, "SOLV_FG", 18.5},
        {0, 2, true, false, "SOLV_SM50R", -7.25},
        {3, 2, true, false, "SOLV_SM50Rc", -7.25},
        {0, 2, true, true, nullptr, 0.0},
        {2, 0, false, true, nullptr, 0.0},
        // The final pass never ran (a periodic-box minimisation switches it off for its runs).
        {0, 2, false, false, nullptr, 0.0},
        // It was skipped beside the run's own model: that model's energy stands.
        {1, 2, false, false, "SOLV_FG", 18.5},
    };
    for (const Case& c : kCases) {
        Fixture f;
        f.mol->flags2 = (f.mol->flags2 & ~7u) | c.model;
        f.mol->options.postSolventModel = c.postSolvent;
        f.ff->solvEnergyKept = -7.25;
        f.ff->solvEnergyKeptValid = c.finalRan;
        f.ff->solvationMissing = c.missing;
        writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
        const MmPropList* list = f.mol->propList.get();
        if (!c.name) {
            for (const char* name : {"SOLV_FG", "SOLV_SM50R", "SOLV_SM50Rc", "MM_SOLVATION", "SOLV_CORRECTION"})
                EXPECT_EQ(f.prop(name), nullptr) << name << " " << c.model << " " << c.postSolvent;
            continue;
        }
        for (const char* name : {c.name, "MM_SOLVATION", "SOLV_CORRECTION"}) {
            ASSERT_NE(f.prop(name), nullptr) << name;
            EXPECT_EQ(getPropReal(name, 1, 1, 0, list), c.value) << name;
        }
    }
}

TEST(RunPropertyRecords, SelfTests) {
    zq::test::MessageCapture capture;
    Fixture f;
    setMmPrintLevel(f.mol.get(), 2);
    f.mol->energy = -1.25;
    f.mol->propList = std::make_unique<MmPropList>();
    MmPropList* list = f.mol->propList.get();
    addPropToList(list, "TEST_MM_ENERGY", 1, 1, PROP_REAL, std::vector<double>{-1.25002}.data(), nullptr);
    addPropToList(list, "TEST_MM_GEOM", 1, 1, PROP_REAL, std::vector<double>{1.0}.data(), nullptr);
    // Rows: distance O-H, angle H-O-H, torsion H-O-H-Du (compared on the circle: 180 is -180), a distance
    // that fails, then the end row.
    const double r = std::sqrt(0.7572 * 0.7572 + 0.5865 * 0.5865);
    const double angle = 2 * std::atan2(0.7572, 0.5865) * 57.29577951;
    const std::vector<double> rows = {1, 2,      0, 0, r, 2, 1,   3, 0, angle, 2, 1, 3,
                                      4, -180.0, 1, 3, 0, 0, 1.2, 0, 0, 0,     0, 0};
    addPropToList(list, "TEST_MM_GEOM", 5, 5, PROP_REALS, rows.data(), nullptr);
    writeMmProperties(f.ff, f.xyz.data(), nullptr, "water");
    const std::string& text = capturedOutput();
    EXPECT_NE(
        text.find(
            "  # TESTING ENERGY  : water       PASSED                      E  =   -1.2500 vs    -1.2500\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "  # TESTING DISTANCE: water       PASSED O1   H2              r  =    0.9578 vs     0.9578\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("  # TESTING ANGLE   : water       PASSED H2   O1   H3         a  ="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  # TESTING TORSION : water       PASSED H2   O1   H3   Du4 "), std::string::npos)
        << text;
    EXPECT_NE(text.find("  # TESTING DISTANCE: water       FAILED O1   H3"), std::string::npos) << text;
}

TEST(RunPropertyRecords, DebugFilesInTheJobFolder) {
    zq::test::MessageCapture capture;
    char folder[] = "/tmp/zq_runprops_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string savedDir = jobSettings().workDir;
    std::snprintf(jobSettings().workDir, sizeof jobSettings().workDir, "%s", folder);
    Fixture f;
    f.mol->flags2 |= kMm2DumpXtra;
    writeMmProperties(f.ff, f.xyz.data(), nullptr, nullptr);
    std::snprintf(jobSettings().workDir, sizeof jobSettings().workDir, "%s", savedDir.c_str());
    auto slurp = [&](const char* name) {
        std::ifstream in(std::string(folder) + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string all = slurp("input.all");
    EXPECT_EQ(all.rfind("MMFF94 SOPT LONGVDW printcoords nosymtry\nAll Atoms\n0 1\n", 0), 0u) << all;
    EXPECT_NE(all.find("   8        0.0000000      0.0000000      0.1173000      \"O1\"  \n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("ENDCART\nBONDS\n    2    1    1\n    3    1    1\nENDBONDS\n"), std::string::npos)
        << all;
    const std::string noH = slurp("input.noH");
    EXPECT_NE(noH.find("No Hydrogens"), std::string::npos);
    EXPECT_EQ(noH.find("\"H2\""), std::string::npos);
    EXPECT_EQ(slurp("types"), "   1        OH2     6\n");
    for (const char* name : {"input.all", "input.noH", "input.sing", "input.nbnd", "types"})
        std::remove((std::string(folder) + "/" + name).c_str());
    rmdir(folder);
}

}  // namespace
