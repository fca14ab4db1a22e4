// Point-group search: symmetry elements, label and order, standard orientation, operations, and the
// tolerance-widening search for a higher approximate symmetry.
#pragma once

#include "mechanics/geometry/sym_ops.h"

namespace zq::geometry {

// Coordinates are N points of three reals; classes are N integers (element numbers for the optimisation
// driver): atoms map onto each other only within a class. The orientation matrix M carries the input into the
// standard orientation (standard = M·input, per atom). Labels and orders: see PointGroupLabel. The working
// tolerance of the element tests is the calling thread's symTolerance (sym_elements.h): concurrent searches
// in different threads do not disturb each other.

// Finds the elements, names the group and orients the molecule (centred, main axis on z, second axis on x).
// With both search switches off the label is "C1 " and the coordinates are copied unchanged. The tolerance
// comes back raised when orienting had to double it.
void identifyPointGroup(int nAtoms, const int* classes, const double* coordsIn, double* coordsOut,
                        double* orient, PointGroupLabel& label, int& order, double& tolerance, bool search1,
                        int search2);

// The identification, then the operations and the EquivalenceMap of the group in the standard frame, with
// operations that lose atoms removed. Groups the builder cannot hold are replaced by a subgroup with a
// "Problems finding" message: "TH ", "OH ", "IH " of order 3 and "IH " become "S2N" of the same order, "KH "
// becomes "C1 ", and "DNH"/"DND" needing more than 48 operations become "CNV"/"DN " of the same order. When
// the standard frame differs from the input only by an operation of the group, the result is given in the
// input frame (input coordinates, M the identity). The caller's tolerance is not changed.
void findPointGroup(int nAtoms, const int* classes, const double* coordsIn, PointGroupLabel& label,
                    int& order, double* coordsOut, double* orient, int& nOps, EquivalenceMap& map,
                    SymmetryOpList& ops, double tolerance, bool search1, int search2);

// The same search without messages and without the return to the input frame. Status: 0, -1 when the label
// was replaced by a subgroup, or the number of operations removed for losing atoms.
int findPointGroupQuiet(int nAtoms, const int* classes, const double* coordsIn, PointGroupLabel& label,
                        int& order, double* coordsOut, double* orient, int& nOps, EquivalenceMap& map,
                        SymmetryOpList& ops, double tolerance, bool search1, int search2);

// The last axis exchanges and half turn of the standard orientation (applied to the coordinates, M and the
// operations), chosen from the atoms of class above 1 lying on the coordinate planes.
void standardizeOrientation(int nAtoms, int nOps, const int* classes, double* coords, double* orient,
                            SymmetryOpList& ops, double tolerance);

// Strict point group (tolerance 1e-4) and the first higher symmetry found when the tolerance is widened by
// factors of 1.05 up to 1.0. Labels are four bytes (three characters and a terminator), normalised for
// printing ("C2v", "D6h", ...). The approximate coordinates (3N reals) are the symmetrised, centred
// coordinates in the input frame; the deviations are the mean and the largest distance per atom between
// them and the strictly symmetrised coordinates. Returns 1 when a higher approximate symmetry was found (the
// approximate outputs are then valid), else 0.
int findMolSymmetry(int nAtoms, const int* classes, const double* coords, char* strictLabel, int* strictOps,
                    int* strictUnique, int* strictDof, double* approxCoords, char* approxLabel,
                    int* approxOps, int* approxUnique, int* approxDof, double* averageDeviation,
                    double* maximumDeviation);

}  // namespace zq::geometry
