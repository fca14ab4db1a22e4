// The minimiser's side of the records it moves: its settings read from the molecule and the force field, and
// what it does to them apart from their energy (work cache, symmetry sites, coordinate changes, progress).
#pragma once

#include <cstdint>

#include "mechanics/minimisers/minimiser_pcg.h"

namespace zq::minimisers {

// The settings of a run as the set-up reads them from the records (a null molecule: the defaults of a run
// without one).
PcgSettings pcgSettings(const MmMolecule* mol, const MmForceField& ff);

// The minimiser's buffers kept in the force-field record, made on first use; null when memory runs out.
PcgWorkCache* pcgWorkCache(MmForceField* ff);
// Coordinates of the record's scratch vector (its full coordinate count).
int pcgScratchCoords(const MmForceField* ff);
// Whether rigid-group coordinates are among the first n, which these moves cannot move.
bool hasRigidGroupCoords(const MmForceField* ff, int n);
// The step of unique atoms on symmetry sites loses its components off the site's axis or plane.
void keepSiteAxes(const MmForceField* ff, int n, double* p);
// Sparse store size of a pattern built again (NEW_ORDER), and its blocks mapped after the ordering.
int pcgRebuiltStoreSize(MmForceField* ff);
void pcgMapHessianBlocks(MmForceField* ff);
// The store's map of the first fill follows the ordering's moves of its entries.
void pcgFollowReordering(int n, const int32_t* inIa, const int32_t* inJa, const int32_t* placedAt,
                         const int32_t* ia, const int32_t* ja);

// Internal-coordinate changes since the last call, measured on the molecule's full coordinates: largest and
// mean distance, and with table the angle and torsion changes.
void pcgIntCoordChange(MmForceField* ff, int n, double* x, double ic[6], bool table);
void pcgPrintEnergyComponents(MmForceField* ff);

// The installed run services (call_seams.h: setPcgRunServices) and the wall clock (setPcgWallClock).
double pcgWallNow();
int pcgSoftKill();
void pcgPublish(MmMolecule* mol, const double* x, double energy, double gMax, int cycle);

// When the builder's view and the checkpoint were last brought up to date.
struct ProgressClock {
    double lastPublish, lastCheckpoint, lastCpu;
    int lastPublishCycle;
};
// Table line's companions: the builder's view refreshed at its refresh time, or else a checkpoint archive
// written every refresh time (at least a minute, else five) of a printing run.
void publishOrCheckpoint(MmMolecule& mol, MmForceField* ff, int n, double* x, double E, double gMax,
                         int cycle, int printLevel, ProgressClock& clock);

}  // namespace zq::minimisers
