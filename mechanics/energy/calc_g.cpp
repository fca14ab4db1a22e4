// The energy and gradient dispatcher: runs every term family of a record in a fixed order and assembles the
// energy components, the gradient over the reduced coordinates and the sparse Hessian.
#include "mechanics/energy/calc_g.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/solvation.h"
#include "mechanics/energy/walls.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/nonbonded/nb_pairs.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::FfTyping;
using zq::molecule::mmPrintLevel;

namespace zq::energy {

namespace {

// molFlags and molFlags2 bits the dispatcher reads.
// A charge smoothing start at or above this means the cell-multipole method is off.
constexpr double kNoSmoothingStart = 2e16;
// Passed to calcNbClassPairs as its scale when kMm2SecondPairSet is set; the energies that come
// back are added to the torsion component.
constexpr double kClassPairFactor = 0.75;  // scale of the class pairs in the grouped mode

// Gradient buffers of gradParts.
enum : int {
    // Indices into ff.gradParts. The gap from 3 to 5 belongs to the nonbonded methods, which fill
    // those buffers themselves; assembleGradient sums the whole array, so a stale buffer of any
    // index would leak into the gradient.
    kBufBonded = 0,
    kBufTorsion = 1,
    kBufGrouped = 2,
    // Takes the stretches when the own-stretch flag is set, and the constraints and pins in either
    // case.
    kBufOwnStretch = 6,
    kBufSolvation = 7,
    kBufWalls = 8,
};

// In the order of ff.reclassedPairs. The first two rows are the moves into and out of the touching
// class, which reportReclassified also reports as kCalcClassesChanged.
const char* const kReclassLabels[kFfReclassSets] = {"touch->near : ", "near ->touch: ", "near ->mid  : ",
                                                    "mid  ->near : ", "mid  ->far  : ", "far  ->mid  : "};

bool mmffFamily(int code) {
    return ffFamily(code).typing == FfTyping::kMmff;
}
bool amberCode(int code) {
    return ffFamily(code).typing == FfTyping::kAmber;
}
bool harmonicAngleCode(int code) {
    return ffFamily(code).harmonicAngles;
}

// Terms of a list that its arrays can hold: the records behind offset, width values each.
template <typename T>
int fit(int count, const std::vector<T>& v, size_t width, size_t offset = 0) {
    // Past this test v.size() / width is at least offset, so the unsigned subtraction below cannot
    // wrap.
    if (count <= 0 || v.size() <= offset * width) return 0;
    // Whole records only: 10 values of width 4 behind offset 1 give 10 / 4 - 1 = 1 record, and the
    // 2 left-over values are ignored.
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(count), v.size() / width - offset));
}

// Pointer to element offset, or null when the vector ends at or before it. An absent table or an
// empty tail of a shared list thus reaches a kernel as null, together with a count that fit has
// cut to 0.
template <typename T, typename A>
const T* at(const std::vector<T, A>& v, size_t offset) {
    return v.size() > offset ? v.data() + offset : nullptr;
}
template <typename T, typename A>
T* at(std::vector<T, A>& v, size_t offset) {
    return v.size() > offset ? v.data() + offset : nullptr;
}

// Sizes the per-evaluation arrays the set-up normally allocates, so a record built by hand evaluates.
void ensureWorkArrays(MmForceField& ff) {
    // Arrays only grow here, and the values already in them are kept, because the method-owned
    // gradient buffers can be reused from one call to the next.
    const size_t n3 = 3 * static_cast<size_t>(std::max(ff.nAtoms, 0));
    for (auto& part : ff.gradParts) {
        if (part.size() < n3) part.resize(n3, 0.0);
    }
    if (ff.fullCoords.size() < n3) ff.fullCoords.resize(n3, 0.0);
    // termGeom holds two values per stretch-like term in the order of the bond arrays: MMFF bonds,
    // harmonic bonds, then constraint bonds. The walkers get pointers offset by 2 * (terms before
    // theirs), so all three lists must be counted.
    const size_t bonds = static_cast<size_t>(std::max(ff.nBondTerms, 0)) +
                         static_cast<size_t>(std::max(ff.nHarmBondTerms, 0)) +
                         static_cast<size_t>(std::max(ff.nConsBondTerms, 0));
    if (ff.termGeom.size() < 2 * bonds) ff.termGeom.resize(2 * bonds, 0.0);
}

void clearBuffer(MmForceField& ff, int m) {
    std::fill(ff.gradParts[m].begin(), ff.gradParts[m].end(), 0.0);
}

// Reports only: calcG carries on with the evaluation after the message.
void printMm4Mode(int code) {
    if (ffFamily(code).typing == FfTyping::kMm4External)
        printMsg("Unexpected FF_MM4_mode %x in calcG\n", code);
    else if (code == 130 || code == 138)
        printMsg("Unimplmented FF_MM4_mode %x in calcEG\n", code);
    else
        printMsg("Bad FF_MM4_mode %x in calcG\n", code);
}

// What one call evaluates, decoded from the flags word and the record.
struct Request {
    // The raw word is kept because the skip and resort bits are tested later, and the nonbonded
    // methods receive it unchanged.
    int flags = 0;
    // 0 asks for energy, 1 adds the gradient, 2 the Hessian store, and 3 the assembly into the
    // caller's scalar arrays.
    int level = 0;
    // Part selector of the nonbonded methods; 0 switches off both them and the torsions.
    int selector = 0;
    int gradFlag = 0;
    int hessFlag = 0;
    int angleHess = 0;    // angle kernels: pattern level 2 and above
    int torsionHess = 0;  // torsion and out-of-plane kernels: pattern level 3 and above
    bool assemble = false;
    bool reclassify = false;
    bool ownStretch = false;
};

