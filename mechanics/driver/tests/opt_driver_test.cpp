// Tests of the optimisation driver: centring, equivalent terminal atoms, constraint values and report,
// symmetric molecules, refused PCG methods, constraints met by minimisation and the displaced MMFF94 suite.
#include "mechanics/driver/opt_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

using zq::driver::optimizeMmMolecule;
using zq::molecule::mmAtomLabel;

namespace zq::driver {
namespace {

const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";

// Built through the exported set-up functions and checked, ready for the driver; null on failure.
std::shared_ptr<MmMolecule> prepared(const zq::test::SuiteMolecule& m, const std::string& keywords) {
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(m, keywords, status);
    if (!mol || status != 0) return nullptr;
    if (zq::driver::checkRun(mol.get()) != 0) return nullptr;
    return mol;
}

zq::test::SuiteMolecule makeMolecule(std::vector<int> element, std::vector<double> xyz, std::vector<int> a,
                                     std::vector<int> b) {
    zq::test::SuiteMolecule m;
    m.name = "test";
    m.element = std::move(element);
    m.xyz = std::move(xyz);
    m.bondA = std::move(a);
    m.bondB = std::move(b);
    m.bondOrder.assign(m.bondA.size(), 1);
    return m;
}

zq::test::SuiteMolecule water(double d) {
    return makeMolecule({8, 1, 1}, {0.0, 0.0, 0.1173, 0.0, 0.7572 + d, -0.4692, 0.0, -0.7572, -0.4692 - d},
                        {1, 1}, {2, 3});
}

zq::test::SuiteMolecule methane(double d) {
    const double h = 0.63;
    return makeMolecule({6, 1, 1, 1, 1},
                        {0, 0, 0, h + d, h, h, -h, -h + d, h, -h, h, -h - d, h, -h, -h + 0.5 * d},
                        {1, 1, 1, 1}, {2, 3, 4, 5});
}

// Kekulé benzene in the xy plane, carbons 1-6 and their hydrogens 7-12, moved by up to d off D6h.
zq::test::SuiteMolecule benzene(double d) {
    std::vector<double> xyz;
    const double shifts[12][3] = {{d, 0, 0},       {0, -d, 0.5 * d}, {0, 0, 0},  {-0.5 * d, 0, 0},
                                  {0, 0, -d},      {0, 0.7 * d, 0},  {0, 0, 0},  {d, d, 0},
                                  {0, 0, 0.3 * d}, {0, 0, 0},        {-d, 0, 0}, {0, 0, 0}};
    for (int a = 0; a < 12; ++a) {
        const double r = a < 6 ? 1.393 : 2.477, angle = (a % 6) * M_PI / 3.0;
        xyz.insert(xyz.end(),
                   {r * std::cos(angle) + shifts[a][0], r * std::sin(angle) + shifts[a][1], shifts[a][2]});
    }
    zq::test::SuiteMolecule m =
        makeMolecule({6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, xyz, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6},
                     {2, 3, 4, 5, 6, 1, 7, 8, 9, 10, 11, 12});
    for (int b = 0; b < 6; b += 2) m.bondOrder[static_cast<size_t>(b)] = 2;
    return m;
}

zq::test::SuiteMolecule ethanol() {
    return makeMolecule({6, 6, 8, 1, 1, 1, 1, 1, 1},
                        {-1.2, 0.05, 0.0,  0.3,   -0.1, 0.05,  0.85, 1.2,  0.0,  -1.6, 1.1,  0.1, -1.6, -0.5,
                         0.9,  -1.6, -0.4, -0.95, 0.7,  -0.65, 0.95, 0.65, -0.7, -0.8, 1.85, 1.1, 0.05},
                        {1, 2, 1, 1, 1, 2, 2, 3}, {2, 3, 4, 5, 6, 7, 8, 9});
}

double dist(const MmMolecule& mol, int a, int b) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = mol.coords[3 * a + k] - mol.coords[3 * b + k];
        s += d * d;
    }
    return std::sqrt(s);
}

class OptDriverTest : public ShippedMmffTest {};

