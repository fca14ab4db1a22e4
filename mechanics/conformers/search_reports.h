// Text reports of a conformer search: the start summary, the torsion list of the flips and the
// two-character conformation codes.
#pragma once

#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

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
// The code of a dihedral in radians: "+" or "-" by its sign when flags has kTorsionOutOfPlane, else that of
// dihedralCode for the angle brought into -180..180 degrees; "??" for a non-number.
const char* dihedralShortCode(double radians, int flags);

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

// Run results named in the table's remark column, beyond those of the runs and the list.
enum ConfReportResult : int {
    kConfSkipped = -6,
    kConfRingStrain = -8,
    kConfStrained = -5,
    kConfSameMinimum = -34,
};

// One conformer table line for conformer index (shown as index + 1), with the header when due; temperature
// above 0 adds the Monte-Carlo columns; reference coordinates (or null) give the goal line of a rejected
// conformer at print level 2. extraFormat (or null) is printed with extraValue.
void printConformerLine(MmMolecule* mol, const MmConfList* list, int index, double temperature,
                        double acceptance, int result, bool accepted,
                        const std::vector<FlipTorsion>& torsions, const double* reference,
                        const char* extraFormat, double extraValue);
// A table line, or at print level 0 beyond 99 examined the suppression note and a progress line per 100.
void reportSearchStep(MmMolecule* mol, const MmConfList* list, int number, int examined, int found,
                      int result, const double* reference, const std::vector<FlipTorsion>& torsions,
                      const char* extraFormat, double extraValue);

}  // namespace zq::conformers

namespace zq::conformers::testing {
// Forgets that the table header was printed (tests).
void resetTableHeader();
}  // namespace zq::conformers::testing
