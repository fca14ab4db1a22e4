// Duplicate test of conformers (energy, torsions, symmetry, mappings, alignment) and clustering distances.
#include "mechanics/conformers/similarity.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/mappings.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/pharmacophore/molecule_centres.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;
using zq::pharmacophore::makeAlignCenters;

namespace zq::conformers {

namespace {

using zq::units::kPi;
// Topic number that similarityVerbosity looks for in the bytes of debugPrintFlags.
constexpr int kSimTopic = 3;
// Cosine of about 8 degrees: directions closer to parallel or antiparallel than this count as one
// line.
constexpr double kCollinearCos = 0.99;

struct Tolerances {
    double energy;     // in the unit of the energies compared
    double torsion;    // radians
    double alignment;  // fit distance of alignSimilarity
};

// The energy window grows with the atom count up to a cap, reached at 20 atoms in the first case
// and at 250 in the second. The torsion limits are about 7.5 and 5 degrees. For 50 atoms the
// energy windows are 2.0 and 0.1.
Tolerances tolerancesOf(const MmMolecule* mol) {
    const double n = mol->nAtoms;
    if (mol->confEngineMode != 0) return {std::min(0.1 * n, 2.0), 0.1305, 0.5};
    return {std::min(0.002 * n, 0.5), 0.087, 0.25};
}

int elementOf(const MmMolecule* mol, int atom) {
    return mol->atomicNumber[static_cast<size_t>(atom)];
}

// Takes the short way round the circle: 175 and -175 degrees differ by 350, which becomes 10. Both
// angles must lie within one turn of each other, or the result goes negative.
double wrappedDiff(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 2.0 * kPi - d);
}

double dihedralOf(const double* xyz, const int* atoms) {
    return zq::geometry::getDihedral(xyz + 3 * atoms[0], xyz + 3 * atoms[1], xyz + 3 * atoms[2],
                                     xyz + 3 * atoms[3]);
}

// simMapSlots gives an atom's column in a mapping row, negative for an atom that the mappings
// leave in place. Without a mapping every atom is its own image.
int imageOf(const MmMolecule* mol, const int* mapping, int atom) {
    if (!mapping || mol->search.simMapSlots.empty()) return atom;
    const int slot = mol->search.simMapSlots[static_cast<size_t>(atom)];
    return slot >= 0 ? mapping[slot] : atom;
}

// Largest torsion difference over the given bonds.
template <typename Bonds>
double maxTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB, const int* mapping,
                      const Bonds& bonds) {
    // Stays 0 when no bond has a usable torsion, so callers then see the two conformers as equal
    // in this respect.
    double largest = 0.0;
    for (int bond : bonds) {
        const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
        const int a = heaviestOtherNeighbour(mol, bond, b.atomA),
                  d = heaviestOtherNeighbour(mol, bond, b.atomB);
        // A bond with nothing else attached at one end defines no torsion.
        if (a < 0 || d < 0) continue;
        const int atomsA[4] = {a, b.atomA, b.atomB, d};
        int atomsB[4];
        // Only the B side goes through the mapping: the torsion of A is compared with that of the
        // atoms standing in the same places in B.
        for (int k = 0; k < 4; ++k) atomsB[k] = imageOf(mol, mapping, atomsA[k]);
        largest = std::max(largest, wrappedDiff(dihedralOf(coordsA, atomsA), dihedralOf(coordsB, atomsB)));
    }
    return largest;
}

// A bare counting range, just enough for a range-based for, so that maxTorsionDiff can run over
// bonds 0 to n - 1 without a vector of indices being built.
struct AllBonds {
    int n;
    struct It {
        int i;
        int operator*() const { return i; }
        It& operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const It& o) const { return i != o.i; }
    };
    It begin() const { return {0}; }
    It end() const { return {n}; }
};

std::vector<int> rotatableBonds(const MmMolecule* mol) {
    const int n = std::min<int>(mol->search.nRotBonds, static_cast<int>(mol->search.rotBonds.size()));
    return std::vector<int>(mol->search.rotBonds.begin(), mol->search.rotBonds.begin() + n);
}

