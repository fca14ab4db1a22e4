// The parameter-line field reader against the C library's sscanf, which it replaces in the MMFF94 readers.
#include "mechanics/forcefield/field_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using zq::forcefield::scanFields;

namespace zq::forcefield {
namespace {

TEST(FieldScan, ReadsAsSscanfDoes) {
    // Lines as the parameter sections hold them, and the malformed ones a file may carry.
    const char* const kLines[] = {
        "1   1   1   4.258   1.508   C94",
        "0   2  22   3   0.000   0.000   0.000   0.000   0.000",
        "  -1\t+2 3 1.5e-3 .25 x",
        "1 2 3 1.5e400 -0.0",
        "1 2.5 3 4 5",
        "12abc 3",
        "0x1A 0x1p3 inf nan",
        "",
        "   ",
        "# note",
        "1 2",
        "99999999999 -99999999999 1 2",
        "1,5 2",
    };
    for (const char* line : kLines) {
        int a[4] = {7, 7, 7, 7}, b[4] = {7, 7, 7, 7};
        double x[3] = {7, 7, 7}, y[3] = {7, 7, 7};
        // An empty or blank line makes sscanf return EOF, a negative count, which scanFields must
        // return too; the loops below then compare nothing.
        const int want =
            std::sscanf(line, "%d %d %d %d %lf %lf %lf", &a[0], &a[1], &a[2], &a[3], &x[0], &x[1], &x[2]);
        const int got =
            scanFields(line, "%d %d %d %d %lf %lf %lf", &b[0], &b[1], &b[2], &b[3], &y[0], &y[1], &y[2]);
        EXPECT_EQ(got, want) << line;
        // Only converted fields are compared: "1 2.5 3 4 5" stops at ".5", so two integers count.
        for (int k = 0; k < 4 && k < want; ++k) EXPECT_EQ(b[k], a[k]) << line;
        // The doubles are conversions five to seven, hence k + 4. The first line gives 1 1 1 4,
        // then .258 and 1.508, and stops at C94, so want is 6 and two doubles are compared.
        // Comparing bytes tells -0.0 from 0.0, which == would not.
        for (int k = 0; k + 4 < want; ++k) EXPECT_EQ(std::memcmp(&y[k], &x[k], sizeof(double)), 0) << line;

        // The word buffers below hold the seven characters of %7s and the terminator.
        double r[2] = {7, 7}, s[2] = {7, 7};
        char w1[8] = "", w2[8] = "";
        const int wantWords = std::sscanf(line, "%lf %lf %7s", &r[0], &r[1], w1);
        const int gotWords = scanFields(line, "%lf %lf %7s", &s[0], &s[1], w2);
        EXPECT_EQ(gotWords, wantWords) << line;
        for (int k = 0; k < 2 && k < wantWords; ++k)
            EXPECT_EQ(std::memcmp(&s[k], &r[k], sizeof(double)), 0) << line;
        if (wantWords == 3) {
            EXPECT_STREQ(w2, w1) << line;
        }
    }
}

TEST(FieldScan, CutsWordsToTheirWidth) {
    char word[4] = "", libcWord[4] = "";
    int v = 0, libcV = 0;
    // "DEFG" is no integer for either reader.
    EXPECT_EQ(scanFields("ABCDEFG 5", "%3s %d", word, &v),
              std::sscanf("ABCDEFG 5", "%3s %d", libcWord, &libcV));
    // Three characters and the terminator fill word; both calls above return 1, since only the
    // word is converted.
    EXPECT_STREQ(word, "ABC");
    EXPECT_STREQ(libcWord, "ABC");
}

}  // namespace
}  // namespace zq::forcefield
