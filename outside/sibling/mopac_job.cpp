// MOPAC runs: writing the job file, running the engine, reading the AUX file.
#include "mopac_job.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine_process.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/atom_order.h"
#include "runtime/messages.h"

namespace zq::sibling {
namespace {

const EngineProgram kMopac = {"ZQ_MOPAC", "mopac", "mopac"};
constexpr size_t kMaxCountDigits = 12;  // a longer count is past any file's maxCount (and past stoul's range)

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

// The sign of a run that did not converge in MOPAC's output, or nullptr.
const char* notConverged(const std::string& out) {
    static const char* const kSigns[] = {"UNABLE TO ACHIEVE SELF-CONSISTENCE",
                                         "EXCESS NUMBER OF OPTIMIZATION", "GRADIENT IS TOO LARGE",
                                         "NOT CONVERGED"};
    for (const char* s : kSigns)
        if (out.find(s) != std::string::npos) return s;
    return nullptr;
}

}  // namespace

const AuxEntry* AuxFile::find(const std::string& name) const {
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

AuxFile parseAux(const std::string& text, const std::string& file) {
    AuxFile aux;
    aux.file = file;
    aux.maxCount = text.size() / 2 + 1;
    AuxEntry* current = nullptr;
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t eq = line.find('=');
        // A name line begins with a letter and holds '='; value lines (numbers, element and orbital types) do
        // not.
        size_t values = 0;
        if (std::isalpha(static_cast<unsigned char>(line[first])) && eq != std::string::npos) {
            const size_t nameEnd = line.find_first_of(":[=", first);
            current = &aux.entries[line.substr(first, nameEnd - first)];
            *current = AuxEntry();
            current->line = number;
            const size_t open = line.find('[', first);
            if (open != std::string::npos && open < eq) {
                // Digits only, to the closing bracket: "[-9]", "[1e3]", "[9x]" and "[ 9]" count nothing.
                const size_t close = line.find(']', open);
                const std::string count =
                    line.substr(open + 1, close == std::string::npos || close > eq ? eq - open - 1 : close - open - 1);
                const bool digits = close != std::string::npos && close < eq && !count.empty() &&
                                    count.size() <= kMaxCountDigits &&
                                    count.find_first_not_of("0123456789") == std::string::npos;
                if (digits && std::stoul(count) <= aux.maxCount) current->declared = std::stol(count);
                else current->badCount = count.empty() ? "[]" : count.substr(0, 20);
            }
            values = eq + 1;
        } else if (!current) {
            continue;
        }
        std::istringstream words(line.substr(values));
        for (std::string w; words >> w;) {
            current->words.push_back(w);
            current->wordLines.push_back(number);
        }
    }
    return aux;
}

const AuxEntry* auxEntry(const AuxFile& aux, const char* name, std::string* why) {
    why->clear();
    const AuxEntry* entry = aux.find(name);
    if (entry && !entry->badCount.empty()) {
        *why = fileLine(aux.file, entry->line) + name + " declares " +
               (entry->badCount == "[]" ? "an empty count" : entry->badCount + " values") +
               "; a count is a whole number from 0 to " + std::to_string(aux.maxCount) +
               " (the values the file can hold)";
        return nullptr;
    }
    return entry;
}

bool auxNumbers(const AuxFile& aux, const char* name, size_t minCount, size_t maxCount, double bound,
                std::vector<double>* values, std::string* why) {
    values->clear();
    const AuxEntry* entry = auxEntry(aux, name, why);
    if (!why->empty()) return false;
    if (!entry) {
        if (minCount == 0) return true;
        *why = "'" + aux.file + "' holds no " + name;
        return false;
    }
    const size_t count = entry->words.size();
    if (count < minCount || count > maxCount ||
        (entry->declared >= 0 && static_cast<size_t>(entry->declared) != count)) {
        *why = fileLine(aux.file, entry->line) + name + " holds " + std::to_string(count) + " values" +
               (entry->declared >= 0 ? " and declares " + std::to_string(entry->declared) : std::string()) +
               "; this molecule needs " +
               (minCount == maxCount ? std::to_string(minCount)
                                     : std::to_string(minCount) + " to " + std::to_string(maxCount));
        return false;
    }
    values->resize(count);
    for (size_t k = 0; k < count; ++k)
        if (!readBoundedReal(entry->words[k], bound, &(*values)[k])) {
            *why = fileLine(aux.file, entry->wordLines[k]) + name + " holds '" + entry->words[k].substr(0, 40) +
                   "', not a finite number of at most " + std::to_string(bound).substr(0, 10) + " in size";
            values->clear();
            return false;
        }
    return true;
}

bool auxElementsMatch(const AuxFile& aux, const std::vector<int>& z, std::string* why) {
    const AuxEntry* entry = auxEntry(aux, "ATOM_EL", why);
    if (!why->empty()) return false;
    if (!entry) {
        *why = "'" + aux.file + "' holds no ATOM_EL, the elements of its atoms";
        return false;
    }
    const size_t count = entry->words.size();
    if (count != z.size() || (entry->declared >= 0 && static_cast<size_t>(entry->declared) != count)) {
        *why = fileLine(aux.file, entry->line) + "ATOM_EL lists " + std::to_string(count) + " atoms" +
               (entry->declared >= 0 ? " and declares " + std::to_string(entry->declared) : std::string()) +
               "; the molecule has " + std::to_string(z.size());
        return false;
    }
    // Atom by atom: the same elements in another order would put each at another atom's place.
    for (size_t k = 0; k < count; ++k) {
        const std::string symbol = zq::molecule::elementSymbol(z[k]);
        const std::string& word = entry->words[k];
        const bool same = word.size() == symbol.size() &&
                          std::equal(word.begin(), word.end(), symbol.begin(), [](char a, char b) {
                              return std::toupper(static_cast<unsigned char>(a)) ==
                                     std::toupper(static_cast<unsigned char>(b));
                          });
        if (!same) {
            *why = fileLine(aux.file, entry->wordLines[k]) + "ATOM_EL gives atom " + std::to_string(k + 1) + " as '" +
                   word.substr(0, 8) + "', the molecule has " + symbol + " there";
            return false;
        }
    }
    return true;
}

namespace {

// Bounds of what MOPAC can truly give; anything past them is a damaged file.
constexpr double kMaxCoordinate = 1e4;      // Å
constexpr double kMaxHeat = 1e6;            // kcal/mol
constexpr double kMaxOrbitalEnergy = 1e4;   // eV
constexpr double kMaxCoefficient = 1e3;     // MOPAC's orbitals are orthonormal: |c| <= 1
constexpr double kMaxFrequency = 1e5;       // cm-1
constexpr double kMaxModeValue = 10.0;      // the mass-weighted modes are unit vectors
constexpr double kMaxDipole = 1e4;          // electrons
constexpr double kMaxMass = 1e3;            // amu
constexpr double kOrientationFit = 0.01;    // Å rms: MOPAC's orientation is the given geometry turned
constexpr int kMaxOrbitalsPerAtom = 9;      // s, p and d

size_t orbitalBound(const QmMolecule& mol) {
    size_t count = 0;
    for (int z : mol.z) count += z == 1 ? 1 : kMaxOrbitalsPerAtom;
    return count;
}

}  // namespace

size_t mopacFileBound(const QmMolecule& mol) {
    const size_t orbitals = orbitalBound(mol);
    const size_t dof = 3 * static_cast<size_t>(mol.size());
    constexpr size_t kPerValue = 32;  // bytes of one printed value, with room
    return (size_t{1} << 20) + kPerValue * (6 * orbitals * orbitals + 4 * dof * dof);
}

MopacResult runMopac(const QmMolecule& mol, const std::string& keywords, const std::string& base) {
    MopacResult result;
    result.atoms = mol.size();
    if (!chargeFitsMultiplicity(mol, &result.reason)) {
        result.status = kEngineError;
        return result;
    }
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
        result.reason = unableToWrite(mop);
        return result;
    }
    EngineRun run;
    run.args = {base + ".mop"};
    run.folder = folder;
    run.console = folder + "/" + base + ".log";
    // One thread, as THREADS=1 asks: MOPAC's BLAS otherwise starts a thread a core, which spin against each
    // other on a busy machine (a 0.5 s frequency run took 9 s).
    run.env = {"OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};
    const EngineEnd end = runEngine(engine, run);
    const size_t bound = mopacFileBound(mol);
    const std::string auxName = base + ".aux";
    std::string why, auxText;
    bool auxWritten = false;
    // Files past the bound are refused before they are read: the job ends with a message, not a gigabyte.
    for (const char* ext : {".out", ".aux"}) {
        const std::string path = folder + "/" + base + ext;
        if (::access(path.c_str(), F_OK) != 0) continue;
        const bool aux = std::string(ext) == ".aux";
        auxWritten = auxWritten || aux;
        if (!readBoundedFile(path, bound, aux ? &auxText : &result.out, &why)) {
            result.status = kEngineError;
            result.reason = "MOPAC's output is unusable: " + why;
            return result;
        }
    }
    const bool haveAux = !auxText.empty();
    if (haveAux) result.aux = parseAux(auxText, auxName);
    if (const char* sign = notConverged(result.out)) {
        result.status = kNotConverged;
        result.reason = "MOPAC did not converge ('" + base + ".out': " + sign + ")";
    } else if (!end.ok() || !haveAux || !result.aux.find("HEAT_OF_FORMATION")) {
        std::string error = firstErrorLine(result.out);
        if (error.empty() && readBoundedFile(run.console, bound, &error, &why)) error = firstErrorLine(error);
        const std::string missing = !auxWritten ? "it wrote no '" + auxName + "'"
                                    : !haveAux  ? "'" + auxName + "' is empty"
                                    : !result.aux.find("HEAT_OF_FORMATION")
                                        ? "'" + auxName + "' holds no HEAT_OF_FORMATION"
                                        : "";
        result.status = kEngineError;
        result.reason = engineFailure("MOPAC", end, error, missing);
    }
    return result;
}

bool fillMopacArchive(const MopacResult& run, QuantumArchive* a, std::string* why) {
    const size_t atoms = a->z.size();
    QmMolecule mol;
    mol.z = a->z;
    std::vector<double> xyz, heat, atomIndex;
    const char* geometry = run.aux.find("ATOM_X_OPT") ? "ATOM_X_OPT" : "ATOM_X";
    if (!auxElementsMatch(run.aux, a->z, why) || !auxNumbers(run.aux, geometry, 3 * atoms, 3 * atoms, kMaxCoordinate, &xyz, why) ||
        !auxNumbers(run.aux, "HEAT_OF_FORMATION", 1, 1, kMaxHeat, &heat, why) ||
        !auxNumbers(run.aux, "AO_ATOMINDEX", 1, orbitalBound(mol), static_cast<double>(atoms), &atomIndex, why))
        return false;
    const AuxEntry* indexEntry = run.aux.find("AO_ATOMINDEX");
    for (size_t k = 0; k < atomIndex.size(); ++k)
        if (atomIndex[k] < 1 || atomIndex[k] != std::floor(atomIndex[k])) {
            *why = fileLine(run.aux.file, indexEntry->wordLines[k]) + "AO_ATOMINDEX names no atom of the molecule";
            return false;
        }
    a->xyz = xyz;
    a->energy = heat[0];
    a->basisCount = static_cast<int>(atomIndex.size());
    const AuxEntry* types = auxEntry(run.aux, "ATOM_SYMTYPE", why);
    if (!why->empty()) return false;
    a->basisLines = {"   PM3"};
    for (size_t k = 0; k < atomIndex.size(); ++k) {
        const std::string type = types && k < types->words.size() ? types->words[k].substr(0, 8) : "?";
        char line[64];
        std::snprintf(line, sizeof line, " %5d %-3s", static_cast<int>(atomIndex[k]), type.c_str());
        a->basisLines.push_back(line);
    }
    const bool uhf = run.aux.find("ALPHA_EIGENVALUES") != nullptr;
    a->kind = uhf ? "UHF" : "RHF";
    const size_t basis = atomIndex.size();
    auto orbitals = [&](const char* values, const char* vectors, OrbitalSet* set) {
        if (!auxNumbers(run.aux, values, 1, basis, kMaxOrbitalEnergy, &set->energies, why)) return false;
        for (double& e : set->energies) e /= kEvPerHartree;
        const size_t count = set->energies.size() * basis;
        return auxNumbers(run.aux, vectors, count, count, kMaxCoefficient, &set->coefficients, why);
    };
    return uhf ? orbitals("ALPHA_EIGENVALUES", "ALPHA_EIGENVECTORS", &a->alpha) &&
                     orbitals("BETA_EIGENVALUES", "BETA_EIGENVECTORS", &a->beta)
               : orbitals("EIGENVALUES", "EIGENVECTORS", &a->alpha);
}

namespace {

// Every atom on the line through the first two.
bool isLinear(const QmMolecule& mol) {
    constexpr double kCollinear = 1e-3;  // Å: farther off the line than this is a bent molecule
    if (mol.size() < 3) return true;
    const double* a = &mol.xyz[0];
    double d[3] = {mol.xyz[3] - a[0], mol.xyz[4] - a[1], mol.xyz[5] - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0)) return false;
    for (double& c : d) c /= len;
    for (int i = 2; i < mol.size(); ++i) {
        const double v[3] = {mol.xyz[3 * i] - a[0], mol.xyz[3 * i + 1] - a[1], mol.xyz[3 * i + 2] - a[2]};
        const double cross[3] = {v[1] * d[2] - v[2] * d[1], v[2] * d[0] - v[0] * d[2],
                                 v[0] * d[1] - v[1] * d[0]};
        if (std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) > kCollinear)
            return false;
    }
    return true;
}