Request decode(int flags, const MmForceField& ff) {
    Request r;
    r.flags = flags;
    r.level = flags & kCalcLevelMask;
    // An explicit selector wins and is read from bits 12 to 15, so 0x3000 reads as 3. Without one,
    // the no-selector bits give 0 and a plain call gives 5.
    if (flags & kCalcSelectorMask)
        r.selector = (flags >> 12) & 15;
    else
        r.selector = (flags & kCalcNoSelectorMask) ? 0 : 5;
    r.gradFlag = r.level >= 1;
    // A level of 2 is a request, not a guarantee: without a usable store the call quietly falls
    // back to energy and gradient.
    r.hessFlag = r.level >= 2 && ff.pcgPairCount >= 0 && hasHessianStore(ff);
    r.assemble = r.level >= 3;
    r.reclassify = (flags & kCalcReclassify) != 0;
    r.ownStretch = (flags & kCalcOwnStretchBuffer) != 0;
    // The grouped mode has no Hessian and no class moves. Selector 4 is forced so that it is never
    // 0, which would make torsionTerms skip its list.
    if (ff.molFlags2 & kMm2SecondPairSet) {
        r.selector = 4;
        r.hessFlag = 0;
        r.assemble = false;
        r.reclassify = false;
    }
    // Derived after the override above, so that clearing hessFlag also turns off the angle and
    // torsion Hessians. Below the needed pattern level the whole term Hessian is left out, as the
    // sparse store has no room for its outer pairs.
    r.angleHess = r.hessFlag && ff.pcgPatternLevel >= 2;
    r.torsionHess = r.hessFlag && ff.pcgPatternLevel >= 3;
    return r;
}

void clearHessianStore(MmForceField& ff, int code) {
    // The store takes 9 values per atom pair and 6 per atom, a symmetric 3 x 3 diagonal block.
    // With 100 atoms and 400 pairs that is 3600 + 600 = 4200 values; the minimum keeps the fill
    // inside a shorter vector.
    const size_t pairs = static_cast<size_t>(std::max(ff.pcgPairCount, 0));
    const size_t values = std::min(ff.pcgValues.size(), 9 * pairs + 6 * static_cast<size_t>(ff.nAtoms));
    // The first Hessian of a new store meets its pages here.
    zq::molecule::populateFreshPages(ff.pcgValues.data(), values * sizeof(double));
    std::fill(ff.pcgValues.begin(), ff.pcgValues.begin() + static_cast<std::ptrdiff_t>(values), 0.0);
    if (ffFamily(code).polarStores) {
        // Polar families keep a second store with 12 values per pair, which has to be zeroed along
        // with the main one because terms accumulate into it.
        const size_t pol = std::min(ff.polHess.size(), 12 * pairs);
        zq::molecule::populateFreshPages(ff.polHess.data(), pol * sizeof(double));
        std::fill(ff.polHess.begin(), ff.polHess.begin() + static_cast<std::ptrdiff_t>(pol), 0.0);
    }
}

// Must run before angleTerms: in the default mode it clears the bonded buffer that the angle terms
// then add to. The clearing happens even in an energy-only call, so such a call wipes the last
// bonded gradient.
void stretchTerms(MmForceField& ff, const double* x, const Request& r) {
    const int buf = r.ownStretch ? kBufOwnStretch : kBufBonded;
    clearBuffer(ff, buf);
    double* g = ff.gradParts[buf].data();
    // Harmonic bonds follow the MMFF bonds in the same arrays, so nb is both the MMFF count and
    // the record offset of the harmonic list.
    const int nb = fit(ff.nBondTerms, ff.bondAtoms, 2);
    const int nh =
        std::min(fit(ff.nHarmBondTerms, ff.bondAtoms, 2, nb), fit(ff.nHarmBondTerms, ff.bondK, 1, nb));
    double e[3] = {};
    calcMmffStretch(std::min({nb, fit(nb, ff.bondK, 1), fit(nb, ff.bondR0, 1)}), x, ff.bondAtoms.data(),
                    ff.bondR0.data(), ff.bondK.data(), r.gradFlag, r.hessFlag, ff.termGeom.data(), &e[0], g,
                    &ff);
    calcHarmonicStretch(std::min(nh, fit(nh, ff.bondR0, 1, nb)), x, at(ff.bondAtoms, 2 * nb),
                        at(ff.bondR0, nb), at(ff.bondK, nb), r.gradFlag, r.hessFlag, at(ff.termGeom, 2 * nb),
                        &e[1], g, &ff);
    // Springs that tie ligand points to their members; their energy is booked under stretch.
    const int points = std::min(fit(ff.nCentroidGroups, ff.centroidK, 1),
                                fit(ff.nCentroidGroups, ff.centroidGroups, kFfCentroidWidth));
    calcLigandPointRestraint(points, x, ff.centroidK.data(), ff.centroidGroups.data(), r.gradFlag, r.hessFlag,
                             &e[2], g, &ff);
    ff.energy[kEStretch] = e[0] + e[1] + e[2];
}

