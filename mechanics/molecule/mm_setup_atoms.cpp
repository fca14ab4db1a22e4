// Exported set-up of atoms and bonds: atoms, coordinates, bonds, the frozen-block move.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mechanics/molecule/atom_labels.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::defaultAtomLabel;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::molecule::registerAtomHint;
using zq::molecule::setForceFieldPartialCharge;

namespace {

// Stores atoms by number and turns each bond into a bond record, entries in the per-atom bond
// lists and, for most kinds, an entry in the connection table. When a frozen range is set, the
// first bond moves those atoms to the end and creates the maps between caller and internal order,
// which later bond calls and modMmAtom go through. setMmAtom writes by plain position without the
// maps, so the atoms have to be complete before the first bond. Refusals in setMmAtom and
// setMmBond stay in the record for the check before a run.
constexpr int kTransitionStateBond = 6;  // entered into the connection table as a triple bond
constexpr int kLonePairBond = -100;      // joins a lone-pair point to its atom
constexpr int kLastElement = kMmLastElement;  // element 0 is a dummy atom, which the run set-up check judges

// Bond values this engine gives a meaning: -100 lone-pair link, -1 and 0 links without order, 1 to 4 single
// to quadruple, 5 aromatic, 6 transition-state.
bool knownBondKind(int value) {
    // The lone-pair value stands apart from the range -1 to 6, so -2 and 7 are both refused.
    return value == kLonePairBond || (value >= -1 && value <= kTransitionStateBond);
}

// Reads three values without a null test; both callers test the pointer first.
bool usableXyz(const double* xyz) {
    return std::all_of(xyz, xyz + 3, zq::molecule::usableCoordinate);
}

// A refused atom or bond: the message is printed at a print level, and the first refusal stays in the record
// (checkMmSanity reports it, no run starts), since the record no longer holds what its caller built.
int refuse(MmMolecule* mol, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Hands the code back so that a caller can report and return in one statement.
int refuse(MmMolecule* mol, int code, const char* format, ...) {
    // vsnprintf cuts a longer message at 255 characters and still terminates it.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through %s, so a percent sign in it is not read as a format.
    if ((mmPrintLevel(mol) != 0)) printMsg("%s\n", text);
    if (mol->setupRefusal == 0) {
        mol->setupRefusal = code;
        mol->setupRefusalText = text;
    }
    return code;
}

// Moves the frozen block (firstFrozenAtom .. lastFrozenAtom, 1-based) of the first atomCount atoms to the
// end, in its order, frozen. The record's maps and mobility follow; coordinates and the per-atom integer are
// the arrays given (the record's own or a caller's).
void moveFrozenBlock(MmMolecule* mol, int atomCount, double* xyz, int32_t* perAtom) {
    // Example: with 5 atoms and a frozen block 2 to 3, the first pass turns 1 2 3 4 5 into 1 2 4 5
    // 3 and the second into 1 4 5 2 3. Afterwards atomMap sends caller atom 4 to internal atom 2,
    // and atomMapInverse gives the way back.
    const int first = mol->options.firstFrozenAtom;
    const int last = std::min(mol->options.lastFrozenAtom, atomCount);
    const int mapSize = static_cast<int>(mol->atomMapInverse.size());
    // The shifts below index the maps and the mobility array without further tests, so the count
    // is cut to the shorter of them.
    atomCount = std::min({atomCount, mapSize, static_cast<int>(mol->atomMobility.size())});
    if (first < 1 || last < first || atomCount < 1) return;
    int lastPos = atomCount - 1;
    // Going from the last frozen atom down keeps the block's order, and a shift leaves the
    // positions below it alone, so the next k still names the right atom.
    for (int k = last; k >= first; --k) {
        const int from = k - 1;
        // The end of the block was clipped before the count was cut to the array sizes, so it can
        // lie beyond the last usable position.
        if (from > lastPos) continue;
        double keptXyz[3] = {0.0, 0.0, 0.0};
        if (xyz) std::memcpy(keptXyz, xyz + 3 * from, sizeof(keptXyz));
        const int32_t keptInt = perAtom ? perAtom[from] : 0;
        const int32_t keptInverse = mol->atomMapInverse[from];
        for (int p = from; p < lastPos; ++p) {
            if (xyz) std::memcpy(xyz + 3 * p, xyz + 3 * (p + 1), 3 * sizeof(double));
            if (perAtom) perAtom[p] = perAtom[p + 1];
            mol->atomMobility[p] = mol->atomMobility[p + 1];
            mol->atomMapInverse[p] = mol->atomMapInverse[p + 1];
            // The inverse map has just moved, so the forward map is corrected at once to keep the
            // two each other's inverse; -1 marks a slot without a caller atom.
            const int caller = mol->atomMapInverse[p];
            if (caller >= 0 && caller < static_cast<int>(mol->atomMap.size())) mol->atomMap[caller] = p;
        }
        if (xyz) std::memcpy(xyz + 3 * lastPos, keptXyz, sizeof(keptXyz));
        if (perAtom) perAtom[lastPos] = keptInt;
        // 0 is the frozen state, the same value that setMmAtom stores for mobility 1.
        mol->atomMobility[lastPos] = 0;
        mol->atomMapInverse[lastPos] = keptInverse;
        if (keptInverse >= 0 && keptInverse < static_cast<int>(mol->atomMap.size()))
            mol->atomMap[keptInverse] = lastPos;
        // On the record's own arrays, hints and labels travel with their atoms as well.
        if (xyz == mol->coords.data()) {
            if (static_cast<int>(mol->atomHints.size()) > lastPos)
                std::rotate(mol->atomHints.begin() + from, mol->atomHints.begin() + from + 1,
                            mol->atomHints.begin() + lastPos + 1);
            // Labels lie in one character array in slots of w characters, so rotating by w moves
            // whole labels; the size test keeps the last slot inside the array.
            const size_t w = static_cast<size_t>(std::max(mol->labelWidth, 0));
            if (w > 0 && mol->atomLabels.size() >= (static_cast<size_t>(lastPos) + 1) * w)
                std::rotate(mol->atomLabels.begin() + from * w, mol->atomLabels.begin() + (from + 1) * w,
                            mol->atomLabels.begin() + (lastPos + 1) * w);
        }
        // The slot just filled is closed, and the next frozen atom lands directly before it.
        --lastPos;
    }
}

// Caller atom (1-based) to internal atom (1-based) through the map: 0 when it has none, the atom itself when
// it lies outside the map (the range check that follows refuses it).
int translateAtom(const MmMolecule* mol, int atom) {
    if (atom < 1 || atom > static_cast<int>(mol->atomMap.size())) return atom;
    // The map is 0-based with -1 for no atom, so adding 1 gives a 1-based atom or 0.
    return mol->atomMap[static_cast<size_t>(atom - 1)] + 1;
}

// Tests against the capacity and not the current atom count; setMmBond tests the count separately,
// with its own message.
bool inBondRange(const MmMolecule* mol, int atom) {
    return atom >= 1 && atom <= mol->maxAtoms;
}

// An index outside the hint array is ignored without a message.
void giveHint(MmMolecule* mol, int atomIndex, const char* text) {
    if (atomIndex < 0 || atomIndex >= static_cast<int>(mol->atomHints.size())) return;
    registerAtomHint(atomIndex, text, &mol->hintNames, &mol->hintCount, &mol->hintCapacity,
                     mol->atomHints.data());
}

}  // namespace

extern "C" {

int getMmLayoutStamp(const MmMolecule* mol) {
    return mol ? mol->layoutStamp : 0;
}

// Setting an atom again overwrites its element and coordinates, but mobility 0, a null label or a
// missing hint keeps what the atom already had. All refusals come before the first array is
// written.
int setMmAtom(MmMolecule* mol, int atom, int atomicNumber, const char* label, const char* hint,
              const double* xyz, int mobility) {
    if (!mol) return kMmBadArgument;
    if (atom > mol->maxAtoms)
        return refuse(mol, kMmBadArgument, "Atom count exceeded %d >= %d (%d)", atom, mol->maxAtoms, mol->nAtoms);
    if (!xyz) return refuse(mol, kMmBadArgument, "no coordinates for atom %d", atom);
    if (!usableXyz(xyz))
        return refuse(mol, kMmBadArgument, "bad coordinates for atom %d (not finite, or beyond %g)", atom,
                      zq::molecule::kMaxCoordinate);
    if (atomicNumber < 0 || atomicNumber > kLastElement)
        return refuse(mol, kMmBadArgument, "bad element %d for atom %d (0 to %d)", atomicNumber, atom,
                      kLastElement);
    // The count is the highest atom number given, not the number of calls: setting atom 5 first
    // makes it 5. An atom number below 1 cannot lower it, so the test after it comes in time.
    mol->nAtoms = std::max(mol->nAtoms, atom);
    if (atom < 1) return refuse(mol, kMmBadArgument, "bad atom id %d", atom);
    const int i = atom - 1;
    mol->atomicNumber[i] = atomicNumber;
    std::memcpy(&mol->coords[3 * static_cast<size_t>(i)], xyz, 3 * sizeof(double));
    if (mobility != 0) mol->atomMobility[i] = (mobility == 1) ? 0 : mobility;

    char* slot = mmAtomLabel(mol, i);
    // Decides whether a null label may fill the slot: a second call with new coordinates and no
    // label keeps the earlier text.
    const bool blankSlot = slot[0] == '\0' || slot[0] == ' ';
    if (label && *label) {
        // One character of the slot stays reserved for the terminator.
        trimCopy(slot, label, mol->labelWidth - 1);
    } else if (label || blankSlot) {  // an empty text, or no text for an unlabelled atom
        defaultAtomLabel(slot, atomicNumber, atom);
        // Slots adjoin, so the last character is forced to the terminator to stop the label from
        // running into the next atom's.
        slot[mol->labelWidth - 1] = '\0';
    }
    if (hint && *hint) giveHint(mol, i, hint);
    return kMmOk;
}

// Changes coordinates, charge or both of an atom that is already set. Every test comes before the
// first write, so a failure leaves the atom as it was, and it leaves no refusal in the record
// either.
int modMmAtom(MmMolecule* mol, int atom, int indexOffset, const double* xyz, const double* charge) {
    if (!mol || atom < 1 || atom > mol->nAtoms) return kMmBadArgument;
    int index = atom - 1;
    // Once the frozen block has moved, the caller's number has to be turned into the internal
    // position; the offset is added after that.
    if (!mol->atomMap.empty()) {
        if (index >= static_cast<int>(mol->atomMap.size())) return kMmBadArgument;
        index = mol->atomMap[static_cast<size_t>(index)];
        if (index < 0) return kMmBadArgument;
    }
    // The sum is formed in 64 bits, since a large offset could overflow an int before the range
    // test sees it.
    const long long target = static_cast<long long>(index) + indexOffset;
    if (target < 0 || target >= mol->nAtoms) return kMmBadArgument;
    if (xyz && !usableXyz(xyz)) return kMmBadArgument;
    if (charge && !std::isfinite(*charge)) return kMmBadArgument;
    index = static_cast<int>(target);
    if (xyz) std::memcpy(&mol->coords[3 * static_cast<size_t>(index)], xyz, 3 * sizeof(double));
    // Without a force field the charge is dropped and the call still succeeds.
    if (charge && mol->forceField) setForceFieldPartialCharge(mol->forceField.get(), index, *charge);
    return kMmOk;
}

// The index is an internal position and is not translated, so after a frozen move it can differ
// from the caller's numbering. Success returns the index itself, which is 0 for the first atom.
int getMmAtom(MmMolecule* mol, int index, double* xyz) {
    if (!mol || index < 0 || index >= mol->nAtoms) return -1;
    if (xyz) std::memcpy(xyz, &mol->coords[3 * static_cast<size_t>(index)], 3 * sizeof(double));
    return index;
}

// Applies the block move to arrays of the caller, either of which may be null. The maps have to
// exist already, so this fails until setMmBond has made them; a frozen range that is not set moves
// nothing and still returns kMmOk.
int remapFrozenAts(MmMolecule* mol, int atomCount, int /*ignored*/, double* xyz, int* perAtom) {
    if (!mol || mol->atomMap.empty() || mol->atomMapInverse.empty() || atomCount < 0) return kMmBadArgument;
    moveFrozenBlock(mol, atomCount, xyz, perAtom);
    return kMmOk;
}

int setMmBond(MmMolecule* mol, int atomI, int atomJ, int value) {
    if (!mol || !mol->ic) return kMmBadArgument;
    if (atomI > atomJ) std::swap(atomI, atomJ);
    if (atomI == atomJ) return refuse(mol, kMmBadArgument, "bond of atom %d to itself", atomI);
    if (!knownBondKind(value))
        return refuse(mol, kMmBadArgument, "unknown bond kind %d between atoms %d and %d", value, atomI, atomJ);

    // The frozen block goes to the end once, before the first bond; later bonds follow the map.
    if (mol->options.firstFrozenAtom > 0 && mol->atomMap.empty() &&
        zq::molecule::icBondCount(mol->ic.get()) == 0) {
        try {
            // One entry more than the atom capacity, all -1, so that an atom that was never set
            // translates to 0.
            const size_t n = static_cast<size_t>(mol->maxAtoms) + 1;
            mol->atomMap.assign(n, -1);
            mol->atomMapInverse.assign(n, -1);
        } catch (const std::exception&) {
            // Both maps are emptied together because an empty atomMap means that no move has taken
            // place.
            mol->atomMap = {};
            mol->atomMapInverse = {};
            return kMmBadArgument;
        }
        for (int k = 0; k < mol->nAtoms; ++k) mol->atomMap[k] = mol->atomMapInverse[k] = k;
        if ((mmPrintLevel(mol) != 0)) printMsg("DEBUG: calling remapFrozenAts from setMMbond");
        // Passing the record's own coordinates makes hints and labels move along with the atoms.
        moveFrozenBlock(mol, mol->nAtoms, mol->coords.data(), mol->atomicNumber.data());
    }

    if (!mol->atomMap.empty()) {
        const int ti = translateAtom(mol, atomI);
        const int tj = translateAtom(mol, atomJ);
        // A bond whose two ends both translate to 0 is skipped and reported as done; with a single
        // 0 the range test below refuses it.
        if (ti == 0 && tj == 0) return kMmOk;
        // The map can reverse the two atoms, so they are put in order again; delMmBond looks for
        // the lower atom first.
        atomI = std::min(ti, tj);
        atomJ = std::max(ti, tj);
    }
    if (!inBondRange(mol, atomI) || !inBondRange(mol, atomJ))
        return refuse(mol, kMmBondAtomsOutOfRange, "bond atoms %d and %d out of range (1 to %d)", atomI, atomJ,
                      mol->maxAtoms);
    // atomJ is the larger of the two, so this one test covers both ends.
    if (atomJ > mol->nAtoms)
        return refuse(mol, kMmBondAtomsOutOfRange, "bond to atom %d, which was never set (%d atoms)", atomJ,
                      mol->nAtoms);

    int status = kMmOk;
    if (mol->bondCount < mol->bondCapacity) {
        try {
            MmBond bond;
            // The index equals the position in bonds, and the per-atom lists hold these same
            // numbers.
            bond.index = mol->bondCount;
            bond.atomA = atomI - 1;
            bond.atomB = atomJ - 1;
            bond.order = value;
            mol->bonds.push_back(std::move(bond));
            mol->atomBondLists[static_cast<size_t>(atomI - 1)].push_back(mol->bondCount);
            if (atomJ != atomI) mol->atomBondLists[static_cast<size_t>(atomJ - 1)].push_back(mol->bondCount);
        } catch (const std::exception&) {
            if (mol->bonds.size() > static_cast<size_t>(mol->bondCount)) mol->bonds.pop_back();
            return kMmOutOfMemory;
        }
        ++mol->bondCount;
        mol->nBonds = mol->bondCount;
    } else {
        printMsg("Internal error: too many bonds (a)");
        // The status is kept and not returned at once, so the bond still reaches the connection
        // table below.
        status = kMmBondArrayFull;
    }

    const int a = atomI - 1;
    const int b = atomJ - 1;
    // Links without order and lone-pair links between two real elements stay in the bond records
    // alone; with a dummy atom at either end they go into the table too.
    if (value <= 0 && mol->atomicNumber[a] != 0 && mol->atomicNumber[b] != 0) return status;
    int tableValue = value;
    // The bond record keeps 6; the change to 3 affects the table entry, and the TS hints mark both
    // atoms.
    if (value == kTransitionStateBond) {
        tableValue = 3;
        giveHint(mol, a, "TS");
        giveHint(mol, b, "TS");
    }
    const int tableStatus = zq::molecule::addIcBond(mol->ic.get(), &atomI, &atomJ, &tableValue);
    mol->icExtent = zq::molecule::icTableExtent(mol->ic.get());
    return tableStatus != 0 ? kMmOutOfMemory : status;
}

// Returns what deleteIcBond reports, or 0 when there is no table or an atom is out of range.
int delMmBond(MmMolecule* mol, int atomI, int atomJ) {
    if (!mol || !mol->ic) return 0;
    if (!mol->atomMap.empty()) {
        atomI = translateAtom(mol, atomI);
        atomJ = translateAtom(mol, atomJ);
    }
    if (!inBondRange(mol, atomI) || !inBondRange(mol, atomJ)) return 0;
    const int removed = zq::molecule::deleteIcBond(mol->ic.get(), &atomI, &atomJ);

    // The bond records and lists drop the bond too, so the bond count stays the number of bonds.
    const int a = std::min(atomI, atomJ) - 1;
    const int b = std::max(atomI, atomJ) - 1;
    // The records hold the lower atom first, so one comparison with ordered ends finds the bond
    // whichever way it was named.
    const auto joins = [a, b](const MmBond& bond) { return bond.atomA == a && bond.atomB == b; };
    // No record means nothing to renumber, for example when the bond array was full as the bond
    // was added.
    if (std::none_of(mol->bonds.begin(), mol->bonds.end(), joins)) return removed;
    mol->bonds.erase(std::remove_if(mol->bonds.begin(), mol->bonds.end(), joins), mol->bonds.end());
    // Erasing moves the later records down, so every list is rebuilt: of bonds 0 to 3, removing 1
    // turns the old 2 and 3 into 1 and 2.
    for (auto& list : mol->atomBondLists) list.clear();
    for (size_t k = 0; k < mol->bonds.size(); ++k) {
        MmBond& bond = mol->bonds[k];
        bond.index = static_cast<int32_t>(k);
        mol->atomBondLists[static_cast<size_t>(bond.atomA)].push_back(bond.index);
        if (bond.atomB != bond.atomA)
            mol->atomBondLists[static_cast<size_t>(bond.atomB)].push_back(bond.index);
    }
    // The next setMmBond takes its index from this count, so it has to match the array's size.
    mol->bondCount = static_cast<int32_t>(mol->bonds.size());
    mol->nBonds = mol->bondCount;
    return removed;
}

}  // extern "C"
