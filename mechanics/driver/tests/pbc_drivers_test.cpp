// Tests of the periodic fragment drivers: minimum image, switch, ramp, records, rebuild rule, and a
// 216-molecule methanol box set up through the force-field driver.
#include "mechanics/nonbonded/pbc_drivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/nonbonded/nb_lists.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/molecule/pbc_pairs.h"
#include "testsupport/finite_difference.h"

using zq::driver::setupMmForceField;
using zq::molecule::pushPbcPairNode;

namespace zq::nonbonded {
namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

constexpr double kValueTol = 1e-12;  // relative; the sums are a handful of operations on O(1) values
constexpr double kDerivTol = 1e-6;   // |analytic - numeric| / (1 + |numeric|), five-point differences
constexpr uint32_t kPeriodicListMode = kMm2PeriodicBox | kMm2SecondPairSet;

// A hand-made molecule and record: fragments as atom ranges, one or two van der Waals classes, a cubic
// periodic box, the fragment Verlet list in arrays of the test's own.
struct BoxFixture {
    MmMolecule mol;
    MmForceField ff;
    std::vector<int32_t> rowStart, partners;

    BoxFixture(std::vector<double> coords, const std::vector<std::pair<int, int>>& fragments, double edge,
               double switchOn, double cutoff) {
        mol.coords = std::move(coords);
        mol.nAtoms = ff.nAtoms = static_cast<int>(mol.coords.size() / 3);
        ff.molecule = &mol;
        ff.molFlags2 = kPeriodicListMode;
        ff.nbRanges[4] = switchOn;
        ff.nbRanges[5] = cutoff;
        mol.boxX = mol.boxY = mol.boxZ = edge;
        for (const auto& f : fragments) {
            mol.periodic.groupFirstAtom.push_back(f.first);
            mol.periodic.groupLastAtom.push_back(f.second);
        }
        mol.periodic.nGroups = static_cast<int>(fragments.size());
        initAtomPairSet(ff.shortRangePairs, ff.nAtoms, 4);
        for (auto& s : ff.pairSets) initAtomPairSet(s, ff.nAtoms, 4);
        // Class 0 with itself and with class 1; class 1 with itself.
        ff.nVdwClasses = 2;
        ff.vdwRTable = {3.2, 3.4, 0.0, 3.6};
        ff.vdwEpsTable = {0.2, 0.15, 0.0, 0.1};
        ff.vdwClass.assign(static_cast<size_t>(ff.nAtoms), 0);
        ff.atomCharge.assign(static_cast<size_t>(ff.nAtoms), 0.0);
        buildList();
    }

    void buildList() {
        const int nf = mol.periodic.nGroups;
        rowStart.assign(static_cast<size_t>(nf) + 1, 0);
        partners.assign(static_cast<size_t>(nf * nf) + 1, 0);
        ASSERT_EQ(verletlist(&ff, nullptr, rowStart.data(), partners.data(), nf + 1, nf * nf + 1), kNbListOk);
    }

    struct Result {
        double elec = 0.0, vdw = 0.0;
        std::vector<double> grad;
        double total() const { return elec + vdw; }
    };