// The four atoms (1-based) of each out-of-plane flip record; records naming an atom outside the molecule
// are left out.
std::vector<const int*> pyramidFlipAtoms(const MmMolecule* mol) {
    const int n = std::min<int>(mol->search.nPyramidFlips, static_cast<int>(mol->search.pyramidFlips.size()));
    // The pointers lead into mol->search.pyramidFlips, so they hold only while that vector is left
    // unchanged.
    std::vector<const int*> out;
    for (int k = 0; k < n; ++k) {
        const int* atoms = mol->search.pyramidFlips[static_cast<size_t>(k)].atoms;
        if (std::all_of(atoms, atoms + 4, [&](int a) { return a >= 1 && a <= mol->nAtoms; }))
            out.push_back(atoms);
    }
    return out;
}

}  // namespace

int similarityVerbosity(const MmMolecule* mol) {
    // A general print level of 5 or more takes precedence over the flags: level 6 gives 2, the
    // lowest value at which classifySimilarity reports its matches.
    if (mmPrintLevel(mol) >= 5) return mmPrintLevel(mol) - 4;
    const uint32_t t = mol->debugPrintFlags;
    // With the topic in the lowest byte, the top byte sets the detail: 0x01000003 gives 1 + 1 = 2.
    // In either middle byte the topic gives plain level 1.
    if ((t & 0xffu) == kSimTopic) return static_cast<int>(t >> 24) + 1;
    if (((t >> 8) & 0xffu) == kSimTopic || ((t >> 16) & 0xffu) == kSimTopic) return 1;
    return 0;
}

namespace {

// Largest difference of the out-of-plane flips, compared as recorded (never through a mapping).
double maxPyramidFlipDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB) {
    double largest = 0.0;
    for (const int* atoms : pyramidFlipAtoms(mol)) {
        const int zeroBased[4] = {atoms[0] - 1, atoms[1] - 1, atoms[2] - 1, atoms[3] - 1};
        largest =
            std::max(largest, wrappedDiff(dihedralOf(coordsA, zeroBased), dihedralOf(coordsB, zeroBased)));
    }
    return largest;
}

// The smallest difference of one torsion over every choice of its atoms in coordsB (each as itself or one
// of its alternatives); 4 pi when an atom has a negative count.
double closestAltTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                             const int* atoms, const int* altCounts, const int* const* altLists) {
    // A wrapped difference is at most pi, so this value loses to any real match and, if none is
    // found, exceeds every torsion tolerance.
    constexpr double kNoMatch = 4.0 * kPi;
    int counts[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int x = atoms[k];
        counts[k] = altCounts ? altCounts[x] : 0;
        if (counts[k] < 0) return kNoMatch;
        // An atom without a list can only stand for itself, whatever its count says; this also
        // keeps the loop below from reading a null list.
        if (!altLists || !altLists[x]) counts[k] = 0;
    }
    const double phiA = dihedralOf(coordsA, atoms);
    double best = kNoMatch;
    int choice[4] = {-1, -1, -1, -1};  // -1: the atom itself, else its alternative of that number
    // Steps through the choices like an odometer: position 0 turns fastest, and a position that
    // runs past its count returns to -1 and carries to the next. Counts of 0, 0, 1 and 2 give 1 *
    // 1 * 2 * 3 = 6 combinations, the first being the unchanged atoms. A carry out of the last
    // position ends the search.
    for (;;) {
        int image[4];
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            image[k] = choice[k] < 0 ? atoms[k] : altLists[atoms[k]][choice[k]];
            // A choice naming an atom outside the molecule is passed over, but the stepping goes
            // on.
            valid = valid && image[k] >= 0 && image[k] < mol->nAtoms;
        }
        if (valid) best = std::min(best, wrappedDiff(phiA, dihedralOf(coordsB, image)));
        int k = 0;
        while (k < 4 && ++choice[k] >= counts[k]) choice[k++] = -1;
        if (k == 4) return best;
    }
}

}  // namespace

