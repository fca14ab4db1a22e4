// MOPAC runs: the job file from a molecule, the run, and the AUX file read back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quantum_archive.h"
#include "sibling_job.h"

namespace zq::sibling {

constexpr double kEvPerHartree = 27.211386245988;  // CODATA 2018

// The AUX file as name -> words; the name is the text before ':', '[' or '=' (the last entry of a name wins).
using AuxFile = std::map<std::string, std::vector<std::string>>;
AuxFile parseAux(const std::string& text);
std::vector<double> auxReals(const AuxFile& aux, const char* name);

struct MopacResult {
    int status = kSiblingOk;  // kEngineError or kNotConverged with reason
    std::string reason;
    AuxFile aux;
    std::string out;  // the engine's main output text
};

// Runs MOPAC on the molecule with the given method keywords (charge, spin and the AUX request added) in the
// job folder, under plain file names that start with base.
MopacResult runMopac(const QmMolecule& mol, const std::string& keywords, const std::string& base);

// The molecule's optimised (or given) geometry, energy and orbitals from the AUX file, into the archive.
bool fillMopacArchive(const MopacResult& run, QuantumArchive* archive, std::string* why);

}  // namespace zq::sibling
