// Periodic fragment drivers of the neighbour-list mode: minimum image, switch, ramp and pair records.
#include "mechanics/nonbonded/pbc_drivers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_lists.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/pbc_batch.h"
#include "mechanics/molecule/pbc_pairs.h"
#include "runtime/messages.h"

using zq::molecule::pushPbcPairNode;

namespace zq::nonbonded {

double rampFactor(double a, double b) {
    if (a <= 0.0) return 0.0;
    if (a >= b) return 1.0;
    const double u = a / b;
    return u * u * u * u * u * (126.0 - 420.0 * u + 540.0 * u * u - 315.0 * u * u * u + 70.0 * u * u * u * u);
}

double foldFully(double& d, double edge) {
    if (!(edge > 0.0) || !std::isfinite(d)) return 0.0;
    const double half = 0.5 * edge;
    double k = 0.0;
    if (d > half)
        k = std::ceil((d - half) / edge);
    else if (d < -half)
        k = -std::ceil((-half - d) / edge);
    d -= k * edge;
    return k;
}

namespace {

using zq::molecule::AtomPairSet;

constexpr double kClassPairBuffer = 0.0500000000000001;         // Å, Coulomb buffer of the 1-4 pairs
constexpr double kCoulombBuffer = 0.05;                         // Å
constexpr double kRampSteps = 1000.0;                           // dynamics steps of the ramp-in
constexpr int kRdfBins = 200;
constexpr double kRdfBinFraction = 0.005;                             // of rdfRange, one histogram bin
constexpr double kHBondMin2 = 1.5;                                    // Å^2
constexpr double kHBondMax = 2.6;                                     // Å
constexpr double kHBondWideTolerance = 1.5, kHBondTolerance = 0.523;  // rad
constexpr double kHBondWeightGap = 16.25;  // atom weights further apart than this take the wide tolerance
constexpr int kNoMemory = 12;
constexpr int kListSet = kClassTouching;  // pair set whose work arrays hold the neighbour list

// Edges of the axes that are folded; 0 where the box is not periodic.
struct BoxEdges {
    double edge[3] = {0.0, 0.0, 0.0};
};

BoxEdges boxEdgesOf(const MmForceField& ff) {
    BoxEdges b;
    const MmMolecule* mol = ff.molecule;
    if (!mol || (ff.molFlags2 & kMm2BoxMask) != kMm2PeriodicBox) return b;
    const double len[3] = {mol->boxX, mol->boxY, mol->boxZ};
    const int32_t on[3] = {mol->periodicX, mol->periodicY, mol->periodicZ};
    for (int a = 0; a < 3; ++a) b.edge[a] = on[a] == 1 && len[a] > 0.0 ? len[a] : 0.0;
    return b;
}

double pow6(double v) {
    const double v2 = v * v;
    return v2 * v2 * v2;
}

int signOf(double v) {
    return v > 0.0 ? 1 : v < 0.0 ? -1 : 0;
}

// Van der Waals pair parameters from the pair tables (max + nTypes × min); zero for a class out of range.
struct PairTables {
    const int32_t* types = nullptr;
    const double* r = nullptr;
    const double* eps = nullptr;
    int nTypes = 0;

    void lookup(int p, int q, double& rStar, double& e) const {
        rStar = e = 0.0;
        if (!types || !r || !eps) return;
        const int ti = types[p], tj = types[q];
        if (ti < 0 || tj < 0 || ti >= nTypes || tj >= nTypes) return;
        const size_t cell = static_cast<size_t>(std::max(ti, tj)) +
                            static_cast<size_t>(nTypes) * static_cast<size_t>(std::min(ti, tj));
        rStar = r[cell];
        e = eps[cell];
    }
};

// What the pair terms of calcNbPeriodic and its atom twin read.
struct PairForm {
    PairTables tables;
    const double* charges = nullptr;
    double coulomb = 0.0;  // 332.0716 × scale × ramp, 0 without electrostatics
    double ramp = 1.0;
    int ljMode = -1;  // the molecule's perAtomLj
    const double* sigma = nullptr;
    const double* epsilon = nullptr;
    bool atomTwin = false;  // eps S (S - 2) in place of the buffered 14-7
};

struct PairValue {
    double elec = 0.0, vdw = 0.0;
    double factor = 0.0;  // dE/dr / r
};

PairValue pairTerms(const PairForm& f, int p, int q, double r2) {
    double rStar = 0.0, eps = 0.0;
    if (f.ljMode < 0) {
        f.tables.lookup(p, q, rStar, eps);
    } else if (f.sigma && f.epsilon) {
        rStar = 0.5 * (f.sigma[p] + f.sigma[q]);
        eps = f.ljMode == 0 ? 0.0 : 4.0 * std::sqrt(std::max(f.epsilon[p] * f.epsilon[q], 0.0));
    }
    eps *= f.ramp;
    const double qe = f.charges ? f.coulomb * f.charges[p] * f.charges[q] : 0.0;
    const double r = std::sqrt(r2) + kPairGuard;
    PairValue v;
    if (f.ljMode < 1) {
        const double b = kCoulombBuffer + r;
        v.elec = qe / b;
        double dE = -qe / (b * b);
        if (eps != 0.0 && rStar > 0.0) {
            if (f.atomTwin) {
                const double s = pow6(rStar / r);
                v.vdw = eps * s * (s - 2.0);
                dE += -12.0 * eps * s * (s - 1.0) / r;
            } else {
                const double r7 = pow6(rStar) * rStar, x7 = pow6(r) * r;
                const double near = 0.07 * rStar + r;
                const double a = pow6(rStar / near) * (rStar / near);
                const double den = 0.12 * r7 + x7;
                const double bb = 1.12 * r7 / den - 2.0;
                v.vdw = eps * kBuffer147 * a * bb;
                const double da = -7.0 * a / near;
                const double db = -1.12 * r7 * 7.0 * (x7 / r) / (den * den);
                dE += eps * kBuffer147 * (da * bb + a * db);
            }
        }
        v.factor = dE / r;
    } else {
        v.elec = qe / r;
        const double s = rStar > 0.0 ? pow6(rStar / r) : 0.0;
        v.vdw = eps * (s * s - s);
        v.factor = -qe / (r * r * r) - 12.0 * eps * s * (s - 0.5) / (r * r);
    }
    return v;
}

// Ramp-in factor of the energies; clears the ramp switch once the ramp is complete.
double rampIn(MmMolecule& mol) {
    if (mol.nbSwitchIn == 0) return 1.0;
    const int k = mol.stepCounter;
    if (k > 999) mol.nbSwitchIn = 0;
    if (k < 1) return 0.0;
    if (k < kRampSteps) return rampFactor(k, kRampSteps);
    return 1.0;
}

// Pushes a record; a failed allocation stops the recording of this evaluation and tells the error hook.
class PairRecorder {
  public:
    explicit PairRecorder(PbcPairList& list) : list_(list) { list_.reset(); }
    void push(int fi, int fj, int p, int q, int sx, int sy, int sz, double weight) {
        if (failed_) return;
        PbcPairNode* head = list_.release();
        const PbcPairNode* node = pushPbcPairNode(&head, fi, fj, p, q, sx, sy, sz, weight);
        list_.reset(head);
        if (!node) {
            failed_ = true;
            callErrorCB(kNoMemory);
        }
    }

  private:
    PbcPairList& list_;
    bool failed_ = false;
};

// Fragments as clipped atom ranges, with the weighted centres and the weight sums.
struct FragmentView {
    int count = 0;
    std::vector<int> first, last;
    std::vector<double> weightSum;
    std::vector<double>
        inverseWeight;                // 1 / weightSum, 0 for a weightless fragment (it takes no switch force)
    const double* weights = nullptr;  // per atom, null: all 1
    bool crossExclusions = true;      // some excluded pair joins two fragments (look pairs up one by one)

