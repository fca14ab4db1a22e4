// Ring list of the conformer analysis: depth-limited ring searches, the ring queries and ring-corner flips.
#include "mechanics/conformers/ring_list.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "runtime/messages.h"

namespace zq::conformers {

namespace {

using zq::units::kPi;
// About 80 degrees.
constexpr double kMinRingAngle = 1.4;     // rad; a flip that closes a ring angle further is undone
constexpr double kSeatTolerance = 0.005;  // rad
// Bounds the seating loop, whose two rotations disturb each other and need not settle.
constexpr int kMaxSeatRounds = 500;
constexpr double kSeatAngle = 2.0944;  // rad, 120 degrees

// The last two values are not alike for the caller: kNone means the branch was searched to its
// end, kLimitReached that it was cut short and may still succeed when reached by a shorter path.
enum WalkAnswer { kNone, kRing, kLimitReached };

// One ring search: the neighbour table in bond-list order and the work arrays.
class RingSearch {
  public:
    // Copies the neighbour lists once, so that repeated searches do not rebuild them. The path has
    // one slot more than there are atoms because walk writes the next atom before it tests the
    // limit.
    explicit RingSearch(const MmMolecule* mol) : n_(mol->nAtoms), visited_(n_, 0), path_(n_ + 1, 0) {
        neighbours_.reserve(static_cast<size_t>(n_));
        for (int i = 0; i < n_; ++i) neighbours_.push_back(bondListNeighbours(mol, i));
    }

    // Needed before each new search, since marks left by the last one would hide atoms. The start
    // atoms have to be marked again afterwards.
    void clear() { std::fill(visited_.begin(), visited_.end(), 0); }
    void mark(int atom) { visited_[static_cast<size_t>(atom)] = 1; }
    // Leaves the start atom and its two ring neighbours open, so a further ring may share the
    // bonds at the start but not the rest of this one. In a six-membered ring the atoms at
    // positions 2, 3 and 4 are marked.
    void markInterior(const AtomPath& ring) {
        for (int k = 2; k + 1 < ring.count(); ++k) mark(ring.atoms[static_cast<size_t>(k)]);
    }

    // Searches from each unvisited neighbour of the path's last atom for a way back to its first atom
    // within limit atoms; the path is {s} or {a, b}.
    AtomPath searchFrom(std::initializer_list<int> start, int limit) {
        // The caller must have marked the start atoms. The first ring met is returned, not the
        // smallest; callers get the smallest by searching again with a lower limit. An empty path
        // means none was found.
        int depth = 0;
        for (int atom : start) path_[static_cast<size_t>(depth++)] = atom;
        for (int32_t c : neighbours_[static_cast<size_t>(path_[static_cast<size_t>(depth - 1)])]) {
            if (visited_[static_cast<size_t>(c)]) continue;
            mark(c);
            path_[static_cast<size_t>(depth)] = c;
            AtomPath ring;
            const int answer = walk(depth + 1, limit, &ring);
            if (answer == kRing) return ring;
            // The branch was only cut short, so the atom is freed for a search that comes to it
            // from another neighbour.
            if (answer == kLimitReached) visited_[static_cast<size_t>(c)] = 0;
        }
        return {};
    }

