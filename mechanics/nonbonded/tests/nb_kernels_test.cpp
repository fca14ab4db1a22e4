// Tests of the non-bonded pair kernels: energies, derivatives against finite differences, moves and images.
#include "mechanics/nonbonded/nb_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "testsupport/finite_difference.h"

namespace {

using namespace zq::nonbonded;
using zq::molecule::addAtomPair;
using zq::molecule::AtomPairSet;
using zq::molecule::hasAtomPair;
using zq::molecule::initAtomPairSet;
using zq::molecule::removeAtomPair;

// Analytic against five-point differences: the stencil's error is far below this for smooth pair terms.
constexpr double kDerivTol = 1e-6;
// Energies checked against formulas evaluated independently here.
constexpr double kEnergyTol = 1e-9;

// A small system whose pairs fall into every region: full terms, VdW tail, electrostatic smoothing and
// beyond both cut-offs (distances 2.6 to 10.3 Å).
struct Probe {
    std::unique_ptr<MmMolecule> mol = std::make_unique<MmMolecule>();
    MmForceField ff;
    AtomPairSet pairs;
    std::vector<double> x = {0.0, 0.0, 0.0, 2.4, 0.9, -0.5, -1.2, 4.1, 1.3, 5.3, -2.8, 2.2, -3.1, -4.4, -3.6};
    std::vector<double> q = {0.42, -0.31, 0.18, -0.55, 0.27};
    std::vector<int32_t> types = {0, 1, 0, 1, 1};
    std::vector<double> pairR = {3.0, 3.4, 0.0, 3.8};
    std::vector<double> pairEps = {0.1, 0.07, 0.0, 0.05};
    std::vector<double> tail = std::vector<double>(12, 0.0);
    int n = 5;

    explicit Probe(int ffCode = 10, bool plainCoulomb = false) {
        mol->options.forceFieldCode = ffCode;
        ff.molecule = mol.get();
        ff.nAtoms = n;
        ff.nVdwClasses = 2;
        const double ranges[10] = {1.2, 8.5, 12.0, 0.001, 4.0, 6.0, 5.0, 9.0, 4.0, 0.5};
        std::copy(ranges, ranges + 10, ff.nbRanges);
        if (plainCoulomb)
            setChargeSmoothing(ff.nbRanges[6], ff.nbRanges[7], ff);
        else
            setBufferedChargeSmoothing(ff.nbRanges[6], ff.nbRanges[7], ff);
        buildVdwPairTable(2, pairR.data(), pairEps.data(), tail.data(), ff.nbRanges[4], ff.nbRanges[5], ff);
        initAtomPairSet(pairs, n, 16);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) addAtomPair(pairs, i, j);
        buildFullPattern();
    }

    // Sparse store with every pair in the pattern.
    void buildFullPattern() {
        ff.pcgValueStart.assign(n + 1, 0);
        ff.pcgRowCount.assign(n + 1, 0);
        ff.pcgRowStart.assign(n + 1, 0);
        ff.pcgColumn.assign(1, -1);
        int32_t value = 0;
        for (int a = 0; a < n; ++a) {
            ff.pcgRowStart[a] = static_cast<int32_t>(ff.pcgColumn.size()) - 1;
            ff.pcgRowCount[a] = n - 1 - a;
            for (int b = a + 1; b < n; ++b) ff.pcgColumn.push_back(b);
            ff.pcgValueStart[a] = value;
            value += 6 + 9 * ff.pcgRowCount[a];
        }
        ff.pcgValueStart[n] = value;
        ff.pcgValues.assign(value, 0.0);
    }

    // Dense 3n x 3n matrix of the sparse store.
    std::vector<double> denseFromSparse(const std::vector<double>& v) const {
        const int m3 = 3 * n;
        std::vector<double> h(m3 * m3, 0.0);
        auto put = [&](int r, int c, double val) {
            h[r * m3 + c] = val;
            h[c * m3 + r] = val;
        };
        for (int a = 0; a < n; ++a) {
            const int s = ff.pcgValueStart[a], m = ff.pcgRowCount[a];
            put(3 * a, 3 * a, v[s]);
            put(3 * a, 3 * a + 1, v[s + 1]);
            put(3 * a, 3 * a + 2, v[s + 2]);
            put(3 * a + 1, 3 * a + 1, v[s + 3 + 3 * m]);
            put(3 * a + 1, 3 * a + 2, v[s + 4 + 3 * m]);
            put(3 * a + 2, 3 * a + 2, v[s + 5 + 6 * m]);
            for (int qq = 0; qq < m; ++qq) {
                const int b = ff.pcgColumn[ff.pcgRowStart[a] + 1 + qq];
                const int rows[3] = {s + 3 + 3 * qq, s + 5 + 3 * m + 3 * qq, s + 6 + 6 * m + 3 * qq};
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) put(3 * a + r, 3 * b + c, v[rows[r] + c]);
            }
        }
        return h;
    }
};

// A list kernel call over set at x with the probe's charges, tables and force field; no derivatives, no
// move tests.
NbListArgs probeArgs(const Probe& p, const AtomPairSet& set, const double* x) {
    NbListArgs a;
    a.pairs = &set;
    a.coords = x;
    a.atomCharges = p.q.data();
    a.vdwTypeOfAtom = p.types.data();
    a.vdwPairR = p.pairR.data();
    a.vdwPairEps = p.pairEps.data();
    a.vdwTailCoeffs = p.tail.data();
    a.ff = &p.ff;
    return a;
}

// What a call computes and the stores it adds to.
void ask(NbListArgs& a, int grad, int hess, int sparse, double* g, double* pcg, double* diag) {
    a.wantGradient = grad;
    a.wantHessian = hess;
    a.sparseHessian = sparse;
    a.gradient = g;
    a.pcgValues = pcg;
    a.diagBlocks = diag;
}

void take(const NbListEnergy& e, double& ee, double& ev) {
    ee = e.elec;
    ev = e.vdw;
}

// One kernel call: energies out, gradient and Hessian stores added to.
struct KernelRun {
    std::function<void(Probe&, const double* x, int grad, int hess, int sparse, double& ee, double& ev,
                       double* g, double* pcg, double* diag)>
        call;
};

KernelRun bufferedRun(double scale) {
    return {[scale](Probe& p, const double* x, int grad, int hess, int sparse, double& ee, double& ev,
                    double* g, double* pcg, double* diag) {
        NbListArgs a = probeArgs(p, p.pairs, x);
        a.elecScale = scale;
        ask(a, grad, hess, sparse, g, pcg, diag);
        take(calcNbListBuffered(a), ee, ev);
    }};
}

KernelRun listRun() {
    return {[](Probe& p, const double* x, int grad, int hess, int sparse, double& ee, double& ev, double* g,
               double* pcg, double* diag) {
        NbListArgs a = probeArgs(p, p.pairs, x);
        ask(a, grad, hess, sparse, g, pcg, diag);
        take(calcNbList(a), ee, ev);
    }};
}

KernelRun list14Run() {
    return {[](Probe& p, const double* x, int grad, int hess, int sparse, double& ee, double& ev, double* g,
               double* pcg, double* diag) {
        NbListArgs a = probeArgs(p, p.pairs, x);
        a.elecScale = 0.5;
        a.vdwScale = 0.8;
        ask(a, grad, hess, sparse, g, pcg, diag);
        take(calcNbList14(a), ee, ev);
    }};
}

KernelRun polarRun(int which) {
    return {[which](Probe& p, const double* x, int grad, int hess, int sparse, double& ee, double& ev,
                    double* g, double* pcg, double* diag) {
        std::vector<double> field(3 * p.n, 0.0), fieldGrad(6 * p.n, 0.0), blocks(12 * p.pairs.count, 0.0);
        PolarStores st;
        st.polarCode = 1;
        st.permanentField = field.data();
        st.permanentFieldGrad = fieldGrad.data();
        st.pairBlocks = blocks.data();
        NbListArgs a = probeArgs(p, p.pairs, x);
        a.polar = &st;
        ask(a, grad, hess, sparse, g, pcg, diag);
        if (which == 0) {
            take(calcNbListPolar(a), ee, ev);
        } else if (which == 1) {
            a.elecScale = 0.5;
            a.vdwScale = 0.8;
            take(calcNbList14Polar(a), ee, ev);
        } else {
            a.elecScale = 0.7;
            a.vdwScale = 0.6;
            take(calcNbListScaledPolar(a), ee, ev);
        }
    }};
}

KernelRun vdwRun(int periodic) {
    return {[periodic](Probe& p, const double* x, int grad, int hess, int sparse, double& ee, double& ev,
                       double* g, double* pcg, double* diag) {
        ee = 0.0;
        NbListArgs a = probeArgs(p, p.pairs, x);
        a.periodic = periodic;
        ask(a, grad, hess, sparse, g, pcg, diag);
        ev = calcNbListVdw(a).vdw;
    }};
}

void makePeriodic(Probe& p, double side) {
    p.ff.molFlags2 |= kMm2PeriodicBox;
    p.mol->boxX = p.mol->boxY = p.mol->boxZ = side;
}

