// The force-field set-up driver and the force-field choice: suite energies, fall-backs, reports,
// minimisation.
#include "mechanics/driver/ff_setup_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/tests/suite_run.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"

using zq::driver::setupMmForceField;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::kFfSetupTypingFailed;

namespace {

const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";

struct DriverRun {
    int status = -1;
    double energy = 0.0;
    int cycles = 0;
    int resultFlags = 0;
};

// One call of the driver over the molecule's own coordinates with the given cycle limit.
DriverRun runDriver(MmMolecule* mol, int cycleLimit, std::vector<double>* coords = nullptr) {
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    std::vector<double> g(x.size(), 0.0);
    DriverRun r;
    int nCons = mol->nConstraints, limit = cycleLimit, report = 1, extra = 0, charge = 0;
    double norm = 0.0;
    setupMmForceField(mol, x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr, &extra,
                      &r.cycles, &r.energy, &norm, &charge, &r.status, &r.resultFlags);
    if (coords) *coords = x;
    return r;
}

using zq::driver::fixture::preparedRun;

class FfSetupDriverTest : public ShippedMmffTest {};

// Every molecule of the MMFF94 suite through the set-up driver as a single point under LONGVDW: within
// 0.01 kcal/mol of the reference total, nearly all within 0.0001.
TEST_F(FfSetupDriverTest, SuiteSinglePointsMatchTheReference) {
    const auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    const auto want = zq::test::readOptimolTotals(kSuite + "MMFF94.energies");
    ASSERT_EQ(suite.size(), 761u);
    int within4 = 0, within2 = 0;
    std::ostringstream report;
    for (const auto& m : suite) {
        const auto it = want.find(m.name);
        ASSERT_NE(it, want.end()) << m.name;
        auto mol = preparedRun(m, "MMFF94 LONGVDW POSTSOLVENT=NONE");
        ASSERT_TRUE(mol) << m.name;
        const DriverRun r = runDriver(mol.get(), 0);
        ASSERT_EQ(r.status, 0) << m.name;
        const double diff = std::fabs(r.energy - it->second);
        within4 += diff <= 1e-4;
        within2 += diff <= 1e-2;
        if (diff > 1e-4) report << m.name << " off by " << diff << "\n";
    }
    EXPECT_EQ(within2, 761) << report.str();
    EXPECT_GE(within4, 755) << report.str();
    RecordProperty("within_0.0001", within4);
}

// DriverRun summary and ranges report of a new record; a refresh keeps the record and prints neither the
// ranges nor the point group again.
TEST_F(FfSetupDriverTest, SummaryLinesAndRefresh) {
    struct Case {
        const char* keywords;
        const char* runType;
    } cases[] = {{"MMFF94 POSTSOLVENT=NONE PRINTLEV=2", "    Single Point"},
                 {"OPT MMFF94 POSTSOLVENT=NONE PRINTLEV=2", "    Optimization"}};
    for (const Case& c : cases) {
        auto mol = preparedRun(zq::driver::fixture::distortedEthanol(), c.keywords);
        ASSERT_TRUE(mol) << c.keywords;
        capturing() = true;
        capturedText().clear();
        const DriverRun first = runDriver(mol.get(), 0);
        const std::string text = capturedText();
        EXPECT_EQ(first.status, 0) << c.keywords;
        EXPECT_NE(text.find(" Run Type            :" + std::string(c.runType) + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(" Method              :          MMFF94\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" Number of Atoms     :               9\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Ranges used in the Non-bonded calculation"), std::string::npos) << text;
        EXPECT_NE(text.find(" Point Group         :"), std::string::npos) << text;
        const MmForceField* record = mol->forceField.get();
        capturedText().clear();
        const DriverRun second = runDriver(mol.get(), 0);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(mol->forceField.get(), record);
        EXPECT_NEAR(second.energy, first.energy, 1e-9);
        EXPECT_EQ(capturedText().find("Ranges used"), std::string::npos);
        EXPECT_EQ(capturedText().find("Point Group"), std::string::npos);
        capturing() = false;
    }
}

// An optimisation ends at a minimum whose single-point energy is the reported final energy.
TEST_F(FfSetupDriverTest, OptimisationEndsAtItsFinalEnergy) {
    auto mol = preparedRun(zq::driver::fixture::distortedEthanol(), "OPT MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(mol);
    std::vector<double> x;
    const DriverRun opt = runDriver(mol.get(), 500, &x);
    EXPECT_EQ(opt.status, 0);
    EXPECT_GT(opt.cycles, 0);
    auto single = preparedRun(zq::driver::fixture::distortedEthanol(), "MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(single);
    std::copy(x.begin(), x.end(), single->coords.begin());
    const DriverRun sp = runDriver(single.get(), 0);
    ASSERT_EQ(sp.status, 0);
    EXPECT_NEAR(opt.energy, sp.energy, 1e-6);
    const DriverRun start =
        runDriver(preparedRun(zq::driver::fixture::distortedEthanol(), "MMFF94 POSTSOLVENT=NONE").get(), 0);
    EXPECT_LT(opt.energy, start.energy - 1.0);
}

// The typed set-up and the exported adapter over it give the same minimum, energy, cycles and status; the
// adapter writes an output only where the set-up reached it and takes null for any output.
TEST_F(FfSetupDriverTest, TypedSetUpAndExportedAdapterAgree) {
    constexpr double kUnset = -12345.0;
    // The keywords a user gives (default final solvation) and the same without solvation.
    for (const char* keywords : {"OPT MMFF94", "OPT MMFF94 POSTSOLVENT=NONE"})
        for (const int maxCycles : {0, 3, 500}) {
            SCOPED_TRACE(keywords);
            auto typed = preparedRun(zq::driver::fixture::distortedEthanol(), keywords);
            auto exported = preparedRun(zq::driver::fixture::distortedEthanol(), keywords);
            ASSERT_TRUE(typed && exported);
            std::vector<double> x(typed->coords.begin(), typed->coords.begin() + 3 * typed->nAtoms);
            std::vector<double> g(x.size(), 0.0);
            int cycles = 0;
            zq::driver::FfSetupRequest request;
            request.coords = x.data();
            request.gradient = g.data();
            request.maxCycles = maxCycles;
            request.reportControl = 1;
            request.cycleCount = &cycles;
            request.wantGradientNorm = true;
            const zq::driver::FfSetupResult r = zq::driver::setUpForceField(*typed, request);
            ASSERT_TRUE(r.energy && r.gradientNorm && r.totalCharge) << maxCycles;
            EXPECT_EQ(r.cycleCount, cycles);
            EXPECT_EQ(*r.totalCharge, 0);

            std::vector<double> y;
            const DriverRun d = runDriver(exported.get(), maxCycles, &y);
            EXPECT_EQ(static_cast<int>(r.status), d.status) << maxCycles;
            EXPECT_EQ(*r.energy, d.energy) << maxCycles;
            EXPECT_EQ(r.cycleCount, d.cycles) << maxCycles;
            EXPECT_EQ(r.resultFlags, d.resultFlags);
            EXPECT_EQ(x, y) << maxCycles;

            // A refresh from the same start: outputs the set-up does not reach (the charge of a record that
            // is not built again) stay unwritten, null outputs are taken, and both forms still agree.
            request.gradient = nullptr;
            request.cycleCount = nullptr;
            for (const bool nullOutputs : {false, true}) {
                std::vector<double> z1(x), z2(x);
                request.coords = z1.data();
                request.wantGradientNorm = !nullOutputs;
                const zq::driver::FfSetupResult again = zq::driver::setUpForceField(*typed, request);
                EXPECT_FALSE(again.totalCharge);
                EXPECT_EQ(static_cast<bool>(again.gradientNorm), !nullOutputs);
                double energy = kUnset, norm = kUnset;
                int nCons = 0, limit = maxCycles, report = 1, charge = -7, status = -1, flags = 0;
                const int answered =
                    nullOutputs ? setupMmForceField(exported.get(), z2.data(), nullptr, &nCons, &limit,
                                                    nullptr, nullptr, &report, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr)
                                : setupMmForceField(exported.get(), z2.data(), nullptr, &nCons, &limit,
                                                    nullptr, nullptr, &report, nullptr, nullptr, nullptr,
                                                    &energy, &norm, &charge, &status, &flags);
                EXPECT_EQ(answered, again.status) << maxCycles;
                EXPECT_EQ(z1, z2) << maxCycles;
                if (nullOutputs) continue;
                EXPECT_EQ(status, again.status);
                EXPECT_EQ(charge, -7);
                ASSERT_TRUE(again.energy && again.gradientNorm);
                EXPECT_EQ(energy, *again.energy);
                EXPECT_EQ(norm, *again.gradientNorm);
                EXPECT_EQ(flags, again.resultFlags);
            }
        }
    // No molecule: the typing status, and nothing but the status written.
    double energy = kUnset;
    int status = -1, flags = 0;
    EXPECT_EQ(setupMmForceField(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &energy, nullptr, nullptr, &status, &flags),
              kFfSetupTypingFailed);
    EXPECT_EQ(status, kFfSetupTypingFailed);
    EXPECT_EQ(energy, kUnset);
    EXPECT_EQ(flags, 0);
}

// Without a parameter file: a plain job gets 6 and the reason line and goes on living; an interactive job
// with fall-back permission tries SYBYL, which finds no parameter file either and falls back to the generic
// X force field; without permission it gets 6.
TEST_F(FfSetupDriverTest, MissingParameterFileFallBacks) {
    char folder[] = "/tmp/ffsetupXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    freeMmffStatics();
    setProgramRoot(folder);
    struct Case {
        const char* keywords;
        int status;
        int codeAfter;
        bool reason;
        bool notice;
    } cases[] = {{"MMFF94 POSTSOLVENT=NONE", 6, 10, true, false},
                 {"MMFF94 POSTSOLVENT=NONE BUILDER_PARENT", 0, 20, false, true},
                 {"MMFF94 POSTSOLVENT=NONE BUILDER_PARENT NOEXTEND", 6, 10, false, false}};
    for (const Case& c : cases) {
        auto mol = preparedRun(zq::driver::fixture::distortedEthanol(), c.keywords);
        ASSERT_TRUE(mol) << c.keywords;
        capturing() = true;
        capturedText().clear();
        const DriverRun r = runDriver(mol.get(), 0);
        capturing() = false;
        EXPECT_EQ(r.status, c.status) << c.keywords;
        // A failed creation is not refreshed later as if it were whole: the next run fails the same way.
        if (c.status != 0) {
            EXPECT_EQ(runDriver(mol.get(), 0).status, c.status) << c.keywords;
        }
        EXPECT_EQ(mol->options.forceFieldCode, c.codeAfter) << c.keywords;
        EXPECT_EQ(mol->exitReason, c.reason ? "Unable to find MMFF94 parameter file." : "") << c.keywords;
        EXPECT_EQ(capturedText().find("Fatal Error in determining Merck Atom types. Trying Sybyl\n") !=
                      std::string::npos,
                  c.notice)
            << capturedText();
        if (c.notice) {
            EXPECT_NE(capturedText().find("Trying X\n"), std::string::npos) << capturedText();
        }
    }
    freeMmffStatics();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    rmdir(folder);
}

// The SYBYL force field sets up from the shipped parameter file and keeps its code.
TEST_F(FfSetupDriverTest, SybylSetsUpFromTheShippedFile) {
    auto mol = preparedRun(zq::driver::fixture::distortedEthanol(), "SYBYL POSTSOLVENT=NONE PRINTLEV=2");
    ASSERT_TRUE(mol);
    capturing() = true;
    capturedText().clear();
    const DriverRun r = runDriver(mol.get(), 0);
    capturing() = false;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mol->options.forceFieldCode, 20);
    EXPECT_NE(capturedText().find(" Method              :           Sybyl\n"), std::string::npos)
        << capturedText();
}

}  // namespace