// The mapping applies to the rotatable bonds only. Taking the larger of the two parts means that
// one changed flip is enough to tell the conformers apart.
double maxFlipTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                          const int* mapping) {
    return std::max(maxTorsionDiff(mol, coordsA, coordsB, mapping, rotatableBonds(mol)),
                    maxPyramidFlipDiff(mol, coordsA, coordsB));
}

double maxFlipTorsionDiffAlt(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                             const int* altCounts, const int* const* altLists) {
    double largest = 0.0;
    for (int bond : rotatableBonds(mol)) {
        const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
        const int a = heaviestOtherNeighbour(mol, bond, b.atomA),
                  d = heaviestOtherNeighbour(mol, bond, b.atomB);
        if (a < 0 || d < 0) continue;
        const int atoms[4] = {a, b.atomA, b.atomB, d};
        // Each torsion picks its best alternatives on its own, so an atom may stand for itself in
        // one torsion and be replaced in another. The result can therefore be smaller than any
        // single consistent renumbering would give.
        largest = std::max(largest, closestAltTorsionDiff(mol, coordsA, coordsB, atoms, altCounts, altLists));
    }
    return std::max(largest, maxPyramidFlipDiff(mol, coordsA, coordsB));
}

// Covers ring and multiple bonds as well, so it sees changes that the rotatable bonds alone do not
// show. It leaves out the out-of-plane flips, which maxFlipTorsionDiff compares.
double maxBondTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB) {
    return maxTorsionDiff(mol, coordsA, coordsB, nullptr,
                          AllBonds{std::min<int>(mol->bondCount, static_cast<int>(mol->bonds.size()))});
}

namespace {

// Sum of the bond angles (radians) at x between its three neighbours in the molecule's coordinates: 2 pi for
// a planar centre, less for a pyramidal one.
double angleSumAt(const MmMolecule* mol, int x, const int* n) {
    const double* c = zq::conformers::atomCoords(mol, x);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        double u[3], v[3];
        zq::geometry::subVec3(zq::conformers::atomCoords(mol, n[k]), c, u);
        zq::geometry::subVec3(zq::conformers::atomCoords(mol, n[(k + 1) % 3]), c, v);
        zq::geometry::normalizeVec3(u);
        zq::geometry::normalizeVec3(v);
        // Rounding can push the product of two unit vectors just past 1, where acos would return
        // NaN; the clamp prevents that.
        sum += std::acos(std::clamp(zq::geometry::dotVec3(u, v), -1.0, 1.0));
    }
    return sum;
}

// How the turn of a bond about its end atom x (partner y) moves the heavy atoms beyond x: 0 when it moves
// none out of an equivalent place (only hydrogens beyond x: OH, NH2, CH3; or x in line with its neighbours, a
// triple bond, where the torsion has no defined value); n > 1 when n alike terminal groups make a symmetric
// rotor that a turn by 360/n degrees carries into itself (three on a tetrahedral centre: CF3, C(CH3)3,
// N(CH3)3+; two on a planar one: NO2, CO2-, an amide's N(CH3)2); else 1. Two alike groups on a pyramidal
// centre (an amine's N(CH3)2) are no symmetric rotor: its lone pair takes three places; they are given in
// twins (else -1), as either may stand in the other's place.
int rotorOrder(const MmMolecule* mol, int x, int y, int twins[2]) {
    // Cleared first, so that every early return leaves the caller with no twins.
    twins[0] = twins[1] = -1;
    std::vector<int32_t> others;
    for (int32_t b : zq::conformers::atomBonds(mol, x)) {
        const MmBond& rec = mol->bonds[static_cast<size_t>(b)];
        // Checked before the partner is left out, so a triple bond between x and y also gives 0.
        if (rec.order == 3) return 0;
        const int other = zq::conformers::otherBondAtom(rec, x);
        if (other != y) others.push_back(other);
    }
    if (others.empty()) return 0;
    if (std::all_of(others.begin(), others.end(), [&](int a) { return elementOf(mol, a) == 1; })) return 0;
    // A lone neighbour beyond x, heavier than hydrogen, has no like group to change places with.
    if (others.size() < 2) return 1;
    // Terminal: no neighbour beyond x but hydrogens.
    const auto terminalGroup = [&](int a) {
        for (int32_t n : zq::conformers::bondListNeighbours(mol, a))
            if (n != x && elementOf(mol, n) != 1) return false;
        return true;
    };
    const int z = elementOf(mol, others[0]);
    const size_t degree = mol->atomBondLists[static_cast<size_t>(others[0])].size();
    // Equal element, equal number of bonds and nothing but hydrogens further out make the groups
    // interchangeable. The bond count separates O from OH, so a carboxylate passes while an acid
    // with its hydrogen does not.
    const bool alike = std::all_of(others.begin(), others.end(), [&](int a) {
        return elementOf(mol, a) == z && mol->atomBondLists[static_cast<size_t>(a)].size() == degree &&
               terminalGroup(a);
    });
    if (!alike) return 1;
    if (others.size() == 3) return 3;
    // At least two groups remain here and three are already handled, so this drops centres with
    // four or more alike groups.
    if (others.size() != 2) return 0;
    // A flat centre sums to 360 degrees and an ideal tetrahedral one to about 328; 350 lets a
    // slightly puckered centre still count as planar.
    constexpr double kPlanarAngleSum = 350.0 * kPi / 180.0;
    const int around[3] = {y, others[0], others[1]};
    if (angleSumAt(mol, x, around) >= kPlanarAngleSum) return 2;
    twins[0] = others[0];
    twins[1] = others[1];
    return 1;
}

