// Property-formula functions that name atoms: labels, per-atom charges, angles and dihedrals.
#include <cstring>

#include "mechanics/geometry/rotations.h"
#include "mechanics/properties/prop_formula.h"
#include "runtime/prop_list.h"

namespace zq::properties {

namespace {

constexpr size_t kLabelCompared = 8;  // a name of this length matches any label that begins with it

}  // namespace

// Returns the zero-based index of the first atom whose label matches, letter case included, or -1.
// Labels lie in fixed-width fields and need no terminator, so each one's length is counted first,
// up to a blank, a NUL or the full width.
int PropFormula::findAtomByLabel(std::string_view name) const {
    if (atomCount <= 0 || !atomLabels || atomLabelWidth <= 0 || name.size() > kLabelCompared) return -1;
    const size_t width = static_cast<size_t>(atomLabelWidth);
    for (int i = 0; i < atomCount; ++i) {
        const char* label = atomLabels + static_cast<size_t>(i) * width;
        size_t length = 0;
        while (length < width && label[length] != '\0' && label[length] != ' ') ++length;
        // Shorter names need the exact length, so C1 finds C1 but not C10; a name of eight
        // characters only needs a label at least that long.
        const bool sameLength =
            name.size() == kLabelCompared ? length >= kLabelCompared : length == name.size();
        if (sameLength && std::memcmp(label, name.data(), name.size()) == 0) return i;
    }
    return -1;
}

// On success the pointer aims into coords, at the atom's three consecutive values; nothing is
// copied, so it is good only as long as that array is.
int PropFormula::readAtomPosition(const double** position) {
    std::string_view label;
    const int status = readName(&label);
    if (status != kFormulaOk) return status;
    const int atom = findAtomByLabel(label);
    if (atom < 0) return kFormulaNoLabel;
    *position = coords + 3 * static_cast<size_t>(atom);
    return kFormulaOk;
}

int PropFormula::readAtomList(int count, const double** positions) {
    int status = openParen();
    if (status != kFormulaOk) return status;
    for (int i = 0; i < count; ++i) {
        // Each label is looked up as soon as it is read, before the rest of the list is checked.
        status = readAtomPosition(&positions[i]);
        // The last label takes no comma. A text that stops right after a comma gives kFormulaEnded
        // here, before the next label is tried.
        if (status == kFormulaOk && i + 1 < count) {
            status = expect(',');
            if (status == kFormulaOk && atEnd()) status = kFormulaEnded;
        }
        if (status != kFormulaOk) return status;
    }
    return expect(')');
}

int PropFormula::evalAtomCharge(const char* record, double* value) {
    int status = openParen();
    if (status != kFormulaOk) return status;
    std::string_view label;
    status = readName(&label);
    if (status != kFormulaOk) return status;
    const int atom = findAtomByLabel(label);
    if (atom < 0) return kFormulaNoLabel;
    double charge = 0.0;
    // Record rows count from 1, hence atom + 1. Any fetch failure, a text cell included, is
    // reported as kFormulaPending.
    status = fetchCell(record, atom + 1, 1, &charge);
    if (status != kFormulaOk) return kFormulaPending;
    // The value is read before the closing parenthesis is checked.
    status = expect(')');
    if (status == kFormulaOk) *value = charge;
    return status;
}

int PropFormula::evalAngle(double* value) {
    const double* at[3];
    const int status = readAtomList(3, at);
    if (status != kFormulaOk) return status;
    *value = zq::geometry::getAngle(at[0], at[1], at[2]) * zq::geometry::kDegPerRad;
    return kFormulaOk;
}

int PropFormula::evalDihedral(bool to360, double* value) {
    const double* at[4];
    const int status = readAtomList(4, at);
    if (status != kFormulaOk) return status;
    double degrees = zq::geometry::getDihedral(at[0], at[1], at[2], at[3]) * zq::geometry::kDegPerRad;
    // Moves negative angles up by a full turn, so -60 becomes 300 while 0 and 180 stay as they
    // are.
    if (to360 && degrees < 0.0) degrees += 360.0;
    *value = degrees;
    return kFormulaOk;
}

}  // namespace zq::properties