// Adds bends, stretch-bends and out-of-planes to the bonded buffer. The three energy components
// are overwritten, never accumulated from an earlier call.
void angleTerms(MmForceField& ff, const double* x, const Request& r, int code) {
    double* g = ff.gradParts[kBufBonded].data();
    if (r.flags & kCalcSkipAngles) {
        // Skipped terms contribute nothing rather than their last values; without 0x0100 the stretch step
        // has already cleared the buffer.
        ff.energy[kEBend] = ff.energy[kEStretchBend] = ff.energy[kEOop] = 0.0;
        // With stretches in their own buffer nobody has cleared this one yet, and assembleGradient
        // would otherwise add the angle forces of the previous call.
        if (r.gradFlag && r.ownStretch) clearBuffer(ff, kBufBonded);
        return;
    }
    // Clearing without this condition would erase the stretch gradient that stretchTerms has just
    // written here.
    if (r.ownStretch) clearBuffer(ff, kBufBonded);
    double bend = 0.0, stretchBend = 0.0, harm = 0.0, cosine = 0.0, oop = 0.0;
    const int slots = fit(ff.nAngleSlots, ff.angleAtoms, 5);
    // Ordinary and linear bends share one slot table, so the parameters must cover every slot. If
    // they cover fewer, both lists are skipped rather than cut short.
    if ((ff.nAngleTerms || ff.nLinAngleTerms) && fit(slots, ff.angleParams, 4) == slots) {
        calcMmffBend(std::min(ff.nAngleTerms, slots), std::min(ff.nLinAngleTerms, slots), slots, x,
                     ff.angleAtoms.data(), ff.angleParams.data(), ff.bondR0.data(), r.gradFlag, r.angleHess,
                     &bend, &stretchBend, g, &ff);
    }
    calcHarmonicBend(std::min(fit(ff.nHarmAngleTerms, ff.harmAngleAtoms, 5),
                              fit(ff.nHarmAngleTerms, ff.harmAngleParams, 2)),
                     x, ff.harmAngleAtoms.data(), ff.harmAngleParams.data(), r.gradFlag, r.angleHess, &harm,
                     g, &ff);
    // The centroid table goes along because an end of a cosine bend may be a ligand point, whose
    // derivatives are spread over its members.
    calcCosineBend(std::min(fit(ff.nAngleB, ff.angleBAtoms, 5), fit(ff.nAngleB, ff.angleBParams, 5)), x,
                   ff.angleBAtoms.data(), ff.angleBParams.data(), at(ff.centroidGroups, 0), r.gradFlag,
                   r.angleHess, &cosine, g, &ff);
    ff.energy[kEBend] = bend + harm + cosine;
    ff.energy[kEStretchBend] = stretchBend;

    // One atom list serves three out-of-plane forms; the family's typing picks the kernel and with
    // it the parameter array. As four-atom terms they follow torsionHess, not angleHess.
    const int nOop = fit(ff.nOopTerms, ff.oopAtoms, 8);
    if (mmffFamily(code)) {
        calcMmffOop(std::min(nOop, fit(nOop, ff.oopParams, 1)), x, ff.oopAtoms.data(), ff.oopParams.data(),
                    r.gradFlag, r.torsionHess, &oop, g, &ff);
    } else if (amberCode(code)) {
        // calcFourierTorsion starts its sum at half of torsionBase, and the proper torsions do the
        // same. An Amber record therefore gets the full base across two components: a base of 4
        // puts 2 in kEOop and 2 in kETorsion.
        calcFourierTorsion(std::min(nOop, fit(nOop, ff.oopParamsFourier, 4)), x, ff.oopAtoms.data(),
                           ff.oopParamsFourier.data(), ff.torsionBase, r.gradFlag, r.torsionHess, &oop, g,
                           &ff);
    } else {
        calcPlaneDistanceOop(std::min(nOop, fit(nOop, ff.oopParams, 1)), x, ff.oopAtoms.data(),
                             ff.oopParams.data(), r.gradFlag, r.torsionHess, &oop, g, &ff);
    }
    ff.energy[kEOop] = oop;
}

// Has to precede the nonbonded step, since the grouped mode adds its class pairs to both the
// torsion energy and the torsion buffer set here.
void torsionTerms(MmForceField& ff, const double* x, const Request& r) {
    if (r.selector == 0 || (r.flags & kCalcSkipTorsions)) {
        ff.energy[kETorsion] = 0.0;
        // The total and the gradient are summed over all components and buffers, so a skipped
        // torsion list must leave zeros in both.
        if (r.gradFlag) clearBuffer(ff, kBufTorsion);
        return;
    }
    clearBuffer(ff, kBufTorsion);
    const int nt = std::min(fit(ff.nTorsionTerms, ff.torsionAtoms, 8), fit(ff.nTorsionTerms, ff.torsionV, 4));
    calcFourierTorsion(nt, x, ff.torsionAtoms.data(), ff.torsionV.data(), ff.torsionBase, r.gradFlag,
                       r.torsionHess, &ff.energy[kETorsion], ff.gradParts[kBufTorsion].data(), &ff);
}

// kCalcOk, or the neighbour list's status when it could not be rebuilt.
int groupedNonbonded(MmForceField& ff, MmMolecule* mol, const double* x, const Request& r, int code) {
    // The kernel gets a valid address even when the record has no molecule; the value is then
    // dropped.
    double dummyVirial = 0.0;
    double* virial = mol ? &mol->virial : &dummyVirial;
    double e1 = 0.0, e2 = 0.0;
    // The 1-4 pairs lie within a molecule: Σ x·g of their buffer is their virial (boxScalingVirial).
    double classVirial = 0.0;
    // Class-pair forces go into the torsion buffer on top of the torsion gradient, so it must not
    // be cleared between the two. The two zeros after gradFlag fit a mode that runs without a
    // Hessian.
    nonbonded::calcNbClassPairs(ff.pairSets, x, kClassPairFactor, at(ff.atomCharge, 0), at(ff.vdwClass, 0),
                                at(ff.vdwRTable, 0), at(ff.vdwEpsTable, 0), r.gradFlag, 0, 0, &e1, &e2,
                                ff.gradParts[kBufTorsion].data(), nullptr, at(ff.hessMidDiag, 0),
                                &classVirial, &ff);
    ff.energy[kETorsion] += e1 + e2;
    // Cleared before the early return below, so that the switched-off case contributes no old
    // forces.
    clearBuffer(ff, kBufGrouped);
    if (mol && mol->nbSwitchIn == 1) {
        ff.energy[kENb1] = ff.energy[kENb2] = 0.0;
        return kCalcOk;
    }
    // The neighbour list lives in the work arrays of the touching class set.
    const zq::molecule::AtomPairSet& list = ff.pairSets[1];
    const double* groupCoords = mol ? at(mol->periodic.groupCentres, 0) : nullptr;
    double* g = ff.gradParts[kBufGrouped].data();
    e1 = e2 = 0.0;
    int status = kCalcOk;
    // The Sybyl form takes neither a per-atom energy array nor a virial, and it returns no status,
    // so this branch ends with kCalcOk.
    if (code == kFfSybyl) {
        nonbonded::calcNbPeriodicSybyl(x, groupCoords, 1.0, at(ff.atomCharge, 0), at(ff.vdwClass, 0),
                                       at(ff.vdwRTable, 0), at(ff.vdwEpsTable, 0), r.gradFlag,
                                       at(list.nbIndex, 0), at(list.nbPairData, 0), &e1, &e2, g, &ff);
    } else {
        double* atomEnergy = mol ? at(mol->atomEnergy, 0) : nullptr;
        // The molecule's virial is handed in directly. This is why boxScalingVirial leaves the
        // grouped buffer out in this mode: counting x·g as well would take the same pairs twice.
        status = nonbonded::calcNbPeriodic(x, groupCoords, 1.0, at(ff.atomCharge, 0), at(ff.vdwClass, 0),
                                           at(ff.vdwRTable, 0), at(ff.vdwEpsTable, 0), r.gradFlag,
                                           at(list.nbIndex, 0), at(list.nbPairData, 0), &e1, &e2, g, atomEnergy,
                                           nullptr, virial, &ff);
    }
    // Stored whatever the status is; a caller has to test calcG's return value before using the
    // energies.
    ff.energy[kENb1] = e1;
    ff.energy[kENb2] = e2;
    return status;
}

