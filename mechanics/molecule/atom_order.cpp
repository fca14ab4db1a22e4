// Atom groups and united-atom units, and the atom re-sort.
#include "mechanics/molecule/atom_order.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::molecule {

namespace {

// Finds which atoms hang together through bonds, splits each such group into small units, and
// renumbers the atoms of a molecule. buildAdjacency turns the bond table into flat neighbour
// lists, findComponents walks them, and groupAtoms cuts each component into units of a head atom
// and the neighbours that belong to it alone. reorderAtoms stores that result in mol->periodic and
// reports whether the order differs, but moves no atom. reorderFF does the moving from a position
// array given by its caller, and must run before the molecule has a force field.
constexpr int kRingSearchBondValue = -100;  // bonds to lone-pair points count as ring bonds
constexpr int kMaxUnitNeighbours = 30;

}  // namespace

// The neighbours of 0-based atom a are atoms[first[a]] up to, not including, atoms[first[a + 1]].
// Three atoms with bonds 0-1 and 1-2, listed from both ends, give first = {0, 1, 3, 4} and atoms =
// {1, 0, 2, 1}. Without a table the offsets are all 0 and the lists empty.
Adjacency buildAdjacency(int n, const BondConnectionTable* ic, bool ringBondsOnly) {
    Adjacency adj;
    adj.first.assign(static_cast<size_t>(std::max(n, 0)) + 1, 0);
    if (!ic || n <= 0) return adj;
    adj.atoms.reserve(static_cast<size_t>(n) * 3);
    int list[kIcMaxListed + 1];
    for (int a = 1; a <= n; ++a) {
        adj.first[a - 1] = static_cast<int32_t>(adj.atoms.size());
        int count = 0;
        getIcNeighbours(ic, &a, &count, list);
        for (int k = 0; k < std::min(count, static_cast<int>(kIcMaxListed)); ++k) {
            const int b = list[k];
            if (b < 1 || b > n || b == a) continue;
            if (ringBondsOnly) {
                // Atom numbers are 1-based in the listed neighbours but 0-based in this call.
                const int value = getIcBondValue(ic, a - 1, b - 1);
                if (value <= 0 && value != kRingSearchBondValue) continue;
            }
            adj.atoms.push_back(b - 1);
        }
    }
    adj.first[n] = static_cast<int32_t>(adj.atoms.size());
    return adj;
}

// Numbers components in order of their lowest atom: with 0 bonded to 2 and 1 alone the result is
// {0, 1, 0}. Marking an atom when it is pushed, not when popped, keeps it from being stacked
// twice. The explicit stack avoids deep recursion on long chains.
std::vector<int> connectedComponents(const Adjacency& adj) {
    const int n = static_cast<int>(adj.first.size()) - 1;
    std::vector<int> component(std::max(n, 0), -1);
    std::vector<int> stack;
    int next = 0;
    for (int a = 0; a < n; ++a) {
        if (component[a] >= 0) continue;
        component[a] = next;
        stack.push_back(a);
        while (!stack.empty()) {
            const int u = stack.back();
            stack.pop_back();
            for (int k = adj.first[u]; k < adj.first[u + 1]; ++k) {
                const int v = adj.atoms[k];
                if (component[v] < 0) {
                    component[v] = next;
                    stack.push_back(v);
                }
            }
        }
        ++next;
    }
    return component;
}

// Component c holds atomList[componentTable[c]] up to, not including, atomList[componentTable[c +
// 1]]. For a bond 0-2 and a lone atom 1 that is table {0, 2, 3} and atoms {0, 2, 1}. Each output
// pointer may be null.
void findComponents(int n, const BondConnectionTable* ic, int* count, std::vector<int32_t>* componentTable,
                    std::vector<int32_t>* atomList) {
    const Adjacency adj = buildAdjacency(n, ic, false);
    std::vector<int32_t> table, atoms;
    std::vector<char> seen(std::max(n, 0), 0);
    std::vector<int> stack;
    for (int a = 0; a < n; ++a) {
        if (seen[a]) continue;
        table.push_back(static_cast<int32_t>(atoms.size()));
        seen[a] = 1;
        stack.push_back(a);
        while (!stack.empty()) {
            const int u = stack.back();
            stack.pop_back();
            atoms.push_back(u);
            // Pushed in reverse so the walk takes neighbours in table order.
            for (int k = adj.first[u + 1] - 1; k >= adj.first[u]; --k) {
                const int v = adj.atoms[k];
                if (!seen[v]) {
                    seen[v] = 1;
                    stack.push_back(v);
                }
            }
        }
    }
    // Read before the closing offset is added, which would count as one component more.
    if (count) *count = static_cast<int>(table.size());
    table.push_back(static_cast<int32_t>(atoms.size()));
    if (componentTable) *componentTable = std::move(table);
    if (atomList) *atomList = std::move(atoms);
}

