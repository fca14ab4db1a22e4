// Constant-energy runs of MMFF94 water against a velocity Verlet of the test's own over the engine's energy and
// gradient: the engine's steps change the velocities by nothing but the forces, its forces are the derivatives of
// the energy it reports, and the total of its step table is the kinetic energy of the whole-step velocities plus
// that energy. What energy such a run still loses is then the integrator's own error (mechanics/dynamics/README.md).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/tests/dyn_run_support.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"

namespace zq::dynamics {
namespace {

// The test's own units: a gradient of 1 kcal/mol/Å on 1 u is an acceleration of 418.4 Å/ps², and ½ m v² in
// u·Å²/ps² is 10 J/mol, 10 / 4184 kcal/mol.
constexpr double kAccelPerGradient = 418.4;
constexpr double kKcalPerMv2 = 0.5 * 10.0 / 4184.0;
// The most abundant isotopes (16O, 1H), the masses a dynamics run takes.
constexpr double kMassO = 15.99491462, kMassH = 1.007825032;

// The waters of water216.cur (the 6 x 6 x 6 lattice) whose oxygen lies within `radius` of the origin, or all of
// them, as a job with `keywords`.
std::string waters(const std::string& keywords, double radius) {
    std::istringstream in(zq::test::readFile(kData + "water216.cur"));
    std::string line;
    std::vector<std::string> rows;
    for (int k = 0; std::getline(in, line) && line != "END"; ++k)
        if (k >= 3) rows.push_back(line);
    std::string atoms, bonds;
    int kept = 0;
    for (size_t w = 0; w + 2 < rows.size(); w += 3) {
        std::istringstream o(rows[w]);
        std::string element;
        double x = 0, y = 0, z = 0;
        o >> element >> x >> y >> z;
        if (std::sqrt(x * x + y * y + z * z) > radius) continue;
        atoms += rows[w] + "\n" + rows[w + 1] + "\n" + rows[w + 2] + "\n";
        const int first = 3 * kept++ + 1;
        bonds += std::to_string(first) + " " + std::to_string(first + 1) + " 1\n" + std::to_string(first) + " " +
                 std::to_string(first + 2) + " 1\n";
    }
    return keywords + "\nwaters\n\n" + atoms + "END\nBONDS\n" + bonds + "END\n";
}

double energyAndGradient(MmMolecule* mol, std::vector<double> x, std::vector<double>* g) {
    double e[kFfEnergyTerms] = {};
    g->assign(x.size(), 0.0);
    int word = kWordGradient, status = 0;
    EXPECT_EQ(zq::energy::calcG(static_cast<int>(x.size()), x.data(), e, g->data(), nullptr, nullptr, nullptr, &word, &status,
                      mol->forceField.get()), zq::energy::kCalcOk);
    return e[0];
}

struct Case {
    const char* name;
    std::string job;
    int steps;
};

class WaterNveTest : public DynRunTest {};

TEST_F(WaterNveTest, StepsAreVelocityVerletOnTheReportedEnergy) {
    const Case cases[] = {
        // The keywords of the reported run, and the defaults, whose pairs change class and reach the van der
        // Waals tail.
        {"cluster LONGVDW", waters("DYNAMICS MMFF94 NVE LONGVDW TIME_STEP=1 DEFUNITS=KCAL", 6.5), 200},
        {"cluster", waters("DYNAMICS MMFF94 NVE TIME_STEP=1 DEFUNITS=KCAL", 6.5), 200},
        {"box", waters("DYNAMICS MMFF94 NVE TIME_STEP=1 PBC USE_MASA_NB CUBE=18.6310 VDW=7.5 VDW2=9.0 DEFUNITS=KCAL",
                       100.0),
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's run and the reference start alike: the same job, seed and set-up with its first step.
        auto engine = readJobText(c.job);
        auto own = readJobText(c.job);
        ASSERT_TRUE(engine && own);
        for (MmMolecule* mol : {engine.get(), own.get()}) {
            ASSERT_EQ(zq::driver::checkRun(mol), 0);
            mol->maxCycles = 0;
            std::srand(7);
            clearGaussianCache();
            ASSERT_EQ(doDynamics(mol), 0);
        }
        const int n = engine->nAtoms;
        const size_t n3 = 3 * static_cast<size_t>(n);
        std::vector<double> mass(n);
        for (int a = 0; a < n; ++a) {
            mass[a] = a % 3 == 0 ? kMassO : kMassH;
            ASSERT_NEAR(engine->atomMasses[a], mass[a], 1e-9) << "atom " << a;
        }
        std::vector<double> x(own->coords.begin(), own->coords.begin() + n3);
        std::vector<double> v(own->dynamics.velocities.begin(), own->dynamics.velocities.begin() + n3);
        for (size_t i = 0; i < n3; ++i) {
            ASSERT_EQ(x[i], engine->coords[i]);
            ASSERT_EQ(v[i], engine->dynamics.velocities[i]);
        }
        const double dt = engine->options.timeStep;
        // The recipes start with four quarter steps, the set-up's run made the first; the list mode has none.
        const int quarterSteps = (engine->flags2 & kListMode) ? 0 : 3;

        std::vector<double> g, engineTotal, ownTotal;
        double e = energyAndGradient(own.get(), x, &g);
        double lastTotal = 0.0;
        for (int k = 0; k < c.steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(engine.get(), 300.0, 0.0, 0.0, &engine->boxX, &engine->boxY, &engine->boxZ, -1),
                      0);
            // The total as the step table gives it.
            printDynamicsStep(engine.get(), false, engine->stepCounter, engine->coords.data(),
                              engine->dynamics.velocities.data(), engine->atomMasses.data(),
                              engine->dynamics.basePotentialEnergy, &lastTotal, nullptr);
            engineTotal.push_back(lastTotal);

            const double h = k < quarterSteps ? 0.25 * dt : dt;
            for (size_t i = 0; i < n3; ++i) {
                v[i] -= 0.5 * h * kAccelPerGradient * g[i] / mass[i / 3];
                x[i] += h * v[i];
            }
            e = energyAndGradient(own.get(), x, &g);
            double ke = 0.0;
            for (size_t i = 0; i < n3; ++i) {
                v[i] -= 0.5 * h * kAccelPerGradient * g[i] / mass[i / 3];
                ke += kKcalPerMv2 * mass[i / 3] * v[i] * v[i];
            }
            ownTotal.push_back(ke + e - own->dynamics.basePotentialEnergy);
            ASSERT_NEAR(engineTotal.back(), ownTotal.back(), 1e-6 * (1.0 + std::fabs(ownTotal.back())))
                << "step " << k;
        }
        const double engineDrift = slopePerNs(engineTotal, dt), ownDrift = slopePerNs(ownTotal, dt);
        std::printf("%s: drift %.3f kcal/mol/ns, own velocity Verlet %.3f, over %d steps of %g fs\n", c.name,
                    engineDrift, ownDrift, c.steps, 1e3 * dt);
        EXPECT_NEAR(engineDrift, ownDrift, 1e-3 * (1.0 + std::fabs(ownDrift)));

        // The forces both runs took are the derivatives of the energy: five-point differences along random
        // directions and along every axis of the first three waters, at the end of the run.
        std::srand(11);
        auto along = [&](const std::vector<double>& u, double s) {
            std::vector<double> y = x;
            for (size_t i = 0; i < n3; ++i) y[i] += s * u[i];
            std::vector<double> unused;
            return energyAndGradient(own.get(), y, &unused);
        };
        auto check = [&](const std::vector<double>& u, const std::string& what) {
            double slope = 0.0;
            for (size_t i = 0; i < n3; ++i) slope += g[i] * u[i];
            const double s = 1e-4;
            const double fd = (8.0 * (along(u, s) - along(u, -s)) - (along(u, 2 * s) - along(u, -2 * s))) / (12.0 * s);
            EXPECT_NEAR(slope, fd, 2e-6 * (1.0 + std::fabs(fd))) << what;
        };
        e = energyAndGradient(own.get(), x, &g);
        for (int d = 0; d < 3; ++d) {
            std::vector<double> u(n3);
            double norm = 0.0;
            for (double& ui : u) {
                ui = std::rand() / static_cast<double>(RAND_MAX) - 0.5;
                norm += ui * ui;
            }
            for (double& ui : u) ui /= std::sqrt(norm);
            check(u, "direction " + std::to_string(d));
        }
        for (size_t i = 0; i < 27; ++i) {
            std::vector<double> u(n3, 0.0);
            u[i] = 1.0;
            check(u, "coordinate " + std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace zq::dynamics
