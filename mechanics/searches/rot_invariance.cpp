// Rotational invariance: ten fixed orientations (identity, mirrors, exchanges, quarter and eighth turns) and
// 21 random rotations of the input, each minimised and compared with the input's energy.
#include "mechanics/searches/rot_invariance.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/searches/systematic_search.h"
#include "runtime/messages.h"

using zq::conformers::printSearchSummary;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::searches {

namespace {

using zq::units::kPi;
constexpr double kS = 0.7071067811865476;
constexpr int kFixedOrientations = 10;
constexpr int kOrientations = 31;
constexpr double kRelativeTolerance = 0.001;

// Rows of x' = M x.
constexpr double kFixed[kFixedOrientations][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},       // identity
    {-1, 0, 0, 0, 1, 0, 0, 0, 1},      // mirror x
    {1, 0, 0, 0, -1, 0, 0, 0, 1},      // mirror y
    {1, 0, 0, 0, 1, 0, 0, 0, -1},      // mirror z
    {0, -1, 0, 1, 0, 0, 0, 0, 1},      // 90 degrees about z
    {kS, -kS, 0, kS, kS, 0, 0, 0, 1},  // 45 degrees about z
    {0, 0, 1, 0, 1, 0, 1, 0, 0},       // x and z exchanged
    {kS, 0, -kS, 0, 1, 0, kS, 0, kS},  // 45 degrees about y
    {1, 0, 0, 0, 0, 1, 0, 1, 0},       // y and z exchanged
    {1, 0, 0, 0, kS, -kS, 0, kS, kS},  // 45 degrees about x
};

void orientation(int n, double* m) {
    if (n < kFixedOrientations) {
        std::memcpy(m, kFixed[n], sizeof kFixed[n]);
        return;
    }
    double axis[3] = {1.0 - 2.0 * confRandomReal(), 1.0 - 2.0 * confRandomReal(),
                      1.0 - 2.0 * confRandomReal()};
    zq::geometry::normalizeVec3(axis);
    zq::geometry::rotMatFromAxisAngle(m, confRandomReal() * kPi, axis);
}

bool disagrees(double reference, double e) {
    const double difference = std::fabs(reference - e);
    return difference != 0.0 && difference / std::fabs(0.5 * (reference + e)) > kRelativeTolerance;
}

}  // namespace

int testRotInvariance(MmMolecule* mol, MmConfList* list) {
    return testRotInvariance(
        mol, list, [](MmMolecule* m, MmConfList* l, int n) { return runAndRecordConformer(m, l, n, {}, 0); });
}

int testRotInvariance(MmMolecule* mol, MmConfList* list, const RotationRun& run) {
    printSearchSummary(mol, 0);
    printMsg("\n  Testing rotational invarience \n");
    double factor = 1.0;
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, nullptr);
    const std::vector<double> input = mol->coords;
    const size_t atoms = static_cast<size_t>(mol->nAtoms);
    double reference = 0.0;
    int failures = 0;
    // Mirror images invert every stereocentre: the conformer checks would reject them with no energy.
    const uint32_t flags3 = mol->flags3;
    mol->flags3 |= kMm3NoTrackChiral;
    for (int n = 0; n < kOrientations; ++n) {
        if (n == kFixedOrientations) printMsg(" ---- trying random rotations\n");
        double m[9];
        orientation(n, m);
        for (size_t a = 0; a < atoms; ++a) {
            const double* p = &input[3 * a];
            for (int i = 0; i < 3; ++i)
                mol->coords[3 * a + static_cast<size_t>(i)] =
                    m[3 * i] * p[0] + m[3 * i + 1] * p[1] + m[3 * i + 2] * p[2];
        }
        run(mol, list, n);
        const double e = mol->energy;
        bool marked = false;
        if (n == 0) {
            reference = e;
        } else if (disagrees(reference, e)) {
            marked = true;
            ++failures;
        }
        printMsg(" %s %2d   %12f %c\n", n == 0 ? "Original  " : "Rotation #", n, e * factor,
                 marked ? '!' : ' ');
    }
    mol->flags3 = flags3;
    if (failures > 0) {
        printMsg("\n !!! ERROR: Rotational invarience not kept !!!\n\n");
        return 1;
    }
    printMsg("\n Rotational invarience kept.\n\n");
    return 0;
}

}  // namespace zq::searches