    double weight(int a) const { return weights ? weights[a] : 1.0; }
};

// Largest single coordinate change of atoms a0 to a1 against ref, less the whole edges atom a0 moved by on
// each periodic axis (the shift of a wrapped fragment). Any whole-edge shift gives an image of the move, so
// the value bounds the fragment's move in the minimum image.
double largestFragmentChange(const double* x, const double* ref, int a0, int a1, const BoxEdges& box) {
    double shift[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        const size_t c = 3 * static_cast<size_t>(a0) + k;
        const double edges = box.edge[k] > 0.0 ? std::nearbyint((x[c] - ref[c]) / box.edge[k]) : 0.0;
        if (std::isfinite(edges)) shift[k] = edges * box.edge[k];
    }
    double d = 0.0;
    for (int a = a0; a <= a1; ++a)
        for (int k = 0; k < 3; ++k) {
            const size_t c = 3 * static_cast<size_t>(a) + k;
            d = std::max(d, std::fabs(x[c] - ref[c] - shift[k]));
        }
    return d;
}

// Fragment ranges of the molecule and their atomWeights-weighted centres, written into the molecule's
// centre array; returns D, the largest single coordinate change against listRefCoords (0 without one).
// On periodic axes each fragment is measured after the whole edges its first atom moved by: the dynamics
// wraps whole molecules back into the box, and a fragment shifted by edges keeps every minimum image and
// so every pair of the list, where counting the edge as a move would rebuild the list for nothing.
double makeFragmentCentres(MmMolecule& mol, int n, const double* x, const BoxEdges& box, FragmentView& f) {
    const int nf = std::max(mol.periodic.nGroups, 0);
    const size_t held = std::min(mol.periodic.groupFirstAtom.size(), mol.periodic.groupLastAtom.size());
    f.count = static_cast<int>(std::min(static_cast<size_t>(nf), held));
    f.weights =
        mol.periodic.atomWeights.size() >= static_cast<size_t>(n) ? mol.periodic.atomWeights.data() : nullptr;
    f.first.resize(static_cast<size_t>(f.count));
    f.last.resize(static_cast<size_t>(f.count));
    f.weightSum.assign(static_cast<size_t>(f.count), 0.0);
    f.inverseWeight.assign(static_cast<size_t>(f.count), 0.0);
    if (mol.periodic.groupCentres.size() < 3 * static_cast<size_t>(f.count))
        mol.periodic.groupCentres.resize(3 * static_cast<size_t>(f.count), 0.0);
    const double* ref = mol.periodic.listRefCoords.size() >= 3 * static_cast<size_t>(n)
                            ? mol.periodic.listRefCoords.data()
                            : nullptr;
    double moved = 0.0;
    int covered = 0;  // atoms 0 to covered - 1 measured through their fragments
    for (int g = 0; g < f.count; ++g) {
        const int a0 = std::max(mol.periodic.groupFirstAtom[static_cast<size_t>(g)], 0);
        const int a1 = std::min(mol.periodic.groupLastAtom[static_cast<size_t>(g)], n - 1);
        f.first[static_cast<size_t>(g)] = a0;
        f.last[static_cast<size_t>(g)] = a1;
        double c[3] = {0.0, 0.0, 0.0}, w = 0.0;
        for (int a = a0; a <= a1; ++a) {
            const double wa = f.weight(a);
            for (int k = 0; k < 3; ++k) c[k] += wa * x[3 * static_cast<size_t>(a) + k];
            w += wa;
        }
        if (ref && a0 <= a1) {
            moved = std::max(moved, largestFragmentChange(x, ref, a0, a1, box));
            if (a0 == covered) covered = a1 + 1;
        }
        f.weightSum[static_cast<size_t>(g)] = w;
        f.inverseWeight[static_cast<size_t>(g)] = w != 0.0 ? 1.0 / w : 0.0;
        for (int k = 0; k < 3; ++k)
            mol.periodic.groupCentres[3 * static_cast<size_t>(g) + k] = w != 0.0 ? c[k] / w : 0.0;
    }
    // Fragments that leave atoms out, or overlap, or come out of order: every atom as it moved as well.
    if (ref && covered < n) moved = std::max(moved, largestCoordChange(n, x, ref));
    return moved;
}

// Whether an excluded pair joins atoms of two fragments; without one, atom pairs of two different
// fragments need no look-up.
bool exclusionsCrossFragments(const AtomPairSet& set, const FragmentView& f, int n) {
    const int64_t base = set.keyBase;
    const int32_t count = std::min<int32_t>(set.count, static_cast<int32_t>(set.keys.size()));
    if (count <= 0 || base <= 0) return false;
    std::vector<int> fragmentOf(static_cast<size_t>(n), -1);
    for (int g = 0; g < f.count; ++g)
        for (int a = f.first[static_cast<size_t>(g)]; a <= f.last[static_cast<size_t>(g)]; ++a)
            fragmentOf[static_cast<size_t>(a)] = g;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t i = set.keys[static_cast<size_t>(k)] / base,
                      j = set.keys[static_cast<size_t>(k)] % base;
        if (i >= n || j >= n) continue;
        const int fi = fragmentOf[static_cast<size_t>(i)], fj = fragmentOf[static_cast<size_t>(j)];
        if (fi != fj || fi < 0) return true;
    }
    return false;
}

// Adds the switch derivative O E dc w / W to the atoms of fragment i and subtracts it from fragment k.
void addSwitchDerivative(const FragmentView& f, int i, int k, double oe, const double dc[3], double* grad) {
    const int frags[2] = {i, k};
    for (int side = 0; side < 2; ++side) {
        const int g = frags[side];
        const double wsum = f.weightSum[static_cast<size_t>(g)];
        if (wsum == 0.0) continue;
        const double scale = (side == 0 ? oe : -oe) / wsum;
        for (int a = f.first[static_cast<size_t>(g)]; a <= f.last[static_cast<size_t>(g)]; ++a)
            for (int c = 0; c < 3; ++c) grad[3 * static_cast<size_t>(a) + c] += scale * f.weight(a) * dc[c];
    }
}

// The fragment switch: G and its derivative factor O (dG/ds = O/2) between h = on^2 and o = cut^2.
struct Switch {
    double h = 0.0, o = 0.0, a = 0.0;

    explicit Switch(const MmForceField& ff) {
        h = vdwSwitchOn(ff) * vdwSwitchOn(ff);
        o = vdwCutoff(ff) * vdwCutoff(ff);
        a = o > h ? 1.0 / ((o - h) * (o - h) * (o - h)) : 0.0;
    }
    double value(double s) const {
        const double ramp = (o - s) * (o - s) * (o - s - 3.0 * (h - s)) * a;
        return s <= h ? 1.0 : ramp;  // both sides made, so the choice needs no branch
    }
    double slope(double s) const { return 12.0 * (h - s) * (o - s) * a; }
};

// Hydrogen-bond test of a donor-acceptor pair whose image difference is d = x_p - (image of q): distance
// window and the angle at the donor's host. The host sits beside its hydrogen's image, so the angle uses
// the pair's own image (also for molecules several edges apart) rather than a fold of its own.
bool isHydrogenBond(const MmMolecule& mol, const double* x, int n, int p, int q, int donor, const double d[3],
                    double x2) {
    if (!(x2 > kHBondMin2 && x2 < kHBondMax * kHBondMax)) return false;
    const int host = mol.periodic.hbondHost[static_cast<size_t>(donor)];
    if (host < 0 || host >= n) return false;
    const double* xp = x + 3 * static_cast<size_t>(p);
    const double* xh = x + 3 * static_cast<size_t>(host);
    const double* xd = x + 3 * static_cast<size_t>(donor);
    double u[3], v[3];
    for (int c = 0; c < 3; ++c) {
        const double qImage = xp[c] - d[c];
        const double donorImage = donor == p ? xp[c] : qImage;
        const double hostImage = donorImage + (xh[c] - xd[c]);
        u[c] = xp[c] - hostImage;
        v[c] = qImage - hostImage;
    }
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(lu > 0.0 && lv > 0.0)) return false;
    const double cosA = std::clamp((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv), -1.0, 1.0);
    const bool weighted = mol.periodic.atomWeights.size() >= static_cast<size_t>(n);
    const double gap = weighted ? std::fabs(mol.periodic.atomWeights[static_cast<size_t>(p)] -
                                            mol.periodic.atomWeights[static_cast<size_t>(q)])
                                : 0.0;
    return std::acos(cosA) < (gap > kHBondWeightGap ? kHBondWideTolerance : kHBondTolerance);
}

// Donor hydrogen of a pair whose roles are donor and acceptor, else -1.
int donorOf(const MmMolecule& mol, int n, int p, int q, char donorCode, char acceptorCode) {
    if (mol.periodic.hbondRole.size() < static_cast<size_t>(n) ||
        mol.periodic.hbondHost.size() < static_cast<size_t>(n))
        return -1;
    const char rp = mol.periodic.hbondRole[static_cast<size_t>(p)],
               rq = mol.periodic.hbondRole[static_cast<size_t>(q)];
    if (rp == donorCode && rq == acceptorCode) return p;
    if (rp == acceptorCode && rq == donorCode) return q;
    return -1;
}

