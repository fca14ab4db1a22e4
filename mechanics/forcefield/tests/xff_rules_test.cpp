// Parameter rules of the generic X force field, its bond table and the default input types.
#include "mechanics/forcefield/xff_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "mechanics/forcefield/ff_setups.h"

using zq::forcefield::fillMissingInputTypes;
using zq::forcefield::fillXBondTable;
using zq::forcefield::getXAngleParams;
using zq::forcefield::getXBondParams;
using zq::forcefield::getXOopParam;
using zq::forcefield::getXTorsionParams;
using zq::forcefield::getXVdwPair;
using zq::forcefield::kXBondTableSize;

namespace {

using namespace zq::forcefield;

// These tests compare the parameter functions of the X force field with fixed expected values, one
// table of cases per function. Bond parameters need a length table that the caller fills first
// with fillXBondTable; the other functions work from their arguments alone. Outputs start with
// values that differ from the expected ones, so a result that was never written shows up. The
// tolerance leaves room for rounding only.
constexpr double kExact = 1e-12;

std::vector<double> filledTable() {
    // Cells start at -1, so one that fillXBondTable skips would give a negative length instead of
    // a plausible one.
    std::vector<double> t(static_cast<size_t>(kXBondTableSize) * kXBondTableSize, -1.0);
    fillXBondTable(t.data());
    return t;
}

// Bond lengths and constants by element, class and connection value; ligand points keep their length.
TEST(XffRules, Bonds) {
    const auto table = filledTable();
    // Atoms 1 and 2 sit 1.7 Å apart.
    const double coords[6] = {0.0, 0.0, 0.0, 1.7, 0.0, 0.0};
    struct Case {
        int e1, e2, c1, c2, value;
        double r0, k;
    } cases[] = {
        {6, 6, 4, 4, 1, 1.5, 640.0},         {6, 6, 3, 3, 2, 1.5 * 0.87, 1280.0},
        {6, 1, 4, 1, 1, 1.0, 640.0},         {6, 6, 3, 3, 5, 1.5 * 0.91, 640.0 * 2.25},
        {6, 7, 2, 2, 3, 1.5 * 0.78, 1408.0}, {11, 6, 1, 4, 1, 1.8, 640.0},  // Na is in row 3
        {10, 6, 0, 4, 1, 1.5, 640.0},                                       // Ne is in row 2
        {6, 53, 4, 1, 1, 2.1, 640.0},        {1, 1, 1, 1, 1, 0.75, 640.0},
        {0, 6, 7, 4, 1, 1.7, 640.0},         {0, 6, 7, 4, -100, 1.7, 128.0},  // ligand point, lone-pair link
        {6, 6, 4, 4, 0, 0.0, 0.0},           {6, 6, 4, 4, 9, 1.5, 640.0},  // value outside the table: single
        {92, 6, 0, 4, 1, 2.2, 640.0},                                      // beyond the table: row 6
    };
    for (const auto& c : cases) {
        const int32_t element[2] = {c.e1, c.e2};
        double r0 = -1.0, k = -1.0;
        // Atom numbers count from 1 here, while the element and coordinate arrays start at 0.
        getXBondParams(1, 2, element, c.c1, c.c2, c.value, coords, table.data(), r0, k);
        EXPECT_NEAR(r0, c.r0, kExact) << c.e1 << "-" << c.e2 << " value " << c.value;
        EXPECT_NEAR(k, c.k, kExact) << c.e1 << "-" << c.e2 << " value " << c.value;
    }
    EXPECT_DOUBLE_EQ(table[0], 0.75);
    // The last cell of the 86 by 86 table. Indices are the atomic number minus 1, so cell 0 above
    // is the hydrogen pair.
    EXPECT_DOUBLE_EQ(table[85 * 86 + 85], 2.8);
}

TEST(XffRules, VdwPairs) {
    struct Case {
        int a, b, da, db;
        // The distance is the sum of two radii: 1.7 + 1.7 = 3.4 for two carbons and 1.7 + 1.2 =
        // 2.9 for carbon and hydrogen. A pair with a ligand point of class 7 has eps 0, whichever
        // side the point is on.
        double r, eps;
    } cases[] = {{6, 6, 0, 0, 3.4, 0.12},
                 {6, 1, 0, 0, 2.9, 0.12},
                 {0, 6, 7, 0, 10.0, 0.0},
                 {8, 0, 0, 7, 10.0, 0.0},
                 {11, 17, 0, 0, 4.02, 0.12}};
    for (const auto& c : cases) {
        double r = 0.0, eps = -1.0;
        getXVdwPair(c.a, c.b, c.da, c.db, r, eps);
        EXPECT_NEAR(r, c.r, kExact) << c.a << "-" << c.b;
        EXPECT_NEAR(eps, c.eps, kExact) << c.a << "-" << c.b;
    }
}

TEST(XffRules, Angles) {
    struct Case {
        int ci, cj, ck;
        double theta;
        uint32_t flags;
        // Centre class 5 snaps to the nearest of 90, 120 and 180, so 92 becomes 90 and 118 becomes
        // 120. Class 7 keeps the measured angle. Class 50 does so only with flag 0x40, and near
        // 180 it snaps to linear; without the flag its constant is 0.
        double theta0, k;
    } cases[] = {
        {1, 4, 1, 100.0, 0, 109.471, 0.02},   {1, 2, 1, 170.0, 0, 180.0, 0.08},
        {1, 3, 1, 118.0, 0, 120.0, 0.02},     {1, 5, 1, 175.0, 0, 180.0, 0.08},
        {1, 5, 1, 92.0, 0, 90.0, 0.05},       {1, 5, 1, 118.0, 0, 120.0, 0.05},
        {1, 6, 1, 91.0, 0, 90.0, 0.05},       {1, 6, 1, 171.0, 0, 180.0, 0.08},
        {1, 7, 1, 97.0, 0, 97.0, 0.16},       {1, 50, 1, 150.0, 0x40, 150.0, 0.12},
        {1, 50, 1, 175.0, 0x40, 180.0, 0.24}, {1, 50, 1, 150.0, 0, 60.0, 0.0},
        {50, 4, 1, 100.0, 0, 180.0, 0.0},     {1, 9, 1, 100.0, 0, 60.0, 0.005},
    };
    for (const auto& c : cases) {
        double theta0 = 0.0, k = -1.0;
        // All three elements are carbon throughout, so differences come from the classes, the
        // angle and the flags.
        getXAngleParams(6, 6, 6, c.ci, c.cj, c.ck, c.theta, theta0, k, c.flags);
        EXPECT_NEAR(theta0, c.theta0, kExact) << "centre class " << c.cj << " at " << c.theta;
        EXPECT_NEAR(k, c.k, kExact) << "centre class " << c.cj << " at " << c.theta;
    }
}

TEST(XffRules, OutOfPlaneAndTorsions) {
    EXPECT_EQ(getXOopParam(6, 6, 8, 1, 3), 480.0);
    // Changing the last argument from 3 to 4 removes the term, as does an element of 0 in the next
    // check.
    EXPECT_EQ(getXOopParam(6, 6, 8, 1, 4), 0.0);
    EXPECT_EQ(getXOopParam(6, 6, 0, 1, 3), 0.0);
    struct Case {
        int a, b, c, d;
        double angleJ, angleK;
        int value, fold;
        // Two middle atoms of class 3 get fold 2 and barrier 8.0 for bond value 1 as well as 2. An
        // end atom of class 7 takes the barrier to 0 but leaves the fold at 3.
        double barrier;
    } cases[] = {
        {1, 4, 4, 1, 109.5, 109.5, 1, 3, 0.2}, {1, 3, 3, 1, 120.0, 120.0, 2, 2, 8.0},
        {1, 3, 3, 1, 120.0, 120.0, 1, 2, 8.0}, {1, 3, 4, 1, 120.0, 109.5, 1, 2, 0.2},
        {1, 2, 4, 1, 180.0, 109.5, 1, 3, 0.0},  // linear centre
        {1, 5, 4, 1, 90.0, 109.5, 1, 4, 0.2},   // class 5 at a right angle acts as 6
        {1, 5, 4, 1, 120.0, 109.5, 1, 3, 0.2}, {7, 4, 4, 1, 109.5, 109.5, 1, 3, 0.0},
        {1, 4, 1, 1, 109.5, 109.5, 1, 0, 0.2},  // terminal middle atom: fold 0 (the set-up makes it 3)
        {1, 0, 4, 1, 109.5, 109.5, 1, 3, 0.2},  // middle atom without class
    };
    for (const auto& c : cases) {
        int fold = -1;
        double barrier = -1.0;
        getXTorsionParams(c.a, c.b, c.c, c.d, c.angleJ, c.angleK, c.value, fold, barrier);
        EXPECT_EQ(fold, c.fold) << c.b << "-" << c.c << " value " << c.value;
        EXPECT_NEAR(barrier, c.barrier, kExact) << c.b << "-" << c.c << " value " << c.value;
    }
}

// Only when some input type is 0: SYBYL defaults by element in mode 1, -1 in mode 0.
TEST(XffRules, MissingInputTypes) {
    const int32_t element[] = {1, 6, 7, 8, 26, 0, 17, 95, 15};
    std::vector<int32_t> types(9, 0);
    fillMissingInputTypes(9, types.data(), element, 1);
    // Elements 26 and 95 share type 32, and element 0 stays 0. For the other six, kSybylElement in
    // type_rules.cpp leads from the type back to the element, for example 13 to hydrogen and 15 to
    // chlorine.
    EXPECT_EQ(types, (std::vector<int32_t>{13, 1, 5, 8, 32, 0, 15, 32, 12}));
    types.assign(9, 0);
    types[2] = 19;
    fillMissingInputTypes(9, types.data(), element, 0);
    // The type already given, 19, survives, and in this mode even the atom of element 0 gets -1.
    EXPECT_EQ(types, (std::vector<int32_t>{-1, -1, 19, -1, -1, -1, -1, -1, -1}));
    std::vector<int32_t> typed(9, 4);
    fillMissingInputTypes(9, typed.data(), element, 1);
    // With no 0 among the types nothing is filled in, even though mode 1 has defaults for these
    // elements.
    EXPECT_EQ(typed, std::vector<int32_t>(9, 4));
}

}  // namespace
