// Tests of the step's parts: recipe words, the table's step labels, wrapping, random deviates, coupling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace zq::dynamics {
namespace {

// Checks the parts of a dynamics step one by one on hand-built records, without running a job. A
// small helper makes a quiet record, and each test then fills in the fields that the function it
// calls needs. The tests of random numbers share the state of std::rand and, for Gaussian values,
// a cached second deviate, so they reseed, and clear the cache where it matters, before they draw.
// The coupling tests start from known masses and velocities, so temperature, drift and box changes
// can be worked out by hand.
MmMoleculePtr emptyRecord(int n = 1) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    return mol;
}

struct RecipeCase {
    int recipe, inner;
    std::vector<int> words;  // after the start-up: the first step, three quarter steps, one full step
    // True when the recipe number must draw the "bad multi-step recipe value" message.
    bool badNumber;
};

TEST(StepPartsTest, RecipeWords) {
    // A row's words begin one step after the first full step. For recipe 1 the word 0x11 therefore
    // comes eighth with inner count 0 and fourth with inner count 4. The rejected numbers 9, 7 and
    // -1 are expected to give the 0x1, 0x11 alternation of recipe 0.
    const RecipeCase cases[] = {
        {0, 0, {0x1, 0x11, 0x1, 0x11, 0x1, 0x11}, false},
        {1, 0, {0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x11, 0x1}, false},
        {1, 4, {0x1, 0x1, 0x1, 0x11, 0x1, 0x1, 0x1, 0x11}, false},
        {2, 0, {0x23001, 0x23001, 0x23001, 0x23001, 0x23001, 0x23001, 0x23001, 0x424001, 0x23001, 0x23001,
                0x23001, 0x23001, 0x23001, 0x23001, 0x23001, 0xC05011, 0x23001},
         false},
        {9, 0, {0x1, 0x11, 0x1, 0x11}, true},
        // Rows 4 to 6 have no levels: every full step evaluates every term, the inner count changes nothing.
        {4, 0, {0x11, 0x11, 0x11, 0x11}, false},
        {5, 3, {0x11, 0x11, 0x11, 0x11}, false},
        {6, 0, {0x11, 0x11, 0x11, 0x11}, false},
        {7, 0, {0x1, 0x11, 0x1, 0x11}, true},
        {-1, 0, {0x1, 0x11}, true},
    };
    for (const RecipeCase& c : cases) {
        auto mol = emptyRecord();
        mol->dynamics.multiStepLevels = -1;
        mol->dynamics.multiStepRecipe = c.recipe;
        mol->dynamics.multiStepInnerCount = c.inner;
        zq::test::MessageCapture capture;
        // This call and the three in the loop below are the start-up: four steps of fraction 0.25,
        // together one full time step, each with all terms.
        StepChoice s = nextRecipeStep(mol.get());
        EXPECT_EQ(s.word, kWordAllTerms);
        EXPECT_EQ(s.fraction, 0.25);
        for (int q = 0; q < 3; ++q) {
            s = nextRecipeStep(mol.get());
            EXPECT_EQ(s.word, kWordAllTerms) << "recipe " << c.recipe;
            EXPECT_EQ(s.fraction, 0.25);
        }
        s = nextRecipeStep(mol.get());
        EXPECT_EQ(s.fraction, 1.0);
        // Compared with the record's own table, not a literal, which is why the row's words leave
        // this step out.
        EXPECT_EQ(s.word, mol->dynamics.multiStepWord[0]);
        for (size_t k = 0; k < c.words.size(); ++k) {
            s = nextRecipeStep(mol.get());
            EXPECT_EQ(s.word, c.words[k]) << "recipe " << c.recipe << " step " << k;
            EXPECT_EQ(s.fraction, 1.0);
        }
        // Comparing two booleans makes the test fail both ways: a bad number that stays silent,
        // and a good one that draws the message.
        EXPECT_EQ(capture.text().find("bad multi-step recipe value") != std::string::npos, c.badNumber)
            << c.recipe;
    }
}

TEST(StepPartsTest, StepLabels) {
    struct LabelCase {
        int step, shown;
        char mark;
    };
    // From step 0 up, the label is (step + 1) modulo 1000, with '+' once step + 1 reaches 1000:
    // 1999 gives 2000, shown as 0. Negative steps, such as the -11 to -14 rows of the starting
    // velocities, show their absolute value with '-'.
    const LabelCase cases[] = {{0, 1, ' '},    {998, 999, ' '}, {999, 0, '+'},   {1000, 1, '+'},
                               {1999, 0, '+'}, {-11, 11, '-'},  {-14, 14, '-'}};
    for (const LabelCase& c : cases) {
        char mark = 0;
        int shown = -1;
        stepLabel(c.step, &mark, &shown);
        EXPECT_EQ(shown, c.shown) << c.step;
        EXPECT_EQ(mark, c.mark) << c.step;
    }
}

