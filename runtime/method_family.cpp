// Method family of a method and basis pair, and its short display text.
#include "runtime/method_family.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Splits a method text into prefix, bare word and parenthesis text, sorts the method and basis
// pair into family bits, and builds a short display text for the pair. parseMethodFamily does the
// splitting and sorting, and getMethodFamily passes straight through to it. getMethodFamilyText
// removes white space first, takes just the method word from the parser and joins it with the
// basis. A positive length marks a fixed-length text, while zero or less means a terminated one,
// for inputs and outputs alike. No state is kept between calls.
enum : int {
    kMaxMethodText = 31,  // characters of a method or basis text looked at
    kMaxDisplayText = 63,
};

// Up to `length` characters when it is positive, else up to the terminator; never past `limit`.
std::string readText(const char* text, int length, int limit, bool stopAtBlank) {
    std::string s;
    if (!text) return s;
    const int n = length > 0 && length < limit ? length : limit;
    for (int i = 0; i < n && text[i] != '\0'; ++i) {
        if (stopAtBlank && text[i] == ' ') break;
        s += text[i];
    }
    return s;
}

bool beginsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool beginsWithAny(const std::string& s, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (beginsWith(s, p)) return true;
    return false;
}

// Terminated when length is 0 or less; else exactly `length` characters, blank-padded, not terminated.
void putField(char* dst, const std::string& text, int length) {
    // A null destination is skipped, which lets callers ask for just the parts they want.
    if (!dst) return;
    if (length <= 0) {
        std::memcpy(dst, text.c_str(), text.size() + 1);
        return;
    }
    // Longer text is cut to the field. "HF" in a field of 4 becomes H, F and two blanks.
    const int n = static_cast<int>(text.size()) < length ? static_cast<int>(text.size()) : length;
    std::memcpy(dst, text.data(), n);
    std::memset(dst + n, ' ', length - n);
}

bool isMechanicsText(const std::string& s) {
    if (beginsWithAny(s, {"MECH", "AMBER", "MMFF", "SYBYL", "CHAR"})) return true;
    // MM2, MM3, MM4, MMX and the like
    return s.size() >= 3 && beginsWith(s, "MM") &&
           (s.size() == 3 || std::isdigit(static_cast<unsigned char>(s[3])));
}

}  // namespace

