// The analysis of an energy profile: extrema, the reference point, and the force-field fit about the minimum
// with its cross terms and validation rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "mechanics/conformers/fragments.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/dynamics/profile_grid.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::molecule::activeSearchType;

namespace {

constexpr int kFfTestMethod = 5;

// fitForceField picks one of these by constraint kind, 1 to 3, and hands it to the derivative fit.
// kBondUnit also scales the cross term of two distances.
constexpr double kBondUnit = 71.96625, kAngleUnit = 0.021922, kTorsionUnit = 1.0;
constexpr double kAngleStretchUnit = 2.5120860912795164;

// Fields are padded to a fixed width so that the table's columns line up. A kind other than 1 or 2
// is read as a torsion with four atoms, so fitForceField turns away kinds outside 1 to 3 before
// calling. The strings returned by lab live until the end of each snprintf statement, which keeps
// their c_str pointers valid.
std::string fitLabel(const MmMolecule* mol, const MmConstraint& c) {
    char text[96];
    auto lab = [&](int k) { return profileAtomLabel(mol, c.atoms[k]); };
    if (c.kind == 1)
        std::snprintf(text, sizeof text, "%-6s  %4s %4s ", "BOND", lab(0).c_str(), lab(1).c_str());
    else if (c.kind == 2)
        std::snprintf(text, sizeof text, "%-6s  %4s %4s %4s ", "ANGLE", lab(0).c_str(), lab(1).c_str(),
                      lab(2).c_str());
    else
        std::snprintf(text, sizeof text, "%-6s  %4s %4s %4s %4s", "TORS", lab(0).c_str(), lab(1).c_str(),
                      lab(2).c_str(), lab(3).c_str());
    return text;
}

// A coupled pair of driven coordinates: two distances sharing an atom ("BOND-B", the shared atom in the
// middle) or a distance from an angle's centre to one of its ends ("ANG-ST", the angle's atoms). False for
// any other pair.
bool crossPair(const MmMolecule* mol, const MmConstraint& a, const MmConstraint& b, std::string& label,
               double& unitConstant) {
    char text[96];
    auto lab = [&](int atom) { return profileAtomLabel(mol, atom); };
    if (a.kind == 1 && b.kind == 1) {
        // Tries the four ways in which two distances can share an atom. A second atom in common
        // would make them the same distance, which is refused. Atoms 3-5 and 5-8 meet at i = 1, j
        // = 0 and are labelled 3 5 8.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                if (a.atoms[i] != b.atoms[j] || a.atoms[1 - i] == b.atoms[1 - j]) continue;
                std::snprintf(text, sizeof text, "%-6s  %4s %4s %4s ", "BOND-B", lab(a.atoms[1 - i]).c_str(),
                              lab(a.atoms[i]).c_str(), lab(b.atoms[1 - j]).c_str());
                label = text;
                unitConstant = kBondUnit;
                return true;
            }
        return false;
    }
    // Among kinds 1 to 3 only a distance with an angle adds up to 3.
    if (a.kind + b.kind != 3) return false;
    const MmConstraint& bond = a.kind == 1 ? a : b;
    const MmConstraint& angle = a.kind == 2 ? a : b;
    const int centre = angle.atoms[1];
    const bool joins =
        (bond.atoms[0] == centre && (bond.atoms[1] == angle.atoms[0] || bond.atoms[1] == angle.atoms[2])) ||
        (bond.atoms[1] == centre && (bond.atoms[0] == angle.atoms[0] || bond.atoms[0] == angle.atoms[2]));
    if (!joins) return false;
    std::snprintf(text, sizeof text, "%-6s  %4s %4s %4s ", "ANG-ST", lab(angle.atoms[0]).c_str(),
                  lab(angle.atoms[1]).c_str(), lab(angle.atoms[2]).c_str());
    label = text;
    unitConstant = kAngleStretchUnit;
    return true;
}

// Derivatives along one coordinate at the minimum moved by -1, 0 and +1 in another.
struct Shifted {
    // Indices 0 to 2 stand for the shifts -1 to +1; the digits are means over the three fits.
    double first[3] = {}, second[3] = {}, firstDigits = 0, secondDigits = 0;
};