TEST(StepPartsTest, WrappingMovesMoleculesByOneBox) {
    auto mol = emptyRecord(4);
    mol->nAtoms = 4;
    mol->boxX = mol->boxY = mol->boxZ = 10.0;
    mol->periodic.nGroups = 2;
    mol->periodic.groupFirstAtom = {0, 2};
    mol->periodic.groupLastAtom = {1, 3};
    // Molecule 0 centred 1.5 box lengths out along x; molecule 1 just inside the margin along -y.
    std::vector<double> xyz{14.5, 0, 0, 15.5, 0, 0, 0, -5.9, 0, 0, -5.9, 1};
    // A molecule moves only when its centre is more than half the box plus the margin away, here 5
    // + 1 = 6. Molecule 0 has its centre at x = 15 and shifts by 10 to 5; molecule 1, at y = -5.9,
    // stays.
    const double margins[3] = {1.0, 1.0, 1.0};
    int moved = -1;
    EXPECT_EQ(wrapMoleculesInBox(mol.get(), xyz.data(), margins, &moved), 2);
    EXPECT_EQ(moved, 1);
    EXPECT_DOUBLE_EQ(xyz[0], 4.5);
    EXPECT_DOUBLE_EQ(xyz[3], 5.5);
    EXPECT_DOUBLE_EQ(xyz[7], -5.9);
    // The return value is again 2 although nothing moves now, so it does not count the moved
    // molecules; `moved` does.
    EXPECT_EQ(wrapMoleculesInBox(mol.get(), xyz.data(), margins, &moved), 2);
    EXPECT_EQ(moved, 0);  // 5.0 from the centre is inside 5 + 1
}

TEST(StepPartsTest, GaussianCacheOrder) {
    clearGaussianCache();
    std::srand(17);
    const double first = cachedGaussian(1.0);
    const double cached = cachedGaussian(2.0);
    // The same pair again, drawn without the cache: the first call gives its second member.
    std::srand(17);
    const double u1 = gaussianDeviate();
    // The argument of cachedGaussian scales the deviate, hence the factor 2.
    EXPECT_DOUBLE_EQ(cached, 2.0 * u1);
    EXPECT_NE(first, u1);
    // Fifteen components from an empty cache use eight pairs and leave the cache full.
    clearGaussianCache();
    // Fifteen is odd on purpose: eight pairs hold 16 values, so one is left over and
    // clearGaussianCache returns true.
    for (int k = 0; k < 15; ++k) maxwellVelocity(12.0, 300.0);
    EXPECT_TRUE(clearGaussianCache());
}

// Kolmogorov-Smirnov statistic of samples against N(0, s²).
double ksStatistic(std::vector<double> x, double s) {
    // Sorting makes the index i the rank of a sample; x is a copy, so the caller's order is kept.
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double f = 0.5 * std::erfc(-x[i] / (s * std::sqrt(2.0)));
        // The empirical distribution jumps from i/n to (i + 1)/n at each sample, so the gap to f
        // is taken on both sides of the jump.
        d = std::max({d, f - i / n, (i + 1) / n - f});
    }
    return d;
}

TEST(StepPartsTest, MaxwellVelocitiesAreNormal) {
    // kT/m in (Å/ps)²: 0.01² · R·T / (0.001 m) with R = 8.3145.
    const double T = 300.0;
    for (double mass : {1.008, 12.0, 39.948}) {
        // A deviate left over from the previous mass would otherwise come before the seeded
        // sequence.
        clearGaussianCache();
        std::srand(123);
        std::vector<double> v(3000);
        for (double& x : v) x = maxwellVelocity(mass, T);
        // For mass 12 this is about 4.56 Å/ps.
        const double s = 0.01 * std::sqrt(8.3145 * T / (0.001 * mass));
        // p > 0.01 for n = 3000: D below 1.628 / sqrt(n).
        EXPECT_LT(ksStatistic(v, s), 1.628 / std::sqrt(3000.0)) << mass;
    }
}

TEST(StepPartsTest, UnitVectorsLieOnTheSphere) {
    std::srand(9);
    for (int k = 0; k < 100; ++k) {
        Point3 p;
        randomUnitVector(&p);
        EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0, 1e-12);
    }
}

