// psi4 runs: the input from a molecule, the run, and the results read back from its output and molden file.
#pragma once

#include <string>
#include <vector>

#include "quantum_archive.h"
#include "sibling_job.h"

namespace zq::sibling {

struct Psi4Result {
    int status = kSiblingOk;  // kEngineError or kNotConverged with reason
    std::string reason;
    double energy = 0.0;             // hartree
    std::vector<double> dipole;      // debye, x y z
    std::vector<double> charges;     // e, Mulliken, per atom
    std::string molden;              // the molden file's text
    std::vector<std::string> notes;  // for the job's output (basis changes)
};

// The extra Cartesian d exponent this step adds to psi4's 3-21G for Na-Ar (0: none), so that the
// energies equal the reference atom table, which was made with it.
double extraDExponent(int z);

// A psi4 SCF single point (RHF, or UHF for an open shell) at the molecule's geometry in the job folder;
// its scratch is plain files there.
Psi4Result runPsi4Scf(const QmMolecule& mol, const std::string& basis, const std::string& base);

// Basis functions, orbitals (alpha, and beta when present) and the GTO lines from a molden file.
bool fillFromMolden(const std::string& molden, QuantumArchive* archive, std::string* why);

}  // namespace zq::sibling
