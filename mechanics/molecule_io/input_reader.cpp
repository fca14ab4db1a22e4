// The molecule input reader: prescan, header lines, the section loop and the re-sort's second pass.
#include "mechanics/molecule_io/input_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_sections.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/charge_line.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::defaultAtomLabel;
using zq::molecule::kLabelBuffer;
using zq::molecule::mmAtomLabel;
using zq::molecule::reorderAtoms;

namespace zq::molecule_io {
namespace {

using input::Cursor;

constexpr int kHeaderBuffer = 512;
constexpr int kChargeBuffer = 132;
constexpr int kPreferenceLimit = 255;  // characters of collected preference keywords
constexpr int kLigandRoom = 5;         // atom lines counted for a line of an element above 20
constexpr uint32_t kResortBits =
    kMm2Dynamics | kMm2NonbondedMethodMask |
    kMm2SecondPairSet;  // dynamics, the non-bonded methods, the list mode (USE_MASA_NB)

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isLineEndOrSpace(char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// A keyword line ends the block unless it is "C" followed by a character that is not a letter.
bool continuesKeywordBlock(const char* line) {
    return line[0] == 'C' && !std::isalpha(static_cast<unsigned char>(line[1]));
}

void appendPreference(std::string& collected, const char* word) {
    const char* end = word;
    while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    std::string entry(word, end);
    entry += ' ';
    if (collected.size() + entry.size() <= static_cast<size_t>(kPreferenceLimit)) collected += entry;
}

void collectPreferences(const char* line, std::string& collected) {
    for (const char* p = std::strstr(line, "MM:"); p; p = std::strstr(p + 1, "MM:")) {
        if (p == line || std::isspace(static_cast<unsigned char>(p[-1]))) appendPreference(collected, p + 3);
    }
    for (const char* p = std::strstr(line, "CONF:"); p; p = std::strstr(p + 1, "CONF:"))
        appendPreference(collected, p + 5);
}

struct Prescan {
    int atomLines = 0;  // title and charge line included
    int consLines = 0;
    int keywordLines = 0;
    std::string preferences;
};

Prescan prescan(FILE* file) {
    Prescan s;
    bool keywords = true, atoms = false, cons = false, ligand = false, prefs = false;
    char line[kHeaderBuffer];
    while (readLine(line, sizeof line, file)) {
        const bool endLine = startsWith(line, "END");
        if (endLine) atoms = cons = ligand = prefs = false;
        if (keywords) {
            ++s.keywordLines;
            if (line[0] != 'C' || !isLineEndOrSpace(line[1])) {
                keywords = false;
                atoms = true;
            }
        } else if (endLine) {
            // an END line only closes the states above
        } else if (atoms) {
            // Room for ligand points: an estimate, so "26.0" counts as the iron it reads as later.
            const long element = std::strtol(line, nullptr, 10);
            s.atomLines += element > 20 ? kLigandRoom : 1;
        } else if (cons) {
            ++s.consLines;
        } else if (ligand) {
            ++s.atomLines;
        } else if (prefs) {
            collectPreferences(line, s.preferences);
        }
        if (startsWith(line, "LIGAND")) {
            ligand = true;
        } else if (startsWith(line, "CONSTRAIN") || startsWith(line, "BEGINCONS")) {
            cons = true;
        } else if (startsWith(line, "BEGINPREF")) {
            prefs = true;
        } else if (startsWith(line, "#ENDMOLE")) {
            break;
        }
    }
    return s;
}

// What the sections append to the record; the re-sort's second pass starts again from it.
struct AppendedState {
    int32_t nConstraints = 0, nDynCons = 0;
    std::vector<char> hintNames;
    int32_t hintCount = 0, hintCapacity = 0;
    std::unique_ptr<CfdCentreTable> cfdTable, templateTable;
    std::string propInText, preferencesText;

    explicit AppendedState(const MmMolecule& mol)
        : nConstraints(mol.nConstraints),
          nDynCons(mol.nDynCons),
          hintNames(mol.hintNames),
          hintCount(mol.hintCount),
          hintCapacity(mol.hintCapacity),
          propInText(mol.propInText),
          preferencesText(mol.preferencesText) {
        if (mol.cfdTable) cfdTable = std::make_unique<CfdCentreTable>(*mol.cfdTable);
        if (mol.templateTable) templateTable = std::make_unique<CfdCentreTable>(*mol.templateTable);
    }
    void restore(MmMolecule& mol) {
        mol.nConstraints = nConstraints;
        mol.nDynCons = nDynCons;
        mol.hintNames = hintNames;
        mol.hintCount = hintCount;
        mol.hintCapacity = hintCapacity;
        mol.cfdTable = cfdTable ? std::make_unique<CfdCentreTable>(*cfdTable) : nullptr;
        mol.templateTable = templateTable ? std::make_unique<CfdCentreTable>(*templateTable) : nullptr;
        mol.propInText = propInText;
        mol.preferencesText = preferencesText;
    }
};

// Section selection in the order the loop tests the prefixes; a failed condition lets later tests run.
int runSection(Cursor& cursor, const char* line, bool* matched) {
    using namespace input;
    MmMolecule* mol = cursor.mol;
    *matched = true;
    if (startsWithNoCase(line, "HESSIAN")) return readHessian(cursor, line);
    if (startsWithNoCase(line, "FF_OVERRIDE")) return readFfOverride(cursor, line);
    if (startsWithNoCase(line, "BONDS")) return readBonds(cursor, line);
    if (startsWithNoCase(line, "LIGAND")) return readLigand(cursor, line);
    if (startsWithNoCase(line, "ATOMLABELS")) return readAtomLabels(cursor, line);
    if (startsWithNoCase(line, "BEGINVELOC") && (mol->flags2 & kMm2Dynamics) &&
        !(mol->flags & kMmNewVelocities))
        return readVelocities(cursor, line);
    if (startsWithNoCase(line, "CONSTRAIN") || startsWithNoCase(line, "BEGINCONS") ||
        startsWithNoCase(line, "DYNCON"))
        return readConstraints(cursor, line);
    if (startsWithNoCase(line, "FROZEN") && (mol->flags & kMmFrozenAtoms)) return readFrozen(cursor, line);
    if (startsWithNoCase(line, "BEGINGROUP") || startsWithNoCase(line, "BEGINMOL"))
        return readGroups(cursor, line);
    if (startsWithNoCase(line, "RIGID_GROUP")) return readRigidGroups(cursor, line);
    if (startsWithNoCase(line, "UNITCELL") || startsWithNoCase(line, "BOUNDARY"))
        return readUnitCell(cursor, line);
    if (startsWithNoCase(line, "SYSPROP") && (mol->flags & kMmDoPropArc)) return readSysProp(cursor, line);
    if (startsWithNoCase(line, "BEGINPRO") && (mol->flags & kMmDoPropArc)) return readPropIn(cursor, line);
    if (startsWithNoCase(line, "BEGINCFD") || startsWithNoCase(line, "BEGINSTRUCTPHA") ||
        startsWithNoCase(line, "BEGINPHARM"))
        return readCentres(cursor, line);
    if (startsWithNoCase(line, "BEGINPREFERENCES")) return readPreferences(cursor, line);
    if (startsWithNoCase(line, "CONFORME") || startsWithNoCase(line, "NOCONFORME"))
        return readConformer(cursor, line);
    *matched = false;
    return 0;
}

// An atom of the file is numbered in the file's order, so that a moved frozen block keeps the names its atoms
// have there; a point no line made is numbered by its place in the record.
void giveDefaultLabels(MmMolecule* mol, int count) {
    const std::vector<int> order = zq::molecule::atomsInInputOrder(*mol, count);
    for (int k = 0; k < count; ++k) {
        const int i = order[static_cast<size_t>(k)];
        char* slot = mmAtomLabel(mol, i);
        if (slot[0] != '\0') continue;
        const size_t at = static_cast<size_t>(i);
        const bool fromFile =
            mol->atomMapInverse.empty() || (at < mol->atomMapInverse.size() && mol->atomMapInverse[at] >= 0);
        char label[kLabelBuffer];
        defaultAtomLabel(label, mol->atomicNumber[static_cast<size_t>(i)], fromFile ? k + 1 : i + 1);
        input::storeLabel(mol, i, label);
    }
}

int loadAtomInfo(Cursor& cursor) {
    MmMolecule* mol = cursor.mol;
    int status = input::readAtomBlock(cursor);
    if (status != 0) return status;
    char line[input::kWideBuffer];
    while (cursor.read(line, sizeof line)) {
        if (input::startsWithNoCase(line, "#END")) break;
        if (std::isspace(static_cast<unsigned char>(line[0]))) continue;
        bool matched = false;
        status = runSection(cursor, line, &matched);
        if (status != 0) return status;
    }
    if (cursor.refused) return kInputFailed;
    giveDefaultLabels(mol, cursor.atomCount);
    mol->nAtoms = cursor.atomCount;
    return 0;
}

// The record's arrays bound every read, whatever the caller says.
int clampCapacity(const MmMolecule* mol, int capacity) {
    const int arrays =
        std::min({mol->maxAtoms, static_cast<int>(mol->atomicNumber.size()),
                  static_cast<int>(mol->atomLabels.size() / std::max(mol->labelWidth, 1)) - 1});
    return std::min(capacity, std::max(arrays, 0));
}

int readAtomsAndSections(FILE* file, MmMolecule* mol, int capacity, const int32_t* order, int orderSize,
                         int firstLine, bool secondPass) {
    Cursor cursor;
    cursor.file = file;
    cursor.mol = mol;
    cursor.line = firstLine;
    cursor.capacity = clampCapacity(mol, capacity);
    cursor.order = order;
    cursor.orderSize = orderSize;
    cursor.secondPass = secondPass;
    return loadAtomInfo(cursor);
}

void resetBonds(MmMolecule* mol) {
    clearIcTable(mol->ic.get());
    mol->bondCount = 0;
    mol->nBonds = 0;
    mol->bonds.clear();
    for (auto& list : mol->atomBondLists) list.clear();
}

// The re-sort's order list by read count. The first pass put the atom of each line (read in line order) where
// the FREEZE= block's move left it; the sort wants the atom at the place it gives that position. False when
// lines were skipped or an atom has no line of its own (a frozen atom's added points).
bool resortOrderByReadCount(const MmMolecule* mol, std::vector<int32_t>& order) {
    const int n = mol->nAtoms;
    const std::vector<int32_t>& sorted = mol->periodic.atomResortOrder;
    if (n < 1 || static_cast<int>(sorted.size()) < n || static_cast<int>(mol->atomMapInverse.size()) < n)
        return false;
    std::vector<std::pair<int32_t, int32_t>> lines;  // (input line, position)
    lines.reserve(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) {
        const int32_t line = mol->atomMapInverse[static_cast<size_t>(p)];
        if (line < 0) return false;
        lines.emplace_back(line, p);
    }
    std::sort(lines.begin(), lines.end());
    for (int r = 0; r < n; ++r)
        if (lines[static_cast<size_t>(r)].first != r) return false;
    order.resize(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        order[static_cast<size_t>(r)] = sorted[static_cast<size_t>(lines[static_cast<size_t>(r)].second)];
    return true;
}

int readHeader(Cursor& cursor, char* title, int mode) {
    MmMolecule* mol = cursor.mol;
    char line[kHeaderBuffer];
    while (cursor.read(line, sizeof line)) {
        if (mode != 0) {
            mol->flags |= kMmRawKeywordLines;
            const size_t room = mol->acceptedKeywordsCapacity > 0
                                    ? static_cast<size_t>(mol->acceptedKeywordsCapacity) - 1
                                    : std::string::npos;
            if (mol->acceptedKeywords.size() < room)
                mol->acceptedKeywords.append(
                    line, std::min(std::strlen(line), room - mol->acceptedKeywords.size()));
        } else if (setMmKeys(mol, line) != 0) {
            return kInputFailed;
        }
        if (!continuesKeywordBlock(line)) break;
    }
    if (cursor.refused) return kInputFailed;
    if (mode != 0) {
        std::string& text = mol->acceptedKeywords;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    }

    if (!cursor.read(line, sizeof line)) {
        if (!cursor.refused) printMsg("Missing Title Line\n");
        return kInputFailed;
    }
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
    if (n > 0) mol->title = line;
    if (title) {
        const size_t kept = n > 80 ? 79 : n;
        std::memcpy(title, line, kept);
        title[kept] = '\0';
    }

    char charge[kChargeBuffer];
    if (!cursor.read(charge, sizeof charge)) {
        if (!cursor.refused) printMsg("Missing multiplicity line\n");
        return kInputFailed;
    }
    // "2.0 1", or a charge written with a Unicode minus, used to leave the charge at 0 without a word; the
    // builder reads the line by the same rule.
    zq::runtime::ChargeLine read;  // what the line leaves out stays as it was
    read.charge = mol->totalCharge;
    read.multiplicity = mol->multiplicity;
    std::string why;
    if (!zq::runtime::readChargeLine(charge, &read, &why)) {
        printMsg("Error in input file.  Charge line %d: %s\n", cursor.line, why.c_str());
        return kInputFailed;
    }
    mol->totalCharge = read.charge;
    mol->multiplicity = read.multiplicity;
    return 0;
}

}  // namespace

int load_atom_info(FILE* file, int capacity, const int32_t* order, MmMolecule* mol) {
    if (!file || !mol) return kInputFailed;
    return readAtomsAndSections(file, mol, capacity, order, order ? capacity : 0, 0, false);
}

int readMoleculeInput(FILE* file, MmMolecule* mol, char* title, int capacity, int /*consCount*/, int mode) {
    if (!file || !mol) return kInputFailed;
    Cursor header;
    header.file = file;
    header.mol = mol;
    int status = readHeader(header, title, mode);
    if (status != 0) return status;
    if (capacity < 1) {
        printMsg("Unable to read the input file (no atoms)\n");
        return kInputFailed;
    }

    const long start = std::ftell(file);
    AppendedState before(*mol);
    status = readAtomsAndSections(file, mol, capacity, nullptr, 0, header.line, false);
    if (status > 0) {
        printMsg("Error loading atom information in input file\n");
        return status;
    }
    if (status < 0) {
        printMsg("Atom information was incomplete\n");
        return kInputFailed;
    }

    if (mol->flags2 & kResortBits) {
        status = reorderAtoms(mol, mol->nAtoms);
        if (status > 0) {
            printMsg("Error resorting atoms\n");
            return kInputFailed;
        }
        if (status < 0) {
            // A FREEZE= block moved to the end left the atoms off their line order: the sort's places are
            // composed with where the first pass put each line's atom. This used to end the read ("Resort of
            // atoms with pre-pruning/sorting"), so FREEZE= with FARMPM, USE_MASA_NB or dynamics never ran.
            std::vector<int32_t> order;
            if (!resortOrderByReadCount(mol, order)) {
                printMsg("Resort of atoms with pre-pruning/sorting\n");
                return kInputFailed;
            }
            resetBonds(mol);
            before.restore(*mol);
            // The second pass puts each atom at its sorted place; the block is not moved again (the frozen
            // atoms are those of the FREEZE= input numbers, wherever they lie).
            MmOptions& o = mol->options;
            const int32_t frozenFirst = o.firstFrozenAtom;
            o.firstFrozenAtom = 0;
            const bool read = start >= 0 && std::fseek(file, start, SEEK_SET) == 0 &&
                              readAtomsAndSections(file, mol, capacity, order.data(),
                                                   static_cast<int>(order.size()), header.line, true) == 0;
            o.firstFrozenAtom = frozenFirst;
            if (!read || reorderAtoms(mol, mol->nAtoms) != 0) {
                printMsg("Inconsistent resort of atoms\n");
                return kInputFailed;
            }
            if (frozenFirst > 0) {
                const int n = std::min(mol->nAtoms, static_cast<int>(mol->atomMobility.size()));
                for (int p = 0; p < n; ++p) {
                    const int32_t line = mol->atomMapInverse[static_cast<size_t>(p)] + 1;
                    if (line >= frozenFirst && line <= o.lastFrozenAtom)
                        mol->atomMobility[static_cast<size_t>(p)] = 0;
                }
            }
        }
    }

    int count = mol->nAtoms;
    addImpliedLigandPoints(clampCapacity(mol, capacity), &count, mol->atomicNumber.data(),
                           mol->atomHints.data(), mol->coords.data(), mol->atomLabels.data(), mol->labelWidth,
                           mol->ic.get());
    mol->nAtoms = count;
    return 0;
}

int readMoleculeInputArgs(FILE* file, MmMolecule* mol, char* title, int capacity, int consCount, int mode) {
    return readMoleculeInput(file, mol, title, capacity, consCount, mode);
}

MmMolecule* readMmFile(FILE* file, const char* keywords, char* title, int mode, int32_t* status) {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    *status = kInputFailed;
    if (!file) return nullptr;

    const long start = std::ftell(file);
    const Prescan scan = prescan(file);
    if (scan.atomLines < 3) {
        printMsg("  Nothing to read in Input File\n");
        return nullptr;
    }
    if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return nullptr;

    if (!keywords || !*keywords) keywords = kDefaultReaderKeywords;
    int created = 0;
    std::unique_ptr<MmMolecule> mol(createMmMolecule(scan.atomLines - 1, scan.consLines, keywords, &created));
    if (!mol) {
        *status = created != 0 ? created : kMmOutOfMemory;
        return nullptr;
    }
    if (mode == 1) {
        mol->acceptedKeywordsCapacity = (scan.keywordLines + 2) * kHeaderBuffer;
        mol->acceptedKeywords.clear();
        mol->acceptedKeywords.reserve(static_cast<size_t>(mol->acceptedKeywordsCapacity));
    }
    if (!scan.preferences.empty()) {
        const bool quietBefore = (mol->flags & kMmAcceptUnknownWords) != 0;
        setMmKeys(mol.get(), "NOBADKEYWORDS");
        setMmKeys(mol.get(), scan.preferences.c_str());
        if (!quietBefore) setMmKeys(mol.get(), "FLAGBADKEYWORDS");
    }
    const int result = readMoleculeInput(file, mol.get(), title, scan.atomLines - 2, scan.consLines, mode);
    if (result != 0) {
        printMsg("ERROR reading input file\n");
        *status = result;
        return nullptr;  // the record goes with its owner
    }
    *status = 0;
    return mol.release();
}

}  // namespace zq::molecule_io
