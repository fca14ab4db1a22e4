// Property archive: written line shapes, reading back, the reader's grammar and warnings, PROPARC files.
#include "runtime/prop_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// Builds property records by hand or through addPropRec, turns them into archive text by way of
// temporary files, and compares that text, or the records read back from it, with expected values.
// The writer and reader share state outside the list: the atom count, which an earlier entry or
// read sets and later per-atom, pair, charge and mode entries depend on, and the archive title.
// The fixture clears this state around each test, and a test that reads again within its body
// calls freshReader first. Messages are part of the contract, so many tests compare the captured
// output word for word.
const std::string kData = std::string(ZQ_TEST_DATA) + "/proparc/";

// Given to setRetrySleep by the job-file test, so that a retry on a file returns at once instead
// of holding up the run.
void noSleep(int) {}

// Puts the shared state back both before and after a test, so a test gives the same result alone,
// in another order, or after one that stopped halfway at an ASSERT.
class PropArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetPropState();
        // A null title counts as no title yet. Without this the title of an earlier archive would
        // stay, because the reader keeps the first one it meets.
        setPropArcTitle(nullptr);
        capturedOutput().clear();
    }
    void TearDown() override {
        resetPropState();
        setPropArcTitle(nullptr);
        // ProparcJobFile points the work folder at its own temporary folder; a later test must not
        // inherit that path.
        resetJobSettings();
        // Takes back the noSleep hook that ProparcJobFile installs.
        setRetrySleep(nullptr);
    }
    // A fresh reader state, as at the start of a job.
    static void freshReader() {
        // -1 stands for an unknown atom count. A count left from an earlier read would change how
        // the next archive is read: with 3 left over, a CHELP block of four numbers would keep
        // three of them.
        setPropAtomCount(-1);
        setPropArcTitle(nullptr);
    }

    // A member and not a local, so it lives through SetUp, the test body and TearDown; the tests
    // look at what it collects through capturedOutput().
    zq::test::MessageCapture messages_;
};

// Gives the whole archive, title lines included, as one string. A caller that doesn't want the
// count leaves it null, and the writer then gets a local one.
std::string writeToText(const MmPropList& list, int* count = nullptr) {
    FILE* f = tmpfile();
    int n = 0;
    writePropArc(&list, f, count ? count : &n);
    // The file started empty and the writer leaves the position at the end of its output, so the
    // position is the length. It must be taken before rewind.
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    // A short read empties the text, so a comparison fails plainly and doesn't run on a
    // half-filled buffer.
    if (!text.empty() && fread(&text[0], 1, text.size(), f) != text.size()) text.clear();
    fclose(f);
    return text;
}

// Same steps as writeToText, but for one record and without the title lines, so the expected
// strings can begin at the word PROP.
std::string recordText(const MmProp& p) {
    FILE* f = tmpfile();
    writeprop2file(f, &p);
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    if (!text.empty() && fread(&text[0], 1, text.size(), f) != text.size()) text.clear();
    fclose(f);
    return text;
}

// Returns a stream placed at the start of the text; the caller closes it, which also removes the
// temporary file. The length is passed explicitly, so zero bytes in a garbage archive go in too.
FILE* textFile(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    // After the write the position is at the end, where a reader would find nothing.
    rewind(f);
    return f;
}

// Reads with whatever atom count and title are set at the moment, so call freshReader first where
// those matter. The list is not cleared: new entries join what it holds already.
int readText(const std::string& text, MmPropList* list, int* count = nullptr, const char* stop = nullptr) {
    FILE* f = textFile(text);
    int n = 0;
    const int status = readPropArc(f, list, count ? count : &n, stop);
    fclose(f);
    return status;
}

// Sets the fields directly, because addPropRec turns down classes such as PROP_TAGGED_REALS,
// PROP_VIB_MODES and 99. Nothing here checks that the values number rows times cols, and a
// PROP_REAL record made this way keeps the default realValue of 0.
std::unique_ptr<MmProp> record(const char* name, int cls, int rows, int cols, std::vector<double> values,
                               std::vector<std::string> strings = {}) {
    auto p = std::make_unique<MmProp>();
    p->name = name;
    p->propClass = cls;
    p->rows = rows;
    p->cols = cols;
    p->values = std::move(values);
    p->strings = std::move(strings);
    return p;
}

// A pair table over `atoms` atoms; pairs given as (first, second) 1-based, ascending.
std::unique_ptr<MmProp> pairTable(const char* name, int cls, int atoms,
                                  std::vector<std::pair<int, int>> pairs, int perPair,
                                  std::vector<double> values, std::vector<std::string> texts = {}) {
    // The two atom numbers of a pair count as columns, so one value per pair makes cols 3 and
    // seven values make it 9.
    auto p =
        record(name, cls, static_cast<int>(pairs.size()), perPair + 2, std::move(values), std::move(texts));
    p->flags = PROP_FLAG_PAIR;
    p->pairAtomCount = atoms;
    // One entry more than there are atoms: the pairs of 1-based atom i lie from pairRowStart[i -
    // 1] up to, but not including, pairRowStart[i].
    p->pairRowStart.assign(static_cast<size_t>(atoms) + 1, 0);
    // Counts the pairs of each first atom, one slot further on than its 0-based index, so that the
    // sum below yields starts and not ends. Columns are appended in the given order, which is why
    // the pairs must come in ascending order.
    for (const auto& pr : pairs) {
        ++p->pairRowStart[static_cast<size_t>(pr.first)];
        // The table keeps the second atom 0-based, while the pairs are given 1-based: (1, 5)
        // stores 4.
        p->pairColumn.push_back(pr.second - 1);
    }
    // Turns counts into starts. For five atoms and the pairs (1,2), (1,5), (3,4) the counts
    // {0,2,0,1,0,0} become {0,2,2,3,3,3}, so atom 3 owns entry 2 and atom 2 owns none.
    for (size_t i = 1; i < p->pairRowStart.size(); ++i) p->pairRowStart[i] += p->pairRowStart[i - 1];
    return p;
}

