// Periodic water boxes run through the library (built by tools/pbc_frames.sh):
//   pbc_frames frames OUT       runs 200 steps of a 125-water box and writes its input, four frames taken
//                               along the run (steps 50 to 200) and the non-bonded energies, virial and
//                               gradient of each frame, evaluated in order on one set-up as a test replays
//                               them (mechanics/driver/tests/data/pbc_water_frames.txt);
//   pbc_frames trajectory OUT   runs 200 steps of a 216-water box (cut-off 9.3 Å) and writes its input and,
//                               step by step, the potential and kinetic energies and the carried list
//                               displacement (0 after a rebuild), as a test replays the run
//                               (mechanics/dynamics/tests/data/pbc_water_run.txt);
//   pbc_frames rebuilds SIDE WARM STEPS
//                               runs WARM steps of a SIDE^3-water box, then STEPS more, and prints how many
//                               of those rebuilt the Verlet list and the ms a step;
//   pbc_frames rebuilds-input FILE WARM STEPS
//                               the same for the dynamics job of an engine input file (its keywords and
//                               molecule, as tools/bench_pbc_vs_openmm.py writes it).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/dynamics/bench/water_box.h"
#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_methods.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::dynamics::doDynamics;
using zq::forcefield::kFfSetupOk;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace {

int quiet(const char*) {
    return 0;
}

MmMoleculePtr load(std::string text) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(text.data(), text.size(), "r"), fclose);
    int32_t status = 0;
    char title[zq::molecule_io::kTitleBufferSize] = {};
    MmMoleculePtr mol(zq::molecule_io::readMmFile(f.get(), " ", title, 0, &status));
    if (!mol || status != 0 || checkMmSanity(mol.get()) != 0) return nullptr;
    return mol;
}

// A dynamics run as the engine starts it, ready for runDynamicsSteps.
MmMoleculePtr dynamicsRun(const std::string& text) {
    MmMoleculePtr mol = load(text);
    if (!mol) return nullptr;
    mol->maxCycles = 0;
    std::srand(1);
    if (doDynamics(mol.get()) != 0) return nullptr;
    return mol;
}

int step(MmMolecule* mol) {
    return zq::dynamics::runDynamicsSteps(mol, 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ,
                                          mol->options.hEnsemble);
}

// The force-field set-up of a single point over the input's coordinates (as the test makes it).
MmMoleculePtr singlePoint(const std::string& text) {
    MmMoleculePtr mol = load(text);
    if (!mol) return nullptr;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms), g(x.size(), 0.0);
    zq::driver::FfSetupRequest request;
    request.coords = x.data();
    request.gradient = g.data();
    request.nConstraints = mol->nConstraints;
    request.maxCycles = 0;
    request.reportControl = 0;
    request.wantGradientNorm = true;
    const zq::driver::FfSetupResult result = zq::driver::setUpForceField(*mol, request);
    return result.status == kFfSetupOk ? std::move(mol) : nullptr;
}

