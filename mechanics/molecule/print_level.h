// The run's print level (PRINTLEV=, 0 to 7): kept once, in bits 0-2 of the molecule's flags word, read
// through mmPrintLevel and set through setMmPrintLevel only. A force-field record reads the copy of the flags
// it takes at each run's set-up (molFlags), so the level it prints at is the one its run started with.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

inline int mmPrintLevel(uint32_t flags) {
    return static_cast<int>(flags & kMmPrintLevelMask);
}
inline int mmPrintLevel(const MmMolecule* mol) {
    return mol ? mmPrintLevel(mol->flags) : 0;
}
inline int mmPrintLevel(const MmForceField* ff) {
    return ff ? mmPrintLevel(ff->molFlags) : 0;
}

// Levels outside 0..7 keep their low three bits, as the flags word always did.
inline void setMmPrintLevel(uint32_t& flags, int level) {
    flags = (flags & ~static_cast<uint32_t>(kMmPrintLevelMask)) |
            (static_cast<uint32_t>(level) & static_cast<uint32_t>(kMmPrintLevelMask));
}
inline void setMmPrintLevel(MmMolecule* mol, int level) {
    setMmPrintLevel(mol->flags, level);
}

}  // namespace zq::molecule