bool excluded(const AtomPairSet& set, int p, int q) {
    return set.count > 0 && set.keyBase > std::max(p, q) && zq::molecule::hasAtomPair(set, p, q) != 0;
}

// After every evaluation the coordinates become the reference of the rule: the next call measures the move
// since this one and adds it to what is carried, so d bounds any atom's move since the last rebuild. (A
// reference kept from the rebuild on would count the same move again on every call.)
void refreshReference(MmMolecule& mol, int n, const double* x) {
    if (mol.periodic.listRefCoords.size() >= 3 * static_cast<size_t>(n))
        std::copy(x, x + 3 * static_cast<size_t>(n), mol.periodic.listRefCoords.begin());
}

// Rows of the neighbour list's own arrays, for a rebuild in place; false when the caller's list is another.
bool ownList(const MmForceField& ff, const int32_t* rowStart) {
    const AtomPairSet& set = ff.pairSets[kListSet];
    return rowStart && !set.nbIndex.empty() && rowStart == set.nbIndex.data();
}

// A fragment pair of a row in the batch: its atom pairs are entries begin to end.
struct FragmentPair {
    int k = 0;
    int qFirst = 0;  // the partner's first atom (its lanes hold its atoms in order)
    double s = 0.0, g = 1.0;  // squared centre distance, switch
    double dc[3] = {0.0, 0.0, 0.0};
    size_t begin = 0, end = 0;
};

// The van der Waals parameters of every class pair in one square table (row ti, column tj), ramp applied;
// empty when some atom's class lies outside the tables (the pair terms then look pairs up one by one).
struct DenseParameters {
    int nTypes = 0;
    std::vector<double> rStar, eps;

    DenseParameters(const PairForm& f, int n) {
        const PairTables& t = f.tables;
        if (!t.types || !t.r || !t.eps || t.nTypes <= 0) return;
        for (int a = 0; a < n; ++a)
            if (t.types[a] < 0 || t.types[a] >= t.nTypes) return;
        nTypes = t.nTypes;
        const size_t cells = static_cast<size_t>(nTypes) * static_cast<size_t>(nTypes);
        rStar.assign(cells, 1.0);
        eps.assign(cells, 0.0);
        for (int ti = 0; ti < nTypes; ++ti)
            for (int tj = 0; tj < nTypes; ++tj) {
                const size_t cell = static_cast<size_t>(std::max(ti, tj)) +
                                    static_cast<size_t>(nTypes) * static_cast<size_t>(std::min(ti, tj));
                const double rs = t.r[cell], e = t.eps[cell];
                if (e == 0.0 || !(rs > 0.0)) continue;  // no van der Waals term: eps 0
                const size_t at =
                    static_cast<size_t>(ti) * static_cast<size_t>(nTypes) + static_cast<size_t>(tj);
                rStar[at] = rs;
                eps[at] = e * f.ramp;
            }
    }
    bool usable() const { return nTypes > 0; }
};

// The atom pairs of one row's fragment pairs, structure of arrays, written by index into room made once a
// row, and their terms.
struct RowBatch {
    std::vector<FragmentPair> pairs;
    std::vector<int> p, q;
    std::vector<double> d, x2;           // image differences (3 a pair), squared lengths
    std::vector<double> qe, rStar, eps;  // parameters of the buffered forms
    std::vector<double> elec, vdw, factor;

    // Room for up to pairCount fragment pairs of up to atomPairs atom pairs; grows only.
    void reserveRow(size_t pairCount, size_t atomPairs) {
        if (pairs.size() < pairCount) pairs.resize(pairCount);
        if (x2.size() >= atomPairs) return;
        for (auto* v : {&p, &q}) v->resize(atomPairs);
        d.resize(3 * atomPairs);
        for (auto* v : {&x2, &qe, &rStar, &eps, &elec, &vdw, &factor}) v->resize(atomPairs);
    }
    // The buffered forms over the first count pairs, or the pair terms one by one for the other forms.
    void terms(const PairForm& f, bool buffered, size_t count) {
        if (buffered) {
            bufferedPairTerms(count, x2.data(), qe.data(), rStar.data(), eps.data(), elec.data(), vdw.data(),
                              factor.data());
            return;
        }
        for (size_t j = 0; j < count; ++j) {
            const PairValue v = pairTerms(f, p[j], q[j], x2[j]);
            elec[j] = v.elec;
            vdw[j] = v.vdw;
            factor[j] = v.factor;
        }
    }
};

// foldFully without its divisions or branches for a difference within one and a half edges (the usual
// case): the same edges taken off, the same result.
inline double foldCentre(double& d, double edge) {
    const double half = 0.5 * edge;
    const double k = static_cast<double>(static_cast<int>(d > half) - static_cast<int>(d < -half));
    const double folded = d - k * edge;
    if (std::fabs(folded) <= half) {
        d = folded;
        return k;
    }
    return foldFully(d, edge);
}

// The 1-4 pairs of class set 0, minimum image on periodic axes.
void periodicClassPairs(const AtomPairSet& set, const double* x, double scale, const double* charges,
                        const PairTables& tables, bool gradient, double& elec, double& vdw, double* grad,
                        double* virial, const MmForceField& ff) {
    const BoxEdges box = boxEdgesOf(ff);
    const bool elecOn = !ff.molecule || ff.molecule->periodic.elecTermsOn != 0;
    const int n = ff.nAtoms;
    const int64_t base = set.keyBase;
    const int32_t count = std::min<int32_t>(set.count, static_cast<int32_t>(set.keys.size()));
    double sumE = 0.0, sumV = 0.0, vir = 0.0;
    for (int32_t k = 0; base > 0 && k < count; ++k) {
        const int i = static_cast<int>(set.keys[static_cast<size_t>(k)] / base);
        const int j = static_cast<int>(set.keys[static_cast<size_t>(k)] % base);
        if (i >= n || j >= n) continue;
        double d[3], r2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            d[c] = x[3 * static_cast<size_t>(i) + c] - x[3 * static_cast<size_t>(j) + c];
            foldFully(d[c], box.edge[c]);
            r2 += d[c] * d[c];
        }
        const double r = std::sqrt(r2) + kPairGuard;
        double w = 0.0;
        if (elecOn && charges) {
            const double q = kCoulomb * scale * charges[i] * charges[j];
            const double b = r - kPairGuard + kClassPairBuffer;
            sumE += q / b;
            // dE/dr over r: the buffered Coulomb falls with the square of its denominator.
            w += -q / (b * b * r);
        }
        double rStar = 0.0, eps = 0.0;
        tables.lookup(i, j, rStar, eps);
        if (eps != 0.0 && rStar > 0.0) {
            const double s = pow6(rStar / r);
            sumV += eps * s * (s - 2.0);
            w += -12.0 * eps * s * (s - 1.0) / (r * r);
        }
        if (gradient) {
            for (int c = 0; c < 3; ++c) {
                grad[3 * static_cast<size_t>(i) + c] += w * d[c];
                grad[3 * static_cast<size_t>(j) + c] -= w * d[c];
            }
        }
        vir += w * r2;
    }
    elec = sumE;
    vdw = sumV;
    if (virial) *virial += vir;
}

constexpr size_t kLanePad = 8;    // lanes of the widest vectors
constexpr double kFarLane = 1e6;  // Å, where the padding lanes sit

// The vectorised walk's partner lanes of one row and its fragment pairs; room grows only.
struct LaneStore {
    std::vector<double> x, y, z, charge, g, gx, gy, gz, energy;
    std::vector<double> rStar[kTileAtoms], eps[kTileAtoms];  // by tile atom, when the walk lays them out
    std::vector<int32_t> type;
    std::vector<FragmentPair> pairs;
    std::vector<double> cdx, cdy, cdz, csx, csy, csz, cs;  // the row's folded centre differences, shifts
    std::vector<int32_t> far, pick, pickFar;

