// The installed call seams' stores.
#include "mechanics/molecule/call_seams.h"

#include <atomic>

namespace zq::molecule {

namespace {

// Process-wide, constant-initialised (no dependence on the order of static set-up); see call_seams.h.
std::atomic<CalculationKind> g_calculationKind{nullptr};
std::atomic<LogPRequestRunner> g_logPRequestRunner{nullptr};
// The two members of PcgRunServices are held as separate atomics, so each pointer is read whole
// but the pair is not exchanged as one unit.
std::atomic<int (*)()> g_pcgSoftKill{nullptr};
std::atomic<void (*)(MmMolecule*, const double*, double, double, int)> g_pcgPublish{nullptr};
std::atomic<SoftStopFn> g_spinSoftStop{nullptr};

}  // namespace

void installCalculationKind(CalculationKind kind) {
    g_calculationKind.store(kind);
}

CalculationKind installedCalculationKindOrNull() {
    return g_calculationKind.load();
}

void setLogPRequestRunner(LogPRequestRunner runner) {
    g_logPRequestRunner.store(runner);
}

LogPRequestRunner logPRequestRunner() {
    return g_logPRequestRunner.load();
}

// Replaces both services; a default-constructed argument clears them. Because the two stores are
// separate steps, a run reading between them would get one new and one old pointer, so install
// before runs start.
void setPcgRunServices(const PcgRunServices& services) {
    g_pcgSoftKill.store(services.softKill);
    g_pcgPublish.store(services.publish);
}

// Returns a copy, which later installs do not change. Either pointer may be null and needs its own
// test before a call.
PcgRunServices pcgRunServices() {
    PcgRunServices services;
    services.softKill = g_pcgSoftKill.load();
    services.publish = g_pcgPublish.load();
    return services;
}

void setSpinSoftStopHook(SoftStopFn hook) {
    g_spinSoftStop.store(hook);
}

SoftStopFn spinSoftStopHook() {
    return g_spinSoftStop.load();
}

}  // namespace zq::molecule
