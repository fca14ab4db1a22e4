// Conversion between centre-type codes and their names in the molecule input.
#include "mechanics/pharmacophore/cfd_types.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text_utils.h"

namespace {

// Turns centre-type codes into text names and text back into codes. cfdTypeName picks the form of
// the name from the range the code falls in. cfdTypeCode splits its text at each bar, lets
// partCode trim and decode every piece, with readNumber for the numeric ones, and ors the results
// together.
constexpr const char* kUnusedName = "UNUSED_CFD";
constexpr int kHighestElement = 112;
constexpr int kMaxWord = 31;  // characters of one "|"-separated part that can mean anything

// Per thread, so that names handed out without a buffer never change under another thread.
thread_local char t_name[kCfdTypeNameSize];

bool readNumber(const std::string& word, int32_t* code) {
    const char* text = word.c_str();
    const bool hex = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
    const char* digits = hex ? text + 2 : text;
    // After "0x" a hex digit must follow directly, since strtoull would itself skip blanks and
    // accept a sign, as in "0x-1".
    if (*digits == '\0' || (hex && !std::isxdigit(static_cast<unsigned char>(*digits)))) return false;
    char* end = nullptr;
    errno = 0;
    const long long value =
        hex ? static_cast<long long>(std::strtoull(digits, &end, 16)) : std::strtoll(digits, &end, 10);
    if (*end != '\0' || errno != 0) return false;
    // Hex may use all 32 bits, so "0x80000000" passes and becomes INT32_MIN; decimal must fit a
    // signed 32-bit value, so "2147483648" is refused.
    if (hex ? value < 0 || value > 0xffffffffLL : value < INT32_MIN || value > INT32_MAX) return false;
    *code = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

int32_t partCode(std::string word) {
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
    if (word.empty() || word.size() > kMaxWord) return 0;
    if (stricmpNoCase(word.c_str(), kUnusedName) == 0) return kCfdUnused;
    int32_t code = 0;
    if (readNumber(word, &code)) return code;
    if (word.size() <= 2 && std::isalpha(static_cast<unsigned char>(word[0])))
        return atomSymbolToNum(word.c_str());
    return 0;
}

}  // namespace

const char* cfdTypeName(int32_t code, char* buffer) {
    char* out = buffer ? buffer : t_name;
    // Both codes share one name, so 0 does not survive a round trip: it is read back as
    // kCfdUnused.
    if (code == 0 || code == kCfdUnused) {
        std::snprintf(out, kCfdTypeNameSize, "%s", kUnusedName);
    } else if (code < 0) {
        // The leading blank does no harm on the way back, because partCode trims it.
        std::snprintf(out, kCfdTypeNameSize, " 0x%x", static_cast<unsigned>(code));
    } else if (code <= kHighestElement) {
        std::snprintf(out, kCfdTypeNameSize, "%s", atomNumToSymbol(code, nullptr));
    } else {
        std::snprintf(out, kCfdTypeNameSize, "%d", code);
    }
    return out;
}

int32_t cfdTypeCode(const char* name) {
    if (!name) return 0;
    const std::string text(name);
    uint32_t code = 0;
    size_t start = 0;
    while (true) {
        const size_t bar = text.find('|', start);
        code |=
            static_cast<uint32_t>(partCode(text.substr(start, bar == std::string::npos ? bar : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return static_cast<int32_t>(code);
}
