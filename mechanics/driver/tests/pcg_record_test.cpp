// Tests of the PCG minimiser's records side: the force-field record's energy code as its objective, the
// coordinate-class moves, the run services, the reports in the job output, checkpoints and the builder's
// view.
#include "mechanics/driver/pcg_record.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/minimisers/tests/pcg_test_objectives.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/archive.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace zq::driver {
namespace {

using zq::minimisers::kPcgSolverError;
using zq::minimisers::kPcgStopRequest;
using zq::minimisers::PcgObjective;
using zq::minimisers::pcgtest::bandPattern;
using zq::minimisers::pcgtest::DenseObjective;
using zq::minimisers::pcgtest::largestAtomGradient;
using zq::minimisers::pcgtest::rosenbrock;
using zq::minimisers::pcgtest::RunResult;

constexpr uint32_t kRigidGroups = 0x2000;

// A minimisation over the records: settings read from them, the context behind them.
RunResult minimise(PcgObjective& obj, MmForceField& ff, std::vector<double> x, int maxCycles, double tolG,
                   int storeSize = 1000, int startCycle = 0, int stepMode = 3, MmMolecule* mol = nullptr) {
    RecordPcgContext context(mol, &ff);
    zq::minimisers::PcgSettings settings = pcgSettings(mol, ff);
    return zq::minimisers::pcgtest::runPcg(obj, context, settings, std::move(x), maxCycles, tolG, storeSize,
                                           startCycle, stepMode);
}

// Harmonic springs between atoms of a random rigid framework, through the force-field record's own energy,
// Hessian product and sparse pattern.
TEST(PcgMinimize, SpringNetworksThroughTheEnergyCode) {
    struct Case {
        int atoms;
        unsigned seed;
        double shake;
        bool tinyStore;  // the sparse store starts far too small and is enlarged once
    } cases[] = {{4, 1, 0.2, false}, {12, 2, 0.3, false}, {40, 3, 0.25, false}, {40, 3, 0.25, true}};
    for (const Case& c : cases) {
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<double> pos(0.0, 4.0), shake(-c.shake, c.shake);
        const int n = c.atoms;
        std::vector<double> ref(3 * n);
        for (double& v : ref) v = pos(gen) * std::cbrt(n / 4.0);
        auto ff = std::make_unique<MmForceField>();
        ff->nAtoms = n;
        ff->nCoords = 3 * n;
        ff->pcgPatternLevel = 5;
        ff->pcgClassLimit = 7;
        ff->molFlags = kMmNoSymmetry;
        // Each atom tied to its six nearest neighbours (and all pairs for tiny frameworks): a rigid network.
        for (int i = 0; i < n; ++i) {
            std::vector<std::pair<double, int>> near;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k)
                    d2 += (ref[3 * i + k] - ref[3 * j + k]) * (ref[3 * i + k] - ref[3 * j + k]);
                near.emplace_back(d2, j);
            }
            std::sort(near.begin(), near.end());
            for (int k = 0; k < std::min(6, n - 1); ++k) {
                const int a = std::min(i, near[k].second), b = std::max(i, near[k].second);
                bool have = false;
                for (size_t t = 0; t < ff->bondAtoms.size(); t += 2)
                    have = have || (ff->bondAtoms[t] == a && ff->bondAtoms[t + 1] == b);
                if (have) continue;
                ff->bondAtoms.insert(ff->bondAtoms.end(), {a, b});
                ff->bondK.push_back(2.0 + (a + b) % 3);
                ff->bondR0.push_back(std::sqrt(near[k].first));
            }
        }
        ff->nHarmBondTerms = static_cast<int>(ff->bondK.size());
        ff->termGeom.assign(2 * ff->bondK.size(), 0.0);
        for (auto& s : ff->pairSets) zq::molecule::initAtomPairSet(s, n, 4);
        ASSERT_EQ(zq::energy::buildPcgHessianPattern(ff.get()), 0);
        const int store = zq::energy::sizePcgHessian(ff.get());
        std::vector<double> x = ref;
        for (double& v : x) v += shake(gen);

