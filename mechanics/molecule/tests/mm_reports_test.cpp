// Mechanics reports: unit factors and labels, force-field labels, formula texts and the fixed-layout lines.
#include "mechanics/molecule/mm_reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/tests/plain_record.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using zq::test::capturedOutput;

using namespace zq::molecule;

// Each test runs on its own fixture object, so text printed by one test cannot reach the next. The
// printers write into the buffer that capturedOutput() returns. Output piles up there, which is
// why tests that print more than once clear it in between.
class ReportTest : public ::testing::Test {
  protected:
    // As a member it is built before the test body starts and destroyed after it ends, so a test
    // needs no set-up call of its own.
    zq::test::MessageCapture messages_;
};

// Factors are compared with EXPECT_EQ, without tolerance, so the table holds the exact doubles. In
// every row the gradient factor is the energy factor divided by the length factor: for au,
// 0.0015936 / 1.8897260 = 0.00084330.
TEST_F(ReportTest, EnergyUnits) {
    struct Case {
        uint32_t flags2;
        const char* label;
        double e, g, l;
    };
    const Case cases[] = {
        {0, "kcal/mol", 1.0, 1.0, 1.0},
        {0x40000000, "kcal/mol", 1.0, 1.0, 1.0},  // only bits 0x30000000 are read
        {0x10000000, "kJ/mol", 4.184, 4.184, 1.0},
        {0x20000000, "au/mol", 0.0015936012188902426, 0.0008432975090153853, 1.8897259885789233},
        // MKS: the kJ/mol label with the kJ/mol factors.
        {0x30000000 | 0x40000000, "kJ/mol", 4.184, 4.184, 1.0},
    };
    for (const Case& c : cases) {
        double e = 0, g = 0, l = 0;
        char label[kEnergyUnitLabelSize] = "";
        getEnergyUnitLabel(c.flags2, &e, &g, &l, label);
        EXPECT_STREQ(label, c.label) << std::hex << c.flags2;
        EXPECT_EQ(e, c.e);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(l, c.l);
    }
    // There is nothing to compare here: the call passes by returning with every output pointer
    // null.
    getEnergyUnitLabel(0x10000000, nullptr, nullptr, nullptr, nullptr);  // every output optional
}

// getFFLabel yields three things, all checked: the label in the buffer, the short name it leaves
// in mol->ffName, and a result that is 1 for a code it does not know. Label and name are not the
// same text for codes 0, 128 and 129.
TEST_F(ReportTest, ForceFieldLabels) {
    struct Case {
        int code;
        bool variant;
        const char* ffVariant;
        const char* label;
        const char* name;
        int result;
    };
    // Code 10 takes its trailing "s" from the flag bit, whereas code 52 takes its "99" from the
    // ffVariant text. Code 54 lies close to the Amber codes 50 and 52 but still counts as unknown,
    // so the code is not matched by range there.
    const Case cases[] = {
        {0, false, "", "X ForceField", "X", 0},
        {10, false, "", "MMFF94", "MMFF94", 0},
        {10, true, "", "MMFF94s", "MMFF94s", 0},
        {11, false, "", "MMFFUB", "MMFFUB", 0},
        {12, false, "", "MMFFUB+", "MMFFUB+", 0},
        {20, false, "", "Sybyl", "Sybyl", 0},
        {40, false, "", "CHARMM", "CHARMM", 0},
        {52, false, "99", "Amber99", "Amber99", 0},
        {50, false, "", "Amber", "Amber", 0},
        {128, false, "", "            MM4 [external]", "MM4", 0},
        {129, false, "", "            MM4 [1]", "MM4", 0},
        {1, false, "", "X???", "X???", 1},
        {54, false, "", "X???", "X???", 1},
    };
    MmMoleculePtr mol = zq::test::plainRecord(2);
    ASSERT_TRUE(mol);
    for (const Case& c : cases) {
        mol->options.forceFieldCode = c.code;
        // All rows share one record, so the bit has to be cleared as well as set: the row for code
        // 11 follows the MMFF94s row and would otherwise inherit its flag. The cast makes the
        // complement a 32-bit unsigned mask like flags2 itself.
        mol->flags2 =
            c.variant ? (mol->flags2 | kMm2FfVariant) : (mol->flags2 & ~static_cast<uint32_t>(kMm2FfVariant));
        // Clears the whole field, since copying an empty text would only overwrite the first byte
        // and leave the rest of "99" from the row before.
        std::memset(mol->options.ffVariant, 0, sizeof mol->options.ffVariant);
        std::strcpy(mol->options.ffVariant, c.ffVariant);
        char buffer[kFfLabelSize] = "";
        EXPECT_EQ(getFFLabel(mol.get(), buffer), c.result) << c.code;
        EXPECT_STREQ(buffer, c.label) << c.code;
        EXPECT_STREQ(mol->ffName, c.name) << c.code;
    }
}

