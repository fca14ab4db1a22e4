// Writing the archive of a quantum or semi-empirical step, and adding to the property archive.
#include "quantum_archive.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "mechanics/molecule_io/archive.h"
#include "runtime/file_utils.h"
#include "runtime/prop_archive.h"
#include "runtime/signal_traps.h"

using zq::molecule_io::kBohrPerAngstrom;

namespace zq::sibling {
namespace {

// Four values to a line, each line beginning with a blank (the tag rule of the merge and ZQPrune).
void appendFour(std::string* text, const double* values, size_t count) {
    char field[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, "%19.10E", values[i]);
        *text += field;
        if (i % 4 == 3 || i + 1 == count) *text += "\n";
    }
}

void appendOrbitals(std::string* text, const char* tag, const OrbitalSet& set, int basisCount) {
    *text += tag;
    *text += "\n";
    appendFour(text, set.energies.data(), set.energies.size());
    for (size_t k = 0; k < set.energies.size(); ++k)
        appendFour(text, set.coefficients.data() + k * static_cast<size_t>(basisCount),
                   static_cast<size_t>(basisCount));
}

}  // namespace

std::string archiveText(const QuantumArchive& a) {
    std::string text = " " + a.program + "\n " + a.title + "\n";
    char line[160];
    const int atoms = static_cast<int>(a.z.size());
    const int orbitals = static_cast<int>(a.alpha.energies.size());
    // Columns: atoms 0-3, basis functions 4-7, orbitals 24-27, status 28-31, kind 33-35, basis 37-47,
    // task from 58.
    std::snprintf(line, sizeof line, "%4d%4d%4d%4d%4d%4d%4d%4d %-3s %-11s%10s%-8s %4s %3s\n", atoms,
                  a.basisCount, 0, 0, 0, 1, orbitals, 0, a.kind.c_str(), a.basisName.substr(0, 11).c_str(),
                  "", a.task.c_str(), "", "C1");
    text += line;
    text += "GEOMETRY\n";
    for (int i = 0; i < atoms; ++i) {
        std::snprintf(line, sizeof line, "%3d%14.7f%14.7f%14.7f\n", a.z[i], a.xyz[3 * i] * kBohrPerAngstrom,
                      a.xyz[3 * i + 1] * kBohrPerAngstrom, a.xyz[3 * i + 2] * kBohrPerAngstrom);
        text += line;
    }
    std::snprintf(line, sizeof line, "ENERGY  \n%19.10f           0.0\n", a.energy);
    text += line;
    text += "BASIS\n";
    for (const std::string& l : a.basisLines) text += l + "\n";
    if (orbitals > 0) appendOrbitals(&text, "WAVEFUNC", a.alpha, a.basisCount);
    if (!a.beta.energies.empty()) appendOrbitals(&text, "BETA", a.beta, a.basisCount);
    return text;
}

bool replaceFileWith(const std::string& path, const std::function<bool(FILE*)>& write) {
    // Readers see the old file or the whole new one; a termination request waits for the rename.
    pushSignalHandler(SIGTERM);
    bool done = false;
    int error = 0;
    {
        ReplacingFile target;
        done = target.open(path) && write(target.file()) && target.commit();
        if (!done) error = errno ? errno : EIO;
    }
    popSignalHandler(SIGTERM);
    errno = error;  // why it failed, for the message
    return done;
}

bool replaceFileText(const std::string& path, const std::string& text) {
    return replaceFileWith(
        path, [&text](FILE* file) { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); });
}

MmPropList readStepPropArchive(const std::string& path) {
    MmPropList list;
    int count = 0;
    readPropArcPath(path, &list, &count);
    return list;
}

void setPropReals(MmPropList* list, const char* name, int rows, int cols, const std::vector<double>& values) {
    addPropToList(list, name, rows, cols, PROP_REALS, values.data(), nullptr);
}

void setAtomReals(MmPropList* list, const char* name, const std::vector<double>& values) {
    addPropToList(list, name, static_cast<int>(values.size()), 1, PROP_ATOM_REALS, values.data(), nullptr);
}

void setPropValue(MmPropList* list, const char* name, double value) {
    addPropToList(list, name, 1, 1, PROP_REAL, &value, nullptr);
}

void setPropTexts(MmPropList* list, const char* name, const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    pointers.push_back(nullptr);
    addPropToList(list, name, static_cast<int>(texts.size()), 1, PROP_TEXTS, nullptr,
                  PropText(pointers.data()));
}

}  // namespace zq::sibling
