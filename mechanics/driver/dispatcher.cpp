// The frame of a calculation: seeding, the isomer check around the run, the point group, CPU time. Which
// kind runs inside it is the caller's: the engine's choice, or the driver's own when no engine is linked.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/run_properties.h"
#include "mechanics/driver/stereo_fingerprint.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/symmetrize.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_lists.h"
#include "runtime/messages.h"
#include "runtime/out_of_memory.h"
#include "runtime/prop_list.h"
#include "runtime/timers.h"

using zq::molecule::activeSearchType;
using zq::molecule::checkMmRecord;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;

namespace zq::driver {

namespace {

// Status of a run that ended normally but left an atom with another chirality. An earlier error is
// kept in its place.
constexpr int kChiralityChanged = 21;
constexpr int kFingerprintRow = 30;

// Digit sum of the CPU time's fraction in base 16: at most ten digits.
int cpuDigitSum(double cpu) {
    // Leading zero digits are skipped, and the first zero after a nonzero digit ends the sum. A
    // CPU time of 12.75 has the fraction C in base 16 and gives 12; 0.5 gives 8; a whole number
    // gives 0.
    double fraction = cpu - std::floor(cpu);
    int sum = 0;
    for (int k = 0; k < 10; ++k) {
        if (fraction == 0.0) break;
        fraction *= 16.0;
        const int d = static_cast<int>(fraction);
        fraction -= d;
        if (d != 0) {
            sum += d;
        } else if (sum != 0) {
            break;
        }
    }
    return sum;
}

void seedRandom(MmMolecule* mol) {
    const uint32_t t = static_cast<uint32_t>(std::time(nullptr)) & 0x7FFFFFFFu;
    // Spreads the fast-changing low bits of the clock over higher places, so that runs started
    // shortly after one another do not get neighbouring seeds.
    uint32_t s = (t & 0x0F0F0000u) + ((t >> 8) & 0xFFu) + ((t & 0xFFu) << 8) + ((t & 0x120u) << 16) +
                 ((t & 0xFu) << 28);
    s &= 0x7FFFFFFFu;
    if (s < 200) s += 40977;
    const double cpu = getCpuTime();
    const int sum = cpuDigitSum(cpu);
    if (sum != 0) s &= 0x7FF0FFFFu;
    s += static_cast<uint32_t>(sum);  // at most 150: leaves the cleared bits alone
    // The process number and some bits of the record's address tell apart runs that start within
    // the same second.
    s += static_cast<uint32_t>(getpid()) + (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mol)) & 0x7F0u);
    // The seed is kept in the record, so later runs on this molecule find it and are not seeded
    // again unless it is 0 or -1.
    mol->randomSeed = static_cast<int32_t>(s);
    std::srand(s);
    if (mmPrintLevel(mol) >= 6) printMsg("\n Initializing tBits %8x xx %f (%d) -> %8x\n", t, cpu, sum, s);
}

}  // namespace

void printStereoFingerprints(const MmMolecule* mol, const int32_t* now, const int32_t* prev) {
    const int n = mol->nAtoms;
    printMsg("\n  Isomer fingerprint for molecule:");
    // Thirty atoms to a row, current codes above the previous ones: 70 atoms give rows that start
    // at 1, 31 and 61.
    for (int first = 0; first < n; first += kFingerprintRow) {
        const int last = std::min(n, first + kFingerprintRow);
        printMsg("\n fp: (%3d) ", first + 1);
        for (int i = first; i < last; ++i) printMsg(" %2d", now[i]);
        printMsg("\n %3s %5s ", "", "prev");
        for (int i = first; i < last; ++i) printMsg(" %2d", prev[i]);
    }
    printMsg("\n");
}

// Reports the atoms whose code changed; true when one changed chirality.
bool reportStereoChanges(MmMolecule* mol, const int32_t* now, const int32_t* prev) {
    bool changed = false;
    // Printing and the result are independent: at print level 0 nothing is written, yet a change
    // of chirality is still returned.
    const bool talk = mmPrintLevel(mol) != 0;
    for (int i = 0; i < mol->nAtoms; ++i) {
        const int N = now[i], P = prev[i];
        if (N == P) continue;
        const int w = std::max(mol->labelWidth, 0);  // the label slot need not be terminated
        const char* label = mol->labelWidth > 0 ? mmAtomLabel(mol, i) : "";
        // The two codes count as one planar state: a change between them, or from either to a
        // planar cis or trans code, is not reported.
        const bool prevPlanar = P == kStereoPlanarOpen || P == kStereoThreeSingle;
        // The new code decides. An atom that arrives at one of the first four codes counts as
        // changed, whatever it was before, while one that leaves them for another code is at most
        // reported as a flip or a change of type.
        switch (N) {
            case kStereoSquare02:
            case kStereoSquare03:
            case kStereoChiralPlus:
            case kStereoChiralMinus:
                if (talk)
                    printMsg("Atom %4.*s (%d) has changed chirality, [%d!=%d]\n", w, label, i + 1, N, P);
                changed = true;
                break;
            case kStereoPlanarTrans:
            case kStereoPlanarCis:
                if (!prevPlanar && talk)
                    printMsg("Planar Atom %4.*s (%d) has flipped (%d!=%d)\n", w, label, i + 1, N, P);
                break;
            case kStereoAmideTrans:
            case kStereoAmideCis:
                if (talk) printMsg("Planar Atom %4.*s (%d) has flipped (%d!=%d)\n", w, label, i + 1, N, P);
                break;
            case kStereoPlanarOpen:
            case kStereoThreeSingle:
                if (!prevPlanar && talk)
                    printMsg("Atom %4.*s (%d) has changed type (%d!=%d)\n", w, label, i + 1, N, P);
                break;
            default:
                if (talk) printMsg("Atom %4.*s (%d) has changed type (%d!=%d)\n", w, label, i + 1, N, P);
        }
    }
    return changed;
}

