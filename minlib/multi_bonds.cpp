// Multiple-bond assignment: turns an all-single skeleton with its hydrogens into one with double and triple
// bonds by filling each atom's usual valence, forced choices first, then rings.
#include "minlib/multi_bonds.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/molecule/connection_table.h"
#include "runtime/messages.h"

using zq::molecule::findBondIndex;

namespace {

// Upper bound on the main loop, which ends sooner when a repetition finds nothing to change.
constexpr int kRingRepetitions = 999;
constexpr int kTerminalPasses = 3;

// Working state of one assignment. freeValence holds the bonds an atom still lacks, candidate is 1
// while a bond may yet be raised, and candidates counts such bonds per atom. The passes choose by
// these counts, so a change to a bond has to reach both its atoms. The molecule is borrowed, not
// owned.
struct BondWork {
    MmMolecule* mol = nullptr;
    std::vector<int> degree, orderSum, freeValence, candidates;  // per atom
    std::vector<int> candidate;                                  // per bond
    int n = 0, d = 0;

    MmBond& bond(int k) { return mol->bonds[static_cast<size_t>(k)]; }
    const std::vector<int32_t>& bondsOf(int atom) const { return mol->atomBondLists[static_cast<size_t>(atom)]; }
    // A bond can remain a candidate after another bond has used up an atom's valence, so the
    // passes test this beside the candidate flag.
    bool bothFree(int k) { return freeValence[bond(k).atomA] > 0 && freeValence[bond(k).atomB] > 0; }

    void lowerCount(int atom) {
        // The floor matters in ringPass, which lowers the atoms of a raised bond once more than
        // raise does and then drops their other bonds.
        if (candidates[atom] > 0) --candidates[atom];
    }
    // Takes bond k out of the candidates.
    void drop(int k) {
        --candidate[k];
        lowerCount(bond(k).atomA);
        lowerCount(bond(k).atomB);
    }