// Fills two inverse arrays: sortedAtoms gives the atom at a position, sortedPosition the position
// of an atom. Group and unit ranges are positions with inclusive ends. For H-O-H numbered 0, 1, 2,
// atom 0 waits, atom 1 collects 0 and 2, and the result is one unit with sortedAtoms {1, 0, 2} and
// sortedPosition {1, 0, 2}.
int groupAtoms(const BondConnectionTable* ic, int n, const int32_t* atomicNumbers, AtomGrouping* out) {
    if (!out) return kMmBadArgument;
    *out = AtomGrouping{};
    if (n <= 0) return kMmOk;
    try {
        int nComponents = 0;
        std::vector<int32_t> table, members;
        findComponents(n, ic, &nComponents, &table, &members);
        const Adjacency adj = buildAdjacency(n, ic, false);
        auto neighbours = [&](int a) {
            const int begin = adj.first[a];
            return std::make_pair(begin, std::min(adj.first[a + 1], begin + kMaxUnitNeighbours));
        };
        auto isDummy = [&](int a) { return atomicNumbers && atomicNumbers[a] == 0; };

        AtomGrouping& g = *out;
        g.sortedAtoms.reserve(n);
        g.sortedPosition.assign(n, -1);
        g.unitOfPosition.reserve(n);
        std::vector<char> placed(n, 0);
        std::vector<int> collected;
        for (int c = 0; c < nComponents; ++c) {
            // Ascending members make unit heads come in atom order, whatever walk found the
            // component.
            std::sort(members.begin() + table[c], members.begin() + table[c + 1]);
            g.groupFirst.push_back(static_cast<int32_t>(g.sortedAtoms.size()));
            // Reads the shared collected list, so that must be filled or cleared for this head
            // before the call. The head comes first in its unit, then the collected atoms.
            auto startUnit = [&](int head) {
                const int unit = g.nUnits++;
                g.groupOfUnit.push_back(c);
                g.unitFirst.push_back(static_cast<int32_t>(g.sortedAtoms.size()));
                auto put = [&](int a) {
                    placed[a] = 1;
                    g.sortedPosition[a] = static_cast<int32_t>(g.sortedAtoms.size());
                    g.sortedAtoms.push_back(a);
                    g.unitOfPosition.push_back(unit);
                };
                put(head);
                for (int a : collected) put(a);
                g.unitLast.push_back(static_cast<int32_t>(g.sortedAtoms.size()) - 1);
            };
            for (int m = table[c]; m < table[c + 1]; ++m) {
                const int a = members[m];
                if (placed[a]) continue;
                // Neighbours that belong to this atom alone: bonded to nothing else, or else only to dummies
                // (which come along).
                collected.clear();
                auto [begin, end] = neighbours(a);
                for (int k = begin; k < end; ++k) {
                    const int b = adj.atoms[k];
                    if (placed[b]) continue;
                    auto [bBegin, bEnd] = neighbours(b);
                    bool own = true;
                    // A hydrogen bonded to a alone passes, while a chain carbon bonded to a and to
                    // another carbon fails and is left for a unit of its own.
                    for (int q = bBegin; q < bEnd && own; ++q) {
                        const int x = adj.atoms[q];
                        own = x == a || isDummy(x);
                    }
                    if (!own) continue;
                    collected.push_back(b);
                    for (int q = bBegin; q < bEnd; ++q) {
                        const int x = adj.atoms[q];
                        if (x != a && !placed[x]) collected.push_back(x);
                    }
                }
                // Two collected atoms bonded to the same dummy list it twice. Placing it twice
                // would give it two positions and break the one-to-one order.
                std::sort(collected.begin(), collected.end());
                collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
                collected.erase(std::remove(collected.begin(), collected.end(), a), collected.end());
                // A terminal atom waits for its neighbour's unit, unless it just took that neighbour (H2).
                if (end - begin == 1 && collected.empty()) continue;
                startUnit(a);
            }
            // Atoms no unit took (a neighbour list cut short) each form their own unit.
            for (int m = table[c]; m < table[c + 1]; ++m) {
                if (placed[members[m]]) continue;
                collected.clear();
                startUnit(members[m]);
            }
            g.groupLast.push_back(static_cast<int32_t>(g.sortedAtoms.size()) - 1);
            ++g.nGroups;
        }
    } catch (const std::bad_alloc&) {
        // The arrays may be partly filled by now, so the result is emptied before returning.
        printMsg("Unable to allocate memory for reordering!\n");
        *out = AtomGrouping{};
        return kMmOutOfMemory;
    }
    return kMmOk;
}