    Result periodic(const std::vector<double>& x, double* atomEnergy = nullptr) {
        Result r;
        r.grad.assign(x.size(), 0.0);
        EXPECT_EQ(calcNbPeriodic(x.data(), mol.periodic.groupCentres.data(), 1.0, ff.atomCharge.data(),
                       ff.vdwClass.data(), ff.vdwRTable.data(), ff.vdwEpsTable.data(), 1, rowStart.data(),
                       partners.data(), &r.elec, &r.vdw, r.grad.data(), atomEnergy, nullptr, &mol.virial,
                       &ff), 0);
        return r;
    }
    Result sybyl(const std::vector<double>& x) {
        Result r;
        r.elec = -1.0;
        r.grad.assign(x.size(), 0.0);
        calcNbPeriodicSybyl(x.data(), mol.periodic.groupCentres.data(), 1.0, ff.atomCharge.data(),
                            ff.vdwClass.data(), ff.vdwRTable.data(), ff.vdwEpsTable.data(), 1,
                            rowStart.data(), partners.data(), &r.elec, &r.vdw, r.grad.data(), &ff);
        return r;
    }
    Result classPairs(const std::vector<double>& x) {
        Result r;
        r.grad.assign(x.size(), 0.0);
        double virial = 0.0;
        calcNbClassPairs(ff.pairSets, x.data(), 0.75, ff.atomCharge.data(), ff.vdwClass.data(),
                                     ff.vdwRTable.data(), ff.vdwEpsTable.data(), 1, 0, 0, &r.elec, &r.vdw,
                                     r.grad.data(), nullptr, nullptr, &virial, &ff);
        return r;
    }
};

int listLength(const PbcPairList& list) {
    int k = 0;
    for (const PbcPairNode* p = list.get(); p; p = p->next.get()) ++k;
    return k;
}

TEST(PbcDrivers, RampAndFullFold) {
    struct RampCase {
        double a, b, want;
    };
    // The ramp is symmetric about u = 0.5; at u = 0.25 it is 50.1015625 / 1024, exact in binary.
    const RampCase ramps[] = {{-3.0, 1000.0, 0.0},
                              {0.0, 1000.0, 0.0},
                              {250.0, 1000.0, 50.1015625 / 1024.0},
                              {500.0, 1000.0, 0.5},
                              {750.0, 1000.0, 1.0 - 50.1015625 / 1024.0},
                              {1000.0, 1000.0, 1.0},
                              {1e9, 1000.0, 1.0}};
    for (const auto& c : ramps) EXPECT_NEAR(rampFactor(c.a, c.b), c.want, 1e-15) << c.a;

    struct FoldCase {
        double d, edge, want, edges;
    };
    // Exactly half an edge stays; centres several edges apart lose every whole edge.
    const FoldCase folds[] = {{5.0, 10.0, 5.0, 0.0},   {-5.0, 10.0, -5.0, 0.0}, {6.0, 10.0, -4.0, 1.0},
                              {-6.0, 10.0, 4.0, -1.0}, {22.0, 10.0, 2.0, 2.0},  {-17.0, 10.0, 3.0, -2.0},
                              {33.0, 10.0, 3.0, 3.0},  {7.0, 0.0, 7.0, 0.0},    {7.0, -1.0, 7.0, 0.0}};
    for (const auto& c : folds) {
        double d = c.d;
        EXPECT_EQ(foldFully(d, c.edge), c.edges) << c.d;
        EXPECT_NEAR(d, c.want, 1e-12) << c.d;
    }
}

// Two one-atom fragments 3 Å apart through the walls of a 10 Å box, however many edges lie between them:
// the energies are the textbook forms of each van der Waals mode, times the ramp.
TEST(PbcDrivers, PairEnergiesOfEachModeThroughTheBox) {
    const double q0 = 0.4, q1 = -0.3, r = 3.0;
    const double coulomb = 332.0716 * q0 * q1;
    const double sigma = 2.6, lj4eps = 4.0 * std::sqrt(0.1 * 0.4);
    const double s6 = std::pow(sigma / r, 6.0);
    const double lj = lj4eps * (s6 * s6 - s6);
    const double rs = 3.4, eps = 0.15;  // pair table of classes 0 and 1
    const double buffered = eps * 1.605781476 * std::pow(rs / (r + 0.07 * rs), 7.0) *
                            (1.12 * std::pow(rs, 7.0) / (std::pow(r, 7.0) + 0.12 * std::pow(rs, 7.0)) - 2.0);
    struct Case {
        int ljMode, elecOn, images;  // B sits at A - 3 Å + images x edge along x
        int rampSwitch, step;
        double wantElec, wantVdw;
        int switchAfter;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 0, coulomb / r, lj, 0},
        {1, 1, 3, 0, 0, coulomb / r, lj, 0},
        {1, 1, -2, 0, 0, coulomb / r, lj, 0},
        {1, 0, 1, 0, 0, 0.0, lj, 0},
        {0, 1, 1, 0, 0, coulomb / (r + 0.05), 0.0, 0},
        {-1, 1, 1, 0, 0, coulomb / (r + 0.05), buffered, 0},
        {-1, 1, 2, 2, 500, 0.5 * coulomb / (r + 0.05), 0.5 * buffered, 2},
        {-1, 1, 1, 2, 0, 0.0, 0.0, 2},
        {-1, 1, 1, 2, 1000, coulomb / (r + 0.05), buffered, 0},
    };
    for (const auto& c : cases) {
        const double edge = 10.0;
        BoxFixture f({1.0, 1.0, 1.0, 1.0 - r + c.images * edge, 1.0, 1.0}, {{0, 0}, {1, 1}}, edge, 7.0, 8.0);
        f.ff.atomCharge = {q0, q1};
        f.ff.vdwClass = {0, 1};
        f.mol.periodic.ljSigma = {2.4, 2.8};
        f.mol.periodic.ljEpsilon = {0.1, 0.4};
        f.mol.periodic.perAtomLj = c.ljMode;
        f.mol.periodic.elecTermsOn = c.elecOn;
        f.mol.nbSwitchIn = c.rampSwitch;
        f.mol.stepCounter = c.step;
        const auto res = f.periodic(f.mol.coords);
        const std::string where = "mode " + std::to_string(c.ljMode) + " images " + std::to_string(c.images) +
                                  " step " + std::to_string(c.step);
        EXPECT_NEAR(res.elec, c.wantElec, kValueTol * std::fabs(coulomb)) << where;
        EXPECT_NEAR(res.vdw, c.wantVdw, kValueTol) << where;
        EXPECT_EQ(f.mol.nbSwitchIn, c.switchAfter) << where;
        // The pair pushes the atoms apart or together along x only, equally and oppositely.
        EXPECT_DOUBLE_EQ(res.grad[0], -res.grad[3]) << where;
        EXPECT_EQ(res.grad[1], 0.0) << where;
    }
}