TEST(OptDriverServices, CentringAndEquivalentTerminalAtoms) {
    std::vector<double> x = {1, 2, 3, 3, 2, 1};
    double offset[3] = {1, 0, 0};
    centerMmCoords(2, x.data(), offset);
    EXPECT_DOUBLE_EQ(offset[0], 3.0);
    EXPECT_DOUBLE_EQ(offset[1], 2.0);
    EXPECT_DOUBLE_EQ(x[0] + x[3], 0.0);
    EXPECT_DOUBLE_EQ(x[1], 0.0);

    // Acetamide-like: methyl hydrogens 4-6 on C1, NH2 hydrogens 8-9 on the trigonal N7, C2 has two bonds.
    int status = 0;
    MmMoleculePtr mol(createMmMolecule(9, 0, "", &status));
    const int z[9] = {6, 6, 8, 1, 1, 1, 7, 1, 1};
    const double xyz[3] = {0, 0, 0};
    for (int a = 0; a < 9; ++a) {
        double p[3] = {xyz[0] + a, xyz[1], xyz[2]};
        ASSERT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, p, 0), 0);
    }
    const int bonds[8][2] = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {7, 8}, {7, 9}};
    for (const auto& b : bonds) ASSERT_EQ(setMmBond(mol.get(), b[0], b[1], 1), 0);
    struct Case {
        int atom, count;
        std::vector<int> list;
    };
    const Case kCases[] = {{3, 2, {4, 5}}, {7, 1, {8}}, {0, 0, {}}, {2, 0, {}}};
    for (const Case& c : kCases) {
        int list[4] = {-1, -1, -1, -1}, count = -1;
        findEquivalentTerminalAtoms(mol.get(), c.atom, list, &count);
        ASSERT_EQ(count, c.count) << c.atom;
        for (int k = 0; k < count; ++k) EXPECT_EQ(list[k], c.list[static_cast<size_t>(k)]) << c.atom;
    }
}

TEST(OptDriverServices, ConstraintValuesAndStrengthening) {
    // Dihedral 1-2-3-4 set by the position of atom 4 in the plane x = 1.
    auto dihedralCoords = [](double degrees) {
        const double r = degrees * M_PI / 180.0;
        return std::vector<double>{0, 1, 0, 0, 0, 0, 1, 0, 0, 1, std::cos(r), std::sin(r)};
    };
    struct ValueCase {
        double dihedral;
        int kind;
        double expected;
    };
    const ValueCase kValues[] = {{-120, 3, -120}, {-120, 8, -60}, {100, 8, 80}, {-30, 9, -30}, {30, 9, 30}};
    for (const ValueCase& c : kValues) {
        const auto x = dihedralCoords(c.dihedral);
        EXPECT_NEAR(calcConstraintValue(x.data(), 0, 1, 2, 3, c.kind), c.expected, 1e-9) << c.kind;
    }
    const auto x = dihedralCoords(-175);
    EXPECT_NEAR(calcConstraintValue(x.data(), 0, 1, 2, 0, 1), 1.0, 1e-12);
    EXPECT_NEAR(calcConstraintValue(x.data(), 0, 1, 2, 0, 2), 90.0, 1e-9);

    // tries = 0: an unmet distance gets -50; a dihedral 170 against -175 is 15 off (not 345) and, after an
    // unmet constraint, stays automatic; an NOE distance shorter than its bound is met.
    MmMolecule mol;
    mol.nAtoms = 4;
    mol.coords = x;
    mol.options.baseTolerance = 0.0005;
    mol.constraints.resize(3);
    mol.constraints[0].kind = 1;
    mol.constraints[0].atoms[0] = 1;
    mol.constraints[0].atoms[1] = 2;
    mol.constraints[0].target = 1.5;
    mol.constraints[1].kind = 3;
    for (int k = 0; k < 4; ++k) mol.constraints[1].atoms[k] = k + 1;
    mol.constraints[1].target = 170.0;
    mol.constraints[2].kind = 6;
    mol.constraints[2].atoms[0] = 1;
    mol.constraints[2].atoms[1] = 3;
    mol.constraints[2].target = 2.0;
    mol.nConstraints = 3;
    int unmet = -1, moved = -1;
    EXPECT_EQ(printMmConstraints(&mol, nullptr, 0, 7, 1, 0, 3, 3, &unmet, &moved), 0);
    EXPECT_EQ(unmet, 2);
    EXPECT_EQ(moved, 0);
    EXPECT_DOUBLE_EQ(mol.constraints[0].violationMark, -50.0);
    EXPECT_DOUBLE_EQ(mol.constraints[1].violationMark, 0.0);
    EXPECT_DOUBLE_EQ(mol.constraints[2].violationMark, 0.0);
    // The original-values report flags nothing of these kinds.
    EXPECT_EQ(printMmConstraints(&mol, nullptr, 0, 7, 1, -99, 3, 3, &unmet, &moved), 0);
    EXPECT_EQ(unmet, 0);
}