TEST(NbKernels, DerivativesAgreeWithFiniteDifferences) {
    struct Case {
        std::string name;
        int ffCode;
        bool plain;
        KernelRun run;
        double box;  // 0: not periodic
    };
    const Case cases[] = {
        {"buffered", 10, false, bufferedRun(1.0), 0.0},
        {"buffered 1-4 scale", 10, false, bufferedRun(0.75), 0.0},
        {"buffered periodic", 10, false, bufferedRun(1.0), 12.0},
        {"list", 11, true, listRun(), 0.0},
        {"list periodic", 40, true, listRun(), 12.0},
        {"list 1-4", 11, true, list14Run(), 0.0},
        {"polar", 51, true, polarRun(0), 0.0},
        {"polar 1-4", 52, true, polarRun(1), 0.0},
        {"scaled polar", 53, true, polarRun(2), 0.0},
        {"vdw", 20, true, vdwRun(0), 0.0},
        {"vdw periodic", 20, true, vdwRun(1), 12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p(c.ffCode, c.plain);
        if (c.box > 0.0) makePeriodic(p, c.box);
        const int n3 = 3 * p.n;
        auto energy = [&](const std::vector<double>& x) {
            double ee = 0.0, ev = 0.0;
            c.run.call(p, x.data(), 0, 0, 0, ee, ev, nullptr, nullptr, nullptr);
            return ee + ev;
        };
        auto gradient = [&](const std::vector<double>& x, std::vector<double>& g) {
            double ee = 0.0, ev = 0.0;
            g.assign(n3, 0.0);
            c.run.call(p, x.data(), 1, 0, 0, ee, ev, g.data(), nullptr, nullptr);
        };
        std::vector<double> g;
        gradient(p.x, g);
        EXPECT_LT(zq::test::maxScaledDiff(g, zq::test::numericGradient(energy, p.x)), kDerivTol);

        // Full blocks from the sparse store, diagonal blocks from the block array.
        const std::vector<double> numeric = zq::test::numericHessian(gradient, p.x);
        std::vector<double> pcg(p.ff.pcgValues.size(), 0.0), diag(6 * p.n, 0.0), g2(n3, 0.0);
        double ee = 0.0, ev = 0.0;
        c.run.call(p, p.x.data(), 1, 1, 1, ee, ev, g2.data(), pcg.data(), nullptr);
        EXPECT_LT(zq::test::maxScaledDiff(p.denseFromSparse(pcg), numeric), kDerivTol);
        std::fill(g2.begin(), g2.end(), 0.0);
        c.run.call(p, p.x.data(), 1, 1, 0, ee, ev, g2.data(), nullptr, diag.data());
        std::vector<double> numericDiag(6 * p.n);
        for (int a = 0; a < p.n; ++a) {
            const int idx[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
            for (int k = 0; k < 6; ++k)
                numericDiag[6 * a + k] = numeric[(3 * a + idx[k][0]) * n3 + 3 * a + idx[k][1]];
        }
        EXPECT_LT(zq::test::maxScaledDiff(diag, numericDiag), kDerivTol);

        // A rigid translation has no curvature: each row of the full store sums to zero.
        const std::vector<double> dense = p.denseFromSparse(pcg);
        for (int r = 0; r < n3; ++r) {
            double sum = 0.0;
            for (int b = 0; b < p.n; ++b) sum += dense[r * n3 + 3 * b + r % 3];
            EXPECT_NEAR(sum, 0.0, 1e-9);
        }
    }
}

// E = eps (1.07 R* / (r + 0.07 R*))^7 (1.12 R*^7 / (r^7 + 0.12 R*^7) - 2) and 332.0716 s qi qj / (r + 0.05).
TEST(NbKernels, BufferedEnergiesMatchTheMmff94Formulas) {
    struct Case {
        double rStar, eps, qi, qj, r, scale;
    };
    const Case cases[] = {
        {3.5, 0.2, 0.4, -0.3, 3.1, 1.0},  {3.0, 0.05, -0.5, -0.5, 4.2, 1.0}, {4.0, 0.1, 0.0, 0.2, 2.8, 1.0},
        {3.2, 0.15, 1.0, -1.0, 6.5, 1.0}, {3.6, 0.08, 0.3, 0.6, 3.9, 0.75},  {3.5, 0.2, 0.0, 0.0, 3.5, 1.0},
    };
    for (const Case& c : cases) {
        MmForceField ff;
        ff.nVdwClasses = 1;
        const double ranges[10] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 2e32, 4e32, 4.0, 0.5};
        std::copy(ranges, ranges + 10, ff.nbRanges);
        setBufferedChargeSmoothing(ff.nbRanges[6], ff.nbRanges[7], ff);
        AtomPairSet set;
        initAtomPairSet(set, 2, 4);
        addAtomPair(set, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, c.r * 0.6, c.r * 0.8, 0.0};
        const double q[2] = {c.qi, c.qj};
        const int32_t t[2] = {0, 0};
        double ee = -1.0, ev = -1.0;
        NbListArgs a;
        a.pairs = &set;
        a.coords = x;
        a.elecScale = c.scale;
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        a.vdwPairR = &c.rStar;
        a.vdwPairEps = &c.eps;
        a.ff = &ff;
        take(calcNbListBuffered(a), ee, ev);
        const double r7 = std::pow(c.rStar, 7);
        const double vdw = c.eps * std::pow(1.07 * c.rStar / (c.r + 0.07 * c.rStar), 7) *
                           (1.12 * r7 / (std::pow(c.r, 7) + 0.12 * r7) - 2.0);
        EXPECT_NEAR(ev, vdw, kEnergyTol * (1.0 + std::fabs(vdw)));  // 1.605781476 is 1.07^7 to 10 digits
        EXPECT_NEAR(ee, 332.0716 * c.scale * c.qi * c.qj / (c.r + 0.05), kEnergyTol);
        if (c.r == c.rStar) {
            EXPECT_NEAR(ev, -c.eps, 1e-9);
        }
    }
}

// Region boundaries of the buffered kernel, one pair placed at each.
TEST(NbKernels, BufferedRegionBoundaries) {
    MmForceField ff;
    ff.nVdwClasses = 1;
    const double ranges[10] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 8.0, 10.0, 4.0, 0.5};
    std::copy(ranges, ranges + 10, ff.nbRanges);
    setBufferedChargeSmoothing(8.0, 10.0, ff);
    const double c0 = ff.chargeSmooth[2], c1 = ff.chargeSmooth[0], c2 = ff.chargeSmooth[1];
    const double rStar = 3.5, eps = 0.2;
    std::vector<double> tail(3, 0.0);
    buildVdwPairTable(1, &rStar, &eps, tail.data(), 7.0, 9.5, ff);
    struct Case {
        double r, elec, vdw;
    };
    const double jq = 332.0716 * 0.5 * -0.4;
    auto vdw147 = [&](double r) {
        double e[3];
        vdwPairRadial(10, rStar, eps, r, e);
        return e[0];
    };
    auto vdwTail = [&](double r) {
        const double t = 9.5 - r;
        return t * t * t * (tail[0] + t * (tail[1] + t * tail[2]));
    };
    auto smoothed = [&](double r) {
        const double a = r - 8.0;
        return jq / (r + 0.05) + jq * c1 * a * a * a * (c2 * a + 1.0) - c0 * jq;
    };
    const Case cases[] = {
        {8.0, jq / 8.05 - c0 * jq, vdwTail(8.0)},  // at cutoff: unsmoothed, shifted
        {10.0, smoothed(10.0), 0.0},               // at cutoff2: still smoothed and shifted
        {10.0 + 1e-9, 0.0, 0.0},                   // beyond: no energy, no shift
        {7.0, jq / 7.05 - c0 * jq, vdw147(7.0)},   // at the switch-on: 14-7 form
        {9.5, smoothed(9.5), 0.0},                 // at the VdW cut-off: no term
    };
    AtomPairSet set;
    initAtomPairSet(set, 2, 4);
    addAtomPair(set, 0, 1);
    const double q[2] = {0.5, -0.4};
    const int32_t t[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        const double x[6] = {0.0, 0.0, 0.0, 0.0, 0.0, c.r};
        double ee = 0.0, ev = 0.0;
        NbListArgs a;
        a.pairs = &set;
        a.coords = x;
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        a.vdwPairR = &rStar;
        a.vdwPairEps = &eps;
        a.vdwTailCoeffs = tail.data();
        a.ff = &ff;
        take(calcNbListBuffered(a), ee, ev);
        EXPECT_NEAR(ee, c.elec, 1e-9);
        EXPECT_NEAR(ev, c.vdw, 1e-12);
    }
    // The smoothed energy at cutoff2 is zero itself; the tail is well away from 0 at the cut-off's start.
    EXPECT_NEAR(smoothed(10.0), 0.0, 1e-9);
    EXPECT_NE(vdwTail(8.0), 0.0);
}