// Two two-atom fragments whose centres lie exactly on the switch bounds, then gradients against central
// differences inside the switch, through the box and with unequal centre weights.
TEST(PbcDrivers, SwitchBoundsAndGradients) {
    const double edge = 20.0, on = 4.0, cut = 6.0;
    auto coordsAt = [](double c, double shift) {
        return std::vector<double>{
            -0.5, 0.3, 0.0, 0.5, -0.3, 0.0, c - 0.5 + shift, -0.3, 0.2, c + 0.5 + shift, 0.3, -0.2};
    };
    auto charge = [](BoxFixture& f) {
        f.ff.atomCharge = {0.3, -0.3, -0.25, 0.25};
        f.ff.vdwClass = {0, 1, 1, 0};
    };
    {
        BoxFixture atCut(coordsAt(cut, -edge), {{0, 1}, {2, 3}}, edge, on, cut);
        charge(atCut);
        const auto res = atCut.periodic(atCut.mol.coords);
        EXPECT_EQ(res.total(), 0.0);
        for (double g : res.grad) EXPECT_EQ(g, 0.0);
        BoxFixture atOn(coordsAt(on, -edge), {{0, 1}, {2, 3}}, edge, on, cut);
        BoxFixture unswitched(coordsAt(on, 0.0), {{0, 1}, {2, 3}}, edge, 100.0, 200.0);
        charge(atOn);
        charge(unswitched);
        const double e = atOn.periodic(atOn.mol.coords).total();
        EXPECT_NE(e, 0.0);
        EXPECT_NEAR(e, unswitched.periodic(unswitched.mol.coords).total(), kValueTol * std::fabs(e));
    }
    struct Case {
        int ljMode;
        double shift;                 // B's displacement by whole edges
        std::vector<double> weights;  // atomWeights, empty: all 1
    };
    const Case cases[] = {{-1, -edge, {}},
                          {-1, 2.0 * edge, {}},
                          {1, -edge, {}},
                          {-1, -edge, {12.0, 1.0, 16.0, 1.0}},
                          {1, 3.0 * edge, {1.0, 14.0, 1.0, 32.0}}};
    double reference = 0.0;
    for (const auto& c : cases) {
        std::vector<double> x = coordsAt(5.0, c.shift);
        x[7] += 0.35;  // turn B out of the plane so every component carries force
        BoxFixture f(x, {{0, 1}, {2, 3}}, edge, on, cut);
        charge(f);
        f.mol.periodic.perAtomLj = c.ljMode;
        f.mol.periodic.ljSigma = {2.5, 1.2, 2.9, 1.3};
        f.mol.periodic.ljEpsilon = {0.1, 0.02, 0.2, 0.03};
        if (!c.weights.empty()) f.mol.periodic.atomWeights = c.weights;
        std::vector<double> shares(4, 0.0);
        const auto res = f.periodic(x, shares.data());
        EXPECT_NEAR(shares[0] + shares[1] + shares[2] + shares[3], 2.0 * res.total(), 1e-12);
        if (c.ljMode == -1 && c.weights.empty()) {
            // Two edges away is the same pair as one edge away.
            if (c.shift == -edge)
                reference = res.total();
            else
                EXPECT_NEAR(res.total(), reference, kValueTol * std::fabs(reference));
        }
        auto energy = [&f](const std::vector<double>& y) { return f.periodic(y).total(); };
        EXPECT_LE(zq::test::maxScaledDiff(res.grad, zq::test::numericGradient(energy, x)), kDerivTol)
            << "mode " << c.ljMode << " shift " << c.shift << " weighted " << !c.weights.empty();
    }
}

// The switch leaves energy and force continuous at both of its ends: a fragment pair just inside and just
// outside each end (centres 1e-7 A apart) differs by no more than the move itself makes.
TEST(PbcDrivers, SwitchEndsKeepEnergyAndForceContinuous) {
    const double edge = 20.0, on = 4.0, cut = 6.0, delta = 1e-7;
    for (const double end : {on, cut}) {
        BoxFixture::Result side[2];
        for (int k = 0; k < 2; ++k) {
            const double c = end + (k == 0 ? -delta : delta);
            const std::vector<double> x = {-0.5, 0.3, 0.0, 0.5, -0.3, 0.0, c - 0.5, -0.3, 0.2, c + 0.5, 0.3, -0.2};
            BoxFixture f(x, {{0, 1}, {2, 3}}, edge, on, cut);
            f.ff.atomCharge = {0.3, -0.3, -0.25, 0.25};
            f.ff.vdwClass = {0, 1, 1, 0};
            side[k] = f.periodic(x);
        }
        // Across the end the energy changes by |F| delta at most, the force by its slope times delta.
        double force = 0.0;
        for (double g : side[0].grad) force = std::max(force, std::fabs(g));
        EXPECT_LE(std::fabs(side[1].total() - side[0].total()), 4.0 * delta * (force + 1e-3)) << end;
        for (size_t i = 0; i < side[0].grad.size(); ++i)
            EXPECT_NEAR(side[1].grad[i], side[0].grad[i], 1e-5) << "end " << end << " coordinate " << i;
    }
}

