// The mechanics molecule record: its creation steps, built-in defaults and release.
#include "mechanics/molecule/mm_molecule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/pbc_pairs.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

namespace {

// Records are created and released by one thread at a time; atomics keep a stray second thread harmless.
std::atomic<int> g_creationCount{0};
// Borrowed pointer, not an owner: initMmDefaults sets it while it is null, and the destructor
// clears it when that very record goes. It then stays null until initMmDefaults runs on some
// record again.
std::atomic<MmMolecule*> g_firstMolecule{nullptr};

// Largest atom capacity: 10 bonds per atom and the label slots must stay within 32-bit counts.
constexpr long long kMaxCapacity = 100000000;

// Capacity after the room for added hydrogens: trunc((trunc(c × 2.5) + 11) × 2.5) + 10.
long long enlargedCapacity(long long capacity) {
    // For 10 atoms: 25, then (25 + 11) × 2.5 = 90, then 100. For 1 atom the truncations show: 2,
    // then 13 × 2.5 = 32.5 cut to 32, then 42. An empty molecule still gets room for 37.
    const double first = std::trunc(static_cast<double>(capacity) * 2.5);
    return static_cast<long long>(std::trunc((first + 11.0) * 2.5)) + 10;
}

// Gives the per-atom arrays their starting values for capacity atoms. A throwing allocation and a
// null connection table both come back as false. Arrays filled before the failure stay in the
// record and go with it, so the caller has nothing to undo.
bool allocateAtomArrays(MmMolecule* mol, int capacity) {
    try {
        const size_t n = static_cast<size_t>(capacity);
        mol->coords.assign(3 * n, 0.0);
        mol->atomHints.assign(n, 1);
        mol->atomicNumber.assign(n, 0);
        mol->ic = zq::molecule::allocIcTable(capacity, zq::molecule::kIcMoleculeSlots,
                                             zq::molecule::kIcMoleculeGrowth);
        if (!mol->ic) return false;
        mol->atomMobility.assign(n, 1);
        mol->periodic.resortedAtoms.assign(n, 0);
        mol->periodic.atomResortOrder.assign(n, 0);
        mol->dynamics.dynArray.assign(n, 0.0);
        mol->bonds.clear();
        mol->atomBondLists.assign(n, {});
        // One slot more than there are atoms; the zero fill makes each label an empty string. For
        // 100 atoms this is 101 × 32 = 3232 characters.
        mol->atomLabels.assign((n + 1) * kMmLabelWidth, '\0');
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

namespace zq::molecule {

MmMolecule* firstMmMolecule() {
    return g_firstMolecule.load();
}

void resetMmMoleculeCounters() {
    g_creationCount = 0;
    g_firstMolecule = nullptr;
}

}  // namespace zq::molecule

void MmForceFieldDeleter::operator()(MmForceField* ff) const {
    // The contents go first and the record itself last, because both calls need the record's
    // address.
    zq::molecule::freeForceFieldRecord(ff);
    zq::molecule::deleteForceFieldRecord(ff);
}

void PbcPairListDeleter::operator()(PbcPairNode* head) const {
    // The list function takes the address of a head pointer. It gets that of this parameter, so a
    // change to the head stays local to the deleter.
    zq::molecule::freePbcPairList(&head);
}

namespace zq::molecule {

void stopMmBackgroundRun(MmMolecule* mol) {
    if (mol) mol->run.stopThread();
}

void destroy_shared(MmMolecule* mol) {
    if (!mol) return;
    // Mode 2's lock is the record's own mutex and goes with the record; the others hold no shared memory.
    if (mol->run.mode == kRunBackground || knownQuietMode(mol->run.mode)) return;
    // Reached for a mode that is neither the background run nor one of the quiet modes. It is a
    // warning only: nothing is released and the caller carries on.
    printMsg("WARNING: unknown shared-memory method (destroy_shared)\n");
}

MmMolecule* newMmRecord() {
    // A failed allocation gives null and returns before the counter moves, so it uses up no
    // creation number. The first record after a reset gets number 1.
    MmMolecule* mol = new (std::nothrow) MmMolecule;
    if (!mol) return nullptr;
    mol->sequence = ++g_creationCount;
    mol->startCpuTime = getCpuTime();
    mol->layoutStamp = kMmLayoutStamp;

    // A thread count given on the command line goes to the first record created after it, and only there.
    char* pending = jobSettings().threadCountText;
    // An empty text and the text "0" both mean no count was given; neither is copied, and a "0" is
    // left where it is.
    if (pending[0] != '\0' && std::strcmp(pending, "0") != 0) {
        std::strncpy(mol->threadText, pending, kMmThreadTextSize - 1);
        // strncpy writes no terminator when the source fills the limit, so it is set by hand. At
        // most 7 characters survive: "123456789" becomes "1234567".
        mol->threadText[kMmThreadTextSize - 1] = '\0';
        // Emptying the shared setting is what keeps the next record from taking the same count.
        pending[0] = '\0';
    }
    return mol;
}

// Must run after the keywords have been applied: the flag words decide the refresh time, the extra
// room for hydrogens and whether constraints are expected.
void sizeMmRecord(MmMolecule* mol, int capacity, int consCapacity, int keyStatus, int* status) {
    mol->options.refreshTime = (mol->flags & kMmForBuilder) ? 0.25 : 300.0;

    // Kept in 64 bits until the range check. Enlarging multiplies by about 6.25, so 400 million
    // atoms would become 2.5 billion, more than an int holds.
    long long cap = capacity;
    if (mol->flags2 & kMm2AddHMask) cap = enlargedCapacity(cap);

    mol->labelWidth = kMmLabelWidth;
    mol->bondCount = 0;
    mol->nBonds = 0;
    // At the largest capacity this is 1,000,000,000, still within a 32-bit int. An out-of-range
    // capacity gives 0 here and is refused just below.
    mol->bondCapacity = (cap >= 0 && cap <= kMaxCapacity) ? static_cast<int>(cap * 10) : 0;

    // The range tests come first, so the narrowing cast in the last operand is reached only with a
    // value that fits.
    if (cap < 0 || cap > kMaxCapacity || !allocateAtomArrays(mol, static_cast<int>(cap))) {
        printMsg("Unable to allocate memory (1) (maxAtoms=%lld)", cap);
        *status = kMmOutOfMemory;
        // The code is also kept in the record, so a later look at the record finds the failure
        // even when the caller dropped the status. maxAtoms is not set on this path.
        mol->initStatus = kMmOutOfMemory;
        return;
    }
    mol->icExtent = icTableExtent(mol->ic.get());

    const bool wantsConstraints =
        (mol->flags & kMmApplyConstraints) || (mol->flags & kMmOptProcedureMask) == kMmOptThaw;
    // Constraints were asked for but none are to be stored: the request is dropped with a message,
    // which print level 0 suppresses, and creation goes on.
    if (wantsConstraints && consCapacity == 0) {
        if (mmPrintLevel(mol) != 0) printMsg("CONSTRAINT keyword encountered but no data found- ignoring");
        mol->flags &= ~static_cast<uint32_t>(kMmApplyConstraints);
    } else if (consCapacity > 0) {
        try {
            mol->constraints.assign(static_cast<size_t>(consCapacity), MmConstraint{});
        } catch (const std::exception&) {
            printMsg("Unable to allocate memory (constraints)");
            *status = kMmOutOfMemory;
            return;
        }
        // The records exist but none is in use yet: the capacity counts the slots, nConstraints
        // the ones filled.
        mol->constraintCapacity = consCapacity;
        mol->nConstraints = 0;
    }

    mol->nAtoms = 0;
    // Set only once the arrays exist, so a non-zero maxAtoms written here matches their real size.
    mol->maxAtoms = static_cast<int>(cap);
    *status = keyStatus;
    mol->initStatus = keyStatus;
}

}  // namespace zq::molecule

extern "C" {

void initMmOptions(MmOptions* o) {
    if (!o) return;
    // Fields not named below, texts included, start at zero. This works because the struct holds
    // plain data with no constructors to bypass.
    std::memset(o, 0, sizeof(*o));
    o->baseTolerance = 0.0005;
    o->symmetryTolerance = 0.008;
    o->optCycles = 25;
    o->pcgPatternLevel = 7;
    o->pcgClassLimit = 6;
    o->maxSymAtoms = 175;
    o->touchRange = 1.2;
    o->nearRange = 8.5;
    o->farRange = 12.0;
    o->bufferPercent = 0.1;
    o->vdwCutoff = 7.0;
    o->vdwCutoff2 = 9.5;
    o->farElectRange = 2e32;
    o->farElect2Range = 4e32;
    o->scale14Elec = -1.0;
    o->scale14Vdw = -1.0;
    o->gridStep = 4.0;
    o->gridAlpha = 0.5;
    o->aromOopSum = 5.0;
    o->printEvery = 10;
    o->refreshTime = 0.25;
    o->timeStep = 0.001;
    o->initialTemperature = 300.0;
    o->hEnsemble = -1;
    o->shakeMode = 1;
    o->tempCouplingTime = 5.0;
    o->pressureCouplingTime = 5.0;
    o->wallSigma = 0.1;
    o->wallEpsilon = 0.0001;
    o->tsOptFraction = 0.5;
    // 0.7, not 0: the same score is the threshold a pharmacophore match must reach to be recorded beyond the
    // first, so 0 would record every scored structure and let MAXMATCHES stop a search at a poor match.
    o->minScore = 0.7;
}

// Replaces the whole option set, so it has to come before keywords are applied; options set
// earlier are lost.
void initMmDefaults(MmMolecule* mol) {
    if (!mol) return;
    MmOptions& o = mol->options;
    initMmOptions(&o);
    // The record's own values differ from the plain option defaults, so they must follow
    // initMmOptions, which would overwrite them.
    o.shakeMode = 0;
    o.ensembleKind = 0;
    o.tempCouplingTime = 0.005;
    o.pressureCouplingTime = 100.0;

    // The buffer is given in percent and stored as a fraction: 0.1 becomes 0.001. These are
    // copies, so a later change to an option does not reach nbRanges by itself.
    const double ranges[10] = {o.touchRange, o.nearRange,  o.farRange,      o.bufferPercent * 0.01,
                               o.vdwCutoff,  o.vdwCutoff2, o.farElectRange, o.farElect2Range,
                               o.gridStep,   o.gridAlpha};
    // Ten of the eleven entries are written; the last one keeps its value.
    std::memcpy(mol->nbRanges, ranges, sizeof(ranges));

    mol->ffStale = 1;
    std::memset(mol->alignTransform, 0, sizeof(mol->alignTransform));
    // Elements 0, 4 and 8 are the diagonal of the 3 × 3 rotation, so this is the identity with a
    // zero translation in 9 to 11.
    mol->alignTransform[0] = mol->alignTransform[4] = mol->alignTransform[8] = 1.0;

    mol->dynamics.shakeTolerance = 1e-8;
    mol->dynamics.dynStepFactor = 2.0;
    mol->dynamics.dynMassScale = 247846.6;
    // The chain and barostat state starts over: masses, no coupling times (THERMOSTAT=, BAROSTAT=), the rest
    // 0.
    DynamicsState& d = mol->dynamics;
    std::fill(std::begin(d.nhcMasses), std::end(d.nhcMasses), 2478.466);
    std::fill(std::begin(d.nhcPositions), std::end(d.nhcPositions), 0.0);
    std::fill(std::begin(d.nhcVelocities), std::end(d.nhcVelocities), 0.0);
    d.nhcTime = -1.0;
    d.barostatVelocity = 0.0;
    d.logVolume = 0.0;
    d.barostatMass = 247846.6;
    d.barostatTime = -1.0;
    std::fill(std::begin(d.nhcForces), std::end(d.nhcForces), 0.0);
    d.shakeVirial = 0.0;
    d.nbVirial = 0.0;
    mol->dynamics.dynTemperature = 298.15;
    mol->dynamics.dynCoupling = 1.0;
    mol->dynamics.dynCutoff = 7.0;
    mol->randomSeed = -1;
    mol->dynamics.dynSeedWord = -1;
    mol->dynamics.dynReportEvery = 10;
    mol->dynamics.multiStepLevels = -1;

    mol->periodic.pbcPairs[0].reset();
    mol->periodic.pbcPairs[1].reset();

    mol->search.energyWindow = 10.0;
    mol->search.startTemperature = 5000.0;
    mol->search.maxConformers = 100;
    mol->search.dynconMethod = 2;
    mol->multiplicity = 1;
    mol->totalCharge = 0;

    MmMolecule* none = nullptr;
    // Stores mol only while the pointer is still null. When another record holds the place the
    // exchange fails, and the value it writes into none is ignored.
    g_firstMolecule.compare_exchange_strong(none, mol);
}

void freeMmForceField(MmMolecule* mol) {
    // In shared-memory mode the force field stays attached here; the member's own deleter then
    // releases it when the record is destroyed.
    if (!mol || mol->run.mode == kRunSharedMemory) return;
    mol->forceField.reset();
    // With no force field left, the stale mark makes clear that one has to be built again.
    mol->ffStale = 1;
}

void freeMmForceFieldOnly(MmMolecule* mol) {
    freeMmForceField(mol);
}

// Empties what a run builds up while atoms, coordinates, bonds and options stay. The destructor
// uses it too, so it has to cope with a record that never ran.
void freeMmRunState(MmMolecule* mol) {
    if (!mol) return;
    // Has to come first: a background run still going could be using the arrays emptied below.
    zq::molecule::stopMmBackgroundRun(mol);
    freeMmForceField(mol);
    mol->title = std::string();
    mol->propInText = std::string();
    mol->preferencesText = std::string();
    mol->atomExtra = {};
    mol->atomMap = {};
    mol->atomMapInverse = {};
    mol->symmetryWork = {};
    mol->symmetryOps = {};
    mol->equivalenceMap = {};
    mol->uniqueAtoms = {};
    mol->hessian = {};
    for (auto& list : mol->periodic.pbcPairs) list.reset();
    mol->periodic.groupFirstAtom = {};
    mol->periodic.groupLastAtom = {};
    // Counts are zeroed along with their arrays, here and below, so that no loop runs over entries
    // that are gone.
    mol->periodic.nGroups = 0;
    mol->periodic.unitCentres = {};
    mol->periodic.groupCentres = {};
    mol->dynamics.dynArray = {};
    mol->dynamics.velocities = {};
    mol->dynamics.accelerations = {};
    mol->dynamics.inverseMasses = {};
    mol->dynamics.shakeReference = {};
    mol->dynamics.moleculeCentres = {};
    mol->dynamics.moleculeVelocities = {};
    mol->dynamics.moleculeMasses = {};
    mol->dynamics.atomMolecule = {};
    mol->dynamics.atomKinetic = {};
    mol->dynamics.atomCharges = {};
    mol->dynamics.shakePairs = {};
    mol->dynamics.shakeLengths = {};
    mol->dynamics.shakeCount = 0;
    mol->dynamics.simTime = 0.0;
    mol->periodic.unitFirst = {};
    mol->periodic.unitLast = {};
    mol->periodic.unitOfPosition = {};
    mol->periodic.groupOfUnit = {};
    mol->periodic.nUnits = 0;
    mol->periodic.resortedAtoms = {};
    mol->periodic.atomResortOrder = {};
    mol->search.confSearchData = {};
    mol->search.chiralSigns = {};
    mol->dynConstraints = {};
    mol->nDynCons = 0;
    mol->dynConsCapacity = 0;
    mol->search.rotBonds = {};
    mol->search.nRotBonds = 0;
    mol->search.flipAtoms = {};
    mol->search.nRingFlips = 0;
    mol->search.pyramidFlips = {};
    mol->search.pyramidFlipAtoms = {};
    mol->search.nPyramidFlips = 0;
    mol->search.pyramidBias = {};
    mol->search.nPyramidBias = 0;
    mol->search.confRings = {};
    mol->search.nConfRings = 0;
    // Without this, an empty ring list would pass for one already built.
    mol->search.confRingsBuilt = false;
    mol->run.releaseBuffers();
    mol->boxCache.pbcWork = {};
    zq::molecule::destroy_shared(mol);
}

void freeMmMolecule(MmMolecule* mol) {
    delete mol;
}

}  // extern "C"

MmMolecule::~MmMolecule() {
    // freeMmRunState stops the run as well, but only after the coordinates, bonds and labels above
    // it have been emptied, so the stop is needed here first.
    zq::molecule::stopMmBackgroundRun(this);
    propList.reset();
    constraints = {};
    atomLabels = {};
    atomMobility = {};
    ic.reset();
    atomicNumber = {};
    atomHints = {};
    coords = {};
    acceptedKeywords = std::string();
    atomBondLists = {};
    bonds = {};  // each bond's movingSide with it
    freeMmRunState(this);
    run.sharedCoords = {};
    stereoFingerprint = {};
    // Also released here, since nothing reads them once the record is gone.
    hintNames = {};
    pharmState.reset();
    cfdTable.reset();
    templateTable.reset();
    pinnedAtoms = {};
    pinnedData = {};
    movedCons = {};
    bondFolds = {};
    atomFolds = {};
    foldScratch = {};
    passOnKeywords = std::string();
    // Compared first, because releasing a later record must not clear the pointer to the first
    // one.
    if (g_firstMolecule.load() == this) g_firstMolecule = nullptr;
}
