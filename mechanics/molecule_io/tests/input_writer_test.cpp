// Tests of the molecule input writer: golden text, section layouts, the atom selection and the round trip.
#include "mechanics/molecule_io/input_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/keyword_reach.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::mmPrintLevel;
using zq::molecule_io::ChildRun;
using zq::molecule_io::childRunKeywords;
using zq::molecule_io::ChildRunLine;
using zq::molecule_io::constraintSetupKeywords;
using zq::molecule_io::energyModelKeywords;
using zq::molecule_io::forceFieldKeyword;
using zq::molecule_io::readMmFile;
using zq::molecule_io::SetupWords;
using zq::molecule_io::writeMoleculeInput;

namespace {

using MolPtr = MmMoleculePtr;

// The set-up functions' messages are kept out of the test output.
using QuietOutput = zq::test::MessageCapture;

using Bond = std::array<int, 3>;  // 1-based atoms and the bond value

// A record of the atoms (atomic numbers, atom k at x = k unless coordinates are given) and bonds.
MolPtr buildMolecule(const std::vector<int>& z, const std::vector<Bond>& bonds, int consCapacity = 0,
                     const char* keywords = "PRINTLEV=0", const std::vector<double>& xyz = {}) {
    int status = -1;
    MolPtr mol(createMmMolecule(static_cast<int>(z.size()) + 2, consCapacity, keywords, &status));
    EXPECT_EQ(status, 0);
    if (!mol) return mol;
    for (size_t k = 0; k < z.size(); ++k) {
        const double line[3] = {static_cast<double>(k + 1), 0.0, 0.0};
        const double* p = xyz.empty() ? line : &xyz[3 * k];
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k + 1), z[k], nullptr, nullptr, p, 0), 0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b[0], b[1], b[2]), 0);
    return mol;
}

// Everything the writer puts into a fresh file.
std::string writtenText(const MmMolecule* mol, const char* title = "t", const char* keywords = "SOPT",
                        const int32_t* selection = nullptr, const double* coords = nullptr, int mode = 0) {
    zq::test::TempDir dir("zq_input_writer");
    const std::string path = dir / "input";
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (!file) return "";
    EXPECT_EQ(writeMoleculeInput(file, mol, title, keywords, selection, coords, mode), 0);
    std::fclose(file);
    return zq::test::readFile(path);
}

// The text from the line that begins with `first` up to and including the line that begins with `last`;
// "" when the section is not there.
std::string section(const std::string& text, const std::string& first, const std::string& last) {
    const std::string lines = "\n" + text;
    const size_t begin = lines.find("\n" + first);
    if (begin == std::string::npos) return "";
    const size_t end = lines.find("\n" + last, begin + 1);
    if (end == std::string::npos) return "";
    const size_t lineEnd = lines.find('\n', end + 1);
    return lines.substr(begin + 1, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin);
}

// Methanol with labels, bonds, every constraint kind, two frozen hydrogens, two CFD centres and both kept
// texts: every section the writer knows.
MolPtr methanol() {
    const std::vector<double> xyz = {-0.0465200001, 0.663078, 0.0,    -0.04652, -0.755922, 0.0,
                                     -1.086857,     0.975333, 0.0,    0.437877, 1.070909,  0.889,
                                     0.437877,      1.070909, -0.889, 0.866519, -1.061839, 0.0};
    MolPtr mol = buildMolecule({6, 8, 1, 1, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 2}},
                               10, "USEFROZEN PRINTLEV=0", xyz);
    if (!mol) return mol;
    const double* p = xyz.data();
    EXPECT_EQ(setMmAtom(mol.get(), 2, 8, "O\"hydroxyl\\", nullptr, p + 3, 0), 0);
    EXPECT_EQ(setMmAtom(mol.get(), 3, 1, nullptr, nullptr, p + 6, 1), 0);
    EXPECT_EQ(setMmAtom(mol.get(), 6, 1, "HO", nullptr, p + 15, 1), 0);
    const struct {
        int a, b, c, d;
        double target;
        int kind;
    } kCons[] = {{1, 2, 0, 0, 1.42, 1}, {3, 1, 2, 0, 109.5, 2}, {3, 1, 2, 6, 180.0, 3},
                 {1, 3, 4, 5, 0.0, 4},  {2, 6, 0, 0, 0.96, 5},  {3, 6, 0, 0, 2.5, 6},
                 {4, 6, 0, 0, 3.0, 7},  {1, 3, 4, 0, 12.5, 8},  {1, 4, 5, 0, 30.25, 9}};
    for (const auto& c : kCons) EXPECT_EQ(setMmCons(mol.get(), c.a, c.b, c.c, c.d, c.target, c.kind), 0);
    const double oxygenSite[3] = {-0.5, -1.25, 0.125};
    const double carbonSite[3] = {0.25, 0.5, -0.75};
    const int listed[2] = {1, 3};
    EXPECT_EQ(setMmCfd(mol.get(), 0, 8, oxygenSite, 1.5, 1.0, 2, -10, -1, 0, nullptr, 0), 0);
    EXPECT_EQ(setMmCfd(mol.get(), 0, 6, carbonSite, 1.25, 0.5, 1, -11, 0, 2, listed, 4), 0);
    mol->propInText = "PROP:DIPOLE PROP:VOLUME\n";
    mol->preferencesText = "VIEW:BALLSTICK\nVIEW:LABELS=ON\n";
    mol->totalCharge = 0;
    mol->multiplicity = 1;
    return mol;
}

