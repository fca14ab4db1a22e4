// Tests of the non-bonded pair driver: class energies against a direct sum, gradients, move sets, the far
// reference, kernel families and the contact and hydrogen-bond lists.
#include "mechanics/nonbonded/nb_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/pbc_pairs.h"
#include "mechanics/nonbonded/nb_bond_dipoles.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "testsupport/finite_difference.h"
#include "testsupport/test_support.h"

namespace {

using namespace zq::nonbonded;
using zq::molecule::addAtomPair;
using zq::molecule::hasAtomPair;
using zq::molecule::initAtomPairSet;

class NbPairsTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

// Six atoms whose pairs fall into every class (ranges 1.2 R*, 8.5, 12; van der Waals switching from 11):
// 0-1 excluded, 0-2 a 1-4 pair, 1-3 touching, 1-4 and 3-4 near, 0-4 mid, 5 far from all.
struct Cluster {
    std::unique_ptr<MmMolecule> mol = std::make_unique<MmMolecule>();
    MmForceField ff;
    int n = 6;
    std::vector<double> x = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0,  2.5, 0.0,
                             3.0, 0.5, 0.0, 9.0, 0.0, 0.0, 22.0, 0.0, 0.0};

    explicit Cluster(int code = 0) {
        mol->options.forceFieldCode = code;
        mol->elec14Scale = 0.5;  // the MMFF94 family uses 0.75 whatever this holds
        mol->vdw14Scale = 1.0;
        ff.molecule = mol.get();
        ff.nAtoms = n;
        ff.nVdwClasses = 2;
        ff.vdwClass = {0, 1, 0, 1, 0, 1};
        ff.vdwRTable = {3.0, 3.4, 0.0, 3.8};
        ff.vdwEpsTable = {0.1, 0.07, 0.0, 0.05};
        ff.vdwPairTable.assign(12, 0.0);
        ff.atomCharge = {0.4, -0.3, 0.2, -0.5, 0.3, -0.1};
        const double ranges[kFfNbRanges] = {1.2, 8.5, 12.0, 0.001, 11.0, 11.9, 2e32, 4e32, 4.0, 0.5};
        std::copy(ranges, ranges + kFfNbRanges, ff.nbRanges);
        setBufferedChargeSmoothing(ranges[kElecCutoff], ranges[kElecCutoff2], ff);
        buildVdwPairTable(2, ff.vdwRTable.data(), ff.vdwEpsTable.data(), ff.vdwPairTable.data(),
                          ranges[kVdwSwitchOn], ranges[kVdwCutoff], ff);
        initAtomPairSet(ff.shortRangePairs, n, 16);
        initAtomPairSet(ff.pairSets[kClass14], n, 16);
        addAtomPair(ff.shortRangePairs, 0, 1);
        addAtomPair(ff.shortRangePairs, 0, 2);
        addAtomPair(ff.pairSets[kClass14], 0, 2);
        for (auto& g : ff.gradParts) g.assign(3 * n, 0.0);
        classify();
    }
    void classify() {
        ff.pairsClassified = 0;
        EXPECT_EQ(buildNbGrid(&ff, x.data()), 0);
    }
    void run(int flags = 0, int classCount = 4, int reclassify = 0, int gradient = 1, int hessian = 0,
             double* pcg = nullptr) {
        EXPECT_EQ(calcNbPairs(n, reclassify, gradient, hessian, x.data(), pcg, flags, classCount, &ff), kNbPairsOk);
    }
    double total() const {
        double e = 0.0;
        for (int k = kEnergyClassFirst; k <= kEnergyPolar; ++k) e += ff.energy[k];
        return e;
    }
    std::vector<double> gradient() const {
        std::vector<double> g(3 * n, 0.0);
        for (int b = kGradClass14; b <= kGradFar; ++b)
            for (int k = 0; k < 3 * n; ++k) g[k] += ff.gradParts[b][k];
        return g;
    }
};