        ForceFieldObjective obj(ff.get());
        const double tolG = 1e-3;
        RunResult r = minimise(obj, *ff, x, 300, tolG, c.tinyStore ? 1 : store);
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_LT(largestAtomGradient(3 * n, r.g.data()), tolG) << n;
        EXPECT_LT(r.energy, 1e-6) << n;
        // The framework comes back up to a rigid motion: every spring at its rest length.
        for (size_t t = 0; t < ff->bondK.size(); ++t) {
            const int a = ff->bondAtoms[2 * t], b = ff->bondAtoms[2 * t + 1];
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k)
                d2 += (r.x[3 * a + k] - r.x[3 * b + k]) * (r.x[3 * a + k] - r.x[3 * b + k]);
            EXPECT_NEAR(std::sqrt(d2), ff->bondR0[t], 1e-4);
        }
    }
}

TEST(PcgMinimize, StopRequestAndRefusals) {
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto rosen = [&] {
        return DenseObjective(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); },
            zq::minimisers::pcgtest::densePattern(n));
    };
    // A stop request ends the call before the first line search: x untouched, status 1.
    {
        zq::molecule::PcgRunServices services;
        services.softKill = [] { return 1; };
        zq::molecule::setPcgRunServices(services);
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5);
        zq::molecule::setPcgRunServices(zq::molecule::PcgRunServices{});
        EXPECT_EQ(r.status, kPcgStopRequest);
        EXPECT_EQ(r.x, rStart);
        EXPECT_EQ(r.energy, -12345.0) << "the energy is not written";
    }
    // Rigid-group coordinates cannot be moved: the run is refused.
    {
        MmForceField rigid;
        rigid.nReduced = n;
        rigid.coordClass = {0, 0, 0, 2, 1, 0, 3, 2, 0, 0, 3, 0};
        auto obj = rosen();
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, rigid, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, kPcgSolverError);
        EXPECT_NE(capture.text().find("rigid-group"), std::string::npos);
        EXPECT_EQ(obj.evaluations, 0);
    }
}

// A methyl-like fragment as the reduced coordinates list it: the two terminal atoms first (entries 0 and 1,
// atoms 1 and 2, both bound to atom 0), then their parent (entry 2, atom 0). Entry and atom numbers
// differ, as in every real molecule with terminal atoms.
MmForceField boundFragment() {
    MmForceField ff;
    ff.nAtoms = 3;
    ff.nReduced = 9;
    ff.coordClass = {-1, 1, 2, -1, 2, 2, 0, 0, -1};
    ff.atomCoordClass = {1, -4, 2, 2, 0, 0, 2, 0, 1};
    return ff;
}

TEST(PcgMoves, BoundAtomsMoveStraightAndTheSlopeIsTheSlopeOfTheirPath) {
    // Bound atoms used to be moved on arcs about another atom (their link read as an atom number), and the
    // slope the line search saw was not the slope of the path: searches from rough starts failed.
    const MmForceField ff = boundFragment();
    const double x0[9] = {1.0, 0.1, 0.0, -0.4, 0.9, 0.2, 0.0, 0.0, 0.0};
    const double p[9] = {0.3, -0.2, 0.5, 0.1, 0.4, -0.3, 0.05, 0.02, -0.1};
    const double g[9] = {1.5, -2.0, 0.3, 0.7, 0.2, -1.1, -0.4, 0.9, 0.6};
    double gp = 0.0;
    for (int i = 0; i < 9; ++i) gp += g[i] * p[i];
    for (double alpha : {0.01, 0.5, 2.0}) {
        double x[9];
        moveAtomsAlongStep(9, x, x0, alpha, p, &ff);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], x0[i] + alpha * p[i], 1e-15) << alpha << " " << i;
        EXPECT_NEAR(calgdp(9, g, p, x0, x, &ff), gp, 1e-14) << alpha;
    }
}

