// Dimension checks of the small-dimension minimisers and the periodic-box objectives: a failure status, never
// the end of the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mechanics/minimisers/fd_derivs.h"
#include "mechanics/minimisers/small_min.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/pbc_min.h"
#include "testsupport/test_support.h"

namespace zq::runs {
using namespace zq::minimisers;
namespace {

void quadraticObjective(int n, const double* x, double* /*s*/, double& E, int /*kind*/, void* /*context*/) {
    E = 0.0;
    for (int i = 0; i < n; ++i) E += x[i] * x[i];
}

// Dimension checks that once ended the process answer a failure status instead: the shared library lends
// the caller's process and must never end it.
TEST(SmallMinDimensionChecks, FailWithAStatusInsteadOfEndingTheProcess) {
    test::MessageCapture capture;
    constexpr int kTooMany = kFdMaxVars + 1;
    std::vector<double> x(kTooMany, 1.0), g(kTooMany), h(kTooMany, 1e-3), dir(kTooMany, 1.0);
    std::vector<SmallVarBounds> bounds(kTooMany, SmallVarBounds{-10.0, 10.0, 1e-3, 1.0});
    double E = 5.0, s = 0.0;
    EXPECT_EQ(calcEGHfromE(kTooMany, x.data(), E, g.data(), nullptr, dir.data(), h.data(), &s, 3,
                           quadraticObjective, nullptr),
              kFdTooManyVars);
    EXPECT_EQ(E, 0.0);
    EXPECT_EQ(smallMinimize(0, kTooMany, x.data(), bounds.data(), 1.0, 0, quadraticObjective, nullptr),
              kFdTooManyVars);
    EXPECT_NE(capture.text().find("Too many dimensions in calcEGHfromE"), std::string::npos);

    int stop = 0;
    pbcTestObjective(7, x.data(), &s, E, 0, &stop);
    EXPECT_EQ(stop, 1);

    MmMoleculePtr mol(createMmMolecule(3, 0, nullptr, nullptr));
    PbcBoxRun run;
    run.mol = mol.get();
    pbcBoxEnergy(3, x.data(), &s, E, 1, &run);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(capture.text().find("3-D PBC minimizations not yet implmented"), std::string::npos);
}

}  // namespace
}  // namespace zq::runs