    void reserveRow(size_t pairCount, size_t lanes) {
        if (pairs.size() < pairCount) {
            pairs.resize(pairCount);
            for (auto* v : {&cdx, &cdy, &cdz, &csx, &csy, &csz, &cs}) v->resize(pairCount);
            far.resize(pairCount);
            pick.resize(pairCount);
            pickFar.resize(pairCount);
        }
        if (type.size() >= lanes) return;
        for (auto* v : {&x, &y, &z, &charge, &g, &gx, &gy, &gz, &energy})
            if (v->size() < lanes) v->resize(lanes);
        type.resize(lanes);
    }
    void reserveParameters(size_t lanes) {
        for (int h = 0; h < kTileAtoms; ++h) {
            if (rStar[h].size() < lanes) rStar[h].resize(lanes);
            if (eps[h].size() < lanes) eps[h].resize(lanes);
        }
    }
    PartnerLanes view(size_t count) {
        PartnerLanes l;
        l.count = count;
        l.x = x.data();
        l.y = y.data();
        l.z = z.data();
        l.charge = charge.data();
        l.type = type.data();
        l.g = g.data();
        l.gx = gx.data();
        l.gy = gy.data();
        l.gz = gz.data();
        l.energy = energy.data();
        return l;
    }
    RowCentres centres() {
        RowCentres c;
        c.dx = cdx.data();
        c.dy = cdy.data();
        c.dz = cdz.data();
        c.sx = csx.data();
        c.sy = csy.data();
        c.sz = csz.data();
        c.s = cs.data();
        c.far = far.data();
        return c;
    }
};

// What both walks read: the fragments, the list, the switch and the pair forms.
struct Walk {
    const FragmentView& f;
    const double* x;
    const double* centres;
    const int32_t* rowStart;
    const int32_t* partners;
    int n;  // atoms
    BoxEdges box;
    const Switch& sw;
    const PairForm& form;
    const DenseParameters& dense;
    double rdfBin;  // Å, 0: no histogram
};

struct WalkSums {
    double elec = 0.0, vdw = 0.0, virial = 0.0;
};

bool hydrogenBondRoles(const MmMolecule& mol, int n) {
    return mol.periodic.hbondRole.size() >= static_cast<size_t>(n) &&
           mol.periodic.hbondHost.size() >= static_cast<size_t>(n);
}

// Fragments as ascending, disjoint atom ranges: an atom pair of fragments i < k then has p < q.
bool fragmentsAscend(const FragmentView& f) {
    int last = -1;
    for (int g = 0; g < f.count; ++g) {
        const int a0 = f.first[static_cast<size_t>(g)], a1 = f.last[static_cast<size_t>(g)];
        if (a0 > a1) continue;
        if (a0 <= last) return false;
        last = a1;
    }
    return true;
}

// The centre difference of fragments i and k folded into the box, its square and the shift of the image.
double foldedCentres(const Walk& w, int i, int k, double dc[3], double shift[3]) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c) {
        dc[c] = w.centres[3 * static_cast<size_t>(i) + c] - w.centres[3 * static_cast<size_t>(k) + c];
        shift[c] = foldCentre(dc[c], w.box.edge[c]) * w.box.edge[c];
        s += dc[c] * dc[c];
    }
    return s;
}

void countRdf(MmMolecule& mol, double rdfBin, double s) {
    if (!(s > 0.0 && rdfBin > 0.0)) return;
    const double bin = std::trunc(std::sqrt(s) / rdfBin);
    if (bin < kRdfBins) ++mol.periodic.rdfCounts[static_cast<int>(bin)];
}

// Row atoms p0 .. p0+count-1 as one tile against the row's lanes (continuing: not the row's first tile); their
// sums go to the gradient, the atoms' energies and the walk's totals.
void passRowTile(const Walk& w, const PartnerLanes& view, int p0, int count, bool continuing, bool gradient,
                 double* grad, double* atomEnergy, WalkSums& sums) {
    const double* charges = w.form.charges;
    const int32_t* type = w.form.tables.types;
    const size_t nTypes = static_cast<size_t>(w.dense.nTypes);
    RowTile tile;
    tile.count = count;
    for (int h = 0; h < count; ++h) {
        const size_t p = static_cast<size_t>(p0 + h);
        tile.x[h] = w.x[3 * p];
        tile.y[h] = w.x[3 * p + 1];
        tile.z[h] = w.x[3 * p + 2];
        tile.qe[h] = w.form.coulomb * charges[p];
        tile.rStar[h] = w.dense.rStar.data() + static_cast<size_t>(type[p]) * nTypes;
        tile.eps[h] = w.dense.eps.data() + static_cast<size_t>(type[p]) * nTypes;
    }
    const TileSums s = bufferedTilePass(tile, view, continuing);
    for (int h = 0; h < count; ++h) {
        const size_t p = static_cast<size_t>(p0 + h);
        if (gradient)
            for (int c = 0; c < 3; ++c) grad[3 * p + c] += s.grad[h][c];
        if (atomEnergy) atomEnergy[p] += s.elec[h] + s.vdw[h];
        sums.elec += s.elec[h];
        sums.vdw += s.vdw[h];
    }
    sums.virial += s.virial;
}

// The buffered forms over fragment pairs with charges, nothing recorded and no excluded pair between
// fragments: each row's partner atoms are laid out once as lanes in the row's image, and the row's atoms meet
// them three at a time in one vectorised pass that reads each lane once; the lanes' gradients and switch
// derivatives go back to their atoms once a row.
WalkSums fragmentLaneWalk(const Walk& w, MmMolecule& mol, bool gradient, double* grad, double* atomEnergy) {
    const FragmentView& f = w.f;
    const double* charges = w.form.charges;
    const int32_t* type = w.form.tables.types;
    LaneStore lanes;
    WalkSums sums;
    for (int i = 0; w.rowStart && w.partners && i < f.count; ++i) {
        const int pFirst = f.first[static_cast<size_t>(i)], pLast = f.last[static_cast<size_t>(i)];
        if (pFirst > pLast) continue;
        const size_t entries = static_cast<size_t>(w.rowStart[i + 1] - w.rowStart[i]);
        lanes.reserveRow(entries, 0);
        const int32_t* row = w.partners + w.rowStart[i];
        RowCentres rc = lanes.centres();
        foldRowCentres(entries, row, f.count, w.centres, w.centres + 3 * static_cast<size_t>(i), w.box.edge,
                       rc);
        // Plain pointers, taken again after the room grows: a lambda binding them would keep them in memory.
        double *lx = lanes.x.data(), *ly = lanes.y.data(), *lz = lanes.z.data();
        double *lcharge = lanes.charge.data(), *lg = lanes.g.data();
        int32_t* ltype = lanes.type.data();
        // The entries that may lie within the cut-off, picked without a branch (about half of them do).
        int32_t* pick = lanes.pick.data();
        size_t picked = 0;
        for (size_t e = 0; e < entries; ++e) {
            pick[picked] = static_cast<int32_t>(e);
            picked += static_cast<size_t>((row[e] > i) & (row[e] < f.count) &
                                          ((rc.s[e] < w.sw.o) | (rc.far[e] != 0)));
        }
        size_t m = 0, nPairs = 0;
        for (size_t t = 0; t < picked; ++t) {
            const size_t e = static_cast<size_t>(pick[t]);
            const int k = row[e];
            FragmentPair& fp = lanes.pairs[nPairs];
            double shift[3] = {rc.sx[e], rc.sy[e], rc.sz[e]};
            fp.k = k;
            fp.dc[0] = rc.dx[e];
            fp.dc[1] = rc.dy[e];
            fp.dc[2] = rc.dz[e];
            fp.s = rc.s[e];
            if (rc.far[e]) fp.s = foldedCentres(w, i, k, fp.dc, shift);
            if (fp.s >= w.sw.o) continue;
            ++nPairs;
            countRdf(mol, w.rdfBin, fp.s);
            fp.g = w.sw.value(fp.s);
            fp.begin = m;
            const int qFirst = f.first[static_cast<size_t>(k)], qLast = f.last[static_cast<size_t>(k)];
            fp.qFirst = qFirst;
            const size_t need = m + static_cast<size_t>(std::max(qLast - qFirst + 1, 0)) + kLanePad;
            if (need > lanes.type.size()) {
                lanes.reserveRow(entries, std::max(need, 2 * lanes.type.size()));
                lx = lanes.x.data(), ly = lanes.y.data(), lz = lanes.z.data();
                lcharge = lanes.charge.data(), lg = lanes.g.data();
                ltype = lanes.type.data();
            }
            const double* xq = w.x + 3 * static_cast<size_t>(qFirst);
            for (int q = qFirst; q <= qLast; ++q, ++m, xq += 3) {
                lx[m] = xq[0] + shift[0];
                ly[m] = xq[1] + shift[1];
                lz[m] = xq[2] + shift[2];
                lcharge[m] = charges[q];
                ltype[m] = type[q];
                lg[m] = fp.g;
            }
            fp.end = m;
        }
        if (m == 0) continue;
        // Lanes up to a whole number of vectors, far away, without charge and switched off: they add exact
        // zeros, where a scalar tail loop would take as long as several vectors.
        size_t padded = m;
        for (; padded % kLanePad != 0; ++padded) {
            lx[padded] = ly[padded] = lz[padded] = kFarLane;
            lcharge[padded] = lg[padded] = 0.0;
            ltype[padded] = ltype[0];
        }
        const PartnerLanes view = lanes.view(padded);
        for (int p0 = pFirst; p0 <= pLast; p0 += kTileAtoms)
            passRowTile(w, view, p0, std::min(kTileAtoms, pLast - p0 + 1), p0 != pFirst, gradient, grad,
                        atomEnergy, sums);
        // The switch derivative O E dc w / W: on the partners with their lanes' gradients, on the row's atoms
        // summed.
        double rowSwitch[3] = {0.0, 0.0, 0.0};
        const double* le = lanes.energy.data();
        const double *lgx = lanes.gx.data(), *lgy = lanes.gy.data(), *lgz = lanes.gz.data();
        for (size_t fi = 0; fi < nPairs; ++fi) {
            const FragmentPair& fp = lanes.pairs[fi];
            double scale = 0.0;
            if (fp.s > w.sw.h) {
                double pairEnergy = 0.0;
                for (size_t j = fp.begin; j < fp.end; ++j) pairEnergy += le[j];
                const double oe = w.sw.slope(fp.s) * pairEnergy;
                sums.virial += oe * fp.s;  // s grows with the square of the scale
                for (int c = 0; c < 3; ++c) rowSwitch[c] += oe * fp.dc[c];
                scale = -oe * f.inverseWeight[static_cast<size_t>(fp.k)];
            }
            size_t q = static_cast<size_t>(fp.qFirst);
            if (gradient)
                for (size_t j = fp.begin; j < fp.end; ++j, ++q) {
                    const double sw = scale * f.weight(static_cast<int>(q));
                    grad[3 * q] += lgx[j] + sw * fp.dc[0];
                    grad[3 * q + 1] += lgy[j] + sw * fp.dc[1];
                    grad[3 * q + 2] += lgz[j] + sw * fp.dc[2];
                }
            if (atomEnergy) {
                q = static_cast<size_t>(fp.qFirst);
                for (size_t j = fp.begin; j < fp.end; ++j, ++q) atomEnergy[q] += le[j] * fp.g;
            }
        }
        if (gradient)
            for (int a = pFirst; a <= pLast; ++a)
                for (int c = 0; c < 3; ++c)
                    grad[3 * static_cast<size_t>(a) + c] +=
                        f.weight(a) * f.inverseWeight[static_cast<size_t>(i)] * rowSwitch[c];
    }
    return sums;
}

