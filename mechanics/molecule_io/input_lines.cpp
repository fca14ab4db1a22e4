// The molecule input's lines and words: the read cursor and the number and label readers the sections share.
#include "mechanics/molecule_io/input_lines.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/decimal_number.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::molecule_io::input {

char* Cursor::readPiece(char* buffer, int size) {
    if (refused) return nullptr;
    if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    char* got = readLine(buffer, size, file);
    if (!got) return nullptr;
    if (!midLine) ++line;
    // readLine ends every whole line with a line feed; searched for, not taken from strlen, so that a
    // line holding a NUL byte still counts as whole.
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(size)));
    midLine = end == nullptr;
    // A piece fills the buffer but for the line end and terminator. A NUL inside it would end every text
    // test there: the rest of the line (a keyword, a coordinate) would be dropped without a word.
    const size_t length = end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(std::max(size - 2, 0));
    if (std::strlen(buffer) < length) {
        printMsg("Error in input file.  Line %d holds a NUL byte\n", line);
        refused = true;
        return nullptr;
    }
    return got;
}

char* Cursor::read(char* buffer, int size) {
    char* got = readPiece(buffer, size);
    if (got && midLine) {
        printMsg("Error in input file.  Line %d is longer than %d characters\n", line, size - 2);
        refused = true;
        return nullptr;
    }
    return got;
}

int Cursor::atomOfLine(int number) const {
    if (number < 1 || number > atomLines || number > static_cast<int>(mol->atomMap.size())) return -2;
    const int index = mol->atomMap[static_cast<size_t>(number - 1)];
    return (index >= 0 && index < atomCount) ? index : -1;
}

int Cursor::lineOfAtom(int index) const {
    if (index < 0 || index >= static_cast<int>(mol->atomMapInverse.size())) return 0;
    return mol->atomMapInverse[static_cast<size_t>(index)] + 1;
}

