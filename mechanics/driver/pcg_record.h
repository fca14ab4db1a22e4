// The PCG minimiser's records side: its settings read from the molecule and the force field, the energy code
// behind its objective, and the context that keeps its buffers in the force-field record and moves, reports
// and publishes through the records.
#pragma once

#include <cstdint>

#include "mechanics/minimisers/minimiser_pcg.h"

struct MmMolecule;
struct MmForceField;

namespace zq::driver {

// The settings of a run as the set-up reads them from the records (a null molecule: the defaults of a run
// without one).
zq::minimisers::PcgSettings pcgSettings(const MmMolecule* mol, const MmForceField& ff);

// Energy code of the force-field record behind the minimiser's calls.
class ForceFieldObjective : public zq::minimisers::PcgObjective {
  public:
    explicit ForceFieldObjective(MmForceField* ff) : ff_(ff) {}
    void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                  const int32_t* ja, int code, int* outFlags) override;
    int failure() const override { return failure_; }
    void hessTimes(int n, const double* d, double* hd) override;
    int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) override;
    int rebuildPattern() override;
    int patternStoreSize(int estimate) override;
    void followReordering(int n, const int32_t* inIa, const int32_t* inJa, const int32_t* placedAt,
                          const int32_t* ia, const int32_t* ja) override;
    void remapBlocks() override;

  private:
    MmForceField* ff_;
    double energy_[32] = {};
    int failure_ = 0;  // calcG's first non-zero answer: no evaluation follows it
};

// When the builder's view and the checkpoint were last brought up to date.
struct ProgressClock {
    double lastPublish = 0.0, lastCheckpoint = 0.0, lastCpu = 0.0;
    int lastPublishCycle = 0;
};

// The records behind a run: the work cache kept in the force-field record, the coordinate classes and
// symmetry sites of its reduced coordinates, the internal-coordinate changes, the reports in the force
// field's units, the installed run services (soft stop, the builder's view) and the checkpoint archive. The
// molecule may be null (nothing published beyond the run services' own, no checkpoint).
class RecordPcgContext : public zq::minimisers::PcgContext {
  public:
    RecordPcgContext(MmMolecule* mol, MmForceField* ff);
    zq::minimisers::PcgWorkCache* workCache() override;
    int scratchCoords() override;
    bool movable(int n) override;
    void moveAlongStep(int n, double* x, const double* x0, double alpha, const double* p) override;
    double slopeAlongStep(int n, const double* g, const double* p, const double* x0,
                          const double* x) override;
    void keepSiteAxes(int n, double* p) override;
    void maskSiteComponents(int n, double* p) override;
    void measureChange(int n, double* x, double ic[6], bool table) override;
    bool stopRequested() override;
    void publish(const double* x, double energy, double gMax, int cycle) override;
    void startCycles(int cycle) override;
    void cycleDone(int n, double* x, double energy, double gMax, int cycle, int printLevel) override;
    void reportLine(zq::minimisers::PcgTableLine kind, int printLevel,
                    const zq::minimisers::PcgCycleReport& line) override;
    void reportTests(int printLevel, const double values[7], const double limits[7]) override;
    void reportEnergy() override;

  private:
    MmMolecule* mol_;
    MmForceField* ff_;
    uint32_t unitFlags_;  // the force field's flags choosing the printed units
    ProgressClock clock_;
};

// Wall clock behind the progress and checkpoint intervals (null: getWallTime); tests and replays only.
void setPcgWallClock(double (*wallTime)());

// The coordinate moves by coordinate class: x = x0 moved along p by alpha; the follow form turns a bound atom
// about its parent (developer flag NEW_ZMAT).
void moveAtomsAlongStep(int n, double* x, const double* x0, double alpha, const double* p,
                        const MmForceField* ff);
void moveAtomsAlongStepFollow(int n, double* x, const double* x0, double alpha, const double* p,
                              const MmForceField* ff);
// Slope of the energy along the path of the moves at x.
double calgdp(int n, const double* g, const double* p, const double* x0, const double* x,
              const MmForceField* ff);

}  // namespace zq::driver