// The rows fix the order of the symbols: carbon, then hydrogen, then the others by symbol, with
// numbers that have no symbol last, in brackets and ascending. A count of one is not written, so
// one carbon and four hydrogens give "C H4".
TEST_F(ReportTest, FormulaText) {
    struct Case {
        std::vector<int32_t> elements;
        int size;
        const char* text;
        int length;
    };
    // 6 + 12 + 2 + 1 = 21 atoms. The full text takes 11 characters, too many for the second use
    // with a buffer size of 8, which keeps "C6" and ends in dots. The length reported for that cut
    // text is 7 although it has six characters.
    const std::vector<int32_t> c6h12n2o = {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7, 7, 8};
    const Case cases[] = {
        {{8, 1, 1}, 64, "H2 O", 4},
        {{26}, 64, "Fe", 2},
        {{6, 1, 1, 1, 1}, 64, "C H4", 4},
        {c6h12n2o, 64, "C6 H12 N2 O", 11},
        {c6h12n2o, 8, "C6 ...", 7},
        // Elements above 108 keep their place among the symbols.
        {{110, 6, 6, 17}, 64, "C2 Cl Ds", 8},
        {{0, 8, 0}, 64, "O", 1},  // dummies are no element
        // A number read from an input up to INT_MAX asked for an 8 GB count table.
        {{2147483647, 6, 500, 8}, 64, "C O (500) (2147483647)", 22},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Filled with a visible letter so that the comparison only holds if the function writes
        // its own terminator.
        std::memset(buffer, 'z', sizeof buffer);
        // No row expects -1, so a length that was never written fails the check.
        int length = -1;
        makeFormulaText(static_cast<int>(c.elements.size()), c.elements.data(), buffer, c.size, &length);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, c.length) << c.text;
        // The text leaves room for the terminator and one more byte. With size 8 that allows six
        // characters, exactly what "C6 ..." uses.
        EXPECT_LE(static_cast<int>(std::strlen(buffer)), c.size - 2);
    }
}

// Each value is set against the limit at the same index, for example 2e-5 against 1e-5 for test
// 1b, which fails, and 0.02 against 0.05 for test 2a, which passes. Passing and failing lines are
// mixed so that a shifted index would show up.
TEST_F(ReportTest, ConvergenceTests) {
    const double values[7] = {1e-9, 2e-5, 0.5, 0.02, 0.2, 1e-4, 3e-6};
    const double limits[7] = {1e-8, 1e-5, 0.1, 0.05, 0.1, 1e-3, 5e-6};
    // At level 1 nothing is printed. The buffer is therefore still empty for the level 2 call, and
    // its text can be read from the first character.
    printConvergenceTests(1, values, limits, 0);
    EXPECT_EQ(capturedOutput(), "");
    printConvergenceTests(2, values, limits, 0x10000000);
    const std::string text = capturedOutput();
    EXPECT_EQ(text.substr(0, 1), "\n");
    const char* starts[7] = {
        "Test 1a : ", "Test 1b : ", "Test 1c : ", "Test 2a : ", "Test 2b : ", "Test 3a : ", "Test 3b : "};
    const char* verdicts[7] = {" PASSED ", "*FAILED*", "*FAILED*", " PASSED ",
                               "*FAILED*", " PASSED ", " PASSED "};
    // Starts behind the blank line that opens the block, checked just above.
    size_t at = 1;
    // Both verdict texts are eight characters wide, so the last eight characters of a line are its
    // verdict whatever the width of the numbers before it.
    for (int t = 0; t < 7; ++t) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line.rfind(starts[t], 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 8), verdicts[t]) << line;
        at = end + 1;
    }
    // Energy and gradient tests are scaled to kJ/mol: 1e-9 kcal/mol shows as 4.18e-9.
    EXPECT_NE(text.find("4.18e-9"), std::string::npos) << text;
}

