// SHAKE and RATTLE on small hand-made records: convergence, frozen atoms, the minimum image, the failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/dynamics/constraints.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::dynamics {
namespace {

constexpr double kTau = 1e-8;
constexpr double kDt = 0.002;  // ps

struct Pair {
    int i, j;
    double d;
};

MmMoleculePtr constrainedRecord(int n, const std::vector<Pair>& pairs) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
    mol->nAtoms = n;
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    mol->atomMobility.assign(static_cast<size_t>(n), 1);
    for (const Pair& p : pairs) {
        mol->dynamics.shakePairs.push_back(p.i);
        mol->dynamics.shakePairs.push_back(p.j);
        mol->dynamics.shakeLengths.push_back(p.d);
    }
    mol->dynamics.shakeCount = static_cast<int>(pairs.size());
    return mol;
}

double distance2(const double* x, int i, int j, const MmMolecule* mol, bool image) {
    double s = 0.0;
    const double box[3] = {mol->boxX, mol->boxY, mol->boxZ};
    for (int c = 0; c < 3; ++c) {
        double d = x[3 * i + c] - x[3 * j + c];
        if (image && box[c] > 0.0) d -= box[c] * std::round(d / box[c]);
        s += d * d;
    }
    return s;
}

// A water (O, H, H with the H-H distance) and an O-H of a second molecule, displaced from their targets.
class ConstraintsTest : public ShippedMmffTest {
  protected:
    const std::vector<Pair> water = {{0, 1, 0.9572}, {0, 2, 0.9572}, {1, 2, 1.5139}, {3, 4, 0.96}};
    std::vector<double> ref = {0.0, 0.0, 0.0, 0.9572, 0.0, 0.0, -0.2400, 0.9266, 0.0, 3.0, 0.0, 0.0, 3.96, 0.0, 0.0};
    std::vector<double> inv = {1 / 15.999, 1 / 1.008, 1 / 1.008, 1 / 15.999, 1 / 1.008};
    std::vector<double> drift = {0.01, -0.02, 0.005, 0.03, 0.02, -0.01, -0.02, 0.01, 0.02, 0.0, 0.01, 0.0, 0.04,
                                 -0.03, 0.01};
};

TEST_F(ConstraintsTest, ShakeMeetsEveryConstraintAndCorrectsVelocitiesByTheMoveOverDt) {
    auto mol = constrainedRecord(5, water);
    std::vector<double> x = ref, v(15, 0.0);
    for (size_t k = 0; k < x.size(); ++k) x[k] += drift[k];
    const std::vector<double> before = x;
    double virial = 0.0;
    ASSERT_EQ(shakePositions(mol.get(), x.data(), v.data(), ref.data(), inv.data(), kDt, kTau, &virial), 0);
    for (const Pair& p : water)
        EXPECT_LE(std::fabs(distance2(x.data(), p.i, p.j, mol.get(), false) - p.d * p.d), 2 * kTau * p.d * p.d);
    double p[3] = {};
    for (int a = 0; a < 5; ++a)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(v[3 * a + c], (x[3 * a + c] - before[3 * a + c]) / kDt, 1e-9);
            p[c] += v[3 * a + c] / inv[a];
        }
    for (double pc : p) EXPECT_NEAR(pc, 0.0, 1e-9);  // internal corrections keep the momentum
    EXPECT_NE(virial, 0.0);

    // Without constraints nothing moves and the virial is 0.
    mol->dynamics.shakeCount = 0;
    std::vector<double> y = before;
    EXPECT_EQ(shakePositions(mol.get(), y.data(), v.data(), ref.data(), inv.data(), kDt, kTau, &virial), 0);
    EXPECT_EQ(y, before);
    EXPECT_EQ(virial, 0.0);
}

TEST_F(ConstraintsTest, FrozenAtomsStayAndTheirFreePartnersMeetTheConstraints) {
    auto mol = constrainedRecord(5, water);
    mol->flags |= kMmFrozenAtoms;
    mol->atomMobility[0] = 0;  // the oxygen of the water
    mol->atomMobility[3] = 0;  // both atoms of the second pair
    mol->atomMobility[4] = 0;
    std::vector<double> x = ref, v(15, 0.0);
    for (size_t k = 0; k < x.size(); ++k) x[k] += drift[k];
    const std::vector<double> before = x;
    double virial = 0.0;
    ASSERT_EQ(shakePositions(mol.get(), x.data(), v.data(), ref.data(), inv.data(), kDt, kTau, &virial), 0);
    for (int a : {0, 3, 4})
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(x[3 * a + c], before[3 * a + c]);
            EXPECT_EQ(v[3 * a + c], 0.0);
        }
    for (int k = 0; k < 3; ++k) {
        const Pair& p = water[k];
        EXPECT_LE(std::fabs(distance2(x.data(), p.i, p.j, mol.get(), false) - p.d * p.d), 2 * kTau * p.d * p.d);
    }
}

