// Tests of the implicit-solvent kernels: energies against a plain all-pairs evaluation, the exact-area and
// Born terms, derivatives, and the dispatcher's derivative checks.
#include "mechanics/energy/solvation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/exposed_area.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/num_checks.h"
#include "mechanics/energy/tests/term_fixtures.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "testsupport/finite_difference.h"
#include "testsupport/test_support.h"

namespace zq::energy {
namespace {

constexpr double kPiSolvation = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;
// Energies of the kernels against the plain evaluation: the same formulas summed in another order.
constexpr double kEnergyTol = 1e-11;
// The exact-area routine's 4 pi is stored to 11 digits.
constexpr double kStoredPiTol = 1e-10;

enum Method { kSasaFg = 1, kSm50r = 2, kSm50rCheap = 3 };

using Params = std::array<double, kSolvSlots>;

// A made-up table by element: R, p, sigma, sigmaH, RbarH, w, rhoC, Dgb, q, alpha.
Params tableFor(int element) {
    switch (element) {
        case 1:
            return {1.1, 1.0, 0.004, 0, 0, 1.0, 0, 0, 0, 0};
        case 6:
            return {1.7, 1.0, 0.006, 0, 0, 1.0, 1.9, 0, 0, 0};
        case 7:
            return {1.55, 0.9, -0.003, -0.04, 1.55, 1.0, 1.8, 0, 0, 0};
        case 8:
            return {1.52, 0.9, -0.002, -0.05, 1.55, 1.2, 1.7, 0, 0, 0};
        case 9:
            return {1.47, 0.9, 0.001, 0, 0, 1.0, 1.6, 0, 0, 0};
        case 16:
            return {1.8, 1.0, 0.002, -0.01, 1.6, 2.0, 2.0, 0, 0, 0};
        case 17:
            return {1.75, 0.9, 0.001, 0, 0, 1.5, 2.0, 0, 0, 0};
        default:
            return {1.85, 0.9, 0.001, 0, 0, 1.0, 2.1, 0, 0, 0};
    }
}

struct Atom {
    int element;
    double x, y, z;
};

// Bins the atoms into cells of the given width, chains in atom order.
void binAtoms(MmCellGrid& g, const std::vector<double>& x, double width) {
    const int n = static_cast<int>(x.size() / 3);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int a = 0; a < n; ++a) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], x[3 * a + c]);
            hi[c] = std::max(hi[c], x[3 * a + c]);
        }
    }
    int count[3];
    for (int c = 0; c < 3; ++c) {
        g.origin[c] = lo[c] - 0.01;
        g.invWidth[c] = 1.0 / width;
        count[c] = static_cast<int>((hi[c] - g.origin[c]) / width) + 1;
    }
    g.nx = count[0];
    g.ny = count[1];
    g.nz = count[2];
    g.cellsPerLayer = g.nx * g.ny;
    g.firstAtom.assign(static_cast<size_t>(g.cellsPerLayer) * g.nz, -1);
    g.nextAtom.assign(static_cast<size_t>(n), -1);
    for (int a = n - 1; a >= 0; --a) {
        int cell[3];
        for (int c = 0; c < 3; ++c) {
            const int k = static_cast<int>((x[3 * a + c] - g.origin[c]) * g.invWidth[c]);
            cell[c] = std::min(std::max(k, 0), count[c] - 1);
        }
        const int number = cell[2] * g.cellsPerLayer + cell[1] * g.nx + cell[0];
        g.nextAtom[a] = g.firstAtom[number];
        g.firstAtom[number] = a;
    }
}

// A molecule with a connection table, a per-atom table and a cell grid, evaluated by the dispatcher.
struct SolvFixture {
    MmMolecule mol;
    MmForceField ff;
    std::vector<int32_t> elements;
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    std::vector<std::vector<int>> adjacency;

