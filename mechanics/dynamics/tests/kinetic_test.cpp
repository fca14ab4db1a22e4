// Tests of the kinetic-energy decomposition, the velocity scaling and the random deviates.
#include "mechanics/dynamics/kinetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::dynamics {
namespace {

// A record with atoms and masses only; molecules as given ranges (0-based, inclusive).
MmMoleculePtr bare(const std::vector<double>& xyz, const std::vector<double>& masses,
                   const std::vector<std::pair<int, int>>& molecules) {
    int status = -1;
    const int n = static_cast<int>(masses.size());
    MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
    mol->nAtoms = n;
    // The copy writes through begin() and does not grow the target, so createMmMolecule must
    // already have sized coords for n atoms; xyz has to hold exactly three values per entry of
    // masses.
    std::copy(xyz.begin(), xyz.end(), mol->coords.begin());
    mol->atomMasses = masses;
    // The group count and the two bound arrays have to agree. Both bounds are inclusive, so {0, 0}
    // is a molecule of one atom and {0, 2} one of three.
    mol->periodic.nGroups = static_cast<int>(molecules.size());
    for (const auto& m : molecules) {
        mol->periodic.groupFirstAtom.push_back(m.first);
        mol->periodic.groupLastAtom.push_back(m.second);
    }
    return mol;
}

// Energies, temperatures and degrees of freedom from one and the same decomposition, so a test can
// compare them without measuring twice.
struct Measured {
    KineticBreakdown k;
    TemperatureBreakdown t;
    DofCounts dof;
};

// Expects v to hold x, y, z for each atom in the order of the coordinates, and weighs it with the
// masses stored in the molecule.
Measured measure(MmMolecule* mol, std::vector<double>& v) {
    Measured m;
    decomposeKineticEnergy(mol, 0, mol->coords.data(), v.data(), mol->atomMasses.data(), &m.k, &m.t, nullptr,
                           nullptr, nullptr, nullptr, nullptr, &m.dof);
    return m;
}

// Tolerance of sums of a few products in double precision.
constexpr double kTight = 1e-10;

TEST(KineticTest, SingleAtomIsAllTranslation) {
    auto mol = bare({1.0, 2.0, 3.0}, {12.0}, {{0, 0}});
    std::vector<double> v{1.0, -2.0, 0.5};
    const Measured m = measure(mol.get(), v);
    EXPECT_NEAR(m.k.e[kPartTrans], m.k.e[kPartAll], kTight);
    EXPECT_EQ(m.k.e[kPartRot], 0.0);
    EXPECT_EQ(m.k.e[kPartInternal], 0.0);
    EXPECT_EQ(m.dof.part[kPartTrans], 3);
    // Free, its translation is the system's, which is conserved and kept out: no thermal degree of freedom.
    EXPECT_EQ(m.dof.part[kPartAll], 0);
    EXPECT_EQ(m.t.t[kPartAll], 0.0);
    // 5·m·v² in J/mol: 5 × 12 × 5.25 = 315.
    EXPECT_NEAR(m.k.e[kPartAll], 315.0 * kRawToKcal, kTight);
}

TEST(KineticTest, DiatomicRotationCountsAsInternal) {
    auto mol = bare({0, 0, 0, 1.2, 0, 0}, {12.0, 16.0}, {{0, 1}});
    // Momentum along y is 12 × 1.0 + 16 × (-0.75) = 0, and both velocities are perpendicular to
    // the bond on x, so neither translation nor stretching contributes.
    std::vector<double> v{0.0, 1.0, 0.0, 0.0, -0.75, 0.0};  // pure rotation, no net momentum
    const Measured m = measure(mol.get(), v);
    EXPECT_EQ(m.k.e[kPartRot], 0.0);
    EXPECT_NEAR(m.k.e[kPartInternal], m.k.e[kPartAll], kTight);
    // The degrees of freedom still split as 2 rotational and 1 internal, although the energy of
    // the rotation is booked as internal.
    EXPECT_EQ(m.dof.part[kPartRot], 2);
    EXPECT_EQ(m.dof.part[kPartInternal], 1);
}

TEST(KineticTest, RigidRotationOfATriatomicIsRotation) {
    auto mol = bare({0, 0, 0, 1.0, 0, 0, 0, 1.3, 0.2}, {16.0, 1.0, 1.0}, {{0, 2}});
    // v = w × (r - R) for w = (0.3, -0.2, 0.5).
    const double w[3] = {0.3, -0.2, 0.5};
    double R[3] = {};
    // The divisor 18 is the total mass 16 + 1 + 1 and must follow any change of the masses. Taking
    // positions from this centre makes the momenta of w × (r - R) cancel, which is why the
    // translation is expected to vanish.
    for (int a = 0; a < 3; ++a)
        for (int d = 0; d < 3; ++d) R[d] += mol->atomMasses[a] * mol->coords[3 * a + d] / 18.0;
    std::vector<double> v(9);
    for (int a = 0; a < 3; ++a) {
        const double d[3] = {mol->coords[3 * a] - R[0], mol->coords[3 * a + 1] - R[1], mol->coords[3 * a + 2] - R[2]};
        v[3 * a] = w[1] * d[2] - w[2] * d[1];
        v[3 * a + 1] = w[2] * d[0] - w[0] * d[2];
        v[3 * a + 2] = w[0] * d[1] - w[1] * d[0];
    }
    const Measured m = measure(mol.get(), v);
    EXPECT_NEAR(m.k.e[kPartRot], m.k.e[kPartAll], 1e-12);
    EXPECT_NEAR(m.k.e[kPartInternal], 0.0, 1e-12);
    EXPECT_NEAR(m.k.e[kPartTrans], 0.0, 1e-12);
}

TEST(KineticTest, CollinearMoleculeHasNoRotation) {
    auto mol = bare({0, 0, 0, 1.2, 0, 0, 2.4, 0, 0}, {12.0, 12.0, 12.0}, {{0, 2}});
    // Equal masses moving at 1, 0 and -1 across the line turn rigidly about the middle atom. A
    // line of atoms has no moment of inertia about its own axis, so the three-axis treatment of
    // the bent triatomic cannot apply and the energy has to appear as internal.
    std::vector<double> v{0, 1, 0, 0, 0, 0, 0, -1, 0};
    const Measured m = measure(mol.get(), v);
    EXPECT_EQ(m.k.e[kPartRot], 0.0);
    EXPECT_NEAR(m.k.e[kPartInternal], m.k.e[kPartAll], kTight);
}

TEST(KineticTest, TwoMoleculesKeepTheirTranslationDegrees) {
    auto mol = bare({0, 0, 0, 5, 0, 0}, {4.0, 4.0}, {{0, 0}, {1, 1}});
    std::vector<double> v{1, 0, 0, 0, 1, 0};
    const Measured m = measure(mol.get(), v);
    // Two single atoms count 3 + 3 = 6 with nothing taken off, unlike the 27-atom gas, where 81 -
    // 6 = 75 remain. Two points are also collinear: the system's rotation reads exactly 0 although
    // the atom at x = 5 moves along y.
    EXPECT_EQ(m.dof.part[kPartTrans], 6);
    EXPECT_EQ(m.t.t[kPartSysRot], 0.0);
}

// 27 argon-like atoms, 3 × 3 × 3, each a molecule: 81 - 6 translation degrees.
MmMoleculePtr atomGas() {
    std::vector<double> xyz, m;
    std::vector<std::pair<int, int>> mols;
    for (int i = 0; i < 27; ++i) {
        // The index runs fastest along x, then y, then z: i = 14 gives (8, 4, 4).
        xyz.insert(xyz.end(), {4.0 * (i % 3), 4.0 * ((i / 3) % 3), 4.0 * (i / 9)});
        m.push_back(39.948);
        mols.push_back({i, i});
    }
    return bare(xyz, m, mols);
}

TEST(KineticTest, RemovalLeavesNoOverallMotion) {
    auto mol = atomGas();
    std::srand(11);
    std::vector<double> v(81);
    for (double& x : v) x = (std::rand() % 2001 - 1000) * 0.01 + 1.5;  // a drift along every axis
    // Rescaling is off in this call, so the velocities change only by the removal of the overall
    // motion.
    scaleVelocities(mol->coords.data(), mol.get(), 10, v.data(), 0.0, 300.0, true, false, nullptr);
    Measured m = measure(mol.get(), v);
    // A temperature goes with the square of the velocity, so rounding residues are squared as well
    // and so tight an absolute limit can be met.
    EXPECT_NEAR(m.t.t[kPartSysTrans], 0.0, 1e-20);
    EXPECT_NEAR(m.t.t[kPartSysRot], 0.0, 1e-20);
    EXPECT_EQ(m.dof.part[kPartTrans], 75);
}

struct ScaleCase {
    int k;
    double dt;
    bool rescale;
    double expectTrans;  // < 0: unchanged
};

TEST(KineticTest, ScalingModes) {
    const ScaleCase cases[] = {
        {100, 0.0, true, 300.0},   // direct factors
        {10, 0.0, true, -1.0},     // mode 10 only measures
        {1, 0.0, true, -1.0},      // dt 0: every weak factor is 1
        {100, 0.0, false, -1.0},   // rescaling off
    };
    for (const ScaleCase& c : cases) {
        auto mol = atomGas();
        std::srand(5);
        std::vector<double> v(81);
        for (double& x : v) x = (std::rand() % 2001 - 1000) * 0.01;
        // Clears the overall motion first. The second call then finds none left to remove, and any
        // difference between before and after comes from the scaling mode under test.
        scaleVelocities(mol->coords.data(), mol.get(), 10, v.data(), 0.0, 300.0, true, false, nullptr);
        const double before = measure(mol.get(), v).t.t[kPartTrans];
        scaleVelocities(mol->coords.data(), mol.get(), c.k, v.data(), c.dt, 300.0, true, c.rescale, nullptr);
        const double after = measure(mol.get(), v).t.t[kPartTrans];
        // Components spread evenly over ±10 put this gas near 1600 K, far from the 300 K target,
        // so a skipped rescaling cannot pass as a performed one.
        EXPECT_NEAR(after, c.expectTrans < 0.0 ? before : c.expectTrans, 1e-9 * before) << "k " << c.k;
    }
}

// Eight atoms off a common line in one molecule: 24 degrees of freedom, of which 3 are
// translation, 3 rotation and 18 internal.
MmMoleculePtr ethaneLike() {
    return bare({0, 0, 0, 1.53, 0, 0, -0.4, 1.0, 0, -0.4, -0.5, 0.87, -0.4, -0.5, -0.87, 1.93, 1.0, 0,
                     1.93, -0.5, 0.87, 1.93, -0.5, -0.87},
                    {12, 12, 1, 1, 1, 1, 1, 1}, {{0, 7}});
}

TEST(KineticTest, DirectRescalingOfOneMoleculeLeavesNoTranslation) {
    // One molecule: its translation is the system's and stays removed. In vacuum its rotation is the
    // system's too and goes with it; in a periodic box it is brought to the target.
    struct Case {
        uint32_t boundary;
        double rotation;  // K
    };
    for (const Case c : {Case{0, 0.0}, Case{kPeriodicBox, 300.0}}) {
        auto mol = ethaneLike();
        mol->flags2 |= c.boundary;
        std::srand(3);
        std::vector<double> v(24);
        for (double& x : v) x = (std::rand() % 2001 - 1000) * 0.02;
        // Later rounds start from velocities already scaled, so the result must be a fixed point.
        // In vacuum they also start with almost no rotation left, and a factor formed from that
        // tiny temperature must not spoil the other parts; a NaN would fail these comparisons.
        for (int round = 0; round < 3; ++round) {
            scaleVelocities(mol->coords.data(), mol.get(), 100, v.data(), 0.0, 300.0, true, true, nullptr);
            const Measured m = measure(mol.get(), v);
            EXPECT_LT(m.t.t[kPartTrans], 1e-6) << round;
            EXPECT_NEAR(m.t.t[kPartRot], c.rotation, 1e-6) << round;
            EXPECT_NEAR(m.t.t[kPartInternal], 300.0, 1e-6) << round;
        }
    }
}

TEST(KineticTest, CollectiveModeBringsInternalMotionToASixth) {
    auto mol = ethaneLike();
    std::srand(4);
    std::vector<double> v(24);
    for (double& x : v) x = (std::rand() % 2001 - 1000) * 0.02;
    // The time step of 0 does not hold this mode back, unlike mode 1 in ScalingModes: a single
    // call takes the internal temperature to 300 / 6 = 50 K.
    scaleVelocities(mol->coords.data(), mol.get(), 112, v.data(), 0.0, 300.0, true, true, nullptr);
    const Measured m = measure(mol.get(), v);
    EXPECT_NEAR(m.t.t[kPartInternal], 50.0, 1e-6);
    EXPECT_LT(m.t.t[kPartRot], 1e-6);  // in vacuum the molecule's rotation is the system's, kept out
}

}  // namespace
}  // namespace zq::dynamics
