// Tests of the oct-tree: levels and links over the cell grid, the adjacency tests, and the driver on a
// water box against the pair-list method of the same force field (direct far field) and against itself
// (multipole far field, error falling with the separation ratio).
#include "mechanics/nonbonded/nb_octree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/driver/tests/nb_octree_water.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using namespace zq::nonbonded;

TEST(NbOctTreeLevelsTest, LevelCountsLinksAndReferencePoints) {
    struct Case {
        int nx, ny, nz;
        std::vector<int> perAxis;  // cells along x on each level, root first
    };
    const Case cases[] = {
        {1, 1, 1, {1}}, {2, 1, 1, {1, 2}}, {9, 9, 9, {1, 2, 3, 5, 9}}, {5, 3, 1, {1, 2, 3, 5}}};
    for (const Case& c : cases) {
        MmCellGrid grid;
        grid.nx = c.nx;
        grid.ny = c.ny;
        grid.nz = c.nz;
        grid.cellsPerLayer = c.nx * c.ny;
        for (int a = 0; a < 3; ++a) {
            grid.origin[a] = -1.0 + a;
            grid.width[a] = 4.0;
            grid.invWidth[a] = 0.25;
        }
        ASSERT_EQ(buildOctLevels(grid), 0);
        ASSERT_EQ(grid.nLevels, static_cast<int>(c.perAxis.size())) << c.nx;
        for (int l = 0; l < grid.nLevels; ++l) EXPECT_EQ(grid.levels[l].nx, c.perAxis[l]) << c.nx << " " << l;
        EXPECT_EQ(grid.levels[0].nCells, 1);
        const OctLevel& fine = grid.levels[grid.nLevels - 1];
        // Half a width below the lower corner of cell (1, 0, 0) on x, of cell 0 on y and z.
        if (c.nx > 1) {
            EXPECT_DOUBLE_EQ(fine.cells[1].centre[0], -1.0 + 0.5 * 4.0);
        }
        EXPECT_DOUBLE_EQ(fine.cells[0].centre[2], 1.0 - 2.0);
        // Every cell is its parent's child in the slot of its parities, and the parents' points are the
        // children's means.
        for (int l = grid.nLevels - 1; l >= 1; --l) {
            const OctLevel& lev = grid.levels[l];
            for (int i = 0; i < lev.nCells; ++i) {
                const int kx = i % lev.nx, ky = (i / lev.nx) % lev.ny, kz = i / (lev.nx * lev.ny);
                const OctCell& parent = grid.levels[l - 1].cells[lev.cells[i].parent];
                EXPECT_EQ(parent.children[(kx & 1) + 2 * (ky & 1) + 4 * (kz & 1)], i);
            }
        }
        if (grid.nLevels > 1) {
            double mean = 0.0;
            int m = 0;
            for (int child : grid.levels[0].cells[0].children)
                if (child >= 0) {
                    mean += grid.levels[1].cells[child].centre[0];
                    ++m;
                }
            EXPECT_DOUBLE_EQ(grid.levels[0].cells[0].centre[0], mean / m);
        }
    }
    // The level count alone, and the refusal of sixteen levels or more and of trees no memory holds.
    EXPECT_EQ(octLevelCount(16384, 1, 1), 15);
    EXPECT_EQ(octLevelCount(16385, 1, 1), 16);
    struct Refusal {
        int n, perpendicular;
        const char* message;
    };
    const Refusal refusals[] = {
        {16385, 1, " ERROR: Ran out of memory generating Oct Tree. Too many levels\n"},
        {2000, 2000, " ERROR: Ran out of memory generating Oct Tree\n"}};
    for (const Refusal& r : refusals) {
        MmCellGrid big;
        big.nx = r.n;
        big.ny = big.nz = r.perpendicular;
        big.cellsPerLayer = r.n * r.perpendicular;
        std::string output;
        {
            zq::test::MessageCapture capture;
            EXPECT_EQ(buildOctLevels(big), 12);
            output = capture.text();
        }
        EXPECT_EQ(output, r.message);
        EXPECT_TRUE(big.levels.empty());
    }
}