// Contacts and hydrogen bonds of a donor O-H and an acceptor fragment across the x walls, and the
// histogram bin of their centres.
TEST(PbcDrivers, ContactsHydrogenBondsAndHistogram) {
    const double edge = 20.0, reach = 2.8;  // host to acceptor, Å
    struct Case {
        double angle;      // at the host between the O-H bond and the acceptor, rad
        double acceptorW;  // acceptor's atom weight (the hydrogen's is 1)
        int trackContacts;
        int images;  // edges between the acceptor fragment and the image that bonds
        bool wantHBond;
    };
    const Case cases[] = {{0.3, 1.0, 1, 1, true},   {0.8, 1.0, 1, 1, false}, {0.8, 18.0, 1, 1, true},
                          {1.6, 18.0, 1, 1, false}, {0.3, 1.0, 0, 1, true},  {0.3, 1.0, 1, 2, true}};
    for (const auto& c : cases) {
        // Fragment 0: host O (0) and its hydrogen (1); fragment 1: acceptor (2) and a neighbour (3), placed
        // one or two edges down in x, so the second fragment is shifted up (image bits 32).
        const double ax = reach * std::cos(c.angle) - c.images * edge, ay = reach * std::sin(c.angle);
        BoxFixture f({0.0, 0.0, 0.0, 0.96, 0.0, 0.0, ax, ay, 0.0, ax + 0.6, ay + 0.8, 0.0}, {{0, 1}, {2, 3}},
                     edge, 8.0, 9.0);
        f.mol.periodic.hbondRole = {0, 'D', 'A', 0};
        f.mol.periodic.hbondHost = {-1, 0, -1, -1};
        f.mol.periodic.atomWeights = {1.0, 1.0, c.acceptorW, 1.0};
        f.mol.periodic.flagCollisions = c.trackContacts;
        f.mol.periodic.contactDistance = 3.5;
        f.mol.periodic.rdfRange = 40.0;  // bins of 0.2 Å
        PbcPairNode* stale = nullptr;
        pushPbcPairNode(&stale, 7, 7, 7, 7, 0, 0, 0, 1.0);
        f.mol.periodic.pbcPairs[0].reset(stale);
        f.periodic(f.mol.coords);
        const std::string where = std::to_string(c.angle) + " w " + std::to_string(c.acceptorW) + " images " +
                                  std::to_string(c.images);

        const PbcPairNode* hb = f.mol.periodic.pbcPairs[1].get();
        ASSERT_EQ(hb != nullptr, c.wantHBond) << where;
        if (hb) {
            EXPECT_EQ(listLength(f.mol.periodic.pbcPairs[1]), 1);
            EXPECT_EQ(hb->fragmentI, 0);
            EXPECT_EQ(hb->fragmentJ, 1);
            EXPECT_EQ(hb->atomI, 1);
            EXPECT_EQ(hb->atomJ, 2);
            EXPECT_EQ(hb->imageBits, 32) << where;
        }
        // One contact per fragment pair, the first atom pair found, unshifted; none when not tracked.
        const PbcPairNode* contact = f.mol.periodic.pbcPairs[0].get();
        ASSERT_EQ(listLength(f.mol.periodic.pbcPairs[0]), c.trackContacts) << where;
        if (contact) {
            EXPECT_EQ(contact->atomI, 0);
            EXPECT_EQ(contact->atomJ, 2);
            EXPECT_EQ(contact->imageBits, 0);
            EXPECT_EQ(contact->nodeIndex, 0);
        }
        const double* cs = f.mol.periodic.groupCentres.data();
        double s = 0.0;
        for (int k = 0; k < 3; ++k) {
            double d = cs[k] - cs[3 + k];
            foldFully(d, edge);
            s += d * d;
        }
        int counted = 0;
        for (int b = 0; b < 200; ++b) counted += f.mol.periodic.rdfCounts[b];
        EXPECT_EQ(counted, 1);
        EXPECT_EQ(f.mol.periodic.rdfCounts[static_cast<int>(std::sqrt(s) / 0.2)], 1) << where;
    }
}

