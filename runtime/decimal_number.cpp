// The decimal number rule of molecule input files.
#include "runtime/decimal_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace zq::runtime {
namespace {

// Plain ASCII comparison, so the locale plays no part and a byte above 127 is simply no digit.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Stops at the first character that is no digit; the closing NUL is one, so the text must be
// NUL-terminated.
size_t digitsAt(const char* text) {
    size_t n = 0;
    while (isDigit(text[n])) ++n;
    return n;
}

size_t signAt(const char* text) {
    return (*text == '+' || *text == '-') ? 1 : 0;
}

}  // namespace

size_t decimalIntegerLength(const char* text) {
    const size_t sign = signAt(text);
    const size_t digits = digitsAt(text + sign);
    // A sign with no digit after it counts as no number at all, not as length 1.
    return digits > 0 ? sign + digits : 0;
}

size_t decimalRealLength(const char* text) {
    size_t n = signAt(text);
    const size_t whole = digitsAt(text + n);
    n += whole;
    size_t fraction = 0;
    if (text[n] == '.') {
        fraction = digitsAt(text + n + 1);
        n += 1 + fraction;
    }
    // One digit on either side of the point is enough: "5." has length 2 and ".5" too, while "."
    // and "+." end here.
    if (whole + fraction == 0) return 0;
    if (text[n] == 'e' || text[n] == 'E') {
        const size_t sign = signAt(text + n + 1);
        const size_t digits = digitsAt(text + n + 1 + sign);
        if (digits > 0) n += 1 + sign + digits;  // "1e" is the number 1 followed by a letter
    }
    return n;
}

bool readDecimalReal(const char* text, double* value, const char** end) {
    const size_t length = decimalRealLength(text);
    if (length == 0) return false;
    // std::from_chars takes a leading "-" but refuses a "+", so the plus is stepped over.
    const char* first = text + (*text == '+' ? 1 : 0);
    const char* last = text + length;
    double v = 0.0;
    const auto result = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars leaves v unmodified when the result is out of range, so the value has to come
    // from the text itself.
    if (result.ec == std::errc::result_out_of_range) {
        // Past the range: the exponent's sign (or, without one, a leading "0.") tells which way.
        const bool negative = *text == '-';
        const char* e = std::find_if(text, last, [](char c) { return c == 'e' || c == 'E'; });
        const char* digits = text + signAt(text);
        const bool tiny = e != last ? e[1] == '-' : digits[0] == '0' || digits[0] == '.';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        // The sign survives underflow too: "-1e-400" gives -0.0.
        if (negative) v = -v;
    } else if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    *value = v;
    *end = last;
    return true;
}

bool readDecimalInteger(const char* text, long long* value, const char** end) {
    const size_t length = decimalIntegerLength(text);
    if (length == 0) return false;
    const size_t sign = signAt(text);
    long long v = 0;
    // The test before multiplying keeps v from overflowing: at v = 123456789012345678, above a
    // tenth of the limit, one more digit gives the limit, and further digits leave it there.
    for (size_t k = sign; k < length; ++k)
        v = v > kDecimalIntegerLimit / 10 ? kDecimalIntegerLimit
                                          : std::min(10 * v + (text[k] - '0'), kDecimalIntegerLimit);
    *value = *text == '-' ? -v : v;
    *end = text + length;
    return true;
}

bool readDecimalRealWord(const std::string& word, double* value) {
    const char* end = nullptr;
    double v = 0.0;
    // The end must fall on the word's last character: "12abc" stops after 2 of 5 and is refused,
    // leaving *value untouched. An empty word fails too.
    if (!readDecimalReal(word.c_str(), &v, &end) || end != word.c_str() + word.size()) return false;
    *value = v;
    return true;
}

bool readDecimalIntegerWord(const std::string& word, long long* value) {
    const char* end = nullptr;
    long long v = 0;
    // Saturation is no refusal: a word of 30 nines returns true with the limit as its value.
    if (!readDecimalInteger(word.c_str(), &v, &end) || end != word.c_str() + word.size()) return false;
    *value = v;
    return true;
}

}  // namespace zq::runtime
