// Tests of the PCG minimiser on synthetic objectives: springs through the energy code, Lennard-Jones
// clusters, quadratics and Rosenbrock behind the minimiser's energy calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mechanics/driver/minimiser_pcg.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/forcefield/force_field.h"
#include "testsupport/test_support.h"

namespace zq::driver {
namespace {

// The Lennard-Jones and spring tests leave this flag clear, because their energies depend on
// distances alone and do not change when the whole system is shifted or turned.
constexpr uint32_t kRigidGroups = 0x2000;

// A smooth function with its gradient and dense Hessian, offered through the minimiser's energy calls on a
// fixed upper-triangle pattern.
class DenseObjective : public PcgObjective {
  public:
    using Fn = std::function<double(const double* x, double* g, double* h)>;
    // The pattern lists off-diagonal pairs with row below column. The diagonal is left out because
    // dumpPattern adds it to each row itself. The stored Hessian starts as zeros.
    DenseObjective(int n, Fn fn, std::vector<std::pair<int, int>> pattern)
        : n_(n), fn_(std::move(fn)), pattern_(std::move(pattern)), h_(static_cast<size_t>(n) * n, 0.0) {}

    // The Hessian is recomputed only when the code asks for it, and h_ keeps it until the next
    // such call. Products and sparse copies made in between therefore belong to the last point
    // evaluated with a Hessian, not to the last point evaluated. The gradient is written on every
    // call, so g must point to n values.
    void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                  const int32_t* ja, int code, int* outFlags) override {
        ++evaluations;
        // The low four bits of the code give the level of work, and a level of two or more
        // includes the Hessian. Higher bits are ignored here.
        const bool hess = (code & 0xF) >= 2;
        *energy = fn_(x, g, hess ? h_.data() : nullptr);
        if (hess) ++hessians;
        // The comma expression uses up one pending pattern change and yields 2. With
        // patternChanges at 1, the first refresh call reports 2 and later calls report 0, so a
        // test can trigger exactly one rebuild.
        if (outFlags) *outFlags = (code == kPcgCodeRefresh && patternChanges > 0) ? (--patternChanges, 2) : 0;
        if (a && hess) fill(n, a, ia, ja);
    }
    // The product uses the full dense matrix, so it is exact even where the sparse pattern leaves
    // entries out. A poor pattern can then spoil only what is built from the sparse copy.
    void hessTimes(int n, const double* d, double* hd) override {
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s += h_[i * n + j] * d[j];
            hd[i] = s;
        }
    }
    // Writes compressed rows with 1-based indices, the diagonal first in each row and then its
    // pairs in the order of the pattern. For n = 3 with pairs (0,1) and (1,2), ia becomes 1, 3, 5,
    // 6 and ja becomes 1, 2, 2, 3, 3. Returns 1 when the capacity is too small, and in that case
    // leaves the values unfilled.
    int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) override {
        ++dumps;
        int64_t pos = 0;
        bool full = false;
        for (int i = 0; i < n; ++i) {
            ia[i] = static_cast<int32_t>(pos) + 1;
            // Once the store is full the loop still visits the remaining rows, so that their
            // entries in ia are set and not left undefined.
            if (pos >= capacity) {
                full = true;
                continue;
            }
            ja[pos++] = i + 1;
            for (const auto& e : pattern_) {
                if (e.first != i) continue;
                if (pos >= capacity) {
                    full = true;
                    break;
                }
                ja[pos++] = e.second + 1;
            }
        }
        // After an overflow the last row pointer reports the size that would have been enough: one
        // entry per diagonal and one per pair, plus one for the 1-based index. Twelve variables
        // with a dense pattern give 12 + 66 + 1 = 79.
        ia[n] = static_cast<int32_t>(full ? n + pattern_.size() : pos) + 1;
        if (!full) fill(n, a, ia, ja);
        return full ? 1 : 0;
    }
    // The pattern is fixed, so nothing is rebuilt. The result is the number of off-diagonal pairs
    // with a margin of eight, and the diagonal is not counted in it.
    int rebuildPattern() override { return static_cast<int>(pattern_.size()) + 8; }

    // The first three are counts that tests read after a run. patternChanges works the other way:
    // a test sets it before the run and evaluate counts it down.
    int evaluations = 0, hessians = 0, dumps = 0, patternChanges = 0;

  private:
    // Picks the pattern's entries out of the dense Hessian. Both ia and ja are 1-based, hence the
    // subtractions. Before the first evaluation with a Hessian this copies zeros.
    void fill(int n, double* a, const int32_t* ia, const int32_t* ja) {
        for (int i = 0; i < n; ++i)
            for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) a[e] = h_[i * n + (ja[e] - 1)];
    }
    int n_;
    Fn fn_;
    std::vector<std::pair<int, int>> pattern_;
    std::vector<double> h_;
};