// Symmetric molecules from slightly distorted starts end exactly symmetric.
TEST_F(OptDriverTest, SymmetricMoleculesStaySymmetric) {
    constexpr double kExact = 1e-10;  // Å: symmetry kept to round-off
    {
        auto mol = prepared(water(0.002), "OPT MMFF94 POSTSOLVENT=NONE");
        ASSERT_TRUE(mol);
        capturing() = true;
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
        capturing() = false;
        EXPECT_NEAR(dist(*mol, 0, 1), dist(*mol, 0, 2), kExact);
        EXPECT_STREQ(mol->pointGroup, "CNV");
    }
    {
        auto mol = prepared(methane(0.003), "OPT MMFF94 POSTSOLVENT=NONE");
        ASSERT_TRUE(mol);
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
        for (int h = 2; h <= 4; ++h) EXPECT_NEAR(dist(*mol, 0, 1), dist(*mol, 0, h), kExact) << h;
        for (int a = 1; a <= 4; ++a)
            for (int b = a + 1; b <= 4; ++b) EXPECT_NEAR(dist(*mol, 1, 2), dist(*mol, a, b), kExact);
        EXPECT_STREQ(mol->pointGroup, "TD ");
    }
    {
        auto mol = prepared(benzene(0.002), "OPT MMFF94 POSTSOLVENT=NONE");
        ASSERT_TRUE(mol);
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
        // Ring bonds, C-H bonds, meta and para carbon pairs, ortho and para hydrogen pairs, and planarity.
        for (int a = 0; a < 6; ++a) {
            const int b = (a + 1) % 6, c = (a + 2) % 6, p = (a + 3) % 6;
            EXPECT_NEAR(dist(*mol, a, b), dist(*mol, 0, 1), kExact) << a;
            EXPECT_NEAR(dist(*mol, a, a + 6), dist(*mol, 0, 6), kExact) << a;
            EXPECT_NEAR(dist(*mol, a, c), dist(*mol, 0, 2), kExact) << a;
            EXPECT_NEAR(dist(*mol, a, p), dist(*mol, 0, 3), kExact) << a;
            EXPECT_NEAR(dist(*mol, a + 6, b + 6), dist(*mol, 6, 7), kExact) << a;
            EXPECT_NEAR(dist(*mol, a + 6, p + 6), dist(*mol, 6, 9), kExact) << a;
            // Carbon a, its hydrogen and the para carbon on one line.
            EXPECT_NEAR(dist(*mol, a + 6, p), dist(*mol, a + 6, a) + dist(*mol, a, p), kExact) << a;
        }
        EXPECT_STREQ(mol->pointGroup, "DNH");
        EXPECT_EQ(mol->pointGroupOrder, 6);
        EXPECT_EQ(mol->symmetryCount, 24);
    }
}

