// Implicit-solvent energies: pairwise-approximated or exact exposed areas times surface tensions, with the
// generalised-Born polarisation energy of the SM50R model.
#include "mechanics/energy/solvation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mechanics/energy/exposed_area.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/geometry/units.h"

using zq::forcefield::kTypeTableSize;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;

namespace zq::energy {

namespace {

using zq::units::kCoulombPair;
using zq::units::kFourPi;
using zq::units::kInvFourPi;
using zq::units::kPi;
constexpr double kProbeRadius = 1.4;  // Å, water
constexpr double kBondedWeight = 0.8875;
// Every atom beyond the bonded one: second neighbours and grid neighbours alike, as in the pairwise-area
// method these kernels follow. A weight of 1 for grid neighbours leaves the accessible area of FreeSolv
// molecules about 35 % short of the exact area; 0.3516 comes within about 1 %.
constexpr double kOtherWeight = 0.3516;
constexpr double kSwitchLimit = 200.0;                // beyond this exponent the switch is taken as 0
constexpr double kBornFactor = -0.49363057324840764;  // -(1 - 1/78.5)/2
using zq::units::kCoulomb;
constexpr double kBornDefaultDiv = 4.0;
constexpr double kHydrogenRhoCharged = 2.25;  // Å
constexpr double kHydrogenRho = 1.28;         // Å

// One entry of an atom's exposure list. The first four values are what the exact-area routine reads with
// its stride (relative centre and distance), so the list is handed to it as it stands.
enum : int {
    kEDiff = 0,  // x_i - x_j, 3 values
    kEDist = 3,
    kEInvDist = 4,
    kEF = 5,  // pair factor f = 1 - P b
    kEF1 = 6,
    kEF2 = 7,
    kESig1 = 8,  // dsigma/dd, d2sigma/dd2 of the surface-tension rules
    kESig2 = 9,
    kEntryWidth = 10,
};
static_assert(kEntryWidth > 3, "the exact area reads relative centres with distances");

// Bonded neighbours (non-zero bond values) of every atom, 0-based, read once per call from the table.
struct BondLists {
    std::vector<int32_t> start, atoms;

    void build(const zq::molecule::BondConnectionTable* table, int n) {
        start.assign(static_cast<size_t>(n) + 1, 0);
        atoms.clear();
        if (!table || table->words.size() < static_cast<size_t>(zq::molecule::kIcHeaderWords)) return;
        const std::vector<int32_t>& w = table->words;
        const int64_t slots = w[zq::molecule::kIcSlotsPerRow];
        if (slots < zq::molecule::kIcMinSlotsPerRow) return;
        const int64_t width = 2 * slots;
        const int64_t rows = static_cast<int64_t>(w.size()) / width;
        const int64_t atomRows = w[zq::molecule::kIcAtomRows];
        const int64_t top = w[zq::molecule::kIcOverflowTop];
        for (int a = 0; a < n; ++a) {
            start[a] = static_cast<int32_t>(atoms.size());
            int64_t row = a + 1, slot = 0;
            if (row >= atomRows || row >= rows) continue;
            // Every step visits a slot; more steps than the table has slots means a cycle of links.
            for (int64_t steps = 0; steps <= rows * slots && slot < slots; ++steps) {
                const int64_t pos = row * width + 2 * slot;
                const int64_t nb = w[pos];
                if (nb == 0) break;
                if (nb < 0) {
                    row = top + nb;
                    slot = 0;
                    if (row < 1 || row >= rows) break;
                    continue;
                }
                if (nb <= n && w[pos + 1] != 0 && nb - 1 != a) atoms.push_back(static_cast<int32_t>(nb - 1));
                ++slot;
            }
        }
        start[n] = static_cast<int32_t>(atoms.size());
    }
};

// The exposure list of one atom with the bookkeeping of the searches.
struct Exposure {
    std::vector<double> rec;    // kEntryWidth per entry
    std::vector<int32_t> atom;  // listed atom
    std::vector<double> radius;
    std::vector<uint8_t> bonded;  // found by the bonded walks: the pair has an off-diagonal block
    std::vector<int32_t> mark;    // per atom: the centre whose list holds it
    std::vector<double> before, after;

    explicit Exposure(int n) : mark(static_cast<size_t>(n), -1) {}

    void clear() {
        rec.clear();
        atom.clear();
        radius.clear();
        bonded.clear();
    }
    int size() const { return static_cast<int>(atom.size()); }
    double* entry(int e) { return &rec[static_cast<size_t>(e) * kEntryWidth]; }
    const double* entry(int e) const { return &rec[static_cast<size_t>(e) * kEntryWidth]; }

