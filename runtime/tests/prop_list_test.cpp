// Property lists: suffix words and classes, add and replace, element addressing, pairs, modes, release.
#include "runtime/prop_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

// Checks how records get into a property list and how their elements are found again, mostly by
// adding a few and comparing the stored fields or the text that cell() makes of one element.
// Getters given a null or empty list turn to the global list, so tests that need their own list
// fill it first. The global list, atom count and add count outlive a test, so the fixture resets
// them before and after. Pointers from findProp refer to records in the list and end with them
// when a record is replaced or released.
class PropListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Several tests index the global list from 0 or expect a given size, so it has to start
        // empty.
        resetPropState();
        setPropArcTitle(nullptr);
        capturedOutput().clear();
    }
    void TearDown() override {
        resetPropState();
        setPropArcTitle(nullptr);
    }

    zq::test::MessageCapture messages_;
};

// Gives the stored spelling in list order, so one comparison shows the order, the replacements and
// the case of the names.
std::vector<std::string> names(const MmPropList& list) {
    std::vector<std::string> out;
    for (const auto& p : list.props) out.push_back(p->name);
    return out;
}

// The element at (row, col, mode) as text ("-" when not found), reals printed with %g.
std::string cell(const char* name, int row, int col, int mode, const MmPropList* list = nullptr) {
    // Starts at -1, which would count as text below, so a getter that forgets to set it for a real
    // doesn't pass unnoticed.
    int isText = -1;
    const void* v = getPropValues(name, &isText, row, col, mode, list);
    if (!v) return "-";
    // The prefix separates a text from a real that prints the same: the text 12 gives "t:12" and
    // the number 12 gives "12".
    if (isText) return std::string("t:") + static_cast<const char*>(v);
    char buf[64];
    // Six significant digits are enough for the values used here and keep the expected strings
    // short.
    snprintf(buf, sizeof buf, "%g", *static_cast<const double*>(v));
    return buf;
}

TEST_F(PropListTest, SuffixWordsSetClassFlagsAndLabel) {
    struct Case {
        const char* name;
        int givenClass;
        const char* storedName;
        int storedClass;
        int byAtom;
        uint32_t flags;
        const char* label;
    };
    // Enough for 2 x 2 cells; a single-real class takes the first.
    const double v[4] = {1, 2, 3, 4};
    // Words that are not class words are joined by colons into the label. In the W case 10
    // characters, a colon and 12 more would make 23, so the middle word is dropped, but ":AB"
    // still fits and gives 13.
    const Case cases[] = {
        {"DEGENCOUNT:STATIC", PROP_REAL, "DEGENCOUNT", PROP_REAL, 0, PROP_FLAG_STATIC, ""},
        {"Q:BYATOM", PROP_REALS, "Q", PROP_ATOM_REALS, 1, 0, ""},
        {"T:BYATOM", PROP_TEXTS, "T", PROP_ATOM_TEXTS, 1, 0, ""},
        {"B1:BYBOND", PROP_REALS, "B1", PROP_REALS, 0, PROP_FLAG_PAIR, ""},
        {"B2:SPARSE_ATOMPAIR", PROP_REALS, "B2", PROP_REALS, 0, PROP_FLAG_PAIR, ""},
        {"B3:ATOMPAIR:STATIC", PROP_REALS, "B3", PROP_REALS, 0, PROP_FLAG_PAIR | PROP_FLAG_STATIC, ""},
        {"TR:TAGGED", PROP_REALS, "TR", PROP_TAGGED_REALS, 0, 0, ""},
        {"TT:TAGGED", PROP_TEXTS, "TT", PROP_TAGGED_TEXTS, 0, 0, ""},
        {"V:VIB", PROP_REALS, "V", PROP_REALS, 0, PROP_FLAG_VIB, ""},
        {"X:FOO:BAR", PROP_REAL, "X", PROP_REAL, 0, 0, "FOO:BAR"},
        // Class words are compared exactly: a lower-case one is a label.
        {"Y:static", PROP_REAL, "Y", PROP_REAL, 0, 0, "static"},
        // A 23-character word is dropped; one that would push the label past 22 characters too.
        {"Z:ABCDEFGHIJKLMNOPQRSTUVW", PROP_REAL, "Z", PROP_REAL, 0, 0, ""},
        {"W:ABCDEFGHIJ:KLMNOPQRSTUV:AB", PROP_REAL, "W", PROP_REAL, 0, 0, "ABCDEFGHIJ:AB"},
        // The name ends at a blank; trailing white space goes.
        {"E1 ignored:STATIC", PROP_REAL, "E1", PROP_REAL, 0, 0, ""},
        {"E2\t", PROP_REAL, "E2", PROP_REAL, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since a name seen before would replace its record and not add
        // one.
        MmPropList list;
        addPropRec(c.name, 2, 2, c.givenClass, v, nullptr, &list);
        ASSERT_EQ(list.size(), 1u);
        const MmProp& p = *list.props[0];
        EXPECT_EQ(p.name, c.storedName);
        EXPECT_EQ(p.propClass, c.storedClass);
        EXPECT_EQ(p.byAtom, c.byAtom);
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.label, c.label);
    }
}

