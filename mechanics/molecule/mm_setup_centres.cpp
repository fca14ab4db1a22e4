// Exported set-up of CFD and template centres and of the torsion fold settings (the engine converts them).
#include <algorithm>
#include <cmath>

#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"

using zq::molecule::appendCfdCentre;
using zq::molecule::appendCfdCentrePair;
using zq::molecule::createCfdTable;

namespace {

// Collects centres in two tables of the record, each made on first use: the CFD table when which
// is 0 and the template table otherwise. setMmCfdT and setMmPharm are reduced forms of setMmCfd,
// while template points go straight into their table. Segments and maps demand an existing
// template table, and a map has to match its point count, so points come first. Atom lists are
// checked against the current atom count, so the atoms must be set before them. The fold settings
// are separate arrays indexed by bond or atom.
constexpr int kSegmentType = 1;
constexpr int kNoListWord = -1;

// Every listed atom (1-based) is an atom of the molecule and the list fits a centre.
bool centreListOk(const MmMolecule* mol, int length, const int* atoms) {
    // A missing list is accepted here, so functions that need one test for it themselves.
    if (length <= 0 || !atoms) return true;  // no list
    if (length > kMmMaxCentreAtoms) return false;
    return std::all_of(atoms, atoms + length, [mol](int a) { return a >= 1 && a <= mol->nAtoms; });
}

// The record keeps ownership; the returned pointer is borrowed.
CfdCentreTable* tableOf(MmMolecule* mol, int which) {
    std::unique_ptr<CfdCentreTable>& table = which == 0 ? mol->cfdTable : mol->templateTable;
    if (!table) table = createCfdTable();
    return table.get();
}

// Fold arrays of bondCapacity, maxAtoms and maxAtoms + bondCapacity integers, made together on first use.
bool ensureFoldArrays(MmMolecule* mol) {
    // The three arrays are made and dropped together, so this one stands for all of them.
    if (!mol->bondFolds.empty()) return true;
    try {
        mol->bondFolds.assign(static_cast<size_t>(std::max(mol->bondCapacity, 0)), 0);
        mol->atomFolds.assign(static_cast<size_t>(std::max(mol->maxAtoms, 0)), 0);
        mol->foldScratch.assign(static_cast<size_t>(std::max(mol->maxAtoms + mol->bondCapacity, 0)), 0);
    } catch (const std::exception&) {
        // Dropping all three after a failure lets the next call try again from the start.
        mol->bondFolds = {};
        mol->atomFolds = {};
        mol->foldScratch = {};
        return false;
    }
    return !mol->bondFolds.empty();
}

}  // namespace

extern "C" {

int setMmCfd(MmMolecule* mol, int which, int type, const double* xyz, double radius, double weight,
             int priority, int group, int listWord, int listLength, const int* atomList, double listValue) {
    if (!mol || !centreListOk(mol, listLength, atomList)) return kMmBadArgument;
    CfdCentreTable* table = tableOf(mol, which);
    if (!table) return kMmOutOfMemory;
    return appendCfdCentre(table, type, xyz, radius, weight, priority, group, listWord, listLength, atomList,
                           listValue);
}

// Hands over the record and not a table, so unlike setMmCfd it neither picks nor creates one here.
int setMMcfd2(MmMolecule* mol, int type, const double* xyz, double radius, double weight, int priority,
              int group, int type2, const double* xyz2, double radius2, double weight2, int priority2) {
    if (!mol) return kMmBadArgument;
    return appendCfdCentrePair(mol, type, xyz, radius, weight, priority, group, type2, xyz2, radius2, weight2,
                               priority2);
}

int setMmCfdT(MmMolecule* mol, int group, int type, int listWord, int listLength, const int* atomList,
              double listValue) {
    // The centre is defined by its atom list, so it has no position, zero radius and weight, and
    // priority 1.
    return setMmCfd(mol, 0, type, nullptr, 0.0, 0.0, 1, group, listWord, listLength, atomList, listValue);
}

int setMmPharm(MmMolecule* mol, int group, int type, const double* xyz, double radius, double weight,
               int priority) {
    // The reverse case: a position without an atom list, stored in the template table.
    return setMmCfd(mol, 1, type, xyz, radius, weight, priority, group, kNoListWord, 0, nullptr, 0);
}

int setMmStructureTemplateCenter(MmMolecule* mol, const double* xyz, double value1, double value2) {
    if (!mol || !xyz) return kMmBadArgument;
    using zq::molecule::usableCoordinate;
    if (!usableCoordinate(xyz[0]) || !usableCoordinate(xyz[1]) || !usableCoordinate(xyz[2]) ||
        !std::isfinite(value1) || !std::isfinite(value2))
        return kMmBadArgument;
    CfdCentreTable* table = tableOf(mol, 1);
    if (!table) return kMmOutOfMemory;
    table->templatePoints.push_back({xyz[0], xyz[1], xyz[2], value1, value2});
    // The stored count repeats the vector's size, and setMmStructureTemplateMap compares against
    // it.
    table->nTemplatePoints = static_cast<int32_t>(table->templatePoints.size());
    return kMmOk;
}

int setMmStructureTemplateSegment(MmMolecule* mol, int count, const int* atomList) {
    if (!mol) return kMmBadArgument;
    if (!mol->templateTable) return kMmNoSubTable;
    if (!atomList || count <= 0) return kMmTemplateCount;
    // At most 12 atoms make a segment.
    if (count >= 13) return kMmTemplateAtomLow;
    if (!centreListOk(mol, count, atomList)) return kMmBadArgument;
    return appendCfdCentre(mol->templateTable.get(), kSegmentType, nullptr, 0.0, 0.0, 0, -10, 0, count,
                           atomList, 0);
}

int setMmStructureTemplateMap(MmMolecule* mol, int count, const int* atomList) {
    if (!mol) return kMmBadArgument;
    CfdCentreTable* table = mol->templateTable.get();
    if (!table) return kMmNoSubTable;
    if (!atomList || count != table->nTemplatePoints) return kMmTemplateCount;
    // The whole list is tested before anything is stored, so a refused map leaves no partial entry
    // behind.
    for (int k = 0; k < count; ++k) {
        if (atomList[k] < 1) return kMmTemplateAtomLow;
        if (atomList[k] > mol->nAtoms) return kMmTemplateAtomHigh;
    }
    // Maps follow one another in a single array as 0-based atoms: with 3 template points, the
    // second map starts at element 3.
    for (int k = 0; k < count; ++k) table->templateMaps.push_back(atomList[k] - 1);
    ++table->nTemplateMaps;
    return kMmOk;
}

// The bond number is tested against the capacity, so a fold can be given before the bond exists;
// setMmAtomFold does the same for atoms.
int setMmBondFold(MmMolecule* mol, int bond, int value) {
    if (!mol || bond < 1 || bond > mol->bondCapacity) return kMmBadArgument;
    if (!ensureFoldArrays(mol)) return kMmBadArgument;
    mol->bondFolds[static_cast<size_t>(bond - 1)] = value;
    return kMmOk;
}

int setMmAtomFold(MmMolecule* mol, int atom, int value) {
    if (!mol || atom < 1 || atom > mol->maxAtoms) return kMmBadArgument;
    if (!ensureFoldArrays(mol)) return kMmBadArgument;
    mol->atomFolds[static_cast<size_t>(atom - 1)] = value;
    return kMmOk;
}

}  // extern "C"
