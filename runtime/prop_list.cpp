// Property lists: adding, replacing, addressing and releasing named job results.
#include "runtime/prop_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace {

// Process-wide default list; written by the main thread before workers start.
MmPropList g_globalPropList;

// Per thread, so job-slot workers filling their own lists never share them.
thread_local int t_propAtomCount = -1;
// Raised by each attempt to add, also one that then fails for lack of memory, and not lowered by
// deletions; savePropArc compares it with zero.
thread_local int t_propAddCount = 0;
// Getters hand out a pointer to this cell for numbers that are not stored anywhere, so the next
// computed result in the same thread overwrites it; copy the value before asking again.
thread_local double t_result = 0.0;  // computed getter results

// Stored in place of a text element for which the caller gave no source, so the table keeps its
// full number of elements.
const char* const kMissingText = "~error-??";

// The cast matters: a negative char passed to std::isspace is undefined behaviour.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Relies on the text classes from PROP_VALUE_TEXT to PROP_PAIR_TEXTS being numbered without a
// numeric class between them; the tagged one lies outside that run.
bool isTextClass(int cls) {
    return (cls >= PROP_VALUE_TEXT && cls <= PROP_PAIR_TEXTS) || cls == PROP_TAGGED_TEXTS;
}

// For writing, only a null list means the global one: an empty list given by the caller is still
// the one that gets filled.
MmPropList& targetList(MmPropList* list) {
    return list ? *list : g_globalPropList;
}

// For reading, an empty list counts as none, so a lookup in a fresh list answers from the global
// one. This differs from targetList on purpose of use: readers fall back, writers do not.
const MmPropList& readList(const MmPropList* list) {
    return list && !list->empty() ? *list : g_globalPropList;
}

// Names match without regard to case, so "Charge" and "CHARGE" are one property and replace each
// other.
bool sameName(const std::string& stored, const char* name) {
    return stricmpNoCase(stored.c_str(), name) == 0;
}

// Expects a name that is not null; callers with an outside pointer test it first.
std::vector<std::unique_ptr<MmProp>>::iterator findIn(MmPropList& list, const char* name) {
    return std::find_if(list.props.begin(), list.props.end(),
                        [name](const std::unique_ptr<MmProp>& p) { return sameName(p->name, name); });
}

const MmProp* findConst(const MmPropList& list, const char* name) {
    if (!name) return nullptr;
    for (const auto& p : list.props) {
        if (sameName(p->name, name)) return p.get();
    }
    return nullptr;
}

// The record takes the place of one of the same name, or goes to the end.
void placeRecord(MmPropList& list, std::unique_ptr<MmProp> record) {
    auto it = findIn(list, record->name.c_str());
    // Replacing in place keeps the order of the list, and with it the order in the archive. The
    // old record is destroyed, so pointers that getters returned into it become invalid.
    if (it != list.props.end()) {
        *it = std::move(record);
    } else {
        list.props.push_back(std::move(record));
    }
}

// Every record of that name goes; the new one is appended at the end.
void replaceAllAtEnd(MmPropList& list, std::unique_ptr<MmProp> record) {
    list.props.reserve(list.props.size() + 1);  // the only step that may fail comes before the removal
    // A reference into the record itself, so it has to be used up before the record is moved into
    // the list below.
    const std::string& name = record->name;
    list.props.erase(std::remove_if(list.props.begin(), list.props.end(),
                                    [&name](const std::unique_ptr<MmProp>& p) {
                                        return stricmpNoCase(p->name.c_str(), name.c_str()) == 0;
                                    }),
                     list.props.end());
    list.props.push_back(std::move(record));
}

struct SplitName {
    std::string name;
    std::string suffix;
};

