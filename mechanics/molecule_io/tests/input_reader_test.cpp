// Tests of the molecule input reader: prescan, header lines, atom lines, re-sort, frozen and ligand points.
#include "mechanics/molecule_io/input_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::mmAtomLabel;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;
using zq::molecule_io::readMoleculeInput;

namespace {

using zq::molecule_io::readMoleculeInput;

constexpr int kCapacity = 80;
constexpr double kTight = 1e-12;  // values copied from the text or one division

using MolPtr = MmMoleculePtr;

using Capture = zq::test::MessageCapture;

// An in-memory file over a copy of the text.
class MemFile {
  public:
    explicit MemFile(std::string text) : text_(std::move(text)) {
        file_ = fmemopen(text_.empty() ? nullptr : &text_[0], text_.empty() ? 1 : text_.size(), "r");
    }
    ~MemFile() {
        if (file_) std::fclose(file_);
    }
    FILE* get() const { return file_; }

  private:
    std::string text_;
    FILE* file_ = nullptr;
};

struct Load {
    MolPtr mol;
    int32_t status = -1;
    std::string messages;
    char title[zq::molecule_io::kTitleBufferSize] = "";
};

Load load(const std::string& text, int mode = 1, const char* keywords = nullptr) {
    Load r;
    MemFile file(text);
    Capture capture;
    r.mol.reset(zq::molecule_io::readMmFile(file.get(), keywords, r.title, mode, &r.status));
    r.messages = capture.text();
    return r;
}

// A fresh record whose fields the test sets before reading; keyword lines are kept as text.
struct Direct {
    MolPtr mol;
    int status = -1;
    std::string messages;
};

MolPtr record(int capacity = kCapacity) {
    int created = 0;
    return MolPtr(createMmMolecule(capacity, 4, " PRINTLEV=1 ", &created));
}

int readInto(MmMolecule* mol, const std::string& text, std::string* messages = nullptr, int capacity = -1) {
    MemFile file(text);
    Capture capture;
    const int status =
        readMoleculeInput(file.get(), mol, nullptr, capacity < 0 ? mol->maxAtoms - 1 : capacity, 0, 1);
    if (messages) *messages = capture.text();
    return status;
}

std::string label(MmMolecule* mol, int i) {
    return mmAtomLabel(mol, i);
}

TEST(InputReader, KeywordBlockContinuesOnCAndANonLetter) {
    struct Case {
        const char* head;
        const char* kept;
    };
    const Case kCases[] = {
        {"OPT MMFF94\n", "OPT MMFF94"},
        {"C  FREQ\nOPT\n", "C  FREQ\nOPT"},
        {"C1 X\nC-\nOPT\n", "C1 X\nC-\nOPT"},
        {"CONF\n", "CONF"},  // a letter after the C: one line
    };
    for (const Case& c : kCases) {
        Load r = load(std::string(c.head) + "Title\n0 1\nC 0 0 0\nEND\n");
        ASSERT_TRUE(r.mol) << c.head << r.messages;
        EXPECT_EQ(r.mol->acceptedKeywords, c.kept);
        EXPECT_NE(r.mol->flags & kMmRawKeywordLines, 0u);
        EXPECT_STREQ(r.title, "Title");
        EXPECT_EQ(r.mol->nAtoms, 1);
    }
}

TEST(InputReader, TitleChargeAndDefaults) {
    const std::string longTitle(100, 't');
    Load r = load("OPT\n" + longTitle + "   \n-1 2\nC 0 0 0\n#ENDMOLE\n");
    ASSERT_TRUE(r.mol) << r.messages;
    EXPECT_EQ(r.mol->title, longTitle);
    EXPECT_EQ(std::string(r.title), longTitle.substr(0, 79));
    EXPECT_EQ(r.mol->totalCharge, -1);
    EXPECT_EQ(r.mol->multiplicity, 2);
    EXPECT_NE(r.mol->flags & kMmDoPropArc, 0u);  // the default keywords: DO_PROPARC

    const std::string eighty(80, 'e');
    Load exact = load("OPT\n" + eighty + "\n0 1\nC 0 0 0\n");
    ASSERT_TRUE(exact.mol) << exact.messages;
    EXPECT_EQ(std::string(exact.title), eighty);
    EXPECT_EQ(exact.mol->nAtoms, 1);  // no END line, no end mark: the end of the file ends it
}

TEST(InputReader, FailuresGiveStatusAndNoRecord) {
    struct Case {
        const char* text;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"", 1, "  Nothing to read in Input File\n"},
        {"OPT\nTitle\n", 1, "  Nothing to read in Input File\n"},
        {"OPT\nTitle\n0 1\n#ENDMOLE\n", 1, "Atom information was incomplete\nERROR reading input file\n"},
        {"OPT\nTitle\n0 1\n#\n#\nEND\nBONDS\n1 5 1\nEND\n", 999,
         "Error loading atom information in input file\n"},
    };
    for (const Case& c : kCases) {
        Load r = load(c.text);
        EXPECT_FALSE(r.mol) << c.text;
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE(r.messages.find(c.message), std::string::npos) << c.text << r.messages;
    }
}