TEST(NbKernels, EmptySetWritesZeroAndAddsNothing) {
    Probe p;
    AtomPairSet empty;
    initAtomPairSet(empty, p.n, 4);
    std::vector<double> g(3 * p.n, 1.5), diag(6 * p.n, 2.5);
    double ee = 7.0, ev = 7.0;
    NbListArgs a = probeArgs(p, empty, p.x.data());
    ask(a, 1, 1, 0, g.data(), nullptr, diag.data());
    a.reclassify = 1;
    take(calcNbListBuffered(a), ee, ev);
    EXPECT_EQ(ee, 0.0);
    EXPECT_EQ(ev, 0.0);
    for (double v : g) EXPECT_EQ(v, 1.5);
    for (double v : diag) EXPECT_EQ(v, 2.5);
}

// 45 atoms spread through an 11 Å cube, two van der Waals types, every pair in the set; the atoms for which
// uncharged(a) holds carry no charge.
template <typename Uncharged>
void spreadOut(Probe& p, Uncharged uncharged) {
    p.n = 45;
    p.ff.nAtoms = p.n;
    p.x.resize(3 * p.n);
    p.q.resize(p.n);
    p.types.resize(p.n);
    for (int a = 0; a < p.n; ++a) {
        for (int b = 0; b < 3; ++b) p.x[3 * a + b] = 11.0 * std::fmod(0.6180339887 * (3 * a + b + 1), 1.0);
        p.q[a] = uncharged(a) ? 0.0 : 0.6 * std::sin(1.3 * a + 0.4);
        p.types[a] = (a * 5) % 3 == 0 ? 0 : 1;
    }
    initAtomPairSet(p.pairs, p.n, 16);
    for (int i = 0; i < p.n; ++i)
        for (int j = i + 1; j < p.n; ++j) addAtomPair(p.pairs, i, j);
}

// Atoms and distance of the k-th pair of the probe's set.
double pairDistance(const Probe& p, int32_t k, int& i, int& j) {
    i = static_cast<int>(p.pairs.keys[k] / p.pairs.keyBase);
    j = static_cast<int>(p.pairs.keys[k] % p.pairs.keyBase);
    double r2 = 0.0;
    for (int b = 0; b < 3; ++b) r2 += (p.x[3 * i + b] - p.x[3 * j + b]) * (p.x[3 * i + b] - p.x[3 * j + b]);
    return std::sqrt(r2);
}

TEST(NbKernels, BufferedChunksSumAsOnePairAtATime) {
    // 45 atoms, 990 pairs: the walk takes them 32 at a time, rows running over chunk ends, pairs short of
    // both smoothing starts (their terms computed across the chunk) beside pairs in the smoothing, in the
    // tail and beyond both cut-offs, a zero charge among them. Energies, gradient and both Hessian stores
    // must equal the sums, in pair order, of the same pairs taken one call each.
    Probe p;
    spreadOut(p, [](int a) { return a == 7; });
    p.buildFullPattern();
    const double rOn = elecCutoff(p.ff), vOn = vdwSwitchOn(p.ff), rOff = elecCutoff2(p.ff);
    int near = 0, far = 0;
    for (int32_t k = 0; k < p.pairs.count; ++k) {
        int i = 0, j = 0;
        const double r = pairDistance(p, k, i, j);
        near += r <= std::min(rOn, vOn);
        far += r > rOff;
    }
    ASSERT_GT(near, 64);
    ASSERT_GT(far, 10);
    ASSERT_GT(p.pairs.count - near - far, 64);

    for (const int sparse : {1, 0}) {
        SCOPED_TRACE(sparse ? "sparse store" : "diagonal blocks");
        std::vector<double> g(3 * p.n, 0.0), pcg(p.ff.pcgValues.size(), 0.0), diag(6 * p.n, 0.0);
        double ee = 0.0, ev = 0.0;
        NbListArgs a = probeArgs(p, p.pairs, p.x.data());
        a.elecScale = 0.9;
        ask(a, 1, 1, sparse, g.data(), pcg.data(), diag.data());
        take(calcNbListBuffered(a), ee, ev);
        std::vector<double> wantG(g.size(), 0.0), wantPcg(pcg.size(), 0.0), wantDiag(diag.size(), 0.0);
        double wantEe = 0.0, wantEv = 0.0;
        for (int32_t k = 0; k < p.pairs.count; ++k) {
            AtomPairSet one;
            initAtomPairSet(one, p.n, 4);
            addAtomPair(one, static_cast<int>(p.pairs.keys[k] / p.pairs.keyBase),
                        static_cast<int>(p.pairs.keys[k] % p.pairs.keyBase));
            std::vector<double> g1(g.size(), 0.0), pcg1(pcg.size(), 0.0), diag1(diag.size(), 0.0);
            double ee1 = 0.0, ev1 = 0.0;
            NbListArgs a1 = probeArgs(p, one, p.x.data());
            a1.elecScale = 0.9;
            ask(a1, 1, 1, sparse, g1.data(), pcg1.data(), diag1.data());
            take(calcNbListBuffered(a1), ee1, ev1);
            wantEe += ee1;
            wantEv += ev1;
            for (size_t v = 0; v < g.size(); ++v) wantG[v] += g1[v];
            for (size_t v = 0; v < pcg.size(); ++v) wantPcg[v] += pcg1[v];
            for (size_t v = 0; v < diag.size(); ++v) wantDiag[v] += diag1[v];
        }
        EXPECT_EQ(ee, wantEe);
        EXPECT_EQ(ev, wantEv);
        EXPECT_EQ(g, wantG);
        EXPECT_EQ(pcg, wantPcg);
        EXPECT_EQ(diag, wantDiag);
    }
}

TEST(NbKernels, BufferedWalkAddsAsOnePairAtATimeIntoFilledStores) {
    // The walk's in-place row sums, its search of each row's columns and its move tests, against the same
    // pairs taken one call each into the same stores in pair order: 45 atoms, stores filled beforehand, a
    // pattern without every fifth pair (those add nothing off the diagonal), both move bounds met by some
    // pairs. Mixed: chunks of pairs in every region, pairs without any term among them (zero charge and zero
    // eps: no derivatives). Wide: ranges beyond every pair, so that every chunk is short of both smoothing
    // starts. Every value must be equal.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "mixed");
        Probe p;
        spreadOut(p, [](int a) { return a % 9 == 4; });
        if (wide) {
            const double ranges[4] = {40.0, 50.0, 40.0, 50.0};  // vdW switch and cut-off, Coulomb's
            std::copy(ranges, ranges + 4, p.ff.nbRanges + 4);
            setBufferedChargeSmoothing(p.ff.nbRanges[6], p.ff.nbRanges[7], p.ff);
        } else {
            p.pairEps[3] = 0.0;  // type 1 with type 1
        }
        auto inPattern = [](int a, int b) { return (a + 2 * b) % 5 != 0; };
        p.ff.pcgValueStart.assign(p.n + 1, 0);
        p.ff.pcgRowCount.assign(p.n + 1, 0);
        p.ff.pcgRowStart.assign(p.n + 1, 0);
        p.ff.pcgColumn.assign(1, -1);
        int32_t values = 0;
        for (int a = 0; a < p.n; ++a) {
            p.ff.pcgRowStart[a] = static_cast<int32_t>(p.ff.pcgColumn.size()) - 1;
            for (int b = a + 1; b < p.n; ++b)
                if (inPattern(a, b)) p.ff.pcgColumn.push_back(b);
            p.ff.pcgRowCount[a] = static_cast<int32_t>(p.ff.pcgColumn.size()) - 1 - p.ff.pcgRowStart[a];
            p.ff.pcgValueStart[a] = values;
            values += 6 + 9 * p.ff.pcgRowCount[a];
        }
        p.ff.pcgValueStart[p.n] = values;
        auto filled = [](size_t size, double scale) {
            std::vector<double> v(size);
            for (size_t k = 0; k < size; ++k) v[k] = scale * std::sin(0.37 * static_cast<double>(k) + 0.1);
            return v;
        };
        const double lowerBound = -1.1, upperBound = 7.5;  // below 1.1 R*, beyond 7.5 Å
        int lowerPairs = 0, upperPairs = 0, bare = 0, near = 0;
        for (int32_t k = 0; k < p.pairs.count; ++k) {
            int i = 0, j = 0;
            const double r = pairDistance(p, k, i, j);
            const int ti = p.types[i], tj = p.types[j];
            const double rStar = p.pairR[std::max(ti, tj) + 2 * std::min(ti, tj)];
            lowerPairs += r < 1.1 * rStar;
            upperPairs += r > upperBound;
            bare +=
                (p.q[i] == 0.0 || p.q[j] == 0.0) && p.pairEps[std::max(ti, tj) + 2 * std::min(ti, tj)] == 0.0;
            near += r <= std::min(vdwSwitchOn(p.ff), elecCutoff(p.ff));
        }
        ASSERT_GT(lowerPairs, 3);
        ASSERT_GT(upperPairs, 3);
        if (!wide) {
            ASSERT_GT(bare, 3);
        }
        ASSERT_EQ(near == p.pairs.count, wide);

        struct Stores {
            std::vector<double> g, pcg, diag;
            AtomPairSet lower, upper;
            double ee = 0.0, ev = 0.0;
        };
        auto fresh = [&]() {
            Stores s;
            s.g = filled(3 * p.n, 2.0);
            s.pcg = filled(static_cast<size_t>(values), 3.0);
            s.diag = filled(6 * p.n, 1.5);
            initAtomPairSet(s.lower, p.n, 4);
            initAtomPairSet(s.upper, p.n, 4);
            return s;
        };
        auto run = [&](const AtomPairSet& set, int hess, int sparse, Stores& s, double& ee, double& ev) {
            NbListArgs a = probeArgs(p, set, p.x.data());
            ask(a, 1, hess, sparse, s.g.data(), s.pcg.data(), s.diag.data());
            a.reclassify = 1;
            a.lowerMoves = &s.lower;
            a.upperMoves = &s.upper;
            a.lowerBound = lowerBound;
            a.upperBound = upperBound;
            take(calcNbListBuffered(a), ee, ev);
        };
        for (const int hess : {1, 0}) {
            for (const int sparse : {1, 0}) {
                SCOPED_TRACE(std::string(hess ? "Hessian" : "gradient only") +
                             (sparse ? ", sparse" : ", blocks"));
                Stores walked = fresh();
                run(p.pairs, hess, sparse, walked, walked.ee, walked.ev);
                Stores want = fresh();
                for (int32_t k = 0; k < p.pairs.count; ++k) {
                    AtomPairSet one;
                    initAtomPairSet(one, p.n, 4);
                    addAtomPair(one, static_cast<int>(p.pairs.keys[k] / p.pairs.keyBase),
                                static_cast<int>(p.pairs.keys[k] % p.pairs.keyBase));
                    double ee1 = 0.0, ev1 = 0.0;
                    run(one, hess, sparse, want, ee1, ev1);
                    want.ee += ee1;
                    want.ev += ev1;
                }
                EXPECT_EQ(walked.ee, want.ee);
                EXPECT_EQ(walked.ev, want.ev);
                EXPECT_EQ(walked.g, want.g);
                EXPECT_EQ(walked.pcg, want.pcg);
                EXPECT_EQ(walked.diag, want.diag);
                EXPECT_EQ(walked.lower.count, lowerPairs);
                EXPECT_EQ(walked.upper.count, upperPairs);
                for (AtomPairSet* s : {&walked.lower, &walked.upper, &want.lower, &want.upper})
                    s->keys.resize(static_cast<size_t>(s->count));
                EXPECT_EQ(walked.lower.keys, want.lower.keys);
                EXPECT_EQ(walked.upper.keys, want.upper.keys);
            }
        }
    }
}

