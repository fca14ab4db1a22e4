// Property lists: the named, typed store in which an engine run leaves its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Class codes; the same numbers pass between all callers.
enum PropClass : int {
    PROP_REAL = 1,
    PROP_ATOM_REALS = 2,
    PROP_PAIR_REALS = 3,
    PROP_REALS = 4,
    PROP_VALUE_TEXT = 5,
    PROP_TEXT = 6,
    PROP_ATOM_TEXTS = 7,
    PROP_TEXTS = 8,
    PROP_PAIR_TEXTS = 9,
    PROP_TAGGED_REALS = 10,
    PROP_TAGGED_TEXTS = 11,
    PROP_BLOCK = 20,
    PROP_VIB_MODES = 21,
    // Input only: classes 7 and 8 whose texts come as one flat buffer of fields `cols` wide.
    PROP_ATOM_TEXTS_FIXED = 77,
    PROP_TEXTS_FIXED = 78,
};

enum PropFlags : uint32_t {
    PROP_FLAG_PAIR = 1,
    PROP_FLAG_TAGGED = 2,
    PROP_FLAG_STATIC = 4,
    PROP_FLAG_VIB = 8,
};

enum : int {
    kPropNameMax = 79,     // characters of a property name
    kPropLabelMax = 22,    // characters of a label built from suffix words
    kPropTextMax = 255,    // characters of one stored text (the work buffer holds 256)
    kPropRefNameMax = 511  // characters of a name given with a length
};

// One named property. Storage by class: see PropClass; `values` and `strings` hold rows x cols
// elements row after row, except for the pair tables (one entry per pair and value) and the
// vibration modes (frequency then cols - 1 components per mode; one symmetry label per mode).
struct MmProp {
    std::string name;
    int rows = 0;
    int cols = 0;
    int propClass = 0;
    int pairAtomCount = 0;  // pair tables: atoms indexed by pairRowStart
    double realValue = 0.0;
    std::vector<double> values;
    std::string text;                  // PROP_VALUE_TEXT, PROP_TEXT
    std::vector<std::string> strings;  // text tables, tags of PROP_TAGGED_REALS, mode labels
    std::vector<int> pairRowStart;     // pairAtomCount + 1 entries: first pair of atom i (0-based)
    std::vector<int> pairColumn;       // second atom (0-based) of each pair
    int byAtom = 0;
    uint32_t flags = 0;
    std::string label;
};

// A list owns its records and keeps them in insertion order; a record's address stays valid until
// it is replaced or released.
struct MmPropList {
    std::vector<std::unique_ptr<MmProp>> props;

    bool empty() const { return props.empty(); }
    size_t size() const { return props.size(); }
    const MmProp* head() const { return props.empty() ? nullptr : props.front().get(); }
};

// Where newProp takes its texts: one terminated text (or one flat buffer of fixed-width fields),
// or an array of terminated texts, one per element.
struct PropText {
    const char* text = nullptr;
    const char* const* texts = nullptr;

    PropText() = default;
    PropText(std::nullptr_t) {}
    PropText(const char* t) : text(t) {}
    PropText(const char* const* t) : texts(t) {}
};

// The process-wide default list, used wherever a routine is given no list. Filled and read by the
// main thread; worker threads keep their results in their own lists.
MmPropList& globalPropList();
// The global list, or null while it is empty.
MmPropList* getGlobalPropList();

// Adding and replacing. A list argument of null means the global list. A replacement is built in
// full before it takes the old record's place, so a failed one leaves the old value as it was.
void newProp(MmPropList* list, const char* name, const int* rows, const int* cols, const int* propClass,
             const double* values, PropText text, int nameLength, int fieldWidth);
void addProp(const char* name, int rows, int cols, int propClass, const double* values, PropText text);
void addPropRec(const char* name, int rows, int cols, int propClass, const double* values, PropText text,
                MmPropList* list);
void addPropToList(MmPropList* list, const char* name, int rows, int cols, int propClass,
                   const double* values, PropText text);
void addPropRef(const char* name, const int* rows, const int* cols, const int* propClass,
                const double* values, PropText text, int nameLength, int fieldWidth);
// Vibration modes into the global list: per mode its frequency and valuesPerMode components;
// labels from a flat buffer of labelWidth-wide fields.
void addPropValues(const char* name, const int* modeCount, const int* valuesPerMode, const double* vectors,
                   const double* frequencies, const char* labels, int nameLength, int labelWidth);
// Atom pairs of an n x n matrix whose values exceed the threshold, into the global list (format 1).
void savePropPairs(const char* name, const double* matrix, const int* n, const double* threshold,
                   const int* format, int nameLength);
// Appends one row of n reals to a PROP_REALS matrix; 0, or 1 when refused.
int setPropVector(const char* name, int n, const double* row, MmPropList* list);
// Appends one real to a PROP_REALS vector of the given list (null: the global list).
void appendPropReal(const char* name, double value, MmPropList* list);

// Reading. A list of null, or an empty list, means the global list. Names are compared without
// regard to case. Pointers returned point into the record, or, for computed results, to a per-thread
// value valid until the next getter call in the same thread.
const MmProp* findProp(const MmPropList* list, const char* name);
int getPropInfo(const char* name, int* isText, int* cols, int* propClass, const MmPropList* list);
// A double when *isText is 0, a terminated text when it is 1; null when not found.
const void* getPropValues(const char* name, int* isText, int row, int col, int mode, const MmPropList* list);
const void* getPropValuesEx(const char* name, int* isText, int row, int col, int mode,
                            const MmPropList* list);
double getPropReal(const char* name, int row, int col, int mode, const MmPropList* list);
double getPropRealEx(const char* name, int row, int col, int mode, const MmPropList* list);
// On the global list; the name ends at nameLength (when 1 or more) or its first blank.
double getPropRealRef(const char* name, const int* row, const int* col, const int* mode, int nameLength);
// Characters without a terminator unless there is room for one; *outLength characters were written.
void getPropTextRef(const char* name, const int* row, const int* col, const int* mode, char* out,
                    int* outLength, int nameLength, int capacity);
// Row whose first text equals the key: copies its text in column c + 1 (textOut holds textSize
// characters) and that text read as a real; 1 when found, else 0.
int findPropRowByKey(const char* name, const char* key, int c, double* realOut, char* textOut, int textSize,
                     const MmPropList* list);

// Release.
int deleteProp(const char* name, MmPropList* list);  // 0 when removed
// Records belong to their list: one that is not in the list is left alone.
void freeProp(const MmProp* record, MmPropList* list);
void freePropList(MmPropList* list);
void keepStaticProps(MmPropList* list);

// Suffix words of a name (BYATOM, BYBOND, SPARSE_ATOMPAIR, ATOMPAIR, TAGGED, STATIC, VIB, labels),
// applied to a record whose propClass holds the given class; textKind picks the text classes.
void applyPropSuffix(MmProp& record, const std::string& suffix, bool textKind);

// Per-thread state shared with the archive reader: the atom count it learnt (-1 unknown) and the
// number of adds and replaces made by this thread.
int propAtomCount();
void setPropAtomCount(int count);
int propAddCount();
// Empties the global list and resets this thread's counts (tests, and repeated jobs in one process).
void resetPropState();