TEST_F(OptDriverTest, EthanolLowersItsEnergyBelowTheGradientTolerance) {
    auto single = prepared(ethanol(), "MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(single);
    ASSERT_EQ(optimizeMmMolecule(single.get()), 0);
    auto mol = prepared(ethanol(), "OPT MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(mol);
    ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
    EXPECT_LT(mol->energy, single->energy - 1.0);
    EXPECT_NE(mol->runStatus & kRunSucceeded, 0u);
    // A single point on the result gives the same energy.
    zq::test::SuiteMolecule result = ethanol();
    std::copy(mol->coords.begin(), mol->coords.begin() + 27, result.xyz.begin());
    auto check = prepared(result, "MMFF94 POSTSOLVENT=NONE");
    ASSERT_TRUE(check);
    ASSERT_EQ(optimizeMmMolecule(check.get()), 0);
    EXPECT_NEAR(check->energy, mol->energy, 1e-6);
    // At the end the largest atom gradient is below the gradient tolerance.
    EXPECT_LT(mol->run.sharedGradient, mol->options.gradientTolerance);
}

TEST_F(OptDriverTest, RefusedPcgMethodAndConstraintsMet) {
    capturing() = true;
    auto refused = prepared(water(0.0), "OPT MMFF94 POSTSOLVENT=NONE PCGMETHOD=134");
    ASSERT_TRUE(refused);
    EXPECT_EQ(optimizeMmMolecule(refused.get()), 1);
    EXPECT_NE(capturedText().find(" Bad value for PCGMETHOD: 3 < 4\n"), std::string::npos) << capturedText();

    // A C-O bond length held at 1.50 Å and an H-O-C angle at 120 degrees.
    auto mol = prepared(ethanol(), "OPT MMFF94 POSTSOLVENT=NONE CONSTRAIN");
    ASSERT_TRUE(mol);
    MmConstraint bond;
    bond.kind = 1;
    bond.atoms[0] = 2;
    bond.atoms[1] = 3;
    bond.target = 1.5;
    MmConstraint angle;
    angle.kind = 2;
    angle.atoms[0] = 2;
    angle.atoms[1] = 3;
    angle.atoms[2] = 9;
    angle.target = 120.0;
    mol->constraints.assign({bond, angle});
    mol->nConstraints = 2;
    mol->constraintCapacity = 2;
    mol->flags |= kMmApplyConstraints;
    EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
    EXPECT_NEAR(dist(*mol, 1, 2), 1.5, 2e-3);
    EXPECT_NEAR(calcConstraintValue(mol->coords.data(), 1, 2, 8, 0, 2), 120.0, 0.5);

    // A signed plane dihedral H-O-C-C of four atoms held at 30 degrees, with default solvation.
    auto plane = prepared(ethanol(), "OPT MMFF94 CONSTRAIN");
    ASSERT_TRUE(plane);
    MmConstraint oop;
    oop.kind = 8;
    const int atoms[] = {9, 3, 2, 1};
    std::copy(atoms, atoms + 4, oop.atoms);
    oop.target = 30.0;
    plane->constraints.assign({oop});
    plane->nConstraints = 1;
    plane->constraintCapacity = 1;
    plane->flags |= kMmApplyConstraints;
    EXPECT_EQ(optimizeMmMolecule(plane.get()), 0) << capturedText();
    EXPECT_NEAR(calcConstraintValue(plane->coords.data(), 8, 2, 1, 0, 8), 30.0, 0.5);
}

// Two waters written interleaved (O O H H H H) under a far-field method, whose atom sort wants each water's
// atoms together: with IGNORE_WARNING the atoms are renumbered into the sorted order, the constraint between
// the oxygens follows them, and the caller's order is reached through the atom maps. A record whose atoms
// were moved before (a frozen block) is refused.
TEST_F(OptDriverTest, IgnoredSortWarningRenumbersTheAtoms) {
    const zq::test::SuiteMolecule pair =
        makeMolecule({8, 8, 1, 1, 1, 1},
                     {0.0, 0.0, 0.1173, 3.2, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692, 3.2,
                      0.7572, -0.4692, 3.2, -0.7572, -0.4692},
                     {1, 1, 2, 2}, {3, 4, 5, 6});
    struct Case {
        const char* keywords;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"", 0, "... !!!Warning ignored via 'IGNORE_WARNING' keyword!!!\n"},
        {" FREEZE=2-2", 1, " Remaping Failed because of prior remapping "},
    };
    // With the default final solvation as a user runs it, and without.
    for (const char* solvent : {"", " POSTSOLVENT=NONE"})
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(solvent) + c.keywords);
            capturing() = true;
            capturedText().clear();
            auto mol = prepared(
                pair, std::string("OPT MMFF94 FARMPM=1 IGNORE_WARNING CONSTRAIN") + solvent + c.keywords);
            ASSERT_TRUE(mol);
            MmConstraint oo;
            oo.kind = 1;
            oo.atoms[0] = 1;
            oo.atoms[1] = 2;
            oo.target = 3.0;
            mol->constraints.assign({oo});
            mol->nConstraints = 1;
            mol->constraintCapacity = 1;
            mol->flags |= kMmApplyConstraints;
            EXPECT_EQ(optimizeMmMolecule(mol.get()), c.status) << capturedText();
            const std::string& text = capturedText();
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            for (const char* absent : {"Problem with reorder", "Serious problem reordering"})
                EXPECT_EQ(text.find(absent), std::string::npos) << absent;
            if (c.status != 0) continue;
            EXPECT_EQ(std::vector<int32_t>(mol->atomicNumber.begin(), mol->atomicNumber.begin() + 6),
                      (std::vector<int32_t>{8, 1, 1, 8, 1, 1}));
            // In the caller's numbering: the oxygens held 3 Å apart, each hydrogen on its own oxygen.
            const std::vector<int> caller = zq::molecule::atomsInInputOrder(*mol, 6);
            auto callerDist = [&](int a, int b) { return dist(*mol, caller[a - 1], caller[b - 1]); };
            EXPECT_NEAR(callerDist(1, 2), 3.0, 2e-3);
            for (const auto& oh : {std::pair<int, int>{1, 3}, {1, 4}, {2, 5}, {2, 6}})
                EXPECT_NEAR(callerDist(oh.first, oh.second), 0.97, 0.02) << oh.first << "-" << oh.second;
        }
}

