// The energy-profile grid: point numbers of index sets, the extremum search with its report and reference
// point, and the five-point difference kernel of the force-field fit.
#include "mechanics/dynamics/profile_grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/messages.h"

namespace zq::dynamics {

// The code treats a flat energy array as a grid of any number of coordinates and finds a point's
// neighbours by turning zero-based index sets into point numbers, the first index varying fastest.
// Both the search and the fit ask for the reflected numbering, so the energies passed to them must
// be stored in that walk order. findProfileExtrema compares points with their neighbours one step
// away and writes one index set to reference; fitProfileDerivatives takes an index set of the same
// form as its centre. Nothing is kept between calls.
int profileLinearIndex(int count, const int* points, const int* indices, bool reflected) {
    int number = 0;
    int weight = 1;
    for (int k = 0; k < count; ++k) {
        int index = indices[k];
        // With points {3, 2} the indices (0, 1) have an odd later index, so 0 becomes 2 and the
        // number is 2 + 3 * 1 = 5. The walk thus goes from (2, 0) at 2 to (2, 1) at 3, changing
        // one index by one.
        if (reflected && k + 1 < count) {
            int odd = 0;
            for (int later = k + 1; later < count; ++later) odd += indices[later] & 1;
            if (odd & 1) index = points[k] - 1 - index;
        }
        number += weight * index;
        weight *= points[k];
    }
    return number;
}

namespace {

void printIndices(const std::vector<int>& at, const char* format) {
    printMsg("  [");
    for (int i : at) printMsg(format, i + 1);
    printMsg(" ]");
}

void printPosition(const std::vector<int>& at) {
    if (at.size() == 1) {
        printMsg("  Step %d", at[0] + 1);
    } else {
        printIndices(at, " %d");
    }
    printMsg("\n");
}

}  // namespace

bool findProfileExtrema(int count, const int* points, const std::vector<double>& energies, bool print,
                        double unitFactor, ProfileExtrema* found, int* reference) {
    long total = 1;
    // Clamping at 0 keeps two negative counts from multiplying into a positive total.
    for (int k = 0; k < count; ++k) total *= std::max(points[k], 0);
    if (count < 1 || total < 1 || static_cast<long>(energies.size()) < total) return false;

    ProfileExtrema f;
    std::vector<int> at(count, 0);
    f.lowest = f.highest = energies[0];
    f.lowestAt = f.highestAt = at;
    for (long point = 0; point < total; ++point) {
        const double e = energies[profileLinearIndex(count, points, at.data(), true)];
        // A computed point starts as both kinds and its neighbours rule kinds out; an equal
        // neighbour rules out only the minimum.
        bool minimum = profileEnergyComputed(e), maximum = minimum, edge = false;
        for (int k = 0; k < count; ++k) {
            // An edge point can still become the lowest or highest, but it is neither counted nor
            // printed as a local extremum. A coordinate with one or two points makes every point
            // an edge.
            edge = edge || at[k] == 0 || at[k] == points[k] - 1;
            for (int step : {-1, 1}) {
                const int i = at[k] + step;
                if (i < 0 || i >= points[k]) continue;
                std::vector<int> near = at;
                near[k] = i;
                const double n = energies[profileLinearIndex(count, points, near.data(), true)];
                if (!profileEnergyComputed(n)) continue;
                if (n > e) maximum = false;
                if (n <= e) minimum = false;
            }
        }
        if (minimum && !edge) ++f.interiorMinima;
        if (minimum && e < f.lowest) {
            f.lowest = e;
            f.lowestAt = at;
        }
        if (maximum && !edge) ++f.interiorMaxima;
        if (maximum && e > f.highest) {
            f.highest = e;
            f.highestAt = at;
        }
        if (print && !edge && (minimum || maximum)) {
            printMsg(minimum ? " Found a local minima E  = %16.8f " : " Found a local maxima E  = %16.8f ",
                     e * unitFactor);
            if (count == 1) {
                printMsg("  Step %d", at[0] + 1);
            } else {
                printIndices(at, " %2d");
            }
            printMsg("\n");
        }
        // The visit runs in plain index order: with points {3, 2}, (2, 0) wraps to (0, 1).
        for (int k = 0; k < count && ++at[k] == points[k]; ++k) at[k] = 0;  // odometer, first fastest
    }

    if (print) {
        if (f.interiorMinima + f.interiorMaxima > 2) printMsg("\n");
        if (f.interiorMinima > 1) {
            printMsg(" Found global minima at  = %16.8f ", f.lowest * unitFactor);
            printPosition(f.lowestAt);
        }
        if (f.interiorMaxima > 1) {
            printMsg(" Found global maxima at  = %16.8f ", f.highest * unitFactor);
            printPosition(f.highestAt);
        }
        if (f.interiorMinima + f.interiorMaxima == 0) {
            printMsg(" No extrema found in range\n");
            printMsg(" Lowest energy found at  = %16.8f ", f.lowest * unitFactor);
            printIndices(f.lowestAt, " %d");
            printMsg("\n Highest energy found at = %16.8f ", f.highest * unitFactor);
            printIndices(f.highestAt, " %d");
            printMsg("\n");
        }
    }
    // The reference to chosen points into f, so the copy must come before f is moved out.
    const std::vector<int>& chosen = f.interiorMinima > 0 ? f.lowestAt : f.highestAt;
    std::copy(chosen.begin(), chosen.end(), reference);
    if (found) *found = std::move(f);
    return true;
}

namespace {

// Decimal digits lost to a relative size: max(-log10|z|, 1).
double lost(double z) {
    return std::max(-std::log10(std::fabs(z)), 1.0);
}

double relative(double x, double y) {
    return (x - y) / ((std::fabs(x) + std::fabs(y)) / 2);
}

// The signed sum sets this apart from relative: for 3 and -1 it gives 4, where relative gives 2.
double quotient(double x, double y) {
    return (x - y) / ((x + y) / 2);
}

}  // namespace

int fitProfileDerivatives(const double* energies, int count, const int* points, const int* centre,
                          int coordinate, double r0, double delta, double unitConstant, double scale,
                          double* five, double* natural, double* fitted, double* digits) {
    const int c = centre[coordinate];
    // An edge minimum (possible under IGNORE_WARN) has no two points on each side.
    if (c - 2 < 0 || c + 2 >= points[coordinate]) return 1;
    std::vector<int> at(centre, centre + count);
    double e[5];
    for (int s = -2; s <= 2; ++s) {
        at[coordinate] = c + s;
        e[s + 2] = energies[profileLinearIndex(count, points, at.data(), true)] * scale;
    }
    const double dmm = (e[1] - e[0]) / delta, dm = (e[2] - e[1]) / delta;
    const double dp = (e[3] - e[2]) / delta, dpp = (e[4] - e[3]) / delta;
    const double d1 = (dp + dm) / 2;
    const double d2 = (dp - dm) / delta;
    // Second differences centred one step above and one step below the centre. For E = x^4 about 0
    // with delta 1, both are 14 and d2 is 2, so d4 = 14 - 4 + 14 = 24.
    const double sp = (dpp - dp) / delta, sm = (dm - dmm) / delta;
    const double d3 = (sp - sm) / (2 * delta);
    const double d4 = (sp - 2 * d2 + sm) / (delta * delta);

    // These match E = unitConstant * kb * x^2 * (1 + cs * x + a * cs^2 * x^2), differentiated at x
    // = 0.
    const double kb = d2 / (2 * unitConstant);
    const double cs = d3 / (6 * unitConstant * kb);
    // Dividing by cs squared needs |cs| of at least 1e-8; below that a is set to 0.
    const double a = cs * cs >= 1e-16 ? d4 / (24 * unitConstant * kb * cs * cs) : 0.0;

    // Estimates start from 12 digits: a mean relative difference of 1e-6 between neighbouring
    // energies leaves 6.
    const double p1 = 12 - lost((std::fabs(relative(e[3], e[2])) + std::fabs(relative(e[2], e[1]))) / 2);
    const double edge = (dp + dmm) / 2;
    const double m = -edge / ((dp - edge) / delta);
    const double p0 = 12 - lost(m / (delta + r0));
    const double p2 = p1 - (12 - p0) - lost(quotient(dpp, dp));
    const double p3 = p2 - lost((std::fabs(quotient(sp, d2)) + std::fabs(quotient(d2, sm))) / 2);
    const double r = (sp - 2 * d2 + sm) / ((sp - sm) / 2);
    // A ratio that is not positive costs one digit, the least that lost returns.
    const double p4 = p3 - lost(r > 0 ? r : 1);

    // Outputs are written only here, after the stencil check, and each needs room for five values.
    std::copy(e, e + 5, five);
    const double derivatives[5] = {r0, d1, d2, d3, d4};
    const double values[5] = {r0, d1 / unitConstant, kb, cs, a};
    const double estimates[5] = {p0, p1, p2, p3, p4};
    std::copy(derivatives, derivatives + 5, natural);
    std::copy(values, values + 5, fitted);
    std::copy(estimates, estimates + 5, digits);
    return 0;
}

}  // namespace zq::dynamics
