// ZQMin loaded by absolute path, its callbacks and the progress record they fill.
#include "core/molecule/minlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <memory>
#include <cstring>
#include <mutex>
#include <system_error>

#include "minlib/zqmin.h"

// Loads the minimiser library at run time and carries one minimisation at a time from an input
// text to a published result. IsValid must succeed first; LoadInput then makes the record,
// BeginRun claims the single run slot and StartThread runs DoMinimize on a worker. The library's
// callbacks write into progress_ under Mutex(), where the owning molecule picks up the results.
// They get no context argument, so they reach their state through this one global object.
CMinLibrary minLibrary;

namespace {

constexpr int kRunCallerThread = 6;  // the minimiser in the calling thread, coordinates published
constexpr size_t kOutputLimit = 1 << 20;  // the run's messages kept for a failure report

}  // namespace

// The entries used, resolved once.
struct CMinLibrary::Api {
    // Taking the types from the library's header keeps each pointer's signature in step with it
    // without linking to the function.
    decltype(&::loadFFfromFile) loadFFfromFile;
    decltype(&::freeMmMolecule) freeMmMolecule;
    decltype(&::getMmAtom) getMmAtom;
    decltype(&::startMmMinimize) startMmMinimize;
    decltype(&::MM_set_soft_kill) setSoftKill;
    decltype(&::MM_SetMinimizeCB) setMinimizeCB;
    decltype(&::MMSetOutputCB) setOutputCB;
    decltype(&::setMmBasePath) setMmBasePath;
    decltype(&::getDefFormalCharge) getDefFormalCharge;  // optional: null in a library without it
    decltype(&::GetCPKVolumeAreaExp) getCPKVolumeArea;
};

std::string CMinLibrary::GetLibraryPath() { return GetInstallPath() + "/bin/libZQMin.so"; }

bool CMinLibrary::IsValid(CMsgStack& msgs) {
    // The analysis thread asks for default charges: the load is taken by one thread at a time.
    std::lock_guard<std::mutex> load(loadMutex_);
    // api_ is set last, so a non-null value means that every required entry was found; after a
    // refusal the next call tries again from the start.
    if (api_) return true;
    const std::string path = GetLibraryPath();
    auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, "The minimiser library " + path + " cannot be used: " + why, "minlib", __LINE__);
        // The reason is already copied into a string, as unloading may overwrite the text dlerror
        // returned.
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
        return false;
    };
    dlerror();
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a run; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        return refuse(why ? why : "it could not be loaded.");
    }
    auto api = std::make_unique<Api>();
    struct Entry {
        const char* name;
        void** slot;
    } entries[] = {
        {"loadFFfromFile", reinterpret_cast<void**>(&api->loadFFfromFile)},
        {"freeMmMolecule", reinterpret_cast<void**>(&api->freeMmMolecule)},
        {"getMmAtom", reinterpret_cast<void**>(&api->getMmAtom)},
        {"startMmMinimize", reinterpret_cast<void**>(&api->startMmMinimize)},
        {"MM_set_soft_kill", reinterpret_cast<void**>(&api->setSoftKill)},
        {"MM_SetMinimizeCB", reinterpret_cast<void**>(&api->setMinimizeCB)},
        {"MMSetOutputCB", reinterpret_cast<void**>(&api->setOutputCB)},
        {"setMmBasePath", reinterpret_cast<void**>(&api->setMmBasePath)},
        {"GetCPKVolumeAreaExp", reinterpret_cast<void**>(&api->getCPKVolumeArea)},
    };
    for (const Entry& e : entries) {
        // Clears any older error, so the text read below belongs to this lookup.
        dlerror();
        *e.slot = dlsym(handle_, e.name);
        if (!*e.slot) {
            const char* why = dlerror();
            return refuse(std::string("the entry ") + e.name + " is missing (" + (why ? why : "no address") + ").");
        }
    }
    // The parameter files lie in the installation folder, beside bin/.
    const std::string params = GetInstallPath() + "/params.MMFF94";
    if (CUtf8::access(params, R_OK) != 0)
        return refuse("its parameter file " + params + " is missing (" + std::strerror(errno) + ").");
    // Looked up outside the table above because its absence is no reason to refuse the library;
    // DefaultFormalCharge tests for null.
    api->getDefFormalCharge = reinterpret_cast<decltype(api->getDefFormalCharge)>(dlsym(handle_, "getDefFormalCharge"));
    api->setMmBasePath(GetInstallPath().c_str());
    api->setOutputCB(&CMinLibrary::OutputCallback);
    api->setMinimizeCB(&CMinLibrary::ProgressCallback);
    api_ = api.release();
    return true;
}