// Whether every fragment repeats the classes and charges of the first, atom by atom (S atoms each).
bool repeatsFirstFragment(const FragmentView& f, const int32_t* type, const double* charges, int S) {
    const int first = f.first[0];
    for (int g = 1; g < f.count; ++g) {
        const int a0 = f.first[static_cast<size_t>(g)];
        for (int a = 0; a < S; ++a)
            if (type[a0 + a] != type[first + a] || charges[a0 + a] != charges[first + a]) return false;
    }
    return true;
}

// fragmentLaneWalk for fragments of S atoms each, with fewer branches: the partners within the cut-off in the
// first fold are taken in one run, the rare ones that one edge did not fold after them; the switch
// derivative is selected rather than branched on, and every loop over a fragment's atoms has S turns.
template <int S>
WalkSums uniformLaneWalk(const Walk& w, MmMolecule& mol, bool gradient, double* grad, double* atomEnergy) {
    const FragmentView& f = w.f;
    const double* charges = w.form.charges;
    const int32_t* type = w.form.tables.types;
    const size_t nTypes = static_cast<size_t>(w.dense.nTypes);
    const double* weights = f.weights;
    const double o = w.sw.o, h = w.sw.h;
    LaneStore lanes;
    // Fragments of one tile that all repeat the first one's classes and charges (a box of one kind of
    // three-atom molecule): lane j then holds atom j mod 3 of its fragment, so its charge and its parameters
    // with each row atom repeat with period 3, laid out once for every row.
    size_t widest = 0;
    for (int i = 0; w.rowStart && w.partners && i < f.count; ++i)
        widest = std::max(widest, static_cast<size_t>(w.rowStart[i + 1] - w.rowStart[i]));
    const bool repeating = S == kTileAtoms && repeatsFirstFragment(f, type, charges, S);
    if (repeating) {
        const size_t room = widest * S + kLanePad;
        lanes.reserveRow(widest, room);  // no row grows the lanes after this
        lanes.reserveParameters(room);
        const int first = f.first[0];
        for (size_t j = 0; j < room; ++j) {
            const int q = first + static_cast<int>(j % S);
            lanes.charge[j] = charges[q];
            for (int h = 0; h < kTileAtoms; ++h) {
                const size_t cell = static_cast<size_t>(type[first + h]) * nTypes + static_cast<size_t>(type[q]);
                lanes.rStar[h][j] = w.dense.rStar[cell];
                lanes.eps[h][j] = w.dense.eps[cell];
            }
        }
    }
    WalkSums sums;
    for (int i = 0; w.rowStart && w.partners && i < f.count; ++i) {
        const int pFirst = f.first[static_cast<size_t>(i)];
        const size_t entries = static_cast<size_t>(w.rowStart[i + 1] - w.rowStart[i]);
        lanes.reserveRow(entries, entries * S + kLanePad);
        const int32_t* row = w.partners + w.rowStart[i];
        RowCentres rc = lanes.centres();
        foldRowCentres(entries, row, f.count, w.centres, w.centres + 3 * static_cast<size_t>(i), w.box.edge,
                       rc);
        int32_t* pick = lanes.pick.data();
        int32_t* pickFar = lanes.pickFar.data();
        size_t picked = 0, pickedFar = 0;
        for (size_t e = 0; e < entries; ++e) {
            const int32_t later = (row[e] > i) & (row[e] < f.count);
            pick[picked] = static_cast<int32_t>(e);
            pickFar[pickedFar] = static_cast<int32_t>(e);
            picked += static_cast<size_t>(later & (rc.s[e] < o) & (rc.far[e] == 0));
            pickedFar += static_cast<size_t>(later & (rc.far[e] != 0));
        }
        FragmentPair* pairs = lanes.pairs.data();
        double *lx = lanes.x.data(), *ly = lanes.y.data(), *lz = lanes.z.data();
        double *lcharge = lanes.charge.data(), *lg = lanes.g.data();
        int32_t* ltype = lanes.type.data();
        size_t nPairs = 0;
        auto addPair = [&](int k, double s, const double dc[3], const double shift[3]) {
            FragmentPair& fp = pairs[nPairs];
            const int qFirst = f.first[static_cast<size_t>(k)];
            const double g = w.sw.value(s);
            fp.k = k;
            fp.qFirst = qFirst;
            fp.s = s;
            fp.g = g;
            fp.dc[0] = dc[0];
            fp.dc[1] = dc[1];
            fp.dc[2] = dc[2];
            const size_t m = S * nPairs;
            fp.begin = m;
            fp.end = m + S;
            const double* xq = w.x + 3 * static_cast<size_t>(qFirst);
            for (int a = 0; a < S; ++a) {
                lx[m + a] = xq[3 * a] + shift[0];
                ly[m + a] = xq[3 * a + 1] + shift[1];
                lz[m + a] = xq[3 * a + 2] + shift[2];
                lg[m + a] = g;
                if (!repeating) {
                    lcharge[m + a] = charges[qFirst + a];
                    ltype[m + a] = type[qFirst + a];
                }
            }
            ++nPairs;
        };
        for (size_t t = 0; t < picked; ++t) {
            const size_t e = static_cast<size_t>(pick[t]);
            const double dc[3] = {rc.dx[e], rc.dy[e], rc.dz[e]}, shift[3] = {rc.sx[e], rc.sy[e], rc.sz[e]};
            addPair(row[e], rc.s[e], dc, shift);
        }
        for (size_t t = 0; t < pickedFar; ++t) {
            const int k = row[pickFar[t]];
            double dc[3], shift[3];
            const double s = foldedCentres(w, i, k, dc, shift);
            if (s < o) addPair(k, s, dc, shift);
        }
        if (w.rdfBin > 0.0)
            for (size_t t = 0; t < nPairs; ++t) countRdf(mol, w.rdfBin, pairs[t].s);
        const size_t m = S * nPairs;
        if (m == 0) continue;
        size_t padded = m;
        // Padding lanes sit far away and switched off (g 0): they add exact zeros whatever their charge.
        for (; padded % kLanePad != 0; ++padded) {
            lx[padded] = ly[padded] = lz[padded] = kFarLane;
            lg[padded] = 0.0;
            if (!repeating) {
                lcharge[padded] = 0.0;
                ltype[padded] = ltype[0];
            }
        }
        PartnerLanes view = lanes.view(padded);
        if (repeating) {
            view.pairParameters = true;
            for (int h = 0; h < kTileAtoms; ++h) {
                view.rStar[h] = lanes.rStar[h].data();
                view.eps[h] = lanes.eps[h].data();
            }
        }
        for (int p0 = pFirst; p0 < pFirst + S; p0 += kTileAtoms)
            passRowTile(w, view, p0, std::min(kTileAtoms, pFirst + S - p0), p0 != pFirst, gradient, grad,
                        atomEnergy, sums);
        // The switch derivative O E dc w / W, zero within the switch-on distance: on the partners with their
        // lanes' gradients, on the row's atoms summed.
        double rowSwitch[3] = {0.0, 0.0, 0.0}, virial = 0.0;
        const double* le = lanes.energy.data();
        const double *lgx = lanes.gx.data(), *lgy = lanes.gy.data(), *lgz = lanes.gz.data();
        for (size_t t = 0; t < nPairs; ++t) {
            const FragmentPair& fp = pairs[t];
            const size_t j = S * t;
            double pairEnergy = 0.0;
            for (int a = 0; a < S; ++a) pairEnergy += le[j + a];
            const double oe = fp.s > h ? w.sw.slope(fp.s) * pairEnergy : 0.0;
            virial += oe * fp.s;  // s grows with the square of the scale
            for (int c = 0; c < 3; ++c) rowSwitch[c] += oe * fp.dc[c];
            const size_t q = static_cast<size_t>(fp.qFirst);
            if (gradient) {
                const double scale = -oe * f.inverseWeight[static_cast<size_t>(fp.k)];
                for (int a = 0; a < S; ++a) {
                    const double sw = scale * (weights ? weights[q + a] : 1.0);
                    grad[3 * (q + a)] += lgx[j + a] + sw * fp.dc[0];
                    grad[3 * (q + a) + 1] += lgy[j + a] + sw * fp.dc[1];
                    grad[3 * (q + a) + 2] += lgz[j + a] + sw * fp.dc[2];
                }
            }
            if (atomEnergy)
                for (int a = 0; a < S; ++a) atomEnergy[q + a] += le[j + a] * fp.g;
        }
        sums.virial += virial;
        if (gradient)
            for (int a = pFirst; a < pFirst + S; ++a)
                for (int c = 0; c < 3; ++c)
                    grad[3 * static_cast<size_t>(a) + c] +=
                        f.weight(a) * f.inverseWeight[static_cast<size_t>(i)] * rowSwitch[c];
    }
    return sums;
}