// The MMFF94 form summed pair by pair: buffered Coulomb (1-4 scaled 0.75) and buffered 14-7 below the
// switching start; far pairs (beyond 12) electrostatic only.
double directSum(const Cluster& c) {
    double e = 0.0;
    for (int i = 0; i < c.n; ++i)
        for (int j = i + 1; j < c.n; ++j) {
            if (i == 0 && j == 1) continue;
            double r2 = 0.0;
            for (int a = 0; a < 3; ++a) r2 += std::pow(c.x[3 * i + a] - c.x[3 * j + a], 2);
            const double r = std::sqrt(r2);
            const double scale = (i == 0 && j == 2) ? 0.75 : 1.0;
            e += 332.0716 * scale * c.ff.atomCharge[i] * c.ff.atomCharge[j] / (r + 0.05);
            if (r < 11.0) {
                const int ti = c.ff.vdwClass[i], tj = c.ff.vdwClass[j];
                const int p = std::max(ti, tj) + 2 * std::min(ti, tj);
                double v[3];
                vdwPairRadial(0, c.ff.vdwRTable[p], c.ff.vdwEpsTable[p], r, v);
                e += v[0];
            }
        }
    return e;
}

TEST_F(NbPairsTest, ClassEnergiesAddUpToTheDirectSum) {
    Cluster c;
    EXPECT_TRUE(hasAtomPair(c.ff.pairSets[kClassTouching], 1, 3));
    EXPECT_TRUE(hasAtomPair(c.ff.pairSets[kClassNear], 1, 4));
    EXPECT_TRUE(hasAtomPair(c.ff.pairSets[kClassMid], 0, 4));
    c.run();
    EXPECT_NEAR(c.total(), directSum(c), 1e-10);
    for (int cls = kClassTouching; cls <= kClassFar; ++cls)
        EXPECT_NE(c.ff.energy[kEnergyClassFirst + 2 * cls], 0.0) << "class " << cls;
    EXPECT_EQ(c.ff.energy[kEnergyClassFirst + 9], 0.0);  // no far van der Waals
    EXPECT_EQ(c.ff.energy[kEnergyPolar], 0.0);
    // The 1-4 pair alone: 0.75 of its Coulomb term, whatever the molecule's own scale says.
    const double r = 2.5;
    EXPECT_NEAR(c.ff.energy[kEnergyClassFirst], 0.75 * 332.0716 * 0.4 * 0.2 / (r + 0.05), 1e-10);
}

TEST_F(NbPairsTest, GradientMatchesFiniteDifferences) {
    Cluster c;
    c.run();
    const auto analytic = c.gradient();
    const auto numeric = zq::test::numericGradient(
        [&](const std::vector<double>& x) {
            Cluster probe;
            probe.x = x;
            probe.run(0, 4, 0, 0);
            return probe.total();
        },
        c.x);
    EXPECT_LT(zq::test::maxScaledDiff(analytic, numeric), 1e-6);
}

// classCount 1 runs only the 1-4 class, 3 adds touching and near, 4 mid and far; 0x10000 keeps the 1-4
// entries; classes that do not run keep their earlier values.
TEST_F(NbPairsTest, ClassCountAndSkipLeaveEntriesAlone) {
    struct Case {
        int flags, classCount;
        bool run14, runTouchNear, runMidFar;
    } const kCases[] = {{0, 1, true, false, false},
                        {0, 3, true, true, false},
                        {0, 4, true, true, true},
                        {kNbSkip14, 4, false, true, true},
                        {0, 9, true, true, true}};
    for (const Case& k : kCases) {
        Cluster c;
        for (int e = kEnergyClassFirst; e < kEnergyPolar; ++e) c.ff.energy[e] = 1234.5;
        c.run(k.flags, k.classCount);
        auto ran = [&](int cls) { return c.ff.energy[kEnergyClassFirst + 2 * cls] != 1234.5; };
        EXPECT_EQ(ran(kClass14), k.run14) << k.flags << "/" << k.classCount;
        EXPECT_EQ(ran(kClassTouching), k.runTouchNear) << k.classCount;
        EXPECT_EQ(ran(kClassNear), k.runTouchNear) << k.classCount;
        EXPECT_EQ(ran(kClassMid), k.runMidFar) << k.classCount;
        EXPECT_EQ(ran(kClassFar), k.runMidFar) << k.classCount;
    }
}

