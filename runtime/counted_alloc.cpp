// Counted allocation of real arrays for the by-reference numeric modules.
#include "runtime/counted_alloc.h"

#include <atomic>
#include <cstdlib>

#include "runtime/messages.h"

namespace {

// Bytes allocated and not yet freed, the most that has ever been, and all ever allocated.
std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_total{0};

constexpr int64_t kRealBytes = sizeof(double);

// Widened before multiplying: 300000000 reals are 2400000000 bytes, more than a 32-bit int holds.
int64_t countedBytes(const int* count) {
    return count ? static_cast<int64_t>(*count) * kRealBytes : 0;
}

void raisePeak(int64_t current) {
    int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (current > peak && !g_peak.compare_exchange_weak(peak, current)) {
    }
}

// The block does not record its size, so count must be the one it was allocated with, or g_current
// drifts. A pointer already nulled returns early and is not subtracted twice.
void release(double** block, const int* count) {
    if (!block || !*block) return;
    std::free(*block);
    *block = nullptr;
    g_current -= countedBytes(count);
}

}  // namespace

// Null means a count of zero or less as well as a failed malloc; neither changes the counters.
double* allocCounted(const int* count) {
    const int64_t bytes = countedBytes(count);
    if (bytes <= 0) return nullptr;
    auto* block = static_cast<double*>(std::malloc(static_cast<size_t>(bytes)));
    if (!block) return nullptr;
    g_total += bytes;
    raisePeak(g_current += bytes);
    return block;
}

void freeCounted(double** block, const int* count) {
    release(block, count);
}

void freeCountedF(double** block, const int* count) {
    release(block, count);
}

int64_t allocStat(const int* selector) {
    switch (selector ? *selector : 0) {
        case 1:
            return g_current.load();
        case 2:
            return g_peak.load();
        case 3:
            return g_total.load();
        default:
            return 0;
    }
}

// Leaves the current bytes as they were but adds to the total and may raise the peak. A zero count
// prints the warning too.
void allocProbe(const int* count) {
    double* block = allocCounted(count);
    if (!block) {
        static const char kWarning[] = "DEBUG: WARNING: Memory malloc error";
        printFStrLn(kWarning, static_cast<int>(sizeof kWarning - 1));
        return;
    }
    freeCounted(&block, count);
}

// Bypasses the counters, so release such a block with freeByRef; freeCounted would subtract bytes
// that were never added.
void* mallocByRef(const int64_t* bytes) {
    if (!bytes || *bytes < 0) return nullptr;
    return std::malloc(static_cast<size_t>(*bytes));
}

int freeByRef(void** block) {
    if (block) {
        std::free(*block);
        *block = nullptr;
    }
    return 0;
}