// The common size of the fragments' atom ranges (waters: 3), 0 when they differ or one is empty.
int commonFragmentSize(const FragmentView& f) {
    if (f.count <= 0) return 0;
    const int size = f.last[0] - f.first[0] + 1;
    for (int g = 1; g < f.count; ++g)
        if (f.last[static_cast<size_t>(g)] - f.first[static_cast<size_t>(g)] + 1 != size) return 0;
    return size > 0 ? size : 0;
}

WalkSums laneWalk(const Walk& w, MmMolecule& mol, bool gradient, double* grad, double* atomEnergy) {
    switch (commonFragmentSize(w.f)) {
        case 3:
            return uniformLaneWalk<3>(w, mol, gradient, grad, atomEnergy);
        default:
            return fragmentLaneWalk(w, mol, gradient, grad, atomEnergy);
    }
}

// Every pair form, recording contacts and hydrogen bonds: each row's fragment pairs are gathered into one
// batch of atom pairs, their terms taken in one loop (the buffered forms vectorised), then added up pair by
// pair in the order of the atoms.
WalkSums pairWalk(const Walk& w, MmMolecule& mol, const AtomPairSet& exclusions, bool gradient, double* grad,
                  double* atomEnergy) {
    const FragmentView& f = w.f;
    const int n = w.n;
    const double* charges = w.form.charges;
    const int32_t* type = w.form.tables.types;
    const bool buffered = w.form.ljMode < 0 && w.dense.usable();
    const bool roles = hydrogenBondRoles(mol, n);
    const bool track = mol.periodic.flagCollisions == 1;
    const double contact2 = mol.periodic.contactDistance * mol.periodic.contactDistance;
    PairRecorder contacts(mol.periodic.pbcPairs[0]);
    PairRecorder hbonds(mol.periodic.pbcPairs[1]);
    RowBatch batch;
    WalkSums sums;
    for (int i = 0; w.rowStart && w.partners && i < f.count; ++i) {
        const int pFirst = f.first[static_cast<size_t>(i)], pLast = f.last[static_cast<size_t>(i)];
        size_t room = 0;
        for (int32_t e = w.rowStart[i]; e < w.rowStart[i + 1]; ++e) {
            const int k = w.partners[e];
            if (k > i && k < f.count)
                room += static_cast<size_t>(std::max(pLast - pFirst + 1, 0)) *
                        static_cast<size_t>(std::max(
                            f.last[static_cast<size_t>(k)] - f.first[static_cast<size_t>(k)] + 1, 0));
        }
        batch.reserveRow(static_cast<size_t>(w.rowStart[i + 1] - w.rowStart[i]), room);
        int* bp = batch.p.data();
        int* bq = batch.q.data();
        double* bd = batch.d.data();
        double* bx2 = batch.x2.data();
        double* bqe = batch.qe.data();
        double* brs = batch.rStar.data();
        double* beps = batch.eps.data();
        size_t m = 0, nPairs = 0;
        for (int32_t e = w.rowStart[i]; e < w.rowStart[i + 1]; ++e) {
            const int k = w.partners[e];
            if (k <= i || k >= f.count) continue;
            FragmentPair& fp = batch.pairs[nPairs];
            fp.k = k;
            double shift[3];
            fp.s = foldedCentres(w, i, k, fp.dc, shift);
            if (fp.s >= w.sw.o) continue;
            ++nPairs;
            countRdf(mol, w.rdfBin, fp.s);
            fp.g = w.sw.value(fp.s);
            const int sx = signOf(shift[0]), sy = signOf(shift[1]), sz = signOf(shift[2]);
            bool contactTaken = false;
            fp.begin = m;
            const int qFirst = f.first[static_cast<size_t>(k)], qLast = f.last[static_cast<size_t>(k)];
            for (int p = pFirst; p <= pLast; ++p) {
                const double* xp = w.x + 3 * static_cast<size_t>(p);
                const double px = xp[0] - shift[0], py = xp[1] - shift[1], pz = xp[2] - shift[2];
                const double qp = buffered && charges ? w.form.coulomb * charges[p] : 0.0;
                const size_t rowType = buffered ? static_cast<size_t>(type[p]) * w.dense.nTypes : 0;
                for (int q = qFirst; q <= qLast; ++q) {
                    if (p >= q || (f.crossExclusions && excluded(exclusions, p, q))) continue;
                    const double* xq = w.x + 3 * static_cast<size_t>(q);
                    double* d = bd + 3 * m;
                    d[0] = px - xq[0];
                    d[1] = py - xq[1];
                    d[2] = pz - xq[2];
                    const double x2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    if (track && x2 < contact2 && !contactTaken) {
                        contacts.push(i, k, p, q, 0, 0, 0, 1.0);
                        contactTaken = true;
                    }
                    if (roles) {
                        const int donor = donorOf(mol, n, p, q, 'D', 'A');
                        if (donor >= 0 && isHydrogenBond(mol, w.x, n, p, q, donor, d, x2))
                            hbonds.push(i, k, p, q, sx, sy, sz, 1.0);
                    }
                    bp[m] = p;
                    bq[m] = q;
                    bx2[m] = x2;
                    if (buffered) {
                        const size_t cell = rowType + static_cast<size_t>(type[q]);
                        brs[m] = w.dense.rStar[cell];
                        beps[m] = w.dense.eps[cell];
                        bqe[m] = charges ? qp * charges[q] : 0.0;
                    }
                    ++m;
                }
            }
            fp.end = m;
        }
        batch.terms(w.form, buffered, m);
        const double* be = batch.elec.data();
        const double* bv = batch.vdw.data();
        const double* bf = batch.factor.data();
        for (size_t fi = 0; fi < nPairs; ++fi) {
            const FragmentPair& fp = batch.pairs[fi];
            const double g = fp.g;
            double pairE = 0.0, pairV = 0.0;
            // The row atom's force and energy share are summed over its run of w.partners and added once.
            int held = -1, shareHeld = -1;
            double fp3[3] = {0.0, 0.0, 0.0}, shareSum = 0.0;
            for (size_t j = fp.begin; j < fp.end; ++j) {
                pairE += be[j];
                pairV += bv[j];
                const double w = bf[j] * g;
                const double* d = bd + 3 * j;
                if (gradient) {
                    if (bp[j] != held) {
                        if (held >= 0)
                            for (int c = 0; c < 3; ++c) grad[3 * static_cast<size_t>(held) + c] += fp3[c];
                        held = bp[j];
                        fp3[0] = fp3[1] = fp3[2] = 0.0;
                    }
                    double* gq = grad + 3 * static_cast<size_t>(bq[j]);
                    for (int c = 0; c < 3; ++c) {
                        fp3[c] += w * d[c];
                        gq[c] -= w * d[c];
                    }
                }
                sums.virial += w * bx2[j];
                if (atomEnergy) {
                    const double share = (be[j] + bv[j]) * g;
                    if (bp[j] != shareHeld) {
                        if (shareHeld >= 0) atomEnergy[shareHeld] += shareSum;
                        shareHeld = bp[j];
                        shareSum = 0.0;
                    }
                    shareSum += share;
                    atomEnergy[bq[j]] += share;
                }
            }
            if (held >= 0)
                for (int c = 0; c < 3; ++c) grad[3 * static_cast<size_t>(held) + c] += fp3[c];
            if (shareHeld >= 0) atomEnergy[shareHeld] += shareSum;
            sums.elec += pairE * g;
            sums.vdw += pairV * g;
            if (fp.s > w.sw.h) {
                if (gradient)
                    addSwitchDerivative(f, i, fp.k, w.sw.slope(fp.s) * (pairE + pairV), fp.dc, grad);
                sums.virial +=
                    w.sw.slope(fp.s) * fp.s * (pairE + pairV);  // s grows with the square of the scale
            }
        }
    }
    return sums;
}

