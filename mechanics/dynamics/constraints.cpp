// SHAKE and RATTLE: iterative sweeps over the distance constraints in list order.
#include "mechanics/dynamics/constraints.h"

#include <cmath>
#include <vector>

#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/force_field.h"
#include "runtime/messages.h"

namespace zq::dynamics {

namespace {

constexpr int kSweepLimit = 150;
constexpr double kShakeRelaxFactor = 1000.0, kShakeRelaxLimit = 0.01;
constexpr double kRattleRelaxFactor = 100.0, kRattleRelaxLimit = 0.1;
constexpr double kTurnedLimit = 1e-6;  // s·r below this times d²: the bond turned too far

// The constraints of a call: the record's pairs, or the force field's bonds when it has none.
struct Constraints {
    const int32_t* pairs = nullptr;
    const double* lengths = nullptr;
    int count = 0;
    std::vector<int32_t> ownPairs;
    std::vector<double> ownLengths;
};

void constraintsOf(const MmMolecule* mol, Constraints* c) {
    const int K = mol->dynamics.shakeCount;
    if (K <= 0) return;
    const size_t k = static_cast<size_t>(K);
    if (mol->dynamics.shakePairs.size() >= 2 * k && mol->dynamics.shakeLengths.size() >= k) {
        c->pairs = mol->dynamics.shakePairs.data();
        c->lengths = mol->dynamics.shakeLengths.data();
        c->count = K;
        return;
    }
    forceFieldBonds(mol, K, &c->ownPairs, &c->ownLengths);
    c->pairs = c->ownPairs.data();
    c->lengths = c->ownLengths.data();
    c->count = static_cast<int>(c->ownLengths.size());
}

// Minimum-image folding of pair vectors in a periodic box.
struct Folder {
    double box[3] = {0.0, 0.0, 0.0};
    bool on = false;
    explicit Folder(const MmMolecule* mol) {
        on = (mol->flags2 & kBoundaryMask) == kPeriodicBox;
        box[0] = mol->boxX;
        box[1] = mol->boxY;
        box[2] = mol->boxZ;
    }
    void operator()(double d[3]) const {
        if (!on) return;
        for (int c = 0; c < 3; ++c) {
            const double L = box[c];
            if (L <= 0.0) continue;
            if (d[c] > 0.5 * L) d[c] -= L;
            else if (d[c] < -0.5 * L) d[c] += L;
        }
    }
};

void pairVector(const double* p, int i, int j, double out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = p[3 * i + c] - p[3 * j + c];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool frozenAtom(const MmMolecule* mol, bool frozenOn, int a) {
    return frozenOn && static_cast<size_t>(a) < mol->atomMobility.size() && mol->atomMobility[a] == 0;
}

// A frozen atom counts as infinitely heavy: its partner takes the whole correction, so a pair beside it
// converges as fast as a free pair (dividing by both inverse masses left the share w_free / (w_i + w_j) per
// sweep, 1/17 for an oxygen beside a frozen hydrogen).
double mobileInverseMass(const double* w, bool frozen, int a) {
    return frozen ? 0.0 : w[a];
}

bool inRange(const MmMolecule* mol, int i, int j) {
    return i >= 0 && j >= 0 && i < mol->nAtoms && j < mol->nAtoms && i != j;
}

// Raises the SHAKE tolerance after a sweep limit: false when it is spent. Only the limit after two relaxations
// says so; a relaxation past kShakeRelaxLimit gives up without a word (with the default tolerance the second
// one does, so the message is left to tolerances of 5e-9 and below).
bool relaxShake(double* eps, int* relaxations, int sweeps) {
    if (*relaxations >= 2) {
        printMsg("Too many iteration cycles (%d) for SHAKE\n", sweeps);
        return false;
    }
    *eps *= kShakeRelaxFactor;
    ++*relaxations;
    return *eps <= kShakeRelaxLimit;
}

// SHAKE sweeps; velocities (may be null) take the correction over dt. The position-Verlet form has no frozen
// atoms, no minimum image, and refuses a bond that turned too far.
int shakeSweeps(const MmMolecule* mol, double* x, double* v, const double* ref, const double* w, double dt,
                double tolerance, double* virial, bool verletForm) {
    if (virial) *virial = 0.0;
    Constraints list;
    constraintsOf(mol, &list);
    if (list.count == 0) return 0;
    const Folder fold(mol);
    const bool frozenOn = !verletForm && (mol->flags & kMmFrozenAtoms) != 0;
    const bool folding = !verletForm && fold.on;
    double eps = 2.0 * tolerance, sum = 0.0;
    int relaxations = 0, sweeps = 0;
    const double scale = dt > 0.0 ? 1.0 / (0.5 * dt * dt) : 0.0;
    for (;;) {
        ++sweeps;
        bool corrected = false;
        for (int k = 0; k < list.count; ++k) {
            const int i = list.pairs[2 * k], j = list.pairs[2 * k + 1];
            if (!inRange(mol, i, j)) continue;
            const bool fi = frozenAtom(mol, frozenOn, i), fj = frozenAtom(mol, frozenOn, j);
            if (fi && fj) continue;
            const double d2 = list.lengths[k] * list.lengths[k];
            double s[3], r[3];
            pairVector(x, i, j, s);
            if (folding) fold(s);
            const double g = d2 - dot(s, s);
            if (std::fabs(g) <= eps * d2) continue;
            pairVector(ref, i, j, r);
            if (folding) fold(r);
            const double wi = mobileInverseMass(w, fi, i), wj = mobileInverseMass(w, fj, j);
            const double sr = dot(s, r), wsum = wi + wj;
            if (verletForm && sr < kTurnedLimit * d2) {
                printMsg(" %d th iteration cycle of SHAKE\n", sweeps);
                printMsg("SHAKing for molecule %d and %d not accomplished- deviation too large", i, j);
                if (virial) *virial = sum * scale;
                return kShakeTurnedCode;
            }
            corrected = true;
            // Massless pairs cannot move, and a reference perpendicular to the pair gives no direction: both
            // stay unconverged and end in the sweep limit.
            if (wsum <= 0.0 || sr == 0.0) continue;
            const double gamma = g / (2.0 * wsum * sr);
            sum += d2 * gamma;
            for (int c = 0; c < 3; ++c) {
                if (!fi) {
                    x[3 * i + c] += wi * gamma * r[c];
                    if (v && dt > 0.0) v[3 * i + c] += wi * gamma * r[c] / dt;
                }
                if (!fj) {
                    x[3 * j + c] -= wj * gamma * r[c];
                    if (v && dt > 0.0) v[3 * j + c] -= wj * gamma * r[c] / dt;
                }
            }
        }
        if (!corrected) {
            if (virial) *virial = sum * scale;
            return 0;
        }
        if (sweeps > kSweepLimit) {
            if (!relaxShake(&eps, &relaxations, sweeps)) {
                if (virial) *virial = sum * scale;
                return kShakeFailedCode;
            }
            sweeps = 0;
        }
    }
}

}  // namespace

void forceFieldBonds(const MmMolecule* mol, int limit, std::vector<int32_t>* pairs, std::vector<double>* lengths) {
    const MmForceField* ff = mol->forceField.get();
    if (!ff) return;
    const bool firstList = ff->nBondTerms > 0;
    const int nBonds = firstList ? ff->nBondTerms : ff->nHarmBondTerms;
    const int offset = firstList ? 0 : ff->nBondTerms;
    for (int b = 0; b < nBonds && b < limit; ++b) {
        pairs->push_back(ff->bondAtoms[2 * (offset + b)]);
        pairs->push_back(ff->bondAtoms[2 * (offset + b) + 1]);
        lengths->push_back(std::fabs(ff->bondR0[offset + b]));
    }
}

double shakeToleranceOf(const MmMolecule* mol) {
    return mol->dynamics.shakeTolerance > 0.0 ? mol->dynamics.shakeTolerance : 1e-8;
}

int shakePositions(const MmMolecule* mol, double* x, double* v, const double* ref, const double* inverseMasses,
                   double dt, double tolerance, double* virial) {
    return shakeSweeps(mol, x, v, ref, inverseMasses, dt, tolerance, virial, false);
}

int shakeVerletPositions(const MmMolecule* mol, double* positions, const double* reference,
                         const double* inverseMasses, double dt, double tolerance, double* virial) {
    return shakeSweeps(mol, positions, nullptr, reference, inverseMasses, dt, tolerance, virial, true);
}

int shakeVerletPositions(MmMolecule* mol, double* positions, const double* previous) {
    double virial = 0.0;
    return shakeVerletPositions(mol, positions, previous, mol->dynamics.inverseMasses.data(),
                                mol->options.timeStep, shakeToleranceOf(mol), &virial);
}

int rattleVelocities(const MmMolecule* mol, const double* x, double* v, const double* w, double dt,
                     double tolerance, double* virial) {
    if (virial) *virial = 0.0;
    Constraints list;
    constraintsOf(mol, &list);
    if (list.count == 0) return 0;
    const Folder fold(mol);
    const bool frozenOn = (mol->flags & kMmFrozenAtoms) != 0;
    const double scale = dt > 0.0 ? 1.0 / (0.5 * dt) : 0.0;
    double sum = 0.0;
    int sweeps = 0;
    for (;;) {
        ++sweeps;
        bool corrected = false;
        for (int k = 0; k < list.count; ++k) {
            const int i = list.pairs[2 * k], j = list.pairs[2 * k + 1];
            if (!inRange(mol, i, j)) continue;
            const bool fi = frozenAtom(mol, frozenOn, i), fj = frozenAtom(mol, frozenOn, j);
            if (fi && fj) continue;
            const double wi = mobileInverseMass(w, fi, i), wj = mobileInverseMass(w, fj, j);
            const double d2 = list.lengths[k] * list.lengths[k], wsum = wi + wj;
            if (wsum <= 0.0 || d2 <= 0.0) continue;
            double r[3], u[3];
            pairVector(x, i, j, r);
            fold(r);
            pairVector(v, i, j, u);
            const double gamma = -dot(u, r) / (d2 * wsum);
            if (std::fabs(gamma) <= tolerance) continue;
            corrected = true;
            sum += d2 * gamma;
            // A frozen atom keeps its zero velocity, as it keeps its place under SHAKE.
            for (int c = 0; c < 3; ++c) {
                if (!fi) v[3 * i + c] += wi * gamma * r[c];
                if (!fj) v[3 * j + c] -= wj * gamma * r[c];
            }
        }
        if (!corrected) {
            if (virial) *virial = sum * scale;
            return 0;
        }
        if (sweeps > kSweepLimit) {
            // The sweep limit relaxes the tolerance once, and the velocities stand as the sweeps left them unless
            // even the relaxed tolerance is coarse (a tolerance above 1e-3).
            printMsg("Too many iteration cycles (%d) for SHAKE2\n", sweeps);
            if (virial) *virial = sum * scale;
            return tolerance * kRattleRelaxFactor > kRattleRelaxLimit ? kRattleFailedCode : 0;
        }
    }
}

}  // namespace zq::dynamics
