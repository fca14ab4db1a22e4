// Ring search: a walk over simple paths that closes cycles into rings and ring systems; fragment backbones.
#include "mechanics/molecule/rings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

namespace zq::molecule {

namespace {

// Lexicographic order of two atom sequences, then the shorter first.
bool atomsLess(const int32_t* a, size_t na, const int32_t* b, size_t nb) {
    // A sequence that is a prefix of another sorts first: 1 2 comes before 1 2 3.
    const size_t n = std::min(na, nb);
    for (size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) return a[k] < b[k];
    }
    return na < nb;
}

// Weights of the backbone score.
constexpr long long kSystemWeight = 100000;
constexpr long long kLightAtomWeight = 1000;  // hydrogen or dummy
// Carbon weighs 12000, so a ring system at 100000 outweighs a chain of eight carbons (96000) but
// not one of nine (108000).
constexpr long long kAtomWeightPerZ = 2000;

// Depth-first walk that takes an atom off the path again when it backs out, so the atom can be
// reached over other paths and further cycles through it are found. Ring flags and ring systems
// build up during the walk and shorten later branches. The adjacency is held by reference and must
// outlive the walker.
class RingWalker {
  public:
    RingWalker(int nAtoms, int maxRingSize, const Adjacency& adj)
        : n_(nAtoms),
          limit_(maxRingSize),
          adj_(adj),
          fragmentOf_(nAtoms, 0),
          ringAtom_(nAtoms, 0),
          pos_(nAtoms, -1),
          system_(nAtoms) {
        // Every atom starts as the root of its own system.
        for (int a = 0; a < n_; ++a) system_[a] = a;
        path_.reserve(64);
    }

    // Walks the fragment from its first atom; atoms the walk never reaches stay unassigned. 0, or 12 when
    // a ring could not be stored.
    int walk(int start, int fragment) {
        fragment_ = fragment;
        enter(start, 0);
        while (!path_.empty() && error_ == kRingOk) {
            const int d = static_cast<int>(path_.size()) - 1;
            // This reference must not be used after enter, whose push_back may move the frames;
            // the cursor is advanced and the count copied out before that.
            Frame& f = path_.back();
            if (f.cursor < adj_.first[f.atom + 1]) {
                const int nb = adj_.atoms[f.cursor++];
                const int count = f.count;
                // Going straight back over the bond just taken is not a cycle.
                if (d > 0 && nb == path_[d - 1].atom) continue;
                const int at = pos_[nb];
                // A neighbour already on the path closes a cycle. The distance test leaves at
                // least three atoms in it: with the end at position 6, position 4 is the nearest
                // that can close one.
                if (at >= 0) {
                    if (at < d - 1) closeCycle(at, d);
                    continue;
                }
                // enter may refuse the atom; the path is then unchanged and the loop goes on with
                // the next neighbour of the same frame.
                enter(nb, count);
            } else {
                // Clearing the position is what lets another path pass through this atom later.
                pos_[f.atom] = -1;
                path_.pop_back();
            }
        }
        // After an error the path still holds frames, so their positions are reset here; after a
        // normal end there is nothing left to do.
        for (const Frame& f : path_) pos_[f.atom] = -1;
        path_.clear();
        return error_;
    }

    int fragmentOf(int atom) const { return fragmentOf_[atom]; }
    bool isRingAtom(int atom) const { return ringAtom_[atom] != 0; }
    // Not const, because find shortens the chains it follows.
    int systemOf(int atom) { return find(atom); }
    std::vector<MmRing>& rings() { return rings_; }

  private:
    struct Frame {
        int atom;
        int cursor;      // next entry of the atom's neighbour list
        int count;       // atoms since the first one that was a ring atom on entry; 0 before it
        int mergedFrom;  // positions mergedFrom .. here are known to be one ring system
    };

    // The atom is marked with its fragment before the size test, so one that is refused still
    // counts as reached and searchRings starts no walk from it. The count stays 0 until the path
    // meets a known ring atom, which gets 1, and grows by one per atom from there.
    void enter(int atom, int parentCount) {
        fragmentOf_[atom] = fragment_;
        const int count = parentCount > 0 ? parentCount + 1 : (ringAtom_[atom] ? 1 : 0);
        // Beyond the size limit past a known ring atom no new ring can close: back out at once.
        if (count > limit_ + 1) return;
        const int depth = static_cast<int>(path_.size());
        pos_[atom] = depth;
        // The cursor starts at the atom's first neighbour entry, and mergedFrom at its own
        // position: so far the atom is merged with nothing before it.
        path_.push_back({atom, adj_.first[atom], count, depth});
    }