TEST(InputWriter, MethanolMatchesGoldenText) {
    QuietOutput quiet;
    MolPtr mol = methanol();
    ASSERT_TRUE(mol);
    const std::string expected = zq::test::readFile(std::string(ZQ_TEST_DATA) + "/methanol_input.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(writtenText(mol.get(), "methanol", "USEFROZEN SOPT"), expected);
}

TEST(InputWriter, HessianCodesFollowNeighbourCounts) {
    QuietOutput quiet;
    const std::string twelveZeros = "    0    0    0    0    0    0    0    0    0    0    0    0\n";
    struct Case {
        const char* name;
        std::vector<int> z;
        std::vector<Bond> bonds;
        std::string codes;  // the code lines after "HESSIAN"
    } kCases[] = {
        {"methane",
         {6, 1, 1, 1, 1},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         "    1   13   13   13   13\n"},
        {"isolated atom", {8}, {}, "    0\n"},
        {"water", {8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, "   -2   13   13\n"},
        {"bridging hydrogen, three-bonded carbon",
         {1, 6, 6, 1},
         {{1, 2, 1}, {1, 3, 1}, {2, 3, 1}, {2, 4, 1}},
         "   -2   -3   -2   13\n"},
        {"thirteen atoms", std::vector<int>(13, 2), {}, twelveZeros + "    0\n"},
        {"twelve atoms", std::vector<int>(12, 2), {}, twelveZeros},
    };
    for (const Case& c : kCases) {
        MolPtr mol = buildMolecule(c.z, c.bonds);
        ASSERT_TRUE(mol) << c.name;
        std::string bondLines;
        for (const Bond& b : c.bonds) {
            char line[64];
            std::snprintf(line, sizeof(line), " %4d %4d %4d\n", b[0], b[1], b[2]);
            bondLines += line;
        }
        EXPECT_EQ(section(writtenText(mol.get()), "HESSIAN", "ENDHESS"),
                  "HESSIAN\n" + c.codes + bondLines + "ENDHESS\n")
            << c.name;
    }
}

TEST(InputWriter, ConstraintLinesReadBackAsTheirKind) {
    QuietOutput quiet;
    struct Cons {
        int a, b, c, d;
        double target;
        int kind;
    };
    struct Case {
        const char* name;
        int capacity;
        std::vector<Cons> cons;
        int resetTo;          // resetMmCons count afterwards, -1 none
        std::string section;  // BEGINCONSTRAINTS .. ENDCONSTRAINTS, "" for none
    } kCases[] = {
        {"no room", 0, {}, -1, ""},
        {"room, no constraints", 4, {}, -1, "BEGINCONSTRAINTS\nENDCONSTRAINTS\n"},
        {"kind 5 as SHAK",
         4,
         {{1, 2, 0, 0, 1.1, 5}},
         -1,
         "BEGINCONSTRAINTS\n SHAK   1   2             1.10000000\nENDCONSTRAINTS\n"},
        {"kind 7 in numeric form",
         4,
         {{3, 4, 0, 0, 4.5, 7}},
         -1,
         "BEGINCONSTRAINTS\n   3   4   0   0     4.50000000     0.00000000   7\nENDCONSTRAINTS\n"},
        {"out-of-plane with three atoms",
         4,
         {{1, 2, 3, 0, -45.0, 8}, {1, 2, 3, 0, 45.0, 9}},
         -1,
         "BEGINCONSTRAINTS\n OOPS   1   2   3       -45.00000000\n OOPU   1   2   3        45.00000000\n"
         "ENDCONSTRAINTS\n"},
        {"out-of-plane the word form cannot carry",
         4,
         {{1, 2, 3, 4, 10.0, 8}, {1, 2, 3, 0, -5.0, 9}},
         -1,
         "BEGINCONSTRAINTS\n   1   2   3   4    10.00000000     0.00000000   8\n"
         "   1   2   3   0    -5.00000000     0.00000000   9\nENDCONSTRAINTS\n"},
        {"kinds without a line",
         4,
         {{1, 2, 0, 0, 1.0, 10}, {1, 2, 0, 0, 1.0, 12}},
         -1,
         "BEGINCONSTRAINTS\nENDCONSTRAINTS\n"},
        {"records left behind by a reset",
         4,
         {{1, 2, 0, 0, 1.5, 1}, {2, 3, 0, 0, 2.5, 1}},
         1,
         "BEGINCONSTRAINTS\n DIST   1   2             1.50000000\nENDCONSTRAINTS\n"},
    };
    for (const Case& c : kCases) {
        MolPtr mol = buildMolecule({6, 6, 6, 6}, {}, c.capacity);
        ASSERT_TRUE(mol) << c.name;
        for (const Cons& k : c.cons) {
            // Kinds above the known ones are refused by setMmCons; records of them (an older record, a
            // caller writing the array) are written by their kind all the same.
            EXPECT_EQ(setMmCons(mol.get(), k.a, k.b, k.c, k.d, k.target, k.kind > 9 ? 1 : k.kind), 0);
            mol->constraints[static_cast<size_t>(mol->nConstraints - 1)].kind = k.kind;
        }
        if (c.resetTo >= 0) {
            EXPECT_EQ(resetMmCons(mol.get(), c.resetTo), 0);
        }
        EXPECT_EQ(section(writtenText(mol.get()), "BEGINCONSTRAINTS", "ENDCONSTRAINTS"), c.section) << c.name;
    }
}

TEST(InputWriter, FrozenAtomsTenToALine) {
    QuietOutput quiet;
    struct Case {
        const char* name;
        const char* keywords;
        int frozen;  // atoms 1..frozen of 27 are frozen
        std::string section;
    } kCases[] = {
        {"25 frozen", "USEFROZEN", 25,
         "FROZEN\n         1    2    3    4    5    6    7    8    9   10\n"
         "        11   12   13   14   15   16   17   18   19   20\n"
         "        21   22   23   24   25\nENDFROZEN\n"},
        {"flag without frozen atoms", "USEFROZEN", 0, "FROZEN\n     \nENDFROZEN\n"},
        {"no frozen-atom flag", "PRINTLEV=0", 3, ""},
    };
    for (const Case& c : kCases) {
        MolPtr mol = buildMolecule(std::vector<int>(27, 6), {}, 0, c.keywords);
        ASSERT_TRUE(mol) << c.name;
        for (int k = 0; k < c.frozen; ++k) mol->atomMobility[k] = 0;
        EXPECT_EQ(section(writtenText(mol.get()), "FROZEN", "ENDFROZEN"), c.section) << c.name;
    }
}

TEST(InputWriter, KeywordTitleAndChargeLines) {
    QuietOutput quiet;
    struct Case {
        const char* name;
        const char* ffName;
        const char* keywords;
        const char* title;
        std::string head;  // the first three lines
    } kCases[] = {
        {"given keywords and title", "MMFF94", "OPT MMFF94", "a title", "OPT MMFF94\na title\n   1   2\n"},
        {"no title", "", "OPT", nullptr, "OPT\n \n   1   2\n"},
        {"title of two lines", "", "OPT", "first\nsecond", "OPT\nfirst\n   1   2\n"},
        {"empty force-field name", "", nullptr, "t", " SOPT MMFF \nt\n   1   2\n"},
        {"first word of the name", "MMFF94 with more words", nullptr, "t", " SOPT MMFF94 \nt\n   1   2\n"},
        {"name cut at 16", "ABCDEFGHIJKLMNOPQRST", nullptr, "t", " SOPT ABCDEFGHIJKLMNOP \nt\n   1   2\n"},
        {"name starting with a blank", " MMFF94", nullptr, "t", " SOPT  \nt\n   1   2\n"},
    };
    for (const Case& c : kCases) {
        MolPtr mol = buildMolecule({6}, {});
        ASSERT_TRUE(mol) << c.name;
        std::snprintf(mol->ffName, sizeof(mol->ffName), "%s", c.ffName);
        mol->totalCharge = 1;
        mol->multiplicity = 2;
        const std::string text = writtenText(mol.get(), c.title, c.keywords);
        EXPECT_EQ(text.substr(0, c.head.size()), c.head) << c.name;
    }
}

TEST(InputWriter, AtomLinesAndLabelsStayReadable) {
    QuietOutput quiet;
    // 1234.5 fills the 14-character field; without the added blank it would run into the atomic number.
    const std::vector<double> xyz = {1234.5, -0.25, 12.0, -1234.5, 99999.0, 0.0};
    MolPtr mol = buildMolecule({6, 17}, {}, 0, "PRINTLEV=0", xyz);
    ASSERT_TRUE(mol);
    EXPECT_EQ(setMmAtom(mol.get(), 2, 17, "Cl \"x\" \\y", nullptr, xyz.data() + 3, 0), 0);
    const std::string text = writtenText(mol.get());
    EXPECT_EQ(section(text, " 6", "ENDCART"),
              " 6 1234.500000000  -0.250000000  12.000000000\n"
              "17 -1234.500000000 99999.000000000   0.000000000\nENDCART\n");
    EXPECT_EQ(section(text, "ATOMLABELS", "ENDATOMLABELS"),
              "ATOMLABELS\n  \"C1\"\n  \"Cl \\\"x\\\" \\\\y\"\nENDATOMLABELS\n");

    // Given coordinates take the place of the record's.
    const double other[6] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    EXPECT_EQ(section(writtenText(mol.get(), "t", "SOPT", nullptr, other), " 6", "ENDCART"),
              " 6   0.500000000   1.500000000   2.500000000\n"
              "17   3.500000000   4.500000000   5.500000000\nENDCART\n");
}

TEST(InputWriter, CentreLinesInTheReadersOrder) {
    QuietOutput quiet;
    MolPtr mol = buildMolecule({6, 6, 8}, {});
    ASSERT_TRUE(mol);
    EXPECT_EQ(section(writtenText(mol.get()), "BEGINCFD", "ENDCFD"), "");  // no table

    const double site[3] = {1.0, -2.0, 0.5};
    const int listed[3] = {1, 2, 3};
    // new group, no list
    EXPECT_EQ(setMmCfd(mol.get(), 0, 8, site, 1.5, 0.25, 3, -10, -1, 0, nullptr, 0), 0);
    // same group, list and value: the value follows the closing brace, the list word is not written
    EXPECT_EQ(setMmCfd(mol.get(), 0, 6, site, 0.0, 0.0, 1, -11, 5, 3, listed, 7), 0);
    // negative radius: no radius, weight and priority; a list whose value is 0 ends at the brace
    EXPECT_EQ(setMmCfd(mol.get(), 0, 7, site, -1.0, 0.0, 1, 4, 0, 1, listed + 2, 0), 0);
    EXPECT_EQ(section(writtenText(mol.get()), "BEGINCFD", "ENDCFD"),
              "BEGINCFD\n"
              "  O                  1.00000000    -2.00000000     0.50000000   1  1.500  0.250  3\n"
              "  C                  1.00000000    -2.00000000     0.50000000   1  0.000  0.000  1 { 1 2 3 }"
              " 7.000000\n"
              "  N                  1.00000000    -2.00000000     0.50000000   5 { 3 }\n"
              "ENDCFD\n");
}

TEST(InputWriter, SelectionRenumbersAtomsInModeOne) {
    QuietOutput quiet;
    MolPtr mol = buildMolecule({6, 8, 1, 1}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}}, 0, "USEFROZEN");
    ASSERT_TRUE(mol);
    mol->atomMobility[3] = 0;
    const int32_t selection[4] = {0, -1, 1, 2};
    struct Case {
        const char* name;
        int mode;
        std::string atoms, hessian, frozen;
    } kCases[] = {
        {"mode 1", 1,
         " 6   1.000000000   0.000000000   0.000000000\n 1   3.000000000   0.000000000   0.000000000\n"
         " 1   4.000000000   0.000000000   0.000000000\nENDCART\n",
         "HESSIAN\n   -3   13   13\n    1    2    1\n    1    3    1\nENDHESS\n",
         "FROZEN\n         3\nENDFROZEN\n"},
        {"mode 0 ignores the selection", 0,
         " 6   1.000000000   0.000000000   0.000000000\n 8   2.000000000   0.000000000   0.000000000\n"
         " 1   3.000000000   0.000000000   0.000000000\n 1   4.000000000   0.000000000   "
         "0.000000000\nENDCART\n",
         "HESSIAN\n   -3   -1   13   13\n    1    2    2\n    1    3    1\n    1    4    1\nENDHESS\n",
         "FROZEN\n         4\nENDFROZEN\n"},
    };
    for (const Case& c : kCases) {
        const std::string text = writtenText(mol.get(), "t", "SOPT", selection, nullptr, c.mode);
        EXPECT_EQ(section(text, " 6", "ENDCART"), c.atoms) << c.name;
        EXPECT_EQ(section(text, "HESSIAN", "ENDHESS"), c.hessian) << c.name;
        EXPECT_EQ(section(text, "FROZEN", "ENDFROZEN"), c.frozen) << c.name;
        EXPECT_NE(text.find("ATOMLABELS\n  \"C1\"\n"), std::string::npos) << c.name;
    }
}

