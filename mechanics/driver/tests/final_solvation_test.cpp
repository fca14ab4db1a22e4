// Tests of the final solvation step: the energy split with and without solvation data, units, the flags it
// must leave alone, the runs it skips and logP of property-only runs.
#include "mechanics/driver/final_solvation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/driver/run_properties.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/logp_model.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::driver::optimizeMmMolecule;
using zq::driver::setupMmForceField;
using zq::driver::writeMmProperties;
using zq::forcefield::freeMmffStatics;

namespace zq::driver {
namespace {

using zq::test::capturedOutput;

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The value printed after label, or NaN when the label is missing.
double printedValue(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Ethanol, slightly off its minimum.
MmMoleculePtr ethanol(const char* keywords) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(9, 0, keywords, &status));
    EXPECT_EQ(status, 0);
    const double xyz[9][3] = {{-1.2, 0.05, 0.0},  {0.3, -0.1, 0.05},  {0.85, 1.2, 0.0},
                              {-1.6, 1.1, 0.1},   {-1.6, -0.5, 0.9},  {-1.6, -0.4, -0.95},
                              {0.7, -0.65, 0.95}, {0.65, -0.7, -0.8}, {1.85, 1.1, 0.05}};
    const int z[9] = {6, 6, 8, 1, 1, 1, 1, 1, 1};
    for (int a = 0; a < 9; ++a) EXPECT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
    const int bonds[8][2] = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}};
    for (const auto& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b[0], b[1], 1), 0);
    return mol;
}

constexpr uint32_t kPropertyArchive = kMmDoPropArc;  // flags: property records wanted

// The solvation energy in the run's property records, or NaN when they hold none.
double recordedSolvation(MmMolecule* mol) {
    mol->flags |= kPropertyArchive;
    writeMmProperties(mol->forceField.get(), mol->coords.data(), nullptr, nullptr);
    mol->flags &= ~kPropertyArchive;
    if (!findProp(mol->propList.get(), "MM_SOLVATION")) return std::nan("");
    return getPropReal("MM_SOLVATION", 1, 1, 0, mol->propList.get());
}

// Gas-phase single point of a molecule through the set-up driver (kcal/mol).
double singlePoint(MmMolecule* mol) {
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    int nCons = 0, limit = 0, report = 1, extra = 0, cycles = 0, charge = 0, status = -1, flags = 0;
    double energy = 0.0;
    setupMmForceField(mol, x.data(), nullptr, &nCons, &limit, nullptr, nullptr, &report, nullptr, &extra,
                      &cycles, &energy, nullptr, &charge, &status, &flags);
    EXPECT_EQ(status, 0);
    return energy;
}

// A copy of the shipped parameter file without its solvation sections, or with a small SASA_FG table
// instead, as the program root of a fresh folder.
class FinalSolvationTest : public ::testing::Test {
  protected:
    void useParameters(bool withSolvation) {
        char pattern[] = "/tmp/zq_final_solv_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        zq::test::writeMmffParamCopy(folder_, withSolvation ? "$BEGIN SASA_FG\n"
                                                              "-1 *  1.10 1.0 -4.0\n"
                                                              "-6 *  1.90 1.0 12.0 0.5\n"
                                                              "-8 *  1.60 1.0 -20.0\n"
                                                              "$END\n"
                                                            : "");
        freeMmffStatics();
        setProgramRoot(folder_.c_str());
    }
    void TearDown() override {
        freeMmffStatics();
        setProgramRoot("");
        if (!folder_.empty()) {
            std::remove((folder_ + "/params.MMFF94").c_str());
            std::remove((folder_ + "/params.MASS").c_str());
            rmdir(folder_.c_str());
        }
    }
    std::string folder_;
    zq::test::MessageCapture messages_;
};

constexpr double kKjPerKcal = 4.184;
constexpr double kPrintTolerance = 1e-5;  // the lines carry five decimals