    // Each step hangs the atom on its grandparent, so chains get shorter with use.
    int find(int a) {
        while (system_[a] != a) {
            system_[a] = system_[system_[a]];
            a = system_[a];
        }
        return a;
    }

    // The smaller atom becomes the root, so a system's root is its lowest atom index whatever the
    // order of merging.
    void unite(int a, int b) {
        a = find(a);
        b = find(b);
        if (a != b) system_[std::max(a, b)] = std::min(a, b);
    }

    // The path from position t to position d is a cycle: one ring system, and a ring when small enough.
    void closeCycle(int t, int d) {
        // Jump over stretches already merged by earlier cycles, so long cycles cost little when closed again.
        ringAtom_[path_[d].atom] = 1;
        // Walks back from d to t and joins stretches at their borders. With t = 2, d = 6 and
        // nothing merged, it unites 6-5, 5-4, 4-3 and 3-2. If the same path later closes at t = 1,
        // position 6 already reaches back to 2, and the single join 2-1 is enough.
        int p = d;
        std::vector<int>& visited = visited_;
        visited.clear();
        while (true) {
            const int j = path_[p].mergedFrom;
            if (j <= t) break;
            visited.push_back(p);
            ringAtom_[path_[j - 1].atom] = 1;
            unite(path_[j].atom, path_[j - 1].atom);
            p = j - 1;
        }
        // Visited positions all had a mergedFrom beyond t, so this can only lengthen their
        // stretches.
        for (int q : visited) path_[q].mergedFrom = t;
        path_[d].mergedFrom = std::min(path_[d].mergedFrom, t);

        const int size = d - t + 1;
        // Size limits the ring list alone. Flags and systems were updated above, so a cycle too
        // large to be listed still makes its atoms ring atoms of one system.
        if (size > limit_) return;
        cycle_.clear();
        for (int k = t; k <= d; ++k) cycle_.push_back(path_[k].atom);
        // The same cycle can be closed from different atoms and in both directions; the canonical
        // form makes these sequences equal, so the search below finds the duplicate.
        canonicalRing(cycle_);
        // One search serves two ends: it shows whether the ring is already there and gives the
        // place that keeps the list sorted.
        auto it =
            std::lower_bound(rings_.begin(), rings_.end(), cycle_, [](const MmRing& r, const auto& key) {
                return atomsLess(r.ringAtoms.data(), r.ringAtoms.size(), key.data(), key.size());
            });
        if (it != rings_.end() && it->ringAtoms == cycle_) return;
        const int count = static_cast<int>(rings_.size());
        MmRing ring;
        try {
            ring.ringAtoms = cycle_;
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate list of atoms for ring #%d\n", count + 1);
            printMsg("warning processing ring %d \n", count);
            // The walk loop tests this value and stops, and walk hands it to its caller.
            error_ = kRingNoMemory;
            return;
        }
        ring.size = size;
        try {
            rings_.insert(it, std::move(ring));
        } catch (const std::bad_alloc&) {
            printMsg("Unable to expand ring list\n");
            printMsg("warning processing ring %d \n", count);
            error_ = kRingNoMemory;
        }
    }