// The name ends at its terminator, a blank, a colon, the name length or 79 characters; a colon
// starts the suffix words.
SplitName splitName(const char* text, int nameLength, bool withSuffix) {
    SplitName out;
    if (!text) return out;
    const int limit = nameLength >= 1 ? std::min(nameLength, static_cast<int>(kPropNameMax)) : kPropNameMax;
    int i = 0;
    while (i < limit && text[i] && text[i] != ' ' && !(withSuffix && text[i] == ':')) ++i;
    // Without suffix handling a colon is an ordinary character and stays in the name.
    out.name.assign(text, static_cast<size_t>(i));
    while (!out.name.empty() && isSpace(out.name.back())) out.name.pop_back();
    if (withSuffix && i < limit && text[i] == ':') {
        const char* s = text + i + 1;
        int room = kPropNameMax;
        // The name and its colon have used up i + 1 characters of the given length: "chg:BYATOM"
        // with length 10 has i = 3 and leaves 6 for the suffix.
        if (nameLength >= 1) room = std::min(room, nameLength - i - 1);
        int n = 0;
        while (n < room && s[n]) ++n;
        out.suffix.assign(s, static_cast<size_t>(n));
    }
    return out;
}

// Copies one text as the work buffer would: at most 255 characters, the field width, and inside a
// fixed-width field that begins with a non-blank, up to the first white space from the third on.
std::string copyText(const char* src, int width) {
    if (!src) return kMissingText;
    int limit = kPropTextMax;
    if (width >= 1) limit = std::min(limit, width);
    const bool cutAtBlank = width >= 1 && !isSpace(src[0]);
    int n = 0;
    while (n < limit && src[n]) {
        // With width 8, "C1 A" gives "C1", because index 2 is blank, while "C A" is kept whole,
        // because a blank at index 1 does not cut. A field that begins with a blank is not cut at
        // all.
        if (cutAtBlank && n >= 2 && isSpace(src[n])) break;
        ++n;
    }
    return std::string(src, static_cast<size_t>(n));
}

// The text of element k from the caller's text source.
std::string textAt(const PropText& source, size_t k, int width) {
    // With a width, the source is one block of fields without terminators: element 2 of width 8
    // starts at offset 16.
    if (width >= 1) {
        return source.text ? copyText(source.text + k * static_cast<size_t>(width), width) : kMissingText;
    }
    if (source.texts) return copyText(source.texts[k], 0);
    // A single text can supply element 0 alone; further elements become the missing text.
    if (source.text && k == 0) return copyText(source.text, 0);
    return kMissingText;
}

size_t cellCount(int rows, int cols) {
    // Negative counts are raised to 0 before the cast, since size_t would turn them into huge
    // sizes.
    return static_cast<size_t>(std::max(rows, 0)) * static_cast<size_t>(std::max(cols, 0));
}

// Builds the record newProp describes; null when the class stores nothing.
std::unique_ptr<MmProp> buildRecord(const SplitName& split, int rows, int cols, int givenClass,
                                    const double* values, const PropText& text, int fieldWidth) {
    auto rec = std::make_unique<MmProp>();
    rec->name = split.name;
    rec->rows = std::max(rows, 0);
    rec->cols = cols < 1 ? 1 : cols;
    int storeClass = givenClass;
    int width = fieldWidth;
    // For the fixed-field classes cols can carry the field width: rows 5 and cols 8 without a
    // fieldWidth mean five texts of 8 characters. They are stored as an ordinary one-column table.
    if (givenClass == PROP_ATOM_TEXTS_FIXED || givenClass == PROP_TEXTS_FIXED) {
        storeClass = givenClass == PROP_ATOM_TEXTS_FIXED ? PROP_ATOM_TEXTS : PROP_TEXTS;
        if (width < 1) width = cols;
        rec->cols = 1;
    }
    rec->propClass = storeClass;
    // The suffix may change the record's class, yet the switch below goes by the class the caller
    // passed. PROP_REALS with BYATOM is thus filled as reals and stored as PROP_ATOM_REALS.
    applyPropSuffix(*rec, split.suffix, isTextClass(storeClass));

    switch (storeClass) {
        case PROP_REAL:
            rec->realValue = values ? values[0] : 0.0;
            break;
        case PROP_ATOM_REALS:
        case PROP_REALS:
        case PROP_BLOCK: {
            const size_t n = cellCount(rec->rows, rec->cols);
            if (values) {
                // The caller's array must hold rows x cols numbers; they are copied. A null array
                // gives a table of zeros.
                rec->values.assign(values, values + n);
            } else {
                rec->values.assign(n, 0.0);
            }
            break;
        }
        case PROP_VALUE_TEXT:
        case PROP_TEXT:
            rec->text = textAt(text, 0, width);
            break;
        case PROP_ATOM_TEXTS:
        case PROP_TEXTS:
        case PROP_TAGGED_TEXTS: {
            const size_t n = cellCount(rec->rows, rec->cols);
            rec->strings.reserve(n);
            for (size_t k = 0; k < n; ++k) rec->strings.push_back(textAt(text, k, width));
            break;
        }
        default:
            // Returning null makes newProp leave the list as it is, including an older record of
            // that name.
            printMsg(" WARNING: unknown property class %d\n", givenClass);
            return nullptr;
    }
    return rec;
}