// The other of two twins, or -1 when atom is neither.
int otherTwin(const int twins[2], int atom) {
    return atom == twins[0] ? twins[1] : atom == twins[1] ? twins[0] : -1;
}

// Like wrappedDiff but for a torsion that repeats: with a period of 120 degrees, 175 and -175
// differ by 350, the remainder is 110, and the result is 10. It cannot exceed half the period.
double periodicDiff(double a, double b, double period) {
    const double d = std::fmod(std::fabs(a - b), period);
    return std::min(d, period - d);
}

// The difference of one end's two twin torsions between A and B (atoms[end] and its twin), the twins matched
// the way that gives the smaller largest difference.
double twinTorsionDiff(const ClusterTorsion& t, int end, const double* coordsA, const double* coordsB) {
    int other[4] = {t.atoms[0], t.atoms[1], t.atoms[2], t.atoms[3]};
    // End 0 swaps the first atom and end 1 the last; the two middle atoms and the far reference
    // stay the same.
    other[end == 0 ? 0 : 3] = t.alternates[end];
    const double a1 = dihedralOf(coordsA, t.atoms), a2 = dihedralOf(coordsA, other);
    const double b1 = dihedralOf(coordsB, t.atoms), b2 = dihedralOf(coordsB, other);
    // Both twins must find a partner. With A at 60 and -60 degrees and B at 60 and 180, either
    // pairing leaves a difference of 120, although the first torsions agree exactly. With A at 60
    // and 180 and B at 180 and 60, the crossed pairing gives 0.
    const double straight = std::max(periodicDiff(a1, b1, t.period), periodicDiff(a2, b2, t.period));
    const double crossed = std::max(periodicDiff(a1, b2, t.period), periodicDiff(a2, b1, t.period));
    return std::min(straight, crossed);
}

}  // namespace