// Bounds: negative in units of R*, positive in angstrom, 0 none; a lower move skips the upper test.
TEST(NbKernels, MoveTests) {
    struct Case {
        int kernel;  // 0 buffered, 1 list, 2 vdw
        double r, lower, upper;
        int expectLower, expectUpper;
    };
    // R* of the pair is 3.0; vdwCutoff 6.0.
    const Case cases[] = {
        {0, 3.5, -1.2, 8.5, 1, 0},  // 3.5 < 1.2 x 3.0
        {0, 3.7, -1.2, 8.5, 0, 0},  //
        {0, 8.6, -1.2, 8.5, 0, 1},  // beyond 8.5
        {0, 2.0, 2.5, 1.0, 1, 0},   // lower met, upper not tested
        {0, 7.0, 0.0, -2.0, 0, 1},  // beyond vdwCutoff R* counts 0: any distance passes -2 x 0
        {1, 7.0, 0.0, -2.5, 0, 0},  // calcNbList keeps the pair's own R*: 7.0 < 7.5
        {1, 7.6, 0.0, -2.5, 0, 1},  //
        {2, 7.0, 0.0, -2.0, 0, 1},  // SYBYL as the buffered kernel
        {0, 3.0, 0.0, 0.0, 0, 0},   // no bounds, no tests
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        Probe p(c.kernel == 1 ? 11 : c.kernel == 2 ? 20 : 10, c.kernel != 0);
        AtomPairSet one, lower, upper;
        initAtomPairSet(one, 2, 4);
        initAtomPairSet(lower, 2, 4);
        initAtomPairSet(upper, 2, 4);
        addAtomPair(one, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, c.r, 0.0, 0.0};
        const int32_t t[2] = {0, 0};
        NbListArgs a = probeArgs(p, one, x);
        a.vdwTypeOfAtom = t;
        a.reclassify = 1;
        a.lowerMoves = &lower;
        a.upperMoves = &upper;
        a.lowerBound = c.lower;
        a.upperBound = c.upper;
        if (c.kernel == 0)
            calcNbListBuffered(a);
        else if (c.kernel == 1)
            calcNbList(a);
        else
            calcNbListVdw(a);
        EXPECT_EQ(lower.count, c.expectLower);
        EXPECT_EQ(upper.count, c.expectUpper);
        EXPECT_EQ(one.count, 1);  // the evaluated set keeps its pair
    }
}

// Half a box: the buffered kernel's nearest image turns +L/2 into -L/2 (and -L/2 into +L/2), the wrap image
// keeps either; the energy is the same, the gradient follows the sign of the component taken.
TEST(NbKernels, PeriodicImagesAtHalfABox) {
    for (int kernel = 0; kernel < 2; ++kernel) {
        SCOPED_TRACE(kernel);
        Probe p(kernel == 0 ? 10 : 11, kernel != 0);
        p.pairEps = {0.0, 0.0, 0.0, 0.0};  // Coulomb only: repulsive pair, E' < 0
        makePeriodic(p, 10.0);
        AtomPairSet one;
        initAtomPairSet(one, 2, 4);
        addAtomPair(one, 0, 1);
        const int32_t t[2] = {0, 0};
        const double q[2] = {0.3, 0.3};
        double energies[2], gx[2];
        const double xs[2][6] = {{5.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 5.0, 0.0, 0.0}};
        for (int k = 0; k < 2; ++k) {
            std::vector<double> g(6, 0.0);
            double ee = 0.0, ev = 0.0;
            NbListArgs a = probeArgs(p, one, xs[k]);
            a.atomCharges = q;
            a.vdwTypeOfAtom = t;
            ask(a, 1, 0, 0, g.data(), nullptr, nullptr);
            take(kernel == 0 ? calcNbListBuffered(a) : calcNbList(a), ee, ev);
            energies[k] = ee + ev;
            gx[k] = g[0];
        }
        EXPECT_NE(energies[0], 0.0);
        EXPECT_DOUBLE_EQ(energies[0], energies[1]);
        // g_x of atom 0 = (E'/r) d_x: d_x = +5 becomes -5 under the nearest image and stays +5 when wrapped.
        if (kernel == 0) {
            EXPECT_GT(gx[0], 0.0);
            EXPECT_LT(gx[1], 0.0);
        } else {
            EXPECT_LT(gx[0], 0.0);
            EXPECT_GT(gx[1], 0.0);
        }
    }
}

TEST(NbKernels, ListVariantsSpecialCases) {
    // calcNbList14 with both scales 1 at r = R*: -eps + eps/30.
    {
        Probe p(11, true);
        AtomPairSet one;
        initAtomPairSet(one, 2, 4);
        addAtomPair(one, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, 0.0, 3.0, 0.0};
        const double q[2] = {0.0, 0.0};
        const int32_t t[2] = {0, 0};
        double ee = 1.0, ev = 0.0;
        NbListArgs a = probeArgs(p, one, x);
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        take(calcNbList14(a), ee, ev);
        EXPECT_NEAR(ev, -0.1 + 0.1 / 30.0, 1e-12);
        EXPECT_EQ(ee, 0.0);
    }
    // calcNbList with eps = 0: electrostatics only, no VdW at all (not even the buffer).
    {
        Probe p(11, true);
        p.pairEps = {0.0, 0.0, 0.0, 0.0};
        AtomPairSet one;
        initAtomPairSet(one, 2, 4);
        addAtomPair(one, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, 0.0, 2.0, 0.0};
        const double q[2] = {0.2, 0.3};
        const int32_t t[2] = {0, 0};
        double ee = 0.0, ev = 1.0;
        std::vector<double> g(6, 0.0);
        NbListArgs a = probeArgs(p, one, x);
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        ask(a, 1, 0, 0, g.data(), nullptr, nullptr);
        take(calcNbList(a), ee, ev);
        EXPECT_EQ(ev, 0.0);
        EXPECT_NEAR(ee, 332.0716 * 0.06 / 2.0 - p.ff.chargeSmooth[2] * 332.0716 * 0.06, 1e-9);
        EXPECT_NEAR(g[1], 332.0716 * 0.06 / 4.0, 1e-9);  // repulsion pushes atom 0 towards -y
    }
    // A pair with zero charges beyond vdwCutoff adds nothing to gradient or Hessian.
    {
        Probe p;
        AtomPairSet one;
        initAtomPairSet(one, 2, 4);
        addAtomPair(one, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, 7.0, 0.0, 0.0};
        const double q[2] = {0.0, 0.5};
        const int32_t t[2] = {0, 0};
        std::vector<double> g(6, 0.0), diag(12, 0.0);
        double ee = 1.0, ev = 1.0;
        NbListArgs a = probeArgs(p, one, x);
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        ask(a, 1, 1, 0, g.data(), nullptr, diag.data());
        take(calcNbListBuffered(a), ee, ev);
        EXPECT_EQ(ee, 0.0);
        EXPECT_EQ(ev, 0.0);
        for (double v : g) EXPECT_EQ(v, 0.0);
        for (double v : diag) EXPECT_EQ(v, 0.0);
    }
}