// The SYBYL variant: pairs inside one fragment count, no electrostatics, graded contact weights, and its
// gradient in the switch through the walls.
TEST(PbcDrivers, SybylVariant) {
    {
        // One fragment of two atoms 3 Å apart that are not excluded: only the SYBYL driver sees them.
        BoxFixture f({0.0, 0.0, 0.0, 3.0, 0.0, 0.0}, {{0, 1}}, 30.0, 8.0, 9.0);
        f.ff.atomCharge = {0.5, -0.5};
        f.mol.periodic.flagCollisions = 1;
        f.mol.periodic.contactDistance = 4.0;
        f.mol.periodic.contactInnerDistance = 2.0;
        const double s6 = std::pow(3.2 / 3.0, 6.0);
        const auto res = f.sybyl(f.mol.coords);
        EXPECT_EQ(res.elec, 0.0);
        EXPECT_NEAR(res.vdw, 0.2 * (s6 * s6 - s6), kValueTol);
        ASSERT_EQ(listLength(f.mol.periodic.pbcPairs[0]), 1);
        EXPECT_NEAR(f.mol.periodic.pbcPairs[0]->pairWeight, (16.0 - 9.0) / (16.0 - 4.0), 1e-12);
        const auto plain = f.periodic(f.mol.coords);
        EXPECT_EQ(plain.total(), 0.0);
        // Excluded, the pair drops out of the SYBYL sum as well.
        addAtomPair(f.ff.shortRangePairs, 0, 1);
        EXPECT_EQ(f.sybyl(f.mol.coords).vdw, 0.0);
    }
    const double edge = 16.0;
    std::vector<double> x = {0.0, 0.0, 0.0, 1.6, 0.4, -0.3, -5.1 + edge, 0.7, 0.2, -6.3 + edge, 1.5, -0.6};
    BoxFixture f(x, {{0, 1}, {2, 3}}, edge, 4.0, 7.0);
    f.ff.vdwClass = {0, 1, 1, 0};
    auto energy = [&f](const std::vector<double>& y) { return f.sybyl(y).vdw; };
    const auto res = f.sybyl(x);
    EXPECT_NE(res.vdw, 0.0);
    EXPECT_LE(zq::test::maxScaledDiff(res.grad, zq::test::numericGradient(energy, x)), kDerivTol);
}

// The 1-4 pairs: buffered Coulomb scaled by 0.75 and the 6-12 form on the pair tables, folded fully, with
// a gradient that matches the energy.
TEST(PbcDrivers, ClassPairsMatchTheirEnergy) {
    const double edge = 12.0;
    std::vector<double> x = {0.2, 0.1, 0.0, 1.4, 0.3, 0.2, 2.1, 1.5, -0.4, 3.1 - 2.0 * edge, 1.2, 0.6};
    BoxFixture f(x, {{0, 3}}, edge, 8.0, 9.0);
    f.ff.atomCharge = {0.28, -0.1, 0.15, -0.33};
    f.ff.vdwClass = {0, 1, 1, 0};
    addAtomPair(f.ff.pairSets[kClass14], 0, 3);
    {
        double d[3] = {x[0] - x[9], x[1] - x[10], x[2] - x[11]};
        for (double& v : d) foldFully(v, edge);
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double s6 = std::pow(3.2 / r, 6.0);
        const auto res = f.classPairs(x);
        EXPECT_NEAR(res.elec, 332.0716 * 0.75 * 0.28 * -0.33 / (r + 0.05), 1e-12);
        EXPECT_NEAR(res.vdw, 0.2 * s6 * (s6 - 2.0), 1e-12);
    }
    addAtomPair(f.ff.pairSets[kClass14], 1, 3);
    addAtomPair(f.ff.pairSets[kClass14], 0, 2);
    auto energy = [&f](const std::vector<double>& y) { return f.classPairs(y).total(); };
    EXPECT_LE(zq::test::maxScaledDiff(f.classPairs(x).grad, zq::test::numericGradient(energy, x)), kDerivTol);
}