// Every pair i < j of a dense matrix (small problems).
std::vector<std::pair<int, int>> densePattern(int n) {
    // Gives n(n-1)/2 pairs in row order, so 66 for twelve variables.
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) p.emplace_back(i, j);
    return p;
}

// Compares squared lengths and takes one root at the end. Coordinates are read in threes, and a
// remainder that does not fill a triple would be ignored, so the problems here use multiples of
// three.
double largestAtomGradient(int n, const double* g) {
    double t = 0.0;
    for (int i = 0; i + 2 < n; i += 3)
        t = std::max(t, g[i] * g[i] + g[i + 1] * g[i + 1] + g[i + 2] * g[i + 2]);
    return std::sqrt(t);
}

// A status still at -99 after a run means that the minimiser never wrote one.
struct RunResult {
    int status = -99, cycle = 0;
    double energy = 0.0;
    std::vector<double> x, g;
};

// The start is taken by value, so the caller's vector stays intact and can be compared with the
// final x. The default store of 1000 entries covers the largest dense problem here: 39 coordinates
// need 39 + 741 = 780. The spring test passes its own size.
RunResult minimise(PcgObjective& obj, MmForceField& ff, std::vector<double> x, int maxCycles, double tolG,
                   int storeSize = 1000, int startCycle = 0, int stepMode = 3) {
    RunResult r;
    r.x = std::move(x);
    const int n = static_cast<int>(r.x.size());
    r.g.assign(n, 0.0);
    // The cycle counter goes both ways: the minimiser starts from this value and leaves its last
    // count here.
    r.cycle = startCycle;
    // A marker no objective here produces, so a test can tell whether the minimiser wrote an
    // energy at all.
    r.energy = -12345.0;
    PcgParams p;
    p.n = n;
    p.x = r.x.data();
    p.energyOut = &r.energy;
    p.g = r.g.data();
    p.status = &r.status;
    p.storeSize = storeSize;
    p.stepMode = stepMode;
    p.cycle = &r.cycle;
    p.tolE = 1e-8;
    p.tolG = tolG;
    p.tolB = 1e-3;
    p.maxCycles = maxCycles;
    p.forceField = &ff;
    pcgMinimizeWith(p, obj);
    return r;
}

// Lennard-Jones cluster, epsilon = sigma = 1.
double lennardJones(int n, const double* x, double* g, double* h) {
    const int atoms = n / 3;
    double e = 0.0;
    std::fill(g, g + n, 0.0);
    if (h) std::fill(h, h + static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < atoms; ++i)
        for (int j = i + 1; j < atoms; ++j) {
            // The vector points from atom j to atom i, which is why the gradient terms below are
            // added for i and subtracted for j.
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = x[3 * i + k] - x[3 * j + k];
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double s6 = 1.0 / (r2 * r2 * r2), s12 = s6 * s6;
            e += 4.0 * (s12 - s6);
            // At a distance of 2^(1/6), s6 is 1/2 and s12 is 1/4. The bracket is then -12 + 12 = 0
            // and the pair energy is 4 (1/4 - 1/2) = -1, the bottom of the well.
            const double f1 = (-48.0 * s12 + 24.0 * s6) / r2;  // (dE/dr)/r
            for (int k = 0; k < 3; ++k) {
                g[3 * i + k] += f1 * d[k];
                g[3 * j + k] -= f1 * d[k];
            }
            if (!h) continue;
            const double f2 = (672.0 * s12 - 192.0 * s6) / (r2 * r2);  // d/dr((dE/dr)/r)/r
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    // The same 3 by 3 block is added on the two atoms' diagonal blocks and
                    // subtracted on the two blocks that couple them. Each row then sums to zero
                    // over the atoms, so a shift of the whole cluster leaves the gradient
                    // unchanged.
                    const double v = f2 * d[a] * d[b] + (a == b ? f1 : 0.0);
                    h[(3 * i + a) * n + 3 * i + b] += v;
                    h[(3 * j + a) * n + 3 * j + b] += v;
                    h[(3 * i + a) * n + 3 * j + b] -= v;
                    h[(3 * j + a) * n + 3 * i + b] -= v;
                }
        }
    return e;
}

