// Atom labels, type labels and atom hints.
#include "mechanics/molecule/atom_labels.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::molecule {

namespace {

// Builds fixed-width text labels for atoms and their types, and turns user hint texts into
// negative integer codes kept per atom. Label and hint tables are flat character arrays cut into
// equal slots, so an index times the slot width finds an entry. registerAtomHint fills the hint
// table and codes one atom at a time; applyLabelHints resolves entries that name their atom by
// label, so the atom labels must be in place first. A string hint's code is its table position, so
// entries must keep their place once a code refers to them.
const char* const kSybylNames[32] = {"",    "C.3", "C.2", "C.ar",  "C.1",  "N.3", "N.2",  "N.1",
                                     "O.3", "O.2", "S.3", "N.ar",  "P.3",  "H",   "Br",   "Cl",
                                     "F",   "I",   "S.2", "N.pl3", "LP",   "Na",  "K",    "Ca",
                                     "Li",  "Al",  "Du",  "Si",    "N.am", "S.O", "S.O2", "N.4"};

// Parses the whole text as an integer with an optional sign; false for anything else or out of range.
bool parseWholeInt(const char* text, long* value) {
    if (!text || !*text) return false;
    // strtol reports overflow through errno and leaves it alone on success, so an old value would
    // make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "n/m" with an optional sign: the user-set charge code -5000 - 360 n/m. m must divide 360 and the charge
// stay below 2000/360 in size, so the code lies in -6999 .. -3001, clear of every other hint code.
bool fractionHintCode(const char* text, int* code) {
    // For example "-1/3" gives 360 / 3 * 1 = 120 and the code -5000 + 120 = -4880, while "1/2"
    // gives -5180. A sign is accepted only before the numerator, and blanks only after the
    // denominator. *code is written on success alone.
    const char* p = text;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = (*p++ == '-') ? -1 : 1;
    long n = 0, m = 0;
    int digits = 0;
    for (; isDigit(*p); ++p, ++digits) {
        // Tested before the digit is added, so n and m cannot pass 1000009, and 360 times that
        // still fits a 32-bit long.
        if (n > 100000) return false;
        n = 10 * n + (*p - '0');
    }
    if (digits == 0 || *p++ != '/') return false;
    digits = 0;
    for (; isDigit(*p); ++p, ++digits) {
        if (m > 100000) return false;
        m = 10 * m + (*p - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || *p != '\0') return false;
    if (n == 0 || m < 1 || m > 360 || 360 % m != 0) return false;
    const long scaled = 360 / m * n;  // 360 n/m, exact because m divides 360
    if (scaled >= 2000) return false;
    *code = static_cast<int>(kHintChargeCentre - sign * scaled);
    return true;
}

char* hintSlot(std::vector<char>& names, int index) {
    return names.data() + static_cast<size_t>(index) * kMmHintWidth;
}

}  // namespace

const char* elementSymbol(int atomicNumber) {
    static const char* const kBeyond[] = {"112", "113", "114"};
    if (atomicNumber >= 0 && atomicNumber <= 111) return atomNumToSymbol(atomicNumber, nullptr);
    if (atomicNumber >= 112 && atomicNumber <= 114) return kBeyond[atomicNumber - 112];
    return "";
}

// A label longer than its slot is cut to slotWidth - 1 characters and still ends in zero. Bytes
// after that zero keep their old content, so a lookup must not compare beyond it.
void makeAtomLabels(char* labels, int slotWidth, int n, const int32_t* atomicNumbers) {
    if (!labels || slotWidth <= 0 || !atomicNumbers) return;
    char label[kLabelBuffer];
    for (int i = 0; i < n; ++i) {
        defaultAtomLabel(label, atomicNumbers[i], i + 1);
        char* slot = labels + static_cast<size_t>(i) * static_cast<size_t>(slotWidth);
        std::snprintf(slot, static_cast<size_t>(slotWidth), "%s", label);
    }
}

int findAtomByLabel(const MmMolecule* mol, const char* text) {
    if (!mol || !text || mol->nAtoms <= 0 || mol->labelWidth <= 0 || mol->atomLabels.empty()) return -1;
    const size_t width = static_cast<size_t>(mol->labelWidth);
    const size_t length = strnlen(text, width);
    if (length >= width) return -1;  // no terminating zero within a slot: nothing can equal it
    const size_t slots = mol->atomLabels.size() / width;
    const int n = static_cast<int>(std::min(static_cast<size_t>(mol->nAtoms), slots));
    for (int i = 0; i < n; ++i) {
        // length + 1 takes in the terminating zero, so "C1" does not match "C10".
        if (std::memcmp(mol->atomLabels.data() + i * width, text, length + 1) == 0) return i;
    }
    return -1;
}

// Carbon with type 3 gives "C.3_", type 50 gives "C.D0", and type 7 on atomic number 0 gives
// "Lig_".
void formatTypeLabel(int type, int atomicNumber, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const char* symbol = elementSymbol(atomicNumber);
    if (type == 50) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s.D0", symbol);
    } else if (type == 7 && atomicNumber == 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "Lig_");
    } else {
        std::snprintf(buffer, static_cast<size_t>(size), "%s.%d_", symbol, type);
    }
}