int frames(const char* outPath) {
    const std::string text = zq::bench::waterBox(5, "NVE", 10);
    MmMoleculePtr run = dynamicsRun(text);
    MmMoleculePtr sp = singlePoint(text);
    if (!run || !sp) return 1;
    const int n = run->nAtoms;
    std::vector<std::vector<double>> taken;
    for (int s = 1; s <= 200; ++s) {
        if (step(run.get()) != 0) return 1;
        if (s % 50 == 0) taken.emplace_back(run->coords.begin(), run->coords.begin() + 3 * n);
    }
    FILE* out = std::fopen(outPath, "w");
    if (!out) return 1;
    std::fprintf(out, "input %zu\n%s", text.size(), text.c_str());
    std::fprintf(out, "frames %zu atoms %d\n", taken.size(), n);
    MmForceField* ff = sp->forceField.get();
    for (const auto& x : taken) {
        std::vector<double> g(3 * static_cast<size_t>(n), 0.0);
        double e14 = 0.0, v14 = 0.0, elec = 0.0, vdw = 0.0, virial = 0.0;
        zq::nonbonded::calcNbClassPairs(ff->pairSets, x.data(), 0.75, ff->atomCharge.data(),
                                        ff->vdwClass.data(), ff->vdwRTable.data(), ff->vdwEpsTable.data(), 1,
                                        0, 0, &e14, &v14, g.data(), nullptr, nullptr, &virial, ff);
        const zq::molecule::AtomPairSet& list = ff->pairSets[1];
        if (zq::nonbonded::calcNbPeriodic(x.data(), sp->periodic.groupCentres.data(), 1.0, ff->atomCharge.data(),
                                      ff->vdwClass.data(), ff->vdwRTable.data(), ff->vdwEpsTable.data(), 1,
                                      list.nbIndex.data(), list.nbPairData.data(), &elec, &vdw, g.data(),
                                      nullptr, nullptr, &virial, ff) != 0) {
            std::fprintf(stderr, "The neighbour list could not be rebuilt.\n");
            std::fclose(out);
            return 1;
        }
        std::fprintf(out, "energies %.17g %.17g %.17g %.17g %.17g\n", e14, v14, elec, vdw, virial);
        for (int a = 0; a < n; ++a)
            std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g %.17g\n", x[3 * a], x[3 * a + 1], x[3 * a + 2],
                         g[3 * a], g[3 * a + 1], g[3 * a + 2]);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// Kinetic energy of the velocities, kcal/mol (½ m v² in u·Å²/ps² is 10 J/mol).
double kinetic(const MmMolecule& mol) {
    double sum = 0.0;
    for (size_t i = 0; i < 3 * static_cast<size_t>(mol.nAtoms); ++i)
        sum += mol.atomMasses[i / 3] * mol.dynamics.velocities[i] * mol.dynamics.velocities[i];
    return 0.5 * 10.0 / 4184.0 * sum;
}

int trajectory(const char* outPath) {
    const std::string text = zq::bench::waterBox(6, "NVE", 10);
    zq::dynamics::clearGaussianCache();
    MmMoleculePtr run = dynamicsRun(text);
    if (!run) return 1;
    constexpr int kSteps = 200;
    FILE* out = std::fopen(outPath, "w");
    if (!out) return 1;
    std::fprintf(out, "input %zu\n%s", text.size(), text.c_str());
    std::fprintf(out, "steps %d atoms %d\n", kSteps, run->nAtoms);
    for (int s = 1; s <= kSteps; ++s) {
        if (step(run.get()) != 0) {
            std::fclose(out);
            return 1;
        }
        std::fprintf(out, "%d %.17g %.17g %.17g\n", s, run->forceField->energy[kETotal], kinetic(*run),
                     run->periodic.listDisplacement);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

int rebuilds(const std::string& text, int warm, int steps) {
    MmMoleculePtr mol = dynamicsRun(text);
    if (!mol) return 1;
    for (int s = 0; s < warm; ++s)
        if (step(mol.get()) != 0) return 1;
    int count = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s) {
        if (step(mol.get()) != 0) return 1;
        // One evaluation a step: a rebuild leaves nothing carried.
        if (mol->periodic.listDisplacement == 0.0) ++count;
    }
    const double ms = 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("atoms %d steps %d rebuilds %d ms_per_step %.3f\n", mol->nAtoms, steps, count, ms / steps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setOutputCB(quiet);
    const char* root = std::getenv("ZQ_DATA_ROOT");
    const std::string dataRoot = root ? root : "data";
    // The engine's messages are dropped (timings), so a missing parameter file would end every run silently.
    if (!std::ifstream(dataRoot + "/params.MMFF94")) {
        std::fprintf(stderr,
                     "pbc_frames: no MMFF94 parameter file in the data root '%s'; set ZQ_DATA_ROOT to the "
                     "project's data folder (tools/pbc_frames.sh does)\n",
                     dataRoot.c_str());
        return 1;
    }
    setProgramRoot(dataRoot.c_str());
    if (argc == 3 && std::strcmp(argv[1], "frames") == 0) return frames(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "trajectory") == 0) return trajectory(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "rebuilds") == 0)
        return rebuilds(zq::bench::waterBox(std::atoi(argv[2]), "NVE", 10), std::atoi(argv[3]),
                        std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "rebuilds-input") == 0) {
        std::ifstream in(argv[2]);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "pbc_frames: cannot read '%s'\n", argv[2]);
            return 1;
        }
        return rebuilds(text.str(), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: pbc_frames frames OUT | pbc_frames trajectory OUT | pbc_frames rebuilds SIDE WARM STEPS |"
                 " pbc_frames rebuilds-input FILE WARM STEPS\n");
    return 2;
}