// Returns 0 if the grouped order equals the present one, -1 if some atom would change place, or an
// error status. A caller wanting the new order has to act on atomResortOrder, which runs from old
// to new position, the direction reorderFF takes.
int reorderAtoms(MmMolecule* mol, int n) {
    if (!mol) return kMmBadArgument;
    n = std::min(n, static_cast<int>(mol->atomicNumber.size()));
    AtomGrouping g;
    const int status = groupAtoms(mol->ic.get(), n, mol->atomicNumber.data(), &g);
    if (status != kMmOk) return status;
    try {
        mol->periodic.groupCentres.clear();
        mol->periodic.unitCentres.clear();
        mol->periodic.nGroups = g.nGroups;
        mol->periodic.groupFirstAtom = std::move(g.groupFirst);
        mol->periodic.groupLastAtom = std::move(g.groupLast);
        mol->periodic.nUnits = g.nUnits;
        mol->periodic.unitFirst = std::move(g.unitFirst);
        mol->periodic.unitLast = std::move(g.unitLast);
        mol->periodic.groupOfUnit = std::move(g.groupOfUnit);
        mol->periodic.unitOfPosition = std::move(g.unitOfPosition);
        mol->periodic.resortedAtoms = std::move(g.sortedAtoms);
        mol->periodic.atomResortOrder = std::move(g.sortedPosition);
        mol->periodic.unitCentres.assign((static_cast<size_t>(mol->periodic.nUnits) + 1) * 3, 0.0);
        mol->periodic.groupCentres.assign((static_cast<size_t>(mol->periodic.nGroups) + 1) * 3, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg(" Out of Memory (in reorder atoms)\n");
        return kMmOutOfMemory;
    }
    for (int p = 0; p < n; ++p) {
        if (mol->periodic.resortedAtoms[p] != p) return -1;
    }
    return 0;
}

namespace {

// Atoms a constraint of this kind names: two for lengths and NOE bounds, three for angles, else four.
int constraintAtomCount(int kind) {
    if (kind == 1 || kind == 6 || kind == 7) return 2;
    return kind == 2 ? 3 : 4;
}

// Constraints name their atoms 1-based (0: none) or, for the caller's further list, 0-based.
void renumberConstraints(std::vector<MmConstraint>& list, int count, const int32_t* newPosition, int n,
                         bool zeroBased) {
    count = std::min(count, static_cast<int>(list.size()));
    const int base = zeroBased ? 0 : 1;
    auto moved = [&](int32_t& atom) {
        // With newPosition[4] = 7, a 1-based 5 becomes 8 and a 0-based 4 becomes 7. The 1-based
        // value 0 falls below the base and stays 0, and numbers beyond n are kept as well.
        if (atom - base >= 0 && atom - base < n) atom = newPosition[atom - base] + base;
    };
    for (int c = 0; c < count; ++c) {
        MmConstraint& con = list[static_cast<size_t>(c)];
        for (int k = 0; k < constraintAtomCount(con.kind); ++k) moved(con.atoms[k]);
        if (!zeroBased) continue;
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < std::min(con.equivCount[e], 4); ++k) moved(con.equivAtoms[e][k]);
    }
}

// Moves width values per atom through a full copy, since writing in place would overwrite values
// not yet read. At width 3, atom 2 going to place 0 takes elements 6 .. 8 to 0 .. 2. An array too
// short for n atoms, an empty one included, is left as it is.
template <typename T>
void movePerAtom(std::vector<T>& values, const int32_t* newPosition, int n, size_t width) {
    if (values.size() < static_cast<size_t>(n) * width) return;
    const std::vector<T> old(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * width));
    for (int a = 0; a < n; ++a)
        std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(a * width), width,
                    values.begin() + static_cast<std::ptrdiff_t>(newPosition[a] * width));
}

// The centre tables hold atom lists and template maps of their own; renumbering does not reach them.
bool holdsCentreAtoms(const CfdCentreTable* table) {
    return table && (table->nCentres > 0 || table->nTemplateMaps > 0);
}

}  // namespace