    int n_;
    int limit_;
    const Adjacency& adj_;
    int fragment_ = 0;
    int error_ = kRingOk;
    // 0 means not reached, so fragment numbers must start at 1.
    std::vector<int> fragmentOf_;
    std::vector<char> ringAtom_;
    // Position of the atom on the current path, -1 when it is off the path.
    std::vector<int> pos_;
    std::vector<int> system_;  // union-find over atoms: the ring systems
    std::vector<Frame> path_;
    // Kept as a member, like the cycle buffer, so that closing a cycle does not allocate a new
    // array every time.
    std::vector<int> visited_;
    std::vector<int32_t> cycle_;
    // Sorted by atom sequence and free of duplicates; indices are 0-based until searchRings raises
    // them.
    std::vector<MmRing> rings_;
};

// A ring system has the same weight whatever its size or elements, while other nodes grow with
// atomic number.
long long nodeWeight(bool system, int atomicNumber) {
    if (system) return kSystemWeight;
    if (atomicNumber <= 1) return kLightAtomWeight;
    return kAtomWeightPerZ * atomicNumber;
}

// Work arrays of the fragment analysis, indexed by atom (a ring system by its root atom).
struct AnalysisScratch {
    // One set of arrays serves all fragments without clearing, because a node counts as seen only
    // when it holds the current fragment's number. Numbers from 1 up keep the initial 0 free for
    // unseen.
    explicit AnalysisScratch(int n) : seen(n, 0), parent(n, -1), best(n, 0), bestChild(n, -1) {}
    std::vector<int> seen;  // fragment number that reached the node
    std::vector<int> parent;
    std::vector<long long> best;  // heaviest path from the node down its subtree
    std::vector<int> bestChild;
};

// Orders one fragment: its heaviest path from the start (ring systems as single nodes) first, then the rest.
void orderFragment(RingWalker& walker, const Adjacency& adj, const int32_t* atomicNumbers, int fragment,
                   const std::vector<int>& members, AnalysisScratch& work, std::vector<int32_t>& order,
                   int& backboneLength) {
    // Node of an atom: its ring system's root (a ring atom), else the atom itself.
    auto nodeOf = [&](int atom) { return walker.isRingAtom(atom) ? walker.systemOf(atom) : atom; };

    std::vector<std::pair<int, int>> byNode;  // (node, atom), grouped by node for the member lists
    byNode.reserve(members.size());
    for (int a : members) byNode.emplace_back(nodeOf(a), a);
    // Sorting by node and then atom puts a system's atoms side by side in ascending order.
    std::sort(byNode.begin(), byNode.end());
    auto atomsOf = [&](int node) {
        // Atom indices are at least 0, so the key with -1 lands on the node's first pair.
        auto lo = std::lower_bound(byNode.begin(), byNode.end(), std::make_pair(node, -1));
        auto hi = lo;
        while (hi != byNode.end() && hi->first == node) ++hi;
        return std::make_pair(lo, hi);
    };

    // Off a terminal atom first, so a chain end (a hydrogen, as a rule) does not start the backbone.
    int start = members.front();
    // The cap on moves matters for a two-atom fragment, where both atoms are terminal: the start
    // goes to the other atom, back, and over again, then stops.
    for (int moves = 0; moves < 3 && adj.first[start + 1] - adj.first[start] == 1; ++moves) {
        start = adj.atoms[adj.first[start]];
    }
    const int root = nodeOf(start);

    // Depth-first tree of the contracted graph, then the heaviest root-to-leaf path over it.
    std::vector<int> treeOrder, stack{root};
    // Nodes are marked when pushed, not when popped, so none is stacked twice.
    work.seen[root] = fragment;
    work.parent[root] = -1;
    while (!stack.empty()) {
        const int u = stack.back();
        stack.pop_back();
        treeOrder.push_back(u);
        work.best[u] = 0;
        work.bestChild[u] = -1;
        auto [lo, hi] = atomsOf(u);
        for (auto it = lo; it != hi; ++it) {
            for (int k = adj.first[it->second]; k < adj.first[it->second + 1]; ++k) {
                const int v = nodeOf(adj.atoms[k]);
                // This also skips bonds inside a ring system, whose two ends map to the node being
                // expanded.
                if (work.seen[v] == fragment) continue;
                work.seen[v] = fragment;
                work.parent[v] = u;
                stack.push_back(v);
            }
        }
    }
    // A parent precedes its children in treeOrder, so the reverse pass has finished every child
    // before it comes to the parent.
    for (auto it = treeOrder.rbegin(); it != treeOrder.rend(); ++it) {
        const int u = *it;
        // Until now best held the heaviest child's total; adding the node's own weight completes
        // it. An oxygen (16000) with a hydrogen leaf (1000) and a carbon leaf (12000) ends at
        // 28000. Without atomic numbers, atoms outside rings weigh as element 6.
        work.best[u] += nodeWeight(walker.isRingAtom(u), atomicNumbers ? atomicNumbers[u] : 6);
        const int up = work.parent[u];
        // Equal scores keep the child reached first.
        if (up >= 0 && (work.bestChild[up] < 0 || work.best[u] > work.best[up])) {
            work.bestChild[up] = u;
            work.best[up] = work.best[u];
        }
    }

    std::vector<char> placed(members.size(), 0);
    auto place = [&](int atom) {
        // The binary search needs the members in ascending order, which searchRings ensures by
        // filling them in atom order.
        const size_t k =
            static_cast<size_t>(std::lower_bound(members.begin(), members.end(), atom) - members.begin());
        // Skipping atoms already placed lets the last loop run over all members and still append
        // just the ones off the backbone.
        if (k >= members.size() || placed[k]) return;
        placed[k] = 1;
        // The order list is 1-based here; findRingsAndFragments turns it back.
        order.push_back(atom + 1);
    };
    const size_t before = order.size();
    // Follows the heaviest child from the root to a leaf, whose bestChild is -1. A ring system
    // adds all its atoms in ascending order, not in ring order.
    for (int node = root; node >= 0; node = work.bestChild[node]) {
        auto [lo, hi] = atomsOf(node);
        for (auto it = lo; it != hi; ++it) place(it->second);
    }
    // Taken before the remaining atoms are added, so it counts backbone atoms alone.
    backboneLength = static_cast<int>(order.size() - before);
    for (int a : members) place(a);
}

}  // namespace