// Reclassifying evaluations collect the pairs that crossed a widened bound; a pair inside the buffer, or
// an evaluation that does not reclassify, collects nothing.
TEST_F(NbPairsTest, MovesAreCollectedBeyondTheBuffer) {
    struct Case {
        int atom;
        double xPos;
        int i, j, move;
    } const kCases[] = {
        {4, 8.5 * 1.001 + 1.0 + 1e-6, 1, 4, kNearToMid},  // near pair 1-4 just past (1 + b) near
        {4, 1.9, 1, 4, kNearToTouch},                     // inside touch R*
        {4, 1.9, 0, 4, kMidToNear},                       // mid pair 0-4 inside (1 - b) near
        {4, 12.1, 0, 4, kMidToFar},                       // past (1 + b) far
        {3, 3.0 + 1.2 * 3.8 * 1.001 * 1.0 - 1.0 + 0.3, 1, 3, kTouchToNear},
        {5, 9.0 + 0.999 * 12.0 - 1e-6, 4, 5, kFarToMid},  // far pair 4-5 inside (1 - b) far
    };
    for (const Case& k : kCases) {
        Cluster c;
        c.x[3 * k.atom] = k.xPos;
        if (k.atom == 3) c.x[3 * k.atom + 1] = 0.0;
        c.run(0, 4, 1);
        EXPECT_TRUE(hasAtomPair(c.ff.reclassedPairs[k.move], k.i, k.j)) << k.move;
        Cluster quiet;
        quiet.x = c.x;
        quiet.run(0, 4, 0);
        for (const auto& set : quiet.ff.reclassedPairs) EXPECT_EQ(set.count, 0);
    }
    Cluster c;
    c.x[12] = 8.5 * 1.0005 + 1.0;  // 1-4 beyond near, but inside the buffer
    c.run(0, 4, 1);
    for (const auto& set : c.ff.reclassedPairs) EXPECT_EQ(set.count, 0);
}

// Far extrapolation: declined (and the class evaluated exactly) without a stored reference; at the
// reference coordinates it gives the stored energy and gradient.
TEST_F(NbPairsTest, FarReferenceIsUsedOnlyWhenStored) {
    Cluster exact;
    exact.run();
    const double farExact = exact.ff.energy[kEnergyClassFirst + 8];

    Cluster c;
    c.ff.hessFarDiag.assign(6 * c.n, 0.0);
    c.ff.frozenNbA.assign(3 * c.n, 0.0);  // sized, but nothing stored in it
    c.ff.frozenNbB.assign(3 * c.n, 0.0);
    c.run(kNbExtrapolateFar);
    EXPECT_DOUBLE_EQ(c.ff.energy[kEnergyClassFirst + 8], farExact);

    c.run(kNbStoreFarRef, 4, 0, 1, 1);
    EXPECT_EQ(c.ff.farRefStored, 1);
    EXPECT_DOUBLE_EQ(c.ff.farRefEnergy, farExact);
    const std::vector<double> stored = c.ff.gradParts[kGradFar];
    std::fill(c.ff.gradParts[kGradFar].begin(), c.ff.gradParts[kGradFar].end(), 7.0);
    c.run(kNbExtrapolateFar);
    EXPECT_DOUBLE_EQ(c.ff.energy[kEnergyClassFirst + 8], farExact);
    EXPECT_EQ(c.ff.gradParts[kGradFar], stored);

    // Moved a little: the expansion follows the exact far energy closely, but is not it.
    c.x[15] += 0.01;
    c.run(kNbExtrapolateFar);
    const double extrapolated = c.ff.energy[kEnergyClassFirst + 8];
    c.run();
    EXPECT_NEAR(extrapolated, c.ff.energy[kEnergyClassFirst + 8], 1e-6);
}

// A far range at or beyond the electrostatic cut-off gives no far energy; SYBYL has no electrostatics.
TEST_F(NbPairsTest, FarRangeBeyondCutoffAndSybyl) {
    Cluster c;
    c.ff.nbRanges[kElecCutoff2] = 12.0;
    c.run(0, 4, 1);
    EXPECT_EQ(c.ff.energy[kEnergyClassFirst + 8], 0.0);
    EXPECT_EQ(c.ff.reclassedPairs[kFarToMid].count, 0);

    Cluster sybyl(20);
    sybyl.run();
    for (int cls = 0; cls <= kClassFar; ++cls) EXPECT_EQ(sybyl.ff.energy[kEnergyClassFirst + 2 * cls], 0.0);
    EXPECT_NE(sybyl.ff.energy[kEnergyClassFirst + 3], 0.0);  // touching van der Waals
}