TEST(InputReader, HeaderFailuresOfReadMoleculeInput) {
    struct Case {
        const char* text;
        int capacity;
        const char* message;
    };
    const Case kCases[] = {
        {"OPT\n", 5, "Missing Title Line\n"},
        {"OPT\nTitle\n", 5, "Missing multiplicity line\n"},
        {"OPT\nTitle\n0 1\nC 0 0 0\n", 0, "Unable to read the input file (no atoms)\n"},
        {"OPT\nTitle\n0 1\nC 0 0 0\nC 0 0 0\nC 0 0 0\nEND\n", 2,
         "Error in input file.  Unexpected number of atoms (+3,2)\n"},
    };
    for (const Case& c : kCases) {
        MolPtr mol = record();
        std::string messages;
        EXPECT_EQ(readInto(mol.get(), c.text, &messages, c.capacity), 1) << c.text;
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.text << messages;
    }
}

TEST(InputReader, AtomLines) {
    struct Case {
        const char* line;
        int element;
        double x;
        const char* label;
        int hint;
    };
    const Case kCases[] = {
        {"C 0 0 0", 6, 0.0, "C1", 0},
        {"C 0 0 0 \"Ring C\" 5", 6, 0.0, "Ring C", 5},
        {"C 0 0 0 \"a\\\"b\"", 6, 0.0, "a\"b", 0},
        {"6.0 1.5 0 0 Bare -3", 6, 1.5, "Bare", -3},
        {"cl 2 0 0", 17, 2.0, "Cl1", 0},
        {"Du 0 0 0", 0, 0.0, "Du1", 0},
        {"0 0 0 0", 0, 0.0, "Du1", 0},
        {"118 0 0 0", 118, 0.0, "1", 0},
        {"N 0 0 0 \"   padded  \"", 7, 0.0, "padded", 0},
        {"O 0 0 0 \"0123456789012345678901234567890123456789\"", 8, 0.0, "0123456789012345678901234567890",
         0},
    };
    for (const Case& c : kCases) {
        MolPtr mol = record();
        std::string messages;
        ASSERT_EQ(readInto(mol.get(), std::string("K\nT\n0 1\n") + c.line + "\nENDCART\n", &messages), 0)
            << c.line << messages;
        ASSERT_EQ(mol->nAtoms, 1) << c.line;
        EXPECT_EQ(mol->atomicNumber[0], c.element) << c.line;
        EXPECT_NEAR(mol->coords[0], c.x, kTight) << c.line;
        EXPECT_EQ(label(mol.get(), 0), c.label) << c.line;
        EXPECT_EQ(mol->atomHints[0], c.hint) << c.line;
        EXPECT_EQ(mol->atomMobility[0], 1) << c.line;
    }
}