bool ringLess(const MmRing& a, const MmRing& b) {
    return atomsLess(a.ringAtoms.data(), a.ringAtoms.size(), b.ringAtoms.data(), b.ringAtoms.size());
}

// Puts the smallest atom first and then picks the direction with the smaller second atom. For 5 2
// 7 3 the rotation gives 2 7 3 5; since 5 is less than 7 the tail is reversed, giving 2 5 3 7.
// Sequences shorter than three are left alone.
void canonicalRing(std::vector<int32_t>& atoms) {
    if (atoms.size() < 3) return;
    std::rotate(atoms.begin(), std::min_element(atoms.begin(), atoms.end()), atoms.end());
    if (atoms.back() < atoms[1]) std::reverse(atoms.begin() + 1, atoms.end());
}

int searchRings(int nAtoms, const BondConnectionTable* ic, int maxRingSize, int* nRings,
                std::vector<MmRing>* rings, int mode, const int32_t* atomicNumbers, int* nFragments,
                std::vector<int32_t>* fragmentTable, std::vector<int32_t>* order) {
    // Outputs are reset before anything can fail, so an early return leaves zero counts and empty
    // lists.
    if (nRings) *nRings = 0;
    if (nFragments) *nFragments = 0;
    if (rings) rings->clear();
    if (fragmentTable) fragmentTable->clear();
    if (order) order->clear();
    if (nAtoms <= 0) return kRingOk;

    // Work areas first: when they cannot be had the search ends before it starts.
    std::unique_ptr<Adjacency> adj;
    std::unique_ptr<RingWalker> walker;
    std::vector<int> component;
    try {
        adj = std::make_unique<Adjacency>(buildAdjacency(nAtoms, ic, true));
        walker = std::make_unique<RingWalker>(nAtoms, maxRingSize, *adj);
        component = connectedComponents(*adj);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for ring search\n");
        return kRingNoMemory;
    }

    // An atom the walk has not reached starts a new fragment unless it is joined to an earlier one; then it
    // is walked again as part of that fragment.
    int fragments = 0;
    std::vector<int> fragmentOfComponent(nAtoms, 0);
    for (int a = 0; a < nAtoms; ++a) {
        if (walker->fragmentOf(a) != 0) continue;
        // A reference, so a new number is kept for the whole component and a later walk from
        // another of its atoms uses it again.
        int& number = fragmentOfComponent[component[a]];
        if (number == 0) number = ++fragments;
        const int status = walker->walk(a, number);
        if (status != kRingOk) {
            printMsg("Error in walking fragment #%d in ring search\n", number);
            return status;
        }
    }

    std::vector<MmRing>& found = walker->rings();
    // The rings leave this function 1-based.
    for (MmRing& r : found) {
        for (int32_t& atom : r.ringAtoms) ++atom;
    }
    if (nRings) *nRings = static_cast<int>(found.size());
    if (nFragments) *nFragments = fragments;

    try {
        // Two entries per fragment, start and backbone length, plus a closing pair. Fragments of 5
        // and 3 atoms give starts 0 and 5 and a closing 8, so fragment k runs from entry 2k up to
        // entry 2k + 2.
        std::vector<int32_t> table(2 * (static_cast<size_t>(fragments) + 1), 0);
        std::vector<int32_t> atomOrder;
        if (mode == kRingsAndFragments) {
            std::vector<std::vector<int>> members(fragments);
            // The loop above has reached every atom, so each fragment number is at least 1 and the
            // index is valid.
            for (int a = 0; a < nAtoms; ++a) members[walker->fragmentOf(a) - 1].push_back(a);
            AnalysisScratch work(nAtoms);
            atomOrder.reserve(nAtoms);
            for (int k = 0; k < fragments; ++k) {
                table[2 * k] = static_cast<int32_t>(atomOrder.size());
                int backbone = 0;
                orderFragment(*walker, *adj, atomicNumbers, k + 1, members[k], work, atomOrder, backbone);
                table[2 * k + 1] = backbone;
            }
            table[2 * static_cast<size_t>(fragments)] = static_cast<int32_t>(atomOrder.size());
        } else {
            // Without the fragment analysis the order holds zeros, one per atom, and the table
            // stays zero too.
            atomOrder.assign(nAtoms, 0);
        }
        if (fragmentTable && fragments > 0) *fragmentTable = std::move(table);
        if (order) *order = std::move(atomOrder);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory to store fragments\n");
        // The rings are complete by now, so they are handed over even though the fragment data
        // failed.
        if (rings) *rings = std::move(found);
        return kRingNoMemory;
    }
    if (rings) *rings = std::move(found);
    return kRingOk;
}

