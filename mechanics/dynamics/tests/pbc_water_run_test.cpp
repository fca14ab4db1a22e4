// A periodic whole-molecule run (PBC USE_MASA_NB) of 216 waters replayed against the energies stored step by
// step (tools/pbc_frames.sh BUILD trajectory OUT made the file): the non-bonded walk may change its order of
// operations, never the trajectory beyond rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/dynamics/tests/dyn_run_support.h"

namespace zq::dynamics {
namespace {

// Relative to each stored energy. Rounding differences of the forces grow along the run, by some orders of
// magnitude over its 200 steps from a hot lattice; a changed pair, switch or rebuild shows far above this.
constexpr double kRelTol = 1e-9;
// The list displacement carried since the last rebuild, Å: 0 on the stored rebuild steps and on ours alike.
constexpr double kDisplacementTol = 1e-9;

struct StepRow {
    int step = 0;
    double potential = 0.0, kinetic = 0.0, carried = 0.0;
};

struct StoredRun {
    std::string input;
    std::vector<StepRow> rows;
};

StoredRun readRun(const std::string& path) {
    StoredRun out;
    const std::string text = zq::test::readFile(path);
    std::istringstream head(text);
    std::string word;
    size_t bytes = 0;
    head >> word >> bytes;
    const size_t start = text.find('\n') + 1;
    out.input = text.substr(start, bytes);
    std::istringstream rest(text.substr(start + bytes));
    int steps = 0, atoms = 0;
    rest >> word >> steps >> word >> atoms;
    for (int k = 0; k < steps; ++k) {
        StepRow r;
        rest >> r.step >> r.potential >> r.kinetic >> r.carried;
        if (rest) out.rows.push_back(r);
    }
    return out;
}

double kineticEnergy(const MmMolecule& mol) {
    double sum = 0.0;
    for (size_t i = 0; i < 3 * static_cast<size_t>(mol.nAtoms); ++i)
        sum += mol.atomMasses[i / 3] * mol.dynamics.velocities[i] * mol.dynamics.velocities[i];
    return 0.5 * 10.0 / 4184.0 * sum;  // ½ m v² in u·Å²/ps² is 10 J/mol
}

class PbcWaterRunTest : public DynRunTest {};

TEST_F(PbcWaterRunTest, EnergiesFollowTheStoredRun) {
    const StoredRun stored = readRun(kData + "pbc_water_run.txt");
    ASSERT_EQ(stored.rows.size(), 200u);
    MmMoleculePtr mol = readJobText(stored.input, 1);
    ASSERT_TRUE(mol);
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
    mol->maxCycles = 0;
    std::srand(1);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    ASSERT_EQ(mol->nAtoms, 648);
    // The mode sums its pairs from its own list: the set-up sorts no pair into the class sets (they held
    // every pair within the far range, kilobytes an atom).
    for (int c = 2; c <= 3; ++c) {
        EXPECT_EQ(mol->forceField->pairSets[c].count, 0) << "class set " << c;
        EXPECT_LE(mol->forceField->pairSets[c].keys.size(), 64u) << "class set " << c;
    }
    int rebuilds = 0;
    for (const StepRow& want : stored.rows) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ,
                                   mol->options.hEnsemble),
                  0);
        EXPECT_NEAR(mol->forceField->energy[kETotal], want.potential, kRelTol * std::fabs(want.potential))
            << "step " << want.step;
        EXPECT_NEAR(kineticEnergy(*mol), want.kinetic, kRelTol * want.kinetic) << "step " << want.step;
        EXPECT_NEAR(mol->periodic.listDisplacement, want.carried, kDisplacementTol) << "step " << want.step;
        rebuilds += want.carried == 0.0;
    }
    EXPECT_GE(rebuilds, 5);  // the run crosses several list rebuilds
}

}  // namespace
}  // namespace zq::dynamics
