// Centre-type and priority vocabularies of pharmacophore centres, with their names.
#include "mechanics/molecule/cfd_types.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text_utils.h"

namespace zq::molecule {

namespace {

struct TypeRow {
    uint32_t code;
    const char* name;
};

// Searched first: names of combinations of the base flags.
constexpr TypeRow kCompositeTypes[] = {
    {0x8000FF00u, "HPHOBE"},        {0x80000011u, "HB_center"},       {0x80000042u, "HB_empty"},
    {0x80010800u, "AROM_HPHOBE"},   {0x8000FF00u, "HPHOBE_wildcard"}, {0x8001FF00u, "anyHPHOBEorAROM"},
    {0x80040011u, "POS_HB_center"}, {0x80040001u, "POS_HB_acceptor"},
};

// The base flags and the group kinds, in the order "|"-joined names list them.
constexpr TypeRow kBaseTypes[] = {
    {0x80000001u, "HBA_center"},
    {0x80000002u, "HBA_lp"},
    {0x80000010u, "HBD_CENTER"},
    {0x80000020u, "HBD"},
    {0x80000040u, "HBD_EMPTY"},
    {0x80000100u, "HPHOBE_general"},
    {0x80000200u, "HPHOBE_halogen"},
    {0x80000400u, "HPHOBE_aryl"},
    {0x80000800u, "HPHOBE_ring"},
    {0x80010000u, "RING_arom"},
    {0x80020000u, "RING_empty"},
    {0x80040000u, "POS"},
    {0x80080000u, "NEG"},
    {0xC0000000u, "EMPTY"},
    {0x80000080u, "DIRECTION"},
    {501u, "RingGroup"},
    {502u, "TerminalGroup"},
    {503u, "InternalGroup"},
};

constexpr uint32_t kSecondParts[] = {0x80000002u, 0x80000040u, 0x80020000u,
                                     0x80000042u, 0x80000080u, 0x80020042u};

constexpr const char* kPriorityNames[] = {"MUST_EXIST", "MUST_FIT", "NEAR_FIT", "MUST_EXIST", "OK_TO_MISS"};

constexpr const char* kUnusedName = "UNUSED_CFD";
constexpr uint32_t kTopBit = 0x80000000u;
constexpr uint32_t kLow31 = 0x7FFFFFFFu;

bool isFlagRow(const TypeRow& row) {
    return (row.code & kTopBit) != 0;
}

template <size_t N>
const TypeRow* rowByCode(const TypeRow (&table)[N], uint32_t code) {
    for (const TypeRow& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

template <size_t N>
const TypeRow* rowByName(const TypeRow (&table)[N], const std::string& name) {
    for (const TypeRow& row : table)
        if (stricmpNoCase(row.name, name.c_str()) == 0) return &row;
    return nullptr;
}

const TypeRow* anyRowByName(const std::string& name, bool baseFirst) {
    const TypeRow* row = baseFirst ? rowByName(kBaseTypes, name) : rowByName(kCompositeTypes, name);
    if (!row) row = baseFirst ? rowByName(kCompositeTypes, name) : rowByName(kBaseTypes, name);
    return row;
}

// Base rows sharing a bit with the code's low 31 bits, joined by "|". The group kinds count in the bit test
// but are no flags: when the flag rows named do not give the code back, the name is the hexadecimal code,
// so that every written name reads back as the code it was written for.
void flagNames(uint32_t code, char* out) {
    size_t used = 0;
    uint32_t named = kTopBit;
    out[0] = '\0';
    for (const TypeRow& row : kBaseTypes) {
        if ((row.code & code & kLow31) == 0) continue;
        const int n = std::snprintf(out + used, kCfdTypeNameSize - used, "%s%s", used ? "|" : "", row.name);
        used =
            std::min(used + static_cast<size_t>(std::max(n, 0)), static_cast<size_t>(kCfdTypeNameSize - 1));
        if (isFlagRow(row)) named |= row.code;
    }
    if (used == 0 || named != code) std::snprintf(out, kCfdTypeNameSize, " 0x%x", code);
}

// Tokens of a "|" list: the first up to the first "|", each later one up to the next "|", blank or end;
// an empty token ends the scan. The group kinds add nothing where flag names are given with them.
uint32_t barListCode(const std::string& text) {
    uint32_t flags = 0, groups = 0;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '|' &&
               (first || !std::isspace(static_cast<unsigned char>(text[end]))))
            ++end;
        if (end == start) break;
        const TypeRow* row = anyRowByName(text.substr(start, end - start), true);
        if (row) (isFlagRow(*row) ? flags : groups) |= row->code;
        first = false;
        start = end + 1;
    }
    return flags != 0 ? flags : groups;
}

// A whole number: decimal or octal saturating at the 32-bit limits, hexadecimal as a 32-bit pattern.
int32_t numberCode(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const char* digits = text;
    bool negative = false;
    if (*digits == '+' || *digits == '-') negative = *digits++ == '-';
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (!std::isxdigit(static_cast<unsigned char>(hex ? digits[2] : digits[0]))) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits, &end, hex ? 16 : 0);
    const bool overflow = errno == ERANGE;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return 0;
    if (hex && !negative && !overflow && magnitude <= 0xFFFFFFFFull)
        return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    if (negative)
        return overflow || magnitude > 2147483648ull
                   ? INT32_MIN
                   : static_cast<int32_t>(-static_cast<long long>(magnitude));
    return overflow || magnitude > 2147483647ull ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace

bool isCfdSecondPart(int32_t code) {
    for (uint32_t part : kSecondParts)
        if (static_cast<uint32_t>(code) == part) return true;
    return false;
}

const char* cfdTypeName(int32_t code, char* buffer) {
    const uint32_t bits = static_cast<uint32_t>(code);
    if (bits == 0 || bits == kTopBit) return buffer ? std::strcpy(buffer, kUnusedName) : kUnusedName;
    const TypeRow* row = rowByCode(kCompositeTypes, bits);
    if (!row) row = rowByCode(kBaseTypes, bits);
    if (row) return buffer ? std::strcpy(buffer, row->name) : row->name;
    if (!buffer) return "UNKNOWN_CFD";
    if (code > 0) {
        const char* symbol = atomNumToSymbol(code, nullptr);
        if (*symbol) {
            std::snprintf(buffer, kCfdTypeNameSize, "%s", symbol);
        } else {
            std::snprintf(buffer, kCfdTypeNameSize, " %d", code);
        }
    } else {
        flagNames(bits, buffer);
    }
    return buffer;
}

int32_t cfdTypeCode(const char* name) try {
    if (!name) return 0;
    if (std::strcmp(name, kUnusedName) == 0) return kCfdUnused;
    const std::string text(name);
    if (const TypeRow* row = anyRowByName(text, false)) return static_cast<int32_t>(row->code);
    if (text.size() >= 1 && text.size() <= 2) {
        const int element = atomSymbolToNum(name);
        if (element > 0) return element;
    }
    if (text.find('|') != std::string::npos) {
        const uint32_t code = barListCode(text);
        if (code != 0) return static_cast<int32_t>(code);
    }
    return numberCode(name);
} catch (...) {
    return 0;
}

const char* cfdPriorityName(int32_t code, char* buffer) {
    const bool named =
        code >= 0 && code < static_cast<int32_t>(sizeof kPriorityNames / sizeof *kPriorityNames);
    if (!buffer) return named ? kPriorityNames[code] : "????";
    if (named) return std::strcpy(buffer, kPriorityNames[code]);
    std::snprintf(buffer, kCfdTypeNameSize, "%d", code);
    return buffer;
}

}  // namespace zq::molecule
