// Runs of the sibling engine on a molecule folder, and the worker of a threaded energy profile.
#include "mechanics/runs/engine_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/input_writer.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/runs/sibling_engine.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::conformers::kConfNotConverged;
using zq::molecule::mmPrintLevel;
using zq::molecule_io::archiveRoundTrip;
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::kPrevArcRead;
using zq::molecule_io::readPrevArchive;
using zq::molecule_io::writeMoleculeDir;
using zq::molecule_io::writtenConstraintTarget;

namespace zq::runs {

namespace {

constexpr int kEngineFailed = -10;
constexpr double kEngineNoEnergy = 1e38;

// The energy of the molecule's geometry under its force field with the constraints from `from` on left
// out: a driven constraint switches off the force field's own term on its atoms during the optimisation.
int releasedEnergy(MmMolecule* mol, int from) {
    const uint32_t flags = mol->flags;
    const int count = mol->nConstraints;
    const std::vector<double> coords = mol->coords;
    const ConformerRunScope nested(mol);
    mol->nConstraints = std::min(from, count);
    // Under TSOPT's bit (TSOPT=, NO_HUGEHESS) the run's closing set-ups apply its constraints again, and the
    // kept force field would give this single point without the torsion the driven dihedral overrode (butane
    // at -150 degrees: -14.451 kJ/mol for -13.017): the point is set up afresh.
    if (flags & kMmOptTs) mol->ffStale = 1;
    mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
    if (mol->nConstraints == 0) mol->flags &= ~static_cast<uint32_t>(kMmApplyConstraints);
    const int status = runConformerMechanics(mol, 0, nullptr);
    mol->flags = flags;
    mol->nConstraints = count;
    mol->coords = coords;
    return status;
}

// Whether the engine's run in the folder ended 0 on a last minimisation pass that stopped on its cycle limit:
// the job's property archive says so (a run in process knows it from the record).
bool engineRunUnsettled(const char* folder) {
    FILE* file = openRegularFile(makeInputPath(folder, "PROPARC").c_str());
    if (!file) return false;
    MmPropList* read = nullptr;
    int count = 0;
    initMMpropArc(file, &read, &count, nullptr);
    std::fclose(file);
    const std::unique_ptr<MmPropList> list(read);
    return list && findProp(list.get(), zq::driver::kUnsettledRunProperty) != nullptr;
}

}  // namespace

int runEngineOnConformer(MmMolecule* mol, const char* folder, int mode) {
    mol->energy = kEngineNoEnergy;
    const std::string archive = makeInputPath(folder, "ARCHIVE");
    const std::string previous = makeInputPath(folder, "PREVARC");
    // The archive writeMoleculeDir left goes where the engine looks for a previous one (its job then also
    // keeps the records of the folder's property archive); whatever is in its place afterwards the engine
    // wrote.
    std::rename(archive.c_str(), previous.c_str());
    int status = runSiblingEngine(folder);
    if (mode == 0 || mode == 1) {
        double energy = std::nan("");  // stays NaN when the archive holds no energy
        double* hessian = mol->hessian.empty() ? nullptr : mol->hessian.data();
        const int read = readPrevArchive(archive.c_str(), mol->nAtoms, mol->coords.data(),
                                         mol->atomicNumber.data(), 0, &energy, hessian);
        if (read == kPrevArcRead && !std::isnan(energy)) {
            mol->energy = energy;
        } else if (status == 0) {
            printMsg(" The engine ended without writing an archive with an energy in '%s'\n", folder);
            status = kEngineFailed;
        }
    }
    // An engine that wrote nothing leaves the folder as it found it, archive included.
    if (access(archive.c_str(), F_OK) != 0) std::rename(previous.c_str(), archive.c_str());
    if (mol->energy * mol->energy <= 1e-30) mol->energy = 1e-24;
    return status;
}

void printEngineErrors(const char* folder, int code) {
    printMsg("    Begin noisy output\n");
    printMsg("    --------------------------- (%d)\n\n", code);
    // The engine's output: a FIFO or device under its name is not waited on.
    FILE* in = openRegularFile(makeInputPath(folder, "OUT").c_str());
    if (!in) {
        printMsg("  ...No error text returned\n\n");
        return;
    }
    char line[1024];
    while (readLine(line, sizeof line, in)) printMsg("%s", line);
    std::fclose(in);
}

int runProfileJob(MmMolecule* mol, const char* folder, const char* keywords, bool inProcess,
                  int temporaryFrom, bool* unfinished) {
    const ConformerRunScope nested(mol);
    int status = 0;
    if (unfinished) *unfinished = false;
    if (inProcess) {
        if ((mol->flags & kMmOptimise) && !(mol->flags & kMmApplyConstraints))
            mol->flags |= kMmApplyConstraints;
        // Each point starts with the constraints' own strength, as an engine run does: a strength raised
        // for an earlier point would make the profile depend on the walk and on which worker ran what. The
        // job's own constraints (a distance, an NOE) too, not only the driven ones.
        for (int k = 0; k < mol->nConstraints; ++k)
            mol->constraints[static_cast<size_t>(k)].violationMark = 0.0;
        const size_t pins =
            std::min(static_cast<size_t>(std::max(mol->nPinned, 0)), mol->pinnedData.size() / 8);
        for (size_t p = 0; p < pins; ++p) mol->pinnedData[8 * p + 5] = 0.0;  // a pin's raised strength
        const int constraints = mol->nConstraints;
        // The point starts and ends on the numbers a run through the engine would: it reads its start from
        // the folder's archive and leaves its result in its own. A point that stops on its cycle limit ends
        // wherever its path has got to, and paths apart by the last digit part within a few dozen cycles.
        // Its targets too are those the engine reads from the point's input (a dihedral of -180 degrees is
        // held at 180, which moves the first gradient in its last digits); the walk's own come back after.
        const size_t held = std::min(static_cast<size_t>(std::max(constraints, 0)), mol->constraints.size());
        std::vector<double> walkTargets(held);
        for (size_t k = 0; k < held; ++k) {
            MmConstraint& c = mol->constraints[k];
            walkTargets[k] = c.target;
            c.target = writtenConstraintTarget(c);
        }
        archiveRoundTrip(mol->nAtoms, mol->atomicNumber.data(), mol->coords.data(), true);
        status = runConformerMechanics(mol, 0, nullptr);
        archiveRoundTrip(mol->nAtoms, mol->atomicNumber.data(), mol->coords.data(), status == 0);
        for (size_t k = 0; k < std::min(held, mol->constraints.size()); ++k)
            mol->constraints[k].target = walkTargets[k];
        if (unfinished) *unfinished = status == 0 && mol->lastPassUnfinished;
        // A thawed run (THAW) drops the constraints it released from the count; the next point needs the
        // profile's whole list again, as a point run by the engine reads it from its input.
        mol->nConstraints = constraints;
    } else {
        const double* hessian = mol->hessian.empty() ? nullptr : mol->hessian.data();
        if (writeMoleculeDir(mol, folder, mol->coords.data(), keywords, hessian, 0) != kMolDirWritten) {
            mol->energy = kEngineNoEnergy;
            return kProfileFolderUnwritable;
        }
        if (mol->hessian.empty())
            mol->hessian.assign(9 * static_cast<size_t>(mol->nAtoms) * mol->nAtoms, 0.0);
        status = runEngineOnConformer(mol, folder, 0);
        if (unfinished) *unfinished = status == 0 && engineRunUnsettled(folder);
    }
    // A failed run computed no energy: the point is marked so, never given the energy of a pass that did not
    // run (0) or of a failed engine's archive. An engine method's energy is its own.
    if (status != 0 && status != kConfNotConverged) {
        mol->energy = kEngineNoEnergy;
        return status;
    }
    const bool forceField = mol->options.methodText[0] == '\0';
    if (forceField) {
        const double relaxed = mol->energy;
        if (releasedEnergy(mol, temporaryFrom) != 0) mol->energy = relaxed;
    }
    return status;
}

void doThread(void* arg) {
    ProfileJob* job = static_cast<ProfileJob*>(arg);
    MmMolecule* mol = job->mol;
    markMmSlotRunning(job->pool, job->slot);
    if (mmPrintLevel(mol) > 1)
        printMsg("\n\n-----------------\nDEBUG: inside doThread %d iter=%d print=%d\n", job->slot, job->point,
                 mmPrintLevel(mol));
    job->result =
        runProfileJob(mol, job->folder.c_str(), job->keywords.c_str(), job->inProcess, job->temporaryFrom,
                      &job->unfinished);
    finishMmSlot(job->pool, job->slot, job->result);
}

}  // namespace zq::runs
