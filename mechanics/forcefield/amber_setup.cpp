// AMBER set-up of a molecule's force-field record, and the release of the process-wide AMBER tables.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/amber_terms.h"
#include "mechanics/forcefield/amber_typing.h"
#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::FfNbKernel;

namespace zq::forcefield {

namespace {

constexpr double kAmberElec14 = 0.8333333333333334;  // 1/1.2
constexpr double kAmberVdw14 = 0.5;

// The first set-up of a process loads under this lock; once the tables are complete, set-ups only read them.
std::mutex g_loadLock;
std::atomic<bool> g_tablesReady{false};

// Back to the never-loaded state: dictionary, per-type records, rules and templates as compiled.
void resetStatics(AmberStatics& s) {
    closeAmberFiles(s.file);
    s.file = AmberFileState{};
    s.dict.reset();
    s.maxType = 0;
    s.types.assign(kAmberTypeRecords, AmberTypeRecord{});
    s.aliases.clear();
    s.rules = AmberRuleTables{};
    int g = 0, h = 0;
    fillCompiledAmberTemplates(s.general, &g, s.hydrogen, &h);
    s.generalBuiltIn = -1;
    s.hydrogenBuiltIn = -1;
}

int runSetup(AmberStatics& s, int n, const int32_t* element, int32_t* atomType,
             zq::molecule::BondConnectionTable* ic, const double* coords, uint32_t molFlags, int& extended,
             MmForceField* ff) {
    MmMolecule* mol = ff->molecule;
    // 2. The parameter file, once per process.
    if (s.file.loaded == 0) {
        s.file.loaded = 1;
        const int rc =
            loadAmberParams(s.file, s.general, s.hydrogen, molFlags, ff->molFlags2,
                            mol ? mol->propList.get() : nullptr, mol ? mol->options.ffVariant : "");
        if (rc != kAmberOk) {
            printMsg("Error finding parameters\n");
            extended = 1;
            return kAmberFailed;
        }
    }

    // 3. 1-4 scale factors.
    if (mol) {
        mol->elec14Scale = mol->options.scale14Elec >= 0.0 ? mol->options.scale14Elec : kAmberElec14;
        mol->vdw14Scale = mol->options.scale14Vdw >= 0.0 ? mol->options.scale14Vdw : kAmberVdw14;
    }

    // 4. Per-atom charges of the types.
    try {
        ff->atomFormalCharge.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
        if (ff->typeLabel.size() < static_cast<size_t>(n) * kFfTypeLabelWidth)
            ff->typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    } catch (const std::bad_alloc&) {
        printMsg("Unable to create memory for Amber Charges\n");
        return kAmberNoMemory;
    }

    // 5. Types.
    const char* hints = mol && !mol->hintNames.empty() ? mol->hintNames.data() : nullptr;
    const int hintCount = mol ? static_cast<int>(mol->hintNames.size() / kMmHintWidth) : 0;
    const int typed = typeAmberAtoms(s, n, element, ic, molFlags, coords, atomType, ff->typeLabel.data(),
                                     ff->atomFormalCharge.data(), hints, hintCount, ff);
    if (typed > 0) {
        printMsg("Error in assigning types\n");
        return kAmberFailed;
    }
    if (ff->atomType.data() != atomType) ff->atomType.assign(atomType, atomType + n);

    // 6-7. Terms.
    int rc = setupAmberBonds(s, molFlags, ff);
    if (rc == kAmberNoMemory) return rc;
    if (rc != kAmberOk) {
        printMsg("Error finding parameters\n");
        return kAmberFailed;
    }
    ff->oopCapacity += ff->nConsByKind[3];
    rc = setupAmberAngles(s, coords, molFlags, ff);
    if (rc == kAmberNoMemory) return rc;
    if (rc != kAmberOk) {
        printMsg("Error finding angle parameters\n");
        return kAmberFailed;
    }
    rc = setupAmberTorsions(s, ff);
    if (rc == kAmberNoMemory) return rc;
    if (rc != kAmberOk) {
        printMsg("Error finding torsion parameters\n");
        return kAmberFailed;
    }

    // 8. Work arrays of the polarisation model.
    // The AMBER codes above 50 are the polarisable ones.
    if (mol && ffFamily(mol->options.forceFieldCode).kernel == FfNbKernel::kPolar) {
        try {
            const size_t un = static_cast<size_t>(n);
            ff->polDir.assign(15 * un, 0.0);
            ff->polWork1.assign(9 * un, 0.0);
            ff->polWork2.assign(6 * un, 0.0);
            ff->polWork3.assign(6 * un, 0.0);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate space for polarization model\n");
            return kAmberNoMemory;
        }
    }
    return kAmberOk;
}

}  // namespace

int setupAmberForceField(int& n, const int32_t* element, int32_t* atomType,
                         zq::molecule::BondConnectionTable* ic, const double* coords,
                         double& /*planarTolerance*/, uint32_t& molFlags, int& extended, MmForceField* ff) {
    extended = 0;
    if (!ff || !element || !atomType || n < 0) return kAmberFailed;
    AmberStatics& s = amberStatics();
    std::unique_lock<std::mutex> lock(g_loadLock, std::defer_lock);
    if (!g_tablesReady.load(std::memory_order_acquire)) lock.lock();
    const bool loading = s.file.loaded != 2;
    const int rc = runSetup(s, n, element, atomType, ic, coords, molFlags, extended, ff);
    if (loading) {
        // The tables count as loaded only when every rule table was read; a failure part way leaves the force
        // field unloaded, so the next set-up reads the file again rather than using half-filled tables.
        const bool complete =
            s.file.loaded == 1 && s.rules.bondsRead && s.rules.anglesRead && s.rules.torsionsRead;
        if (complete) {
            closeAmberFiles(s.file);
            s.file.loaded = 2;
            g_tablesReady.store(true, std::memory_order_release);
        } else {
            resetStatics(s);
        }
    }
    return rc;
}

void freeAmberStatics() {
    if (!amberStaticsBuilt()) return;  // never built: nothing to reset (and no reason to build it now)
    std::lock_guard<std::mutex> lock(g_loadLock);
    resetStatics(amberStatics());
    g_tablesReady.store(false, std::memory_order_release);
}

}  // namespace zq::forcefield