// Two limits apply to a name: the storage keeps 79 characters, and a given length ends the name
// before any suffix is looked at.
TEST_F(PropListTest, LongNamesAreCutAndNameLengthsBound) {
    const std::string longName(100, 'N');
    const double v = 1;
    addProp(longName.c_str(), 1, 1, PROP_REAL, &v, nullptr);
    EXPECT_EQ(globalPropList().props[0]->name, std::string(79, 'N'));

    const int one = 1;
    const int real = PROP_REAL;
    // The length of 3 stops the name after ABC, so :STATIC is not seen and the flag stays clear.
    // The final 0 is the length that goes with the text, which is null here.
    addPropRef("ABCDEF:STATIC", &one, &one, &real, &v, nullptr, 3, 0);
    EXPECT_EQ(globalPropList().props[1]->name, "ABC");
    EXPECT_EQ(globalPropList().props[1]->flags, 0u);
}

// A record is identified by its bare name without regard to case; a second add with that name
// takes over the place of the first.
TEST_F(PropListTest, ReplaceKeepsPositionAndNewNamesAppend) {
    MmPropList list;
    const double a = 1, b = 2, c = 3;
    addPropRec("E", 1, 1, PROP_REAL, &a, nullptr, &list);
    addPropRec("F", 1, 1, PROP_REAL, &b, nullptr, &list);
    addPropRec("E", 1, 1, PROP_REAL, &c, nullptr, &list);
    // E keeps its place in front of F, although it was added last.
    EXPECT_EQ(names(list), (std::vector<std::string>{"E", "F"}));
    EXPECT_EQ(getPropReal("e", 1, 1, 1, &list), 3);

    // A name with suffix words and the plain name in lower case are the same property.
    addPropToList(&list, "G:STATIC", 1, 1, PROP_REAL, &a, nullptr);
    addPropToList(&list, "g", 1, 1, PROP_REAL, &b, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"E", "F", "g"}));
    // The new record replaces the old one completely: it brings its own spelling and does not
    // inherit the STATIC flag.
    EXPECT_EQ(list.props[2]->flags, 0u);
}

