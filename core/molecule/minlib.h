// The in-process minimiser: ZQMin loaded at run time by absolute path, and the progress record its callbacks
// fill. The core links no mechanics code; everything it asks of the engine goes through the library.
//
// One run at a time in the process: ZQMin's callbacks and its stop value are process-wide. The minimiser
// thread touches only the library's record and the progress record below (under the lock); molecules copy
// from the progress record on the GUI thread (CMolecule::MinimizeUpdate).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/base/base.h"

struct MmMolecule;
class CMolecule;

class CMinLibrary : public CSyncLock {
public:
    // What the callbacks and the run leave for the GUI thread; read and written under the lock.
    struct Progress {
        const CMolecule* owner = nullptr;  // compared, never dereferenced, off the GUI thread
        int atoms = 0;                     // atoms of the engine record (open valences as hydrogens)
        std::vector<double> coords;        // 3 * atoms, Å, the last published or final geometry
        unsigned serial = 0;               // counts copies of coords
        double energy = 0.0;               // kcal/mol
        double gradient = 0.0;             // largest gradient component of the last step
        int step = 0;
        int events = 0;                    // progress callbacks of this run
        bool running = false;              // from PreMinimize until the run has ended and freed its record
        bool done = false;                 // the run has ended; result below
        bool abortRequested = false;
        int result = 0;
        std::string output;                // the run's messages
    };

    CMinLibrary() = default;
    ~CMinLibrary();
    CMinLibrary(const CMinLibrary&) = delete;
    CMinLibrary& operator=(const CMinLibrary&) = delete;

    // INSTALL/bin/libZQMin.so.
    static std::string GetLibraryPath();
    // Loads ZQMin once, resolves every name used, sets the parameter path and installs the callbacks. False
    // with one message naming the library and the reason; a failed load is tried again on the next call.
    bool IsValid(CMsgStack& msgs);

    // The natural formal charge of an atom of element z with counts[] bonds of order 1, aromatic, 2, 2.5, 3
    // and 4 and a second count of order-1 bonds (any thread). False with a message when ZQMin is not usable.
    bool DefaultFormalCharge(int z, const int counts[7], double& charge, CMsgStack& msgs);

    // Takes a loaded record for `owner` (GUI thread). False, with a message, while another run is active.
    bool BeginRun(const CMolecule* owner, MmMolecule* record, int atoms, CMsgStack& msgs);
    // Runs the record taken by BeginRun in the calling thread (run mode 6), copies the final geometry and
    // energy into the progress record, frees the engine record and calls the notifier. The result code.
    int DoMinimize();
    // Runs DoMinimize on a thread of its own (GUI thread). The thread of an earlier run, ended by then, is
    // joined first: a joined thread has left the library's code, thread-local destructors included, before
    // the program or the next run goes on. False, with a message, when no thread can be started.
    bool StartThread(CMsgStack& msgs);
    // Called after every copy into the progress record, on the copying thread: it may only post. The
    // installs are counted for the tests.
    void SetNotify(std::function<void()> notify);
    int GetNotifyInstalls();
    // Tests: the next StartThread fails as when the system has no thread to give.
    void SetThreadStartFailureForTest(bool fail) { failThreadStart_ = fail; }
    // Asks the running minimiser to stop at its next step (soft stop).
    void Abort();
    // Waits until no run is active and its thread has ended (at program end, after Abort; GUI thread).
    void WaitIdle();
    bool IsRunning();
    // The loaded library's record of the molecule set-up calls used by PreMinimize.
    MmMolecule* LoadInput(const std::string& text, CMsgStack& msgs);
    void FreeRecord(MmMolecule* record);
    int RecordAtoms(MmMolecule* record);
    // Volume (Å³), area (Å²) and per-atom exposed areas of the union of the atoms' spheres, radiiByZ[Z]
    // for Z 0 to 103 (any thread). False, with a message, without the library or when it fails.
    bool CPKVolumeArea(const std::vector<int>& z, const std::vector<double>& xyz, const double* radiiByZ,
                       double& volume, double& area, std::vector<double>& atomAreas, CMsgStack& msgs);
    // The messages the library printed since the last call (under the lock).
    std::string TakeOutput();

    // Under the lock (Lock/Unlock of the base).
    Progress& GetProgress() { return progress_; }

    // Callbacks handed to ZQMin (any thread).
    static int OutputCallback(const char* text);
    static int ProgressCallback(double* coords, const void* energy, const void* gradient, const void* step);

private:
    struct Api;
    void notify();

    std::mutex loadMutex_;  // IsValid's load, which any thread may start
    void* handle_ = nullptr;
    Api* api_ = nullptr;
    MmMolecule* record_ = nullptr;  // the current run's record, owned here
    Progress progress_;
    std::function<void()> notify_;
    int notifyInstalls_ = 0;
    bool failThreadStart_ = false;
    std::condition_variable idle_;
    std::thread thread_;  // the last run's thread; GUI thread only
};

extern CMinLibrary minLibrary;

// The keyword line of the minimiser's copy: " BUILDER_PARENT REFRESH_TIME OPT UNROTATE ", the minimiser's keywords and only
// the force-field words of the molecule's own line.
std::string MinimizerKeywordLine(const std::string& minimizerKeywords, const std::string& moleculeKeywords);
// A molecule that goes away gives up its run's results (a later molecule may reuse its address).
void MinimizeRelease(const CMolecule* molecule);