    // Whether each atom lies on a cycle (is an end of a bond that is no bridge): only those start rings.
    std::vector<char> ringAtoms() const {
        // Depth-first numbering: disc is the order in which atoms are met, low the earliest number
        // reachable from the atom's subtree by a bond back up. A bond to a child is a bridge when
        // the child's low is greater than the parent's disc. The outer loop restarts for each
        // separate piece of the molecule.
        std::vector<int32_t> disc(static_cast<size_t>(n_), -1), low(static_cast<size_t>(n_), 0);
        std::vector<char> inRing(static_cast<size_t>(n_), 0);
        struct Frame {
            int atom, parent;
            size_t next;
        };
        int clock = 0;
        for (int root = 0; root < n_; ++root) {
            if (disc[static_cast<size_t>(root)] >= 0) continue;
            disc[static_cast<size_t>(root)] = low[static_cast<size_t>(root)] = clock++;
            std::vector<Frame> stack{{root, -1, 0}};
            while (!stack.empty()) {
                Frame& f = stack.back();
                const std::vector<int32_t>& nb = neighbours_[static_cast<size_t>(f.atom)];
                if (f.next < nb.size()) {
                    const int w = nb[f.next++];
                    // The bond back to the parent is no evidence of a cycle and would make each
                    // bond look like part of one.
                    if (w == f.parent || w == f.atom) continue;
                    if (disc[static_cast<size_t>(w)] < 0) {
                        disc[static_cast<size_t>(w)] = low[static_cast<size_t>(w)] = clock++;
                        // Built before the push because f refers into the stack, and push_back may
                        // move the frames.
                        const Frame child{w, f.atom, 0};
                        stack.push_back(child);
                    } else if (disc[static_cast<size_t>(w)] < disc[static_cast<size_t>(f.atom)]) {
                        // A bond to an atom met earlier closes a cycle, so both of its ends are
                        // ring atoms straight away.
                        low[static_cast<size_t>(f.atom)] =
                            std::min(low[static_cast<size_t>(f.atom)], disc[static_cast<size_t>(w)]);
                        inRing[static_cast<size_t>(f.atom)] = inRing[static_cast<size_t>(w)] = 1;
                    }
                    continue;
                }
                const int v = f.atom, p = f.parent;
                stack.pop_back();
                if (p < 0) continue;
                low[static_cast<size_t>(p)] =
                    std::min(low[static_cast<size_t>(p)], low[static_cast<size_t>(v)]);
                // Take a triangle numbered 0, 1, 2 with atom 3 hanging on 2. Atom 2 reaches back
                // to 0, so its low of 0 is within atom 1's number and both are marked; atom 3 has
                // low 3 against 2 for its parent and stays unmarked.
                if (low[static_cast<size_t>(v)] <= disc[static_cast<size_t>(p)])
                    inRing[static_cast<size_t>(p)] = inRing[static_cast<size_t>(v)] = 1;
            }
        }
        return inRing;
    }

  private:
    // Depth-first search from path_[depth - 1] for a neighbour that closes on path_[0]. Atoms of branches
    // that found nothing stay visited; a branch cut by the limit is unmarked. An explicit stack keeps a
    // search over thousands of atoms off the thread's stack.
    int walk(int depth, int limit, AtomPath* ring) {
        // The start itself can already be too long for the limit. This counts as cut short, not as
        // searched in vain.
        if (depth > limit) return kLimitReached;
        struct Frame {
            int atom, prev, depth;
            size_t next;
            bool hit;
        };
        std::vector<Frame> stack{
            {path_[static_cast<size_t>(depth - 1)], path_[static_cast<size_t>(depth - 2)], depth, 0, false}};
        while (true) {
            Frame& f = stack.back();
            const std::vector<int32_t>& nb = neighbours_[static_cast<size_t>(f.atom)];
            // All neighbours are used up. A frame reports the limit if it or anything below it was
            // cut, and that answer passes up through each parent's hit flag.
            if (f.next == nb.size()) {
                const int answer = f.hit ? kLimitReached : kNone;
                const int childDepth = f.depth;
                stack.pop_back();
                if (stack.empty()) return answer;
                if (answer == kLimitReached) {
                    // The finished frame's atom sits at childDepth - 1 in the path. Freeing it
                    // allows a shorter route through it later; after kNone it stays marked, which
                    // keeps the search from repeating dead branches.
                    visited_[static_cast<size_t>(path_[static_cast<size_t>(childDepth - 1)])] = 0;
                    stack.back().hit = true;
                }
                continue;
            }
            const int b = nb[f.next++];
            // Closing is tested before the visited mark, because the start atom is itself marked.
            // The test against prev stops a single bond walked out and back from passing as a
            // ring.
            if (b == path_[0] && b != f.prev) {
                ring->atoms.assign(path_.begin(), path_.begin() + f.depth);
                return kRing;
            }
            if (visited_[static_cast<size_t>(b)]) continue;
            mark(b);
            path_[static_cast<size_t>(f.depth)] = b;
            // The closing test has already been made, so a ring of exactly limit atoms is still
            // found; only a path that would need one atom more is cut.
            if (f.depth + 1 > limit) {
                visited_[static_cast<size_t>(b)] = 0;
                f.hit = true;
                continue;
            }
            // Copied out first, since f is no longer good once the stack grows.
            const Frame child{b, f.atom, f.depth + 1, 0, false};
            stack.push_back(child);
        }
    }