// Planarity is judged on the molecule's present coordinates, so the periods and twins belong to
// the geometry at the time of the call. The list can then be used for many coordinate pairs in
// maxClusterTorsionDiff.
std::vector<ClusterTorsion> clusterTorsions(const MmMolecule* mol) {
    std::vector<ClusterTorsion> out;
    if (!zq::conformers::hasBondLists(mol)) return out;
    const int n = std::min<int>(mol->bondCount, static_cast<int>(mol->bonds.size()));
    for (int bond = 0; bond < n; ++bond) {
        const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
        if (!zq::conformers::validAtom(mol, b.atomA) || !zq::conformers::validAtom(mol, b.atomB)) continue;
        int twinsA[2], twinsB[2];
        const int orderA = rotorOrder(mol, b.atomA, b.atomB, twinsA),
                  orderB = rotorOrder(mol, b.atomB, b.atomA, twinsB);
        // An order of 0 at either end makes the whole bond useless for telling conformers apart,
        // as with a methyl group.
        if (orderA == 0 || orderB == 0) continue;
        const int a = heaviestOtherNeighbour(mol, bond, b.atomA),
                  d = heaviestOtherNeighbour(mol, bond, b.atomB);
        // A turn of either end by its rotor's step gives the same conformer: the torsion repeats with the
        // least common multiple of the two orders (1, 2, 3 or 6).
        const int repeat = std::lcm(orderA, orderB);
        if (a >= 0 && d >= 0)
            out.push_back({{a, b.atomA, b.atomB, d}, 2.0 * kPi / repeat, {otherTwin(twinsA, a), otherTwin(twinsB, d)}});
    }
    return out;
}

double maxClusterTorsionDiff(const std::vector<ClusterTorsion>& torsions, const double* coordsA,
                             const double* coordsB) {
    double largest = 0.0;
    for (const ClusterTorsion& t : torsions) {
        // Without twins one comparison settles the torsion. With twins the plain comparison is
        // left out, since it would report a mere exchange of the two groups as a difference.
        if (t.alternates[0] < 0 && t.alternates[1] < 0) {
            largest = std::max(largest, periodicDiff(dihedralOf(coordsA, t.atoms), dihedralOf(coordsB, t.atoms),
                                                     t.period));
            continue;
        }
        for (int end = 0; end < 2; ++end)
            if (t.alternates[end] >= 0) largest = std::max(largest, twinTorsionDiff(t, end, coordsA, coordsB));
    }
    return largest;
}

// Runs the tests from cheap to costly and returns at the first that succeeds: energy, torsions,
// symmetry, the same under each atom mapping, and finally alignment. The molecule is not const
// because the mappings found here are kept in it for later pairs.
int classifySimilarity(MmMolecule* mol, const double* coordsA, const double* coordsB, double energyA,
                       double energyB) {
    // NaN has to be caught here: the tolerance test below is false for NaN, so such a pair would
    // otherwise pass as equal in energy.
    if (energyA == kNoEnergy || energyB == kNoEnergy || std::isnan(energyA) || std::isnan(energyB))
        return kNotSimilar;
    const Tolerances tol = tolerancesOf(mol);
    if (std::fabs(energyA - energyB) > tol.energy) return kNotSimilar;
    const int v = similarityVerbosity(mol);
    const bool nearTorsions = (mol->flags3 & kConfNearTorsions) != 0;
    if (maxFlipTorsionDiff(mol, coordsA, coordsB, nullptr) < tol.torsion) {
        // The rotatable bonds and flips already agree; a ring or other bond that differs leaves
        // the pair at most nearly similar, and only if the flag allows it. Otherwise the later
        // tests decide.
        if (maxBondTorsionDiff(mol, coordsA, coordsB) < tol.torsion) {
            if (v >= 2) printMsg(" Found exactly similar\n");
            return kExactlySimilar;
        }
        if (nearTorsions) {
            if (v >= 2) printMsg(" Found nearly similar\n");
            return kNearlySimilar;
        }
    }
    if (threeCentreSymTest(mol, coordsA, coordsB, nullptr)) {
        if (v >= 2) printMsg(" Found symmetrically similar\n");
        return kSymmetricallySimilar;
    }
    // The search runs once per molecule. A count of -1 records that it found nothing, which stops
    // a repeat for the next pair and makes the loop below run zero times.
    if (mol->search.simMaps.empty() && mol->search.simMapCount == 0 && findAtomMappings(mol) == 0)
        mol->search.simMapCount = -1;
    for (int k = 0; k < mol->search.simMapCount; ++k) {
        // Mappings lie end to end, each simMapWidth entries long.
        const int* row = mol->search.simMaps.data() +
                         static_cast<size_t>(k) * static_cast<size_t>(mol->search.simMapWidth);
        if (nearTorsions && maxFlipTorsionDiff(mol, coordsA, coordsB, row) < tol.torsion) {
            if (v >= 2) printMsg(" found reorder!\n");
            return kSymmetricallySimilar;
        }
        if (threeCentreSymTest(mol, coordsA, coordsB, row)) {
            if (v >= 2) printMsg(" found reorder+sym!\n");
            return kSymmetricallySimilar;
        }
    }
    // Comes last because it goes through the mappings again, relying on the search above having
    // been done.
    const int aligned = alignSimilarity(mol, coordsA, coordsB, tol.alignment, v);
    return aligned > 0 ? aligned : kNotSimilar;
}