TEST(InputWriter, KeptTextsEndTheirLastLine) {
    QuietOutput quiet;
    MolPtr mol = buildMolecule({6}, {});
    ASSERT_TRUE(mol);
    std::string text = writtenText(mol.get());
    EXPECT_EQ(text.find("BEGINPROPIN"), std::string::npos);
    EXPECT_EQ(text.find("BEGINPREFERENCES"), std::string::npos);
    mol->propInText = "PROP:DIPOLE";
    mol->preferencesText = "VIEW:BALLSTICK\n";
    text = writtenText(mol.get());
    const std::string tail =
        "BEGINPROPIN\nPROP:DIPOLE\nENDPROPIN\nBEGINPREFERENCES\nVIEW:BALLSTICK\nENDPREFERENCES\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("#END"), std::string::npos);
}

// Coordinates are written with 9 decimals, constraint values and centre positions with 8.
constexpr double kWrittenCoordTolerance = 5e-10;  // Å
constexpr double kEightDecimals = 5e-9;

// The record the reader makes from what the writer wrote, with the reader's default keywords.
MolPtr readBack(const MmMolecule* mol, const char* keywordLine, const char* title) {
    zq::test::TempDir dir("zq_input_writer");
    const std::string path = dir / "input";
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (!file) return nullptr;
    writeMoleculeInput(file, mol, title, keywordLine, nullptr, nullptr, 0);
    std::fclose(file);
    file = std::fopen(path.c_str(), "r");
    EXPECT_NE(file, nullptr);
    if (!file) return nullptr;
    int32_t status = -1;
    MolPtr read(zq::molecule_io::readMmFile(file, nullptr, nullptr, 0, &status));
    std::fclose(file);
    EXPECT_EQ(status, 0) << zq::test::readFile(path);
    return read;
}