// Under the frozen-atom mode a pair of two frozen atoms is passed over entirely, the polarisation stores
// included; one movable atom is enough for a full evaluation.
TEST(NbKernels, FrozenPairsArePassedOver) {
    struct Case {
        int32_t free0, free1;
        bool evaluated;
    };
    const Case cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}};
    for (const Case& c : cases) {
        Probe p(51, true);
        p.ff.molFlags |= kMmFrozenAtoms;
        const int32_t atomFree[2] = {c.free0, c.free1};
        p.ff.atomFree = atomFree;
        AtomPairSet one;
        initAtomPairSet(one, 2, 4);
        addAtomPair(one, 0, 1);
        const double x[6] = {0.0, 0.0, 0.0, 0.0, 3.0, 0.0};
        const double q[2] = {0.3, -0.3};
        const int32_t t[2] = {0, 0};
        std::vector<double> field(6, 0.0), fieldGrad(12, 0.0), blocks(12, 9.0), g(6, 0.0);
        PolarStores st;
        st.permanentField = field.data();
        st.permanentFieldGrad = fieldGrad.data();
        st.pairBlocks = blocks.data();
        double ee = 0.0, ev = 0.0;
        NbListArgs a = probeArgs(p, one, x);
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        a.polar = &st;
        ask(a, 1, 0, 1, g.data(), nullptr, nullptr);
        take(calcNbListPolar(a), ee, ev);
        EXPECT_EQ(ee != 0.0, c.evaluated);
        EXPECT_EQ(field[1] != 0.0, c.evaluated);
        EXPECT_EQ(g[1] != 0.0, c.evaluated);
        if (!c.evaluated) {
            for (double v : blocks) EXPECT_EQ(v, 0.0);
        }
    }
}

// Field, field gradient and pair blocks of the polarisation kernels: plain 1/r^3 terms with unscaled
// charges for every pair, also beyond the electrostatic cut-off.
TEST(NbKernels, PolarisationStores) {
    Probe p(51, true);
    AtomPairSet one;
    initAtomPairSet(one, 2, 4);
    addAtomPair(one, 0, 1);
    const double dist[2] = {3.0, 9.5};  // inside, beyond cutoff2 (9.0)
    for (double r : dist) {
        const double x[6] = {0.0, 0.0, 0.0, 0.6 * r, 0.0, 0.8 * r};
        const double q[2] = {0.4, -0.25};
        const int32_t t[2] = {0, 0};
        std::vector<double> field(6, 0.0), fieldGrad(12, 0.0), blocks(12, 0.0);
        PolarStores st;
        st.permanentField = field.data();
        st.permanentFieldGrad = fieldGrad.data();
        st.pairBlocks = blocks.data();
        double ee = 0.0, ev = 0.0;
        NbListArgs a = probeArgs(p, one, x);
        a.atomCharges = q;
        a.vdwTypeOfAtom = t;
        a.polar = &st;
        a.elecScale = 0.5;
        a.vdwScale = 0.5;
        take(calcNbList14Polar(a), ee, ev);
        const double d[3] = {-0.6 * r, 0.0, -0.8 * r};
        const double r3 = r * r * r, r5 = r3 * r * r;
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(field[a], q[1] * d[a] / r3, 1e-14);
            EXPECT_NEAR(field[3 + a], -q[0] * d[a] / r3, 1e-14);
        }
        const double txz = -3.0 * d[0] * d[2] / r5, tzz = 1.0 / r3 - 3.0 * d[2] * d[2] / r5;
        EXPECT_NEAR(fieldGrad[2], q[1] * txz, 1e-14);
        EXPECT_NEAR(fieldGrad[6 + 5], q[0] * tzz, 1e-14);
        EXPECT_NEAR(blocks[2], -q[0] * txz, 1e-14);
        EXPECT_NEAR(blocks[6 + 5], -q[1] * tzz, 1e-14);

        // The list kernel adds no electrostatics beyond cutoff2 but still the field.
        std::fill(field.begin(), field.end(), 0.0);
        take(calcNbListPolar(a), ee, ev);
        EXPECT_EQ(ee == 0.0, r > 9.0);
        EXPECT_NEAR(field[0], q[1] * d[0] / r3, 1e-14);
    }
}

TEST(NbKernels, SybylKernelWritesOnlyVdw) {
    Probe p(20, true);
    double ev = 0.0;
    ev = calcNbListVdw(probeArgs(p, p.pairs, p.x.data())).vdw;
    // Pair (0, 1) at 2.61 Å with 6-12 and no buffer, plus tail pairs: compare with the full-range form alone.
    double e01[3];
    const double r01 = std::sqrt(2.4 * 2.4 + 0.9 * 0.9 + 0.5 * 0.5);
    vdwPairRadial(20, 3.4, 0.07, r01, e01);
    EXPECT_NE(ev, 0.0);
    EXPECT_LT(std::fabs(ev - e01[0]), 0.1);  // the tail pairs add only a little
}

// Far class: membership, rigid groups, cut-off, moves and the guard against coincident atoms.
struct FarProbe {
    Probe p{10, false};
    FarProbe() {
        initAtomPairSet(p.ff.shortRangePairs, p.n, 8);
        for (int s = 0; s < 4; ++s) initAtomPairSet(p.ff.pairSets[s], p.n, 8);
    }
    double energy(bool buffered, std::vector<double>* g = nullptr, std::vector<double>* diag = nullptr,
                  AtomPairSet* moves = nullptr, double bound = 0.0, const double* x = nullptr) {
        double e = 0.0;
        const double* xx = x ? x : p.x.data();
        if (buffered)
            calcNbFarBuffered(p.n, xx, p.q.data(), g != nullptr, diag != nullptr, moves != nullptr, moves,
                              bound, e, g ? g->data() : nullptr, diag ? diag->data() : nullptr, p.ff);
        else
            calcNbFarPlain(p.n, xx, p.q.data(), g != nullptr, diag != nullptr, moves != nullptr, moves, bound,
                           e, g ? g->data() : nullptr, diag ? diag->data() : nullptr, p.ff);
        return e;
    }
};

// Sum of the buffered or plain far term over the given pairs.
double farReference(const Probe& p, bool buffered, const std::vector<std::pair<int, int>>& pairs) {
    const double rOn = p.ff.nbRanges[6], rOff = p.ff.nbRanges[7];
    const double c0 = p.ff.chargeSmooth[2], c1 = p.ff.chargeSmooth[0], c2 = p.ff.chargeSmooth[1];
    double sum = 0.0;
    for (auto [i, l] : pairs) {
        double r2 = 0.0;
        for (int a = 0; a < 3; ++a)
            r2 += (p.x[3 * i + a] - p.x[3 * l + a]) * (p.x[3 * i + a] - p.x[3 * l + a]);
        const double r = std::sqrt(r2);
        if (r > rOff) continue;
        const double jq = 332.0716 * p.q[i] * p.q[l];
        double e = jq / (r + (buffered ? 0.05 : 0.0));
        if (r > rOn) e += jq * c1 * std::pow(r - rOn, 3) * (c2 * (r - rOn) + 1.0);
        sum += e - c0 * jq;
    }
    return sum;
}

// The list kernels' wrap into [-L/2, L/2], written out for the reference below.
double wrappedForReference(double d, double len) {
    const double h = 0.5 * len;
    if (d > h) d -= len * std::ceil((d - h) / len);
    if (d < -h) d += len * std::ceil((-h - d) / len);
    return d;
}