// Repeats the fit along one coordinate with the centre one grid step lower, unmoved and one step
// higher in the other, so that the caller can take central differences. False when a shifted
// centre leaves the grid or a fit fails; out may then be partly filled and must not be used.
bool derivativesAcross(const ProfileGrid& grid, const std::vector<int>& minimum, int along, int across,
                       double r0, double delta, double unitConstant, Shifted& out) {
    std::vector<int> centre = minimum;
    for (int s = -1; s <= 1; ++s) {
        centre[static_cast<size_t>(across)] = minimum[static_cast<size_t>(across)] + s;
        if (centre[static_cast<size_t>(across)] < 0 ||
            centre[static_cast<size_t>(across)] >= grid.points[static_cast<size_t>(across)])
            return false;
        double five[5], natural[5], fitted[5], digits[5];
        if (fitProfileDerivatives(grid.energies.data(), grid.count, grid.points.data(), centre.data(), along,
                                  r0, delta, unitConstant, 1.0, five, natural, fitted, digits) != 0)
            return false;
        out.first[s + 1] = natural[1];
        out.second[s + 1] = natural[2];
        out.firstDigits += digits[1] / 3;
        out.secondDigits += digits[2] / 3;
    }
    return true;
}

// Leading digits that cancel when two values of relative change z are subtracted: 0.001 costs 3,
// and at least 1 is charged. Equal values give infinity, which printCrossTerms shows as 0 digits.
double lostDigits(double z) {
    return std::max(-std::log10(std::fabs(z)), 1.0);
}

// Difference over the mean magnitude: 1.1 and 0.9 give 0.2. Two zeros give NaN, which the caller's
// rounding has to catch.
double relativeChange(double x, double y) {
    return (x - y) / ((std::fabs(x) + std::fabs(y)) / 2);
}

// The cross terms of coordinate l with each earlier coordinate of a coupled pair.
void printCrossTerms(const MmMolecule* mol, const ProfileGrid& grid, const std::vector<int>& minimum, int l,
                     double unit) {
    const MmConstraint& cl = mol->dynConstraints[static_cast<size_t>(l)];
    for (int k = 0; k < l; ++k) {
        const MmConstraint& ck = mol->dynConstraints[static_cast<size_t>(k)];
        std::string label;
        double c1 = 0.0;
        if (!crossPair(mol, ck, cl, label, c1)) continue;
        const double dl = grid.spacing[static_cast<size_t>(l)], dk = grid.spacing[static_cast<size_t>(k)];
        Shifted alongL, alongK;
        const double r0l = (cl.steps / 2) * dl + cl.startValue, r0k = (ck.steps / 2) * dk + ck.startValue;
        if (!derivativesAcross(grid, minimum, l, k, r0l, dl, c1, alongL) ||
            !derivativesAcross(grid, minimum, k, l, r0k, dk, c1, alongK)) {
            printMsg("  %-28s no cross terms: the minimum is too near the grid edge\n", label.c_str());
            continue;
        }
        // Central differences over two grid steps. yx and yx2 are the same mixed second derivative
        // reached from either coordinate, and their mean is printed; xxy and xyy tell how the
        // curvature along one changes with the other. First derivatives of -2 and 3 at dk = 0.05
        // give 5/0.1 = 50.
        const double yx = (alongL.first[2] - alongL.first[0]) / (2 * dk);
        const double yx2 = (alongK.first[2] - alongK.first[0]) / (2 * dl);
        const double xxy = (alongL.second[2] - alongL.second[0]) / (2 * dk);
        const double xyy = (alongK.second[2] - alongK.second[0]) / (2 * dl);
        // The digits of each fit less those cancelled by its subtraction, averaged over the two
        // routes.
        const double yxDigits =
            ((alongL.firstDigits - lostDigits(relativeChange(alongL.first[2], alongL.first[0]))) +
             (alongK.firstDigits - lostDigits(relativeChange(alongK.first[2], alongK.first[0])))) /
            2;
        // The logarithm is negative for a relative change below 1, so the smaller the change, the
        // fewer digits remain, down to 0.
        const double xxyDigits = std::max(
            alongL.secondDigits + std::log10(std::fabs(relativeChange(alongL.second[2], alongL.second[0]))),
            0.0);
        const double xyyDigits = std::max(
            alongK.secondDigits + std::log10(std::fabs(relativeChange(alongK.second[2], alongK.second[0]))),
            0.0);
        // Equal or zero derivatives make the counts above infinite or NaN, for which lround has no
        // usable result.
        auto near = [](double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; };
        printMsg("  %-28s yx : %12s (%2d) %12s\n", label.c_str(),
                 fmtRealRing(4, unit * (yx + yx2) / (2 * c1)), near(yxDigits),
                 fmtRealRing(4, unit * (yx + yx2) / 2));
        printMsg("  %-28s xxy: %12s (%2d) %12s\n", label.c_str(), fmtRealRing(4, unit * xxy / (2 * yx)),
                 near(xxyDigits), fmtRealRing(4, unit * xxy));
        printMsg("  %-28s xyy: %12s (%2d) %12s\n", label.c_str(), fmtRealRing(4, unit * xyy / (2 * yx2)),
                 near(xyyDigits), fmtRealRing(4, unit * xyy));
        printMsg("\n");
    }
}