// With data: the lines in the job's unit, the gas-phase energy and the solvation energy apart in kcal/mol,
// the optimisation flag and the model in use as they were.
TEST_F(FinalSolvationTest, SplitsGasPhaseAndSolvationEnergies) {
    useParameters(true);
    struct Case {
        const char* keywords;
        double factor;
        const char* unit;  // named after each value
    };
    const Case kCases[] = {{"MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=1", kKjPerKcal, "kJ/mol"},
                           {"MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=1 DEFUNITS=KCAL", 1.0, "kcal/mol"}};
    for (const Case& c : kCases) {
        auto gas = ethanol("MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=0");  // gas phase: no model in use
        const double gasEnergy = singlePoint(gas.get());

        auto mol = ethanol(c.keywords);
        mol->flags |= kMmOptimise;
        const uint32_t modelInUse = mol->flags2 & kMm2SolventMask;
        capturedOutput().clear();
        int status = 0;
        EXPECT_EQ(runFinalSolvation(mol.get(), &status), 0) << c.keywords;
        EXPECT_EQ(status, 0) << capturedOutput();
        EXPECT_NE(capturedOutput().find("\n Performing final solvation calculation\n"), std::string::npos)
            << capturedOutput();
        const double solvation = printedValue(capturedOutput(), "\n Solvation energy ");
        const double combined = printedValue(capturedOutput(), "\n Combined energy  ");
        EXPECT_NE(mol->extraResult, 0.0);
        EXPECT_NEAR(solvation, mol->extraResult * c.factor, kPrintTolerance) << capturedOutput();
        EXPECT_NEAR(combined, (mol->energy + mol->extraResult) * c.factor, kPrintTolerance)
            << capturedOutput();
        for (const char* line : {"\n Solvation energy ", "\n Combined energy  "}) {
            const size_t end = capturedOutput().find('\n', capturedOutput().find(line) + 1);
            EXPECT_EQ(capturedOutput().compare(end - std::strlen(c.unit) - 1, std::strlen(c.unit) + 1,
                                               std::string(" ") + c.unit),
                      0)
                << capturedOutput();
        }
        EXPECT_NEAR(mol->energy, gasEnergy, 1e-6);
        ASSERT_TRUE(mol->forceField);
        EXPECT_EQ(mol->forceField->energy[kESolvation], 0.0);
        EXPECT_EQ(mol->forceField->solvEnergyKept, mol->extraResult);
        EXPECT_EQ(mol->forceField->energy[kETotal], mol->energy);
        EXPECT_TRUE(mol->flags & kMmOptimise);
        EXPECT_EQ(mol->flags2 & kMm2SolventMask, modelInUse);
        EXPECT_EQ(capturedOutput().find("missing"), std::string::npos) << capturedOutput();
        EXPECT_EQ(recordedSolvation(mol.get()), mol->extraResult);
    }
}

// After a whole optimisation the record holds the run's model again, not the final pass's: whatever evaluates
// it next (the dynamics steps, a library caller) gets the energy of the job's own model.
TEST_F(FinalSolvationTest, RecordKeepsTheRunsModel) {
    useParameters(true);
    struct Case {
        const char* keywords;
        uint32_t model;  // the run's model, on the molecule and on the record afterwards
    };
    const Case kCases[] = {{"OPT MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=0", 0},
                           {"NOOPT MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=0", 0},
                           {"OPT MMFF94 ADDSOLVENT=SASA_FG POSTSOLVENT=SASA_FG PRINTLEV=0", 1}};
    for (const Case& c : kCases) {
        auto mol = ethanol(c.keywords);
        const uint32_t optimise = mol->flags & kMmOptimise;
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedOutput();
        ASSERT_TRUE(mol->forceField);
        EXPECT_EQ(mol->flags2 & kMm2SolventMask, c.model) << c.keywords;
        EXPECT_EQ(mol->forceField->molFlags2 & kMm2SolventMask, c.model) << c.keywords;
        EXPECT_EQ(mol->forceField->molFlags & kMmOptimise, optimise) << c.keywords;
    }
}

