// The settings a run derives when its keywords leave them open.
#include "mechanics/molecule/run_defaults.h"

#include "mechanics/molecule/mm_flags.h"

namespace zq::molecule {

namespace {
constexpr int32_t kDefaultCycles = 250;  // with OPTCYCLE= at 0
}  // namespace

RunDefaults runDefaults(const MmOptions& o, int nAtoms, uint32_t procedure, int32_t maxCycles) {
    RunDefaults d;
    d.energyTolerance = o.energyTolerance;
    d.gradientTolerance = o.gradientTolerance;
    if (o.baseTolerance != 0.0) {
        if (d.gradientTolerance == 0.0) d.gradientTolerance = 0.5 * o.baseTolerance;
        if (d.energyTolerance == 0.0) d.energyTolerance = nAtoms * 0.25 * o.baseTolerance * o.baseTolerance;
    }
    // SIMPLE_MIN sets the whole mask and means a plain minimisation; above MAXSYMATOMS a plain one is
    // stepped.
    d.procedure = procedure & kMmOptProcedureMask;
    if (d.procedure == kMmOptProcedureMask)
        d.procedure = 0;
    else if (d.procedure == 0 && nAtoms > o.maxSymAtoms)
        d.procedure = kMmOptStepped;
    d.maxCycles = maxCycles > 0 ? maxCycles : o.optCycles != 0 ? o.optCycles : kDefaultCycles;
    return d;
}

}  // namespace zq::molecule