std::vector<double> icosahedron13(double r) {
    // t is the golden ratio, and the vertices below have length sqrt(1 + t^2), about 1.902. The
    // factor s brings them to distance r from the central atom at the origin, which comes first in
    // the list.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0, s = r / std::sqrt(1.0 + t * t);
    std::vector<double> x = {0, 0, 0};
    const double v[12][3] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v)
        for (double c : p) x.push_back(c * s);
    return x;
}

TEST(PcgMinimize, LennardJonesClustersReachTheirMinima) {
    // The distance at which a single pair reaches its lowest energy, about 1.1225.
    const double r0 = std::pow(2.0, 1.0 / 6.0);
    struct Case {
        const char* name;
        std::vector<double> start;
        // In the three small clusters all atoms can be at the ideal distance from each other at
        // once, so the minimum is minus the number of pairs: 1, 3 and 6. Thirteen atoms cannot
        // manage this for their 78 pairs, so that value is given as a number.
        double minimum;
    } cases[] = {
        {"dimer", {0, 0, 0, 1.4, 0.1, 0}, -1.0},
        {"trimer", {0, 0, 0, 1.2, 0, 0, 0.5, 1.0, 0.1}, -3.0},
        {"tetrahedron", {0, 0, 0, r0, 0, 0, 0.5 * r0, 0.9 * r0, 0, 0.5 * r0, 0.3 * r0, 0.8 * r0}, -6.0},
        {"icosahedral 13", icosahedron13(1.09), -44.326801},
    };
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> shake(-0.04, 0.04);
    for (auto& c : cases) {
        // Only the 39-coordinate cluster is disturbed, to take it off its symmetric start where
        // the forces point along the radii. The tetrahedron has exactly 12 coordinates and stays
        // as listed, already distorted.
        if (c.start.size() > 12)
            for (double& v : c.start) v += shake(gen);
        const int n = static_cast<int>(c.start.size());
        DenseObjective obj(
            n, [n](const double* x, double* g, double* h) { return lennardJones(n, x, g, h); },
            densePattern(n));
        MmForceField ff;
        const double tolG = 1e-4;
        RunResult r = minimise(obj, ff, c.start, 200, tolG);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(n, r.g.data()), tolG) << c.name;
        EXPECT_NEAR(r.energy, c.minimum, 1e-5) << c.name;
        EXPECT_LE(r.cycle, 200) << c.name;
    }
}