TEST_F(PropListTest, FailedReplacementKeepsTheOldValue) {
    MmPropList list;
    const double v = 7;
    addPropRec("KEEP", 1, 1, PROP_REAL, &v, nullptr, &list);
    // Taken after the first add, so the difference at the end covers the six failed ones alone.
    const int before = propAddCount();
    // Classes that addPropRec doesn't build: pairs, tagged reals and modes have their own ways in,
    // and 0 and 99 are not classes it knows.
    for (int cls :
         std::vector<int>{PROP_PAIR_REALS, PROP_PAIR_TEXTS, PROP_TAGGED_REALS, PROP_VIB_MODES, 0, 99}) {
        // Cleared on each turn, so the comparison sees one message and not the sum of the earlier
        // ones.
        capturedOutput().clear();
        addPropRec("KEEP", 1, 1, cls, &v, nullptr, &list);
        EXPECT_EQ(capturedOutput(), " WARNING: unknown property class " + std::to_string(cls) + "\n");
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(getPropReal("KEEP", 1, 1, 1, &list), 7);
    EXPECT_EQ(propAddCount(), before + 6);  // a failed add still counts
}

TEST_F(PropListTest, StorageByClassAndTextSources) {
    const double reals[6] = {1, 2, 3, 4, 5, 6};
    const char* texts[4] = {"a", "bb", "ccc", "dddd"};
    // Longer than the 255 characters a single text keeps.
    const std::string tooLong(300, 'x');
    MmPropList list;
    // Points at the third value, so reading back 3 shows that the pointer given is used and not
    // the start of the array.
    addPropRec("R1", 1, 1, PROP_REAL, reals + 2, nullptr, &list);
    addPropRec("R2", 3, 1, PROP_ATOM_REALS, reals, nullptr, &list);
    addPropRec("R4", 2, 3, PROP_REALS, reals, nullptr, &list);
    addPropRec("R4Z", 2, 0, PROP_REALS, nullptr, nullptr, &list);  // cols below 1 become 1, zeros
    addPropRec("B20", 1, 3, PROP_BLOCK, reals, nullptr, &list);
    addPropRec("VT", 1, 1, PROP_VALUE_TEXT, nullptr, "value text", &list);
    addPropRec("TX", 1, 1, PROP_TEXT, nullptr, tooLong.c_str(), &list);
    addPropRec("T7", 2, 1, PROP_ATOM_TEXTS, nullptr, texts, &list);
    addPropRec("T8", 2, 2, PROP_TEXTS, nullptr, texts, &list);
    addPropRec("T11", 2, 2, PROP_TAGGED_TEXTS, nullptr, texts, &list);
    addPropRec("NOTEXT", 2, 1, PROP_TEXTS, nullptr, nullptr, &list);
    // A single string serves as the first cell of the table; the second gets the placeholder.
    addPropRec("ONETEXT", 2, 1, PROP_TEXTS, nullptr, "only", &list);

    struct Case {
        const char* name;
        int cls, rows, cols;
        std::vector<double> values;
        std::vector<std::string> strings;
        std::string text;
    };
    // A single real or a single text has a field of its own, so R1, VT and TX leave both vectors
    // empty. Tables fill their vector row by row.
    const Case cases[] = {
        {"R1", PROP_REAL, 1, 1, {}, {}, ""},
        {"R2", PROP_ATOM_REALS, 3, 1, {1, 2, 3}, {}, ""},
        {"R4", PROP_REALS, 2, 3, {1, 2, 3, 4, 5, 6}, {}, ""},
        {"R4Z", PROP_REALS, 2, 1, {0, 0}, {}, ""},
        {"B20", PROP_BLOCK, 1, 3, {1, 2, 3}, {}, ""},
        {"VT", PROP_VALUE_TEXT, 1, 1, {}, {}, "value text"},
        {"TX", PROP_TEXT, 1, 1, {}, {}, std::string(255, 'x')},
        {"T7", PROP_ATOM_TEXTS, 2, 1, {}, {"a", "bb"}, ""},
        {"T8", PROP_TEXTS, 2, 2, {}, {"a", "bb", "ccc", "dddd"}, ""},
        {"T11", PROP_TAGGED_TEXTS, 2, 2, {}, {"a", "bb", "ccc", "dddd"}, ""},
        {"NOTEXT", PROP_TEXTS, 2, 1, {}, {"~error-??", "~error-??"}, ""},
        {"ONETEXT", PROP_TEXTS, 2, 1, {}, {"only", "~error-??"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MmProp* p = findProp(&list, c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->propClass, c.cls);
        EXPECT_EQ(p->rows, c.rows);
        EXPECT_EQ(p->cols, c.cols);
        EXPECT_EQ(p->values, c.values);
        EXPECT_EQ(p->strings, c.strings);
        EXPECT_EQ(p->text, c.text);
    }
    // The value of a PROP_REAL record is kept here and not in values, which the table above
    // expects to be empty.
    EXPECT_EQ(findProp(&list, "R1")->realValue, 3);
}

TEST_F(PropListTest, FixedWidthFieldsFollowTheBlankRule) {
    struct Case {
        const char* buffer;  // two fields of six characters
        int cls;
        int width;
        std::vector<std::string> expected;
    };
    // Each buffer is read as two fields of six. In "C 1 xy" the blank in second place doesn't end
    // the field, but the next one does, so "C 1" remains. In the third buffer the second field
    // ends at the literal's own closing zero.
    const Case cases[] = {
        {"H1    C1 H2 ", PROP_TEXTS, 6, {"H1", "C1"}},  // begins with a non-blank: cut at a blank
        {" C1 H2C 1 xy",
         PROP_TEXTS,
         6,
         {" C1 H2", "C 1"}},  // begins with a blank: whole; "C 1" keeps its 2nd blank
        {"ab\0defghijk", PROP_TEXTS, 6, {"ab", "ghijk"}},     // a terminator ends a field
        {"H1    C1 H2 ", PROP_TEXTS_FIXED, 0, {"H1", "C1"}},  // 78: fields as wide as the given cols
        {"O1    N2    ", PROP_ATOM_TEXTS_FIXED, 0, {"O1", "N2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        MmPropList list;
        const int rows = 2;
        // The width comes either from the separate argument, with one column, or, for the fixed
        // classes, from cols itself.
        const int cols = c.width > 0 ? 1 : 6;
        newProp(&list, "F", &rows, &cols, &c.cls, nullptr, PropText(c.buffer), 0, c.width);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.props[0]->strings, c.expected);
        // However the width was given, the result has one column per row and the plain text class,
        // so later code doesn't see the fixed ones.
        EXPECT_EQ(list.props[0]->cols, 1);
        EXPECT_EQ(list.props[0]->propClass, c.cls == PROP_ATOM_TEXTS_FIXED ? PROP_ATOM_TEXTS : PROP_TEXTS);
    }
}

TEST_F(PropListTest, ElementAddressing) {
    const double row3[3] = {10, 20, 30};
    const double m23[6] = {1, 2, 3, 4, 5, 6};
    const char* tags[2] = {"t1", "t2"};
    MmPropList list;
    // ROW and COL hold the same three numbers in different shapes; both can be asked for element k
    // as (k, 1) or (1, k).
    addPropRec("ROW", 1, 3, PROP_REALS, row3, nullptr, &list);
    addPropRec("COL", 3, 1, PROP_REALS, row3, nullptr, &list);
    addPropRec("MAT", 2, 3, PROP_REALS, m23, nullptr, &list);
    addPropRec("ONE", 1, 1, PROP_REAL, row3, nullptr, &list);
    addPropRec("TXT", 1, 1, PROP_TEXT, nullptr, "hello", &list);
    addPropRec("TT", 2, 1, PROP_TEXTS, nullptr, tags, &list);
    // A tagged table as the archive reader makes it.
    auto tagged = std::make_unique<MmProp>();
    tagged->name = "TAG";
    tagged->propClass = PROP_TAGGED_REALS;
    tagged->rows = 2;
    tagged->cols = 2;
    // Row by row, with one tag per row in strings: the number at (2, 2) is values[3] = 4.5.
    tagged->values = {1.5, 2.5, 3.5, 4.5};
    tagged->strings = {"first", "second"};
    list.props.push_back(std::move(tagged));

    struct Case {
        const char* name;
        int row, col, mode;
        const char* expected;
    };
    // For the tagged table mode 1 gives the row's tag for any valid column, and mode 2 gives the
    // number. A real matrix has no such shortcut as a vector has, so MAT refuses row 3 of 2.
    const Case cases[] = {
        {"ROW", 1, 2, 1, "20"},       {"ROW", 2, 1, 1, "20"},  // one row answers (k, 1) as well
        {"ROW", 3, 1, 1, "30"},       {"ROW", 4, 1, 1, "-"},
        {"ROW", 0, 1, 1, "-"},        {"COL", 1, 3, 1, "30"},
        {"COL", 3, 1, 1, "30"},       {"COL", 1, 4, 1, "-"},
        {"MAT", 2, 3, 1, "6"},        {"MAT", 3, 1, 1, "-"},
        {"MAT", 1, 4, 1, "-"},        {"MAT", 0, 1, 1, "-"},
        {"MAT", 1, -1, 1, "-"},       {"ONE", 7, -3, 0, "10"},  // a single real answers every address
        {"TXT", 1, 1, 1, "t:hello"},  {"TXT", 2, 1, 1, "-"},
        {"TXT", 0, 1, 1, "-"},        {"TT", 2, 1, 1, "t:t2"},
        {"TT", 1, 2, 1, "t:t2"},      {"TAG", 2, 1, 1, "t:second"},
        {"TAG", 2, 2, 1, "t:second"}, {"TAG", 2, 3, 1, "-"},
        {"TAG", 2, 2, 2, "4.5"},      {"TAG", 3, 1, 1, "-"},
        {"tag", 1, 1, 2, "1.5"},  // names compared without regard to case
        {"NONE", 1, 1, 1, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.row) + "," + std::to_string(c.col));
        EXPECT_EQ(cell(c.name, c.row, c.col, c.mode, &list), c.expected);
    }
    EXPECT_EQ(getPropReal("TXT", 1, 1, 1, &list), 0);  // a text reads as 0
    int isText = -1, cols = -1, cls = -1;
    // Returns the number of rows. A missing name gives 0, so a caller that must tell a missing
    // entry from an empty one needs findProp.
    EXPECT_EQ(getPropInfo("TT", &isText, &cols, &cls, &list), 2);
    EXPECT_EQ(isText, 1);
    EXPECT_EQ(cls, PROP_TEXTS);
    EXPECT_EQ(getPropInfo("NONE", &isText, &cols, &cls, &list), 0);
}

TEST_F(PropListTest, EmptyOrMissingListReadsTheGlobalOne) {
    const double g = 5, own = 6;
    addProp("G", 1, 1, PROP_REAL, &g, nullptr);
    // One list stays empty and one gets a record, since the two behave differently on a miss.
    MmPropList empty, mine;
    addPropRec("M", 1, 1, PROP_REAL, &own, nullptr, &mine);
    EXPECT_EQ(getPropReal("G", 1, 1, 1, nullptr), 5);
    EXPECT_EQ(getPropReal("G", 1, 1, 1, &empty), 5);
    // A list with records is searched alone: a name it lacks reads as 0 and is not looked up in
    // the global list.
    EXPECT_EQ(getPropReal("G", 1, 1, 1, &mine), 0);
    EXPECT_EQ(getPropReal("M", 1, 1, 1, &mine), 6);
    EXPECT_EQ(getGlobalPropList(), &globalPropList());
    freePropList(nullptr);
    // The pointer getter gives null for an empty global list, not the address of an empty one.
    EXPECT_EQ(getGlobalPropList(), nullptr);
}

TEST_F(PropListTest, OriginalAtomCountFallback) {
    EXPECT_EQ(cell("ORIGINAL_ATOM_COUNT", 1, 1, 1), "-");  // count not known
    // Makes the name answer without any record being stored.
    setPropAtomCount(12);
    EXPECT_EQ(cell("ORIGINAL_ATOM_COUNT", 1, 1, 1), "12");
    EXPECT_EQ(cell("original_atom_count", 1, 1, 1), "-");  // the fallback name is exact
    const double v = 3;
    addProp("ORIGINAL_ATOM_COUNT", 1, 1, PROP_REAL, &v, nullptr);
    // A stored record of that name goes before the atom count.
    EXPECT_EQ(cell("ORIGINAL_ATOM_COUNT", 1, 1, 1), "3");
}

TEST_F(PropListTest, SavePropPairsAndPairAddressing) {
    // 4 atoms; pairs above 0.5: (1,2)=0.9, (1,4)=-0.8, (3,4)=1.2.
    const double m[16] = {0,    0.9, 0.1, -0.8,  //
                          0.9,  0,   0.5, 0,     //
                          0.1,  0.5, 0,   1.2,   //
                          -0.8, 0,   1.2, 0};
    // The function takes its numbers by address, so they need named variables.
    const int n = 4, one = 1;
    const double threshold = 0.5;
    // The threshold applies to the size of the value without its sign, so -0.8 passes, and it must
    // be exceeded, so the 0.5 between atoms 2 and 3 does not. Each pair is stored once although
    // the matrix holds it twice.
    savePropPairs("BO", m, &n, &threshold, &one, 0);
    const MmProp* p = findProp(nullptr, "BO");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->propClass, PROP_PAIR_REALS);
    EXPECT_EQ(p->flags, PROP_FLAG_PAIR);
    EXPECT_EQ(p->rows, 3);
    EXPECT_EQ(p->cols, 3);
    EXPECT_EQ(p->pairAtomCount, 4);
    // Atom 1 has two pairs, atom 3 has one, and atoms 2 and 4 begin none: {0,2,2,3,3}. The second
    // atoms are kept 0-based, so {1,3,3} means atoms 2, 4 and 4.
    EXPECT_EQ(p->pairRowStart, (std::vector<int>{0, 2, 2, 3, 3}));
    EXPECT_EQ(p->pairColumn, (std::vector<int>{1, 3, 3}));

    struct Case {
        int row, col, mode;
        const char* expected;
    };
    // In modes 1 and up, row and col are two atoms in either order and the mode picks the value.
    // In mode 0, row is the number of the pair and the columns are first atom, second atom and
    // value, so (2, 3) gives -0.8 for the pair (1,4).
    const Case cases[] = {
        {1, 2, 1, "0.9"}, {2, 1, 1, "0.9"}, {4, 1, 1, "-0.8"}, {3, 4, 1, "1.2"},
        {2, 3, 1, "-"},  // below the threshold
        {2, 2, 1, "-"},  // an atom with itself
        {1, 5, 1, "-"},  // beyond the atom count
        {1, 2, 2, "-"},  // one value per pair
        {2, 1, 0, "1"},   {2, 2, 0, "4"},   {2, 3, 0, "-0.8"}, {3, 1, 0, "3"},
        {3, 2, 0, "4"},   {4, 1, 0, "-"},   {1, 4, 0, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + " m" + std::to_string(c.mode));
        EXPECT_EQ(cell("BO", c.row, c.col, c.mode), c.expected);
    }

    // Nothing passes: nothing stored, the old table stays. Format 2: the error and nothing stored.
    const double high = 5;
    savePropPairs("BO", m, &n, &high, &one, 0);
    // Compares the address, which shows that the record itself was left alone and not rebuilt with
    // equal contents.
    EXPECT_EQ(findProp(nullptr, "BO"), p);
    const int two = 2;
    savePropPairs("BO2", m, &n, &threshold, &two, 0);
    EXPECT_EQ(capturedOutput(), "ERROR: call to save pairs with unknown format\n");
    EXPECT_EQ(findProp(nullptr, "BO2"), nullptr);

    // Every record of the name goes and the new one is appended; a colon is part of the name here.
    auto twin = std::make_unique<MmProp>();
    // Differs in case from the stored BO, so both match the name that is saved next.
    twin->name = "bo";
    globalPropList().props.push_back(std::move(twin));
    // Stands after both BO records, so the order can show whether the new table was appended or
    // put in the old place.
    addProp("LAST", 1, 1, PROP_REAL, &high, nullptr);
    // The blank ends the name. Both old records are released here, so p must not be used from this
    // point on.
    savePropPairs("BO trailing", m, &n, &threshold, &one, 0);
    EXPECT_EQ(names(globalPropList()), (std::vector<std::string>{"LAST", "BO"}));
    // The length 8 cuts the name after "P:STATIC".
    savePropPairs("P:STATICXX", m, &n, &threshold, &one, 8);
    EXPECT_EQ(names(globalPropList()), (std::vector<std::string>{"LAST", "BO", "P:STATIC"}));
    EXPECT_EQ(globalPropList().props[2]->flags, PROP_FLAG_PAIR);
}

TEST_F(PropListTest, VibrationModes) {
    const int modes = 2, perMode = 3;
    const double vectors[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const double freqs[2] = {100.5, 200.25};
    // The labels are fields of six characters: "A1 xx " is cut at its blank to A1, and "B2    "
    // gives B2.
    addPropValues("VIBFREQ", &modes, &perMode, vectors, freqs, "A1 xx B2    ", 0, 6);
    const MmProp* p = findProp(nullptr, "VIBFREQ");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->propClass, PROP_VIB_MODES);
    EXPECT_EQ(p->rows, 2);
    EXPECT_EQ(p->cols, 4);
    // Each row starts with the frequency, followed by the components of that mode, which makes 1 +
    // 3 = 4 columns.
    EXPECT_EQ(p->values, (std::vector<double>{100.5, 0.1, 0.2, 0.3, 200.25, 0.4, 0.5, 0.6}));
    EXPECT_EQ(p->strings, (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(cell("VIBFREQ", 2, 1, 1), "200.25");

    // Without labels each mode gets the placeholder. The name exists already, so the record is
    // replaced and the list stays at one.
    addPropValues("VIBFREQ", &modes, &perMode, vectors, freqs, nullptr, 0, 0);
    ASSERT_EQ(globalPropList().size(), 1u);
    EXPECT_EQ(globalPropList().props[0]->strings, (std::vector<std::string>{"~error-??", "~error-??"}));
}

TEST_F(PropListTest, RowAppend) {
    MmPropList list;
    const double r1[3] = {1, 2, 3}, r2[3] = {4, 5, 6};
    // The first call makes a table of 1 x 3 in the given list even though that list is empty;
    // unlike the getters, it doesn't turn to the global one.
    EXPECT_EQ(setPropVector("PHARM_MATCH_COORDS", 3, r1, &list), 0);
    EXPECT_EQ(setPropVector("PHARM_MATCH_COORDS", 3, r2, &list), 0);
    const MmProp* p = findProp(&list, "PHARM_MATCH_COORDS");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rows, 2);
    EXPECT_EQ(p->values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // A refused row returns 1 and leaves the table as it was, so p is still valid for the checks
    // after it.
    EXPECT_EQ(setPropVector("PHARM_MATCH_COORDS", 2, r1, &list), 1);  // another row length
    EXPECT_EQ(p->rows, 2);
    EXPECT_EQ(p->values.size(), 6u);
    addPropRec("TXT", 1, 1, PROP_TEXT, nullptr, "x", &list);
    EXPECT_EQ(setPropVector("TXT", 1, r1, &list), 1);  // another class
    EXPECT_TRUE(globalPropList().empty());
}

TEST_F(PropListTest, AppendRealWritesToTheGivenList) {
    MmPropList list;
    // The list is empty at this first call, which is the moment when a value could end up in the
    // global list by mistake.
    appendPropReal("E", 1.0, &list);
    appendPropReal("E", 2.0, &list);
    EXPECT_TRUE(globalPropList().empty());
    const MmProp* p = findProp(&list, "E");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->values, (std::vector<double>{1, 2}));
    EXPECT_EQ(p->rows, 2);

    // Not a vector: a one-element vector takes its place.
    addPropRec("T", 1, 1, PROP_TEXT, nullptr, "x", &list);
    appendPropReal("T", 4.0, &list);
    EXPECT_EQ(findProp(&list, "T")->values, std::vector<double>{4});
    // The vector that replaced the text kept its place after E.
    EXPECT_EQ(names(list), (std::vector<std::string>{"E", "T"}));

    appendPropReal("G", 9.0, nullptr);
    EXPECT_EQ(getPropReal("G", 1, 1, 1, nullptr), 9);
}

// These getters take a name together with its length. With a length of 0 the name ends at a blank;
// otherwise it ends after that many characters, so ENERGYXYZ with 6 finds ENERGY.
TEST_F(PropListTest, RefGettersTakeNamesWithLengths) {
    const double v = 2.5;
    addProp("ENERGY", 1, 1, PROP_REAL, &v, nullptr);
    addProp("LABEL", 1, 1, PROP_TEXT, nullptr, "abcdef");
    const int one = 1;
    EXPECT_EQ(getPropRealRef("ENERGY   ", &one, &one, &one, 0), 2.5);
    EXPECT_EQ(getPropRealRef("ENERGYXYZ", &one, &one, &one, 6), 2.5);

    // Just big enough for the eight characters of "2.500000". There is no room for a closing zero,
    // so the text is built from the buffer and its length.
    char out[8];
    int length = -1;
    getPropTextRef("ENERGY", &one, &one, &one, out, &length, 6, sizeof out);
    EXPECT_EQ(std::string(out, length), "2.500000");  // "%f"
    getPropTextRef("ENERGY", &one, &one, &one, out, &length, 0, 4);
    EXPECT_EQ(std::string(out, length), "2.50");  // cut at the capacity
    getPropTextRef("LABEL extra", &one, &one, &one, out, &length, 0, 4);
    EXPECT_EQ(std::string(out, length), "abcd");
    getPropTextRef("MISSING", &one, &one, &one, out, &length, 0, sizeof out);
    // A name that is not found gives an empty text, not an error.
    EXPECT_EQ(length, 0);
}

TEST_F(PropListTest, FindRowByKey) {
    const char* rows[6] = {"HOMO", "-9.5", "x", "LUMO", "1.25", "y"};
    MmPropList list;
    // Two rows of three: the key stands in column 0 and the wanted column is counted from there,
    // so column 1 of LUMO is "1.25".
    addPropRec("ORB", 2, 3, PROP_TEXTS, nullptr, rows, &list);
    double real = 0;
    char text[16] = "";
    EXPECT_EQ(findPropRowByKey("ORB", "LUMO", 1, &real, text, sizeof text, &list), 1);
    // The same cell comes back both as a number and as text.
    EXPECT_EQ(real, 1.25);
    EXPECT_STREQ(text, "1.25");
    EXPECT_EQ(findPropRowByKey("ORB", "lumo", 1, &real, text, sizeof text, &list), 0);  // exact key
    EXPECT_EQ(findPropRowByKey("ORB", "HOMO", 5, &real, text, sizeof text, &list), 0);  // no such column
    // The number may be left out with a null pointer. A size of 2 holds one character and its
    // closing zero.
    EXPECT_EQ(findPropRowByKey("ORB", "HOMO", 2, nullptr, text, 2, &list), 1);
    EXPECT_STREQ(text, "x");
}

TEST_F(PropListTest, Release) {
    MmPropList list;
    const double v = 1;
    for (const char* name : {"A", "S1:STATIC", "B", "S2:STATIC", "C"})
        addPropRec(name, 1, 1, PROP_REAL, &v, nullptr, &list);
    // 0 means that a record was removed. The name matches in either case, and the second try fails
    // because B is gone.
    EXPECT_EQ(deleteProp("b", &list), 0);
    EXPECT_NE(deleteProp("B", &list), 0);
    freeProp(findProp(&list, "C"), &list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "S1", "S2"}));
    // Drops A, the one record left without the STATIC flag, and keeps the order of the others.
    keepStaticProps(&list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"S1", "S2"}));
    // Empties the list but leaves the object usable, which the next part relies on.
    freePropList(&list);
    EXPECT_TRUE(list.empty());

    // deleteProp on an empty list works on the global one.
    addProp("GONE", 1, 1, PROP_REAL, &v, nullptr);
    EXPECT_EQ(deleteProp("GONE", &list), 0);
    EXPECT_TRUE(globalPropList().empty());
}

