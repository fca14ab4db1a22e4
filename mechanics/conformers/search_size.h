// How big a conformer search is, which method it takes, and the planar bonds it holds.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Search method codes (searchType).
enum ConfSearchMethod : int {
    kConfAutomatic = 1,
    kConfSystematic = 2,
    kConfMonteCarlo = 3,
    kConfProfile = 4,
    kConfFfTest = 5,
    kConfReread = 6,
    kConfRotateTest = 7,
};

// Above this many combinations a search without sampling is refused; the size bound of larger selections.
constexpr int kMaxConfsExamined = 100000;

// Mode 2: the number of systematic combinations (the product of the folds of every ring flip and rotatable
// bond, doubled per out-of-plane flip). Other modes: the square of the summed folds, 100000 above a sum of
// 316.
double countConformers(const MmMolecule* mol, int mode);
// As countConformers, but for a mode other than 2 the number of conformers asked for when one is.
double countConformersRequested(const MmMolecule* mol, int mode);
// Systematic when the combinations stay within the size bound (equality included), else Monte-Carlo.
int chooseConfMethod(const MmMolecule* mol);
// Fills fixedDihedrals with the multiple bonds and amide C-N bonds that are not rotated, each held at 0 or
// 180 degrees as it stands; bonds within 45 degrees of neither are left free. Fields unchanged when none.
void findFixedDihedrals(MmMolecule* mol);

}  // namespace zq::conformers
