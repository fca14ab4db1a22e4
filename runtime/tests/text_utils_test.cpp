// Tests of the text, number and keyword-word helpers.
#include "runtime/text_utils.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

// Characters past the documented size of a destination must stay as they were.
constexpr char kCanary = '#';

// Each text is read twice, through readLine from a stream and through readLineFrom from memory,
// and both must give the same pieces. A buffer of size n takes at most n - 2 characters of a line,
// since a line end and a terminator may still have to follow. A piece without "\n" therefore means
// that the line goes on in the next read. A last line with no line end of its own gets one, so
// "def" comes back as "def\n".
TEST(ReadLine, AnyLineEndAndCutLines) {
    struct Case {
        const char* input;
        int size;
        std::vector<std::string> lines;  // then none
    };
    // "\r\n" counts as one line end but "\r\r" as two, hence the empty line in "abc\r\rdef". With
    // size 3 there is room for one character per read, which splits "ab\ncd" into "a", "b\n", "c"
    // and "d\n".
    const Case kCases[] = {
        {"abc\r\ndef", 16, {"abc\n", "def\n"}},
        {"abc\ndef\n", 16, {"abc\n", "def\n"}},
        {"abc\rdef\r", 16, {"abc\n", "def\n"}},
        {"abc\fdef", 16, {"abc\n", "def\n"}},
        {"abc\r\rdef", 16, {"abc\n", "\n", "def\n"}},
        {"\n\n", 16, {"\n", "\n"}},
        {"", 16, {}},
        // 20 characters in a buffer of 10: 8, then 8 more, then the rest with its line end.
        {"abcdefghijklmnopqrst\nx", 10, {"abcdefgh", "ijklmnop", "qrst\n", "x\n"}},
        // A line that exactly fills the buffer still ends with its line end.
        {"abcdefgh\nx", 10, {"abcdefgh\n", "x\n"}},
        {"abcdefgh\r\nx", 10, {"abcdefgh\n", "x\n"}},
        {"abcdefgh", 10, {"abcdefgh\n"}},
        {"abcdefghi", 10, {"abcdefgh", "i\n"}},
        {"ab\ncd", 3, {"a", "b\n", "c", "d\n"}},
        // Long lines: line ends, tabs, vertical tabs and bytes above 0x7f at every place of an 8-byte word.
        {"0123456789abcdef\tXYZ\r\nnext line here!!", 64, {"0123456789abcdef\tXYZ\n", "next line here!!\n"}},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\nab\vcdefghij\fklmnopq", 64,
         {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n", "ab\vcdefghij\n", "klmnopq\n"}},
        {"abcdefghijklmnopqrstuvwx\n", 20, {"abcdefghijklmnopqr", "stuvwx\n"}},
        {"abcdefg\rabcdefghijklmno\nab", 64, {"abcdefg\n", "abcdefghijklmno\n", "ab\n"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)) + " size " + std::to_string(c.size));
        std::string input(c.input);
        // The length leaves out the string's terminator, so the stream ends right after the last
        // character. The stream reads from input itself, which must outlive it and is used again
        // for the reads from memory.
        FILE* stream = fmemopen(input.data(), input.size(), "r");
        ASSERT_NE(stream, nullptr);
        // The 8 bytes past the size given to readLine are guards, compared after the last read to
        // catch a write beyond that size.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 8, kCanary);
        for (const auto& expected : c.lines) {
            // An ASSERT, because once one read fails the remaining pieces can no longer line up
            // with the expected ones.
            ASSERT_EQ(readLine(buffer.data(), c.size, stream), buffer.data());
            EXPECT_EQ(std::string(buffer.data()), expected);
        }
        // The end of the text is told by the null result. The buffer is emptied as well, so a
        // caller that looks at it anyway does not see the previous line again.
        EXPECT_EQ(readLine(buffer.data(), c.size, stream), nullptr);
        EXPECT_STREQ(buffer.data(), "");
        for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kCanary);
        std::fclose(stream);

        // The same lines from the text in memory.
        std::vector<char> copy(static_cast<size_t>(c.size) + 8, kCanary);
        // readLineFrom keeps no place of its own: pos carries it from call to call and moves past
        // the line end too, even where that end is not copied as it stood.
        size_t pos = 0;
        for (const auto& expected : c.lines) {
            ASSERT_EQ(readLineFrom(copy.data(), c.size, input.data(), input.size(), &pos), copy.data());
            EXPECT_EQ(std::string(copy.data()), expected);
        }
        EXPECT_EQ(readLineFrom(copy.data(), c.size, input.data(), input.size(), &pos), nullptr);
        // The read that found nothing must leave pos at the end of the text, not beyond it, so
        // that a further call is harmless.
        EXPECT_EQ(pos, input.size());
        for (size_t i = static_cast<size_t>(c.size); i < copy.size(); ++i) EXPECT_EQ(copy[i], kCanary);
    }
}