// The share of each mass-weighted vector that is translation or rotation of the molecule at `xyz`.
std::vector<double> rigidShares(const std::vector<double>& xyz, const std::vector<double>& masses,
                                const std::vector<double>& vectors) {
    const size_t n = masses.size(), dof = 3 * n;
    double total = 0, centre[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        total += masses[i];
        for (int c = 0; c < 3; ++c) centre[c] += masses[i] * xyz[3 * i + c];
    }
    for (double& c : centre) c /= total;
    std::vector<std::vector<double>> basis;  // orthonormal rigid motions, mass-weighted
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<double> b(dof, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double w = std::sqrt(masses[i]);
            const double r[3] = {xyz[3 * i] - centre[0], xyz[3 * i + 1] - centre[1], xyz[3 * i + 2] - centre[2]};
            if (kind < 3) {
                b[3 * i + kind] = w;
            } else {
                const int a = kind - 3, p = (a + 1) % 3, q = (a + 2) % 3;  // axis a cross r
                b[3 * i + q] = w * r[p];
                b[3 * i + p] = -w * r[q];
            }
        }
        for (const auto& e : basis) {
            double dot = 0;
            for (size_t k = 0; k < dof; ++k) dot += e[k] * b[k];
            for (size_t k = 0; k < dof; ++k) b[k] -= dot * e[k];
        }
        double norm = 0;
        for (double v : b) norm += v * v;
        if (norm < 1e-8 * total) continue;  // the rotation about a linear molecule's axis
        for (double& v : b) v /= std::sqrt(norm);
        basis.push_back(std::move(b));
    }
    std::vector<double> shares;
    for (size_t m = 0; m * dof < vectors.size(); ++m) {
        const double* v = &vectors[m * dof];
        double norm = 0, part = 0;
        for (size_t k = 0; k < dof; ++k) norm += v[k] * v[k];
        for (const auto& e : basis) {
            double dot = 0;
            for (size_t k = 0; k < dof; ++k) dot += e[k] * v[k];
            part += dot * dot;
        }
        shares.push_back(norm > 0 ? part / norm : 1.0);
    }
    return shares;
}