// kCalcOk, or the status of a method that could not evaluate.
int nonbonded(MmForceField& ff, MmMolecule* mol, const double* x, const Request& r, int code,
              bool cellMultipole) {
    // The grouped mode replaces the methods entirely, so the reclassification lists and the
    // selector are not consulted.
    if (ff.molFlags2 & kMm2SecondPairSet) return groupedNonbonded(ff, mol, x, r, code);
    // The lists of moved pairs are emptied before a method runs, and before the selector test, so
    // that reportReclassified cannot report or apply moves from an earlier call.
    if (r.reclassify) {
        for (auto& set : ff.reclassedPairs) {
            set.count = 0;
            zq::molecule::markAtomPairSetChanged(set);
        }
    }
    // With a selector of 0 the methods' components and buffers 3 to 5 stay as they are: the methods own
    // them, and multi-step dynamics reuses them between their refreshes.
    if (r.selector == 0) return kCalcOk;
    double* hess = at(ff.pcgValues, 0);
    const int reclassify = r.reclassify ? 1 : 0;
    // Three-way choice: no method bits means direct pairs; with method bits set, a smoothing start
    // below kNoSmoothingStart picks the cell multipoles, and otherwise the octree runs.
    if (ff.molFlags2 & kFfNbMethodMask) {
        if (cellMultipole)
            return nonbonded::calcNbCellMultipole(ff.nAtoms, reclassify, r.gradFlag, r.hessFlag, x, hess,
                                                  r.flags, r.selector, &ff);
        else
            return nonbonded::calcNbOctTree(ff.nAtoms, reclassify, r.gradFlag, r.hessFlag, x, hess, r.flags,
                                            r.selector, &ff);
    } else {
        // The direct pair method receives the default selector 5 as 4; other values pass through
        // unchanged.
        const int selector = r.selector == 5 ? 4 : r.selector;
        return nonbonded::calcNbPairs(ff.nAtoms, reclassify, r.gradFlag, r.hessFlag, x, hess, r.flags,
                                      selector, &ff);
    }
}

void constraintTerms(MmForceField& ff, MmMolecule* mol, const double* x, const Request& r, int code) {
    // The pin count is bounded by both arrays, with 8 table values per pin, so a short table drops
    // the last pins instead of being overrun.
    const int pinned = mol ? std::min({mol->nPinned, static_cast<int>(mol->pinnedAtoms.size()),
                                       static_cast<int>(mol->pinnedData.size() / 8)})
                           : 0;
    const bool any =
        ff.nConsBondTerms > 0 || ff.nConsAngleTerms > 0 || ff.nConsTorsionTerms > 0 || pinned > 0;
    // Under SHAKE the held bonds are the dynamics' own; a profile's driven coordinates (nDynCons) are ordinary
    // constraints and must act.
    if ((mol && mol->dynamics.shakeCount > 0) || !any) {
        // No buffer is cleared here: calcG has already zeroed buffer 6, and by now it may hold
        // this call's own-buffer stretches.
        ff.energy[kEConstraints] = 0.0;
        return;
    }
    // Constraint forces are added to what the buffer holds, kept apart from the bonded forces
    // unless the own-stretch flag puts the stretches here too.
    double* g = ff.gradParts[kBufOwnStretch].data();
    double e[4] = {};
    // Constraint bonds sit behind both bond lists. With 10 MMFF and 3 harmonic bonds the first is
    // record 13, so its atoms and its termGeom values both start at index 26.
    const size_t front = static_cast<size_t>(std::max(ff.nBondTerms, 0) + std::max(ff.nHarmBondTerms, 0));
    const int nc =
        std::min({fit(ff.nConsBondTerms, ff.bondAtoms, 2, front), fit(ff.nConsBondTerms, ff.bondK, 1, front),
                  fit(ff.nConsBondTerms, ff.bondR0, 1, front)});
    calcHarmonicStretch(nc, x, at(ff.bondAtoms, 2 * front), at(ff.bondR0, front), at(ff.bondK, front),
                        r.gradFlag, r.hessFlag, at(ff.termGeom, 2 * front), &e[0], g, &ff);
    // Constraint angles share the array of the family's own angle form: behind the harmonic bends
    // for harmonic families, and from angleBConsStart in the cosine list for the others. The two
    // layouts differ in parameter width, 2 against 5.
    if (harmonicAngleCode(code)) {
        const size_t first = static_cast<size_t>(std::max(ff.nHarmAngleTerms, 0));
        const int na = std::min(fit(ff.nConsAngleTerms, ff.harmAngleAtoms, 5, first),
                                fit(ff.nConsAngleTerms, ff.harmAngleParams, 2, first));
        calcHarmonicBend(na, x, at(ff.harmAngleAtoms, 5 * first), at(ff.harmAngleParams, 2 * first),
                         r.gradFlag, r.angleHess, &e[1], g, &ff);
    } else {
        const size_t first = static_cast<size_t>(std::max(ff.angleBConsStart, 0));
        const int na = std::min(fit(ff.nConsAngleTerms, ff.angleBAtoms, 5, first),
                                fit(ff.nConsAngleTerms, ff.angleBParams, 5, first));
        calcCosineBend(na, x, at(ff.angleBAtoms, 5 * first), at(ff.angleBParams, 5 * first),
                       at(ff.centroidGroups, 0), r.gradFlag, r.angleHess, &e[1], g, &ff);
    }
    // Dihedral restraints have a list of their own, so no offset is needed.
    const int nd = std::min(fit(ff.nConsTorsionTerms, ff.consTorsionAtoms, 8),
                            fit(ff.nConsTorsionTerms, ff.consTorsionParams, 4));
    calcDihedralRestraint(nd, x, ff.consTorsionAtoms.data(), ff.consTorsionParams.data(), r.gradFlag,
                          r.torsionHess, &e[2], g, &ff);
    if (pinned > 0)
        calcPinnedAtomRestraint(pinned, mol->pinnedAtoms.data(), mol->pinnedData.data(), x, r.gradFlag,
                                r.hessFlag, &e[3], g, &ff);
    ff.energy[kEConstraints] = e[0] + e[1] + e[2] + e[3];
}

