// psi4 runs: writing the input, running the engine, reading its output and molden file.
#include "psi4_job.h"

#include <algorithm>
#include <cctype>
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
        notes->push_back(" ZQAbin: " + symbol + " takes one Cartesian d shell (exponent " +
                         std::to_string(exponent).substr(0, 5) + ") with " + basis);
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

std::vector<double> numbersAfter(const std::string& text, const std::string& tag) {
    std::vector<double> values;
    const size_t at = text.rfind("\n" + tag + " ");
    if (at == std::string::npos) return values;
    std::istringstream words(text.substr(at + tag.size() + 2, text.find('\n', at + 1) - at - tag.size() - 2));
    for (double v; words >> v;) values.push_back(v);
    return values;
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

Psi4Result runPsi4Scf(const QmMolecule& mol, const std::string& basis, const std::string& base,
                      const std::string& afterScf) {
    Psi4Result result;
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
        result.reason = "Unable to write '" + inPath + "'";
        return result;
    }
    EngineRun run;
    run.args = {"-n", "1", base + ".in", base + ".dat"};
    run.folder = folder;
    run.env = {"PSI_SCRATCH=" + folder, "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};
    run.console = folder + "/" + base + ".log";
    const int code = runEngine(engine, run);
    std::string out, console;
    readWholeFile(folder + "/" + base + ".dat", &out);
    readWholeFile(run.console, &console);
    const std::vector<double> energy = numbersAfter(out, "ZQ_ENERGY");
    if (out.find("ConvergenceError") != std::string::npos ||
        console.find("ConvergenceError") != std::string::npos ||
        out.find("Could not converge") != std::string::npos) {
        result.status = kNotConverged;
        result.reason = "psi4: the SCF did not converge";
        return result;
    }
    if (code != 0 || energy.size() != 1 || !readWholeFile(folder + "/" + base + ".molden", &result.molden)) {
        const std::string error = firstErrorLine(console.empty() ? out : console);
        result.status = kEngineError;
        result.reason = "psi4 failed" +
                        (code != 0 ? " (status " + std::to_string(code) + ")" : std::string()) +
                        (error.empty() ? "" : ": " + error);
        return result;
    }
    result.energy = energy[0];
    result.dipole = numbersAfter(out, "ZQ_DIPOLE");
    result.charges = numbersAfter(out, "ZQ_CHARGES");
    return result;
}

bool fillFromMolden(const std::string& molden, QuantumArchive* a, std::string* why) {
    std::istringstream lines(molden);
    std::string section;
    struct Orbital {
        double energy = 0;
        bool beta = false;
        std::vector<std::pair<int, double>> terms;
    };
    std::vector<Orbital> orbitals;
    a->basisLines.clear();
    int basisCount = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        if (line[first] == '[') {
            section = line.substr(first, line.find(']') - first + 1);
            continue;
        }
        if (section == "[GTO]") {
            a->basisLines.push_back(" " + line);
        } else if (section == "[MO]") {
            if (line.compare(first, 4, "Sym=") == 0) {
                orbitals.emplace_back();
            } else if (orbitals.empty()) {
                continue;
            } else if (line.compare(first, 4, "Ene=") == 0) {
                orbitals.back().energy = std::strtod(line.c_str() + first + 4, nullptr);
            } else if (line.compare(first, 5, "Spin=") == 0) {
                orbitals.back().beta = line.find("Beta") != std::string::npos;
            } else if (std::isdigit(static_cast<unsigned char>(line[first]))) {
                std::istringstream words(line);
                int index = 0;
                double value = 0;
                if (words >> index >> value) {
                    orbitals.back().terms.emplace_back(index, value);
                    basisCount = std::max(basisCount, index);
                }
            }
        }
    }
    if (orbitals.empty() || basisCount == 0) {
        *why = "psi4's molden file holds no orbitals";
        return false;
    }
    a->basisCount = basisCount;
    a->alpha = OrbitalSet();
    a->beta = OrbitalSet();
    for (const Orbital& o : orbitals) {
        OrbitalSet& set = o.beta ? a->beta : a->alpha;
        set.energies.push_back(o.energy);
        const size_t start = set.coefficients.size();
        set.coefficients.resize(start + basisCount, 0.0);
        for (const auto& [index, value] : o.terms)
            if (index >= 1) set.coefficients[start + index - 1] = value;
    }
    a->kind = a->beta.energies.empty() ? "RHF" : "UHF";
    return true;
}

}  // namespace zq::sibling