TEST(InputReader, LineNumbersSkipHashLinesAndIgnoreBlankOnes) {
    MolPtr mol = record();
    ASSERT_EQ(readInto(mol.get(), "K\nT\n0 1\nC 0 0 0\n\n   \n  # note\n#C 1 0 0\nO 1 0 0\nEND\n"), 0);
    EXPECT_EQ(mol->nAtoms, 2);
    EXPECT_EQ(mol->atomMap[0], 0);
    EXPECT_EQ(mol->atomMap[1], -1);
    EXPECT_EQ(mol->atomMap[2], 1);
    EXPECT_EQ(mol->atomMapInverse[1], 2);
    EXPECT_EQ(label(mol.get(), 1), "O2");
}

TEST(InputReader, UseOnlyRangeSkipsLines) {
    MolPtr mol = record();
    mol->options.useOnly[0] = 3;
    mol->options.useOnly[1] = 4;
    ASSERT_EQ(readInto(mol.get(),
                       "K\nT\n0 1\nH 0 0 0\nH 0 0 0\nC 0 0 0\nO 1 0 0\nH 0 0 0\nEND\n"
                       "BONDS\n3 4 1\n1 3 1\nEND\n"),
              0);
    EXPECT_EQ(mol->nAtoms, 2);
    EXPECT_EQ(mol->atomicNumber[0], 6);
    EXPECT_EQ(mol->bondCount, 1);
    EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 0, 1), 1);
}

TEST(InputReader, PreferencesOfThePrescanAreApplied) {
    Load r =
        load("OPT\nT\n0 1\nC 0 0 0\nEND\nBEGINPREFERENCES\nMM:PRINTLEV=3 xMM:NO CONF:PRINTLEV=2\nEND\n", 0);
    ASSERT_TRUE(r.mol) << r.messages;
    EXPECT_EQ(r.mol->flags & kMmPrintLevelMask, 2u);  // PRINTLEV=3 then PRINTLEV=2; "xMM:" is no word start
    EXPECT_EQ(r.mol->flags & kMmAcceptUnknownWords, 0u);
    EXPECT_EQ(r.mol->preferencesText, "MM:PRINTLEV=3 xMM:NO CONF:PRINTLEV=2\n");
}

TEST(InputReader, MoleculesFollowOneAnother) {
    MemFile file("K\nFirst\n0 1\nC 0 0 0\nEND\n#ENDMOLE\nK\nSecond\n0 1\nO 0 0 0\nH 1 0 0\nEND\n#ENDMOLE\n");
    Capture capture;
    int32_t status = -1;
    char title[zq::molecule_io::kTitleBufferSize];
    MolPtr first(zq::molecule_io::readMmFile(file.get(), nullptr, title, 1, &status));
    ASSERT_TRUE(first) << capture.text();
    EXPECT_EQ(first->title, "First");
    MolPtr second(zq::molecule_io::readMmFile(file.get(), nullptr, title, 1, &status));
    ASSERT_TRUE(second) << capture.text();
    EXPECT_EQ(second->title, "Second");
    EXPECT_EQ(second->nAtoms, 2);
    MolPtr none(zq::molecule_io::readMmFile(file.get(), nullptr, title, 1, &status));
    EXPECT_FALSE(none);
    EXPECT_EQ(status, 1);
}

TEST(InputReader, MetalOnADoubleBondGetsOnePoint) {
    MolPtr mol = record();
    ASSERT_EQ(readInto(mol.get(),
                       "K\nT\n0 1\nPt 0 0 0\nC 2 -0.7 0\nC 2 0.7 0\nCl -2 0 0\nEND\n"
                       "BONDS\n1 2 1\n1 3 1\n2 3 2\n1 4 1\nEND\n"),
              0);
    ASSERT_EQ(mol->nAtoms, 5);
    EXPECT_EQ(mol->atomicNumber[4], 0);
    EXPECT_EQ(mol->atomHints[4], -7);
    EXPECT_EQ(label(mol.get(), 4), "Du5");
    EXPECT_NEAR(mol->coords[12], 2.0, kTight);
    EXPECT_NEAR(mol->coords[13], 0.0, kTight);
    EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 0, 4), 1);
    EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 0, 1), 0);  // the metal now binds through the point

    // No room for the point: the read still succeeds.
    MolPtr full = record();
    std::string messages;
    ASSERT_EQ(readInto(full.get(),
                       "K\nT\n0 1\nPt 0 0 0\nC 2 -0.7 0\nC 2 0.7 0\nEND\nBONDS\n1 2 1\n1 3 1\n2 3 2\nEND\n",
                       &messages, 3),
              0);
    EXPECT_EQ(full->nAtoms, 3);
    EXPECT_NE(messages.find("Unable to add implied ligand point\n"), std::string::npos);
}

