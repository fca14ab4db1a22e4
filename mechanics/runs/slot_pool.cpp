// Job-slot pool: the driver hands out free slots and reaps finished ones; each worker posts its result once.
#include "mechanics/runs/slot_pool.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "runtime/out_of_memory.h"

namespace zq::runs {

namespace {

// Every pool the process built; freed at process end. Built and freed on the main thread only.
std::vector<std::unique_ptr<MmSlotPool>>& poolStore() {
    static std::vector<std::unique_ptr<MmSlotPool>> store;
    return store;
}

// Set once, on the thread that builds the first pool, before any worker exists.
std::atomic<MmSlotPool*> g_currentPool{nullptr};

// The calling worker's slot; -1 on every thread the pool did not start.
thread_local int t_slot = -1;

struct SlotLaunch {
    MmSlotPool* pool;
    int slot;
    void* jobArg;
    MmSlotWorker worker;
};

bool validSlot(const MmSlotPool* pool, int slot) {
    return pool && slot >= 0 && slot < pool->slotCount;
}

void* slotThreadMain(void* raw) {
    // Freed before the worker runs: finishMmSlot ends the thread without returning here.
    const SlotLaunch launch = *static_cast<SlotLaunch*>(raw);
    delete static_cast<SlotLaunch*>(raw);
    t_slot = launch.slot;
    MmSlotPool* pool = launch.pool;
    const int slot = launch.slot;
    bool exhausted = false;
    statusOnExhaustion(
        kMmOutOfMemory, [&launch] { return launch.worker(launch.jobArg), 0; }, &exhausted);
    if (exhausted) {
        // Out of a worker thread nothing may escape (it would end the process as a crash).
        printMsg("Unable to allocate memory in thread slot %d\n", slot + 1);
        finishMmSlot(pool, slot, kMmOutOfMemory);
    }
    // A worker that forgot to post its result must not leave the driver waiting for ever.
    finishMmSlot(pool, slot, -1);
}

}  // namespace

MmSlotPool::MmSlotPool() {
    pthread_attr_init(&threadAttributes);
}

MmSlotPool::~MmSlotPool() {
    pthread_attr_destroy(&threadAttributes);
}

MmSlotPool* createMmSlotPool(int slotCount) {
    if (slotCount < 1 || slotCount > kMmMaxSlots) return nullptr;
    auto pool = std::make_unique<MmSlotPool>();
    pool->slotCount = slotCount;
    pool->finishedSlot = -1;
    pool->mainThread = pthread_self();
    MmSlotPool* raw = pool.get();
    poolStore().push_back(std::move(pool));
    MmSlotPool* none = nullptr;
    g_currentPool.compare_exchange_strong(none, raw);
    return raw;
}

MmSlotPool* currentMmSlotPool() {
    return g_currentPool.load();
}

int addMmSlotCopy(MmSlotPool* pool, int slot, MmMoleculePtr copy, const MmMolecule* mainMol,
                  const char* commandKeywords) {
    if (!validSlot(pool, slot) || !copy) return 1;
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->molecules[slot]) return 1;
    int status = 0;
    if (commandKeywords && commandKeywords[0] != '\0') status = setMmKeys(copy.get(), commandKeywords);
    if (mainMol) copy->jobName = mainMol->jobName;
    // As for the main molecule; a copy that fails it is refused with its status by its conformer run's own
    // check (runConformerMechanics), before anything runs on it.
    (void)zq::driver::checkRun(copy.get());
    copy->slotIndex = slot + 1;
    copy->slotPool = pool;
    pool->molecules[slot] = std::move(copy);
    pool->busy[slot] = kSlotFree;
    ++pool->freeCount;
    return status;
}

