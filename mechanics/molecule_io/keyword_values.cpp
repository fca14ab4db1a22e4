// The value readers the keyword handlers share: one number per value, read whole, and its range.
#include "mechanics/molecule_io/keyword_parser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/messages.h"

namespace zq::molecule_io {

namespace {

constexpr int kStatusError = 4;
constexpr int kStatusBadValue = 1;
// Both limits are exact as doubles, so comparing against them loses nothing at either end.
constexpr ValueRange kInt32 = {static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)};

// The cast matters because isspace is undefined for a negative char, which a byte above 127 can
// be.
bool isBlankChar(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Stops at the first character that is not part of the number and leaves the rest to the caller:
// "5abc" gives 5 and a pointer to "a". Rely on *out only when the result is not null, since the
// real branch stores strtod's 0 even when it finds no number.
const char* scanNumber(const char* text, ValueKind kind, double* out) {
    if (!text) return nullptr;
    const char* p = text;
    while (*p && isBlankChar(*p)) ++p;
    char* end = nullptr;
    if (kind == ValueKind::kReal) {
        *out = std::strtod(p, &end);
    } else {
        // strtoll takes a sign and blanks of its own; a digit must follow the sign here.
        const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
        if (!std::isdigit(static_cast<unsigned char>(*digits))) return nullptr;
        // strtoll does not clear errno on success, so an ERANGE left by an earlier call would turn
        // a good value into HUGE_VAL.
        errno = 0;
        // Base 0 reads "010" as 8 and "0x10" as 16; base 10 reads "010" as 10 and stops at the "x"
        // of "0x10".
        const long long n = std::strtoll(p, &end, kind == ValueKind::kBasedInteger ? 0 : 10);
        *out = errno == ERANGE ? (n < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(n);
    }
    return end == p ? nullptr : end;
}

KeywordOutcome readNumber(KeywordContext& ctx, const char* value, ValueKind kind, double* out) {
    double x = 0.0;
    const char* end = scanNumber(value, kind, &x);
    if (!end) return invalidOption(ctx);
    // Even a trailing blank counts as text after the number.
    if (*end != '\0') return notOneNumber(ctx, kind);
    *out = x;
    return KeywordOutcome::kAccepted;
}

KeywordOutcome readInt(KeywordContext& ctx, const char* value, ValueKind kind, int32_t* out) {
    double x = 0.0;
    const KeywordOutcome read = readNumber(ctx, value, kind, &x);
    if (read != KeywordOutcome::kAccepted) return read;
    // Must come before the cast, which is undefined for a double outside int32_t: 3000000000
    // passes readNumber and is refused here.
    if (!withinRange(x, kInt32)) return outOfRange(ctx, kInt32);
    *out = static_cast<int32_t>(x);
    return KeywordOutcome::kAccepted;
}

// For "3-7" the first scan stops at the "-" and the second starts after it, so a further sign
// belongs to the second number: "3--7" ends at -7. A blank before the separator makes the value
// fail.
bool readRange(const char* value, int32_t* first, int32_t* last) {
    double a = 0.0, b = 0.0;
    const char* end = scanNumber(value, ValueKind::kBasedInteger, &a);
    if (!end) return false;
    const bool pair = *end == '-' || *end == '~' || *end == ',';
    if (pair) {
        end = scanNumber(end + 1, ValueKind::kBasedInteger, &b);
        if (!end) return false;
    }
    // For a single number b is still 0 and passes its check. Neither output is written until every
    // check has passed.
    if (*end != '\0' || !withinRange(a, kInt32) || !withinRange(b, kInt32)) return false;
    *first = pair ? static_cast<int32_t>(a) : 1;
    *last = static_cast<int32_t>(pair ? b : a);
    return true;
}

KeywordOutcome takeNumber(KeywordContext& ctx, double* dst) {
    if (!ctx.hasNumber) return invalidOption(ctx);
    *dst = ctx.number;
    return KeywordOutcome::kAccepted;
}

KeywordOutcome takeInteger(KeywordContext& ctx, int32_t* dst) {
    if (!ctx.hasNumber) return invalidOption(ctx);
    *dst = ctx.integer;
    return KeywordOutcome::kAccepted;
}

KeywordOutcome invalidOption(KeywordContext& ctx) {
    printMsg("\n Invalid option for '%s'\n", ctx.word);
    return returnNow(ctx, kStatusError);
}

bool withinRange(double value, const ValueRange& range) {
    // The finite test still refuses infinity when a range's high bound is itself infinite.
    return std::isfinite(value) && value <= range.high &&
           (range.lowOpen ? value > range.low : value >= range.low);
}

KeywordOutcome notOneNumber(KeywordContext& ctx, ValueKind kind) {
    const char* form = kind == ValueKind::kReal ? "one number, with a decimal point and nothing after it"
                       : kind == ValueKind::kBasedInteger
                           ? "one whole number (decimal, 0x hexadecimal or 0 octal) and nothing after it"
                           : "one whole number in decimal digits and nothing after it";
    printMsg(" Bad value for '%s': must be %s\n", ctx.word, form);
    return failWith(ctx, kStatusBadValue);
}

namespace {

// A bound as a reader writes it: whole numbers in full (-2147483648, 1000000), others as %g.
std::string boundText(double x) {
    char text[32];
    // So 1000000 prints in full, where %g would give 1e+06, while 0.005 takes the %g branch.
    if (std::fabs(x) < 1e15 && x == std::floor(x))
        std::snprintf(text, sizeof text, "%.0f", x);
    else
        std::snprintf(text, sizeof text, "%g", x);
    return text;
}

}  // namespace

KeywordOutcome outOfRange(KeywordContext& ctx, const ValueRange& range) {
    const std::string low = boundText(range.low), high = boundText(range.high);
    if (range.lowOpen)
        printMsg(" Bad value for '%s': must lie above %s and at most %s\n", ctx.word, low.c_str(),
                 high.c_str());
    else
        printMsg(" Bad value for '%s': must lie from %s to %s\n", ctx.word, low.c_str(), high.c_str());
    return failWith(ctx, kStatusBadValue);
}

// Leaves ctx.status alone, so the calling handler still decides the word's outcome.
void warnNoEffect(const KeywordContext& ctx, const char* reason) {
    printMsg(" Warning: %s %s\n", ctx.word, reason);
}


}  // namespace zq::molecule_io