// Harmonic springs between atoms of a random rigid framework, through the force-field record's own energy,
// Hessian product and sparse pattern.
TEST(PcgMinimize, SpringNetworksThroughTheEnergyCode) {
    struct Case {
        int atoms;
        unsigned seed;
        double shake;
        bool tinyStore;  // the sparse store starts far too small and is enlarged once
    } cases[] = {{4, 1, 0.2, false}, {12, 2, 0.3, false}, {40, 3, 0.25, false}, {40, 3, 0.25, true}};
    for (const Case& c : cases) {
        // One generator supplies first the reference positions and then the displacements, so
        // adding or moving a draw changes every later number of the case.
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<double> pos(0.0, 4.0), shake(-c.shake, c.shake);
        const int n = c.atoms;
        std::vector<double> ref(3 * n);
        // The box edge grows with the cube root of the atom count, which keeps the density the
        // same: 4 for four atoms and about 8.6 for forty, or 16 volume units per atom.
        for (double& v : ref) v = pos(gen) * std::cbrt(n / 4.0);
        auto ff = std::make_unique<MmForceField>();
        ff->nAtoms = n;
        ff->nCoords = 3 * n;
        ff->pcgPatternLevel = 5;
        ff->pcgClassLimit = 7;
        ff->molFlags = 0x10;
        // Each atom tied to its six nearest neighbours (and all pairs for tiny frameworks): a rigid network.
        for (int i = 0; i < n; ++i) {
            std::vector<std::pair<double, int>> near;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k)
                    d2 += (ref[3 * i + k] - ref[3 * j + k]) * (ref[3 * i + k] - ref[3 * j + k]);
                near.emplace_back(d2, j);
            }
            // Sorting pairs orders by squared distance first and by atom number on a tie, so the
            // choice of neighbours is reproducible.
            std::sort(near.begin(), near.end());
            for (int k = 0; k < std::min(6, n - 1); ++k) {
                // Storing the lower atom first lets the search below find a spring that was
                // already added from its other end. Without that check, two atoms that are near
                // neighbours of each other would be tied twice and their stiffness doubled.
                const int a = std::min(i, near[k].second), b = std::max(i, near[k].second);
                bool have = false;
                for (size_t t = 0; t < ff->bondAtoms.size(); t += 2)
                    have = have || (ff->bondAtoms[t] == a && ff->bondAtoms[t + 1] == b);
                if (have) continue;
                ff->bondAtoms.insert(ff->bondAtoms.end(), {a, b});
                // Stiffnesses take the values 2, 3 and 4; atoms 3 and 7 get 2 + 10 % 3 = 3.
                ff->bondK.push_back(2.0 + (a + b) % 3);
                // The rest length is the distance in the reference framework. The reference
                // therefore has zero energy, which is what the run is later checked against.
                ff->bondR0.push_back(std::sqrt(near[k].first));
            }
        }
        ff->nHarmBondTerms = static_cast<int>(ff->bondK.size());
        ff->termGeom.assign(2 * ff->bondK.size(), 0.0);
        for (auto& s : ff->pairSets) zq::molecule::initAtomPairSet(s, n, 4);
        // The springs must be in the record before the pattern is built from it, and the pattern
        // must exist before its size is asked for on the next line.
        ASSERT_EQ(zq::energy::buildPcgHessianPattern(ff.get()), 0);
        const int store = zq::energy::sizePcgHessian(ff.get());
        std::vector<double> x = ref;
        for (double& v : x) v += shake(gen);

        ForceFieldObjective obj(ff.get());
        const double tolG = 1e-3;
        // The last two cases share seed, size and displacement, so they differ only in the size of
        // the store at the start.
        RunResult r = minimise(obj, *ff, x, 300, tolG, c.tinyStore ? 1 : store);
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_LT(largestAtomGradient(3 * n, r.g.data()), tolG) << n;
        EXPECT_LT(r.energy, 1e-6) << n;
        // The framework comes back up to a rigid motion: every spring at its rest length.
        for (size_t t = 0; t < ff->bondK.size(); ++t) {
            const int a = ff->bondAtoms[2 * t], b = ff->bondAtoms[2 * t + 1];
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k)
                d2 += (r.x[3 * a + k] - r.x[3 * b + k]) * (r.x[3 * a + k] - r.x[3 * b + k]);
            EXPECT_NEAR(std::sqrt(d2), ff->bondR0[t], 1e-4);
        }
    }
}

// Chained Rosenbrock function and its tridiagonal Hessian.
double rosenbrock(int n, const double* x, double* g, double* h) {
    double f = 0.0;
    std::fill(g, g + n, 0.0);
    if (h) std::fill(h, h + static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i + 1 < n; ++i) {
        // For the pair (-1.2, 1), a = 1 - 1.44 = -0.44 and b = 2.2. The link adds 19.36 + 4.84 =
        // 24.2 to f, -215.6 to the first gradient entry and -88 to the second. Inner variables
        // belong to two links, so all terms are accumulated on arrays cleared beforehand.
        const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
        g[i] += -400.0 * a * x[i] - 2.0 * b;
        g[i + 1] += 200.0 * a;
        if (h) {
            h[i * n + i] += 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0;
            h[i * n + i + 1] += -400.0 * x[i];
            h[(i + 1) * n + i] += -400.0 * x[i];
            h[(i + 1) * n + i + 1] += 200.0;
        }
    }
    return f;
}

// These n - 1 neighbour pairs are exactly the places above the diagonal where the Rosenbrock
// Hessian can be non-zero.
std::vector<std::pair<int, int>> bandPattern(int n) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i + 1 < n; ++i) p.emplace_back(i, i + 1);
    return p;
}