// Everything the writer writes, compared; hint codes and sections it never writes are left out.
void expectSameRecord(const MmMolecule& a, const MmMolecule& b, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.totalCharge, b.totalCharge);
    EXPECT_EQ(a.multiplicity, b.multiplicity);
    ASSERT_EQ(a.nAtoms, b.nAtoms);
    for (int i = 0; i < a.nAtoms; ++i) {
        EXPECT_EQ(a.atomicNumber[i], b.atomicNumber[i]) << "atom " << i;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.coords[3 * i + k], b.coords[3 * i + k], kWrittenCoordTolerance);
        EXPECT_STREQ(a.atomLabels.data() + i * a.labelWidth, b.atomLabels.data() + i * b.labelWidth);
        if (a.flags & kMmFrozenAtoms) {
            EXPECT_EQ(a.atomMobility[i], b.atomMobility[i]) << "atom " << i;
        }
    }
    ASSERT_EQ(a.bondCount, b.bondCount);
    for (int k = 0; k < a.bondCount; ++k) {
        EXPECT_EQ(a.bonds[k].atomA, b.bonds[k].atomA);
        EXPECT_EQ(a.bonds[k].atomB, b.bonds[k].atomB);
        EXPECT_EQ(a.bonds[k].order, b.bonds[k].order);
    }
    ASSERT_EQ(a.nConstraints, b.nConstraints);
    for (int k = 0; k < a.nConstraints; ++k) {
        const MmConstraint& ca = a.constraints[k];
        const MmConstraint& cb = b.constraints[k];
        EXPECT_EQ(ca.kind, cb.kind) << "constraint " << k;
        for (int m = 0; m < 4; ++m) EXPECT_EQ(ca.atoms[m], cb.atoms[m]) << "constraint " << k;
        EXPECT_NEAR(ca.target, cb.target, kEightDecimals) << "constraint " << k;
    }
    ASSERT_EQ(a.cfdTable != nullptr, b.cfdTable != nullptr);
    if (a.cfdTable) {
        const CfdCentreTable& ta = *a.cfdTable;
        const CfdCentreTable& tb = *b.cfdTable;
        ASSERT_EQ(ta.nCentres, tb.nCentres);
        for (int k = 0; k < ta.nCentres; ++k) {
            const CfdCentre& ca = ta.centres[k];
            const CfdCentre& cb = tb.centres[k];
            EXPECT_EQ(ca.type, cb.type);
            EXPECT_EQ(ca.group, cb.group);
            EXPECT_NEAR(ca.x, cb.x, kEightDecimals);
            EXPECT_NEAR(ca.y, cb.y, kEightDecimals);
            EXPECT_NEAR(ca.z, cb.z, kEightDecimals);
            EXPECT_EQ(ca.radius, cb.radius);  // values of three decimals come back exactly
            EXPECT_EQ(ca.weight, cb.weight);
            EXPECT_EQ(ca.priority, cb.priority);
            const CfdAtomList& la = ta.centreAtoms[k];
            const CfdAtomList& lb = tb.centreAtoms[k];
            EXPECT_EQ(la.atomCount, lb.atomCount);
            for (int m = 0; m < la.atomCount && m < lb.atomCount; ++m) EXPECT_EQ(la.atoms[m], lb.atoms[m]);
            if (la.atomCount > 0) {
                EXPECT_EQ(la.listWord, lb.listWord);
                EXPECT_EQ(la.listValue, lb.listValue);
            }
        }
    }
    EXPECT_EQ(a.propInText, b.propInText);
    EXPECT_EQ(a.preferencesText, b.preferencesText);
}

