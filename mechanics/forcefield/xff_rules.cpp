// Parameter rules of the generic X force field, the X bond table and the default input types.
#include "mechanics/forcefield/xff_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mechanics/forcefield/ff_setups.h"

namespace zq::forcefield {

namespace {

// Single-bond lengths (Å) between period rows 1 to 6.
constexpr double kRowBondLength[6][6] = {{0.75, 1.0, 1.4, 1.6, 1.7, 1.8}, {1.0, 1.5, 1.8, 2.1, 2.1, 2.2},
                                         {1.4, 1.8, 2.0, 2.3, 2.4, 2.5},  {1.6, 2.1, 2.3, 2.5, 2.6, 2.7},
                                         {1.7, 2.1, 2.4, 2.6, 2.6, 2.7},  {1.8, 2.2, 2.5, 2.7, 2.7, 2.8}};

// By connection value 0 to 5: none, single, double, triple, quadruple, aromatic.
constexpr double kLengthFactor[6] = {0.0, 1.0, 0.87, 0.78, 0.73, 0.91};
// Shares its index with kLengthFactor. Entry 0 is zero in both, so a connection value of 0 gives
// neither length nor force; a double bond gets 640 * 2.0 = 1280 kcal/mol/Å².
constexpr double kForceFactor[6] = {0.0, 1.0, 2.0, 2.2, 2.25, 2.25};

constexpr double kXBondK = 640.0;        // kcal/mol/Å², single bond
constexpr double kXLonePairK = 128.0;    // kcal/mol/Å², lone-pair link
constexpr double kXVdwEps = 0.12;        // kcal/mol
constexpr double kXDummyRStar = 10.0;    // Å
constexpr double kXTrigonalOop = 480.0;  // kcal/mol/Å²

// Torsion folds by the classes of the two middle atoms (1 to 7); negative entries fold by their size.
constexpr int kFold[7][7] = {{0, 0, 0, 0, 0, 0, 0},  {0, 1, 1, 1, 1, 1, 1},  {0, 1, -2, -2, -2, -2, -2},
                             {0, 1, -2, 3, 3, 4, 4}, {0, 1, -2, 3, 3, 4, 4}, {0, 1, -2, 4, 4, 4, 4},
                             {0, 1, -2, 4, 4, 4, 4}};

// Each row is {atomic number, SYBYL type}. No atomic number occurs twice, so the order of the rows
// has no effect on the search in sybylDefaultType.
constexpr int kSybylDefault[][2] = {{1, 13},  {3, 24},  {6, 1},   {7, 5},   {8, 8},   {9, 16},
                                    {11, 21}, {13, 25}, {14, 27}, {15, 12}, {16, 10}, {17, 15},
                                    {19, 22}, {20, 23}, {35, 14}, {53, 17}};

double distance(const double* coords, int a, int b) {
    const double* p = coords + 3 * static_cast<size_t>(a);
    const double* q = coords + 3 * static_cast<size_t>(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

}  // namespace

int xPeriodRow(int z) {
    if (z <= 2) return 1;
    if (z <= 10) return 2;
    if (z <= 18) return 3;
    if (z <= 36) return 4;
    if (z <= 54) return 5;
    return 6;
}

double xBondTableEntry(const double* table, int a, int b) {
    a = std::clamp(a, 1, kXBondTableSize);
    b = std::clamp(b, 1, kXBondTableSize);
    // Row-major with 1-based elements, the same layout that fillXBondTable writes. Carbon with
    // hydrogen reads cell 5 * kXBondTableSize + 0.
    return table[static_cast<size_t>(a - 1) * kXBondTableSize + static_cast<size_t>(b - 1)];
}

void getXBondParams(int atomI, int atomJ, const int32_t* element, int classI, int classJ, int bondValue,
                    const double* coords, const double* xBondTable, double& r0, double& k) {
    const int i = atomI - 1, j = atomJ - 1;
    const int ei = element[i], ej = element[j];
    // Ligand points, and atoms without element that the tables do not cover, keep their current length.
    if (classI == 7 || classJ == 7 || ei <= 0 || ej <= 0) {
        r0 = coords ? distance(coords, i, j) : 0.0;
        // A negative connection value selects the weaker lone-pair constant only in this branch.
        // Between two ordinary atoms it counts as a single bond below.
        k = bondValue < 0 ? kXLonePairK : kXBondK;
        return;
    }
    // Connection values outside the table are taken as single bonds.
    const int v = (bondValue < 0 || bondValue > 5) ? 1 : bondValue;
    // A carbon-carbon double bond has both atoms in row 2, so r0 = 1.5 * 0.87 = 1.305 Å, shorter
    // than the 1.5 Å of the single bond.
    r0 = xBondTableEntry(xBondTable, ei, ej) * kLengthFactor[v];
    k = kXBondK * kForceFactor[v];
}

void getXVdwPair(int elementA, int elementB, int dummyA, int dummyB, double& rStar, double& eps) {
    // The zero depth is what removes the interaction; the 10 Å radius is a fixed filler that does
    // not depend on the elements.
    if (dummyA == kXVdwDummyMark || dummyB == kXVdwDummyMark) {
        rStar = kXDummyRStar;
        eps = 0.0;
        return;
    }
    rStar = xElementRadius(elementA) + xElementRadius(elementB);
    eps = kXVdwEps;
}

// The elements are not used: the result follows from the classes, the current angle and the flags.
// The current angle matters only for centres of class 5, 7 and 50, where the class alone does not
// settle the geometry.
void getXAngleParams(int, int, int, int classI, int classJ, int classK, double theta, double& theta0,
                     double& k, uint32_t molFlags) {
    // A negative k means that no case has chosen a constant yet. Cases that set their own value
    // keep it, and the others receive the class default after the switch.
    k = -1.0;  // unset
    // The force is zero but theta0 is not, so xAnglesAndOop still stores the term. Its end atoms
    // are therefore still removed from the 1-4 pairs by cleanPairs14.
    if (classI == 50 || classK == 50) {
        theta0 = 180.0;
        k = 0.0;
        return;
    }
    switch (classJ) {
        case 2:
            theta0 = 180.0;
            break;
        case 3:
            theta0 = 120.0;
            break;
        case 4:
            theta0 = 109.471;
            break;
        case 5:
            // Class 5 centres mix linear, right and 120 degree angles, so the nearest kind is read
            // from the current geometry: 172 becomes 180, 95 becomes 90 and 110 becomes 120.
            // Angles below 80 also become 120.
            theta0 = theta >= 170.0 ? 180.0 : (theta >= 80.0 && theta < 100.0) ? 90.0 : 120.0;
            break;
        case 6:
            theta0 = theta >= 170.0 ? 180.0 : 90.0;
            break;
        case 7:
            // The present angle becomes its own reference. Without coordinates theta is 0, and the
            // caller then leaves the term out.
            theta0 = theta;
            k = 0.16;
            break;
        case 50:
            if (molFlags & kMmMaintainD0) {
                if (theta <= 170.0) {
                    theta0 = theta;
                    k = 0.12;
                } else {
                    theta0 = 180.0;
                    k = 0.24;
                }
            } else {
                theta0 = 60.0;
                k = 0.0;
                return;
            }
            break;
        default:
            theta0 = 60.0;
            k = 0.005;
            break;
    }
    if (k < 0.0) {
        // Classes 2 to 4 start at 0.02 and classes 5 and 6 at 0.05. A linear reference raises
        // either to 0.08, so a class 2 centre ends at 0.08 and a class 6 centre at 90 degrees
        // stays at 0.05.
        k = classJ < 5 ? 0.02 : (classJ <= 6 ? 0.05 : 0.005);
        if (theta0 == 180.0 && k < 0.08) k = 0.08;
    }
}

double getXOopParam(int elementI, int elementCentre, int elementK, int elementL, int classCentre) {
    const bool allElements = elementI > 0 && elementCentre > 0 && elementK > 0 && elementL > 0;
    // Zero tells xAnglesAndOop to write no term, so only class 3 centres with four real elements
    // are held planar.
    return (allElements && classCentre == 3) ? kXTrigonalOop : 0.0;
}

void getXTorsionParams(int a, int b, int c, int d, double angleJ, double angleK, int bondValue, int& fold,
                       double& barrier) {
    const auto special = [](int cls) { return cls == 7 || cls == 50; };
    // Near 180 degrees three of the atoms are almost in line and the torsion angle loses its
    // meaning. The zero barrier makes xTorsions skip the term.
    if (special(a) || special(b) || special(c) || special(d) || angleJ > 175.0 || angleK > 175.0) {
        fold = 3;
        barrier = 0.0;
        return;
    }
    // Shifts the classes to the rows of kFold: class 6 uses row 7, and class 5 uses row 6 when its
    // reference angle is about 90 degrees, otherwise row 5. The real classes 7 and 50 have already
    // returned above, so the shifted 7 cannot be confused with them.
    const auto middle = [](int cls, double angle) {
        if (cls == 6) return 7;
        if (cls == 5 && angle > 85.0 && angle < 95.0) return 6;
        return cls;
    };
    b = middle(b, angleJ);
    c = middle(c, angleK);
    // Middle atoms without class (no SYBYL type, no hint) fold like tetrahedral ones.
    if (b > 7 || c > 7 || b < 1 || c < 1)
        fold = 3;
    else
        fold = std::abs(kFold[c - 1][b - 1]);
    // The shift above never produces or removes a 3, so this test still sees the original class.
    // Two class 3 atoms get 8.0 even over a single bond, and a connection value of 0 also counts
    // as not single.
    barrier = ((b == 3 && c == 3) || bondValue != 1) ? 8.0 : 0.2;
}

int sybylDefaultType(int z) {
    if (z == 0) return 0;
    for (const auto& row : kSybylDefault)
        if (row[0] == z) return row[1];
    return 32;
}

// The table must have room for kXBondTableSize squared entries. The row lengths are symmetric, so
// either order of two elements reads the same length.
void fillXBondTable(double* table) {
    if (!table) return;
    for (int a = 1; a <= kXBondTableSize; ++a)
        for (int b = 1; b <= kXBondTableSize; ++b)
            table[static_cast<size_t>(a - 1) * kXBondTableSize + static_cast<size_t>(b - 1)] =
                kRowBondLength[xPeriodRow(a) - 1][xPeriodRow(b) - 1];
}

void fillMissingInputTypes(int nAtoms, int32_t* inputTypes, const int32_t* element, int sybylMode) {
    if (!inputTypes || !element || nAtoms <= 0) return;
    if (std::none_of(inputTypes, inputTypes + nAtoms, [](int32_t t) { return t == 0; })) return;
    for (int i = 0; i < nAtoms; ++i) {
        if (inputTypes[i] != 0) continue;
        // In mode 1 an atom of element 0 receives type 0 again and so stays untyped. In the other
        // modes -1 marks each gap.
        inputTypes[i] = sybylMode == 1 ? sybylDefaultType(element[i]) : -1;
    }
}

}  // namespace zq::forcefield