TEST(PcgMoves, FollowingBoundAtomRotatesAboutItsOwnParent) {
    // The following moves (NEW_ZMAT) rotate a bound atom whose parent stays put at a fixed distance from
    // that parent (entry 2), not from the other bound atom.
    const MmForceField ff = boundFragment();
    const double x0[9] = {1.5, 0.0, 0.0, -0.5, 1.4, 0.0, 0.0, 0.0, 0.0};
    const double p[9] = {0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (double alpha : {0.01, 0.3, 1.0, 5.0}) {
        double x[9];
        moveAtomsAlongStepFollow(9, x, x0, alpha, p, &ff);
        EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 1.5, 1e-12) << alpha;
        EXPECT_LE(std::atan2(x[1], x[0]), 1.4 + 1e-12) << alpha;
        EXPECT_GT(x[1], 0.0);
    }
}

// The run's print level is the minimiser's, the default level 1 included.
TEST(PcgMinimize, TableLevelIsTheRunsLevel) {
    for (int level = 0; level <= 7; ++level) {
        MmForceField ff;
        setMmPrintLevel(ff.molFlags, level);
        EXPECT_EQ(pcgSettings(nullptr, ff).printLevel, level) << level;
    }
}

// Report lines at the record's print level: the start, cycle and final lines, the convergence tests and the
// initial energy.
TEST(PcgMinimize, ProgressTableAndConvergenceReport) {
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto count = [](const std::string& text, const std::string& what) {
        int c = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++c;
        return c;
    };
    struct Case {
        int printLevel, printEvery;
        bool header, tests, initial;
    } cases[] = {{0, 0, false, false, false},
                 {1, 5, true, false, false},
                 {2, 0, true, true, false},
                 {3, 0, true, true, true}};
    for (const Case& c : cases) {
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        setMmPrintLevel(ff.molFlags, c.printLevel);
        auto mol = std::make_unique<MmMolecule>();
        mol->options.printEvery = c.printEvery;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        const std::string text = capture.text();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(text.find("Cycle") != std::string::npos, c.header) << c.printLevel;
        EXPECT_EQ(count(text, "Test 1a : "), c.tests ? 1 : 0) << c.printLevel;
        EXPECT_EQ(count(text, "Test 3b : "), c.tests ? 1 : 0) << c.printLevel;
        EXPECT_EQ(text.find("  Initial Energy") != std::string::npos, c.initial) << c.printLevel;
        if (c.initial) {
            EXPECT_NE(text.find("Totals"), std::string::npos);
        }
        if (c.printLevel == 0) {
            EXPECT_TRUE(text.empty()) << text;
            continue;
        }
        // One separator row, followed by the final line.
        EXPECT_EQ(count(text, "\n ==== =========="), 1) << text;
        // Cycle lines: every cycle above level 1, every printEvery-th at level 1.
        const int lines = count(text, "\n");
        // Header, start line, separator and final line; at level 2 also a blank and seven test lines.
        if (c.printLevel == 1) {
            EXPECT_EQ(lines, 4 + r.cycle / 5) << text;
        } else if (c.printLevel == 2) {
            EXPECT_EQ(lines, 4 + r.cycle + 8) << text;
        } else {
            EXPECT_GT(lines, 4 + r.cycle + 8) << text;
        }
    }
}