int findRingsAndFragments(int nAtoms, uint32_t flags, const BondConnectionTable* ic,
                          const int32_t* atomicNumbers, std::vector<MmRing>* rings,
                          std::vector<int32_t>* fragmentTable, std::vector<int32_t>* order,
                          int32_t* atomRings, int* nRings, int* nFragments, const char* labels,
                          int labelWidth) {
    // -1 marks a free slot, which the filling step below looks for.
    if (atomRings)
        std::fill(atomRings, atomRings + static_cast<size_t>(std::max(nAtoms, 0)) * kAtomRingSlots, -1);
    std::vector<MmRing> localRings;
    std::vector<int32_t> localTable, localOrder;
    // Local lists stand in for those the caller left out, so the rest needs no null tests.
    std::vector<MmRing>& ringList = rings ? *rings : localRings;
    std::vector<int32_t>& table = fragmentTable ? *fragmentTable : localTable;
    std::vector<int32_t>& atomOrder = order ? *order : localOrder;
    int ringCount = 0, fragmentCount = 0;
    // The backbone order is worked out only when the walk debug flag is set; otherwise order and
    // table carry no fragment data.
    const int mode = (flags & kMmDebugWalk) ? kRingsAndFragments : kRingsOnly;
    const int status = searchRings(nAtoms, ic, kMaxRingSize, &ringCount, &ringList, mode, atomicNumbers,
                                   &fragmentCount, &table, &atomOrder);
    if (nRings) *nRings = ringCount;
    if (nFragments) *nFragments = fragmentCount;
    if (status != kRingOk) {
        printMsg("Warning: error in finding rings.  Aborting!\n");
        return status;
    }
    // Back to 0-based atoms, which the label lookup and the slot table index with. In rings-only
    // mode the zeros of the order list become -1.
    for (MmRing& r : ringList) {
        for (int32_t& atom : r.ringAtoms) --atom;
    }
    for (int32_t& atom : atomOrder) --atom;

    if (mmPrintLevel(flags) > 2) printMsg("\nFound %d rings and %d fragments.\n", ringCount, fragmentCount);

    char defaultLabel[kLabelBuffer];
    auto labelOf = [&](int atom) -> std::string {
        if (labels && labelWidth > 0) {
            const char* slot = labels + static_cast<size_t>(atom) * static_cast<size_t>(labelWidth);
            // A label that fills its whole slot may have no terminator, so the length is capped at
            // the slot width.
            return std::string(slot, strnlen(slot, static_cast<size_t>(labelWidth)));
        }
        defaultAtomLabel(defaultLabel, atomicNumbers ? atomicNumbers[atom] : 0, atom + 1);
        return defaultLabel;
    };
    if (mmPrintLevel(flags) >= 4 && (flags & kMmDebugWalk) && !table.empty()) {
        for (int k = 0; k < fragmentCount; ++k) {
            const int begin = table[2 * k], end = table[2 * k + 2], backbone = table[2 * k + 1];
            printMsg("Fragment %3d : Backbone ", k + 1);
            for (int i = begin; i < end; ++i) {
                const int at = i - begin;
                // With a backbone of 10 in a fragment of 12, the second heading comes before the
                // eleventh atom. A fragment that is all backbone never reaches this position.
                if (at == backbone && at > 0) {
                    printMsg("\n             : Spinage  ");
                } else if (at > 0 && at % 15 == 0) {
                    // Long lists wrap after every 15 atoms, counted from the fragment's start.
                    printMsg("\n             :    ....  ");
                }
                printMsg(" %4s", labelOf(atomOrder[i]).c_str());
            }
            printMsg(" [%d atoms]\n", end - begin);
        }
        for (int k = 0; k < ringCount; ++k) {
            printMsg("Ring %3d :", k + 1);
            for (int32_t atom : ringList[k].ringAtoms) printMsg(" %4s", labelOf(atom).c_str());
            printMsg("\n");
        }
    }

    if (atomRings) {
        for (int k = 0; k < ringCount; ++k) {
            for (int32_t atom : ringList[k].ringAtoms) {
                int32_t* slots = atomRings + static_cast<size_t>(atom) * kAtomRingSlots;
                int32_t* freeSlot = std::find(slots, slots + kAtomRingSlots, -1);
                if (freeSlot != slots + kAtomRingSlots) {
                    *freeSlot = k;
                    continue;
                }
                // Full: the largest ring held gives way unless it is smaller than the new one.
                int32_t* largest = slots;
                for (int32_t* s = slots + 1; s < slots + kAtomRingSlots; ++s) {
                    if (ringList[*s].size > ringList[*largest].size) largest = s;
                }
                // With a 6-membered ring as the largest held, a new ring of 5 or 6 takes its slot
                // and a new ring of 7 is dropped.
                if (ringList[*largest].size >= ringList[k].size) *largest = k;
            }
        }
    }
    return kRingOk;
}

