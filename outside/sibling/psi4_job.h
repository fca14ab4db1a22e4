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

// The basis as the step uses it: "3-21G(*)" where Na-Ar atoms take the added d shell, else the name itself.
std::string basisAsUsed(const QmMolecule& mol, const std::string& basis);

// The basis a step's keywords name (a word with a digit first and a '-', as 3-21G or 6-31G*), else 3-21G.
std::string stepBasis(const std::vector<std::string>& words);

// A psi4 SCF single point (RHF, or UHF for an open shell) at the molecule's geometry in the job folder;
// its scratch is plain files there. A charge and multiplicity that do not fit the electrons are refused before
// psi4 starts; every number read back is checked. `afterScf` is psi4 input run after the SCF, with its wave function
// as `wfn`.
Psi4Result runPsi4Scf(const QmMolecule& mol, const std::string& basis, const std::string& base,
                      const std::string& afterScf = "");

// Basis functions, orbitals (alpha, and beta when present) and the GTO lines from a molden file, checked against
// the archive's atoms (set before); false with the reason naming the file (and the line).
bool fillFromMolden(const std::string& molden, QuantumArchive* archive, std::string* why,
                    const std::string& file = "molden file");

}  // namespace zq::sibling