// Which ligands of a metal make a point: two or more multiply bonded atoms of the allowed elements, each
// bonded to the metal with value 1; nitrogen and sulphur never join.
TEST(InputReader, ImpliedPointsOnlyForMultiplyBondedLigands) {
    struct Case {
        const char* atoms;
        const char* bonds;
        int points;
    };
    const Case kCases[] = {
        {"Fe 0 0 0\nC 1 0 0\nC 1 1 0\nC 1 2 0\n", "1 2 1\n1 3 1\n1 4 1\n2 3 2\n3 4 2\n", 1},  // allyl chain
        {"Fe 0 0 0\nC 1 0 0\nN 1 1 0\n", "1 2 1\n1 3 1\n2 3 2\n", 0},
        {"Fe 0 0 0\nC 1 0 0\nC 1 1 0\n", "1 2 1\n1 3 1\n2 3 1\n", 0},  // single bond between them
        {"C 0 0 0\nC 1 0 0\nC 1 1 0\n", "1 2 1\n1 3 1\n2 3 2\n", 0},   // no metal
        {"Fe 0 0 0\nC 1 0 0\nC 1 1 0\nCu 5 0 0\nC 6 0 0\nC 6 1 0\n",
         "1 2 1\n1 3 1\n2 3 2\n4 5 1\n4 6 1\n5 6 2\n", 2},
    };
    for (const Case& c : kCases) {
        MolPtr mol = record();
        const int before = static_cast<int>(std::count(c.atoms, c.atoms + std::strlen(c.atoms), '\n'));
        ASSERT_EQ(
            readInto(mol.get(), std::string("K\nT\n0 1\n") + c.atoms + "END\nBONDS\n" + c.bonds + "END\n"),
            0);
        EXPECT_EQ(mol->nAtoms - before, c.points) << c.atoms;
    }
}

TEST(InputReader, FrozenPointsMoveEverythingWithTheirAtoms) {
    MolPtr mol = record();
    mol->options.firstFrozenAtom = 1;
    mol->options.lastFrozenAtom = 1;
    mol->options.addFrozenLp = 1;
    std::string messages;
    ASSERT_EQ(readInto(mol.get(), "K\nT\n0 1\nO 0 0 0 \"Ow\" 4\nH 1 0 0 \"Ha\" 2\nH 0 1 0 \"Hb\" 3\nEND\n",
                       &messages),
              0)
        << messages;
    EXPECT_EQ(messages.find("DEBUG"), std::string::npos);  // the move is no news to the user
    ASSERT_EQ(mol->nAtoms, 17);
    // The frozen oxygen moved to the end (index 2) and its 14 points follow it.
    EXPECT_EQ(label(mol.get(), 0), "Ha");
    EXPECT_EQ(mol->atomHints[0], 2);
    EXPECT_EQ(label(mol.get(), 1), "Hb");
    EXPECT_EQ(mol->atomHints[1], 3);
    EXPECT_EQ(mol->atomicNumber[2], 8);
    EXPECT_EQ(label(mol.get(), 2), "Ow");
    EXPECT_EQ(mol->atomHints[2], 4);
    EXPECT_EQ(mol->atomMobility[2], 0);
    EXPECT_EQ(mol->atomMap[0], 2);
    for (int p = 3; p < 17; ++p) {
        EXPECT_EQ(mol->atomicNumber[p], 0) << p;
        EXPECT_EQ(mol->atomMobility[p], 0) << p;
        EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 2, p), -100) << p;
    }
    EXPECT_NEAR(mol->coords[3 * 3], 0.052917699993681316, kTight);
    EXPECT_NEAR(mol->coords[3 * 16 + 2], -0.0305520483362464, kTight);

    // Points inserted in front of later atoms carry those atoms' hints, mobility and labels along.
    MolPtr two = record();
    two->options.firstFrozenAtom = 1;
    two->options.lastFrozenAtom = 2;
    two->options.addFrozenLp = 1;
    ASSERT_EQ(readInto(two.get(), "K\nT\n0 1\nC 0 0 0 \"Ca\" 4\nN 1 0 0 \"Nb\" 6\nH 5 0 0 \"Hm\" 9\nEND\n",
                       &messages),
              0)
        << messages;
    ASSERT_EQ(two->nAtoms, 31);
    EXPECT_EQ(label(two.get(), 0), "Hm");
    EXPECT_EQ(two->atomHints[0], 9);
    EXPECT_EQ(two->atomMobility[0], 1);
    EXPECT_EQ(label(two.get(), 1), "Ca");
    EXPECT_EQ(two->atomicNumber[16], 7);
    EXPECT_EQ(label(two.get(), 16), "Nb");
    EXPECT_EQ(two->atomHints[16], 6);
    EXPECT_EQ(two->atomMobility[16], 0);
    EXPECT_EQ(two->atomMap[1], 16);
    EXPECT_EQ(two->atomMapInverse[16], 1);
    EXPECT_EQ(label(two.get(), 2), "Du3");
    EXPECT_EQ(zq::molecule::getIcBondValue(two->ic.get(), 16, 17), -100);

    MolPtr small = record(12);
    small->options.firstFrozenAtom = 1;
    small->options.lastFrozenAtom = 1;
    small->options.addFrozenLp = 1;
    EXPECT_EQ(readInto(small.get(), "K\nT\n0 1\nO 0 0 0\nEND\n", &messages), 12);
    EXPECT_NE(messages.find("No room to add LonePairs\n"), std::string::npos);
}

