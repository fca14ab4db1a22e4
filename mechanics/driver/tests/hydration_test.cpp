// Hydration free energies of the shipped solvation parameters: the SM50R and SM50RCHEAP models against
// FreeSolv's experimental values on MMFF94 geometries (tools/make_freesolv_geometries.py), the charges and
// element coverage of the SASA_CT section, and the SASA_FG section's areas against exact areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/final_solvation.h"
#include "mechanics/energy/exposed_area.h"
#include "mechanics/energy/solvation.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"

using zq::driver::setupMmForceField;
using zq::forcefield::freeMmffStatics;

namespace zq::driver {
namespace {

const std::string kFreeSolv = std::string(ZQ_TEST_DATA) + "/freesolv/";
constexpr double kProbe = 1.4;
constexpr double kKcalPerKjNm2 = 1.0 / 418.4;  // kJ/mol/nm^2 to kcal/mol/A^2

struct Experiment {
    int heavy = 0;
    double value = 0.0;  // kcal/mol
    std::string what;
};

std::map<std::string, Experiment> readExperiment() {
    std::map<std::string, Experiment> out;
    std::ifstream in(kFreeSolv + "freesolv_experiment.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string id;
        Experiment e;
        words >> id >> e.heavy >> e.value;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) e.what = line.substr(hash + 1);
        out[id] = e;
    }
    return out;
}

class HydrationTest : public ShippedMmffTest {
  protected:
    // Every test loads the parameter file for its own solvation section.
    void SetUp() override {
        ShippedMmffTest::SetUp();
        freeMmffStatics();
    }
    void TearDown() override { freeMmffStatics(); }

    // A molecule set up through the set-up driver (single point, no optimisation).
    static std::shared_ptr<MmMolecule> setUp(const zq::test::SuiteMolecule& m, const std::string& keywords) {
        int status = 0;
        auto mol = zq::test::buildSuiteMolecule(m, keywords, status);
        EXPECT_TRUE(mol && status == 0) << m.name;
        if (!mol) return nullptr;
        std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
        int nCons = 0, limit = 0, report = 1, extra = 0, cycles = 0, charge = 0, flags = 0;
        double energy = 0.0;
        setupMmForceField(mol.get(), x.data(), nullptr, &nCons, &limit, nullptr, nullptr, &report, nullptr,
                          &extra, &cycles, &energy, nullptr, &charge, &status, &flags);
        EXPECT_EQ(status, 0) << m.name;
        return mol;
    }

