// psi4 runs: writing the input, running the engine, reading its output and molden file.
#include "psi4_job.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "engine_process.h"
#include "mechanics/molecule/atom_order.h"

namespace zq::sibling {
namespace {

const EngineProgram kPsi4 = {"ZQ_PSI4", "psi4", "psi4"};

// The engine's basis library beside its program: <prefix>/bin/psi4 -> <prefix>/share/psi4/basis.
std::string basisLibrary(const std::string& engine) {
    const size_t bin = engine.rfind("/bin/");
    return (bin == std::string::npos ? std::string("/usr") : engine.substr(0, bin)) + "/share/psi4/basis";
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The element's block of a .gbs file ("Sym 0" up to "****"), or "" when it is not there.
std::string gbsBlock(const std::string& gbs, const std::string& symbol) {
    std::istringstream lines(gbs);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (!inside && lower(first) == lower(symbol) && second == "0") inside = true;
        if (!inside) continue;
        if (first == "****") return block;
        block += line + "\n";
    }
    return "";
}

// A basis block: the named library basis, with Na-Ar atoms given their d shell.
std::string basisBlock(const QmMolecule& mol, const std::string& basis, const std::string& engine,
                       std::vector<std::string>* notes) {
    std::map<int, double> extra;
    if (lower(basis) == "3-21g")
        for (int z : mol.z)
            if (extraDExponent(z) > 0) extra[z] = extraDExponent(z);
    if (extra.empty()) return "set basis " + basis + "\n";
    std::string gbs;
    readWholeFile(basisLibrary(engine) + "/" + lower(basis) + ".gbs", &gbs);
    std::string text = "basis zq_basis {\n  assign " + basis + "\n";
    std::string defs;
    for (const auto& [z, exponent] : extra) {
        const std::string symbol = zq::molecule::elementSymbol(z);
        const std::string block = gbsBlock(gbs, symbol);
        if (block.empty()) continue;
        char shell[96];
        std::snprintf(shell, sizeof shell, "D   1   1.00\n   %.7f   1.0000000\n", exponent);
        text += "  assign " + symbol + " zq_" + lower(symbol) + "\n";
        defs += "[ zq_" + lower(symbol) + " ]\ncartesian\n****\n" + block + shell + "****\n";
        notes->push_back(" " + std::string(siblingName()) + ": " + symbol +
                         " takes one Cartesian d shell (exponent " + std::to_string(exponent).substr(0, 5) +
                         "): the basis is " + basis + "(*)");
    }
    return text + defs + "}\n";
}

std::string firstErrorLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Error") != std::string::npos || line.find("ERROR") != std::string::npos) return line;
        if (!line.empty()) last = line;
    }
    return last;
}

// Bounds of what psi4 can truly give; anything past them is a damaged file.
constexpr double kMaxEnergy = 1e6;        // hartree
constexpr double kMaxDipole = 1e4;        // debye
constexpr double kMaxCharge = 200.0;      // e
constexpr double kMaxOrbitalEnergy = 1e5; // hartree
constexpr double kMaxCoefficient = 1e4;

// Basis functions an atom can have in the bases a step names (Pople's, up to 6-311++G(3df,3pd)).
size_t functionBound(const std::vector<int>& z) {
    size_t count = 0;
    for (int zi : z) count += zi <= 2 ? 20 : 60;
    return count;
}

// The numbers on the last line that starts with the tag: exactly count of them, each finite and within bound.
bool taggedNumbers(const std::string& text, const std::string& file, const std::string& tag, size_t count,
                   double bound, std::vector<double>* values, std::string* why) {
    values->clear();
    const size_t at = text.rfind("\n" + tag + " ");
    if (at == std::string::npos) {
        *why = "'" + file + "' holds no " + tag + " line";
        return false;
    }
    const int line = 2 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    const size_t from = at + tag.size() + 2;
    std::istringstream words(text.substr(from, text.find('\n', from) - from));
    for (std::string w; words >> w;) {
        double v = 0;
        if (values->size() == count || !readBoundedReal(w, bound, &v)) {
            *why = fileLine(file, line) + tag + (values->size() == count ? " holds more than " + std::to_string(count) + " values"
                                                                        : " holds '" + w.substr(0, 40) + "', not a finite number of at most " +
                                                                              std::to_string(bound).substr(0, 10) + " in size");
            values->clear();
            return false;
        }
        values->push_back(v);
    }
    if (values->size() != count) {
        *why = fileLine(file, line) + tag + " holds " + std::to_string(values->size()) + " values, not " +
               std::to_string(count);
        values->clear();
        return false;
    }
    return true;
}

}  // namespace

double extraDExponent(int z) {
    static const double kExponents[] = {0.175, 0.175, 0.325, 0.45, 0.55, 0.65, 0.75, 0.85};  // Na-Ar
    return z >= 11 && z <= 18 ? kExponents[z - 11] : 0.0;
}

std::string stepBasis(const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (w.find('-') != std::string::npos && std::isdigit(static_cast<unsigned char>(w[0]))) return w;
    return "3-21G";
}

