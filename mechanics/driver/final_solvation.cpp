// The energy evaluation with the post-optimisation solvent model, and logP for property-only runs.
#include "mechanics/driver/final_solvation.h"

#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_terms.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/properties/logp_model.h"
#include "runtime/messages.h"

using zq::forcefield::kFfSetupOk;
using zq::forcefield::mmffHasSolvationData;
using zq::forcefield::mmffSolventSection;
using zq::molecule::ffFamily;
using zq::molecule::FfTyping;
using zq::molecule::mmPrintLevel;
using zq::properties::calcCLogP;

namespace zq::driver {

namespace {

constexpr int kSolventModelBits = 7;
constexpr int kSolvationSlot = 18;  // energy component of the solvation term

// The MM4 codes have their own engine, which does its own solvation and logP.
bool isMm4Family(int code) {
    return ffFamily(code).mm4();
}

// True when the set-up left a usable solvation model: a model still switched on and a per-atom table.
bool solvationAvailable(const MmForceField* ff) {
    return ff && (ff->molFlags2 & kMm2SolventMask) != 0 &&
           ff->solvAtomParams.size() >= 10 * static_cast<size_t>(ff->nAtoms);
}

// Whether the job's force field has solvation data for the method: 1 yes, 0 no, -1 not known before a set-up
// (no record yet, or the parameter file not loaded). Only the MMFF94 parameter file carries solvation
// sections, one per method.
int solvationData(const MmMolecule& mol, int method) {
    if (!mol.forceField || mol.ffStale) return -1;
    const int code = mol.options.forceFieldCode;
    if (ffFamily(code).typing != FfTyping::kMmff) return 0;
    return mmffHasSolvationData(method);
}

// Once while the record goes without data, at the job's output level; the molecule keeps its post-solvent
// model, and the record's mark keeps a made-up zero out of the solvation properties.
void reportMissingSolvation(MmMolecule* mol, MmForceField* ff) {
    if (ff && ff->solvationMissing) return;
    if (ff) ff->solvationMissing = true;
    if (mmPrintLevel(mol) != 0)
        printMsg(" No solvation data for this molecule: no solvation energy computed.\n");
}

void finalSolvation(MmMolecule* mol, int* status, double factor) {
    const uint32_t opt = mol->flags & kMmOptimise;
    const int postSolvent = mol->options.postSolventModel & kSolventModelBits;
    const uint32_t modelInUse = mol->flags2 & kMm2SolventMask;

    // The record holds the run model's table; a model of the other parameter section would be computed on
    // it (the set-up has said so, and that the final solvation is ignored).
    if (modelInUse != 0 &&
        mmffSolventSection(postSolvent) != mmffSolventSection(static_cast<int>(modelInUse)))
        return;
    if (mmPrintLevel(mol) != 0) printMsg("\n Performing final solvation calculation\n");

    // A gas-phase job whose parameters have nothing for the method: another set-up and evaluation would
    // only give the job's own gas-phase energy again.
    if (modelInUse == 0 && solvationData(*mol, postSolvent) == 0) {
        MmForceField* ff = mol->forceField.get();
        reportMissingSolvation(mol, ff);
        ff->solvEnergyKept = 0.0;
        mol->extraResult = 0.0;
        return;
    }

    // The record's own words as they were: the set-up below copies the pass's words into the record, and
    // whatever evaluates the record next (a dynamics step, a caller of the library) must see the run's model.
    const bool refreshed = mol->forceField && !mol->ffStale;
    const uint32_t recordModel = refreshed ? mol->forceField->molFlags2 & kMm2SolventMask : modelInUse;
    mol->flags2 =
        (mol->flags2 & ~static_cast<uint32_t>(kMm2SolventMask)) | static_cast<uint32_t>(postSolvent);
    mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
    if (mol->forceField) mol->forceField->pairsClassified = 0;

    // One evaluation: no cycles, no gradient; the molecule's own constraint count is left alone.
    zq::driver::FfSetupRequest request;
    request.coords = mol->coords.data();
    request.nConstraints = mol->nConstraints;
    request.maxCycles = 0;
    request.reportControl = 0;
    request.cycleCount = &mol->run.cycleCount;
    const zq::driver::FfSetupResult result = zq::driver::setUpForceField(*mol, request);
    if (result.energy) mol->energy = *result.energy;
    if (*status == 0 && result.status != kFfSetupOk) *status = result.status;

    MmForceField* ff = mol->forceField.get();
    if (solvationAvailable(ff)) {
        ff->solvationMissing = false;
        if (mmPrintLevel(mol) != 0) {
            // Named: a conformer folder's run reports these alone, and its reader must not guess the unit.
            char unit[zq::molecule::kEnergyUnitLabelSize] = "";
            zq::molecule::getEnergyUnitLabel(mol->flags2, nullptr, nullptr, nullptr, unit);
            printMsg("\n");
            printMsg(" Solvation energy %10.5f %s\n", ff->energy[kSolvationSlot] * factor, unit);
            printMsg(" Combined energy  %10.5f %s\n", ff->energy[kETotal] * factor, unit);
            printMsg("\n");
        }
    } else if (ff) {
        reportMissingSolvation(mol, ff);
    }
    if (ff) {
        // The gas-phase energy and the solvation energy leave as separate results.
        ff->solvEnergyKept = ff->energy[kSolvationSlot];
        ff->solvEnergyKeptValid = !ff->solvationMissing;
        ff->energy[kSolvationSlot] = 0.0;
        ff->energy[kETotal] -= ff->solvEnergyKept;
        mol->energy = ff->energy[kETotal];
        mol->extraResult = ff->solvEnergyKept;
    }
    if (opt) mol->flags |= kMmOptimise;
    mol->flags2 = (mol->flags2 & ~static_cast<uint32_t>(kMm2SolventMask)) | modelInUse;
    if (ff) {
        // A record made afresh by the pass takes the run's model; one that was refreshed keeps its own (its
        // set-up may have switched a model without data off).
        ff->molFlags = (ff->molFlags & ~static_cast<uint32_t>(kMmOptimise)) | opt;
        ff->molFlags2 = (ff->molFlags2 & ~static_cast<uint32_t>(kMm2SolventMask)) | recordModel;
    }
}

}  // namespace

int runFinalSolvation(MmMolecule* mol, int* status) {
    if (!mol || !status) return 0;
    double factor = 1.0;
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, nullptr);
    const int code = mol->options.forceFieldCode;
    if ((mol->options.postSolventModel & kSolventModelBits) != 0 && !(mol->flags2 & kMm2TypeAtoms)) {
        if (isMm4Family(code)) return 0;
        finalSolvation(mol, status, factor);
    }
    if (!(mol->flags2 & kMm2TypeAtoms) || !(mol->flags & kMmFfFallback) || isMm4Family(code)) return 0;