// At PRINTLEV above 2 every run that sorts its atoms lists them: position, label, number before the sort,
// united-atom unit and its atom group, all 1-based. Two waters interleaved (renumbered under IGNORE_WARNING)
// and in order (the sort keeps them); each column is checked against the record's order maps and the
// caller's numbering, and PRINTLEV=2 lists nothing.
TEST_F(OptDriverTest, SortListingFollowsTheOrderMaps) {
    const std::vector<double> oxygens = {0.0, 0.0, 0.1173, 3.2, 0.0, 0.1173};
    const std::vector<double> hydrogens = {0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692,
                                           3.2, 0.7572, -0.4692, 3.2, -0.7572, -0.4692};
    std::vector<double> interleavedXyz = oxygens;
    interleavedXyz.insert(interleavedXyz.end(), hydrogens.begin(), hydrogens.end());
    std::vector<double> inOrderXyz(oxygens.begin(), oxygens.begin() + 3);
    inOrderXyz.insert(inOrderXyz.end(), hydrogens.begin(), hydrogens.begin() + 6);
    inOrderXyz.insert(inOrderXyz.end(), oxygens.begin() + 3, oxygens.end());
    inOrderXyz.insert(inOrderXyz.end(), hydrogens.begin() + 6, hydrogens.end());
    struct Case {
        zq::test::SuiteMolecule molecule;
        int printLevel;
        std::vector<int> orig;  // expected numbers before the sort, by sorted position
    };
    const Case kCases[] = {
        {makeMolecule({8, 8, 1, 1, 1, 1}, interleavedXyz, {1, 1, 2, 2}, {3, 4, 5, 6}), 3, {1, 3, 4, 2, 5, 6}},
        {makeMolecule({8, 1, 1, 8, 1, 1}, inOrderXyz, {1, 1, 4, 4}, {2, 3, 5, 6}), 3, {1, 2, 3, 4, 5, 6}},
        {makeMolecule({8, 8, 1, 1, 1, 1}, interleavedXyz, {1, 1, 2, 2}, {3, 4, 5, 6}), 2, {}},
    };
    const std::string header = "cnt  label orig    g    m\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.printLevel);
        capturing() = true;
        capturedText().clear();
        auto mol = prepared(c.molecule, "NOOPT MMFF94 FARMPM=1 IGNORE_WARNING POSTSOLVENT=NONE PRINTLEV=" +
                                            std::to_string(c.printLevel));
        ASSERT_TRUE(mol);
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
        const std::string text = capturedText();
        const size_t at = text.find(header);
        if (c.orig.empty()) {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(header, at + 1), std::string::npos);  // once a run
        const PeriodicState& maps = mol->periodic;
        const std::vector<int> caller = zq::molecule::atomsInInputOrder(*mol, 6);
        std::istringstream rows(text.substr(at + header.size()));
        for (int p = 0; p < 6; ++p) {
            int cnt = 0, orig = 0, g = 0, m = 0;
            std::string label;
            ASSERT_TRUE(rows >> cnt >> label >> orig >> g >> m) << text.substr(at);
            EXPECT_EQ(cnt, p + 1);
            EXPECT_EQ(label, std::string(mmAtomLabel(mol.get(), p),
                                         strnlen(mmAtomLabel(mol.get(), p), mol->labelWidth)));
            EXPECT_EQ(orig, c.orig[p]) << p;
            // The number before the sort is the caller's number of the atom now at p.
            EXPECT_EQ(caller[static_cast<size_t>(orig - 1)], p);
            EXPECT_EQ(g, maps.unitOfPosition[p] + 1) << p;
            EXPECT_EQ(m, maps.groupOfUnit[maps.unitOfPosition[p]] + 1) << p;
            EXPECT_EQ(m, p < 3 ? 1 : 2);  // one water a group
        }
    }
}

