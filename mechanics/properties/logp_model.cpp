// The cLogP bridge to the outside logP library: binding, model choice, computation and training.
#include "mechanics/properties/logp_model.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mechanics/forcefield/mmff_type_names.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/properties/clogp_entry_points.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::forcefield::getXTypeName;
using zq::molecule::FfTyping;
using zq::molecule::ffFamily;
using zq::molecule::mmAtomLabel;
using zq::molecule::typeLabelOf;

namespace {

// Computes logP or logD for molecules with MMFF94 types by handing their atoms and bonds to a
// library opened at run time. One process-wide state holds the bound entry points, the model
// handles and the training progress. Operations on it take its lock and then call helpers that
// expect the lock to be held, because a std::mutex must not be locked twice by one thread. A
// computation binds the library and reads the stored models when that has not happened yet.
// Training has a fixed order: start, then value and computation for each molecule, then build,
// then write.
constexpr const char* kLibraryName = "libclogp.so";
constexpr int kPathSize = 2048;

// These are the results of calcCLogP. Other operations return numbers of their own beside kOk: a 2
// from writeCLogPmodel means nothing fitted, not a library that is absent.
enum : int {
    kOk = 0,
    kNotMmff = 1,
    kNoLibrary = 2,
    kNoDefaultModel = 3,
    kLibraryErrors = 4,
};

// Kept apart from the mutex so that the whole state can be reset by one assignment, which a mutex
// does not allow. A model handle of 0 means no model.
struct BridgeState : ClogpEntryPoints {
    std::string pathOverride;
    void* library = nullptr;  // never closed
    bool complete = false;    // all twelve entry points bound
    // 1 from startCLogPModel until a fit succeeds. While it is 1, calcCLogP adds the molecules it
    // computes to the training model and writeCLogPmodel refuses to save.
    int building = 0;
    int32_t trainingModel = 0;
    float trainingValue = 0.0f;
    // currentModel repeats one of the other handles and owns nothing, so deletions go through the
    // default, user and training handles.
    int32_t defaultModel = 0, userModel = 0, currentModel = 0;
    int useLogD = 0;
};

// The bridge's state for the whole process; every operation holds `lock`, since two ZQMin records may
// compute in two threads at once.
struct CLogPBridge : BridgeState {
    std::mutex lock;
};

// A function-local static is built once, on first use, even when two threads arrive together.
CLogPBridge& bridge() {
    static CLogPBridge b;
    return b;
}

bool hasMmffTypes(int code) {
    return ffFamily(code).typing == FfTyping::kMmff;
}

// Drains the pending library errors; prints them as "   > text" lines under heading when print is set.
// True when there were any.
bool drainErrors(CLogPBridge& b, const char* heading, bool print = true) {
    bool any = false;
    if (!b.getNextError) return false;
    // The loop runs until the library returns null, also when nothing is printed. An error left in
    // the queue would be taken for a failure of the next call that is checked.
    while (const char* e = b.getNextError()) {
        if (print && !any && heading) printMsg("%s", heading);
        if (print) printMsg("   > %s\n", e);
        any = true;
    }
    return any;
}

// Needs the lock held. An open library is kept when entry points are missing, so a later call only
// repeats the binding and does not open it again.
int loadLocked(CLogPBridge& b) {
    const std::string path = b.pathOverride.empty() ? clogpLibraryPath() : b.pathOverride;
    if (!b.library) {
        // Only this absolute path: never a bare name that the loader would search for.
        if (path.empty() || path[0] != '/' || !(b.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) {
            const char* why = path.empty() || path[0] != '/' ? "the program folder is not known" : dlerror();
            printMsg("Error opening '%s': '%s'\n", path.c_str(), why ? why : "");
            return -2;
        }
    }
    const int missing = b.bindEntryPoints(
        b.library, [&](const char* name) { printMsg("Unable to find %s in '%s'\n", name, path.c_str()); });
    // A partial binding counts as no library: with one name missing this returns 1, ensureLoaded
    // gives false and calcCLogP ends with kNoLibrary.
    b.complete = missing == 0;
    return missing;
}

// Binds unless bound; true when every entry point is there.
bool ensureLoaded(CLogPBridge& b) {
    return b.complete || loadLocked(b) == 0;
}

// Needs the lock held and the library bound. The marks are matched as whole strings, so "*x" is a
// model file name. useLogD matters only for such a name; the marks set the flag themselves.
int selectLocked(CLogPBridge& b, const char* text, int useLogD) {
    if (!text || !*text) return 1;
    if (std::strcmp(text, "*") == 0) {
        b.currentModel = b.defaultModel;
        b.useLogD = 0;
        return kOk;
    }
    if (std::strcmp(text, "-") == 0) {
        b.currentModel = b.userModel ? b.userModel : b.defaultModel;
        b.useLogD = b.userModel ? 1 : 0;
        return kOk;
    }
    if (std::strcmp(text, "#") == 0) {
        if (!b.trainingModel) {
            printMsg("Not reparametering the LogD model\n");
            return 2;
        }
        b.currentModel = b.trainingModel;
        b.useLogD = 1;
        return kOk;
    }
    if (std::strcmp(text, "?") == 0) {
        // Read again: the models read before are released (a trained model is kept).
        for (int32_t* model : {&b.defaultModel, &b.userModel}) {
            if (*model && *model != b.trainingModel) b.deleteModel(*model);
            *model = 0;
        }
        // Clears whatever the deletions or earlier calls queued; otherwise the check after
        // initModel would report it as a failure to read the default model.
        drainErrors(b, nullptr, false);
        char path[kPathSize];
        getJobFilePathN("LOGP0", path, nullptr, sizeof path);
        b.defaultModel = b.initModel(path);
        char heading[kPathSize + 64];
        std::snprintf(heading, sizeof heading, " Error initializing cLogP model '%s'\n", path);
        if (drainErrors(b, heading)) return kNoDefaultModel;
        getJobFilePathN("LOGPU", path, nullptr, sizeof path);
        b.userModel = b.getCLogPModel(path);
        // A missing user database is silent (the library queues nothing for it); one that is there but
        // cannot be read or parsed is reported, and only then does the default model stand in.
        if (drainErrors(b, " Error opening user LogP database:\n") && !b.userModel)
            printMsg(" The user logP model '%s' is refused; the default model is used\n", path);
        b.currentModel = b.userModel ? b.userModel : b.defaultModel;
        b.useLogD = b.userModel ? 1 : 0;
        return kOk;
    }
    // A named model takes the place of the user model, so a later "-" selects it too, until "?"
    // reads the stored models again.
    if (b.userModel) b.deleteModel(b.userModel);
    b.userModel = b.initModel(text);
    if (drainErrors(b, " Error initializing cLogP model\n")) return 3;
    if (!b.userModel) return 4;
    b.currentModel = b.userModel;
    b.useLogD = useLogD;
    return kOk;
}

void printResult(int printLevel, double value, double error, int count) {
    if (printLevel == 0) return;
    printMsg("  cLogP results:\n");
    printMsg("    from dll:  %12.4f +- %12.4f %3d\n", value, error, count);
    printMsg("\n");
}

}  // namespace

std::string moduleFolderOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    std::string path;
    // The main program's link map entry has an empty name, which is what separates it from a
    // shared library here.
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map && map->l_name &&
        map->l_name[0] != '\0') {
        path = map->l_name;  // a shared library
    } else {
        // The program itself: its own file, not the name it was started by.
        char buf[PATH_MAX];
        // readlink writes no terminator, so the string is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        path.assign(buf, static_cast<size_t>(n));
    }
    char resolved[PATH_MAX];
    // Symbolic links are resolved where possible, so the folder is that of the real file; if
    // realpath fails the path stays as found. For "/opt/app/prog" the result is "/opt/app/".
    if (realpath(path.c_str(), resolved)) path = resolved;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string clogpLibraryPath() {
    // The function passes its own address, so the folder is that of whichever module this code was
    // linked into.
    const std::string folder = moduleFolderOf(reinterpret_cast<const void*>(&clogpLibraryPath));
    return folder.empty() ? std::string() : folder + kLibraryName;
}

