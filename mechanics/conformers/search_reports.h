// Text reports of a conformer search: the start summary, the torsion list of the flips and the
// two-character conformation codes.
#pragma once

#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

// Flag bits of a flip torsion.
enum FlipTorsionBits : int {
    kTorsionGroupFirst = 0x1,  // bits 1 and 2: ring-flip group position (1 first, 2 inner, 3 closing)
    kTorsionGroupInner = 0x2,
    kTorsionGroupMask = 0x3,
    kTorsionOutOfPlane = 0x1000,  // the whole word: an out-of-plane inversion
    kTorsionRepeated = 0x2000,    // a ring bond already listed by an earlier ring torsion
};

// One flip of a search as a dihedral a-b-c-d (0-based) about the flipped bond b-c.
struct FlipTorsion {
    int flags = 0;
    int a = -1, b = -1, c = -1, d = -1;
};

// Two-character code of a dihedral in degrees ("t ", "g+", "c-", ...; "t?" outside +-180.5, "??" for a
// non-number).
const char* dihedralCode(double degrees);

// The torsions of the selection: every bond of each ring-flip path, one per rotatable bond, one per
// out-of-plane flip. With listing, the bond list is printed.
std::vector<FlipTorsion> buildFlipTorsionList(MmMolecule* mol, bool listing);
// The conformation code of coords: two characters per shown torsion, "? " per bias centre, then the codes
// of the held dihedrals.
std::string buildConformationCode(const MmMolecule* mol, const std::vector<FlipTorsion>& torsions,
                                  const double* coords);
// The start summary (print level 2 and above) and the rule-set line (1 and above); returns the torsion list,
// listing it when the summary was printed. windowSize above 0 adds the step lines.
std::vector<FlipTorsion> printSearchSummary(MmMolecule* mol, int windowSize);