TEST(NbOctTreeLevelsTest, AdjacencyTestsAndBoundaryCells) {
    MmCellGrid grid;
    const double bounds[6] = {0, 0, 0, 20, 20, 20};
    std::vector<double> x = {1, 1, 1, 2, 1, 1, 3, 1, 1, 10, 10, 10};
    ASSERT_EQ(buildOctGrid(grid, 0, nullptr, nullptr, 4, x.data(), 4.0, bounds, 0x100, 1), 0);
    ASSERT_EQ(grid.nx, 5);
    ASSERT_EQ(grid.nLevels, 4);
    struct Case {
        int a, b;
        int linear, geometric, wrapped;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 1}, {0, 6, 1, 1, 1},  {0, 31, 1, 1, 1},  // neighbours in the plane and across a layer
        {4, 5, 1, 0, 1},  // end of a row and start of the next: linear, or through the x wrap
        {0, 4, 1, 0, 1},  // opposite faces: offset nx - 1 linearly, neighbours through the wrap
        {0, 2, 0, 0, 0}, {62, 0, 0, 0, 0}, {2, 14, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAdjacentCellIndex(grid, c.a, c.b), c.linear) << c.a << " " << c.b;
        EXPECT_EQ(cellsTouch(grid, c.a, c.b), c.geometric) << c.a << " " << c.b;
        EXPECT_EQ(cellsTouch(grid, c.a, c.b, true), c.wrapped) << c.a << " " << c.b;
    }
    EXPECT_EQ(maxBoundaryCellItems(grid), 3);  // three atoms in corner cell 0, one in the middle cell
}

struct Evaluation {
    double elec = 0.0, vdw = 0.0;
    std::vector<double> grad;
};

class NbOctTreeTest : public ShippedMmffTest {
  protected:
    static std::shared_ptr<MmMolecule> setUp(const zq::test::SuiteMolecule& m, const std::string& keywords) {
        return zq::test::setUpSinglePoint(m, keywords);
    }

    // Non-bonded energies (components 6 to 16) and the whole gradient of one evaluation.
    static Evaluation evaluate(MmMolecule& mol) {
        MmForceField& ff = *mol.forceField;
        std::vector<double> x(mol.coords.begin(), mol.coords.begin() + 3 * mol.nAtoms);
        std::vector<double> e(kFfEnergyTerms, 0.0);
        Evaluation out;
        out.grad.assign(x.size(), 0.0);
        int flags = 1, status = 0;
        EXPECT_EQ(zq::energy::calcG(ff.nReduced, x.data(), e.data(), out.grad.data(), nullptr, nullptr, nullptr, &flags,
                          &status, &ff), zq::energy::kCalcOk);
        for (int k = 6; k <= 15; k += 2) {
            out.elec += ff.energy[k];
            out.vdw += ff.energy[k + 1];
        }
        out.elec += ff.energy[kENbPolar];
        return out;
    }
};

// Acceptance: with the direct far field and no cut-off the oct-tree gives the pair-list energy and gradient
// of the same force field (code 11, same van der Waals ranges) to round-off; every pair is met once.
TEST_F(NbOctTreeTest, DirectFarFieldEqualsThePairList) {
    const zq::test::SuiteMolecule box = zq::test::octreeWaterBox(7);  // 1029 atoms
    auto pairs = setUp(box, "MMFFUB POSTSOLVENT=NONE");
    auto tree = setUp(box, "MMFFUB POSTSOLVENT=NONE FARMPM=1");
    ASSERT_TRUE(pairs && tree);
    ASSERT_EQ(tree->forceField->molFlags2 & kFfNbMethodMask, static_cast<uint32_t>(kMm2FarMpm1));
    ASSERT_EQ(pairs->forceField->molFlags2 & kFfNbMethodMask, 0u);
    const Evaluation want = evaluate(*pairs);
    for (double alpha : {0.0, 0.5, 3.0}) {
        tree->forceField->nbRanges[kGridAlpha] = alpha;
        const Evaluation got = evaluate(*tree);
        constexpr double kRel = 1e-10;  // summation order differs; nothing else may
        EXPECT_NEAR(got.elec, want.elec, kRel * std::fabs(want.elec)) << alpha;
        EXPECT_NEAR(got.vdw, want.vdw, kRel * std::fabs(want.vdw)) << alpha;
        double gmax = 0.0, diff = 0.0;
        for (size_t i = 0; i < want.grad.size(); ++i) {
            gmax = std::max(gmax, std::fabs(want.grad[i]));
            diff = std::max(diff, std::fabs(got.grad[i] - want.grad[i]));
        }
        EXPECT_LT(diff, 1e-9 * gmax) << alpha;
    }
    // Far cells were met directly (not only the 27-cell blocks): the test covers the tree walk.
    EXPECT_NE(tree->forceField->energy[14], 0.0);
    EXPECT_NE(tree->forceField->energy[12], 0.0);

    // The direct method's sum does not depend on the filing: a water moved far outside the grid gives the
    // same energy whether it stays in its old cell or is refiled into the clamped border cell.
    MmForceField& ff = *tree->forceField;
    std::vector<double> x(tree->coords.begin(), tree->coords.begin() + 3 * tree->nAtoms);
    for (int a = 0; a < 3; ++a) x[3 * a] -= 100.0;
    double sums[2] = {};
    for (int rebin : {0, 1}) {
        calcNbOctTree(ff.nAtoms, rebin, 0, 0, x.data(), &ff);
        for (int k = 6; k <= 15; ++k) sums[rebin] += ff.energy[k];
    }
    EXPECT_NEAR(sums[1], sums[0], 1e-10 * std::fabs(sums[0]));
    const NbCellState& cs = cellStateOf(ff);
    const int cell = ff.cellGrid.itemCell[0];
    EXPECT_EQ(cell, octCellOf(ff.cellGrid, &cs.groupCentre[0]));
    EXPECT_EQ(cell % ff.cellGrid.nx, 0);
}