// The fit of every driven coordinate about the reference point (search method 5).
int fitForceField(MmMolecule* mol, const ProfileGrid& grid, const ProfileExtrema& found, const int* indices,
                  int print, double unit, const char* unitLabel, std::string& reason) {
    const int stride = 3 * mol->nAtoms;
    const std::vector<double> saved = mol->coords;
    const int centre = profileLinearIndex(grid.count, grid.points.data(), indices, true);
    // Geometries lie one after another with 3n reals per grid point, so the linear index times
    // stride is where one starts.
    const std::vector<double> referenceGeometry(
        grid.geometries.begin() + static_cast<size_t>(centre) * stride,
        grid.geometries.begin() + static_cast<size_t>(centre + 1) * stride);
    MmPropList* list = mol->propList.get();
    // The first validation pair is energy 0 at the reference geometry. Later rows are stored in
    // the same pairs of EDAT and COORDS.
    const double zeros[4] = {0, 0, 0, 0};
    setPropVector("PROFILE_FFFIT_EDAT", 4, zeros, list);
    setPropVector("PROFILE_FFFIT_COORDS", stride, referenceGeometry.data(), list);
    if (print) printMsg("\n");
    bool centred = true;
    // Central means index points/2, such as 5 of 11, because r0 below is worked out for the middle
    // of the grid.
    for (int l = 0; l < grid.count; ++l)
        centred =
            centred && found.lowestAt[static_cast<size_t>(l)] == grid.points[static_cast<size_t>(l)] / 2;
    if (!centred && print) printMsg("\n  !! ERROR: Minima not found at center in FF calculation.\n");
    if (found.interiorMinima >= 2 && print)
        printMsg("\n  !! ERROR: multiple minima found in FF calculation. \n");
    if (!centred || found.interiorMinima >= 2) {
        if (mol->flags2 & kMm2IgnoreWarn) {
            printMsg("  .... Problem ignored \n");
        } else {
            printMsg("  .... This error can be ignored with the IGNORE_WARN keyword\n");
            reason = " Inconsistent minima in FF calculation.";
            mol->coords = saved;
            return 1;
        }
    }
    printMsg("  %-28s %4s %12s %4s  %s/x^n/n! %s\n", "     Label", "term", "Natural   ", "digs", unitLabel,
             "+-kT/2");
    printMsg("  %-28s %4s %12s %4s  %s \n", "---------------------", "----", "----------", "----",
             "-------------");
    for (int l = 0; l < grid.count; ++l) {
        const MmConstraint& c = mol->dynConstraints[static_cast<size_t>(l)];
        if (c.kind < 1 || c.kind > 3) {
            reason = " Unexpected constraint type";
            mol->coords = saved;
            return 1;
        }
        const std::string label = fitLabel(mol, c);
        const double unitConstant = c.kind == 1 ? kBondUnit : c.kind == 2 ? kAngleUnit : kTorsionUnit;
        const double delta = grid.spacing[static_cast<size_t>(l)];
        // The halving is an integer division: 10 steps of 0.05 from 1.30 put the middle at 5·0.05
        // + 1.30 = 1.55.
        const double r0 = (c.steps / 2) * delta + c.startValue;
        double five[5], natural[5], fitted[5], digits[5];
        const bool fits =
            fitProfileDerivatives(grid.energies.data(), grid.count, grid.points.data(), found.lowestAt.data(),
                                  l, r0, delta, unitConstant, 1.0, five, natural, fitted, digits) == 0;
        // Off-grid stencils (a minimum at the edge, allowed by IGNORE_WARN) and a curvature that is not
        // positive give no force constant and no width.
        if (!fits || !(natural[2] > 0.0)) {
            printMsg("  %-28s no fit: %s\n", label.c_str(),
                     fits ? "the curvature at the minimum is not positive"
                          : "the minimum is too near the grid edge");
            continue;
        }
        // Sets the size of the displacements below: a curvature of 119 gives √(0.2975/119) = 0.05.
        const double sigma = std::sqrt(0.2975 / natural[2]);
        auto near = [](double v) { return static_cast<int>(std::lround(v)); };
        printMsg("  %-28s R0 : %12s (%2d) %12s +- %6.4f\n", label.c_str(), fmtRealRing(4, r0),
                 near(digits[0]), " ", sigma);
        printMsg("  %-28s K\" : %12s (%2d)     %12s\n", label.c_str(), fmtRealRing(4, fitted[2]),
                 near(digits[2]), fmtRealRing(4, unit * natural[2]));
        printMsg("  %-28s B ': %12s (%2d) K\"' %12s\n", label.c_str(), fmtRealRing(4, fitted[3]),
                 near(digits[3]), fmtRealRing(4, unit * natural[3]));
        printMsg("  %-28s a  : %12s (%2d) K\"\" %12s\n", label.c_str(), fmtRealRing(4, fitted[4]),
                 near(digits[4]), fmtRealRing(4, unit * natural[4]));
        printMsg("\n");
        // Both signs of each share are taken: a sigma of 0.05 gives ±0.0125, ±0.025 and ±0.075.
        for (double share : {0.25, 0.5, 1.5}) {
            for (double sign : {1.0, -1.0}) {
                const double dx = sign * share * sigma;
                // Starts again from the reference, or the displacements would add up. The
                // constraint is copied so that the shift works on its own record.
                mol->coords = referenceGeometry;
                MmConstraint record = c;
                shiftIntCoord(mol, &record, dx, c.kind, grid.moving[static_cast<size_t>(l)]);
                // Taylor series about the minimum, without a linear term as the slope there is
                // taken as zero. At dx = 0.025 a curvature of 119 contributes 0.037; the cubic
                // term changes sign with dx.
                const double predicted = natural[2] * dx * dx / 2 + natural[3] * dx * dx * dx / 6 +
                                         natural[4] * dx * dx * dx * dx / 24;
                // The first entry tells the rows apart: 0 for the reference, 1 for shifts below
                // sigma, 2 for those of 1.5 sigma. The predicted energy and the coordinate's index
                // follow.
                const double row[4] = {share < 1.0 ? 1.0 : 2.0, predicted, static_cast<double>(l), 0.0};
                setPropVector("PROFILE_FFFIT_EDAT", 4, row, list);
                setPropVector("PROFILE_FFFIT_COORDS", stride, mol->coords.data(), list);
            }
        }
        // Reached only when this coordinate's own fit succeeded; an earlier partner is still
        // paired with it even if that one's fit was skipped.
        printCrossTerms(mol, grid, found.lowestAt, l, unit);
    }
    mol->coords = saved;
    return 0;
}

}  // namespace

// Finds the extrema for every search type and goes on to the fit for one of them only. In the fit,
// indices selects the grid point that supplies the reference geometry, while the derivatives are
// taken about found.lowestAt.
int analyzeProfile(MmMolecule* mol, const ProfileGrid& grid, int* indices, int print, std::string& reason) {
    double unit = 1.0;
    char unitLabel[zq::molecule::kEnergyUnitLabelSize] = "(kcal/mol)";
    zq::molecule::getEnergyUnitLabel(mol->flags2, &unit, nullptr, nullptr, unitLabel);
    ProfileExtrema found;
    if (!findProfileExtrema(grid.count, grid.points.data(), grid.energies, print != 0, unit, &found,
                            indices)) {
        reason = " Profile energies do not fill the grid";
        return 1;
    }
    if (activeSearchType(mol) != kFfTestMethod) return 0;
    // fitForceField takes the raw pointer and writes its rows through it, so the list has to exist
    // before the call.
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    return fitForceField(mol, grid, found, indices, print, unit, unitLabel, reason);
}
