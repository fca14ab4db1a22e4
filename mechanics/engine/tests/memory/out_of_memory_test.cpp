// Failed allocations inside a calculation: this binary's operator new fails on demand (a binary of its own,
// since the replacement holds for every test in it), as a sanitizer's allocator never does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "mechanics/driver/run_modes.h"
#include "mechanics/engine/calc_dispatch.h"
#include "mechanics/engine/engine_services.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace {

// Allocations larger than this throw std::bad_alloc; the largest size_t lets everything through.
std::atomic<size_t> g_failAbove{SIZE_MAX};

void* allocate(size_t n) {
    if (n > g_failAbove.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(n > 0 ? n : 1);
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

class OutOfMemory : public ShippedMmffTest {
  protected:
    void SetUp() override {
        ShippedMmffTest::SetUp();
        zq::engine::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    void TearDown() override { g_failAbove = SIZE_MAX; }
};

MmMoleculePtr water(const char* keywords) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 2, keywords, &status));
    const double xyz[3][3] = {{0.0, 0.0, 0.1173}, {0.0, 0.7572, -0.4692}, {0.0, -0.7572, -0.4692}};
    const int elements[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) setMmAtom(mol.get(), a + 1, elements[a], nullptr, nullptr, xyz[a], 1);
    setMmBond(mol.get(), 1, 2, 1);
    setMmBond(mol.get(), 1, 3, 1);
    return mol;
}

// A failed allocation anywhere in a calculation once escaped to the crash trap (exit 111, "Internal error"):
// the calculation ends with the out-of-memory status 12 and a message.
TEST_F(OutOfMemory, FailedAllocationEndsTheCalculationWithStatus12) {
    struct Case {
        const char* keywords;
        int profileSteps;  // a driven O-H distance with this many steps, or none
        size_t failAbove;  // bytes
    };
    const Case kCases[] = {
        // The profile's geometry table (300001 points of 9 reals, 21 MB) is the one allocation that fails.
        {"MMFF94 SDYNCON DEFUNITS=KCAL POSTSOLVENT=NONE", 300000, 16u << 20},
        // Everything above 1 kB fails, wherever in the set-up, minimisation or steps it is asked for.
        {"MMFF94 OPT POSTSOLVENT=NONE", 0, 1024},
        {"MMFF94 DYNAMICS OPTCYCLE=20 POSTSOLVENT=NONE", 0, 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MmMoleculePtr mol = water(c.keywords);
        if (c.profileSteps > 0) {
            ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 0.95, 0, 0.95, 1.05, c.profileSteps), 0);
        }
        capturedText().clear();
        capturing() = true;
        g_failAbove = c.failAbove;
        const int status = doMmCalculation(mol.get());
        g_failAbove = SIZE_MAX;
        capturing() = false;
        EXPECT_EQ(status, kMmOutOfMemory) << capturedText();
        EXPECT_NE(capturedText().find("Unable to allocate memory"), std::string::npos) << capturedText();
    }
}

}  // namespace
