// The library's entry points over the mechanics code: each calls the mechanics function (renamed zqImpl_<name>
// inside the library at link time) and turns any exception into a failure result, since an exception must
// never unwind into the caller's C frames. Four functions the mechanics code keeps as void answer here.
// Records pass the registry of live ones (record_registry.h): a freed or unknown pointer is never used, and
// two runs on one record never overlap.
#include <exception>

#include "minlib/record_registry.h"
#include "minlib/zqmin.h"
#include "runtime/messages.h"

namespace {

void reportException(const char* name) {
    try {
        throw;
    } catch (const std::exception& e) {
        printMsg("ZQMin: %s ended by an exception (%s)\n", name, e.what());
    } catch (...) {
        printMsg("ZQMin: %s ended by an exception\n", name);
    }
}

constexpr int kOutOfMemory = 12;  // most exceptions here are failed allocations
constexpr int kRunRefused = 16;   // the status of a run that is not started (a run mode refused)

using zq::minlib::RecordRegistry;

}  // namespace

extern "C" void zqImpl_freeMmMolecule(MmMolecule* mol);

namespace {

// Deletes a record the registry let go of; an exception stays here.
void deleteRecord(MmMolecule* mol) {
    try {
        zqImpl_freeMmMolecule(mol);
    } catch (...) {
        reportException("freeMmMolecule");
    }
}

// One call of the caller on a record: the record when it is live (else null, so that the entry answers as
// for no record), and, for a run, whether another run on it is inside. A record freed meanwhile by this
// thread (from a progress callback) is deleted when its outermost call ends.
class RecordCall {
  public:
    RecordCall(MmMolecule* mol, bool run = false) : run_(run) {
        if (!mol) return;
        const RecordRegistry::Entered entered = RecordRegistry::instance().enter(mol, run);
        if (entered == RecordRegistry::Entered::kLive) mol_ = mol;
        busy_ = entered == RecordRegistry::Entered::kRunning;
        if (entered == RecordRegistry::Entered::kUnknown)
            printMsg("ZQMin: a molecule record that is not live (freed, or never made here) was passed; nothing done\n");
    }
    ~RecordCall() {
        if (mol_ && RecordRegistry::instance().leave(mol_, run_)) deleteRecord(mol_);
    }
    RecordCall(const RecordCall&) = delete;
    RecordCall& operator=(const RecordCall&) = delete;

    MmMolecule* record() const { return mol_; }
    bool busy() const { return busy_; }

  private:
    MmMolecule* mol_ = nullptr;
    bool run_;
    bool busy_ = false;
};

// A record made for the caller joins the live ones; without room for it, it is deleted and none is given.
MmMolecule* registered(MmMolecule* mol) {
    if (!mol) return nullptr;
    try {
        RecordRegistry::instance().add(mol);
    } catch (...) {
        reportException("createMmMolecule");
        deleteRecord(mol);
        return nullptr;
    }
    return mol;
}

}  // namespace