// Job-slot workers fill their own lists and read their own sections at the same time: the atom count,
// add count and title each thread sees are its own.
TEST_F(PropListTest, ScratchStateIsPerThread) {
    const int kThreads = 4;
    // Sized before the threads start; each thread writes to its own elements, so no lock is
    // needed.
    std::vector<int> seenAtoms(kThreads), seenAdds(kThreads);
    std::vector<std::string> seenTitles(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, because the loop changes it while earlier threads may
        // still be running.
        workers.emplace_back([t, &seenAtoms, &seenAdds, &seenTitles] {
            // A different number of atoms for each thread, 3 to 6, so a count leaking from one to
            // another would show.
            const int atoms = 3 + t;
            std::string text = "title " + std::to_string(t) + "\n\nPROP VALUE Q BYATOM BEGIN\n";
            for (int i = 0; i < atoms; ++i) text += "  1.0\n";
            text += "END\n";
            // The stream reads from the string's own buffer, so the string must stay unchanged
            // until fclose.
            FILE* f = fmemopen(text.data(), text.size(), "r");
            MmPropList list;
            int count = 0;
            readPropArc(f, &list, &count, nullptr);
            fclose(f);
            for (int i = 0; i < 50; ++i) appendPropReal("E", i, &list);
            // The list has no record of this name, so the answer comes from the atom count that
            // this thread's read has set.
            seenAtoms[t] = static_cast<int>(getPropReal("ORIGINAL_ATOM_COUNT", 1, 1, 1, &list));
            // Exactly the 50 appends: the entry that was read from the archive doesn't count as an
            // add.
            seenAdds[t] = propAddCount();
            seenTitles[t] = propArcTitle();
        });
    }
    // All results must be in place before they are compared.
    for (auto& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seenAtoms[t], 3 + t);
        EXPECT_EQ(seenAdds[t], 50);
        EXPECT_EQ(seenTitles[t], "title " + std::to_string(t) + "\n");
    }
    // The main thread neither read nor added anything, so its own state is still as SetUp left it.
    EXPECT_EQ(propAtomCount(), -1);
    EXPECT_EQ(propAddCount(), 0);
}

}  // namespace