// Two free atoms in a box for the coupling tests.
MmMoleculePtr twoAtoms(double vx) {
    auto mol = emptyRecord(2);
    mol->nAtoms = 2;
    mol->coords[0] = -1.0;
    mol->coords[3] = 1.0;
    mol->atomMasses = {10.0, 10.0};
    // Equal masses with opposite velocities along the line joining them: no net momentum and no
    // rotation, only stretching.
    mol->dynamics.velocities = {vx, 0, 0, -vx, 0, 0};
    mol->periodic.nGroups = 2;
    mol->periodic.groupFirstAtom = {0, 1};
    mol->periodic.groupLastAtom = {0, 1};
    mol->dynamics.movingAtomCount = 2;
    mol->dynamics.dynTemperature = 300.0;
    return mol;
}

TEST(StepPartsTest, ZeroTemperatureLeavesVelocitiesUnscaled) {
    // At rest the current temperature is zero, so a scale factor of target over current would not
    // be finite.
    auto mol = twoAtoms(0.0);
    setMmPrintLevel(mol.get(), 1);
    zq::test::MessageCapture capture;
    double box[3] = {0, 0, 0};
    EXPECT_EQ(coupleTemperaturePressure(mol.get(), 1, false, false, kNvt, 0.001, 300.0, 0.0, &box[0], &box[1], &box[2]), 0);
    for (double v : mol->dynamics.velocities) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(capture.text().find("velocities left unscaled"), std::string::npos);
}

TEST(StepPartsTest, TwoAtomsCountOneDegreeOfFreedom) {
    auto mol = twoAtoms(1.0);
    double box[3] = {0, 0, 0};
    coupleTemperaturePressure(mol.get(), 1, false, false, kNve, 0.001, 300.0, 0.0, &box[0], &box[1], &box[2]);
    // 10·Σm·v²·c / (3n - 5) with Σ m·v² = 20.
    EXPECT_NEAR(mol->dynamics.currentTemperature, 10.0 * 20.0 * 0.12022463251237142 / 1.0, 1e-9);
}

TEST(StepPartsTest, DriftRemovedOnTenthSteps) {
    for (int step : {9, 10, 20}) {
        auto mol = twoAtoms(1.0);
        // Both atoms get the same y velocity, so the centre of mass drifts, while their x
        // velocities still cancel.
        for (int a = 0; a < 2; ++a) mol->dynamics.velocities[3 * a + 1] = 0.5;  // common drift along y
        double box[3] = {0, 0, 0};
        coupleTemperaturePressure(mol.get(), step, false, false, kNve, 0.001, 300.0, 0.0, &box[0], &box[1], &box[2]);
        // Steps 10 and 20 must lose the drift entirely, and step 9 must keep it.
        EXPECT_EQ(mol->dynamics.velocities[1] == 0.0, step % 10 == 0) << step;
    }
}

TEST(StepPartsTest, BarostatShrinksBoxRigidly) {
    auto mol = emptyRecord(4);
    mol->nAtoms = 4;
    // One bond lies along x and the other along y, both of length 1.
    const std::vector<double> xyz{1, 1, 1, 2, 1, 1, -3, -2, 0, -3, -1, 0};
    std::copy(xyz.begin(), xyz.end(), mol->coords.begin());
    mol->atomMasses = {12, 1, 12, 1};
    mol->dynamics.velocities.assign(12, 0.0);
    mol->periodic.nGroups = 2;
    mol->periodic.groupFirstAtom = {0, 2};
    mol->periodic.groupLastAtom = {1, 3};
    mol->dynamics.movingAtomCount = 4;
    mol->dynamics.dynTemperature = 300.0;
    mol->flags2 |= kPeriodicBox;
    double box[3] = {20, 20, 20};
    // No forces and no motion: P = 0 below P0 = 1000 atm, so the box shrinks.
    coupleTemperaturePressure(mol.get(), 1, false, false, kNph, 0.001, 300.0, 1000.0, &box[0], &box[1], &box[2]);
    EXPECT_LT(box[0], 20.0);
    EXPECT_DOUBLE_EQ(box[0], box[2]);
    // Indices 10 and 7 are the y coordinates of atoms 3 and 2. Scaling every atom with the box
    // would shorten both bonds; moving each molecule as a whole keeps them at 1.
    const double d0 = mol->coords[3] - mol->coords[0], d1 = mol->coords[10] - mol->coords[7];
    EXPECT_DOUBLE_EQ(d0, 1.0);
    EXPECT_DOUBLE_EQ(d1, 1.0);
}

}  // namespace
}  // namespace zq::dynamics