// The atom-list twin: pairs of the atom list folded once, no switch, the 6-12 form with the buffered
// Coulomb, full pair energies in both atoms' shares, and a gradient that matches.
TEST(PbcDrivers, AtomListTwin) {
    const double edge = 10.0;
    // Atoms 0 and 1 meet through the x walls 3 Å apart; atom 2 sits exactly half an edge from atom 0.
    std::vector<double> x = {1.0, 0.5, 0.2, 8.0, 0.5, 0.2, 6.0, 0.5, 0.2};
    BoxFixture f(x, {{0, 0}, {1, 1}, {2, 2}}, edge, 7.0, 8.0);
    f.ff.atomCharge = {0.4, -0.3, 0.1};
    f.ff.vdwClass = {0, 1, 0};
    std::vector<int32_t> rowStart(4), partners(9);
    ASSERT_EQ(updateNbList(&f.ff, x.data(), rowStart.data(), partners.data(), 4, 9), kNbListOk);
    auto run = [&](const std::vector<double>& y, std::vector<double>* grad, double* shares) {
        double e1 = 0.0, e2 = 0.0;
        std::vector<double> g(y.size(), 0.0);
        EXPECT_EQ(calcNbPeriodicAtoms(y.data(), 1.0, f.ff.atomCharge.data(), f.ff.vdwClass.data(),
                            f.ff.vdwRTable.data(), f.ff.vdwEpsTable.data(), 1, rowStart.data(),
                            partners.data(), &e1, &e2, g.data(), shares, nullptr, nullptr, &f.ff), 0);
        if (grad) *grad = g;
        return std::make_pair(e1, e2);
    };
    std::vector<double> shares(3, 0.0), g;
    const auto [elec, vdw] = run(x, &g, shares.data());
    auto lj = [](double rs, double eps, double r) {
        const double s6 = std::pow(rs / r, 6.0);
        return eps * s6 * (s6 - 2.0);
    };
    // Pair 0-2 lies half an edge apart, 5 Å either way.
    const double wantElec = 332.0716 * (0.4 * -0.3 / 3.05 + 0.4 * 0.1 / 5.05 + -0.3 * 0.1 / 2.05);
    const double wantVdw = lj(3.4, 0.15, 3.0) + lj(3.2, 0.2, 5.0) + lj(3.4, 0.15, 2.0);
    EXPECT_NEAR(elec, wantElec, 1e-10);
    EXPECT_NEAR(vdw, wantVdw, 1e-12);
    EXPECT_NEAR(shares[0] + shares[1] + shares[2], 2.0 * (elec + vdw), 1e-10);
    auto energy = [&](const std::vector<double>& y) {
        const auto e = run(y, nullptr, nullptr);
        return e.first + e.second;
    };
    std::vector<double> inside = x;
    inside[6] = 5.7;  // off the half-edge point, where the image jumps
    run(inside, &g, nullptr);
    EXPECT_LE(zq::test::maxScaledDiff(g, zq::test::numericGradient(energy, inside)), kDerivTol);
}

// The rebuild rule over the list of the list mode: a small move is carried, a larger one rebuilds the
// list over the new centres before the sums, so a fragment that came into range counts at once, also
// when it jumps there in one step (a minimiser's trial point).
TEST(PbcDrivers, VerletListRebuiltWhenAtomsMoved) {
    struct Step {
        double xB;
        double carried;  // after the call
        bool listedAfter;
        bool energyNonZero;
    };
    // Skin 2: the rule fires once 12 d^2 > 4, d the move since the last rebuild plus what is carried.
    const std::vector<std::vector<Step>> runs = {
        {{8.7, 0.3, false, false}, {7.5, 0.0, true, false}, {5.5, 0.0, true, true}, {5.6, 0.1, true, true}},
        {{5.5, 0.0, true, true}}};
    for (const auto& run : runs) {
        BoxFixture f({0.0, 0.0, 0.0, 9.0, 0.0, 0.0}, {{0, 0}, {1, 1}}, 40.0, 5.0, 6.0);
        f.ff.vdwClass = {0, 1};
        ASSERT_EQ(setupNbNeighbourList(&f.ff, f.mol.coords.data()), kNbListOk);
        zq::molecule::AtomPairSet& list = f.ff.pairSets[1];
        auto listed = [&list]() { return list.nbIndex[1] - list.nbIndex[0] == 2; };  // row 0: itself and 1
        ASSERT_FALSE(listed());
        for (const auto& s : run) {
            std::vector<double> x = {0.0, 0.0, 0.0, s.xB, 0.0, 0.0};
            double e1 = 0.0, e2 = 0.0;
            std::vector<double> g(6, 0.0);
            EXPECT_EQ(calcNbPeriodic(x.data(), f.mol.periodic.groupCentres.data(), 1.0, f.ff.atomCharge.data(),
                           f.ff.vdwClass.data(), f.ff.vdwRTable.data(), f.ff.vdwEpsTable.data(), 1,
                           list.nbIndex.data(), list.nbPairData.data(), &e1, &e2, g.data(), nullptr, nullptr,
                           &f.mol.virial, &f.ff), 0);
            EXPECT_NEAR(f.mol.periodic.listDisplacement, s.carried, 1e-12) << s.xB;
            EXPECT_EQ(listed(), s.listedAfter) << s.xB;
            EXPECT_EQ(e2 != 0.0, s.energyNonZero) << s.xB;
        }
    }
}

