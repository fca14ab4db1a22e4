// Isomer fingerprint: one stereo descriptor code per atom from the connectivity and the 3-D geometry.
#pragma once

#include <cstdint>

#include "mechanics/molecule/connection_table.h"

struct MmMolecule;

namespace zq::driver {

// Descriptor codes.
enum StereoCode : int32_t {
    kStereoNone = 0,  // no neighbour, or five or more
    kStereoOne = 1,   // one neighbour
    kStereoTwo = 6,   // two neighbours
    kStereoPlanarTrans = 10,
    kStereoPlanarCis = 11,
    kStereoAmideTrans = 12,  // O=C-N-H trans
    kStereoAmideCis = 13,
    kStereoPlanarOpen = 14,  // multiple-bond partner without exactly three neighbours
    kStereoThreeSingle = 15,
    kStereoSquare01 = 20,  // a0-X-a1 and a2-X-a3 both straight
    kStereoSquare02 = 21,
    kStereoSquare03 = 22,
    kStereoChiralPlus = 30,
    kStereoChiralMinus = 31,
    kStereoTwoHydrogens = 32,
};

// Fills one code per atom (0-based atoms; the table's rows are 1-based) and returns 0.
int calcStereoFingerprint(int nAtoms, const zq::molecule::BondConnectionTable* ic, const int32_t* elements,
                          const double* coords, int32_t* codes);
// The same with the atom count by reference.
int calcStereoFingerprintByRef(const int* nAtoms, const zq::molecule::BondConnectionTable* ic,
                               const int32_t* elements, const double* coords, int32_t* codes);

// Compares the codes after a run with those before it, atom by atom, and reports the changes (only when the
// molecule's print level is not 0). True when an atom changed chirality.
bool reportStereoChanges(MmMolecule* mol, const int32_t* now, const int32_t* prev);
// Lists the codes after and before a run in rows of 30.
void printStereoFingerprints(const MmMolecule* mol, const int32_t* now, const int32_t* prev);

}  // namespace zq::driver