TEST_F(NbPairsTest, KernelFamiliesAndPolarCodes) {
    struct Case {
        int code;
        NbFamily family;
        int polar;
    } const kCases[] = {{0, NbFamily::kBuffered, 0},  {10, NbFamily::kBuffered, 0}, {11, NbFamily::kPlain, 0},
                        {12, NbFamily::kPolar, 11},   {20, NbFamily::kSybyl, 0},    {40, NbFamily::kPlain, 0},
                        {50, NbFamily::kPlain, 0},    {51, NbFamily::kPolar, 1},    {55, NbFamily::kPolar, 5},
                        {56, NbFamily::kBuffered, 0}, {30, NbFamily::kBuffered, 0}};
    for (const Case& k : kCases) {
        EXPECT_EQ(nbKernelFamily(k.code), k.family) << k.code;
        EXPECT_EQ(nbPolarCode(k.code), k.polar) << k.code;
    }
    // The plain family scales the 1-4 pair by the molecule's own factors.
    Cluster plain(11);
    plain.run();
    EXPECT_NEAR(plain.ff.energy[kEnergyClassFirst], 0.5 * 332.0716 * 0.4 * 0.2 / 2.5, 1e-10);
}

// The kept per-pair tables of the class sets follow every change of what they were made from: a record that
// kept its tables gives, bit for bit, the energies and gradient of a copy whose tables are made afresh, and a
// kernel reading the table gives the sums of one reading the set's keys.
TEST_F(NbPairsTest, KeptPairTablesFollowEveryChange) {
    struct Change {
        std::string name;
        std::function<void(Cluster&)> apply;
    };
    const Change changes[] = {
        {"nothing changed", [](Cluster&) {}},
        {"charge changed", [](Cluster& c) { EXPECT_EQ(zq::molecule::setForceFieldPartialCharge(&c.ff, 3, -0.45), 0); }},
        {"charge of zero changes sign", [](Cluster& c) {
             c.ff.atomCharge[4] = 0.0;
             c.run();
             c.ff.atomCharge[4] = -0.0;
         }},
        {"van der Waals type changed", [](Cluster& c) { c.ff.vdwClass[4] = 1; }},
        {"pair moved from near to mid", [](Cluster& c) {
             zq::molecule::removeAtomPair(c.ff.pairSets[kClassNear], 1, 4);
             addAtomPair(c.ff.pairSets[kClassMid], 1, 4);
         }},
        {"1-4 pair dropped", [](Cluster& c) { zq::molecule::removeAtomPair(c.ff.pairSets[kClass14], 0, 2); }},
        {"classes sorted again", [](Cluster& c) {
             c.x[3 * 4] = 2.0;
             c.classify();
         }},
        {"1-4 scale changed", [](Cluster& c) { c.mol->elec14Scale = 0.8; }},
    };
    for (const int code : {0, 11}) {
        for (const Change& k : changes) {
            SCOPED_TRACE(k.name + ", code " + std::to_string(code));
            Cluster c(code);
            c.run();
            k.apply(c);
            for (auto& g : c.ff.gradParts) g.assign(3 * c.n, 0.0);  // the 1-4 buffer is added to
            c.run();
            MmForceField fresh = c.ff;
            for (auto& t : fresh.nbPairTables) t = NbPairTable{};
            for (auto& g : fresh.gradParts) g.assign(3 * c.n, 0.0);
            EXPECT_EQ(calcNbPairs(c.n, 0, 1, 0, c.x.data(), nullptr, 0, 4, &fresh), kNbPairsOk);
            for (int e = kEnergyClassFirst; e <= kEnergyPolar; ++e)
                EXPECT_EQ(std::memcmp(&c.ff.energy[e], &fresh.energy[e], sizeof(double)), 0) << e;
            for (int b = kGradClass14; b <= kGradFar; ++b) EXPECT_EQ(c.ff.gradParts[b], fresh.gradParts[b]) << b;
            for (int s = kClass14; s <= kClassMid; ++s) {
                const auto& set = c.ff.pairSets[s];
                const NbPairTable& table = c.ff.nbPairTables[s];
                if (set.count == 0) continue;
                ASSERT_EQ(table.count, set.count) << "set " << s;
                EXPECT_EQ(table.types, c.ff.vdwClass) << "set " << s;
                ASSERT_EQ(table.charges.size(), c.ff.atomCharge.size()) << "set " << s;
                EXPECT_EQ(std::memcmp(table.charges.data(), c.ff.atomCharge.data(), sizeof(double) * c.n), 0);
                // One kernel call with the table, one without.
                NbListArgs a = forceFieldListArgs(c.ff, c.x.data());
                a.pairs = &set;
                a.elecScale = s == kClass14 ? 0.75 : 1.0;
                a.vdwScale = 1.0;
                a.wantGradient = 1;
                std::vector<double> g1(3 * c.n, 0.0), g2(3 * c.n, 0.0);
                a.gradient = g1.data();
                a.table = &table;
                const NbListEnergy withTable = calcNbListBuffered(a);
                a.gradient = g2.data();
                a.table = nullptr;
                const NbListEnergy withKeys = calcNbListBuffered(a);
                EXPECT_EQ(std::memcmp(&withTable, &withKeys, sizeof withKeys), 0) << "set " << s;
                EXPECT_EQ(g1, g2) << "set " << s;
            }
        }
    }
}