TEST(InputWriter, ReaderTakesBackWhatWasWritten) {
    QuietOutput quiet;
    struct Case {
        const char* name;
        const char* keywordLine;
        MolPtr (*build)();
    } kCases[] = {
        {"methanol with every section", "USEFROZEN",
         [] {
             MolPtr mol = methanol();
             if (mol) mol->title = "methanol";
             return mol;
         }},
        {"far atoms and escaped labels", "SOPT",
         [] {
             const std::vector<double> xyz = {1234.5, -0.123456789, 12.0, -1234.5, 99999.0,
                                              1e-9,   0.5,          0.25, -0.125};
             MolPtr mol = buildMolecule({6, 17, 1}, {{1, 2, 1}, {1, 3, 1}}, 2, "PRINTLEV=0", xyz);
             if (!mol) return mol;
             EXPECT_EQ(setMmAtom(mol.get(), 2, 17, "Cl \"x\" \\y", nullptr, xyz.data() + 3, 0), 0);
             EXPECT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.75, 1), 0);
             mol->title = "far atoms";
             mol->totalCharge = -1;
             mol->multiplicity = 2;
             return mol;
         }},
        {"centre types of flags, group kinds and numbers, a distance of 1.5", "USEFROZEN",
         [] {
             MolPtr mol = methanol();
             if (!mol) return mol;
             mol->title = "centre types";
             const double site[3] = {0.25, 0.5, -0.75};
             const int listed[2] = {1, 3};
             const uint32_t kCodes[] = {0x80000003u, 0x80100000u, 0x80000121u, 0x8000FF00u, 200u, 501u};
             for (uint32_t code : kCodes)
                 EXPECT_EQ(setMmCfd(mol.get(), 0, static_cast<int>(code), site, 2.0, 1.0, 4, -10, 0, 2,
                                    listed, 1.5),
                           0);
             return mol;
         }},
    };
    for (const Case& c : kCases) {
        MolPtr mol = c.build();
        ASSERT_TRUE(mol) << c.name;
        MolPtr read = readBack(mol.get(), c.keywordLine, mol->title.c_str());
        ASSERT_TRUE(read) << c.name;
        expectSameRecord(*mol, *read, c.name);
    }
}

