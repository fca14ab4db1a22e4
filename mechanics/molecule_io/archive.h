// The mechanics part of the job archive: final geometry, energy and Hessian as a text file.
#pragma once

#include <cstdint>
#include <cstdio>
#include "mechanics/geometry/units.h"

namespace zq::molecule_io {

// Unit factors. The coordinate pair is exact reciprocals so a geometry survives a write and a read; the
// Hessian pair is the one other engines' archives use (their product is 1.0000009).
constexpr double kBohrPerAngstrom = 1.8897259885789233;
constexpr double kAngstromPerBohr = 1.0 / kBohrPerAngstrom;
constexpr double kHessianToAtomic = 0.00044625351458523377;  // kcal/mol/Å² to hartree/bohr²
constexpr double kHessianFromAtomic = 2240.8808191739627;    // hartree/bohr² to kcal/mol/Å²
using zq::units::kHartreeToKcal;

// Job status written in columns 28-31 of the status line.
enum ArchiveJobStatus : int {
    kArchiveFinished = 0,
    kArchiveFailedJob = -1,
    kArchiveCheckpoint = 2,
};

// Results of readPrevArchive.
enum PrevArchiveStatus : int {
    kPrevArcRead = 0,
    kPrevArcCannotOpen = 1,
    kPrevArcCountDiffers = 3,
    kPrevArcNoAtoms = 4,
    kPrevArcGeometryMismatch = 5,  // short, unreadable or non-matching geometry: nothing was taken
    kPrevArcHessianMismatch = 6,   // Hessian of the wrong size or incomplete: nothing was taken
    kPrevArcEndBeforeLine1 = 11,
    kPrevArcEndBeforeLine2 = 12,
    kPrevArcEndBeforeLine3 = 13,
    kPrevArcEndBeforeLine4 = 14,
};

// Writes the archive through a temporary beside the path, renamed into place, with the termination signal
// deferred meanwhile. Coordinates 3 per atom in Å; hessian (3n)² in kcal/mol/Å² or null; header, title,
// point group and force-field name may be null. 0 written, 1 the file cannot be created or written.
int writeArchive(const char* path, int nAtoms, const int32_t* atomicNumber, const double* coords,
                 uint32_t flags, double energy, int chargeCount, const double* hessian, const char* header,
                 const char* title, const char* pointGroup, const char* ffName, int status);
// The body into an open file: the status when it is not 0, else the number of atoms written.
int writeArchiveBody(FILE* file, int nAtoms, const int32_t* atomicNumber, const double* coords,
                     uint32_t flags, double energy, int chargeCount, const double* hessian,
                     const char* header, const char* title, const char* pointGroup, const char* ffName,
                     int status);

// Reads a previous archive for a molecule of nAtoms atoms. coords (3n, Å) and, when given, energy
// (kcal/mol) and hessian ((3n)², kcal/mol/Å²) change only when the result is 0. Echo prints what is read.
int readPrevArchive(const char* path, int nAtoms, double* coords, const int32_t* atomicNumber, int echo,
                    double* energy, double* hessian);

// The coordinates (3 per atom, Å) as an archive written now and read back gives them: GEOMETRY2's digits
// when finished (a job that ended 0, or a molecule folder's archive), else GEOMETRY's. A run in process that
// stands for a run through the sibling engine starts and ends on the numbers the engine's run would.
void archiveRoundTrip(int nAtoms, const int32_t* atomicNumber, double* coords, bool finished);

}  // namespace zq::molecule_io
