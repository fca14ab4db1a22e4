// Search size, method choice and held dihedrals.
#include "mechanics/conformers/search_size.h"

#include <cmath>
#include <vector>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"

namespace zq::conformers {

namespace {

using zq::units::kPi;
// 316 squared is 99856 and 317 squared is 100489, so this is the largest sum whose square still
// fits under kMaxConfsExamined.
constexpr int kSumLimit = 316;
constexpr int kCarbon = 6, kNitrogen = 7, kOxygen = 8, kSulphur = 16;

struct FoldTotals {
    // An empty selection keeps these values: one combination, and a size bound of 0. Doubles let
    // the product of many folds grow past the integer range.
    double product = 1.0;
    double sum = 0.0;
};

// The folds of every entry of the selection: ring flips (2 with a para partner), rotatable bonds, and 2 per
// out-of-plane flip (which adds 1 to the sum).
FoldTotals foldTotals(const MmMolecule* mol) {
    // Worked example: bonds of fold 3 and 2 plus one out-of-plane flip give a product of 3 * 2 * 2
    // = 12 and a sum of 3 + 2 + 1 = 6.
    FoldTotals t;
    // The count and the vector are stored separately, so the loop stops at the shorter of the two.
    for (int k = 0; k < mol->search.nRingFlips && k < static_cast<int>(mol->search.flipAtoms.size()); ++k) {
        const int ring = findRingStartingAt(mol, mol->search.flipAtoms[static_cast<size_t>(k)]);
        // An entry with no matching ring path leaves both totals as they are.
        if (ring < 0) continue;
        const AtomPath& path = mol->search.confRings[static_cast<size_t>(ring)];
        const int fold = path.partner >= 0 ? 2 : path.flipFold;
        t.product *= fold;
        t.sum += fold;
    }
    for (int k = 0; k < mol->search.nRotBonds && k < static_cast<int>(mol->search.rotBonds.size()); ++k) {
        const int fold =
            mol->bonds[static_cast<size_t>(mol->search.rotBonds[static_cast<size_t>(k)])].foldCount;
        t.product *= fold;
        t.sum += fold;
    }
    for (int k = 0; k < mol->search.nPyramidFlips; ++k) {
        t.product *= 2.0;
        t.sum += 1.0;
    }
    return t;
}

double sizeBound(double sum) {
    return sum > kSumLimit ? kMaxConfsExamined : sum * sum;
}

int element(const MmMolecule* mol, int atom) {
    return mol->atomicNumber[static_cast<size_t>(atom)];
}

int degree(const MmMolecule* mol, int atom) {
    return static_cast<int>(mol->atomBondLists[static_cast<size_t>(atom)].size());
}

// The bonds of atom other than the one to partner.
std::vector<const MmBond*> otherBonds(const MmMolecule* mol, int atom, int partner) {
    std::vector<const MmBond*> out;
    for (int32_t b : atomBonds(mol, atom)) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
        if (otherBondAtom(bond, atom) != partner) out.push_back(&bond);
    }
    return out;
}

// A carbon and a nitrogen that form an amide: the carbon with one doubly bound terminal O or S and one more
// single bond, the nitrogen with two single-bonded neighbours, each a terminal hydrogen or a carbon.
bool isAmidePair(const MmMolecule* mol, int c, int n) {
    // The roles are fixed by position, so a caller that does not know which end is the carbon has
    // to try both orders.
    if (element(mol, c) != kCarbon || element(mol, n) != kNitrogen) return false;
    const std::vector<const MmBond*> cBonds = otherBonds(mol, c, n), nBonds = otherBonds(mol, n, c);
    if (cBonds.size() != 2 || nBonds.size() != 2) return false;
    int carbonyl = 0, single = 0;
    for (const MmBond* b : cBonds) {
        const int o = otherBondAtom(*b, c);
        // A single-bonded oxygen falls through to the other branch, so a carbamate carbon still
        // qualifies; a C=C or C=N neighbour counts as neither and fails the test below.
        if ((element(mol, o) == kOxygen || element(mol, o) == kSulphur) && b->order == 2 &&
            degree(mol, o) == 1)
            ++carbonyl;
        else if (b->order == 1)
            ++single;
    }
    if (carbonyl != 1 || single != 1) return false;
    for (const MmBond* b : nBonds) {
        const int x = otherBondAtom(*b, n);
        if (b->order != 1) return false;
        if (!((element(mol, x) == 1 && degree(mol, x) == 1) || element(mol, x) == kCarbon)) return false;
    }
    return true;
}

// The last neighbour (bond-list order) heavier than hydrogen, else the first; -1 when there is none.
int referenceNeighbour(const MmMolecule* mol, int atom, int partner) {
    int first = -1, heavy = -1;
    for (const MmBond* b : otherBonds(mol, atom, partner)) {
        const int x = otherBondAtom(*b, atom);
        if (first < 0) first = x;
        // Overwritten by each heavier neighbour, which is why the last one wins; hydrogen is used
        // only when nothing heavier is bonded.
        if (element(mol, x) > 1) heavy = x;
    }
    return heavy >= 0 ? heavy : first;
}

}  // namespace