// A profile point run in process holds the targets a run reading its written input holds: the value to the
// written decimals, a dihedral folded as the reader folds it. The walk's own -180 degrees used to be held as
// -180 in process and as 180 through the engine, and stopped points ended apart.
TEST(InputWriter, WrittenTargetIsTheTargetReadBack) {
    QuietOutput quiet;
    struct Case {
        int a, b, c, d;
        double target;  // as the walk sets it, unfolded
        int kind;
        double expected;
    } kCases[] = {
        {1, 2, 3, 4, -180.0, 3, 180.0},
        {1, 2, 3, 4, 190.0, 3, -170.0},
        {1, 2, 3, 4, 179.996, 3, 180.0},
        {1, 2, 3, 4, -0.004, 3, 0.0},
        {1, 2, 3, 4, -180.0 + 200.0 / 3.0, 3, -113.33333333},
        {1, 2, 0, 0, 2.8 + 0.8 / 3.0, 1, 3.06666667},
        {1, 2, 3, 0, 109.123456789, 2, 109.12345679},
        {1, 2, 0, 0, 3.000000004, 6, 3.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.target));
        MolPtr mol = buildMolecule({6, 6, 6, 6}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}}, 4);
        ASSERT_TRUE(mol);
        ASSERT_EQ(setMmCons(mol.get(), c.a, c.b, c.c, c.d, 1.0, c.kind), 0);
        MmConstraint& held = mol->constraints[0];
        held.target = c.target;
        const double written = zq::molecule_io::writtenConstraintTarget(held);
        EXPECT_DOUBLE_EQ(written, c.expected);
        MolPtr read = readBack(mol.get(), "SOPT", "targets");
        ASSERT_TRUE(read);
        ASSERT_EQ(read->nConstraints, 1);
        EXPECT_EQ(read->constraints[0].target, written);  // to the last bit
        EXPECT_EQ(read->constraints[0].kind, c.kind);
    }
}

// What decides a mechanics run's energy, as a line to compare (every field at full precision).
std::string energyModel(const MmMolecule& m) {
    const MmOptions& o = m.options;
    const uint32_t box = m.flags2 & kMm2BoxMask;  // edges without a kind make no box
    char text[1024];
    std::snprintf(text, sizeof text,
                  "unit %x box %x %.17g %.17g %.17g walls %.17g %.17g ranges %.17g %.17g %.17g %.17g %.17g "
                  "%.17g %.17g %.17g %.17g %.17g list %x method %x solvent %x post %d ff %x %x d0 %d oop "
                  "%.17g field %x %d %.17g",
                  m.flags2 & (kMm2EnergyUnitMask | kMm2CgsUnit), box, box ? m.boxX : 0.0, box ? m.boxY : 0.0,
                  box ? m.boxZ : 0.0, o.wallSigma, o.wallEpsilon, o.vdwCutoff, o.vdwCutoff2, o.bufferPercent,
                  o.touchRange, o.nearRange, o.farRange, o.farElectRange, o.farElect2Range, o.gridStep,
                  o.gridAlpha, m.flags2 & kMm2SecondPairSet, m.flags2 & kMm2NonbondedMethodMask,
                  m.flags2 & kMm2SolventMask, o.postSolventModel & 7,
                  m.flags & (kMmFfFallback | kMmDefZero | kMmFMissing), m.flags2 & kMm2CnTorsionFix, o.d0Mode,
                  o.aromOopSum, m.flags2 & kMm2ExternalField, o.externalField, o.fieldStrength);
    return text;
}

// The keywords that carry a job's energy model to another run give that run the same model, number for
// number, whatever its own keywords or preferences said before them (they are parsed last).
TEST(InputWriter, EnergyModelKeywordsGiveTheSameModel) {
    QuietOutput quiet;
    const char* const kJobs[] = {
        "PRINTLEV=0",
        "PBC CUBE=9.32 USE_MASA_NB DEFUNITS=KCAL",
        "PBC BOX_XYZ=20.1,22.2,24.3 CUT_OFF=7.3 FARELECT=6.1",
        "SOFTWALL CUBE=12 WALL_SIGMA=0.3 WALL_EPS=0.02 LONGVDW",
        "CUBE=8 VACUME KEEPFARELECT",
        "FARELECT BUFFER=12.5 TOUCH=1.1 NEAR=7.25 FAR=13 GRID_STEP=3.5 GRID_ALPHA=0.35",
        "FARMPM=1 DEFUNITS=AU",
        "FARMPM=3 FARMPM=4",
        "FARMPM FARMPM=4",
        "ADDSOLVENT=SM50R DEFUNITS=MKS",
        "ADDSOLVENT=SASA_FG POSTSOLVENT=SM50RCHEAP DEFUNITS=CGS",
        "MMFFAQ NOEXTEND DEFZERO FMISSING MMFF_CN_TORSION_FIX MAINTAIND0 AROMOOPSUM=4.5",
        "EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.1",
    };
    // What another run's own keywords (a folder's preferences) may have set before the line is read. Words
    // that no keyword clears (FARMPM, DEFZERO, FMISSING) are left out: the folder's preferences are the
    // job's, so the other run has them only when the job has them too.
    const char* const kBefore[] = {"PRINTLEV=0",
                                   "PRINTLEV=0 PBC CUBE=5 CUT_OFF=5 USE_MASA_NB SOLVENT=SASA_FG "
                                   "POSTSOLVENT=NONE DEFUNITS=KJ WALL_EPS=1 FARELECT=3 EXTEND MAINTAIND0"};
    for (const char* job : kJobs) {
        MolPtr mol = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, job);
        ASSERT_TRUE(mol) << job;
        const std::string keys = energyModelKeywords(mol.get());
        for (const char* before : kBefore) {
            MolPtr other = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, before);
            ASSERT_TRUE(other);
            ASSERT_EQ(setMmKeys(other.get(), keys.c_str()), 0) << keys;
            EXPECT_EQ(energyModel(*other), energyModel(*mol)) << job << " over " << before << "\n" << keys;
        }
    }
    // A box from an input section (no keyword) goes by its edges.
    MolPtr cell = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, "PBC");
    ASSERT_TRUE(cell);
    cell->boxX = 0.1 + 0.2;  // not a short decimal
    cell->boxY = 31.0;
    cell->boxZ = 1e5 / 3.0;
    MolPtr other = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, "PRINTLEV=0");
    ASSERT_TRUE(other);
    ASSERT_EQ(setMmKeys(other.get(), energyModelKeywords(cell.get()).c_str()), 0);
    EXPECT_EQ(energyModel(*other), energyModel(*cell));
}

