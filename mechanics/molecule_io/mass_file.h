// Atom masses from the installation's isotope mass file (job-file key MASS).
#pragma once

#include <cstdint>

namespace zq::molecule_io {

// Results of readMassFile.
enum MassFileStatus : int {
    kMassOk = 0,
    kMassTooManyIsotopes = 1,  // a fifth distinct isotope requested for one element; masses not filled
    kMassFileFault = 6,        // no file, a bad atomic number in it (masses not filled), or a mass it lacks
};

// Mass of a dummy atom or point, and of atomic numbers outside 1..kMassMaxElement (u).
constexpr double kDummyAtomMass = 0.01;
constexpr int kMassMaxElement = 103;

// Fills masses (u, one per atom). Requests, one per atom or null: 0 the standard mass, -1 the alternative
// mass (the file's A = 0 entry; the shipped file gives the most abundant isotope there), a positive value
// that isotope; other values mean the standard mass. A mass the file does not give is reported, set to 0 and
// the result is kMassFileFault; every other atom still gets its mass.
int readMassFile(int nAtoms, const int32_t* atomicNumber, const int32_t* isotopeRequest, double* masses);

// The masses a run weighs its atoms with (dynamics and the gravity field alike): the alternative mass of
// every atom. The statuses of readMassFile, or kMassNoMemory.
constexpr int kMassNoMemory = 12;
int readRunMasses(int nAtoms, const int32_t* atomicNumber, double* masses);

// The standard masses (standard atomic weights, u) of atomic numbers 0 to kMassMaxElement, 0 where the file
// gives none; kMassOk, or kMassFileFault when the file cannot be read. Prints nothing.
int readStandardWeights(double* weights);

}  // namespace zq::molecule_io
