// The element table, Z 0 (dummy) to 118.
#pragma once

#include <string>

struct ElementInfo {
    const char* symbol;
    const char* name;
    double covalentRadius;  // Å
    double vdwRadius;       // Å
    int valences[3];        // standard valences; -1 any, 0 unused
};

constexpr int kMaxElement = 118;

// Null outside 0 to 118.
const ElementInfo* GetElement(int z);
// Z by symbol ignoring case, -1 when unknown.
int ElementBySymbol(const std::string& symbol);
// The colour entry of `colorPrefs` for an element.
inline int ElementColorEntry(int z) { return 113 + z; }