    // The final solvation pass of a job: the solvation energy (kcal/mol), NaN when none was computed. The
    // gas-phase energy is that of a run without a final model, and comes out of the pass as it went in.
    static double hydration(const zq::test::SuiteMolecule& m, const char* model) {
        auto plain = setUp(m, "NOOPT MMFF94 DEFUNITS=KCAL PRINTLEV=0 POSTSOLVENT=NONE");
        auto mol = setUp(m, std::string("NOOPT MMFF94 DEFUNITS=KCAL PRINTLEV=0 POSTSOLVENT=") + model);
        if (!mol || !plain) return std::nan("");
        const double gas = mol->forceField->energy[kETotal];
        EXPECT_EQ(gas, plain->forceField->energy[kETotal]) << m.name;
        int status = 0;
        runFinalSolvation(mol.get(), &status);
        EXPECT_EQ(status, 0) << m.name;
        EXPECT_NEAR(mol->forceField->energy[kETotal], gas, 1e-8 * (1.0 + std::fabs(gas))) << m.name;
        if (!mol->forceField || mol->forceField->solvAtomParams.empty()) return std::nan("");
        return mol->extraResult;
    }
};

zq::test::SuiteMolecule molecule(const std::string& name, std::vector<int> element, std::vector<double> xyz,
                                 const std::vector<std::array<int, 3>>& bonds, int charge = 0) {
    zq::test::SuiteMolecule m;
    m.name = name;
    m.element = std::move(element);
    m.xyz = std::move(xyz);
    for (const auto& b : bonds) {
        m.bondA.push_back(b[0]);
        m.bondB.push_back(b[1]);
        m.bondOrder.push_back(b[2]);
    }
    m.charge = charge;
    return m;
}

// SM50R against experiment, and SM50RCHEAP against SM50R. CI runs every eighth molecule of the set; with
// ZQ_SOLV_FULL_SET=1 all of them, against the acceptance figures (mean unsigned errors of at most 0.7
// kcal/mol over the molecules of at most six heavy atoms and 1.2 over all; 0.65 and 1.08 measured), and
// the ten largest errors are printed.
TEST_F(HydrationTest, FreeSolvHydrationEnergies) {
    const auto suite = zq::test::readSuiteSdf(kFreeSolv + "freesolv_mmff94.sdf.gz");
    const auto experiment = readExperiment();
    ASSERT_EQ(suite.size(), 616u);
    ASSERT_EQ(experiment.size(), suite.size());
    const char* env = std::getenv("ZQ_SOLV_FULL_SET");
    const bool full = env && std::string(env) == "1";
    const size_t step = full ? 1 : 8;
    struct Row {
        std::string id;
        double error, cheapDiff;
    };
    std::vector<Row> rows;
    double smallSum = 0.0, allSum = 0.0, cheapSum = 0.0;
    int small = 0;
    for (size_t k = 0; k < suite.size(); k += step) {
        const auto& m = suite[k];
        const Experiment& e = experiment.at(m.name);
        const double full50r = hydration(m, "SM50R");
        const double cheap = hydration(m, "SM50RCHEAP");
        ASSERT_TRUE(std::isfinite(full50r) && std::isfinite(cheap)) << m.name << e.what;
        const double error = full50r - e.value;
        rows.push_back({m.name, error, cheap - full50r});
        allSum += std::fabs(error);
        cheapSum += std::fabs(cheap - full50r);
        if (e.heavy <= 6) {
            smallSum += std::fabs(error);
            ++small;
        }
    }
    const double n = static_cast<double>(rows.size());
    const double smallMue = smallSum / small, allMue = allSum / n, cheapMue = cheapSum / n;
    // The CI subset is smaller and noisier than the whole set: its bounds are wider.
    EXPECT_LE(smallMue, full ? 0.7 : 1.0);
    EXPECT_LE(allMue, 1.2);
    EXPECT_LE(cheapMue, 0.5);
    if (full) {
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return std::fabs(a.error) > std::fabs(b.error); });
        std::printf(
            "SM50R: %d molecules of <= 6 heavy atoms MUE %.3f, all %zu MUE %.3f; SM50RCHEAP - SM50R %.3f\n",
            small, smallMue, rows.size(), allMue, cheapMue);
        for (size_t k = 0; k < 10 && k < rows.size(); ++k)
            std::printf("  %-16s %+7.2f %s\n", rows[k].id.c_str(), rows[k].error,
                        experiment.at(rows[k].id).what.c_str());
    }
}

