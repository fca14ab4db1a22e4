// Text, number and keyword-word helpers shared by the readers, writers and reports.
#include "runtime/text_utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/messages.h"

namespace {

enum : int {
    kRingCount = 30,
    kRingSize = 32,         // characters of one rotating buffer, terminator included
    kMaxFitPrecision = 20,  // keeps every fixed-width real below kRingSize characters
    kFractionSize = 32,     // fmtFraction texts are cut to fit this many characters
    kElementCount = 113,
    kMaxSecondLetters = 11,
};

constexpr const char* kElementSymbols[kElementCount] = {
    "Du", "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As",
    "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho",
    "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
    "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md",
    "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn"};

// Inverse of the symbol table, indexed by the low five bits of the first letter.
struct SymbolTables {
    std::array<int, 32> oneLetter{};
    std::array<std::array<char, kMaxSecondLetters>, 32> secondLetters{};
    std::array<std::array<int, kMaxSecondLetters>, 32> twoLetterNumbers{};
    std::array<int, 32> rowLength{};
};

constexpr char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr SymbolTables buildSymbolTables() {
    SymbolTables t{};
    for (int z = 0; z < kElementCount; ++z) {
        const char* s = kElementSymbols[z];
        int row = s[0] & 31;
        if (s[1] == '\0') {
            t.oneLetter[row] = z;
        } else {
            int k = t.rowLength[row]++;
            t.secondLetters[row][k] = upperAscii(s[1]);
            t.twoLetterNumbers[row][k] = z;
        }
    }
    return t;
}

constexpr SymbolTables kSymbolTables = buildSymbolTables();

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool isLineEnd(int c) {
    return c == '\n' || c == '\f' || c == '\r';
}

// A carriage return takes a line feed right after it along as one line end.
void finishCarriageReturn(FILE* stream) {
    int next = getc_unlocked(stream);
    if (next != '\n' && next != EOF) std::ungetc(next, stream);
}

// Formats into out (at least kRingSize characters); the text is always shorter than kRingSize.
int formatRealFit(char* out, int precision, double value) {
    int p = precision < 0 ? 0 : (precision > kMaxFitPrecision ? kMaxFitPrecision : precision);
    double a = std::fabs(value);
    bool large = a >= 1.0;
    int limit = large ? 300 : 96;
    int e = large ? 0 : 3;
    double m = large ? a : a * 1000.0;
    while ((m >= 1000.0 || m < 1.0) && e <= limit) {
        m = large ? m / 1000.0 : m * 1000.0;
        e += 3;
    }
    // Longer exponents take their room from the decimals.
    if (e > 10) --p;
    if (large && e > 100) --p;
    if (p < 0) p = 0;

    const double mantissa = value < 0 ? -m : m;
    const int signedExponent = large ? e : -e;
    int n;
    if (e <= limit && !large && e == 3) {
        if (a < 0.01) {
            n = std::snprintf(out, kRingSize, "%#*.*f", p + 8, p + 3, value);
        } else if (a >= 0.1) {
            n = std::snprintf(out, kRingSize, "%#*.*f  ", p + 6, p + 1, value);
        } else {
            n = std::snprintf(out, kRingSize, "%#*.*f ", p + 7, p + 2, value);
        }
    } else if (e > limit && large) {
        n = std::snprintf(out, kRingSize, "%#*.*e", p + 10, p, value);
    } else if (e > limit && m < std::pow(10.0, -p)) {
        n = std::snprintf(out, kRingSize, "%6.1f%*s   ", 0.0, p, "");
    } else if (e == 0) {
        n = std::snprintf(out, kRingSize, "%#*.*f   ", p + 5, p, mantissa);
    } else {
        n = std::snprintf(out, kRingSize, "%#*.*fe%-+d", p + 5, p, mantissa, signedExponent);
    }
    return n < kRingSize ? n : kRingSize - 1;
}

}  // namespace