// RMSD of two same-ordered point sets after optimal superposition (quaternion form of Kabsch: the largest
// eigenvalue of the 4x4 key matrix gives the best proper rotation without building it).
double superposedRmsd(const std::vector<double>& a, const std::vector<double>& b, size_t n) {
    if (n == 0) return 0.0;
    double ca[3] = {}, cb[3] = {};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += a[3 * i + k] / n;
            cb[k] += b[3 * i + k] / n;
        }
    double r[3][3] = {}, g = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double p[3], q[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = a[3 * i + k] - ca[k];
            q[k] = b[3 * i + k] - cb[k];
            g += p[k] * p[k] + q[k] * q[k];
        }
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[j][k] += p[j] * q[k];
    }
    double m[4][4] = {
        {r[0][0] + r[1][1] + r[2][2], r[1][2] - r[2][1], r[2][0] - r[0][2], r[0][1] - r[1][0]},
        {r[1][2] - r[2][1], r[0][0] - r[1][1] - r[2][2], r[0][1] + r[1][0], r[2][0] + r[0][2]},
        {r[2][0] - r[0][2], r[0][1] + r[1][0], -r[0][0] + r[1][1] - r[2][2], r[1][2] + r[2][1]},
        {r[0][1] - r[1][0], r[2][0] + r[0][2], r[1][2] + r[2][1], -r[0][0] - r[1][1] + r[2][2]}};
    // Cyclic Jacobi sweeps until the off-diagonal part vanishes.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += m[p][q] * m[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                if (m[p][q] == 0.0) continue;
                const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - s * mqk;
                    m[q][k] = s * mpk + c * mqk;
                }
            }
    }
    const double top = std::max(std::max(m[0][0], m[1][1]), std::max(m[2][2], m[3][3]));
    return std::sqrt(std::max(0.0, (g - 2.0 * top) / n));
}

TEST(OptDriverServices, SuperposedRmsdIgnoresRotationAndTranslation) {
    const std::vector<double> a = {0, 0, 0, 1.5, 0, 0, 0, 1.1, 0, 0.3, 0.2, 0.9, -0.7, 0.4, -0.2};
    const size_t n = a.size() / 3;
    // Rotated about an oblique axis (Rodrigues) and moved.
    const double axis[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}, angle = 1.1;
    std::vector<double> b(a.size());
    for (size_t i = 0; i < n; ++i) {
        const double* v = &a[3 * i];
        const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
        const double cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                                 axis[0] * v[1] - axis[1] * v[0]};
        for (int k = 0; k < 3; ++k)
            b[3 * i + k] = v[k] * std::cos(angle) + cross[k] * std::sin(angle) +
                           axis[k] * dot * (1 - std::cos(angle)) + 5.0 * (k + 1);
    }
    EXPECT_NEAR(superposedRmsd(a, b, n), 0.0, 1e-7);
    // A mirror image is not a rotation: a chiral set keeps a distance to its reflection.
    std::vector<double> mirrored = a;
    for (size_t i = 0; i < n; ++i) mirrored[3 * i + 2] = -mirrored[3 * i + 2];
    EXPECT_GT(superposedRmsd(a, mirrored, n), 0.05);
    // One atom moved by d among n: superposition never does worse than the plain RMSD, d / sqrt(n).
    std::vector<double> moved = a;
    moved[0] += 0.5;
    const double rmsd = superposedRmsd(a, moved, n);
    EXPECT_GT(rmsd, 0.0);
    EXPECT_LE(rmsd, 0.5 / std::sqrt(static_cast<double>(n)) + 1e-12);
}