    SolvFixture(const std::vector<Atom>& atoms, const std::vector<std::pair<int, int>>& bonds, int method,
                double cellWidth = 7.0) {
        const int n = static_cast<int>(atoms.size());
        mol.options.forceFieldCode = 10;
        mol.nAtoms = ff.nAtoms = n;
        ff.nCoords = 3 * n;
        ff.molecule = &mol;
        ff.molFlags2 = static_cast<uint32_t>(method);
        ff.solvAtomParams.assign(static_cast<size_t>(kSolvSlots) * n, 0.0);
        for (int a = 0; a < n; ++a) {
            elements.push_back(atoms[a].element);
            mol.coords.insert(mol.coords.end(), {atoms[a].x, atoms[a].y, atoms[a].z});
            setParams(a, tableFor(atoms[a].element));
        }
        ff.element = elements.data();
        ic = zq::molecule::allocIcTable(n, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
        adjacency.resize(static_cast<size_t>(n));
        for (const auto& b : bonds) {
            const int i = b.first + 1, j = b.second + 1, one = 1;
            EXPECT_EQ(zq::molecule::addIcBond(ic.get(), &i, &j, &one), 0);
            adjacency[b.first].push_back(b.second);
            adjacency[b.second].push_back(b.first);
        }
        ff.icTable = ic.get();
        binAtoms(ff.cellGrid, mol.coords, cellWidth);
    }

    void setParams(int a, const Params& p) {
        std::copy(p.begin(), p.end(), ff.solvAtomParams.begin() + kSolvSlots * a);
    }
    double& slot(int a, int s) { return ff.solvAtomParams[static_cast<size_t>(kSolvSlots) * a + s]; }

    // The kernel of the record's method at x: energy, and the gradient when g is not null.
    double kernel(const double* x, double* g, int hess = 0) {
        double e = 0.0;
        const int method = static_cast<int>(ff.molFlags2 & 7);
        if (method == kSasaFg)
            calcSolvationSasaFG(ff.nAtoms, x, ff.solvAtomParams.data(), g ? 1 : 0, hess, &e, g, nullptr, &ff);
        else
            calcSolvationSM50R(ff.nAtoms, x, ff.solvAtomParams.data(), method == kSm50rCheap ? 1 : 0,
                               g ? 1 : 0, hess, &e, g, nullptr, &ff);
        return e;
    }
    double kernel() { return kernel(mol.coords.data(), nullptr); }

    // Analytic gradient of the kernel against central differences of its energy.
    double gradientError() {
        std::vector<double> g(mol.coords.size(), 0.0);
        kernel(mol.coords.data(), g.data());
        const auto num = zq::test::numericGradient(
            [&](const std::vector<double>& y) { return kernel(y.data(), nullptr); }, mol.coords);
        return zq::test::maxScaledDiff(g, num);
    }
};

// --- The plain evaluation: all pairs, weights from the bond graph, rules written out term by term. ---

double sw(double r, double rbar, double dr) {
    const double u = rbar + dr - r;
    if (u <= 0.0 || dr / u > 200.0) return 0.0;
    return std::exp(-dr / u);
}

double dist(const std::vector<double>& x, int a, int b) {
    return std::sqrt(std::pow(x[3 * a] - x[3 * b], 2) + std::pow(x[3 * a + 1] - x[3 * b + 1], 2) +
                     std::pow(x[3 * a + 2] - x[3 * b + 2], 2));
}

double coordinationR(int element) {
    if (element == 1) return 1.55;
    if (element >= 6 && element <= 9) return 1.84;
    if (element == 16) return 2.2;
    if (element == 17) return 2.1;
    if (element == 35) return 2.3;
    if (element == 53) return 2.6;
    return 0.0;
}

// Sum of sigma_i times the pairwise-approximated area (probe 1.4 for SASA_FG, 0 otherwise, with the
// element rules for SM50R), for molecules without three-membered rings.
double plainSurfaceEnergy(SolvFixture& f, bool sasa) {
    const auto& x = f.mol.coords;
    const int n = f.ff.nAtoms;
    const double probe = sasa ? 1.4 : 0.0;
    auto bonded = [&](int a, int b) {
        return std::find(f.adjacency[a].begin(), f.adjacency[a].end(), b) != f.adjacency[a].end();
    };
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        const double ri = f.slot(i, kSolvRadius);
        double sigma = f.slot(i, kSolvSigma);
        if (ri <= 0.0 || (sasa && sigma == 0.0)) continue;
        const double rs = ri + probe;
        const double s = 4.0 * kPiSolvation * rs * rs;
        double product = 1.0;
        std::vector<int> listed;
        for (int j = 0; j < n; ++j) {
            const double rj = f.slot(j, kSolvRadius);
            if (j == i || rj <= 0.0) continue;
            const double d = dist(x, i, j);
            if (d >= ri + rj + 2 * probe) continue;
            const double b = kPiSolvation * rs * (ri + rj + 2 * probe - d) * (1.0 + (rj - ri) / d);
            if (b <= 0.0) continue;
            // Bonded 0.8875, every other atom 0.3516 (second neighbours and the rest alike).
            const double weight = bonded(i, j) ? 0.8875 : 0.3516;
            product *= 1.0 - weight * f.slot(i, kSolvAreaFactor) / s * b;
            listed.push_back(j);
        }
        if (!sasa) {
            const int ei = f.elements[i];
            double sN = 0.0, sA = 0.0;
            for (int j : listed) {
                const int ej = f.elements[j];
                const double d = dist(x, i, j);
                if (ei == 1 && f.slot(j, kSolvSigmaH) != 0.0)
                    sigma += f.slot(j, kSolvSigmaH) * sw(d, f.slot(j, kSolvRbarH), 0.3);
                if (ei == 6 && ej == 6) sigma += -0.08471 * sw(d, 1.84, 0.3) - 0.05091 * sw(d, 1.27, 0.07);
                if (ei == 6 && ej == 7) sN += sw(d, 1.84, 0.3);
                if (ei == 7 && ej == 6) {
                    double nc = 0.0, no = 0.0;
                    for (int k : listed) {
                        if (k == j || coordinationR(f.elements[k]) == 0.0) continue;
                        const double t = sw(dist(x, j, k), coordinationR(f.elements[k]), 0.3);
                        nc += t;
                        if (f.elements[k] == 8) no += t;
                    }
                    sigma += -0.52966 * sw(d, 1.84, 0.3) * no;
                    sA += sw(d, 1.84, 0.3) * nc * nc;
                }
                if (ei == 8 && ej == 6) sigma += 0.17164 * sw(d, 1.33, 0.1);
                if (ei == 8 && ej == 8) {
                    const double t1 = sw(d, 2.75, 0.3);
                    if (t1 > 0.0 && 0.4 / t1 <= 200.0) sigma += 0.15257 * std::exp(-0.4 / t1);
                }
                if (ei == 8 && ej == 7) sigma += 0.36349 * sw(d, 1.5, 0.3);
                if (ei == 16 && ej == 16) sigma += 0.09804 * sw(d, 2.75, 0.3);
                if ((ei == 17 || ei == 35) && ej == 6) {
                    double sum = 0.0;
                    for (int k : listed) {
                        const double w = f.slot(k, kSolvHalogenWeight);
                        if (k == j || w == 0.0 || coordinationR(f.elements[k]) == 0.0) continue;
                        sum += sw(dist(x, j, k), coordinationR(f.elements[k]), 0.3) / w;
                    }
                    sigma += (ei == 17 ? -0.22318 * sw(d, 2.1, 0.3) : -0.22005 * sw(d, 2.3, 0.3)) * sum;
                }
            }
            if (sN > 0.0) sigma += 0.07899 * sN * sN;
            if (sA > 0.0) sigma += -0.06891 * std::pow(sA, 1.3);
        }
        total += sigma * s * product;
    }
    return total;
}