// Energy and buffer are reset before any early return, so a record without walls or field
// contributes zero.
void wallAndFieldTerms(MmForceField& ff, MmMolecule* mol, const double* x, const Request& r) {
    ff.energy[kEWalls] = 0.0;
    if (r.gradFlag) clearBuffer(ff, kBufWalls);
    const bool walls = (ff.molFlags2 & kMm2BoxMask) == kMm2SoftWall;
    const bool field = (ff.molFlags2 & kMm2ExternalField) != 0;
    if (!mol || (!walls && !field)) return;
    const size_t n = static_cast<size_t>(ff.nAtoms);
    const int n3 = 3 * ff.nAtoms;
    double* g = r.gradFlag ? ff.gradParts[kBufWalls].data() : nullptr;
    // Per-atom energies are optional: an array too short for all atoms is passed as null.
    double* atomEnergy = mol->atomEnergy.size() >= n ? mol->atomEnergy.data() : nullptr;
    const size_t classes = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    // The radius table is square, classes by classes; 20 classes need 400 entries.
    if (walls && ff.vdwClass.size() >= n && ff.vdwRTable.size() >= classes * classes) {
        WallSettings ws;
        ws.offset = mol->options.wallSigma;
        ws.strength = mol->options.wallEpsilon;
        ws.box[0] = mol->boxX;
        ws.box[1] = mol->boxY;
        ws.box[2] = mol->boxZ;
        ws.wallType = mol->wallType;
        ws.cylinderRadius = mol->wallCylinderRadius;
        for (int k = 0; k < 3; ++k) ws.innerOffset[k] = mol->wallInnerOffset[k];
        // Atom classes index the radius table inside calcBoxWalls. A single class out of range
        // switches the walls off for the whole system, because the kernel takes all atoms at once.
        bool classesValid = true;
        for (size_t i = 0; i < n; ++i)
            classesValid =
                classesValid && ff.vdwClass[i] >= 0 && static_cast<size_t>(ff.vdwClass[i]) < classes;
        if (classesValid) {
            ff.energy[kEWalls] = calcBoxWalls(x, g, n3, ws, ff.vdwClass.data(), ff.vdwRTable.data(),
                                              ff.nVdwClasses, &mol->wallVirial, atomEnergy);
            // Wall virial is kept separately and also taken off the total. boxScalingVirial skips
            // the wall buffer, so the wall and field share enters through mol->virial alone.
            mol->virial -= mol->wallVirial;
        }
    }
    if (field) {
        const int kind = mol->options.externalField;
        const double strength = mol->options.fieldStrength;
        // Kind 1 acts on masses, every other kind on charges; if the array it needs is too short
        // the field adds nothing.
        const bool have = kind == 1 ? mol->atomMasses.size() >= n : ff.atomCharge.size() >= n;
        if (have) {
            const double e = calcExternalField(x, g, n3, strength, kind, mol->boxZ, at(mol->atomMasses, 0),
                                               at(ff.atomCharge, 0), atomEnergy);
            // Added, not assigned, since the walls may already have put their energy in this
            // component.
            ff.energy[kEWalls] += e;
            mol->virial += e;  // linear in the coordinates and the box height
        }
        if (mmPrintLevel(&ff) > 5) printMsg(" %d External Field = %f\n", kind, strength);
    }
}

void solvationTerms(MmForceField& ff, const double* x, const Request& r) {
    // The masked bits are used unshifted as the method number: 0 is none, 1 the surface-area
    // model, 2 and 3 the two variants of calcSolvationSM50R.
    const int method = static_cast<int>(ff.molFlags2 & kMm2SolventMask);
    ff.energy[kESolvation] = 0.0;
    if (method == 0) {
        if (r.gradFlag) clearBuffer(ff, kBufSolvation);
        return;
    }
    // Done before the table check, so a missing table or an unknown method leaves a zero energy
    // and a zero gradient.
    clearBuffer(ff, kBufSolvation);
    double* g = ff.gradParts[kBufSolvation].data();
    double e = 0.0;
    // Methods 1 to 3 read 10 parameters per atom.
    if (ff.solvAtomParams.size() < 10 * static_cast<size_t>(ff.nAtoms) && (method >= 1 && method <= 3)) {
        // No per-atom table: nothing to evaluate.
    } else if (method == 1) {
        calcSolvationSasaFG(ff.nAtoms, x, ff.solvAtomParams.data(), r.gradFlag, r.hessFlag, &e, g,
                            at(ff.pcgValues, 0), &ff);
    } else if (method == 2 || method == 3) {
        calcSolvationSM50R(ff.nAtoms, x, ff.solvAtomParams.data(), method == 3 ? 1 : 0, r.gradFlag,
                           r.hessFlag, &e, g, at(ff.pcgValues, 0), &ff);
    } else {
        printMsg("Unknown solvent method in calcEG\n");
    }
    ff.energy[kESolvation] = e;
}

