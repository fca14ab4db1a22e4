// Rotatable-bond, ring-flip and pyramidal-centre selection by rule sets and passes.
#include "mechanics/conformers/flip_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::findBondIndex;
using zq::molecule::mmPrintLevel;

namespace zq::conformers {

namespace {

constexpr int kBrSelectTopic = 4;
using zq::units::kPi;
constexpr double kPlanarDeviation = 0.08726646259971647;  // rad, 5 degrees
constexpr double kLinearTolerance = 0.05;                 // rad from a straight angle

enum Element { kH = 1, kC = 6, kN = 7, kO = 8, kF = 9, kS = 16, kCl = 17 };

// Requires the per-atom bond lists as well as an index in range, because degree, othersOf and the
// pattern tests read those lists without checks of their own.
bool validBond(const MmMolecule* mol, int bond) {
    return zq::conformers::hasBondLists(mol) && bond >= 0 && bond < static_cast<int>(mol->bonds.size());
}

int element(const MmMolecule* mol, int atom) {
    return mol->atomicNumber[static_cast<size_t>(atom)];
}
int degree(const MmMolecule* mol, int atom) {
    return static_cast<int>(mol->atomBondLists[static_cast<size_t>(atom)].size());
}
const MmBond& bondAt(const MmMolecule* mol, int bond) {
    return mol->bonds[static_cast<size_t>(bond)];
}

// Neighbours of atom other than the bond partner, with the bonds that reach them.
struct Other {
    int atom, bond;
};
// Filters by neighbour atom, not by bond index, and keeps the order of atomBonds. The size of the
// result is the number of further groups at this end: 3 at a methyl carbon, 2 at an aromatic
// carbon, 0 at a terminal atom.
std::vector<Other> othersOf(const MmMolecule* mol, int atom, int partner) {
    std::vector<Other> out;
    for (int32_t b : atomBonds(mol, atom)) {
        const int n = otherBondAtom(bondAt(mol, b), atom);
        if (n != partner) out.push_back({n, b});
    }
    return out;
}

// The degree test leaves out a hydrogen that also has a bond to a second atom.
bool isTerminalHydrogen(const MmMolecule* mol, const Other& o) {
    return element(mol, o.atom) == kH && bondAt(mol, o.bond).order == 1 && degree(mol, o.atom) == 1;
}

// Maps rules 1, 2, 3 and 4 to 1, 2, 2 and 3, the same numbers getFlipRuleLevels gives as its bond
// level, and anything else to 0. Rule 4 also sets kConfThoroughRings, so merely asking for a fold
// count can change flags3.
int foldLevel(MmMolecule* mol) {
    switch (mol->search.confSelectionRule) {
        case 1:
            return 1;
        case 2:
        case 3:
            return 2;
        case 4:
            mol->flags3 |= kConfThoroughRings;
            return 3;
        default:
            return 0;
    }
}

// Carbon c, seen from partner, has exactly two other neighbours: a carbonyl oxygen (or, with sulphur, a
// thiocarbonyl sulphur) with no other bond, and one more neighbour bound by a single bond.
bool carbonylEnd(const MmMolecule* mol, int c, int partner, bool sulphur) {
    const std::vector<Other> co = othersOf(mol, c, partner);
    // Exactly two others means a three-coordinate carbon, so one of them must be the carbonyl and
    // the other the single bond for the final test to hold.
    if (co.size() != 2) return false;
    bool carbonyl = false, single = false;
    for (const Other& o : co) {
        const int z = element(mol, o.atom), order = bondAt(mol, o.bond).order;
        if (!carbonyl && (z == kO || (sulphur && z == kS)) && order == 2 && degree(mol, o.atom) == 1)
            carbonyl = true;
        else if (order == 1)
            single = true;
    }
    return carbonyl && single;
}

// Carbon c and nitrogen n of a single bond that form an amide.
bool amidePattern(const MmMolecule* mol, int c, int n) {
    if (element(mol, c) != kC || element(mol, n) != kN || !carbonylEnd(mol, c, n, true)) return false;
    const std::vector<Other> no = othersOf(mol, n, c);
    // The nitrogen must have three neighbours in all, each of the other two being a terminal
    // hydrogen or a singly bound carbon. N-methylacetamide passes with one of each; a nitrogen
    // that carries an oxygen or another nitrogen does not.
    if (no.size() != 2) return false;
    for (const Other& o : no) {
        const bool h = isTerminalHydrogen(mol, o);
        const bool carbon = element(mol, o.atom) == kC && bondAt(mol, o.bond).order == 1;
        if (!h && !carbon) return false;
    }
    return true;
}

// The order of the two atoms in a bond record says nothing about which is the carbon, so both
// directions are tried.
bool isAmide(const MmMolecule* mol, const MmBond& b) {
    return amidePattern(mol, b.atomA, b.atomB) || amidePattern(mol, b.atomB, b.atomA);
}

// The far side of the oxygen must be a single bond to something other than a terminal hydrogen.
// The C-O bond of a carboxylic acid therefore does not count as an ester; removeSpecialBonds deals
// with it through its labels.
bool esterPattern(const MmMolecule* mol, int c, int o) {
    if (element(mol, c) != kC || element(mol, o) != kO || !carbonylEnd(mol, c, o, false)) return false;
    const std::vector<Other> oo = othersOf(mol, o, c);
    return oo.size() == 1 && bondAt(mol, oo[0].bond).order == 1 && !isTerminalHydrogen(mol, oo[0]);
}

bool isEster(const MmMolecule* mol, const MmBond& b) {
    return esterPattern(mol, b.atomA, b.atomB) || esterPattern(mol, b.atomB, b.atomA);
}

// Adds up the other neighbours of whichever ends are nitrogen and wants exactly two, both terminal
// oxygens. Bond orders are not looked at, so a nitro group matches whether drawn with one or two
// N=O bonds. If both ends are nitrogen, the other neighbours of both enter the total.
bool isNitroLike(const MmMolecule* mol, const MmBond& b) {
    int total = 0, oxygens = 0;
    for (int end : {b.atomA, b.atomB}) {
        if (element(mol, end) != kN) continue;
        for (const Other& o : othersOf(mol, end, otherBondAtom(b, end))) {
            ++total;
            if (element(mol, o.atom) == kO && degree(mol, o.atom) == 1) ++oxygens;
        }
    }
    return total == 2 && oxygens == 2;
}

// An end with no other neighbours also gives true, because the loop finds nothing to object to.
// bondSkipRule rejects terminal ends before it asks.
bool allHydrogenEnd(const MmMolecule* mol, int end, int partner) {
    for (const Other& o : othersOf(mol, end, partner))
        if (!(element(mol, o.atom) == kH && bondAt(mol, o.bond).order == 1)) return false;
    return true;
}

// The count of three is needed besides the hydrogen test, which would also accept a carbon with
// fewer hydrogens and nothing else.
bool isMethylEnd(const MmMolecule* mol, int end, int partner) {
    return element(mol, end) == kC && othersOf(mol, end, partner).size() == 3 &&
           allHydrogenEnd(mol, end, partner);
}

// Takes the -1 of an atom without a ring and answers 0, so callers can test bits without checking
// the index first.
int ringFlags(const MmMolecule* mol, int ring) {
    return ring >= 0 ? mol->search.confRings[static_cast<size_t>(ring)].flags : 0;
}

// An end whose other groups are alike and carry no selected bond: turning the bond only permutes them.
bool isSymmetricEnd(const MmMolecule* mol, int c, int o, int fold, const std::vector<int32_t>& folds) {
    const std::vector<Other> others = othersOf(mol, c, o);
    // The symmetry has to match the fold: two like groups cancel a twofold turn and three a
    // threefold one. A phenyl end has two others, so it is symmetric for fold 2 and not for fold
    // 3.
    if (static_cast<int>(others.size()) != fold) return false;
    // The bonds from c itself need this separate test, since reachesMarkedBond starts beyond them
    // and skips the step back to c.
    for (const Other& x : others)
        if (folds[static_cast<size_t>(x.bond)] != 0) return false;
    // One visited array serves all branches, so a ring that joins two of them is walked once.
    // Marking c beforehand keeps the search from passing through it to the other side of the bond.
    std::vector<char> visited(static_cast<size_t>(mol->nAtoms), 0);
    visited[static_cast<size_t>(c)] = 1;
    for (const Other& x : others)
        if (reachesMarkedBond(mol, x.atom, c, folds, visited)) return false;
    std::vector<int32_t> atoms;
    for (const Other& x : others) atoms.push_back(x.atom);
    // A count of 1 means that all the groups fall into a single kind.
    return countDistinctBranches(mol, atoms.data(), static_cast<int>(atoms.size()), c) == 1;
}

bool labelIn(const std::string& label, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (label == n) return true;
    return false;
}

// Lets the passes report their steps without testing the verbosity at each call. The arguments are
// still evaluated when printing is off, so they must be valid then too.
class Printer {
  public:
    explicit Printer(int verbosity) : on_(verbosity > 0) {}
    template <typename... Args>
    void operator()(const char* format, Args... args) const {
        if (on_) printMsg(format, args...);
    }

