// Names of centre-type codes and back: the least the molecule needs until pharmacophore matching is built.
#pragma once

#include <cstdint>

constexpr int32_t kCfdUnused = INT32_MIN;  // 0x80000000, named "UNUSED_CFD"
constexpr int kCfdTypeNameSize = 64;       // characters a name buffer holds, terminator included

// The name of a centre type: "UNUSED_CFD" for 0 and kCfdUnused, " 0x%x" for another negative code (no
// flag names are known yet), an element symbol for 1 to 112, else the number. With a buffer (at least
// kCfdTypeNameSize characters) the name is copied there and the buffer returned; without one the name is
// valid until the next call in the same thread.
const char* cfdTypeName(int32_t code, char* buffer);
// The code of a name as cfdTypeName writes it: "UNUSED_CFD", element symbols and decimal or "0x" numbers,
// compared without regard to case and joined by "|" (their codes are or-ed); 0 for a name it does not know.
int32_t cfdTypeCode(const char* name);