// Two fragments written interleaved: the re-sort reads the atoms again in fragment order.
TEST(InputReader, ResortReadsOnceMoreWithoutAddingTwice) {
    const std::string text =
        "K\nT\n0 1\nC 0 0 0 \"A\"\nO 5 0 0 \"B\"\nC 1 0 0 \"C\"\nO 6 0 0 \"D\"\nEND\n"
        "BONDS\n1 3 1\n2 4 2\nEND\n"
        "FF_OVERRIDE\nATOMHINT 1 NEWTYPE\nEND\n"
        "CONSTRAINT\nDIST 1 3 1.5\nEND\n"
        "DYNCON\n1 3 0 0 1.0 0.0 2.0 5\nEND\n"
        "BEGINCFD\nC 0 0 0\nEND\n"
        "BEGINPROPIN\nX=1\nEND\n"
        "BEGINPREFERENCES\nMM:OPT\nEND\n"
        "SYSPROP\n title\n\nPROP VALUE E = 1.5\nENDSYSPROP\n";
    MolPtr mol = record();
    mol->flags |= kMmDoPropArc;
    mol->flags2 |= kMm2FarMpm1;
    std::string messages;
    ASSERT_EQ(readInto(mol.get(), text, &messages), 0) << messages;
    ASSERT_EQ(mol->nAtoms, 4);
    const char* labels[] = {"A", "C", "B", "D"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(label(mol.get(), i), labels[i]) << i;
    EXPECT_EQ(mol->atomMap[1], 2);
    EXPECT_EQ(mol->bondCount, 2);
    EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 0, 1), 1);
    EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 2, 3), 2);
    ASSERT_EQ(mol->nConstraints, 1);
    EXPECT_EQ(mol->constraints[0].atoms[1], 2);  // line 3 is now atom 2
    EXPECT_EQ(mol->nDynCons, 1);
    EXPECT_EQ(mol->hintCount, 1);
    ASSERT_TRUE(mol->cfdTable);
    EXPECT_EQ(mol->cfdTable->nCentres, 1);
    EXPECT_EQ(mol->propInText, "X=1\n");
    EXPECT_EQ(mol->preferencesText, "MM:OPT\n");
    ASSERT_TRUE(mol->propList);
    EXPECT_EQ(mol->propList->size(), 1u);

    MolPtr skipped = record();
    skipped->flags2 |= kMm2FarMpm1;
    EXPECT_EQ(readInto(skipped.get(), "K\nT\n0 1\n#\nC 0 0 0\nO 5 0 0\nC 1 0 0\nEND\nBONDS\n2 4 1\nEND\n",
                       &messages),
              1);
    EXPECT_NE(messages.find("Resort of atoms with pre-pruning/sorting\n"), std::string::npos);
}