    // Product of all factors but entry e's, for every e (no division, so a zero factor stays finite).
    void leaveOneOut() {
        const int m = size();
        before.assign(static_cast<size_t>(m) + 1, 1.0);
        after.assign(static_cast<size_t>(m) + 1, 1.0);
        for (int e = 0; e < m; ++e) before[e + 1] = before[e] * entry(e)[kEF];
        for (int e = m - 1; e >= 0; --e) after[e] = after[e + 1] * entry(e)[kEF];
    }
    double othersProduct(int e) const { return before[e] * after[e + 1]; }
};

// What the searches of one kernel need about the molecule.
struct SearchContext {
    int n = 0;
    const double* x = nullptr;
    const double* params = nullptr;
    double probe = 0.0;
    const BondLists* bonds = nullptr;
    const MmCellGrid* grid = nullptr;

    double radiusOf(int a) const { return params[kSolvSlots * static_cast<size_t>(a) + kSolvRadius]; }
};

// Enters atom j into the list of i with the pair weight when its overlap is positive. The atom is marked
// as visited either way (a second route reaches the same distance and the same overlap).
void consider(const SearchContext& c, int i, int j, double weight, bool bonded, Exposure& list) {
    list.mark[j] = i;
    double pair[5], b[3];
    if (!sasaPairOverlap(c.radiusOf(i), c.radiusOf(j), c.probe, c.x + 3 * i, c.x + 3 * j, pair, b)) return;
    if (!(b[0] > 0.0)) return;
    double e[kEntryWidth] = {};
    std::copy(pair, pair + 5, e);
    e[kEF] = 1.0 - weight * b[0];
    e[kEF1] = -weight * b[1];
    e[kEF2] = -weight * b[2];
    list.rec.insert(list.rec.end(), e, e + kEntryWidth);
    list.atom.push_back(j);
    list.radius.push_back(c.radiusOf(j));
    list.bonded.push_back(bonded ? 1 : 0);
}

bool listed(const Exposure& list, int j) {
    return std::find(list.atom.begin(), list.atom.end(), j) != list.atom.end();
}

// Builds the exposure list of atom i: bonded neighbours, their neighbours, then the 27 grid cells around
// the atom. p is the atom's area factor, s its sphere area. The list grows as needed: every neighbour
// found keeps its entry, so the product, the gradient and the exact area see the same set.
void buildExposure(const SearchContext& c, int i, double p, double s, Exposure& list) {
    list.clear();
    const double w1 = kBondedWeight * p / s;
    const double w2 = kOtherWeight * p / s;
    const BondLists& bl = *c.bonds;
    // Atoms that the bonded walks visited carry the mark i + n, grid visits the mark i.
    const int bondMark = i + c.n;
    for (int32_t q = bl.start[i]; q < bl.start[i + 1]; ++q) {
        const int j = bl.atoms[q];
        if (c.radiusOf(j) <= 0.0) continue;
        // A three-membered ring brings a bonded neighbour in as a second neighbour first; it stays as it
        // was entered and its own neighbours are not walked again.
        if (listed(list, j)) continue;
        consider(c, i, j, w1, true, list);
        list.mark[j] = bondMark;
        for (int32_t r = bl.start[j]; r < bl.start[j + 1]; ++r) {
            const int k = bl.atoms[r];
            if (k == i || c.radiusOf(k) <= 0.0 || listed(list, k)) continue;
            consider(c, i, k, w2, true, list);
            list.mark[k] = bondMark;
        }
    }
    const MmCellGrid* g = c.grid;
    if (!g || g->nx <= 0 || g->ny <= 0 || g->nz <= 0) return;
    const int64_t cells = static_cast<int64_t>(g->cellsPerLayer) * g->nz;
    const int count[3] = {g->nx, g->ny, g->nz};
    int cell[3];
    for (int a = 0; a < 3; ++a) {
        const double t = (c.x[3 * i + a] - g->origin[a]) * g->invWidth[a];
        // Clamp before the conversion so that far-off or non-finite coordinates stay defined.
        const double clamped = std::isfinite(t) ? std::min(std::max(t, 0.0), count[a] - 1.0) : 0.0;
        cell[a] = static_cast<int>(clamped);
    }
    const int64_t chainLimit = static_cast<int64_t>(g->nextAtom.size()) + 1;
    for (int z = std::max(cell[2] - 1, 0); z <= std::min(cell[2] + 1, count[2] - 1); ++z) {
        for (int y = std::max(cell[1] - 1, 0); y <= std::min(cell[1] + 1, count[1] - 1); ++y) {
            for (int xc = std::max(cell[0] - 1, 0); xc <= std::min(cell[0] + 1, count[0] - 1); ++xc) {
                const int64_t number =
                    static_cast<int64_t>(z) * g->cellsPerLayer + static_cast<int64_t>(y) * g->nx + xc;
                if (number < 0 || number >= cells || number >= static_cast<int64_t>(g->firstAtom.size()))
                    continue;
                int64_t steps = 0;
                for (int32_t j = g->firstAtom[number]; j >= 0 && j < c.n && steps < chainLimit; ++steps) {
                    const int next = static_cast<size_t>(j) < g->nextAtom.size() ? g->nextAtom[j] : -1;
                    if (j != i && c.radiusOf(j) > 0.0 && list.mark[j] != bondMark && list.mark[j] != i)
                        consider(c, i, j, w2, false, list);
                    j = next;
                }
            }
        }
    }
}

// Coordination distance (Å) of an element in the N and halogen rules; 0 = not counted.
double coordinationDistance(int element) {
    switch (element) {
        case 1:
            return 1.55;
        case 6:
        case 7:
        case 8:
        case 9:
            return 1.84;
        case 16:
            return 2.2;
        case 17:
            return 2.1;
        case 35:
            return 2.3;
        case 53:
            return 2.6;
        default:
            return 0.0;
    }
}

double entryDistance(const Exposure& list, int j, int k) {
    const double* a = list.entry(j);
    const double* b = list.entry(k);
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Surface tension of atom i from its base value and the rule of its element over the listed neighbours;
// the derivatives of the pair terms that have them go into the entries.
double surfaceTension(const double* params, const int32_t* element, int n, int i, Exposure& list) {
    auto elementOf = [&](int a) { return element && a >= 0 && a < n ? element[a] : 0; };
    auto slot = [&](int a, int s) { return params[kSolvSlots * static_cast<size_t>(a) + s]; };
    double sigma = slot(i, kSolvSigma);
    const int m = list.size();
    for (int e = 0; e < m; ++e) {
        double* r = list.entry(e);
        r[kESig1] = r[kESig2] = 0.0;
    }
    // Adds coefficient * T(d; rbar, dr) of entry e with its derivatives.
    auto addSwitched = [&](int e, double coefficient, double rbar, double dr) {
        double* r = list.entry(e);
        double t1 = 0.0, t2 = 0.0;
        sigma += coefficient * solvSwitch(r[kEDist], dr, rbar, &t1, &t2);
        r[kESig1] += coefficient * t1;
        r[kESig2] += coefficient * t2;
    };
    const int own = elementOf(i);
    switch (own) {
        case 1:
            for (int e = 0; e < m; ++e) {
                const int j = list.atom[e];
                const double sh = slot(j, kSolvSigmaH);
                if (sh != 0.0) addSwitched(e, sh, slot(j, kSolvRbarH), 0.3);
            }
            break;
        case 6: {
            double sN = 0.0;
            for (int e = 0; e < m; ++e) {
                const int el = elementOf(list.atom[e]);
                if (el == 6) {
                    addSwitched(e, -0.08471, 1.84, 0.3);
                    addSwitched(e, -0.05091, 1.27, 0.07);
                } else if (el == 7) {
                    sN += solvSwitch(list.entry(e)[kEDist], 0.3, 1.84, nullptr, nullptr);
                }
            }
            if (sN > 0.0) sigma += 0.07899 * sN * sN;
            break;
        }
        case 7: {
            double sA = 0.0;
            for (int e = 0; e < m; ++e) {
                if (elementOf(list.atom[e]) != 6) continue;
                const double t = solvSwitch(list.entry(e)[kEDist], 0.3, 1.84, nullptr, nullptr);
                double nc = 0.0, no = 0.0;
                for (int k = 0; k < m; ++k) {
                    if (k == e) continue;
                    const int el = elementOf(list.atom[k]);
                    const double rk = coordinationDistance(el);
                    if (rk <= 0.0) continue;
                    const double tk = solvSwitch(entryDistance(list, e, k), 0.3, rk, nullptr, nullptr);
                    nc += tk;
                    if (el == 8) no += tk;
                }
                sigma += -0.52966 * t * no;
                sA += t * nc * nc;
            }
            if (sA > 0.0) sigma += -0.06891 * std::pow(sA, 1.3);
            break;
        }
        case 8:
            for (int e = 0; e < m; ++e) {
                const int el = elementOf(list.atom[e]);
                if (el == 6) {
                    addSwitched(e, 0.17164, 1.33, 0.1);
                } else if (el == 7) {
                    addSwitched(e, 0.36349, 1.5, 0.3);
                } else if (el == 8) {
                    double* r = list.entry(e);
                    double d1 = 0.0, d2 = 0.0;
                    const double t1 = solvSwitch(r[kEDist], 0.3, 2.75, &d1, &d2);
                    if (t1 > 0.0 && 0.4 / t1 <= kSwitchLimit) {
                        // T2 = exp(-0.4 / T1) and its derivatives through T1(d).
                        const double t2 = std::exp(-0.4 / t1);
                        const double k1 = 0.4 / (t1 * t1);
                        const double g1 = t2 * k1 * d1;
                        const double g2 = t2 * (k1 * k1 * d1 * d1 - 0.8 * d1 * d1 / (t1 * t1 * t1) + k1 * d2);
                        sigma += 0.15257 * t2;
                        r[kESig1] += 0.15257 * g1;
                        r[kESig2] += 0.15257 * g2;
                    }
                }
            }
            break;
        case 16:
            for (int e = 0; e < m; ++e) {
                if (elementOf(list.atom[e]) == 16)
                    sigma += 0.09804 * solvSwitch(list.entry(e)[kEDist], 0.3, 2.75, nullptr, nullptr);
            }
            break;
        case 17:
        case 35: {
            const double rbar = own == 17 ? 2.1 : 2.3;
            const double coefficient = own == 17 ? -0.22318 : -0.22005;
            for (int e = 0; e < m; ++e) {
                if (elementOf(list.atom[e]) != 6) continue;
                const double t = solvSwitch(list.entry(e)[kEDist], 0.3, rbar, nullptr, nullptr);
                double s = 0.0;
                for (int k = 0; k < m; ++k) {
                    if (k == e) continue;
                    const int kAtom = list.atom[k];
                    const double w = slot(kAtom, kSolvHalogenWeight);
                    const double rk = coordinationDistance(elementOf(kAtom));
                    if (w == 0.0 || rk <= 0.0) continue;
                    s += solvSwitch(entryDistance(list, e, k), 0.3, rk, nullptr, nullptr) / w;
                }
                sigma += coefficient * t * s;
            }
            break;
        }
        default:
            break;
    }
    return sigma;
}

// Gradient and Hessian of sigma * area of atom i over its list. exact: the area is not the product of the
// factors, and the pairwise derivative is scaled by area / product; otherwise the derivative of the
// product is taken without dividing by the factor, so a factor of 0 leaves it finite.
void addDerivatives(int i, double sigma, double area, double sphere, bool exact, Exposure& list, double* grad,
                    MmForceField* ff) {
    const int m = list.size();
    if (m == 0) return;
    list.leaveOneOut();
    double diag[9] = {};
    for (int e = 0; e < m; ++e) {
        const double* r = list.entry(e);
        const double others = list.othersProduct(e);
        double ratio1, ratio2;  // area * f'/f and area * f''/f
        if (exact && r[kEF] != 0.0) {
            ratio1 = area * r[kEF1] / r[kEF];
            ratio2 = area * r[kEF2] / r[kEF];
        } else {
            // With f = 0 the exact area has no pairwise scale: the entry falls back to the derivative of
            // the pairwise-approximated area, which stays finite.
            ratio1 = sphere * r[kEF1] * others;
            ratio2 = sphere * r[kEF2] * others;
        }
        const double e1 = sigma * ratio1 + area * r[kESig1];
        const double inv = r[kEInvDist];
        const double u[3] = {r[kEDiff] * inv, r[kEDiff + 1] * inv, r[kEDiff + 2] * inv};
        const int j = list.atom[e];
        if (grad) {
            for (int a = 0; a < 3; ++a) {
                grad[3 * i + a] += e1 * u[a];
                grad[3 * j + a] -= e1 * u[a];
            }
        }
        if (!ff) continue;
        const double e2 = sigma * ratio2 + area * r[kESig2];
        const double radial = e2 - e1 * inv;
        const double tangential = e1 * inv;
        double h[9];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) h[3 * a + b] = radial * u[a] * u[b] + (a == b ? tangential : 0.0);
        }
        for (int k = 0; k < 9; ++k) diag[k] += h[k];
        const double upper[6] = {h[0], h[1], h[2], h[4], h[5], h[8]};
        addHessianDiagonal(*ff, j, upper);
        if (list.bonded[e]) {
            double off[9];
            for (int k = 0; k < 9; ++k) off[k] = -h[k];
            addHessianBlock(*ff, i, j, off);
        }
    }
    if (ff) {
        const double upper[6] = {diag[0], diag[1], diag[2], diag[4], diag[5], diag[8]};
        addHessianDiagonal(*ff, i, upper);
    }
}

double exposureProduct(const Exposure& list) {
    double product = 1.0;
    for (int e = 0; e < list.size(); ++e) product *= list.entry(e)[kEF];
    return product;
}

// Born base radius of atom k: hydrogens by whether they carry a polarisation charge, others by the radius
// override or the MMFF94 polarisability of their type.
double bornBaseRadius(const MmForceField* ff, const double* params, int k) {
    const double* v = params + kSolvSlots * static_cast<size_t>(k);
    const int el = ff && ff->element ? ff->element[k] : 0;
    if (el == 1) return v[kSolvCharge] != 0.0 ? kHydrogenRhoCharged : kHydrogenRho;
    if (v[kSolvCoulombRadius] > 0.0) return v[kSolvCoulombRadius];
    double a = 0.0, alpha = 0.0;
    if (ff && static_cast<size_t>(k) < ff->atomType.size()) {
        const int type = ff->atomType[k];
        const TypeProperty* props = typePropertyTable();
        if (props && type >= 0 && type < kTypeTableSize) {
            a = props[type].vdwA;
            alpha = props[type].vdwAlpha;
        }
    }
    return 0.5 * a * std::pow(std::max(alpha, 0.0), 0.25) + 0.7;
}

double polarisationEnergy(int n, const double* x, const double* params, const int32_t* element) {
    double e = 0.0;
    auto slot = [&](int a, int s) { return params[kSolvSlots * static_cast<size_t>(a) + s]; };
    for (int i = 0; i < n; ++i) {
        const double qi = slot(i, kSolvCharge);
        const double ai = slot(i, kSolvBornRadius);
        // A charged atom without a positive radius never had its Born radius computed; it is left out
        // rather than divided by.
        if (qi == 0.0 || !(ai > 0.0)) continue;
        e += kBornFactor * qi * qi / ai * kCoulomb;
        const double ownDiv = slot(i, kSolvSameElementDiv);
        for (int j = i + 1; j < n; ++j) {
            const double qj = slot(j, kSolvCharge);
            const double aj = slot(j, kSolvBornRadius);
            if (qj == 0.0 || !(aj > 0.0)) continue;
            const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                         dz = x[3 * i + 2] - x[3 * j + 2];
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double a = ai * aj;
            const bool same = element && element[i] == element[j];
            const double div = same && ownDiv > 0.0 ? ownDiv : kBornDefaultDiv;
            e += kBornFactor * qi * qj / std::sqrt(r2 + a * std::exp(-r2 / (div * a))) * kCoulombPair;
        }
    }
    return e;
}

}  // namespace

