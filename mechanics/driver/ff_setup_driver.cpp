// The force-field set-up driver: record creation or refresh, pair sets, constraints, symmetry, the
// minimisation and the final energy of one mechanics molecule.
#include "mechanics/driver/ff_setup_driver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/pcg_record.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/sym_coords.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/geometry/symmetrize.h"
#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mass_file.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_constraints_release.h"
#include "mechanics/nonbonded/nb_lists.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "runtime/messages.h"

using zq::forcefield::FfSetupStatus;
using zq::forcefield::chooseForceField;
using zq::forcefield::kFfResultSybylExtended;
using zq::forcefield::kFfResultSymmetryBroken;
using zq::forcefield::kFfSetupInternalError;
using zq::forcefield::kFfSetupNoLabel;
using zq::forcefield::kFfSetupNoMemory;
using zq::forcefield::kFfSetupNotBuilt;
using zq::forcefield::kFfSetupNotPermitted;
using zq::forcefield::kFfSetupOk;
using zq::forcefield::kFfSetupOutOfCycles;
using zq::forcefield::kFfSetupTypingFailed;
using zq::forcefield::kFfSetupUncertain;
using zq::molecule::atomLabelOf;
using zq::molecule::createForceFieldRecord;
using zq::molecule::ffFamily;
using zq::molecule::mmPrintLevel;
using zq::molecule_io::kMassNoMemory;
using zq::molecule_io::kMassOk;
using zq::molecule_io::readRunMasses;