void setCLogPLibraryPath(const char* path) {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    // Assigns only the base part, so the mutex held at this moment is untouched. The entry points
    // and the complete flag go too, which makes the next operation bind again.
    static_cast<BridgeState&>(b) = BridgeState{};
    b.pathOverride = path ? path : "";
}

int loadCLogPLibrary() {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    return loadLocked(b);
}

// Builds a library molecule from the atoms and then the bonds, computes with the current model and
// releases the molecule. The outputs receive values only at the very end, so every failure leaves
// them at kLogPNotComputed.
int calcCLogP(MmMolecule* mol, const char* /*path*/, int /*zero*/, int printLevel, double* logP,
              double* logPError, double* second, double* secondError) {
    for (double* out : {logP, logPError, second, secondError})
        if (out) *out = kLogPNotComputed;
    if (!mol) return kLibraryErrors;
    if (!hasMmffTypes(mol->options.forceFieldCode)) {
        printMsg("ClogP can only be calculated with MMFF94 atom types\n");
        return kNotMmff;
    }
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!ensureLoaded(b)) return kNoLibrary;
    // Runs on the first computation, and again on later ones as long as no default model has been
    // read.
    if (!b.defaultModel) {
        const int r = selectLocked(b, "?", 0);
        if (r != 0) return r;
    }
    const int32_t handle = b.initMolecule();
    if (!handle) {
        printMsg(" Problem initializing IT molecule\n");
        drainErrors(b, nullptr);
        return kLibraryErrors;
    }

    const MmForceField* ff = mol->forceField.get();
    bool refused = false;
    for (int i = 0; i < mol->nAtoms && !refused; ++i) {
        char symbol[8] = "";
        atomNumToSymbol(mol->atomicNumber[i], symbol);
        // The library takes the type's name from the MMFF94 type-name list; the atom's own 8-character
        // label is the description.
        const std::string typeName =
            ff && i < static_cast<int>(ff->atomType.size()) ? getXTypeName(ff->atomType[i]) : std::string();
        const std::string description = ff ? typeLabelOf(*ff, i) : std::string();
        if (printLevel > 2) {
            // Labels are fixed-width fields that may lack a terminator, hence the bounded length.
            const std::string label(mmAtomLabel(mol, i), strnlen(mmAtomLabel(mol, i), mol->labelWidth));
            printMsg("  logD atom %3d %4s )'%s' '%s' '%s'\n", i + 1, label.c_str(), symbol, typeName.c_str(),
                     description.c_str());
        }
        // Atoms are numbered from 1 for the library, and the bonds below use the same numbering. A
        // null or empty string means the atom was accepted.
        const char* error = b.addAtom(handle, i + 1, symbol, typeName.c_str(), description.c_str());
        if (error && *error) {
            printMsg(" Error seting atom types '%s'\n", error);
            refused = true;
        }
    }
    for (int j = 0; j < mol->nAtoms && !refused; ++j) {
        for (int32_t index : mol->atomBondLists[j]) {
            const MmBond& bond = mol->bonds[index];
            const int k = bond.atomA == j ? bond.atomB : bond.atomA;
            // A bond is met from both of its atoms but sent only from the lower one: bond 2-5 goes
            // out at j = 2 and is skipped at j = 5. Orders of zero or less are not sent.
            if (k <= j || bond.order <= 0) continue;
            if (printLevel > 3) {
                const std::string lj(mmAtomLabel(mol, j), strnlen(mmAtomLabel(mol, j), mol->labelWidth));
                const std::string lk(mmAtomLabel(mol, k), strnlen(mmAtomLabel(mol, k), mol->labelWidth));
                printMsg("  logD bond '%s' '%s' %d\n", lj.c_str(), lk.c_str(), bond.order);
            }
            const char* error = b.addBond(handle, j + 1, k + 1, bond.order);
            if (error && *error) {
                printMsg(" Error seting bond types '%s'\n", error);
                refused = true;
                break;
            }
        }
    }
    // A refused atom or bond, or no model to compute with, gives no value: nothing is stored.
    if (refused || !b.currentModel) {
        if (!b.currentModel) printMsg(" No cLogP model to calculate with\n");
        // From initMolecule on, each way out has to delete the library molecule, and the drain
        // after it empties the queue for the next caller.
        b.deleteMolecule(handle);
        drainErrors(b, nullptr);
        return kLibraryErrors;
    }
    float answer[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    b.calcLogP(b.currentModel, handle, answer);
    if (drainErrors(b, " Error calculating logP values\n")) {
        b.deleteMolecule(handle);
        drainErrors(b, nullptr);
        return kLibraryErrors;
    }
    // The answer holds logP, logD, the logP error and the logD error in that order, so logD uses
    // elements 1 and 3.
    const double value = b.useLogD ? answer[1] : answer[0];
    const double error = b.useLogD ? answer[3] : answer[2];
    if (!std::isfinite(value) || !std::isfinite(error)) {
        // Stored, an infinity would pass for a result.
        printMsg(" The logP model gives no finite value for this molecule\n");
        b.deleteMolecule(handle);
        drainErrors(b, nullptr);
        return kLibraryErrors;
    }
    // Only a molecule that got a finite result reaches the training model, paired with the value
    // set last. Errors from adding it are printed, but the computed result still stands.
    if (b.building == 1 && b.trainingModel) {
        b.addMolecule(b.trainingModel, handle, b.trainingValue);
        drainErrors(b, " Error adding the molecule to the training model\n");
    }
    b.deleteMolecule(handle);
    drainErrors(b, nullptr);
    printResult(printLevel, value, error, 0);
    if (logP) *logP = value;
    if (logPError) *logPError = error;
    return kOk;
}

