// Tests of ffFamily: the code ranges each family stands for (the families of the codes the keyword parser
// produces are tested with the keywords, in molecule_io).
#include "mechanics/molecule/force_field_code.h"

#include <gtest/gtest.h>

#include "mechanics/molecule/mm_molecule.h"
#include "testsupport/test_support.h"

namespace {

using zq::molecule::FfFamily;
using zq::molecule::ffFamily;
using zq::molecule::FfNbKernel;
using zq::molecule::FfTyping;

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