int alignSimilarity(const MmMolecule* mol, const double* coordsA, const double* coordsB, double threshold,
                    int verbosity) {
    // Heavy atoms that the mappings can move are kept apart and placed after the fixed ones, so
    // the list starts with atoms whose partner in B does not depend on the mapping.
    const bool slots = !mol->search.simMapSlots.empty();
    std::vector<int> list, grouped;
    double d1[3] = {0, 0, 0};
    for (int x = 0; x < mol->nAtoms; ++x) {
        if (elementOf(mol, x) < 2) continue;
        if (slots && mol->search.simMapSlots[static_cast<size_t>(x)] >= 0) {
            grouped.push_back(x);
            continue;
        }
        // A third atom in line with the first two gives no orientation; its cosine is compared as such.
        if (list.size() == 2) {
            double d2[3];
            zq::geometry::subVec3(coordsA + 3 * list[0], coordsA + 3 * x, d2);
            zq::geometry::normalizeVec3(d2);
            const double c = zq::geometry::dotVec3(d1, d2);
            // The atom is dropped for good, not put off until later. The test applies only while
            // exactly two atoms are listed, so atoms after an accepted third one may lie on the
            // line.
            if (c > kCollinearCos || c < -kCollinearCos) continue;
        }
        list.push_back(x);
        // Sets the reference direction for the test above; both vectors run from the new atom to
        // the first one, so their cosine can be compared directly.
        if (list.size() == 2) {
            zq::geometry::subVec3(coordsA + 3 * list[0], coordsA + 3 * x, d1);
            zq::geometry::normalizeVec3(d1);
        }
    }
    list.insert(list.end(), grouped.begin(), grouped.end());
    // Heavy atoms were dealt with above; only a hydrogen that serves as the end of a rotatable
    // torsion or as part of a flip is added, since its position carries conformational
    // information.
    auto addHydrogen = [&](int atom) {
        if (elementOf(mol, atom) == 1) list.push_back(atom);
    };
    for (int bond : rotatableBonds(mol)) {
        const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
        const int a = heaviestOtherNeighbour(mol, bond, b.atomA),
                  d = heaviestOtherNeighbour(mol, bond, b.atomB);
        if (a < 0 || d < 0) continue;
        addHydrogen(a);
        addHydrogen(d);
    }
    for (const int* atoms : pyramidFlipAtoms(mol))
        for (int k = 0; k < 4; ++k) addHydrogen(atoms[k] - 1);
    // Three points always lie in a plane and can be turned onto their mirror image, so they could
    // not support the mirrored comparison below.
    if (list.size() <= 3) return 0;

    const int count = static_cast<int>(list.size());
    std::vector<AlignCentrePair> records(list.size() + 1);
    for (size_t i = 0; i < list.size(); ++i) {
        AlignCentrePair& r = records[i];
        const int x = list[i];
        r.atomicNumber = elementOf(mol, x);
        std::copy(coordsA + 3 * x, coordsA + 3 * x + 3, r.first);
        const bool hydrogen = r.atomicNumber == 1;
        r.radius = hydrogen ? 1.1 : 0.5;
        r.weight = hydrogen ? 0.5 : 1.0;
    }
    const int mappings = std::max(mol->search.simMapCount, 0);
    // Pass -1 uses the atoms as numbered. A negative simMapCount was raised to 0 above, so this
    // pass still runs when no mapping exists.
    for (int k = -1; k < mappings; ++k) {
        const int* row = k < 0 ? nullptr
                               : mol->search.simMaps.data() +
                                     static_cast<size_t>(k) * static_cast<size_t>(mol->search.simMapWidth);
        for (int mirrored = 0; mirrored < 2; ++mirrored) {
            for (size_t i = 0; i < list.size(); ++i) {
                const int image = imageOf(mol, row, list[i]);
                // Only the B half of each record is refilled per pass; the A half is written once
                // before the loops.
                std::copy(coordsB + 3 * image, coordsB + 3 * image + 3, records[i].second);
                // Changing the sign of x reflects B. Any mirror plane would serve, because the
                // alignment that follows takes up the remaining rotation and shift.
                if (mirrored) records[i].second[0] = -records[i].second[0];
            }
            double score = 0.0, score2 = 0.0;
            int matched = 0;
            const int status =
                alignCentWithMode(count, records.data(), sizeof(AlignCentrePair), 2, &score, &score2, nullptr,
                                  &matched, verbosity >= 4 ? verbosity - 3 : 0);
            if (status != 0) continue;
            // Every unmatched centre adds a whole 1 to the fit score. With 11 of 12 matched and a
            // score of 0.1 the distance is 1.1, well over the 0.25 or 0.5 that classifySimilarity
            // passes.
            const double d = (count - matched) + score;
            if (d >= threshold) continue;
            if (verbosity >= 2) {
                if (k < 0)
                    printMsg(mirrored ? "  Found mirrored similar structure %f\n"
                                      : "  Found aligned similar structure %f\n",
                             d);
                else
                    printMsg(mirrored ? "  Found spinnage reoreded into symmetric mirror %f\n"
                                      : "  Found spinnage reoreded %f\n",
                             d);
            }
            // The first hit returns, and the plain pass comes first, so a pair that fits without
            // mapping or mirror is never reported as merely symmetric.
            return (k < 0 && !mirrored) ? kNearlySimilar : kSymmetricallySimilar;
        }
    }
    return 0;
}