// newPosition[old] is the new 0-based place of atom old. The refusals come before the first
// change, so a rejected call leaves the molecule untouched. Past them, per-atom data move first,
// then constraints and pins, then bonds.
int reorderFF(MmMolecule* mol, const int32_t* newPosition) {
    if (!mol) return kMmBadArgument;
    if (mol->forceField) {
        printMsg(" Bad Call to reorderFF()\n");
        return kMmBadArgument;
    }
    const int n = mol->nAtoms;
    if (n <= 0) return kMmOk;
    if (!newPosition) return kMmBadArgument;
    std::vector<char> taken(n, 0);
    for (int a = 0; a < n; ++a) {
        const int p = newPosition[a];
        // n values within 0 .. n - 1 without a repeat must cover each place once; {0, 2, 2} fails
        // at the second 2. Without this, one atom would overwrite another and a place would keep
        // stale data.
        if (p < 0 || p >= n || taken[p]) return kMmBadArgument;  // not a permutation
        taken[p] = 1;
    }
    if (holdsCentreAtoms(mol->cfdTable.get()) || holdsCentreAtoms(mol->templateTable.get()) ||
        !mol->readFolds.empty()) {
        printMsg(" Atoms cannot be renumbered: centre tables or conformer flips name them\n");
        return kMmBadArgument;
    }
    const size_t mapSize = static_cast<size_t>(mol->maxAtoms) + 1;
    auto identity = [&](std::vector<int32_t>& map) {
        // Extends a short map so that atom k maps to k, keeping the entries it has; the loop below
        // then writes the first n.
        if (map.size() >= mapSize) return;
        const size_t old = map.size();
        map.resize(mapSize);
        for (size_t k = old; k < mapSize; ++k) map[k] = static_cast<int32_t>(k);
    };
    identity(mol->atomMap);
    identity(mol->atomMapInverse);

    const std::vector<double> coords = mol->coords;
    // Hints travel with their atoms too: typing reads them by position.
    const std::vector<int32_t> z = mol->atomicNumber, mobility = mol->atomMobility, hints = mol->atomHints;
    const std::vector<char> labels = mol->atomLabels;
    const size_t width = static_cast<size_t>(std::max(mol->labelWidth, 0));
    for (int old = 0; old < n; ++old) {
        const int p = newPosition[old];
        if (coords.size() >= 3 * static_cast<size_t>(n)) {
            std::copy_n(coords.begin() + 3 * old, 3, mol->coords.begin() + 3 * p);
        }
        if (z.size() >= static_cast<size_t>(n)) mol->atomicNumber[p] = z[old];
        if (mobility.size() >= static_cast<size_t>(n)) mol->atomMobility[p] = mobility[old];
        if (hints.size() >= static_cast<size_t>(n)) mol->atomHints[p] = hints[old];
        if (width > 0 && labels.size() >= n * width) {
            std::copy_n(labels.begin() + old * width, width, mol->atomLabels.begin() + p * width);
        }
        mol->atomMapInverse[p] = old;
        mol->atomMap[old] = p;
    }
    // Everything else that names atoms by their place follows them, or the run would restrain, pin or start
    // the wrong atoms.
    movePerAtom(mol->atomExtra, newPosition, n, 3);
    movePerAtom(mol->atomMasses, newPosition, n, 1);
    movePerAtom(mol->atomFolds, newPosition, n, 1);
    movePerAtom(mol->stereoFingerprint, newPosition, n, 1);
    renumberConstraints(mol->constraints, mol->nConstraints, newPosition, n, false);
    renumberConstraints(mol->dynConstraints, mol->nDynCons, newPosition, n, false);
    renumberConstraints(mol->movedCons, mol->nMovedCons, newPosition, n, false);
    renumberConstraints(mol->altConstraints, mol->nAltConstraints, newPosition, n, true);
    // Pinned atoms are 0-based, and entries outside 0 .. n - 1 stay unchanged.
    for (int k = 0; k < std::min(mol->nPinned, static_cast<int>(mol->pinnedAtoms.size())); ++k) {
        int32_t& atom = mol->pinnedAtoms[static_cast<size_t>(k)];
        if (atom >= 0 && atom < n) atom = newPosition[atom];
    }

    struct SavedBond {
        int a, b, value;
    };
    std::vector<SavedBond> saved;
    saved.reserve(mol->bonds.size());
    // Copied because the clearing below wipes the bonds. The table, the per-atom lists, the bond
    // array and both counters are emptied together, so the bonds entered again do not add to old
    // entries.
    for (const MmBond& bond : mol->bonds) saved.push_back({bond.atomA, bond.atomB, bond.order});
    clearIcTable(mol->ic.get());
    for (auto& list : mol->atomBondLists) list.clear();
    mol->bonds.clear();
    mol->bondCount = 0;
    mol->nBonds = 0;
    // The frozen block was moved when the bonds first came in; entering them again must not move it twice.
    const int32_t frozen = mol->options.firstFrozenAtom;
    mol->options.firstFrozenAtom = 0;
    int status = kMmOk;
    for (const SavedBond& s : saved) {
        // The saved 0-based ends go in as 1-based numbers without newPosition applied; the atom
        // maps are already filled at this point. A failed bond does not stop the rest, and the
        // first failure is what gets returned.
        const int r = setMmBond(mol, s.a + 1, s.b + 1, s.value);
        if (r != kMmOk && status == kMmOk) status = r;
    }
    // Restored even when a bond failed, so the caller's option is unchanged after the call.
    mol->options.firstFrozenAtom = frozen;
    return status;
}

// The atom is taken to be one end of the bond; for any other atom the result is atomA.
int otherBondAtom(const MmBond& bond, int atom) {
    return atom == bond.atomA ? bond.atomB : bond.atomA;
}

}  // namespace zq::molecule