#define ZQ_GUARD(ret, name, fail, params, args)         \
    extern "C" ret zqImpl_##name params;                \
    extern "C" ret name params {                        \
        try {                                           \
            return zqImpl_##name args;                  \
        } catch (...) {                                 \
            reportException(#name);                     \
            return fail;                                \
        }                                               \
    }

// An entry on a record (its first parameter `m`): a record that is not live reaches the code as null.
#define ZQ_GUARD_RECORD(ret, name, fail, params, args) \
    extern "C" ret zqImpl_##name params;               \
    extern "C" ret name params {                       \
        try {                                          \
            RecordCall call(m);                        \
            m = call.record();                         \
            return zqImpl_##name args;                 \
        } catch (...) {                                \
            reportException(#name);                    \
            return fail;                               \
        }                                              \
    }

// A run on a record: refused with kRunRefused while another run on it is inside, from any thread.
#define ZQ_GUARD_RUN(name, params, args)                                                              \
    extern "C" int zqImpl_##name params;                                                              \
    extern "C" int name params {                                                                      \
        try {                                                                                         \
            RecordCall call(m, true);                                                                 \
            if (call.busy()) {                                                                        \
                printMsg("ZQMin: a run is going on on this molecule record; no second one started\n"); \
                return kRunRefused;                                                                   \
            }                                                                                         \
            m = call.record();                                                                        \
            return zqImpl_##name args;                                                                \
        } catch (...) {                                                                               \
            reportException(#name);                                                                   \
            return kOutOfMemory;                                                                      \
        }                                                                                             \
    }

#define ZQ_GUARD_VOID(name, params, args) \
    extern "C" void zqImpl_##name params; \
    extern "C" void name params {         \
        try {                             \
            zqImpl_##name args;           \
        } catch (...) {                   \
            reportException(#name);       \
        }                                 \
    }

// Molecule set-up.
extern "C" MmMolecule* zqImpl_createMmMolecule(int n, int c, const char* k, int* e);
extern "C" MmMolecule* createMmMolecule(int n, int c, const char* k, int* e) {
    try {
        return registered(zqImpl_createMmMolecule(n, c, k, e));
    } catch (...) {
        reportException("createMmMolecule");
        return nullptr;
    }
}
extern "C" void zqImpl_initMmMolecule(MmMolecule* m, int n, int c, const char* k, int* e);
extern "C" void initMmMolecule(MmMolecule* m, int n, int c, const char* k, int* e) {
    try {
        RecordCall call(m);
        zqImpl_initMmMolecule(call.record(), n, c, k, e);
    } catch (...) {
        reportException("initMmMolecule");
    }
}
// A record that is not live (freed already, or never made here) is left alone.
extern "C" void freeMmMolecule(MmMolecule* m) {
    if (m && RecordRegistry::instance().retire(m)) deleteRecord(m);
}
ZQ_GUARD_RECORD(int, setMmAtom, kOutOfMemory,
         (MmMolecule * m, int a, int el, const char* l, const char* t, const double* x, int f),
         (m, a, el, l, t, x, f))
ZQ_GUARD_RECORD(int, modMmAtom, kOutOfMemory, (MmMolecule * m, int a, int o, const double* x, const double* v),
         (m, a, o, x, v))
ZQ_GUARD_RECORD(int, getMmAtom, -1, (MmMolecule * m, int i, double* x), (m, i, x))
ZQ_GUARD_RECORD(int, setMmBond, kOutOfMemory, (MmMolecule * m, int a, int b, int k), (m, a, b, k))
ZQ_GUARD_RECORD(int, delMmBond, kOutOfMemory, (MmMolecule * m, int a, int b), (m, a, b))
ZQ_GUARD_RECORD(int, remapFrozenAts, kOutOfMemory, (MmMolecule * m, int f, int i, double* x, int* p), (m, f, i, x, p))
ZQ_GUARD_RECORD(int, setMmKeys, kOutOfMemory, (MmMolecule * m, const char* k), (m, k))
ZQ_GUARD_RECORD(int, checkMmSanity, kOutOfMemory, (MmMolecule * m), (m))
ZQ_GUARD(double, getDefFormalCharge, 0.0,
         (int t, int n1, int n2, int n3, int n4, int n5, int n6, int n7, char* w),
         (t, n1, n2, n3, n4, n5, n6, n7, w))
ZQ_GUARD_RECORD(int, getMmSmallRings, kOutOfMemory, (MmMolecule * m, int* o), (m, o))

extern "C" void zqImpl_setMmBasePath(const char* folder);
extern "C" int setMmBasePath(const char* folder) {
    try {
        zqImpl_setMmBasePath(folder);
    } catch (...) {
        reportException("setMmBasePath");
    }
    return 0;
}

extern "C" void zqImpl_initZQMMglobals(const char*, const char*, const char*, const char*, const char*,
                                       const int*, const int*, const char*, const char*, const char*,
                                       const char*, const char*, const char*, const char*);
extern "C" int initZQMMglobals(const char* execName, const char* binDir, const char* exeRoot,
                               const char* cpuSubdir, const char* banner, const int* programId,
                               const int* fileNameMode, const char* workDir, const char* inputFile,
                               const char* outputFile, const char* molName, const char* molPrefix,
                               const char* jobHeader, const char* threadCountText) {
    try {
        zqImpl_initZQMMglobals(execName, binDir, exeRoot, cpuSubdir, banner, programId, fileNameMode, workDir,
                               inputFile, outputFile, molName, molPrefix, jobHeader, threadCountText);
    } catch (...) {
        reportException("initZQMMglobals");
        return kOutOfMemory;
    }
    return 0;
}

// Constraints.
ZQ_GUARD_RECORD(int, setMmCons, kOutOfMemory, (MmMolecule * m, int a, int b, int c, int d, double v, int k),
         (m, a, b, c, d, v, k))
ZQ_GUARD_RECORD(int, resetMmCons, kOutOfMemory, (MmMolecule * m, int n), (m, n))
ZQ_GUARD_RECORD(int, setMmDynCons, kOutOfMemory,
         (MmMolecule * m, int a, int b, int c, int d, double v, int k, double s, double e, int n),
         (m, a, b, c, d, v, k, s, e, n))

// Centres and templates.
ZQ_GUARD_RECORD(int, setMmCfd, kOutOfMemory,
         (MmMolecule * m, int w, int t, const double* x, double r, double wt, int p, int g, int md, int n,
          const int* at, double d),
         (m, w, t, x, r, wt, p, g, md, n, at, d))
ZQ_GUARD_RECORD(int, setMMcfd2, kOutOfMemory,
         (MmMolecule * m, int t, const double* x, double r, double w, int p, int g, int t2, const double* x2,
          double r2, double w2, int p2),
         (m, t, x, r, w, p, g, t2, x2, r2, w2, p2))
ZQ_GUARD_RECORD(int, setMmCfdT, kOutOfMemory, (MmMolecule * m, int g, int t, int md, int n, const int* at, double d),
         (m, g, t, md, n, at, d))
ZQ_GUARD_RECORD(int, setMmPharm, kOutOfMemory,
         (MmMolecule * m, int g, int t, const double* x, double r, double w, int p), (m, g, t, x, r, w, p))
ZQ_GUARD_RECORD(int, setMmStructureTemplateCenter, kOutOfMemory, (MmMolecule * m, const double* x, double a, double b),
         (m, x, a, b))
ZQ_GUARD_RECORD(int, setMmStructureTemplateSegment, kOutOfMemory, (MmMolecule * m, int n, const int* at), (m, n, at))
ZQ_GUARD_RECORD(int, setMmStructureTemplateMap, kOutOfMemory, (MmMolecule * m, int n, const int* at), (m, n, at))

// Conformer folds.
ZQ_GUARD_RECORD(int, setMmBondFold, kOutOfMemory, (MmMolecule * m, int b, int v), (m, b, v))
ZQ_GUARD_RECORD(int, setMmAtomFold, kOutOfMemory, (MmMolecule * m, int a, int v), (m, a, v))
ZQ_GUARD_RECORD(int, convertMmFolds, kOutOfMemory, (MmMolecule * m), (m))

// Input loading.
extern "C" MmMolecule* zqImpl_loadFFfromFile(FILE* f, const char* k, char* t, int md, int32_t* e);
extern "C" MmMolecule* loadFFfromFile(FILE* f, const char* k, char* t, int md, int32_t* e) {
    try {
        return registered(zqImpl_loadFFfromFile(f, k, t, md, e));
    } catch (...) {
        reportException("loadFFfromFile");
        return nullptr;
    }
}

// Minimisation control.
ZQ_GUARD_RUN(startMmMinimize,
             (MmMolecule * m, int md, int** s, int** ts, double** e, double** g, double** c, double** t, double** h),
             (m, md, s, ts, e, g, c, t, h))
ZQ_GUARD_RUN(startMmMinimize2,
         (MmMolecule * m, int md, int** s, int** ts, double** e, double** g, double** c, double** t, double** h,
          double** b1, double** b2, void* ig, double** r, int* cc, double** cd, double** ce),
         (m, md, s, ts, e, g, c, t, h, b1, b2, ig, r, cc, cd, ce))
ZQ_GUARD_RECORD(int, finishMmMinimize, kOutOfMemory, (MmMolecule * m), (m))
ZQ_GUARD_RECORD(int, interruptMmMinimizer, kOutOfMemory, (MmMolecule * m), (m))
ZQ_GUARD_VOID(freeFFstatics, (void), ())

// Locks, stop and callbacks.
extern "C" void zqImpl_grab_sm(MmMolecule* mol);
extern "C" int grab_sm(MmMolecule* mol) {
    try {
        RecordCall call(mol);
        if (!call.record()) return 1;  // no lock of a record that is not live
        zqImpl_grab_sm(mol);
    } catch (...) {
        reportException("grab_sm");
        return 1;
    }
    return 0;
}
extern "C" void zqImpl_release_sm(MmMolecule* mol);
extern "C" void release_sm(MmMolecule* mol) {
    try {
        RecordCall call(mol);
        zqImpl_release_sm(call.record());
    } catch (...) {
        reportException("release_sm");
    }
}

extern "C" void zqImpl_MM_set_soft_kill(int signalNumber);
extern "C" int MM_set_soft_kill(int signalNumber) {
    try {
        zqImpl_MM_set_soft_kill(signalNumber);
    } catch (...) {
        reportException("MM_set_soft_kill");
    }
    return signalNumber;
}

extern "C" void zqImpl_MM_SetMinimizeCB(ZqMinimizeCB callback);
extern "C" int MM_SetMinimizeCB(ZqMinimizeCB callback) {
    zqImpl_MM_SetMinimizeCB(callback);  // an atomic store
    return callback ? 1 : 0;
}

// Output callbacks (MMSetOutputCB is this entry under a second name, given at link time).
ZQ_GUARD(int, SetAlignOutputCB, 0, (ZqOutputCB cb), (cb))
ZQ_GUARD(int, isSetAlignOutputSet, 0, (void), ())

// Properties.
ZQ_GUARD_RECORD(int, setMMpropDict, kOutOfMemory, (MmMolecule * m, MmPropList* l), (m, l))
ZQ_GUARD(int, initMMpropArc, kOutOfMemory, (FILE * f, MmPropList** l, int* n, const char* name), (f, l, n, name))
ZQ_GUARD_RECORD(int, doMMprops, kOutOfMemory, (MmMolecule * m), (m))
ZQ_GUARD_RECORD(int, getMmProp, kOutOfMemory, (MmMolecule * m, const char* f, char* o, int s, double* v),
         (m, f, o, s, v))

// Volumes and areas.
ZQ_GUARD(int, GetCPKVolumeAreaExp, 0,
         (const int* n, const double* c, const int* z, const double* r, double* v, double* a, double* aa),
         (n, c, z, r, v, a, aa))

// Keyword tests (IsUVAvailable is IsNMRAvailable under a second name, given at link time).
ZQ_GUARD(int, IsWordMethod, 0, (const char* w), (w))
ZQ_GUARD(int, IsMethod, 0, (const char* w, char* c), (w, c))
ZQ_GUARD(int, IsMethod3, 0, (const char* w, char* c, char* p, char* t), (w, c, p, t))
ZQ_GUARD(int, IsMethod4, 0, (const char* w, char* c, char* p, char* m, char* t), (w, c, p, m, t))
ZQ_GUARD(int, IsMethodLocalizable, 0, (int f, const char* w), (f, w))
ZQ_GUARD(int, IsDensityBad, 0, (int f, const char* w), (f, w))
ZQ_GUARD(int, IsNMRAvailable, 0, (const char* w), (w))
ZQ_GUARD(int, IsOpt, 0, (const char* w), (w))
ZQ_GUARD(int, IsWordTask, 0, (const char* w), (w))
ZQ_GUARD(int, IsTask, 0, (const char* w, char* d), (w, d))
ZQ_GUARD(int, IsWordPrestep, 0, (const char* w), (w))
ZQ_GUARD(int, IsPrestep, 0, (const char* w, char* t), (w, t))
ZQ_GUARD(int, IsBasis, 0, (const char* w), (w))
ZQ_GUARD(int, IsPseudoAvailable, 0, (const char* w), (w))
ZQ_GUARD(int, IsProp, 0, (const char* w), (w))
ZQ_GUARD(const char*, ListProp, nullptr, (int i), (i))
ZQ_GUARD(int, IsWordGraph, 0, (const char* w), (w))

// Pharmacophore records and alignment results.
ZQ_GUARD(PharmRecord*, getPharm, nullptr, (int n, const ZqCfdCentre* e, int v, char* msg), (n, e, v, msg))
ZQ_GUARD(int, modPharmRads, 1, (PharmRecord * r, double f), (r, f))
ZQ_GUARD(int, releasePharm, 1, (PharmRecord * r), (r))
ZQ_GUARD(int, getCfdMatches, -1,
         (PharmRecord * r, int n, const ZqCfdCentre* e, int mode, int collisions, int mirror, int* count, char* msg),
         (r, n, e, mode, collisions, mirror, count, msg))
ZQ_GUARD(int, getAlignRotx3, 1,
         (const PharmRecord* r, int k, double* s, double* d, int* n, double* t, int* map, double* x, int* mir),
         (r, k, s, d, n, t, map, x, mir))
ZQ_GUARD(int, getAlignRotx, 1, (const PharmRecord* r, int k, double* s, double* d, int* n, double* t, int* map),
         (r, k, s, d, n, t, map))
ZQ_GUARD_RECORD(int, getAlignRotxConf, 1,
         (MmMolecule * m, int k, double* s, double* s2, int* n, double* t, int* map, double* f, double* c,
          int* f5),
         (m, k, s, s2, n, t, map, f, c, f5))