// The verdict boundaries of every test line: a value of 0 against a positive limit passes, a value equal to
// its limit fails, also after unit scaling (the comparison uses the unscaled values).
TEST_F(ReportTest, ConvergenceTestBoundaries) {
    const double limits[7] = {1e-8, 1e-5, 0.1, 0.05, 0.025, 1e-3, 5e-5};
    for (const uint32_t unit : {0u, 0x10000000u, 0x20000000u}) {
        for (const bool atLimit : {false, true}) {
            double values[7];
            // Copying the limit itself gives equality to the last bit, which is the case the
            // strict comparison has to refuse.
            for (int t = 0; t < 7; ++t) values[t] = atLimit ? limits[t] : 0.0;
            // Six passes share the one capture. Without this, the lines of earlier passes would be
            // counted and checked against the wrong verdict.
            capturedOutput().clear();
            printConvergenceTests(2, values, limits, unit);
            const std::string text = capturedOutput();
            int lines = 0;
            // The condition both finds the next line end and stops the loop when there is none.
            // Starting at 1 skips the leading blank line, and the eight characters before each
            // line end are the verdict.
            for (size_t at = 1, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
                EXPECT_EQ(text.substr(end - 8, 8), atLimit ? "*FAILED*" : " PASSED ")
                    << std::hex << unit << "\n" << text;
            // Empty output would leave the loop with nothing to check, so the count is what proves
            // that all seven lines were there.
            EXPECT_EQ(lines, 7) << text;
        }
    }
}

// The first argument selects the heading or the row, the second is the print level. Level 0 prints
// no row, level 1 the short form, and level 2 adds the columns from #CG to Tests.
TEST_F(ReportTest, MinimizerCycleLines) {
    MinimizerCycleLine line;
    line.cycle = 3;
    line.energy = -12.5;
    line.maxGradient = 0.25;
    line.maxStep = 0.01;
    line.maxTorsion = 1.5;
    line.cgRestarts = 2;
    line.cgInner = 4;
    line.lineFraction = 0.5;
    line.lineCount = 1;
    // The entries not set here keep their defaults and print as "-", which gives the "+-+---"
    // looked for at the end of the level 2 row.
    line.tests[0] = line.tests[2] = 1;
    printMinimizerCycle(kCycleHeaderOnly, 1, line, 0);
    EXPECT_EQ(capturedOutput(), "Cycle    E           Gmax    maxDist   MaxTors      \n");
    capturedOutput().clear();
    printMinimizerCycle(kCycleHeaderOnly, 2, line, 0);
    EXPECT_EQ(capturedOutput(),
              "Cycle    E           Gmax    maxDist   MaxTors   #CG    M |R|n      %P  Line    Tests\n");
    capturedOutput().clear();
    // This leaves the buffer empty, so the next call can follow without a clear.
    printMinimizerCycle(kCycleLine, 0, line, 0);
    EXPECT_EQ(capturedOutput(), "");
    printMinimizerCycle(kCycleLine, 1, line, 0);
    const std::string one = capturedOutput();
    EXPECT_EQ(one.rfind("   3 ", 0), 0u) << one;
    EXPECT_NE(one.find("  1.500000  "), std::string::npos) << one;  // torsion change unscaled, then "  "
    capturedOutput().clear();
    // The flag selects kJ/mol: -12.5 × 4.184 = -52.3. The line fraction 0.5 is shown as a
    // percentage, 50.0, and the restart and inner counts stand side by side, each five wide.
    printMinimizerCycle(kCycleLine, 2, line, 0x10000000);
    const std::string two = capturedOutput();
    EXPECT_NE(two.find("-52.30000"), std::string::npos) << two;  // energy in kJ/mol, 5 digits
    EXPECT_NE(two.find("    2    4"), std::string::npos) << two;
    EXPECT_NE(two.find(" 50.0 "), std::string::npos) << two;
    EXPECT_NE(two.find("+-+---"), std::string::npos) << two;
}

// Checks the rough layout of a single block: a heading with atom numbers, then one row each for x,
// y and z. The dotted cells grow from none to one to two down the rows, because a row only stores
// its own part from the diagonal on.
TEST_F(ReportTest, BlockTable) {
    // One block of atom 5 with two further atoms (7 and 9): rows of 3 + 6, 2 + 6 and 1 + 6 values.
    std::vector<double> values;
    for (int k = 0; k < 9 + 8 + 7; ++k) values.push_back(k + 1);
    // One entry more than there are blocks: block b uses the atoms from starts[b] up to, but not
    // including, starts[b + 1].
    const int32_t starts[2] = {0, 3};
    // Counted from 0, while the heading prints them from 1, so 4 appears as 5.
    const int32_t atoms[3] = {4, 6, 8};
    printBlockTable(1, values.data(), starts, atoms);
    const std::string text = capturedOutput();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0].rfind("====         5       ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("     7       "), std::string::npos);
    EXPECT_EQ(lines[1].rfind("   1 x: ", 0), 0u);
    EXPECT_NE(lines[2].find("   .....    "), std::string::npos);
    EXPECT_NE(lines[3].find("   .....        .....    "), std::string::npos) << lines[3];
}

// Every value of a block stands under the column of its atom and coordinate: a block of atom 5 with four
// further atoms runs in two bands (atoms 5, 7, 9, then 11, 13); the lower triangle of the own part is
// dotted. The values are numbered so that each tells where it was packed.
TEST_F(ReportTest, BlockTableColumns) {
    const int32_t starts[3] = {0, 5, 6};
    const int32_t atoms[6] = {4, 6, 8, 10, 12, 2};  // the second block: atom 3 alone
    const int further = 4;
    std::vector<double> values;
    // The first block has 9 values for each of its five atoms less the 3 below the diagonal, 42 in
    // all. The second has only its own triangle of 6, so the list runs from 1 to 48.
    for (int k = 0; k < 9 * (further + 1) - 3 + 6; ++k) values.push_back(k + 1);
    printBlockTable(2, values.data(), starts, atoms);
    const std::string text = capturedOutput();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 12u) << text;  // two bands and one of the second block, four lines each

    // Packed position of (row r, atom column c of the block, coordinate k): rows of 3, 2 and 1 own values,
    // each followed by 3 per further atom.
    auto packed = [](int r, int c, int k, int further) {
        const int rowStart[3] = {0, 3 + 3 * further, 3 + 3 * further + 2 + 3 * further};
        return c == 0 ? rowStart[r] + (k - r) : rowStart[r] + (3 - r) + 3 * (c - 1) + k;
    };
    // Entries are positions within the block, and -1 marks a slot without an atom. The 0 in the
    // last band is the own atom of the second block, found at atoms[5].
    const int bandAtoms[3][3] = {{0, 1, 2}, {3, 4, -1}, {0, -1, -1}};
    const int bandBlock[3] = {1, 1, 2};
    constexpr size_t kPrefix = 8, kColumn = 39, kValue = 13;  // "%4d %c: ", three values of " %12s"
    for (int band = 0; band < 3; ++band) {
        const std::string& head = lines[static_cast<size_t>(4 * band)];
        for (int slot = 0; slot < 3 && bandAtoms[band][slot] >= 0; ++slot) {
            const int c = bandAtoms[band][slot];
            const int atom = (bandBlock[band] == 1 ? atoms[c] : atoms[5]) + 1;
            // The atom number heads its column.
            EXPECT_EQ(std::atoi(head.substr(kPrefix + kColumn * static_cast<size_t>(slot), kColumn).c_str()),
                      atom)
                << head;
        }
        for (int r = 0; r < 3; ++r) {
            const std::string& line = lines[static_cast<size_t>(4 * band + 1 + r)];
            EXPECT_EQ(line.substr(0, kPrefix), std::string("   ") + std::to_string(bandBlock[band]) + " " +
                                                   "xyz"[r] + ": ")
                << line;
            for (int slot = 0; slot < 3 && bandAtoms[band][slot] >= 0; ++slot) {
                const int c = bandAtoms[band][slot];
                for (int k = 0; k < 3; ++k) {
                    const size_t at = kPrefix + kColumn * static_cast<size_t>(slot) + kValue * static_cast<size_t>(k);
                    ASSERT_LE(at + kValue - 1, line.size()) << line;
                    const std::string cell = line.substr(at, kValue);
                    // Own cells below the diagonal have no packed value. They must be dotted at
                    // full width, or the cells to their right would move out of their columns.
                    if (c == 0 && k < r) {
                        EXPECT_EQ(cell, "   .....     ") << line;
                        continue;
                    }
                    // Values equal their position plus one, and the second block starts behind the
                    // 42 of the first. Its last cell, row z and coordinate z, is 42 + 5 + 1 = 48.
                    const int want = bandBlock[band] == 1 ? packed(r, c, k, further) + 1
                                                          : 9 * (further + 1) - 3 + packed(r, c, k, 0) + 1;
                    EXPECT_EQ(std::strtod(cell.c_str(), nullptr), want) << "band " << band << " row " << r
                                                                         << " column " << slot << "." << k << "\n"
                                                                         << line;
                }
            }
        }
    }
}