// Takes the counts as given, without clamping, so callers pass values they have already limited.
std::unique_ptr<MmProp> blankRecord(const std::string& name, int propClass, int rows, int cols) {
    auto rec = std::make_unique<MmProp>();
    rec->name = name;
    rec->propClass = propClass;
    rec->rows = rows;
    rec->cols = cols;
    return rec;
}

void outOfMemory(const char* name) {
    printMsg("ERROR: out of memory storing property %s\n", name ? name : "");
}

// Element (row, col) of a pair table read as rows of (first atom, second atom, values...).
const void* pairTableCell(const MmProp& p, int* isText, int row, int col, int mode) {
    const int perPair = p.cols - 2;
    const bool texts = p.propClass == PROP_PAIR_TEXTS;
    long long element = -1;
    // With a mode of 1 or more, row and col are atom numbers in either order and mode picks the
    // value of that pair. Otherwise they address the table, whose first two columns are the atom
    // numbers.
    if (mode >= 1) {
        // A pair is stored once, under its lower atom, so the two numbers are sorted before the
        // search.
        const int a = std::min(row, col);
        const int b = std::max(row, col);
        if (a < 1 || b > p.pairAtomCount || mode > perPair) return nullptr;
        if (static_cast<int>(p.pairRowStart.size()) <= a) return nullptr;
        // Pairs of atom a occupy the entries from pairRowStart[a-1] up to pairRowStart[a]. With
        // row starts 0, 2, 2, 2 and columns 1, 2, asking for atoms 3 and 1 gives a = 1, b = 3 and
        // finds column 2 at k = 1.
        const int end =
            std::min(p.pairRowStart[static_cast<size_t>(a)], static_cast<int>(p.pairColumn.size()));
        for (int k = std::max(p.pairRowStart[static_cast<size_t>(a - 1)], 0); k < end; ++k) {
            const int second = p.pairColumn[static_cast<size_t>(k)];
            if (second == b - 1) {
                element = static_cast<long long>(k) * perPair + (mode - 1);
                break;
            }
            // The columns of one atom ascend, so a larger one means that the pair is not stored.
            if (second > b - 1) break;
        }
    } else {
        if (row < 1 || row > p.rows || col < 1 || col > p.cols) return nullptr;
        // Columns from 3 on are stored values; the two atom numbers are worked out from the index
        // arrays.
        if (col >= 3) {
            element = static_cast<long long>(row - 1) * perPair + (col - 3);
        } else {
            const int pair = row - 1;
            if (pair >= static_cast<int>(p.pairColumn.size())) return nullptr;
            if (col == 2) {
                t_result = p.pairColumn[static_cast<size_t>(pair)] + 1;
            } else {
                int atom = 0;
                // The first atom is the one whose range contains this pair; atoms with empty
                // ranges are stepped over.
                const int atoms = static_cast<int>(p.pairRowStart.size()) - 1;
                while (atom < atoms && p.pairRowStart[static_cast<size_t>(atom + 1)] <= pair) ++atom;
                t_result = atom + 1;
            }
            return &t_result;
        }
    }
    if (element < 0) return nullptr;
    if (texts) {
        // The text flag is set after this check, so a null result leaves it at 0.
        if (element >= static_cast<long long>(p.strings.size())) return nullptr;
        *isText = 1;
        return p.strings[static_cast<size_t>(element)].c_str();
    }
    if (element >= static_cast<long long>(p.values.size())) return nullptr;
    return &p.values[static_cast<size_t>(element)];
}

}  // namespace