// Works out each value from its index and not by repeated adding, so rounding errors don't pile
// up. A count of 0 gives an empty vector, which the 0 x 2 matrix case uses.
std::vector<double> ramp(int n, double start, double step) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(start + step * i);
    return v;
}

// Every class and every suffix word; per-atom entries come before pair, tagged and mode entries.
void buildEveryClass(MmPropList& list) {
    // Five values for five atoms, picked to reach several number layouts: plain, negative, above
    // 1000, exponent form and many leading zeros.
    const double charges[5] = {0.5, -0.25, 1234.5, 1.0e10, 0.0001};
    const char* atomLabels[5] = {"C1", "H2", "H3", "O4", "H5"};
    // Comes first for a reason: when the archive is read back, these five rows set the atom count.
    // A pair table met before that would be refused with a warning.
    addPropRec("MM_KFORMAL_CHARGE:BYATOM", 5, 1, PROP_REALS, charges, nullptr, &list);
    addPropRec("ATOM_LABELS:BYATOM", 5, 1, PROP_TEXTS, nullptr, atomLabels, &list);
    const double energy = -123.456;
    addPropRec("ENERGY:STATIC", 1, 1, PROP_REAL, &energy, nullptr, &list);
    // STATIC is a class word and becomes a flag, while FOO is not one and stays as the label, so
    // both kinds of suffix have to be written.
    addPropRec("DEGENCOUNT:STATIC:FOO", 1, 1, PROP_REAL, charges, nullptr, &list);
    // The word VIB sets PROP_FLAG_VIB, the one flag that doesn't come back as a flag in the round
    // trip below.
    addPropRec("E_VIB:VIB", 1, 1, PROP_REAL, charges + 4, nullptr, &list);
    addPropRec("MSG", 1, 1, PROP_VALUE_TEXT, nullptr, "hello world", &list);
    addPropRec("METHOD", 1, 1, PROP_TEXT, nullptr, "MMFF94 (aq)", &list);
    // Sixteen values cover the largest user, the 2 x 8 table; the others take as many as they need
    // from the front.
    const std::vector<double> m = ramp(16, -3.0, 0.5);
    addPropRec("PROFILE_COORDS", 5, 3, PROP_REALS, m.data(), nullptr, &list);
    addPropRec("WIDE", 2, 8, PROP_REALS, m.data(), nullptr, &list);
    // The word BYBOND sets the pair flag, but the class stays PROP_REALS and no row starts are
    // built, unlike the pair tables further down.
    addPropRec("BONDS:BYBOND", 2, 2, PROP_REALS, m.data(), nullptr, &list);
    addPropRec("SPARSE:SPARSE_ATOMPAIR", 1, 3, PROP_REALS, m.data(), nullptr, &list);
    // The quotes in the third keyword check that the writer escapes them and that the reader takes
    // the backslashes out again.
    const char* keywords[3] = {"PRUNEMOS=4", "PROPPRINTLEV=2", "say \"hi\""};
    addPropRec("PROP_KEYWORDS", 3, 1, PROP_TEXTS, nullptr, keywords, &list);
    const char* grid[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    addPropRec("GRID", 2, 4, PROP_TEXTS, nullptr, grid, &list);
    addPropRec("TT:TAGGED", 2, 2, PROP_TEXTS, nullptr, grid, &list);
    addPropRec("TT4:TAGGED:STATIC", 1, 4, PROP_TEXTS, nullptr, grid, &list);
    // Two rows of eight numbers with one tag for each row. The blank inside the second tag shows
    // that a tag is read as a quoted text and not as a word.
    list.props.push_back(record("TAGS", PROP_TAGGED_REALS, 2, 8, ramp(16, 0.25, 1.0), {"first", "sec ond"}));
    // Atoms 2, 4 and 5 begin no pair, so the row starts contain empty ranges.
    list.props.push_back(pairTable("BO", PROP_PAIR_REALS, 5, {{1, 2}, {1, 5}, {3, 4}}, 1, {0.95, 1.05, 2.0}));
    list.props.push_back(pairTable("BO2", PROP_PAIR_REALS, 5, {{2, 3}, {4, 5}}, 2, {0.1, 0.2, 0.3, 0.4}));
    list.props.push_back(pairTable("BO7", PROP_PAIR_REALS, 5, {{1, 3}}, 7, ramp(7, 1.0, 1.0)));
    // A pair table of texts: no numbers, one string per pair, yet still three columns.
    list.props.push_back(
        pairTable("BOND_LABELS", PROP_PAIR_TEXTS, 5, {{1, 2}, {2, 4}}, 1, {}, {"single", "dou\"ble"}));
    // The dipole is one row of three whatever the atom count, while the charge blocks after it
    // have one row per atom.
    list.props.push_back(record("DIPOLE", PROP_BLOCK, 1, 3, {0.1, -0.2, 1.5}));
    list.props.push_back(record("CHELP", PROP_BLOCK, 5, 1, {-0.4, 0.1, 0.1, 0.1, 0.1}));
    list.props.push_back(record("NPA", PROP_BLOCK, 5, 1, {-0.5, 0.125, 0.125, 0.125, 0.125}));
    list.props.push_back(record("MULLIKEN", PROP_BLOCK, 5, 1, {-0.3, 0.075, 0.075, 0.075, 0.075}));
    // Two modes of 16 cells: the frequency and then 3 x 5 = 15 components for the five atoms.
    std::vector<double> modes = ramp(32, 0.01, 0.01);
    // Cell 0 and cell 16 begin the two rows, so these assignments put frequencies where the ramp
    // left components.
    modes[0] = 1234.5;
    modes[16] = 3012.25;
    list.props.push_back(record("VIBFREQ", PROP_VIB_MODES, 2, 16, modes, {"A1", "B2"}));
    std::vector<double> amodes = ramp(16, -0.5, 0.05);
    amodes[0] = 99.5;
    list.props.push_back(record("AVIBFREQ", PROP_VIB_MODES, 1, 16, amodes, {"E"}));
}

// The file written for the list above, checked line by line against the format once.
const std::string kEveryClassFile = kData + "every_class.proparc";

// Compares the whole archive with a stored file, so a change to buildEveryClass or to the format
// needs a new stored file as well. SetUp has cleared the title, which makes the title line the
// writer's own.
TEST_F(PropArchiveTest, WriterLineShapes) {
    MmPropList list;
    buildEveryClass(list);
    int count = 0;
    const std::string text = writeToText(list, &count);
    EXPECT_EQ(count, static_cast<int>(list.size()));
    EXPECT_EQ(text, readFile(kEveryClassFile));

    // Headers named in the format description.
    MmPropList two;
    // Fifteen ones are enough for both records, 12 x 1 and 5 x 3.
    const std::vector<double> v(15, 1.0);
    addPropRec("MM_KFORMAL_CHARGE:BYATOM", 12, 1, PROP_REALS, v.data(), nullptr, &two);
    addPropRec("PROFILE_COORDS", 5, 3, PROP_REALS, v.data(), nullptr, &two);
    // Without a line end find gives npos, and substr then returns the whole text, so the
    // comparison shows it all.
    auto firstLine = [](const std::string& t) { return t.substr(0, t.find('\n')); };
    // The class word is joined to VALUE and not to the name, and a single column is not written:
    // 12 x 1 gives "12", while 5 x 3 gives "5  3" with two blanks.
    EXPECT_EQ(firstLine(recordText(*two.props[0])), "PROP VALUE:BYATOM MM_KFORMAL_CHARGE 12 BEGIN");
    EXPECT_EQ(firstLine(recordText(*two.props[1])), "PROP VALUE PROFILE_COORDS 5  3 BEGIN");
}

// A cell is sixteen characters wide, with a blank at its end, so columns line up and neighbours
// can't run together. The number of decimals shifts with the size of the value to fit that width.
TEST_F(PropArchiveTest, NumberCells) {
    struct Case {
        double value;
        const char* cell;
    };
    // The pairs with opposite signs show that the minus sign costs one digit: 1.0e10 has eight
    // decimals and -1.0e10 seven; 0.0001 has eleven and -0.0001 ten.
    const Case cases[] = {
        {0.5, "   0.5000000000 "},     {1234.5, "   1234.5000000 "}, {1.0e10, " 1.00000000E+10 "},
        {-1.0e10, " -1.0000000E+10 "}, {0.0001, "  0.00010000000 "}, {-0.0001, "  -0.0001000000 "},
        {0.05, " 0.050000000000 "},    {2.0e6, "   2000000.0000 "},  {-999.9999999, "   -999.9999999 "},
        {0.0, "      0.0000000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto p = record("X", PROP_REALS, 1, 1, {c.value});
        EXPECT_EQ(recordText(*p), std::string("PROP VALUE X 1 BEGIN\n  ") + c.cell + "\nEND\n");
    }
}

// A body line takes at most six values. Narrow rows run on, so 3 x 2 fills a single line, but a
// row of eight is split into 6 and 2 and the next row starts on a new line.
TEST_F(PropArchiveTest, MatrixLineBreaks) {
    struct Case {
        int rows, cols;
        std::vector<int> perLine;  // values on each body line
    };
    const Case cases[] = {
        {1, 3, {3}},    {2, 8, {6, 2, 6, 2}}, {7, 1, {6, 1}}, {3, 2, {6}},
        {4, 3, {6, 6}}, {1, 4, {4}},          {0, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        auto p = record("M", PROP_REALS, c.rows, c.cols, ramp(c.rows * c.cols, 1.0, 1.0));
        std::istringstream in(recordText(*p));
        std::string line;
        // Takes the header line off, so the loop sees body lines alone.
        std::getline(in, line);
        std::vector<int> perLine;
        // Stops at END, which must not be counted as an empty line of values.
        while (std::getline(in, line) && line != "END") {
            EXPECT_EQ(line.substr(0, 2), "  ");
            std::istringstream words(line);
            double v;
            int n = 0;
            while (words >> v) ++n;
            perLine.push_back(n);
        }
        EXPECT_EQ(perLine, c.perLine);
    }
}

// A quote gets a backslash, and a text is cut on writing: of the 250 characters given here, 200
// reach the file.
TEST_F(PropArchiveTest, BodyTextsAreEscapedAndCut) {
    const std::string longText(250, 'y');
    const char* texts[2] = {"a\"b", longText.c_str()};
    MmPropList list;
    addPropRec("T", 2, 1, PROP_TEXTS, nullptr, texts, &list);
    EXPECT_EQ(recordText(*list.props[0]),
              "PROP STRING T 2 BEGIN\n   \"a\\\"b\"\n   \"" + std::string(200, 'y') + "\"\nEND\n");
    // A class the writer doesn't know still gives a header line with question marks, but no body
    // and no END, and the warning names the class.
    auto odd = record("ODD", 99, 1, 1, {});
    EXPECT_EQ(recordText(*odd), "PROP STRING ODD  ??? \n");
    EXPECT_EQ(capturedOutput(), " Warning: class 99 not implemented in writeprop2file\n");
}

// Write, read, write again: the same file, and the records read hold what was written.
TEST_F(PropArchiveTest, EveryClassRoundTrips) {
    MmPropList original;
    buildEveryClass(original);
    const std::string first = writeToText(original);

    // Forgets the atom count and title, so the count of 5 checked below has to come from the
    // archive itself.
    freshReader();
    MmPropList read;
    int count = 0;
    EXPECT_EQ(readText(first, &read, &count), kPropArcOk);
    EXPECT_EQ(capturedOutput(), "");
    ASSERT_EQ(count, static_cast<int>(original.size()));
    EXPECT_EQ(propAtomCount(), 5);
    // Compares text first: this catches any difference that shows in the file. The loop after it
    // compares the fields, which two equal texts might not reveal.
    EXPECT_EQ(writeToText(read), first);

    // The list was empty before the read, so the entries stand in file order and the same index
    // means the same record. The ASSERT on the count keeps the index within range.
    for (size_t i = 0; i < original.size(); ++i) {
        const MmProp& a = *original.props[i];
        const MmProp& b = *read.props[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.propClass, a.propClass);
        EXPECT_EQ(b.rows, a.rows);
        EXPECT_EQ(b.cols, a.cols);
        EXPECT_EQ(b.byAtom, a.byAtom);
        EXPECT_EQ(b.strings, a.strings);
        EXPECT_EQ(b.text, a.text);
        EXPECT_EQ(b.pairRowStart, a.pairRowStart);
        EXPECT_EQ(b.pairColumn, a.pairColumn);
        ASSERT_EQ(b.values.size(), a.values.size());
        for (size_t k = 0; k < a.values.size(); ++k) {
            // Cells keep ten decimals or eight significant digits; mode components four decimals.
            const double tolerance =
                a.propClass == PROP_VIB_MODES ? 5e-5 : 1e-7 * std::max(1.0, std::fabs(a.values[k]));
            // The tolerance grows with the value but not below 1e-7: for 1.0e10, written with nine
            // digits, it is 1000. For mode records 5e-5 is half a step in the fourth decimal.
            EXPECT_NEAR(b.values[k], a.values[k], tolerance) << k;
        }
        EXPECT_NEAR(b.realValue, a.realValue, 1e-9);
        if (a.flags & PROP_FLAG_VIB) {
            // ":VIBS" is not the class word VIB: it comes back as the label and is written again as such.
            EXPECT_EQ(b.flags, a.flags & ~PROP_FLAG_VIB);
            EXPECT_EQ(b.label, "VIBS");
        } else {
            EXPECT_EQ(b.flags, a.flags);
            EXPECT_EQ(b.label, a.label);
        }
    }
}

// A hand-written archive in the reader's own forms: the count word BYATOM, pair tables named by the
// fourth word, TAGGED as a fourth word, BEGIN on its own line, blocks with and without known counts.
TEST_F(PropArchiveTest, HandWrittenFixtureReads) {
    MmPropList list;
    int count = 0;
    // The counts and the table below describe this file's contents, so an edit to the fixture has
    // to be matched here.
    EXPECT_EQ(readPropArcPath(kData + "fixture.proparc", &list, &count), kPropArcOk);
    EXPECT_EQ(capturedOutput(), "");
    EXPECT_EQ(count, 17);
    EXPECT_EQ(propArcTitle(), "Hand-written property archive\n");
    EXPECT_EQ(propAtomCount(), 4);

    struct Case {
        const char* name;
        int row, col, mode;
        double real;
        const char* text;  // null: a real is expected
    };
    // The meaning of an address depends on the entry. For BO, row and col are two atom numbers;
    // for the tagged table T, mode 1 gives the row's tag and mode 2 the number in that column,
    // here 6.
    const Case cases[] = {
        {"ENERGY", 1, 1, 1, -123.456, nullptr},
        {"HOMO_N", 1, 1, 1, 17, nullptr},
        {"DEGENCOUNT", 1, 1, 1, 2, nullptr},
        {"METHOD", 1, 1, 1, 0, "MMFF94 (aq)"},
        {"NOTE", 1, 1, 1, 0, "quoted \\\"value\\\""},  // backslashes stay in scalar texts
        {"WORD", 1, 1, 1, 0, "bare"},
        {"PROP_KEYWORDS", 2, 1, 1, 0, "PROPPRINTLEV=2"},
        {"PROP_KEYWORDS", 3, 1, 1, 0, "NOSOLVENT"},
        {"Q", 1, 1, 1, -0.5, nullptr},
        {"Q", 4, 1, 1, 0.0, nullptr},
        {"BO", 2, 1, 1, 0.95, nullptr},
        {"BO", 3, 1, 1, 1.05, nullptr},
        {"BO", 4, 2, 1, 0.5, nullptr},
        {"BO", 3, 4, 1, 0, nullptr},  // not a pair: not found
        {"T", 1, 1, 1, 0, "row one"},
        {"T", 2, 3, 2, 6, nullptr},
        {"VEC", 2, 1, 1, 8, nullptr},
        {"MAT", 2, 2, 1, 4, nullptr},
        {"ATYPES", 3, 1, 1, 0, "H"},
        {"CHELP", 4, 1, 1, 0.2, nullptr},
        {"DIPOLE", 1, 3, 1, 0.3, nullptr},
        {"VIBFREQ", 1, 1, 1, 1500, nullptr},
        {"VIBFREQ", 1, 13, 1, 1.2, nullptr},
        {"ZERO", 1, 1, 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.row) + "," + std::to_string(c.col));
        // Starts at -1, which neither expectation below accepts, so a getter that leaves it unset
        // is noticed.
        int isText = -1;
        const void* v = getPropValues(c.name, &isText, c.row, c.col, c.mode, &list);
        // Null is the right answer for this row and for ZERO, so both are handled before the
        // ASSERT that demands a value.
        if (std::string(c.name) == "BO" && c.row == 3 && c.col == 4) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        // An entry with zero rows is kept in the list but has no element to return; the second
        // check tells it apart from a missing entry.
        if (std::string(c.name) == "ZERO") {
            EXPECT_EQ(v, nullptr);  // zero rows
            EXPECT_NE(findProp(&list, "ZERO"), nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        if (c.text) {
            EXPECT_EQ(isText, 1);
            EXPECT_STREQ(static_cast<const char*>(v), c.text);
        } else {
            EXPECT_EQ(isText, 0);
            EXPECT_DOUBLE_EQ(*static_cast<const double*>(v), c.real);
        }
    }
    const MmProp* atypes = findProp(&list, "ATYPES");
    ASSERT_NE(atypes, nullptr);
    EXPECT_EQ(atypes->propClass, PROP_ATOM_TEXTS);
    EXPECT_EQ(atypes->label, "FOO");
    EXPECT_EQ(findProp(&list, "VIBFREQ")->strings, std::vector<std::string>{"A"});
    EXPECT_EQ(findProp(&list, "DEGENCOUNT")->flags, PROP_FLAG_STATIC);

    // What the pruner reads: keyword entries and the orbital count.
    int rows = getPropInfo("PROP_KEYWORDS", nullptr, nullptr, nullptr, &list);
    // The other outputs are passed as null because the row count is the return value.
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(static_cast<int>(getPropReal("HOMO_N", 1, 1, 1, &list)), 17);
}

// For each malformed or odd body, pins the status, the number of entries kept and the exact
// message. A message doesn't by itself mean a non-zero status: the entry that lacks BEGIN prints a
// warning and still returns 0.
TEST_F(PropArchiveTest, ReaderWarningsAndStatus) {
    // The title and the line after it, which the reader takes before it looks for entries.
    const std::string head = " title\n\n";
    // Sets the atom count to 3, so a pair entry gets past the atom-count check and fails for the
    // reason the case is about. It also adds one to the expected count.
    const std::string atoms = "PROP VALUE Q BYATOM BEGIN\n 1 2 3\nEND\n";
    struct Case {
        std::string body;
        int status;
        int count;
        std::string output;
    };
    // A bad header drops its entry, but a bad row or an early end keeps it: with `atoms` in front,
    // ATOMPAIR 0 leaves a count of 1, while a table whose row names atom 9 of 3 leaves 2.
    const Case cases[] = {
        {"PROP NUMBER X = 1\n", 1, 0, "Unsupported entry in proparc file NUMBER\n  >  PROP NUMBER X = 1\n"},
        {"PROP VALUEX:BYATOM X 2 BEGIN\n", 1, 0,
         "Unsupported entry in proparc file VALUEX:BYATOM\n  >  PROP VALUEX:BYATOM X 2 BEGIN\n"},
        {"PROP VALUE X\n", 0, 0, ""},  // three words: not an entry
        {atoms + "PROP VALUE BO ATOMPAIR 0 BEGIN\n", 1, 1,
         "WARNING: bad count in BYBOND line of proparc\n  > PROP VALUE BO ATOMPAIR 0 BEGIN\n"},
        {atoms + "PROP VALUE BO BYBOND 2\n", 1, 1,
         "WARNING: bad count in BYBOND line of proparc\n  > PROP VALUE BO BYBOND 2\n"},
        {"PROP VALUE BO BYBOND 2 BEGIN\n 1 2 0.5\nEND\n", 1, 0,
         "WARNING: BYBOND used withouth knowing # of atoms\n  > PROP VALUE BO BYBOND 2 BEGIN\n"},
        {"PROP VALUE X -3 BEGIN\n", 1, 0, "WARNING: bad value count in proparc\n  > PROP VALUE X -3 BEGIN\n"},
        {"PROP VALUE X many BEGIN\n", 1, 0,
         "WARNING: bad value count in proparc\n  > PROP VALUE X many BEGIN\n"},
        {"PROP VALUE X 0 BEGIN\nEND\n", 0, 1, ""},
        {"PROP VALUE X 2 0\n", 1, 0, "WARNING: bad vector length in proparc (0)\n  > PROP VALUE X 2 0\n"},
        {"PROP VALUE X 2\n 1 2\nPROP VALUE Y = 1\n", 0, 1,
         "WARNING: Expected BEGIN in proparc \n > PROP VALUE X 2 \n"},
        {"PROP VALUE X TAGGED BYATOM BEGIN\n", 1, 0,
         "WARNING: unable to parse proparc line \n  > PROP VALUE X TAGGED BYATOM BEGIN \n"},
        {atoms + "PROP VALUE BO ATOMPAIR 2 BEGIN\n x y 0.5\n 1 2 0.5\nEND\n", 1, 2,
         "error reading start of byPair row\n  >   x y 0.5\n"},
        {atoms + "PROP VALUE BO ATOMPAIR 1 BEGIN\n 1 9 0.5\nEND\n", 1, 2,
         "error reading start of byPair row\n  >   1 9 0.5\n"},
        {"VIBFREQ\n modes\n", 1, 0, "proparc error: Error reading modes in 'VIBFREQ'\n --> ' modes'\n"},
        {"VIBFREQ\n 0\n", 1, 0, "proparc error: Error reading modes in 'VIBFREQ'\n --> ' 0'\n"},
        {"AVIBFREQ\n -2\n", 1, 0, "proparc error: Error reading modes in 'AVIBFREQ'\n --> ' -2'\n"},
        {"VIBFREQ\n 2\n 100 A\n 200 B\n 1 2 3 4 5\n", 1, 1,
         "proparc error: no atom count for the modes in 'VIBFREQ'\n"},
        {"PROP VALUE X 3 BEGIN\n 1 2\n", 1, 1, "WARNING: property archive ends inside entry X\n"},
        {"PROP STRING X 3 BEGIN\n \"a\"\n", 1, 1, "WARNING: property archive ends inside entry X\n"},
        {"PROP VALUE X 2\n", 1, 0, "WARNING: property archive ends inside entry X\n"},
        {"PROP VALUE X 99999999 99 BEGIN\n", 1, 0,
         "WARNING: proparc entry X declares 99999999 x 99 values, more than the file holds\n"
         "  > PROP VALUE X 99999999 99 BEGIN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The case of BYBOND with no known atoms follows others that set the count to 3; without
        // this call it would not reach its warning.
        freshReader();
        capturedOutput().clear();
        MmPropList list;
        // Starts at -1, so an expected 0 proves that the reader wrote it.
        int count = -1;
        EXPECT_EQ(readText(head + c.body, &list, &count), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(capturedOutput(), c.output);
    }
}

// A SYSPROP section inside a molecule input: the reader stops at ENDSYSPROP, even inside an open table
// or block, and leaves the input right after it.
TEST_F(PropArchiveTest, StopLineEndsOpenTables) {
    struct Case {
        const char* section;
        int count;
    };
    // The section stops in a different state each time: before the title, after it, and within
    // each kind of table or block. An entry counts once its BEGIN has been read, even if cut
    // short; "Q 2" without BEGIN gives 0.
    const Case cases[] = {
        {"", 0},
        {" title\n", 0},
        {" title\n\nPROP VALUE Q 3 BEGIN\n 1 2\n", 1},
        {" title\n\nPROP STRING S 3 BEGIN\n \"a\"\n", 1},
        {" title\n\nPROP VALUE Q BYATOM BEGIN\n 1 2\n", 1},
        {" title\n\nPROP VALUE Q 2\n", 0},
        {" title\n\nCHELP\n 0.1 0.2\n", 1},
        {" title\n\nVIBFREQ\n 2\n 100 A\n", 1},
        {" title\n\nPROP VALUE Q 1 BEGIN\n 1\nEND\nPROP VALUE:TAGGED T 2 BEGIN\n \"t\" 1\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        freshReader();
        MmPropList list;
        int count = -1;
        // The line after the stop word shows the position: reading too far would swallow AFTER,
        // and stopping early would leave ENDSYSPROP.
        FILE* f = textFile(std::string(c.section) + "ENDSYSPROP\nAFTER\n");
        // The status is not looked at, since this test is about the count and the place where
        // reading stops.
        readPropArc(f, &list, &count, "ENDSYSPROP");
        // Holds an empty string from the start, so the comparison stays valid if fgets fails.
        char rest[32] = "";
        EXPECT_NE(fgets(rest, sizeof rest, f), nullptr);
        EXPECT_STREQ(rest, "AFTER\n");
        fclose(f);
        EXPECT_EQ(count, c.count);
    }
}

// The atom count can come from three kinds of entry, and the first to supply it decides the size
// of what follows.
TEST_F(PropArchiveTest, AtomCountFromEarlierEntries) {
    // A per-atom entry read before the count is known sets it; a later CHELP block takes that many values.
    MmPropList list;
    EXPECT_EQ(readText(" t\n\nPROP VALUE Q BYATOM BEGIN\n 1 2 3\nEND\nCHELP\n 0.1 0.2 0.3 0.4\n", &list), 0);
    EXPECT_EQ(propAtomCount(), 3);
    // The fourth number of the block lies beyond the three atoms and is left out.
    EXPECT_EQ(findProp(&list, "CHELP")->values, (std::vector<double>{0.1, 0.2, 0.3}));

    // A charge block first: the numbers that follow give the count.
    freshReader();
    // The two body lines of NPA hold three numbers, and the PROP line ends the block, so the count
    // becomes 3. The per-atom entry after it offers four values and keeps three.
    EXPECT_EQ(readText(" t\n\nNPA\n 0.1 0.2\n 0.3\nPROP VALUE Q BYATOM BEGIN\n 1 2 3 4\nEND\n", &list), 0);
    EXPECT_EQ(propAtomCount(), 3);
    EXPECT_EQ(findProp(&list, "Q")->rows, 3);

    // A mode block first: its components over three times its modes.
    freshReader();
    const std::string modes =
        " t\n\nAVIBFREQ\n   2\n    100.00     A\n    200.00     B\n"
        "  0.1 0.2 0.3 0.4 0.5 0.6\n  0.7 0.8 0.9 1.0 1.1 1.2\n";
    // Twelve components over 3 x 2 modes make two atoms.
    EXPECT_EQ(readText(modes, &list), 0);
    EXPECT_EQ(propAtomCount(), 2);
    const MmProp* p = findProp(&list, "AVIBFREQ");
    ASSERT_NE(p, nullptr);
    // One frequency and 3 x 2 components for each mode.
    EXPECT_EQ(p->cols, 7);
    EXPECT_EQ(p->values,
              (std::vector<double>{100, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 200, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2}));
}

// A per-atom text table read before the atom count is known does not grow past its 200 rows.
TEST_F(PropArchiveTest, PerAtomTextsBeforeTheAtomCountDoNotGrow) {
    std::string text = " t\n\nPROP STRING:BYATOM LABEL BYATOM BEGIN\n";
    // Offers 250 texts, 50 more than the table takes while the atom count is unknown.
    for (int i = 1; i <= 250; ++i) text += " \"A" + std::to_string(i) + "\"\n";
    text += "END\nPROP VALUE Y = 2\n";
    MmPropList list;
    int count = 0;
    EXPECT_EQ(readText(text, &list, &count), kPropArcOk);
    // Both entries are counted, so the reader went past the 50 surplus rows, found END and carried
    // on with Y.
    EXPECT_EQ(count, 2);
    const MmProp* p = findProp(&list, "LABEL");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rows, 200);
    ASSERT_EQ(p->strings.size(), 200u);
    EXPECT_EQ(p->strings.back(), "A200");
    // The count learned from this table is the number of rows kept, not the number offered.
    EXPECT_EQ(propAtomCount(), 200);
    EXPECT_EQ(getPropReal("Y", 1, 1, 1, &list), 2);
}

// Charge blocks keep one row per atom when they end short, with a warning; the dipole keeps its three.
TEST_F(PropArchiveTest, ShortBlocksKeepTheirRows) {
    // The per-atom entry in front sets four atoms, so two numbers are too few for each of these
    // blocks, including the dipole, which needs three.
    for (const char* name : {"CHELP", "NPA", "MULLIKEN", "DIPOLE"}) {
        SCOPED_TRACE(name);
        freshReader();
        capturedOutput().clear();
        MmPropList list;
        const std::string text = " t\n\nPROP VALUE Q BYATOM BEGIN\n 1 2 3 4\nEND\n" + std::string(name) +
                                 "\n 0.5 -0.5\nPROP VALUE Y = 2\n";
        EXPECT_EQ(readText(text, &list), kPropArcWarning);
        const MmProp* p = findProp(&list, name);
        ASSERT_NE(p, nullptr);
        const bool dipole = std::string(name) == "DIPOLE";
        // Compares the product because the shapes differ: 4 x 1 for charges and 1 x 3 for the
        // dipole.
        EXPECT_EQ(p->rows * p->cols, dipole ? 3 : 4);
        EXPECT_EQ(p->values,
                  dipole ? (std::vector<double>{0.5, -0.5, 0}) : (std::vector<double>{0.5, -0.5, 0, 0}));
        EXPECT_EQ(capturedOutput(), "WARNING: proparc block " + std::string(name) + " ends after 2 of " +
                                        (dipole ? "3" : "4") + " values\n");
        // The PROP line that ends the short block must still be read as an entry of its own.
        EXPECT_NE(findProp(&list, "Y"), nullptr);
    }
}

// Entries zero-fill the cells they declare: what a read may declare in all is bound by the input's size
// and the atom count, so a few hundred bytes cannot fill gigabytes (in the reader or, written again,
// on disk).
TEST_F(PropArchiveTest, DeclaredCellsAreBoundByTheInput) {
    // Each header declares 4096 x 4096 = 16777216 cells and supplies none. As doubles that is 128
    // MiB apiece, or 2.5 GiB for all twenty.
    std::string many = " t\n\n";
    for (int i = 0; i < 20; ++i) many += "PROP VALUE M" + std::to_string(i) + " 4096 4096 BEGIN\nEND\n";
    struct Case {
        const char* name;
        int atoms;  // known before the read; -1 unknown
        std::string body;
        int kept;  // entries kept
    };
    // Each refused case multiplies in its own way: 1000 atoms by 100000 columns, or three modes of
    // 1 + 300000 cells. A single vector or mode is let through, so a block that is merely short is
    // not lost.
    const Case cases[] = {
        {"matrices", -1, many, 0},
        {"one long vector", -1, " t\n\nPROP VALUE V 16777216 BEGIN\n 1 2 3\nEND\n", 0},
        {"per-atom columns", 1000, " t\n\nPROP VALUE:BYATOM Q BYATOM 100000 BEGIN\n 1\nEND\n", 0},
        {"pairs", 10, " t\n\nPROP VALUE BO ATOMPAIR 2 16777216\n 1 2 0.5\nEND\n", 0},
        {"modes", 100000, " t\n\nVIBFREQ\n 3\n 1 A\n 2 B\n 3 C\n", 0},
        {"tagged", -1, " t\n\nPROP VALUE:TAGGED T 1000 1000 BEGIN\n \"a\" 1\nEND\n", 0},
        // Within bounds: one per-atom vector or mode may come short.
        {"short charges", 100000, " t\n\nCHELP\n 0.5\n", 1},
        {"short mode", 1000, " t\n\nVIBFREQ\n 1\n 100 A\n 0.1 0.2\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshReader();
        // Must come after freshReader, which sets the count to -1.
        setPropAtomCount(c.atoms);
        capturedOutput().clear();
        MmPropList list;
        int count = -1;
        EXPECT_EQ(readText(c.body, &list, &count), kPropArcWarning);
        EXPECT_EQ(count, c.kept);
        size_t cellsRead = 0;
        for (const auto& p : list.props) cellsRead += p->values.size() + p->strings.size();
        // A number needs a digit and a separator, hence half the body's size, plus one mode's
        // worth of components and a little slack. For the short mode, 3001 values and a label stay
        // under 15 + 3000 + 16 = 3031. The max keeps -1 from turning into a huge unsigned number.
        EXPECT_LE(cellsRead, c.body.size() / 2 + 3 * static_cast<size_t>(std::max(c.atoms, 0)) + 16);
        if (c.kept == 0) {
            EXPECT_NE(capturedOutput().find("more than the file holds"), std::string::npos)
                << capturedOutput();
        }
    }
}

TEST_F(PropArchiveTest, ReadEntriesGoInFrontOfExistingOnes) {
    MmPropList list;
    const double v = 1;
    addPropRec("OLD", 1, 1, PROP_REAL, &v, nullptr, &list);
    FILE* f = textFile(" t\n\nPROP VALUE A = 1\nPROP VALUE OLD = 2\n");
    int count = 0;
    EXPECT_EQ(readPropArcFile(f, &list, &count, nullptr), 0);
    fclose(f);
    // Counts what this read added, not the length of the list, which is 3.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.props[0]->name, "A");
    EXPECT_EQ(list.props[2]->name, "OLD");
    EXPECT_EQ(getPropReal("OLD", 1, 1, 1, &list), 2);  // the first of a repeated name answers

    // A null file is not an error status: the reader returns 0, sets the count to -2 and empties
    // the list.
    EXPECT_EQ(readPropArc(nullptr, &list, &count, nullptr), 0);
    EXPECT_EQ(count, -2);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(readPropArcPath("/nonexistent/proparc", &list, &count), kPropArcNoFile);
}

// An output callback, so it runs at the moment a message is printed. The raise stays pending if
// the writer is holding the signal back, and otherwise ends the process here.
int termDuringWrite(const char*) {
    raise(SIGTERM);
    return 0;
}

// A termination that comes in the middle of the write (here from the message an unknown class prints)
// waits for the rename: the file is then the whole new one, never a part, and no temporary is left.
TEST_F(PropArchiveTest, TerminationDuringTheWriteLeavesAWholeFile) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
    TempDir dir("zq_proparc");
    const std::string path = dir / "proparc";
    writeFile(path, "old\n");
    MmPropList list;
    // The unknown class stands between A and B, so its message comes when A is done and B is not.
    // Finding B in the file later proves that the write went on to its end.
    list.props.push_back(record("A", PROP_REAL, 1, 1, {}));
    list.props.push_back(record("ODD", 99, 1, 1, {}));
    list.props.push_back(record("B", PROP_REAL, 1, 1, {}));
    auto child = [&] {
        // Set inside the child, so the parent's message capture is left as it was.
        setOutputCB(termDuringWrite);
        writePropArcFile(list, path.c_str(), nullptr);
        // Reached if the signal did not end the process; the exit code of 0 then fails the
        // expectation below. _Exit runs no destructors, so the child doesn't remove the folder
        // that the parent still has to inspect.
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGTERM), "");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("\nPROP VALUE B =       0.000000000 \n"), std::string::npos) << text;
    // One directory entry means proparc alone; a temporary left behind would make it two.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
}

TEST_F(PropArchiveTest, TitleLine) {
    MmPropList list;
    readText("   Custom title\n\n", &list);
    // The blanks in front are dropped and the line end is kept as part of the title.
    EXPECT_EQ(propArcTitle(), "Custom title\n");
    readText(" Another\n\n", &list);
    EXPECT_EQ(propArcTitle(), "Custom title\n");  // the first title stays
    // An empty list still gives a complete head: the title with one blank in front, then a line of
    // four blanks.
    EXPECT_EQ(writeToText(list), " Custom title\n    \n");
    setPropArcTitle(" Own title\n");
    EXPECT_EQ(writeToText(list), " Own title\n    \n");
    freshReader();
    readText(std::string(150, 'T') + "\n\n", &list);
    // A long title is cut at 119 characters and loses its line end with the rest; the check after
    // this one shows that the writer supplies one.
    EXPECT_EQ(propArcTitle(), std::string(119, 'T'));
    EXPECT_EQ(writeToText(list), " " + std::string(119, 'T') + "\n    \n");
}

// Follows one job through its stages, so the order of the steps matters: no file, nothing to save,
// records that were not added, a real save, and loading again.
TEST_F(PropArchiveTest, ProparcJobFile) {
    TempDir dir("zq_proparc");
    setRetrySleep(noSleep);
    // The folder is given with its closing slash, and the check below expects the file name
    // directly after it.
    copyField(jobSettings().workDir, (dir.path() + "/").c_str());
    const std::string path = jobFilePath("PROPARC");
    // An ASSERT, because everything after it writes to this path.
    ASSERT_EQ(path, dir / "proparc");
    int count = -1;
    loadPropArc(&count);  // no file yet
    EXPECT_EQ(count, 0);
    // A marker: as long as it is still there, no save has touched the file.
    writeFile(path, "old\n");

    savePropArc(&count);  // empty list
    EXPECT_EQ(count, 0);
    // Pushed straight into the list, past the add counter, which makes it look like a record that
    // was only read.
    globalPropList().props.push_back(record("READ", PROP_REAL, 1, 1, {}));
    savePropArc(&count);  // records, but none added by this run
    EXPECT_EQ(count, 0);
    EXPECT_EQ(readFile(path), "old\n");

    const double v = 2.5;
    // Goes through the add counter. From here a save writes the whole global list, so READ goes
    // out as well and the count is 2.
    addProp("E", 1, 1, PROP_REAL, &v, nullptr);
    savePropArc(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(readFile(path),
              " Quorvel Properties Archive 117\n    \n"
              "PROP VALUE READ =       0.000000000 \n"
              "PROP VALUE E =       2.500000000 \n");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // the temporary was renamed

    loadPropArc(&count);
    // Loading into a list that holds records is refused with -1, so the list has to be released
    // first.
    EXPECT_EQ(count, -1);  // the global list is not empty
    freePropList(nullptr);
    loadPropArc(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(getPropReal("E", 1, 1, 1, nullptr), 2.5);

    // A folder that does not exist: the message and -2.
    copyField(jobSettings().workDir, (dir / "missing/").c_str());
    capturedOutput().clear();
    // With a null list and a null file the writer takes the global list and opens the job's own
    // PROPARC file.
    writePropArc(nullptr, nullptr, &count);
    EXPECT_EQ(count, -2);
    EXPECT_EQ(capturedOutput(), "Error opening property-archive '" + dir.path() +
                            "/missing/proparc' file,\n   property not saved. (b)\n");
}

// Cut anywhere or mixed with garbage, an archive reads without a crash and with a status.
TEST_F(PropArchiveTest, TruncatedAndGarbageArchives) {
    const std::string full = readFile(kEveryClassFile);
    ASSERT_FALSE(full.empty());
    // Cuts at every seventh character, which lands in headers, numbers, quoted texts and block
    // lines without trying every length.
    for (size_t n = 0; n <= full.size(); n += 7) {
        freshReader();
        capturedOutput().clear();
        MmPropList list;
        const int status = readText(full.substr(0, n), &list);
        EXPECT_TRUE(status == kPropArcOk || status == kPropArcWarning) << n;
        // A warning status must come with a message. The opposite is not required.
        if (status == kPropArcWarning) {
            EXPECT_FALSE(capturedOutput().empty()) << n;
        }
        // A cut archive leaves records that are partly filled, and the writer has to cope with
        // those too.
        writeToText(list);  // whatever was read can be written
    }
    std::mt19937 rng(2024);  // fixed: a failure must reproduce
    // Each round damages a fresh copy in up to twenty places, so damage doesn't build up from one
    // round to the next.
    for (int round = 0; round < 200; ++round) {
        std::string text = full;
        for (int e = 0; e < 20; ++e) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        freshReader();
        MmPropList list;
        const int status = readText(text, &list);
        // A damaged header may ask for more memory than there is, so running out of it is accepted
        // here, though not in the loop over cut archives.
        EXPECT_TRUE(status == kPropArcOk || status == kPropArcWarning || status == kPropArcNoMemory);
        writeToText(list);
    }
}

}  // namespace