// Bond dipoles of code 12 (strengths in e Å, each along the bond from its partner): atoms 1 (partner 0),
// 2 (partner 0), 3 (partner 1) and 5 (partner 4) carry one; atoms 0 and 4 have no dipole parameters.
struct DipoleCluster : Cluster {
    explicit DipoleCluster(bool dipoles = true, bool polarisable = true) : Cluster(12) {
        ff.polAlpha =
            polarisable ? std::vector<double>{1.0, 0.5, 0.8, 0.6, 0.9, 0.4} : std::vector<double>(6, 0.0);
        ff.polPartner.assign(4 * n, 0);
        ff.polScale.assign(4 * n, 0.0);
        ff.polDir.assign(15 * n, 0.0);
        for (int a = 0; a < n; ++a) ff.polPartner[4 * a] = -1;
        if (!dipoles) return;
        const int partner[6] = {-1, 0, 0, 1, -1, 4};
        const double strength[6] = {0.0, 0.3, -0.25, 0.4, 0.0, 0.2};
        for (int a = 0; a < n; ++a) {
            ff.polPartner[4 * a] = partner[a];
            ff.polScale[4 * a] = strength[a];
        }
    }
    std::vector<double> dipole(int a) const {
        const int p = ff.polPartner[4 * a];
        if (p < 0) return {0.0, 0.0, 0.0};
        std::vector<double> u(3);
        double r = 0.0;
        for (int k = 0; k < 3; ++k) {
            u[k] = x[3 * a + k] - x[3 * p + k];
            r += u[k] * u[k];
        }
        for (double& v : u) v *= ff.polScale[4 * a] / std::sqrt(r);
        return u;
    }
    double electrostatic() const {
        double e = 0.0;
        for (int cls = kClass14; cls <= kClassFar; ++cls) e += ff.energy[kEnergyClassFirst + 2 * cls];
        return e;
    }
};

// Charge-dipole and dipole-dipole energy of every pair of the four class sets, the 1-4 pair scaled by the
// molecule's factor; far pairs carry none.
double directDipoleSum(const DipoleCluster& c) {
    double e = 0.0;
    for (int cls = kClass14; cls <= kClassMid; ++cls) {
        const auto& set = c.ff.pairSets[cls];
        for (int k = 0; k < set.count; ++k) {
            const int i = static_cast<int>(set.keys[k] / set.keyBase),
                      j = static_cast<int>(set.keys[k] % set.keyBase);
            const auto pi = c.dipole(i), pj = c.dipole(j);
            double d[3], r2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                d[a] = c.x[3 * i + a] - c.x[3 * j + a];
                r2 += d[a] * d[a];
            }
            const double r = std::sqrt(r2), r3 = r2 * r, r5 = r3 * r2;
            const double pid = pi[0] * d[0] + pi[1] * d[1] + pi[2] * d[2];
            const double pjd = pj[0] * d[0] + pj[1] * d[1] + pj[2] * d[2];
            const double pp = pi[0] * pj[0] + pi[1] * pj[1] + pi[2] * pj[2];
            const double qi = c.ff.atomCharge[i], qj = c.ff.atomCharge[j];
            // The charge q_i in the potential p_j.d / r^3 of p_j, q_j in -p_i.d / r^3, and the two dipoles.
            const double pair = qi * pjd / r3 - qj * pid / r3 + pp / r3 - 3.0 * pid * pjd / r5;
            e += 332.0716 * (cls == kClass14 ? c.mol->elec14Scale : 1.0) * pair;
        }
    }
    return e;
}