double solvSwitch(double r, double dr, double rbar, double* d1, double* d2) {
    const double u = rbar + dr - r;
    if (u <= 0.0 || dr / u > kSwitchLimit) {
        if (d1) *d1 = 0.0;
        if (d2) *d2 = 0.0;
        return 0.0;
    }
    const double t = std::exp(-dr / u);
    const double u2 = u * u;
    if (d1) *d1 = -dr * t / u2;
    if (d2) *d2 = -dr * t * (2.0 * (rbar - r) + dr) / (u2 * u2);
    return t;
}

bool sasaPairOverlap(double ri, double rj, double rp, const double* xi, const double* xj, double pair[5],
                     double b[3]) {
    b[0] = b[1] = b[2] = 0.0;
    for (int a = 0; a < 3; ++a) pair[a] = xi[a] - xj[a];
    const double d2 = pair[0] * pair[0] + pair[1] * pair[1] + pair[2] * pair[2];
    const double reach = ri + rj + 2.0 * rp;
    pair[3] = pair[4] = 0.0;
    if (d2 >= reach * reach || !(d2 > 0.0)) return false;
    const double d = std::sqrt(d2);
    const double inv = 1.0 / d;
    pair[3] = d;
    pair[4] = inv;
    const double g = reach - d;
    const double dRel = (rj - ri) * inv;
    const double h = 1.0 + dRel;
    const double c = kPi * (ri + rp);
    b[0] = c * g * h;
    b[1] = -c * (h + g * dRel * inv);
    b[2] = 2.0 * c * dRel * inv * (g * inv + 1.0);
    return true;
}