// The proper rotation that best turns the points `from` onto `to` (both centred here), by Horn's quaternion
// method; the rms distance that remains.
double bestRotation(const std::vector<double>& from, const std::vector<double>& to, double r[9]) {
    const size_t n = from.size() / 3;
    double cf[3] = {0, 0, 0}, ct[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) cf[c] += from[3 * i + c] / n, ct[c] += to[3 * i + c] / n;
    double s[3][3] = {};
    for (size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) s[a][b] += (from[3 * i + a] - cf[a]) * (to[3 * i + b] - ct[b]);
    const double k[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double matrix[16], values[4];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) matrix[col * 4 + row] = k[row][col];
    const int order = 4;
    zq::geometry::symEigen(&order, matrix, values);
    const double* q = &matrix[12];  // the largest eigenvalue's vector
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const double rot[9] = {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
                           2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1),
                           2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
    std::copy(rot, rot + 9, r);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            double turned = 0;
            for (int b = 0; b < 3; ++b) turned += r[3 * a + b] * (from[3 * i + b] - cf[b]);
            const double d = turned - (to[3 * i + a] - ct[a]);
            sum += d * d;
        }
    return std::sqrt(sum / std::max<size_t>(n, 1));
}

}  // namespace

int vibrationCount(const QmMolecule& mol) {
    return mol.size() <= 1 ? 0 : 3 * mol.size() - (isLinear(mol) ? 5 : 6);
}

