// The charge line of a molecule input, read by one rule.
#include "runtime/charge_line.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runtime/decimal_number.h"

namespace zq::runtime {
namespace {

constexpr long long kBeyondBounds = 1000000000;  // a magnitude past every bound: larger ones stop there
constexpr size_t kQuotedWord = 32;               // characters of a refused word shown

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The next word of text at *pos (blanks skipped); empty at the end of the text.
std::string nextWord(const char* text, size_t* pos) {
    while (text[*pos] && isBlank(text[*pos])) ++*pos;
    const size_t start = *pos;
    while (text[*pos] && !isBlank(text[*pos])) ++*pos;
    return std::string(text + start, *pos - start);
}

std::string quoted(const std::string& word) {
    return "'" + word.substr(0, kQuotedWord) + (word.size() > kQuotedWord ? "...'" : "'");
}

// A whole word that is a decimal integer (the rule of every number of the input), nothing else.
bool wholeNumber(const std::string& word, long* value) {
    long long v = 0;
    const char* end = nullptr;
    if (!readDecimalInteger(word.c_str(), &v, &end) || *end != '\0') return false;
    *value = static_cast<long>(std::clamp(v, -kBeyondBounds, kBeyondBounds));
    return true;
}

}  // namespace

bool readChargeLine(const char* line, ChargeLine* out, std::string* why) {
    const char* names[2] = {"charge", "multiplicity"};
    const long low[2] = {-kMaxAbsCharge, 1};
    const long high[2] = {kMaxAbsCharge, kMaxMultiplicity};
    long values[2] = {0, 0};
    size_t pos = 0;
    int given = 0;
    for (; given < 2; ++given) {
        const int k = given;
        const std::string word = nextWord(line, &pos);
        if (word.empty()) break;
        if (!wholeNumber(word, &values[k])) {
            *why = quoted(word) + " is not a whole number (the " + names[k] + ")";
            return false;
        }
        if (values[k] < low[k] || values[k] > high[k]) {
            *why = std::string("the ") + names[k] + " " + word + " is out of range (" + std::to_string(low[k]) +
                   " to " + std::to_string(high[k]) + ")";
            return false;
        }
    }
    if (given == 2) {
        const std::string rest = nextWord(line, &pos);
        if (!rest.empty()) {
            *why = quoted(rest) + " follows the multiplicity";
            return false;
        }
    }
    if (given >= 1) out->charge = static_cast<int>(values[0]);
    if (given == 2) out->multiplicity = static_cast<int>(values[1]);
    return true;
}

}  // namespace zq::runtime