void makeTypeLabels(int n, const int32_t* types, const int32_t* atomicNumbers, char* out) {
    if (!types || !atomicNumbers || !out) return;
    char label[kLabelBuffer];
    for (int i = 0; i < n; ++i) {
        const long long t = types[i];
        // The sign of a type is dropped. Widening to 64 bits first keeps the negation of the
        // smallest int32 value defined, and the minimum brings its 2147483648 back into int range.
        formatTypeLabel(static_cast<int>(std::min<long long>(t < 0 ? -t : t, INT_MAX)), atomicNumbers[i],
                        label, kLabelBuffer);
        char* slot = out + static_cast<size_t>(i) * kTypeLabelSlot;
        std::memset(slot, 0, kTypeLabelSlot);
        // The slot was cleared, so copying at most 7 characters leaves a terminating zero;
        // "Rg.1000_" is stored as "Rg.1000".
        std::memcpy(slot, label, strnlen(label, kTypeLabelSlot - 1));
    }
}

void makeSybylTypeLabels(int n, const int32_t* types, const int32_t* atomicNumbers, char* out) {
    if (!types || !atomicNumbers || !out) return;
    makeTypeLabels(n, types, atomicNumbers, out);
    for (int i = 0; i < n; ++i) {
        const long long t = types[i] < 0 ? -static_cast<long long>(types[i]) : types[i];
        // Types without a name, and atoms with atomic number 0 or less, keep the label
        // makeTypeLabels wrote.
        if (t < 1 || t > 31 || atomicNumbers[i] <= 0) continue;
        char* slot = out + static_cast<size_t>(i) * kTypeLabelSlot;
        std::memset(slot, 0, kTypeLabelSlot);
        std::memcpy(slot, kSybylNames[t], std::strlen(kSybylNames[t]));
    }
}

// Codes 1 .. 31 index the name table; other codes are negated and formatted as a type, so -50 on
// carbon gives "C.D0". INT_MIN has no positive counterpart in int, hence INT_MAX.
void getSybylTypeName(int code, int atomicNumber, char* buffer) {
    if (!buffer) return;
    if (code >= 1 && code <= 31) {
        std::memset(buffer, 0, kTypeLabelSlot);
        std::memcpy(buffer, kSybylNames[code], std::strlen(kSybylNames[code]));
        return;
    }
    formatTypeLabel(code == INT_MIN ? INT_MAX : -code, atomicNumber, buffer, kLabelBuffer);
}

const char* getHintEntry(int index, const std::vector<char>* hintNames) {
    if (index < 0 || !hintNames) return nullptr;
    // The whole entry must lie inside the table, not just its first character. The returned
    // pointer refers to the vector's storage and may dangle once registerAtomHint resizes it.
    if (static_cast<size_t>(index + 1) * kMmHintWidth > hintNames->size()) return nullptr;
    return hintNames->data() + static_cast<size_t>(index) * kMmHintWidth;
}

const char* getHintEntryByCode(int code, const std::vector<char>* hintNames) {
    if (code > kHintStringBase - 1 || code < kHintStringBase - kMaxNumericHint) return nullptr;
    return getHintEntry(kHintStringBase - 1 - code, hintNames);
}