// 2-fluoroethanol with a water oxygen nearby: C, O, F and H only, so every SM50R rule that applies has
// its derivative.
const std::vector<Atom> kFluoroethanol = {
    {6, 0.0, 0.0, 0.0},     {6, 1.52, 0.05, 0.02},   {8, 2.03, 1.37, -0.04}, {9, -0.47, -1.28, 0.08},
    {1, -0.38, 0.53, 0.88}, {1, -0.36, 0.51, -0.89}, {1, 1.9, -0.49, 0.89},  {1, 1.88, -0.47, -0.87},
    {1, 2.99, 1.33, 0.03},  {8, 4.6, 1.9, 0.4},      {1, 5.1, 2.6, 0.1},
};
const std::vector<std::pair<int, int>> kFluoroethanolBonds = {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {0, 5},
                                                              {1, 6}, {1, 7}, {2, 8}, {9, 10}};

// An amine with a chlorinated and a brominated carbon, a disulfide and a carbonyl oxygen: the rules
// without derivatives (C-N, N-C, S-S, Cl and Br) all engage.
const std::vector<Atom> kHalogenAmine = {
    {7, 0.0, 0.0, 0.0},      {6, 1.47, 0.02, 0.05},   {6, 2.02, 1.41, -0.03},  {8, 1.35, 2.41, 0.21},
    {17, 3.77, 1.52, 0.12},  {6, -0.71, 1.22, 0.31},  {35, -2.62, 1.03, 0.52}, {16, -0.63, -1.52, -0.41},
    {16, -0.1, -3.45, -0.6}, {1, 1.85, -0.52, -0.83}, {1, -0.42, 2.05, -0.25}, {1, 0.9, -4.0, -0.3},
};
const std::vector<std::pair<int, int>> kHalogenAmineBonds = {{0, 1}, {1, 2}, {2, 3}, {2, 4},  {0, 5}, {5, 6},
                                                             {0, 7}, {7, 8}, {1, 9}, {5, 10}, {8, 11}};