TEST(NbFarKernels, LanePassMatchesThePlainPairForm) {
    // Far pairs of every kind against the plain per-pair form summed in the walk's order (rows ascending,
    // partners ascending): some listed (left out), short of the smoothing, in it and beyond it, under a box,
    // inside rigid groups, moved. The pass sums its lanes in another order, so sums agree to rounding only:
    // kOrder relative to the largest term of a sum. The larger boxes span several words of marks, row blocks
    // and column blocks, with partly listed words.
    constexpr double kOrder = 1e-12;
    struct Case {
        std::string name;
        int n;
        double spread;  // Å, the atoms' cube
        double box;     // Å, 0 for none
        bool rigid;
        double moveBound;  // Å, 0 for no move tests
    };
    const Case cases[] = {{"45 atoms", 45, 13.0, 0.0, false, 0.0},
                          {"1280 atoms, whole words and row blocks", 1280, 22.0, 0.0, false, 0.0},
                          {"1500 atoms", 1500, 24.0, 0.0, false, 0.0},
                          {"1500 atoms, box", 1500, 24.0, 24.0, false, 0.0},
                          {"1300 atoms, rigid groups, moves", 1300, 22.0, 0.0, true, 7.0}};
    for (const Case& c : cases) {
        FarProbe f;
        Probe& p = f.p;
        p.n = c.n;
        p.ff.nAtoms = p.n;
        p.x.resize(3 * p.n);
        p.q.resize(p.n);
        for (int a = 0; a < p.n; ++a) {
            for (int b = 0; b < 3; ++b) p.x[3 * a + b] = c.spread * std::fmod(0.7548776662 * (3 * a + b + 1), 1.0);
            p.q[a] = a == 11 ? 0.0 : 0.5 * std::cos(0.9 * a + 0.2);
        }
        if (c.box > 0.0) makePeriodic(p, c.box);
        p.ff.rigidGroupOf.assign(p.n, 0);
        if (c.rigid) {
            p.ff.ffFlags2 |= kFfRigidGroups;
            for (int a = 0; a < p.n; ++a) p.ff.rigidGroupOf[a] = a % 3 == 0 ? 1 + (a / 40) % 4 : 0;
        }
        initAtomPairSet(p.ff.shortRangePairs, p.n, 8);
        for (int s = 0; s < 4; ++s) initAtomPairSet(p.ff.pairSets[s], p.n, 8);
        std::vector<std::vector<bool>> listed(p.n, std::vector<bool>(p.n, false));
        for (int i = 0; i < p.n; ++i)
            for (int l = i + 1; l < p.n; ++l)
                if ((i * 7 + l) % 9 == 0 || (l - i < 70 && (i + l) % 3 == 0)) {
                    addAtomPair(p.ff.shortRangePairs, i, l);
                    listed[i][l] = true;
                }
        for (const bool buffered : {true, false}) {
            SCOPED_TRACE(c.name + (buffered ? ", buffered" : ", plain"));
            if (buffered)
                setBufferedChargeSmoothing(p.ff.nbRanges[6], p.ff.nbRanges[7], p.ff);
            else
                setChargeSmoothing(p.ff.nbRanges[6], p.ff.nbRanges[7], p.ff);
            const double rOn = elecCutoff(p.ff), rOff = elecCutoff2(p.ff);
            const double c0 = elecShift(p.ff), c1 = elecSmoothCubic(p.ff), c2 = elecSmoothQuartic(p.ff);
            std::vector<double> wantG(3 * p.n, 0.0), wantDiag(6 * p.n, 0.0);
            double want = 0.0, eScale = 0.0, gScale = 0.0, hScale = 0.0;
            int near = 0, smoothed = 0, beyond = 0;
            AtomPairSet wantMoves;
            initAtomPairSet(wantMoves, p.n, 8);
            for (int i = 0; i < p.n; ++i)
                for (int l = i + 1; l < p.n; ++l) {
                    if (listed[i][l]) continue;
                    if (c.rigid && p.ff.rigidGroupOf[i] > 0 && p.ff.rigidGroupOf[i] == p.ff.rigidGroupOf[l])
                        continue;
                    double d[3] = {p.x[3 * i] - p.x[3 * l], p.x[3 * i + 1] - p.x[3 * l + 1],
                                   p.x[3 * i + 2] - p.x[3 * l + 2]};
                    if (c.box > 0.0)
                        for (double& v : d) v = wrappedForReference(v, c.box);
                    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + kPairGuard;
                    if (c.moveBound > 0.0 && r < c.moveBound) addAtomPair(wantMoves, i, l);
                    const double jq = kCoulomb * p.q[i] * p.q[l];
                    const double u = buffered ? 1.0 / (r + 0.05) : 1.0 / r;
                    double e[3];
                    if (r <= rOn) {
                        ++near;
                        e[0] = jq * u;
                        e[1] = -jq * u * u;
                        e[2] = 2.0 * jq * u * u * u;
                    } else if (r <= rOff) {
                        ++smoothed;
                        const double a = r - rOn;
                        e[0] = jq * u + jq * c1 * a * a * a * (c2 * a + 1.0);
                        e[1] = -jq * u * u + jq * c1 * a * a * (4.0 * c2 * a + 3.0);
                        e[2] = 2.0 * jq * u * u * u + jq * c1 * a * (12.0 * c2 * a + 6.0);
                    } else {
                        ++beyond;
                        continue;
                    }
                    want += e[0] - c0 * jq;
                    eScale = std::max(eScale, std::fabs(e[0] - c0 * jq));
                    if (jq == 0.0) continue;
                    const double fr = e[1] / r;
                    for (int a = 0; a < 3; ++a) {
                        wantG[3 * i + a] += fr * d[a];
                        wantG[3 * l + a] -= fr * d[a];
                        gScale = std::max(gScale, std::fabs(fr * d[a]));
                    }
                    const double cc = (e[2] - fr) / (r * r);
                    const double h[6] = {cc * d[0] * d[0] + fr, cc * d[0] * d[1], cc * d[0] * d[2],
                                         cc * d[1] * d[1] + fr, cc * d[1] * d[2], cc * d[2] * d[2] + fr};
                    for (int k = 0; k < 6; ++k) {
                        wantDiag[6 * i + k] += h[k];
                        wantDiag[6 * l + k] += h[k];
                        hScale = std::max(hScale, std::fabs(h[k]));
                    }
                }
            ASSERT_GT(near, 64);
            ASSERT_GT(smoothed, 32);
            ASSERT_GT(beyond, 10);
            std::vector<double> g(3 * p.n, 0.0), diag(6 * p.n, 0.0);
            AtomPairSet moves;
            initAtomPairSet(moves, p.n, 8);
            const double e = c.moveBound > 0.0 ? f.energy(buffered, &g, &diag, &moves, c.moveBound)
                                               : f.energy(buffered, &g, &diag);
            EXPECT_NEAR(e, want, kOrder * eScale * p.n);
            for (size_t k = 0; k < g.size(); ++k) ASSERT_NEAR(g[k], wantG[k], kOrder * gScale * p.n) << k;
            for (size_t k = 0; k < diag.size(); ++k) ASSERT_NEAR(diag[k], wantDiag[k], kOrder * hScale * p.n) << k;
            ASSERT_EQ(moves.count, wantMoves.count);
            for (int32_t k = 0; k < moves.count; ++k) EXPECT_EQ(moves.keys[k], wantMoves.keys[k]);
        }
    }
}