// A wall clock the tests move by hand.
double gFakeNow = 0.0;
double gFakeStep = 0.0;
double fakeClock() {
    gFakeNow += gFakeStep;
    return gFakeNow;
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PcgMinimize, TemporaryCheckpointsReplaceTheArchive) {
    zq::test::TempDir dir("zq_pcg_ckpt");
    resetJobSettings();
    resetJobFileState();
    copyField(jobSettings().workDir, (dir.path() + "/").c_str());
    const std::string archive = jobFilePath("ARCHIVE");
    ASSERT_FALSE(archive.empty());
    const int atoms = 4, n = 3 * atoms;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    struct Case {
        double interval, clockStep;
        bool written;
        double storedInterval;
    } cases[] = {
        {61.0, 100.0, true, 61.0},   // a checkpoint after every cycle
        {10.0, 100.0, true, 300.0},  // below a minute: five minutes, one checkpoint every third cycle
        {61.0, 0.0, false, 61.0},    // the clock stands still: none
        {0.0, 100.0, false, 0.0},    // no interval: none
    };
    // The same run where no checkpoint stands in for the job's archive: a job that writes none, a pool
    // worker's copy, a run at print level 0, the builder's run (which publishes instead).
    struct Holder {
        uint32_t flags;
        int slot, level;
    } const kHolders[] = {{kMmNoPreviousArchive, 0, 1},
                          {kMmOnlyPropIn | kMmDoPropArc, 0, 1},
                          {0, 2, 1},
                          {0, 0, 0},
                          {kMmForBuilder, 0, 1}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    std::vector<Holder> holders(all.size(), Holder{0, 0, 1});
    for (const Holder& h : kHolders) {
        all.push_back({61.0, 100.0, false, 61.0});
        holders.push_back(h);
    }
    for (size_t k = 0; k < all.size(); ++k) {
        const Case& c = all[k];
        SCOPED_TRACE(k);
        zq::test::writeFile(archive, "previous archive\n");
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        setMmPrintLevel(ff.molFlags, holders[k].level);
        auto mol = std::make_unique<MmMolecule>();
        mol->nAtoms = atoms;
        mol->flags = holders[k].flags;
        mol->slotIndex = holders[k].slot;
        // Record atoms 0..3 were the caller's atoms 2, 3, 1, 4: the checkpoint lists them as the caller did.
        mol->atomicNumber = {6, 7, 8, 1};
        mol->atomMapInverse = {1, 2, 0, 3};
        mol->options.refreshTime = c.interval;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        gFakeNow = 1000.0;
        gFakeStep = c.clockStep;
        setPcgWallClock(fakeClock);
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        setPcgWallClock(nullptr);
        ASSERT_EQ(r.status, 0);
        const std::string text = zq::test::readFile(archive);
        if (c.written) {
            EXPECT_EQ(text.find("previous archive"), std::string::npos);
            EXPECT_NE(text.find("Temporary Checkpoint, step "), std::string::npos) << text;
            const int32_t callerOrder[atoms] = {8, 6, 7, 1};
            double coords[3 * atoms];
            EXPECT_EQ(zq::molecule_io::readPrevArchive(archive.c_str(), atoms, coords, callerOrder, 0,
                                                       nullptr, nullptr),
                      zq::molecule_io::kPrevArcRead)
                << text;
        } else {
            EXPECT_EQ(text, "previous archive\n");
        }
        EXPECT_EQ(mol->options.refreshTime, c.storedInterval);
        // Written through a temporary beside it: nothing else is left in the folder.
        const std::vector<std::string> left = folderEntries(dir.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(dir / left[0], archive);
    }
    resetJobSettings();
    resetJobFileState();
}

// Published progress of a run whose parent is the builder.
struct Published {
    int calls = 0, lastCycle = -1;
    double lastEnergy = 0.0;
};
Published gPublished;
void recordProgress(MmMolecule*, const double*, double e, double, int cycle) {
    ++gPublished.calls;
    gPublished.lastCycle = cycle;
    gPublished.lastEnergy = e;
}

TEST(PcgMinimize, ProgressPublicationFollowsTheInterval) {
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    struct Case {
        double interval, clockStep;
        bool everyCycle;  // else only at the start and the end
    } cases[] = {{0.0, 0.0, true}, {5.0, 0.0, false}, {5.0, 10.0, true}, {-1.0, 0.0, true}};
    zq::molecule::PcgRunServices services;
    services.publish = recordProgress;
    zq::molecule::setPcgRunServices(services);
    for (const Case& c : cases) {
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        auto mol = std::make_unique<MmMolecule>();
        mol->flags = kMmForBuilder;  // builder parent
        mol->options.refreshTime = c.interval;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        gPublished = Published{};
        gFakeNow = 50.0;
        gFakeStep = c.clockStep;
        setPcgWallClock(fakeClock);
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        setPcgWallClock(nullptr);
        ASSERT_EQ(r.status, 0);
        ASSERT_GT(r.cycle, 3);
        EXPECT_EQ(gPublished.calls, c.everyCycle ? r.cycle + 2 : 2) << c.interval << " " << c.clockStep;
        EXPECT_EQ(gPublished.lastCycle, r.cycle);
        EXPECT_EQ(gPublished.lastEnergy, r.energy);
    }
    zq::molecule::setPcgRunServices(zq::molecule::PcgRunServices{});
}

}  // namespace
}  // namespace zq::driver