// kCalcOk, or the store's status when the pattern could not grow for the moved pairs.
int reportReclassified(MmForceField& ff, int* status) {
    // The count decides everything: with no moved pair the status bits, the store and the pattern
    // stay untouched.
    int total = 0;
    for (const auto& set : ff.reclassedPairs) total += set.count;
    if (total == 0) return kCalcOk;
    if (mmPrintLevel(&ff) > 2) printMsg(" %d atom-pairs have changed classes.\n", total);
    *status |= kCalcPairsMoved;
    // Any move sets kCalcPairsMoved; this stronger bit is kept for pairs crossing the border
    // between touching and near.
    if (ff.reclassedPairs[0].count > 0 || ff.reclassedPairs[1].count > 0) *status |= kCalcClassesChanged;
    if (mmPrintLevel(&ff) > 2) {
        for (int k = 0; k < kFfReclassSets; ++k) {
            const auto& set = ff.reclassedPairs[k];
            printMsg("%s", kReclassLabels[k]);
            printMsg("%3d\n", set.count);
            if (mmPrintLevel(&ff) <= 3) continue;
            // A key packs two atom indices as lo * base + hi. With base 100, key 305 gives atoms 3
            // and 5, printed as 4 and 6. A base of at least 1 avoids a division by zero.
            const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
            for (int p = 0; p < set.count && static_cast<size_t>(p) < set.keys.size(); ++p) {
                const int lo = static_cast<int>(set.keys[p] / base),
                          hi = static_cast<int>(set.keys[p] % base);
                printMsg("   [%3d,%3d]\n", lo + 1, hi + 1);
            }
        }
    }
    // Comes after the printout, which still needs the move lists as the method left them.
    const int moves = applyNbClassMoves(&ff);
    // In dynamics the answer is the pattern's pair count: no store grows there.
    return (ff.molFlags2 & kMm2Dynamics) ? kCalcOk : moves;
}

// kCalcOk, or the status of a pattern that could not follow the moved pairs.
int reclassification(MmForceField& ff, const double* x, const Request& r, bool cellMultipole, int* status) {
    // The cell method keeps its own lists and so bypasses reclassedPairs; the octree and the
    // direct pairs both go through reportReclassified.
    if (cellMultipole) {
        int moved = 0, changed = 0;
        if (r.reclassify) {
            // Groups change cells first, because the class lists are then updated for the new cell
            // membership.
            moved = nonbonded::moveGroupsAmongCells(&ff, x);
            nonbonded::updateNbClassLists(&ff, x, r.hessFlag, &changed);
        } else if (r.selector >= 3 && (r.flags & kCalcResortCells)) {
            // Without a full reclassification, a resort request updates the lists alone, and just
            // for selectors of 3 and above.
            nonbonded::updateNbClassLists(&ff, x, r.hessFlag, &changed);
        }
        // A group that changes cell counts as moved pairs, but only a change in the class lists
        // raises kCalcClassesChanged.
        if (moved || changed) *status |= kCalcPairsMoved;
        if (changed) *status |= kCalcClassesChanged;
    } else if (r.reclassify) {
        return reportReclassified(ff, status);
    }
    return kCalcOk;
}

// Sums the buffers into grad and gathers per-buffer statistics. The buffers must have at least 3 *
// nAtoms values, which ensureWorkArrays has seen to.
void assembleGradient(MmForceField& ff, int count, double* grad) {
    std::fill(ff.gradPartMax, ff.gradPartMax + kFfGradientParts, 0.0);
    std::fill(ff.gradPartSum, ff.gradPartSum + kFfGradientParts, 0.0);
    const int n = ff.nAtoms;
    // Without reduced coordinates grad runs over all atoms and count is not used; the statistics
    // stay at the zeros set above.
    if (ff.nReduced <= 0) {
        if (!grad) return;
        for (size_t c = 0; c < 3 * static_cast<size_t>(n); ++c) {
            double g = 0.0;
            for (const auto& part : ff.gradParts) g += part[c];
            grad[c] = g;
        }
        return;
    }
    // Weighting applies when symmetry is on and some atoms are images of others; otherwise an
    // entry's gradient is its atom's plain sum.
    const bool weighting = !(ff.molFlags & kMmNoSymmetry) && ff.nSymUnique != n && ff.nSymOps > 1;
    const int entries = std::min(std::max(count, 0) / 3, static_cast<int>(ff.coordClass.size() / 3));
    // The buffers and the per-class sums held here for the whole walk (the record's arrays are written once
    // at its end, with the same values).
    const double* parts[kFfGradientParts];
    for (int m = 0; m < kFfGradientParts; ++m) parts[m] = ff.gradParts[m].data();
    double partSum[kFfGradientParts] = {}, partMax[kFfGradientParts] = {};
    for (int e = 0; e < entries; ++e) {
        // coordClass holds three integers per entry, the first being the class and the second the
        // atom.
        const int cls = ff.coordClass[3 * e];
        const int a = ff.coordClass[3 * e + 1];
        if (cls <= 0 || cls == 5) {
            if (a < 0 || a >= n) continue;
            double s[kFfGradientParts] = {};
            for (int axis = 0; axis < 3; ++axis) {
                double g = 0.0;
                for (int m = 0; m < kFfGradientParts; ++m) {
                    const double v = parts[m][3 * static_cast<size_t>(a) + axis];
                    g += v;
                    // Squares are taken before freezing and weighting, so the statistics describe
                    // the raw forces of each buffer.
                    s[m] += v * v;
                }
                if (weighting) {
                    // One bit per axis, 1 for x, 2 for y and 4 for z: a mask of 5 holds x and z
                    // and lets y move.
                    const bool fixed =
                        static_cast<size_t>(e) < ff.frozenAxes.size() && (ff.frozenAxes[e] & (1u << axis));
                    if (fixed)
                        g = 0.0;
                    else if (static_cast<size_t>(e) < ff.symMultiplicity.size())
                        g *= ff.symMultiplicity[e];
                }
                // grad may be null; the statistics are still gathered.
                if (grad) grad[3 * e + axis] = g;
            }
            for (int m = 0; m < kFfGradientParts; ++m) {
                partSum[m] += s[m];
                // The largest squared force on one atom, not its root.
                partMax[m] = std::max(partMax[m], s[m]);
            }
        } else if (cls == 3 || cls == 4) {
            // Classes 3 and 4 get a message and no gradient, while class 9 passes silently; in
            // both cases the entry's grad values are left as they were.
            printMsg("DEBUG: rigid groups not yet implemented in calc of G\n");
        } else if (cls != 9) {
            printMsg("WARNING: unknown atom coordinate class (calcEG)\n");
        }
    }
    std::copy(partSum, partSum + kFfGradientParts, ff.gradPartSum);
    std::copy(partMax, partMax + kFfGradientParts, ff.gradPartMax);
}

}  // namespace