namespace {

void addCpuTimeProperty(MmMolecule* mol) {
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    int isText = 0;
    // The first time goes under the name ending in 1. When the list already has that name, the one
    // ending in 2 is used and the first time is kept.
    const bool first = getPropValues("MECH_CPUTIME_1", &isText, 1, 1, 1, mol->propList.get()) == nullptr;
    addPropToList(mol->propList.get(), first ? "MECH_CPUTIME_1" : "MECH_CPUTIME_2", 1, 1, PROP_REAL,
                  &mol->elapsedCpuTime, nullptr);
}

bool allocateSharedCoords(MmMolecule* mol) {
    try {
        // Sized by the room for atoms, not by their present number: a maxAtoms of 99 gives 300
        // numbers.
        mol->run.sharedCoords.assign(3 * (static_cast<size_t>(mol->maxAtoms) + 1), 0.0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

CalculationKind installedCalculationKind() {
    const CalculationKind kind = zq::molecule::installedCalculationKindOrNull();
    return kind ? kind : &optimisationOnly;
}

int optimisationOnly(MmMolecule* mol) {
    // Reached with such a request when no engine is installed. It is refused with a status of its
    // own, so that it is not carried out as a plain minimisation.
    if ((mol->flags2 & kMm2Dynamics) || activeSearchType(mol) != 0) {
        printMsg("Dynamics, searches and periodic-box minimisations are run by the engine, not linked here\n");
        return kMmNotBuilt;
    }
    return optimizeMmMolecule(mol);
}

int startedRunKind(MmMolecule* mol) {
    // A plain minimisation goes straight to the optimiser even when an engine is installed.
    // Dynamics and searches go to the installed kind, which falls back to optimisationOnly and its
    // refusal.
    if (!(mol->flags2 & kMm2Dynamics) && activeSearchType(mol) == 0) return optimizeMmMolecule(mol);
    return installedCalculationKind()(mol);
}

int checkRun(MmMolecule* mol) {
    // The record is checked first, and the set-up is looked at only if the record passes.
    const int record = checkMmRecord(mol);
    return record != kMmOk ? record : checkMmSetup(mol);
}

int startRun(MmMolecule* mol, int runMode, bool* accepted) {
    // Cleared first so that each early return reports a run that was not accepted. It becomes true
    // only at the end, and then tells that the mode was handled, not that the run succeeded: the
    // status may still be an error.
    if (accepted) *accepted = false;
    if (!mol) return kMmBadArgument;
    if (runMode == kRunSharedMemory) {
        printMsg("WARNING: can't do Shared-Memory");
        return kMmRunModeUnsupported;
    }
    // The range test depends on the order of the mode values; the two publishing modes inside the
    // range are refused by name.
    if (runMode < kRunInThread || runMode > kRunInThread8 || runMode == kRunPublish4 ||
        runMode == kRunPublish5)
        return kMmRunModeUnsupported;
    if (mol->setupRefusal != 0) {
        printMsg("No run on a molecule whose set-up was refused: %s\n", mol->setupRefusalText.c_str());
        return mol->setupRefusal;
    }
    // A background run still attached reads and publishes into the record: a second start would change
    // its buffers and run mode under it, so it is refused before anything is touched.
    if (mol->run.thread.joinable()) {
        printMsg("A minimization is still attached to this molecule: finish it before starting another\n");
        return kMmRunModeRefused;
    }
    // The caller's buffers are made before a background minimiser can start working on the record.
    try {
        // A negative atom count is taken as 0, because the conversion to size_t would otherwise
        // ask for an enormous buffer.
        const size_t n = 3 * static_cast<size_t>(mol->nAtoms > 0 ? mol->nAtoms : 0);
        mol->run.callerBuffer1.assign(n, 0.0);
        mol->run.callerBuffer2.assign(n, 0.0);
    } catch (const std::exception&) {
        return kMmOutOfMemory;
    }
    int status = kMmOk;
    switch (runMode) {
        case kRunInThread:
        case kRunInThread8:
            // The calculation runs on the calling thread and only after init_shared has succeeded,
            // so the status returned is that of the finished run.
            status = init_shared(runMode, mol);
            if (status == kMmOk) status = runCalculation(mol, &startedRunKind);
            break;
        case kRunSharedCoords:
            if (!allocateSharedCoords(mol)) return kMmOutOfMemory;
            status = init_shared(runMode, mol);
            if (status == kMmOk) status = runCalculation(mol, &startedRunKind);
            break;
        case kRunBackground:
            // The shared coordinates must exist before init_shared. This branch does not call
            // runCalculation itself, and any failure of init_shared is reported as a refused mode,
            // not by its own status.
            if (!allocateSharedCoords(mol)) return kMmOutOfMemory;
            status = init_shared(runMode, mol) == kMmOk ? kMmOk : kMmRunModeRefused;
            break;
        case kRunSetupOnly:
            status = init_shared(runMode, mol);
            break;
        case kRunUnassigned:
            status = init_shared(runMode, mol);
            break;
        default:
            return kMmRunModeUnsupported;
    }
    if (accepted) *accepted = true;
    return status;
}

int runCalculation(MmMolecule* mol, CalculationKind kind) {
    if (!mol) return kMmBadArgument;
    // Nothing in the record is changed by this function until the checks have passed; their status
    // is returned as it is.
    const int sane = zq::driver::checkRun(mol);
    if (sane != 0) return sane;
    if (mol->randomSeed == 0 || mol->randomSeed == -1) seedRandom(mol);

    const int n = mol->nAtoms;
    std::vector<int32_t> before;
    bool createdHere = false;
    bool stereo = (mol->flags & kMmIsomerCheck) != 0;
    if (stereo) {
        try {
            before.assign(static_cast<size_t>(n), 0);
        } catch (const std::bad_alloc&) {
            // A lack of memory here costs only the isomer check. The calculation itself goes on.
            printMsg("Unable to allocate memory for chiral checking\n");
            stereo = false;
        }
    }
    if (stereo) {
        calcStereoFingerprint(n, mol->ic.get(), mol->atomicNumber.data(), mol->coords.data(), before.data());
        // Remembered before the assignment below fills the vector: the fingerprint is later
        // written with the properties only if the molecule had none when it came in.
        if (mol->stereoFingerprint.empty()) createdHere = true;
        mol->stereoFingerprint = before;
    }

    bool exhausted = false;
    // Running out of memory inside the calculation comes back as a status with exhausted set. The
    // block below then returns early, so point group, isomer check and properties are left out,
    // but the CPU time is still recorded.
    int result = statusOnExhaustion(
        kMmOutOfMemory, [mol, kind] { return kind(mol); }, &exhausted);
    if (exhausted) {
        // Whatever the run held is released by now; the record's own geometry is the last one it set.
        printMsg("Unable to allocate memory for the calculation\n");
        mol->elapsedCpuTime = getCpuTime() - mol->startCpuTime;
        return result;
    }

    {
        // The label is worked on in a local copy, and its four characters are then written back to
        // the record.
        zq::geometry::PointGroupLabel label(mol->pointGroup);
        zq::geometry::normPointGroup(label, mol->pointGroupOrder);
        std::copy(label.text, label.text + 4, mol->pointGroup);
    }

    if (stereo) {
        mol->stereoFingerprint.assign(static_cast<size_t>(n), 0);
        calcStereoFingerprint(n, mol->ic.get(), mol->atomicNumber.data(), mol->coords.data(),
                              mol->stereoFingerprint.data());
        if (mmPrintLevel(mol) >= 3)
            printStereoFingerprints(mol, mol->stereoFingerprint.data(), before.data());
        // The report stands first in the condition so that changes are printed even after a failed
        // run. Only a result of 0 is replaced by the chirality status.
        if (reportStereoChanges(mol, mol->stereoFingerprint.data(), before.data()) && result == 0)
            result = kChiralityChanged;
    }

    if ((mol->flags & kMmDoPropArc) && mol->forceField && activeSearchType(mol) == 0) {
        writeMmProperties(mol->forceField.get(), mol->coords.data(),
                          createdHere ? mol->stereoFingerprint.data() : nullptr, nullptr);
        if (mol->flags2 & kMm2Tabulate) {
            if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
            const int tables =
                zq::nonbonded::writeNbDistTable(mol->forceField.get(), mol->coords.data(), mol->propList.get());
            if (tables != 0 && result == 0) result = tables;  // the tables asked for could not be had
        }
    }

    // A job's own run (not one of a search's or profile's) that did not settle says so to whoever reads its
    // property archive: the job that ran it as a profile point.
    if ((mol->flags & kMmDoPropArc) && result == 0 && mol->lastPassUnfinished && !mol->search.inConformerRun) {
        if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
        const double unsettled = 1.0;
        addPropToList(mol->propList.get(), kUnsettledRunProperty, 1, 1, PROP_REAL, &unsettled, nullptr);
    }
    // Set before the property is added, because addCpuTimeProperty reads the time from the record.
    // It covers the run and the writing of the properties above.
    mol->elapsedCpuTime = getCpuTime() - mol->startCpuTime;
    if (mol->flags & kMmDoPropArc) addCpuTimeProperty(mol);
    return result;
}

}  // namespace zq::driver