char* readLine(char* buffer, int size, FILE* stream) {
    if (!buffer || size < 1) return nullptr;
    buffer[0] = '\0';
    // Below 3 there is no room for a character, its line feed and the terminator.
    if (!stream || size < 3) return nullptr;

    const int limit = size - 2;
    int n = 0;
    bool ended = false;
    // One lock per line, not per character: parameter files are read a character at a time.
    flockfile(stream);
    while (n < limit) {
        int c = getc_unlocked(stream);
        if (c == EOF) {
            if (n == 0) {
                funlockfile(stream);
                return nullptr;
            }
            ended = true;
            break;
        }
        if (isLineEnd(c)) {
            if (c == '\r') finishCarriageReturn(stream);
            ended = true;
            break;
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (!ended) {
        // A line exactly filling the buffer still ends here when its line end (or the end) follows.
        int c = getc_unlocked(stream);
        if (c == EOF || isLineEnd(c)) {
            if (c == '\r') finishCarriageReturn(stream);
            ended = true;
        } else {
            std::ungetc(c, stream);
        }
    }
    funlockfile(stream);
    if (ended) buffer[n++] = '\n';
    buffer[n] = '\0';
    return buffer;
}

char* readLineFrom(char* buffer, int size, const char* text, size_t length, size_t* pos) {
    if (!buffer || size < 1) return nullptr;
    buffer[0] = '\0';
    if (!text || !pos || size < 3 || *pos >= length) return nullptr;

    const size_t limit = static_cast<size_t>(size) - 2;
    size_t p = *pos;
    // A line end at p (a carriage return takes a line feed right after it along) ends the line.
    const auto takeLineEnd = [&]() {
        const char c = text[p];
        if (!isLineEnd(static_cast<unsigned char>(c))) return false;
        ++p;
        if (c == '\r' && p < length && text[p] == '\n') ++p;
        return true;
    };
    const size_t avail = std::min(length - p, limit);
    size_t n = 0;
    // Eight characters at a time while none of them is a control character (every line end is one);
    // the word with one is read again character by character below.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    while (n + 8 <= avail) {
        uint64_t word;
        std::memcpy(&word, text + p + n, 8);
        if (((word - kOnes * 0x0E) & ~word & kOnes * 0x80) != 0) break;  // a byte below 0x0E
        n += 8;
    }
    while (n < avail) {  // every line end is at most '\r'
        const auto c = static_cast<unsigned char>(text[p + n]);
        if (c <= '\r' && isLineEnd(c)) break;
        ++n;
    }
    std::memcpy(buffer, text + p, n);
    p += n;
    // The line ends at its line end, at the end of the text, or, when it fills the buffer, at a line end
    // right after it.
    const bool ended = n < avail ? takeLineEnd() : (p >= length || takeLineEnd());
    *pos = p;
    if (ended) buffer[n++] = '\n';
    buffer[n] = '\0';
    return buffer;
}

int fmtRealFit(char* buffer, int precision, double value) {
    char text[kRingSize];
    int n = formatRealFit(text, precision, value);
    if (buffer) std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return n;
}

char* fmtRealBuf(char* buffer, int precision, double value) {
    fmtRealFit(buffer, precision, value);
    return buffer;
}

char* fmtRealRing(int precision, double value) {
    // Per thread, so reports formatted by concurrent workers never share a buffer.
    thread_local std::array<std::array<char, kRingSize>, kRingCount> ring{};
    thread_local int last = kRingCount - 1;
    last = (last + 1) % kRingCount;
    formatRealFit(ring[last].data(), precision, value);
    return ring[last].data();
}

namespace {

// printf's text for a finite value in the style ('f', 'E' or 'G') with the precision, the '#' flag (alt) and
// the ' ' flag (space), unpadded, into text (cap characters) through std::to_chars, which defines its digits
// as printf's in the "C" locale; its length, or 0 for a value or shape left to printf.
size_t toCharsReal(char* text, size_t cap, double value, int precision, char style, bool alt, bool space) {
    if (!std::isfinite(value) || precision < 0 || precision > 64) return 0;
    // Subnormals stay printf's: with the engine's denormals-are-zero mode std::to_chars takes them for 0.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7ff0000000000000u) == 0 && (bits & 0x000fffffffffffffu) != 0) return 0;
    // Shapes where '#' changes more than to_chars knows, or that strip zeros: left to printf.
    if (style == 'f' ? alt : style == 'E' ? precision < 1 : !alt || precision < 2) return 0;
    char* start = text;
    if (space && !std::signbit(value)) *start++ = ' ';
    char* const end = text + cap;
    if (style == 'f') {
        const std::to_chars_result r = std::to_chars(start, end, value, std::chars_format::fixed, precision);
        return r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0;
    }
    // 'G': the exponent X of the 'E' form with precision - 1 picks fixed notation with precision - 1 - X
    // decimals when -4 <= X < precision; '#' keeps the trailing zeros and the point.
    std::to_chars_result r = std::to_chars(start, end, value, std::chars_format::scientific,
                                           style == 'G' ? precision - 1 : precision);
    if (r.ec != std::errc()) return 0;
    char* const e = std::find(start, r.ptr, 'e');
    if (e == r.ptr) return 0;
    // A mantissa of 1.000...: glibc writes a value rounded up into the next decade differently (its
    // "%#.3G" of 999.999995 is "1.E+03"), and this text must stay glibc's.
    const char* digit = start + (*start == '-' || *start == ' ');
    if (*digit == '1' &&
        std::all_of(digit + 1, static_cast<const char*>(e), [](char c) { return c == '0' || c == '.'; }))
        return 0;
    int exponent = 0;  // the text is not terminated: read up to its end
    for (const char* d = e + 2; d < r.ptr; ++d) exponent = 10 * exponent + (*d - '0');
    if (e[1] == '-') exponent = -exponent;
    if (style == 'G' && exponent >= -4 && exponent < precision) {
        const int decimals = precision - 1 - exponent;
        r = std::to_chars(start, end, value, std::chars_format::fixed, decimals);
        if (r.ec != std::errc() || (decimals == 0 && r.ptr == end)) return 0;
        if (decimals == 0) *r.ptr++ = '.';
        return static_cast<size_t>(r.ptr - text);
    }
    *e = 'E';
    return static_cast<size_t>(r.ptr - text);
}

// The text right-aligned in width into buffer as snprintf would put it; snprintf's result.
int padInto(char* buffer, size_t size, const char* text, size_t length, int width) {
    const size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (size > 0) {
        const size_t room = size - 1;
        const size_t blanks = std::min(pad, room);
        std::memset(buffer, ' ', blanks);
        const size_t copied = std::min(length, room - blanks);
        std::memcpy(buffer + blanks, text, copied);
        buffer[blanks + copied] = '\0';
    }
    return static_cast<int>(pad + length);
}

}  // namespace

int fmtReal(char* buffer, size_t size, double value, int width, int precision, char style, bool alternate,
            bool spaceSign) {
    char text[400];  // the longest double in fixed notation with up to 64 decimals
    const size_t length = width >= 0 && (style == 'f' || style == 'E' || style == 'G')
                              ? toCharsReal(text, sizeof text, value, precision, style, alternate, spaceSign)
                              : 0;
    if (length == 0) {
        char format[8] = "%";
        char* f = format + 1;
        if (spaceSign) *f++ = ' ';
        if (alternate) *f++ = '#';
        *f++ = '*';
        *f++ = '.';
        *f++ = '*';
        *f = style;
        return std::snprintf(buffer, size, format, width, precision, value);
    }
    return padInto(buffer, size, text, length, width);
}

char* fmtFraction(double value, char* buffer) {
    if (!buffer) return nullptr;
    if (std::fabs(value - 1.0) < 1e-10 || std::fabs(value + 1.0) < 1e-10) {
        std::snprintf(buffer, kFractionSize, "  %+1.0f", value);
        return buffer;
    }
    for (int d = 2; d <= 8; ++d) {
        double scaled = d * value;
        if (!(std::fabs(scaled) < 1e9)) continue;  // also skips NaN
        long n = std::lround(static_cast<float>(scaled));
        double diff = static_cast<double>(n) - scaled;
        if (diff * diff < 1e-10) {
            if (n % d == 0) {
                std::snprintf(buffer, kFractionSize, " %+3ld", n / d);
            } else {
                std::snprintf(buffer, kFractionSize, "%2ld/%1d", n, d);
            }
            return buffer;
        }
    }
    std::snprintf(buffer, kFractionSize, "%4.2f", value);
    return buffer;
}

void trimCopy(char* dst, const char* src, int width) {
    if (!dst) return;
    if (width <= 0) {  // only the terminator fits
        if (width == 0) dst[0] = '\0';
        return;
    }
    if (!src) src = "";
    int n = static_cast<int>(std::strlen(src));
    while (n > 2 && isSpace(src[n - 1])) --n;
    if (n <= width) {
        std::memcpy(dst, src, static_cast<size_t>(n));
        dst[n] = '\0';
        return;
    }
    const int kept = width - 1;
    const int head = (kept + 1) / 2;
    const int tail = kept / 2;
    std::memcpy(dst, src, static_cast<size_t>(head));
    dst[head] = '~';
    std::memcpy(dst + head + 1, src + n - tail, static_cast<size_t>(tail));
    dst[width] = '\0';
}

int atomSymbolToNum(const char* symbol) {
    if (!symbol) return 0;
    const unsigned char first = static_cast<unsigned char>(symbol[0]);
    if (first < 'A' || first > 0x7f) return 0;
    const int row = first & 31;
    if (symbol[1] == '\0') return kSymbolTables.oneLetter[row];
    if (symbol[2] != '\0') return 0;
    const char second = upperAscii(symbol[1]);
    for (int k = 0; k < kSymbolTables.rowLength[row]; ++k) {
        if (kSymbolTables.secondLetters[row][k] == second) return kSymbolTables.twoLetterNumbers[row][k];
    }
    return 0;
}

const char* atomNumToSymbol(int atomicNumber, char* dst) {
    const bool known = atomicNumber >= 0 && atomicNumber < kElementCount;
    if (!dst) return known ? kElementSymbols[atomicNumber] : "";
    if (known) {
        std::strcpy(dst, kElementSymbols[atomicNumber]);
    } else {
        dst[0] = '\0';
    }
    return dst;
}

void genAtomNameTables() {
    std::string line = "static const int kOneLetter[32] = {";
    for (int row = 0; row < 32; ++row) {
        line += (row ? ", " : "") + std::to_string(kSymbolTables.oneLetter[row]);
    }
    printMsg("%s};\n\n", line.c_str());
    printMsg("static const struct { char letter[%d]; int number[%d]; } kTwoLetter[32] = {\n",
             kMaxSecondLetters, kMaxSecondLetters);
    for (int row = 0; row < 32; ++row) {
        const int count = kSymbolTables.rowLength[row];
        line = "    {\"" + std::string(kSymbolTables.secondLetters[row].data(), count) + "\", {";
        for (int k = 0; k < count; ++k) {
            line += (k ? ", " : "") + std::to_string(kSymbolTables.twoLetterNumbers[row][k]);
        }
        line += "}},";
        if (row >= 1 && row <= 26) line += std::string("  // ") + static_cast<char>('A' + row - 1);
        printMsg("%s\n", line.c_str());
    }
    printMsg("};\n");
}

const char* splitKeyValue(const char* text, char* word, char* value, int size, bool keepCase) {
    if (word && size >= 1) word[0] = '\0';
    if (value && size >= 1) value[0] = '\0';
    if (!text || !word) return nullptr;
    while (*text && isSpace(*text)) ++text;
    if (*text == '\0' || size < 2) return nullptr;

    const char* p = text;
    int n = 0;             // characters in word
    int v = 0;             // characters in value
    bool inValue = false;  // after the first "="
    bool valueStart = false;
    char quote = 0;
    while (*p && n < size - 1) {
        char c = *p;
        if (quote) {
            if (c == quote) {
                quote = 0;
                word[n++] = c;
                ++p;
                continue;
            }
            if (c == '\\' && (p[1] == quote || p[1] == '\\')) {
                if (n + 2 > size - 1) break;  // keep the escape and its character together
                word[n++] = c;
                c = *++p;
            }
            word[n++] = c;
            if (value) value[v++] = c;
            ++p;
            continue;
        }
        if (isSpace(c)) break;
        if (valueStart && (c == '"' || c == '\'')) {
            quote = c;
            valueStart = false;
            word[n++] = c;
            ++p;
            continue;
        }
        valueStart = false;
        if (!keepCase) c = upper(c);
        word[n++] = c;
        if (inValue) {
            if (value) value[v++] = c;
        } else if (c == '=') {
            inValue = true;
            valueStart = true;
        }
        ++p;
    }
    word[n] = '\0';
    if (value) value[v] = '\0';
    return n > 0 ? p : nullptr;
}

int matchKeyword(const char* pattern, const char* word) {
    if (!pattern) return 0;
    if (!word) word = "";
    const char* alt = pattern;
    for (;;) {
        const char* p = alt;
        const char* w = word;
        for (;;) {
            const char pc = *p;
            if (pc == '|' || pc == '\0') {
                if (*w == '\0') return 1;
                break;
            }
            if (pc == '*') {
                if (*w != '\0') return 1;
                break;
            }
            if (*w == '\0') break;
            const bool same = pc == '?' || pc == *w || (pc >= 'A' && pc <= 'Z' && upperAscii(*w) == pc);
            if (!same) break;
            ++p;
            ++w;
        }
        alt = std::strchr(alt, '|');
        if (!alt) return 0;
        ++alt;
    }
}

int quoteText(const char* text, char* dst, char quote, int size) {
    if (!dst || size < 1) return 1;
    if (!text) text = "";
    if (size < 3) {  // not even the two quote characters fit
        dst[0] = '\0';
        return 1;
    }
    const int room = size - 2;  // closing quote and terminator
    int n = 0;
    dst[n++] = quote;
    int cut = 0;
    for (const char* p = text; *p; ++p) {
        const bool escape = *p == '\\' || *p == quote;
        if (n + (escape ? 2 : 1) > room) {
            cut = 1;
            break;
        }
        if (escape) dst[n++] = '\\';
        dst[n++] = *p;
    }
    dst[n++] = quote;
    dst[n] = '\0';
    return cut;
}

const char* nextWord(const char* text, char* dst, int size) {
    if (dst && size >= 1) dst[0] = '\0';
    if (!text || !dst) return nullptr;
    while (*text && isSpace(*text)) ++text;
    if (*text == '\0' || size < 2) return nullptr;

    const char* p = text;
    int n = 0;
    char quote = 0;
    bool lastCopiedBackslash = false;
    while (*p) {
        const char c = *p;
        if (quote) {
            if (c == quote) {
                quote = 0;
                ++p;
            } else if (c == '\\' && (p[1] == quote || p[1] == '\\')) {
                if (n >= size - 1) break;
                dst[n++] = p[1];
                p += 2;
            } else {
                if (n >= size - 1) break;
                dst[n++] = c;
                ++p;
            }
            lastCopiedBackslash = false;
            continue;
        }
        if (isSpace(c)) break;
        if (c == '"' || c == '\'') {
            if (lastCopiedBackslash) {
                dst[n - 1] = c;  // an escaped literal quote
            } else {
                quote = c;
            }
            lastCopiedBackslash = false;
            ++p;
            continue;
        }
        if (n >= size - 1) break;
        dst[n++] = c;
        lastCopiedBackslash = c == '\\';
        ++p;
    }
    dst[n] = '\0';
    return p > text ? p : nullptr;
}

int stricmpNoCase(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int strnicmpNoCase(const char* a, const char* b, int count) {
    if (!a) a = "";
    if (!b) b = "";
    for (int i = 0; i < count; ++i, ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

int copyBytes(const void* source, void* dst, int count) {
    if (count <= 0 || !source || !dst) return count;
    // Byte by byte from the front, so an overlapping copy behaves as its callers expect.
    const unsigned char* from = static_cast<const unsigned char*>(source);
    unsigned char* to = static_cast<unsigned char*>(dst);
    for (int i = 0; i < count; ++i) to[i] = from[i];
    return count;
}

void zeroBytes(void* buffer, int count) {
    zeroBytesImpl(buffer, count);
}

void zeroBytesN(const int* count, void* buffer) {
    if (count) zeroBytesImpl(buffer, *count);
}

void zeroBytesImpl(void* buffer, int count) {
    if (buffer && count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
}