    int n_;
    std::vector<std::vector<int32_t>> neighbours_;
    // 1 for atoms the current search may not enter: those on the path, in finished branches or
    // blocked by the caller.
    std::vector<int32_t> visited_;
    // Atoms from the start to the current depth. Entries beyond that depth are left over from
    // other branches.
    std::vector<int32_t> path_;
};

int findRings(RingSearch& search, int s, int limit, AtomPath* first, AtomPath* second, AtomPath* third) {
    *first = {};
    *second = {};
    *third = {};
    // First takes any ring through s and tightens the limit until no smaller one turns up, then
    // looks for up to two more with the interior of the known rings blocked. Returns how many were
    // found, 0 to 3, and leaves the unused paths empty.
    search.clear();
    search.mark(s);
    AtomPath ring = search.searchFrom({s}, limit);
    if (ring.atoms.empty()) return 0;
    while (ring.count() > 3) {
        // A large ring first looks for one of at most 10 atoms; when there is none, rings between 11 atoms
        // and its own size are still tried, so the smallest ring through s is never missed.
        const int quick = ring.count() >= 11 ? 10 : ring.count() - 1;
        // A ring of 14 is followed by a search up to 10 and, if that fails, one up to 13; a ring
        // of 8 by a search up to 7.
        search.clear();
        search.mark(s);
        AtomPath shorter = search.searchFrom({s}, quick);
        if (shorter.atoms.empty() && quick < ring.count() - 1) {
            search.clear();
            search.mark(s);
            shorter = search.searchFrom({s}, ring.count() - 1);
        }
        if (shorter.atoms.empty()) break;
        ring = std::move(shorter);
    }
    int found = 1;
    // A three-membered ring has no interior atom to block, so a second search could return the
    // same ring; it is reported alone.
    if (ring.count() > 3) {
        // Further rings may be at most two atoms larger, so a ring of 6 admits others up to 8.
        const int otherLimit = ring.count() + 2;
        search.clear();
        search.mark(s);
        search.markInterior(ring);
        AtomPath other = search.searchFrom({s}, otherLimit);
        if (!other.atoms.empty()) {
            found = 2;
            search.clear();
            search.mark(s);
            search.markInterior(ring);
            search.markInterior(other);
            *third = search.searchFrom({s}, otherLimit);
            if (!third->atoms.empty()) found = 3;
            // Puts the first two in order of size. The third stays as it was found and may be
            // smaller than the second.
            if (other.count() < ring.count()) std::swap(ring, other);
            *second = std::move(other);
        }
    }
    *first = std::move(ring);
    return found;
}

bool validRing(const MmMolecule* mol, int ring) {
    return mol && ring >= 0 && ring < static_cast<int>(mol->search.confRings.size());
}

// Brings an angle into -pi to pi by whole turns: 4.0 becomes about -2.283. It steps one turn at a
// time, which suits differences of a few turns.
double wrapAngle(double a) {
    while (a > kPi) a -= 2.0 * kPi;
    while (a < -kPi) a += 2.0 * kPi;
    return a;
}

// Marks with 1 what hangs on atom beyond the two blocked atoms.
std::vector<int32_t> fragmentBeyond(const MmMolecule* mol, int atom, int block1, int block2) {
    // The blocked atoms get 2 so that the marking stops at them and they stay distinct from the 1
    // of the fragment. A negative block2 means there is only one block.
    std::vector<int32_t> marks(static_cast<size_t>(mol->nAtoms), 0);
    marks[static_cast<size_t>(block1)] = 2;
    if (block2 >= 0) marks[static_cast<size_t>(block2)] = 2;
    markConnectedAtoms(mol, atom, marks);
    return marks;
}

}  // namespace

// Any of the outputs may be null; a local path then takes its place. Without bond lists or with an
// invalid atom, the outputs are emptied and 0 is returned.
int findRingPath(const MmMolecule* mol, int s, int limit, AtomPath* first, AtomPath* second,
                 AtomPath* third) {
    AtomPath none[3];
    first = first ? first : &none[0];
    second = second ? second : &none[1];
    third = third ? third : &none[2];
    if (!hasBondLists(mol) || !validAtom(mol, s)) {
        *first = *second = *third = {};
        return 0;
    }
    RingSearch search(mol);
    return findRings(search, s, limit, first, second, third);
}

// Finds a smallest ring containing the bond by lowering the limit to one below the last ring until
// the search fails. The result starts with a, then b; it is empty when the two are not bonded or
// the bond lies on no ring.
AtomPath findBondRingPath(const MmMolecule* mol, int a, int b) {
    if (!hasBondLists(mol) || !tableBonded(mol, a, b)) return {};
    RingSearch search(mol);
    search.mark(a);
    search.mark(b);
    AtomPath ring = search.searchFrom({a, b}, mol->nAtoms);
    while (ring.count() > 3) {
        search.clear();
        search.mark(a);
        search.mark(b);
        AtomPath shorter = search.searchFrom({a, b}, ring.count() - 1);
        if (shorter.atoms.empty()) break;
        ring = std::move(shorter);
    }
    return ring;
}

// Works in two stages: a search from each atom on a cycle, then rotated copies so that ring atoms
// also have records starting at them. Later lookups depend on that, since several of them compare
// only the first atom of a record.
int buildMmRingList(MmMolecule* mol) {
    if (!mol) return kNoStructure;
    if (!hasBondLists(mol)) {
        printMsg("DEBUG: bondlist not created\n");
        return kNoStructure;
    }
    freeMmRingList(mol);
    const int n = mol->nAtoms;
    std::vector<int32_t> smallestKnown(static_cast<size_t>(n), -1);
    std::vector<AtomPath>& rings = mol->search.confRings;
    RingSearch search(mol);
    // An atom on no cycle would search the whole molecule in vain.
    const std::vector<char> onCycle = search.ringAtoms();
    for (int i = 0; i < n; ++i) {
        if (!onCycle[static_cast<size_t>(i)]) continue;
        const int known = smallestKnown[static_cast<size_t>(i)];
        AtomPath first, second, third;
        // An atom already seen in a ring of 6 needs no search beyond 6, as that ring passes
        // through it too. Only atoms not yet seen search with the whole atom count as the limit.
        if (findRings(search, i, known > 0 ? known : n, &first, &second, &third) == 0) continue;
        const int size = first.count();
        for (int32_t j : first.atoms) {
            int32_t& s = smallestKnown[static_cast<size_t>(j)];
            // Atoms before i have had their search, so a bound for them would be of no use.
            if (j >= i && (s < 0 || s > size)) s = size;
        }
        rings.push_back(std::move(first));
        if (!second.atoms.empty()) rings.push_back(std::move(second));
        if (!third.atoms.empty()) rings.push_back(std::move(third));
    }

    // Every atom of a ring gets a record starting at it; an atom of two rings gets one for each.
    std::vector<int32_t> firstSlot(static_cast<size_t>(n), -1), starts(static_cast<size_t>(n), 0);
    for (size_t r = 0; r < rings.size(); ++r) {
        const int s = rings[r].atoms[0];
        // Later records overwrite the slot, but it is read only for atoms with fewer than two
        // records, where it is the sole one.
        firstSlot[static_cast<size_t>(s)] = static_cast<int32_t>(r);
        ++starts[static_cast<size_t>(s)];
    }
    // Fixed before copies are added, so that copies are not themselves copied.
    const size_t searched = rings.size();
    for (size_t r = 0; r < searched; ++r) {
        const int size = rings[r].count();
        for (int c = 1; c < size; ++c) {
            const int d = rings[r].atoms[static_cast<size_t>(c)];
            if (starts[static_cast<size_t>(d)] >= 2) continue;
            const int own = firstSlot[static_cast<size_t>(d)];
            // The atom's own record may be this same ring, run from another start or in the other
            // direction; a copy would list it twice.
            if (own >= 0 && rings[static_cast<size_t>(own)].count() == size &&
                sameRingPath(rings[static_cast<size_t>(own)], rings[r]))
                continue;
            // Built as a separate path because adding to rings can move the records. From 3, 4, 5,
            // 6, 7, 8 the copy for c = 2 is 5, 6, 7, 8, 3, 4.
            AtomPath copy;
            copy.atoms.reserve(static_cast<size_t>(size));
            for (int k = 0; k < size; ++k)
                copy.atoms.push_back(rings[r].atoms[static_cast<size_t>((c + k) % size)]);
            rings.push_back(std::move(copy));
            if (own < 0) firstSlot[static_cast<size_t>(d)] = static_cast<int32_t>(rings.size() - 1);
            ++starts[static_cast<size_t>(d)];
        }
    }
    mol->search.nConfRings = static_cast<int32_t>(rings.size());
    mol->search.confRingsBuilt = true;
    return 1;
}

// Clearing the built flag makes findRingOfAtom and findRingOfBond build the list again at their
// next call. Ring indexes handed out before are no longer good.
void freeMmRingList(MmMolecule* mol) {
    if (!mol) return;
    mol->search.confRings = {};
    mol->search.nConfRings = 0;
    mol->search.confRingsBuilt = false;
}

// Compares rings whatever their start and direction, by lining up a's first atom in b and walking
// both ways round. For 1, 2, 3, 4 and 3, 2, 1, 4 the offset is 2 and the backward walk matches.
// Empty paths never match, not even each other.
int sameRingPath(const AtomPath& a, const AtomPath& b) {
    const int n = a.count();
    if (n == 0 || n != b.count()) return 0;
    const auto at = std::find(b.atoms.begin(), b.atoms.end(), a.atoms[0]);
    if (at == b.atoms.end()) return 0;
    const int off = static_cast<int>(at - b.atoms.begin());
    bool forward = true, backward = true;
    for (int k = 0; k < n; ++k) {
        forward = forward && b.atoms[static_cast<size_t>((off + k) % n)] == a.atoms[static_cast<size_t>(k)];
        backward =
            backward && b.atoms[static_cast<size_t>((off - k + n) % n)] == a.atoms[static_cast<size_t>(k)];
    }
    return forward || backward ? 1 : 0;
}

int pathHasAtom(const AtomPath& path, int atom) {
    return std::find(path.atoms.begin(), path.atoms.end(), atom) != path.atoms.end() ? 1 : 0;
}

// Returns the first such record in list order, which need not be the atom's smallest ring, and
// does not build the list when it is absent.
int findRingStartingAt(const MmMolecule* mol, int atom) {
    if (!mol) return -1;
    for (size_t r = 0; r < mol->search.confRings.size(); ++r)
        if (mol->search.confRings[r].atoms[0] == atom) return static_cast<int>(r);
    return -1;
}

int findSmallestRingOf(const MmMolecule* mol, int atom) {
    if (!mol) return -1;
    int best = -1;
    for (size_t r = 0; r < mol->search.confRings.size(); ++r) {
        const AtomPath& ring = mol->search.confRings[r];
        // The strict comparison keeps the earliest record among rings of equal size.
        if (pathHasAtom(ring, atom) &&
            (best < 0 || ring.count() < mol->search.confRings[static_cast<size_t>(best)].count()))
            best = static_cast<int>(r);
    }
    return best;
}

int findRingOfAtom(MmMolecule* mol, int atom) {
    if (!mol) return -1;
    // Builds the list on first use, hence the non-const molecule. A failed build gives -1, the
    // same answer as an atom in no ring.
    if (!mol->search.confRingsBuilt && buildMmRingList(mol) != 1) return -1;
    for (size_t r = 0; r < mol->search.confRings.size(); ++r)
        if (pathHasAtom(mol->search.confRings[r], atom)) return static_cast<int>(r);
    return -1;
}

int findRingOfBond(MmMolecule* mol, int bond) {
    if (!mol || bond < 0 || bond >= static_cast<int>(mol->bonds.size())) return -1;
    if (!mol->search.confRingsBuilt && buildMmRingList(mol) != 1) return -1;
    const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
    // Tests that both ends are members of the ring, not that they are next to each other in it.
    for (size_t r = 0; r < mol->search.confRings.size(); ++r)
        if (pathHasAtom(mol->search.confRings[r], b.atomA) && pathHasAtom(mol->search.confRings[r], b.atomB))
            return static_cast<int>(r);
    return -1;
}

int findRingThroughNeighbour(const MmMolecule* mol, int atom, int neighbour) {
    if (!mol) return -1;
    for (size_t r = 0; r < mol->search.confRings.size(); ++r) {
        const AtomPath& ring = mol->search.confRings[r];
        if (ring.count() < 2 || !pathHasAtom(ring, atom)) continue;
        if (ring.atoms[1] == neighbour || ring.atoms.back() == neighbour) return static_cast<int>(r);
    }
    return -1;
}

// Counts different rings among the records that start at the atom and reports the indexes of the
// three smallest, or -1 where there are fewer. The list must have been built; otherwise the count
// is 0.
int countAtomRings(const MmMolecule* mol, int atom, int* smallest, int* second, int* third) {
    int kept[3] = {-1, -1, -1};
    int count = 0;
    if (mol) {
        for (size_t r = 0; r < mol->search.confRings.size(); ++r) {
            const AtomPath& ring = mol->search.confRings[r];
            if (ring.atoms[0] != atom) continue;
            bool seen = false;
            for (int k : kept)
                if (k >= 0 && sameRingPath(mol->search.confRings[static_cast<size_t>(k)], ring)) seen = true;
            if (seen) continue;
            ++count;
            int slot = static_cast<int>(r);
            // Insertion by size: a smaller ring takes the place and the displaced index moves on
            // to the next one. After a 6-ring, a 5-ring takes the first place and the 6-ring the
            // second. A ring pushed off the end is still counted.
            for (int& k : kept) {
                if (k < 0) {
                    k = slot;
                    break;
                }
                if (ring.count() < mol->search.confRings[static_cast<size_t>(k)].count()) std::swap(k, slot);
            }
        }
    }
    if (smallest) *smallest = kept[0];
    if (second) *second = kept[1];
    if (third) *third = kept[2];
    return count;
}

int rotateRingCorner(MmMolecule* mol, int ring, double angle) {
    if (!validRing(mol, ring) || mol->search.confRings[static_cast<size_t>(ring)].count() < 3)
        return kNoStructure;
    const std::vector<int32_t>& a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    const int a1 = a[1], last = a.back();
    // Turns the corner and what hangs on it about the line through its two ring neighbours. Its
    // distances to both stay the same, and the rest of the ring does not move.
    rotateMarkedAtoms(mol, last, a1, angle, fragmentBeyond(mol, a[0], a1, last));
    return 1;
}

int ringFlipGeometryOk(const MmMolecule* mol, int ring) {
    if (!validRing(mol, ring) || mol->search.confRings[static_cast<size_t>(ring)].count() < 3) return 0;
    const std::vector<int32_t>& a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    const size_t n = a.size();
    // These are the ring angles at the corner's two neighbours, the ones that the turn changes.
    // The angle at the corner itself is kept by the rotation.
    const double atLast =
        zq::geometry::getAngle(atomCoords(mol, a[n - 2]), atomCoords(mol, a[n - 1]), atomCoords(mol, a[0]));
    const double atSecond =
        zq::geometry::getAngle(atomCoords(mol, a[2 % n]), atomCoords(mol, a[1]), atomCoords(mol, a[0]));
    return atLast > kMinRingAngle && atSecond > kMinRingAngle ? 1 : 0;
}

namespace {

void reseatAfterFlip(MmMolecule* mol, int ring) {
    const int last = mol->search.confRings[static_cast<size_t>(ring)].atoms.back();
    // Seats the substituents on the corner's last neighbour, then those on the second atom of that
    // neighbour's record. That atom is the corner itself when the record runs the same way round
    // as this ring.
    const int r1 = findRingStartingAt(mol, last);
    if (r1 < 0) return;
    reseatRingSubstituents(mol, r1);
    const int r2 = findRingStartingAt(mol, mol->search.confRings[static_cast<size_t>(r1)].atoms[1]);
    if (r2 >= 0) reseatRingSubstituents(mol, r2);
}

}  // namespace

// Returns 1 when the flip stands and 0 when the ring is invalid or the turn was undone; a nonzero
// force skips the angle check. Reseating waits until the flip is accepted, because turning back by
// -angle restores only the corner's own move.
int turnRingFlip(MmMolecule* mol, int ring, double angle, int force) {
    if (rotateRingCorner(mol, ring, angle) != 1) return 0;
    if (!force && !ringFlipGeometryOk(mol, ring)) {
        rotateRingCorner(mol, ring, -angle);
        return 0;
    }
    reseatAfterFlip(mol, ring);
    return 1;
}

int mirrorRingFlip(MmMolecule* mol, int ring) {
    if (!validRing(mol, ring) || mol->search.confRings[static_cast<size_t>(ring)].count() < 3) return 0;
    const std::vector<int32_t>& a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    const size_t n = a.size();
    // Turning by minus twice the dihedral changes its sign, which mirrors the corner through the
    // plane of its two neighbours and the atom before the last. At 2.2 rad the turn is -4.4 and
    // the corner ends at -2.2.
    const double angle =
        -2.0 * zq::geometry::getDihedral(atomCoords(mol, a[(n + n - 2) % n]), atomCoords(mol, a[1]),
                                         atomCoords(mol, a[n - 1]), atomCoords(mol, a[0]));
    return turnRingFlip(mol, ring, angle, 0);
}

// Brings one or two substituents on the ring's first atom to 120 degrees on either side of the
// ring, each with its whole branch. Any other number is left alone, and the return value is 1 in
// each case.
int reseatRingSubstituents(MmMolecule* mol, int ring) {
    if (!validRing(mol, ring) || mol->search.confRings[static_cast<size_t>(ring)].count() < 3) return 1;
    const std::vector<int32_t> a = mol->search.confRings[static_cast<size_t>(ring)].atoms;
    const int a0 = a[0], a1 = a[1], last = a.back();
    std::vector<int32_t> subs;
    for (int32_t g : bondListNeighbours(mol, a0))
        if (g != a1 && g != last) subs.push_back(g);
    if (subs.size() > 2 || subs.empty()) return 1;
    const auto dihedralOf = [&](int g) {
        return zq::geometry::getDihedral(atomCoords(mol, a1), atomCoords(mol, last), atomCoords(mol, a0),
                                         atomCoords(mol, g));
    };
    double plus = 0.0, minus = 0.0;  // distances with +120 or -120 for the first substituent
    for (size_t k = 0; k < subs.size(); ++k) {
        const double d = dihedralOf(subs[k]);
        const double sign = k == 0 ? 1.0 : -1.0;
        // Sums how far the substituents are from each of the two arrangements, so that the nearer
        // one is chosen and they do not change sides. Dihedrals of 2.0 and -2.2 give about 0.2 for
        // plus and 4.18 for minus, so the first goes to +120.
        plus += std::fabs(wrapAngle(d - sign * kSeatAngle));
        minus += std::fabs(wrapAngle(d + sign * kSeatAngle));
    }
    const double firstTarget = plus < minus ? kSeatAngle : -kSeatAngle;
    for (size_t k = 0; k < subs.size(); ++k) {
        const int g = subs[k];
        const double target = k == 0 ? firstTarget : -firstTarget;
        const std::vector<int32_t> branch = fragmentBeyond(mol, g, a0, -1);
        for (int round = 0; round < kMaxSeatRounds; ++round) {
            bool turned = false;
            // The position is set by two dihedrals, one seen along each ring bond at the corner.
            // Correcting one shifts the other, so the rounds alternate until both are within the
            // tolerance or the round limit is reached.
            const double d1 = wrapAngle(target - dihedralOf(g));
            if (std::fabs(d1) >= kSeatTolerance) {
                rotateMarkedAtoms(mol, a0, last, d1, branch);
                turned = true;
            }
            // Seen along the other ring bond the same side has the opposite sign, hence -target.
            // It is measured after the first rotation so that it includes that move.
            const double d2 =
                wrapAngle(-target - zq::geometry::getDihedral(atomCoords(mol, last), atomCoords(mol, a1),
                                                              atomCoords(mol, a0), atomCoords(mol, g)));
            if (std::fabs(d2) >= kSeatTolerance) {
                rotateMarkedAtoms(mol, a0, a1, d2, branch);
                turned = true;
            }
            if (!turned) break;
        }
    }
    return 1;
}

}  // namespace zq::conformers