// Turns the alignment's results into one distance. For types 4 and 5 with 10 centres, 8 matched
// and a score of 0.3, mode 1 gives 2, mode 3 gives 2.3, and mode 4 with a nonzero status gives 2 +
// 1 + 0.3 = 3.3.
double alignScore(int type, int mode, int count, int matched, int status, double score, double score2) {
    switch (type) {
        case 2:
            return score2;
        case 3:
            return count * score;
        case 4:
        case 5: {
            const double x = count - matched;
            if (status != 0 && mode == 4) return x + 1 + score;
            return mode <= 1 ? x : x + score;
        }
        default:
            return score;
    }
}

double alignHeavyDistance(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                          std::vector<AlignCentrePair>* records, int measure) {
    int type = measure, mode = measure <= 1 ? 1 : 3;
    // Measure 5 is the unmatched count alone: type 4 in mode 1, where alignScore leaves the fit
    // score out. Measure 4 runs in mode 3 and adds it.
    if (measure == 5) {
        type = 4;
        mode = 1;
    }
    // The caller's buffer is reused between calls and only ever grows, so its size says nothing
    // about the number of centres in use; n does.
    if (records->size() < static_cast<size_t>(mol->nAtoms) + 1)
        records->resize(static_cast<size_t>(mol->nAtoms) + 1);
    int n = 0;
    for (int x = 0; x < mol->nAtoms; ++x) {
        if (elementOf(mol, x) <= 1) continue;
        AlignCentrePair& r = (*records)[static_cast<size_t>(n++)];
        // Clears what an earlier call left in the reused record before the new values go in.
        r = AlignCentrePair{};
        r.atomicNumber = elementOf(mol, x);
        std::copy(coordsA + 3 * x, coordsA + 3 * x + 3, r.first);
        // Atoms are paired by their own number, without mappings, so two conformers that differ by
        // exchanging equivalent atoms can come out apart.
        std::copy(coordsB + 3 * x, coordsB + 3 * x + 3, r.second);
    }
    double score = 0.0, score2 = 0.0;
    int matched = 0;
    const int status =
        alignCentDefault(n, records->data(), sizeof(AlignCentrePair), mode, &score, &score2, nullptr, &matched);
    return alignScore(type, mode, n, matched, status, score, score2);
}