  private:
    bool on_;
};

}  // namespace

int flipVerbosity(const MmMolecule* mol) {
    if (!mol) return 0;
    // Print levels from 6 up take precedence over the topic flags: level 6 gives verbosity 1 and
    // level 8 gives 3.
    if (mmPrintLevel(mol) >= 6) return mmPrintLevel(mol) - 5;
    const uint32_t topics = mol->debugPrintFlags;
    // The lowest byte names a topic whose detail is in the top byte, so 0x02000004 gives 2 + 1 =
    // 3. The same topic in the second or third byte gives plain verbosity 1.
    if ((topics & 0xffu) == kBrSelectTopic) return static_cast<int>(topics >> 24) + 1;
    if (((topics >> 8) & 0xffu) == kBrSelectTopic || ((topics >> 16) & 0xffu) == kBrSelectTopic) return 1;
    return 0;
}

// Turns a rule set into two independent strictness levels, one for bonds and one for rings. Of the
// numbered rules, 2 and 4 leave the ring level at 0 and only 3 reaches ring level 2. Either output
// pointer may be null. Rule 4 also sets a bit on the molecule that this function does not clear
// for other rules.
void getFlipRuleLevels(MmMolecule* mol, int ruleSet, int* bondLevel, int* ringLevel) {
    int bond = 0, ring = 0;
    switch (ruleSet) {
        case 1:
            bond = 1, ring = 1;
            break;
        case 2:
            bond = 2;
            break;
        case 3:
            bond = 2, ring = 2;
            break;
        case 4:
            bond = 3;
            if (mol) mol->flags3 |= kConfThoroughRings;
            break;
        default:
            break;
    }
    if (bondLevel) *bondLevel = bond;
    if (ringLevel) *ringLevel = ring;
}

// Returns the first reason that applies, so the order of the tests decides which code a bond gets.
// An invalid bond or a codes array shorter than the atom count is answered with kSkipDummy before
// anything is read.
int bondSkipRule(MmMolecule* mol, const std::vector<int32_t>& codes, int bond, int bondLevel, int ringLevel) {
    if (!validBond(mol, bond) || codes.size() < static_cast<size_t>(mol->nAtoms)) return kSkipDummy;
    const MmBond& b = bondAt(mol, bond);
    const int a = b.atomA, c = b.atomB;
    const auto code = [&](int atom) { return codes[static_cast<size_t>(atom)]; };
    // The ring pass leaves 3 or -1 on the ring atoms it handles, so markRingFlips must have run
    // and the -1 codes must still be there. The ring lookup confirms that the bond itself lies in
    // a ring, because a bond between two separate rings also has two coded ends.
    if (code(a) != 0 && code(c) != 0 && findRingOfBond(mol, bond) >= 0) return kSkipRingBond;
    if (element(mol, a) == 0 || element(mol, c) == 0) return kSkipDummy;
    // Must come before the hydrogen tests below, where an end without other neighbours would count
    // as all hydrogen.
    if (degree(mol, a) == 1 || degree(mol, c) == 1) return kSkipTerminal;
    if (b.order != 1) return kSkipNotSingle;
    if (isNitroLike(mol, b)) return kSkipNitro;
    // Amides are skipped only at bond level 0, while esters are skipped at levels 0 to 2 and kept
    // at 3. Under rule 1 an amide bond thus stays in the selection and an ester bond does not.
    if (bondLevel == 0 && isAmide(mol, b)) return kSkipAmide;
    if (bondLevel != 3 && isEster(mol, b)) return kSkipEster;
    // Covers ends such as OH and NH2 whenever the ring level is not 0, that is under rules 1 and
    // 3. Methyl ends are caught by the next test under every rule.
    if (ringLevel != 0 && (allHydrogenEnd(mol, a, c) || allHydrogenEnd(mol, c, a))) return kSkipHydrogenRotor;
    if (isMethylEnd(mol, a, c) || isMethylEnd(mol, c, a)) return kSkipMethyl;
    if (isLinearBond(mol, bond)) return kSkipLinear;
    return kKeepBond;
}

// Depth-first search with an explicit stack of atoms and the atoms they were reached from. The
// caller owns visited and may pass it to several calls; it must hold at least one entry per atom,
// and bondFolds one per bond, or the answer is false.
bool reachesMarkedBond(const MmMolecule* mol, int atom, int from, const std::vector<int32_t>& bondFolds,
                       std::vector<char>& visited) {
    // Every bond met beyond atom is tested, so the search order does not change the answer.
    if (!zq::conformers::validAtom(mol, atom) || visited.size() < static_cast<size_t>(mol->nAtoms) ||
        bondFolds.size() < mol->bonds.size())
        return false;
    // An atom already visited was covered by an earlier call with the same array, so there is
    // nothing new to find from it.
    if (visited[static_cast<size_t>(atom)]) return false;
    visited[static_cast<size_t>(atom)] = 1;
    std::vector<std::pair<int, int>> stack{{atom, from}};
    while (!stack.empty()) {
        const auto [at, prev] = stack.back();
        stack.pop_back();
        for (int32_t y : bondListNeighbours(mol, at)) {
            if (y == prev) continue;
            const int bond = findBondIndex(mol, y, at);
            // Tested before the visited check, so that a marked bond closing a ring onto an atom
            // already seen is still found.
            if (bond >= 0 && bondFolds[static_cast<size_t>(bond)] != 0) return true;
            if (visited[static_cast<size_t>(y)]) continue;
            visited[static_cast<size_t>(y)] = 1;
            stack.push_back({y, at});
        }
    }
    return false;
}

// A bond counts as linear if either end has exactly two bonds in a straight line, since a turn
// about it then has no defined dihedral at that end. Bond orders settle it for carbon; for other
// atoms, and for carbons that fail that test, the coordinates decide.
bool isLinearBond(const MmMolecule* mol, int bond) {
    if (!validBond(mol, bond)) return false;
    const MmBond& b = bondAt(mol, bond);
    for (int x : {b.atomA, b.atomB}) {
        const std::vector<int32_t> list = atomBonds(mol, x);
        if (list.size() != 2) continue;
        if (element(mol, x) == kC) {
            const int o1 = bondAt(mol, list[0]).order, o2 = bondAt(mol, list[1]).order;
            // The order pairs are those of an alkyne carbon (1 and 3) and of the middle carbon of
            // an allene (2 and 2).
            if ((o1 == 1 && o2 == 3) || (o1 == 3 && o2 == 1) || (o1 == 2 && o2 == 2)) return true;
        }
        const int n1 = otherBondAtom(bondAt(mol, list[0]), x), n2 = otherBondAtom(bondAt(mol, list[1]), x);
        // The tolerance of 0.05 rad is about 2.9 degrees, so angles above roughly 177.1 degrees
        // count as straight.
        if (std::fabs(zq::geometry::getAngle(atomCoords(mol, n1), atomCoords(mol, x), atomCoords(mol, n2)) -
                      kPi) < kLinearTolerance)
            return true;
    }
    return false;
}

// Gives each end a symmetry number from its neighbour count, bond orders and, if needed, its
// shape, then returns the larger one unless conjugation forces 2. The result is at least 2, so a
// fold of 0 in the folds array can mean that the bond is not selected.
int bondFoldCount(MmMolecule* mol, int bond) {
    if (!validBond(mol, bond)) return 2;
    const MmBond& b = bondAt(mol, bond);
    if (isAmide(mol, b)) return 2;
    const int level = foldLevel(mol);
    int value[2] = {0, 0};
    bool conjugated = false;
    for (int e = 0; e < 2; ++e) {
        const int x = e == 0 ? b.atomA : b.atomB;
        const std::vector<int32_t> list = atomBonds(mol, x);
        const int d = static_cast<int>(list.size());
        int u = 0;
        for (int32_t k : list) u += bondAt(mol, k).order > 1 ? 1 : 0;
        // Ends with four or more bonds get one position for each other neighbour: 3 for a
        // tetrahedral carbon, 5 for a six-coordinate atom. Ends with one or two bonds, such as an
        // ether oxygen, get 3.
        if (d > 3) {
            value[e] = d - 1;
        } else if (d != 3) {
            value[e] = 3;
        } else if (u == 0) {
            // With three single bonds only the shape tells a flat centre from a pyramidal one. The
            // dihedral through the three neighbours to the centre is near 0 or 180 degrees when
            // all four atoms lie in a plane.
            const int n1 = otherBondAtom(bondAt(mol, list[0]), x),
                      n2 = otherBondAtom(bondAt(mol, list[1]), x);
            const int n3 = otherBondAtom(bondAt(mol, list[2]), x);
            const double phi = std::fabs(zq::geometry::getDihedral(atomCoords(mol, n1), atomCoords(mol, n2),
                                                                   atomCoords(mol, n3), atomCoords(mol, x)));
            // Folds both flat cases onto 0: a dihedral of 178 degrees becomes a deviation of 2 and
            // gives fold 2, while 150 becomes 30 and gives fold 3.
            const double deviation = phi <= kPi / 2 ? phi : kPi - phi;
            value[e] = deviation < kPlanarDeviation ? 2 : 3;
        } else {
            value[e] = 2;
            if (level > 0 && b.order == 1) {
                int heavy = 0;
                for (const Other& o : othersOf(mol, x, otherBondAtom(b, x))) {
                    const int z = element(mol, o.atom);
                    heavy += (z == kC || (e == 0 && z == kN)) ? 1 : 0;
                }
                // The end counts as conjugated with more than one multiple bond or with two
                // counted heavy neighbours besides the bond partner. An aromatic ring carbon meets
                // the second condition through its two ring carbons.
                if (u > 1 || heavy == 2) conjugated = true;
            }
        }
    }
    // For a phenyl-CH2R bond the ends have values 2 and 3. At level 0 the maximum gives 3; from
    // level 1 on the phenyl end is conjugated and the answer is 2.
    if (level > 0 && conjugated && (value[0] == 2 || value[1] == 2)) return 2;
    return std::max(value[0], value[1]);
}

// Does two jobs: it sets the flags and marked atoms of each ring record, and it returns one group
// label per atom, empty where no group fits. Flags are only added, so the caller must have cleared
// them; findFlipBonds does so just before. The bond lists and the ring list must exist.
std::vector<std::string> labelFlipGroups(MmMolecule* mol) {
    const int n = mol->nAtoms;
    for (AtomPath& ring : mol->search.confRings) {
        const int size = ring.count();
        if (size <= 2) continue;
        int l = 0, fused = 0, m = 0, k = 0;
        int marked[2] = {-1, -1}, subs[2] = {-1, -1}, markedPos[2] = {-1, -1};
        for (int p = 0; p < size; ++p) {
            const int x = ring.atoms[static_cast<size_t>(p)];
            const int prev = ring.atoms[static_cast<size_t>((p + size - 1) % size)];
            const int next = ring.atoms[static_cast<size_t>((p + 1) % size)];
            bool unsaturated = false;
            // A double bond leaving the ring counts as well, so a ring carbonyl carbon is
            // unsaturated here.
            for (int32_t b : atomBonds(mol, x)) unsaturated = unsaturated || bondAt(mol, b).order != 1;
            l += unsaturated ? 1 : 0;
            const int ringBond = findBondOf(mol, x, next);
            if (ringBond >= 0) {
                if (bondAt(mol, ringBond).order != 1) {
                    // The counter takes in multiple ring bonds as well as bonds shared with
                    // another ring, so kRingFused is also set on a six-membered ring with a single
                    // C=C bond.
                    ++fused;
                } else {
                    int second = -1;
                    // A single bond counts as shared when both its atoms are in more than one ring
                    // and the second ring of the next atom has at most 8 atoms.
                    if (countAtomRings(mol, x, nullptr, nullptr, nullptr) > 1 &&
                        countAtomRings(mol, next, nullptr, &second, nullptr) > 1 && second >= 0 &&
                        mol->search.confRings[static_cast<size_t>(second)].count() <= 8)
                        ++fused;
                }
            }
            int substituent = -1;
            for (int32_t y : bondListNeighbours(mol, x))
                if (y != prev && y != next && element(mol, y) != kH) substituent = y;
            // A ring atom is marked if it is not carbon or carries a non-hydrogen substituent.
            // Here m counts the marked atoms and k only those with a substituent; just the first
            // two marked atoms are remembered, but m goes on counting so that a third one rules
            // out the para case.
            const bool isMarked = element(mol, x) != kC || substituent >= 0;
            k += substituent >= 0 ? 1 : 0;
            if (isMarked) {
                if (m < 2) marked[m] = x, subs[m] = substituent, markedPos[m] = p;
                ++m;
            }
        }
        if (size == 5 && l > 2) ring.flags |= kRingUnsaturatedFive;
        // Positions run from 0 to 5 in ring order, so two opposite atoms differ by exactly 3
        // wherever the record starts, for instance 1 and 4.
        if (size == 6 && m == 2 && markedPos[1] - markedPos[0] == 3) {
            ring.flags |= kRingPara;
            ring.markAtom1 = marked[0], ring.markSub1 = subs[0];
            ring.markAtom2 = marked[1], ring.markSub2 = subs[1];
            if (k < 2) ring.flags |= kRingOneSubstituent | kRingFewMarked;
        } else {
            if (m > 0) ring.markAtom1 = marked[0], ring.markSub1 = subs[0];
            if (k <= 1) ring.flags |= m < 2 ? (kRingOneSubstituent | kRingFewMarked) : kRingOneSubstituent;
        }
        if (size == 6) {
            // Six unsaturated atoms make the ring aromatic-like and at most two make it
            // chair-like; with three to five it gets neither flag. Cyclohexene has two, so it is
            // chair-like, and its double bond also makes it fused.
            if (l == 6) {
                ring.flags |= kRingAromaticLike;
            } else if (l < 3) {
                ring.flags |= kRingChairLike;
                if ((ring.flags & kRingPara) && element(mol, ring.markAtom1) == kN &&
                    element(mol, ring.markAtom2) == kN)
                    ring.flags |= kRingPiperazineLike;
                if (fused > 0) ring.flags |= kRingFused;
            } else if (fused > 0) {
                ring.flags |= kRingFused;
            }
        }
    }

    // The labels are built in stages, each reading those of the stages before: terminal atoms,
    // small groups, larger groups, alkyl chains and last the unsaturated nitrogens. Changing the
    // order would leave the later counts at zero.
    std::vector<std::string> label(static_cast<size_t>(n));
    const auto count = [&](int atom, const char* name) {
        int c = 0;
        for (int32_t y : bondListNeighbours(mol, atom)) c += label[static_cast<size_t>(y)] == name ? 1 : 0;
        return c;
    };
    for (int i = 0; i < n; ++i) {
        if (degree(mol, i) != 1) continue;
        const int z = element(mol, i);
        if (z == kH) label[static_cast<size_t>(i)] = "Ht";
        if (z == kF) label[static_cast<size_t>(i)] = "Ft";
        if (z == kCl) label[static_cast<size_t>(i)] = "Clt";
    }
    for (int i = 0; i < n; ++i) {
        const int z = element(mol, i), d = degree(mol, i);
        std::string& s = label[static_cast<size_t>(i)];
        if (z == kC && d == 4) {
            if (count(i, "Ht") == 3)
                s = "Me";
            else if (count(i, "Ft") == 3)
                s = "CF3";
            else if (count(i, "Clt") == 3)
                s = "CCl3";
        } else if (z == kN && d == 3 && count(i, "Ht") == 2) {
            s = "NH2";
        } else if (z == kO && d == 2 && count(i, "Ht") == 1) {
            s = "OH";
        } else if (z == kO && d == 1 && count(i, "Ht") == 0) {
            // Any oxygen with a single neighbour that is not a terminal hydrogen gets this label,
            // whatever its bond order. That is why both oxygens of a carboxylate are counted for
            // COO- further down.
            s = "=O";
        }
    }
    for (int i = 0; i < n; ++i) {
        const int z = element(mol, i), d = degree(mol, i);
        std::string& s = label[static_cast<size_t>(i)];
        if (z == kC && d == 4) {
            const int h = count(i, "Ht"), me = count(i, "Me");
            // The label goes on the atom that joins the group to the rest: the CH2 carbon for Et,
            // the central carbon for tBut, the carboxyl carbon for COOH and the oxygen for OMe.
            if (h == 2 && me == 1)
                s = "Et";
            else if (h == 0 && me == 3)
                s = "tBut";
        } else if (z == kC && d == 3) {
            if (count(i, "OH") == 1 && count(i, "=O") == 1)
                s = "COOH";
            else if (count(i, "=O") == 2)
                s = "COO-";
        } else if (z == kO && d == 2 && count(i, "Me") >= 1) {
            s = "OMe";
        }
    }
    // Lets the label spread along a chain from its methyl end: in R-CH2-CH2-CH2-CH3 the ethyl
    // carbon is labelled already, the next CH2 becomes Cnl and then the one after it. The middle
    // carbon of pentane sees two alkyl neighbours and stays unlabelled. A labelled atom is never
    // taken again, so the loop ends.
    for (bool labelled = true; labelled;) {
        labelled = false;
        for (int i = 0; i < n; ++i) {
            if (!label[static_cast<size_t>(i)].empty() || element(mol, i) != kC || degree(mol, i) != 4)
                continue;
            const int alkyl = count(i, "Me") + count(i, "Et") + count(i, "tBut") + count(i, "Cnl");
            if (count(i, "Ht") == 2 && alkyl == 1) label[static_cast<size_t>(i)] = "Cnl", labelled = true;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!label[static_cast<size_t>(i)].empty() || element(mol, i) != kN) continue;
        for (int32_t b : atomBonds(mol, i))
            if (bondAt(mol, b).order != 1) label[static_cast<size_t>(i)] = "Npl";
    }
    return label;
}

namespace {

// Pass 1 (rings): ring atoms whose smallest ring may flip get code 3, the other ring atoms -1.
void markRingFlips(MmMolecule* mol, std::vector<int32_t>& codes, const Printer& say, int ringLevel,
                   bool thorough) {
    const int n = mol->nAtoms;
    const auto code = [&](int atom) -> int32_t& { return codes[static_cast<size_t>(atom)]; };
    const auto single = [&](int a, int b) {
        const int bond = findBondOf(mol, a, b);
        return bond >= 0 && bondAt(mol, bond).order == 1;
    };
    const auto ringCount = [&](int atom) { return countAtomRings(mol, atom, nullptr, nullptr, nullptr); };
    say("\n pass 1 (rings)\n");
    for (int i = 0; i < n; ++i) {
        int smallest = -1, second = -1;
        if (countAtomRings(mol, i, &smallest, &second, nullptr) == 0 || smallest < 0) continue;
        // Atoms whose mobility is not 1 keep code 0, so they neither flip nor count as ring atoms
        // in bondSkipRule.
        if (mol->atomMobility[static_cast<size_t>(i)] != 1) continue;
        const AtomPath& r = mol->search.confRings[static_cast<size_t>(smallest)];
        const int size = r.count();
        // Provisional mark for a ring atom that does not flip. It has to last until the bonds are
        // selected, and findFlipBonds then turns it into 0.
        code(i) = -1;
        // Atoms shared by two rings, atoms of rings with fewer than six members and dummy atoms do
        // not flip.
        if (second >= 0 || size < 6 || element(mol, i) == 0) continue;
        const int a1 = r.atoms[1], a2 = r.atoms[2];
        const int last = r.atoms[static_cast<size_t>(size - 1)],
                  beforeLast = r.atoms[static_cast<size_t>(size - 2)];
        // Folding a corner turns the two ring bonds on each side of the atom, so all four must be
        // single. The ring record is read as starting at atom i, with its neighbours at position 1
        // and at the end.
        if (!single(last, beforeLast) || !single(i, last) || !single(i, a1) || !single(a1, a2)) continue;
        if (r.flags & (kRingUnsaturatedFive | kRingFused)) {
            // In a fused ring an atom flips only with the thorough bit set, a ring level below 2
            // and both ring neighbours in no other ring.
            if (ringLevel < 2 && ringCount(last) == 1 && ringCount(a1) == 1 && thorough) code(i) = 3;
        } else if ((size == 6 && (r.flags & kRingChairLike)) || size > 8) {
            code(i) = 3;
        } else if (code(last) <= 0 && code(a1) <= 0) {
            code(i) = 3;
        }
        if (code(i) == 3) say(" ring atom %d found\n", i);
    }
}

// Six-membered rings: one record per start atom, so a ring is seen once from each flipping atom; flips that
// the ring's others repeat or that its kind rules out are switched off.
void settleSixRings(MmMolecule* mol, std::vector<int32_t>& codes, const Printer& say, int bondLevel,
                    int ringLevel, bool thorough) {
    const auto code = [&](int atom) -> int32_t& { return codes[static_cast<size_t>(atom)]; };
    for (const AtomPath& r : mol->search.confRings) {
        // The codes change while the records are read, so a record whose start atom was switched
        // off by an earlier one is passed over here.
        if (r.count() != 6 || code(r.atoms[0]) != 3) continue;
        const int s0 = r.atoms[0], s1 = r.atoms[1], s2 = r.atoms[2], s3 = r.atoms[3], s4 = r.atoms[4],
                  s5 = r.atoms[5];
        const auto allOff = [&](const char* text) {
            say(text, s0, s5, s4, s3, s1, s2);
            for (int a : {s0, s1, s2, s3, s4, s5}) code(a) = -1;
        };
        // Keeps the flips of two opposite atoms and drops the four between them. In plain
        // cyclohexane under rule 1 all six atoms start with 3, and the first record leaves s0 and
        // s3; the record that starts at s3 then changes nothing.
        const auto correlated = [&]() {
            if (code(s3) != 3) return;
            say(" turning on correlated C6 flip (%d,%d,%d,%d,%d,%d)\n", s0, s5, s4, s3, s1, s2);
            for (int a : {s5, s4, s1, s2}) code(a) = -1;
        };
        const int f = r.flags;
        const auto has = [f](int bits) { return (f & bits) == bits; };
        // With every second atom flipping, the three others are switched off. Cyclohexane under
        // rule 4 thus keeps s0, s2 and s4, where rule 1 keeps only two opposite atoms.
        if (thorough && code(s4) == 3 && code(s2) == 3) {
            say(" syncronizing c6 flip (%d,%d,%d,%d,%d,%d)\n", s0, s5, s4, s3, s1, s2);
            for (int a : {s5, s3, s1}) code(a) = -1;
        } else if (bondLevel >= 2 && has(kRingChairLike | kRingOneSubstituent | kRingFewMarked) &&
                   r.markAtom1 >= 0 && element(mol, r.markAtom1) == kN) {
            allOff(" turning off double flip (%d,%d,%d,%d,%d,%d)\n");
        } else if (ringLevel >= 2) {
            const char* piperazine = " turning off double flip in PIPERAZINE like(%d,%d,%d,%d,%d,%d)\n";
            if (f & kRingChairLike) {
                // A chair-like ring with at most one substituted atom and no para pair loses its
                // flips at ring level 2; other chairs that are neither fused nor piperazine-like
                // keep an opposite pair if there is one.
                if (has(kRingOneSubstituent | kRingFewMarked) && !(f & (kRingPara | kRingFused)))
                    allOff(" turning off double terminal cyclohex (%d,%d,%d,%d,%d,%d)\n");
                else if (f & (kRingPiperazineLike | kRingFused))
                    allOff(piperazine);
                else
                    correlated();
            } else if (f & (kRingPiperazineLike | kRingFused)) {
                allOff(piperazine);
            }
        } else if (f & kRingChairLike) {
            correlated();
        }
    }
}

// Pass 2 (bonds): the bonds the skip rule keeps, with their fold counts.
void collectFlipBonds(MmMolecule* mol, const std::vector<int32_t>& codes, std::vector<int32_t>& folds,
                      const std::vector<std::string>& labels, const Printer& say, int bondLevel,
                      int ringLevel) {
    const int nBonds = static_cast<int>(mol->bonds.size());
    const auto label = [&](int atom) { return labels[static_cast<size_t>(atom)].c_str(); };
    say(" pass 2 (bonds)\n");
    for (int k = 0; k < nBonds; ++k) {
        const int a = bondAt(mol, k).atomA, c = bondAt(mol, k).atomB;
        if (bondSkipRule(mol, codes, k, bondLevel, ringLevel) != kKeepBond) continue;
        // The count must be taken for all bonds before any is removed, because pass 3 judges a
        // bond by which others are still selected.
        folds[static_cast<size_t>(k)] = bondFoldCount(mol, k);
        say(" found bond %3d %4s-%4s (%d)\n", k + 1, label(a), label(c), folds[static_cast<size_t>(k)]);
    }
}

// Pass 3 (bonds): symmetric ends and special groups lose their flips, sweep after sweep until none goes.
void removeSpecialBonds(MmMolecule* mol, std::vector<int32_t>& folds, const std::vector<std::string>& labels,
                        const Printer& say, int ringLevel) {
    const int nBonds = static_cast<int>(mol->bonds.size());
    say(" pass 3 (bonds)\n");
    const auto smallestFlags = [&](int atom) { return ringFlags(mol, findSmallestRingOf(mol, atom)); };
    // Taking the flip from one bond can leave a neighbouring end without selected bonds and so
    // make it symmetric, which is why the bonds are gone through again. Each repeat follows at
    // least one removal, so the loop ends.
    for (int sweep = 1, again = 1; again; ++sweep) {
        again = 0;
        for (int k = 0; k < nBonds; ++k) {
            const int f = folds[static_cast<size_t>(k)];
            if (f == 0) continue;
            const MmBond& b = bondAt(mol, k);
            const int a = b.atomA, c = b.atomB;
            const std::string la = labels[static_cast<size_t>(a)], lc = labels[static_cast<size_t>(c)];
            const auto remove = [&](const char* text, bool sweepAgain) {
                folds[static_cast<size_t>(k)] = 0;
                say(text, k + 1, la.c_str(), lc.c_str(), f, sweep);
                if (sweepAgain) again = 1;
            };
            // An end in a chair-like ring is kept even if its two branches are alike, because the
            // ring's shape makes its faces differ. A phenyl end on a twofold bond is removed, as
            // half a turn maps the ring onto itself.
            const auto symmetricSide = [&](int end, int other) {
                const int ring = findSmallestRingOf(mol, end);
                return isSymmetricEnd(mol, end, other, f, folds) &&
                       (ring < 0 || !(ringFlags(mol, ring) & kRingChairLike));
            };
            const auto benzeneWith = [&](int ringAtom, const std::string& otherLabel) {
                return (smallestFlags(ringAtom) & kRingAromaticLike) &&
                       labelIn(otherLabel, {"OMe", "Et", "COO-", "COOH"});
            };
            // Passes 3 as the fold although the bond has 2, because symmetricSide compares the
            // three like groups with the bond's own count and fails. A CCl3 group on a benzene
            // ring with unlike sides is such a case.
            const auto benzeneSymmetric = [&](int ringAtom, int end) {
                return (smallestFlags(ringAtom) & kRingAromaticLike) &&
                       othersOf(mol, end, ringAtom).size() == 3 &&
                       isSymmetricEnd(mol, end, ringAtom, 3, folds);
            };
            if (symmetricSide(a, c) || symmetricSide(c, a)) {
                remove(" removing symmetric bond %3d %4s-%4s (%d) pass %d\n", true);
            } else if (labelIn(la, {"Me", "CF3", "tBut"}) || labelIn(lc, {"Me", "CF3", "tBut"})) {
                remove(" removing special group bond %3d %4s-%4s (%d)\n", true);
            } else if (ringLevel >= 2 && f == 2 && (benzeneWith(a, lc) || benzeneWith(c, la))) {
                remove(" removing special benzene bond %3d %4s-%4s (%d)\n", true);
            } else if (ringLevel >= 2 && f == 2 && (benzeneSymmetric(a, c) || benzeneSymmetric(c, a))) {
                remove(" removing special benzene(2) bond %3d %4s-%4s (%d)\n", true);
            } else if (ringLevel >= 2 && (labelIn(la, {"COO-", "COOH"}) || labelIn(lc, {"COO-", "COOH"}))) {
                remove(" removing flip of special group %3d %4s-%4s (%d)\n", true);
            } else if (ringLevel >= 2 && ((la == "Cnl" && labelIn(lc, {"Me", "Et", "Cnl"})) ||
                                          (lc == "Cnl" && labelIn(la, {"Me", "Et", "Cnl"})))) {
                remove(" removing special alkyl bond %3d %4s-%4s (%d)\n", true);
            } else if ((la == "COOH" && lc == "OH") || (la == "OH" && lc == "COOH")) {
                remove(" removing carboxylic OH rotation %3d %4s-%4s (%d)\n", false);
            }
        }
    }
}

// Pass 4 (bonds): of two para-benzene bonds that both flip by two, one keeps its flip.
void removeParaBenzeneBonds(MmMolecule* mol, std::vector<int32_t>& folds,
                            const std::vector<std::string>& labels, const Printer& say) {
    const int nBonds = static_cast<int>(mol->bonds.size());
    const auto label = [&](int atom) { return labels[static_cast<size_t>(atom)].c_str(); };
    for (int k = 0; k < nBonds; ++k) {
        if (folds[static_cast<size_t>(k)] != 2) continue;
        const MmBond& b = bondAt(mol, k);
        for (int end : {b.atomA, b.atomB}) {
            // The bond may have lost its flip through the ring at its first end; the second ring
            // must then not be examined for it.
            if (folds[static_cast<size_t>(k)] == 0) break;
            const int ring = findSmallestRingOf(mol, end);
            if (ring < 0) continue;
            const AtomPath& r = mol->search.confRings[static_cast<size_t>(ring)];
            if ((r.flags & (kRingAromaticLike | kRingPara)) != (kRingAromaticLike | kRingPara)) continue;
            const bool first = end == r.markAtom1;
            const int other = first ? r.markAtom2 : r.markAtom1;
            const int sub = first ? r.markSub2 : r.markSub1;
            if (other < 0 || sub <= 0) continue;
            const int para = findBondIndex(mol, other, sub);
            // The opposite bond needs only a positive fold count, not necessarily 2. When both
            // have 2, the lower-numbered bond is cleared, and the other later finds a count of 0
            // across this ring and stays.
            if (para < 0 || folds[static_cast<size_t>(para)] <= 0) continue;
            folds[static_cast<size_t>(k)] = 0;
            say(" removing 1 of para-benzene bond %3d %4s-%4s (%d)\n", k + 1, label(b.atomA), label(b.atomB),
                2);
        }
    }
}

// A bond whose two ends hold atoms of the same frozen class does not flip.
void removeFrozenBonds(MmMolecule* mol, std::vector<int32_t>& folds, const std::vector<std::string>& labels,
                       const Printer& say) {
    const int nBonds = static_cast<int>(mol->bonds.size());
    const auto label = [&](int atom) { return labels[static_cast<size_t>(atom)].c_str(); };
    const auto mobility = [&](int atom) { return mol->atomMobility[static_cast<size_t>(atom)]; };
    for (int k = 0; k < nBonds; ++k) {
        const int f = folds[static_cast<size_t>(k)];
        if (f <= 0) continue;
        const MmBond& b = bondAt(mol, k);
        const std::vector<Other> firstOthers = othersOf(mol, b.atomA, b.atomB);
        std::vector<int> classes;
        // With up to three other neighbours all are used; with five, those at positions 0, 1 and
        // 4.
        for (size_t j = 0; j < firstOthers.size(); ++j) {
            // The first two other neighbours and the last of the rest.
            if (j >= 2 && j + 1 != firstOthers.size()) continue;
            // Mobility 1 is not treated as a frozen class, so such atoms never block a bond. If no
            // other value turns up at the first end, the bond is kept.
            if (mobility(firstOthers[j].atom) != 1) classes.push_back(mobility(firstOthers[j].atom));
        }
        if (classes.empty()) continue;
        for (const Other& o : othersOf(mol, b.atomB, b.atomA)) {
            // A turn would move the two ends against each other, which atoms of one class on both
            // sides do not allow. One match is enough.
            if (std::find(classes.begin(), classes.end(), mobility(o.atom)) == classes.end()) continue;
            folds[static_cast<size_t>(k)] = 0;
            say(" removing frozen bond %3d %4s-%4s (%d)\n", k + 1, label(b.atomA), label(b.atomB), f);
            break;
        }
    }
}

// The counts of ring atoms, trigonal atoms and bonds that flip.
void printFlipSummary(const std::vector<int32_t>& codes, const std::vector<int32_t>& folds) {
    int ringAtoms = 0, trig = 0, trigRing = 0, bonds = 0;
    for (int32_t c : codes) {
        // Codes combine two things: 3 for a ring flip and 100 for each pyramidal record. So 3 is a
        // ring atom, 100 a trigonal centre and 103 a trigonal centre that also flips in its ring.
        if (c >= 1 && c <= 99) ++ringAtoms;
        if (c >= 100 && c % 100 == 0) ++trig;
        if (c >= 100 && c % 100 != 0) ++trigRing;
    }
    for (int32_t f : folds) bonds += f > 0 ? 1 : 0;
    if (ringAtoms) printMsg("  Ring atoms to flip       : %d\n", ringAtoms);
    if (trig) printMsg("  Trig. atoms to flip      : %d\n", trig);
    if (trigRing) printMsg("  Trig. ring atoms to flip : %d\n", trigRing);
    if (bonds) printMsg("  Bonds to flip            : %d\n", bonds);
    if (!ringAtoms && !trig && !trigRing && !bonds) printMsg("   Nothing find to flip\n");
    printMsg("\n");
}

}  // namespace

// Runs the passes in a fixed order and fills folds, one entry per bond, and codes, one per atom.
// Returns 1, or kNoStructure for a null molecule, missing bond lists or a ring list that cannot be
// built; in those cases both vectors are left as they were.
int findFlipBonds(MmMolecule* mol, std::vector<int32_t>& folds, std::vector<int32_t>& codes) {
    if (!mol) return kNoStructure;
    const int v = flipVerbosity(mol);
    const Printer say(v);
    int bondLevel = 0, ringLevel = 0;
    // Must come before the thorough bit is read below, because rule 4 sets that bit here.
    getFlipRuleLevels(mol, mol->search.confSelectionRule, &bondLevel, &ringLevel);
    say("\n Searching for bond/ring flips, Rule=%d   (%d,%d)\n", mol->search.confSelectionRule, bondLevel,
        ringLevel);
    if (!hasBondLists(mol)) {
        printMsg("BondList not initialized correctly\n");
        return kNoStructure;
    }
    if (!mol->search.confRingsBuilt && buildMmRingList(mol) != 1) return kNoStructure;

    const int nBonds = static_cast<int>(mol->bonds.size());
    const int n = mol->nAtoms;
    folds.assign(static_cast<size_t>(nBonds), 0);
    codes.assign(static_cast<size_t>(n), 0);
    // Ring records outlive a call, and labelFlipGroups only adds flags, so the marks of an earlier
    // search under another rule have to go first.
    for (AtomPath& ring : mol->search.confRings) ring.flags = 0, ring.markAtom1 = -2, ring.markAtom2 = 0;
    const std::vector<std::string> labels = labelFlipGroups(mol);
    const bool thorough = (mol->flags3 & kConfThoroughRings) != 0;
    const auto code = [&](int atom) -> int32_t& { return codes[static_cast<size_t>(atom)]; };

    // Rings come before bonds because bondSkipRule recognises ring atoms by the codes set here.
    markRingFlips(mol, codes, say, ringLevel, thorough);
    settleSixRings(mol, codes, say, bondLevel, ringLevel, thorough);

    const auto label = [&](int atom) { return labels[static_cast<size_t>(atom)].c_str(); };
    collectFlipBonds(mol, codes, folds, labels, say, bondLevel, ringLevel);

    removeSpecialBonds(mol, folds, labels, say, ringLevel);

    say(" pass 4 (bonds)\n");
    if (bondLevel >= 2) removeParaBenzeneBonds(mol, folds, labels, say);

    say(" pass 5 (bonds)\n");
    if (ringLevel >= 2)
        for (int k = 0; k < nBonds; ++k) {
            const MmBond& b = bondAt(mol, k);
            // At ring level 2, threefold bonds at a nitrogen are reduced to two positions. This
            // follows pass 4, so the para-benzene rule there still sees the original count.
            if (folds[static_cast<size_t>(k)] == 3 &&
                (element(mol, b.atomA) == kN || element(mol, b.atomB) == kN))
                folds[static_cast<size_t>(k)] = 2;
        }

    if (mol->flags & kMmFrozenAtoms) removeFrozenBonds(mol, folds, labels, say);

    say("\nFinal Selected bonds:\n");
    for (int k = 0; k < nBonds; ++k)
        if (folds[static_cast<size_t>(k)] != 0)
            say("  bond %3d : %4s-%4s (%d)\n", k + 1, label(bondAt(mol, k).atomA),
                label(bondAt(mol, k).atomB), folds[static_cast<size_t>(k)]);

    say(" pass 6 (ring cleanup)\n");
    // Has to happen after the bond passes, which need the -1 marks, and before pass 7: -1 + 100
    // would give 99, which the summary counts as a flipping ring atom.
    for (int32_t& c : codes)
        if (c == -1) c = 0;

    say(" pass 7 (triginal nitrogens flips)\n");
    mol->search.pyramidFlips.clear();
    mol->search.pyramidFlipAtoms.clear();
    mol->search.nPyramidFlips = 0;
    // The bias list serves here only as a source of pyramidal centres and is emptied again below,
    // so bias records the molecule held before the call do not survive it.
    buildPyramidBiasList(mol);
    for (const MmConstraint& record : mol->search.pyramidBias) {
        // The third atom of a record is the centre, numbered from 1, so atom number 5 adds 100 to
        // codes[4]. Numbers outside the molecule are ignored.
        const int centre = record.atoms[2] - 1;
        if (centre >= 0 && centre < n) code(centre) += 100;
    }
    mol->search.pyramidBias.clear();
    mol->search.nPyramidBias = 0;

    if (v > 0) printFlipSummary(codes, folds);
    return 1;
}

}  // namespace zq::conformers