int selectCLogPModel(const char* text, int useLogD) {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!ensureLoaded(b)) return kNoLibrary;
    return selectLocked(b, text, useLogD);
}

int setCLogPModel(const char* name, int logD) {
    if (!name || !*name) return 1;
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!ensureLoaded(b)) return 1;
    // "*" and "-" choose among the stored models, so read them first; a later computation would else
    // replace the choice when it reads them.
    if (!b.defaultModel && std::strcmp(name, "?") != 0) {
        const int r = selectLocked(b, "?", 0);
        if (r != 0) return r;
    }
    return selectLocked(b, name, logD);
}

int startCLogPModel() {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!ensureLoaded(b)) return 1;
    char path[kPathSize];
    getJobFilePathN("LOGP0", path, nullptr, sizeof path);
    const int32_t model = b.initModel(path);
    if (drainErrors(b, " Error initializing cLogP model\n")) return 2;
    if (!model) return 3;
    // The earlier training model is dropped only once its successor exists, so a failed start
    // leaves it and the building flag as they were.
    if (b.trainingModel) b.deleteModel(b.trainingModel);
    b.trainingModel = model;
    b.building = 1;
    return kOk;
}

int buildCLogPModel() {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    // Nothing is loaded here, since a training model can exist only after startCLogPModel has
    // bound the library.
    if (!b.trainingModel || !b.calculateModel) return 1;
    b.calculateModel(b.trainingModel);
    // A failed fit leaves the model unfitted: training goes on, and nothing can be written yet.
    if (drainErrors(b, " Error generating new logP model\n")) return 1;
    b.building = 0;
    return kOk;
}