double pharmCentreDistance(MmMolecule* mol, const double* coordsA, const double* coordsB,
                           std::vector<AlignCentrePair>* records, int /*centreSet*/, int measure) {
    int type = measure, mode = measure <= 1 ? 1 : 3;
    // Here the count-only measure is 6. Measure 5 keeps its type, which alignScore treats like 4,
    // and runs in mode 3.
    if (measure == 6) {
        type = 4;
        mode = 1;
    }
    // A table given with the job is used unchanged; otherwise the molecule's own centres, made once.
    if (!mol->cfdTable) makeAlignCenters(mol, &mol->cfdTable, 0, mol->alignCentreVocabulary);
    const CfdCentreTable* table = mol->cfdTable.get();
    // The refusal value is returned instead of a distance, so callers must test for it before
    // using the result.
    if (!table || table->nCentres <= 0) {
        printMsg(" Clustering by pharmacophore centres needs a centre table with the molecule\n");
        return kPharmDistanceRefused;
    }
    const size_t room = 2 * (static_cast<size_t>(mol->nAtoms) + 1);
    if (records->size() < std::max(room, static_cast<size_t>(table->nCentres)))
        records->resize(std::max(room, static_cast<size_t>(table->nCentres)));
    bool mustMatch = false;
    for (int c = 0; c < table->nCentres; ++c) {
        const CfdCentre& centre = table->centres[static_cast<size_t>(c)];
        const CfdAtomList& atoms = table->centreAtoms[static_cast<size_t>(c)];
        AlignCentrePair& r = (*records)[static_cast<size_t>(c)];
        r = AlignCentrePair{};
        const int n = std::min(atoms.atomCount, kMmMaxCentreAtoms);
        // Averages the atoms from position from up to n. Callers must ensure n is greater than
        // from, or nothing is summed and the output stays at zero.
        auto mean = [&](const double* xyz, int from, double* out) {
            out[0] = out[1] = out[2] = 0.0;
            for (int k = from; k < n; ++k)
                for (int d = 0; d < 3; ++d) out[d] += xyz[3 * atoms.atoms[k] + d] / (n - from);
        };
        if (atoms.listWord == 0 && n > 0) {
            mean(coordsA, 0, r.first);
            mean(coordsB, 0, r.second);
        } else if (atoms.listWord == 4 && n >= 2) {
            // The centre is placed 1.25 from the first atom towards the mean of the others: with
            // the first atom at the origin and that mean at (0, 0, 3), it lies at (0, 0, 1.25).
            // Both conformers are built the same way.
            for (int s = 0; s < 2; ++s) {
                const double* xyz = s == 0 ? coordsA : coordsB;
                double* out = s == 0 ? r.first : r.second;
                double rest[3], u[3];
                mean(xyz, 1, rest);
                const double* p0 = xyz + 3 * atoms.atoms[0];
                zq::geometry::subVec3(rest, p0, u);
                zq::geometry::normalizeVec3(u);
                for (int d = 0; d < 3; ++d) out[d] = p0[d] + 1.25 * u[d];
            }
        } else {
            printMsg("DEBUG: illegal pharm Mode number %d/%d (%d)\n", atoms.listWord, atoms.atomCount, c);
        }
        r.atomicNumber = centre.type;
        r.priority = centre.priority;
        r.radius = centre.radius;
        r.weight = centre.weight;
        mustMatch = mustMatch || centre.priority == 1;
    }
    // A single centre of priority 1 switches the whole alignment to mode 4, where alignScore adds
    // 1 for a nonzero status. The count-only measures stay in mode 1.
    if (mode == 3 && mustMatch) mode = 4;
    double score = 0.0, score2 = 0.0;
    int matched = 0;
    const int status = alignCentWithMode(table->nCentres, records->data(), sizeof(AlignCentrePair), mode, &score,
                                         &score2, nullptr, &matched, 0);
    return alignScore(type, mode, table->nCentres, matched, status, score, score2);
}

}  // namespace zq::conformers
