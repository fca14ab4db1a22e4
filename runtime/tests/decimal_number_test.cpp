// The decimal number rule that every number of a molecule input follows.
#include "runtime/decimal_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

using zq::runtime::readDecimalInteger;
using zq::runtime::readDecimalReal;

// Checks two kinds of number reader. The prefix readers report success, the value and the place
// where they stopped, while the word readers accept a string only if all of it is the number.
// Table-driven tests run each text through them with the outputs preset to -7, and the last test
// repeats one read under another process-wide locale.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DecimalNumber, RealsAreReadAsWrittenOrNotAtAll) {
    struct Case {
        const char* text;
        size_t length;  // 0: no number
        double value;
    };
    // The length counts the characters taken, so an exponent without digits is left behind: "1e"
    // gives 1.0 and stops at the "e". "0x10" likewise gives 0 and stops at the "x".
    const Case kCases[] = {
        {"1.5", 3, 1.5},    {"-60", 3, -60.0},     {"+2.", 3, 2.0},      {".5 x", 2, 0.5},
        {"-.25", 4, -0.25}, {"1e3", 3, 1000.0},    {"1.5E-2", 6, 0.015}, {"2e+1", 4, 20.0},
        {"1e", 1, 1.0},     {"1.5x", 3, 1.5},      {"2,5", 1, 2.0},      {"0x10", 1, 0.0},
        {"1e999", 5, kInf}, {"-1e999", 6, -kInf},  {"1e-999", 6, 0.0},   {"nan", 0, 0.0},
        {"inf", 0, 0.0},    {"-Infinity", 0, 0.0}, {".", 0, 0.0},        {"-", 0, 0.0},
        {"+-1", 0, 0.0},    {" 1", 0, 0.0},        {"\u22121", 0, 0.0},  {"", 0, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // No case expects -7, so a refusal that wrote to the output would show.
        double value = -7.0;
        const char* end = nullptr;
        EXPECT_EQ(readDecimalReal(c.text, &value, &end), c.length > 0);
        if (c.length == 0) {
            EXPECT_EQ(value, -7.0);
            continue;
        }
        EXPECT_EQ(end, c.text + c.length);
        EXPECT_EQ(value, c.value);  // the nearest double, as strtod gives it
    }
}

TEST(DecimalNumber, IntegersAreASignAndDigits) {
    struct Case {
        const char* text;
        size_t length;
        long long value;
    };
    // "2.7" stops at the point and gives 2, with no rounding. The 23 nines exceed a long long: all
    // the digits are still consumed, and the value is held at the limit of the same sign.
    const Case kCases[] = {
        {"12", 2, 12},
        {"-3 ", 2, -3},
        {"+4", 2, 4},
        {"0x10", 1, 0},
        {"2.7", 1, 2},
        {"x", 0, 0},
        {"99999999999999999999999", 23, zq::runtime::kDecimalIntegerLimit},
        {"-99999999999999999999999", 24, -zq::runtime::kDecimalIntegerLimit},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        long long value = -7;
        const char* end = nullptr;
        EXPECT_EQ(readDecimalInteger(c.text, &value, &end), c.length > 0);
        if (c.length == 0) continue;
        EXPECT_EQ(end, c.text + c.length);
        EXPECT_EQ(value, c.value);
    }
}

// A word is one number or none: a NUL byte or a carriage return inside it refuses it, where a reader that
// stops at the first such byte took "-1\0.9" as -1.
TEST(DecimalNumber, AWordIsOneNumberWhole) {
    using namespace std::string_literals;
    struct Case {
        std::string word;
        bool real, integer;
        double value;
    };
    // The s suffix keeps the NUL bytes: without it "-1\0.9" would become the string "-1", which is
    // a valid number.
    const Case kCases[] = {
        {"-1.9", true, false, -1.9},  {"12", true, true, 12.0},  {"+3", true, true, 3.0},
        {"-1\0.9"s, false, false, 0}, {"1\0"s, false, false, 0}, {"1\r2"s, false, false, 0},
        {"2\r"s, false, false, 0},    {"1.5x", false, false, 0}, {"", false, false, 0},
        {" 1", false, false, 0},      {"0x10", false, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.word));
        double real = -7.0;
        long long integer = -7;
        EXPECT_EQ(zq::runtime::readDecimalRealWord(c.word, &real), c.real);
        EXPECT_EQ(real, c.real ? c.value : -7.0);
        EXPECT_EQ(zq::runtime::readDecimalIntegerWord(c.word, &integer), c.integer);
        // A refused word must leave the preset: "-1.9" is a real only, so the integer stays -7
        // rather than becoming -1.
        EXPECT_EQ(integer, c.integer ? static_cast<long long>(c.value) : -7);
    }
}

// A locale with a decimal comma (the builder takes the user's) does not change what a point means.
TEST(DecimalNumber, ThePointIsThePointInEveryLocale) {
    // Copied into a string because a later setlocale call may overwrite the text returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A null result means the locale is not installed and the current one stays in force.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    double value = 0.0;
    const char* end = nullptr;
    const char* text = "1.25";
    EXPECT_TRUE(readDecimalReal(text, &value, &end));
    EXPECT_EQ(value, 1.25);
    // Restored before the skip, which returns from the test; the locale would otherwise leak into
    // later tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!comma) GTEST_SKIP() << "no de_DE locale here; the point was read in the C locale only";
}

}  // namespace