// Acceptance: the multipole far field's electrostatic error against the direct one falls as the separation
// ratio rises; plain FARMPM, FARMPM=2 and FARMPM=5, and the methods 6 and 7 that two words make (FARMPM=3
// FARMPM=4), run as the direct method; a Hessian is refused.
TEST_F(NbOctTreeTest, MultipoleErrorFallsWithSeparationRatio) {
    const zq::test::SuiteMolecule box = zq::test::octreeWaterBox(6);  // 648 atoms
    auto direct = setUp(box, "MMFFUB POSTSOLVENT=NONE FARMPM=1");
    auto expanded = setUp(box, "MMFFUB POSTSOLVENT=NONE FARMPM=3");
    ASSERT_TRUE(direct && expanded);
    const Evaluation want = evaluate(*direct);
    double previous = 1e300;
    for (double alpha : {0.5, 1.0, 2.0, 4.0}) {
        expanded->forceField->nbRanges[kGridAlpha] = alpha;
        const Evaluation got = evaluate(*expanded);
        const double error = std::fabs(got.elec - want.elec) / std::fabs(want.elec);
        RecordProperty("relative_error_alpha_" + std::to_string(alpha), std::to_string(error));
        EXPECT_LT(error, previous) << alpha;
        previous = error;
    }
    // At α = 4 only distant cells are expanded: the truncation error is near round-off.
    EXPECT_LT(previous, 1e-5);
    for (uint32_t bits : {0x200u, 0x500u, 0x600u, 0x700u}) {
        direct->forceField->molFlags2 = (direct->forceField->molFlags2 & ~kFfNbMethodMask) | bits;
        const Evaluation got = evaluate(*direct);
        EXPECT_NEAR(got.elec, want.elec, 1e-10 * std::fabs(want.elec)) << bits;
    }
    auto twoWords = setUp(box, "MMFFUB POSTSOLVENT=NONE FARMPM=3 FARMPM=4");
    ASSERT_TRUE(twoWords);
    EXPECT_EQ(twoWords->forceField->molFlags2 & kFfNbMethodMask, 0x700u);
    EXPECT_NEAR(evaluate(*twoWords).elec, want.elec, 1e-10 * std::fabs(want.elec));
    capturing() = true;
    capturedText().clear();
    MmForceField& ff = *direct->forceField;
    const int saved = ff.pcgPatternLevel;
    ff.pcgPatternLevel = 2;
    for (int calls : {1, 2}) {  // said with the first Hessian evaluation only
        capturedText().clear();
        ff.nHessCalls = calls;
        calcNbOctTree(ff.nAtoms, 0, 0, 1, direct->coords.data(), &ff);
        EXPECT_EQ(capturedText().find("not available with the oct-tree method") != std::string::npos,
                  calls == 1)
            << capturedText();
    }
    ff.pcgPatternLevel = saved;
    capturing() = false;
}

}  // namespace