// With size 2 the line end and the terminator take the whole buffer and no text would fit. The
// result is null with an empty buffer, rather than empty pieces that would keep a reading loop
// going without progress.
TEST(ReadLine, TooSmallBufferReadsNothing) {
    char input[] = "abc\n";
    FILE* stream = fmemopen(input, 4, "r");
    ASSERT_NE(stream, nullptr);
    char buffer[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(readLine(buffer, 2, stream), nullptr);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[2], kCanary);
    std::fclose(stream);
    size_t pos = 0;
    // Put back so that the terminator written by readLine cannot satisfy the check on
    // readLineFrom.
    buffer[0] = kCanary;
    EXPECT_EQ(readLineFrom(buffer, 2, input, 4, &pos), nullptr);
    EXPECT_EQ(buffer[0], '\0');
    // Nothing was consumed, so the same line can still be read with a larger buffer.
    EXPECT_EQ(pos, 0u);
}

// The text is precision + 8 characters wide in each case, a negative precision counting as 0.
// Blanks stand where an exponent would go, so that columns line up. Values below 1 use those
// blanks for more decimals as long as they last: at precision 4, 0.005 becomes 0.0050000, while
// 0.0005 has to switch to 500.0000e-6. A longer exponent is paid for with decimals, as in
// 1.500e+12.
TEST(FmtRealFit, FixedWidthWithEngineeringExponent) {
    struct Case {
        int precision;
        double value;
        const char* text;
    };
    // Worked out from the stepping rules by hand: mantissa in [1, 1000), exponent a multiple of 3.
    const Case kCases[] = {
        {4, 12345.678, "  12.3457e+3"},
        {4, 1.5, "   1.5000   "},
        {4, -1.5, "  -1.5000   "},
        {4, 0.5, "   0.50000  "},
        {4, 0.05, "   0.050000 "},
        {4, 0.005, "   0.0050000"},
        {4, -0.005, "  -0.0050000"},
        {4, 0.001, "   0.0010000"},
        {4, 0.0005, " 500.0000e-6"},
        {4, 1234567.0, "   1.2346e+6"},
        {4, -2.5e-9, "  -2.5000e-9"},
        // Two-digit exponents take one decimal, three-digit ones two.
        {4, 1.5e12, "   1.500e+12"},
        {4, 2.5e-12, "   2.500e-12"},
        {4, 2.5e150, "   2.50e+150"},
        // Beyond the exponent limits.
        {4, 1e305, "   1.00e+305"},
        {4, 1e-100, "   0.100e-99"},
        {4, 1e-110, "   0.0      "},
        {4, 0.0, "   0.0      "},
        {0, 1.25, "   1.   "},
        {0, 0.3, "   0.3  "},
        {-3, 1.25, "   1.   "},
        {2, 999.0, " 999.00   "},
        {2, 1000.0, "   1.00e+3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.precision) + " " + std::to_string(c.value));
        char buffer[40];
        // The three functions differ in where the text goes and what comes back: fmtRealFit
        // returns the length, fmtRealBuf its destination, and fmtRealRing a pointer into a buffer
        // of its own. The text must be the same from each.
        EXPECT_EQ(fmtRealFit(buffer, c.precision, c.value), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
        char other[40];
        EXPECT_EQ(fmtRealBuf(other, c.precision, c.value), other);
        EXPECT_STREQ(other, c.text);
        EXPECT_STREQ(fmtRealRing(c.precision, c.value), c.text);
    }
}

// By the usual rule a precision of 1000 would ask for 1008 characters. The precision has to be
// limited so that text and terminator fit in 32 bytes, also for infinities and NaN.
TEST(FmtRealFit, HugePrecisionStaysInsideRingBuffer) {
    const double kValues[] = {-9.9999999e299, -0.0099999999, -999.9999999, 1e-50, INFINITY, NAN};
    for (double value : kValues) {
        char buffer[64];
        std::memset(buffer, kCanary, sizeof buffer);
        int n = fmtRealFit(buffer, 1000, value);
        EXPECT_LT(n, 32) << value;
        EXPECT_EQ(static_cast<int>(std::strlen(buffer)), n);
        // The terminator is at n, so n + 1 is the first byte that must not have been touched.
        EXPECT_EQ(buffer[n + 1], kCanary);
    }
}

// The 31st call, index 30, reuses the buffer of index 0, so that pointer now shows the text of 30.
// The text at index 1 has seen 29 calls since it was made and is still whole. A caller that keeps
// a text for longer has to copy it.
TEST(FmtRealRing, ThirtyBuffersThenTheFirstAgain) {
    std::vector<const char*> seen;
    for (int i = 0; i < 31; ++i) seen.push_back(fmtRealRing(4, i));
    for (int i = 1; i < 30; ++i) EXPECT_NE(seen[i], seen[0]);
    EXPECT_EQ(seen[30], seen[0]);
    // A text stays valid for the next 29 calls.
    EXPECT_STREQ(seen[1], "   1.0000   ");
}

// The worker makes 30 calls, enough to go round a whole ring, so with a shared one the text held
// here would have been overwritten with 2.5.
TEST(FmtRealRing, ThreadsDoNotShareBuffers) {
    const char* mine = fmtRealRing(4, 1.5);
    std::vector<const char*> theirs;
    std::thread worker([&theirs] {
        for (int i = 0; i < 30; ++i) theirs.push_back(fmtRealRing(4, 2.5));
    });
    worker.join();
    EXPECT_STREQ(mine, "   1.5000   ");
    // The worker's pointers are compared as addresses and not read, since storage that belongs to
    // a thread ends with it.
    for (const char* p : theirs) EXPECT_NE(p, mine);
}

// fmtReal gives the same text as snprintf for every kind of double: ties that round to even, signed zeros,
// subnormals (also with the engine's flush-to-zero and denormals-are-zero modes on), the largest values,
// values rounded into the next decade, non-finite ones, and random bit patterns and magnitudes; and
// snprintf's result and cutting for short buffers.
TEST(FmtReal, SameTextAsPrintf) {
    std::vector<double> values = {0.0,     -0.0,     0.5,      1.5,      2.5,           -2.5,
                                  0.125,   -0.375,   1e22,     1e-320,   -5e-324,       999.9999995,
                                  DBL_MAX, -DBL_MAX, DBL_MIN,  0.1,      1e9,           123456789.123456789,
                                  -7e-13,  HUGE_VAL, -HUGE_VAL, std::nan(""), 6.02214076e23, 999.999999};
    // A number j / 2^k has a finite decimal expansion ending in 5, so cutting it one digit short
    // is an exact tie. For example 1/32 is 0.03125 and must give 0.0312 at four decimals, the even
    // neighbour.
    for (int k = 1; k <= 30; ++k)
        for (int j : {1, 3, 5, 7, 1023}) values.push_back(std::ldexp(j, -k));  // exact decimal ties
    // Rounding may carry through all the nines and add a digit: 9.9999999 at four decimals is
    // 10.0000. That changes the padding in fixed style and the exponent in E style.
    for (double p = 1e-7; p < 1e10; p *= 10) {
        for (double m : {1.0, 9.99999995, 9.999999949, 9.9999999, 0.99999999995})  // rounding up a decade
            values.push_back(m * p);
    }
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 4000; ++i) {
        // Raw bits reach the whole range of exponents, NaN and infinities included, but seldom
        // ordinary sizes. The second value fills that gap: the shift leaves 53 bits, which a
        // double holds exactly, scaled down by up to 2^89.
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90)));
    }
    // Pairs of width and precision. The last two have little or no width, so the number is longer
    // than its field and must be written in full, without padding.
    const int shapes[][2] = {{15, 4},  {15, 7},  {15, 10}, {15, 12}, {14, 7},
                             {19, 10}, {23, 14}, {0, 0},   {3, 17}};
    const unsigned int savedMode = _mm_getcsr();
    // With denormals taken as zero, a subnormal such as 5e-324 compares equal to 0.0 in SSE
    // arithmetic. A formatter that tests the value that way would print zero where the E style has
    // to show digits, so the complete set runs again in that mode.
    for (bool engineMode : {false, true}) {
        if (engineMode) _mm_setcsr(savedMode | 0x8040);  // flush to zero, denormals are zero
        for (double v : values) {
            for (const auto& shape : shapes) {
                for (bool space : {false, true}) {
                    // The longest text comes from -DBL_MAX with 17 decimals: a sign, 309 digits,
                    // the point and 17 more, 328 characters in total. Nothing is cut in these
                    // comparisons.
                    char expected[512], got[512];
                    const int width = shape[0], precision = shape[1];
                    const int n = std::snprintf(expected, sizeof expected, space ? "% *.*f" : "%*.*f", width,
                                                precision, v);
                    ASSERT_EQ(fmtReal(got, sizeof got, v, width, precision, 'f', false, space), n)
                        << expected;
                    ASSERT_STREQ(got, expected);
                }
            }
            for (int precision : {0, 1, 2, 3, 7, 8, 10, 15}) {
                for (const char* format : {"%#15.*E", "%#15.*G", "%19.*E"}) {
                    char expected[512], got[512];
                    const int n = std::snprintf(expected, sizeof expected, format, precision, v);
                    // The flag, style and width passed to fmtReal are taken from the format
                    // string. The widths 15 and 19 are repeated by hand below, so a new format
                    // needs that line changed too.
                    const bool alternate = format[1] == '#';
                    const char style = format[std::strlen(format) - 1];
                    const int width = alternate ? 15 : 19;
                    ASSERT_EQ(fmtReal(got, sizeof got, v, width, precision, style, alternate), n) << expected;
                    ASSERT_STREQ(got, expected);
                }
            }
        }
        // Restored after each pass, so that later code on this thread does not inherit the changed
        // floating point mode.
        _mm_setcsr(savedMode);
    }
    char cut[8];
    // As with snprintf, the result is the length of the uncut text. That text is "   -1234.568",
    // 12 characters, of which 7 and a terminator fit in the 8 bytes.
    EXPECT_EQ(fmtReal(cut, sizeof cut, -1234.5678, 12, 3, 'f', false, true), 12);
    EXPECT_STREQ(cut, "   -123");
    // The blank that stands in for a plus sign is part of the number, so " 1.5" has 4 characters
    // and overruns the width of 2.
    EXPECT_EQ(fmtReal(cut, sizeof cut, 1.5, 2, 1, 'f', false, true), 4);
    EXPECT_STREQ(cut, " 1.5");
    // With no buffer and size 0 the call just measures.
    EXPECT_EQ(fmtReal(nullptr, 0, 1.5, 8, 1, 'f'), 8);
}

