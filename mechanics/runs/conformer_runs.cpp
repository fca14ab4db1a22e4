// One conformer's mechanics run in the caller's thread, with the varied torsions held, and a conformer's run
// on the outside engine.
#include "mechanics/runs/conformer_runs.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "mechanics/conformers/ring_list.h"
#include "mechanics/driver/final_solvation.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_reach.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/engine_runs.h"
#include "runtime/exit_reason.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"

using zq::conformers::checkConformerChange;
using zq::conformers::findRingStartingAt;
using zq::conformers::holdPyramidFlipDihedral;
using zq::conformers::holdRingFlipDihedrals;
using zq::conformers::holdRotBondDihedral;
using zq::conformers::kConfChiralityChanged;
using zq::conformers::kConfKeywordFailure;
using zq::conformers::kConfNotConverged;
using zq::conformers::kHoldEverything;
using zq::conformers::kHoldNothingFrozen;
using zq::conformers::kNoEnergy;
using zq::molecule::mmPrintLevel;
using zq::molecule_io::ChildRun;
using zq::molecule_io::childRunKeywords;
using zq::molecule_io::conformerRunLimit;
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::writeMoleculeDir;

namespace zq::runs {

namespace {

void applyKeys(MmMolecule* mol, const char* format, int value) {
    char keys[48];
    std::snprintf(keys, sizeof keys, format, value);
    setMmKeys(mol, keys);
}

}  // namespace

int runConformerMechanics(MmMolecule* mol, int mode, ConfRecord* record) {
    if (record) *record = ConfRecord();
    const int level = mmPrintLevel(mol);
    const int runLevel = level >= 3 ? level - 2 : 0;
    applyKeys(mol, "PRINTLEV=%d\n", runLevel);
    if (runLevel > 0) printMsg("\n------ Begin Mechanics Run ------\n");
    if (mode == 1) {
        setMmKeys(mol, " FREQ DOPROPARC");
    } else if (mol->confEngineMode == 0) {
        setMmKeys(mol, conformerRunLimit(mol).c_str());
    }
    if (zq::driver::checkRun(mol) != 0) {
        printMsg(" Problem with mechanics keywords\n");
        return kConfKeywordFailure;
    }
    int status = zq::driver::startRun(mol, kRunInThread8);
    if (status == zq::driver::kOptOutOfCycles || status == zq::driver::kOptEnergyTooHigh ||
        status == zq::driver::kOptUncertain)
        status = kConfNotConverged;
    // The auxiliary result: the solvation energy, or the score of a run that only scored the structure
    // against the pharmacophore, which the pharmacophore pre-scan ranks by.
    const double auxiliary = mol->extraResult;
    if (record) record->solvEnergy = auxiliary;
    // An aqueous energy is the gas-phase energy plus the solvation energy; a run in the solvent model has
    // the solvation in its energy already. A scoring run computed no energy.
    if ((mol->flags3 & kMm3AqueousMmff) && mol->energy != kNoEnergy)
        mol->energy += auxiliary - zq::driver::solvationInEnergy(mol);
    if (mol->energy * mol->energy <= 1e-32) mol->energy = 1e-24;
    if (runLevel > 0) printMsg("\n------ End Mechanics Run ------\n");
    applyKeys(mol, "PRINTLEV=%d\n", level);
    // Settles the record for its caller after the print level changed back; the run's own status stands.
    if (zq::driver::checkRun(mol) != 0 && status == 0) {
        printMsg(" Problem with mechanics keywords\n");
        return kConfKeywordFailure;
    }
    return status;
}

int runMechanicsChecked(MmMolecule* mol) {
    int status = 0;
    {
        const ConformerRunScope nested(mol);
        status = runConformerMechanics(mol, 0, nullptr);
    }
    checkConformerChange(mol, 0);
    return status;
}

int runAndRecordConformer(MmMolecule* mol, MmConfList* list, int iteration,
                          const std::vector<FlipTorsion>& torsions, int index) {
    ConfRecord record;
    const int status = optimizeConformer(mol, iteration, &record, index);
    if (status != 0) return status;
    return recordConformer(mol, &record, false, list, iteration, torsions);
}

std::string conformerScratchFolder(const MmMolecule* mol) {
    std::string folder = jobFilePath("BASE") + "qv_conf_scratch";
    if (mol->slotIndex > 0) folder += "." + std::to_string(mol->slotIndex);
    return folder;
}

namespace {

// The mechanics part of a conformer optimisation: the varied torsions held, the run, the structure checks.
int optimizeConformerMechanics(MmMolecule* mol, int iteration, ConfRecord* record, int index) {
    const int before = mol->nConstraints;
    const int nRot = std::min<int>(mol->search.nRotBonds, static_cast<int>(mol->search.rotBonds.size()));
    const int nPyr =
        std::min<int>(mol->search.nPyramidFlips, static_cast<int>(mol->search.pyramidFlips.size()));
    const int nRing = std::min<int>(mol->search.nRingFlips, static_cast<int>(mol->search.flipAtoms.size()));
    const auto ringPath = [&](int k) -> const AtomPath* {
        const int ring = findRingStartingAt(mol, mol->search.flipAtoms[static_cast<size_t>(k)]);
        return ring < 0 ? nullptr : &mol->search.confRings[static_cast<size_t>(ring)];
    };
    if (index == kHoldEverything) {
        for (int k = 0; k < nRot; ++k) holdRotBondDihedral(mol, mol->search.rotBonds[static_cast<size_t>(k)]);
        for (int k = 0; k < nRing; ++k)
            if (const AtomPath* p = ringPath(k)) holdRingFlipDihedrals(mol, *p);
        for (int k = 0; k < nPyr; ++k)
            holdPyramidFlipDihedral(mol, mol->search.pyramidFlips[static_cast<size_t>(k)]);
        for (int k = 0; k < mol->search.nPyramidBias && k < static_cast<int>(mol->search.pyramidBias.size());
             ++k)
            holdPyramidFlipDihedral(mol, mol->search.pyramidBias[static_cast<size_t>(k)]);
    } else if (index >= 0) {
        if (index < nRot)
            holdRotBondDihedral(mol, mol->search.rotBonds[static_cast<size_t>(index)]);
        else if (index < nRot + nPyr)
            holdPyramidFlipDihedral(mol, mol->search.pyramidFlips[static_cast<size_t>(index - nRot)]);
        else if (index - nRot - nPyr < nRing)
            if (const AtomPath* p = ringPath(index - nRot - nPyr)) holdRingFlipDihedrals(mol, *p);
    } else if (index != kHoldNothingFrozen) {
        printMsg("Bad Index %d\n", index);
    }

    const bool engine = mol->confEngineMode != 0;
    std::string pre, post;
    if (index == kHoldNothingFrozen) {
        pre = " USEFROZEN";
        post = " NOFROZEN";
    } else if (engine) {
        // A pre-optimisation for the engine keeps the held torsions where they were put.
        pre = " CONSTRAIN";
        if (!(mol->flags & kMmApplyConstraints)) post = " NOBONDCONSTRAINTS";
    } else {
        const int held = mol->nConstraints - before;
        // A bare THAW takes every constraint for a temporary one: with nothing held it would release the
        // job's own constraints too, so the run then keeps them as a plain constrained minimisation.
        if (before == 0)
            pre = " THAW";
        else if (held > 0)
            pre = " THAW=" + std::to_string(held);
        post = " NO_OPT_MACRO";
    }
    if (mol->flags3 & kMm3PharmTest) {
        pre += (mol->flags3 & kMm3PharmGuided) ? " TESTALIGN=4,3" : " TESTALIGN=4,1";
        post += " NOCFDALIGN";
    }
    setMmKeys(mol, pre.c_str());
    const int status = runConformerMechanics(mol, engine ? -1 : 0, record);
    if (!post.empty()) setMmKeys(mol, post.c_str());
    resetMmCons(mol, before);

    const bool first = iteration <= 1;
    if (status == kConfNotConverged) {
        if (!first) return status;
        if (mmPrintLevel(mol) != 0 && !(mol->flags3 & kMm3PharmGuided))
            printMsg(" Problem suspected on first cycle.  Minima possibly approximate.\n");
    } else if (status != 0) {
        if (first) return kConfKeywordFailure;
        return status == 21 ? kConfChiralityChanged : status;
    }
    return checkConformerChange(mol, iteration);
}

// The conformer re-optimised by the sibling engine with the job's engine method in the scratch folder; a
// failure on the first conformer ends the job.
int optimizeConformerOnEngine(MmMolecule* mol, int iteration) {
    const std::string folder = conformerScratchFolder(mol);
    const std::string keywords = childRunKeywords(mol, {ChildRun::kConformerFolder}) + " NO_PROPARC";
    int status = kConfKeywordFailure;
    if (writeMoleculeDir(mol, folder.c_str(), nullptr, keywords.c_str(), nullptr, 0) == kMolDirWritten)
        status = runEngineOnConformer(mol, folder.c_str(), 0);
    if (status != 0 && iteration <= 1) {
        printMsg("\n  Fatal error on first conformer \n\n");
        printEngineErrors(folder.c_str(), status);
        exitWithReason(1, " Failed on first step");
        return kConfKeywordFailure;  // a library caller's exit hook may return
    }
    // A later fatal run ends the search early: its engine text says why.
    if (status == kConfKeywordFailure || mmPrintLevel(mol) > 2) printEngineErrors(folder.c_str(), status);
    return status != 0 ? status : checkConformerChange(mol, iteration);
}

}  // namespace

int optimizeConformer(MmMolecule* mol, int iteration, ConfRecord* record, int index) {
    const ConformerRunScope nested(mol);
    int status = 0;
    if (mol->confEngineMode >= 0)
        status = optimizeConformerMechanics(mol, iteration, record, index);
    else if (record)
        *record = ConfRecord();
    if (status == 0 && mol->confEngineMode != 0) status = optimizeConformerOnEngine(mol, iteration);
    return status;
}

}  // namespace zq::runs
