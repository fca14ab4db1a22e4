// The charge line's rule, which the engines' input reader and the builder's both use: the numbers as written,
// or a refusal that names the word.
#include <gtest/gtest.h>

#include <string>

#include "runtime/charge_line.h"

namespace {

using zq::runtime::ChargeLine;
using zq::runtime::readChargeLine;

TEST(ChargeLine, ReadsTwoWholeNumbersOrRefusesNamingTheWord) {
    struct Case {
        const char* line;
        bool read;
        int charge, multiplicity;  // when read
        const char* why;           // when refused
    };
    const Case kCases[] = {
        {"0 1\n", true, 0, 1, ""},
        {"   -2   3\r\n", true, -2, 3, ""},  // the engine's writer's " %3d %3d", a CR LF line end
        {"+1\t2", true, 1, 2, ""},
        {"-1000 100", true, -1000, 100, ""},
        // Each of these was read as charge 0 (or its first digits) by "%d %d".
        {"2.0 1\n", false, 0, 0, "'2.0' is not a whole number (the charge)"},
        {"\u22122 1\n", false, 0, 0, "'\u22122' is not a whole number (the charge)"},
        {"2 1.0", false, 0, 0, "'1.0' is not a whole number (the multiplicity)"},
        {"2x 1", false, 0, 0, "'2x' is not a whole number (the charge)"},
        {"0x2 1", false, 0, 0, "'0x2' is not a whole number (the charge)"},
        {"1e3 1", false, 0, 0, "'1e3' is not a whole number (the charge)"},
        {"- 1", false, 0, 0, "'-' is not a whole number (the charge)"},
        // What the line leaves out keeps its value (7 and 9 here).
        {"\n", true, 7, 9, ""},
        {" \t\r\n", true, 7, 9, ""},
        {"-2\n", true, -2, 9, ""},
        {"0 1 2\n", false, 0, 0, "'2' follows the multiplicity"},
        {"0 1 singlet", false, 0, 0, "'singlet' follows the multiplicity"},
        {"1001 1", false, 0, 0, "the charge 1001 is out of range (-1000 to 1000)"},
        {"0 0", false, 0, 0, "the multiplicity 0 is out of range (1 to 100)"},
        {"0 -1", false, 0, 0, "the multiplicity -1 is out of range (1 to 100)"},
        {"-99999999999 1", false, 0, 0, "the charge -99999999999 is out of range (-1000 to 1000)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        ChargeLine out;
        out.charge = 7;
        out.multiplicity = 9;
        std::string why;
        EXPECT_EQ(readChargeLine(c.line, &out, &why), c.read);
        if (c.read) {
            EXPECT_EQ(out.charge, c.charge);
            EXPECT_EQ(out.multiplicity, c.multiplicity);
        } else {
            EXPECT_EQ(why, c.why);
            EXPECT_EQ(out.charge, 7);  // untouched
            EXPECT_EQ(out.multiplicity, 9);
        }
    }
}

}  // namespace