// What the constraint set-up keywords must give another run: the NOE switch, the optimisation procedure with
// its thaw count and transition-state fraction, the tolerances, the minimiser variant, a thawed run's energy
// limit and the frozen-atom energy tracking.
std::string constraintSetup(const MmMolecule& m) {
    const MmOptions& o = m.options;
    const uint32_t procedure = m.flags & kMmOptProcedureMask;
    std::ostringstream s;
    s.precision(17);
    s << ((m.flags2 & kMm2HonorNoes) != 0) << ' ' << std::hex << procedure << std::dec << ' '
      << ((m.flags & kMmTrackNbFrozenE) != 0) << ' ' << o.energyTolerance << ' ' << o.gradientTolerance << ' '
      << o.baseTolerance << ' ' << o.pcgMethod << ' ' << o.initialEnergy << ' ' << o.maxSymAtoms;
    if ((procedure & ~static_cast<uint32_t>(kMmOptTs)) == kMmOptThaw) s << " thaw " << o.consBase;
    if (procedure == kMmOptTs || procedure == (kMmOptThaw | kMmOptTs)) s << " ts " << o.tsOptFraction;
    return s.str();
}

// A profile point run by the sibling engine reads the job's constraint set-up from its keyword line alone
// (its constraints and frozen atoms come in the input's sections). The line used to carry none of it, so an
// NOE-constrained butane profile came back as the unconstrained one.
TEST(InputWriter, ConstraintSetupKeywordsGiveTheSameSetUp) {
    QuietOutput quiet;
    const char* const kJobs[] = {
        "OPT",
        "OPT HONOR_NOES",
        "OPT CONSTRAIN_NOES THAW",
        "OPT THAW=2 INITIALE=-40.5",
        "OPT THAW_NON_HS",
        "OPT SIMPLE_MIN",
        "OPT STEPPED_MIN",
        "OPT NO_HUGEHESS",
        "OPT TSOPT=0.25",
        "OPT THAW=1 TSOPT=0.75",
        "OPT TOLE=0.5 TOLG=0.02 TOLB=0.0123 PCGMETHOD=101 MAXSYMATOMS=40",
        "OPT TRACK_NB_FROZEN_E",
        "NOOPT TRACK_NB_FROZEN_E HONOR_NOES",
    };
    // What the other run may have been given before the line is read.
    const char* const kBefore[] = {
        "PRINTLEV=0", "PRINTLEV=0 OPT STEPPED_MIN TOLE=3 TOLG=3 TOLB=3 PCGMETHOD=150 MAXSYMATOMS=9"};
    for (const char* job : kJobs) {
        MolPtr mol = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, job);
        ASSERT_TRUE(mol) << job;
        const std::string keys =
            std::string((mol->flags & kMmOptimise) ? " OPT" : " SOPT") + constraintSetupKeywords(mol.get());
        for (const char* before : kBefore) {
            MolPtr other = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, before);
            ASSERT_TRUE(other);
            ASSERT_EQ(setMmKeys(other.get(), keys.c_str()), 0) << keys;
            // A run without optimisation has no procedure or tolerances to carry.
            if (mol->flags & kMmOptimise)
                EXPECT_EQ(constraintSetup(*other), constraintSetup(*mol)) << job << " over " << before << "\n"
                                                                          << keys;
            else
                EXPECT_EQ(keys, " SOPT HONOR_NOES MAXSYMATOMS=175 TRACK_NB_FROZEN_E");
        }
        // A conformer folder's line carries only the words that differ from a run's defaults: read by a run
        // that starts from them, they give the same set-up, and a plain job adds no word.
        const std::string changed = std::string((mol->flags & kMmOptimise) ? " OPT" : " SOPT") +
                                    constraintSetupKeywords(mol.get(), SetupWords::kChanged);
        MolPtr fresh = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, "PRINTLEV=0");
        ASSERT_TRUE(fresh);
        ASSERT_EQ(setMmKeys(fresh.get(), changed.c_str()), 0) << changed;
        if (mol->flags & kMmOptimise) {
            EXPECT_EQ(constraintSetup(*fresh), constraintSetup(*mol)) << job << "\n" << changed;
        }
        if (std::string(job) == "OPT") {
            EXPECT_EQ(changed, " OPT");
        }
    }
}