bool CMinLibrary::DefaultFormalCharge(int z, const int counts[7], double& charge, CMsgStack& msgs) {
    charge = 0.0;
    if (!IsValid(msgs)) return false;
    if (!api_->getDefFormalCharge) {
        msgs.Push(kLevelError, "The minimiser library " + GetLibraryPath() + " gives no default formal charges.", "minlib",
                  __LINE__);
        return false;
    }
    charge = api_->getDefFormalCharge(z, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6],
                                      nullptr);
    return true;
}

int CMinLibrary::OutputCallback(const char* text) {
    if (!text) return 0;
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    std::string& out = minLibrary.progress_.output;
    // The cap holds for the total: with 10 bytes left, a 50-byte text adds its first 10 and later
    // texts add nothing.
    if (out.size() < kOutputLimit) out.append(text, strnlen(text, kOutputLimit - out.size()));
    return 0;
}

int CMinLibrary::ProgressCallback(double* coords, const void* energy, const void* gradient, const void* step) {
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        Progress& p = minLibrary.progress_;
        if (!p.running) return 0;
        if (coords && p.atoms > 0) {
            // Three values per atom are copied, so readers never depend on the library's own
            // array.
            p.coords.assign(coords, coords + 3 * static_cast<size_t>(p.atoms));
            // The serial tells a reader that the geometry is new: MinimizeUpdate copies the
            // coordinates only when it differs from the one it saw last.
            ++p.serial;
        }
        if (energy) p.energy = *static_cast<const double*>(energy);
        if (gradient) p.gradient = *static_cast<const double*>(gradient);
        if (step) p.step = *static_cast<const int*>(step);
        ++p.events;
    }
    // Called after the lock is released, since notify() takes the same non-recursive mutex.
    minLibrary.notify();
    return 0;
}

void CMinLibrary::SetNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(Mutex());
    notify_ = std::move(notify);
    ++notifyInstalls_;
}

int CMinLibrary::GetNotifyInstalls() {
    std::lock_guard<std::mutex> lock(Mutex());
    return notifyInstalls_;
}

void CMinLibrary::notify() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        // The call is made on a copy outside the lock, so the receiver may query the progress
        // itself, and a SetNotify meanwhile cannot destroy the function being run.
        call = notify_;
    }
    if (call) call();
}

MmMolecule* CMinLibrary::LoadInput(const std::string& text, CMsgStack& msgs) {
    if (!api_) return nullptr;
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!file) {
        msgs.Push(kLevelError, std::string("The minimiser input could not be prepared: ") + std::strerror(errno), "minlib",
                  __LINE__);
        return nullptr;
    }
    // Drops text left from earlier work, so a refusal below quotes only what this load printed.
    TakeOutput();
    int32_t error = 0;
    MmMolecule* record = api_->loadFFfromFile(file, nullptr, nullptr, 0, &error);
    std::fclose(file);
    if (!record || error != 0) {
        std::string why = TakeOutput();
        Trim(why);
        msgs.Push(kLevelError, Format("The minimiser library %s refused the molecule (code %d)%s%s", GetLibraryPath().c_str(),
                                      static_cast<int>(error), why.empty() ? "." : ": ", why.c_str()),
                  "minlib", __LINE__);
        // An error code can come with a record, which must still be freed. On success the caller
        // owns the record until BeginRun accepts it.
        if (record) api_->freeMmMolecule(record);
        return nullptr;
    }
    return record;
}

void CMinLibrary::FreeRecord(MmMolecule* record) {
    if (api_ && record) api_->freeMmMolecule(record);
}

int CMinLibrary::RecordAtoms(MmMolecule* record) {
    if (!api_ || !record) return 0;
    double xyz[3];
    // Counts by probing: an index exists while the library answers with that same index. A record
    // of 3 atoms answers 0, 1, 2 and then something else, which gives 3.
    int n = 0;
    while (api_->getMmAtom(record, n, xyz) == n) ++n;
    return n;
}

std::string CMinLibrary::TakeOutput() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string out;
    out.swap(progress_.output);
    return out;
}

bool CMinLibrary::BeginRun(const CMolecule* owner, MmMolecule* record, int atoms, CMsgStack& msgs) {
    std::lock_guard<std::mutex> lock(Mutex());
    // Test and claim share one lock, so of two callers that both saw no run, only one gets the
    // slot. On false the record still belongs to the caller.
    if (progress_.running) {
        msgs.Push(kLevelError, "A minimisation is already running; stop it or wait for it to end.", "minlib", __LINE__);
        return false;
    }
    record_ = record;
    progress_ = Progress();
    progress_.owner = owner;
    progress_.atoms = atoms;
    progress_.running = true;
    api_->setSoftKill(0);  // a stop asked of the last run must not end this one
    return true;
}