    // Property-only runs carry logP in their energies (solvation slot, total and final energy), as the
    // property archive and the builder expect of them.
    const int level = mmPrintLevel(mol) >= 2 ? mmPrintLevel(mol) : 0;
    double logP[2], second[2];
    const int result = calcCLogP(mol, nullptr, 0, level, &logP[0], &logP[1], &second[0], &second[1]);
    // Nothing computed (its messages said why): no made-up value enters the energies, and a logP that could
    // not be had fails nothing (a missing library used to end the job as out of cycles).
    if (result != 0) return 0;
    if (MmForceField* ff = mol->forceField.get()) {
        ff->energy[kSolvationSlot] += logP[0];
        ff->energy[kETotal] += logP[0];
    }
    mol->energy += logP[0];
    if (mmPrintLevel(mol) != 0) {
        printMsg("\n");
        printMsg(" LogP             %10.5f / %5.2f\n", logP[0], logP[1]);
        printMsg("\n");
    }
    return result;
}

double solvationInEnergy(const MmMolecule* mol) {
    return mol && mol->forceField ? mol->forceField->energy[kSolvationSlot] : 0.0;
}

int runFinalSolvationStd(MmMolecule* mol, int status) {
    runFinalSolvation(mol, &status);
    return status;
}

}  // namespace zq::driver
