// Non-bonded pair driver: picks each class's kernel by force field and stores the class energies.
#include "mechanics/nonbonded/nb_pairs.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/nonbonded/nb_bond_dipoles.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_polarisation.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/molecule/pbc_pairs.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::pushPbcPairNode;

namespace zq::nonbonded {

using zq::molecule::AtomPairSet;
using zq::molecule::FfNbKernel;

namespace {

// Charge scale of the 1-4 pairs in the buffered family, used instead of the molecule's
// elec14Scale. It goes both into the kernel's elecScale and into the scale of the kept pair table,
// and the two must agree.
constexpr double kMmffScale14 = 0.75;
// Compared with a squared distance and exclusive at both ends: 6.25 is 2.5 Å, 1.5 about 1.22 Å.
constexpr double kHBondMin2 = 1.5, kHBondMax2 = 6.25;  // Å^2, donor hydrogen to acceptor
// About 30 degrees between the directions host to hydrogen and host to acceptor; a straight bond
// gives 0.
constexpr double kHBondMaxAngle = 0.523;               // rad, at the donor's host atom

// Used on the early ways out of calcNbPairs, so that a caller never sums class energies left from
// an earlier evaluation. It relies on the class entries and the polarisation entry lying in one
// run of indices.
void zeroComponents(MmForceField& ff) {
    for (int k = kEnergyClassFirst; k <= kEnergyPolar; ++k) ff.energy[k] = 0.0;
}

// The per-atom tables the kernels index, checked once: charges, classes within the type tables.
bool tablesComplete(const MmForceField& ff, int n, bool needCharges) {
    const size_t atoms = static_cast<size_t>(n);
    const size_t types = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    if (ff.vdwClass.size() < atoms || types == 0) return false;
    // Both tables are full squares over the types, so an index made of two valid classes stays
    // inside them.
    if (ff.vdwRTable.size() < types * types || ff.vdwEpsTable.size() < types * types) return false;
    if (needCharges && ff.atomCharge.size() < atoms) return false;
    for (size_t i = 0; i < atoms; ++i)
        if (ff.vdwClass[i] < 0 || static_cast<size_t>(ff.vdwClass[i]) >= types) return false;
    return true;
}

// Every pair of the sets and move sets must lie within the molecule, and the move sets must count atoms
// as the class sets do, so that the energy routine can merge them.
bool prepareSets(MmForceField& ff, int n) {
    // Covers the four kept sets only; far pairs have no set and are found by the far routines.
    for (int s = kClass14; s <= kClassMid; ++s) {
        const AtomPairSet& set = ff.pairSets[s];
        if (set.count > 0 && (set.keyBase < n || set.keys.size() < static_cast<size_t>(set.count)))
            return false;
        // A key is row * keyBase + column, so this bounds the row: with n = 100 and keyBase = 100
        // a last key of 9999 (row 99) passes and 10000 is refused. Testing one key covers the
        // whole set only while its keys ascend.
        if (set.count > 0 &&
            set.keys[static_cast<size_t>(set.count) - 1] >= static_cast<int64_t>(n) * set.keyBase)
            return false;
    }
    for (AtomPairSet& moves : ff.reclassedPairs) {
        // A move set that already counts in n atoms keeps its contents; the kernels then add to
        // what it holds.
        if (moves.keyBase == n && moves.capacity > 0) continue;
        if (!zq::molecule::initAtomPairSet(moves, n, 16)) return false;
    }
    return true;
}

// Grows a store to at least size values; false when memory runs out.
bool ensureSize(std::vector<double>& v, size_t size) {
    try {
        // Never shrinks and zeroes only the newly added values, so a reused store still holds old
        // numbers and whoever accumulates into it has to clear it first.
        if (v.size() < size) v.resize(size, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A store counts as present when it has six values for each atom. Null is a normal answer: for the
// far class it switches the Hessian terms off.
double* diagOrNull(std::vector<double>& v, size_t n) {
    return v.size() >= 6 * n ? v.data() : nullptr;
}

// Move indices into reclassedPairs with the bounds that trigger them; -1 stands for no move on
// that side. Bounds made from the touch factor are stored negative and those made from a range
// positive, so the sign tells the two kinds apart.
struct ClassBounds {
    int lowerMove = -1, upperMove = -1;
    double lower = 0.0, upper = 0.0;
};

// The bounds of neighbouring classes overlap, so a pair near a limit does not change class at each
// step. With h = 0.1, a near range of 5 and a far range of 10, a near pair leaves for mid beyond
// 5.5 but a mid pair returns only below 4.5, and a mid pair goes far beyond 11. The far class uses
// the matching 9 in calcNbPairs.
ClassBounds classBounds(const MmForceField& ff, int c) {
    const double h = ff.nbRanges[kClassBuffer];
    const double touch = ff.nbRanges[kTouchFactor], nearR = ff.nbRanges[kNearRange];
    const double farR = ff.nbRanges[kFarRange];
    ClassBounds b;
    if (c == kClassTouching) {
        b.upper = -(1.0 + h) * touch;
        b.upperMove = kTouchToNear;
    } else if (c == kClassNear) {
        // Only the touching side is widened here: with a touch factor of 1 and h = 0.1 a touching
        // pair leaves at 1.1 and a near pair enters at 1.
        b.lower = -touch;
        b.lowerMove = kNearToTouch;
        b.upper = (1.0 + h) * nearR;
        b.upperMove = kNearToMid;
    } else {
        b.lower = (1.0 - h) * nearR;
        b.lowerMove = kMidToNear;
        b.upper = (1.0 + h) * farR;
        b.upperMove = kMidToFar;
    }
    return b;
}

// Pairs a kept table holds at most (20 bytes a pair); a larger set is read from its keys at each pass.
constexpr int32_t kPairTableMaxPairs = int32_t{1} << 20;

// The table of a set's pairs for n atoms of the record's van der Waals types, with charge products when q
// is given: the values the kernels would form from the keys.
void fillPairTable(const AtomPairSet& set, int n, const MmForceField& ff, const double* q, double elecScale,
                   NbPairTable& t) {
    const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
    const int32_t* types = ff.vdwClass.data();
    const int nTypes = ff.nVdwClasses;
    for (int32_t k = 0; k < set.count; ++k) {
        const int64_t key = set.keys[static_cast<size_t>(k)];
        // Undoes the key: with base 100, key 1207 gives row 12 and column 7. The column comes from
        // a subtraction, which saves a second 64-bit division.
        const int64_t row = key / base;
        const int i = static_cast<int>(row), j = static_cast<int>(key - row * base);
        const int ti = types[i], tj = types[j];
        t.i[static_cast<size_t>(k)] = i;
        t.j[static_cast<size_t>(k)] = j;
        // Ordering the two types makes the index symmetric: with 8 types, the pairs (2, 5) and (5,
        // 2) both give 5 + 8 * 2 = 21.
        t.typePair[static_cast<size_t>(k)] = std::max(ti, tj) + nTypes * std::min(ti, tj);
        // elecScale already holds the Coulomb factor. Without charges the product array is empty
        // and must not be written.
        if (q) t.chargeProduct[static_cast<size_t>(k)] = elecScale * q[i] * q[j];
    }
    t.nAtoms = n;
    t.nTypes = nTypes;
    t.count = set.count;
    t.elecScale = elecScale;
}

// Compares bits, not values: 0.0 and -0.0 count as different, which costs no more than a needless
// refill. The zero-byte case comes first so that a null q never reaches memcmp.
bool sameBits(const void* a, const void* b, size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// The kept table of class set s, made again when the set (its stamp), the atoms' van der Waals types or
// charges (q, null for none) or the charge scale (the kernel's, Coulomb factor included) changed. Null when
// the set is empty or too large to keep, or memory ran out: the kernel then reads the set's keys.
const NbPairTable* keptPairTable(MmForceField& ff, int s, int n, const double* q, double elecScale) {
    AtomPairSet& set = ff.pairSets[s];
    NbPairTable& t = ff.nbPairTables[s];
    if (set.count <= 0 || set.count > kPairTableMaxPairs) return nullptr;
    const uint64_t stamp = zq::molecule::atomPairSetStamp(set);
    const size_t atoms = static_cast<size_t>(n), count = static_cast<size_t>(set.count);
    const size_t chargeCount = q ? atoms : 0;
    // The sizes are tested before the contents, so the byte comparisons never run past the kept
    // copies. Any input that enters a table value has to appear in this test; one left out would
    // let an old table live on.
    const bool current = t.setStamp == stamp && t.nAtoms == n && t.nTypes == ff.nVdwClasses &&
                         t.count == set.count && t.elecScale == elecScale && t.types.size() == atoms &&
                         t.charges.size() == chargeCount &&
                         sameBits(t.types.data(), ff.vdwClass.data(), atoms * sizeof(int32_t)) &&
                         sameBits(t.charges.data(), q, chargeCount * sizeof(double));
    if (current) {
#ifndef NDEBUG
        // Debug builds: the kept table against one made afresh (a set changed by a writer that left its
        // stamp would show here).
        NbPairTable fresh = t;
        // The copy already has arrays of the right size, which fillPairTable needs, as it writes
        // by index and does not resize.
        fillPairTable(set, n, ff, q, elecScale, fresh);
        assert(fresh.i == t.i && fresh.j == t.j && fresh.typePair == t.typePair &&
               sameBits(fresh.chargeProduct.data(), t.chargeProduct.data(),
                        fresh.chargeProduct.size() * sizeof(double)) &&
               "pair table kept past a change of its set");
#endif
        return &t;
    }
    // The stamp is cleared before the arrays are touched and set again only after the fill, so
    // that a table left half made does not carry the stamp of its set.
    t.setStamp = 0;
    try {
        t.types.assign(ff.vdwClass.begin(), ff.vdwClass.begin() + static_cast<std::ptrdiff_t>(atoms));
        // Without charges this copies an empty range, which matches the chargeCount of 0 expected
        // by the next comparison.
        t.charges.assign(q, q + chargeCount);
        t.i.resize(count);
        t.j.resize(count);
        t.typePair.resize(count);
        t.chargeProduct.resize(q ? count : 0);
    } catch (const std::bad_alloc&) {
        // Gives back whatever part of the memory was had. The null result costs speed only, since
        // the kernel then decodes the keys itself.
        ff.nbPairTables[s] = NbPairTable{};
        return nullptr;
    }
    fillPairTable(set, n, ff, q, elecScale, t);
    t.setStamp = stamp;
    return &t;
}

// Replaces a molecule's pair list by pushing onto its released head.
bool pushPair(PbcPairList& list, int i, int j) {
    PbcPairNode* head = list.release();
    const PbcPairNode* node = pushPbcPairNode(&head, 0, 0, i, j, 0, 0, 0, 0.0);
    // The head is handed back whether or not the push worked, so the nodes already in the list
    // keep their owner.
    list.reset(head);
    return node != nullptr;
}

// Looks at the touching set alone, so a contact or hydrogen bond between atoms of another class is
// not listed. When a node cannot be had the walk ends early, with the pairs found so far left in
// the lists.
void trackContactsAndHBonds(MmMolecule& mol, const MmForceField& ff, const double* x, int n) {
    PbcPairList& contacts = mol.periodic.pbcPairs[0];
    PbcPairList& hbonds = mol.periodic.pbcPairs[1];
    // Both lists are emptied even if only one kind is tracked, so neither keeps pairs of earlier
    // coordinates.
    contacts.reset();
    hbonds.reset();
    const AtomPairSet& touching = ff.pairSets[kClassTouching];
    const int64_t base = touching.keyBase > 0 ? touching.keyBase : 1;
    const double contact2 = mol.periodic.contactDistance * mol.periodic.contactDistance;
    const size_t atoms = static_cast<size_t>(n);
    // Missing role or host tables switch off the hydrogen bonds only; contacts need nothing but
    // coordinates.
    const bool roles = mol.periodic.hbondRole.size() >= atoms && mol.periodic.hbondHost.size() >= atoms;
    for (int32_t k = 0; k < touching.count; ++k) {
        const int64_t key = touching.keys[static_cast<size_t>(k)];
        const int i = static_cast<int>(key / base), j = static_cast<int>(key % base);
        if (i >= n || j >= n) continue;
        const double* xi = x + 3 * static_cast<size_t>(i);
        const double* xj = x + 3 * static_cast<size_t>(j);
        const double s = (xi[0] - xj[0]) * (xi[0] - xj[0]) + (xi[1] - xj[1]) * (xi[1] - xj[1]) +
                         (xi[2] - xj[2]) * (xi[2] - xj[2]);
        // A contact does not end the work on the pair: the same two atoms can also be listed as a
        // hydrogen bond below.
        if (mol.periodic.flagCollisions && s < contact2 && !pushPair(contacts, i, j)) return;
        if (!mol.periodic.flagHBonds || !roles) continue;
        const char ri = mol.periodic.hbondRole[static_cast<size_t>(i)],
                   rj = mol.periodic.hbondRole[static_cast<size_t>(j)];
        const bool pairDA = (ri == 'D' && rj == 'A') || (ri == 'A' && rj == 'D');
        if (!pairDA || !(s > kHBondMin2 && s < kHBondMax2)) continue;
        // The roles may stand in either order, so the hydrogen is picked by its role and not by
        // its place in the key.
        const int hy = ri == 'D' ? i : j;
        const int host = mol.periodic.hbondHost[static_cast<size_t>(hy)];
        if (host < 0 || host >= n) continue;
        const double* xh = x + 3 * static_cast<size_t>(host);
        double a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            // Both vectors start at the host, and the angle between them is the same whichever of
            // i and j is the hydrogen.
            a[c] = xi[c] - xh[c];
            b[c] = xj[c] - xh[c];
        }
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // An atom lying on the host has no direction; skipping it avoids a division by zero.
        // Written as a negation, the test also drops NaN lengths.
        if (!(la > 0.0 && lb > 0.0)) continue;
        // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would
        // return NaN and the bond would be lost.
        const double cosA = std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0, 1.0);
        if (std::acos(cosA) <= kHBondMaxAngle && !pushPair(hbonds, i, j)) return;
    }
}

}  // namespace

NbFamily nbKernelFamily(int code) {
    return ffFamily(code).kernel;
}

// The kernel test comes first, so codes outside the polar family give 0 whatever the subtraction
// would yield. Code 53 gives 3; 11 is the only result above 9, the limit from which calcNbPairs
// adds bond dipoles.
int nbPolarCode(int code) {
    if (ffFamily(code).kernel != FfNbKernel::kPolar) return 0;
    return code == kFfMmffPolar ? 11 : code - kFfAmber98;
}

int calcNbPairs(int n, int reclassify, int wantGradient, int wantHessian, const double* coords,
                double* pcgValues, int calcFlags, int classCount, MmForceField* ff) {
    if (!ff || !coords || n <= 0) return kNbPairsOk;
    // The stores and pair sets belong to the record, so a larger n from the caller is cut to the
    // record's atoms.
    n = std::min(n, ff->nAtoms);
    if (n <= 0) return kNbPairsOk;
    MmMolecule* mol = ff->molecule;
    const int code = mol ? mol->options.forceFieldCode : 0;
    const NbFamily family = nbKernelFamily(code);
    const int polarCode = nbPolarCode(code);
    const size_t atoms = static_cast<size_t>(n), n3 = 3 * atoms;
    // A record without van der Waals types has no non-bonded model at all: nothing to evaluate.
    if (ff->nVdwClasses <= 0 && ff->vdwClass.empty()) {
        zeroComponents(*ff);
        return kNbPairsOk;
    }
    // Charges are not asked for in the kSybyl family, which evaluates van der Waals terms only.
    // Incomplete tables are reported and give zero energies, yet the result is kNbPairsOk: callers
    // cannot tell this case from the status.
    if (!tablesComplete(*ff, n, family != NbFamily::kSybyl) || !prepareSets(*ff, n)) {
        printMsg("DEBUG: non-bonded tables or pair sets incomplete; non-bonded energy left out\n");
        zeroComponents(*ff);
        return kNbPairsOk;
    }
    // The buffers are sized even when no gradient is wanted, because the kernels are handed their
    // addresses in any case.
    for (int b = kGradClass14; b <= kGradFar; ++b) {
        if (!ensureSize(ff->gradParts[b], n3)) {
            printMsg("Unable to allocate memory for non-bonded gradients\n");
            zeroComponents(*ff);
            return kNbPairsNoMemory;
        }
    }
    // Counts the 1-4 class as the first: 3 runs 1-4, touching and near, 4 adds mid and also passes
    // the far test.
    classCount = std::min(classCount, 4);

    // Polarisation stores: the field is rebuilt by the list kernels, the solver reads blocks in set order.
    size_t setPairs = 0;
    for (int s = kClass14; s <= kClassMid; ++s) setPairs += static_cast<size_t>(ff->pairSets[s].count);
    PolarStores polar;
    bool polarOn = polarCode != 0;
    if (polarOn) {
        // If polAlpha does not cover the atoms, only the induced dipoles are dropped; the polar
        // kernels still run, with null pair blocks.
        polarOn = ff->polAlpha.size() >= atoms;
        if (!polarOn) printMsg("DEBUG: polarisation stores unavailable; induced dipoles left out\n");
        // Each pair of the four sets owns 12 values in polarPairBlocks, so the store must be sized
        // from the counts of all sets, including any class not run in this call.
        if (polarOn && !(ensureSize(ff->permanentField, 2 * n3) && ensureSize(ff->permanentFieldGrad, 2 * n3) &&
                         ensureSize(ff->inducedDipoles, 4 * n3) && ensureSize(ff->polarPairBlocks, 12 * setPairs))) {
            printMsg("Unable to allocate memory for the induced dipoles\n");
            zeroComponents(*ff);
            return kNbPairsNoMemory;
        }
    }
    if (polarOn) {
        // The kernels build these fields up pair by pair, so the values of the last evaluation
        // have to go first.
        std::fill(ff->permanentField.begin(), ff->permanentField.begin() + static_cast<std::ptrdiff_t>(n3),
                  0.0);
        std::fill(ff->permanentFieldGrad.begin(),
                  ff->permanentFieldGrad.begin() + static_cast<std::ptrdiff_t>(2 * n3), 0.0);
        polar.polarCode = polarCode;
        polar.permanentField = ff->permanentField.data();
        polar.permanentFieldGrad = ff->permanentFieldGrad.data();
    }
    // Bond dipoles at these coordinates; an atom without dipole parameters simply carries none.
    if (polarCode > 9 && storeBondDipoles(n, coords, *ff) > 0) {
        polar.bondDipoles = ff->polDir.data();
        polar.dipolePartner = ff->polPartner.data();
    }
    size_t blockPos = 0;
    // Hands out a copy of the stores whose block pointer begins at pair pos. With 30 pairs in the
    // 1-4 set and 20 touching, the near class starts at pair 50, value 600. The callers keep the
    // copy in a local variable because the kernel arguments hold only its address.
    auto polarAt = [&](size_t pos) {
        PolarStores p = polar;
        p.pairBlocks = polarOn ? ff->polarPairBlocks.data() + 12 * pos : nullptr;
        return p;
    };

    const double* q = ff->atomCharge.size() >= atoms ? ff->atomCharge.data() : nullptr;
    const size_t nTypes = static_cast<size_t>(ff->nVdwClasses);
    const double* tail = ff->vdwPairTable.size() >= 3 * nTypes * nTypes ? ff->vdwPairTable.data() : nullptr;
    const int periodic = (ff->molFlags2 & kMm2BoxMask) == kMm2PeriodicBox ? 1 : 0;
    const double scale14Elec = mol ? mol->elec14Scale : 1.0, scale14Vdw = mol ? mol->vdw14Scale : 1.0;
    // Not constant on purpose: the class loop clears it at the first class outside the sparse
    // store, and it stays cleared for the later ones.
    int hessList = wantHessian && ff->pcgPatternLevel > 1 && pcgValues ? 1 : 0;
    double* midDiag = diagOrNull(ff->hessMidDiag, atoms);
    // What every class's kernel call shares.
    NbListArgs common = forceFieldListArgs(*ff, coords);
    common.atomCharges = q;  // none when the charges do not cover every atom
    common.vdwTailCoeffs = tail;
    common.wantGradient = wantGradient;
    common.periodic = periodic;
    common.pcgValues = pcgValues;
    common.diagBlocks = midDiag;

    // The 1-4 class: sparse store, no move tests.
    const AtomPairSet& set14 = ff->pairSets[kClass14];
    // When skipped, both energy entries keep their earlier values.
    if (classCount >= 1 && !(calcFlags & kNbSkip14)) {
        NbListArgs a = common;
        a.pairs = &set14;
        a.wantHessian = hessList;
        a.sparseHessian = 1;
        // Unlike the buffers of the other classes, this one is not cleared here: the 1-4 pairs and
        // later the polarisation add to what it holds, so the caller must have zeroed or filled it
        // beforehand.
        a.gradient = ff->gradParts[kGradClass14].data();
        // The table's scale includes the Coulomb factor while a.elecScale does not. A change to
        // the 1-4 scale of a family has to be made in both places, or kept products and products
        // formed from the keys would differ.
        a.table = keptPairTable(*ff, kClass14, n, q,
                                kCoulomb * (family == NbFamily::kBuffered ? kMmffScale14 : scale14Elec));
        NbListEnergy e;
        switch (family) {
            case NbFamily::kPolar: {
                const PolarStores blocks = polarAt(blockPos);
                a.elecScale = scale14Elec;
                a.vdwScale = scale14Vdw;
                a.polar = &blocks;
                e = calcNbList14Polar(a);
                break;
            }
            case NbFamily::kPlain:
                a.elecScale = scale14Elec;
                a.vdwScale = scale14Vdw;
                e = calcNbList14(a);
                break;
            case NbFamily::kSybyl:
                e.vdw = calcNbListVdw(a).vdw;
                break;
            case NbFamily::kBuffered:
                a.elecScale = kMmffScale14;
                e = calcNbListBuffered(a);
                break;
        }
        ff->energy[kEnergyClassFirst] = e.elec;
        ff->energy[kEnergyClassFirst + 1] = e.vdw;
    }
    // The solver reads the blocks of all four sets in order, so the position moves on even when skipped.
    blockPos += static_cast<size_t>(set14.count);

    // Touching, near and mid.
    for (int c = kClassTouching; c <= kClassMid && c < classCount; ++c) {
        std::vector<double>& slot = ff->gradParts[c + 1];
        // Without a gradient request the buffer is left alone and still holds the values of an
        // earlier call.
        if (wantGradient) std::fill(slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(n3), 0.0);
        ClassBounds b;
        // Without reclassify the default bounds stay, both move pointers are null and the kernel
        // has no set to add moves to.
        if (reclassify) b = classBounds(*ff, c);
        AtomPairSet* lowerMoves = b.lowerMove >= 0 ? &ff->reclassedPairs[b.lowerMove] : nullptr;
        AtomPairSet* upperMoves = b.upperMove >= 0 ? &ff->reclassedPairs[b.upperMove] : nullptr;
        // 1-4 and touching pairs use the sparse store at any level; near joins from pattern level
        // 6 (2 <= 6 - 4) and mid from level 7.
        const int sparse = (c <= 1 || c <= ff->pcgPatternLevel - 4) ? 1 : 0;
        if (!sparse && (calcFlags & kNbNoOutsideHessian)) hessList = 0;
        const AtomPairSet& set = ff->pairSets[c];
        NbListArgs a = common;
        a.pairs = &set;
        a.wantHessian = hessList;
        a.sparseHessian = sparse;
        a.reclassify = reclassify;
        a.lowerMoves = lowerMoves;
        a.upperMoves = upperMoves;
        a.lowerBound = b.lower;
        a.upperBound = b.upper;
        a.gradient = slot.data();
        // Full charge products: the 1-4 scale does not apply to these classes.
        a.table = keptPairTable(*ff, c, n, q, kCoulomb * 1.0);
        NbListEnergy e;
        switch (family) {
            case NbFamily::kPolar: {
                const PolarStores blocks = polarAt(blockPos);
                a.polar = &blocks;
                e = calcNbListPolar(a);
                break;
            }
            case NbFamily::kPlain:
                e = calcNbList(a);
                break;
            case NbFamily::kSybyl:
                e.vdw = calcNbListVdw(a).vdw;
                break;
            case NbFamily::kBuffered:
                e = calcNbListBuffered(a);
                break;
        }
        blockPos += static_cast<size_t>(set.count);
        ff->energy[kEnergyClassFirst + 2 * c] = e.elec;
        ff->energy[kEnergyClassFirst + 2 * c + 1] = e.vdw;
    }

    // Far class: every pair that no set holds.
    if (classCount > 3) {
        std::vector<double>& slot = ff->gradParts[kGradFar];
        double* g = slot.data();
        if (wantGradient) std::fill(slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(n3), 0.0);
        double farEnergy = 0.0;
        // Without a complete stored reference the extrapolation declines and the class is evaluated.
        static const std::vector<double> kNone;
        const bool stored = ff->farRefStored != 0;
        // frozenNbB holds the reference coordinates and frozenNbA its gradient, as the storing
        // step below fills them. On success farEnergy and g are already set and the exact
        // evaluation is passed over, the search for far-to-mid moves included.
        const bool extrapolated =
            (calcFlags & kNbExtrapolateFar) &&
            extrapolateNbFar(n, coords, ff->farRefEnergy, stored ? ff->frozenNbB : kNone,
                             stored ? ff->frozenNbA : kNone, stored ? ff->hessFarDiag : kNone, wantGradient,
                             farEnergy, g) != 0;
        if (!extrapolated) {
            double* farDiag = diagOrNull(ff->hessFarDiag, atoms);
            const int farHess = wantHessian && !(calcFlags & kNbNoOutsideHessian) && farDiag ? 1 : 0;
            // Cleared only when it is about to be built again; otherwise the earlier diagonal
            // stays for the extrapolation, which reads it too.
            if (farHess) std::fill(farDiag, farDiag + 6 * atoms, 0.0);
            const double h = ff->nbRanges[kClassBuffer];
            // Lower edge of the overlap with the mid class: with a far range of 10 and h = 0.1 a
            // far pair is taken back below 9, while a mid pair leaves beyond 11.
            const double bound = reclassify ? (1.0 - h) * ff->nbRanges[kFarRange] : 0.0;
            AtomPairSet* farMoves = &ff->reclassedPairs[kFarToMid];
            // Far pairs carry electrostatics only, so with no charges, or no cut-off beyond the
            // far range, the energy stays 0.
            if (family != NbFamily::kSybyl && ff->nbRanges[kFarRange] < ff->nbRanges[kElecCutoff2] && q) {
                if (family == NbFamily::kBuffered)
                    calcNbFarBuffered(n, coords, q, wantGradient, farHess, reclassify, farMoves, bound,
                                      farEnergy, g, farDiag, *ff);
                else
                    calcNbFarPlain(n, coords, q, wantGradient, farHess, reclassify, farMoves, bound,
                                   farEnergy, g, farDiag, *ff);
            } else if (reclassify) {
                // Even with no far energy to compute, pairs that have come closer must be found,
                // or they would be missing from the mid set.
                findNbFarMoves(n, coords, farMoves, bound, *ff);
            }
            if (calcFlags & kNbStoreFarRef) {
                // The old reference is withdrawn before its arrays are overwritten and declared
                // valid only once gradient, coordinates and energy belong together. Being inside
                // this branch, the step never stores an extrapolated result as a reference.
                ff->farRefStored = 0;
                if (wantGradient && ensureSize(ff->frozenNbA, n3) && ensureSize(ff->frozenNbB, n3)) {
                    std::copy(g, g + n3, ff->frozenNbA.begin());
                    std::copy(coords, coords + n3, ff->frozenNbB.begin());
                    ff->farRefEnergy = farEnergy;
                    ff->farRefStored = 1;
                }
            }
        }
        ff->energy[kEnergyClassFirst + 8] = farEnergy;
        ff->energy[kEnergyClassFirst + 9] = 0.0;
    }

    double polarEnergy = 0.0;
    if (polarOn) {
        // Has to follow the class loop, whose kernels supply the permanent field and the pair
        // blocks read here. Its gradient goes into the 1-4 buffer.
        solveInducedDipoles(n, coords, ff->polAlpha.data(), ff->permanentField.data(),
                            ff->permanentFieldGrad.data(), ff->polarPairBlocks.data(),
                            ff->inducedDipoles.data(), ff->pairSets, ff->gradParts[kGradClass14].data(),
                            polarEnergy, *ff);
        // Needs the induced dipoles just solved, so it cannot move ahead of the solver.
        if (polar.bondDipoles && wantGradient)
            addBondDipoleFieldGradient(n, coords, ff->inducedDipoles.data(), polar.bondDipoles,
                                       polar.dipolePartner, ff->pairSets, ff->gradParts[kGradClass14].data(),
                                       *ff);
    }
    ff->energy[kEnergyPolar] = polarEnergy;

    // The moves found above are not merged in this routine, so the lists describe the touching set
    // as it was evaluated.
    if (reclassify && mol && (mol->periodic.flagCollisions || mol->periodic.flagHBonds))
        trackContactsAndHBonds(*mol, *ff, coords, n);
    return kNbPairsOk;
}

}  // namespace zq::nonbonded