TEST(PcgMinimize, QuadraticsAndRosenbrockWithoutRigidMotionRemoval) {
    // Rigid groups present: no rigid-motion removal, as these objectives are not invariant under it.
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    struct Case {
        const char* name;
        int n;
        bool quadratic;
        unsigned seed;
        // The two 60-variable cases share a seed and so have the same matrix, right-hand side and
        // start; only the step mode separates them. The same holds for the two Rosenbrock cases
        // with 12 variables.
        int stepMode;
    } cases[] = {{"quadratic 9", 9, true, 1, 3},
                 {"quadratic 60", 60, true, 2, 3},
                 {"quadratic 60 without preconditioner", 60, true, 2, 0},
                 {"rosenbrock 6", 6, false, 0, 3},
                 {"rosenbrock 12", 12, false, 0, 3},
                 {"rosenbrock 12 with difference products", 12, false, 0, 0x13},
                 {"rosenbrock 30", 30, false, 0, 3}};
    for (const Case& c : cases) {
        const int n = c.n;
        std::vector<double> h0(static_cast<size_t>(n) * n, 0.0), b(n), start(n);
        std::vector<std::pair<int, int>> pattern;
        // All ones is the Rosenbrock minimiser, where both squares of each link vanish. The
        // quadratic cases overwrite it below.
        std::vector<double> expected(n, 1.0);
        DenseObjective::Fn fn;
        if (c.quadratic) {
            // Sparse SPD matrix (banded with a few long links), f = 1/2 x'Hx - b'x.
            std::mt19937 gen(c.seed);
            std::uniform_real_distribution<double> val(-1.0, 1.0);
            for (int i = 0; i < n; ++i) {
                // The third index wraps round, so it can fall on or below i and is then skipped.
                // It never repeats i + 1 or i + 3 while n is a multiple of three, as 9 and 60 are.
                // With n = 10 and i = 1 it would give 12 % 10 = 2, the same as i + 1, and the pair
                // would enter the pattern twice.
                for (int j : {i + 1, i + 3, (i * 7 + 5) % n}) {
                    if (j <= i || j >= n) continue;
                    const double v = val(gen);
                    h0[i * n + j] = h0[j * n + i] = v;
                    pattern.emplace_back(i, j);
                }
                b[i] = val(gen) * 3.0;
                start[i] = val(gen);
            }
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = 0; j < n; ++j)
                    if (j != i) s += std::fabs(h0[i * n + j]);
                // The diagonal follows the size of the row's other entries and varies with the row
                // number. A row with s = 1 and i = 5 gets 0.2 + 0.6 + 1 = 1.8.
                h0[i * n + i] = 0.2 + 0.6 * s + (i % 4);
            }
            // Elimination works on a copy, since the objective below still needs the original
            // matrix. The vector expected starts as b and ends as the solution of Hx = b, the
            // point where the gradient is zero.
            std::vector<double> dense = h0;
            expected = b;
            // Gaussian elimination for the expected minimiser.
            for (int k = 0; k < n; ++k)
                for (int i = k + 1; i < n; ++i) {
                    // There is no row exchange, so the method depends on non-zero pivots, which a
                    // positive definite matrix provides.
                    const double f = dense[i * n + k] / dense[k * n + k];
                    for (int j = k; j < n; ++j) dense[i * n + j] -= f * dense[k * n + j];
                    expected[i] -= f * expected[k];
                }
            // Back substitution runs from the last row upwards, because each row needs the solved
            // values to its right.
            for (int k = n - 1; k >= 0; --k) {
                for (int j = k + 1; j < n; ++j) expected[k] -= dense[k * n + j] * expected[j];
                expected[k] /= dense[k * n + k];
            }
            // The matrix and vector are captured by value, so the function carries its own data
            // and does not depend on the locals of this loop. In the loop, s is one component of
            // Hx.
            fn = [n, h0, b](const double* x, double* g, double* h) {
                double f = 0.0;
                for (int i = 0; i < n; ++i) {
                    double s = 0.0;
                    for (int j = 0; j < n; ++j) s += h0[i * n + j] * x[j];
                    g[i] = s - b[i];
                    f += 0.5 * s * x[i] - b[i] * x[i];
                }
                if (h) std::copy(h0.begin(), h0.end(), h);
                return f;
            };
        } else {
            for (int i = 0; i < n; ++i) start[i] = i % 2 ? 1.0 : -1.2;
            pattern = bandPattern(n);
            fn = [n](const double* x, double* g, double* h) { return rosenbrock(n, x, g, h); };
        }
        DenseObjective obj(n, fn, pattern);
        const double tolG = 1e-5;
        RunResult r = minimise(obj, ff, start, 3000, tolG, 1000, 0, c.stepMode);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(n, r.g.data()), tolG) << c.name;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], expected[i], 1e-4) << c.name << " at " << i;
    }
}