// The force-field word of another run's line chooses the job's force field again, variant and aqueous model
// included. The display label is not always a keyword: "MMFFUB+" (MMFFUB=2) ran MMFF94s in the other run and
// "Amber" was refused there.
TEST(InputWriter, ForceFieldKeywordChoosesTheSameForceField) {
    QuietOutput quiet;
    const char* const kJobs[] = {"MMFF94",         "MMFF94S", "MMFFUB",  "MMFFUB=2", "MMFFUB=5",
                                 "SYBYL",          "CHARMM",  "AMBER98", "AMBER99",  "MMFFAQ",
                                 "MMFFAQ MMFF94S", "XONLY",   "MM4EXT",  "MM4INT1"};
    for (const char* job : kJobs) {
        MolPtr mol = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, job);
        ASSERT_TRUE(mol) << job;
        const std::string word = forceFieldKeyword(mol.get());
        // Another run starts from a record that chose another force field.
        MolPtr other = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, "CHARMM");
        ASSERT_TRUE(other);
        ASSERT_EQ(setMmKeys(other.get(), word.c_str()), 0) << word;
        EXPECT_EQ(other->options.forceFieldCode, mol->options.forceFieldCode) << job << " as " << word;
        EXPECT_EQ(other->flags2 & kMm2FfVariant, mol->flags2 & kMm2FfVariant) << job << " as " << word;
        EXPECT_EQ(other->flags3 & kMm3AqueousMmff, mol->flags3 & kMm3AqueousMmff) << job << " as " << word;
        EXPECT_EQ(std::string(other->options.ffVariant), std::string(mol->options.ffVariant)) << job;
    }
}

// Each run handed a line composed for another run of the job's molecule reads the job's settings back from
// it: the run kind, the force field, the energy model and (for an optimisation) the constraint set-up,
// whatever the purpose; a profile point's line adds CONSTRAIN, the symmetry word and its own print level.
TEST(InputWriter, ChildRunLinesReadBackAsTheJob) {
    QuietOutput quiet;
    struct Row {
        const char* purpose;
        ChildRunLine line;
    };
    const Row kRows[] = {
        {"profile point", {ChildRun::kProfilePoint, false, 0}},
        {"profile point breaking symmetry at level 2", {ChildRun::kProfilePoint, true, 2}},
        {"conformer folder", {ChildRun::kConformerFolder, false, 0}},
    };
    const char* const kJobs[] = {
        "OPT",
        "OPT MMFF94S PBC CUBE=9.32 DEFUNITS=KJ HONOR_NOES",
        "OPT THAW=2 INITIALE=-40.5 FARMPM=1 DEFUNITS=AU",
        "OPT TSOPT=0.25 SOFTWALL CUBE=12 WALL_SIGMA=0.3 WALL_EPS=0.02 LONGVDW",
        "OPT STEPPED_MIN TOLE=0.5 TOLG=0.02 TOLB=0.0123 PCGMETHOD=101 MAXSYMATOMS=40",
        "OPT SYBYL ADDSOLVENT=SM50R TRACK_NB_FROZEN_E",
        "NOOPT MMFFAQ NOEXTEND DEFZERO FMISSING",
    };
    for (const char* job : kJobs) {
        MolPtr mol = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, job);
        ASSERT_TRUE(mol) << job;
        for (const Row& row : kRows) {
            const std::string keys = childRunKeywords(mol.get(), row.line);
            SCOPED_TRACE(std::string(job) + " / " + row.purpose + ":" + keys);
            MolPtr other = buildMolecule({8, 1, 1}, {{1, 2, 1}, {1, 3, 1}}, 0, "PRINTLEV=0");
            ASSERT_TRUE(other);
            ASSERT_EQ(setMmKeys(other.get(), keys.c_str()), 0);
            EXPECT_EQ(other->flags & kMmOptimise, mol->flags & kMmOptimise);
            EXPECT_EQ(other->options.forceFieldCode, mol->options.forceFieldCode);
            EXPECT_EQ(other->flags2 & kMm2FfVariant, mol->flags2 & kMm2FfVariant);
            EXPECT_EQ(energyModel(*other), energyModel(*mol));
            if (mol->flags & kMmOptimise) {
                EXPECT_EQ(constraintSetup(*other), constraintSetup(*mol));
            }
            const bool point = row.line.purpose == ChildRun::kProfilePoint;
            if (point || (mol->flags & kMmApplyConstraints)) {
                EXPECT_TRUE(other->flags & kMmApplyConstraints);
            }
            EXPECT_EQ((other->flags & kMmNoSymmetry) != 0,
                      row.line.breakSymmetry || (mol->flags & kMmNoSymmetry));
            EXPECT_EQ(mmPrintLevel(other.get()), row.line.printLevel);
        }
    }
}

TEST(InputWriter, NoFileOrRecordWritesNothing) {
    MolPtr mol = buildMolecule({6}, {});
    EXPECT_EQ(writeMoleculeInput(nullptr, mol.get(), nullptr, nullptr, nullptr, nullptr, 0), 0);
    zq::test::TempDir dir("zq_input_writer");
    const std::string path = dir / "input";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(writeMoleculeInput(file, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    std::fclose(file);
    EXPECT_EQ(zq::test::readFile(path), "");
}

}  // namespace
