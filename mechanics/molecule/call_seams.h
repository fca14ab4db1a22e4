// Every process-wide function a higher module installs for a lower one to call: what each carries, who
// installs it, who calls it. All are set at once at start-up by installCallSeams
// (mechanics/driver/call_seams_install.h), which the engine and the test fixtures above the driver call (tests may also set
// and clear one), and read through an atomic, as the job-slot workers read them at once. Nothing inside a
// calculation installs one. (Hooks only tests set, such as the minimiser's wall clock and the spin's sleep,
// stay beside the code that reads them.)
#pragma once

#include "mechanics/molecule/logp_requests.h"

struct MmMolecule;

namespace zq::molecule {

// The calculation kind a run started in the driver chooses and runs (dynamics, searches, periodic-box
// minimisation or optimisation). Installed with the others (the engine's runChosenKind); called by
// the driver's run starts (installedCalculationKind, so also one conformer's run in a search). Not installed:
// the driver's own choice, optimisation only.
using CalculationKind = int (*)(MmMolecule* mol);
void installCalculationKind(CalculationKind kind);
CalculationKind installedCalculationKindOrNull();

// The cLogP model runner of the MMFF94_LOGP/MMFF94_LOGD keyword requests. Installed with the others
// (carryOutLogPRequest); called by the keyword parser once a text is parsed. Not installed: a request fails
// with a message.
void setLogPRequestRunner(LogPRequestRunner runner);
LogPRequestRunner logPRequestRunner();

// The PCG minimiser's soft stop (it stops on 1) and progress publication (the builder's view). Installed with
// the others (through the driver's installPcgRunServices: the driver's soft stop, cancel request and progress
// exchange); called for the minimiser in every cycle by its context over the records (the driver's
// RecordPcgContext). Not installed: no stop and no publication.
struct PcgRunServices {
    int (*softKill)() = nullptr;
    void (*publish)(MmMolecule* mol, const double* x, double energy, double gMax, int cycle) = nullptr;
};
void setPcgRunServices(const PcgRunServices& services);
PcgRunServices pcgRunServices();

// The driver's soft-stop setter (0 clears the request), which the monitor spin test calls on every signal it
// catches. Installed with the others (MM_set_soft_kill); called by spinAndWatch. Not installed: the spin
// clears nothing.
using SoftStopFn = void (*)(int signalNumber);
void setSpinSoftStopHook(SoftStopFn hook);
SoftStopFn spinSoftStopHook();

}  // namespace zq::molecule