void freeRingLists(int* nRings, std::vector<MmRing>* rings) {
    if (rings) {
        rings->clear();
        // clear alone keeps the memory; this asks for it to be given back.
        rings->shrink_to_fit();
    }
    if (nRings) *nRings = 0;
}

// Counts the rings shared by the given atoms, where a negative index means no atom, and reports
// one ring index for each size from 3 to 6, or -1. The count can include rings larger than 6, and
// of several rings of one size the last one met is reported.
int getCommonSmallRingsEx(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c,
                          int d, int* ring3, int* ring4, int* ring5, int* ring6) {
    int* out[4] = {ring3, ring4, ring5, ring6};
    for (int* o : out) {
        if (o) *o = -1;
    }
    if (!atomRings || a < 0) return 0;
    const int nRings = static_cast<int>(rings.size());
    auto slotsOf = [&](int atom) { return atomRings + static_cast<size_t>(atom) * kAtomRingSlots; };
    auto lists = [&](int atom, int ring) {
        const int32_t* s = slotsOf(atom);
        return std::find(s, s + kAtomRingSlots, ring) != s + kAtomRingSlots;
    };
    auto inAnyRing = [&](int atom) {
        const int32_t* s = slotsOf(atom);
        return std::any_of(s, s + kAtomRingSlots, [](int32_t r) { return r >= 0; });
    };
    auto report = [&](int ring) {
        const int size = rings[ring].size;
        // Sizes 3 to 6 map to outputs 0 to 3; a null output is passed over.
        if (size >= 3 && size <= 6 && out[size - 3]) *out[size - 3] = ring;
    };
    auto valid = [&](int ring) { return ring >= 0 && ring < nRings; };

    // With one atom there is nothing to share, so all its listed rings count.
    if (b < 0) {
        int count = 0;
        for (int k = 0; k < kAtomRingSlots; ++k) {
            const int r = slotsOf(a)[k];
            if (!valid(r)) continue;
            ++count;
            report(r);
        }
        return count;
    }
    // A quick way out: a shared ring needs at least two of the atoms in rings.
    int inRing = 0;
    for (int atom : {a, b, c, d}) {
        if (atom >= 0 && inAnyRing(atom)) ++inRing;
    }
    if (inRing < 2) return 0;

    const bool torsion = c >= 0 && d >= 0;
    bool found3 = false;
    int count = 0;
    for (int k = 0; k < kAtomRingSlots; ++k) {
        // Looking through the first atom's slots is enough, since a ring shared by all must be
        // listed there.
        const int r = slotsOf(a)[k];
        if (!valid(r) || rings[r].size > kMaxRingSize || !lists(b, r)) continue;
        if (c >= 0 && !lists(c, r)) continue;
        // A three-membered ring over a, b and c belongs to the torsion even when d is outside it.
        const bool smallOfTorsion = torsion && rings[r].size == 3;
        if (d >= 0 && !lists(d, r) && !smallOfTorsion) continue;
        ++count;
        report(r);
        if (rings[r].size == 3) found3 = true;
    }
    // A three-membered ring over b, c and d need not contain a, so the loop above cannot find it;
    // it is looked up from b, and at most one is added.
    if (torsion && !found3) {
        for (int k = 0; k < kAtomRingSlots; ++k) {
            const int r = slotsOf(b)[k];
            if (!valid(r) || rings[r].size != 3 || !lists(c, r) || !lists(d, r)) continue;
            ++count;
            report(r);
            break;
        }
    }
    return count;
}