namespace zq::driver {
namespace {

using zq::molecule::addAtomPair;
using zq::molecule::AtomPairSet;
using zq::molecule::hasAtomPair;
using zq::molecule::initAtomPairSet;
using zq::molecule::mergeAtomPairSets;
using zq::molecule::FfTyping;
using zq::molecule::testDebugFlagWrap;
namespace nb = zq::nonbonded;

// Selected in minimise() when the list mode bit is set in molFlags2; otherwise step mode 3 is
// used.
constexpr int kPcgFiniteDiffProducts = 0x10;  // Newton step mode: Hessian products by differences
// Bits for testDebugFlagWrap(): the first makes setUpForceField() size the Hessian store with
// sizePcgHessian() instead of the estimate, the second makes buildGroupPairs() also ignore the
// group pairs joined by short-range pairs.
constexpr uint32_t kDevNewOrder = 2, kDevNewFar = 4;
// A range at or above this value counts as absent in the ranges report.
constexpr double kNone = 1e32;

// Either bit is enough, so a run that tracks the frozen non-bonded energy counts as an
// optimisation here even without the optimise bit. The answer decides whether a final energy is
// evaluated.
bool optimising(uint32_t flags) {
    return (flags & (kMmOptimise | kMmTrackNbFrozenE)) != 0;
}

// The run summary: run type, method, formula and atom count.
void printRunSummary(MmMolecule& mol, const char* label, int extended, int nCons) {
    printMsg(" %-20s:", "Run Type");
    // Without the optimise bit the kind is chosen in order: atom typing wins over a frequency run,
    // and a single point is what remains when neither is asked for.
    if (!(mol.flags & kMmOptimise)) {
        const char* kind = (mol.flags2 & kMm2TypeAtoms)           ? "Atom Type"
                           : (mol.flags & kMmFrequencyMask) != 0u ? "Frequency"
                                                                  : "Single Point";
        printMsg(" %15s", kind);
    } else {
        // Constraints matter to the heading only when the run applies them and there is at least
        // one; frozen atoms are judged by their flag alone.
        const bool constrained = (mol.flags & kMmApplyConstraints) && nCons != 0;
        const bool frozen = (mol.flags & kMmFrozenAtoms) != 0;
        if (!constrained && !frozen) {
            printMsg(" %15s", "Optimization");
        } else {
            // The number adds listed constraints, immobile atoms and pins, while the wording
            // depends on nCons alone. With 2 constraints, 3 atoms of mobility 0 and 1 pin the line
            // reads "with 6 constraints"; with no listed constraints, the same atoms and pin give
            // "with 4 frozen atoms".
            int count = nCons;
            if (frozen)
                for (int i = 0; i < mol.nAtoms; ++i)
                    count += mol.atomMobility.size() > static_cast<size_t>(i) && mol.atomMobility[i] == 0;
            count += mol.nPinned;
            if (nCons != 0)
                printMsg(" %15s with %d constraints", "Optimization", count);
            else
                printMsg(" %15s with %d frozen atoms", "Optimization", count);
        }
    }
    printMsg("\n");
    printMsg(" %-20s:", "Method");
    printMsg(" %15s", label);
    if (mol.flags2 & kMm2SolventMask) printMsg("/solv");
    if (extended) printMsg(" (with extensions)");
    printMsg("\n");
    char formula[64] = "";
    int length = 0;
    zq::molecule::makeFormulaText(mol.nAtoms, mol.atomicNumber.data(), formula, 61, &length);
    printMsg(" %-20s: %15s\n", "Stoichiometry", formula);
    printMsg(" %-20s: %15d\n", "Number of Atoms", mol.nAtoms);
}

// A pair set as "%5d: %5s - %5s     " entries, three to a line; cut after 21 at print level 3.
void printPairList(const MmForceField& ff, const AtomPairSet& set, int printLevel) {
    for (int k = 0; k < set.count; ++k) {
        // 21 entries are seven full rows of three. The cut applies at level 3 exactly, so higher
        // levels print the whole set.
        if (printLevel == 3 && k >= 21) {
            printMsg("\n ....too may terms, increase PRINTLEV to see all\n");
            return;
        }
        // A pair is packed into one number as first * keyBase + second, so division and remainder
        // unpack it. With keyBase 100, key 307 is the pair 3 and 7. The set's own keyBase must be
        // used, as atom sets and group sets are created with different sizes.
        const int64_t key = set.keys[static_cast<size_t>(k)];
        const int i = static_cast<int>(key / set.keyBase), j = static_cast<int>(key % set.keyBase);
        printMsg("%5d: %5s - %5s     ", k + 1, atomLabelOf(ff, i).c_str(), atomLabelOf(ff, j).c_str());
        if ((k + 1) % 3 == 0) printMsg("\n");
    }
}

// Unlike printPairList() this prints bare numbers, five to a line and without a cut. The stored
// group indices start at 0 and are printed from 1.
void printGroupPairList(const AtomPairSet& set) {
    for (int k = 0; k < set.count; ++k) {
        const int64_t key = set.keys[static_cast<size_t>(k)];
        const int i = static_cast<int>(key / set.keyBase), j = static_cast<int>(key % set.keyBase);
        printMsg("%5d: %3d - %3d ", k + 1, i + 1, j + 1);
        if ((k + 1) % 5 == 0) printMsg("\n");
    }
}

// Charge smoothing by force field, van der Waals tails and the cell grid; the grouped mode's neighbour list.
int setUpNonbondedPart(MmMolecule& mol, MmForceField& ff, const double* coords) {
    // The ranges are copied again in each set-up, so a kept record follows ranges changed in the
    // molecule since it was created. The smoothing and table steps below read the record's copy,
    // so this has to come first.
    std::copy(mol.nbRanges, mol.nbRanges + kFfNbRanges, ff.nbRanges);
    const int code = mol.options.forceFieldCode;
    // The family decides the charge smoothing: unbuffered force fields take the plain form, the
    // others the buffered one, both from the same two electrostatic ranges.
    const bool plain = ffFamily(code).unbuffered();
    if (plain)
        nb::setChargeSmoothing(ff.nbRanges[nb::kElecCutoff], ff.nbRanges[nb::kElecCutoff2], ff);
    else
        nb::setBufferedChargeSmoothing(ff.nbRanges[nb::kElecCutoff], ff.nbRanges[nb::kElecCutoff2], ff);
    // The table depends on the switch and cutoff ranges, so it is rebuilt with them. It is skipped
    // when the record has no classes or no table storage to fill.
    if (ff.nVdwClasses > 0 && !ff.vdwPairTable.empty())
        nb::buildVdwPairTable(ff.nVdwClasses, ff.vdwRTable.data(), ff.vdwEpsTable.data(),
                              ff.vdwPairTable.data(), ff.nbRanges[nb::kVdwSwitchOn],
                              ff.nbRanges[nb::kVdwCutoff], ff);
    // Pairs classified under the earlier ranges and coordinates no longer count as done.
    ff.pairsClassified = 0;
    // The grid is built from the coordinates passed in, so this part must run again when they have
    // moved far enough to matter. A non-zero status is handed back unchanged, before the neighbour
    // list is attempted.
    const int grid = nb::buildNbGrid(&ff, coords);
    if (grid != 0) return grid;
    if (mol.flags2 & kMm2SecondPairSet) {
        const int list = nb::setupNbNeighbourList(&ff, coords);
        if (list != 0) return list;
    }
    ff.multipoleWork.clear();
    return 0;
}

// Short-range (excluded) pairs: bonds, the outer pairs of every angle form, the typing's extra pairs and
// the 1-4 pairs.
int buildShortRangePairs(MmForceField& ff) {
    const int n = ff.nAtoms;
    AtomPairSet& pairs14 = ff.pairSets[nb::kClass14];
    // A key base of 0 or less means that no earlier step has set up the 1-4 set. It must have one
    // before the merges below, and before buildGroupPairs() divides its keys by it.
    if (pairs14.keyBase <= 0) initAtomPairSet(pairs14, n, 16);
    const int bonds = ff.nBondTerms + ff.nHarmBondTerms + ff.nConsBondTerms;
    // The initial room is estimated from the term counts and the extra sets, plus 10. Pairs
    // reached through several terms, or shared between sets, make the count of distinct pairs
    // smaller than the sum.
    const int capacity = bonds + ff.pairSets[1].count + ff.nAngleTerms + ff.nAngleB + ff.nHarmAngleTerms +
                         ff.pairs14Extra.count + 10 + ff.pairsShortExtra.count;
    if (!initAtomPairSet(ff.shortRangePairs, n, capacity)) {
        printMsg("Unable to allocate memory for list of non-long-range pairs\n");
        return kFfSetupNoMemory;
    }
    // The extra 1-4 pairs go into the 1-4 set first, so that the merge at the end of this function
    // carries them into the short-range set as well.
    if (ff.pairs14Extra.keyBase > 0) mergeAtomPairSets(pairs14, ff.pairs14Extra);
    // Constraint bonds count towards the capacity above but are not added as pairs: the loop
    // covers the ordinary and harmonic bonds at the front of bondAtoms. Bond b occupies entries 2b
    // and 2b + 1, and the second loop condition stops at the end of a shorter array.
    const int frontBonds = ff.nBondTerms + ff.nHarmBondTerms;
    for (int b = 0; b < frontBonds && 2 * static_cast<size_t>(b) + 1 < ff.bondAtoms.size(); ++b)
        addAtomPair(ff.shortRangePairs, ff.bondAtoms[2 * static_cast<size_t>(b)],
                    ff.bondAtoms[2 * static_cast<size_t>(b) + 1]);
    // An angle record is five integers wide, with its outer atoms at offsets 2 and 4. Angle 3, for
    // example, has them at entries 17 and 19.
    for (int a = 0; a < ff.nAngleTerms; ++a)
        addAtomPair(ff.shortRangePairs, ff.angleAtoms[5 * static_cast<size_t>(a) + 2],
                    ff.angleAtoms[5 * static_cast<size_t>(a) + 4]);
    for (int a = 0; a < ff.nHarmAngleTerms; ++a)
        addAtomPair(ff.shortRangePairs, ff.harmAngleAtoms[5 * static_cast<size_t>(a) + 2],
                    ff.harmAngleAtoms[5 * static_cast<size_t>(a) + 4]);
    // A ligand-point end stands for its own atom.
    auto own = [&ff](int a) {
        // A negative end is a group number counted down from -1: -1 is group 0 and -3 is group 2,
        // whose record starts at 2 * kFfCentroidWidth. The first entry of that record is the atom
        // used. A number past the stored groups gives -1, which the loop below skips.
        if (a >= 0) return a;
        const size_t g = static_cast<size_t>(-a - 1) * kFfCentroidWidth;
        return g < ff.centroidGroups.size() ? ff.centroidGroups[g] : -1;
    };
    for (int a = 0; a < ff.nAngleB; ++a) {
        const int i = own(ff.angleBAtoms[5 * static_cast<size_t>(a) + 2]);
        const int k = own(ff.angleBAtoms[5 * static_cast<size_t>(a) + 4]);
        // Once the ends have been replaced by atoms they may be unresolved or coincide, and
        // neither case is a pair.
        if (i >= 0 && k >= 0 && i != k) addAtomPair(ff.shortRangePairs, i, k);
    }
    // Linear angles sit at the end of the slots in angleAtoms, apart from the ordinary ones
    // counted by nAngleTerms, so they are read backwards from the last slot. With 10 slots and 3
    // linear terms the loop visits 9, 8 and 7.
    for (int s = ff.nAngleSlots - 1; s >= ff.nAngleSlots - ff.nLinAngleTerms && s >= 0; --s)
        addAtomPair(ff.shortRangePairs, ff.angleAtoms[5 * static_cast<size_t>(s) + 2],
                    ff.angleAtoms[5 * static_cast<size_t>(s) + 4]);
    if (ff.pairsShortExtra.keyBase > 0) mergeAtomPairSets(ff.shortRangePairs, ff.pairsShortExtra);
    // The short-range set ends up containing the 1-4 set, so a lookup in it finds both kinds of
    // pair.
    mergeAtomPairSets(ff.shortRangePairs, pairs14);
    return 0;
}

// With a non-bonded method: the 1-5x pairs of the groups that 1-4 pairs join, and the group pairs done.
int buildGroupPairs(MmMolecule& mol, MmForceField& ff, int printLevel) {
    const int n = ff.nAtoms;
    const int capacity = ff.shortRangePairs.capacity + 10;
    // The group set is sized by the number of groups, not atoms, since its keys hold group
    // indices. At least 1 is passed even when the molecule has no groups.
    if (!initAtomPairSet(ff.pairs15x, n, capacity) ||
        !initAtomPairSet(ff.ignoredGroupPairs, std::max(mol.periodic.nGroups, 1), capacity)) {
        printMsg("Unable to allocate memory for group lists\n");
        return kFfSetupNoMemory;
    }
    // Atoms that belong to no group keep -1, and pairs with such an atom are passed over below.
    std::vector<int> groupOf(static_cast<size_t>(n), -1);
    // The last atom of a group is inclusive. Indices outside the molecule are ignored rather than
    // written past the end of the map.
    for (int g = 0; g < mol.periodic.nGroups; ++g)
        for (int a = mol.periodic.groupFirstAtom[static_cast<size_t>(g)];
             a <= mol.periodic.groupLastAtom[static_cast<size_t>(g)]; ++a)
            if (a >= 0 && a < n) groupOf[static_cast<size_t>(a)] = g;
    // Looks up the groups of two atoms; false means that at least one has no group, and the pair
    // then takes no part in the group lists.
    auto groupPair = [&](int i, int j, int& gi, int& gj) {
        gi = groupOf[static_cast<size_t>(i)];
        gj = groupOf[static_cast<size_t>(j)];
        return gi >= 0 && gj >= 0;
    };
    const AtomPairSet& pairs14 = ff.pairSets[nb::kClass14];
    for (int k = 0; k < pairs14.count; ++k) {
        const int64_t key = pairs14.keys[static_cast<size_t>(k)];
        int gi = 0, gj = 0;
        if (!groupPair(static_cast<int>(key / pairs14.keyBase), static_cast<int>(key % pairs14.keyBase), gi,
                       gj))
            continue;
        // Several 1-4 pairs often join the same two groups. The ignored list doubles as the record
        // of group pairs already expanded, so the atom loops below run once for such a pair.
        if (hasAtomPair(ff.ignoredGroupPairs, gi, gj)) continue;
        // Every atom of one group is set against every atom of the other. For groups of atoms 0-2
        // and 3-4 joined by the 1-4 pair 0, 3, six combinations are tried, and those not already
        // short-range or 1-4 become 1-5x pairs. The test a != b matters when both ends of the 1-4
        // pair lie in one group.
        for (int a = mol.periodic.groupFirstAtom[static_cast<size_t>(gi)];
             a <= mol.periodic.groupLastAtom[static_cast<size_t>(gi)]; ++a)
            for (int b = mol.periodic.groupFirstAtom[static_cast<size_t>(gj)];
                 b <= mol.periodic.groupLastAtom[static_cast<size_t>(gj)]; ++b)
                if (a != b && !hasAtomPair(ff.shortRangePairs, a, b) && !hasAtomPair(pairs14, a, b))
                    addAtomPair(ff.pairs15x, a, b);
        // Entered after its atom pairs have been collected, so a group pair on the ignored list
        // from this loop has its remaining atom pairs held in pairs15x.
        addAtomPair(ff.ignoredGroupPairs, gi, gj);
    }
    // With this debug bit the groups joined by short-range pairs are ignored too, but without
    // adding any 1-5x atom pairs for them.
    if (testDebugFlagWrap(kDevNewFar)) {
        for (int k = 0; k < ff.shortRangePairs.count; ++k) {
            const int64_t key = ff.shortRangePairs.keys[static_cast<size_t>(k)];
            int gi = 0, gj = 0;
            if (groupPair(static_cast<int>(key / ff.shortRangePairs.keyBase),
                          static_cast<int>(key % ff.shortRangePairs.keyBase), gi, gj))
                addAtomPair(ff.ignoredGroupPairs, gi, gj);
        }
    }
    if (printLevel > 2) {
        printMsg("1-5x interactions:\n");
        printPairList(ff, ff.pairs15x, printLevel);
        printMsg("\nIgnored Group Pairs\n");
        printGroupPairList(ff.ignoredGroupPairs);
    }
    return 0;
}

// Creation steps up to the force-field choice: record, working copies, capacities and arrays.
int createRecord(MmMolecule& mol, int nCons, int printLevel) {
    // Cleared at the start and set again by setUpForceField() when any creation step fails, so a
    // half-made record is not taken for a finished one.
    mol.ffStale = 0;
    // The old record is released before the new one is made, so the two never take up memory
    // together. Pointers into the old record are invalid from here on.
    mol.forceField.reset();
    MmForceFieldPtr made(createForceFieldRecord(&mol));
    if (!made) {
        printMsg("Unable to allocate memory for holding Molecules params\n");
        return kFfSetupNoMemory;
    }
    // The molecule owns the record from this point, also when a later step fails; the reference
    // below stays valid until the record is reset.
    mol.forceField = std::move(made);
    MmForceField& ff = *mol.forceField;
    const int n = mol.nAtoms;
    const size_t un = static_cast<size_t>(n);
    // These are borrowed pointers into the molecule's own arrays, not copies. Reallocating
    // atomHints, atomicNumber or atomLabels while the record lives would leave them dangling.
    ff.inputType = mol.atomHints.data();
    ff.element = mol.atomicNumber.data();
    ff.atomLabel = mol.atomLabels.data();
    ff.labelStride = mol.labelWidth;
    // Set up empty with the atom count as their size, so that later steps can add and merge pairs.
    // The 20 is starting room.
    for (auto& set : ff.reclassedPairs) initAtomPairSet(set, n, 20);
    initAtomPairSet(ff.pairs14Extra, n, 20);
    initAtomPairSet(ff.pairsShortExtra, n, 20);
    ff.molFlags = mol.flags;
    ff.molFlags2 = mol.flags2;
    ff.debugLevels = mol.debugPrintFlags;
    std::copy(mol.nbRanges, mol.nbRanges + kFfNbRanges, ff.nbRanges);
    if (printLevel > 1) printNbRangesReport(mol.nbRanges);

    // Counts the constraints by kind, 1 to 4 stored at index 0 to 3. Other kinds are left out, and
    // the loop stops at the shorter of nCons and the list.
    int byKind[4] = {};
    for (int c = 0; c < nCons && c < static_cast<int>(mol.constraints.size()); ++c) {
        const int kind = mol.constraints[static_cast<size_t>(c)].kind;
        if (kind >= 1 && kind <= 4) ++byKind[kind - 1];
    }
    // Atomic number 0 marks a dummy atom; each adds 30 places to the term capacity below.
    for (int i = 0; i < n; ++i) ff.nDummyAtoms += mol.atomicNumber[static_cast<size_t>(i)] == 0;
    // Without a bond list the neighbours in the internal-coordinate table stand in for bonds. The
    // estimate then starts at 1, so it stays positive when no neighbours are found. Atoms are
    // numbered from 1 in that call.
    int bondEstimate = mol.nBonds;
    if (bondEstimate < 1) {
        bondEstimate = 1;
        for (int i = 1; i <= n; ++i) {
            int listed[zq::molecule::kIcMaxListed + 1] = {};
            int count = 0;
            zq::molecule::getIcNeighbours(mol.ic.get(), &i, &count, listed);
            bondEstimate += count;
        }
    }
    const int base = n + bondEstimate;
    int capacity = 0;
    // With room for more constraints than there are now, the capacity allows for later ones;
    // otherwise it follows the present kinds. For 10 atoms and 9 bonds, one constraint of kind 2
    // and one of kind 4, a constraint capacity of 5 gives 19 + 15 = 34, while a capacity of 2
    // gives 1 + 2 + 19 + 2 + 2 = 26.
    if (nCons < mol.constraintCapacity) {
        std::fill(byKind, byKind + 4, mol.constraintCapacity);
        capacity = base + 3 * mol.constraintCapacity;
    } else {
        capacity = byKind[1] + 2 * (byKind[2] + byKind[3]) + base + 2 + nCons;
    }
    // In the roomy case above these are upper limits for each kind, not counts of the constraints
    // present.
    std::copy(byKind, byKind + 4, ff.nConsByKind);
    capacity += 30 * ff.nDummyAtoms;
    // For CHARMM one more place is kept for each pair of neighbours around an atom, which is one
    // per angle centred there: an atom with 4 neighbours adds 4 * 3 / 2 = 6.
    if (mol.options.forceFieldCode == kFfCharmm) {
        for (int i = 1; i <= n; ++i) {
            int listed[zq::molecule::kIcMaxListed + 1] = {};
            int k = 0;
            zq::molecule::getIcNeighbours(mol.ic.get(), &i, &k, listed);
            if (k >= 2) capacity += k * (k - 1) / 2;
        }
    }
    ff.termCapacity = capacity;

    // The frozen non-bonded arrays hold one block per level when a non-bonded method is set, and a
    // single block otherwise.
    const int levels = (mol.flags2 & kFfNbMethodMask) ? kFfHessLevels : 1;
    // The vectors report a failed allocation by throwing; it is turned into a status here so that
    // no exception leaves the set-up. The record stays partly filled, which is why the caller
    // marks it stale.
    try {
        ff.termGeom.assign(2 * static_cast<size_t>(capacity), 0.0);
        for (auto& part : ff.gradParts) part.assign(3 * un, 0.0);
        ff.gradSaved.assign(6 * un, 0.0);
        ff.frozenNbA.assign(3 * un * levels, 0.0);
        ff.frozenNbB.assign(3 * un * levels, 0.0);
        ff.frozenNbEnergy.assign(2 * un * levels, 0.0);
        ff.fullCoords.assign(3 * un, 0.0);
        ff.typeLabel.assign(un * kFfTypeLabelWidth, '\0');
        ff.coordClass.assign(3 * un, 0);
        ff.atomCoordClass.assign(3 * un, 0);
        // The types start as the input hints, one per atom, so atomHints must hold at least nAtoms
        // entries.
        ff.atomType.assign(mol.atomHints.begin(), mol.atomHints.begin() + static_cast<std::ptrdiff_t>(un));
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory in Merck ForceField Calc. (1)\n");
        return kFfSetupNoMemory;
    }
    try {
        // Room for the constraints the molecule can hold, one spare and one per bond. consSaved
        // keeps two values for each slot, which a release reads to put overridden terms back.
        const size_t slots = static_cast<size_t>(std::max(mol.constraintCapacity + 1 + mol.nBonds, 1));
        // No term overridden yet: a release before the first apply restores nothing.
        ff.consTermIndex.assign(slots, -1);
        ff.consSaved.assign(2 * slots, 0.0);
        // Without the frozen-atoms flag every atom becomes mobile, whatever an earlier run left in
        // the array. With the flag the molecule's own mobility values are kept.
        if (!(mol.flags & kMmFrozenAtoms)) mol.atomMobility.assign(std::max(un, mol.atomMobility.size()), 1);
        // The solvent bits of the run come first; the model for a later solvation step counts only
        // when they are 0. Models 2 and 3 need two work values per atom.
        int solvent = static_cast<int>(mol.flags2 & kMm2SolventMask);
        if (solvent == 0) solvent = mol.options.postSolventModel;
        if (solvent == 2 || solvent == 3) ff.solvWork.assign(2 * un, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory in Merck ForceField Calc. (2)\n");
        return kFfSetupNoMemory;
    }
    ff.pcgPairCount = -1;
    // The later creation steps read the atom count from the record, so it must be set before
    // finishRecord() runs.
    ff.nAtoms = n;
    ff.nCoords = 3 * n;
    ff.icTable = mol.ic.get();
    // Taken after the assignment above, which may move the array. An empty array gives a null
    // pointer instead of an address that cannot be read.
    ff.atomFree = mol.atomMobility.empty() ? nullptr : mol.atomMobility.data();
    return 0;
}

// Creation steps after the choice: pair sets, geometry storage and the total charge.
int finishRecord(MmMolecule& mol, MmForceField& ff, int printLevel, std::optional<int>& totalCharge) {
    // This comes first because buildGroupPairs() takes its capacity from the short-range set and
    // tests atom pairs against it.
    int status = buildShortRangePairs(ff);
    if (status != 0) return status;
    if (printLevel > 2) {
        printMsg("\nShort-Range-Only atom pairs:\n");
        printPairList(ff, ff.shortRangePairs, printLevel);
        printMsg("\n1-4 interactions:\n");
        printPairList(ff, ff.pairSets[nb::kClass14], printLevel);
    }
    if (mol.flags2 & kFfNbMethodMask) {
        status = buildGroupPairs(mol, ff, printLevel);
        if (status != 0) return status;
    }
    // Room for the geometric values of the terms, estimated from the term counts. It can be
    // computed only now, because typing has to fix those counts first.
    const int geom = ff.termCapacity + 4 * ff.nAtoms +
                     2 * (ff.nAngleSlots + ff.nHarmAngleTerms + ff.nAngleB + ff.nConsAngleTerms) + 10 +
                     ff.nTorsionTerms;
    try {
        for (auto& values : ff.geomValues) values.assign(static_cast<size_t>(std::max(geom, 1)), 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for storage for geomtric parameters\n");
        return kFfSetupNoMemory;
    }
    // Recorded after the allocation has succeeded, so the capacity never promises storage that is
    // not there.
    ff.geomCapacity = geom;
    ff.geomStep = -1;
    // Formal charges may be fractions shared between atoms, so the sum is rounded to the nearest
    // whole number rather than cut off: a sum of 0.9999999 gives 1, not 0. Without formal charges
    // the total is 0.
    int charge = 0;
    if (!ff.atomFormalCharge.empty()) {
        float sum = 0.0f;
        for (int i = 0; i < ff.nAtoms; ++i)
            sum += static_cast<float>(ff.atomFormalCharge[static_cast<size_t>(i)]);
        charge = static_cast<int>(std::nearbyint(sum));
    }
    // Filled during creation alone. A refreshed record or a typing-only run leaves it empty, and
    // the caller's value is then not touched.
    totalCharge = charge;
    return 0;
}

// Translates the minimiser's codes into set-up codes. A stop on request counts as success, and
// repeated line search failures count as running out of cycles. A code not listed passes through
// unchanged.
int mapMinimiserStatus(int s) {
    switch (s) {
        case zq::minimisers::kPcgConverged:
        case zq::minimisers::kPcgStopRequest:
            return kFfSetupOk;
        case zq::minimisers::kPcgLineSearchFailures:
        case zq::minimisers::kPcgCycleLimit:
            return kFfSetupOutOfCycles;
        case zq::minimisers::kPcgUncertainA:
        case zq::minimisers::kPcgUncertainB:
            return kFfSetupUncertain;
        case zq::minimisers::kPcgNoMemoryA:
        case zq::minimisers::kPcgNoMemoryB:
        case zq::minimisers::kPcgNoMemory:
            return kFfSetupNoMemory;
        case zq::minimisers::kPcgSolverError:
            return kFfSetupInternalError;
        default:
            return s;
    }
}

// Gradient length over the atoms that carry coordinates: the reduced set under symmetry, otherwise
// all of them. It is the root of the sum divided by the number of atoms, not a root mean square.
// Gradients (3,0,0) and (0,4,0) give 5 / 2 = 2.5. A missing gradient, or fewer than three
// coordinates, gives 0.
double weightedGradientNorm(const MmForceField& ff, const double* g) {
    const int nr = ff.nReduced > 0 ? ff.nReduced : ff.nCoords;
    if (!g || nr < 3) return 0.0;
    const bool weighted = !(ff.molFlags & kMmNoSymmetry) && ff.nSymOps > 1;
    double sum = 0.0;
    for (int e = 0; e < nr / 3; ++e) {
        const double* v = g + 3 * static_cast<size_t>(e);
        double w = 1.0;
        if (weighted && static_cast<size_t>(e) < ff.symMultiplicity.size()) {
            // An atom standing for m equivalent ones has its squared gradient divided by m * m,
            // which undoes a factor of m in the gradient itself. If the second atom of the example
            // above has m = 2, the sum is 9 + 16 / 4 = 13 and the result about 1.80.
            const double m = ff.symMultiplicity[static_cast<size_t>(e)];
            if (m > 1.0) w = 1.0 / (m * m);
        }
        sum += w * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    return std::sqrt(sum) / (nr / 3);
}

// Frozen <--> moving non-bonded energies of a tracked optimisation with frozen atoms.
void printFrozenReport(const MmMolecule& mol, const MmForceField& ff, int printLevel) {
    double eq[8] = {}, er[8] = {};
    const size_t n = static_cast<size_t>(ff.nAtoms);
    double total = 0.0;
    for (int l = 1; l <= 4; ++l) {
        const double* elec = nb::atomEnergyColumn(ff, 2 * l);
        const double* vdw = nb::atomEnergyColumn(ff, 2 * l + 1);
        // Level l uses energy columns 2l and 2l + 1. A missing column ends the loop, and the
        // levels not reached stay at 0.
        if (!elec || !vdw) break;
        for (size_t i = 0; i < n; ++i) {
            // Mobile atoms are skipped, so the sums run over the frozen ones. An atom beyond the
            // end of atomMobility counts as frozen here.
            if (i < mol.atomMobility.size() && mol.atomMobility[i] != 0) continue;
            eq[l - 1] += 2.0 * elec[i];
            er[l - 1] += 2.0 * vdw[i];
        }
    }
    for (int l = 0; l < 8; ++l) total += eq[l] + er[l];
    if (printLevel <= 0) return;
    printMsg("Frozen <--> Non-Frozen, non-bonded interaction energy:\n");
    printMsg(" Eq: ");
    for (double v : eq) printMsg(" %12.8f ", v);
    printMsg("\n Er: ");
    for (double v : er) printMsg(" %12.8f ", v);
    printMsg("\n Total %12.8f\n", total);
}

// Removes the constraint terms; 0, or the status of a release that failed.
int removeConstraintTerms(MmMolecule& mol, MmForceField& ff, int nCons, const double* coords) {
    // The release takes its count by address, so a local copy is passed.
    const int32_t count = nCons;
    const int status = nb::releaseConstraintTerms(&ff, &count, mol.constraints.data(), ff.consTermIndex.data(),
                                                  ff.consSaved.data(), coords, 0);
    if (status != 0) printMsg("Error clearing constraints\n");
    return status;
}

// Creation or refresh: a kept record has its run's flags and sums cleared.
void refreshRecord(MmMolecule& mol) {
    // There must be a record already. Types, parameters and pair sets are kept; the flags are
    // copied again because they may differ in the new run, and the sums are zeroed so that nothing
    // from the previous run is added to.
    MmForceField& ff = *mol.forceField;
    ff.molFlags = mol.flags;
    ff.molFlags2 = mol.flags2;
    ff.debugLevels = mol.debugPrintFlags;
    std::fill(ff.energy, ff.energy + kFfEnergyTerms, 0.0);
    for (auto& part : ff.gradParts) std::fill(part.begin(), part.end(), 0.0);
    std::fill(ff.gradPartMax, ff.gradPartMax + kFfGradientParts, 0.0);
    std::fill(ff.gradPartSum, ff.gradPartSum + kFfGradientParts, 0.0);
    ff.pairsClassified = 0;
}

// Creation or refresh: a new record, its force field chosen, typed and parameterised. *typedOnly is set when
// the run only types the atoms (the set-up ends there with status 0).
int buildRecord(MmMolecule& mol, double* coords, int nCons, int printLevel, bool printBits,
                std::optional<int>& totalCharge, int* resultFlags, bool* typedOnly) {
    int s = createRecord(mol, nCons, printLevel);
    if (s != 0) return s;
    // Safe to take only after createRecord() has returned 0, since that call replaces the record.
    MmForceField& ff = *mol.forceField;
    int extended = 0;
    s = chooseForceField(&mol, &ff, coords, &extended);
    if (s != 0) return s;
    char label[zq::molecule::kFfLabelSize] = "";
    if (zq::molecule::getFFLabel(&mol, label) != 0) {
        printMsg("\n !! unknown Force-Field '%s'\n", label);
        return kFfSetupNoLabel;
    }
    if (printBits) printRunSummary(mol, label, extended, nCons);
    // Typing that needed extensions is accepted only when one of three flags allows it. Otherwise
    // the set-up stops here, with its explanation printed unless the print level is 0.
    if (extended) {
        if (!(mol.flags & (kMmFfFallback | kMmDefZero | kMmFMissing))) {
            if (printBits) {
                printMsg("..Make sure the bonding is correct.\n");
                printMsg("..To overide try keywords EXTEND, DEFZERO, or FMISSING\n");
                printMsg("..Exiting early\n\n");
            }
            return kFfSetupNotPermitted;
        }
        // Or-ed in, so flags that are already set in the result survive.
        if (mol.options.forceFieldCode == kFfSybyl) *resultFlags |= kFfResultSybylExtended;
    }
    // A typing-only run ends before finishRecord(), so its record has types but no short-range
    // pairs, geometry storage or total charge. The types are published through the progress call,
    // with no energy or gradient.
    if (mol.flags2 & kMm2TypeAtoms) {
        int step = 0;
        publishMmProgress(coords, nullptr, nullptr, &step, &ff);
        *typedOnly = true;
        return 0;
    }
    if (ffFamily(mol.options.forceFieldCode).typing == FfTyping::kMm4External) {
        printMsg("ERROR: MM4 not implmented\n");
        return kFfSetupNotPermitted;
    }
    return finishRecord(mol, ff, printLevel, totalCharge);
}

// The gravity field weighs every atom, in every kind of run: the masses dynamics reads are read here for the
// runs that have none (a new record may hold other atoms than the masses read before).
int readFieldMasses(MmMolecule& mol, bool fresh) {
    if (!(mol.flags2 & kMm2ExternalField) || mol.options.externalField != kFieldGravity) return 0;
    const size_t n = static_cast<size_t>(mol.nAtoms);
    // Masses already read are reused for a kept record when there is one per atom; a new record
    // has them read again.
    if (!fresh && mol.atomMasses.size() == n) return 0;
    if (mol.atomicNumber.size() < n) return kFfSetupTypingFailed;  // a damaged record: no element to weigh
    // Read into a local array and moved into the molecule at the end, so a failed read leaves the
    // earlier masses as they were.
    std::vector<double> masses;
    try {
        masses.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for ForceField Masses.\n");
        return kFfSetupNoMemory;
    }
    const int s = readRunMasses(mol.nAtoms, mol.atomicNumber.data(), masses.data());
    if (s == kMassNoMemory) {
        printMsg("Unable to allocate memory for ForceField Masses.\n");
        return kFfSetupNoMemory;
    }
    if (s != kMassOk) {
        printMsg(
            "\n The gravity field (EXTERNAL_FIELD=GRAVITY) needs every atom's mass from the mass file\n");
        return kFfSetupTypingFailed;
    }
    mol.atomMasses = std::move(masses);
    return 0;
}

// Common part: the non-bonded set-up, the constraint terms, the PCG pattern and the symmetry coordinates.
int setUpCommonPart(MmMolecule& mol, MmForceField& ff, double* coords, int nCons, bool fresh, bool printBits,
                    const std::optional<int>& reportControl) {
    const int n = mol.nAtoms;
    // Checked here as well as in buildRecord(), because a refreshed record does not pass through
    // that function.
    if (ffFamily(mol.options.forceFieldCode).typing == FfTyping::kMm4External) {
        printMsg("ERROR: MM4 not implmented\n");
        return kFfSetupNotPermitted;
    }
    int s = readFieldMasses(mol, fresh);
    if (s != 0) return s;
    s = setUpNonbondedPart(mol, ff, coords);
    if (s != 0) return s;
    // Constraints and pins become terms; a partial run also drops the terms inside its rigid groups.
    const bool termsToApply = nCons > 0 || mol.nPinned > 0 || (mol.flags & kMmFrozenAtoms);
    // The constraint terms are changed only in optimisation and transition-state runs, and only
    // when there is a constraint, a pin or a frozen atom to apply.
    if ((mol.flags & (kMmOptimise | kMmOptTs)) && termsToApply) {
        const int32_t count = nCons;
        // Terms overridden by an earlier run are restored before new ones are applied. Without
        // this, a refreshed record would save the overridden values as if they were the originals.
        // On a new record each index is -1, so there is nothing to restore.
        s = nb::releaseConstraintTerms(&ff, &count, mol.constraints.data(), ff.consTermIndex.data(),
                                       ff.consSaved.data(), coords, 0);
        if (s == 0)
            s = zq::driver::applyMmConstraints(&ff, &count, mol.constraints.data(), ff.consTermIndex.data(),
                                           ff.consSaved.data(), &mol.flags,
                                           mol.atomMobility.empty() ? nullptr : mol.atomMobility.data());
        if (s != 0) {
            printMsg("Error setting constraints\n");
            return s;
        }
    }
    if (printBits && (mol.flags & kMmPrintCoords)) zq::molecule::printAtomTable(&ff, coords);
    // The term counts appear only when a report control was given and its low four bits are 0:
    // 0x10 prints them, 0x11 does not.
    if (printBits && reportControl && (*reportControl & 0xF) == 0) zq::molecule::printTermCounts(&ff);

    // An earlier set-up's pattern leaves storage the new one is gathered into (fresh pages cost a fault
    // each); otherwise the list starts with room for the terms' pairs.
    const int firstRoom = 4 * n + ff.nBondTerms + ff.nAngleSlots + 1;
    // Both the stated capacity and the real length of the key array must be large enough before
    // the old storage is reused.
    const bool earlierRoom =
        ff.pcgPairs.capacity >= firstRoom && ff.pcgPairs.keys.size() >= static_cast<size_t>(firstRoom);
    if (!earlierRoom && !initAtomPairSet(ff.pcgPairs, n, firstRoom)) {
        printMsg("Could not allocate memory for PCG list\n");
        return kFfSetupNoMemory;
    }
    // A positive value set on the molecule overrides the option, here and on the next line; 0 or
    // less means use the option.
    ff.pcgPatternLevel = mol.pcgMtype > 0 ? mol.pcgMtype : mol.options.pcgPatternLevel;
    ff.pcgClassLimit = mol.pcgHessLevel > 0 ? mol.pcgHessLevel : mol.options.pcgClassLimit;
    // Runs after the constraints have been applied, so the pattern is gathered from the terms as
    // the minimisation will use them.
    s = zq::energy::buildPcgHessianPattern(&ff);
    if (s != 0) return s;
    int dof = 0;
    // May leave nReduced positive, in which case the coordinates are in reduced form until
    // endStep() expands them. The caller must therefore read nReduced after this function, not
    // before.
    s = zq::driver::setupSymmCoords(&ff, coords, &dof);
    if (s != 0) return s;
    // Printed for a new record only, so repeated refreshes do not repeat it. One trailing blank of
    // the point group symbol is dropped to keep the column aligned.
    if (fresh && printBits) {
        zq::geometry::PointGroupLabel group(mol.pointGroup);
        zq::geometry::normPointGroup(group, mol.pointGroupOrder);
        std::string text = group.c_str();
        if (!text.empty() && text.back() == ' ') text.pop_back();
        printMsg(" %-20s: %15s\n", "Point Group", text.c_str());
        printMsg(" %-20s: %15d\n", "Degrees of Freedom", dof);
        printMsg("\n");
    }
    if (printBits) printMsg("\n");
    return 0;
}

// The minimisation by the PCG minimiser over nr coordinates; the minimiser's status mapped to the set-up's,
// or the energy code's own status when an evaluation could not be completed (*energyFailed then set).
int minimise(MmMolecule& mol, MmForceField& ff, double* coords, double* gradient, int nr, int maxCycles,
             int* cycleCount, std::optional<double>& energy, bool* energyFailed) {
    // The minimiser writes through the addresses of e and pcgStatus, which must therefore outlive
    // the call to pcgMinimize().
    double e = 0.0;
    zq::minimisers::PcgParams p;
    p.n = nr;
    p.x = coords;
    p.energyOut = &e;
    std::vector<double> work;
    // The minimiser needs somewhere to put the gradient even when the caller wants none. Full
    // size, 3 * nAtoms, also covers the reduced case.
    if (gradient) {
        p.g = gradient;
    } else {
        work.assign(static_cast<size_t>(3 * mol.nAtoms), 0.0);
        p.g = work.data();
    }
    int pcgStatus = 0;
    p.status = &pcgStatus;
    // setUpForceField() must have computed this capacity from the new pattern before calling here.
    p.storeSize = ff.pcgScalarCapacity;
    // The grouped non-bonded mode stores no Hessian blocks (its periodic sums have none), so the Newton
    // products there come from gradient differences; the stored blocks would give zero products and
    // every step would fall back to steepest descent.
    p.stepMode = (ff.molFlags2 & zq::nonbonded::kFfListMode) ? kPcgFiniteDiffProducts : 3;
    p.truncTest = 1;
    p.refreshPolicy = 10;
    p.cycle = cycleCount;
    p.finalLine = 1;
    p.tolE = mol.options.energyTolerance;
    p.tolG = mol.options.gradientTolerance;
    p.tolB = mol.options.baseTolerance;
    p.maxCycles = maxCycles;
    p.settings = pcgSettings(&mol, ff);
    // The objective remembers an evaluation that failed. That is asked for separately after the
    // run, because the minimiser's own status does not carry the energy code's reason.
    ForceFieldObjective objective(&ff);
    RecordPcgContext context(&mol, &ff);
    zq::minimisers::pcgMinimize(p, objective, context);
    *energyFailed = objective.failure() != zq::energy::kCalcOk;
    // Returns before the energy is set, so an incomplete energy never reaches the caller.
    if (*energyFailed) return objective.failure();
    const int minStatus = mapMinimiserStatus(pcgStatus);
    // Set for any minimiser status, including running out of cycles, so the caller still gets the
    // last energy.
    energy = e;
    return minStatus;
}

// Prints the evaluation counts, then the stored Hessian sizes as counts and as percentages of the
// full triangle. The sizes are left out while dhdSize is 0.
void printCalculationSummary(const MmForceField& ff, int n) {
    printMsg("\n Calculation Summary : \n");
    printMsg("      Calculations required:  F = %d , G = %d , H = %d\n", ff.nEnergyCalls, ff.nGradCalls,
             ff.nHessCalls);
    if (ff.dhdSize > 0) {
        // The number of atom pairs with each atom paired to itself included, n(n + 1) / 2. For 10
        // atoms that is 55, so 11 stored blocks are reported as 20.00.
        const int max = (n + n * n) / 2;
        printMsg("      Latest Hessian sizes :  DHD = %5d , PCG = %5d [max=%d]\n", ff.dhdSize, ff.pcgSize,
                 max);
        printMsg("      Latest Hessian sizes :  DHD = %5.2f , PCG = %5.2f \n", 100.0 * ff.dhdSize / max,
                 100.0 * ff.pcgSize / max);
        printMsg("\n");
    }
}

// The final energy at the minimum without the constraint terms (and, when asked, with the frozen atoms);
// calcG's answer.
int evaluateFinalEnergy(MmMolecule& mol, MmForceField& ff, double* coords, double* gradient, int nCons,
                         int nr, int printLevel, int cycleCount, std::optional<double>& energy) {
    const int n = mol.nAtoms;
    const bool constrained = (nCons + mol.nPinned) != 0 && (mol.flags & kMmApplyConstraints);
    bool removed = false;
    // The terms come out before the evaluation so that the reported energy holds no constraint
    // energy. If the release fails the function returns at once, and the minimiser's energy stays
    // in place.
    if (constrained || (mol.flags & kMmFrozenAtoms)) {
        if (const int status = removeConstraintTerms(mol, ff, nCons, coords); status != 0) return status;
        removed = true;
        if (printLevel > 0) printMsg("Removing Energy Due To Constraints.\n");
        ff.energy[kETotal] = 0.0;
    } else if (printLevel > 1) {
        printMsg("Final Energy Calculation\n");
    }
    // The frozen-atoms bit is dropped for this one evaluation in a tracked run. It is put back
    // before the answer is checked, so a failed evaluation leaves the molecule's flags unchanged
    // too.
    const uint32_t savedFlags = mol.flags;
    if (mol.flags & kMmTrackNbFrozenE) mol.flags &= ~kMmFrozenAtoms;
    // Cleared so that the parts contain this evaluation alone and nothing from the last minimiser
    // step.
    for (auto& part : ff.gradParts) std::fill(part.begin(), part.end(), 0.0);
    std::vector<double> ev(kFfEnergyTerms, 0.0), g(static_cast<size_t>(3 * n), 0.0);
    // When the caller passed a gradient it is overwritten by that of the final evaluation; the
    // local array serves when none was passed.
    double* gOut = gradient ? gradient : g.data();
    int flags = 1, calcStatus = 0;
    const int answer =
        zq::energy::calcG(nr, coords, ev.data(), gOut, nullptr, nullptr, nullptr, &flags, &calcStatus, &ff);
    if (savedFlags & kMmTrackNbFrozenE) mol.flags = savedFlags;
    if (answer != zq::energy::kCalcOk) return answer;
    // From level 2 the whole component table is printed. At level 1 a single extra cycle line,
    // numbered one past the last, shows how the energy and gradient changed when the terms were
    // removed.
    if (printLevel >= 2) {
        zq::molecule::printEnergyComponents(&ff);
    } else if (printLevel == 1 && removed) {
        double gMax = 0.0, gSum = 0.0;
        for (int a = 0; a < nr / 3; ++a) {
            const double* v = gOut + 3 * static_cast<size_t>(a);
            const double g2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            gMax = std::max(gMax, g2);
            gSum += g2;
        }
        zq::molecule::MinimizerCycleLine line;
        line.cycle = cycleCount + 1;
        line.energy = ev[0];
        line.maxGradient = std::sqrt(gMax);
        // The root mean square of the atom gradients: the squared lengths are summed, divided by
        // the atom count, and the root is taken.
        line.meanGradient = std::sqrt(gSum / n);
        zq::molecule::printMinimizerCycle(zq::molecule::kCycleLine, printLevel, line, mol.flags2);
    }
    // Replaces the minimiser's energy, and only after a complete evaluation.
    energy = ev[0];
    return answer;
}

// End step: the gradient kept for the property archive, the full coordinates back from the reduced ones.
void endStep(MmMolecule& mol, MmForceField& ff, double* coords, const double* gradient) {
    const int n = mol.nAtoms;
    // The saved length follows the gradient's own form, reduced or full. The array is enlarged
    // when too short and never cut, so a longer one keeps its old tail.
    if ((mol.flags & kMmDoPropArc) && gradient) {
        const size_t count = static_cast<size_t>(ff.nReduced > 0 ? ff.nReduced : 3 * n);
        if (ff.gradSaved.size() < count) ff.gradSaved.resize(count);
        std::copy(gradient, gradient + count, ff.gradSaved.begin());
    }
    // The expansion goes through fullCoords because source and target would otherwise be the same
    // array, and atoms still to be read could be overwritten. Without reduction the coordinates
    // are already complete.
    if (ff.nReduced > 0) {
        if (ff.fullCoords.size() < static_cast<size_t>(3 * n))
            ff.fullCoords.resize(static_cast<size_t>(3 * n));
        zq::energy::copyReducedCoords(ff.nReduced, coords, n, ff.fullCoords.data(), &ff);
        std::copy(ff.fullCoords.begin(), ff.fullCoords.begin() + 3 * n, coords);
    }
}

}  // namespace

// Draws the non-bonded ranges as a text ruler: the zones first, then a line of marks for the
// switch and cutoff distances, then their values underneath.
void printNbRangesReport(const double* r) {
    printMsg("\n  Ranges used in the Non-bonded calculation:\n");
    // The largest range in use sets the scale. Absent ranges, at or above kNone, are passed over
    // because they would squeeze the others into the first column.
    double rmax = r[2];
    if (r[2] < r[5] && r[5] < kNone) rmax = r[5];
    if (rmax < r[7] && r[7] < kNone) rmax = r[7];
    // The last factor is 1/65, so 65 columns span the distances from 2.0 to 1.25 * rmax. With rmax
    // = 8 the span is 8 and s is 8.125 columns per unit, which puts 4.0 in column 16 and 8.0 in
    // column 48.
    const double s = 1.0 / ((1.25 * rmax - 2.0) * 0.015384615384615385);
    auto p = [s](double v) { return static_cast<int>((v - 2.0) * s); };
    // Both ends are included, and nothing is printed when the end lies before the start, as
    // happens when two values are close together.
    auto blanks = [](int from, int to) {
        for (int c = from; c <= to; ++c) printMsg(" ");
    };
    printMsg("%5s %%%5.1f ", "", 100.0 * r[0]);
    blanks(2, p(r[1]) - 3);
    printMsg("%5.2f ", r[1]);
    blanks(p(r[1]) + 3, p(r[2]) - 3);
    printMsg("%5.2f ", r[2]);
    printMsg("\n");
    printMsg(" - touch -+");
    printMsg("-- near ");
    for (int c = 8; c <= p(r[1]) - 1; ++c) printMsg("-");
    printMsg("+----- mid ");
    for (int c = p(r[1]) + 10; c <= p(r[2]) - 1; ++c) printMsg("-");
    printMsg("+------- far ---");
    printMsg("\n");
    std::vector<int> marks = {p(r[4]), p(r[5])};
    // The charge ranges get marks and a line of their own only when r[6] is in use.
    const bool charge = r[6] < kNone;
    if (charge) {
        marks.push_back(p(r[6]));
        marks.push_back(p(r[7]));
    }
    // The ruler is drawn in one pass from left to right, so the marks must be in ascending order
    // whichever range they came from.
    std::sort(marks.begin(), marks.end());
    printMsg("      ----+");
    int column = 0;
    for (int m : marks) {
        // Fills with dashes up to the mark. Two marks in the same column are both drawn, side by
        // side: for 10, 10 and 20 the plus signs land in columns 10, 11 and 20.
        for (; column < m; ++column) printMsg("-");
        printMsg("+");
        ++column;
    }
    printMsg("\n");
    printMsg(" VdW Smooth: ");
    blanks(2, p(r[4]) - 3);
    printMsg("%5.2f ", r[4]);
    blanks(p(r[4]) + 3, p(r[5]) - 3);
    printMsg("%5.2f\n", r[5]);
    if (charge) {
        printMsg(" Charge Sm.: ");
        blanks(2, p(r[6]) - 3);
        printMsg("%5.2f ", r[6]);
        blanks(p(r[6]) + 3, p(r[7]) - 3);
        printMsg("%5.2f\n", r[7]);
    }
    printMsg("\n");
}

// Repeats the non-bonded part alone for new coordinates or ranges, without touching types or
// terms. A null argument does nothing and returns 0, the same as success; otherwise the status of
// the first failing step comes back.
int refreshNbSetup(double* coords, MmMolecule* mol, MmForceField* ff) {
    if (!coords || !mol || !ff) return 0;
    return setUpNonbondedPart(*mol, *ff, coords);
}

// Runs the whole set-up: refresh or build the record, do the common part, minimise, evaluate the
// final energy, and expand the coordinates. Coordinates and gradient are changed in place. A
// failure before the minimisation returns at once, while later ones still pass through endStep().
FfSetupResult setUpForceField(MmMolecule& mol, const FfSetupRequest& request) {
    FfSetupResult result;
    // Stands in when the caller gave no counter, so the code below can read and write the count
    // without testing for null.
    int localCycles = 0;
    int* cycleCount = request.cycleCount ? request.cycleCount : &localCycles;
    // Every exit goes through here, so results gathered earlier, such as the total charge and the
    // flags, are returned with a failure too, and the cycle count is read at the moment of
    // leaving.
    auto answer = [&result, cycleCount](int status) {
        result.status = static_cast<FfSetupStatus>(status);
        result.cycleCount = *cycleCount;
        return result;
    };
    double* coords = request.coords;
    double* gradient = request.gradient;
    if (!coords || mol.nAtoms <= 0) return answer(kFfSetupTypingFailed);
    const int n = mol.nAtoms;
    const int printLevel = mmPrintLevel(&mol);
    const bool printBits = printLevel != 0;
    const int nCons = request.nConstraints;
    // A record is built when there is none or when the present one is marked stale; otherwise it
    // is refreshed.
    const bool fresh = mol.ffStale != 0 || !mol.forceField;
    // minStatus is the outcome of the minimisation. A non-zero value in stored takes its place in
    // the answer.
    int minStatus = 0, stored = 0;
    bool energyFailed = false;  // an evaluation could not be completed: minStatus is its status

    if (!fresh) {
        refreshRecord(mol);
    } else {
        // A record whose creation failed is never refreshed as if it were whole: the next set-up starts
        // again (and fails again, with its message) instead of running on missing parameters.
        bool typedOnly = false;
        const int s = buildRecord(mol, coords, nCons, printLevel, printBits, result.totalCharge,
                                  &result.resultFlags, &typedOnly);
        if (s != 0) {
            mol.ffStale = 1;
            return answer(s);
        }
        if (typedOnly) return answer(kFfSetupOk);
    }
    MmForceField& ff = *mol.forceField;
    // A new run: a kept solvation energy belongs to the run before it.
    ff.solvEnergyKeptValid = false;

    const int s = setUpCommonPart(mol, ff, coords, nCons, fresh, printBits, request.reportControl);
    if (s != 0) return answer(s);

    // Read after the common part, which decides whether symmetry reduces the coordinates.
    const int nr = ff.nReduced > 0 ? ff.nReduced : 3 * n;
    if (testDebugFlagWrap(kDevNewOrder)) {
        ff.pcgScalarCapacity = zq::energy::sizePcgHessian(&ff);
    } else {
        // Room for the diagonal blocks, 3 * nr values, plus the pattern with a tenth to spare, cut
        // to whole blocks of 9. For nr = 30 and a pattern of 100: 90 + (110 - 10 + 28) / 9 * 9 =
        // 90 + 126 = 216.
        ff.pcgScalarCapacity = 3 * nr + (static_cast<int>(1.1 * ff.pcgPatternSize) - nr / 3 + 28) / 9 * 9;
    }
    // A continued run may arrive with its limit already used up, so the limit is moved beyond the
    // count. With 50 cycles done, a limit of 50 and 5 extra cycles it becomes 65. A limit of 1 or
    // less is left as it is.
    int maxCycles = request.maxCycles;
    if (*cycleCount > 1 && maxCycles > 1 && maxCycles <= *cycleCount)
        maxCycles = request.extraCycles + 10 + *cycleCount;

    const int method = mol.options.pcgMethod;
    if (method == 0 || (method >= 100 && method <= 199)) {
        minStatus = minimise(mol, ff, coords, gradient, nr, maxCycles, cycleCount, result.energy, &energyFailed);
    } else {
        // Reported as not built: the minimisation never ran, so running out of cycles would mislead. The run
        // set-up check refuses such a method before a job starts; this is for callers that skip it.
        printMsg("New PCG alogrithms not yet implemented\n");
        stored = kFfSetupNotBuilt;
    }

    double norm = 0.0;
    if (energyFailed) {
        // The energy of the run is incomplete: no final energy, no report built on it.
        stored = minStatus;
    } else if (stored == 0) {
        // Must come before the final evaluation, which overwrites the gradient. The norm therefore
        // describes the end of the minimisation with its constraints still in force.
        if (request.wantGradientNorm) result.gradientNorm = norm = weightedGradientNorm(ff, gradient);
        if (printLevel >= 6 && !(mol.flags & kMmSecond)) {
            printMsg("\n Sparse Hessian:\n");
            zq::energy::printHessianBlockDiagonals(ff.pcgScalarRowStart, ff.pcgScalarColumn,
                                                   ff.pcgScalarValues, &ff);
        }
        if (printBits && printLevel > 2) printCalculationSummary(ff, n);
        // After these two failures the final energy is skipped, and minStatus is still returned at
        // the end. Running out of cycles or an uncertain minimum does not prevent it.
        if (minStatus != kFfSetupNoMemory && minStatus != kFfSetupTypingFailed) {
            if ((mol.flags & kMmFrozenAtoms) && (mol.flags & kMmTrackNbFrozenE))
                printFrozenReport(mol, ff, printLevel);
            // Builder runs go without a final energy unless their procedure is the thaw, and so do
            // dynamics runs and runs that do not optimise.
            const bool finalEnergy =
                (!(mol.flags & kMmForBuilder) || (mol.flags & kMmOptProcedureMask) == kMmOptThaw) &&
                optimising(mol.flags) && !(mol.flags2 & kMm2Dynamics);
            const int finalStatus =
                finalEnergy ? evaluateFinalEnergy(mol, ff, coords, gradient, nCons, nr, printLevel, *cycleCount,
                                                  result.energy)
                            : zq::energy::kCalcOk;
            // The order matters: a failed final evaluation replaces the minimiser's status,
            // because the energy is then not the one the run promised.
            if (minStatus != 0) stored = minStatus;
            if (finalStatus != zq::energy::kCalcOk) stored = finalStatus;
            const bool symmetric = !(mol.flags & kMmNoSymmetry) && mol.pointGroupOrder > 1;
            // Raised only when the minimisation did not end well in a symmetric, constrained run
            // and a norm above 0.1 remains. Without a request for the norm it stays 0 and the test
            // cannot succeed.
            if (minStatus != 0 && symmetric && (mol.flags & kMmApplyConstraints) &&
                request.wantGradientNorm && norm > 0.1 && ff.nSymOps > 1) {
                result.resultFlags |= kFfResultSymmetryBroken;
                if (printLevel > 0)
                    printMsg("\n Warning: Molecule has %s symmetry, but the gradient does not.\n",
                             mol.pointGroup);
            }
        }
    }

    // Reached after a failed or skipped minimisation too, because the common part may already have
    // reduced the coordinates and the caller must get full ones back.
    endStep(mol, ff, coords, gradient);
    return answer(stored != 0 ? stored : minStatus);
}

// Pointer-based entry to setUpForceField(): inputs are read through optional pointers, and outputs
// are written only where the caller gave a place and the run produced a value.
int setupMmForceField(MmMolecule* mol, double* coords, double* gradient, int* nConstraints, int* maxCycles,
                      void* /*unused6*/, void* /*unused7*/, int* reportControl, void* /*unused9*/,
                      int* extraCycles, int* cycleCount, double* energy, double* gradientNorm,
                      int* totalCharge, int* status, int* resultFlags) {
    zq::driver::FfSetupResult result;
    if (!mol) {
        // A missing molecule is answered with the same status as missing coordinates, and no
        // set-up is attempted.
        result.status = kFfSetupTypingFailed;
    } else {
        zq::driver::FfSetupRequest request;
        request.coords = coords;
        request.gradient = gradient;
        // Missing counts and limits are taken as 0.
        request.nConstraints = nConstraints ? *nConstraints : 0;
        request.maxCycles = maxCycles ? *maxCycles : 0;
        if (reportControl) request.reportControl = *reportControl;
        request.extraCycles = extraCycles ? *extraCycles : 0;
        // Passed on as a pointer, so the caller's own counter supplies the starting count and
        // receives the progress.
        request.cycleCount = cycleCount;
        request.wantGradientNorm = gradientNorm != nullptr;
        result = zq::driver::setUpForceField(*mol, request);
    }
    // An output without a value leaves the caller's variable as it was, so the status must be
    // checked before these numbers are used.
    if (energy && result.energy) *energy = *result.energy;
    if (gradientNorm && result.gradientNorm) *gradientNorm = *result.gradientNorm;
    if (totalCharge && result.totalCharge) *totalCharge = *result.totalCharge;
    // Added to the bits already there, so the caller has to clear the variable before the first
    // call.
    if (resultFlags) *resultFlags |= result.resultFlags;
    if (status) *status = result.status;
    return result.status;
}

}  // namespace zq::driver
