// Tests of the conversion between centre-type codes and names.
#include "mechanics/pharmacophore/cfd_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CfdTypes, NamesAndCodesRoundTrip) {
    struct Case {
        int32_t code;
        const char* name;
        int32_t readBack;
    };
    const Case kCases[] = {
        {0, "UNUSED_CFD", kCfdUnused},  // 0 is written as unused and read back as the unused code
        {kCfdUnused, "UNUSED_CFD", kCfdUnused},
        {1, "H", 1},
        {6, "C", 6},
        {17, "Cl", 17},
        {112, "Cn", 112},
        {113, "113", 113},
        {100000, "100000", 100000},
        {INT32_MAX, "2147483647", INT32_MAX},
        {-1, " 0xffffffff", -1},
        {-2147483647, " 0x80000001", -2147483647},
    };
    for (const Case& c : kCases) {
        char buffer[kCfdTypeNameSize];
        EXPECT_EQ(cfdTypeName(c.code, buffer), buffer);
        EXPECT_STREQ(buffer, c.name) << c.code;
        EXPECT_STREQ(cfdTypeName(c.code, nullptr), c.name) << c.code;
        EXPECT_EQ(cfdTypeCode(c.name), c.readBack) << c.name;
    }
}

TEST(CfdTypes, ReadsWordsAsTheInputGivesThem) {
    struct Case {
        const char* name;
        int32_t code;
    };
    const Case kCases[] = {
        {"unused_cfd", kCfdUnused},  // names compare without regard to case
        {"CL", 17},                  // the input reader upper-cases its words
        {"cl", 17},
        {"0x80000001", -2147483647},  // the name's leading blank is lost between words
        {"0X10", 16},
        {"-5", -5},
        {"0x10|0x1", 17},  // "|"-joined parts are or-ed
        {"UNUSED_CFD|0x1", static_cast<int32_t>(0x80000001u)},
        {"", 0},
        {"NOSUCHTYPE", 0},
        {"Xx", 0},
        {"0x", 0},
        {"0x-5", 0},
        {"12abc", 0},
        {"99999999999", 0},
        {"0x100000000", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(cfdTypeCode(c.name), c.code) << c.name;
    EXPECT_EQ(cfdTypeCode(nullptr), 0);
    EXPECT_EQ(cfdTypeCode(std::string(5000, 'A').c_str()), 0);  // an over-long word means nothing
}

}  // namespace