void calcSolvationSasaFG(int nAtoms, const double* coords, const double* solvAtomParams, int gradFlag,
                         int hessFlag, double* energy, double* grad, double* /*hessValues*/,
                         MmForceField* ff) {
    double sum = 0.0;
    if (nAtoms >= 1 && coords && solvAtomParams) {
        BondLists bonds;
        bonds.build(ff ? ff->icTable : nullptr, nAtoms);
        SearchContext c;
        c.n = nAtoms;
        c.x = coords;
        c.params = solvAtomParams;
        c.probe = kProbeRadius;
        c.bonds = &bonds;
        c.grid = ff ? &ff->cellGrid : nullptr;
        Exposure list(nAtoms);
        double* g = gradFlag ? grad : nullptr;
        MmForceField* hess = gradFlag && hessFlag ? ff : nullptr;
        for (int i = 0; i < nAtoms; ++i) {
            const double* v = solvAtomParams + kSolvSlots * static_cast<size_t>(i);
            const double sigma = v[kSolvSigma];
            if (sigma == 0.0 || !(v[kSolvRadius] > 0.0)) continue;
            const double rs = v[kSolvRadius] + kProbeRadius;
            const double s = kFourPi * rs * rs;
            buildExposure(c, i, v[kSolvAreaFactor], s, list);
            for (int e = 0; e < list.size(); ++e) list.entry(e)[kESig1] = list.entry(e)[kESig2] = 0.0;
            const double area = s * exposureProduct(list);
            sum += sigma * area;
            if (g || hess) addDerivatives(i, sigma, area, s, false, list, g, hess);
        }
    }
    if (energy) *energy = sum;
}

