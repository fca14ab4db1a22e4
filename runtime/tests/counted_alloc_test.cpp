// Tests of the counted allocation of real arrays.
#include "runtime/counted_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

// The counters live for the process, so every check works on differences from a snapshot.
struct Counters {
    // These are bytes, not elements: ten doubles add 80. A test that compared them with fixed
    // numbers would depend on which tests ran before it in the same process.
    int64_t current, peak, total;
};

// The selector goes in by pointer, so each one needs a named constant to point at: 1 reads the
// current bytes, 2 the peak, 3 the total.
Counters snapshot() {
    const int kCurrent = 1, kPeak = 2, kTotal = 3;
    return {allocStat(&kCurrent), allocStat(&kPeak), allocStat(&kTotal)};
}

TEST(CountedAlloc, CurrentPeakAndTotal) {
    const Counters before = snapshot();
    // Ten and five doubles take 80 and 40 bytes, so 120 are live at once before the first free.
    const int ten = 10, five = 5;
    double* a = allocCounted(&ten);
    double* b = allocCounted(&five);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[9] = 1.0;  // the whole block is usable
    b[4] = 2.0;
    freeCounted(&a, &ten);
    EXPECT_EQ(a, nullptr);
    const Counters after = snapshot();
    // Only b's 40 bytes are still live. The total keeps the full 120, because a free lowers the
    // current count but not the total.
    EXPECT_EQ(after.current - before.current, 40);
    EXPECT_EQ(after.total - before.total, 120);
    // The peak moves only if this test's 120 bytes on top of the starting level pass an earlier
    // high mark, hence the max.
    EXPECT_EQ(after.peak, std::max(before.peak, before.current + 120));
    // The second free entry point must subtract from the same counter as freeCounted.
    freeCountedF(&b, &five);
    EXPECT_EQ(snapshot().current, before.current);
}

TEST(CountedAlloc, NothingToAllocate) {
    const Counters before = snapshot();
    const int kCounts[] = {0, -3};
    for (int count : kCounts) EXPECT_EQ(allocCounted(&count), nullptr) << count;
    EXPECT_EQ(allocCounted(nullptr), nullptr);
    double* none = nullptr;
    const int ten = 10;
    freeCounted(&none, &ten);  // nothing was allocated, so nothing is subtracted
    const Counters after = snapshot();
    EXPECT_EQ(after.current, before.current);
    EXPECT_EQ(after.total, before.total);
    EXPECT_EQ(after.peak, before.peak);
}

TEST(CountedAlloc, UnknownSelectorGivesZero) {
    // The known selectors are 1 to 3, so 0 and 4 are the nearest values outside them.
    const int kSelectors[] = {0, 4, -1};
    for (int selector : kSelectors) EXPECT_EQ(allocStat(&selector), 0) << selector;
    EXPECT_EQ(allocStat(nullptr), 0);
}

TEST(CountedAlloc, ProbeWarnsOnlyWhenNothingIsAllocated) {
    const Counters before = snapshot();
    std::string afterGood;
    {
        zq::test::MessageCapture capture;
        const int eight = 8, zero = 0;
        allocProbe(&eight);
        // Read between the two probes, so that silence after the good one is checked apart from
        // the warning of the zero one.
        afterGood = capture.text();
        allocProbe(&zero);
    }
    EXPECT_EQ(afterGood, "");
    EXPECT_EQ(capturedOutput(), "DEBUG: WARNING: Memory malloc error\n");
    const Counters after = snapshot();
    EXPECT_EQ(after.current, before.current);
    // Eight doubles are 64 bytes: the good probe counts in the total and gives its block back, and
    // the zero probe adds nothing.
    EXPECT_EQ(after.total - before.total, 64);
}

TEST(CountedAlloc, ConcurrentUseKeepsCountsExact) {
    const Counters before = snapshot();
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([] {
            const int three = 3;
            for (int i = 0; i < kRounds; ++i) {
                double* block = allocCounted(&three);
                freeCounted(&block, &three);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const Counters after = snapshot();
    EXPECT_EQ(after.current, before.current);
    // 4 threads x 1000 rounds x 24 bytes is 96000; one lost update in the counter would make it
    // smaller.
    EXPECT_EQ(after.total - before.total, int64_t{kThreads} * kRounds * 24);
    // Each thread holds at most one block, so 96 bytes is the ceiling. The threads need not
    // overlap, so a lower peak is also right.
    EXPECT_LE(after.peak, std::max(before.peak, before.current + int64_t{kThreads} * 24));
}

TEST(PlainAlloc, MallocAndFreeByReference) {
    const int64_t bytes = 16;
    void* block = mallocByRef(&bytes);
    ASSERT_NE(block, nullptr);
    static_cast<char*>(block)[15] = 'x';
    EXPECT_EQ(freeByRef(&block), 0);
    EXPECT_EQ(block, nullptr);
    const int64_t negative = -1;
    EXPECT_EQ(mallocByRef(&negative), nullptr);
    EXPECT_EQ(mallocByRef(nullptr), nullptr);
    // block is null since the first free, so a second free through the same pointer must still
    // report success.
    EXPECT_EQ(freeByRef(&block), 0);
}

}  // namespace