// The quadratic behind the status tests: minimiser at (1, 2, 3, ...).
DenseObjective quadraticObjective(int n, double scale = 1.0) {
    return DenseObjective(n,
                          [n, scale](const double* x, double* g, double* h) {
                              double f = 0.0;
                              for (int i = 0; i < n; ++i) {
                                  // The weights repeat as 1, 2, 3. For i = 4 the weight is 2 and
                                  // the minimum lies at 5. With no coupling between variables the
                                  // empty pattern is complete, as the diagonal is added anyway.
                                  const double w = scale * (1.0 + i % 3);
                                  const double d = x[i] - (i + 1);
                                  f += 0.5 * w * d * d;
                                  g[i] = w * d;
                                  if (h)
                                      for (int j = 0; j < n; ++j) h[i * n + j] = i == j ? w : 0.0;
                              }
                              return f;
                          },
                          {});
}

TEST(PcgMinimize, CycleLimitAndEndStatuses) {
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    const int n = 12;
    const std::vector<double> start(n, 0.0);
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto rosen = [&] {
        return DenseObjective(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    };
    // Unconverged at the limit: -6.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, 3, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
        EXPECT_EQ(r.cycle, 4) << "cycles run up to the limit plus one";
        EXPECT_NE(r.energy, -12345.0);
    }
    // Converged in a cycle whose counter reached the limit: 0 (the counter equal to the limit, and one past).
    {
        // A free run first measures how many cycles convergence takes, so the limits tried next do
        // not depend on a fixed count that a change in the minimiser would shift.
        auto obj = rosen();
        RunResult free = minimise(obj, ff, rStart, 3000, 1e-5);
        ASSERT_EQ(free.status, 0);
        const int needed = free.cycle;
        // This keeps needed - 2 at one or more. Zero and negative limits have meanings of their
        // own, tested further down.
        ASSERT_GT(needed, 2);
        for (int limit : {needed, needed - 1}) {
            auto again = rosen();
            RunResult r = minimise(again, ff, rStart, limit, 1e-5);
            EXPECT_EQ(r.status, 0) << "limit " << limit;
            EXPECT_EQ(r.cycle, needed);
        }
        // The counter may go one past the limit, so this limit stops the run at needed - 1, one
        // cycle short of convergence.
        auto shortRun = rosen();
        RunResult r = minimise(shortRun, ff, rStart, needed - 2, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
    }
    // A counter already past the limit: no cycle, -6, the energy written.
    {
        auto obj = quadraticObjective(n);
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, start, 5, 1e-4, 1000, 9);
        EXPECT_EQ(r.status, kPcgCycleLimit);
        EXPECT_EQ(r.cycle, 9);
        EXPECT_EQ(r.x, start);
        // At the origin the energy is half the sum of each weight times the square of its
        // minimiser coordinate: 1404 / 2 = 702.
        EXPECT_NEAR(r.energy,
                    0.5 * (1 * 1 + 2 * 4 + 3 * 9 + 1 * 16 + 2 * 25 + 3 * 36 + 1 * 49 + 2 * 64 + 3 * 81 +
                           1 * 100 + 2 * 121 + 3 * 144),
                    1e-9);
    }
    // Limit 0 without a derivative check: one evaluation, energy written, status 0.
    {
        auto obj = quadraticObjective(n);
        RunResult r = minimise(obj, ff, start, 0, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(obj.evaluations, 1);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_GT(r.energy, 0.0);
    }
    // Negative limit: 2n cycles at most.
    {
        auto obj = rosen();
        // The tolerance is set very tight so that the cycle bound has a chance to matter. With n =
        // 12 the limit is 24 and the counter may reach 25. The status is left open.
        RunResult r = minimise(obj, ff, rStart, -1, 1e-12);
        EXPECT_LE(r.cycle, 2 * n + 1);
    }
    // A gradient already tiny: no cycle.
    {
        // The start is the exact minimiser, so the gradient is zero and the first evaluation is
        // enough to finish.
        auto obj = quadraticObjective(n);
        std::vector<double> at(n);
        for (int i = 0; i < n; ++i) at[i] = i + 1;
        RunResult r = minimise(obj, ff, at, 50, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_EQ(obj.evaluations, 1);
    }
}

TEST(PcgMinimize, LineSearchFailureRuleFollowsTheGradientTest) {
    // A flat energy with a constant gradient: every line search fails, and the run ends by the failure rule
    // with 0 when the gradient tests pass and -5 when they do not.
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    const int n = 6;
    struct Case {
        // The gradient per coordinate. An atom's gradient is sqrt(3) times this: about 1.7e-4 for
        // the first case, under the tolerance of 1e-3, and about 0.87 for the second, well above
        // it.
        double grad;
        int status;
    } cases[] = {{1e-4, 0}, {0.5, kPcgLineSearchFailures}};
    for (const Case& c : cases) {
        DenseObjective obj(n,
                           [c](const double*, double* g, double* h) {
                               for (int i = 0; i < n; ++i) g[i] = c.grad;
                               // The Hessian is the identity: in a flat 6 by 6 array the diagonal
                               // sits at every seventh position.
                               if (h)
                                   for (int i = 0; i < n * n; ++i) h[i] = (i % (n + 1)) == 0 ? 1.0 : 0.0;
                               return 5.0;
                           },
                           {});
        RunResult r = minimise(obj, ff, std::vector<double>(n, 0.0), 200, 1e-3);
        EXPECT_EQ(r.status, c.status) << c.grad;
        // Staying under the limit shows that the failure rule ended the run and not the cycle
        // count.
        EXPECT_LT(r.cycle, 200);
    }
}

TEST(PcgMinimize, StoreRecoveryStopRequestAndRefusals) {
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto rosen = [&] {
        return DenseObjective(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); },
            densePattern(n));
    };
    // A sparse store far too small at first: enlarged and the run converges.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1);
        EXPECT_EQ(r.status, 0);
        // The first dump overflows the one-entry store and the second fits. An exact count also
        // shows that one enlargement was enough and that the pattern was not written again later.
        EXPECT_EQ(obj.dumps, 2);
    }
    // A pattern change on a refresh rebuilds the store and carries on.
    {
        auto obj = rosen();
        // Must be set before the run, as the refresh calls inside it use it up.
        obj.patternChanges = 1;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, 0);
        EXPECT_GE(obj.dumps, 2);
    }
    // A stop request ends the call before the first line search: x untouched, status 1.
    {
        PcgRunServices services;
        services.softKill = [] { return 1; };
        setPcgRunServices(services);
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5);
        // The services are shared by the whole program, so they are put back before the checks.
        // Otherwise later runs would also be told to stop.
        setPcgRunServices(PcgRunServices{});
        EXPECT_EQ(r.status, kPcgStopRequest);
        EXPECT_EQ(r.x, rStart);
        EXPECT_EQ(r.energy, -12345.0) << "the energy is not written";
    }
    // Rigid-group coordinates cannot be moved: the run is refused.
    {
        MmForceField rigid;
        // The flag in ffFlags2 stays clear here, so the refusal has to come from the
        // reduced-coordinate data. The evaluation count of zero shows that it happens before any
        // energy call.
        rigid.nReduced = n;
        rigid.coordClass = {0, 0, 0, 2, 1, 0, 3, 2, 0, 0, 3, 0};
        auto obj = rosen();
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, rigid, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, kPcgSolverError);
        EXPECT_NE(capture.text().find("rigid-group"), std::string::npos);
        EXPECT_EQ(obj.evaluations, 0);
    }
}

