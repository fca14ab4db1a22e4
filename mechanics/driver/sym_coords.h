// Symmetry-adapted (reduced) coordinates of a minimisation and the role of every atom in them.
#pragma once

#include <cstdint>

struct MmForceField;

namespace zq::driver {

// Atom roles of the per-atom coordinate map (atomCoordClass: code, first, second).
enum SymAtomCode : int32_t {
    kSymFrozen = 0,
    kSymFree = 1,
    kSymTerminal = 2,
    kSymRigid = 3,
    kSymUnique = 5,
    kSymImage = 6,
    kSymPlacedDummy = 8,
};

// Kinds of the reduced-coordinate entries (coordClass: kind, atom, link) besides terminal atoms, whose
// kind is -1 - neighbour. Rigid-group atoms take the record's rigid-group class.
enum SymEntryKind : int32_t {
    kEntryFree = 0,
    kEntryUnique = 5,
    kEntryImage = 6,
    kEntryPlacedDummy = 8,
    kEntryFrozen = 9,
    kEntryRigid = 3,
};

// Site kinds of a symmetry-unique atom (frozenAxes bits 16 × kind).
enum SymSiteKind : int { kSitePoint = 1, kSiteAxis = 2, kSitePlane = 3 };

enum : int { kSymCoordsOk = 0, kSymCoordsNoMemory = 12 };

// Fills the coordinate map, the reduced-coordinate list and the symmetry arrays of the record, then
// rewrites coords (3 per atom in) as the packed reduced vector. *dof receives the internal degrees of
// freedom. 0, or 12 when the symmetry arrays cannot be had.
[[nodiscard]] int setupSymmCoords(MmForceField* ff, double* coords, int* dof);

}  // namespace zq::driver