int getCommonSmallRings(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c,
                        int d, int* ring3, int* ring4, int* ring5, int* ring6) {
    return getCommonSmallRingsEx(atomRings, rings, a, b, c, d, ring3, ring4, ring5, ring6);
}

namespace {

// The number format must take exactly one int. Symbols need an element table and a positive
// 1-based atom; otherwise the number is printed.
void printTreeLabel(const AtomTreeNode& n, const int32_t* atomicNumbers, int flags,
                    const char* numberFormat) {
    if ((flags & kTreeSymbols) && atomicNumbers && n.atom > 0) {
        printMsg("%s", elementSymbol(atomicNumbers[n.atom - 1]));
    } else {
        printMsg(numberFormat, n.atom);
    }
}

// Nodes are numbered from 1, so 0 is not a node.
bool validNode(const std::vector<AtomTreeNode>& nodes, int node) {
    return node >= 1 && node <= static_cast<int>(nodes.size());
}

// Bounds the loops over the children at 11, whatever count the node carries.
int childCount(const AtomTreeNode& n) {
    return std::clamp(n.childCount, 0, 11);
}

}  // namespace

// A negative child marks a ring closure: its label is printed but its children are not, which ends
// that branch. Without line mode, node 1 with children 2 and -3 prints 1, then 2 and 3 in brackets
// with a comma between.
void printAtomTree(const std::vector<AtomTreeNode>& nodes, int node, int depth, const int32_t* atomicNumbers,
                   int flags) {
    // A path through a sound tree cannot be deeper than its number of nodes, so this ends the
    // recursion on a cyclic one.
    if (!validNode(nodes, node) || depth > static_cast<int>(nodes.size())) return;
    const AtomTreeNode& n = nodes[node - 1];
    const bool closure = (flags & kTreeClosure) != 0;
    if (flags & kTreeLines) {
        printMsg("\n");
        for (int k = 0; k < depth; ++k) printMsg("%s", (k == depth - 1 && closure) ? ".* " : ".. ");
    }
    printTreeLabel(n, atomicNumbers, flags, "%2d");
    const int children = childCount(n);
    if (closure || children == 0) return;
    const bool brackets = children > 1 || (flags & kTreeBrackets);
    if (brackets) printMsg("(");
    for (int k = 0; k < children; ++k) {
        if (k > 0) printMsg(",");
        const int child = n.children[k];
        // The closure bit is set anew for each child, so it does not pass from one to its
        // siblings.
        const int childFlags = (flags & ~kTreeClosure) | (child < 0 ? kTreeClosure : 0);
        printAtomTree(nodes, child < 0 ? -child : child, depth + 1, atomicNumbers, childFlags);
    }
    if (brackets) printMsg(")");
}