void applyLabelHints(int n, int32_t* atomHints, const char* labels, int labelWidth,
                     std::vector<char>* hintNames, int hintCount) {
    if (!labels || labelWidth <= 0 || !hintNames) return;
    const int entries = std::min(hintCount, static_cast<int>(hintNames->size() / kMmHintWidth));
    for (int i = 0; i < entries; ++i) {
        char* entry = hintSlot(*hintNames, i);
        const std::string text(entry, strnlen(entry, kMmHintWidth));
        const size_t split = text.find("~~");
        if (split == std::string::npos) continue;
        const std::string label = text.substr(0, split);
        const std::string value = text.substr(split + 2);
        // A label that leaves no room for its zero cannot equal a slot, and the comparison below
        // would read past the slot.
        if (label.size() >= static_cast<size_t>(labelWidth)) continue;
        int atom = -1;
        for (int a = 0; a < n; ++a) {
            if (std::memcmp(labels + static_cast<size_t>(a) * labelWidth, label.c_str(), label.size() + 1) ==
                0) {
                atom = a;
                break;
            }
        }
        // An unmatched entry keeps its "label~~value" text, and the table is not compacted, so the
        // positions behind other codes stay valid.
        if (atom < 0) continue;
        std::memset(entry, 0, kMmHintWidth);
        std::memcpy(entry, value.c_str(), value.size());
        if (!atomHints) continue;
        long number = 0;
        // With value "12" the atom gets -1012. A sign, a leading blank or trailing text makes the
        // value a string hint instead, coded by entry position: entry 0 gives -2001.
        const bool unsignedInt = !value.empty() && isDigit(value[0]) && parseWholeInt(value.c_str(), &number);
        if (unsignedInt && number > 0 && number <= kMaxNumericHint) {
            atomHints[atom] = static_cast<int32_t>(kHintNumericBase - number);
        } else if (i + 1 < kMaxHintEntries) {
            atomHints[atom] = kHintStringBase - (i + 1);
        }
    }
}

void defaultAtomLabel(char* buffer, int atomicNumber, int atomNumber) {
    if (!buffer) return;
    std::snprintf(buffer, kLabelBuffer, "%s%d", elementSymbol(atomicNumber),
                  atomNumber);
}

void registerAtomHint(int atomIndex, const char* text, std::vector<char>* hintNames, int32_t* hintCount,
                      int32_t* hintCapacity, int32_t* atomHints) {
    if (!text) return;
    // The spare zero byte keeps the text terminated even when the input fills the whole width, and
    // gives the memmove below a zero to shift in.
    char copy[kMmHintWidth + 1] = {};
    std::memcpy(copy, text, strnlen(text, kMmHintWidth));
    if (copy[0] == '"') {
        std::memmove(copy, copy + 1, kMmHintWidth);
        const size_t length = std::strlen(copy);
        if (length > 0 && copy[length - 1] == '"') copy[length - 1] = '\0';
    }
    const bool forAtom = atomIndex >= 0 && atomHints;
    const bool signedText = copy[0] == '+' || copy[0] == '-';
    const char* digits = copy + (signedText ? 1 : 0);
    // Fractions must be tested before plain numbers, because strtol would read "1/3" as type 1.
    if (forAtom && isDigit(*digits) && std::strchr(copy + 1, '/')) {
        // A fraction is a user-set charge; one that does not qualify sets nothing and adds no entry.
        int code = 0;
        if (fractionHintCode(copy, &code)) atomHints[atomIndex] = code;
        return;
    }
    if (forAtom && !signedText) {
        const long n = std::strtol(copy, nullptr, 10);
        if (n > 0 && n <= kMaxNumericHint) {
            atomHints[atomIndex] = static_cast<int32_t>(kHintNumericBase - n);
            return;
        }
    }

    if (!hintNames || !hintCount || !hintCapacity) return;
    copy[kMmHintWidth - 1] = '\0';  // entries keep 31 characters
    const int stored = std::min(*hintCount, static_cast<int32_t>(hintNames->size() / kMmHintWidth));
    for (int i = 0; i < stored; ++i) {
        // Equal texts share one entry. The comparison follows the cut to 31 characters, so texts
        // that differ only beyond that share it too.
        if (std::strncmp(hintSlot(*hintNames, i), copy, kMmHintWidth) == 0) {
            if (forAtom && i + 1 < kMaxHintEntries) atomHints[atomIndex] = kHintStringBase - (i + 1);
            return;
        }
    }
    // Also grows when the table is shorter than its recorded capacity. From empty the capacity
    // goes 0, 10, 30, 70. The slot pointer is taken after the resize because that can move the
    // storage.
    if (stored >= *hintCapacity || hintNames->size() < static_cast<size_t>(stored + 1) * kMmHintWidth) {
        const int32_t capacity = 2 * std::max(*hintCapacity, stored) + 10;
        hintNames->resize(static_cast<size_t>(capacity) * kMmHintWidth, '\0');
        *hintCapacity = capacity;
    }
    char* slot = hintSlot(*hintNames, stored);
    std::memset(slot, 0, kMmHintWidth);
    std::memcpy(slot, copy, std::strlen(copy));
    *hintCount = stored + 1;
    if (*hintCount >= kMaxHintEntries) {
        // Code -(2000 + 1000) and beyond would read as a user-set charge: the atom keeps its code.
        printMsg("ERROR: too many hint strings (what are you doing?)\n");
        return;
    }
    // *hintCount already includes the new entry, so the first one gets -2001, which
    // getHintEntryByCode turns back into index 0.
    if (forAtom) atomHints[atomIndex] = kHintStringBase - *hintCount;
}

}  // namespace zq::molecule