// FREEZE= moves its atoms to the end as the lines come in; a re-sort (here for the cell method) used to take
// that move for skipped lines and end the read ("Resort of atoms with pre-pruning/sorting"). The atoms now
// lie in fragment order, each line's atom found through the map, the frozen ones by their input numbers.
TEST(InputReader, ResortComposesWithTheFrozenBlock) {
    const std::string text =
        "K\nT\n0 1\nC 0 0 0 \"A\"\nO 5 0 0 \"B\"\nC 1 0 0 \"C\"\nO 6 0 0 \"D\"\nEND\n"
        "BONDS\n1 3 1\n2 4 2\nEND\nCONSTRAINT\nDIST 1 3 1.5\nEND\n";
    for (int first : {1, 2}) {
        SCOPED_TRACE(first);
        MolPtr mol = record();
        mol->flags2 |= kMm2FarMpm1;
        mol->options.firstFrozenAtom = first;
        mol->options.lastFrozenAtom = first + 1;
        std::string messages;
        ASSERT_EQ(readInto(mol.get(), text, &messages), 0) << messages;
        ASSERT_EQ(mol->nAtoms, 4);
        EXPECT_EQ(zq::molecule::reorderAtoms(mol.get(), 4), 0);  // the order is the sorted one
        const char* labels[] = {"A", "B", "C", "D"};
        for (int line = 0; line < 4; ++line) {
            const int at = mol->atomMap[static_cast<size_t>(line)];
            ASSERT_TRUE(at >= 0 && at < 4) << line;
            EXPECT_EQ(mol->atomMapInverse[static_cast<size_t>(at)], line);
            EXPECT_EQ(label(mol.get(), at), labels[line]);
            const bool frozen = line + 1 >= first && line + 1 <= first + 1;
            EXPECT_EQ(mol->atomMobility[static_cast<size_t>(at)], frozen ? 0 : 1) << line;
        }
        const auto at = [&](int line) { return mol->atomMap[static_cast<size_t>(line - 1)]; };
        EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), at(1), at(3)), 1);
        EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), at(2), at(4)), 2);
        ASSERT_EQ(mol->nConstraints, 1);
        EXPECT_EQ(mol->constraints[0].atoms[0], at(1) + 1);
        EXPECT_EQ(mol->constraints[0].atoms[1], at(3) + 1);
    }
}

