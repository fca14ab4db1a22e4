// MOPAC runs: writing the job file, running the engine, reading the AUX file.
#include "mopac_job.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine_process.h"
#include "mechanics/molecule/atom_order.h"
#include "runtime/messages.h"

namespace zq::sibling {
namespace {

const EngineProgram kMopac = {"ZQ_MOPAC", "mopac", "mopac"};

std::string spinKeyword(int multiplicity) {
    static const char* const kNames[] = {"", "SINGLET", "DOUBLET", "TRIPLET", "QUARTET", "QUINTET", "SEXTET"};
    if (multiplicity <= 1) return "";
    return std::string(" UHF ") + (multiplicity <= 6 ? kNames[multiplicity] : "SEPTET");
}

// The engine's first error line, or "" (MOPAC writes its complaints into the output between asterisks).
std::string firstErrorLine(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos ||
            line.find("NOT RECOGNIZED") != std::string::npos) {
            const size_t first = line.find_first_not_of(" *");
            const size_t last = line.find_last_not_of(" *");
            return first == std::string::npos ? line : line.substr(first, last - first + 1);
        }
    }
    return "";
}

bool notConverged(const std::string& out) {
    static const char* const kSigns[] = {"UNABLE TO ACHIEVE SELF-CONSISTENCE",
                                         "EXCESS NUMBER OF OPTIMIZATION", "GRADIENT IS TOO LARGE",
                                         "NOT CONVERGED"};
    for (const char* s : kSigns)
        if (out.find(s) != std::string::npos) return true;
    return false;
}

}  // namespace

AuxFile parseAux(const std::string& text) {
    AuxFile aux;
    std::istringstream lines(text);
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t eq = line.find('=');
        // A name line begins with a letter and holds '='; value lines (numbers, element and orbital types) do
        // not.
        if (std::isalpha(static_cast<unsigned char>(line[first])) && eq != std::string::npos) {
            const std::string name = line.substr(first, line.find_first_of(":[=", first) - first);
            current = &aux[name];
            current->clear();
            std::istringstream words(line.substr(eq + 1));
            for (std::string w; words >> w;) current->push_back(w);
        } else if (current) {
            std::istringstream words(line);
            for (std::string w; words >> w;) current->push_back(w);
        }
    }
    return aux;
}

std::vector<double> auxReals(const AuxFile& aux, const char* name) {
    std::vector<double> values;
    const auto it = aux.find(name);
    if (it == aux.end()) return values;
    for (std::string w : it->second) {
        for (char& c : w)
            if (c == 'D' || c == 'd') c = 'E';
        values.push_back(std::strtod(w.c_str(), nullptr));
    }
    return values;
}

MopacResult runMopac(const QmMolecule& mol, const std::string& keywords, const std::string& base) {
    MopacResult result;
    const std::string engine = findEngine(kMopac);
    const std::string folder = jobFolder();
    std::string job = keywords + " CHARGE=" + std::to_string(mol.charge) + spinKeyword(mol.multiplicity) +
                      " AUX(MOS=99999,PRECISION=9) THREADS=1\n" +
                      (mol.title.empty() ? "molecule" : mol.title) + "\n\n";
    char line[128];
    for (int i = 0; i < mol.size(); ++i) {
        std::snprintf(line, sizeof line, "%-2s %18.10f 1 %18.10f 1 %18.10f 1\n",
                      zq::molecule::elementSymbol(mol.z[i]), mol.xyz[3 * i], mol.xyz[3 * i + 1],
                      mol.xyz[3 * i + 2]);
        job += line;
    }
    const std::string mop = folder + "/" + base + ".mop";
    if (!replaceFileText(mop, job)) {
        result.status = kEngineError;
        result.reason = "Unable to write '" + mop + "'";
        return result;
    }
    EngineRun run;
    run.args = {base + ".mop"};
    run.folder = folder;
    run.console = folder + "/" + base + ".log";
    const int code = runEngine(engine, run);
    readWholeFile(folder + "/" + base + ".out", &result.out);
    std::string auxText;
    const bool haveAux = readWholeFile(folder + "/" + base + ".aux", &auxText);
    if (haveAux) result.aux = parseAux(auxText);
    if (notConverged(result.out)) {
        result.status = kNotConverged;
        result.reason = "MOPAC did not converge";
    } else if (code != 0 || !haveAux || result.aux.count("HEAT_OF_FORMATION") == 0) {
        std::string error = firstErrorLine(result.out);
        if (error.empty()) readWholeFile(run.console, &error), error = firstErrorLine(error);
        result.status = kEngineError;
        result.reason = "MOPAC failed" +
                        (code != 0 ? " (status " + std::to_string(code) + ")" : std::string()) +
                        (error.empty() ? "" : ": " + error);
    }
    return result;
}

bool fillMopacArchive(const MopacResult& run, QuantumArchive* a, std::string* why) {
    std::vector<double> xyz = auxReals(run.aux, "ATOM_X_OPT");
    if (xyz.empty()) xyz = auxReals(run.aux, "ATOM_X");
    if (xyz.size() != a->z.size() * 3) {
        *why = "MOPAC's AUX file holds no geometry of the molecule's atoms";
        return false;
    }
    a->xyz = xyz;
    a->energy = auxReals(run.aux, "HEAT_OF_FORMATION").at(0);
    const std::vector<double> atomIndex = auxReals(run.aux, "AO_ATOMINDEX");
    a->basisCount = static_cast<int>(atomIndex.size());
    const auto types = run.aux.find("ATOM_SYMTYPE");
    a->basisLines = {"   PM3"};
    for (size_t k = 0; k < atomIndex.size(); ++k) {
        const std::string type = types != run.aux.end() && k < types->second.size() ? types->second[k] : "?";
        char line[64];
        std::snprintf(line, sizeof line, " %5d %-3s", static_cast<int>(atomIndex[k]), type.c_str());
        a->basisLines.push_back(line);
    }
    const bool uhf = run.aux.count("ALPHA_EIGENVALUES") != 0;
    a->kind = uhf ? "UHF" : "RHF";
    auto orbitals = [&](const char* values, const char* vectors, OrbitalSet* set) {
        set->energies = auxReals(run.aux, values);
        for (double& e : set->energies) e /= kEvPerHartree;
        set->coefficients = auxReals(run.aux, vectors);
        return set->coefficients.size() == set->energies.size() * static_cast<size_t>(a->basisCount);
    };
    const bool ok = uhf ? orbitals("ALPHA_EIGENVALUES", "ALPHA_EIGENVECTORS", &a->alpha) &&
                              orbitals("BETA_EIGENVALUES", "BETA_EIGENVECTORS", &a->beta)
                        : orbitals("EIGENVALUES", "EIGENVECTORS", &a->alpha);
    if (!ok) *why = "MOPAC's AUX file holds no complete set of orbitals";
    return ok;
}

}  // namespace zq::sibling