// Evaluates one configuration. The return value carries a failure of the nonbonded step or of the
// pattern, while *status reports moved pairs, so the two have to be tested separately. A null
// record, coords or flags, or no atoms, gives kCalcOk with nothing evaluated.
int calcG(int count, double* coords, double* energy, double* grad, double* scalarValues,
          const int32_t* scalarRowStart, const int32_t* scalarColumn, int* flags, int* status, MmForceField* ff) {
    int localStatus = 0;
    if (!status) status = &localStatus;
    *status = 0;
    if (!ff || !coords || !flags || ff->nAtoms <= 0) return kCalcOk;
    MmMolecule* mol = ff->molecule;
    const int code = mol ? mol->options.forceFieldCode : 0;
    // The smoothing start counts only with a method bit set; without one the direct pairs run.
    const bool cellMultipole = (ff->molFlags2 & kFfNbMethodMask) && ff->nbRanges[6] < kNoSmoothingStart;

    // Zeroed before any term, since the nonbonded, wall and field steps all contribute to these
    // within one call.
    if (mol) mol->virial = mol->wallVirial = 0.0;
    const Request r = decode(*flags, *ff);
    ++ff->nEnergyCalls;
    if (r.gradFlag) ++ff->nGradCalls;
    if (r.hessFlag) ++ff->nHessCalls;
    ensureWorkArrays(*ff);

    const double* x = coords;
    // Kernels work on full coordinates. The expansion can also write ligand-point centroids back
    // into coords, which is why that argument is not const.
    if (ff->nReduced > 0) {
        copyReducedCoords(count, coords, ff->nAtoms, ff->fullCoords.data(), ff);
        x = ff->fullCoords.data();
    }
    // Zeroed once, ahead of all terms, because they accumulate into the same store.
    if (r.hessFlag) clearHessianStore(*ff, code);
    // Buffer 6 holds this call's stretches (0x0100), constraints and pins, or nothing: never an earlier
    // call's values.
    if (r.gradFlag) clearBuffer(*ff, kBufOwnStretch);
    if (ffFamily(code).mm4()) printMm4Mode(code);

    // The order of these steps is part of the contract: stretches clear the buffer the angles add
    // to, torsions clear the one the grouped pairs add to, and constraints add to the buffer
    // zeroed above.
    stretchTerms(*ff, x, r);
    angleTerms(*ff, x, r, code);
    torsionTerms(*ff, x, r);
    const int nbStatus = nonbonded(*ff, mol, x, r, code, cellMultipole);
    constraintTerms(*ff, mol, x, r, code);
    wallAndFieldTerms(*ff, mol, x, r);
    solvationTerms(*ff, x, r);

    double total = 0.0;
    // Every component counts, including nonbonded ones kept from an earlier call when the selector
    // is 0.
    for (int k = kETotal + 1; k < kFfEnergyTerms; ++k) total += ff->energy[k];
    ff->energy[kETotal] = total;
    if (energy) {
        for (int k = kETotal + 1; k < kFfEnergyTerms; ++k) energy[k] = ff->energy[k];
        energy[kETotal] = total;
    }

    // The caller's arrays are filled before reclassification, which can change the pair pattern
    // the stored blocks belong to.
    if (r.assemble && r.hessFlag && scalarValues)
        calcHessianBlocks(scalarRowStart, scalarColumn, scalarValues, ff);
    const int movesStatus = reclassification(*ff, x, r, cellMultipole, status);
    if (r.gradFlag) assembleGradient(*ff, count, grad);
    // A nonbonded failure takes precedence over a pattern failure. The other terms and the
    // gradient have been evaluated by then in either case.
    return nbStatus != kCalcOk ? nbStatus : movesStatus;
}

// Sum of x·g over the buffers plus what the terms booked in mol->virial. Two atoms at 1 and 3 with
// gradients -2 and 2 give -2 + 6 = 4, the distance 2 times the slope 2. x must be the full
// coordinates of the last gradient call.
double boxScalingVirial(const MmForceField& ff, const double* x) {
    const MmMolecule* mol = ff.molecule;
    const size_t n3 = 3 * static_cast<size_t>(std::max(ff.nAtoms, 0));
    double sum = mol ? mol->virial : 0.0;
    for (int p = 0; p < kFfGradientParts; ++p) {
        // These buffers are already represented in mol->virial; outside the grouped mode buffer 2
        // is not skipped.
        if (p == kBufWalls || (p == kBufGrouped && (ff.molFlags2 & kMm2SecondPairSet))) continue;
        if (ff.gradParts[p].size() < n3) continue;
        for (size_t c = 0; c < n3; ++c) sum += x[c] * ff.gradParts[p][c];
    }
    return sum;
}

