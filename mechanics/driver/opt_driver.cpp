// The optimisation driver: labels, atom sorting, equivalent terminal atoms, the passes, frequencies and the
// tail that publishes the result.
#include "mechanics/driver/opt_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/driver/final_solvation.h"
#include "mechanics/driver/freq.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/geometry/point_group.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/pharmacophore/mm_pharm_match.h"
#include "runtime/messages.h"

using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::pharmacophore::kNoPharmMatchReason;
using zq::pharmacophore::kPharmTemplateRefused;
using zq::pharmacophore::matchMmPharmacophore;

namespace zq::driver {

namespace {

// Neighbours (0-based) with a positive bond value.
std::vector<int> bondedNeighbours(const MmMolecule* mol, int atom) {
    // The connection table is asked with a 1-based atom number and answers in 1-based numbers,
    // while the bond value lookup takes 0-based ones, hence the shifts by one in both directions.
    std::vector<int> out;
    int count = 0, list[64] = {};
    const int one = atom + 1;
    // A status above 1 gives an empty list, so callers see the atom as unbonded; a status of 1
    // still lets the returned neighbours be used.
    if (zq::molecule::getIcNeighbours(mol->ic.get(), &one, &count, list) > 1) return out;
    // The second bound keeps the reads inside the 64-entry buffer even if the reported count is
    // larger.
    for (int k = 0; k < count && k < 64; ++k)
        if (list[k] > 0 && zq::molecule::getIcBondValue(mol->ic.get(), atom, list[k] - 1) > 0)
            out.push_back(list[k] - 1);
    return out;
}

// The regenerated input of a sorted order; the order is sorted position -> atom.
void printSortedInput(MmMolecule* mol) {
    const int n = mol->nAtoms;
    const std::vector<int32_t>& order = mol->periodic.resortedAtoms;
    const std::vector<int32_t>& position = mol->periodic.atomResortOrder;
    printMsg(" ERROR: Sorting not yet really working!\n");
    printMsg(" Try running with this sorted input file:\n");
    printMsg("++++++ new input file +++++ \n");
    printMsg(" SOPT\n");
    printMsg("   Regenerated input file\n");
    printMsg(" 0 1\n");
    for (int p = 0; p < n; ++p) {
        // p runs over sorted positions and a is the atom that belongs there, so coordinates and
        // element are read in the present numbering but written in the new one.
        const int a = order[static_cast<size_t>(p)];
        const double* x = &mol->coords[3 * static_cast<size_t>(a)];
        printMsg(" %3d %15.9f %15.9f %15.9f\n", mol->atomicNumber[static_cast<size_t>(a)], x[0], x[1], x[2]);
    }
    printMsg("ENDCART\n");
    printMsg("ATOMLABELS\n");
    for (int p = 0; p < n; ++p)
        printMsg("  \"%.*s\" \n", mol->labelWidth, mmAtomLabel(mol, order[static_cast<size_t>(p)]));
    printMsg("ENDATOMLABELS\n");
    printMsg("HESSIAN\n");
    for (int p = 0; p < n; ++p) {
        printMsg(" %4d", 4);
        // Twelve entries go on a row, and the last row is closed even when short: with n = 14 the
        // breaks come after p = 11 and p = 13.
        if (p % 12 == 11 || p == n - 1) printMsg("\n");
    }
    for (int p = 0; p < n; ++p) {
        const int a = order[static_cast<size_t>(p)];
        // Each bond is written once, from its end with the lower sorted position. If atoms at
        // positions 2 and 5 are bonded, the pair appears as "3 6" while p is 2 and is passed over
        // while p is 5.
        std::vector<int> higher;
        for (int b : bondedNeighbours(mol, a))
            if (position[static_cast<size_t>(b)] > p) higher.push_back(position[static_cast<size_t>(b)]);
        std::sort(higher.begin(), higher.end());
        // q is a sorted position, so it goes back through the order map to find the atom whose
        // bond value is wanted.
        for (int q : higher)
            printMsg(" %3d %3d    %2d \n", p + 1, q + 1,
                     zq::molecule::getIcBondValue(mol->ic.get(), a, order[static_cast<size_t>(q)]));
    }
    printMsg("ENDHESSIAN\n");
    printMsg("------ new input file ----- \n");
}

// True when the record keeps no atom maps, or maps every atom to itself.
bool identityAtomMap(const MmMolecule* mol) {
    // A map shorter than the atom count is checked as far as it reaches, and an empty one counts
    // as identity.
    for (int a = 0; a < mol->nAtoms && static_cast<size_t>(a) < mol->atomMap.size(); ++a)
        if (mol->atomMap[static_cast<size_t>(a)] != a) return false;
    return true;
}

// At PRINTLEV above 2, the sorted atoms from the order maps: position, label, number before the sort
// (before: the atom at each position then), united-atom unit and the atom group of that unit, 1-based.
void printSortedAtoms(MmMolecule* mol, const std::vector<int32_t>& before) {
    if (mmPrintLevel(mol) <= 2) return;
    const PeriodicState& maps = mol->periodic;
    printMsg("%3s %6s %4s  %3s  %3s\n", "cnt", "label", "orig", "g", "m");
    const int n =
        std::min<int>(mol->nAtoms, static_cast<int>(std::min(before.size(), maps.unitOfPosition.size())));
    for (int p = 0; p < n; ++p) {
        // An atom without a unit holds a negative index here. The group then becomes -1 too, and
        // the shift to 1-based numbers prints it as 0.
        const int unit = maps.unitOfPosition[static_cast<size_t>(p)];
        const int group = unit >= 0 && static_cast<size_t>(unit) < maps.groupOfUnit.size()
                              ? maps.groupOfUnit[static_cast<size_t>(unit)]
                              : -1;
        const size_t width = static_cast<size_t>(std::max(mol->labelWidth, 0));
        // Labels are fixed-width fields that need not end in a null character, so the copy stops
        // at the width. A label store too short for this position gives an empty label instead of
        // a read past its end.
        const std::string label = mol->atomLabels.size() >= (p + 1) * width
                                      ? std::string(mmAtomLabel(mol, p), strnlen(mmAtomLabel(mol, p), width))
                                      : std::string();
        printMsg("%3d %6s %4d  %3d  %3d\n", p + 1, label.c_str(), before[static_cast<size_t>(p)] + 1,
                 unit + 1, group + 1);
    }
}

// Atom sorting for the far-field and dynamics methods: 0 to go on, 1 refused.
int checkAtomSorting(MmMolecule* mol) {
    // The sort fills the order maps that the rest of this function reads. A result of 0 needs no
    // renumbering, -1 leads to the renumbering below, and other codes go back to the caller
    // unchanged.
    const int sorted = zq::molecule::reorderAtoms(mol, mol->nAtoms);
    if (sorted == 0) {
        printSortedAtoms(mol, mol->periodic.resortedAtoms);
        return 0;
    }
    if (sorted != -1) return sorted;
    printSortedInput(mol);
    // Without the keyword the run ends here, after the regenerated input has been printed for the
    // user to start from.
    if (!(mol->flags2 & kMm2IgnoreWarn)) return kOptRefused;
    printMsg("\n... !!!Warning ignored via 'IGNORE_WARNING' keyword!!!\n");
    printMsg("    !!!Will continue with problems likey to occur  !!!\n\n");
    // The far-field and dynamics methods need each group's atoms together: the atoms are renumbered into
    // the sorted order. The atom maps then lead back to the caller's order (archives, published
    // coordinates), which a map from an earlier move could not.
    if (!identityAtomMap(mol)) {
        printMsg(" Remaping Failed because of prior remapping ");
        return kOptRefused;
    }
    // The next sort replaces the maps.
    const std::vector<int32_t> position = mol->periodic.atomResortOrder;
    // Both maps are copied because they are still needed after the molecule has changed: position
    // (atom to sorted place) drives the renumbering, and before (sorted place to old atom)
    // supplies the "orig" column of the listing.
    const std::vector<int32_t> before = mol->periodic.resortedAtoms;
    const int renumbered = zq::molecule::reorderFF(mol, position.data());
    if (renumbered != 0) {
        printMsg("Problem with reorder %d\n", renumbered);
        return kOptRefused;
    }
    // The second sort checks the renumbering and rebuilds the maps for the new numbers. Here -1 is
    // a failure as well, so the function cannot go round again.
    const int again = zq::molecule::reorderAtoms(mol, mol->nAtoms);
    if (again != 0) {
        printMsg("Serious problem reordering atoms %d\n", again);
        return kOptRefused;
    }
    printSortedAtoms(mol, before);
    return 0;
}

// The higher point group search of a negative symmetry tolerance.
void improveSymmetry(MmMolecule* mol) {
    const int n = mol->nAtoms;
    printMsg("Searching for symmetry.\n");
    // A negative tolerance is the request for this search, and flipping the sign uses the request
    // up: -0.01 becomes 0.01, so a later run on the same molecule does not search again.
    mol->options.symmetryTolerance = -mol->options.symmetryTolerance;
    std::vector<double> a(mol->coords.begin(), mol->coords.begin() + 3 * static_cast<std::ptrdiff_t>(n));
    std::vector<double> b(a.size());
    // Each round starts from the coordinates the previous one produced, so the symmetry can climb
    // in steps, with six rounds as the limit.
    for (int it = 0; it < 6; ++it) {
        char label[8] = {}, newLabel[8] = {};
        int ops = 0, unique = 0, dof = 0, newOps = 0, newUnique = 0, newDof = 0;
        double average = 0.0, maximum = 0.0;
        const int found = zq::geometry::findMolSymmetry(n, mol->atomicNumber.data(), a.data(), label, &ops,
                                                        &unique, &dof, b.data(), newLabel, &newOps,
                                                        &newUnique, &newDof, &average, &maximum);
        if (it == 0) {
            printMsg("                              Symm. Unique          Atoms Moved\n");
            printMsg("                               Ops   atoms  DOF  %-8s %-8s\n", "average", "maximum");
            printMsg("Original Symmetry:        %3s [%2d]   %3d   %3d  %8.6f %8.6f\n", label, ops, unique,
                     dof, 0.0, 0.0);
        }
        // When nothing higher is found, b is not taken over and the molecule keeps the coordinates
        // of the last successful round, or its original ones if there was none.
        if (!found) break;
        printMsg("Symmetry Improvement to : %3s [%2d]   %3d   %3d  %8.6f %8.6f\n", newLabel, newOps,
                 newUnique, newDof, average, maximum);
        a = b;
        std::copy(a.begin(), a.end(), mol->coords.begin());
        // An octahedral, icosahedral or tetrahedral label ends the search at once, after its
        // coordinates have been stored.
        if (std::strncmp(newLabel, "Oh", 2) == 0 || std::strncmp(newLabel, "Ih", 2) == 0 ||
            std::toupper(static_cast<unsigned char>(newLabel[0])) == 'T')
            break;
    }
}

bool wantsAtomTable(const MmMolecule* mol) {
    if (mol->flags & kMmPrintCoords) return true;
    return mmPrintLevel(mol) >= 7;
}

}  // namespace

void findEquivalentTerminalAtoms(const MmMolecule* mol, int atom, int* list, int* count) {
    *count = 0;
    if (!mol || atom < 0 || atom >= mol->nAtoms) return;
    const std::vector<int> own = bondedNeighbours(mol, atom);
    // A terminal atom has exactly one bonded neighbour, and that neighbour is the centre whose
    // other atoms are compared next.
    if (own.size() != 1) return;
    const std::vector<int> around = bondedNeighbours(mol, own[0]);
    int found = 0;
    for (int b : around) {
        if (b == atom ||
            mol->atomicNumber[static_cast<size_t>(b)] != mol->atomicNumber[static_cast<size_t>(atom)])
            continue;
        // A candidate must be the same element and itself terminal. The list may be filled
        // although the count stays 0, so callers must go by the count.
        if (bondedNeighbours(mol, b).size() == 1 && found < 4) list[found++] = b;
    }
    // A four-bonded centre needs at least two partners and a three-bonded one exactly one. A
    // methyl hydrogen gets 2, a hydrogen of a planar CH2 group gets 1, and an ammonia hydrogen,
    // with two partners on a three-bonded centre, gets 0.
    if ((around.size() == 4 && found >= 2) || (around.size() == 3 && found == 1)) *count = found;
}

int optimizeMmMolecule(MmMolecule* mol) {
    if (!mol || mol->nAtoms <= 0) return kMmBadArgument;
    // The minimiser obeys the same soft stop and publishes through the same exchange as the driver.
    struct ServicesGuard {
        // The destructor withdraws the molecule on every way out, including the early returns that
        // bypass the tail.
        explicit ServicesGuard(const MmMolecule* m) { noteMmRunMolecule(m); }
        ~ServicesGuard() { noteMmRunMolecule(nullptr); }
    } services(mol);
    const int n = mol->nAtoms;
    OptRun run;
    run.mol = mol;
    // The result bits of an earlier run are dropped while other bits of the word stay; the tail
    // merges the new bits in under the same mask.
    mol->runStatus &= ~static_cast<uint32_t>(kRunClearedAtEntry);
    mol->lastPassUnfinished = false;
    std::strcpy(mol->pointGroup, "");
    {
        const double zero = 0.0;
        const int step = 0;
        publishMmState(mol->coords.data(), &zero, &zero, &step, mol, mol->forceField.get());
    }
    // Without a force field the option is not consulted and the size-based limit applies, for
    // instance 35 cycles for 10 atoms. An option of zero or less falls back to the same value.
    run.cyclesPerPass = mol->forceField ? mol->options.optCycles : 3 * n + 5;
    if (run.cyclesPerPass <= 0) run.cyclesPerPass = 3 * n + 5;
    const int level = mmPrintLevel(mol);

    if (level != 0 && mol->labelWidth <= 0) {
        try {
            mol->labelWidth = 8;
            // There is room for one label more than there are atoms: three atoms take 4 x 8 = 32
            // characters.
            mol->atomLabels.assign(static_cast<size_t>(n + 1) * 8, '\0');
        } catch (const std::bad_alloc&) {
            printMsg("Not able to make labels\n");
            return kOptNoMemory;
        }
        zq::molecule::makeAtomLabels(mol->atomLabels.data(), 8, n, mol->atomicNumber.data());
    }

    // With alignment asked for and no optimisation, the pharmacophore match is the whole job:
    // sorting, passes, frequencies and final solvation are all bypassed.
    const bool pharmSinglePoint =
        (mol->flags2 & kMm2AlignPharm) && !(mol->flags & kMmOptimise) && mol->options.alignSettings[2] >= 1;
    int status = 0;
    TailEntry tail = TailEntry::Full;
    if (pharmSinglePoint) {
        double score = 0.0;
        const double scale = mol->options.scaleSteps[0];
        const int r = matchMmPharmacophore(mol, scale, &score, 0, mmPrintLevel(mol) - 1, 0);
        if (r == 0) {
            status = kOptOutOfCycles;
            mol->exitReason = kNoPharmMatchReason;
            if (mmPrintLevel(mol) != 0) printMsg("  !!pharmacacaphore matching error [SP] %f\n", scale);
        } else if (r == kPharmTemplateRefused) {
            // The refusal is tested ahead of the general negative case so that it keeps its own
            // status. Other negative results are moved above 1000, for example -3 to 1003, which
            // keeps them apart from the driver's codes.
            status = kOptRefused;
        } else if (r < 0) {
            status = 1000 - r;
        }
        // No energy is evaluated on this path, so a huge value stands in its place and the match
        // score is the result to read.
        mol->energy = 1e38;
        mol->extraResult = mol->pharmMatchScore = score;
    } else {
        // Sorting comes before anything else that depends on atom numbers, because it may renumber
        // the molecule. A refusal returns directly, without the tail.
        if (mol->flags2 & (kMm2Dynamics | kMm2NonbondedMethodMask | kMm2SecondPairSet)) {
            const int sorted = checkAtomSorting(mol);
            if (sorted != 0) return sorted;
        }
        const int nAlt = std::min(mol->nAltConstraints, static_cast<int>(mol->altConstraints.size()));
        for (int c = 0; c < nAlt; ++c) {
            MmConstraint& alt = mol->altConstraints[static_cast<size_t>(c)];
            for (int e = 0; e < 2; ++e)
                findEquivalentTerminalAtoms(mol, alt.atoms[e], alt.equivAtoms[e], &alt.equivCount[e]);
        }
        // The search moves atoms, so it has to be finished before the passes take the coordinates
        // as their start.
        if (mol->options.symmetryTolerance < 0.0) improveSymmetry(mol);
        try {
            // SECOND needs the symmetry work space even when symmetry itself is switched off.
            if (!(mol->flags & kMmNoSymmetry) || (mol->flags & kMmSecond)) {
                mol->symmetryWork.assign(3 * static_cast<size_t>(n), 0.0);
            } else {
                mol->symmetryWork.clear();
            }
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate memory (symmetry)\n");
            return kOptNoMemory;
        }
        try {
            run.gradient.assign(3 * static_cast<size_t>(n), 0.0);
            mol->atomEnergy.assign(static_cast<size_t>(n), 0.0);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate gradient memory for ForceField Calc.\n");
            return kOptNoMemory;
        }

        FreqState freq;
        // The constraint count is read when the function is called, not when it is made, so a
        // change by the frequency code takes effect. It works on a local copy and writes into the
        // driver's own gradient buffer.
        freq.evaluateOnce = [&run]() {
            int nCons = run.mol->nConstraints;
            return setupAndMinimise(run, nCons, 0, 0, 1, run.gradient.data());
        };
        // The loop repeats for a restart request alone. The frequency state lives outside it, so
        // the count of symmetric transition states carries over and can limit the restarts.
        for (;;) {
            status = runOptimisationPasses(run, tail);
            if (tail == TailEntry::Return) return status;
            // A pass loop that did not end normally goes straight to the tail with its own entry
            // kind, without frequencies or the final match.
            if (tail != TailEntry::Normal) break;
            // After a normal end the tail is entered in full unless the frequency step decides
            // otherwise.
            tail = TailEntry::Full;
            if (level != 0) {
                printMsg("\n");
                if (wantsAtomTable(mol) && mol->forceField)
                    zq::molecule::printAtomTable(mol->forceField.get(), mol->coords.data());
            }
            int ending = kFreqContinue;
            const int freqStatus = runMmFrequencies(mol, run.gradient.data(), &freq, &ending);
            if (freq.highTolSymCheck) run.highTolSymCheck = 1;
            if (ending == kFreqRestartPasses) continue;
            if (ending == kFreqReturnNow) return freqStatus;
            if (ending == kFreqTailFull || ending == kFreqTailSkip) {
                status = freqStatus;
                tail = ending == kFreqTailFull ? TailEntry::Full : TailEntry::Skip;
                break;
            }
            // A clean frequency step must not hide a nonzero status left by the passes.
            if (freqStatus != 0) status = freqStatus;
            if (mol->flags2 & kMm2AlignPharm) {
                double score = 0.0;
                const int r = matchMmPharmacophore(mol, mol->options.scaleSteps[5], &score, 0,
                                                   mmPrintLevel(mol) - 1, 1);
                // Zero means that nothing matched. The coordinates and energy of the passes
                // remain, but the run is reported as out of cycles with its own exit reason.
                if (r == 0) {
                    mol->pharmMatchScore = 0.0;
                    if (mmPrintLevel(mol) != 0) printMsg(" !!pharmacaphore matching error in final step\n");
                    status = kOptOutOfCycles;
                    mol->exitReason = kNoPharmMatchReason;
                } else {
                    mol->pharmMatchScore = score;
                    if (r < 0) status = 1000 - r;
                }
            }
            break;
        }
    }

    // Tail.
    const bool solvate =
        !pharmSinglePoint &&
        ((tail == TailEntry::Full && (status == kOptOk || status == kOptOutOfCycles ||
                                      status == kOptEnergyTooHigh || status == kOptUncertain)) ||
         (tail == TailEntry::No2 && (status == kOptEnergyTooHigh || status == kOptUncertain)) ||
         tail == TailEntry::Solvation);
    // A full entry solvates for statuses 0, 2, 13 and 20, a No2 entry for 13 and 20, and a
    // Solvation entry whatever the status. Skip never does.
    if (solvate) {
        int s = status;
        const int r = runFinalSolvation(mol, &s);
        status = s;
        // The return code counts only if the status is still 0, so an earlier problem is not
        // overwritten.
        if (r != 0 && status == 0) status = r;
    }
    if ((run.runStatus & kRunSymmetryBroken) && level != 0)
        printMsg("\n Symmetry broken.  Use the NOSYMTRY or SECOND keyword\n");
    // The status shares the word with the flag bits above it: status 2 on a failed run gives
    // 0x10002.
    run.runStatus |= static_cast<uint32_t>(status);
    run.runStatus |= status != 0 ? kRunFailed : kRunSucceeded;
    if (getMmSoftKill() != 0) {
        run.runStatus |= kRunSoftStopped;
        // The stop request is cleared once recorded, otherwise it would also stop the next run.
        MM_set_soft_kill(0);
    }
    mol->runStatus = (mol->runStatus & ~static_cast<uint32_t>(kRunClearedAtEntry)) | run.runStatus;
    // Publishing takes the cycle count by a writable pointer, so a local copy is passed and stored
    // back afterwards.
    int count = mol->run.cycleCount;
    const double energy = mol->energy, gradient = run.finalGradient;
    // The value is saved before publishing so that it can be put back below if needed.
    const double auxiliary = mol->extraResult;
    if (mol->forceField) {
        publishMmProgress(nullptr, &energy, &gradient, &count, mol->forceField.get());
    } else {
        publishMmState(nullptr, &energy, &gradient, &count, mol, nullptr);
    }
    // The report reads the solvation slot of a run in a solvent model, which the final pass has emptied when
    // it split the solvation energy off: the pass's value stands.
    if (solvate && solvationInEnergy(mol) == 0.0) mol->extraResult = auxiliary;
    mol->run.cycleCount = count;
    // The step plan changed the tolerances for its own use; the caller's values and nonbonded
    // ranges return so that a later run starts from them.
    if (run.restore) {
        mol->options.baseTolerance = run.savedTol[0];
        mol->options.energyTolerance = run.savedTol[1];
        mol->options.gradientTolerance = run.savedTol[2];
        std::copy(run.savedRanges, run.savedRanges + 3, mol->nbRanges);
    }
    return status;
}

}  // namespace zq::driver