// A fragment moved by whole box edges (as the dynamics wraps a molecule back into the box) keeps every
// minimum image, so the rule counts only the rest of its move and the list stays; a fragment whose atoms
// moved by different edges has a new centre, and the list is rebuilt. Either way the sums equal a fresh
// list's.
TEST(PbcDrivers, WholeEdgeMovesKeepTheList) {
    const double edge = 40.0, small = 0.05;
    struct Move {
        const char* what;
        double shift[3][3];  // of atoms 0 and 1 (fragment A) and atom 2 (fragment B), in edges
        bool rebuilt;
    };
    const Move moves[] = {
        {"B by one edge", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, false},
        {"B by two edges along two axes", {{0, 0, 0}, {0, 0, 0}, {0, -2, 1}}, false},
        {"A by one edge", {{0, 0, -1}, {0, 0, -1}, {0, 0, 0}}, false},
        {"A and B by different edges", {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
        {"A's atoms by different edges", {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true},
        {"A's second atom alone", {{0, 0, 0}, {0, -1, 0}, {0, 0, 0}}, true},
    };
    const std::vector<double> start = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 5.2, 0.3, 0.0};
    for (const auto& m : moves) {
        BoxFixture f(start, {{0, 1}, {2, 2}}, edge, 5.0, 6.0);
        f.ff.vdwClass = {0, 1, 1};
        f.ff.atomCharge = {0.4, -0.4, 0.3};
        f.mol.periodic.elecTermsOn = 1;
        ASSERT_EQ(setupNbNeighbourList(&f.ff, f.mol.coords.data()), kNbListOk);
        zq::molecule::AtomPairSet& list = f.ff.pairSets[1];
        auto evaluate = [&](const std::vector<double>& x, std::vector<double>& g) {
            double e1 = 0.0, e2 = 0.0;
            g.assign(x.size(), 0.0);
            EXPECT_EQ(calcNbPeriodic(x.data(), f.mol.periodic.groupCentres.data(), 1.0, f.ff.atomCharge.data(),
                           f.ff.vdwClass.data(), f.ff.vdwRTable.data(), f.ff.vdwEpsTable.data(), 1,
                           list.nbIndex.data(), list.nbPairData.data(), &e1, &e2, g.data(), nullptr, nullptr,
                           &f.mol.virial, &f.ff), 0);
            return e1 + e2;
        };
        std::vector<double> x = start, g;
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) x[3 * a + c] += m.shift[a][c] * edge + small;
        const double e = evaluate(x, g);
        if (!m.rebuilt) {
            EXPECT_NE(e, 0.0) << m.what;  // a torn fragment's centre lies far off
        }
        EXPECT_NEAR(f.mol.periodic.listDisplacement, m.rebuilt ? 0.0 : small, 1e-9) << m.what;
        std::vector<double> freshG;
        f.mol.periodic.listDisplacement = 1e3;  // the rule rebuilds at once
        const double fresh = evaluate(x, freshG);
        EXPECT_NEAR(e, fresh, 1e-12 * std::fabs(fresh)) << m.what;
        for (size_t c = 0; c < g.size(); ++c)
            EXPECT_NEAR(g[c], freshG[c], 1e-12 * (1.0 + std::fabs(freshG[c]))) << m.what;
    }
}

// Methanol, MMFF94-relaxed (RDKit), centred; atoms in the order the atom grouping keeps (C, its three
// hydrogens, O, its hydrogen).
struct Template {
    std::vector<int> element;
    std::vector<double> xyz;
    std::vector<int> bondA, bondB;
};

Template methanol() {
    return {{6, 1, 1, 1, 8, 1},
            {-0.3712, -0.0015, 0.0005, -0.4937, -0.1567, 1.0752, -1.1175, -0.5905, -0.5378, -0.5002, 1.0560,
             -0.2428, 0.9211, -0.4237, -0.3944, 1.5615, 0.1164, 0.0993},
            {1, 1, 1, 1, 5},
            {2, 3, 4, 5, 6}};
}

// side^3 copies of the template on a cubic lattice filling the box edge, each turned by a rotation from a
// fixed linear congruential sequence (the same box on every platform).
zq::test::SuiteMolecule latticeBox(const Template& t, int side, double edge) {
    zq::test::SuiteMolecule m;
    m.name = "box";
    uint64_t state = 20261214;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    const int na = static_cast<int>(t.element.size());
    const double step = edge / side;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                // A random unit quaternion turned into a rotation matrix.
                const double u1 = next(), u2 = 2.0 * M_PI * next(), u3 = 2.0 * M_PI * next();
                const double a = std::sqrt(1.0 - u1) * std::sin(u2), b = std::sqrt(1.0 - u1) * std::cos(u2);
                const double c = std::sqrt(u1) * std::sin(u3), d = std::sqrt(u1) * std::cos(u3);
                const double rot[9] = {
                    1 - 2 * (c * c + d * d), 2 * (b * c - a * d),     2 * (b * d + a * c),
                    2 * (b * c + a * d),     1 - 2 * (b * b + d * d), 2 * (c * d - a * b),
                    2 * (b * d - a * c),     2 * (c * d + a * b),     1 - 2 * (b * b + c * c)};
                const double centre[3] = {(i + 0.5) * step, (j + 0.5) * step, (k + 0.5) * step};
                const int base = static_cast<int>(m.element.size());
                for (int p = 0; p < na; ++p) {
                    m.element.push_back(t.element[p]);
                    for (int r = 0; r < 3; ++r)
                        m.xyz.push_back(centre[r] + rot[3 * r] * t.xyz[3 * p] +
                                        rot[3 * r + 1] * t.xyz[3 * p + 1] +
                                        rot[3 * r + 2] * t.xyz[3 * p + 2]);
                }
                for (size_t b2 = 0; b2 < t.bondA.size(); ++b2) {
                    m.bondA.push_back(base + t.bondA[b2]);
                    m.bondB.push_back(base + t.bondB[b2]);
                    m.bondOrder.push_back(1);
                }
            }
    return m;
}

