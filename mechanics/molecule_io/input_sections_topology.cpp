// Molecule input sections on bonds and atom identity: HESSIAN, FF_OVERRIDE, BONDS, LIGAND, ATOMLABELS,
// CONFORMER.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/bond_lookup.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/input_sections.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::applyLabelHints;
using zq::molecule::BondConnectionTable;
using zq::molecule::defaultAtomLabel;
using zq::molecule::findBondIndex;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::molecule::registerAtomHint;

namespace zq::molecule_io::input {
namespace {

constexpr int kCodesPerLine = 20;
constexpr int kOutOfRange = -2;

enum class BondMessage { kHessian, kPlain, kPoint };

int bondFailed(BondMessage kind, int i, int j, int value, int err) {
    switch (kind) {
        case BondMessage::kHessian:
            printMsg("Error adding bond between atoms %d - %d (%d) [err=%d(b)]\n", i, j, value, err);
            break;
        case BondMessage::kPlain:
            printMsg("Error adding bond\n");
            break;
        case BondMessage::kPoint:
            printMsg("Internal Bonding error (%d)\n", err);
            break;
    }
    return err;
}

constexpr int kNoBond = -1000;  // below every bond value

// The order of the bond record between two atom indices, or kNoBond; through the bond list of one of them.
int bondOrderBetween(const MmMolecule* mol, int atomI, int atomJ) {
    if (atomI < 0 || static_cast<size_t>(atomI) >= mol->atomBondLists.size()) return kNoBond;
    for (int32_t b : mol->atomBondLists[static_cast<size_t>(atomI)]) {
        if (b < 0 || static_cast<size_t>(b) >= mol->bonds.size()) continue;
        const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
        if ((bond.atomA == atomI && bond.atomB == atomJ) || (bond.atomA == atomJ && bond.atomB == atomI))
            return bond.order;
    }
    return kNoBond;
}

// Bond between two resolved atom indices (-1: a line without an atom drops the bond; -2: malformed).
int enterBond(const Cursor& cursor, int numberI, int numberJ, int atomI, int atomJ, int value,
              BondMessage kind) {
    if (atomI == kOutOfRange || atomJ == kOutOfRange) {
        reportAtomRange(cursor, atomI == kOutOfRange ? numberI : numberJ);
        return bondFailed(kind, numberI, numberJ, value, kMmBondAtomsOutOfRange);
    }
    if (atomI < 0 || atomJ < 0) return 0;
    // One bond given twice with two orders: which one the file means is unknowable, and the second record
    // used to join the first, both reaching the typing.
    const int earlier = bondOrderBetween(cursor.mol, atomI, atomJ);
    if (earlier != kNoBond && earlier != value) {
        printMsg("Error in input file.  Bond %d - %d given twice, with orders %d and %d, in input line %d\n",
                 numberI, numberJ, earlier, value, cursor.line);
        return kInputFailed;
    }
    const int err = setMmBond(cursor.mol, cursor.lineOfAtom(atomI), cursor.lineOfAtom(atomJ), value);
    return err != 0 ? bondFailed(kind, numberI, numberJ, value, err) : 0;
}

// LIGAND numbers: -k is the atom n + k of the atoms the block made; others are line numbers.
int ligandAtom(const Cursor& cursor, int number) {
    if (number >= 0) return cursor.atomOfLine(number);
    const long long index = cursor.blockAtoms + (-static_cast<long long>(number)) - 1;
    return index < cursor.atomCount ? static_cast<int>(index) : kOutOfRange;
}

bool isEndLine(const char* line) {
    return startsWithNoCase(line, "END");
}

// The three whole numbers of a bond line (atom, atom, bond value): 0, or a status with its message. A line that
// gave fewer (a value with a Unicode minus, "1 2" without its value, "1 2 x") used to be passed over
// without a word.
int bondNumbers(const Cursor& cursor, const char* text, int v[3]) {
    const char* end = text;
    const int got = scanInts(text, v, 3, &end);
    if (got < 3) return refuseShortLine(cursor, end, got, 3, "a bond line");
    return refuseExtraNumber(cursor, end, "a bond line") ? kInputFailed : 0;
}

int readHessianCodes(Cursor& cursor, char* line, int size, bool* ended) {
    MmMolecule* mol = cursor.mol;
    const int wanted = cursor.atomLines;
    int k = 0;
    while (k < wanted) {
        if (!cursor.read(line, size) || isEndLine(line)) {
            *ended = true;
            return 0;
        }
        // Every word a code: one that is not (a Unicode minus, text) used to end the line's codes there, and
        // the codes after it went to the atoms of the next line.
        int codes[kCodesPerLine];
        const char* end = line;
        const int asked = std::min(kCodesPerLine, wanted - k);
        const int got = scanInts(line, codes, asked, &end);
        if (got < asked && *skipBlanks(end) != '\0') {
            reportBadNumber(cursor, end);
            return kInputFailed;
        }
        if (got == asked && refuseExtraNumber(cursor, end, "the hint codes")) return kInputFailed;
        for (int c = 0; c < got && k < wanted; ++c, ++k) {
            // The mapped index bounds the write; a line number beyond the atom count (after skipped lines)
            // still names its atom.
            const int index = cursor.atomOfLine(k + 1);
            if (index < 0) continue;
            int32_t& hint = mol->atomHints[static_cast<size_t>(index)];
            if (hint >= 0) hint = codes[c];
        }
    }
    return 0;
}

// Bond lines "a b value" up to the section's end, each entered with the section's messages.
int readBondLines(Cursor& cursor, char* line, int size, BondMessage message) {
    while (cursor.read(line, size) && !isEndLine(line)) {
        if (isBlankOrComment(line)) continue;
        int v[3];
        int status = bondNumbers(cursor, line, v);
        if (status != 0) return status;
        status = enterBond(cursor, v[0], v[1], cursor.atomOfLine(v[0]), cursor.atomOfLine(v[1]), v[2], message);
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace

int readHessian(Cursor& cursor, const char* /*header*/) {
    char line[kWideBuffer];
    bool ended = false;
    if (readHessianCodes(cursor, line, sizeof line, &ended) != 0) return kInputFailed;
    if (ended) return 0;
    return readBondLines(cursor, line, static_cast<int>(sizeof line), BondMessage::kHessian);
}

int readFfOverride(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    char line[kSectionBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        char word[kSectionBuffer];
        const char* rest = plainWord(line, word, sizeof word);
        if (!rest || word[0] == '#' || stricmpNoCase(word, "ATOMHINT") != 0) continue;
        // An ATOMHINT line without its atom number or its hint was passed over without a word.
        int atom = 0;
        const char* after = rest;
        if (scanInts(rest, &atom, 1, &after) < 1) return refuseShortLine(cursor, after, 0, 1, "an ATOMHINT line");
        char hint[kSectionBuffer];
        if (!plainWord(after, hint, sizeof hint)) {
            printMsg("Error in input file.  The ATOMHINT line %d names no hint\n", cursor.line);
            return kInputFailed;
        }
        if (atom < 1 || atom > cursor.atomCount) {
            reportAtomRange(cursor, atom);
            return kInputFailed;
        }
        registerAtomHint(atom - 1, hint, &mol->hintNames, &mol->hintCount, &mol->hintCapacity,
                         mol->atomHints.data());
    }
    return 0;
}

int readBonds(Cursor& cursor, const char* /*header*/) {
    char line[kWideBuffer];
    return readBondLines(cursor, line, static_cast<int>(sizeof line), BondMessage::kPlain);
}

namespace {

int ligandBond(Cursor& cursor, const char* rest) {
    char label[kLabelTaken + 1];
    if (const char* after = readLabel(rest, label)) rest = after;
    int v[3];
    if (const int status = bondNumbers(cursor, rest, v); status != 0) return status;
    return enterBond(cursor, v[0], v[1], ligandAtom(cursor, v[0]), ligandAtom(cursor, v[1]), v[2],
                     BondMessage::kPlain);
}

int ligandPoint(Cursor& cursor, const char* rest) {
    MmMolecule* mol = cursor.mol;
    char label[kLabelTaken + 1];
    if (const char* after = readLabel(rest, label)) rest = after;
    if (cursor.atomCount + 1 > cursor.capacity) {
        printMsg("Error in input file.  Unexpected number of atoms (+%d,%d)\n", cursor.atomCount + 1,
                 cursor.capacity);
        return kInputFailed;
    }
    const int point = cursor.nextAtomIndex();
    if (point < 0 || mol->atomMapInverse[static_cast<size_t>(point)] >= 0 ||
        cursor.atomLines >= static_cast<int>(mol->atomMap.size())) {
        printMsg("Error in input file.  No room for the ligand point of line %d\n", cursor.line);
        return kInputFailed;
    }
    const int lineNumber = ++cursor.atomLines;
    const size_t p = static_cast<size_t>(point);
    mol->atomMap[static_cast<size_t>(lineNumber - 1)] = point;
    mol->atomMapInverse[p] = lineNumber - 1;
    mol->atomicNumber[p] = 0;
    mol->atomHints[p] = 0;
    mol->atomMobility[p] = 1;
    double* xyz = &mol->coords[3 * p];
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    if (label[0] == '\0') defaultAtomLabel(label, 0, point + 1);
    storeLabel(mol, point, label);
    ++cursor.atomCount;
    mol->nAtoms = std::max(mol->nAtoms, cursor.atomCount);  // setMmBond takes bonds of atoms that exist only

    int listed = 0;
    for (;;) {
        int number = 0;
        const int got = nextListedAtom(cursor, &rest, &number);
        if (got < 0) return kInputFailed;
        if (got == 0 || number == 0) break;
        const int atom = ligandAtom(cursor, number);
        const int status = enterBond(cursor, lineNumber, number, point, atom, 0, BondMessage::kPoint);
        if (status != 0) return status;
        if (atom < 0) continue;
        // The atom bonded is the atom whose position counts: both through the map.
        for (int c = 0; c < 3; ++c) xyz[c] += mol->coords[3 * static_cast<size_t>(atom) + c];
        ++listed;
    }
    if (listed > 0)
        for (int c = 0; c < 3; ++c) xyz[c] /= listed;
    return 0;
}

MmBondGraph bondGraphOf(const MmMolecule* mol) {
    MmBondGraph g;
    g.bonds = mol->bonds;
    g.atomBondLists = mol->atomBondLists;
    if (mol->ic) g.ic = std::make_unique<BondConnectionTable>(*mol->ic);
    g.bondCount = mol->bondCount;
    g.nBonds = mol->nBonds;
    g.nAtoms = mol->nAtoms;
    g.coords = mol->coords;
    g.atomicNumber = mol->atomicNumber;
    g.atomMobility = mol->atomMobility;
    g.printLevel = mmPrintLevel(mol);
    g.debugPrintFlags = mol->debugPrintFlags;
    return g;
}

// The flips are set up from what each section read once the whole read is over, section by section against
// the bond graph as it stood when the section was read.
void keepReadFolds(MmMolecule* mol, std::vector<int32_t> bondValues, std::vector<int32_t> atomValues) {
    MmReadFolds kept;
    kept.bondValues = std::move(bondValues);
    kept.atomValues = std::move(atomValues);
    kept.graph = bondGraphOf(mol);
    mol->readFolds.push_back(std::move(kept));
}

}  // namespace

int readLigand(Cursor& cursor, const char* /*header*/) {
    char line[kWideBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        const char* p = skipBlanks(line);
        int status = 0;
        if (startsWithNoCase(p, "BOND")) {
            status = ligandBond(cursor, p + 4);
        } else if (startsWithNoCase(p, "POINT")) {
            status = ligandPoint(cursor, p + 5);
        }
        if (status != 0) return status;
    }
    cursor.mol->nAtoms = cursor.atomCount;
    return 0;
}

int readAtomLabels(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    char line[kSectionBuffer];
    int k = 0;
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        const int index = cursor.atomOfLine(++k);
        if (index < 0 || mmAtomLabel(mol, index)[0] != '\0') continue;
        char label[kLabelTaken + 1];
        if (readLabel(line, label) && label[0] != '\0') storeLabel(mol, index, label);
    }
    applyLabelHints(cursor.atomCount, mol->atomHints.data(), mol->atomLabels.data(), mol->labelWidth,
                    &mol->hintNames, mol->hintCount);
    return 0;
}

int readConformer(Cursor& cursor, const char* header) {
    MmMolecule* mol = cursor.mol;
    std::vector<int32_t> atomValues(static_cast<size_t>(cursor.atomCount) + 1, 0);
    std::vector<int32_t> bondValues(static_cast<size_t>(mol->nBonds) + 1, 0);
    if (!startsWithNoCase(header, "NOCONFORME")) {
        char line[kSectionBuffer];
        while (cursor.read(line, sizeof line) && !isEndLine(line)) {
            if (isBlankOrComment(line)) continue;
            // "atom value" or "atom atom value": a line of fewer numbers was passed over without a word.
            int v[3];
            const char* end = line;
            const int got = scanInts(line, v, 3, &end);
            if (got < 3 && refuseBadNumber(cursor, end)) return kInputFailed;
            if (got < 2) return refuseShortLine(cursor, end, got, 2, "a CONFORMER line");
            if (got == 3 && refuseExtraNumber(cursor, end, "a CONFORMER line")) return kInputFailed;
            if (v[0] < 1 || v[0] > cursor.atomCount || (got == 3 && (v[1] < 1 || v[1] > cursor.atomCount))) {
                reportAtomRange(cursor, v[0] < 1 || v[0] > cursor.atomCount ? v[0] : v[1]);
                return kInputFailed;
            }
            if (got == 2) {
                atomValues[static_cast<size_t>(v[0] - 1)] = v[1];
                continue;
            }
            const int bond = findBondIndex(mol, v[0] - 1, v[1] - 1);
            if (bond >= 0 && bond < static_cast<int>(bondValues.size()))
                bondValues[static_cast<size_t>(bond)] = v[2];
        }
    }
    mol->flags3 |= kMm3FoldsConverted;
    mol->nAtoms = cursor.atomCount;
    keepReadFolds(mol, std::move(bondValues), std::move(atomValues));
    return 0;
}

}  // namespace zq::molecule_io::input