TEST(NbFarKernels, MembershipDecidesWhichPairsCount) {
    struct Case {
        std::string name;
        bool classesBuilt, rigid;
        std::vector<std::pair<int, int>> expected;
    };
    // Excluded: (0, 1); class sets: (0, 2) in the 1-4 set, (1, 3) in the mid set; rigid group 2: atoms 2, 4.
    const std::vector<std::pair<int, int>> all = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                  {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    const Case cases[] = {
        {"classes built", true, false, {{0, 3}, {0, 4}, {1, 2}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        {"classes clear",
         false,
         false,
         {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        {"rigid group", true, true, {{0, 3}, {0, 4}, {1, 2}, {1, 4}, {2, 3}, {3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int buffered = 0; buffered < 2; ++buffered) {
            FarProbe f;
            f.p.ff.nbRanges[6] = 5.0;
            f.p.ff.nbRanges[7] = 12.0;  // every pair inside cutoff2
            if (buffered)
                setBufferedChargeSmoothing(5.0, 12.0, f.p.ff);
            else
                setChargeSmoothing(5.0, 12.0, f.p.ff);
            addAtomPair(f.p.ff.shortRangePairs, 0, 1);
            addAtomPair(f.p.ff.pairSets[0], 0, 2);
            addAtomPair(f.p.ff.pairSets[3], 1, 3);
            f.p.ff.pairsClassified = c.classesBuilt;
            if (c.rigid) {
                f.p.ff.ffFlags2 = 0x2000;
                f.p.ff.rigidGroupOf = {0, 1, 2, 0, 2};
            } else {
                f.p.ff.rigidGroupOf = {0, 0, 0, 0, 0};  // group 0 means none
            }
            EXPECT_NEAR(f.energy(buffered), farReference(f.p, buffered, c.expected), 1e-9);
        }
    }
    // Everything classed or excluded: energy 0, nothing added.
    FarProbe f;
    for (auto [i, l] : all) addAtomPair(f.p.ff.shortRangePairs, i, l);
    std::vector<double> g(15, 0.0);
    EXPECT_EQ(f.energy(true, &g), 0.0);
    for (double v : g) EXPECT_EQ(v, 0.0);
}

TEST(NbFarKernels, ChangedSetsAreWalkedAgainAfterAnEmptyWalk) {
    // An empty walk is remembered until the sets change. A pair taken out of the excluded set while a pair of
    // the mid set goes into it keeps every set's count, yet the pair taken out is far again and must be
    // found.
    const std::vector<std::pair<int, int>> all = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                  {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    auto probe = [&](FarProbe& f, bool buffered) {
        f.p.ff.nbRanges[6] = 5.0;
        f.p.ff.nbRanges[7] = 12.0;
        if (buffered)
            setBufferedChargeSmoothing(5.0, 12.0, f.p.ff);
        else
            setChargeSmoothing(5.0, 12.0, f.p.ff);
        f.p.ff.pairsClassified = true;
        f.p.ff.rigidGroupOf = {0, 0, 0, 0, 0};
    };
    for (const bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "buffered" : "plain");
        // The single far pair (2, 4) alone, taken first (its walk is not empty).
        FarProbe only;
        probe(only, buffered);
        for (auto [i, l] : all)
            if (!(i == 2 && l == 4)) addAtomPair(only.p.ff.shortRangePairs, i, l);
        std::vector<double> wantG(15, 0.0);
        const double want = only.energy(buffered, &wantG);
        ASSERT_NE(want, 0.0);
        FarProbe f;
        probe(f, buffered);
        for (auto [i, l] : all) addAtomPair((i + l) % 2 ? f.p.ff.pairSets[3] : f.p.ff.shortRangePairs, i, l);
        std::vector<double> g(15, 0.0);
        EXPECT_EQ(f.energy(buffered, &g), 0.0);
        EXPECT_EQ(f.energy(buffered, &g), 0.0);
        removeAtomPair(f.p.ff.shortRangePairs, 2, 4);
        addAtomPair(f.p.ff.shortRangePairs, 1, 2);  // also in the mid set
        EXPECT_EQ(f.p.ff.shortRangePairs.count, 4);
        EXPECT_EQ(f.p.ff.pairSets[3].count, 6);
        std::fill(g.begin(), g.end(), 0.0);
        EXPECT_EQ(f.energy(buffered, &g), want);
        EXPECT_EQ(g, wantG);
        // And the pair listed again: nothing far once more.
        addAtomPair(f.p.ff.pairSets[2], 2, 4);
        EXPECT_EQ(f.energy(buffered), 0.0);
        // Classes cleared: the class sets' pairs are far.
        f.p.ff.pairsClassified = false;
        EXPECT_NE(f.energy(buffered), 0.0);
    }
}

TEST(NbFarKernels, KeptMarksFollowEveryChangeOfTheirSets) {
    // The marks a record keeps between passes against marks made afresh (a copy of the record without them)
    // and against rows made at the pass (nothing kept), after each kind of change of what they come from,
    // one after another on the same record. The three must give the same energy, gradient, diagonal blocks
    // and moves to the last bit, and the kept marks must equal the fresh ones.
    FarProbe f;
    Probe& p = f.p;
    p.n = 150;  // three words of marks a row, five row blocks
    p.ff.nAtoms = p.n;
    p.x.resize(3 * p.n);
    p.q.resize(p.n);
    for (int a = 0; a < p.n; ++a) {
        for (int b = 0; b < 3; ++b) p.x[3 * a + b] = 20.0 * std::fmod(0.7548776662 * (3 * a + b + 1), 1.0);
        p.q[a] = 0.5 * std::cos(0.9 * a + 0.2);
    }
    p.ff.nbRanges[kNearRange] = 4.0;
    p.ff.nbRanges[kFarRange] = 6.0;  // far pairs from 6 Å, inside cutoff2 (9 Å) up to 9
    initAtomPairSet(p.ff.shortRangePairs, p.n, 8);
    initAtomPairSet(p.ff.pairSets[kClass14], p.n, 8);
    for (int i = 0; i + 1 < p.n; ++i) {
        addAtomPair(p.ff.shortRangePairs, i, i + 1);
        if (i + 3 < p.n) addAtomPair(p.ff.pairSets[kClass14], i, i + 3);
    }
    p.ff.rigidGroupOf.assign(p.n, 0);
    ASSERT_EQ(buildNbGrid(&p.ff, p.x.data()), 0);  // the classes, written straight into their sets
    ASSERT_GT(p.ff.pairSets[kClassMid].count, 0);

    struct Result {
        double e = 0.0;
        std::vector<double> g, diag;
        std::vector<zq::molecule::AtomPairKey> moves;
        FarPairMarks marks;
    };
    auto evaluate = [&](MmForceField& ff) {
        Result r;
        r.g.assign(3 * p.n, 0.0);
        r.diag.assign(6 * p.n, 0.0);
        AtomPairSet moves;
        initAtomPairSet(moves, p.n, 8);
        calcNbFarBuffered(p.n, p.x.data(), p.q.data(), 1, 1, 1, &moves, 7.0, r.e, r.g.data(), r.diag.data(), ff);
        r.moves.assign(moves.keys.begin(), moves.keys.begin() + moves.count);
        r.marks = ff.farMarks;
        return r;
    };
    // A far pair inside cutoff2 with charges, and one the class sets hold.
    auto farPair = [&](bool listed) {
        for (int i = 0; i < p.n; ++i)
            for (int l = i + 1; l < p.n; ++l) {
                bool held = false;
                for (const AtomPairSet* set : {&p.ff.shortRangePairs, &p.ff.pairSets[0], &p.ff.pairSets[1],
                                               &p.ff.pairSets[2], &p.ff.pairSets[3]})
                    held = held || hasAtomPair(*set, i, l);
                double r2 = 0.0;
                for (int b = 0; b < 3; ++b) r2 += std::pow(p.x[3 * i + b] - p.x[3 * l + b], 2);
                if (held == listed && r2 < 64.0 && i % 7 == 3) return std::make_pair(i, l);
            }
        ADD_FAILURE() << "no such pair";
        return std::make_pair(0, 1);
    };
    struct Change {
        std::string name;
        std::function<void(MmForceField&)> apply;
    };
    std::vector<int32_t> atomFree(p.n, 1);
    const Change changes[] = {
        {"nothing changed", [](MmForceField&) {}},
        {"bond added", [&](MmForceField& ff) {
             const auto [i, l] = farPair(false);
             addAtomPair(ff.shortRangePairs, i, l);
         }},
        {"bond removed", [&](MmForceField& ff) { removeAtomPair(ff.shortRangePairs, 40, 41); }},
        {"pair moved between near and mid", [&](MmForceField& ff) {
             const auto [i, l] = farPair(true);
             for (int c : {kClassNear, kClassMid})
                 if (hasAtomPair(ff.pairSets[c], i, l)) {
                     removeAtomPair(ff.pairSets[c], i, l);
                     addAtomPair(ff.pairSets[c == kClassNear ? kClassMid : kClassNear], i, l);
                 }
         }},
        {"far pair into the mid set", [&](MmForceField& ff) {
             const auto [i, l] = farPair(false);
             zq::molecule::updateAtomPairSet(ff.pairSets[kClassMid], {zq::molecule::atomPairKey(ff.pairSets[kClassMid], i, l)}, {});
         }},
        {"mid pairs out to the far class", [&](MmForceField& ff) {
             std::vector<zq::molecule::AtomPairKey> out;
             for (int k = 0; k < ff.pairSets[kClassMid].count; k += 5) out.push_back(ff.pairSets[kClassMid].keys[k]);
             zq::molecule::updateAtomPairSet(ff.pairSets[kClassMid], {}, out);
         }},
        {"1-4 pair dropped", [&](MmForceField& ff) { removeAtomPair(ff.pairSets[kClass14], 60, 63); }},
        {"classes cleared", [](MmForceField& ff) { ff.pairsClassified = 0; }},
        {"classes sorted again", [&](MmForceField& ff) { ASSERT_EQ(buildNbGrid(&ff, p.x.data()), 0); }},
        {"atoms frozen", [&](MmForceField& ff) {
             for (int a = 0; a < p.n; a += 2) atomFree[a] = 0;
             ff.atomFree = atomFree.data();
             ff.molFlags |= kMmFrozenAtoms;
         }},
        {"rigid groups on", [&](MmForceField& ff) {
             ff.ffFlags2 |= kFfRigidGroups;
             for (int a = 0; a < p.n; ++a) ff.rigidGroupOf[a] = a % 3 == 0 ? 1 + a / 40 : 0;
         }},
        {"one atom into another rigid group", [](MmForceField& ff) { ff.rigidGroupOf[42] = 3; }},
        {"rigid groups off", [](MmForceField& ff) { ff.ffFlags2 &= ~kFfRigidGroups; }},
        {"excluded pairs made anew for more atoms", [&](MmForceField& ff) {
             initAtomPairSet(ff.shortRangePairs, p.n + 37, 8);
             for (int i = 0; i + 2 < p.n; ++i) addAtomPair(ff.shortRangePairs, i, i + 2);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        evaluate(p.ff);  // the marks of the record as it was
        c.apply(p.ff);
        const Result kept = evaluate(p.ff);
        MmForceField copy = p.ff;
        copy.farMarks = FarPairMarks{};
        const Result fresh = evaluate(copy);
        copy.farMarks = FarPairMarks{};
        const size_t limit = setFarMarksKeptLimit(0);
        const Result made = evaluate(copy);
        setFarMarksKeptLimit(limit);
        ASSERT_NE(kept.e, 0.0);
        EXPECT_EQ(kept.marks.state, FarPairMarks::kRowsKept);
        EXPECT_EQ(kept.marks.open, fresh.marks.open);
        EXPECT_EQ(kept.marks.blockOpen, fresh.marks.blockOpen);
        EXPECT_EQ(made.marks.state, FarPairMarks::kRowsNotKept);
        for (const Result* other : {&fresh, &made}) {
            EXPECT_EQ(kept.e, other->e);
            EXPECT_EQ(kept.g, other->g);
            EXPECT_EQ(kept.diag, other->diag);
            EXPECT_EQ(kept.moves, other->moves);
        }
    }
}

TEST(NbFarKernels, WalkFindsTheUnlistedPairsOfLongRows) {
    // 150 atoms: rows cross the 64-pair words of marks, some rows are listed whole or in runs over a word
    // boundary, others here and there; 60 atoms: a row's marks fit one word. The walk must visit exactly the
    // pairs no set lists, also when the sets' keys count rows by more than the atoms (a set built for a
    // larger molecule).
    for (const int n : {150, 60})
        for (const int extra : {0, 37}) {
            SCOPED_TRACE(std::to_string(n) + " atoms, key base " + std::to_string(n + extra));
            MmForceField ff;
            ff.nAtoms = n;
            initAtomPairSet(ff.shortRangePairs, n + extra, 8);
            for (auto& set : ff.pairSets) initAtomPairSet(set, n + extra, 8);
            ff.pairsClassified = true;
            std::vector<std::vector<bool>> listed(n, std::vector<bool>(n, false));
            auto list = [&](AtomPairSet& set, int i, int l) {
                addAtomPair(set, i, l);
                listed[i][l] = true;
            };
            for (int i = 0; i < n; ++i)
                for (int l = i + 1; l < n; ++l) {
                    const bool whole = i == 3 || i == 63 || i == 148;
                    const bool run = (i == 10 && l >= 60 && l < 70) || (i == 70 && l >= 120);
                    if (whole || run || (i * 7 + l * 3) % 5 == 0) list(ff.pairSets[(i + l) % 4], i, l);
                    if (l == i + 1 || (i * l) % 11 == 0) list(ff.shortRangePairs, i, l);  // some in two sets
                }
            std::vector<double> x(3 * n);
            for (int i = 0; i < n; ++i) x[3 * i] = 0.1 * i;
            AtomPairSet found;
            initAtomPairSet(found, n, 8);
            findNbFarMoves(n, x.data(), &found, 100.0, ff);
            int expected = 0;
            for (int i = 0; i < n; ++i)
                for (int l = i + 1; l < n; ++l) {
                    if (listed[i][l]) continue;
                    ++expected;
                    EXPECT_TRUE(hasAtomPair(found, i, l)) << i << "," << l;
                }
            EXPECT_EQ(found.count, expected);
        }
}

TEST(NbFarKernels, CutOffAndMoves) {
    // Ranges of the probe: cutoff 5, cutoff2 9. Pairs beyond 9 add nothing; with reclassify pairs closer
    // than the bound move, charged or not; nothing beyond cutoff2 is moved.
    FarProbe f;
    f.p.q[0] = 0.0;  // pairs of atom 0 carry no charge product
    AtomPairSet moves;
    initAtomPairSet(moves, f.p.n, 8);
    std::vector<double> g(15, 0.0);
    const double bound = 5.2;
    const double e = f.energy(true, &g, nullptr, &moves, bound);
    EXPECT_NEAR(
        e,
        farReference(f.p, true,
                     {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}),
        1e-9);
    // Closer than 5.2: (0, 1) 2.61, (0, 2) 4.47 (both uncharged), (1, 2) 5.14.
    EXPECT_EQ(moves.count, 3);
    EXPECT_TRUE(hasAtomPair(moves, 0, 1));
    EXPECT_TRUE(hasAtomPair(moves, 0, 2));
    EXPECT_TRUE(hasAtomPair(moves, 1, 2));
    // Uncharged atom 0 gets no gradient.
    EXPECT_EQ(g[0], 0.0);

    // findNbFarMoves: the same pairs, no energy.
    AtomPairSet found;
    initAtomPairSet(found, f.p.n, 8);
    findNbFarMoves(f.p.n, f.p.x.data(), &found, bound, f.p.ff);
    EXPECT_EQ(found.keys, moves.keys);
}

TEST(NbFarKernels, DerivativesAgreeWithFiniteDifferences) {
    for (int buffered = 0; buffered < 2; ++buffered) {
        for (int periodic = 0; periodic < 2; ++periodic) {
            SCOPED_TRACE(buffered * 2 + periodic);
            FarProbe f;
            if (periodic) makePeriodic(f.p, 12.0);
            if (!buffered) setChargeSmoothing(5.0, 9.0, f.p.ff);
            const int n3 = 15;
            auto energy = [&](const std::vector<double>& x) {
                return f.energy(buffered, nullptr, nullptr, nullptr, 0.0, x.data());
            };
            auto gradient = [&](const std::vector<double>& x, std::vector<double>& g) {
                g.assign(n3, 0.0);
                double e = 0.0;
                if (buffered)
                    calcNbFarBuffered(5, x.data(), f.p.q.data(), 1, 0, 0, nullptr, 0.0, e, g.data(), nullptr,
                                      f.p.ff);
                else
                    calcNbFarPlain(5, x.data(), f.p.q.data(), 1, 0, 0, nullptr, 0.0, e, g.data(), nullptr,
                                   f.p.ff);
            };
            std::vector<double> g;
            gradient(f.p.x, g);
            EXPECT_LT(zq::test::maxScaledDiff(g, zq::test::numericGradient(energy, f.p.x)), kDerivTol);
            const std::vector<double> numeric = zq::test::numericHessian(gradient, f.p.x);
            std::vector<double> g2(n3, 0.0), diag(30, 0.0);
            f.energy(buffered, &g2, &diag);
            std::vector<double> numericDiag(30);
            const int idx[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
            for (int a = 0; a < 5; ++a)
                for (int k = 0; k < 6; ++k)
                    numericDiag[6 * a + k] = numeric[(3 * a + idx[k][0]) * n3 + 3 * a + idx[k][1]];
            EXPECT_LT(zq::test::maxScaledDiff(diag, numericDiag), kDerivTol);
        }
    }
}

// Coincident atoms stay finite in the far kernels (they carry the same guard as the list kernels).
TEST(NbFarKernels, CoincidentAtomsStayFinite) {
    for (int buffered = 0; buffered < 2; ++buffered) {
        FarProbe f;
        std::vector<double> x = f.p.x;
        x[3] = x[0], x[4] = x[1], x[5] = x[2];
        std::vector<double> g(15, 0.0), diag(30, 0.0);
        double e = 0.0;
        if (buffered)
            calcNbFarBuffered(5, x.data(), f.p.q.data(), 1, 1, 0, nullptr, 0.0, e, g.data(), diag.data(),
                              f.p.ff);
        else
            calcNbFarPlain(5, x.data(), f.p.q.data(), 1, 1, 0, nullptr, 0.0, e, g.data(), diag.data(),
                           f.p.ff);
        EXPECT_TRUE(std::isfinite(e));
        for (double v : g) EXPECT_TRUE(std::isfinite(v));
        for (double v : diag) EXPECT_TRUE(std::isfinite(v));
    }
}

// The far expansion: refused without a complete reference; at the reference it gives the stored energy and
// gradient; elsewhere its gradient is its own energy's derivative (quadratic weight 1/2).
TEST(NbFarKernels, ExtrapolationAboutAStoredReference) {
    FarProbe f;
    const int n = 5;
    std::vector<double> refX = f.p.x, refG(15, 0.0), diag(30, 0.0);
    const double refE = f.energy(true, &refG, &diag);
    double e = -1.0;
    std::vector<double> g(15, 0.0);
    EXPECT_EQ(extrapolateNbFar(n, f.p.x.data(), refE, {}, refG, diag, 1, e, g.data()), 0);
    EXPECT_EQ(extrapolateNbFar(n, f.p.x.data(), refE, refX, refG, std::vector<double>(12), 1, e, g.data()),
              0);
    EXPECT_EQ(e, -1.0);

    ASSERT_EQ(extrapolateNbFar(n, refX.data(), refE, refX, refG, diag, 1, e, g.data()), 1);
    EXPECT_EQ(e, refE);
    EXPECT_EQ(g, refG);

    std::vector<double> moved = refX;
    for (int k = 0; k < 15; ++k) moved[k] += 0.01 * ((k * 7) % 5 - 2);
    auto energy = [&](const std::vector<double>& x) {
        double v = 0.0;
        EXPECT_EQ(extrapolateNbFar(n, x.data(), refE, refX, refG, diag, 0, v, nullptr), 1);
        return v;
    };
    ASSERT_EQ(extrapolateNbFar(n, moved.data(), refE, refX, refG, diag, 1, e, g.data()), 1);
    EXPECT_LT(zq::test::maxScaledDiff(g, zq::test::numericGradient(energy, moved)), 1e-8);
    // Second order: close to the exact far energy for a small move.
    EXPECT_NEAR(e, f.energy(true, nullptr, nullptr, nullptr, 0.0, moved.data()), 2e-3);
}

}  // namespace