int writeCLogPmodel(const char* path) {
    if (!path || !*path) {
        printMsg("Bad/empty path to writeCLogPmodel\n");
        return 1;
    }
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!b.trainingModel || b.building == 1) {
        printMsg(" now temporary model to save %d\n", b.building);
        return 2;
    }
    b.saveCLogPModel(b.trainingModel, path);
    return drainErrors(b, " Error generating new logP model\n") ? 3 : kOk;
}

void setCLogPTrainValue(double value) {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    // Stored as a float, the type handed to addMolecule, so 0.1 reads back as about 0.1000000015.
    b.trainingValue = static_cast<float>(value);
}

double getCLogPTrainValue() {
    CLogPBridge& b = bridge();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.trainingValue;
}

// Takes no lock itself, because each operation it calls does.
int carryOutLogPRequest(const zq::molecule::LogPRequest& request) {
    using Kind = zq::molecule::LogPRequestKind;
    switch (request.kind) {
        case Kind::kStartModel:
            return startCLogPModel();
        case Kind::kBuildModel:
            return buildCLogPModel();
        case Kind::kSetModel:
            return setCLogPModel(request.argument.c_str(), request.logD ? 1 : 0);
        case Kind::kWriteModel:
            return writeCLogPmodel(request.argument.c_str());
        case Kind::kTrainValue:
            setCLogPTrainValue(request.trainValue);
            return kOk;
    }
    return kOk;
}