// One pair with each atom frozen or free, a hydrogen beside an oxygen. A frozen atom counts as infinitely
// heavy: its free partner takes the whole correction, so one pair converges in the sweeps a free pair takes.
// Counted with both inverse masses, a free oxygen beside a frozen hydrogen took 1/17 of the error per sweep:
// RATTLE ran out of its 151 sweeps ("Too many iteration cycles (151) for SHAKE2") at every step of a run.
TEST_F(ConstraintsTest, APairBesideAFrozenAtomConvergesAsAFreePair) {
    struct Case {
        const char* what;
        bool frozenH, frozenO;
        double wH, wO;  // inverse masses
    };
    const Case kCases[] = {
        {"both free", false, false, 1 / 1.008, 1 / 15.999},
        {"frozen hydrogen, free oxygen", true, false, 1 / 1.008, 1 / 15.999},
        {"frozen oxygen, free hydrogen", false, true, 1 / 1.008, 1 / 15.999},
        {"both frozen", true, true, 1 / 1.008, 1 / 15.999},
        {"both frozen and massless", true, true, 0.0, 0.0},
    };
    const std::vector<double> start = {0.0, 0.0, 0.0, 0.9, 0.3, -0.2};         // H, O: 0.97 Å apart
    const std::vector<double> moved = {0.01, -0.02, 0.03, 0.92, 0.33, -0.16};  // after a drift
    const std::vector<double> velocities = {3.0, -1.0, 2.0, -4.0, 5.0, 1.5};
    const double d = 0.9;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto mol = constrainedRecord(2, {{0, 1, d}});
        mol->flags |= kMmFrozenAtoms;
        mol->atomMobility = {c.frozenH ? 0 : 1, c.frozenO ? 0 : 1};
        const std::vector<double> w = {c.wH, c.wO};
        std::vector<double> x = moved, v(6, 0.0);
        for (int a = 0; a < 2; ++a)
            if (mol->atomMobility[a] != 0)
                for (int k = 0; k < 3; ++k) v[3 * a + k] = velocities[3 * a + k];
        capturedText().clear();
        capturing() = true;
        double virial = 0.0;
        ASSERT_EQ(shakePositions(mol.get(), x.data(), v.data(), start.data(), w.data(), kDt, kTau, &virial),
                  0);
        std::vector<double> u = v;
        const std::vector<double> uBefore = u;
        double rattleVirial = 0.0;
        ASSERT_EQ(rattleVelocities(mol.get(), x.data(), u.data(), w.data(), kDt, kTau, &rattleVirial), 0);
        capturing() = false;
        EXPECT_EQ(capturedText(), "");
        EXPECT_TRUE(std::isfinite(virial) && std::isfinite(rattleVirial));
        for (int a = 0; a < 2; ++a) {
            if (mol->atomMobility[a] != 0) continue;
            for (int k = 0; k < 3; ++k) {  // exactly where it was, and still
                EXPECT_EQ(x[3 * a + k], moved[3 * a + k]);
                EXPECT_EQ(v[3 * a + k], 0.0);
                EXPECT_EQ(u[3 * a + k], 0.0);
            }
        }
        if (c.frozenH && c.frozenO) {
            EXPECT_EQ(x, moved);
            EXPECT_EQ(virial, 0.0);
            EXPECT_EQ(rattleVirial, 0.0);
            continue;
        }
        EXPECT_LE(std::fabs(distance2(x.data(), 0, 1, mol.get(), false) - d * d), 2 * kTau * d * d);
        // Along the bond the relative velocity is gone (to the tolerance, in units of the moving inverse
        // mass); across it nothing changed.
        double r[3], du[3];
        double ur = 0.0;
        for (int k = 0; k < 3; ++k) {
            r[k] = x[k] - x[3 + k];
            ur += (u[k] - u[3 + k]) * r[k];
            du[k] = (u[k] - u[3 + k]) - (uBefore[k] - uBefore[3 + k]);
        }
        const double moving = (c.frozenH ? 0.0 : c.wH) + (c.frozenO ? 0.0 : c.wO);
        EXPECT_LE(std::fabs(ur) / (d * d * moving), kTau);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(du[(k + 1) % 3] * r[(k + 2) % 3] - du[(k + 2) % 3] * r[(k + 1) % 3], 0.0, 1e-9);
    }
}

