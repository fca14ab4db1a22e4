// Tests of the job-slot pool: the driver's launch / go on / reap sequence, simultaneous finishes, slot
// copies.
#include "mechanics/molecule/print_level.h"
#include "mechanics/runs/slot_pool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

MmMoleculePtr water(const char* keywords = "") {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, keywords, &status));
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0);
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    return mol;
}

MmSlotPool* poolWithCopies(int slots) {
    MmSlotPool* pool = createMmSlotPool(slots);
    for (int s = 0; s < slots; ++s) EXPECT_EQ(addMmSlotCopy(pool, s, water(), nullptr, nullptr), 0);
    return pool;
}

// One job: its iteration, and what the worker saw.
struct Job {
    MmSlotPool* pool = nullptr;
    int slot = -1;
    int iteration = -1;
    int slotSeen = -2;  // currentMmSlot() inside the worker
    int slotIndexSeen = 0;
    std::shared_future<void> gate;
};

void worker(void* arg) {
    Job* job = static_cast<Job*>(arg);
    markMmSlotRunning(job->pool, job->slot);
    if (job->gate.valid()) job->gate.wait();
    job->slotSeen = currentMmSlot();
    job->slotIndexSeen = job->pool->molecules[job->slot]->slotIndex;
    finishMmSlot(job->pool, job->slot, 100 + job->iteration);
}

void forgetfulWorker(void*) {}

// Drives total iterations through the pool as the conformer drivers do; returns the events seen. The
// gate, when given, opens once every slot has been launched. With holds (one per iteration) a job may
// finish only once the driver has gone on past its iteration (the last one at once).
std::vector<std::string> drive(MmSlotPool* pool, int total, std::vector<Job>& jobs, std::vector<int>& results,
                               std::promise<void>* gate = nullptr,
                               std::vector<std::promise<void>>* holds = nullptr) {
    std::vector<std::string> events;
    int i = 0, launched = 0;
    for (;;) {
        if (waitMmSlot(pool, i, total) == 1) {
            const int slot = pool->currentSlot;
            if (pool->waitState == kSlotWaitReap) {
                const Job* job = static_cast<const Job*>(pool->reapedArg);
                results[static_cast<size_t>(job->iteration)] = pool->results[slot];
                EXPECT_EQ(job->slot, slot);
                events.push_back("reap" + std::to_string(slot));
            } else {
                Job& job = jobs[static_cast<size_t>(pool->launchIteration)];
                job.pool = pool;
                job.slot = slot;
                job.iteration = pool->launchIteration;
                if (holds) job.gate = (*holds)[static_cast<size_t>(job.iteration)].get_future().share();
                if (holds && job.iteration == total - 1)
                    (*holds)[static_cast<size_t>(job.iteration)].set_value();
                EXPECT_EQ(startMmSlot(pool, slot, &job, worker), 0);
                events.push_back("launch" + std::to_string(slot));
                if (gate && ++launched == pool->slotCount) gate->set_value();
            }
            releaseMmSlot(pool);
            EXPECT_EQ(pool->waitState, kSlotWaitReleased);
            continue;
        }
        if (pool->waitState == kSlotWaitBatchDone) {
            events.push_back("done");
            return events;
        }
        events.push_back("goon");
        if (holds && i < total - 1) (*holds)[static_cast<size_t>(i)].set_value();
        if (i < total - 1) ++i;  // the last iteration is called again to drain the pool
    }
}

class SlotPoolTest : public ::testing::Test {
  protected:
    void TearDown() override { freeMmSlotPools(); }
    zq::test::MessageCapture messages_;
};

TEST_F(SlotPoolTest, OneSlotSeesLaunchGoOnReapInTurn) {
    MmSlotPool* pool = poolWithCopies(1);
    EXPECT_EQ(currentMmSlotPool(), pool);
    std::vector<Job> jobs(3);
    std::vector<int> results(3, -1);
    const std::vector<std::string> expected = {"launch0", "goon",    "reap0", "launch0", "goon",
                                               "reap0",   "launch0", "reap0", "done"};
    std::vector<std::promise<void>> holds(3);
    EXPECT_EQ(drive(pool, 3, jobs, results, nullptr, &holds), expected);
    EXPECT_EQ(results, (std::vector<int>{100, 101, 102}));
    for (const Job& job : jobs) {
        EXPECT_EQ(job.slotSeen, 0);
        EXPECT_EQ(job.slotIndexSeen, 1);
    }
    EXPECT_EQ(currentMmSlot(), -1);  // the driver is no worker
    EXPECT_EQ(pool->freeCount, 1);
    EXPECT_EQ(pool->busy[0].load(), kSlotFree);
}