bool CMinLibrary::IsRunning() {
    std::lock_guard<std::mutex> lock(Mutex());
    return progress_.running;
}

int CMinLibrary::DoMinimize() {
    MmMolecule* record;
    int atoms;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        // Only these copies are made under the lock. The run itself must not hold it, because the
        // callbacks take the same mutex while the minimiser works.
        record = record_;
        atoms = progress_.atoms;
    }
    if (!record || !api_) return -1;
    double* energy = nullptr;
    double* published = nullptr;
    const int result = api_->startMmMinimize(record, kRunCallerThread, nullptr, nullptr, &energy, nullptr, &published,
                                              nullptr, nullptr);
    // The record's own coordinates stay in the minimiser's frame and order (centred, maybe turned, reordered);
    // the published array is in the molecule's (UNROTATE on the keyword line) and holds the last point reached.
    std::vector<double> coords;
    const bool complete = published != nullptr;
    // Coordinates and energy are copied before the record is freed, so neither pointer is used
    // after that. Two atoms make 6 values.
    if (complete) coords.assign(published, published + 3 * static_cast<size_t>(atoms));
    const double finalEnergy = energy ? *energy : 0.0;
    api_->freeMmMolecule(record);
    {
        std::lock_guard<std::mutex> lock(Mutex());
        record_ = nullptr;
        // Without a published array, the coordinates of the last progress callback stay in place.
        if (complete) {
            progress_.coords = std::move(coords);
            ++progress_.serial;
        }
        progress_.energy = finalEnergy;
        progress_.result = result;
        // done comes before running drops: the owner may already take the results, while BeginRun
        // still refuses a new run.
        progress_.done = true;
    }
    // The last post goes out before the run counts as ended: whoever waits for the end (a window about to
    // close) must not be posted to afterwards.
    notify();
    {
        std::lock_guard<std::mutex> lock(Mutex());
        progress_.running = false;
    }
    idle_.notify_all();
    return result;
}

void CMinLibrary::Abort() {
    std::lock_guard<std::mutex> lock(Mutex());
    if (!progress_.running || !api_) return;
    // MinimizeUpdate reads this to tell a requested stop from a failure when the result is not 0.
    progress_.abortRequested = true;
    api_->setSoftKill(1);
}

void CMinLibrary::WaitIdle() {
    {
        std::unique_lock<std::mutex> lock(Mutex());
        // Returns at once when nothing runs; the condition also guards against spurious wake-ups.
        idle_.wait(lock, [this] { return !progress_.running; });
    }
    // The worker still has its last statements to finish after running drops, so the join waits
    // for the thread itself.
    if (thread_.joinable()) thread_.join();
}

bool CMinLibrary::StartThread(CMsgStack& msgs) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join();  // only a run that has ended lets a new one be taken
    try {
        // A one-shot switch that makes the next start fail with the exception type std::thread
        // itself throws.
        if (failThreadStart_) {
            failThreadStart_ = false;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        thread_ = std::thread([this] { DoMinimize(); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            // Takes back BeginRun's claim; otherwise IsRunning would stay true and block later
            // runs.
            progress_.running = false;
            progress_.owner = nullptr;
        }
        // No worker took the record over, so it is freed here.
        FreeRecord(record_);
        record_ = nullptr;
        msgs.Push(kLevelError, std::string("The minimiser could not start its thread: ") + e.what(), "minlib", __LINE__);
        return false;
    }
    return true;
}

CMinLibrary::~CMinLibrary() {
    // The stop request shortens the wait; the join is required, since destroying a joinable
    // std::thread terminates the program.
    Abort();
    if (thread_.joinable()) thread_.join();
}

bool CMinLibrary::CPKVolumeArea(const std::vector<int>& z, const std::vector<double>& xyz, const double* radiiByZ,
                                double& volume, double& area, std::vector<double>& atomAreas, CMsgStack& msgs) {
    if (!IsValid(msgs)) return false;
    const int n = static_cast<int>(z.size());
    // Sized before the call, because the library writes one area per atom straight into this
    // storage.
    atomAreas.assign(z.size(), 0.0);
    if (api_->getCPKVolumeArea(&n, xyz.data(), z.data(), radiiByZ, &volume, &area, atomAreas.data()) != 1) {
        msgs.Push(kLevelError, "The CPK volume and area could not be computed.", "minlib", __LINE__);
        return false;
    }
    return true;
}