// Whole numbers get a sign, and simple fractions are written as such. What fits neither form gets
// two decimals: 1/8 is accepted, but 0.1 is not shown as 1/10. The match allows for rounding
// noise: 5e-11 away from 1 is still 1, while 1e-4 away from 1/2 is a decimal, printed as 0.50.
TEST(FmtFraction, WholeNumbersSmallFractionsAndDecimals) {
    struct Case {
        double value;
        const char* text;
    };
    const Case kCases[] = {
        {1.0, "  +1"},         {-1.0, "  -1"},       {0.5, " 1/2"}, {1.0 / 3.0, " 1/3"}, {-0.5, "-1/2"},
        {2.0, "  +2"},         {0.0, "  +0"},        {0.3, "0.30"}, {1.5, " 3/2"},       {-2.0 / 3.0, "-2/3"},
        {0.125, " 1/8"},       {1.0 / 7.0, " 1/7"},  {0.1, "0.10"}, {-12.0, " -12"},     {0.2, " 1/5"},
        {1.0 + 5e-11, "  +1"}, {0.5 + 1e-4, "0.50"},
    };
    for (const auto& c : kCases) {
        char buffer[32];
        EXPECT_EQ(fmtFraction(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
}

// 1e300 has 301 digits. The text stops at 31 characters plus the terminator, so a destination of
// 32 bytes is enough for any size of number.
TEST(FmtFraction, HugeValuesAreCut) {
    char buffer[40];
    std::memset(buffer, kCanary, sizeof buffer);
    fmtFraction(1e300, buffer);
    EXPECT_EQ(std::strlen(buffer), 31u);
    EXPECT_EQ(buffer[32], kCanary);
}

// Trailing blanks go first, so a text that fits without them is not shortened. Otherwise a tilde
// replaces the middle, with width / 2 characters before it and the rest of the width after it.
// Width 6 gives 3 + 1 + 2, "abc~ij", and width 2 gives 1 + 1 + 0, "a~".
TEST(TrimCopy, TrailingBlanksAndTildeInTheMiddle) {
    struct Case {
        const char* source;
        int width;
        const char* text;
    };
    const Case kCases[] = {
        {"abcdefghij", 7, "abc~hij"},
        {"abcdefghij", 6, "abc~ij"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 2, "a~"},
        {"abcdefghij", 1, "~"},
        {"abcdefghij", 0, ""},
        {"abcdefgh   ", 8, "abcdefgh"},
        {"abc \t\n", 3, "abc"},
        {"a   ", 5, "a "},  // the first two characters always count
        {"    ", 5, "  "},
        {"", 3, ""},
        {"ab   cd", 5, "ab~cd"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " width " + std::to_string(c.width));
        char dst[32];
        std::memset(dst, kCanary, sizeof dst);
        trimCopy(dst, c.source, c.width);
        EXPECT_STREQ(dst, c.text);
        // The destination needs width + 1 bytes, the last for the terminator, so the guard starts
        // after that.
        for (int i = c.width + 1; i < 32; ++i) EXPECT_EQ(dst[i], kCanary);
    }
}

// Case is ignored, but the symbol must match as a whole, so "Cl2" is unknown. "[" directly follows
// "Z" in ASCII and "\xc3" is negative where char is signed; both would index outside a table of
// letters if the range were not checked. The result 0 means unknown and is also what "Du" gives.
TEST(AtomSymbols, SymbolToNumber) {
    struct Case {
        const char* symbol;
        int number;
    };
    const Case kCases[] = {
        {"Cl", 17}, {"CL", 17}, {"cl", 17}, {"C", 6},    {"c", 6},    {"Xx", 0},  {"Cl2", 0},
        {"1H", 0},  {"H", 1},   {"He", 2},  {"U", 92},   {"Cn", 112}, {"Du", 0},  {"", 0},
        {"A", 0},   {"[", 0},   {"C1", 0},  {"\xc3", 0}, {"Fe", 26},  {"fE", 26}, {"Zz", 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(atomSymbolToNum(c.symbol), c.number) << c.symbol;
    EXPECT_EQ(atomSymbolToNum(nullptr), 0);
}

TEST(AtomSymbols, EveryTableSymbolRoundTrips) {
    for (int z = 1; z <= 112; ++z) {
        const char* symbol = atomNumToSymbol(z, nullptr);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(atomSymbolToNum(symbol), z) << symbol;
        char dst[4];
        EXPECT_EQ(atomNumToSymbol(z, dst), dst);
        EXPECT_STREQ(dst, symbol);
    }
}

TEST(AtomSymbols, NumberToSymbol) {
    struct Case {
        int number;
        const char* symbol;
    };
    const Case kCases[] = {{0, "Du"}, {1, "H"}, {6, "C"}, {17, "Cl"}, {112, "Cn"}, {113, ""}, {-1, ""}};
    for (const auto& c : kCases) {
        EXPECT_STREQ(atomNumToSymbol(c.number, nullptr), c.symbol) << c.number;
        // Filled beforehand, so that a number out of range is seen to write an empty text instead
        // of leaving the destination alone.
        char dst[4] = {'x', 'y', 'z', '\0'};
        EXPECT_EQ(atomNumToSymbol(c.number, dst), dst);
        EXPECT_STREQ(dst, c.symbol) << c.number;
    }
}

TEST(AtomSymbols, GeneratedTablesGoThroughThePrinter) {
    {
        zq::test::MessageCapture capture;
        genAtomNameTables();
    }
    // The carbon row lists the second letters in the order of their atomic numbers.
    EXPECT_NE(capturedOutput().find("{\"LAROUDSEMFN\", {17, 20, 24, 27, 29, 48, 55, 58, 96, 98, 112}}"),
              std::string::npos)
        << capturedOutput();
}

// The word keeps its quotes and backslashes as typed, while the value loses them. Text outside
// quotes is turned into capitals and quoted text keeps its case. A backslash is dropped before a
// quote or another backslash but stays in "\n", which remains two characters. The rest starts
// right after the word, blanks not skipped; after a cut it starts in the middle of the word, as in
// "abcdef" with size 4, where it is "def".
TEST(SplitKeyValue, WordValueAndRest) {
    struct Case {
        const char* text;
        int size;
        const char* word;
        const char* value;
        int rest;  // offset of the rest in text, -1 for none
    };
    const Case kCases[] = {
        {"  opt=abc rest", 32, "OPT=ABC", "ABC", 9},
        {"TITLE=\"My mol\" next", 32, "TITLE=\"My mol\"", "My mol", 14},
        {"t='a\"b'", 32, "T='a\"b'", "a\"b", 7},
        {"t=\"a\\\"b\\\\c\"", 32, "T=\"a\\\"b\\\\c\"", "a\"b\\c", 11},
        {"t=\"a\\nb\"", 32, "T=\"a\\nb\"", "a\\nb", 8},
        {"t=\"open end", 32, "T=\"open end", "open end", 11},
        {"key", 32, "KEY", "", 3},
        {"a=b=c", 32, "A=B=C", "B=C", 5},
        {"x=a\"b", 32, "X=A\"B", "A\"B", 5},  // a quote inside the value is no opener
        {"abcdef", 4, "ABC", "", 3},
        {"ab=cdef", 6, "AB=CD", "CD", 5},
        {"   ", 32, "", "", -1},
        {"", 32, "", "", -1},
        {"x", 1, "", "", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        char word[40];
        char value[40];
        std::memset(word, kCanary, sizeof word);
        std::memset(value, kCanary, sizeof value);
        const char* rest = splitKeyValue(c.text, word, value, c.size);
        EXPECT_STREQ(word, c.word);
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(rest, c.rest < 0 ? nullptr : c.text + c.rest);
        EXPECT_EQ(word[c.size], kCanary);
        EXPECT_EQ(value[c.size], kCanary);
    }
}

TEST(SplitKeyValue, NoTextOrNoValueDestination) {
    char word[8] = "junk";
    char value[8] = "junk";
    EXPECT_EQ(splitKeyValue(nullptr, word, value, 8), nullptr);
    EXPECT_STREQ(word, "");
    EXPECT_STREQ(value, "");
    const char* text = "k=v more";
    // The value may be left out, and the word and the rest are still worked out.
    EXPECT_EQ(splitKeyValue(text, word, nullptr, 8), text + 3);
    EXPECT_STREQ(word, "K=V");
}

// A capital in the pattern matches either case, but a small letter there does not match a capital.
// "*" needs at least one more character and accepts whatever follows, so the B in "A*B" is not
// looked at. "?" stands for exactly one character. Each alternative is held against the whole
// word: "printl" matches neither PRINTLEV nor PRINT.
TEST(MatchKeyword, AlternativesAndWildcards) {
    struct Case {
        const char* pattern;
        const char* word;
        int match;
    };
    const Case kCases[] = {
        {"A*B", "AX", 1},
        {"A?", "A", 0},
        {"ab", "AB", 0},
        {"AB", "ab", 1},
        {"ABORTONS*", "abortonsignal", 1},
        {"ABORTONS*", "ABORTONS", 0},
        {"PRINTLEV|PRINT", "print", 1},
        {"PRINTLEV|PRINT", "PrintLev", 1},
        {"PRINTLEV|PRINT", "printl", 0},
        {"PRINT", "PRINTX", 0},
        {"A?C", "abc", 1},
        {"A?C", "ab", 0},
        {"X|Y|Z", "z", 1},
        {"X|Y|Z", "w", 0},
        {"", "", 1},
        {"A|", "", 1},
        {"A", "", 0},
        {"*", "", 0},
        {"a-B", "a-b", 1},
        {"1*", "1", 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(matchKeyword(c.pattern, c.word), c.match) << c.pattern << " / " << c.word;
    }
}

// The size covers both quotes and the terminator, so "abc" needs 6. The closing quote is kept even
// when text is cut, and below size 3 not even an empty pair fits, which leaves an empty text. Just
// the quote character in use is escaped, besides the backslash. The result is 1 when something was
// left out.
TEST(QuoteText, EscapesAndCutting) {
    struct Case {
        const char* text;
        char quote;
        int size;
        const char* quoted;
        int cut;
    };
    const Case kCases[] = {
        {"abc", '"', 16, "\"abc\"", 0},
        {"a\"b\\c", '"', 16, "\"a\\\"b\\\\c\"", 0},
        {"it's", '\'', 16, "'it\\'s'", 0},
        {"a\"b", '\'', 16, "'a\"b'", 0},
        {"abc", '"', 6, "\"abc\"", 0},
        {"abc", '"', 5, "\"ab\"", 1},
        {"ab\"", '"', 6, "\"ab\"", 1},  // an escape pair is never split
        {"", '"', 3, "\"\"", 0},
        {"a", '"', 3, "\"\"", 1},
        {"abc", '"', 2, "", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        char dst[32];
        std::memset(dst, kCanary, sizeof dst);
        EXPECT_EQ(quoteText(c.text, dst, c.quote, c.size), c.cut);
        EXPECT_STREQ(dst, c.quoted);
        EXPECT_EQ(dst[c.size], kCanary);
    }
}

// Quotes may open and close inside a word and merely join blanks to it: ab'cd ef'gh is one word.
// An empty pair of quotes is a real, empty word with a rest to go on from, whereas blanks alone
// give null, so the end has to be told by the pointer and not by an empty word.
TEST(NextWord, BlankDelimitedWithQuotes) {
    struct Case {
        const char* text;
        int size;
        const char* word;
        int rest;  // offset of the rest in text, -1 for none
    };
    const Case kCases[] = {
        {"  \"hello world\" rest", 32, "hello world", 15},
        {"a\\\"b c", 32, "a\"b", 4},
        {"ab'cd ef'gh x", 32, "abcd efgh", 11},
        {"\"a\\\"b\"", 32, "a\"b", 6},
        {"\"a\\\\b\"", 32, "a\\b", 6},
        {"\"a\\nb\"", 32, "a\\nb", 6},
        {"'x\"y'", 32, "x\"y", 5},
        {"abc def", 32, "abc", 3},
        {"a\\b", 32, "a\\b", 3},
        {"\"\"", 32, "", 2},
        {"   ", 32, "", -1},
        {"", 32, "", -1},
        {"abcdef", 4, "abc", 3},
        {"\"ab\" c", 3, "ab", 4},  // quotes are not copied, so they take no room
        {"x", 1, "", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        char dst[40];
        std::memset(dst, kCanary, sizeof dst);
        const char* rest = nextWord(c.text, dst, c.size);
        EXPECT_STREQ(dst, c.word);
        EXPECT_EQ(rest, c.rest < 0 ? nullptr : c.text + c.rest);
        EXPECT_EQ(dst[c.size], kCanary);
    }
    char dst[4] = "abc";
    EXPECT_EQ(nextWord(nullptr, dst, 4), nullptr);
    EXPECT_STREQ(dst, "");
}

// Just the sign of the result counts. A text that is the start of another sorts before it. The
// counted form stops at the terminator, so a count of 10 is fine for two letters, and a count of 0
// makes any two texts equal.
TEST(CaseInsensitiveCompare, WholeAndCounted) {
    EXPECT_EQ(stricmpNoCase("abc", "ABC"), 0);
    EXPECT_LT(stricmpNoCase("abc", "ABD"), 0);
    EXPECT_GT(stricmpNoCase("b", "A"), 0);
    EXPECT_LT(stricmpNoCase("ab", "ABC"), 0);
    EXPECT_EQ(strnicmpNoCase("abcX", "ABCy", 3), 0);
    EXPECT_NE(strnicmpNoCase("abcX", "ABCy", 4), 0);
    EXPECT_EQ(strnicmpNoCase("ab", "AB", 10), 0);
    EXPECT_EQ(strnicmpNoCase("a", "b", 0), 0);
}

TEST(ByteHelpers, CopyForwardsAndZero) {
    char text[] = "abcdef";
    // The source comes first, then the destination. Each byte is read after the one before it was
    // written, so the "a" spreads over the overlap. memmove would give "aabcdf" here and is no
    // replacement.
    EXPECT_EQ(copyBytes(text, text + 1, 4), 4);
    EXPECT_STREQ(text, "aaaaaf");  // forwards, byte by byte
    EXPECT_EQ(copyBytes("xyz", text, 0), 0);
    // A count of zero or less copies nothing and is returned as it came.
    EXPECT_EQ(copyBytes("xyz", text, -2), -2);
    EXPECT_STREQ(text, "aaaaaf");

    char buffer[8] = "abcdefg";
    zeroBytes(buffer, 2);
    EXPECT_EQ(buffer[1], '\0');
    EXPECT_EQ(buffer[2], 'c');
    const int four = 4;
    // This form takes the count through a pointer, and before the buffer. Each call here clears
    // further than the last, so the byte just past its end shows that it stopped in time.
    zeroBytesN(&four, buffer);
    EXPECT_EQ(buffer[3], '\0');
    EXPECT_EQ(buffer[4], 'e');
    zeroBytesImpl(buffer, 6);
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_EQ(buffer[6], 'g');
    zeroBytes(buffer, -1);
    EXPECT_EQ(buffer[6], 'g');
}

}  // namespace