void calcSolvationSM50R(int nAtoms, const double* coords, double* solvAtomParams, int cheap, int gradFlag,
                        int hessFlag, double* energy, double* grad, double* /*hessValues*/,
                        MmForceField* ff) {
    double sum = 0.0;
    if (nAtoms >= 1 && coords && solvAtomParams) {
        BondLists bonds;
        bonds.build(ff ? ff->icTable : nullptr, nAtoms);
        SearchContext c;
        c.n = nAtoms;
        c.x = coords;
        c.params = solvAtomParams;
        c.probe = 0.0;
        c.bonds = &bonds;
        c.grid = ff ? &ff->cellGrid : nullptr;
        const int32_t* element = ff ? ff->element : nullptr;
        Exposure list(nAtoms);
        double* g = gradFlag ? grad : nullptr;
        MmForceField* hess = gradFlag && hessFlag ? ff : nullptr;
        std::vector<double> localWork;
        std::vector<double>& rho = ff ? ff->solvWork : localWork;
        bool bornFilled = false;
        const double origin[3] = {0.0, 0.0, 0.0};
        for (int i = 0; i < nAtoms; ++i) {
            double* v = solvAtomParams + kSolvSlots * static_cast<size_t>(i);
            const double radius = v[kSolvRadius];
            if (!(radius > 0.0)) continue;
            const double s = kFourPi * radius * radius;
            buildExposure(c, i, v[kSolvAreaFactor], s, list);
            double fraction;
            if (cheap) {
                fraction = exposureProduct(list);
            } else {
                double r = radius;  // the area routine may enlarge its copy
                fraction = static_cast<double>(sphereExposedArea(list.rec.data(), list.size(), kEntryWidth,
                                                                 list.radius.data(), r, origin)) *
                           kInvFourPi;
            }
            const double area = fraction * s;
            const double sigma = surfaceTension(solvAtomParams, element, nAtoms, i, list);
            if (!cheap && v[kSolvCharge] != 0.0) {
                if (!bornFilled) {
                    rho.resize(static_cast<size_t>(nAtoms));
                    for (int k = 0; k < nAtoms; ++k) rho[k] = bornBaseRadius(ff, solvAtomParams, k);
                    bornFilled = true;
                }
                v[kSolvBornRadius] = calcBornRadius(nAtoms, coords, rho.data(), i + 1);
            }
            sum += sigma * area;
            if (g || hess) addDerivatives(i, sigma, area, s, !cheap, list, g, hess);
        }
        if (bornFilled) sum += polarisationEnergy(nAtoms, coords, solvAtomParams, element);
    }
    if (energy) *energy = sum;
}

}  // namespace zq::energy