void parseMethodFamily(const char* method, const char* basis, char* prefix, char* methodWord, char* parenText,
                       int* family, int methodLength, int basisLength, int prefixLength, int methodWordLength,
                       int parenLength) {
    std::string text = readText(method, methodLength, kMaxMethodText, true);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Unlike the method, the basis keeps its case and its blanks: the tests below match upper-case
    // names, and "DN " needs its blank.
    const std::string basisText = readText(basis, basisLength, INT_MAX, false);

    // A one-character tag with a colon is stepped over, so "A:UHF" is read from the U.
    std::size_t pos = text.size() >= 2 && text[1] == ':' ? 2 : 0;
    // RM1 and RPA begin with a prefix letter; their names are tested before the prefix is taken off too.
    const std::string unprefixed = text.substr(pos);
    // RO is tried before the single letters; otherwise "ROHF" would lose just its R and leave
    // "OHF".
    std::string pre;
    if (text.compare(pos, 2, "RO") == 0)
        pre = "RO";
    else if (pos < text.size() && (text[pos] == 'R' || text[pos] == 'U'))
        pre = text.substr(pos, 1);
    pos += pre.size();

    std::string word;
    while (pos < text.size() && text[pos] != '(' && text[pos] != ';' &&
           (methodWordLength <= 0 || static_cast<int>(word.size()) < methodWordLength))
        word += text[pos++];
    // If the word ended because its field was full, this is an ordinary character, and both the
    // parenthesis text and the count stay empty.
    const char stop = pos < text.size() ? text[pos] : '\0';
    std::string paren;
    if (stop == '(')
        for (std::size_t i = pos + 1; i < text.size() && text[i] != ')' &&
                                      (parenLength <= 0 || static_cast<int>(paren.size()) < parenLength);
             ++i)
            paren += text[i];
    // The number after a semicolon decides whether CIS counts as correlated: "RCIS;5" gives the
    // word CIS and 5, so the bit is set, while plain "CIS" gives 0 and leaves it clear.
    const long count = stop == ';' ? std::strtol(text.c_str() + pos + 1, nullptr, 10) : 0;

    // Bits are or-ed: a sum would carry the semi-empirical set into the next bits and could lose kFamilyKcal.
    int bits = isMechanicsText(text) ? kFamilyKcal : kFamilyQuantum;
    // A basis field under four characters cannot hold "MNDO" or "LACV", so shorter stems are
    // tested. A terminated basis passed with length 0 takes this branch as well.
    const bool shortBasis = basisLength < 4;
    if (beginsWithAny(word, {"AM1", "MNDO", "PM3", "RM1"}) || beginsWith(unprefixed, "RM1") ||
        beginsWithAny(basisText, {"AM1", "PM3", "RM1"}) || beginsWith(basisText, shortBasis ? "MND" : "MNDO"))
        bits |= kFamilySemiEmpiricalSet;
    if (beginsWithAny(
            word, {"MP", "LMP2", "CCD", "QCIS", "VOD", "VQCC", "QCCD", "CCSD", "OD", "RPA", "G2", "G3"}) ||
        beginsWith(unprefixed, "RPA") || (beginsWith(word, "CIS") && count > 0))
        bits |= kFamilyCorrelated;
    if (beginsWith(basisText, "LAV"))
        bits |= kFamilyLav;
    else if (beginsWith(basisText, shortBasis ? "LAC" : "LACV"))
        bits |= kFamilyLacv;
    else if (beginsWithAny(basisText, {"DN ", "DN*"}))
        bits |= kFamilyDn;

    // Fixed-length callers get R when no prefix was given.
    putField(prefix, pre.empty() && prefixLength > 0 ? std::string("R") : pre, prefixLength);
    putField(methodWord, word, methodWordLength);
    putField(parenText, paren, parenLength);
    if (family) *family = bits;
}

void getMethodFamily(const char* method, const char* basis, char* prefix, char* methodWord, char* parenText,
                     int* family, int methodLength, int basisLength, int prefixLength, int methodWordLength,
                     int parenLength) {
    parseMethodFamily(method, basis, prefix, methodWord, parenText, family, methodLength, basisLength,
                      prefixLength, methodWordLength, parenLength);
}

void getMethodFamilyText(const char* method, const char* basis, char* display, int methodLength,
                         int basisLength, int displayLength) {
    auto compact = [](std::string s) {
        std::string out;
        for (char c : s)
            if (!std::isspace(static_cast<unsigned char>(c))) out += c;
        return out;
    };
    // Blanks inside the text must survive the reading so that compact can close them up: "M P 2"
    // becomes "MP2". They still count towards the 31 characters read.
    const std::string m = compact(readText(method, methodLength, kMaxMethodText, false));
    const std::string b = compact(readText(basis, basisLength, kMaxMethodText, false));

    // The parser writes a terminated word here, since its length is passed as 0. The word is part
    // of m, at most 31 characters, so it fits.
    char word[kMaxMethodText + 1];
    parseMethodFamily(m.c_str(), b.c_str(), nullptr, word, nullptr, nullptr, 0, 0, 0, 0, 0);
    const std::string w = word;

    std::string text;
    if (w.empty()) {
        // The word is also empty when the method is a bare prefix such as "R"; the basis is then
        // shown if there is one, else the method as given.
        text = m.empty() && b.empty() ? "QM?" : b.empty() ? m : b;
    } else if (b.empty()) {
        text = w;
    } else if (w == "HF" || w == "MECH") {
        text = b;
    } else if (w.size() >= 2 && w[0] == 'G' && std::isdigit(static_cast<unsigned char>(w[1]))) {
        text = w;
    } else {
        // The prefix is gone by now: "UMP2" with "6-31G*" shows as "MP2/6-31G*". Two texts of 31
        // characters and the slash make exactly 63.
        text = (w + "/" + b).substr(0, kMaxDisplayText);
    }
    // With displayLength at 0 or less, display needs room for 64 bytes, terminator included.
    putField(display, text, displayLength);
}
