// Branch signatures grown layer by layer over the bond graph until each branch is told apart.
#include "mechanics/conformers/branches.h"

#include <algorithm>

#include "mechanics/conformers/conf_topology.h"
#include "runtime/messages.h"

namespace zq::conformers {

namespace {

// Counts the different branches around a centre by giving each one a growing list of integers, its
// signature, and comparing the lists. countDistinctBranches starts each branch with one group
// holding its first atom, then calls expandBranchLayer round by round. A branch leaves the rounds
// once its signature is unique or its atoms are used up; those that still match go one layer
// deeper. Each branch has its own visited marks, so branches that meet in a ring do not disturb
// each other.
enum BranchState { kDone = 0, kActive = 1, kMatched = 2 };

// Aromatic bonds weigh 3, others twice their order; orders of 0 or below are not followed.
int bondWeight(int order) {
    // Doubling keeps the aromatic weight a whole number between single and double: orders 1, 5, 2
    // and 3 give 2, 3, 4 and 6.
    if (order <= 0) return 0;
    return order == 5 ? 3 : 2 * order;
}

int element(const MmMolecule* mol, int atom) {
    return mol->atomicNumber[static_cast<size_t>(atom)];
}

// Descending order of groups: class, then atomic numbers position by position, a longer group first.
int compareGroups(const MmMolecule* mol, const BranchGroup& a, const BranchGroup& b) {
    if (a.groupClass != b.groupClass) return a.groupClass > b.groupClass ? 1 : -1;
    const size_t n = std::min(a.atoms.size(), b.atoms.size());
    for (size_t k = 0; k < n; ++k) {
        const int za = element(mol, a.atoms[k]), zb = element(mol, b.atoms[k]);
        if (za != zb) return za > zb ? 1 : -1;
    }
    if (a.atoms.size() != b.atoms.size()) return a.atoms.size() > b.atoms.size() ? 1 : -1;
    return 0;
}

// Signatures sort entry by entry; one that ends first sorts below.
bool signatureBelow(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Sorts the groups, writes their atomic numbers to the signature with -1 after each group, then
// opens one new group per atom not yet visited. A methyl carbon on a carbon centre by a single
// bond writes 6 6 -1, then 6 6 1 1 1 1 1 1 -1, as each single bond counts twice.
int expandBranchLayer(const MmMolecule* mol, std::vector<BranchGroup>& groups, std::vector<char>& visited,
                      std::vector<int32_t>& signature) {
    // Sorting first makes the signature independent of the order in which bonds are stored.
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t j = i + 1; j < groups.size(); ++j)
            if (compareGroups(mol, groups[j], groups[i]) > 0) std::swap(groups[i], groups[j]);
    // A group's new class counts the differences met so far in sorted order.
    std::vector<int32_t> newClass(groups.size(), 0);
    // Equal neighbours in the sorted order share a class: groups 6 6, 6 6 and 1 1 get classes 0, 0
    // and 1.
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            newClass[i] = newClass[i - 1] + (compareGroups(mol, groups[i - 1], groups[i]) != 0 ? 1 : 0);
        for (int32_t atom : groups[i].atoms) signature.push_back(element(mol, atom));
        signature.push_back(-1);
    }
    std::vector<BranchGroup> next;
    for (size_t i = 0; i < groups.size(); ++i) {
        for (int32_t atom : groups[i].atoms) {
            // Repeated copies of an atom and ring closures still count in the signature, but an
            // atom is expanded only once, which also bounds the number of layers.
            if (visited[static_cast<size_t>(atom)]) continue;
            BranchGroup group;
            group.groupClass = newClass[i];
            // An atom of atomic number 0 gets an empty group, so the branch is not followed past
            // it.
            if (element(mol, atom) != 0) {
                for (int32_t b : atomBonds(mol, atom)) {
                    const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
                    const int other = otherBondAtom(bond, atom);
                    for (int w = bondWeight(bond.order); w > 0; --w) group.atoms.push_back(other);
                }
                std::stable_sort(group.atoms.begin(), group.atoms.end(),
                                 [mol](int32_t x, int32_t y) { return element(mol, x) > element(mol, y); });
            }
            visited[static_cast<size_t>(atom)] = 1;
            next.push_back(std::move(group));
        }
    }
    groups = std::move(next);
    // The end mark keeps an exhausted branch from equalling one that goes on.
    if (groups.empty()) {
        signature.push_back(-2);
        return 0;
    }
    return static_cast<int>(groups.size());
}

int countDistinctBranches(const MmMolecule* mol, int32_t* branchAtoms, int count, int centre) {
    if (count < 2) return count;
    if (!hasBondLists(mol)) {
        printMsg("bondlink structure must be created\n");
        return kNoStructure;
    }
    // Returning count treats the branches as all different and leaves branchAtoms in its given
    // order.
    for (int i = 0; i < count; ++i)
        if (!validAtom(mol, branchAtoms[i])) return count;  // nothing to compare safely
    const size_t n = static_cast<size_t>(count);
    std::vector<std::vector<char>> visited(n, std::vector<char>(static_cast<size_t>(mol->nAtoms), 0));
    std::vector<std::vector<BranchGroup>> layers(n);
    std::vector<std::vector<int32_t>> signatures(n);  // grows with the layers
    std::vector<int> state(n, kActive);
    for (size_t i = 0; i < n; ++i) {
        const int atom = branchAtoms[i];
        // The first atom is repeated by the weight of its bond to the centre, so a double-bonded
        // oxygen (8 8 8 8) differs from a single-bonded one (8 8). At least one copy is kept, even
        // with no centre or an order of 0.
        int weight = 1;
        if (validAtom(mol, centre)) {
            visited[i][static_cast<size_t>(centre)] = 1;
            if (element(mol, centre) != 0) {
                for (int32_t b : atomBonds(mol, centre)) {
                    const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
                    if (otherBondAtom(bond, centre) == atom) {
                        weight = std::max(bondWeight(bond.order), 1);
                        break;
                    }
                }
            }
        }
        layers[i].push_back(BranchGroup{std::vector<int32_t>(static_cast<size_t>(weight), atom), 0});
    }
    while (true) {
        for (size_t i = 0; i < n; ++i)
            if (state[i] == kActive && expandBranchLayer(mol, layers[i], visited[i], signatures[i]) == 0)
                state[i] = kDone;
        // Branches already done need no comparison here: one that has just run out ends in -2,
        // which an active signature cannot.
        for (size_t j = 0; j < n; ++j) {
            if (state[j] == kDone) continue;
            for (size_t k = j + 1; k < n; ++k)
                if (state[k] == kActive && signatures[j] == signatures[k]) state[j] = state[k] = kMatched;
            if (state[j] == kActive) state[j] = kDone;  // already unique
        }
        bool any = false;
        // Matched branches become active again for another layer; the loop ends when none is left.
        for (int& s : state)
            if (s != kDone) s = kActive, any = true;
        if (!any) break;
    }
    // Atoms move together with their signatures, so the caller's array ends up in signature order.
    for (size_t j = 0; j < n; ++j)
        for (size_t k = j + 1; k < n; ++k)
            if (signatureBelow(signatures[j], signatures[k])) {
                std::swap(signatures[j], signatures[k]);
                std::swap(branchAtoms[j], branchAtoms[k]);
            }
    // Each signature counts at its first occurrence and strikes its later equals: three hydrogens
    // and a carbon around a centre give 2.
    std::vector<bool> struck(n, false);
    int distinct = 0;
    for (size_t j = 0; j < n; ++j) {
        if (struck[j]) continue;
        ++distinct;
        for (size_t k = j + 1; k < n; ++k)
            if (signatures[k] == signatures[j]) struck[k] = true;
    }
    return distinct;
}

}  // namespace zq::conformers
