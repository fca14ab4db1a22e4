// The common frame of the sibling engine programs: runtime start-up, the test knobs, the appended output,
// the molecule from "input.cur" and "fort.11", and the job's end.
#include "sibling_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/input_reader.h"
#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"
#include "runtime/printable_text.h"

using zq::molecule_io::kPrevArcRead;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readPrevArchive;

namespace zq::sibling {
namespace {

// Set once by the main thread at start-up.
std::string g_program;
FILE* g_output = nullptr;

// Every message is appended to the job's output; the engines before this step wrote theirs there too.
int appendToOutput(const char* text) {
    FILE* out = g_output ? g_output : stdout;
    std::fputs(text, out);
    std::fflush(out);
    return 0;
}

// "<Prog>:<rest>" when the knob names this program: the rest, else null.
const char* knobFor(const char* knob) {
    const char* value = std::getenv(knob);
    if (!value) return nullptr;
    const size_t n = g_program.size();
    if (std::strncmp(value, g_program.c_str(), n) != 0 || value[n] != ':') return nullptr;
    return value + n + 1;
}

}  // namespace

int QmMolecule::electrons() const {
    int count = -charge;
    for (int zi : z) count += zi;
    return count;
}

const char* siblingName() {
    return g_program.c_str();
}

void startSibling(int argc, char** argv, const char* program, int programId) {
    g_program = program;
    setOutputCB(appendToOutput);
    startBackEnd(argc, argv, nullptr, programId, program);
    const std::string out = jobFilePath("OUT");
    if (isJobFilePath(out.c_str())) {
        g_output = zq::runtime::openKeptOutput(out.c_str(), "a");  // a full disk costs no text
        if (!g_output)
            endSibling(kEngineError, "Unable to open output file '" + shownName(out) + "': " +
                                         zq::runtime::writeErrorText(errno));
    }
    traceLine(std::string("start ") + program);
    if (const char* fail = knobFor("ZQ_STANDIN_FAIL")) {
        char* end = nullptr;
        const long code = std::strtol(fail, &end, 10);
        const std::string reason = *end == ':' ? end + 1 : "failure asked for by ZQ_STANDIN_FAIL";
        endSibling(static_cast<int>(code), reason);
    }
}

void endSibling(int code, const std::string& rawReason) {
    traceLine("exit " + std::to_string(code));
    // A reason may quote an engine's damaged file: the output and the RETURN file get one printable line.
    const std::string reason = printableLine(rawReason);
    if (code != 0) printMsg(" %s: %s\n", g_program.c_str(), reason.c_str());
    if (g_output) std::fflush(g_output);
    exitWithReason(code, reason.empty() ? nullptr : reason.c_str());
    std::_Exit(exitStatusForCode(code));
}

void traceLine(const std::string& line) {
    const char* trace = std::getenv("ZQ_STANDIN_TRACE");
    if (!trace || !*trace) return;
    std::ofstream(trace, std::ios::app) << line << "\n";
}

int sleepSeconds() {
    const char* value = knobFor("ZQ_STANDIN_SLEEP");
    return value ? std::atoi(value) : 0;
}

bool readWholeFile(const std::string& path, std::string* text) {
    std::string why;
    return readBoundedFile(path, kWholeFileBound, text, &why);
}

bool readBoundedFile(const std::string& path, size_t maxBytes, std::string* text, std::string* why) {
    if (readRegularFile(path.c_str(), maxBytes, text)) return true;
    const std::string name = "'" + shownName(path) + "'";
    switch (errno) {
    case EINVAL: *why = name + " is not a regular file"; break;
    case EFBIG: {
        struct stat st {};
        const long long bytes = ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        *why = name + " holds " + std::to_string(bytes) + " bytes, more than an engine writes for this molecule (" +
               std::to_string(maxBytes) + ")";
        break;
    }
    case EIO: *why = name + " could not be read whole"; break;
    default: *why = name + " cannot be read" + (errno == ELOOP ? " (a link)" : "");
    }
    return false;
}

std::string shownName(const std::string& path) {
    const std::string folder = jobFolder() + "/";
    return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
}

std::string unableToWrite(const std::string& path) {
    const int error = errno ? errno : EIO;
    return "Unable to write '" + shownName(path) + "': " + zq::runtime::writeErrorText(error);
}

std::string fileLine(const std::string& file, int line) {
    return "'" + file + "' line " + std::to_string(line) + ": ";
}

bool readBoundedReal(const std::string& word, double bound, double* value) {
    if (word.empty()) return false;
    std::string text = word;
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';  // Fortran's exponent letter
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || std::fabs(v) > bound) return false;
    *value = v;
    return true;
}