TEST(PcgLineSearch, RepairsAscentDirectionsAndExtrapolates) {
    // f = 1/2 |x|^2 in 3 variables.
    DenseObjective obj(3,
                       [](const double* x, double* g, double* h) {
                           for (int i = 0; i < 3; ++i) g[i] = x[i];
                           if (h)
                               for (int i = 0; i < 9; ++i) h[i] = i % 4 == 0 ? 1.0 : 0.0;
                           return 0.5 * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                       },
                       {});
    struct Case {
        double p[3];
        double stp;
        double decrease;  // f at the end below this fraction of f at the start
        int minInfo, maxInfo;
    } cases[] = {
        {{-1.0, -2.0, -0.5}, 1.0, 0.01, 1, 8},     // exact Newton step
        {{1.0, 2.0, 0.5}, 1.0, 0.3, -5, -5},       // ascent along g: replaced by -g, new largest step reached
        {{-0.01, -0.02, -0.005}, 1.0, 0.1, 1, 8},  // too short: extrapolated
    };
    for (const Case& c : cases) {
        // The gradient of this function is x itself, so g starts as a copy of x. The search
        // expects f and g to match the starting point already.
        std::vector<double> x = {1.0, 2.0, 0.5}, g = x, p(c.p, c.p + 3), x0(3);
        double f = 0.5 * (1.0 + 4.0 + 0.25);
        MmForceField ff;
        LineSearchArgs s;
        s.n = 3;
        s.x = x.data();
        s.f = &f;
        s.g = g.data();
        s.p = p.data();
        s.stp = c.stp;
        // The third case needs this room. Its direction is -0.01 x, so a unit step lowers f by
        // only about 2 percent, and getting below a tenth of the start takes a step longer than
        // about 68.
        s.stpmax = 1000.0;
        s.x0 = x0.data();
        s.forceField = &ff;
        s.objective = &obj;
        pcgLineSearch(s);
        EXPECT_GE(s.info, c.minInfo);
        EXPECT_LE(s.info, c.maxInfo);
        EXPECT_LT(f, 0.5 * (1.0 + 4.0 + 0.25) * c.decrease) << "a real decrease";
        if (c.minInfo == -5) {
            // After the repair the direction is -g, the first step moves the largest atom by 0.25 and the
            // largest step is five times that.
            EXPECT_DOUBLE_EQ(p[0], -1.0);
            // The gradient has length 2.291, so the largest step is about 0.546. It shrinks x to
            // 0.454 of its start and f to about 0.207 of its value, which is why this case asks
            // for 0.3 and not less.
            EXPECT_NEAR(s.stpmax, 1.25 / std::sqrt(1.0 + 4.0 + 0.25), 1e-12);
        }
        EXPECT_LE(s.nfev, 8);
    }
}