MmPropList& globalPropList() {
    return g_globalPropList;
}

// Null stands for an empty global list, unlike globalPropList, which returns the list in either
// state.
MmPropList* getGlobalPropList() {
    return g_globalPropList.empty() ? nullptr : &g_globalPropList;
}

// Reads the colon-separated words in order. Keywords must match exactly, in upper case; of the
// rest, the first that fits becomes the label and later ones are joined to it.
void applyPropSuffix(MmProp& rec, const std::string& suffix, bool textKind) {
    size_t start = 0;
    // The bound includes the size itself so that the last word, which has no colon after it, is
    // handled; start then becomes size + 1 and ends the loop.
    while (start <= suffix.size()) {
        size_t end = suffix.find(':', start);
        if (end == std::string::npos) end = suffix.size();
        const std::string word = suffix.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (word == "BYATOM") {
            rec.byAtom = 1;
            rec.propClass = textKind ? PROP_ATOM_TEXTS : PROP_ATOM_REALS;
        } else if (word == "BYBOND" || word == "SPARSE_ATOMPAIR" || word == "ATOMPAIR") {
            // Pair words set a flag and leave the class alone, whereas BYATOM and TAGGED change
            // the class.
            rec.flags |= PROP_FLAG_PAIR;
        } else if (word == "TAGGED") {
            rec.propClass = textKind ? PROP_TAGGED_TEXTS : PROP_TAGGED_REALS;
        } else if (word == "STATIC") {
            rec.flags |= PROP_FLAG_STATIC;
        } else if (word == "VIB") {
            rec.flags |= PROP_FLAG_VIB;
        } else if (rec.label.empty() && word.size() <= static_cast<size_t>(kPropLabelMax)) {
            rec.label = word;
        } else if (!rec.label.empty() &&
                   rec.label.size() + 1 + word.size() <= static_cast<size_t>(kPropLabelMax)) {
            // Joined words get their colon back, so a suffix of "a:b" yields the label "a:b"; a
            // word that would exceed kPropLabelMax is dropped.
            rec.label += ':';
            rec.label += word;
        }
    }
}

// The common path of the add functions for ordinary classes: split the name, build the whole
// record, then place it. Null pointers for the counts mean 0 rows, 1 column and class 0.
void newProp(MmPropList* list, const char* name, const int* rows, const int* cols, const int* propClass,
             const double* values, PropText text, int nameLength, int fieldWidth) {
    ++t_propAddCount;
    const SplitName split = splitName(name, nameLength, true);
    try {
        std::unique_ptr<MmProp> rec = buildRecord(split, rows ? *rows : 0, cols ? *cols : 1,
                                                  propClass ? *propClass : 0, values, text, fieldWidth);
        // The list is touched after the record is complete, so running out of memory while
        // building keeps the old record.
        if (rec) placeRecord(targetList(list), std::move(rec));
    } catch (const std::bad_alloc&) {
        outOfMemory(split.name.c_str());
    } catch (const std::length_error&) {
        // The standard containers throw this for sizes beyond their limit, which is reported like
        // exhausted memory.
        outOfMemory(split.name.c_str());
    }
}

// Zero for both lengths means that the name ends at its terminator and that texts come as pointers
// rather than as fixed fields.
void addProp(const char* name, int rows, int cols, int propClass, const double* values, PropText text) {
    newProp(nullptr, name, &rows, &cols, &propClass, values, text, 0, 0);
}

void addPropRec(const char* name, int rows, int cols, int propClass, const double* values, PropText text,
                MmPropList* list) {
    newProp(list, name, &rows, &cols, &propClass, values, text, 0, 0);
}

void addPropToList(MmPropList* list, const char* name, int rows, int cols, int propClass,
                   const double* values, PropText text) {
    newProp(list, name, &rows, &cols, &propClass, values, text, 0, 0);
}