// One rule for lines that do not fit: refused whatever their length (a 100,000-blank atom line once made a
// second atom from its rest, a 300-blank one broke the atom count); only kept texts join their pieces.
// Coordinates that are not finite or absurdly large are refused with the line.
TEST(InputReader, OverLongLinesAndUnusableCoordinatesAreRefused) {
    const std::string longLine(3000, 'x');
    const std::string atom254 = "C 0 0 0 \"" + std::string(244, 'y') + "\"";  // 254 characters: fits
    struct Case {
        std::string text;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"K\nT\n0 1\nC 0 0 0 \"" + longLine + "\"\nEND\n", 1, "Line 4 is longer than 254 characters"},
        {"K\nT\n0 1\nC 0 0 0\n" + std::string(100000, ' ') + "\nH 1 0 0\nEND\n", 1, "Line 5 is longer than 254"},
        {"K\nT\n0 1\nC 0 0 0\n" + std::string(300, ' ') + "\nH 1 0 0\nEND\n", 1, "Line 5 is longer than 254"},
        {"K\nT\n0 1\nC" + std::string(300, ' ') + "0 0 0\nEND\n", 1, "Line 4 is longer than 254"},
        {"K\nT\n0 1\n" + atom254 + "\nEND\n", 0, ""},
        {"K\nT\n0 1\n" + atom254 + "z\nEND\n", 1, "Line 4 is longer than 254"},
        {"K\n" + longLine + "\n0 1\nC 0 0 0\nEND\n", 1, "Line 2 is longer than 510"},
        {"K\nT\n0 1" + longLine + "\nC 0 0 0\nEND\n", 1, "Line 3 is longer than 130"},
        {"K\nT\n0 1\nC 0 0 0\nEND\nATOMLABELS\n" + longLine + "\nEND\n", 1, "Line 7 is longer than 130"},
        {"K\nT\n0 1\nC 0 0 0\nEND\nBEGINPREFERENCES\n" + longLine + "\nEND\n", 0, ""},
        {"K\nT\n0 1\nC 1e308 0 0\nEND\n", 1, "Atom coordinate 1e+308 out of range (at most 1e+06) in line 4"},
        {"K\nT\n0 1\nC 0 1e999 0\nEND\n", 1, "Atom coordinate inf out of range"},
        {"K\nT\n0 1\nC 0 0 -1e999\nEND\n", 1, "Atom coordinate -inf out of range"},
        // Words strtod took for numbers are no decimal numbers.
        {"K\nT\n0 1\nC 0 nan 0\nEND\n", 1, "'nan' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 0 -inf\nEND\n", 1, "'-inf' is not a number in line 4"},
        {"K\nT\n0 1\nC 0x1 0 0\nEND\n", 1, "'0x1' is not a number in line 4"},
        {"K\nT\n0 1\n0x6 0 0 0\nEND\n", 1, "'0x6' is not a number in line 4"},
        {"K\nT\n0 1\nC 1e0 -2.5E-1 .5\nEND\n", 0, ""},
        {"K\nT\n0 1\nC 0 0 1000000.001\nEND\n", 1, "Atom coordinate 1e+06 out of range"},
        {"K\nT\n0 1\nC -1000000 1000000 0\nEND\n", 0, ""},
        // Elements of 1e300 are refused as such (below); the point's atom numbers still are.
        {"K\nT\n0 1\nC 0 0 0\nC 1 0 0\nEND\nLIGAND\nPOINT 1e300 -1e300 nan\nEND\n", 999, ""},
    };
    for (const Case& c : kCases) {
        MolPtr mol = record();
        std::string messages;
        EXPECT_EQ(readInto(mol.get(), c.text, &messages), c.status) << c.text.substr(0, 80) << messages;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        if (c.status == 0) {
            EXPECT_EQ(mol->nAtoms, 1);
            EXPECT_LT(std::strlen(mmAtomLabel(mol.get(), 0)), static_cast<size_t>(kMmLabelWidth));
        }
    }
    // A kept text's long line is kept whole.
    MolPtr mol = record();
    ASSERT_EQ(readInto(mol.get(), "K\nT\n0 1\nC 0 0 0\nEND\nBEGINPREFERENCES\n" + longLine + "\nEND\n"), 0);
    EXPECT_EQ(mol->preferencesText, longLine + "\n");
}

}  // namespace