TEST(Solvation, SwitchingFunction) {
    struct Case {
        double r, rbar, dr, value;
    };
    const Case kCases[] = {{1.55, 1.55, 0.3, std::exp(-1.0)},
                           {1.85, 1.55, 0.3, 0.0},
                           {2.0, 1.55, 0.3, 0.0},
                           {1.0, 1.27, 0.07, std::exp(-0.07 / 0.34)},
                           {1.8499, 1.55, 0.3, 0.0}};  // exponent beyond 200: cut to 0
    for (const auto& c : kCases) {
        double d1 = -1.0, d2 = -1.0;
        EXPECT_NEAR(solvSwitch(c.r, c.dr, c.rbar, &d1, &d2), c.value, 1e-15) << c.r;
        const double h = 1e-5;
        const double num1 = (solvSwitch(c.r + h, c.dr, c.rbar, nullptr, nullptr) -
                             solvSwitch(c.r - h, c.dr, c.rbar, nullptr, nullptr)) /
                            (2 * h);
        double p1 = 0, m1 = 0;
        solvSwitch(c.r + h, c.dr, c.rbar, &p1, nullptr);
        solvSwitch(c.r - h, c.dr, c.rbar, &m1, nullptr);
        EXPECT_NEAR(d1, num1, 1e-7) << c.r;
        EXPECT_NEAR(d2, (p1 - m1) / (2 * h), 1e-6) << c.r;
    }
}

