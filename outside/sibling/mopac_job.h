// MOPAC runs: the job file from a molecule, the run, and the AUX file read back as untrusted input.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quantum_archive.h"
#include "sibling_job.h"

namespace zq::sibling {

constexpr double kEvPerHartree = 27.211386245988;  // CODATA 2018

// One AUX entry: the words after its '=' and on the lines after it up to the next name.
struct AuxEntry {
    int line = 0;         // the line of its name, from 1
    long declared = -1;   // the count in its brackets ("[09]"), -1 when it has none
    std::string badCount;  // the brackets' text ("[]" when empty) when they hold no whole number from 0 to maxCount
    std::vector<std::string> words;
    std::vector<int> wordLines;  // the line of each word
};

// The AUX file by entry name (the text before ':', '[' or '='; the last entry of a name wins).
struct AuxFile {
    std::string file;  // as messages name it
    size_t maxCount = 0;  // the most values the text can hold (a value and a blank each): no count is larger
    std::map<std::string, AuxEntry> entries;
    const AuxEntry* find(const std::string& name) const;
};
AuxFile parseAux(const std::string& text, const std::string& file = "AUX file");

// The entry of that name, or nullptr: with the reason naming the file and line when its brackets hold no whole
// count, with *why empty when the file has no such entry.
const AuxEntry* auxEntry(const AuxFile& aux, const char* name, std::string* why);

// The entry's numbers, each finite and at most bound in size: between minCount and maxCount of them and as
// many as its brackets declare. False with the reason naming the file and line (a missing entry when
// minCount > 0).
bool auxNumbers(const AuxFile& aux, const char* name, size_t minCount, size_t maxCount, double bound,
                std::vector<double>* values, std::string* why);

// The AUX file's element list (ATOM_EL) is the molecule's, atom by atom; false with the reason.
bool auxElementsMatch(const AuxFile& aux, const std::vector<int>& z, std::string* why);

struct MopacResult {
    int status = kSiblingOk;  // kEngineError or kNotConverged with reason
    std::string reason;
    int atoms = 0;  // of the molecule it ran on
    AuxFile aux;
    std::string out;  // the engine's main output text
};

// The largest AUX or output file MOPAC writes for the molecule (orbitals, Hessian and modes with room to spare).
size_t mopacFileBound(const QmMolecule& mol);

// Runs MOPAC on the molecule with the given method keywords (charge, spin and the AUX request added) in the
// job folder, under plain file names that start with base.
MopacResult runMopac(const QmMolecule& mol, const std::string& keywords, const std::string& base);

// The molecule's optimised (or given) geometry, energy and orbitals from the AUX file, into the archive.
bool fillMopacArchive(const MopacResult& run, QuantumArchive* archive, std::string* why);

// The vibrations of a FORCE run, as MOPAC lists them (its translations and rotations left out).
struct MopacModes {
    std::vector<double> frequencies;        // cm-1; an imaginary one negative
    std::vector<double> transitionDipoles;  // electrons
    std::vector<std::string> labels;        // symmetry labels ("?" where MOPAC gives none)
    // Cartesian displacements, 3 per atom and mode, each mode of unit length, in the frame of the molecule
    // MOPAC was given (MOPAC's mass weighting and its own orientation undone).
    std::vector<double> cartesian;
};

// The molecule's vibrations (3N-6, or 3N-5 when linear) from a FORCE run on it; false with the reason.
bool readMopacModes(const MopacResult& run, const QmMolecule& mol, MopacModes* modes, std::string* why);

// Vibrations of the molecule: 0 for one atom, 3N-5 when every atom lies on one line, else 3N-6.
int vibrationCount(const QmMolecule& mol);

}  // namespace zq::sibling
