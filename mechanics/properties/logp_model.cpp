// logP calculation and model operations while the outside logP library is absent.
#include "mechanics/properties/logp_model.h"

#include <atomic>
#include <cstring>

#include "runtime/messages.h"

namespace {

// Written by the keyword parser before any worker thread starts; atomic all the same.
std::atomic<double> g_trainValue{0.0};

enum : int { kNoLibrary = 1, kNoModel = 4 };

bool hasMmffTypes(int code) {
    return code == 0 || (code >= 10 && code <= 12);
}

}  // namespace

int calcCLogP(MmMolecule* mol, const char* /*path*/, int /*zero*/, int /*printLevel*/, double* logP,
              double* logPError, double* second, double* secondError) {
    for (double* out : {logP, logPError, second, secondError})
        if (out) *out = kLogPNotComputed;
    if (mol && !hasMmffTypes(mol->options.forceFieldCode)) {
        printMsg("ClogP can only be calculated with MMFF94 atom types\n");
        return 1;
    }
    return 2;
}

int startCLogPModel() {
    return kNoLibrary;
}

int buildCLogPModel() {
    return kNoLibrary;
}

int writeCLogPmodel(const char* path) {
    if (!path || path[0] == '\0') {
        printMsg("Bad/empty path to writeCLogPmodel\n");
        return 1;
    }
    // Without the library no model, temporary or fitted, ever exists.
    printMsg(" now temporary model to save %d\n", 0);
    return 2;
}

void setCLogPTrainValue(double value) {
    g_trainValue = value;
}

double getCLogPTrainValue() {
    return g_trainValue.load();
}

int setCLogPModel(const char* name, int /*logD*/) {
    if (!name || name[0] == '\0') return 1;
    if (std::strcmp(name, "#") == 0) {
        printMsg("Not reparametering the LogD model\n");
        return 2;
    }
    // "-" asks for no model, which is what there is.
    if (std::strcmp(name, "-") == 0) return 0;
    return kNoModel;
}
