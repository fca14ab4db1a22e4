// Tests of ffFamily: the families of every force-field code the keyword parser produces, and the code ranges
// each family stands for.
#include "mechanics/molecule/force_field_code.h"

#include <gtest/gtest.h>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/tests/keyword_records.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::MessageCapture;
using namespace zq::test::keywords;

// The ranges as the kernels, the stores and the reports tested the number before the families named them.
bool mmffRange(int c) {
    return c == 0 || (c >= 10 && c <= 12);
}
bool amberRange(int c) {
    return c >= 50 && c <= 55;
}
bool polarKernelRange(int c) {
    return c == 12 || (c >= 51 && c <= 55);
}
bool plainKernelRange(int c) {
    return c == 11 || c == 40 || c == 50;
}
bool polarStoreRange(int c) {
    return c == 12 || (c >= 51 && c <= 59);
}
bool harmonicAngleRange(int c) {
    return c == 20 || c == 40 || amberRange(c);
}
bool unbufferedRange(int c) {
    return c == 11 || c == 12 || c == 40 || amberRange(c);
}
bool mm4ExternalRange(int c) {
    return c == 128 || c == 129;
}
bool mm4Range(int c) {
    return c >= 128 && c <= 138;
}

TEST(FfFamily, EveryKeywordCodeFallsInItsFamilies) {
    using T = FfTyping;
    using K = FfNbKernel;
    struct Case {
        const char* keywords;
        int code;
        FfTyping typing;
        FfNbKernel kernel;
        bool polarStores, harmonicAngles;
    };
    const Case kCases[] = {
        {"PURE", 0, T::kMmff, K::kBuffered, false, false},
        {"XONLY", 1, T::kXOnly, K::kBuffered, false, false},
        {"MMFF94", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFF94S", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFFUB", 11, T::kMmff, K::kPlain, false, false},
        {"MMFFUB=0", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFFUB=2", 12, T::kMmff, K::kPolar, true, false},
        {"MMFFUB=3", 13, T::kOther, K::kBuffered, false, false},
        {"MMFFUB=9", 19, T::kOther, K::kBuffered, false, false},
        {"SYBYL", 20, T::kSybyl, K::kSybyl, false, true},
        {"CHARMM", 40, T::kCharmm, K::kPlain, false, true},
        {"AMBER98", 50, T::kAmber, K::kPlain, false, true},
        {"MMFFUB=41", 51, T::kAmber, K::kPolar, true, true},
        {"AMBER99", 52, T::kAmber, K::kPolar, true, true},
        {"MMFFUB=45", 55, T::kAmber, K::kPolar, true, true},
        {"MMFFUB=46", 56, T::kOther, K::kBuffered, true, false},
        {"MMFFUB=49", 59, T::kOther, K::kBuffered, true, false},
        {"MMFFUB=50", 60, T::kOther, K::kBuffered, false, false},
        {"MM4EXT", 128, T::kMm4External, K::kBuffered, false, false},
        {"MM4INT0", 128, T::kMm4External, K::kBuffered, false, false},
        {"MM4INT1", 129, T::kMm4External, K::kBuffered, false, false},
        {"MM4", 130, T::kMm4, K::kBuffered, false, false},
        {"MM4INT3", 131, T::kMm4, K::kBuffered, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MessageCapture capture;
        auto mol = freshRecord();
        ASSERT_EQ(parse(mol.get(), c.keywords), 0);
        ASSERT_EQ(mol->options.forceFieldCode, c.code);
        const FfFamily f = ffFamily(c.code);
        EXPECT_EQ(f.typing, c.typing);
        EXPECT_EQ(f.kernel, c.kernel);
        EXPECT_EQ(f.polarStores, c.polarStores);
        EXPECT_EQ(f.harmonicAngles, c.harmonicAngles);
    }
}

TEST(FfFamily, FamiliesAreTheRangesTheyName) {
    for (int c = -2; c <= 300; ++c) {
        SCOPED_TRACE(c);
        const FfFamily f = ffFamily(c);
        EXPECT_EQ(f.typing == FfTyping::kMmff, mmffRange(c));
        EXPECT_EQ(f.typing == FfTyping::kAmber, amberRange(c));
        EXPECT_EQ(f.typing == FfTyping::kMm4External, mm4ExternalRange(c));
        EXPECT_EQ(f.mm4(), mm4Range(c));
        EXPECT_EQ(f.kernel == FfNbKernel::kPolar, polarKernelRange(c));
        EXPECT_EQ(f.kernel == FfNbKernel::kPlain, plainKernelRange(c));
        EXPECT_EQ(f.kernel == FfNbKernel::kSybyl, c == 20);
        EXPECT_EQ(f.unbuffered(), unbufferedRange(c));
        // The stores and the report take 56 to 59 as well; the kernels do not.
        EXPECT_EQ(f.polarStores, polarStoreRange(c));
        EXPECT_EQ(f.harmonicAngles, harmonicAngleRange(c));
    }
    static_assert(ffFamily(kFfAmber99).kernel == FfNbKernel::kPolar && ffFamily(57).polarStores &&
                      ffFamily(57).kernel == FfNbKernel::kBuffered,
                  "the kernels' and the stores' polarisable ranges differ");
}

}  // namespace
