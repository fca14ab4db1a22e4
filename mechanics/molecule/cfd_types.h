// Centre-type and priority vocabularies of pharmacophore centres, with their names.
#pragma once

#include <cstdint>

constexpr int32_t kCfdUnused = INT32_MIN;                            // 0x80000000, "UNUSED_CFD"
constexpr int32_t kCfdExcluded = static_cast<int32_t>(0xC0000000u);  // EMPTY: an excluded volume
constexpr int32_t kCfdHbaCenter = static_cast<int32_t>(0x80000001u);
constexpr int32_t kCfdHbCenter = static_cast<int32_t>(0x80000011u);
constexpr int32_t kCfdHphobe = static_cast<int32_t>(0x8000FF00u);
constexpr int32_t kCfdHphobeRing = static_cast<int32_t>(0x80000800u);
constexpr int32_t kCfdPos = static_cast<int32_t>(0x80040000u);
constexpr int32_t kCfdRingGroup = 501;
constexpr int32_t kCfdTerminalGroup = 502;
constexpr int32_t kCfdInternalGroup = 503;
enum CfdPriority : int32_t {
    kMustExist = 0,
    kMustFit = 1,
    kNearFit = 2,
    kMustExist3 = 3,
    kOkToMiss = 4,
    kIgnored = 5,
};

namespace zq::molecule {

constexpr int kCfdTypeNameSize = 256;  // characters a name or message buffer holds, terminator included

// True for the codes that only ever name the second part of a centre of the same group.
bool isCfdSecondPart(int32_t code);

// The name of a centre-type code. Codes no table row names are named only with a buffer (at least
// kCfdTypeNameSize characters): an element symbol, " %d", or the flag names joined by "|" (" 0x%x" when the
// flag names would not read back as the code); without a buffer they give "UNKNOWN_CFD".
const char* cfdTypeName(int32_t code, char* buffer);
// The code of a name: "UNUSED_CFD", a table name (any case), an element symbol, "|"-joined names, or a
// number (decimal, octal after "0", a 32-bit pattern after "0x"); 0 for text that is none of these.
int32_t cfdTypeCode(const char* name);
// The name of a priority; with a buffer "%d" for a code without one, without a buffer "????".
const char* cfdPriorityName(int32_t code, char* buffer);

}  // namespace zq::molecule