// For callers that pass everything by address, with a name length and a field width in place of
// terminators.
void addPropRef(const char* name, const int* rows, const int* cols, const int* propClass,
                const double* values, PropText text, int nameLength, int fieldWidth) {
    newProp(nullptr, name, rows, cols, propClass, values, text, nameLength, fieldWidth);
}

// Stores modes in the global list, one row each, with the frequency first and the vector after it.
// Null arrays are filled with zeros, and missing labels with the missing text.
void addPropValues(const char* name, const int* modeCount, const int* valuesPerMode, const double* vectors,
                   const double* frequencies, const char* labels, int nameLength, int labelWidth) {
    ++t_propAddCount;
    const int modes = modeCount ? std::max(*modeCount, 0) : 0;
    const int perMode = valuesPerMode ? std::max(*valuesPerMode, 0) : 0;
    const SplitName split = splitName(name, nameLength, false);
    try {
        // The extra column holds the frequency: 2 modes of 9 values make 10 columns and 20 stored
        // numbers.
        auto rec = blankRecord(split.name, PROP_VIB_MODES, modes, perMode + 1);
        rec->values.reserve(cellCount(modes, perMode + 1));
        rec->strings.reserve(static_cast<size_t>(modes));
        for (int i = 0; i < modes; ++i) {
            rec->values.push_back(frequencies ? frequencies[i] : 0.0);
            for (int j = 0; j < perMode; ++j) {
                // The caller's vectors follow each other without frequencies, so this index uses
                // perMode, not perMode + 1.
                const size_t k =
                    static_cast<size_t>(i) * static_cast<size_t>(perMode) + static_cast<size_t>(j);
                rec->values.push_back(vectors ? vectors[k] : 0.0);
            }
            if (labels && labelWidth >= 1) {
                rec->strings.push_back(copyText(labels + static_cast<size_t>(i) * labelWidth, labelWidth));
            } else {
                rec->strings.emplace_back(kMissingText);
            }
        }
        replaceAllAtEnd(g_globalPropList, std::move(rec));
    } catch (const std::bad_alloc&) {
        outOfMemory(split.name.c_str());
    }
}

// Keeps the entries of an n x n matrix above the threshold as a sparse pair table. The pairs are
// gathered first, as their number is not known beforehand.
void savePropPairs(const char* name, const double* matrix, const int* n, const double* threshold,
                   const int* format, int nameLength) {
    ++t_propAddCount;
    if (!format || *format != 1) {
        printMsg("ERROR: call to save pairs with unknown format\n");
        return;
    }
    const int atoms = n ? *n : 0;
    // Fewer than two atoms form no pair; an existing record of that name stays.
    if (!matrix || atoms < 2) return;
    const double limit = threshold ? *threshold : 0.0;
    const SplitName split = splitName(name, nameLength, false);
    try {
        // Three columns: the two atom numbers, which are held in the index arrays, and one value.
        // The row count is set once the pairs are known.
        auto rec = blankRecord(split.name, PROP_PAIR_REALS, 0, 3);
        rec->flags = PROP_FLAG_PAIR;
        rec->pairAtomCount = atoms;
        rec->pairRowStart.assign(static_cast<size_t>(atoms) + 1, 0);
        for (int i = 0; i < atoms - 1; ++i) {
            rec->pairRowStart[static_cast<size_t>(i)] = static_cast<int>(rec->pairColumn.size());
            // Only the part above the diagonal is read, which stores each pair once and in
            // ascending column order; pairTableCell depends on both.
            for (int j = i + 1; j < atoms; ++j) {
                const double v =
                    matrix[static_cast<size_t>(i) * static_cast<size_t>(atoms) + static_cast<size_t>(j)];
                // The comparison is strict, so with a threshold of 0 exact zeros are left out, and
                // so are NaNs.
                if (std::fabs(v) > limit) {
                    rec->values.push_back(v);
                    rec->pairColumn.push_back(j);
                }
            }
        }
        if (rec->pairColumn.empty()) return;
        const int total = static_cast<int>(rec->pairColumn.size());
        // The last atom has no higher partner, so its range is empty, and the final entry closes
        // the array. For 3 atoms with pairs 1-2 and 1-3 the row starts are 0, 2, 2, 2.
        rec->pairRowStart[static_cast<size_t>(atoms - 1)] = total;
        rec->pairRowStart[static_cast<size_t>(atoms)] = total;
        rec->rows = total;
        replaceAllAtEnd(g_globalPropList, std::move(rec));
    } catch (const std::bad_alloc&) {
        outOfMemory(split.name.c_str());
    }
}

