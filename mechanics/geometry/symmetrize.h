// Orbits of equivalent atoms, symmetry-keeping degrees of freedom, exactly symmetric coordinates and the
// printed group symbol.
#pragma once

#include "mechanics/geometry/sym_ops.h"

namespace zq::geometry {

// Error codes of NumDOF.
enum NumDofError : int {
    kNumDofOk = 0,
    kNumDofBadOrbit = 15,      // an orbit without a member ("Inexplicable error")
    kNumDofUnknownLabel = 16,  // a label outside the table ("not yet coded")
};

// Orbits of the atoms under the nOps operations of the map, one unique atom (1-based number, lowest of its
// orbit) each into uniqueAtoms (room for nAtoms), and the number of internal degrees of freedom that keep the
// symmetry. Every map entry must be a valid atom (findPointGroup has removed the operations that lose atoms).
// On an error the degrees of freedom are left as they were. Returns a NumDofError.
int NumDOF(int nAtoms, int nOps, const PointGroupLabel& label, int order, int& dof, int& nUnique,
           int* uniqueAtoms, const EquivalenceMap& map);

// Makes the coordinates exactly symmetric: components below tolerance/2 become 0, nearly equal magnitudes
// become equal, each orbit takes as representative its member with the most zero components, and the orbit
// is rebuilt from it (image j of operation k at Okᵀ·p). The representative is first projected onto the
// points its own site operations fix, so that every operation maps the result onto itself.
void cleanSymmCoords(int nAtoms, int nUnique, int* uniqueAtoms, int nOps, const EquivalenceMap& map,
                     const SymmetryOpList& ops, double* coords, double tolerance);

// The rebuild alone: every orbit from its listed representative, as is.
void expandUniqueAtoms(int nAtoms, int nUnique, const int* uniqueAtoms, int nOps, const EquivalenceMap& map,
                       const SymmetryOpList& ops, double* coords);

// NumDOF and cleanSymmCoords in the standard orientation, then operations (Mᵀ·Ok·M) and coordinates (Mᵀ·x)
// back into the input frame of the orientation matrix M. NumDOF's error is not passed on.
void finishPointGroup(int nAtoms, double* coords, const double* orient, int nOps, SymmetryOpList& ops,
                      const PointGroupLabel& label, int order, int& nUnique, int& dof, double tolerance,
                      const EquivalenceMap& map, int* uniqueAtoms);

// The printed group symbol in place: "S2N" n -> S(2n), the order in place of the family's N ("CNV" 3 -> C3v,
// two digits from 10 on: "CNV" 12 -> C12), "CS " -> Cs, "TD " -> Td, "DIH" -> Dih, ... Returns the
// lower-cased third character.
char normPointGroupLabel(PointGroupLabel& label, int order);
char normPointGroup(PointGroupLabel& label, int order);
// normPointGroup only when status is 0 or 3.
void normPointGroupIfOk(PointGroupLabel& label, int order, int status);

}  // namespace zq::geometry
