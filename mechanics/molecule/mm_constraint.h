// One constraint record of a molecule: its kind, atoms, target and the constraint code's work values.
#pragma once

#include <cstdint>
#include <string>

// One constraint. Atoms are 1-based, 0 = not used.
struct MmConstraint {
    int32_t kind = 0;  // 1 length, 2 angle, 3 dihedral, 4 planarity, 6/7 NOE, 8/9 plane dihedral
    int32_t atoms[4] = {0, 0, 0, 0};
    int32_t word = 0;
    double target = 0.0;  // Å or degrees
    double violationMark = 0.0;
    double startValue = 0.0, endValue = 0.0;
    int32_t steps = 0;
    double work[4] = {0.0, 0.0, 0.0, 0.0};  // the constraint code's
    // Terminal atoms equivalent to the first and to the second atom (0-based), filled for altConstraints.
    int32_t equivCount[2] = {0, 0};
    int32_t equivAtoms[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
};

namespace zq::molecule {

// The kind a constraint means: one of 0 or below is taken from the atoms it names (a fourth: dihedral, a
// third: angle, else distance).
int meantConstraintKind(int kind, const int32_t (&atoms)[4]);

// Why a constraint of this kind (0 or below: taken from the atoms) cannot be made on these atoms (1-based,
// 0 none), or empty: a kind beyond the known ones, an atom the kind needs left as 0, an atom after a 0, or
// one atom named twice. A plane dihedral needs three; its fourth, when given, makes the term.
std::string constraintAtomFault(int kind, const int32_t (&atoms)[4]);

}  // namespace zq::molecule