// The solvation records hold the energy that was computed, and the output says which pass ran: the final
// pass's energy, or, when the run's own model has other parameters than the final one and the pass is
// skipped, the run's model's energy (it used to write a zero beside an energy record holding that value).
TEST_F(FinalSolvationTest, RecordsHoldTheSolvationEnergyThatRan) {
    useParameters(true);
    // NOOPT: the geometry stays, so the solvation energy is the difference of two single points.
    const double gas = singlePoint(ethanol("MMFF94 POSTSOLVENT=NONE PRINTLEV=0").get());
    const double solvated = singlePoint(ethanol("MMFF94 SOLVENT=SASA_FG POSTSOLVENT=NONE PRINTLEV=0").get());
    ASSERT_GT(std::fabs(solvated - gas), 0.1);
    struct Case {
        const char* keywords;
        bool finalPass;  // the final solvation ran
        const char* said;
    };
    const Case kCases[] = {
        {"NOOPT MMFF94 SOLVENT=SASA_FG POSTSOLVENT=SM50R PRINTLEV=1", false, "final solvation ignored"},
        {"NOOPT MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=1", true, "\n Performing final solvation calculation\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = ethanol(c.keywords);
        capturedOutput().clear();
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedOutput();
        const std::string out = capturedOutput();
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find("Performing final solvation") != std::string::npos, c.finalPass) << out;
        EXPECT_EQ(out.find("final solvation ignored") != std::string::npos, !c.finalPass) << out;
        EXPECT_EQ(out.find("Solvation energy") != std::string::npos, c.finalPass) << out;
        constexpr double kSameEnergy = 1e-6;  // kcal/mol: one geometry, one model, one table
        EXPECT_NEAR(recordedSolvation(mol.get()), solvated - gas, kSameEnergy);
        ASSERT_NE(findProp(mol->propList.get(), "SOLV_FG"), nullptr);
        EXPECT_NEAR(getPropReal("SOLV_FG", 1, 1, 0, mol->propList.get()), solvated - gas, kSameEnergy);
        // The energy record holds the run's model's share unless the final pass split it off.
        EXPECT_NEAR(mol->forceField->energy[kESolvation], c.finalPass ? 0.0 : solvated - gas, kSameEnergy);
    }
}