    // Raises bond k by 1, or by 2 when both atoms lack two bonds.
    void raise(int k) {
        MmBond& b = bond(k);
        const int i = b.atomA, j = b.atomB;
        // In acetylene each carbon lacks 4 - 2 = 2, so the bond goes from 1 to 3. In carbon
        // dioxide the carbon lacks 2 but each oxygen only 1, so both bonds go to 2.
        const int m = freeValence[i] == 2 && freeValence[j] == 2 ? 2 : 1;
        freeValence[i] -= m;
        freeValence[j] -= m;
        b.order += m;
        --candidate[k];
        --candidates[i];
        --candidates[j];
        // The bond list counts atoms from 0, while addIcBond is given them from 1.
        const int ai = i + 1, aj = j + 1, kind = b.order;
        zq::molecule::addIcBond(mol->ic.get(), &ai, &aj, &kind);
    }
};

// Usual valence; halogens 1 and boron 3, any other element its atomic number.
int usualValence(int element) {
    switch (element) {
        case 1:
        case 9:
        case 17:
        case 35:
        case 53:
        case 85:
            return 1;
        case 5:
            return 3;
        case 6:
        case 14:
            return 4;
        case 7:
        case 15:
        case 33:
            return 3;
        case 8:
        case 16:
        case 34:
        case 52:
            return 2;
        default:
            return element;
    }
}

// Settles bonds to atoms with a single neighbour, such as a carbonyl oxygen or a nitrile nitrogen,
// before chains and rings are weighed. Hydrogens count in degree, so a CH2 end is left to
// forcedPass.
bool terminalPass(BondWork& w) {
    bool raised = false;
    for (int k = 0; k < w.d; ++k) {
        const MmBond& b = w.bond(k);
        if (w.candidate[k] <= 0 || !w.bothFree(k)) continue;
        if (w.candidates[b.atomA] < 1 || w.candidates[b.atomB] < 1) continue;
        if (w.degree[b.atomA] != 1 && w.degree[b.atomB] != 1) continue;
        w.raise(k);
        raised = true;
    }
    return raised;
}

// An atom with one candidate can get its missing bond nowhere else. Butadiene, bonds in chain
// order, has the counts 1, 2, 2, 1: raising the first bond drops the middle one, the third atom
// falls to 1, and the last bond is raised in the same pass.
bool forcedPass(BondWork& w) {
    bool raised = false;
    for (int k = 0; k < w.d; ++k) {
        if (w.candidate[k] <= 0 || !w.bothFree(k)) continue;
        const int i = w.bond(k).atomA, j = w.bond(k).atomB;
        const int ci = w.candidates[i], cj = w.candidates[j];
        if (ci == 1 && cj == 1) {
            w.raise(k);
            raised = true;
        } else if ((ci == 1 && cj >= 2) || (cj == 1 && ci >= 2)) {
            const int several = ci == 1 ? j : i;
            w.raise(k);
            raised = true;
            // Once this atom is full, its remaining candidates must leave the counts, or its
            // neighbours would still seem to have a choice. The centre of an allene still lacks a
            // bond here and keeps its other candidate.
            for (int other : w.bondsOf(several)) {
                if (w.candidate[other] > 0 && !w.bothFree(other)) w.drop(other);
            }
        }
    }
    return raised;
}

// The first atom with two candidate bonds decides one of them; false when there is none.
bool ringPass(BondWork& w) {
    for (int atom = 0; atom < w.n; ++atom) {
        if (w.candidates[atom] != 2) continue;
        int first = -1, last = -1;
        for (int k : w.bondsOf(atom)) {
            if (w.candidate[k] <= 0) continue;
            if (first < 0) first = k;
            last = k;
        }
        if (first < 0 || last == first) continue;
        const AtomPath ring = findBondRingPath(w.mol, w.bond(first).atomA, w.bond(last).atomB);
        const int chosen = ring.count() == 5 ? last : first;
        // A bond whose atom has no valence left is only dropped: raising it would overfill that atom.
        if (!w.bothFree(chosen)) {
            w.drop(chosen);
            return true;
        }
        w.raise(chosen);
        // Closes both atoms by dropping their other candidates. In benzene the two adjacent atoms
        // fall from 2 to 1, so forcedPass can fix the rest of the ring.
        const int i = w.bond(chosen).atomA, j = w.bond(chosen).atomB;
        w.lowerCount(i);
        w.lowerCount(j);
        for (int end : {i, j}) {
            for (int k : w.bondsOf(end)) {
                if (k != chosen && w.candidate[k] > 0) w.drop(k);
            }
        }
        return true;
    }
    return false;
}

// A six-ring of three-candidate atoms gets alternating bonds; false when no such ring was set.
bool aromaticPass(BondWork& w) {
    // Runs when neither forcedPass nor ringPass found a step. Only the starting atom is tested for
    // three candidates; the ring itself is accepted by its size.
    for (int atom = 0; atom < w.n; ++atom) {
        if (w.candidates[atom] != 3) continue;
        AtomPath rings[3];
        const int found = findRingPath(w.mol, atom, w.n, &rings[0], &rings[1], &rings[2]);
        for (int r = 0; r < std::min(found, 3); ++r) {
            const std::vector<int32_t>& a = rings[r].atoms;
            if (a.size() != 6) continue;
            for (int p = 0; p < 6; p += 2) {
                const int k = findBondIndex(w.mol, a[p], a[p + 1]);
                if (k >= 0 && w.candidate[k] > 0 && w.bothFree(k)) w.raise(k);
            }
            // Both ends of each bond are cleared, so atoms attached to the ring lose their counts
            // too.
            for (int ringAtom : a) {
                for (int k : w.bondsOf(ringAtom)) {
                    w.candidate[k] = 0;
                    w.candidates[w.bond(k).atomA] = 0;
                    w.candidates[w.bond(k).atomB] = 0;
                }
            }
            return true;
        }
    }
    return false;
}

int assignMultiBonds(MmMolecule* mol, int* kinds) {
    BondWork w;
    w.mol = mol;
    w.n = mol->nAtoms;
    w.d = static_cast<int>(mol->bonds.size());
    if (kinds) std::fill(kinds, kinds + w.d, 1);
    // All work arrays are allocated before a bond changes, so a failure here leaves the molecule
    // as it was.
    try {
        w.degree.assign(w.n, 0);
        w.orderSum.assign(w.n, 0);
        w.freeValence.assign(w.n, 0);
        w.candidates.assign(w.n, 0);
        w.candidate.assign(w.d, 0);
    } catch (const std::exception&) {
        printMsg("Out of memory in generate Multi Bonds\n");
        return kMultiBondsNoMemory;
    }

    bool notSingle = false;
    for (int i = 0; i < w.n; ++i) {
        for (int k : w.bondsOf(i)) {
            ++w.degree[i];
            const int order = w.bond(k).order;
            w.orderSum[i] += order == 1 ? 1 : 2;
            if (order != 1) notSingle = true;
        }
    }
    if (notSingle) {
        printMsg("Inconsitency in drawing double bonds.  double allready exsist?\n");
        return kMultiBondsNotSingle;
    }
    // Clamped because an atom may exceed its usual valence: a sulfone sulfur gives 2 - 4 = -2,
    // which becomes 0, so its bonds stay single.
    for (int i = 0; i < w.n; ++i)
        w.freeValence[i] = std::max(0, usualValence(mol->atomicNumber[static_cast<size_t>(i)]) - w.orderSum[i]);
    for (int k = 0; k < w.d; ++k) {
        if (!w.bothFree(k)) continue;
        w.candidate[k] = 1;
        ++w.candidates[w.bond(k).atomA];
        ++w.candidates[w.bond(k).atomB];
    }

    for (int pass = 0; pass < kTerminalPasses && terminalPass(w); ++pass) {
    }
    // A ring step is a choice, so forcedPass runs again after each one to draw its consequences
    // before the next choice.
    for (int repetition = 0; repetition < kRingRepetitions; ++repetition) {
        if (forcedPass(w) || ringPass(w)) continue;
        if (!aromaticPass(w)) break;
    }
    if (kinds)
        for (int k = 0; k < w.d; ++k) kinds[k] = w.bond(k).order;
    return kMultiBondsOk;
}

}  // namespace

extern "C" int generateMultiBonds(MmMolecule* mol, int* kinds) {
    // bondsOf indexes the lists unchecked and raise passes on ic, hence these preconditions; a
    // breach returns the memory status without a message.
    if (!mol || !mol->ic || static_cast<int>(mol->atomBondLists.size()) < mol->nAtoms) return kMultiBondsNoMemory;
    try {
        return assignMultiBonds(mol, kinds);
    } catch (...) {
        printMsg("Out of memory in generate Multi Bonds\n");
        return kMultiBondsNoMemory;
    }
}