// Adds one row of n numbers to a table, creating it when missing. Returns 1 for an empty row or
// when the existing record has another class or width, which then stays as it was.
int setPropVector(const char* name, int n, const double* row, MmPropList* list) {
    if (n < 1 || !row) return 1;
    MmPropList& target = targetList(list);
    const SplitName split = splitName(name, 0, true);
    auto it = findIn(target, split.name.c_str());
    if (it == target.props.end()) {
        addPropRec(name, 1, n, PROP_REALS, row, nullptr, &target);
        return 0;
    }
    // Counted here because this branch does not pass through newProp, which counts the other one.
    ++t_propAddCount;
    MmProp& p = **it;
    if (p.propClass != PROP_REALS || p.cols != n) return 1;
    try {
        // Appending in place gives the same record and position a replacement would.
        p.values.resize(cellCount(p.rows, p.cols));
        // The row must not point into this record's own values: growing the vector may move them.
        p.values.insert(p.values.end(), row, row + n);
        // Raised after the insert, so a failed allocation does not announce a row that is not
        // there.
        ++p.rows;
    } catch (const std::bad_alloc&) {
        outOfMemory(split.name.c_str());
        return 1;
    }
    return 0;
}

// Unlike setPropVector, this replaces a record of another shape instead of refusing it.
void appendPropReal(const char* name, double value, MmPropList* list) {
    MmPropList& target = targetList(list);
    const SplitName split = splitName(name, 0, true);
    auto it = findIn(target, split.name.c_str());
    if (it != target.props.end()) {
        MmProp& p = **it;
        if (p.propClass == PROP_REALS && p.cols == 1) {
            ++t_propAddCount;
            try {
                // Brings the storage to exactly one number per row, so the new value lands behind
                // the last row: with 3 rows it goes to index 3 and the count becomes 4.
                p.values.resize(static_cast<size_t>(std::max(p.rows, 0)));
                p.values.push_back(value);
                p.rows = static_cast<int>(p.values.size());
            } catch (const std::bad_alloc&) {
                outOfMemory(split.name.c_str());
            }
            return;
        }
    }
    // Missing, or not a vector: a one-element vector takes its place.
    addPropRec(name, 1, 1, PROP_REALS, &value, nullptr, &target);
}

// The record stays owned by the list, and the pointer holds until the record is replaced or
// removed.
const MmProp* findProp(const MmPropList* list, const char* name) {
    return findConst(readList(list), name);
}

// A missing property and one with no rows both return 0; the class written to propClass is 0 for a
// missing one.
int getPropInfo(const char* name, int* isText, int* cols, int* propClass, const MmPropList* list) {
    const MmProp* p = findProp(list, name);
    if (isText) *isText = p && isTextClass(p->propClass) ? 1 : 0;
    if (cols) *cols = p ? p->cols : 0;
    if (propClass) *propClass = p ? p->propClass : 0;
    return p ? p->rows : 0;
}