TEST_F(ReportTest, AtomLines) {
    // Two slots of eight bytes, matching the stride of 8 passed below. The second is written one
    // zero short because the literal's own terminator fills the last byte.
    const char labels[2 * 8] = "O1\0\0\0\0\0\0H2\0\0\0\0\0";
    const int32_t types[2] = {6, 21};
    const int32_t elements[2] = {8, 1};
    const double xyz[6] = {0, 0, 0, 0.96, 0, 0};
    // The atom with mobility 0 gets the "f" in front of its number in the expected text.
    const int32_t mobility[2] = {1, 0};
    const char names[16] = {'O', 'R', '\0', 0, 0, 0, 0, 0, 'H', 'O', 'C', 'O', 'O', 'H', '\0', 0};
    const double charges[2] = {-0.4, 0.4};
    printAtomLines(2, labels, 8, types, elements, xyz, 0x2000 | 3, mobility, names, nullptr, charges, nullptr,
                   nullptr, nullptr);
    const std::string want =
        "\n"
        "                    FF Atom Type    Cartesian Coordinates (Angstroms)\n"
        "      Atom Label     Symbol  #           X          Y          Z      Charge\n"
        "     ------------ -- ------ ---      ---------  ---------  --------- -------\n"
        "      1 O1      O    OR      6         0.0000     0.0000     0.0000  -0.4000\n"
        "  f   2 H2      H  HOCOOH   21         0.9600     0.0000     0.0000   0.4000\n"
        "                                                      Net Charge :    0.000 e\n";
    EXPECT_EQ(capturedOutput(), want);

    // Charges that add up to -0.0003 print a net charge of 0.000, not -0.000.
    capturedOutput().clear();
    const double nearlyNeutral[2] = {-0.4003, 0.4};
    printAtomLines(2, labels, 8, types, elements, xyz, 3, mobility, names, nullptr, nearlyNeutral, nullptr,
                   nullptr, nullptr);
    EXPECT_NE(capturedOutput().find(" Net Charge :    0.000 e\n"), std::string::npos) << capturedOutput();
}