// Without solvation data the default model says so once and prints no energy.
TEST_F(FinalSolvationTest, MissingDataIsReportedOnceWithoutEnergies) {
    useParameters(false);
    auto mol = ethanol("MMFF94 PRINTLEV=1");
    ASSERT_NE(mol->options.postSolventModel & 7, 0);  // the default model
    const double gasEnergy = singlePoint(ethanol("MMFF94 POSTSOLVENT=NONE PRINTLEV=0").get());
    capturedOutput().clear();
    for (int call = 0; call < 2; ++call) {
        int status = 0;
        EXPECT_EQ(runFinalSolvation(mol.get(), &status), 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(occurrences(capturedOutput(), "missing"), 1) << capturedOutput();
    EXPECT_EQ(capturedOutput().find("Solvation energy"), std::string::npos) << capturedOutput();
    EXPECT_EQ(capturedOutput().find("Combined energy"), std::string::npos) << capturedOutput();
    EXPECT_EQ(mol->extraResult, 0.0);
    EXPECT_NEAR(mol->energy, gasEnergy, 1e-6);
    EXPECT_EQ(mol->options.postSolventModel & 7, 2);  // the user's SM50R stays for later jobs
}

// Whole jobs whose parameters lack the section of the post-solvent method: the molecule keeps its model,
// the pass adds no set-up and no evaluation to a gas-phase job (each set-up prints its term counts at print
// level 2), and its message follows the output level.
TEST_F(FinalSolvationTest, JobWithoutDataKeepsModelAndSkipsTheEvaluation) {
    useParameters(true);  // SASA_FG only: SM50R has no data
    struct Case {
        const char* keywords;
        int model;     // postSolventModel & 7 before and after
        int said;      // "no data" messages printed; -1 not checked
        int setUps;    // set-ups in the job, the final pass's included
    };
    const Case kCases[] = {
        {"NOOPT MMFF94 PRINTLEV=2", 2, 1, 1},
        {"OPT MMFF94 POSTSOLVENT=SM50RCHEAP PRINTLEV=2", 3, 1, 1},
        {"NOOPT MMFF94 PRINTLEV=0", 2, 0, 0},
        {"NOOPT MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=2", 1, -1, 2},  // data: the pass runs
    };
    for (const Case& c : kCases) {
        const std::string keywords = c.keywords;
        const std::string none = keywords.substr(0, keywords.find(" POSTSOLVENT")).substr(0, keywords.find(" PRINTLEV")) +
                                 " POSTSOLVENT=NONE PRINTLEV=0";
        // The parameter file is read once, with the section of the first job's method.
        freeMmffStatics();
        auto mol = ethanol(c.keywords);
        ASSERT_EQ(mol->options.postSolventModel & 7, c.model);
        capturedOutput().clear();
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedOutput();
        const std::string jobOutput = capturedOutput();
        auto gas = ethanol(none.c_str());
        ASSERT_EQ(optimizeMmMolecule(gas.get()), 0);
        capturedOutput() = jobOutput;
        EXPECT_EQ(mol->options.postSolventModel & 7, c.model) << c.keywords;
        const int said =
            occurrences(capturedOutput(), "No solvation data") + occurrences(capturedOutput(), "missing");
        if (c.said >= 0) {
            EXPECT_EQ(said, c.said) << c.keywords << "\n" << capturedOutput();
        }
        EXPECT_EQ(occurrences(capturedOutput(), "Bond Stretch"), c.setUps) << c.keywords << "\n"
                                                                           << capturedOutput();
        EXPECT_NEAR(mol->energy, gas->energy, 1e-9) << c.keywords;
        if (c.said > 0) {
            EXPECT_EQ(mol->extraResult, 0.0) << c.keywords;
            EXPECT_TRUE(std::isnan(recordedSolvation(mol.get()))) << c.keywords;  // no made-up zero
        }

        // A second job on the same molecule keeps the user's model and says nothing more about it.
        capturedOutput().clear();
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
        EXPECT_EQ(mol->options.postSolventModel & 7, c.model) << c.keywords;
        if (c.said >= 0) {
            EXPECT_EQ(
                occurrences(capturedOutput(), "No solvation data") + occurrences(capturedOutput(), "missing"),
                0)
                << capturedOutput();
        }
    }
}

// Runs that the step leaves alone, and the status rule.
TEST_F(FinalSolvationTest, SkippedRunsAndStatus) {
    useParameters(true);
    struct Case {
        const char* keywords;
        int ffCode;       // 0: as the keywords say
        uint32_t flags2;  // ORed in
        uint32_t flags;   // ORed in
        uint32_t clear;   // cleared from flags
        int expectResult;
    };
    const Case kCases[] = {
        {"MMFF94 POSTSOLVENT=NONE PRINTLEV=1", 0, 0, 0, 0, 0},
        {"MMFF94 POSTSOLVENT=SM50R PRINTLEV=1", kFfMm4External, 0, 0, 0, 0},
        {"MMFF94 POSTSOLVENT=SM50R PRINTLEV=1", 129, kMm2TypeAtoms, kMmFfFallback, 0, 0},
        // Property-only: no solvation; logP is asked for only with EXTEND, and is not available here (no
        // logP library).
        {"MMFF94 POSTSOLVENT=SM50R PRINTLEV=1", 0, kMm2TypeAtoms, 0, kMmFfFallback, 0},
        {"MMFF94 POSTSOLVENT=SM50R PRINTLEV=1", 0, kMm2TypeAtoms, kMmFfFallback, 0, 0},
    };
    setCLogPLibraryPath("/nonexistent/libclogp.so");
    const std::string noLibrary =
        "Error opening '/nonexistent/libclogp.so': '/nonexistent/libclogp.so: cannot open shared object file: No "
        "such file or directory'\n";
    for (const Case& c : kCases) {
        auto mol = ethanol(c.keywords);
        if (c.ffCode) mol->options.forceFieldCode = c.ffCode;
        mol->flags2 |= c.flags2;
        mol->flags = (mol->flags & ~c.clear) | c.flags;
        mol->energy = -12.5;
        mol->extraResult = 3.0;
        capturedOutput().clear();
        int status = 0;
        EXPECT_EQ(runFinalSolvation(mol.get(), &status), c.expectResult) << c.keywords;
        EXPECT_EQ(status, 0);
        const bool logP = (c.flags2 & kMm2TypeAtoms) && (c.flags & kMmFfFallback) && c.ffCode == 0;
        EXPECT_EQ(capturedOutput(), logP ? noLibrary : "") << c.keywords;
        EXPECT_EQ(mol->energy, -12.5);
        EXPECT_EQ(mol->extraResult, 3.0);
        EXPECT_FALSE(mol->forceField) << c.keywords;
        EXPECT_EQ(runFinalSolvationStd(mol.get(), 13), 13);
    }

    // A status already set stays as it was.
    auto mol = ethanol("MMFF94 POSTSOLVENT=SASA_FG PRINTLEV=0");
    int status = 2;
    EXPECT_EQ(runFinalSolvation(mol.get(), &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_NE(mol->extraResult, 0.0);
    EXPECT_EQ(capturedOutput().find("Solvation energy"), std::string::npos);  // output level 0
    setCLogPLibraryPath(nullptr);
}

}  // namespace
}  // namespace zq::driver
