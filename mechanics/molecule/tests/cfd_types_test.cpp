// Tests of the centre-type and priority vocabularies.
#include "mechanics/molecule/cfd_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zq::molecule::cfdPriorityName;
using zq::molecule::cfdTypeCode;
using zq::molecule::cfdTypeName;
using zq::molecule::kCfdTypeNameSize;

namespace {

// Converts a 32-bit pattern to the signed type the codes use, so 0x80000001u becomes -2147483647.
// The cast must be explicit: an unsigned constant above INT32_MAX would be a narrowing error in
// the braced tables below.
constexpr int32_t code(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

TEST(CfdTypes, NamesCodes) {
    struct Case {
        int32_t code;
        const char* withBuffer;
        // Expected text when no buffer is passed. A name that has to be composed or printed needs
        // the buffer, so 6 gives "C" with one and UNKNOWN_CFD without.
        const char* withoutBuffer;
    };
    // Bits 0x1 and 0x2 of 0x80000003 give the two HBA names joined by '|'. The three group names
    // follow, although their own codes such as 501 are not what is encoded.
    const Case kCases[] = {
        {kCfdUnused, "UNUSED_CFD", "UNUSED_CFD"},
        {0, "UNUSED_CFD", "UNUSED_CFD"},
        {code(0x8000FF00u), "HPHOBE", "HPHOBE"},  // the composite row, never HPHOBE_wildcard
        {code(0x80000800u), "HPHOBE_ring", "HPHOBE_ring"},
        {code(0xC0000000u), "EMPTY", "EMPTY"},
        {501, "RingGroup", "RingGroup"},
        {6, "C", "UNKNOWN_CFD"},
        {200, " 200", "UNKNOWN_CFD"},
        {code(0x80000003u), "HBA_center|HBA_lp|RingGroup|TerminalGroup|InternalGroup", "UNKNOWN_CFD"},
        {code(0x80100000u), " 0x80100000", "UNKNOWN_CFD"},
        // Flag bits no row names, and bits only the group kinds share, are written as the number.
        {code(0x80100001u), " 0x80100001", "UNKNOWN_CFD"},
        {code(0x80000004u), " 0x80000004", "UNKNOWN_CFD"},
        {code(0x80000120u), "HBD|HPHOBE_general|RingGroup|TerminalGroup|InternalGroup", "UNKNOWN_CFD"},
    };
    for (const Case& c : kCases) {
        char buffer[kCfdTypeNameSize];
        // Compares pointers, not text: the caller's buffer itself must come back, even for a fixed
        // name such as EMPTY.
        EXPECT_EQ(cfdTypeName(c.code, buffer), buffer);
        EXPECT_STREQ(buffer, c.withBuffer) << c.code;
        EXPECT_STREQ(cfdTypeName(c.code, nullptr), c.withoutBuffer) << c.code;
    }
}

TEST(CfdTypes, CodesOfNames) {
    struct Case {
        const char* name;
        int32_t code;
    };
    // Flag names are OR-ed under the top bit: HBD, HPHOBE_general and HBA_center give 0x20 + 0x100
    // + 0x1 = 0x121. Group names alone combine as plain numbers, 501 | 502 = 503, but add no bits
    // once a flag name is present.
    const Case kCases[] = {
        {"UNUSED_CFD", kCfdUnused},
        {"unused_cfd", 0},  // the unused name alone is case-sensitive
        {"hphobe", code(0x8000FF00u)},
        {"HPHOBE_WILDCARD", code(0x8000FF00u)},  // the input reader upper-cases its words
        {"Co", 27},
        {"CL", 17},
        {"HBA_center|HBD_CENTER", code(0x80000011u)},
        {"HBA_center|", code(0x80000001u)},
        {"HBA_center |HBD", code(0x80000020u)},  // the first token keeps its blank and names nothing
        {"HBA_center| HBD", code(0x80000001u)},  // the blank ends the scan
        {"HBD|HPHOBE_general x|HBA_center", code(0x80000121u)},
        {"RingGroup|TerminalGroup", 503},
        {"HBA_center|HBA_lp|RingGroup|TerminalGroup|InternalGroup", code(0x80000003u)},
        {"0x80000001", code(0x80000001u)},  // hexadecimal is a 32-bit pattern
        {" 0x80100000", code(0x80100000u)},
        {"0x100000000", INT32_MAX},
        {"-2147483647", code(0x80000001u)},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"010", 8},
        {" 200", 200},
        {"", 0},
        {"NOSUCHTYPE", 0},
        {"Xx", 0},
        {"0x", 0},
        {"12abc", 0},
        {"a|b", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(cfdTypeCode(c.name), c.code) << c.name;
    EXPECT_EQ(cfdTypeCode(nullptr), 0);
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // during the call. The input is far longer than kCfdTypeNameSize needs to cover in the other
    // cases and must simply name nothing.
    EXPECT_EQ(cfdTypeCode(std::string(5000, 'A').c_str()), 0);
}

// Every name written with a buffer reads back as the code it was written for.
TEST(CfdTypes, WrittenNamesReadBack) {
    // 0 is left out because it is written as the unused name and reads back as kCfdUnused; the
    // last check of this test covers it.
    std::vector<int32_t> codes = {kCfdUnused, 501,    502,       503, 113,          200,
                                  510,        100000, INT32_MAX, -1,  INT32_MIN + 1};
    for (int32_t z = 1; z <= 112; ++z) codes.push_back(z);
    const uint32_t kRows[] = {0x8000FF00u, 0x80000011u, 0x80000042u, 0x80010800u, 0x8001FF00u, 0x80040011u,
                              0x80040001u, 0x80000001u, 0x80000002u, 0x80000010u, 0x80000020u, 0x80000040u,
                              0x80000100u, 0x80000200u, 0x80000400u, 0x80000800u, 0x80010000u, 0x80020000u,
                              0x80040000u, 0x80080000u, 0xC0000000u, 0x80000080u};
    for (uint32_t a : kRows) {
        // Pairing a row with itself leaves its own code, so the single rows are covered here too.
        for (uint32_t b : kRows) codes.push_back(code(a | b));
        codes.push_back(code(a | 0x00100000u));  // with a bit no row names
        codes.push_back(code(a | 0x4u));
    }
    // Bit 31 is already in the base, so the loop ends at bit 30. Bit 2, for example, gives
    // 0x80000004, which is written as a number and must be read back as one.
    for (uint32_t bit = 0; bit < 31; ++bit) codes.push_back(code(0x80000000u | (1u << bit)));
    for (int32_t c : codes) {
        char buffer[kCfdTypeNameSize];
        cfdTypeName(c, buffer);
        EXPECT_EQ(cfdTypeCode(buffer), c) << buffer;
    }
    char buffer[kCfdTypeNameSize];
    EXPECT_EQ(cfdTypeCode(cfdTypeName(0, buffer)), kCfdUnused);  // 0 is written as unused
}

TEST(CfdTypes, PriorityNames) {
    // Priorities 0 and 3 share one name, so a name does not identify its priority.
    const char* kNames[] = {"MUST_EXIST", "MUST_FIT", "NEAR_FIT", "MUST_EXIST", "OK_TO_MISS"};
    char buffer[kCfdTypeNameSize];
    for (int p = 0; p < 5; ++p) {
        EXPECT_STREQ(cfdPriorityName(p, buffer), kNames[p]);
        EXPECT_STREQ(cfdPriorityName(p, nullptr), kNames[p]);
    }
    // Outside 0 to 4 the number is printed when there is a buffer to hold it; without one a fixed
    // placeholder is returned.
    EXPECT_STREQ(cfdPriorityName(5, buffer), "5");
    EXPECT_STREQ(cfdPriorityName(-3, buffer), "-3");
    EXPECT_STREQ(cfdPriorityName(5, nullptr), "????");
}

}  // namespace