// The charge column follows the formal charges: an ammonium charge sits on its hydrogens, a carboxylate's
// on its oxygens, a nitro group carries none. Ions get a Born radius and a negative polarisation energy.
TEST_F(HydrationTest, SolvationChargesFollowFormalCharges) {
    const auto methylammonium = molecule(
        "methylammonium", {6, 7, 1, 1, 1, 1, 1, 1},
        {-0.749, 0.079,  -0.014, 0.718, -0.076, 0.013, -1.145, -0.620, -0.753, -0.970, 1.111, -0.291,
         -1.127, -0.149, 0.984,  0.989, -1.034, 0.270, 1.150,  0.561,  0.696,  1.134,  0.127, -0.905},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}, {2, 7, 1}, {2, 8, 1}}, 1);
    const auto acetate =
        molecule("acetate", {6, 6, 8, 8, 1, 1, 1},
                 {-0.639, -0.053, 0.0,   0.876, 0.067,  0.0,    1.502,  -1.017, -0.157, 1.313, 1.241,
                  0.157,  -1.039, 0.305, 0.953, -0.956, -1.091, -0.141, -1.058, 0.549,  -0.811},
                 {{1, 2, 1}, {2, 3, 2}, {2, 4, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}}, -1);
    const auto suite = zq::test::readSuiteSdf(kFreeSolv + "freesolv_mmff94.sdf.gz");
    const auto nitro = std::find_if(suite.begin(), suite.end(), [](const auto& m) {
        return m.name == "mobley_1952272";  // nitromethane
    });
    ASSERT_NE(nitro, suite.end());
    struct Case {
        const zq::test::SuiteMolecule* m;
        std::vector<double> charges;  // slot 8 per atom
    };
    const double third = 1.0 / 3.0;
    const Case kCases[] = {
        {&methylammonium, {0, 0, 0, 0, 0, third, third, third}},
        {&acetate, {0, 0, -0.5, -0.5, 0, 0, 0}},
        {&*nitro, std::vector<double>(nitro->element.size(), 0.0)},
    };
    for (const Case& c : kCases) {
        auto mol = setUp(*c.m, "NOOPT MMFF94 DEFUNITS=KCAL PRINTLEV=1 POSTSOLVENT=SM50R");
        ASSERT_TRUE(mol && mol->forceField);
        const MmForceField& ff = *mol->forceField;
        ASSERT_EQ(ff.solvAtomParams.size(), 10 * c.charges.size()) << c.m->name;
        for (size_t a = 0; a < c.charges.size(); ++a) {
            EXPECT_NEAR(ff.solvAtomParams[10 * a + zq::energy::kSolvCharge], c.charges[a], 1e-12)
                << c.m->name << " atom " << a + 1;
            // Anionic oxygens take the ionic Coulomb radius of their per-type row.
            if (mol->atomicNumber[a] == 8) {
                EXPECT_EQ(ff.solvAtomParams[10 * a + zq::energy::kSolvCoulombRadius],
                          c.charges[a] < 0 ? 1.70 : 1.52)
                    << c.m->name << " atom " << a + 1;
            }
        }
        capturing() = true;
        capturedText().clear();
        int status = 0;
        runFinalSolvation(mol.get(), &status);
        capturing() = false;
        EXPECT_EQ(capturedText().find("Unparameterized"), std::string::npos) << capturedText();
        const double energy = mol->extraResult;
        if (c.m->charge != 0) {
            // The Born term of a unit charge dominates: tens of kcal/mol, negative.
            EXPECT_LT(energy, -40.0) << c.m->name;
            EXPECT_GT(energy, -120.0) << c.m->name;
        } else {
            EXPECT_NEAR(energy, -4.02, 2.0) << c.m->name;  // experiment
        }
    }
}