const void* getPropValuesEx(const char* name, int* isText, int row, int col, int mode,
                            const MmPropList* list) {
    int textFlag = 0;
    // Gives the code below a flag to write to when the caller does not want one.
    if (!isText) isText = &textFlag;
    *isText = 0;
    const MmProp* p = findProp(list, name);
    if (!p) {
        // Answered from the thread's atom count when no record of that name exists; a stored
        // record takes precedence. The match here is case-sensitive.
        if (name && std::strcmp(name, "ORIGINAL_ATOM_COUNT") == 0 && t_propAtomCount > 0) {
            t_result = t_propAtomCount;
            return &t_result;
        }
        return nullptr;
    }
    switch (p->propClass) {
        case PROP_REAL:
            // A single real ignores row and col, so an index of 0 works too.
            return &p->realValue;
        case PROP_VALUE_TEXT:
        case PROP_TEXT:
            if (row != 1 || col != 1) return nullptr;
            *isText = 1;
            return p->text.c_str();
        case PROP_PAIR_REALS:
        case PROP_PAIR_TEXTS:
            return pairTableCell(*p, isText, row, col, mode);
        case PROP_TAGGED_REALS:
            // Mode 1 asks for the row's tag instead of its number; col must be within the table
            // but does not affect the answer.
            if (mode == 1) {
                if (row < 1 || row > p->rows || col < 1 || col > p->cols) return nullptr;
                if (row > static_cast<int>(p->strings.size())) return nullptr;
                *isText = 1;
                return p->strings[static_cast<size_t>(row - 1)].c_str();
            }
            break;
        case PROP_ATOM_REALS:
        case PROP_REALS:
        case PROP_ATOM_TEXTS:
        case PROP_TEXTS:
        case PROP_TAGGED_TEXTS:
        case PROP_BLOCK:
        case PROP_VIB_MODES:
            break;
        default:
            return nullptr;
    }
    long long element;
    // Elements lie row by row, counted from 1 outside: row 2, column 3 of a 4-column table is
    // element 6.
    if (row >= 1 && col >= 1 && row <= p->rows && col <= p->cols) {
        element = static_cast<long long>(row - 1) * p->cols + (col - 1);
    } else if (p->cols == 1 && p->rows > 1 && row == 1 && col >= 1 && col <= p->rows) {
        // A single column may also be addressed as if it were a row: with 5 rows, (1, 4) gives
        // element 3.
        element = col - 1;
    } else if (p->rows == 1 && p->cols >= 2 && col == 1 && row >= 1 && row <= p->cols) {
        // The reverse case, a single row addressed as a column: with 5 columns, (4, 1) gives
        // element 3.
        element = row - 1;
    } else {
        return nullptr;
    }
    if (isTextClass(p->propClass)) {
        if (element >= static_cast<long long>(p->strings.size())) return nullptr;
        *isText = 1;
        return p->strings[static_cast<size_t>(element)].c_str();
    }
    if (element >= static_cast<long long>(p->values.size())) return nullptr;
    return &p->values[static_cast<size_t>(element)];
}

const void* getPropValues(const char* name, int* isText, int row, int col, int mode, const MmPropList* list) {
    return getPropValuesEx(name, isText, row, col, mode, list);
}

double getPropRealEx(const char* name, int row, int col, int mode, const MmPropList* list) {
    int isText = 0;
    const void* v = getPropValuesEx(name, &isText, row, col, mode, list);
    // Missing elements and texts both give 0.0, so a stored zero cannot be told apart from them;
    // use getPropValuesEx where that matters.
    return v && !isText ? *static_cast<const double*>(v) : 0.0;
}

double getPropReal(const char* name, int row, int col, int mode, const MmPropList* list) {
    return getPropRealEx(name, row, col, mode, list);
}

namespace {

// A name given with a length: up to that length or the first blank, at most 511 characters.
std::string refName(const char* name, int nameLength) {
    if (!name) return std::string();
    int limit = kPropRefNameMax;
    if (nameLength >= 1) limit = std::min(limit, nameLength);
    int n = 0;
    while (n < limit && name[n] && name[n] != ' ') ++n;
    return std::string(name, static_cast<size_t>(n));
}

// An index that was not given becomes 0, which the range checks of tables reject.
int valueOr0(const int* p) {
    return p ? *p : 0;
}

}  // namespace

double getPropRealRef(const char* name, const int* row, const int* col, const int* mode, int nameLength) {
    return getPropRealEx(refName(name, nameLength).c_str(), valueOr0(row), valueOr0(col), valueOr0(mode),
                         nullptr);
}