// Expands reduced coordinates in two passes: atoms with their symmetry images first, then
// ligand-point centroids, which need all member positions in place.
void copyReducedCoords(int r, double* reduced, int nAtoms, double* full, MmForceField* ff) {
    if (!ff || !reduced || !full || r <= 0) return;
    // Rounded up, so a trailing partial entry counts: r = 7 gives 3 entries, and the bound in the
    // copy loop below takes just one coordinate from the last.
    const int entries = std::min((r + 2) / 3, static_cast<int>(ff->coordClass.size() / 3));
    const int ops = std::max(ff->nSymOps, 0);
    for (int e = 0; e < entries; ++e) {
        const int cls = ff->coordClass[3 * e];
        const int a = ff->coordClass[3 * e + 1];
        if (!(cls <= 0 || cls == 9 || cls == 5)) {
            printMsg("DEBUG: rigid groups not yet implmented in calcEG\n");
            continue;
        }
        if (a < 0 || a >= nAtoms) continue;
        for (int c = 0; c < 3 && 3 * e + c < r; ++c) full[3 * a + c] = reduced[3 * e + c];
        // Class 5 marks the atoms that generate symmetry images; the others are finished once
        // copied.
        if (cls != 5) continue;
        const int maskAt = ff->coordClass[3 * e + 2];
        // True when the atom has a frozen axis, as one lying on a symmetry element would; its
        // images then get the rounding treatment below.
        const bool masked = !ff->frozenAxes.empty() && maskAt >= 0 &&
                            static_cast<size_t>(maskAt) < ff->frozenAxes.size() &&
                            (ff->frozenAxes[maskAt] & 7);
        // Starts at 1 because operation 0 stands for the atom itself.
        for (int k = 1; k < ops; ++k) {
            // symImage has one row of ops values per entry: with 4 operations, entry 2 under
            // operation 3 is slot 11.
            const size_t slot = static_cast<size_t>(e) * ops + k;
            if (slot >= ff->symImage.size() || 9 * static_cast<size_t>(k) + 9 > ff->symRotation.size()) break;
            const int b = ff->symImage[slot];
            // An operation that maps the atom onto itself is skipped, so it cannot overwrite its
            // own source coordinates.
            if (b < 0 || b == a || b >= nAtoms) continue;
            const double* rot = &ff->symRotation[9 * static_cast<size_t>(k)];
            for (int row = 0; row < 3; ++row) {
                double v = 0.0;
                // A row-major rotation without a translation, so the symmetry elements must pass
                // through the origin.
                for (int c = 0; c < 3; ++c) v += rot[3 * row + c] * full[3 * a + c];
                // Components below 1e-10 in size become exactly zero, which removes rotation
                // round-off that would push an image off its plane or axis.
                if (masked && v * v < 1e-20) v = 0.0;
                full[3 * b + row] = v;
            }
        }
    }
    // Ligand points that are not held by a spring sit at their members' centroid.
    for (int g = 0; g < ff->nCentroidGroups; ++g) {
        if (static_cast<size_t>(g) >= ff->centroidK.size() ||
            kFfCentroidWidth * static_cast<size_t>(g + 1) > ff->centroidGroups.size())
            break;
        // A non-zero constant means a spring holds the point, which then keeps its own coordinates
        // and is handled by calcLigandPointRestraint.
        if (ff->centroidK[g] != 0.0) continue;
        const int32_t* group = &ff->centroidGroups[kFfCentroidWidth * static_cast<size_t>(g)];
        // A group row holds the point's atom, the member count, then the members; the count is
        // capped at the places the row has.
        const int c = group[0];
        const int m = std::min(group[1], kFfCentroidWidth - 2);
        if (c < 0 || c >= nAtoms || m < 1) continue;
        double mean[3] = {};
        int used = 0;
        for (int k = 0; k < m; ++k) {
            const int member = group[2 + k];
            if (member < 0 || member >= nAtoms) continue;
            for (int d = 0; d < 3; ++d) mean[d] += full[3 * member + d];
            ++used;
        }
        if (used == 0) continue;
        // Divides by the members actually found, so an invalid index does not pull the mean
        // towards the origin.
        for (double& v : mean) v /= used;
        for (int d = 0; d < 3; ++d) full[3 * c + d] = mean[d];
        if (ff->atomCoordClass.size() < 3 * static_cast<size_t>(c) + 3) continue;
        const int cls = ff->atomCoordClass[3 * c];
        const int idx = ff->atomCoordClass[3 * c + 2];
        // The centroid is also written back to the reduced set, keeping the caller's coordinates
        // in step with the full ones. The bound on r protects a shorter reduced array.
        if ((cls == 1 || cls == 2 || cls == 3) && idx >= 0 && 3 * idx + 2 < r)
            for (int d = 0; d < 3; ++d) reduced[3 * idx + d] = mean[d];
    }
}

// The reverse of the atom copy in copyReducedCoords: it reads each entry's own atom and ignores
// the symmetry images. Entries it skips keep their old reduced values.
void gatherClassCoords(const MmForceField* ff, const double* full, double* reduced) {
    if (!ff || !full || !reduced) return;
    for (int p = 0; p + 2 < ff->nCoords; p += 3) {
        const size_t e = static_cast<size_t>(p / 3);
        if (3 * e + 2 >= ff->coordClass.size()) break;
        const int cls = ff->coordClass[3 * e];
        // Class 6 ends the walk, so entries behind it are not gathered whatever their class.
        if (cls == 6) break;
        if (!(cls <= 0 || cls == 5 || cls == 9)) continue;
        const int a = ff->coordClass[3 * e + 1];
        if (a < 0 || a >= ff->nAtoms) continue;
        for (int c = 0; c < 3; ++c) reduced[p + c] = full[3 * a + c];
    }
}

}  // namespace zq::energy
