// Sparse Hessian pattern from the bonded term lists, with the block arrays sized for it.
#include <vector>
#include <algorithm>
#include <exception>
#include <initializer_list>

#include "mechanics/energy/hessian_store.h"
#include "runtime/messages.h"

namespace zq::energy {

namespace {

using zq::molecule::addAtomPair;

// Atom of a term-list entry: ligand points appear as -g-1 in the cosine-angle lists.
int termAtom(const MmForceField& ff, int a) {
    if (a >= 0) return a < ff.nAtoms ? a : -1;
    const size_t g = static_cast<size_t>(-a - 1);
    if (g >= static_cast<size_t>(ff.nCentroidGroups) || ff.centroidGroups.size() < kFfCentroidWidth * (g + 1))
        return -1;
    const int own = ff.centroidGroups[kFfCentroidWidth * g];
    return own >= 0 && own < ff.nAtoms ? own : -1;
}

// The atoms that carry a term-list entry: the atom, or a ligand point's own atom and its members (the
// kernels spread a point's force and Hessian over its members).
std::vector<int> carriers(const MmForceField& ff, int a) {
    std::vector<int> atoms;
    const int own = termAtom(ff, a);
    if (own >= 0) atoms.push_back(own);
    if (a >= 0 || own < 0) return atoms;
    const size_t base = kFfCentroidWidth * static_cast<size_t>(-a - 1);
    const int count = ff.centroidGroups[base + 1];
    for (int k = 0; k < count && 2 + static_cast<size_t>(k) < kFfCentroidWidth; ++k) {
        const int member = ff.centroidGroups[base + 2 + static_cast<size_t>(k)];
        if (member >= 0 && member < ff.nAtoms) atoms.push_back(member);
    }
    return atoms;
}

void addPair(MmForceField& ff, int a, int b) {
    for (int p : carriers(ff, a))
        for (int q : carriers(ff, b))
            if (p != q) addAtomPair(ff.pcgPairs, p, q);
}

// Every pair among the m atoms at the front of each record of a list.
void addTermPairs(MmForceField& ff, const std::vector<int32_t>& atoms, size_t width, size_t offset, int first,
                  int count, int m) {
    for (int t = first; t < first + count; ++t) {
        const size_t at = width * static_cast<size_t>(t) + offset;
        if (t < 0 || at + m > atoms.size()) break;
        for (int p = 0; p < m; ++p) {
            for (int q = p + 1; q < m; ++q) addPair(ff, atoms[at + p], atoms[at + q]);
            if (atoms[at + p] >= 0) continue;
            // The members of one ligand point are coupled through its centroid.
            const std::vector<int> own = carriers(ff, atoms[at + p]);
            for (size_t i = 0; i < own.size(); ++i)
                for (size_t j = i + 1; j < own.size(); ++j) addAtomPair(ff.pcgPairs, own[i], own[j]);
        }
    }
}

void addSetPairs(MmForceField& ff, const zq::molecule::AtomPairSet& set) {
    if (set.count > 0 && set.keyBase == ff.pcgPairs.keyBase)
        zq::molecule::mergeAtomPairSets(ff.pcgPairs, set);
}

bool allocate(MmForceField& ff) {
    const size_t n = static_cast<size_t>(ff.nAtoms);
    const size_t pairs = static_cast<size_t>(ff.pcgPairCount);
    const bool nb = (ff.molFlags2 & kFfNbMethodMask) != 0;
    const size_t levels = nb ? kFfHessLevels : 1;
    try {
        ff.pcgRowCount.assign(n + 1, 0);
        ff.pcgRowStart.assign(n + 1, 0);
        ff.pcgValueStart.assign(n + 1, 0);
        ff.pcgColumn.assign(n + pairs + 3, 0);
        ff.pcgPairClass.assign(n + pairs + 3, 0);
        ff.pcgValues.assign(9 * pairs + 6 * n + 11, 0.0);
        ff.hdWork.assign(3 * n, 0.0);
        ff.hessMidDiag.assign(6 * n + 9, 0.0);
        ff.hessFarDiag.assign(levels * (6 * n + 9), 0.0);
        ff.hessGroupBlocks.assign(levels * (9 * static_cast<size_t>(ff.hessGroupBlockCount) + 9), 0.0);
    } catch (const std::exception&) {
        freePcgHessian(&ff);
        return false;
    }
    return true;
}

// Group offsets of the pair blocks inside atom groups (non-bonded method only).
bool setupGroups(MmForceField& ff) {
    ff.hessGroupBlockCount = 0;
    if (!(ff.molFlags2 & kFfNbMethodMask) || ff.nAtomGroups <= 0) return true;
    const size_t groups = static_cast<size_t>(ff.nAtomGroups);
    if (ff.groupFirstAtom.size() < groups || ff.groupLastAtom.size() < groups) return true;
    try {
        ff.hessGroupOffset.assign(groups, -1);
        ff.atomGroup.assign(static_cast<size_t>(ff.nAtoms), -1);
    } catch (const std::exception&) {
        return false;
    }
    for (size_t g = 0; g < groups; ++g) {
        const int first = ff.groupFirstAtom[g], last = ff.groupLastAtom[g];
        for (int a = std::max(first, 0); a <= last && a < ff.nAtoms; ++a)
            ff.atomGroup[a] = static_cast<int>(g);
        const int m = last - first + 1;
        if (m <= 1) continue;
        ff.hessGroupOffset[g] = ff.hessGroupBlockCount;
        ff.hessGroupBlockCount += m * (m - 1) / 2;
    }
    return true;
}

}  // namespace

int buildPcgHessianPattern(MmForceField* ff) {
    if (!ff) return 0;
    freePcgHessianWrap(ff);
    ff->pcgPairCapacity = 0;
    const int n = ff->nAtoms;
    if (n <= 0) return 0;
    if (ff->pcgPatternLevel < 5)
        printMsg("WARNING: Mtype not gaurenteed to work unless >= 5, is %d\n", ff->pcgPatternLevel);
    const int firstCapacity = 4 * n + ff->nBondTerms + ff->nAngleSlots + 1;
    if (!zq::molecule::initAtomPairSet(ff->pcgPairs, n, firstCapacity)) {
        printMsg("Unable to allocate memory for sparse (preconditioned) hessian\n");
        return kHessNoMemory;
    }

    const int bonds = ff->nBondTerms + ff->nHarmBondTerms + ff->nConsBondTerms;
    addTermPairs(*ff, ff->bondAtoms, 2, 0, 0, bonds, 2);
    addTermPairs(*ff, ff->angleAtoms, 5, 2, 0, ff->nAngleTerms, 3);
    addTermPairs(*ff, ff->angleAtoms, 5, 2, ff->nAngleSlots - ff->nLinAngleTerms, ff->nLinAngleTerms, 3);
    addTermPairs(*ff, ff->harmAngleAtoms, 5, 2, 0, ff->nHarmAngleTerms + ff->nConsAngleTerms, 3);
    addTermPairs(*ff, ff->angleBAtoms, 5, 2, 0, ff->nAngleB, 3);
    if (ff->angleBConsStart >= ff->nAngleB)
        addTermPairs(*ff, ff->angleBAtoms, 5, 2, ff->angleBConsStart, ff->nConsAngleTerms, 3);
    addTermPairs(*ff, ff->torsionAtoms, 8, 0, 0, ff->nTorsionTerms, 4);
    addTermPairs(*ff, ff->consTorsionAtoms, 8, 0, 0, ff->nConsTorsionTerms, 4);
    addTermPairs(*ff, ff->oopAtoms, 8, 0, 0, ff->nOopTerms, 4);
    // A ligand point's restraint couples the point with its members and the members with each other.
    for (int g = 0; g < ff->nCentroidGroups; ++g) {
        const size_t at = kFfCentroidWidth * static_cast<size_t>(g);
        if (at + kFfCentroidWidth > ff->centroidGroups.size()) break;
        const int members = std::clamp(ff->centroidGroups[at + 1], 0, kFfCentroidWidth - 2);
        const int32_t* list = &ff->centroidGroups[at + 2];
        for (int p = 0; p < members; ++p) {
            addPair(*ff, ff->centroidGroups[at], list[p]);
            for (int q = p + 1; q < members; ++q) addPair(*ff, list[p], list[q]);
        }
    }
    // The non-bonded classes the level admits: near pairs from 6, mid pairs from 7.
    if (ff->pcgPatternLevel >= 6) addSetPairs(*ff, ff->pairSets[2]);
    if (ff->pcgPatternLevel >= 7) addSetPairs(*ff, ff->pairSets[3]);

    ff->pcgPairCount = ff->pcgPairs.count;
    ff->pcgPairCapacity = ff->pcgPairCount;
    if (!setupGroups(*ff) || !allocate(*ff)) {
        ff->pcgPairCapacity = 0;
        printMsg("Unable to allocate memory for sparse (preconditioned) hessian\n");
        return kHessNoMemory;
    }
    const int status = growPcgHessian(ff);
    if (status != 0) return status;
    ff->pcgPatternSize = ff->pcgScalarNeed;
    return 0;
}

}  // namespace zq::energy