// calcNbPeriodic: fragment pairs of the Verlet list in one minimum image each, switched by their centres.
// The list's status when it could not be rebuilt: its rows no longer hold every pair, so nothing is summed.
int periodicFragments(const double* x, double scale, const PairTables& tables, const double* charges,
                       bool gradient, const int32_t* rowStart, const int32_t* partners, double& elec,
                       double& vdw, double* grad, double* atomEnergy, double* displacement, double* virial,
                       MmForceField& ff) {
    MmMolecule& mol = *ff.molecule;
    const int n = ff.nAtoms;
    // Each evaluation records afresh (the pair walk) or nothing (the lane walk).
    mol.periodic.pbcPairs[0].reset();
    mol.periodic.pbcPairs[1].reset();
    const BoxEdges box = boxEdgesOf(ff);
    PairForm form;
    form.tables = tables;
    form.charges = charges;
    form.ramp = rampIn(mol);
    form.coulomb = mol.periodic.elecTermsOn != 0 ? kCoulomb * scale * form.ramp : 0.0;
    form.ljMode = mol.periodic.perAtomLj;
    if (mol.periodic.ljSigma.size() >= static_cast<size_t>(n) &&
        mol.periodic.ljEpsilon.size() >= static_cast<size_t>(n)) {
        form.sigma = mol.periodic.ljSigma.data();
        form.epsilon = mol.periodic.ljEpsilon.data();
    }
    const Switch sw(ff);
    FragmentView f;
    const double moved = makeFragmentCentres(mol, n, x, box, f);
    f.crossExclusions = exclusionsCrossFragments(ff.shortRangePairs, f, n);
    const double* centres = mol.periodic.groupCentres.data();
    // Rebuild rule of the Verlet list over the new centres, applied before the sums: a minimiser's trial
    // point may lie far from the last one, and a list the rule calls stale would miss pairs there.
    double& carried = displacement ? *displacement : mol.periodic.listDisplacement;
    double d = moved + carried;
    if (12.0 * d * d > mol.periodic.listSkin * mol.periodic.listSkin && ownList(ff, rowStart)) {
        if (const int status = rebuildNbFragmentList(&ff, centres); status != 0) return status;
        // The rebuild may have moved the arrays.
        rowStart = ff.pairSets[kListSet].nbIndex.data();
        partners = ff.pairSets[kListSet].nbPairData.data();
        d = 0.0;
    }
    carried = d;
    refreshReference(mol, n, x);
    if (atomEnergy == mol.atomEnergy.data() && mol.atomEnergy.size() < static_cast<size_t>(n))
        atomEnergy = nullptr;
    const DenseParameters dense(form, n);
    const Walk w{
        f, x, centres, rowStart, partners, n, box, sw, form, dense, kRdfBinFraction * mol.periodic.rdfRange};
    const bool lanes = charges && form.ljMode < 0 && dense.usable() && mol.periodic.flagCollisions != 1 &&
                       !f.crossExclusions && !hydrogenBondRoles(mol, n) && fragmentsAscend(f);
    const WalkSums sums = lanes ? laneWalk(w, mol, gradient, grad, atomEnergy)
                                : pairWalk(w, mol, ff.shortRangePairs, gradient, grad, atomEnergy);
    elec = sums.elec;
    vdw = sums.vdw;
    if (virial) *virial += sums.virial;
    return 0;
}

// calcNbPeriodicSybyl: 6-12 van der Waals only, own fragments included, atom pairs folded by their sign.
void periodicFragmentsSybyl(const double* x, const PairTables& tables, bool gradient, const int32_t* rowStart,
                            const int32_t* partners, double& vdw, double* grad, MmForceField& ff) {
    MmMolecule& mol = *ff.molecule;
    const int n = ff.nAtoms;
    PairRecorder contacts(mol.periodic.pbcPairs[0]);
    mol.periodic.pbcPairs[1].reset();
    const BoxEdges box = boxEdgesOf(ff);
    const Switch sw(ff);
    FragmentView f;
    makeFragmentCentres(mol, n, x, box, f);
    f.crossExclusions = exclusionsCrossFragments(ff.shortRangePairs, f, n);
    const double* centres = mol.periodic.groupCentres.data();
    const double contact2 = mol.periodic.contactDistance * mol.periodic.contactDistance;
    const double inner2 = mol.periodic.contactInnerDistance * mol.periodic.contactInnerDistance;
    double sum = 0.0;
    for (int i = 0; rowStart && partners && i < f.count; ++i) {
        for (int32_t e = rowStart[i]; e < rowStart[i + 1]; ++e) {
            const int k = partners[e];
            if (k < i || k >= f.count) continue;
            double dc[3], edges[3], s = 0.0;
            for (int c = 0; c < 3; ++c) {
                dc[c] = centres[3 * static_cast<size_t>(i) + c] - centres[3 * static_cast<size_t>(k) + c];
                edges[c] = std::fabs(foldFully(dc[c], box.edge[c])) * box.edge[c];
                s += dc[c] * dc[c];
            }
            if (s >= sw.o) continue;
            const double g = sw.value(s);
            double pairV = 0.0;
            for (int p = f.first[static_cast<size_t>(i)]; p <= f.last[static_cast<size_t>(i)]; ++p) {
                const double* xp = x + 3 * static_cast<size_t>(p);
                for (int q = f.first[static_cast<size_t>(k)]; q <= f.last[static_cast<size_t>(k)]; ++q) {
                    if (p >= q || ((k == i || f.crossExclusions) && excluded(ff.shortRangePairs, p, q)))
                        continue;
                    const double* xq = x + 3 * static_cast<size_t>(q);
                    double d[3];
                    for (int c = 0; c < 3; ++c) {
                        d[c] = xp[c] - xq[c];
                        d[c] -= signOf(d[c]) * edges[c];
                    }
                    const double x2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    if (mol.periodic.flagCollisions == 1 && x2 < contact2) {
                        const bool graded = x2 > inner2 && contact2 > inner2;
                        contacts.push(i, k, p, q, 0, 0, 0,
                                      graded ? (contact2 - x2) / (contact2 - inner2) : 1.0);
                    }
                    double rStar = 0.0, eps = 0.0;
                    tables.lookup(p, q, rStar, eps);
                    if (eps == 0.0 || !(rStar > 0.0)) continue;
                    const double r = std::sqrt(x2) + kPairGuard;
                    const double sr = pow6(rStar / r);
                    pairV += eps * (sr * sr - sr);
                    if (gradient) {
                        const double w = -12.0 * eps * sr * (sr - 0.5) / (r * r) * g;
                        for (int c = 0; c < 3; ++c) {
                            grad[3 * static_cast<size_t>(p) + c] += w * d[c];
                            grad[3 * static_cast<size_t>(q) + c] -= w * d[c];
                        }
                    }
                }
            }
            sum += pairV * g;
            if (gradient && s > sw.h && k != i) addSwitchDerivative(f, i, k, sw.slope(s) * pairV, dc, grad);
        }
    }
    vdw = sum;
}

}  // namespace