TEST(PcgMoves, BoundAtomKeepsItsDistanceOnTangentialSteps) {
    // Triple 1 is bound to atom 0 (triple 0): a purely tangential step rotates it at fixed distance.
    MmForceField ff;
    ff.nAtoms = 2;
    ff.nReduced = 6;
    ff.coordClass = {0, 0, 0, -1, 1, 0};
    ff.atomCoordClass = {1, 0, 0, 1, 0, 1};
    const double x0[6] = {0, 0, 0, 1.5, 0, 0};
    // The step is at right angles to the bond, which lies along the x axis. Moved in a straight
    // line with alpha = 1, the atom would end at distance 2.5 instead of 1.5.
    const double p[6] = {0, 0, 0, 0, 2.0, 0};
    for (double alpha : {0.01, 0.3, 1.0, 5.0}) {
        double x[6];
        moveAtomsAlongStep(6, x, x0, alpha, p, &ff);
        // Atom 0 sits at the origin and has no step, so the length of the second triple is the
        // bond length.
        const double r = std::sqrt(x[3] * x[3] + x[4] * x[4] + x[5] * x[5]);
        EXPECT_NEAR(r, 1.5, 1e-12) << alpha;
        // The angle is measured from the starting direction. The largest alpha asks for a
        // displacement of 10 on a radius of 1.5, so the turn must be held to 1.4 radians and not
        // run round the circle.
        EXPECT_LE(std::atan2(x[4], x[3]), 1.4 + 1e-12) << alpha;
        EXPECT_GT(x[4], 0.0);
    }
}

}  // namespace
}  // namespace zq::driver
