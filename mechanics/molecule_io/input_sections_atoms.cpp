// The atom block of a molecule input, the frozen-atom points and the implied ligand points around metals.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_sections.h"
#include "runtime/decimal_number.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::addIcBond;
using zq::molecule::BondConnectionTable;
using zq::molecule::defaultAtomLabel;
using zq::molecule::getIcBondValue;
using zq::molecule::getIcNeighbours;
using zq::molecule::isMetalElement;
using zq::molecule::kIcMaxListed;
using zq::molecule::kLabelBuffer;
using zq::molecule::kMaxCoordinate;
using zq::molecule::usableCoordinate;

namespace zq::molecule_io {
namespace {

// Atom lines become entries in the record's per-atom arrays, and points that no line made are
// added beside frozen atoms and around metals. readAtomBlock numbers the lines, fills both maps,
// hands each accepted line to parseAtomLine, and deals with the frozen atoms once all lines are
// in. addImpliedLigandPoints and collectAtomChain work from the bond table, so the reader calls
// them after the sections. Maps and arrays count from 0 with -1 for "none", but addIcBond and
// getIcNeighbours take atom numbers from 1, while getIcBondValue is given indices from 0.
constexpr int kFrozenPoints = 14;
constexpr int kFrozenBondValue = -100;
constexpr int kLigandPointHint = -7;
// The corner offset times the square root of 3 equals the axis offset (0.03055 * 1.73205 =
// 0.05292), so all the frozen points lie at the same distance from their atom. Change the two
// together.
constexpr double kAxisOffset = 0.052917699993681316;  // Å
constexpr double kCornerOffset = 0.0305520483362464;  // Å
// Six points on the axes and eight at the corners of a cube. Each has its opposite in the table,
// so their centroid is the atom itself.
constexpr double kFrozenOffsets[kFrozenPoints][3] = {
    {kAxisOffset, 0, 0},
    {-kAxisOffset, 0, 0},
    {0, kAxisOffset, 0},
    {0, -kAxisOffset, 0},
    {0, 0, kAxisOffset},
    {0, 0, -kAxisOffset},
    {-kCornerOffset, -kCornerOffset, -kCornerOffset},
    {kCornerOffset, kCornerOffset, -kCornerOffset},
    {kCornerOffset, -kCornerOffset, kCornerOffset},
    {-kCornerOffset, kCornerOffset, kCornerOffset},
    {kCornerOffset, kCornerOffset, kCornerOffset},
    {-kCornerOffset, -kCornerOffset, kCornerOffset},
    {-kCornerOffset, kCornerOffset, -kCornerOffset},
    {kCornerOffset, -kCornerOffset, -kCornerOffset},
};

// What an atom line begins with.
enum class FirstField { kNone, kNumber, kWord };

// For a word, end is set to its start and number is left alone; for a number, end is set just past
// it. kNone leaves end untouched.
FirstField firstField(const char* p, double* number, const char** end) {
    if (*p == '\0' || *p == '#') return FirstField::kNone;
    if (std::isalpha(static_cast<unsigned char>(*p))) {
        *end = p;
        return FirstField::kWord;
    }
    const char* after = nullptr;
    // A number that cannot be read also comes back as kNone, like an empty line. readAtomBlock
    // tells the two apart with looksLikeNumber.
    if (!zq::runtime::readDecimalReal(p, number, &after)) return FirstField::kNone;
    *end = after;
    return FirstField::kNumber;
}

// The element of an atom line's first field, or -1 with a message: a number outside the table, or a symbol
// that names no element. Both used to make an atom (an unknown symbol a dummy, which the run then typed as
// oxygen or argon; element 200 one that no force field could place). Only "Du" names the dummy atom.
int atomLineElement(const input::Cursor& cursor, const char* p, const char** rest) {
    double number = 0.0;
    if (firstField(p, &number, rest) == FirstField::kNumber) {
        if (!input::endsWord(*rest)) {  // "6.0.1" would lend ".1" to the coordinates
            input::reportBadNumber(cursor, p);
            return -1;
        }
        // 0 passes and makes a dummy atom. A fraction just above the last element passes here too
        // and is refused by the whole-number test below.
        if (!std::isfinite(number) || number < 0.0 || number >= kMmLastElement + 1.0) {
            printMsg("Error in input file.  Element %g out of range (0 to %d) in line %d\n", number, kMmLastElement,
                     cursor.line);
            return -1;
        }
        // 0.5 made a dummy atom, 6.9 a carbon; "6.0" is read as written.
        if (number != std::floor(number)) {
            printMsg("Error in input file.  Element %g is not a whole number in line %d\n", number, cursor.line);
            return -1;
        }
        return input::truncToInt(number);
    }
    const char* end = input::skipWord(p);
    *rest = end;
    // The buffer is zeroed and takes at most 7 characters, so it stays terminated. A longer word
    // leaves it empty with element 0, which ends in the unknown-symbol message rather than in a
    // match on a cut-off word.
    char symbol[8] = {};
    const size_t n = static_cast<size_t>(end - p);
    if (n < sizeof symbol) std::memcpy(symbol, p, n);
    const int element = n < sizeof symbol ? atomSymbolToNum(symbol) : 0;
    if (element == 0 && stricmpNoCase(symbol, "Du") != 0) {
        // p runs on to the end of the line, so the precision limits the output to the word, and to
        // 32 characters of it.
        printMsg("Error in input file.  Unknown element symbol '%.*s' in line %d\n", static_cast<int>(std::min(n, size_t{32})), p,
                 cursor.line);
        return -1;
    }
    return element;
}

// false, with a message, for an element outside the table, fewer than three coordinates, or a coordinate that
// is not finite or lies beyond kMaxCoordinate.
bool parseAtomLine(input::Cursor& cursor, const char* p, int index) {
    MmMolecule* mol = cursor.mol;
    const char* rest = p;
    const int element = atomLineElement(cursor, p, &rest);
    if (element < 0) return false;
    double xyz[3] = {0.0, 0.0, 0.0};
    // "C one two three" read as a carbon at the origin.
    if (input::scanReals(rest, xyz, 3, &rest) < 3) {
        // "-1.2.05" read as -1.2 and .05 before.
        if (!input::refuseBadNumber(cursor, rest))
            printMsg("Error in input file.  Atom line %d needs three coordinates\n", cursor.line);
        return false;
    }
    for (double v : xyz) {
        if (!usableCoordinate(v)) {
            printMsg("Error in input file.  Atom coordinate %g out of range (at most %g) in line %d\n", v,
                     kMaxCoordinate, cursor.line);
            return false;
        }
    }

    // The label is optional. Without one the empty string is stored, and giveDefaultLabels fills
    // the slot after the sections are read.
    char label[input::kLabelTaken + 1] = "";
    if (const char* after = input::readLabel(rest, label)) rest = after;
    // The hint is optional too and stays 0 when absent. Text that does not look like a number is
    // ignored here, but something that does must read as a whole integer.
    int hint = 0;
    const char* h = input::skipBlanks(rest);
    if ((*h == '-' || input::looksLikeNumber(h)) && input::scanInts(h, &hint, 1) != 1) {
        input::reportBadNumber(cursor, h);  // a hint of 5abc, 0.5 or one with a Unicode minus was read as 5 or 0
        return false;
    }

    // The per-atom arrays are written only after every field has passed, so a refused line leaves
    // no half-filled atom. Coordinates lie three to an atom: index 2 owns coords[6] to coords[8].
    const size_t i = static_cast<size_t>(index);
    mol->atomicNumber[i] = element;
    std::memcpy(&mol->coords[3 * i], xyz, sizeof xyz);
    input::storeLabel(mol, index, label);
    mol->atomHints[i] = hint;
    mol->atomMobility[i] = 1;
    return true;
}

bool outsideUseOnly(const MmMolecule* mol, int lineNumber) {
    const int first = mol->options.useOnly[0];
    return first > 0 && (lineNumber < first || lineNumber > mol->options.useOnly[1]);
}

// Moves atoms from..count-1 up by shift positions; every per-atom array and both maps follow.
void shiftAtoms(MmMolecule* mol, int from, int count, int shift) {
    // The walk goes from the last atom down because source and target overlap: with a shift of 14,
    // atom 19 must reach 33 before atom 5 is written over it. The caller checks the room first and
    // fills the gap, which still holds old values. Bonds are not renumbered.
    const size_t w = static_cast<size_t>(mol->labelWidth);
    for (int k = count - 1; k >= from; --k) {
        const size_t a = static_cast<size_t>(k), b = static_cast<size_t>(k + shift);
        std::memcpy(&mol->coords[3 * b], &mol->coords[3 * a], 3 * sizeof(double));
        mol->atomicNumber[b] = mol->atomicNumber[a];
        mol->atomHints[b] = mol->atomHints[a];
        mol->atomMobility[b] = mol->atomMobility[a];
        std::memcpy(&mol->atomLabels[b * w], &mol->atomLabels[a * w], w);
        const int32_t line = mol->atomMapInverse[a];
        mol->atomMapInverse[b] = line;
        if (line >= 0 && line < static_cast<int>(mol->atomMap.size()))
            mol->atomMap[static_cast<size_t>(line)] = k + shift;
    }
}

int addFrozenPoints(input::Cursor& cursor) {
    MmMolecule* mol = cursor.mol;
    // Counts on remapFrozenAts having left the frozen block at the end. With frozen atoms 5 to 8
    // and 20 atoms, the span is 4 and the walk starts at index 16. A reversed range gives no
    // atoms; one longer than the molecule starts at 0.
    const int span = mol->options.lastFrozenAtom - mol->options.firstFrozenAtom + 1;
    int i = std::max(cursor.atomCount - std::max(span, 0), 0);
    while (i < cursor.atomCount) {
        // Hydrogens and dummy atoms get no points.
        if (mol->atomicNumber[static_cast<size_t>(i)] <= 1) {
            ++i;
            continue;
        }
        // Two limits apply, since every point takes a slot in the atom arrays and also an entry in
        // atomMap. Both are tested before this atom's followers are moved.
        if (cursor.atomCount + kFrozenPoints > cursor.capacity ||
            cursor.atomLines + kFrozenPoints > static_cast<int>(mol->atomMap.size())) {
            printMsg("No room to add LonePairs\n");
            return kInputNoRoom;
        }
        // Only atoms after i move. The bonds added by earlier rounds join lower indices, so they
        // stay valid as long as the walk goes upwards.
        shiftAtoms(mol, i + 1, cursor.atomCount, kFrozenPoints);
        const double* heavy = &mol->coords[3 * static_cast<size_t>(i)];
        for (int k = 0; k < kFrozenPoints; ++k) {
            const int p = i + 1 + k;
            const size_t pi = static_cast<size_t>(p);
            for (int c = 0; c < 3; ++c) mol->coords[3 * pi + c] = heavy[c] + kFrozenOffsets[k][c];
            mol->atomicNumber[pi] = 0;
            mol->atomHints[pi] = 0;
            mol->atomMobility[pi] = 0;
            // -1 marks an atom without a line of its own; resortOrderByReadCount gives up when it
            // meets one.
            mol->atomMapInverse[pi] = -1;
            input::storeLabel(mol, p, "");
            mol->atomMap[static_cast<size_t>(cursor.atomLines + k)] = -1;
            // The bond table numbers atoms from 1, hence the + 1 on both indices.
            int a = i + 1, b = p + 1, value = kFrozenBondValue;
            const int err = addIcBond(mol->ic.get(), &a, &b, &value);
            if (err != 0) {
                printMsg("Error adding bond for LP %d - %d (%d) [err=%d(a)]\n", a, b, kFrozenBondValue, err);
                return err;
            }
        }
        cursor.atomLines += kFrozenPoints;
        cursor.atomCount += kFrozenPoints;
        // Steps over the atom and its new points. From index 16 the next is 31, where the shift
        // put the atom that was at 17.
        i += kFrozenPoints + 1;
    }
    return 0;
}

bool ligandElement(int z) {
    return (z >= 5 && z <= 8) || (z >= 13 && z <= 16) || (z >= 31 && z <= 34);
}

// Compares plain values, so atom must be in the list's own numbering: from 1 for neighbour lists,
// from 0 for chains and used atoms.
bool inList(const int* list, int count, int atom) {
    return std::find(list, list + count, atom) != list + count;
}

}  // namespace

namespace input {

int readAtomBlock(Cursor& cursor) {
    MmMolecule* mol = cursor.mol;
    const size_t mapSize = static_cast<size_t>(mol->maxAtoms) + 1;
    // Both maps must start at -1. On the re-sort's second pass, entries left from the first would
    // make every slot look taken to the order check below.
    mol->atomMap.assign(mapSize, -1);
    mol->atomMapInverse.assign(mapSize, -1);
    // Labels of an earlier read (the re-sort's first pass) must not survive in other slots.
    std::fill(mol->atomLabels.begin(), mol->atomLabels.end(), '\0');

    char line[kWideBuffer];
    bool ended = false;
    while (cursor.read(line, sizeof line)) {
        if (startsWithNoCase(line, "END")) {
            ended = true;
            break;
        }
        // A '#' in the first column drops the atom but still uses up a line number, so later atoms
        // keep theirs. A blank line, or a '#' after blanks, takes no number.
        const bool skipped = line[0] == '#';
        const char* p = skipBlanks(line);
        double number = 0.0;
        const char* rest = p;
        if (!skipped && firstField(p, &number, &rest) == FirstField::kNone) {
            // An element number with a Unicode minus made no atom and took no line number.
            if (input::looksLikeNumber(p)) {
                input::reportBadNumber(cursor, p);
                return kInputFailed;
            }
            continue;
        }
        if (cursor.atomLines >= static_cast<int>(mapSize)) {
            printMsg("Error in input file.  Too many atom lines (line %d)\n", cursor.line);
            return kInputFailed;
        }
        const int lineNumber = ++cursor.atomLines;
        if (skipped || outsideUseOnly(mol, lineNumber)) continue;
        if (cursor.atomCount + 1 > cursor.capacity) {
            printMsg("Error in input file.  Unexpected number of atoms (+%d,%d)\n", cursor.atomCount + 1,
                     cursor.capacity);
            return kInputFailed;
        }
        // With an order list the index comes from the caller, so a negative one, or one already
        // given to another line, is refused before it can overwrite an atom.
        const int index = cursor.nextAtomIndex();
        if (index < 0 || mol->atomMapInverse[static_cast<size_t>(index)] >= 0) {
            printMsg("Error in input file.  Bad atom order at line %d\n", cursor.line);
            return kInputFailed;
        }
        mol->atomMap[static_cast<size_t>(lineNumber - 1)] = index;
        mol->atomMapInverse[static_cast<size_t>(index)] = lineNumber - 1;
        if (!parseAtomLine(cursor, p, index)) return kInputFailed;
        ++cursor.atomCount;
    }
    if (cursor.refused) return kInputFailed;
    // A file that stops without an END line is still accepted if it made at least one atom.
    if (!ended && cursor.atomCount == 0) return -1;

    // Needs the complete block, so it waits until the loop is done. The re-sort's second pass sets
    // firstFrozenAtom to 0 to keep this from running again.
    if (mol->options.firstFrozenAtom > 0) {
        remapFrozenAts(mol, cursor.atomCount, 0, mol->coords.data(), mol->atomicNumber.data());
        if (mol->options.addFrozenLp == 1) {
            const int status = addFrozenPoints(cursor);
            if (status != 0) return status;
        }
    }
    // Taken after the frozen points, so they are part of the count.
    cursor.blockAtoms = cursor.atomCount;
    mol->nAtoms = cursor.atomCount;
    return 0;
}

}  // namespace input

void collectAtomChain(int metal, int candidate, const int32_t* atomicNumber, int* list, int* count,
                      const BondConnectionTable* ic) {
    // The list is shared by the whole recursion. Testing its length on entry keeps it within
    // kMaxLigandChain, and an atom already in it is not followed again, which ends the walk in a
    // ring.
    if (!atomicNumber || !list || !count || !ic || *count >= kMaxLigandChain) return;
    const int z = atomicNumber[candidate];
    // Nitrogen and sulphur count as ligand elements but are refused here, so they neither start a
    // chain nor extend one.
    if (!ligandElement(z) || z == 7 || z == 16) return;
    // Every member needs its own bond of value 1 to the metal. A multiply bonded partner that does
    // not touch the metal is left out, and the chain does not pass through it.
    if (getIcBondValue(ic, metal, candidate) != 1) return;
    int atom = candidate + 1, n = 0;
    int neighbours[kIcMaxListed + 1] = {};
    if (getIcNeighbours(ic, &atom, &n, neighbours) != 0) return;
    if (!inList(neighbours, n, metal + 1)) return;
    list[(*count)++] = candidate;
    for (int k = 0; k < n; ++k) {
        const int y = neighbours[k] - 1;
        if (y < 0 || y == metal || y == candidate || inList(list, *count, y)) continue;
        if (getIcBondValue(ic, candidate, y) > 1) collectAtomChain(metal, y, atomicNumber, list, count, ic);
    }
}

void collectAtomChainPlain(int metal, int candidate, const int32_t* atomicNumber, int* list, int* count,
                           const BondConnectionTable* ic) {
    collectAtomChain(metal, candidate, atomicNumber, list, count, ic);
}

// For each metal, grows a chain from every neighbour bonded with value 1 and puts one point at the
// centre of each chain of two or more atoms. A missing array or table returns 0 with nothing
// changed.
int addImpliedLigandPoints(int capacity, int* nAtoms, int32_t* atomicNumber, int32_t* atomHints,
                           double* coords, char* atomLabels, int labelWidth, BondConnectionTable* ic) {
    if (!nAtoms || !atomicNumber || !atomHints || !coords || !atomLabels || labelWidth <= 0 || !ic) return 0;
    const int original = *nAtoms;
    int count = original;
    int status = 0;
    for (int m = 0; m < original && status == 0; ++m) {
        if (!isMetalElement(atomicNumber[m])) continue;
        // Holds the metal and the neighbours already dealt with, so the second carbon of an alkene
        // does not make a second point.
        int used[kMaxLigandChain] = {m};
        int nUsed = 1;
        int metalAtom = m + 1, n = 0;
        int neighbours[kIcMaxListed + 1] = {};
        getIcNeighbours(ic, &metalAtom, &n, neighbours);
        for (int k = 0; k < n; ++k) {
            const int x = neighbours[k] - 1;
            if (x < 0 || x >= count || getIcBondValue(ic, m, x) != 1 || inList(used, nUsed, x)) continue;
            int ligand[kMaxLigandChain];
            int size = 0;
            if (ligandElement(atomicNumber[x])) collectAtomChain(m, x, atomicNumber, ligand, &size, ic);
            // A lone donor atom, or an element that collectAtomChain refuses, needs no point and
            // is only marked as done.
            if (size < 2) {
                if (nUsed < kMaxLigandChain) used[nUsed++] = x;
                continue;
            }
            if (count + 1 > capacity) {
                printMsg("Unable to add implied ligand point\n");
                // Ends the outer loop as well. Points made before this stay, and the count is
                // still handed back.
                status = 1;
                break;
            }
            const int p = count++;
            const size_t pi = static_cast<size_t>(p);
            atomicNumber[p] = 0;
            atomHints[p] = kLigandPointHint;
            char label[kLabelBuffer];
            defaultAtomLabel(label, 0, p + 1);
            char* slot = atomLabels + pi * static_cast<size_t>(labelWidth);
            // Clearing the whole slot and copying at most labelWidth - 1 characters keeps the
            // label terminated.
            std::memset(slot, 0, static_cast<size_t>(labelWidth));
            std::strncpy(slot, label, static_cast<size_t>(labelWidth) - 1);
            double centre[3] = {0.0, 0.0, 0.0};
            for (int a = 0; a < size; ++a)
                for (int c = 0; c < 3; ++c) centre[c] += coords[3 * static_cast<size_t>(ligand[a]) + c];
            // The mean over the chain without the metal: atoms at (1, 0, 0) and (1, 1.4, 0) give
            // (1, 0.7, 0).
            for (int c = 0; c < 3; ++c) coords[3 * pi + c] = centre[c] / size;
            int point = p + 1, one = 1, zero = 0;
            // The metal is joined to the point with value 1, while the point's bonds to the chain
            // atoms, and the metal's own bonds to them, are entered with value 0.
            addIcBond(ic, &metalAtom, &point, &one);
            for (int a = 0; a < size; ++a) {
                int atom = ligand[a] + 1;
                addIcBond(ic, &point, &atom, &zero);
                addIcBond(ic, &metalAtom, &atom, &zero);
                if (nUsed < kMaxLigandChain && !inList(used, nUsed, ligand[a])) used[nUsed++] = ligand[a];
            }
        }
    }
    *nAtoms = count;
    return status;
}

}  // namespace zq::molecule_io