int calcNbPeriodicAtoms(const double* coords, double scale, const double* charges, const int32_t* vdwClass,
                        const double* rTable, const double* epsTable, int gradFlag, const int32_t* rowStart,
                        const int32_t* partners, double* elecOut, double* vdwOut, double* grad,
                        double* atomEnergy, double* displacement, double* virial, MmForceField* ff) {
    if (elecOut) *elecOut = 0.0;
    if (vdwOut) *vdwOut = 0.0;
    if (!ff || !ff->molecule || !coords || ff->nAtoms <= 0) return 0;
    MmMolecule& mol = *ff->molecule;
    const int n = ff->nAtoms;
    PairRecorder contacts(mol.periodic.pbcPairs[0]);
    PairRecorder hbonds(mol.periodic.pbcPairs[1]);
    const BoxEdges box = boxEdgesOf(*ff);
    PairForm form;
    form.tables = PairTables{vdwClass, rTable, epsTable, ff->nVdwClasses};
    form.charges = charges;
    form.ramp = rampIn(mol);
    form.coulomb = mol.periodic.elecTermsOn != 0 ? kCoulomb * scale * form.ramp : 0.0;
    form.ljMode = mol.periodic.perAtomLj;
    form.atomTwin = true;
    if (mol.periodic.ljSigma.size() >= static_cast<size_t>(n) &&
        mol.periodic.ljEpsilon.size() >= static_cast<size_t>(n)) {
        form.sigma = mol.periodic.ljSigma.data();
        form.epsilon = mol.periodic.ljEpsilon.data();
    }
    if (atomEnergy == mol.atomEnergy.data() && mol.atomEnergy.size() < static_cast<size_t>(n))
        atomEnergy = nullptr;
    const bool gradient = gradFlag != 0 && grad;
    const double contact2 = mol.periodic.contactDistance * mol.periodic.contactDistance;
    bool contactTaken = false;
    double sumE = 0.0, sumV = 0.0, vir = 0.0;
    for (int j = 0; rowStart && partners && j < n; ++j) {
        for (int32_t e = rowStart[j]; e < rowStart[j + 1]; ++e) {
            const int q = partners[e];
            if (q <= j || q >= n || excluded(ff->shortRangePairs, j, q)) continue;
            double d[3];
            int fold[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c) {
                d[c] = coords[3 * static_cast<size_t>(j) + c] - coords[3 * static_cast<size_t>(q) + c];
                const double edge = box.edge[c];
                if (edge <= 0.0) continue;
                if (d[c] >= 0.5 * edge) {
                    d[c] -= edge;
                    fold[c] = 1;
                } else if (d[c] < -0.5 * edge) {
                    d[c] += edge;
                    fold[c] = -1;
                }
            }
            const double x2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (mol.periodic.flagCollisions == 1 && x2 < contact2 && !contactTaken) {
                contacts.push(0, 0, j, q, 0, 0, 0, 1.0);
                contactTaken = true;
            }
            const int donor = donorOf(mol, n, j, q, 1, 2);
            if (donor >= 0 && isHydrogenBond(mol, coords, n, j, q, donor, d, x2))
                hbonds.push(0, 0, j, q, fold[0], fold[1], fold[2], 1.0);
            const PairValue v = pairTerms(form, j, q, x2);
            sumE += v.elec;
            sumV += v.vdw;
            if (gradient) {
                for (int c = 0; c < 3; ++c) {
                    grad[3 * static_cast<size_t>(j) + c] += v.factor * d[c];
                    grad[3 * static_cast<size_t>(q) + c] -= v.factor * d[c];
                }
            }
            vir += v.factor * x2;
            if (atomEnergy) {
                atomEnergy[j] += v.elec + v.vdw;
                atomEnergy[q] += v.elec + v.vdw;
            }
        }
    }
    if (elecOut) *elecOut = sumE;
    if (vdwOut) *vdwOut = sumV;
    if (virial) *virial += vir;

    const bool ref = mol.periodic.listRefCoords.size() >= 3 * static_cast<size_t>(n);
    double& carried = displacement ? *displacement : mol.periodic.listDisplacement;
    double d = (ref ? largestCoordChange(n, coords, mol.periodic.listRefCoords.data()) : 0.0) + carried;
    if (12.0 * d * d > mol.periodic.listSkin * mol.periodic.listSkin && ownList(*ff, rowStart)) {
        if (const int status = rebuildNbAtomList(ff, coords); status != 0) return status;
        d = 0.0;
    }
    carried = d;
    refreshReference(mol, n, coords);
    return 0;
}


void calcNbClassPairs(const zq::molecule::AtomPairSet* pairSets, const double* coords, double factor,
                      const double* charges, const int32_t* vdwClass, const double* rTable,
                      const double* epsTable, int gradFlag, int /*unused1*/, int /*unused2*/, double* energy1,
                      double* energy2, double* grad, double* /*hessValues*/, double* /*midDiag*/,
                      double* virial, MmForceField* ff) {
    double elec = 0.0, vdw = 0.0;
    if (pairSets && coords && ff && ff->nAtoms > 0)
        zq::nonbonded::periodicClassPairs(pairSets[zq::nonbonded::kClass14], coords, factor, charges,
                                          PairTables{vdwClass, rTable, epsTable, ff->nVdwClasses},
                                          gradFlag != 0 && grad, elec, vdw, grad, virial, *ff);
    if (energy1) *energy1 = elec;
    if (energy2) *energy2 = vdw;
}

int calcNbPeriodic(const double* coords, const double* /*groupCoords: the molecule's centres, rewritten*/,
                   double factor, const double* charges, const int32_t* vdwClass, const double* rTable,
                   const double* epsTable, int gradFlag, const int32_t* listStart, const int32_t* list,
                   double* energy1, double* energy2, double* grad, double* atomEnergy, double* displacement,
                   double* virial, MmForceField* ff) {
    double elec = 0.0, vdw = 0.0;
    int status = 0;
    if (coords && ff && ff->molecule && ff->nAtoms > 0)
        status = zq::nonbonded::periodicFragments(
            coords, factor, PairTables{vdwClass, rTable, epsTable, ff->nVdwClasses}, charges,
            gradFlag != 0 && grad, listStart, list, elec, vdw, grad, atomEnergy, displacement, virial, *ff);
    if (energy1) *energy1 = elec;
    if (energy2) *energy2 = vdw;
    return status;
}

void calcNbPeriodicSybyl(const double* coords, const double* /*groupCoords*/, double /*factor*/,
                         const double* /*charges*/, const int32_t* vdwClass, const double* rTable,
                         const double* epsTable, int gradFlag, const int32_t* listStart, const int32_t* list,
                         double* energy1, double* energy2, double* grad, MmForceField* ff) {
    double vdw = 0.0;
    if (coords && ff && ff->molecule && ff->nAtoms > 0)
        zq::nonbonded::periodicFragmentsSybyl(coords, PairTables{vdwClass, rTable, epsTable, ff->nVdwClasses},
                                              gradFlag != 0 && grad, listStart, list, vdw, grad, *ff);
    if (energy1) *energy1 = 0.0;
    if (energy2) *energy2 = vdw;
}

}  // namespace zq::nonbonded
