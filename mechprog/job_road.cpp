// The job road: title and heading, previous and property archives, the calculation and its result.
#include "mechprog/job_road.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/archive.h"
#include "mechprog/input_runs.h"
#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"

using zq::molecule::mmPrintLevel;
using zq::molecule_io::kPrevArcEndBeforeLine1;
using zq::molecule_io::kPrevArcEndBeforeLine2;
using zq::molecule_io::kPrevArcNoAtoms;
using zq::molecule_io::kPrevArcRead;
using zq::molecule_io::readPrevArchive;

namespace zq::mechprog {
namespace {

const char kOutOfCyclesReason[] = "Calculation ran out of optimization cycles";

struct JobKind {
    const char* title;
    const char* heading;  // null: none
    const char* banner;   // null: unchanged
};

JobKind jobKind(const MmMolecule& mol) {
    JobKind kind{"QUORVEL MODEL MECHANICS PROGRAM: PC/x86       132(xx)", nullptr, nullptr};
    switch (mol.search.searchType) {
        case 1:
        case 2:
        case 3:
        case 6:
            kind = {"QUORVEL MODEL CONFORMATION SEARCH: PC/x86       132(xx)", " Conformation Search\n",
                    "Conformer Program"};
            break;
        case 4:
            kind = {"QUORVEL MODEL ENERGY PROFILE: PC/x86       132(xx)", " Energy Profile\n",
                    "Energy Profiler"};
            break;
        default:
            if (mol.flags & kMmOptimise)
                kind.heading = " Geometry Optimization\n";
            else if (mol.flags & kMmFrequencyMask)
                kind.heading = " Frequency Calculation\n";
            break;
    }
    if (mol.flags2 & kMm2Dynamics) {
        kind.heading = " Dynamics Run\n";
        kind.banner = nullptr;
    }
    return kind;
}

// A FIFO or a device in place of an input would block the job or never end.
void refuseIrregular(const char* path, const char* what) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        exitWithMessage(1, "%s '%s' is not a regular file", what, path);
}

// 1 when a previous archive was read into the molecule.
bool readPreviousArchive(MmMolecule* mol, const JobFileOverride* location) {
    if (mol->flags & kMmNoPreviousArchive) return false;
    char path[kJobPathSize];
    getJobFilePathN("PREVARC", path, location, sizeof path);
    if (!fileExists(path) || access(path, R_OK) != 0) return false;
    refuseIrregular(path, "Previous archive");
    // The archive holds the atoms in the input's order (as this engine writes them); the record may have
    // moved its frozen block to the end.
    const int n = std::max(mol->nAtoms, 0);
    const std::vector<int> order = zq::molecule::atomsInInputOrder(*mol, n);
    std::vector<int32_t> z(static_cast<size_t>(n));
    std::vector<double> xyz(3 * static_cast<size_t>(n));
    zq::molecule::gatherAtoms(order, mol->atomicNumber.data(), z.data(), 1);
    zq::molecule::gatherAtoms(order, mol->coords.data(), xyz.data(), 3);
    const int code = readPrevArchive(path, n, xyz.data(), z.data(), 0, nullptr, nullptr);
    zq::molecule::scatterAtoms(order, xyz.data(), mol->coords.data(), 3);
    switch (code) {
        case kPrevArcRead:
            if (mmPrintLevel(mol) > 1) printMsg("  reading from archive\n");
            return true;
        case kPrevArcNoAtoms:
        case kPrevArcEndBeforeLine1:
        case kPrevArcEndBeforeLine2:
            return false;
        default:
            exitWithMessage(1, " Error reading old archive, error #%d", code);
    }
    return false;
}

void readPropertyArchive(MmMolecule* mol, bool previousRead, const JobFileOverride* location) {
    FILE* file = nullptr;
    if ((mol->flags & kMmDoPropArc) && previousRead) {
        char path[kJobPathSize];
        getJobFilePathN("PROPARC", path, location, sizeof path);
        bool notRegular = false;
        file = openRegularFile(path, &notRegular);  // a PROPARC that does not open counts as absent
        if (notRegular) refuseIrregular(path, "Property archive");
    }
    MmPropList* list = mol->propList.release();
    int count = 0;
    initMMpropArc(file, &list, &count, nullptr);
    mol->propList.reset(list);
    if (file) fclose(file);
}

}  // namespace

int runMmJob(MmMolecule* mol, char* exitReason, const JobFileOverride* location) {
    if (exitReason) exitReason[0] = '\0';
    const JobKind kind = jobKind(*mol);
    copyField(programTitle(), kProgramTitleSize, kind.title);
    printMsg("%s", programTitle());
    printMsg("\n\n");
    if (mmPrintLevel(mol) == 0) {
        printMsg("\n");
        if (kind.heading) printMsg("%s", kind.heading);
        if (kind.banner) setBanner(kind.banner, 0);
        printMsg("\n");
    }

    const bool previousRead = readPreviousArchive(mol, location);
    readPropertyArchive(mol, previousRead, location);

    const int sane = checkMmSanity(mol);
    if (sane != 0) exitWithMessage(1, "Problem with molecule keywords (%d)", sane);

    const int result =
        startMmMinimize2(mol, kRunInThread, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A reason the set-up stored (a missing parameter file, say) becomes the job's exit reason; status 12 is
    // memory that ran out, whether a step caught its failed allocation or the calculation did.
    if (exitReason && !mol->exitReason.empty())
        copyField(exitReason, kExitReasonSize, mol->exitReason.c_str());
    else if (exitReason && result == kMmOutOfMemory)
        copyField(exitReason, kExitReasonSize, " Out of memory");
    if (mmPrintLevel(mol) == 0) return result;

    if (!(mol->flags & kMmNoSymmetry) && mol->pointGroup[0] != '\0')
        printMsg("\n\n Final molecular symmetry is %s\n", mol->pointGroup);

    switch (result) {
        case kJobOk:
            return kJobOk;
        case kJobOutOfCycles:
            // A run that stopped for a stated reason (no pharmacophore match) keeps it.
            if (!mol->exitReason.empty()) {
                printMsg("\n  ** %s ** \n", mol->exitReason.c_str());
                return kJobOutOfCycles;
            }
            printMsg("\n  ** Calculation Ran out of cycles ** \n");
            if ((mol->flags & kMmSecond) && mol->symmetryCount > 2)
                printMsg("   Possible problems with symmetry, try turning symmetry off\n");
            // A run that stopped at its cycle limit is never reported as a success.
            if (exitReason) copyField(exitReason, kExitReasonSize, kOutOfCyclesReason);
            return kJobOutOfCycles;
        case kJobUncertain:
            printMsg("\n  ** Calculation finished with numerical uncertainity **");
            printMsg("\n     Minimum most likely found.  See notes in output file above.\n");
            return kJobOk;
        default:
            printMsg("\n  ** Calculation Failed **   See notes in output file above\n");
            return result;
    }
}

}  // namespace zq::mechprog