double countConformers(const MmMolecule* mol, int mode) {
    const FoldTotals t = foldTotals(mol);
    return mode == 2 ? t.product : sizeBound(t.sum);
}

double countConformersRequested(const MmMolecule* mol, int mode) {
    // A limit of 0 means none was asked for. Mode 2 ignores the limit because it reports the real
    // number of combinations.
    if (mode != 2 && mol->search.maxIterations != 0) return mol->search.maxIterations;
    return countConformers(mol, mode);
}

int chooseConfMethod(const MmMolecule* mol) {
    // With threefold bonds only, four give 81 combinations against a bound of 12 * 12 = 144 and
    // stay systematic; five give 243 against 225 and go to Monte-Carlo.
    const FoldTotals t = foldTotals(mol);
    return t.product <= sizeBound(t.sum) ? kConfSystematic : kConfMonteCarlo;
}

void findFixedDihedrals(MmMolecule* mol) {
    if (!hasBondLists(mol)) return;
    std::vector<MmConstraint> records;
    const int count = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
    for (int k = 0; k < count; ++k) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(k)];
        const int a = bond.atomA, b = bond.atomB;
        // Bonds of any order other than 1 pass without the amide test; a single bond must be an
        // amide in one of the two directions.
        if (bond.order == 1 && !isAmidePair(mol, a, b) && !isAmidePair(mol, b, a)) continue;
        bool rotated = false;
        for (int i = 0; i < mol->search.nRotBonds && i < static_cast<int>(mol->search.rotBonds.size()); ++i)
            rotated = rotated || mol->search.rotBonds[static_cast<size_t>(i)] == k;
        if (rotated) continue;
        const int ra = referenceNeighbour(mol, a, b), rb = referenceNeighbour(mol, b, a);
        // A bond with a bare end, such as C=O, has no dihedral to hold.
        if (ra < 0 || rb < 0) continue;
        const double phi = zq::geometry::getDihedral(atomCoords(mol, ra), atomCoords(mol, a),
                                                     atomCoords(mol, b), atomCoords(mol, rb));
        double target;
        // The angle is in radians but the target in degrees: 30 becomes 0, -170 becomes 180, and
        // 90 is skipped. A NaN angle fails both comparisons and is skipped too.
        if (std::fabs(phi) <= kPi / 4.0)
            target = 0.0;
        else if (std::fabs(phi) >= 3.0 * kPi / 4.0)
            target = 180.0;
        else
            continue;
        MmConstraint record;
        record.kind = 3;
        // Constraint records number atoms from 1, the molecule's arrays from 0.
        record.atoms[0] = ra + 1;
        record.atoms[1] = a + 1;
        record.atoms[2] = b + 1;
        record.atoms[3] = rb + 1;
        record.target = target;
        records.push_back(record);
    }
    // Returning before the assignment keeps records from an earlier call or from the input;
    // otherwise the whole list is replaced, not extended.
    if (records.empty()) return;
    mol->search.fixedDihedrals = std::move(records);
    mol->search.nFixedDihedrals = static_cast<int32_t>(mol->search.fixedDihedrals.size());
}

}  // namespace zq::conformers