// Code 12 runs the polarisable kernels (no refusal): without bond dipoles its classes and induced dipoles
// are those of the other polarisable codes; the dipoles add their direct sum to the electrostatics.
TEST_F(NbPairsTest, BondDipoleCodeAddsItsDipoleTerms) {
    DipoleCluster none(false);
    none.run();
    EXPECT_TRUE(messages_.text().empty()) << messages_.text();
    Cluster polar(51);
    polar.ff.polAlpha = none.ff.polAlpha;
    polar.run();
    for (int e = kEnergyClassFirst; e <= kEnergyPolar; ++e)
        EXPECT_NEAR(none.ff.energy[e], polar.ff.energy[e], 1e-12) << e;
    EXPECT_LT(none.ff.energy[kEnergyPolar], 0.0);

    // Induced dipoles off, so that only the bond dipoles' own terms differ.
    DipoleCluster plain(false, false), dipoles(true, false);
    plain.run();
    dipoles.run();
    const double added = dipoles.electrostatic() - plain.electrostatic();
    EXPECT_NE(added, 0.0);
    EXPECT_NEAR(added, directDipoleSum(dipoles), 1e-10);
    EXPECT_EQ(dipoles.ff.energy[kEnergyPolar], 0.0);
    for (int cls = kClass14; cls <= kClassFar; ++cls)
        EXPECT_EQ(dipoles.ff.energy[kEnergyClassFirst + 2 * cls + 1],
                  plain.ff.energy[kEnergyClassFirst + 2 * cls + 1]);
    // The dipoles' fields polarise the atoms too.
    DipoleCluster both;
    both.run();
    EXPECT_NE(both.ff.energy[kEnergyPolar], none.ff.energy[kEnergyPolar]);
}

// Charge-dipole, dipole-dipole and induced-dipole gradients against central differences, also under the
// frozen-atom mode (a pair of two frozen atoms adds nothing, its field included).
TEST_F(NbPairsTest, BondDipoleGradientMatchesFiniteDifferences) {
    struct Case {
        const char* what;
        bool polarisable;
        std::vector<int32_t> atomFree;  // empty: no frozen atoms
    };
    const Case kCases[] = {{"dipoles", false, {}},
                           {"dipoles and induced dipoles", true, {}},
                           {"frozen atoms 1 and 3", true, {1, 0, 1, 0, 1, 1}}};
    for (const Case& k : kCases) {
        auto make = [&](const std::vector<double>& x) {
            auto c = std::make_unique<DipoleCluster>(true, k.polarisable);
            c->x = x;
            if (!k.atomFree.empty()) {
                c->ff.molFlags |= kMmFrozenAtoms;
                c->ff.atomFree = k.atomFree.data();
            }
            return c;
        };
        auto c = make(Cluster().x);
        c->run();
        const auto numeric = zq::test::numericGradient(
            [&](const std::vector<double>& x) {
                auto probe = make(x);
                probe->run(0, 4, 0, 0);
                return probe->total();
            },
            c->x);
        EXPECT_LT(zq::test::maxScaledDiff(c->gradient(), numeric), 1e-6) << k.what;
    }
}

// The dipoles of an evaluation follow the coordinates: strength times the unit vector from the partner; an
// atom without a partner, or on top of it, has none.
TEST_F(NbPairsTest, BondDipolesFollowTheCoordinates) {
    DipoleCluster c;
    c.x[3 * 5] = c.x[3 * 4];  // atom 5 on its partner
    c.x[3 * 5 + 1] = c.x[3 * 4 + 1];
    c.x[3 * 5 + 2] = c.x[3 * 4 + 2];
    EXPECT_EQ(storeBondDipoles(c.n, c.x.data(), c.ff), 3);
    for (int a = 0; a < c.n; ++a) {
        const auto expected = a == 5 ? std::vector<double>{0.0, 0.0, 0.0} : c.dipole(a);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.ff.polDir[15 * a + k], expected[k], 1e-15) << a;
    }
    MmForceField bare;
    EXPECT_EQ(storeBondDipoles(c.n, c.x.data(), bare), 0);
}