TEST_F(SlotPoolTest, SimultaneousFinishesAreReapedOneByOne) {
    MmSlotPool* pool = poolWithCopies(3);
    std::promise<void> gate;
    std::vector<Job> jobs(7);
    const std::shared_future<void> opened = gate.get_future().share();
    for (Job& job : jobs) job.gate = opened;
    std::vector<int> results(7, -1);
    const std::vector<std::string> events = drive(pool, 7, jobs, results, &gate);
    // Free slots go out lowest first; every job is reaped exactly once.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "launch0");
    EXPECT_EQ(events[2], "launch1");
    for (int k = 0; k < 7; ++k) EXPECT_EQ(results[static_cast<size_t>(k)], 100 + k) << k;
    int reaps = 0;
    for (const std::string& e : events) reaps += e.rfind("reap", 0) == 0;
    EXPECT_EQ(reaps, 7);
    EXPECT_EQ(events.back(), "done");
    EXPECT_EQ(pool->freeCount, 3);
}

TEST_F(SlotPoolTest, DrainingPastTheLastIterationNeverEndsTheBatch) {
    MmSlotPool* pool = poolWithCopies(1);
    Job job;
    job.pool = pool;
    job.iteration = 0;
    std::promise<void> hold;  // the worker finishes only after the driver went on
    job.gate = hold.get_future().share();
    ASSERT_EQ(waitMmSlot(pool, 0, 2), 1);
    ASSERT_EQ(pool->waitState, kSlotWaitLaunch);
    job.slot = pool->currentSlot;
    ASSERT_EQ(startMmSlot(pool, job.slot, &job, worker), 0);
    releaseMmSlot(pool);
    // Fed as (0, 2), (1, 2), (2, 2): launch, go on, reap, go on; never the end of the batch.
    ASSERT_EQ(waitMmSlot(pool, 0, 2), 0);
    EXPECT_EQ(pool->waitState, kSlotWaitGoOn);
    hold.set_value();
    ASSERT_EQ(waitMmSlot(pool, 1, 2), 1);  // iteration 1 waits for the slot: the worker finished
    EXPECT_EQ(pool->waitState, kSlotWaitReap);
    releaseMmSlot(pool);
    EXPECT_EQ(waitMmSlot(pool, 2, 2), 0);
    EXPECT_EQ(pool->waitState, kSlotWaitGoOn);
    // Misuse: a launch not handed out is refused, and a release after an answer of 0 holds no lock.
    EXPECT_EQ(startMmSlot(pool, 0, &job, worker), EBUSY);
    releaseMmSlot(pool);
    EXPECT_EQ(pool->waitState, kSlotWaitReleased);
    ASSERT_TRUE(pool->mutex.try_lock());
    pool->mutex.unlock();

    // A worker that returns without posting still frees its slot, with result -1 (a new batch: new pool).
    pool = poolWithCopies(1);
    ASSERT_EQ(waitMmSlot(pool, 0, 1), 1);
    ASSERT_EQ(startMmSlot(pool, pool->currentSlot, nullptr, forgetfulWorker), 0);
    releaseMmSlot(pool);
    ASSERT_EQ(waitMmSlot(pool, 0, 1), 1);
    EXPECT_EQ(pool->results[0], -1);
    releaseMmSlot(pool);
    EXPECT_EQ(waitMmSlot(pool, 0, 1), 0);
    EXPECT_EQ(pool->waitState, kSlotWaitBatchDone);
}

TEST_F(SlotPoolTest, CopiesAndOutputFiles) {
    EXPECT_EQ(createMmSlotPool(0), nullptr);
    EXPECT_EQ(createMmSlotPool(17), nullptr);
    MmSlotPool* pool = createMmSlotPool(2);
    MmSlotPool* second = createMmSlotPool(16);
    EXPECT_EQ(currentMmSlotPool(), pool);  // the first pool stays the process's pool
    EXPECT_EQ(second->slotCount, 16);

    MmMoleculePtr main = water("MMFF94");
    main->jobName = "job42";
    EXPECT_EQ(addMmSlotCopy(pool, 0, water(), main.get(), "NOSYMTRY"), 0);
    const MmMolecule* copy = pool->molecules[0].get();
    EXPECT_NE(copy->flags & kMmNoSymmetry, 0u);  // the command-line keywords reach the copy
    EXPECT_STREQ(copy->jobName, "job42");
    EXPECT_EQ(copy->slotIndex, 1);
    EXPECT_EQ(copy->slotPool, pool);
    EXPECT_EQ(pool->freeCount, 1);
    EXPECT_EQ(addMmSlotCopy(pool, 0, water(), main.get(), nullptr), 1);  // taken
    EXPECT_EQ(addMmSlotCopy(pool, 2, water(), main.get(), nullptr), 1);  // no such slot
    EXPECT_EQ(addMmSlotCopy(pool, 1, nullptr, main.get(), nullptr), 1);
    EXPECT_EQ(pool->freeCount, 1);

    struct PathCase {
        const char* out;
        int slot;
        const char* expected;
    };
    const PathCase kPaths[] = {
        {"/jobs/run1/job.txt", 0, "/jobs/run1/job.p1.txt"},
        {"job.out", 15, "job.out.p16.txt"},
        {".txt", 1, ".txt.p2.txt"},  // only a path longer than the extension loses it
        {"a.txt", 1, "a.p2.txt"},
    };
    for (const PathCase& c : kPaths) EXPECT_EQ(slotOutputPath(c.out, c.slot), c.expected) << c.out;
}

}  // namespace
