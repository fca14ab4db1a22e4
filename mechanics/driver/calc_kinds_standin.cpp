// Stand-in for the optimisation driver, dynamics, conformer search and periodic-box minimisation until they
// are built.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "runtime/messages.h"

namespace {

// Set by a test before a run starts; read by the run's thread.
std::atomic<int> g_loop{0};

enum : int { kOutOfCycles = 2, kSetupFailed = 6, kOutOfMemory = 12 };

// Excluded pairs (1-2, 1-3, 1-4 by the shortest bond path) and the 1-4 set, from the bond terms.
void buildTopologySets(MmForceField& ff) {
    const int n = ff.nAtoms;
    std::vector<std::vector<int>> bonded(static_cast<size_t>(n));
    for (int b = 0; b < ff.nBondTerms; ++b) {
        const int i = ff.bondAtoms[2 * static_cast<size_t>(b)],
                  j = ff.bondAtoms[2 * static_cast<size_t>(b) + 1];
        bonded[static_cast<size_t>(i)].push_back(j);
        bonded[static_cast<size_t>(j)].push_back(i);
    }
    zq::molecule::initAtomPairSet(ff.shortRangePairs, n, 16);
    zq::molecule::initAtomPairSet(ff.pairSets[zq::nonbonded::kClass14], n, 16);
    std::vector<int> depth(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::fill(depth.begin(), depth.end(), -1);
        std::vector<int> front = {i};
        depth[static_cast<size_t>(i)] = 0;
        for (int d = 1; d <= 3; ++d) {
            std::vector<int> next;
            for (int a : front)
                for (int b : bonded[static_cast<size_t>(a)])
                    if (depth[static_cast<size_t>(b)] < 0) {
                        depth[static_cast<size_t>(b)] = d;
                        next.push_back(b);
                    }
            front.swap(next);
        }
        for (int j = i + 1; j < n; ++j) {
            if (depth[static_cast<size_t>(j)] > 0) zq::molecule::addAtomPair(ff.shortRangePairs, i, j);
            if (depth[static_cast<size_t>(j)] == 3)
                zq::molecule::addAtomPair(ff.pairSets[zq::nonbonded::kClass14], i, j);
        }
    }
}

// MMFF94 / MMFF94s record of the molecule with its non-bonded part. 0, or the failing step's code.
int setUpMmff(MmMolecule* mol) {
    MmForceFieldPtr ff(createForceFieldRecord(mol));
    if (!ff) return kOutOfMemory;
    const int n = mol->nAtoms;
    ff->nAtoms = n;
    ff->nCoords = 3 * n;
    ff->element = mol->atomicNumber.data();
    ff->icTable = mol->ic.get();
    ff->inputType = mol->atomHints.data();
    ff->atomLabel = mol->atomLabels.data();
    ff->labelStride = mol->labelWidth;
    ff->molFlags = mol->flags;
    ff->molFlags2 = mol->flags2;
    ff->printLevel = static_cast<int>(mol->flags & kMmPrintLevelMask);
    ff->typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    ff->atomType.assign(static_cast<size_t>(n), 0);
    int count = n, extended = 0;
    uint32_t flags = mol->flags;
    double tolerance = 0.0;
    const int status =
        setupMmffForceField(count, mol->atomicNumber.data(), ff->atomType.data(), mol->ic.get(),
                            mol->coords.data(), tolerance, flags, extended, ff.get());
    if (status != 0) return status;

    using namespace zq::nonbonded;
    buildTopologySets(*ff);
    std::copy(mol->nbRanges, mol->nbRanges + kFfNbRanges, ff->nbRanges);
    setBufferedChargeSmoothing(ff->nbRanges[kElecCutoff], ff->nbRanges[kElecCutoff2], *ff);
    buildVdwPairTable(ff->nVdwClasses, ff->vdwRTable.data(), ff->vdwEpsTable.data(), ff->vdwPairTable.data(),
                      ff->nbRanges[kVdwSwitchOn], ff->nbRanges[kVdwCutoff], *ff);
    ff->pairsClassified = 0;
    const int grid = buildNbGrid(ff.get(), mol->coords.data());
    if (grid != 0) return grid;
    mol->forceField = std::move(ff);
    return 0;
}

double rms(const std::vector<double>& g) {
    double s = 0.0;
    for (double v : g) s += v * v;
    return g.empty() ? 0.0 : std::sqrt(s / static_cast<double>(g.size()));
}

}  // namespace

void setOptimizeStandInLoop(int on) {
    g_loop.store(on);
}

int optimizeMmMolecule(MmMolecule* mol) {
    if (!mol || mol->nAtoms <= 0) return kMmBadArgument;
    if (mol->options.forceFieldCode != kFfMmff94) {
        printMsg("Optimisation with force field %d is not built yet\n", mol->options.forceFieldCode);
        return kMmNotBuilt;
    }
    if (!(mol->nbRanges[zq::nonbonded::kFarRange] > 0.0)) {
        printMsg("Non-bonded ranges are not set: run the set-up check first\n");
        return kMmBadArgument;
    }
    const int setup = setUpMmff(mol);
    if (setup != 0) return setup;
    MmForceField* ff = mol->forceField.get();

    std::vector<double> x(mol->coords.begin(),
                          mol->coords.begin() + 3 * static_cast<std::ptrdiff_t>(mol->nAtoms));
    std::vector<double> e(kFfEnergyTerms, 0.0), g(x.size(), 0.0);
    const bool loop = g_loop.load() != 0;
    const int cycles = loop ? std::max(mol->maxCycles, 1) : 1;
    for (int step = 0; step < cycles; ++step) {
        int calcFlags = 1, calcStatus = 0;
        zq::energy::calcG(ff->nReduced, x.data(), e.data(), g.data(), nullptr, nullptr, nullptr, &calcFlags,
                          &calcStatus, ff);
        mol->energy = e[0];
        const double gradient = rms(g);
        publishMmProgress(x.data(), &e[0], &gradient, &step, ff);
        if (!loop) {
            // A single point: the term counts and the energy components, as a finished run reports them.
            zq::molecule::printTermCounts(ff);
            zq::molecule::printEnergyComponents(ff);
            return 0;
        }
        if (mmCancelRequested(mol)) return kMmRunCancelled;
        if (getMmSoftKill() != 0) return 0;  // a stop request ends the run as the minimiser's own stop does
    }
    return kOutOfCycles;
}

int doDynamics(MmMolecule* mol) {
    (void)mol;
    printMsg("Dynamics is not built yet\n");
    return kMmNotBuilt;
}

int doConfSearch(MmMolecule* mol) {
    (void)mol;
    printMsg("Conformer search is not built yet\n");
    return kMmNotBuilt;
}

int pbcMinWrapper(MmMolecule* mol, int mode) {
    (void)mol;
    printMsg("Periodic-box minimisation (mode %d) is not built yet\n", mode);
    return kMmNotBuilt;
}