std::string basisAsUsed(const QmMolecule& mol, const std::string& basis) {
    if (lower(basis) == "3-21g")
        for (int z : mol.z)
            if (extraDExponent(z) > 0) return basis + "(*)";
    return basis;
}

Psi4Result runPsi4Scf(const QmMolecule& mol, const std::string& basis, const std::string& base,
                      const std::string& afterScf) {
    Psi4Result result;
    if (!chargeFitsMultiplicity(mol, &result.reason)) {
        result.status = kEngineError;
        return result;
    }
    const std::string engine = findEngine(kPsi4);
    const std::string folder = jobFolder();
    const bool open = mol.multiplicity > 1;
    std::string in = "memory 500 mb\nmolecule {\n" + std::to_string(mol.charge) + " " +
                     std::to_string(mol.multiplicity) + "\n";
    char line[160];
    for (int i = 0; i < mol.size(); ++i) {
        std::snprintf(line, sizeof line, "%-2s %20.12f %20.12f %20.12f\n",
                      zq::molecule::elementSymbol(mol.z[i]), mol.xyz[3 * i], mol.xyz[3 * i + 1],
                      mol.xyz[3 * i + 2]);
        in += line;
    }
    in += "units angstrom\nsymmetry c1\nno_reorient\nno_com\n}\n";
    in += basisBlock(mol, basis, engine, &result.notes);
    in += std::string("set reference ") + (open ? "uhf" : "rhf") +
          "\nset scf_type pk\nset puream false\nset e_convergence 1e-10\nset d_convergence 1e-8\n"
          "E, wfn = energy('scf', return_wfn=True)\n"
          "molden(wfn, '" +
          base +
          ".molden')\n"
          "oeprop(wfn, 'DIPOLE', 'MULLIKEN_CHARGES')\n"
          "print_out(\"\\nZQ_ENERGY %.12f\\n\" % E)\n"
          "print_out(\"ZQ_DIPOLE %.8f %.8f %.8f\\n\" % (variable('SCF DIPOLE X'), variable('SCF DIPOLE Y'), "
          "variable('SCF DIPOLE Z')))\n"
          "print_out(\"ZQ_CHARGES \" + \" \".join(\"%.8f\" % q for q in wfn.atomic_point_charges().np) + "
          "\"\\n\")\n";
    in += afterScf;
    const std::string inPath = folder + "/" + base + ".in";
    if (!replaceFileText(inPath, in)) {
        result.status = kEngineError;
        result.reason = "Unable to write '" + shownName(inPath) + "'";
        return result;
    }
    EngineRun run;
    run.args = {"-n", "1", base + ".in", base + ".dat"};
    run.folder = folder;
    run.env = {"PSI_SCRATCH=" + folder, "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};
    run.console = folder + "/" + base + ".log";
    const int code = runEngine(engine, run);
    // Files past the bound are refused before they are read: the job ends with a message, not a gigabyte.
    const size_t functions = functionBound(mol.z);
    const size_t textBound = (size_t{4} << 20) + 64 * functions * functions;
    const size_t moldenBound = (size_t{1} << 20) + 2 * 32 * functions * functions;
    const std::string datName = base + ".dat", moldenName = base + ".molden";
    std::string out, console, why;
    for (const auto& [path, text] : {std::make_pair(folder + "/" + datName, &out), std::make_pair(run.console, &console)}) {
        if (::access(path.c_str(), F_OK) == 0 && !readBoundedFile(path, textBound, text, &why)) {
            result.status = kEngineError;
            result.reason = "psi4's output is unusable: " + why;
            return result;
        }
    }
    if (out.find("ConvergenceError") != std::string::npos ||
        console.find("ConvergenceError") != std::string::npos ||
        out.find("Could not converge") != std::string::npos) {
        result.status = kNotConverged;
        result.reason = "psi4: the SCF did not converge";
        return result;
    }
    const bool haveMolden = ::access((folder + "/" + moldenName).c_str(), F_OK) == 0;
    if (code != 0 || out.find("\nZQ_ENERGY ") == std::string::npos || !haveMolden) {
        const std::string error = firstErrorLine(console.empty() ? out : console);
        result.status = kEngineError;
        result.reason = "psi4 failed" +
                        (code != 0 ? " (status " + std::to_string(code) + ")" : std::string()) +
                        (error.empty() ? "" : ": " + error.substr(0, 200));
        return result;
    }
    std::vector<double> energy;
    if (!taggedNumbers(out, datName, "ZQ_ENERGY", 1, kMaxEnergy, &energy, &why) ||
        !taggedNumbers(out, datName, "ZQ_DIPOLE", 3, kMaxDipole, &result.dipole, &why) ||
        !taggedNumbers(out, datName, "ZQ_CHARGES", mol.z.size(), kMaxCharge, &result.charges, &why) ||
        !readBoundedFile(folder + "/" + moldenName, moldenBound, &result.molden, &why)) {
        result.status = kEngineError;
        result.reason = "psi4's results are unusable: " + why;
        return result;
    }
    result.energy = energy[0];
    return result;
}

bool fillFromMolden(const std::string& molden, QuantumArchive* a, std::string* why, const std::string& file) {
    struct Orbital {
        double energy = 0;
        bool beta = false;
        int line = 0;  // of its "Sym=" line
        std::vector<std::pair<int, double>> terms;
    };
    std::vector<Orbital> orbitals;
    a->basisLines.clear();
    const size_t bound = functionBound(a->z);
    size_t cartesian[5] = {0, 0, 0, 0, 0};  // shells of s, p, d, f, g functions (sp counts as s and p)
    bool pureD = false, pureF = false, pureG = false;
    std::istringstream lines(molden);
    std::string section;
    int number = 0;
    const auto refuse = [&](const std::string& what) {
        *why = fileLine(file, number) + what;
        return false;
    };
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        if (line[first] == '[') {
            section = line.substr(first, line.find(']') - first + 1);
            pureD = pureD || section == "[5D]" || section == "[5D7F]" || section == "[5D10F]";
            pureF = pureF || section == "[7F]" || section == "[5D7F]";
            pureG = pureG || section == "[9G]";
            continue;
        }
        if (section == "[GTO]") {
            if (line.size() > 200) return refuse("a basis line of " + std::to_string(line.size()) + " characters");
            a->basisLines.push_back(" " + line);
            std::istringstream words(line);
            std::string shell, primitives;
            words >> shell >> primitives;
            static const char* const kShells[] = {"s", "p", "d", "f", "g"};
            for (int l = 0; l < 5; ++l)
                if (lower(shell) == kShells[l]) ++cartesian[l];
            if (lower(shell) == "sp") ++cartesian[0], ++cartesian[1];
            if (a->basisLines.size() > 64 * bound) return refuse("the basis section is longer than this molecule's");
        } else if (section == "[MO]") {
            if (line.compare(first, 4, "Sym=") == 0) {
                if (orbitals.size() >= 2 * bound) return refuse("more orbitals than this molecule's basis can have");
                orbitals.emplace_back();
                orbitals.back().line = number;
            } else if (orbitals.empty()) {
                continue;
            } else if (line.compare(first, 4, "Ene=") == 0) {
                std::istringstream words(line.substr(first + 4));
                std::string word;
                words >> word;
                if (!readBoundedReal(word, kMaxOrbitalEnergy, &orbitals.back().energy))
                    return refuse("the orbital energy '" + word.substr(0, 40) + "' is not a finite number");
            } else if (line.compare(first, 5, "Spin=") == 0) {
                orbitals.back().beta = line.find("Beta") != std::string::npos;
            } else if (std::isdigit(static_cast<unsigned char>(line[first]))) {
                std::istringstream words(line);
                std::string index, value;
                words >> index >> value;
                double i = 0, v = 0;
                if (!readBoundedReal(index, static_cast<double>(bound), &i) || i < 1 || i != std::floor(i))
                    return refuse("the basis function '" + index.substr(0, 40) + "' is not one of this molecule's");
                if (!readBoundedReal(value, kMaxCoefficient, &v))
                    return refuse("the coefficient '" + value.substr(0, 40) + "' is not a finite number");
                orbitals.back().terms.emplace_back(static_cast<int>(i), v);
            }
        }
    }
    const size_t functions = cartesian[0] + 3 * cartesian[1] + (pureD ? 5 : 6) * cartesian[2] +
                             (pureF ? 7 : 10) * cartesian[3] + (pureG ? 9 : 15) * cartesian[4];
    if (orbitals.empty() || functions == 0) {
        *why = "'" + file + "' holds no orbitals";
        return false;
    }
    if (functions > bound) {
        *why = "'" + file + "' declares " + std::to_string(functions) + " basis functions, more than this molecule's " +
               std::to_string(bound);
        return false;
    }
    const int basisCount = static_cast<int>(functions);
    a->basisCount = basisCount;
    a->alpha = OrbitalSet();
    a->beta = OrbitalSet();
    for (const Orbital& o : orbitals) {
        // An orbital cut off before its coefficients is no orbital of zeros.
        if (o.terms.empty()) {
            *why = fileLine(file, o.line) + "the orbital holds no coefficients";
            return false;
        }
        OrbitalSet& set = o.beta ? a->beta : a->alpha;
        if (set.energies.size() == functions) {
            *why = "'" + file + "' holds more orbitals than its " + std::to_string(functions) + " basis functions";
            return false;
        }
        set.energies.push_back(o.energy);
        const size_t start = set.coefficients.size();
        set.coefficients.resize(start + functions, 0.0);
        for (const auto& [index, value] : o.terms) {
            if (index > basisCount) {
                *why = "'" + file + "' names basis function " + std::to_string(index) + " of " +
                       std::to_string(functions);
                return false;
            }
            set.coefficients[start + index - 1] = value;
        }
    }
    a->kind = a->beta.energies.empty() ? "RHF" : "UHF";
    return true;
}

}  // namespace zq::sibling