// Elements: SASA_CT covers H, C, N, O, F, S, Cl, Br; SASA_FG also P and I. Iodomethane has no SM50R value:
// the set-up says so and the job prints no solvation energy; under SASA_FG it has one.
TEST_F(HydrationTest, ElementsWithoutPublishedValuesStayOut) {
    const auto iodomethane = molecule("iodomethane", {6, 53, 1, 1, 1},
                                      {-0.186, -0.004, -0.004, 1.925, 0.040, 0.045, -0.548, -0.802, -0.659,
                                       -0.600, -0.176, 0.994, -0.591, 0.942, -0.375},
                                      {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
    capturing() = true;
    EXPECT_TRUE(std::isnan(hydration(iodomethane, "SM50R")));
    capturing() = false;
    EXPECT_NE(capturedText().find("  Unparameterized atoms in solvation model.\n"), std::string::npos)
        << capturedText();
    EXPECT_NE(capturedText().find("  ...Solvation calculation ignored.\n"), std::string::npos)
        << capturedText();

    freeMmffStatics();
    capturing() = true;
    capturedText().clear();
    const double fg = hydration(iodomethane, "SASA_FG");
    capturing() = false;
    EXPECT_TRUE(std::isfinite(fg)) << capturedText();
    EXPECT_EQ(capturedText().find("Unparameterized"), std::string::npos) << capturedText();
}

// The record holds the per-atom table of one section: a run model and a final model of different sections
// never compute with the other's values (the final pass is skipped with a message; the molecule keeps the
// user's choice). The process-wide tables
// hold both sections, whichever model loaded them.
TEST_F(HydrationTest, SolventModelsOfTheOtherSectionAreRefused) {
    const auto suite = zq::test::readSuiteSdf(kFreeSolv + "freesolv_mmff94.sdf.gz");
    const auto ethanol =
        *std::find_if(suite.begin(), suite.end(), [](const auto& m) { return m.name == "mobley_2310185"; });
    const double sm50r = hydration(ethanol, "SM50R");
    ASSERT_NEAR(sm50r, -5.0, 1.0);  // experiment -5.0
    freeMmffStatics();
    const double fg = hydration(ethanol, "SASA_FG");
    ASSERT_TRUE(std::isfinite(fg));
    struct Case {
        const char* keywords;
        const char* message;
        double energy;  // NaN: no final solvation
    };
    const double none = std::nan("");
    const Case kCases[] = {
        {"SOLVENT=SASA_FG POSTSOLVENT=SM50R",
         "Final solvation with SM50R needs other parameters than SASA_FG: final solvation ignored.\n", none},
        {"SOLVENT=SM50R POSTSOLVENT=SASA_FG",
         "Final solvation with SASA_FG needs other parameters than SM50R: final solvation ignored.\n", none},
        {"SOLVENT=SASA_FG POSTSOLVENT=SASA_FG", "", fg},
        {"SOLVENT=SM50RCHEAP POSTSOLVENT=SM50R", "", sm50r},
    };
    for (const Case& c : kCases) {
        freeMmffStatics();
        capturing() = true;
        capturedText().clear();
        auto mol = setUp(ethanol, std::string("NOOPT MMFF94 DEFUNITS=KCAL PRINTLEV=1 ") + c.keywords);
        ASSERT_TRUE(mol);
        int status = 0;
        runFinalSolvation(mol.get(), &status);
        capturing() = false;
        if (*c.message) {
            EXPECT_NE(capturedText().find(c.message), std::string::npos) << c.keywords << capturedText();
            EXPECT_EQ(capturedText().find("Solvation energy"), std::string::npos) << c.keywords;
            EXPECT_NE(mol->options.postSolventModel & 7, 0) << c.keywords;
        } else {
            EXPECT_NEAR(mol->extraResult, c.energy, 1e-9) << c.keywords << capturedText();
        }
    }
    // The tables of the process hold both sections: loaded for one model, they serve the other one too.
    freeMmffStatics();
    EXPECT_NEAR(hydration(ethanol, "SM50R"), sm50r, 1e-9);
    EXPECT_NEAR(hydration(ethanol, "SASA_FG"), fg, 1e-9);
    freeMmffStatics();
    hydration(ethanol, "SASA_FG");
    EXPECT_NEAR(hydration(ethanol, "SM50R"), sm50r, 1e-9);
}

// SASA_FG: per-atom pairwise areas of small molecules against the exact accessible areas (probe 1.4), and
// the energy from the section's surface tensions (carbon +5, nitrogen and oxygen -25 kJ/mol/nm^2, others
// 0). Hydrogens on carbon take no part (united atoms).
TEST_F(HydrationTest, SasaFgAreasOfSmallMolecules) {
    const auto suite = zq::test::readSuiteSdf(kFreeSolv + "freesolv_mmff94.sdf.gz");
    // totalTol: the measured relative difference of the molecular areas, rounded up (the method's own
    // error; 0.3516 for all but bonded neighbours, which on the whole FreeSolv set leaves the mean molecular
    // area 1 % short of the exact one, tools/fit_sm50r_pairwise.py).
    struct Case {
        const char* id;
        const char* what;
        double totalTol;
    };
    const Case kCases[] = {
        {"mobley_1636752", "methanol", 0.08},    {"mobley_2310185", "ethanol", 0.08},
        {"mobley_3867265", "acetone", 0.04},     {"mobley_8048190", "acetamide", 0.13},
        {"mobley_2996632", "chloroform", 0.17},  {"mobley_3053621", "benzene", 0.06},
        {"mobley_6714389", "methanamine", 0.04}, {"mobley_525934", "methanethiol", 0.07},
        {"mobley_994483", "bromoethane", 0.11},
    };
    // Set ZQ_SASA_TABLE=1 to print the table: atom, element, MMFF94 type, pairwise and exact area.
    const bool print = std::getenv("ZQ_SASA_TABLE") != nullptr;
    for (const Case& c : kCases) {
        const auto it =
            std::find_if(suite.begin(), suite.end(), [&](const auto& m) { return m.name == c.id; });
        ASSERT_NE(it, suite.end()) << c.what;
        auto mol = setUp(*it, "NOOPT MMFF94 DEFUNITS=KCAL PRINTLEV=0 POSTSOLVENT=NONE SOLVENT=SASA_FG");
        ASSERT_TRUE(mol && mol->forceField);
        MmForceField& ff = *mol->forceField;
        const int n = mol->nAtoms;
        ASSERT_EQ(ff.solvAtomParams.size(), static_cast<size_t>(10 * n)) << c.what;
        const double* x = mol->coords.data();
        std::vector<double> radii(n);
        for (int a = 0; a < n; ++a) {
            const double r = ff.solvAtomParams[10 * a + zq::energy::kSolvRadius];
            radii[a] = r > 0.0 ? r + kProbe : 0.0;
        }
        double pairTotal = 0.0, exactTotal = 0.0, exactEnergy = 0.0, pairEnergy = 0.0;
        for (int a = 0; a < n; ++a) {
            const double* v = &ff.solvAtomParams[10 * a];
            const int el = mol->atomicNumber[a];
            const double sigma = el == 6                ? 5.0 * kKcalPerKjNm2
                                 : (el == 7 || el == 8) ? -25.0 * kKcalPerKjNm2
                                                        : 0.0;
            EXPECT_NEAR(v[zq::energy::kSolvSigma], sigma, 1e-15) << c.what << " atom " << a + 1;
            if (el == 1 && ff.atomType[a] == 5) {
                EXPECT_EQ(v[zq::energy::kSolvRadius], 0.0) << c.what;
            }
            if (!(v[zq::energy::kSolvRadius] > 0.0)) continue;
            // This atom's pairwise area: the kernel with a unit surface tension on it alone.
            std::vector<double> one(ff.solvAtomParams);
            for (int b = 0; b < n; ++b) one[10 * b + zq::energy::kSolvSigma] = b == a ? 1.0 : 0.0;
            double area = 0.0;
            zq::energy::calcSolvationSasaFG(n, x, one.data(), 0, 0, &area, nullptr, nullptr, &ff);
            std::vector<double> others(radii);
            others[a] = 0.0;
            double r = radii[a];
            const double exact =
                static_cast<double>(zq::energy::sphereExposedArea(x, n, 3, others.data(), r, x + 3 * a)) *
                radii[a] * radii[a];
            // Per atom the pairwise method is an approximation: within a fifth of the sphere's area.
            EXPECT_NEAR(area, exact, 0.2 * 4.0 * M_PI * radii[a] * radii[a]) << c.what << " atom " << a + 1;
            if (print)
                std::printf("%-12s %3d %2d %3d %8.3f %8.3f %+6.1f%%\n", c.what, a + 1, el, ff.atomType[a],
                            area, exact, 100.0 * (area / exact - 1.0));
            pairTotal += area;
            exactTotal += exact;
            pairEnergy += sigma * area;
            exactEnergy += sigma * exact;
        }
        if (print)
            std::printf("%-12s total %8.3f %8.3f %+6.1f%%  energy %8.4f %8.4f\n", c.what, pairTotal,
                        exactTotal, 100.0 * (pairTotal / exactTotal - 1.0), pairEnergy, exactEnergy);
        EXPECT_NEAR(pairTotal / exactTotal, 1.0, c.totalTol) << c.what;
        double energy = 0.0;
        zq::energy::calcSolvationSasaFG(n, x, ff.solvAtomParams.data(), 0, 0, &energy, nullptr, nullptr, &ff);
        EXPECT_NEAR(energy, pairEnergy, 1e-10) << c.what;
        // Energies from the exact areas differ by at most about half a kcal/mol (methanamine's nitrogen).
        EXPECT_NEAR(energy, exactEnergy, 0.55) << c.what;
    }
}

}  // namespace
}  // namespace zq::driver