// XONLY (code 1) lists the generic field's own types, the geometry classes left in the input types, in
// the type column; other codes list the force-field types.
TEST_F(ReportTest, AtomTableTypeListByCode) {
    MmMoleculePtr mol = zq::test::plainRecord(4);
    ASSERT_TRUE(mol);
    const double xyz[9] = {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692};
    const int elements[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) setMmAtom(mol.get(), a + 1, elements[a], nullptr, nullptr, &xyz[3 * a], 0);
    // The force-field record here points into the arrays of the molecule, so they are taken after
    // the atoms are set, and the molecule is declared first so that it outlives the record.
    MmForceField ff;
    ff.molecule = mol.get();
    ff.nAtoms = 3;
    ff.element = mol->atomicNumber.data();
    ff.atomLabel = mol->atomLabels.data();
    ff.labelStride = mol->labelWidth;
    setMmPrintLevel(ff.molFlags, 3);
    // These types share no number with the classes below, so the printed column shows which of the
    // two lists was used.
    ff.atomType = {8, 13, 13};
    int32_t classes[3] = {4, 1, 1};
    ff.inputType = classes;
    // Type labels are left blank on purpose for the parsing below: a printed label would stand
    // between the element symbol and the type number, and the number would not be read.
    ff.typeLabel.assign(3 * kFfTypeLabelWidth, '\0');
    for (const auto& [code, first, second] : {std::tuple<int, int, int>{kFfXOnly, 4, 1}, {kFfSybyl, 8, 13}}) {
        mol->options.forceFieldCode = code;
        capturedOutput().clear();
        printAtomTable(&ff, xyz);
        std::istringstream lines(capturedOutput());
        std::vector<int> typeColumn;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            int number = 0, type = 0;
            std::string label, symbol;
            // Only atom rows begin with a number and have an integer as fourth word. Headings and
            // rules fail the extraction and are skipped.
            if (words >> number >> label >> symbol >> type) typeColumn.push_back(type);
        }
        // Comparing whole vectors also checks that exactly three atom rows were found.
        EXPECT_EQ(typeColumn, (std::vector<int>{first, second, second})) << code << "\n" << capturedOutput();
    }
}

// A negative charge that rounds to zero at three decimals must lose its sign, as "%.3f" alone
// would print -0.0003 as "-0.000". From -0.0006 on the rounded value is not zero and the sign
// stays.
TEST_F(ReportTest, PrintedCharge) {
    const std::pair<double, const char*> cases[] = {
        {-0.0003, "0.000"}, {-0.0004999, "0.000"}, {-1e-17, "0.000"}, {0.0, "0.000"},
        {-0.0006, "-0.001"}, {0.0123, "0.012"},   {-1.0, "-1.000"},
    };
    for (const auto& [charge, text] : cases) {
        char out[32];
        std::snprintf(out, sizeof out, "%.3f", printedCharge(charge));
        EXPECT_STREQ(out, text) << charge;
    }
}

}  // namespace