void printAtomTreeCompact(const std::vector<AtomTreeNode>& nodes, int node, const int32_t* atomicNumbers,
                          int flags) {
    // The depth guard keeps a damaged (cyclic) tree from recursing without end.
    struct Printer {
        const std::vector<AtomTreeNode>& nodes;
        const int32_t* z;
        int flags;
        void print(int node, int depth) {
            if (!validNode(nodes, node) || depth > static_cast<int>(nodes.size())) return;
            const AtomTreeNode& n = nodes[node - 1];
            printTreeLabel(n, z, flags, "%d");
            const int children = childCount(n);
            // Children run from last to first, and all but the first stand in brackets, so the
            // first child continues the chain unbracketed. Node 1 with leaf children 2 and 3
            // prints 1(3)2.
            for (int k = children - 1; k >= 0; --k) {
                const int child = n.children[k];
                const bool wrap = k > 0;
                if (wrap) printMsg("(");
                if (child < 0) {
                    // A closure prints a star and the target's label without descending into it.
                    printMsg("*");
                    if (validNode(nodes, -child)) printTreeLabel(nodes[-child - 1], z, flags, "%d");
                } else {
                    print(child, depth + 1);
                }
                if (wrap) printMsg(")");
            }
        }
    };
    Printer{nodes, atomicNumbers, flags}.print(node, 0);
}

}  // namespace zq::molecule

// Writes, for each atom, the atoms of its smallest ring of 3 to 6 members. Its output needs
// kSmallRingSlots entries per atom.
extern "C" int getMmSmallRings(MmMolecule* mol, int* out) {
    using namespace zq::molecule;
    if (!mol) return kMmBadArgument;
    const int n = mol->nAtoms;
    if (n <= 0 || !out) return kMmOk;
    // The force-field record's ring data, or, when it has none, the same data built here (what a temporary
    // force-field record borrowing the molecule's labels would hold).
    std::vector<MmRing> ownRings;
    std::vector<int32_t> ownAtomRings;
    const std::vector<MmRing>* rings = &ownRings;
    const int32_t* atomRings = nullptr;
    const MmForceField* ff = mol->forceField.get();
    // The stored slots are used only if they cover all the atoms; a shorter table would be read
    // past its end.
    if (ff && ff->atomRings.size() >= static_cast<size_t>(n) * kAtomRingSlots) {
        rings = &ff->rings;
        atomRings = ff->atomRings.data();
    } else {
        if (mol->atomicNumber.size() < static_cast<size_t>(n)) return 3;
        ownAtomRings.assign(static_cast<size_t>(n) * kAtomRingSlots, -1);
        int nRings = 0, nFragments = 0;
        if (findRingsAndFragments(n, mol->flags, mol->ic.get(), mol->atomicNumber.data(), &ownRings, nullptr,
                                  nullptr, ownAtomRings.data(), &nRings, &nFragments, mol->atomLabels.data(),
                                  mol->labelWidth) != kRingOk) {
            return 3;
        }
        atomRings = ownAtomRings.data();
    }
    for (int a = 0; a < n; ++a) {
        int* slots = out + static_cast<size_t>(a) * kSmallRingSlots;
        int r[4];
        // Negative b, c and d select the single-atom case.
        getCommonSmallRingsEx(atomRings, *rings, a, -1, -1, -1, &r[0], &r[1], &r[2], &r[3]);
        // The four results stand in order of size, so the first that is set is the smallest ring.
        const int* pick = std::find_if(r, r + 4, [](int x) { return x >= 0; });
        if (pick == r + 4) {
            // Only the first slot is written for an atom without such a ring; readers must stop at
            // -1.
            slots[0] = -1;
            continue;
        }
        const std::vector<int32_t>& atoms = (*rings)[*pick].ringAtoms;
        const int size = std::min<int>(static_cast<int>(atoms.size()), kSmallRingSlots);
        std::copy(atoms.begin(), atoms.begin() + size, slots);
        // A ring that fills all the slots has no end mark, so readers must also stop at the slot
        // count.
        if (size < kSmallRingSlots) slots[size] = -1;
    }
    return kMmOk;
}