// The polarisable family runs the induced-dipole solver; its energy is negative and its gradient exact.
TEST_F(NbPairsTest, PolarisableCodeAddsInducedDipoles) {
    auto make = [](const std::vector<double>& x) {
        auto c = std::make_unique<Cluster>(51);
        c->x = x;
        c->ff.polAlpha = {1.0, 0.5, 0.8, 0.6, 0.9, 0.4};
        c->classify();
        return c;
    };
    auto c = make(Cluster().x);
    c->run();
    EXPECT_LT(c->ff.energy[kEnergyPolar], 0.0);
    const auto numeric = zq::test::numericGradient(
        [&](const std::vector<double>& x) {
            auto probe = make(Cluster().x);
            probe->x = x;
            probe->run(0, 4, 0, 0);
            return probe->total();
        },
        c->x);
    EXPECT_LT(zq::test::maxScaledDiff(c->gradient(), numeric), 1e-5);
}

// Sparse pattern level 5: touching into the sparse store, near and mid into the diagonal blocks; with 0x80
// the classes outside the store add no Hessian.
TEST_F(NbPairsTest, HessianGoesWhereThePatternLevelSays) {
    for (int flags : {0, static_cast<int>(kNbNoOutsideHessian)}) {
        Cluster c;
        c.ff.pcgPatternLevel = 5;
        c.ff.hessMidDiag.assign(6 * c.n, 0.0);
        c.ff.hessFarDiag.assign(6 * c.n, 0.0);
        std::vector<double> pcg(16, 0.0);
        c.run(flags, 4, 0, 1, 1, pcg.data());
        double mid = 0.0, far = 0.0;
        for (double v : c.ff.hessMidDiag) mid += std::fabs(v);
        for (double v : c.ff.hessFarDiag) far += std::fabs(v);
        EXPECT_EQ(mid > 0.0, flags == 0);
        EXPECT_EQ(far > 0.0, flags == 0);
    }
}

// Touching pairs of a donor hydrogen and an acceptor in line with the hydrogen's host are hydrogen bonds
// at 2.0 Å, not at 1.0 Å; contacts closer than the contact distance are recorded once per evaluation.
TEST_F(NbPairsTest, ContactsAndHydrogenBondsOfTouchingPairs) {
    struct Case {
        double distance;
        int hbonds;
    } const kCases[] = {{2.0, 1}, {1.0, 0}};
    for (const Case& k : kCases) {
        Cluster c;
        // Host 0 at the origin, hydrogen 3 at 1 Å on x, acceptor 4 beyond it on the same line.
        c.x = {0, 0, 0, 0, 5, 0, 0, -5, 0, 1.0, 0, 0, 1.0 + k.distance, 0, 0, 40, 0, 0};
        c.mol->periodic.flagCollisions = 1;
        c.mol->periodic.flagHBonds = 1;
        c.mol->periodic.contactDistance = 3.5;
        c.mol->periodic.hbondRole = {0, 0, 0, 'D', 'A', 0};
        c.mol->periodic.hbondHost = {-1, -1, -1, 0, -1, -1};
        c.classify();
        ASSERT_TRUE(hasAtomPair(c.ff.pairSets[kClassTouching], 3, 4));
        for (int pass = 0; pass < 2; ++pass) c.run(0, 4, 1);
        int hbonds = 0, contacts = 0;
        for (const PbcPairNode* p = c.mol->periodic.pbcPairs[1].get(); p; p = p->next.get()) ++hbonds;
        for (const PbcPairNode* p = c.mol->periodic.pbcPairs[0].get(); p; p = p->next.get()) ++contacts;
        EXPECT_EQ(hbonds, k.hbonds) << k.distance;
        EXPECT_EQ(contacts, c.ff.pairSets[kClassTouching].count) << k.distance;
    }
}

}  // namespace
