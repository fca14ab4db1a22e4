// The charge line of a molecule input (total charge and spin multiplicity): one rule for the engines' reader
// and the builder's.
#pragma once

#include <string>

namespace zq::runtime {

constexpr int kMaxAbsCharge = 1000;    // elementary charges
constexpr int kMaxMultiplicity = 100;  // 2S + 1

struct ChargeLine {
    int charge = 0;
    int multiplicity = 1;
};

// "charge multiplicity" into out: whole numbers written as words of ASCII digits with an optional sign, the
// charge within +-kMaxAbsCharge, the multiplicity 1 to kMaxMultiplicity, nothing but blanks around them. What
// the line leaves out keeps out's value (a blank line both, "2" the multiplicity), as the format has it.
// false, out untouched and why naming the word (no line number), for anything else: "2.0", a Unicode minus or
// a third word were read as 0 or as the number's first digits.
bool readChargeLine(const char* line, ChargeLine* out, std::string* why);

}  // namespace zq::runtime