TEST(Solvation, SasaFgSingleAtomAndPairWeights) {
    {
        SolvFixture f({{6, 0.3, -0.2, 0.1}}, {}, kSasaFg);
        f.setParams(0, {1.5, 1.0, 0.01, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_NEAR(f.kernel(), 0.01 * kFourPi * 2.9 * 2.9, 1e-12);
        EXPECT_NEAR(f.kernel(), 1.0568, 5e-5);
    }
    // Atom 0 shielded by atom 1 alone (atom 1 and the chain's middle atom carry no surface tension).
    // route: 0 bonded, 1 second neighbour through atom 2, 2 grid neighbour, 3 three-membered ring.
    struct Case {
        const char* what;
        int route;
        double d;
        double weight;  // 0: no effect
    };
    const double reach = 1.5 + 1.2 + 2.8;
    const Case kCases[] = {
        {"bonded inside", 0, reach - 0.01, 0.8875}, {"bonded at the reach", 0, reach, 0.0},
        {"second inside", 1, reach - 0.01, 0.3516}, {"second beyond", 1, reach + 0.5, 0.0},
        {"grid inside", 2, reach - 0.01, 0.3516},   {"grid at the reach", 2, reach, 0.0},
        {"ring: second first", 3, 2.5, 0.3516},
    };
    for (const auto& c : kCases) {
        // The middle atom 2 sits far from atom 0 (outside its reach) unless it closes a ring.
        std::vector<Atom> atoms = {{6, 0, 0, 0}, {6, c.d, 0, 0}, {6, 0.5 * c.d, 12.0, 0}};
        std::vector<std::pair<int, int>> bonds;
        if (c.route == 0) bonds = {{0, 1}};
        if (c.route == 1) bonds = {{0, 2}, {2, 1}};
        if (c.route == 3) {
            atoms[2] = {6, 0.5 * c.d, 1.2, 0};
            bonds = {{0, 2}, {2, 1}, {0, 1}};  // atom 0 lists 2 before 1
        }
        SolvFixture f(atoms, bonds, kSasaFg, 20.0);
        f.setParams(0, {1.5, 0.7, 0.01, 0, 0, 0, 0, 0, 0, 0});
        f.setParams(1, {1.2, 1.0, 0.0, 0, 0, 0, 0, 0, 0, 0});
        f.setParams(2, {c.route == 3 ? 1.0 : 0.9, 1.0, 0.0, 0, 0, 0, 0, 0, 0, 0});
        const double rs = 2.9, s = kFourPi * rs * rs;
        double expected =
            0.01 * s * (1.0 - c.weight * 0.7 / s * kPiSolvation * rs * (reach - c.d) * (1 + (1.2 - 1.5) / c.d));
        if (c.route == 3) {
            // Atom 2 is bonded (0.8875); atom 1 came in through atom 2's row first.
            const double d2 = std::hypot(0.5 * c.d, 1.2);
            expected *= 1.0 - 0.8875 * 0.7 / s * kPiSolvation * rs * (1.5 + 1.0 + 2.8 - d2) * (1 + (1.0 - 1.5) / d2);
        }
        EXPECT_NEAR(f.kernel(), expected, 1e-12) << c.what;
    }
}

TEST(Solvation, EnergiesMatchPlainEvaluation) {
    struct Case {
        const char* what;
        const std::vector<Atom>* atoms;
        const std::vector<std::pair<int, int>>* bonds;
        int method;
    };
    const Case kCases[] = {
        {"fluoroethanol SASA_FG", &kFluoroethanol, &kFluoroethanolBonds, kSasaFg},
        {"fluoroethanol SM50RCHEAP", &kFluoroethanol, &kFluoroethanolBonds, kSm50rCheap},
        {"halogen amine SASA_FG", &kHalogenAmine, &kHalogenAmineBonds, kSasaFg},
        {"halogen amine SM50RCHEAP", &kHalogenAmine, &kHalogenAmineBonds, kSm50rCheap},
    };
    for (const auto& c : kCases) {
        SolvFixture f(*c.atoms, *c.bonds, c.method);
        const double want = plainSurfaceEnergy(f, c.method == kSasaFg);
        EXPECT_NEAR(f.kernel(), want, kEnergyTol * (1.0 + std::fabs(want))) << c.what;
        // Through the dispatcher: the solvation component and the total.
        double e[kFfEnergyTerms];
        int flags = 0, status = 0;
        std::vector<double> x = f.mol.coords;
        {
            zq::test::MessageCapture quiet;  // the record has no non-bonded tables
            EXPECT_EQ(calcG(0, x.data(), e, nullptr, nullptr, nullptr, nullptr, &flags, &status, &f.ff), zq::energy::kCalcOk);
        }
        EXPECT_NEAR(e[18], want, kEnergyTol * (1.0 + std::fabs(want))) << c.what;
        EXPECT_NEAR(e[0], want, kEnergyTol * (1.0 + std::fabs(want))) << c.what;
    }
    // A hydrogen next to an oxygen that switches it: at d = RbarH it gains sigmaH / e, from RbarH + 0.3 on
    // it keeps its base value. The oxygen's own part is silenced (no surface tension, F-like: no rule).
    for (const double extra : {0.0, 0.3, 0.45}) {
        SolvFixture f({{1, 0, 0, 0}, {9, 1.55 + extra, 0, 0}}, {}, kSm50rCheap);
        f.setParams(1, {1.52, 0.9, 0.0, -0.05, 1.55, 0, 0, 0, 0, 0});
        const double d = 1.55 + extra, s = kFourPi * 1.1 * 1.1;
        // Not bonded: the weight of every atom beyond the bonded ones.
        const double area = s * (1.0 - 0.3516 / s * kPiSolvation * 1.1 * (1.1 + 1.52 - d) * (1 + (1.52 - 1.1) / d));
        const double sigma = 0.004 + (extra == 0.0 ? -0.05 / std::exp(1.0) : 0.0);
        EXPECT_NEAR(f.kernel(), sigma * area, 1e-14) << extra;
    }
}

TEST(Solvation, ExactAreasAndPolarisation) {
    // An isolated atom: the whole sphere, with and without the exact area.
    for (int method : {kSm50r, kSm50rCheap}) {
        SolvFixture f({{6, 1, 2, 3}}, {}, method);
        EXPECT_NEAR(f.kernel(), 0.006 * kFourPi * 1.7 * 1.7, kStoredPiTol) << method;
    }
    // Two spheres: the exact exposed fraction of sphere i is (1 + c)/2, c = (d² + Ri² - Rj²)/(2 d Ri).
    {
        SolvFixture f({{9, 0, 0, 0}, {9, 2.1, 0.3, 0}}, {}, kSm50r);
        f.slot(1, kSolvRadius) = 1.3;
        const double d = std::hypot(2.1, 0.3);
        double want = 0.0;
        for (const auto& [ri, rj] : {std::pair<double, double>{1.47, 1.3}, {1.3, 1.47}}) {
            const double c = (d * d + ri * ri - rj * rj) / (2 * d * ri);
            want += 0.001 * kFourPi * ri * ri * 0.5 * (1 + c);
        }
        EXPECT_NEAR(f.kernel(), want, kStoredPiTol);
    }
    // One charged atom: Born radius = base radius, energy -0.4936 q²/alpha 332.07 on top of the area.
    {
        SolvFixture f({{8, 0, 0, 0}}, {}, kSm50r);
        f.slot(0, kSolvCharge) = -0.8;
        const double e = f.kernel();
        EXPECT_NEAR(f.slot(0, kSolvBornRadius), 1.7, 1e-9);
        EXPECT_NEAR(f.ff.solvWork[0], 1.7, 1e-9);
        const double surface = -0.002 * kFourPi * 1.52 * 1.52;
        EXPECT_NEAR(e - surface, -0.49363057324840764 * 0.64 / 1.7 * 332.0716, 1e-6);
    }
    // Two charged atoms and a neutral one: larger Born radii, the pair term with the like-element divisor
    // of the first atom, and the hydrogen base radius by its own charge.
    {
        SolvFixture f({{8, 0, 0, 0}, {8, 2.6, 0.4, 0}, {1, 0.2, 0.95, 0}}, {{0, 2}}, kSm50r);
        f.slot(0, kSolvCharge) = -0.6;
        f.slot(1, kSolvCharge) = 0.4;
        f.slot(0, kSolvSameElementDiv) = 3.0;
        f.slot(2, kSolvBornRadius) = -7.0;  // uncharged: never written
        const double e = f.kernel();
        SolvFixture cheap({{8, 0, 0, 0}, {8, 2.6, 0.4, 0}, {1, 0.2, 0.95, 0}}, {{0, 2}}, kSm50rCheap);
        const double a0 = f.slot(0, kSolvBornRadius), a1 = f.slot(1, kSolvBornRadius);
        EXPECT_GT(a0, 1.7);
        EXPECT_GT(a1, 1.7);
        EXPECT_EQ(f.slot(2, kSolvBornRadius), -7.0);
        EXPECT_EQ(f.ff.solvWork[2], 1.28);
        const double r2 = 2.6 * 2.6 + 0.4 * 0.4, a = a0 * a1;
        const double pol =
            -0.49363057324840764 * 332.0716 * (0.36 / a0 + 0.16 / a1) -
            0.49363057324840764 * -0.24 / std::sqrt(r2 + a * std::exp(-r2 / (3.0 * a))) * 664.1432;
        // The surface part with exact areas: three spheres, computed by the area routine on its own.
        double surface = 0.0;
        const auto& x = f.mol.coords;
        for (int i = 0; i < 3; ++i) {
            std::vector<double> centres, radii;
            for (int j = 0; j < 3; ++j) {
                if (j == i) continue;
                centres.insert(centres.end(), {x[3 * j], x[3 * j + 1], x[3 * j + 2]});
                radii.push_back(f.slot(j, kSolvRadius));
            }
            double r = f.slot(i, kSolvRadius);
            const double frac =
                static_cast<double>(sphereExposedArea(centres.data(), 2, 3, radii.data(), r, &x[3 * i])) /
                kFourPi;
            double sigma = f.slot(i, kSolvSigma);
            if (i == 2) sigma += -0.05 * sw(std::hypot(0.2, 0.95), 1.55, 0.3);
            if (i < 2) sigma += 0.15257 * std::exp(-0.4 / sw(std::sqrt(r2), 2.75, 0.3));
            surface += sigma * frac * kFourPi * f.slot(i, kSolvRadius) * f.slot(i, kSolvRadius);
        }
        EXPECT_NEAR(e, surface + pol, 1e-8);
        // Cheap, or no charges: no Born radius, no polarisation energy.
        cheap.slot(0, kSolvCharge) = -0.6;
        cheap.slot(0, kSolvBornRadius) = -3.0;
        cheap.kernel();
        EXPECT_EQ(cheap.slot(0, kSolvBornRadius), -3.0);
        EXPECT_TRUE(cheap.ff.solvWork.empty());
        f.slot(0, kSolvCharge) = f.slot(1, kSolvCharge) = 0.0;
        f.slot(0, kSolvBornRadius) = -3.0;
        f.ff.solvWork.clear();
        EXPECT_NEAR(f.kernel(), surface, 1e-8);
        EXPECT_EQ(f.slot(0, kSolvBornRadius), -3.0);
        EXPECT_TRUE(f.ff.solvWork.empty());
    }
}

// Atom 0 with a shell of many small neighbours in the grid: more than a fixed list of 48 or 95 entries
// would keep. Every one of them must reach the gradient and the exact area.
std::vector<Atom> crowdedShell(int count, double shell) {
    std::vector<Atom> atoms = {{6, 0.05, -0.03, 0.02}};
    const double golden = kPiSolvation * (3.0 - std::sqrt(5.0));
    for (int k = 0; k < count; ++k) {
        const double z = 1.0 - 2.0 * (k + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        atoms.push_back({1, shell * r * std::cos(golden * k), shell * r * std::sin(golden * k), shell * z});
    }
    return atoms;
}

TEST(Solvation, CrowdedNeighbourListsKeepEveryEntry) {
    for (int method : {kSasaFg, kSm50rCheap}) {
        SolvFixture f(crowdedShell(110, 3.0), {}, method, 8.0);
        for (int a = 0; a < f.ff.nAtoms; ++a) f.slot(a, kSolvAreaFactor) = 0.05;
        std::vector<double> g(f.mol.coords.size(), 0.0);
        f.kernel(f.mol.coords.data(), g.data());
        // The centre and the last neighbours found (the whole check would take long under the sanitizers).
        for (int k : {0, 1, 2, 3 * 100, 3 * 110 + 1, 3 * 110 + 2}) {
            std::vector<double> y = f.mol.coords;
            const double h = zq::test::kFdStep;
            auto at = [&](double step) {
                y[k] = f.mol.coords[k] + step;
                return f.kernel(y.data(), nullptr);
            };
            const double num = (8.0 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12.0 * h);
            EXPECT_NEAR(g[k], num, 1e-6 * (1.0 + std::fabs(num))) << method << " coordinate " << k;
        }
    }
    // Exact area: 60 neighbours, the area of the centre among all of them.
    SolvFixture f(crowdedShell(60, 2.45), {}, kSm50r, 8.0);
    for (int a = 1; a < f.ff.nAtoms; ++a) {
        f.slot(a, kSolvSigma) = 0.0;
        f.slot(a, kSolvRadius) = 0.9;
    }
    const auto& x = f.mol.coords;
    auto areaAmong = [&](int count) {
        std::vector<double> radii(static_cast<size_t>(count), 0.9);
        double r = 1.7;
        return static_cast<double>(sphereExposedArea(&x[3], count, 3, radii.data(), r, &x[0])) / kFourPi;
    };
    const double all = areaAmong(60), first48 = areaAmong(48);
    ASSERT_GT(std::fabs(all - first48), 1e-3);
    EXPECT_NEAR(f.kernel(), 0.006 * kFourPi * 1.7 * 1.7 * all, 1e-9);
}

TEST(Solvation, ZeroPairFactorKeepsTheGradientFinite) {
    // Atom 1 shields atom 0 with the factor exactly 0 (its area factor chosen so); atom 2 adds one more.
    const std::vector<Atom> atoms = {{6, 0, 0, 0}, {6, 2.2, 0.1, 0}, {6, -1.0, 1.9, 0.3}};
    for (int method : {kSasaFg, kSm50rCheap, kSm50r}) {
        SolvFixture f(atoms, {}, method);
        const double probe = method == kSasaFg ? 1.4 : 0.0;
        double pair[5], b[3];
        ASSERT_TRUE(sasaPairOverlap(1.7, 1.7, probe, &f.mol.coords[0], &f.mol.coords[3], pair, b));
        const double s = kFourPi * (1.7 + probe) * (1.7 + probe);
        f.slot(0, kSolvAreaFactor) = s / b[0];
        ASSERT_EQ(1.0 - f.slot(0, kSolvAreaFactor) / s * b[0], 0.0) << method;
        std::vector<double> g(9, 0.0);
        f.kernel(f.mol.coords.data(), g.data(), 0);
        EXPECT_TRUE(test::allFinite(g.data(), g.size())) << method;
        // With the product form the derivative is the true one.
        if (method != kSm50r) {
            EXPECT_LE(f.gradientError(), 1e-6) << method;
        }
        EXPECT_GT(std::fabs(g[0]), 1e-3) << method;
    }
}

TEST(Solvation, BondedPairHessianUnderSasaFg) {
    // A bonded pair (with an off-diagonal block) and a grid neighbour (diagonal blocks only), each atom
    // with one entry shielding it, so the Hessian of each single-entry product is exact.
    SolvFixture f({{6, 0, 0, 0}, {8, 1.43, 0.2, -0.1}, {6, 9.0, 0.0, 0.0}}, {{0, 1}}, kSasaFg, 10.0);
    // The pattern also holds the pair (0, 2), which is not bonded: a grid entry must leave its block alone.
    f.ff.bondAtoms = {0, 1, 0, 2};
    f.ff.bondK = {0.0, 0.0};
    f.ff.bondR0 = {1.4, 1.4};
    f.ff.nBondTerms = 2;
    f.ff.pcgPatternLevel = 6;
    ASSERT_EQ(buildPcgHessianPattern(&f.ff), 0);
    test::clearStore(f.ff);
    std::vector<double> g(9, 0.0);
    f.kernel(f.mol.coords.data(), g.data(), 1);
    const auto dense = test::denseFromStore(f.ff);
    const auto num = zq::test::numericHessian(
        [&](const std::vector<double>& y, std::vector<double>& gy) {
            std::fill(gy.begin(), gy.end(), 0.0);
            f.kernel(y.data(), gy.data());
        },
        f.mol.coords);
    EXPECT_LE(zq::test::maxScaledDiff(dense, num), 1e-6);

    // Atom 2 moved into the reach of atoms 0 and 1: its diagonal block is there, its pair blocks are not.
    f.mol.coords[6] = 4.4;
    binAtoms(f.ff.cellGrid, f.mol.coords, 10.0);
    test::clearStore(f.ff);
    f.kernel(f.mol.coords.data(), g.data(), 1);
    double block[9];
    ASSERT_EQ(patternHessianBlock(f.ff, 0, 2, block), 1);
    for (double v : block) EXPECT_EQ(v, 0.0);
    double diag[6];
    fullHessianDiagonal(f.ff, 2, diag);
    EXPECT_NE(diag[0], 0.0);
}

// The dispatcher's derivative check over whole molecules.
// Expected deviations of the analytic gradient, by fixture (these fixtures are not asserted):
//   - kHalogenAmine under SM50RCHEAP: the C-N sum (carbon), the N-C coordination sums (nitrogen), S-S,
//     and the Cl and Br rules add to the surface tension without derivatives;
//   - either molecule under SM50R: the exact area is differentiated through the pairwise factors scaled
//     by the exact area, and the Born polarisation energy adds no gradient at all;
//   - any method: the Hessian leaves out the coupling between entries of one atom's product (and, for
//     SM50R, between the surface tension and the area), so Hessian checks report differences.
TEST(Solvation, DerivativeChecksFindNoGradientWarnings) {
    struct Case {
        const char* what;
        const std::vector<Atom>* atoms;
        const std::vector<std::pair<int, int>>* bonds;
        int method;
    };
    const Case kCases[] = {
        {"fluoroethanol SASA_FG", &kFluoroethanol, &kFluoroethanolBonds, kSasaFg},
        {"halogen amine SASA_FG", &kHalogenAmine, &kHalogenAmineBonds, kSasaFg},
        {"fluoroethanol SM50RCHEAP", &kFluoroethanol, &kFluoroethanolBonds, kSm50rCheap},
    };
    for (const auto& c : kCases) {
        SolvFixture f(*c.atoms, *c.bonds, c.method);
        std::vector<double> x = f.mol.coords, grad(x.size(), 0.0);
        double e[kFfEnergyTerms];
        int flags = 1, status = 0;
        {
            zq::test::MessageCapture quiet;  // the record has no non-bonded tables
            EXPECT_EQ(calcG(0, x.data(), e, grad.data(), nullptr, nullptr, nullptr, &flags, &status, &f.ff), zq::energy::kCalcOk);
        }
        ASSERT_NE(e[18], 0.0) << c.what;
        f.mol.energy = e[0];
        std::vector<double> out(x.size() * x.size());
        std::string text;
        int rc = 0;
        {
            zq::test::MessageCapture capture;
            rc = calcNumHessian(&f.mol, &f.ff, 1, 0, 0, grad.data(), out.data());
            text = capture.text();
        }
        EXPECT_EQ(rc, kNumCheckOk) << c.what;
        EXPECT_EQ(text.find("GRADIENT WARNING"), std::string::npos) << c.what << "\n" << text;
        // The same geometry against the kernel's own finite differences, tighter than the check's bound.
        EXPECT_LE(f.gradientError(), 1e-6) << c.what;
    }
    // The rules without derivatives do show on the halogen amine: the gradient misses their share.
    SolvFixture f(kHalogenAmine, kHalogenAmineBonds, kSm50rCheap);
    EXPECT_GT(f.gradientError(), 1e-4);
}

TEST(Solvation, MissingInputsGiveZero) {
    SolvFixture f({{6, 0, 0, 0}}, {}, kSm50r);
    double e = -1.0;
    calcSolvationSasaFG(0, f.mol.coords.data(), f.ff.solvAtomParams.data(), 0, 0, &e, nullptr, nullptr,
                        &f.ff);
    EXPECT_EQ(e, 0.0);
    e = -1.0;
    calcSolvationSM50R(1, f.mol.coords.data(), nullptr, 0, 0, 0, &e, nullptr, nullptr, &f.ff);
    EXPECT_EQ(e, 0.0);
    // No connection table and no grid: an atom sees no neighbours and keeps its whole sphere.
    SolvFixture lone({{6, 0, 0, 0}, {6, 1.5, 0, 0}}, {{0, 1}}, kSasaFg);
    lone.ff.icTable = nullptr;
    lone.ff.cellGrid = MmCellGrid{};
    EXPECT_NEAR(lone.kernel(), 2 * 0.006 * kFourPi * 3.1 * 3.1, 1e-12);
}

}  // namespace
}  // namespace zq::energy