TEST_F(ConstraintsTest, APairAcrossThePeriodicBoundaryIsCorrectedAlongItsMinimumImage) {
    auto mol = constrainedRecord(2, {{0, 1, 1.0}});
    mol->flags2 = (mol->flags2 & ~kBoundaryMask) | kPeriodicBox;
    mol->boxX = mol->boxY = mol->boxZ = 10.0;
    const std::vector<double> start = {4.7, 0.0, 0.0, -4.6, 0.0, 0.0};  // 0.7 Å apart through the x face
    std::vector<double> x = start, v(6, 0.0), w = {1.0, 1.0};
    double virial = 0.0;
    ASSERT_EQ(shakePositions(mol.get(), x.data(), v.data(), start.data(), w.data(), kDt, kTau, &virial), 0);
    EXPECT_NEAR(std::sqrt(distance2(x.data(), 0, 1, mol.get(), true)), 1.0, 1e-7);
    // Each atom moves 0.15 Å apart along the image through the x face, not 4 Å through the box.
    EXPECT_NEAR(x[0], 4.55, 1e-7);
    EXPECT_NEAR(x[3], -4.45, 1e-7);
    EXPECT_GT(virial, 0.0);  // a pair shorter than its length pushes
}

TEST_F(ConstraintsTest, RattleRemovesTheRelativeVelocityAlongEachConstraint) {
    auto mol = constrainedRecord(5, water);
    std::vector<double> v = {0.3, -1.2, 2.0, 5.0, 1.0, -3.0, -4.0, 2.0, 6.0, 0.5, 0.5, 0.5, -7.0, 3.0, 1.0};
    double p0[3] = {}, p1[3] = {};
    for (int a = 0; a < 5; ++a)
        for (int c = 0; c < 3; ++c) p0[c] += v[3 * a + c] / inv[a];
    double virial = 0.0;
    ASSERT_EQ(rattleVelocities(mol.get(), ref.data(), v.data(), inv.data(), kDt, kTau, &virial), 0);
    for (const Pair& p : water) {
        double ur = 0.0;
        for (int c = 0; c < 3; ++c)
            ur += (v[3 * p.i + c] - v[3 * p.j + c]) * (ref[3 * p.i + c] - ref[3 * p.j + c]);
        EXPECT_LE(std::fabs(ur) / (p.d * p.d * (inv[p.i] + inv[p.j])), kTau);
    }
    for (int a = 0; a < 5; ++a)
        for (int c = 0; c < 3; ++c) p1[c] += v[3 * a + c] / inv[a];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p1[c], p0[c], 1e-9);

    // A frozen partner keeps its zero velocity; a frozen pair is left alone.
    mol->flags |= kMmFrozenAtoms;
    mol->atomMobility[0] = mol->atomMobility[3] = mol->atomMobility[4] = 0;
    std::vector<double> w = {0, 0, 0, 1, 1, 1, -1, 2, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(rattleVelocities(mol.get(), ref.data(), w.data(), inv.data(), kDt, kTau, &virial), 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(w[c], 0.0);
    EXPECT_NEAR(w[3], 0.0, 1e-7);  // the O-H of the water lies along x
}

struct FailureCase {
    const char* name;
    int expected;
    const char* message;
    int messages;
};

// A nearly straight rigid triangle converges slowly. After 151 sweeps RATTLE says so once, relaxes its
// tolerance by 100 and, unless that exceeds 0.1, takes the velocities as the sweeps left them (0, with the
// virial); it used to sweep 151 more times and end the run with -98.
TEST_F(ConstraintsTest, RattleAcceptsItsVelocitiesAfterTheSweepLimit) {
    struct Case {
        double bend;  // Å off the line of the third atom
        double tolerance;
        int expected;
        const char* message;
    };
    const Case kCases[] = {
        {0.3, kTau, 0, "Too many iteration cycles (151) for SHAKE2\n"},
        {0.1, kTau, 0, "Too many iteration cycles (151) for SHAKE2\n"},
        {0.1, 1e-3, 0, "Too many iteration cycles (151) for SHAKE2\n"},  // relaxed to 0.1: still taken
        {0.1, 2e-3, kRattleFailedCode, "Too many iteration cycles (151) for SHAKE2\n"},
        {1.0, kTau, 0, ""},  // a well-shaped triangle converges
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.bend);
        const std::vector<double> x = {0, 0, 0, 1, 0, 0, 2, k.bend, 0};
        const std::vector<Pair> sides = {
            {0, 1, 1.0}, {1, 2, std::sqrt(1 + k.bend * k.bend)}, {0, 2, std::sqrt(4 + k.bend * k.bend)}};
        auto mol = constrainedRecord(3, sides);
        const std::vector<double> start = {1, 2, 0, -1, 0.5, 0, 0.3, -2, 0}, w = {1, 1, 1};
        std::vector<double> v = start;
        capturedText().clear();
        capturing() = true;
        double virial = 0.0;
        EXPECT_EQ(rattleVelocities(mol.get(), x.data(), v.data(), w.data(), kDt, k.tolerance, &virial), k.expected);
        capturing() = false;
        EXPECT_EQ(capturedText(), k.message);
        if (k.expected != 0) continue;
        // Every sweep takes relative velocity off the sides: what stands is no worse than the start on any
        // side, and the virial is the sum of the corrections made.
        EXPECT_TRUE(std::isfinite(virial));
        EXPECT_NE(virial, 0.0);
        for (const Pair& p : sides) {
            double before = 0.0, after = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double r = x[3 * p.i + c] - x[3 * p.j + c];
                before += (start[3 * p.i + c] - start[3 * p.j + c]) * r;
                after += (v[3 * p.i + c] - v[3 * p.j + c]) * r;
            }
            EXPECT_LE(std::fabs(after), std::fabs(before) + 1e-12) << p.i << "-" << p.j;
        }
    }
}