bool chargeFitsMultiplicity(const QmMolecule& mol, std::string* why) {
    const int electrons = mol.electrons();
    const int unpaired = mol.multiplicity - 1;
    if (electrons >= 0 && unpaired <= electrons && (electrons - unpaired) % 2 == 0) return true;
    *why = "The charge " + std::to_string(mol.charge) + " and multiplicity " + std::to_string(mol.multiplicity) +
           " do not fit this molecule: it then has " + std::to_string(electrons) + " electrons, and " +
           (electrons < 0 ? std::string("a molecule cannot have fewer than none")
                          : electrons % 2 == 0 ? "an even count needs an odd multiplicity (1 for a closed shell)"
                                               : "an odd count needs an even multiplicity (2 for one unpaired electron)") +
           "; set the charge or the multiplicity";
    if (electrons >= 0 && unpaired > electrons && (electrons - unpaired) % 2 == 0)
        *why = "The multiplicity " + std::to_string(mol.multiplicity) + " asks for more unpaired electrons than the " +
               std::to_string(electrons) + " this molecule has with charge " + std::to_string(mol.charge) +
               "; set the charge or the multiplicity";
    return false;
}

std::string jobFile(const char* key) {
    return jobFilePath(key);
}

std::string jobFolder() {
    const std::string input = jobFilePath("INPUT");
    const size_t slash = input.rfind('/');
    return slash == std::string::npos ? "." : input.substr(0, slash == 0 ? 1 : slash);
}

bool readInputMolecule(const std::string& path, QmMolecule* mol, std::string* why) {
    bool notRegular = false;
    FILE* file = openRegularFile(path.c_str(), &notRegular);
    if (!file) {
        *why = "Unable to read '" + shownName(path) + "'" + (notRegular ? " (not a regular file)" : "");
        return false;
    }
    char title[zq::molecule_io::kTitleBufferSize] = "";
    int32_t status = 0;
    MmMoleculePtr record(loadFFfromFile(file, nullptr, title, 1, &status));
    std::fclose(file);
    if (!record || status != 0) {
        *why = "'" + shownName(path) + "' does not parse as a molecule input (reader status " + std::to_string(status) +
               ")";
        return false;
    }
    mol->z.clear();
    mol->xyz.clear();
    for (int i = 0; i < record->nAtoms; ++i) {
        if (record->atomicNumber[i] <= 0) continue;
        mol->z.push_back(record->atomicNumber[i]);
        for (int k = 0; k < 3; ++k) mol->xyz.push_back(record->coords[3 * i + k]);
    }
    mol->charge = record->totalCharge;
    mol->multiplicity = record->multiplicity > 0 ? record->multiplicity : 1;
    mol->title = title;
    if (mol->z.empty()) {
        *why = "'" + shownName(path) + "' holds no atom";
        return false;
    }
    return true;
}

bool takeArchiveGeometry(const std::string& path, QmMolecule* mol) {
    std::vector<int32_t> z(mol->z.begin(), mol->z.end());
    std::vector<double> xyz = mol->xyz;
    if (readPrevArchive(path.c_str(), mol->size(), xyz.data(), z.data(), 0, nullptr, nullptr) != kPrevArcRead)
        return false;
    mol->xyz = xyz;
    return true;
}


std::vector<std::string> stepKeywords() {
    std::string text;
    readWholeFile(jobFilePath("INPUT"), &text);
    std::istringstream words(text.substr(0, text.find('\n')));
    std::vector<std::string> out;
    for (std::string w; words >> w;) {
        for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(w);
    }
    return out;
}

bool hasKeyword(const std::vector<std::string>& words, const char* word) {
    for (const std::string& w : words)
        if (w == word) return true;
    return false;
}

QmMolecule stepMolecule() {
    QmMolecule mol;
    std::string why;
    if (!readInputMolecule(jobFilePath("INPUT"), &mol, &why)) endSibling(kEngineError, why);
    for (const char* key : {"PREVARC", "ARCHIVE"}) {
        const std::string path = jobFilePath(key);
        if (takeArchiveGeometry(path, &mol)) {
            printMsg(" Geometry taken from '%s'\n", shownName(path).c_str());
            break;
        }
    }
    return mol;
}

}  // namespace zq::sibling
