// psi4 runs: writing the input, running the engine, reading its output and molden file.
#include "psi4_job.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>

#include "engine_process.h"
#include "mechanics/molecule/atom_order.h"

namespace zq::sibling {
namespace {

const EngineProgram kPsi4 = {"ZQ_PSI4", "psi4", "psi4"};

// The engine's basis library beside its program: <prefix>/bin/psi4 -> <prefix>/share/psi4/basis.
std::string basisLibrary(const std::string& engine) {
    // The last "/bin/" decides, so a prefix that itself contains one still works:
    // "/opt/bin/psi4/bin/psi4" gives "/opt/bin/psi4/share/psi4/basis". An engine path without
    // "/bin/" falls back to the tree under /usr.
    const size_t bin = engine.rfind("/bin/");
    return (bin == std::string::npos ? std::string("/usr") : engine.substr(0, bin)) + "/share/psi4/basis";
}

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, and a plain char may be signed, hence the
    // cast to unsigned char before the call.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The element's block of a .gbs file ("Sym 0" up to "****"), or "" when it is not there.
std::string gbsBlock(const std::string& gbs, const std::string& symbol) {
    std::istringstream lines(gbs);
    std::string block;
    bool inside = false;
    // The block starts with its "Sym 0" line and stops short of the closing "****", which
    // basisBlock writes itself after adding a shell. Text that ends before that "****" yields "",
    // so half a block is not handed on.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        // The whole first word is compared, so "C" does not match the block of "CL", and the "0"
        // after it is required too.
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
    // Keyed by element, so several atoms of one element give one assign line, one block and one
    // note, in order of atomic number.
    std::map<int, double> extra;
    if (lower(basis) == "3-21g")
        for (int z : mol.z)
            if (extraDExponent(z) > 0) extra[z] = extraDExponent(z);
    // Without an element that needs a d shell, the library name alone is enough and the basis file
    // is not opened.
    if (extra.empty()) return "set basis " + basis + "\n";
    std::string gbs;
    readWholeFile(basisLibrary(engine) + "/" + lower(basis) + ".gbs", &gbs);
    std::string text = "basis zq_basis {\n  assign " + basis + "\n";
    std::string defs;
    for (const auto& [z, exponent] : extra) {
        const std::string symbol = zq::molecule::elementSymbol(z);
        const std::string block = gbsBlock(gbs, symbol);
        // The element then stays on the library basis that the first assign line gives to all
        // atoms, and gets neither a d shell nor a note.
        if (block.empty()) continue;
        char shell[96];
        // One primitive with coefficient 1 makes the shell. For sulfur (exponent 0.65) the second
        // line starts with 0.6500000.
        std::snprintf(shell, sizeof shell, "D   1   1.00\n   %.7f   1.0000000\n", exponent);
        text += "  assign " + symbol + " zq_" + lower(symbol) + "\n";
        // The shell has to come before the closing "****" to belong to this element's block. The
        // "cartesian" line agrees with the "puream false" that runPsi4Scf sets, so the d shell has
        // six functions.
        defs += "[ zq_" + lower(symbol) + " ]\ncartesian\n****\n" + block + shell + "****\n";
        notes->push_back(" " + std::string(siblingName()) + ": " + symbol +
                         " takes one Cartesian d shell (exponent " + std::to_string(exponent).substr(0, 5) +
                         "): the basis is " + basis + "(*)");
    }
    return text + defs + "}\n";
}

// Printable ASCII and tabs only: a damaged line says nothing.
bool plainLine(const std::string& line) {
    // At least one letter is required, so a ruler of dashes or a bare number is not passed off as
    // a message. Bytes from 0x80 up fail the range test whether char is signed or not.
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\t' || (c >= ' ' && c < 0x7f); }) &&
           std::any_of(line.begin(), line.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// psi4's error line, else with lastLine its last line when that is plain text (the end of a Python traceback on
// its console), else "".
std::string firstErrorLine(const std::string& text, bool lastLine) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Error") != std::string::npos || line.find("ERROR") != std::string::npos) return line;
        // Remembers the last non-empty line, since the exception of a Python traceback stands at
        // its end and trailing blank lines would hide it.
        if (!line.empty()) last = line;
    }
    return lastLine && plainLine(last) ? last : "";
}

// Bounds of what psi4 can truly give; anything past them is a damaged file.
constexpr double kMaxEnergy = 1e6;        // hartree
constexpr double kMaxDipole = 1e4;        // debye
constexpr double kMaxCharge = 200.0;      // e
constexpr double kMaxOrbitalEnergy = 1e5; // hartree
constexpr double kMaxCoefficient = 1e4;

// Basis functions an atom can have in the bases a step names (Pople's, up to 6-311++G(3df,3pd)).
size_t functionBound(const std::vector<int>& z) {
    // A generous ceiling rather than a count: water gives 60 + 20 + 20 = 100, while its 3-21G
    // basis has 13 functions. The file size limits and the checks in fillFromMolden are built on
    // it.
    size_t count = 0;
    for (int zi : z) count += zi <= 2 ? 20 : 60;
    return count;
}

// The numbers on the last line that starts with the tag: exactly count of them, each finite and within bound.
bool taggedNumbers(const std::string& text, const std::string& file, const std::string& tag, size_t count,
                   double bound, std::vector<double>* values, std::string* why) {
    values->clear();
    // The newline before the tag means that it has to start a line, so a print_out statement
    // quoting the tag does not match. The blank after it keeps a longer tag with the same
    // beginning from matching.
    const size_t at = text.rfind("\n" + tag + " ");
    if (at == std::string::npos) {
        *why = "'" + file + "' holds no " + tag + " line";
        return false;
    }
    // The count covers the newlines before the one at this position. One is added for that newline
    // and one because lines count from 1: in "a\nb\nTAG 1" the position is 3, one newline precedes
    // it, and the line is 3.
    const int line = 2 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    // Skips the newline, the tag and the blank. When no newline follows, the length passed to
    // substr is huge and it takes the rest of the text.
    const size_t from = at + tag.size() + 2;
    std::istringstream words(text.substr(from, text.find('\n', from) - from));
    for (std::string w; words >> w;) {
        double v = 0;
        // The count is tested first, so a surplus word is refused as one too many without being
        // parsed, and the list does not grow past count. On failure the list is emptied, so no
        // partial result is left behind.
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

constexpr double kMaxExponent = 1e9;        // bohr^-2: past any basis's tightest s function
constexpr double kMaxContraction = 1e4;
constexpr long kMaxPrimitives = 100;         // per shell: the largest contractions hold about 20
// The position in this list is the angular momentum, and fillFromMolden uses it as the index of
// its shell counts. Reordering the labels would give wrong numbers of basis functions.
const char* const kShellLabels[] = {"s", "p", "d", "f", "g"};

// Expects a lower-case word; the callers pass theirs through lower first. "sp" is tested apart
// because it stands for two angular momenta and has no place in the list.
bool isShellLabel(const std::string& word) {
    return word == "sp" || std::find(std::begin(kShellLabels), std::end(kShellLabels), word) != std::end(kShellLabels);
}

// A whole word as a whole number from lo to hi: digits only ("-3", "2.0", "1e1" and "3x" are none).
bool wholeNumber(const std::string& word, long lo, long hi, long* value) {
    // The limit of 12 digits keeps std::stol within a 64-bit long, so a long run of digits is
    // refused here instead of throwing.
    if (word.empty() || word.size() > 12 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::stol(word);
    return *value >= lo && *value <= hi;
}

// The [GTO] section line by line: an atom's line ("<atom> 0"), then its shells, each a line "<label>
// <primitives> <scale>" and as many lines of an exponent and its coefficients (two for sp).
struct GtoReader {
    bool atomSeen = false;
    std::string label;   // of the shell being read
    long primitives = 0;  // it declares
    // Counts down to 0 while a shell is being read. The reader sees just the lines it is given, so
    // its caller must check this when the section or the file ends.
    long pending = 0;     // of its primitive lines still to come
    int shellLine = 0;
    bool newShell = false;  // the line read was a shell's

    std::string cutShort() const {
        // What was given is the declared number less what is still due: 3 declared with 2 pending
        // reads as 1 given.
        return "the " + label + " shell of line " + std::to_string(shellLine) + " declares " +
               std::to_string(primitives) + " primitives and gives " + std::to_string(primitives - pending);
    }

    // False with what is wrong with the line.
    bool read(const std::string& line, int number, size_t atoms, std::string* what) {
        std::istringstream in(line);
        std::vector<std::string> words;
        // Five words are enough to notice surplus text, since the longest valid line has three,
        // and a very long line does not fill the list.
        for (std::string w; words.size() < 5 && in >> w;) words.push_back(w);
        newShell = false;
        if (pending > 0) {
            const size_t want = label == "sp" ? 3 : 2;
            // A short line or a shell label where an exponent is due means that the shell before
            // it ended early, so the message names that shell and its line. The size test comes
            // first and guards words[0] on a line of tabs.
            if (words.size() < want || isShellLabel(lower(words[0]))) {
                *what = cutShort();
                return false;
            }
            if (words.size() > want) {
                *what = "a primitive line with text after its " + std::to_string(want) + " numbers";
                return false;
            }
            for (size_t k = 0; k < want; ++k) {
                double v = 0;
                // The first number is the exponent, which must be above zero for a Gaussian that
                // decays. Contraction coefficients may be negative or zero.
                if (!readBoundedReal(words[k], k == 0 ? kMaxExponent : kMaxContraction, &v) || (k == 0 && !(v > 0))) {
                    *what = std::string(k == 0 ? "the exponent '" : "the contraction coefficient '") +
                            words[k].substr(0, 40) + "' is not a finite" + (k == 0 ? " positive" : "") + " number";
                    return false;
                }
            }
            --pending;
            return true;
        }
        if (words.empty()) return true;  // blanks other than spaces
        long value = 0;
        // A leading minus counts as an attempt at an atom line, so "-3" gets the message about
        // atoms and not the one about unknown shells.
        if (std::isdigit(static_cast<unsigned char>(words[0][0])) || words[0][0] == '-') {
            // The "0" after the atom number may be absent, but any other second word is refused.
            // With 3 atoms, "3 0" and "3" pass, while "4 0" and "3 1" do not.
            if (words.size() > 2 || !wholeNumber(words[0], 1, static_cast<long>(atoms), &value) ||
                (words.size() == 2 && words[1] != "0")) {
                *what = "the line '" + line.substr(0, 40) + "' is neither a shell nor an atom line ('<atom> 0') " +
                        "naming one of the molecule's " + std::to_string(atoms) + " atoms";
                return false;
            }
            atomSeen = true;
            return true;
        }
        label = lower(words[0]);
        if (!isShellLabel(label)) {
            *what = "the shell '" + words[0].substr(0, 8) + "' is none of s, p, sp, d, f and g";
            return false;
        }
        if (!atomSeen) {
            *what = "a shell before its atom's line";
            return false;
        }
        double scale = 0;
        if (words.size() < 2 || !wholeNumber(words[1], 1, kMaxPrimitives, &value)) {
            *what = "the shell declares " + (words.size() < 2 ? std::string("no") : "'" + words[1].substr(0, 20) + "'") +
                    " primitives; a shell has a whole number from 1 to " + std::to_string(kMaxPrimitives);
            return false;
        }
        if (words.size() > 3) {
            *what = "the shell line '" + line.substr(0, 40) + "' has text after its scale factor";
            return false;
        }
        // The scale factor is optional. It is checked for damage and then dropped; the line itself
        // stays in the archive's basis text as written.
        if (words.size() == 3 && !readBoundedReal(words[2], kMaxContraction, &scale)) {
            *what = "the scale factor '" + words[2].substr(0, 20) + "' is not a finite number";
            return false;
        }
        // Set after all checks of the line have passed. From here on the next lines are taken as
        // primitives until pending is back at 0.
        primitives = pending = value;
        shellLine = number;
        newShell = true;
        return true;
    }
};

}  // namespace

// The table starts at sodium, so z - 11 is the index: sulfur, 16, takes entry 5, which is 0.65.
// Zero means that the element gets no extra shell, and callers test for a value above 0.
double extraDExponent(int z) {
    static const double kExponents[] = {0.175, 0.175, 0.325, 0.45, 0.55, 0.65, 0.75, 0.85};  // Na-Ar
    return z >= 11 && z <= 18 ? kExponents[z - 11] : 0.0;
}

// The first word that starts with a digit and has a hyphen is taken as the basis: "6-31G*"
// qualifies, "B3LYP" and "-1" do not. An empty word fails the hyphen search before its first
// character is read.
std::string stepBasis(const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (w.find('-') != std::string::npos && std::isdigit(static_cast<unsigned char>(w[0]))) return w;
    return "3-21G";
}

// The name to report for this molecule: "3-21G" becomes "3-21G(*)" as soon as one atom is from Na
// to Ar. It applies the same test as basisBlock, so a change to one needs the same change in the
// other.
std::string basisAsUsed(const QmMolecule& mol, const std::string& basis) {
    if (lower(basis) == "3-21g")
        for (int z : mol.z)
            if (extraDExponent(z) > 0) return basis + "(*)";
    return basis;
}

// Writes the input, runs the engine and judges what it left, returning at the first failure with
// status and reason set. The text of afterScf goes at the end of the input, after the result lines
// are printed, where E and wfn are already defined.
Psi4Result runPsi4Scf(const QmMolecule& mol, const std::string& basis, const std::string& base,
                      const std::string& afterScf) {
    Psi4Result result;
    // Checked before any file is written or engine started, with the reason filled in by the check
    // itself.
    if (!chargeFitsMultiplicity(mol, &result.reason)) {
        result.status = kEngineError;
        return result;
    }
    const std::string engine = findEngine(kPsi4);
    const std::string folder = jobFolder();
    const bool open = mol.multiplicity > 1;
    // Symmetry c1, no_reorient and no_com keep the atoms where the molecule has them, so orbitals
    // and dipole refer to the caller's frame. The ZQ_ lines that the input prints are the ones
    // taggedNumbers looks for; tag and format must change together.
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
        result.reason = unableToWrite(inPath);
        return result;
    }
    EngineRun run;
    // Bare file names go with the job folder set on the next line, whereas the console path below
    // is built with the folder in it.
    run.args = {"-n", "1", base + ".in", base + ".dat"};
    run.folder = folder;
    // Scratch files go to the job folder, and the OpenMP, MKL and OpenBLAS settings hold the math
    // libraries to the single thread that "-n 1" asks for.
    run.env = {"PSI_SCRATCH=" + folder, "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};
    run.console = folder + "/" + base + ".log";
    const EngineEnd end = runEngine(engine, run);
    // Files past the bound are refused before they are read: the job ends with a message, not a gigabyte.
    const size_t functions = functionBound(mol.z);
    // For water the function bound is 100, so the output may have 4 MiB plus 640,000 bytes and the
    // molden file 1 MiB plus 640,000. The factor 2 below leaves room for alpha and beta orbitals.
    const size_t textBound = (size_t{4} << 20) + 64 * functions * functions;
    const size_t moldenBound = (size_t{1} << 20) + 2 * 32 * functions * functions;
    const std::string datName = base + ".dat", moldenName = base + ".molden";
    std::string out, console, why;
    // Noted separately because a missing file leaves the text empty, just as an empty file would,
    // and the message further down tells the two apart.
    const bool datWritten = ::access((folder + "/" + datName).c_str(), F_OK) == 0;
    for (const auto& [path, text] : {std::make_pair(folder + "/" + datName, &out), std::make_pair(run.console, &console)}) {
        // A file that does not exist is passed over here and reported later with the engine's own
        // error. One that exists but cannot be read within the bound ends the job at once.
        if (::access(path.c_str(), F_OK) == 0 && !readBoundedFile(path, textBound, text, &why)) {
            result.status = kEngineError;
            result.reason = "psi4's output is unusable: " + why;
            return result;
        }
    }
    // Tested before the general failure check: a run that does not converge also stops without its
    // energy line, and would otherwise be reported as an engine error.
    if (out.find("ConvergenceError") != std::string::npos ||
        console.find("ConvergenceError") != std::string::npos ||
        out.find("Could not converge") != std::string::npos) {
        result.status = kNotConverged;
        result.reason = "psi4: the SCF did not converge";
        return result;
    }
    const bool haveMolden = ::access((folder + "/" + moldenName).c_str(), F_OK) == 0;
    const bool haveEnergy = out.find("\nZQ_ENERGY ") != std::string::npos;
    // A good exit alone is not enough; the energy line and the molden file must be there too. The
    // console is searched first, and its last line may serve as the error, while the output file
    // counts just with a line that says so.
    if (!end.ok() || !haveEnergy || !haveMolden) {
        std::string error = firstErrorLine(console, true);
        if (error.empty()) error = firstErrorLine(out, false);
        // An unwritten output file is named instead of its missing energy line, so one cause is
        // not reported twice. With the molden file missing as well, the two parts are joined by ";
        // ".
        std::string missing = !datWritten ? "it wrote no '" + datName + "'"
                              : !haveEnergy ? "'" + datName + "' holds no ZQ_ENERGY line"
                                            : "";
        if (!haveMolden) missing += (missing.empty() ? "" : "; ") + std::string("it wrote no '") + moldenName + "'";
        result.status = kEngineError;
        result.reason = engineFailure("psi4", end, error, missing);
        return result;
    }
    std::vector<double> energy;
    // Evaluated left to right and stopped at the first failure, so the reason belongs to the first
    // bad item. The charges must number one per atom.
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

// Reads the file once, line by line, collecting shells and orbitals, and sizes the orbital
// matrices afterwards. The archive's atoms must be filled in before the call, since the limits and
// atom numbers are checked against them. A false return can leave the archive partly filled.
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
    // Shells are Cartesian unless a header says otherwise, as the Molden format defines it. The
    // flags stay set once seen, wherever the header stands in the file.
    bool pureD = false, pureF = false, pureG = false;
    std::istringstream lines(molden);
    std::string section;
    int number = 0;
    GtoReader shell;
    int gtoLine = 0;
    // Captures the line counter by reference, so the message names the line being read at the time
    // of the refusal.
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
            // A new header while primitives are still due means that the shell was cut off;
            // without this check the next section would hide the loss.
            if (shell.pending > 0) return refuse(shell.cutShort());
            // Keeps the bracketed name alone, so a unit after it, as in "[Atoms] AU", does not
            // matter.
            section = line.substr(first, line.find(']') - first + 1);
            if (section == "[GTO]") gtoLine = number;
            pureD = pureD || section == "[5D]" || section == "[5D7F]" || section == "[5D10F]";
            pureF = pureF || section == "[7F]" || section == "[5D7F]";
            pureG = pureG || section == "[9G]";
            continue;
        }
        if (section != "[GTO]" && shell.pending > 0) return refuse(shell.cutShort());
        if (section == "[GTO]") {
            if (line.size() > 200) return refuse("a basis line of " + std::to_string(line.size()) + " characters");
            // The line is kept as text for the archive, with a blank in front, before the reader
            // has judged it.
            a->basisLines.push_back(" " + line);
            if (a->basisLines.size() > 64 * bound) return refuse("the basis section is longer than this molecule's");
            std::string what;
            if (!shell.read(line, number, a->z.size(), &what)) return refuse(what);
            if (shell.newShell) {
                for (int l = 0; l < 5; ++l)
                    if (shell.label == kShellLabels[l]) ++cartesian[l];
                // An sp shell matches none of the single labels in the loop above, so its s and p
                // parts are counted here.
                if (shell.label == "sp") ++cartesian[0], ++cartesian[1];
            }
        } else if (section == "[MO]") {
            if (line.compare(first, 4, "Sym=") == 0) {
                // Twice the bound, because an unrestricted run lists alpha and beta orbitals, each
                // set as large as the basis.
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
                // An orbital without a "Spin=" line stays alpha.
                orbitals.back().beta = line.find("Beta") != std::string::npos;
            } else if (std::isdigit(static_cast<unsigned char>(line[first]))) {
                std::istringstream words(line);
                std::string index, value;
                words >> index >> value;
                double i = 0, v = 0;
                // The index is read as a real and must then be whole and at least 1, so "2.5" and
                // "0" are refused. The limit here is the rough one; the exact check against the
                // basis size follows once all shells are known.
                if (!readBoundedReal(index, static_cast<double>(bound), &i) || i < 1 || i != std::floor(i))
                    return refuse("the basis function '" + index.substr(0, 40) + "' is not one of this molecule's");
                if (!readBoundedReal(value, kMaxCoefficient, &v))
                    return refuse("the coefficient '" + value.substr(0, 40) + "' is not a finite number");
                orbitals.back().terms.emplace_back(static_cast<int>(i), v);
            }
        }
    }
    // Catches a file that ends inside a shell, where no further header comes to trigger the check
    // in the loop.
    if (shell.pending > 0) return refuse(shell.cutShort());
    // Computed after the loop because a header such as [5D] may follow the shells. For water in
    // 3-21G there are 7 s and 2 p shells, so 7 + 3 * 2 = 13 functions; one d shell more would add
    // 6, or 5 when pure.
    const size_t functions = cartesian[0] + 3 * cartesian[1] + (pureD ? 5 : 6) * cartesian[2] +
                             (pureF ? 7 : 10) * cartesian[3] + (pureG ? 9 : 15) * cartesian[4];
    if (orbitals.empty() || functions == 0) {
        *why = "'" + file + "' holds no orbitals";
        return false;
    }
    if (functions > bound) {
        *why = fileLine(file, gtoLine) + "the [GTO] section declares " + std::to_string(functions) +
               " basis functions, more than this molecule's " + std::to_string(bound);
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
        // Each spin has its own set, and the limit below applies to each separately: 13 functions
        // allow 13 alpha and 13 beta orbitals.
        OrbitalSet& set = o.beta ? a->beta : a->alpha;
        if (set.energies.size() == functions) {
            *why = fileLine(file, o.line) + "an orbital past the " + std::to_string(functions) + " the basis functions give";
            return false;
        }
        set.energies.push_back(o.energy);
        const size_t start = set.coefficients.size();
        // Adds one row of zeros per orbital, so coefficients that the file leaves out count as
        // zero. With 13 functions the third orbital starts at 26, and its function 5 goes to
        // position 26 + 5 - 1 = 30.
        set.coefficients.resize(start + functions, 0.0);
        for (const auto& [index, value] : o.terms) {
            if (index > basisCount) {
                *why = fileLine(file, o.line) + "the orbital names basis function " + std::to_string(index) + " of " +
                       std::to_string(functions);
                return false;
            }
            set.coefficients[start + index - 1] = value;
        }
    }
    // The kind follows from the file: a single beta orbital is enough to make it "UHF".
    a->kind = a->beta.energies.empty() ? "RHF" : "UHF";
    return true;
}

}  // namespace zq::sibling