void getPropTextRef(const char* name, const int* row, const int* col, const int* mode, char* out,
                    int* outLength, int nameLength, int capacity) {
    int length = 0;
    int isText = 0;
    const void* v = getPropValuesEx(refName(name, nameLength).c_str(), &isText, valueOr0(row), valueOr0(col),
                                    valueOr0(mode), nullptr);
    if (v && out && capacity > 0) {
        char formatted[512];
        const char* src = static_cast<const char*>(v);
        size_t n;
        if (isText) {
            // Looks no further than the room in the caller's buffer.
            n = strnlen(src, static_cast<size_t>(capacity));
        } else {
            // The largest double needs 317 characters in this format, sign included, so the buffer
            // holds it whole.
            const int w = std::snprintf(formatted, sizeof formatted, "%f", *static_cast<const double*>(v));
            src = formatted;
            n = std::min(static_cast<size_t>(std::max(w, 0)),
                         std::min(sizeof formatted - 1, static_cast<size_t>(capacity)));
        }
        std::memcpy(out, src, n);
        // A result that fills the buffer gets no terminator: 12.5 with capacity 5 gives "12.50"
        // and length 5, so callers must use the length. When nothing is found the buffer is left
        // untouched and the length is 0.
        if (n < static_cast<size_t>(capacity)) out[n] = '\0';
        length = static_cast<int>(n);
    }
    if (outLength) *outLength = length;
}

// Searches column 1 of a text table for the key and returns column c + 1 of the first matching
// row, so c = 0 gives the key itself. Returns 1 when found and 0 otherwise.
int findPropRowByKey(const char* name, const char* key, int c, double* realOut, char* textOut, int textSize,
                     const MmPropList* list) {
    const MmProp* p = findProp(list, name);
    if (!p || !key) return 0;
    if (p->propClass != PROP_ATOM_TEXTS && p->propClass != PROP_TEXTS && p->propClass != PROP_TAGGED_TEXTS) {
        return 0;
    }
    for (int row = 1; row <= p->rows; ++row) {
        int isText = 0;
        const void* first = getPropValuesEx(name, &isText, row, 1, 1, list);
        if (!first || !isText) return 0;
        // Keys must match exactly, case included, unlike property names.
        if (std::strcmp(static_cast<const char*>(first), key) != 0) continue;
        const void* found = getPropValuesEx(name, &isText, row, c + 1, 1, list);
        if (!found || !isText) return 0;
        const char* text = static_cast<const char*>(found);
        if (textOut && textSize > 0) {
            const size_t n = strnlen(text, static_cast<size_t>(textSize) - 1);
            std::memcpy(textOut, text, n);
            textOut[n] = '\0';
        }
        // A text that does not start with a number gives 0 here.
        if (realOut) *realOut = std::strtod(text, nullptr);
        return 1;
    }
    return 0;
}

// An empty list falls back to the global one, as in reading, so the deletion may act there.
// Returns 0 when a record was removed and 1 when none matched.
int deleteProp(const char* name, MmPropList* list) {
    MmPropList& l = list && !list->empty() ? *list : g_globalPropList;
    if (!name) return 1;
    auto it = findIn(l, name);
    if (it == l.props.end()) return 1;
    l.props.erase(it);
    return 0;
}

void freeProp(const MmProp* record, MmPropList* list) {
    MmPropList& l = targetList(list);
    // The pointer is compared and not followed, so a null or one that belongs to another list
    // removes nothing.
    auto it = std::find_if(l.props.begin(), l.props.end(),
                           [record](const std::unique_ptr<MmProp>& p) { return p.get() == record; });
    if (it != l.props.end()) l.props.erase(it);
}

// Destroys all records of the list, and of the global one when the list is null; the add count is
// unchanged.
void freePropList(MmPropList* list) {
    targetList(list).props.clear();
}

void keepStaticProps(MmPropList* list) {
    auto& props = targetList(list).props;
    // The records that remain keep their order.
    props.erase(
        std::remove_if(props.begin(), props.end(),
                       [](const std::unique_ptr<MmProp>& p) { return !(p->flags & PROP_FLAG_STATIC); }),
        props.end());
}

int propAtomCount() {
    return t_propAtomCount;
}

void setPropAtomCount(int count) {
    t_propAtomCount = count;
}

int propAddCount() {
    return t_propAddCount;
}

// Clears the global list for the whole process, but the two counters for the calling thread alone;
// other threads keep theirs.
void resetPropState() {
    g_globalPropList.props.clear();
    t_propAtomCount = -1;
    t_propAddCount = 0;
}
