// The common frame of the sibling engine programs: start-up, test knobs, output, molecule input and the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zq::sibling {

// Exit codes the builder reads (the low 24 bits and the reason line of the RETURN file).
enum SiblingStatus : int {
    kSiblingOk = 0,
    kEngineError = 1,    // the engine failed, or the job's own input is unusable
    kNotConverged = 2,   // the engine ran but did not converge
    kEngineMissing = 6,  // the engine program is not installed
};

// The molecule a step works on: real atoms only (no lone pairs or dummies).
struct QmMolecule {
    std::vector<int> z;
    std::vector<double> xyz;  // Å, x y z per atom
    int charge = 0;
    int multiplicity = 1;
    std::string title;
    int size() const { return static_cast<int>(z.size()); }
    int electrons() const;  // all electrons, the charge taken off
};

// Runtime start-up under the program's name; then the FAIL knob for this program, and the output file
// opened for appending. Never returns when the FAIL knob names the program.
void startSibling(int argc, char** argv, const char* program, int programId);
const char* siblingName();

// Ends the job: the RETURN file carries the code and reason. Does not return.
[[noreturn]] void endSibling(int code, const std::string& reason);

// A line to the job's trace file (ZQ_STANDIN_TRACE), when one is set.
void traceLine(const std::string& line);
// Seconds this program sleeps after starting its engine (ZQ_STANDIN_SLEEP=<Prog>:<s>), 0 when unset.
int sleepSeconds();

// "input.cur" through the mechanics input reader: false, with the reason, when it does not parse or holds no
// atom. The keyword line stays text (it is the step's, not the mechanics engine's).
bool readInputMolecule(const std::string& path, QmMolecule* mol, std::string* why);
// Replaces the geometry by that of a previous archive ("fort.11") of the same atoms; false (geometry
// unchanged) when the file is missing or holds other atoms.
bool takeArchiveGeometry(const std::string& path, QmMolecule* mol);

// The job files of the folder, by their logical keys.
std::string jobFile(const char* key);
// The folder the job runs in (the folder of "input.cur").
std::string jobFolder();

// A file of ours or the builder's (the step's input, a graphics job, a basis library): read as readBoundedFile
// reads, within a bound no such file comes near.
constexpr size_t kWholeFileBound = size_t{64} << 20;
bool readWholeFile(const std::string& path, std::string* text);
// The same for an engine's file: refused (false with the reason) when it is no regular file or holds more than
// maxBytes, before anything is read.
bool readBoundedFile(const std::string& path, size_t maxBytes, std::string* text, std::string* why);
// A file as messages name it: its name within the job folder, which is temporary and gone once the job ends.
std::string shownName(const std::string& path);
// The reason of a write of `path` that failed with errno: "Unable to write '<file>': <cause>", a full disk
// named as such.
std::string unableToWrite(const std::string& path);
// The start of a message about a line of a file: "'<file>' line <n>: ".
std::string fileLine(const std::string& file, int line);
// A whole word as a number that is finite and at most bound in size; false for anything else ("nan", "1e999",
// "12abc", an empty word).
bool readBoundedReal(const std::string& word, double bound, double* value);

// False, with a sentence for the user, when the charge and multiplicity do not fit the molecule's electrons
// (an odd count needs an even multiplicity, and the unpaired electrons cannot outnumber all of them).
bool chargeFitsMultiplicity(const QmMolecule& mol, std::string* why);


// The words of the step's keyword line (the first line of "input.cur"), upper-cased.
std::vector<std::string> stepKeywords();
bool hasKeyword(const std::vector<std::string>& words, const char* word);

// The molecule of a step that starts from the latest geometry: "input.cur" (ends the job with
// kEngineError when it does not parse), then "fort.11" or else "archive" when either holds the same atoms.
QmMolecule stepMolecule();

}  // namespace zq::sibling