TEST_F(ConstraintsTest, UnmetConstraintsEndWithTheirCodesAndMessages) {
    // A reference perpendicular to the stretched pair gives SHAKE no direction: the call ends with -99. The
    // tolerance is relaxed by 1000 after each 151 sweeps; a relaxation past 0.01 gives up without a word, so
    // the message comes only after two relaxations, for tolerances of 5e-9 and below (the default 1e-8 used to
    // print it too).
    for (const double tau : {kTau, 5e-9}) {
        SCOPED_TRACE(tau);
        auto mol = constrainedRecord(2, {{0, 1, 1.0}});
        std::vector<double> ref2 = {0, 0, 0, 0, 1, 0}, x = {0, 0, 0, 1.2, 0, 0}, v(6, 0.0), w = {1, 1};
        capturedText().clear();
        capturing() = true;
        double virial = 0.0;
        EXPECT_EQ(shakePositions(mol.get(), x.data(), v.data(), ref2.data(), w.data(), kDt, tau, &virial),
                  kShakeFailedCode);
        const std::string shake = capturedText();
        EXPECT_EQ(shakeVerletPositions(mol.get(), x.data(), ref2.data(), w.data(), kDt, tau, &virial),
                  kShakeTurnedCode);
        capturing() = false;
        EXPECT_EQ(shake, tau < kTau ? "Too many iteration cycles (151) for SHAKE\n" : "");
        EXPECT_NE(capturedText().find(" 1 th iteration cycle of SHAKE\n"
                                      "SHAKing for molecule 0 and 1 not accomplished- deviation too large"),
                  std::string::npos);
    }
    // A pair turned by 180 degrees between the previous and the new positions.
    {
        auto mol = constrainedRecord(2, {{0, 1, 1.0}});
        mol->dynamics.inverseMasses = {1.0, 1.0};
        mol->options.timeStep = kDt;
        std::vector<double> prev = {0, 0, 0, 1, 0, 0}, x = {1, 0, 0, 0, 0, 0.01};
        EXPECT_EQ(shakeVerletPositions(mol.get(), x.data(), prev.data()), kShakeTurnedCode);
        std::vector<double> y = {0, 0, 0, 1.1, 0.05, 0};
        EXPECT_EQ(shakeVerletPositions(mol.get(), y.data(), prev.data()), 0);
        EXPECT_NEAR(std::sqrt(distance2(y.data(), 0, 1, mol.get(), false)), 1.0, 1e-7);
    }
}

}  // namespace
}  // namespace zq::dynamics