class PbcBoxTest : public ShippedMmffTest {};

// 216 methanols at liquid density (24.4 Å box) under "PBC USE_MASA_NB": energy and gradient agree with
// central differences on sampled coordinates, and moving one molecule by one or two box vectors leaves
// the energy as it was, also after the list has been rebuilt over the moved centres.
TEST_F(PbcBoxTest, MethanolBoxGradientAndImageInvariance) {
    const double edge = 24.4;
    const zq::test::SuiteMolecule box = latticeBox(methanol(), 6, edge);
    const int n = static_cast<int>(box.element.size());
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(
        box, "MMFF94 PBC USE_MASA_NB CUBE=24.4 VDW=8 VDW2=10 POSTSOLVENT=NONE NOSYMTRY", status);
    ASSERT_TRUE(mol);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(zq::molecule::reorderAtoms(mol.get(), n), 0);

    ASSERT_EQ(mol->periodic.nGroups, 216);
    // The run's set-up check puts the keyword ranges into effect; this test calls the set-up directly.
    mol->nbRanges[4] = mol->options.vdwCutoff;
    mol->nbRanges[5] = mol->options.vdwCutoff2;
    std::vector<double> x(box.xyz);
    std::vector<double> g(x.size(), 0.0);
    {
        int nCons = 0, limit = 0, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0;
        double e = 0.0, norm = 0.0;
        setupMmForceField(mol.get(), x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr,
                          &extra, &cycles, &e, &norm, &charge, &status, &flags);
        ASSERT_EQ(status, 0);
    }
    MmForceField* ff = mol->forceField.get();
    ASSERT_TRUE(ff);
    ASSERT_EQ(ff->nbRanges[4], 8.0);
    ASSERT_EQ(ff->nbRanges[5], 10.0);
    std::vector<double> parts(kFfEnergyTerms, 0.0);
    // The minimiser's variables (reduced coordinates, here one per Cartesian coordinate).
    const int nr = ff->nReduced > 0 ? ff->nReduced : 3 * n;
    auto reduced = [&](const std::vector<double>& full) {
        std::vector<double> r(static_cast<size_t>(nr), 0.0);
        if (ff->nReduced > 0)
            zq::energy::gatherClassCoords(ff, full.data(), r.data());
        else
            r = full;
        return r;
    };
    auto evaluate = [&](std::vector<double> r, std::vector<double>* grad) {
        std::vector<double> gg(r.size(), 0.0);
        int flags = 1, st = 0;
        EXPECT_EQ(zq::energy::calcG(ff->nReduced, r.data(), parts.data(), gg.data(), nullptr, nullptr, nullptr, &flags,
                          &st, ff), zq::energy::kCalcOk);
        if (grad) *grad = gg;
        return parts[0];
    };
    const std::vector<double> r0 = reduced(x);
    const double e0 = evaluate(r0, &g);
    ASSERT_TRUE(std::isfinite(e0));
    EXPECT_NE(parts[6], 0.0);
    EXPECT_NE(parts[7], 0.0);

    // Central differences on variables of molecules in two corners of the box, whose neighbours are mostly
    // images, and of one inside it (the variables follow the atoms here).
    const int sampled[] = {3 * 1 + 0, 3 * 5 + 2, 3 * (6 * 107 + 3) + 0, 3 * (6 * 215 + 4) + 2};
    std::vector<double> sub, want;
    for (int k : sampled) {
        sub.push_back(r0[k]);
        want.push_back(g[k]);
    }
    auto energyOfSample = [&](const std::vector<double>& s) {
        std::vector<double> r = r0;
        for (size_t k = 0; k < s.size(); ++k) r[sampled[k]] = s[k];
        return evaluate(r, nullptr);
    };
    EXPECT_LE(zq::test::maxScaledDiff(want, zq::test::numericGradient(energyOfSample, sub)), kDerivTol);

    // One molecule moved by a box vector, then by two along another axis; the second evaluation at the
    // far image runs on the list rebuilt over the moved centres.
    struct Move {
        int molecule, axis;
        double edges;
    };
    const Move moves[] = {{0, 0, 1.0}, {77, 2, -2.0}};
    for (const auto& m : moves) {
        std::vector<double> y = x;
        for (int a = 6 * m.molecule; a < 6 * m.molecule + 6; ++a) y[3 * a + m.axis] += m.edges * edge;
        for (int pass = 0; pass < 2; ++pass)
            EXPECT_NEAR(evaluate(reduced(y), nullptr), e0, 1e-9 * std::fabs(e0))
                << m.molecule << " pass " << pass;
    }
}

}  // namespace
}  // namespace zq::nonbonded
