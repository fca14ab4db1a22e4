// Numbers of molecule input files read by one rule: decimal, as written, and nothing else.
#pragma once

#include <cstddef>
#include <string>

namespace zq::runtime {

// Characters of the decimal real at text: an optional "+" or "-", digits with at most one point and a digit
// on one side of it, and an optional exponent ("e" or "E", an optional sign, digits). 0 when text does not
// begin with one. Hexadecimal ("0x10"), "inf", "nan", a decimal comma or a Unicode minus are no decimal
// numbers.
size_t decimalRealLength(const char* text);
// The same for a decimal integer: an optional sign and digits.
size_t decimalIntegerLength(const char* text);

// The decimal real at text (no blanks skipped): true with *value and *end (just after it) set. A magnitude
// past the range of a double reads as an infinity, one below it as 0, as strtod gives them; the decimal point
// is "." whatever the locale.
bool readDecimalReal(const char* text, double* value, const char** end);
// The decimal integer at text: true with *value (saturated at +-kDecimalIntegerLimit) and *end set.
constexpr long long kDecimalIntegerLimit = 1000000000000000000LL;
bool readDecimalInteger(const char* text, long long* value, const char** end);

// A whole word (a field between blanks) as one decimal real or integer: false for anything more or less. The
// word's own length bounds the number, so a NUL byte or a carriage return inside it refuses it rather than
// ending it there ("-1\0.9" is no -1).
bool readDecimalRealWord(const std::string& word, double* value);
bool readDecimalIntegerWord(const std::string& word, long long* value);

}  // namespace zq::runtime