bool readMopacModes(const MopacResult& run, const QmMolecule& mol, MopacModes* out, std::string* why) {
    *out = MopacModes();
    const int vibrations = vibrationCount(mol);
    if (vibrations == 0) return true;
    const size_t n = mol.z.size(), dof = 3 * n;
    std::vector<double> masses, orientation, freq, dipoles, vectors;
    if (!auxElementsMatch(run.aux, mol.z, why) || !auxNumbers(run.aux, "ISOTOPIC_MASSES", n, n, kMaxMass, &masses, why) ||
        !auxNumbers(run.aux, "ORIENTATION_ATOM_X", dof, dof, kMaxCoordinate, &orientation, why) ||
        !auxNumbers(run.aux, "VIB._FREQ", static_cast<size_t>(vibrations), dof, kMaxFrequency, &freq, why) ||
        !auxNumbers(run.aux, "VIB._T_DIP", freq.size(), freq.size(), kMaxDipole, &dipoles, why) ||
        !auxNumbers(run.aux, "NORMAL_MODES", freq.size() * dof, freq.size() * dof, kMaxModeValue, &vectors, why))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!(masses[i] > 0)) {
            const AuxEntry* e = run.aux.find("ISOTOPIC_MASSES");
            *why = fileLine(run.aux.file, e->wordLines[i]) + "ISOTOPIC_MASSES gives atom " + std::to_string(i + 1) +
                   " no mass";
            return false;
        }
    // MOPAC lists its translations and rotations among the vibrations: the vectors most of which is rigid
    // motion are they, whatever their place and frequency.
    const std::vector<double> shares = rigidShares(orientation, masses, vectors);
    std::vector<size_t> order(shares.size());
    for (size_t m = 0; m < order.size(); ++m) order[m] = m;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return shares[x] < shares[y]; });
    order.resize(static_cast<size_t>(vibrations));
    std::sort(order.begin(), order.end());

    // MOPAC turns the molecule into its own frame: the rotation back onto the geometry it was given, a mirror
    // image tried when no rotation fits.
    double r[9];
    bool mirrored = false;
    if (bestRotation(orientation, mol.xyz, r) > kOrientationFit) {
        std::vector<double> mirror = orientation;
        for (size_t i = 0; i < n; ++i) mirror[3 * i + 2] = -mirror[3 * i + 2];
        if (bestRotation(mirror, mol.xyz, r) > kOrientationFit) {
            *why = fileLine(run.aux.file, run.aux.find("ORIENTATION_ATOM_X")->line) +
                   "ORIENTATION_ATOM_X is not the geometry MOPAC was given";
            return false;
        }
        mirrored = true;
    }
    const AuxEntry* labels = auxEntry(run.aux, "NORMAL_MODE_SYMMETRY_LABELS", why);
    if (!why->empty()) return false;
    for (size_t m : order) {
        out->frequencies.push_back(freq[m]);
        out->transitionDipoles.push_back(dipoles[m]);
        out->labels.push_back(labels && m < labels->words.size() ? labels->words[m].substr(0, 8) : "?");
        std::vector<double> d(dof);
        double norm = 0;
        for (size_t i = 0; i < n; ++i) {
            double v[3];
            for (int c = 0; c < 3; ++c) v[c] = vectors[m * dof + 3 * i + c] / std::sqrt(masses[i]);
            if (mirrored) v[2] = -v[2];
            for (int a = 0; a < 3; ++a) {
                d[3 * i + a] = r[3 * a] * v[0] + r[3 * a + 1] * v[1] + r[3 * a + 2] * v[2];
                norm += d[3 * i + a] * d[3 * i + a];
            }
        }
        if (!(norm > 0)) {
            *why = fileLine(run.aux.file, run.aux.find("NORMAL_MODES")->line) + "NORMAL_MODES holds a mode of length 0";
            return false;
        }
        for (double& v : d) out->cartesian.push_back(v / std::sqrt(norm));
    }
    return true;
}

}  // namespace zq::sibling