int waitMmSlot(MmSlotPool* pool, int iteration, int total) {
    if (!pool) return 0;
    std::unique_lock<std::mutex> lock(pool->mutex);
    if (pool->waitState == kSlotWaitNew || pool->waitState == kSlotWaitBatchDone) pool->lastLaunched = -1;
    for (;;) {
        if (pool->finishedSlot >= 0) {
            pool->currentSlot = pool->finishedSlot;
            pool->reapedArg = pool->jobArgs[pool->currentSlot];
            pool->waitState = kSlotWaitReap;
            lock.release();  // handed to releaseMmSlot
            return 1;
        }
        if (pool->freeCount != 0 && iteration < total && iteration != pool->lastLaunched) {
            for (int s = 0; s < pool->slotCount; ++s) {
                if (pool->busy[s].load() == kSlotFree) {
                    pool->currentSlot = s;
                    break;
                }
            }
            pool->launchIteration = iteration;
            pool->waitState = kSlotWaitLaunch;
            lock.release();
            return 1;
        }
        if (iteration == pool->lastLaunched || iteration == total) {
            if (iteration < total - 1) {
                pool->waitState = kSlotWaitGoOn;
                return 0;
            }
            if (pool->freeCount == pool->slotCount) {
                pool->waitState = iteration == total - 1 ? kSlotWaitBatchDone : kSlotWaitGoOn;
                return 0;
            }
        }
        pool->condition.wait(lock);
    }
}

void releaseMmSlot(MmSlotPool* pool) {
    if (!pool) return;
    // Only the driver writes waitState, so it may read it here without the mutex.
    if (pool->waitState != kSlotWaitReap && pool->waitState != kSlotWaitLaunch) {
        // waitMmSlot answered 0: nothing was handed out and the mutex is not held.
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->waitState = kSlotWaitReleased;
        return;
    }
    // The mutex is held since waitMmSlot answered 1.
    std::unique_lock<std::mutex> lock(pool->mutex, std::adopt_lock);
    if (pool->waitState == kSlotWaitReap) {
        const int slot = pool->currentSlot;
        pool->busy[slot] = kSlotFree;
        pool->finishedSlot = -1;
        ++pool->freeCount;
        const bool live = pool->threadLive[slot];
        const pthread_t thread = pool->threads[slot];
        pool->threadLive[slot] = false;
        lock.unlock();
        if (live) pthread_join(thread, nullptr);
        lock.lock();
        pool->condition.notify_all();
    } else if (pool->waitState == kSlotWaitLaunch) {
        --pool->freeCount;
        pool->lastLaunched = pool->launchIteration;
    }
    pool->waitState = kSlotWaitReleased;
}

int startMmSlot(MmSlotPool* pool, int slot, void* jobArg, MmSlotWorker worker) {
    if (!validSlot(pool, slot) || !worker) return EINVAL;
    // Only the launch that waitMmSlot handed out, on a slot whose last worker has been joined: anything else
    // would lose a thread or count a slot twice.
    if (pool->waitState != kSlotWaitLaunch || pool->threadLive[slot] || pool->busy[slot].load() != kSlotFree)
        return EBUSY;
    pool->jobArgs[slot] = jobArg;
    pool->busy[slot] = kSlotLaunched;
    auto launch = std::make_unique<SlotLaunch>(SlotLaunch{pool, slot, jobArg, worker});
    const int err =
        pthread_create(&pool->threads[slot], &pool->threadAttributes, slotThreadMain, launch.get());
    if (err != 0) {
        // No worker will post: the slot stays free for another launch.
        pool->busy[slot] = kSlotFree;
        return err;
    }
    launch.release();  // owned by the thread now
    pool->threadLive[slot] = true;
    return 0;
}

void markMmSlotRunning(MmSlotPool* pool, int slot) {
    if (validSlot(pool, slot)) pool->busy[slot] = kSlotRunning;
}

void finishMmSlot(MmSlotPool* pool, int slot, int result) {
    if (validSlot(pool, slot)) {
        std::unique_lock<std::mutex> lock(pool->mutex);
        pool->condition.wait(lock, [pool] { return pool->finishedSlot < 0; });
        pool->busy[slot] = kSlotFinished;
        pool->results[slot] = result;
        pool->finishedSlot = slot;
        pool->condition.notify_all();
    }
    pthread_exit(nullptr);
}

int currentMmSlot() {
    return t_slot;
}

std::string slotOutputPath(const std::string& outPath, int slot) {
    std::string path = outPath;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0) path.resize(path.size() - 4);
    return path + ".p" + std::to_string(slot + 1) + ".txt";
}

void freeMmSlotPools() {
    poolStore().clear();
    g_currentPool = nullptr;
}

}  // namespace zq::runs
