// The job archive of a quantum or semi-empirical step, and the property archive it adds to.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/prop_list.h"

namespace zq::sibling {

// Orbital energies (hartree) and coefficients, orbital after orbital, basisCount to an orbital.
struct OrbitalSet {
    std::vector<double> energies;
    std::vector<double> coefficients;
};

struct QuantumArchive {
    std::string program;  // line 1
    std::string title;    // line 2
    std::vector<int> z;
    std::vector<double> xyz;  // Å
    int basisCount = 0;
    std::string kind = "RHF";             // "RHF" or "UHF"
    std::string basisName;                // as the status line shows it (at most 11 characters)
    std::string task = "OPT";             // "OPT" or "NOOPT"
    double energy = 0.0;                  // the program's unit: kcal/mol (semi-empirical) or hartree
    std::vector<std::string> basisLines;  // the BASIS section after its tag, each beginning with a blank
    OrbitalSet alpha;
    OrbitalSet beta;  // UHF only
};

// The archive text (status line, GEOMETRY in bohr, ENERGY, BASIS, WAVEFUNC, BETA).
std::string archiveText(const QuantumArchive& archive);
// Replaces the file whole through a temporary and a rename; false, with errno, when it could not.
bool replaceFileText(const std::string& path, const std::string& text);
// The same with the text written by `write` (false from it leaves the old file).
bool replaceFileWith(const std::string& path, const std::function<bool(FILE*)>& write);

// The property archive as it stands (empty when there is none), to which a step adds its entries.
MmPropList readStepPropArchive(const std::string& path);
// Replaces the entry of that name, or adds it.
void setPropReals(MmPropList* list, const char* name, int rows, int cols, const std::vector<double>& values);
// One value per atom.
void setAtomReals(MmPropList* list, const char* name, const std::vector<double>& values);
void setPropValue(MmPropList* list, const char* name, double value);
void setPropTexts(MmPropList* list, const char* name, const std::vector<std::string>& texts);

}  // namespace zq::sibling