namespace {

// Lines the reader used to take as something else: coordinates that are no numbers (a carbon at the origin),
// symbols and numbers that name no element (a dummy, later typed as oxygen or argon, or element 200), and
// NUL bytes (the rest of the line dropped without a word). Each ends the read with status 1 and the line.
TEST(InputReader, HostileAtomLinesAndNulBytesAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* message;
    };
    const Case kCases[] = {
        {"K\nT\n0 1\nC one two three\nEND\n", "Atom line 4 needs three coordinates"},
        {"K\nT\n0 1\nC 0 0 0\nC one 0 0\nEND\n", "Atom line 5 needs three coordinates"},
        {"K\nT\n0 1\nC 1 2\nEND\n", "Atom line 4 needs three coordinates"},
        {"K\nT\n0 1\nC\nEND\n", "Atom line 4 needs three coordinates"},
        // Numbers are words between blanks: "-1.2.05" read as the two coordinates -1.2 and .05.
        {"K\nT\n0 1\nC -1.2.05 0.0\nEND\n", "'-1.2.05' is not a number in line 4"},
        {"K\nT\n0 1\nC 0,5 0 0\nEND\n", "'0,5' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 0 0abc\nEND\n", "'0abc' is not a number in line 4"},
        {"K\nT\n0 1\n6.0.1 0 0\nEND\n", "'6.0.1' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 0 0 \"C9\" 5abc\nEND\n", "'5abc' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 0 0 0.5\nEND\n", "'0.5' is not a number in line 4"},
        {"K\nT\n0 1\nQq 0 0 0\nEND\n", "Unknown element symbol 'Qq' in line 4"},
        {"K\nT\n0 1\nXx 0 0 0\nEND\n", "Unknown element symbol 'Xx' in line 4"},
        {"K\nT\n0 1\nCarbon 0 0 0\nEND\n", "Unknown element symbol 'Carbon' in line 4"},
        {"K\nT\n0 1\nnan 0 0 0\nEND\n", "Unknown element symbol 'nan' in line 4"},
        {"K\nT\n0 1\n200 0 0 0\nEND\n", "Element 200 out of range (0 to 118) in line 4"},
        {"K\nT\n0 1\n119 0 0 0\nEND\n", "Element 119 out of range"},
        {"K\nT\n0 1\n-1 0 0 0\nEND\n", "Element -1 out of range"},
        {"K\nT\n0 1\n1e300 0 0 0\nEND\n", "Element 1e+300 out of range"},
        // A number that is not whole where a whole one is needed, or written with a Unicode minus (U+2212, an
        // en dash): element 0.5 made a dummy, the hint and the charge were read as 0, an element line made no
        // atom.
        {"K\nT\n0 1\n0.5 0 0 0\nEND\n", "Element 0.5 is not a whole number in line 4"},
        {"K\nT\n0 1\n6.9 0 0 0\nEND\n", "Element 6.9 is not a whole number in line 4"},
        {"K\nT\n0 1\n\u22126 0 0 0\nEND\n", "'\u22126' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 0 0 \"C9\" \u22123\nEND\n", "'\u22123' is not a number in line 4"},
        {"K\nT\n0 1\nC 0 \u20131.5 0\nEND\n", "'\u20131.5' is not a number in line 4"},
        {"K\nT\n2.0 1\nC 0 0 0\nEND\n", "Charge line 3: '2.0' is not a whole number (the charge)"},
        {"K\nT\n\u22122 1\nC 0 0 0\nEND\n", "Charge line 3: '\u22122' is not a whole number (the charge)"},
        // A title line left out: the charge line is the first atom line.
        {"K\n0 1\nC 0 0 0\nEND\n", "Charge line 3: 'C' is not a whole number (the charge)"},
        {"K\nT\n0 1\nC 0 0 0\0 9 9 9\nEND\n"s, "Line 4 holds a NUL byte"},
        {"K\nT\n0 1\nC 0\0 0 0\nEND\n"s, "Line 4 holds a NUL byte"},
        {"K\0 DEFUNITS=KCAL\nT\n0 1\nC 0 0 0\nEND\n"s, "Line 1 holds a NUL byte"},
        {"K\nT\0itle\n0 1\nC 0 0 0\nEND\n"s, "Line 2 holds a NUL byte"},
        {"K\nT\n0 1\nC 0 0 0\nEND\nBONDS\n1 1\0 1\nEND\n"s, "Line 7 holds a NUL byte"},
        {"K\nT\n0 1\nC 0 0 0\nEND\nBEGINPREFERENCES\nMM:OPT\0 MM:FREQ\nEND\n"s, "Line 7 holds a NUL byte"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        MolPtr mol = record();
        std::string messages;
        EXPECT_EQ(readInto(mol.get(), c.text, &messages), 1);
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        EXPECT_NE(messages.find("Error in input file."), std::string::npos) << messages;
    }
    // Through the whole reader, too: no record.
    Load r = load("K\0 DEFUNITS=KCAL\nT\n0 1\nC 0 0 0\nEND\n"s, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.mol, nullptr);
    EXPECT_NE(r.messages.find("Line 1 holds a NUL byte"), std::string::npos) << r.messages;
}

}  // namespace