int Cursor::nextAtomIndex() const {
    int index = atomCount;
    if (order && atomCount < orderSize) index = order[atomCount];
    return (index >= 0 && index < capacity) ? index : -1;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    return strnicmpNoCase(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

const char* skipBlanks(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

const char* skipWord(const char* text) {
    text = skipBlanks(text);
    while (*text && !std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

const char* plainWord(const char* text, char* dst, int size) {
    dst[0] = '\0';
    const char* p = skipBlanks(text);
    if (*p == '\0') return nullptr;
    int n = 0;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) {
        if (n < size - 1) dst[n++] = *p;
        ++p;
    }
    dst[n] = '\0';
    return p;
}

bool endsWord(const char* p) {
    return *p == '\0' || std::isspace(static_cast<unsigned char>(*p));
}

int scanInts(const char* text, int* out, int max, const char** end) {
    int count = 0;
    const char* p = text;
    while (count < max) {
        long long value = 0;
        const char* after = nullptr;
        if (!zq::runtime::readDecimalInteger(skipBlanks(p), &value, &after) || !endsWord(after)) break;
        out[count++] = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
        p = after;
    }
    if (end) *end = p;
    return count;
}

int scanReals(const char* text, double* out, int max, const char** end) {
    int count = 0;
    const char* p = text;
    while (count < max) {
        double value = 0.0;
        const char* after = nullptr;
        if (!zq::runtime::readDecimalReal(skipBlanks(p), &value, &after) || !endsWord(after)) break;
        out[count++] = value;
        p = after;
    }
    if (end) *end = p;
    return count;
}

void reportBadNumber(const Cursor& cursor, const char* text) {
    const char* word = skipBlanks(text);
    const int length = static_cast<int>(skipWord(word) - word);
    printMsg("Error in input file.  '%.*s' is not a number in line %d\n", std::min(length, 32), word,
             cursor.line);
}

namespace {

// UTF-8 minus signs and dashes that stand for a minus in text from word processors and web pages.
constexpr const char* kUnicodeMinus[] = {
    "\xE2\x88\x92",                                                    // U+2212 minus sign
    "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93", "\xE2\x80\x94",  // U+2010 to U+2014
    "\xEF\xB9\xA3", "\xEF\xBC\x8D",                                       // small and fullwidth hyphen-minus
};

// Bytes of a sign at w: 1 for "+" or "-", 3 for a Unicode minus, 0 for none.
size_t signLength(const char* w) {
    if (*w == '+' || *w == '-') return 1;
    for (const char* minus : kUnicodeMinus)
        if (std::strncmp(w, minus, std::strlen(minus)) == 0) return std::strlen(minus);
    return 0;
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Words strtod reads as numbers though they are no decimal ones: an infinity or a NaN, in any case.
bool namesNonFinite(const char* w) {
    for (const char* name : {"infinity", "inf", "nan"}) {
        const size_t n = std::strlen(name);
        if (strncasecmp(w, name, n) == 0 && (endsWord(w + n) || (n == 3 && w[3] == '('))) return true;
    }
    return false;
}

}  // namespace

bool looksLikeNumber(const char* word) {
    const char* w = word + signLength(word);
    return isDigit(*w) || (*w == '.' && isDigit(w[1])) || namesNonFinite(w);
}

bool refuseBadNumber(const Cursor& cursor, const char* end) {
    const char* w = skipBlanks(end);
    if (!looksLikeNumber(w)) return false;
    reportBadNumber(cursor, w);
    return true;
}

int refuseShortLine(const Cursor& cursor, const char* end, int given, int needed, const char* what) {
    const char* w = skipBlanks(end);
    if (*w != '\0') {
        reportBadNumber(cursor, w);
    } else {
        printMsg("Error in input file.  Line %d gives %d of the %d numbers %s needs\n", cursor.line, given, needed,
                 what);
    }
    return kInputFailed;
}

bool refuseExtraNumber(const Cursor& cursor, const char* end, const char* what) {
    const char* w = skipBlanks(end);
    if (!looksLikeNumber(w)) return false;
    const int length = static_cast<int>(skipWord(w) - w);
    printMsg("Error in input file.  '%.*s' follows the numbers of %s in line %d\n", std::min(length, 32), w, what,
             cursor.line);
    return true;
}

bool isBlankOrComment(const char* line) {
    const char* p = skipBlanks(line);
    return *p == '\0' || *p == '#';
}

int nextListedAtom(const Cursor& cursor, const char** text, int* number) {
    double value = 0.0;
    if (scanReals(*text, &value, 1, text) == 1) {
        if (!std::isfinite(value) || value != std::floor(value)) {
            printMsg("Error in input file.  Atom number %g is not a whole number in line %d\n", value,
                     cursor.line);
            return -1;
        }
        *number = truncToInt(value);
        return 1;
    }
    if (*skipBlanks(*text) == '\0') return 0;
    reportBadNumber(cursor, *text);
    return -1;
}

int truncToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

const char* readLabel(const char* text, char* out) {
    out[0] = '\0';
    const char* p = skipBlanks(text);
    const bool quoted = *p == '"';
    if (!quoted && !std::isalpha(static_cast<unsigned char>(*p))) return nullptr;
    if (quoted) ++p;
    int n = 0;
    while (*p && *p != '\n' && *p != '\r') {
        if (quoted && *p == '"') {
            ++p;
            break;
        }
        if (!quoted && (*p == '"' || std::isspace(static_cast<unsigned char>(*p)))) break;
        if (*p == '\\' && p[1] && p[1] != '\n') ++p;
        if (n < kLabelTaken) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    while (n > 0 && std::isspace(static_cast<unsigned char>(out[n - 1]))) out[--n] = '\0';
    // A label that begins with blanks would read as no label where a slot is tested; they are dropped.
    const char* start = skipBlanks(out);
    if (start != out) std::memmove(out, start, std::strlen(start) + 1);
    return p;
}

void storeLabel(MmMolecule* mol, int index, const char* label) {
    if (index < 0 || mol->labelWidth <= 0) return;
    const size_t width = static_cast<size_t>(mol->labelWidth);
    if ((static_cast<size_t>(index) + 1) * width > mol->atomLabels.size()) return;
    char* slot = zq::molecule::mmAtomLabel(mol, index);
    const size_t n = std::min(std::strlen(label), width - 1);
    std::memcpy(slot, label, n);
    std::memset(slot + n, 0, width - n);
}

void reportAtomRange(const Cursor& cursor, int number) {
    printMsg("Atom number %d out of range in input line %d\n", number, cursor.line);
}

}  // namespace zq::molecule_io::input