// The suite's molecules displaced by up to 0.1 Å in every coordinate and minimised again: each run ends with
// 0 and lands on the reference energy. The first 50 molecules always; all 761 with ZQ_OPT_FULL_SUITE=1, which
// also prints the report: every molecule off the reference with its RMSD to the reference geometry (the SD
// file's coordinates, MMFF94 minima), runs that stopped on the energy and displacement tests alone (largest
// atom gradient above TOLG) and the runs needing more than the default 25 cycles.
TEST_F(OptDriverTest, DisplacedSuiteMoleculesReturnToTheReference) {
    constexpr double kEnergyMatch = 1e-3;  // kcal/mol
    const auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    const auto want = zq::test::readOptimolTotals(kSuite + "MMFF94.energies");
    ASSERT_EQ(suite.size(), 761u);
    const char* full = std::getenv("ZQ_OPT_FULL_SUITE");
    const size_t count = full && std::string(full) == "1" ? suite.size() : 50;
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<double> shake(-0.1, 0.1);
    int matched = 0, failed = 0, longRuns = 0, aboveTolG = 0, maxCycles = 0;
    std::ostringstream offReference, byEnergyAlone;
    char line[256];
    for (size_t i = 0; i < count; ++i) {
        zq::test::SuiteMolecule m = suite[i];
        for (double& v : m.xyz) v += shake(gen);
        auto mol = prepared(m, "OPT MMFF94 LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL");
        ASSERT_TRUE(mol) << m.name;
        const int status = optimizeMmMolecule(mol.get());
        const double ref = want.at(m.name);
        const double diff = std::fabs(mol->energy - ref);
        if (status != 0) ++failed;
        if (status == 0 && diff <= kEnergyMatch) ++matched;
        if (mol->run.cycleCount > 25) ++longRuns;
        maxCycles = std::max(maxCycles, static_cast<int>(mol->run.cycleCount));
        if (mol->run.sharedGradient > mol->options.gradientTolerance) {
            ++aboveTolG;
            std::snprintf(line, sizeof line, "  %-10s gradient %.6f > TOLG %.6f, %d cycles, energy %.6f\n",
                          m.name.c_str(), mol->run.sharedGradient, mol->options.gradientTolerance,
                          static_cast<int>(mol->run.cycleCount), mol->energy);
            byEnergyAlone << line;
        }
        if (status != 0 || diff > kEnergyMatch) {
            const double rmsd = superposedRmsd(mol->coords, suite[i].xyz, suite[i].element.size());
            std::snprintf(
                line, sizeof line,
                "  %-10s status %d energy %.6f reference %.6f (diff %+.6f) RMSD %.4f A, %d cycles\n",
                m.name.c_str(), status, mol->energy, ref, mol->energy - ref, rmsd,
                static_cast<int>(mol->run.cycleCount));
            offReference << line;
        }
    }
    RecordProperty("matched", matched);
    RecordProperty("long_runs", longRuns);
    RecordProperty("above_tolg", aboveTolG);
    std::printf(
        "displaced suite: %d of %zu within %.3g kcal/mol, %d failed, %d needed more than 25 cycles (most "
        "%d)\n"
        "off the reference:\n%s"
        "%d converged by the energy and displacement tests alone:\n%s",
        matched, count, kEnergyMatch, failed, longRuns, maxCycles, offReference.str().c_str(), aboveTolG,
        byEnergyAlone.str().c_str());
    EXPECT_EQ(failed, 0) << offReference.str();
    EXPECT_GE(matched, static_cast<int>(count) - (count == suite.size() ? 11 : 1)) << offReference.str();
}

}  // namespace
}  // namespace zq::driver
