// Tests of the molecule input sections: one hand-written fixture per section family, and malformed sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/cfd_types.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::molecule::cfdTypeCode;
using zq::molecule::mmAtomLabel;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMoleculeInput;

namespace {

using zq::molecule_io::readMoleculeInput;

constexpr int kCapacityInputSections = 64;
constexpr double kTightInputSections = 1e-12;  // values copied from the text, no arithmetic

constexpr uint32_t kDoPropArc = kMmDoPropArc;
constexpr uint32_t kPartial = kMmFrozenAtoms;

using MolPtr = MmMoleculePtr;

struct Read {
    MolPtr mol;
    int status = -1;
    std::string messages;
};

// Reads one molecule into a fresh record with the given flag bits; keyword lines are kept as text, so the
// sections alone decide the outcome.
Read readFrom(FILE* file, uint32_t flags, uint32_t flags2) {
    Read r;
    int created = 0;
    r.mol.reset(createMmMolecule(kCapacityInputSections, 4, " PRINTLEV=1 ", &created));
    r.mol->flags |= flags;
    r.mol->flags2 |= flags2;
    zq::test::MessageCapture capture;
    char title[zq::molecule_io::kTitleBufferSize];
    r.status = readMoleculeInput(file, r.mol.get(), title, kCapacityInputSections - 2, 0, 1);
    r.messages = capture.text();
    return r;
}

Read readFixture(const char* name, uint32_t flags = 0, uint32_t flags2 = 0) {
    const std::string path = std::string(ZQ_TEST_DATA) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return {};
    Read r = readFrom(file, flags, flags2);
    std::fclose(file);
    return r;
}

Read readText(std::string text, uint32_t flags = 0, uint32_t flags2 = 0) {
    FILE* file = fmemopen(&text[0], text.size(), "r");
    Read r = readFrom(file, flags, flags2);
    std::fclose(file);
    return r;
}

std::string labelInputSections(MmMolecule* mol, int i) {
    return mmAtomLabel(mol, i);
}

bool hasBond(const MmMolecule* mol, int a, int b, int order) {
    for (const MmBond& bond : mol->bonds)
        if (bond.atomA == std::min(a, b) && bond.atomB == std::max(a, b) && bond.order == order) return true;
    return false;
}

TEST(InputSections, HessianRestoresHintsAndBondsAndLabelsFollow) {
    Read r = readFixture("hessian.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    ASSERT_EQ(mol->nAtoms, 4);
    EXPECT_EQ((std::vector<int>(mol->atomHints.begin(), mol->atomHints.begin() + 4)),
              (std::vector<int>{1, 1, -5, 0}));  // a negative hint is the atom's own and stays
    EXPECT_EQ(mol->bondCount, 3);
    for (int h = 1; h <= 3; ++h) EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), 0, h), 1) << h;
    const char* expected[] = {"Ca", "Cb", "Hx", "Hother"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(labelInputSections(mol, i), expected[i]) << i;
}

TEST(InputSections, FfOverrideGivesAtomTypeHints) {
    Read r = readFixture("ff_override.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.mol->atomHints[0], -1001);  // numeric type 1, the word in lower case
    EXPECT_EQ(r.mol->atomHints[1], -1006);
    EXPECT_EQ(r.mol->atomHints[2], 0);  // OTHER is passed over
}

TEST(InputSections, BondsGoThroughTheLineMap) {
    Read r = readFixture("bonds.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    EXPECT_EQ(mol->nAtoms, 3);
    EXPECT_EQ(mol->atomMap[1], -1);  // the "#" line took number 2
    EXPECT_EQ(mol->atomMap[2], 1);
    EXPECT_EQ(mol->atomMapInverse[2], 3);
    EXPECT_EQ(mol->bondCount, 2);  // 2-3 names a line without an atom
    EXPECT_TRUE(hasBond(mol, 0, 1, 1));
    EXPECT_TRUE(hasBond(mol, 0, 2, 1));
    EXPECT_EQ(labelInputSections(mol, 2), "H3");
}

TEST(InputSections, LigandPointsSitAtTheCentroidOfTheirAtoms) {
    Read r = readFixture("ligand.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    ASSERT_EQ(mol->nAtoms, 6);
    const double* p1 = &mol->coords[3 * 4];
    EXPECT_NEAR(p1[0], 2.0, kTightInputSections);
    EXPECT_NEAR(p1[1], 0.0, kTightInputSections);
    EXPECT_EQ(mol->atomicNumber[4], 0);
    EXPECT_EQ(labelInputSections(mol, 4), "Du5");
    EXPECT_NEAR(mol->coords[3 * 5 + 1], 2.0, kTightInputSections);
    EXPECT_EQ(labelInputSections(mol, 5), "Cen");
    EXPECT_TRUE(hasBond(mol, 1, 4, 0));
    EXPECT_TRUE(hasBond(mol, 2, 4, 0));
    EXPECT_TRUE(hasBond(mol, 3, 5, 0));
    EXPECT_TRUE(hasBond(mol, 0, 4, 1));  // -1: the first point
    EXPECT_TRUE(hasBond(mol, 0, 5, 1));
    EXPECT_EQ(mol->bondCount, 5);
}

TEST(InputSections, VelocitiesOnlyUnderDynamics) {
    Read r = readFixture("velocities.qvinput", 0, kMm2Dynamics);
    ASSERT_EQ(r.status, 0) << r.messages;
    ASSERT_EQ(r.mol->atomExtra.size(), 9u);
    const double expected[] = {0.1, 0.2, 0.3, -0.1, -0.2, -0.3};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.mol->atomExtra[k], expected[k], kTightInputSections) << k;

    Read plain = readFixture("velocities.qvinput");
    ASSERT_EQ(plain.status, 0) << plain.messages;
    EXPECT_TRUE(plain.mol->atomExtra.empty());
}

TEST(InputSections, ConstraintsInWordAndNumericForms) {
    Read r = readFixture("constraints.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    struct Expected {
        int kind;
        int atoms[4];
        double target;
    };
    const Expected kCases[] = {
        {3, {1, 2, 3, 4}, 180.0},
        {1, {1, 2, 0, 0}, 1.5},
        {8, {1, 2, 3, 0}, -5.0},
        {2, {1, 2, 3, 0}, 110.0},
    };
    ASSERT_EQ(mol->nConstraints, 4);
    for (int k = 0; k < 4; ++k) {
        const MmConstraint& c = mol->constraints[k];
        EXPECT_EQ(c.kind, kCases[k].kind) << k;
        for (int a = 0; a < 4; ++a) EXPECT_EQ(c.atoms[a], kCases[k].atoms[a]) << k;
        EXPECT_NEAR(c.target, kCases[k].target, kTightInputSections) << k;
    }
    ASSERT_EQ(mol->nDynCons, 1);
    const MmConstraint& d = mol->dynConstraints[0];
    EXPECT_EQ(d.atoms[3], 4);
    EXPECT_NEAR(d.startValue, 60.0, kTightInputSections);
    EXPECT_NEAR(d.endValue, 120.0, kTightInputSections);
    EXPECT_EQ(d.steps, 9);
}

// A plane dihedral measures four atoms: the word form with four reads them all; the three-atom form reads as
// before but is said to build nothing (it used to vanish without a word).
TEST(InputSections, PlaneConstraintsTakeAFourthAtom) {
    const std::string head = "K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 1 1 0\nC 2 1 0.5\nEND\n";
    Read four = readText(head + "CONSTRAINT\nOOPS 1 2 3 4 -30.0\nOOPU 4 3 2 1 45\nEND\n");
    ASSERT_EQ(four.status, 0) << four.messages;
    ASSERT_EQ(four.mol->nConstraints, 2);
    const double targets[] = {-30.0, 45.0};
    for (int k = 0; k < 2; ++k) {
        const MmConstraint& c = four.mol->constraints[k];
        EXPECT_EQ(c.kind, 8 + k);
        EXPECT_EQ(c.atoms[3], k == 0 ? 4 : 1);
        EXPECT_NEAR(c.target, targets[k], kTightInputSections);
    }
    EXPECT_EQ(four.messages.find("fourth atom"), std::string::npos) << four.messages;

    Read three = readText(head + "CONSTRAINT\nOOPS 1 2 3 -30.0\nEND\n");
    ASSERT_EQ(three.status, 0) << three.messages;
    EXPECT_NE(three.messages.find("OOPS constraint 1 2 3 names no fourth atom and is ignored"), std::string::npos)
        << three.messages;
}

// An angle names three atoms and is held: the three-atom warning of the plane dihedrals is not its own.
TEST(InputSections, AnAngleIsReadWithoutTheFourthAtomWarning) {
    Read r = readText("K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 1 1 0\nEND\nCONSTRAINT\nANGL 1 2 3 100.0\nEND\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    ASSERT_EQ(r.mol->nConstraints, 1);
    EXPECT_EQ(r.mol->constraints[0].kind, 2);
    EXPECT_NEAR(r.mol->constraints[0].target, 100.0, kTightInputSections);
    EXPECT_EQ(r.messages.find("ignored"), std::string::npos) << r.messages;
}

TEST(InputSections, FrozenGroupsAndRigidGroups) {
    Read r = readFixture("frozen_groups.qvinput", kPartial);
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    EXPECT_EQ((std::vector<int>(mol->atomMobility.begin(), mol->atomMobility.begin() + 6)),
              (std::vector<int>{2, 2, 0, 3, 3, 1}));
    ASSERT_EQ(mol->periodic.nGroups, 2);
    EXPECT_EQ(mol->periodic.groupFirstAtom[0], 0);
    EXPECT_EQ(mol->periodic.groupLastAtom[0], 2);
    EXPECT_EQ(mol->periodic.groupFirstAtom[1], 3);
    EXPECT_EQ(mol->periodic.groupLastAtom[1], 5);

    // Without PARTIAL the FROZEN section is not entered.
    Read plain = readText("K\nT\n0 1\nO 0 0 0\nH 1 0 0\nEND\nFROZEN\n2\nENDFROZEN\n");
    ASSERT_EQ(plain.status, 0) << plain.messages;
    EXPECT_EQ(plain.mol->atomMobility[1], 1);
}

TEST(InputSections, UnitCellSetsTheBox) {
    Read r = readFixture("unitcell.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.mol->boxX, 10.0);
    EXPECT_EQ(r.mol->boxY, 12.0);
    EXPECT_EQ(r.mol->boxZ, 14.0);
}

TEST(InputSections, PropertiesPropertyInputAndPreferences) {
    Read r = readFixture("texts.qvinput", kDoPropArc);
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    ASSERT_TRUE(mol->propList);
    EXPECT_NE(findProp(mol->propList.get(), "ENERGY"), nullptr);
    EXPECT_NE(findProp(mol->propList.get(), "METHOD"), nullptr);
    EXPECT_EQ(mol->propInText, "PROP:PRINTLEV=2 X\n");
    EXPECT_EQ(mol->flags & kMmPrintLevelMask, 2u);  // the line applied with "PROP:" blanked
    EXPECT_EQ(mol->flags & kMmAcceptUnknownWords, 0u);
    EXPECT_EQ(mol->preferencesText, "MM:OPT CONF:ANNEAL\n");

    Read off = readFixture("texts.qvinput");
    ASSERT_EQ(off.status, 0) << off.messages;
    EXPECT_FALSE(off.mol->propList && !off.mol->propList->empty());
    EXPECT_TRUE(off.mol->propInText.empty());
}

TEST(InputSections, CentresFillTheCfdAndTemplateTables) {
    Read r = readFixture("centres.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    ASSERT_TRUE(mol->cfdTable);
    const CfdCentreTable& cfd = *mol->cfdTable;
    ASSERT_EQ(cfd.nCentres, 2);
    EXPECT_EQ(cfd.centres[0].type, cfdTypeCode("C"));
    EXPECT_EQ(cfd.centres[0].priority, 1);
    EXPECT_EQ(cfd.centres[0].radius, 0.0);
    EXPECT_EQ(cfd.centreAtoms[0].atomCount, 0);
    EXPECT_EQ(cfd.centres[1].group, 0);
    EXPECT_EQ(cfd.centres[1].z, 3.0);
    EXPECT_EQ(cfd.centres[1].radius, 0.5);
    EXPECT_EQ(cfd.centres[1].weight, 2.0);
    EXPECT_EQ(cfd.centres[1].priority, 3);
    ASSERT_EQ(cfd.centreAtoms[1].atomCount, 2);
    EXPECT_EQ(cfd.centreAtoms[1].atoms[1], 1);
    EXPECT_EQ(cfd.centreAtoms[1].listValue, 7);

    ASSERT_TRUE(mol->templateTable);
    const CfdCentreTable& t = *mol->templateTable;
    ASSERT_EQ(t.nTemplatePoints, 2);
    EXPECT_EQ(t.templatePoints[0].x, -1.4);  // the position of the atom labelled A2
    EXPECT_EQ(t.templatePoints[1].z, 7.0);
    EXPECT_EQ(t.nCentres, 2);  // the ATOM_GROUP segment and the C centre
    EXPECT_EQ(t.centreAtoms[0].atomCount, 3);
    EXPECT_EQ(t.templateMaps, (std::vector<int32_t>{0, 2}));
}

// The reader keeps the folds (one per bond record, one per atom) with the bonds they were read against; the
// engine's read entry sets the flips up from them (engine's mm_read_test).
TEST(InputSections, ConformerFlipsBondsAndAtoms) {
    Read r = readFixture("conformer.qvinput");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    EXPECT_NE(mol->flags3 & kMm3FoldsConverted, 0u);
    ASSERT_EQ(mol->bondCount, 2);
    ASSERT_EQ(mol->readFolds.size(), 1u);
    const MmReadFolds& kept = mol->readFolds[0];
    EXPECT_EQ(kept.bondValues, (std::vector<int32_t>{0, 3, 0}));
    EXPECT_EQ(kept.atomValues, (std::vector<int32_t>{5, 0, 0, 0}));
    EXPECT_EQ(kept.graph.bondCount, 2);
    EXPECT_EQ(kept.graph.nAtoms, 3);
    EXPECT_EQ(mol->search.nRotBonds, 0);  // not set up by the reader
}

TEST(InputSections, NoConformerReadsNoLines) {
    Read r =
        readText("K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 2 0 0\nEND\nBONDS\n1 2 1\nEND\nNOCONFORMER\nBONDS\n2 3 2\nEND\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_NE(r.mol->flags3 & kMm3FoldsConverted, 0u);
    EXPECT_EQ(r.mol->search.nRotBonds, 0);
    EXPECT_EQ(r.mol->bondCount, 2);  // the BONDS section after it was read as a section
    ASSERT_EQ(r.mol->readFolds.size(), 1u);
    EXPECT_EQ(r.mol->readFolds[0].bondValues, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(r.mol->readFolds[0].graph.bondCount, 1);  // the bonds when it was read
}

// After a skipped line, line numbers and atom indices differ: a point's bond and position name one atom.
TEST(InputSections, LigandPointUsesTheMappedAtomForBondAndPosition) {
    Read r = readText("K\nT\n0 1\nC 0 0 0\n#\nC 2 0 0\nO 9 9 9\nEND\nLIGAND\nPOINT 1 3\nEND\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    MmMolecule* mol = r.mol.get();
    ASSERT_EQ(mol->nAtoms, 4);
    EXPECT_NEAR(mol->coords[9], 1.0, kTightInputSections);
    EXPECT_NEAR(mol->coords[10], 0.0, kTightInputSections);
    EXPECT_TRUE(hasBond(mol, 0, 3, 0));
    EXPECT_TRUE(hasBond(mol, 1, 3, 0));
    EXPECT_FALSE(hasBond(mol, 2, 3, 0));
    EXPECT_EQ(mol->atomMap[4], 3);  // the point took line number 5
}

// Malformed sections: the status, a message, and never a write outside the record (the sanitizers watch).
TEST(InputSections, MalformedSectionsEndWithTheirStatus) {
    const std::string head = "K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 2 0 0\nEND\n";
    struct Case {
        const char* sections;
        uint32_t flags, flags2;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"BONDS\n1 9 1\nEND\n", 0, 0, kMmBondAtomsOutOfRange, "Atom number 9 out of range in input line 9"},
        {"BONDS\n-4 1 1\nEND\n", 0, 0, kMmBondAtomsOutOfRange, "Error adding bond\n"},
        {"HESSIAN\n1 1 1\n0 2 1\nEND\n", 0, 0, kMmBondAtomsOutOfRange, "[err=999(b)]"},
        {"LIGAND\nPOINT 7\nEND\n", 0, 0, kMmBondAtomsOutOfRange, "Internal Bonding error (999)"},
        {"LIGAND\nBOND 1 -5 1\nEND\n", 0, 0, kMmBondAtomsOutOfRange, "Atom number -5 out of range"},
        // Atom numbers that name no atom line end the read (they used to drop their item with a message).
        {"CONSTRAINT\nDIST 1 40 1.0\nEND\n", 0, 0, 1, "Atom number 40 out of range in input line 9"},
        {"CONSTRAINT\nOOPU 1 2 3 -5.0\nEND\n", 0, 0, 1, " Bad value for unsigned Out-of-plane constraint"},
        {"CONSTRAINT\nOOPS 1 2 3 95.0\nEND\n", 0, 0, 1, " Bad value for unsigned Out-of-plane constraint"},
        {"CONSTRAINT\nDIST 1 -2 1.0\nEND\n", 0, 0, 1, "Internal constraint error [1]"},
        // An atom left out in the middle of the ones the kind measures was read as atom index -1.
        {"CONSTRAINT\nTORS 1 0 2 3 60\nEND\n", 0, 0, 1,
         "Bad constraint in input line 9: atom 2 of a dihedral constraint is 0 (it needs 4)"},
        {"DYNCON\n1 0 2 3 60 0 120 4\nEND\n", 0, 0, 1, "line 9: atom 2 of a dihedral constraint is 0"},
        {"CONSTRAINT\nDIST 1 2 1e999\nEND\n", 0, 0, 1,
         "Bad constraint in input line 9: a value that is not finite"},
        {"DYNCON\n1 2 3 0 -1e999 0 120 4\nEND\n", 0, 0, 1,
         "Bad constraint in input line 9: a value that is not"},
        {"FROZEN\n2 99\nEND\n", kPartial, 0, 1, "Atom number 99 out of range"},
        {"RIGID_GROUPS\nA 1 50\nEND\n", 0, 0, 1, "Atom number 50 out of range"},
        {"RIGID_GROUPS\nA -9\nEND\n", 0, 0, 1, "Atom number -9 out of range"},
        {"BEGINGROUPS\n1 0 0\n2\n1 70\nx\nEND\n", 0, 0, 1, "Atom number 70 out of range"},
        {"BEGINGROUPS\n1 0 0\n2\n1 3\nx\nEND\n", 0, 0, 0, "Expect 1-0-0 groups to be continuous, 1 3\n"},
        {"BEGINGROUPS\n1 0 0\n3\n99999999999 1 2\nx\nEND\n", 0, 0, 1, "Atom number 2147483647 out of range"},
        {"CONFORMER\n9 1\n1 2 70 1\nEND\n", 0, 0, 1, "Atom number 9 out of range"},
        {"FF_OVERRIDE\nATOMHINT 12 1\nEND\n", 0, 0, 1, "Atom number 12 out of range"},
        {"BEGINCFD\nC 0 0 0 1 0 0 1 { 9 }\nEND\n", 0, 0, 1, "Atom number 9 out of range"},
        // Group numbers near the int limits overflowed the reader and the automatic counter.
        {"BEGINCFD\nC 0 0 0 2147483647\nEND\n", 0, 0, 1,
         "Centre group 2147483647 out of range (1 to 1000000) in input line 9"},
        {"BEGINCFD\nC 0 0 0 -2147483648\nEND\n", 0, 0, 1, "Centre group -2147483648 out of range"},
        {"BEGINCFD\nC 0 0 0 -3\nEND\n", 0, 0, 1, "Centre group -3 out of range"},
        {"BEGINCFD\nC 0 0 0 1e300\nEND\n", 0, 0, 1, "Centre group 1E300 out of range"},
        {"BEGINCFD\nC 0 0 0 nan\nEND\n", 0, 0, 1, "'NAN' is not a number in line 9"},
        {"BEGINPHARM\nC 0 0 0 1000001\nEND\n", 0, 0, 1, "Centre group 1000001 out of range"},
        {"BEGINCFD\nC 0 0 0 1000000\nC 1 0 0\nC 2 0 0\nEND\n", 0, 0, 1,
         "More than 1000000 centre groups in input line 11"},
        {"BEGINCFD\nC 0 0 0 1000000\nC 1 0 0 0\nEND\n", 0, 0, 0, ""},
        {"BEGINSTRUCTPHARM\nATOM_WILDCARD Q9\nEND\n", 0, 0, 0, "No atom labelled Q9"},
        // Centre values no match can use, and type words that name no centre type (read as type 0 they
        // were dropped from the template without a word).
        {"BEGINPHARM\nHB_center 1e999 0 0 1 1.0 1.0 0\nEND\n", 0, 0, 1,
         "Bad HB_CENTER centre in input line 9: position not finite or beyond 1e6\n"},
        {"BEGINCFD\nC 0 1e7 0\nEND\n", 0, 0, 1, "Bad C centre in input line 9: position not finite or beyond 1e6"},
        {"BEGINPHARM\nC 0 0 0 1 -1.0 1.0 0\nEND\n", 0, 0, 1, "Bad C centre in input line 9: negative radius"},
        {"BEGINPHARM\nC 0 0 0 1 1e999 1.0 0\nEND\n", 0, 0, 1, "line 9: radius not finite or beyond 1e6"},
        {"BEGINPHARM\nC 0 0 0 1 1.0 -1e999 0\nEND\n", 0, 0, 1, "line 9: weight not finite or beyond 1e6"},
        {"BEGINPHARM\nC 0 0 0 1 1.0 1.0 1e999\nEND\n", 0, 0, 1, "line 9: priority or last value not finite"},
        {"BEGINPHARM\nC 0 0 0 1 1 1 1 { 1 } -1e999\nEND\n", 0, 0, 1, "line 9: priority or last value not finite"},
        {"BEGINSTRUCTPHARM\nFOO 0 0 0 1 1.0 1.0 0\nEND\n", 0, 0, 1, "Unknown centre type FOO in input line 9\n"},
        {"BEGINPHARM\nHBA_center|HDB 0 0 0\nEND\n", 0, 0, 1, "Unknown centre type HBA_CENTER|HDB in input line 9"},
        {"BEGINSTRUCTPHARM\nATOM_WILDCARD Q1 1e999 0 0\nEND\n", 0, 0, 1,
         "Bad ATOM_WILDCARD centre in input line 9: position not finite or beyond 1e6"},
        {"BEGINPHARM\nHB_center 0 0 0 1\nEND\n", 0, 0, 1,
         "Bad HB_CENTER centre in input line 9: radius below 0.001, the fit needs a tolerance"},
        {"BEGINPHARM\nHBA_center|HBD 0 0 0 1 1 1 0\nHBA_center| 1 0 0 2 0.5\n0 1 2 3 3 1\n27 0 0 0 4 1\n"
         "EMPTY 0 0 9\nEND\nBEGINCFD\nC 0 0 0\nEND\n",
         0, 0, 0, ""},
        {"BEGINVELOCITY\n1 2\nEND\n", 0, kMm2Dynamics, 1, " Bad Velocity line \n>> 1 2\n"},
        {"UNITCELL\n0 0 0\n10 0 0\n1 12 0\n0 0 14\nEND\n", 0, 0, 1,
         " Only orthogonal unit cells implemented (2)"},
        {"BOUNDARY\n10 0 1\n", 0, 0, 1, "implemented (1)"},
        {"UNITCELL\n0 0 0\n10 x\nEND\n", 0, 0, 0, " badly formed line in UNITCELL section '10 x\n'"},
        {"ATOMLABELS\n\"unterminated\n", 0, 0, 0, ""},
        {"LIGAND\nPOINT \"\\", 0, 0, 0, ""},
        // The end of the file inside a section ends it; nothing waits for lines that never come.
        {"HESSIAN\n1 2\n", 0, 0, 0, ""},
        {"HESSIAN\n", 0, 0, 0, ""},
        {"BEGINGROUPS\n1 0 0\n5\n1 2\n", 0, 0, 0, ""},
        {"CONSTRAINT\nTORS", 0, 0, 1, "Line 9 gives 0 of the 5 numbers a TORS constraint needs"},
        {"UNITCELL\n0 0 0\n", 0, 0, 0, ""},
        {"SYSPROP\n title\n\nPROP VALUE A 2 BEGIN\n1\n", kDoPropArc, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        Read r = readText(head + c.sections, c.flags, c.flags2);
        EXPECT_EQ(r.status, c.status) << c.sections << r.messages;
        EXPECT_NE(r.messages.find(c.message), std::string::npos) << c.sections << r.messages;
    }
}

TEST(InputSections, AConstraintOnASkippedLineIsDropped) {
    Read r = readText("K\nT\n0 1\nC 0 0 0\n#\nC 1 0 0\nEND\nCONSTRAINT\nDIST 1 2 1.0\nDIST 1 3 1.5\nEND\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    ASSERT_EQ(r.mol->nConstraints, 1);
    EXPECT_EQ(r.mol->constraints[0].atoms[1], 2);  // line 3 is atom 2
    EXPECT_EQ(r.mol->constraints[0].target, 1.5);
}

TEST(InputSections, DynconLineInAConstraintSectionIsFixed) {
    Read r = readText(
        "K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 2 0 0\nC 3 0 0\nEND\n"
        "CONSTRAINT\n1 2 3 4 60.0 0.0 7 0.0 0.0 10\nEND\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.mol->nDynCons, 0);
    ASSERT_EQ(r.mol->nConstraints, 1);
    EXPECT_EQ(r.mol->constraints[0].kind, 7);
    EXPECT_EQ(r.mol->constraints[0].target, 60.0);
}

TEST(InputSections, HessianCodesOfSkippedLinesAreDropped) {
    // Line 2 made no atom: its code goes nowhere; atom 2 (line 3) takes the third code.
    Read r = readText("K\nT\n0 1\nC 0 0 0\n#\nC 1 0 0\nEND\nHESSIAN\n7 8\n9\n1 3 2\nENDHESS\n");
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.mol->atomHints[0], 7);
    EXPECT_EQ(r.mol->atomHints[1], 9);
    EXPECT_TRUE(hasBond(r.mol.get(), 0, 1, 2));
}

}  // namespace

namespace {

// Sections that name atoms no line made, constrain an atom to itself, or give one bond twice with two orders
// end the read with status 1 and the line; what is sound beside them still reads.
TEST(InputSections, HostileSectionsAreRefusedWithTheirLine) {
    const std::string head = "K\nT\n0 1\nC 0 0 0\nC 1 0 0\nC 2 0 0\nC 3 0 0\nEND\n";
    struct Case {
        const char* sections;
        uint32_t flags;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"FROZEN\n-1 0 99999999\nEND\n", kPartial, 1, "Atom number -1 out of range in input line 10"},
        {"FROZEN\n2 99999999\nEND\n", kPartial, 1, "Atom number 99999999 out of range in input line 10"},
        {"FROZEN\n2 0.5\nEND\n", kPartial, 1, "Atom number 0.5 is not a whole number in line 10"},
        {"FROZEN\n1e999\nEND\n", kPartial, 1, "Atom number inf is not a whole number in line 10"},
        {"FROZEN\nnan\nEND\n", kPartial, 1, "'nan' is not a number in line 10"},
        // Atom numbers are whole words and whole numbers: FROZEN 2.7 froze atom 2.
        {"FROZEN\n2.7\nEND\n", kPartial, 1, "Atom number 2.7 is not a whole number in line 10"},
        {"FROZEN\n2 3x\nEND\n", kPartial, 1, "Error in input file.  '3x' is not a number in line 10"},
        {"FROZEN\n2.0 3\nEND\n", kPartial, 0, ""},
        {"RIGID_GROUPS\nA 1 1.5\nEND\n", 0, 1, "Atom number 1.5 is not a whole number in line 10"},
        {"LIGAND\nPOINT 1 2.5\nEND\n", 0, 1, "Atom number 2.5 is not a whole number in line 10"},
        {"LIGAND\nPOINT 1 2,5\nEND\n", 0, 1, "'2,5' is not a number in line 10"},
        // A malformed number word in the integer sections: it used to split into two numbers or end the line.
        {"BONDS\n1 2 1.5\nEND\n", 0, 1, "Error in input file.  '1.5' is not a number in line 10"},
        {"HESSIAN\n0 7x 0 0\nEND\n", 0, 1, "'7x' is not a number in line 10"},
        {"CONFORMER\n1 2.5\nEND\n", 0, 1, "'2.5' is not a number in line 10"},
        {"CONSTRAINT\nDIST 1 2 1.5x\nEND\n", 0, 1, "'1.5x' is not a number in line 10"},
        {"CONSTRAINT\n1 2 0 0 1.5 0 1x\nEND\n", 0, 1, "'1x' is not a number in line 10"},
        {"BEGINGROUPS\n1 0 0\n2\n1 2.0\nX\nEND\n", 0, 1, "'2.0' is not a number in line 12"},
        {"CONSTRAINT\nDIST 1 2 1.5 # a comment\nEND\n", 0, 0, ""},
        // Targets and fields left out, written with a Unicode minus (U+2212, a figure dash) or as text, or a
        // number too many: each used to run as a target of 0 (or the wrong number) without a word. Every word
        // form reads its fields through one path; the numeric and dynamic forms through another.
        {"CONSTRAINT\nTORS 1 2 3 4 \u221260.0\nEND\n", 0, 1, "'\u221260.0' is not a number in line 10"},
        {"CONSTRAINT\nTORS 1 2 3 4\nEND\n", 0, 1,
         "Error in input file.  Line 10 gives 4 of the 5 numbers a TORS constraint needs"},
        {"CONSTRAINT\nDIST 1 2\nEND\n", 0, 1, "Line 10 gives 2 of the 3 numbers a DIST constraint needs"},
        {"CONSTRAINT\nANGL 1 2 3 x\nEND\n", 0, 1, "'x' is not a number in line 10"},
        {"CONSTRAINT\nPLAN 1 2 3 4 \u20125\nEND\n", 0, 1, "'\u20125' is not a number in line 10"},
        {"CONSTRAINT\nOOPS 1 2 3 4 \u22125\nEND\n", 0, 1, "'\u22125' is not a number in line 10"},
        {"CONSTRAINT\nOOPU 1 2 3\nEND\n", 0, 1, "Line 10 gives 3 of the 4 numbers an OOPU constraint needs"},
        {"CONSTRAINT\nNOE1 1 2 2,5\nEND\n", 0, 1, "'2,5' is not a number in line 10"},
        {"CONSTRAINT\nDIST 1 2 3 1.5\nEND\n", 0, 1, "'1.5' follows the numbers of a DIST constraint in line 10"},
        {"CONSTRAINT\nDIST 1.0 2 1.5\nEND\n", 0, 1, "'1.0' is not a number in line 10"},
        {"CONSTRAINT\n1 2 0 0\nEND\n", 0, 1, "Line 10 gives 4 of the 5 numbers a constraint needs"},
        {"CONSTRAINT\n1 2 0 0 \u22121.5\nEND\n", 0, 1, "'\u22121.5' is not a number in line 10"},
        {"CONSTRAINT\n1 2 0 0 1.5 0 1.0\nEND\n", 0, 1, "'1.0' is not a number in line 10"},
        {"CONSTRAINT\ntors 1 2 3 4 180.0\nEND\n", 0, 1, "'tors' in line 10 is no constraint"},
        {"DYNCON\n1 2 3 4 \u221260 0 120 4\nEND\n", 0, 1, "'\u221260' is not a number in line 10"},
        {"CONSTRAINT\nTORS 1 2 3 4 -60.0 # a comment\nEND\n", 0, 0, ""},
        {"CONSTRAINT\n1 2 0 0 1.5 # a comment\nEND\n", 0, 0, ""},
        // The other sections' numbers by the same rule: bond lines, hint codes, atom hints, flips, groups and
        // centres dropped a line, ended a list or fell back on a default without a word.
        {"BONDS\n1 2 \u22121\nEND\n", 0, 1, "'\u22121' is not a number in line 10"},
        {"BONDS\n1 2\nEND\n", 0, 1, "Line 10 gives 2 of the 3 numbers a bond line needs"},
        {"BONDS\n1 2 x\nEND\n", 0, 1, "'x' is not a number in line 10"},
        {"BONDS\n1 2 1 2\nEND\n", 0, 1, "'2' follows the numbers of a bond line in line 10"},
        {"BONDS\n\n# a comment\n1 2 1\nEND\n", 0, 0, ""},
        {"HESSIAN\n0 \u22121 0 0\nEND\n", 0, 1, "'\u22121' is not a number in line 10"},
        {"HESSIAN\n0 0 0 0 5\nEND\n", 0, 1, "'5' follows the numbers of the hint codes in line 10"},
        {"HESSIAN\n0 0 0 0\n1 2\nEND\n", 0, 1, "Line 11 gives 2 of the 3 numbers a bond line needs"},
        {"LIGAND\nBOND 1 2\nEND\n", 0, 1, "Line 10 gives 2 of the 3 numbers a bond line needs"},
        {"FF_OVERRIDE\nATOMHINT \u22121 X\nEND\n", 0, 1, "'\u22121' is not a number in line 10"},
        {"FF_OVERRIDE\nATOMHINT 3\nEND\n", 0, 1, "The ATOMHINT line 10 names no hint"},
        {"CONFORMER\n1\nEND\n", 0, 1, "Line 10 gives 1 of the 2 numbers a CONFORMER line needs"},
        {"CONFORMER\n1 \u22125\nEND\n", 0, 1, "'\u22125' is not a number in line 10"},
        {"BEGINGROUPS\n1 0\n2\n1 2\nX\nEND\n", 0, 1, "Line 10 gives 2 of the 3 numbers a group header needs"},
        {"BEGINGROUPS\n1 0 0\nx\n1 2\nX\nEND\n", 0, 1, "'x' is not a number in line 11"},
        {"BEGINGROUPS\n1 0 0\n2\n1 two\nX\nEND\n", 0, 1, "'two' is not a number in line 12"},
        {"BEGINCFD\nC 0 0 \u22121.0\nEND\n", 0, 1, "'\u22121.0' is not a number in line 10"},
        {"BEGINCFD\nC 0 0\nEND\n", 0, 1, "Line 10 gives 2 of the 3 coordinates a C centre needs"},
        {"BEGINCFD\nC 0 0 0 1.5\nEND\n", 0, 1, "Centre group 1.5 is not a whole number in input line 10"},
        {"BEGINCFD\nC 0 0 0 1 0.5 2 \u22123\nEND\n", 0, 1, "is not a number in line 10"},
        {"BEGINCFD\nC 0 0 0 1 0.5 2 3 { 1 2.0 }\nEND\n", 0, 1, "'2.0' is not a number in line 10"},
        {"BEGINCFD\n# a comment\nC 0 0 0 1 0.5 2 3 { 1 2 } 7\nEND\n", 0, 0, ""},
        {"BEGINSTRUCTPHARM\nATOM_GROUP 1 2.0\nEND\n", 0, 1, "'2.0' is not a number in line 10"},
        {"BEGINSTRUCTPHARM\nATOM_WILDCARD C1 1 2\nEND\n", 0, 1,
         "Line 10 gives 2 of the 3 numbers an ATOM_WILDCARD position needs"},
        {"BEGINSTRUCTPHARM\nATOM_WILDCARD C1 \u22121 0 0\nEND\n", 0, 1, "is not a number in line 10"},
        {"FROZEN\n2 0 99999999\nEND\n", kPartial, 0, ""},  // a 0 ends the list
        {"CONSTRAINT\nDIST 1 1 1.5\nEND\n", 0, 1, "Bad constraint in input line 10: one atom named twice"},
        {"CONSTRAIN\nANGL 1 2 1 90\nEND\n", 0, 1, "Bad constraint in input line 10: one atom named twice"},
        {"CONSTRAINT\n2 2 0 0 1.5 0 1\nEND\n", 0, 1, "one atom named twice"},
        {"DYNCON\n1 2 3 3 60 0 120 4\nEND\n", 0, 1, "one atom named twice"},
        {"CONSTRAINT\nDIST 1 2 1.5\nEND\n", 0, 0, ""},
        // Targets no geometry of their kind can meet: DIST -1.5 and ANGL 500 ran to the cycle limit (exit 2)
        // at the nearest geometry they could reach. Every word form, the numeric form with its kind given or
        // taken from its atoms, and a dynamic constraint's start and end.
        {"CONSTRAINT\nDIST 1 2 -1.5\nEND\n", 0, 1,
         "Bad constraint in input line 10: -1.5 is a distance not above 0"},
        {"CONSTRAINT\nBOND 1 2 0\nEND\n", 0, 1, "line 10: 0 is a distance not above 0"},
        {"CONSTRAINT\nSHAK 1 2 -1\nEND\n", 0, 1, "line 10: -1 is a distance not above 0"},
        {"CONSTRAINT\nNOE1 1 2 0\nEND\n", 0, 1, "line 10: 0 is a distance bound not above 0"},
        {"CONSTRAINT\nNOE2 1 2 -3.2\nEND\n", 0, 1, "line 10: -3.2 is a distance bound not above 0"},
        {"CONSTRAINT\nANGL 1 2 3 500\nEND\n", 0, 1,
         "Bad constraint in input line 10: 500 is an angle outside 0 to 180 degrees"},
        {"CONSTRAINT\nANGL 1 2 3 -10\nEND\n", 0, 1, "line 10: -10 is an angle outside 0 to 180 degrees"},
        {"CONSTRAINT\nANGL 1 2 3 180\nANGL 1 2 4 0\nEND\n", 0, 0, ""},
        {"CONSTRAINT\nTORS 1 2 3 4 400\nEND\n", 0, 1,
         "line 10: 400 is a dihedral outside -360 to 360 degrees"},
        {"CONSTRAINT\nTORS 1 2 3 4 -270\nTORS 4 3 2 1 360\nEND\n", 0, 0, ""},
        {"CONSTRAINT\nOOPU 1 2 3 4 -5\nEND\n", 0, 1,
         "Bad constraint in input line 10: -5 is a plane dihedral outside 0 to 90 degrees"},
        {"CONSTRAINT\nOOPS 1 2 3 4 -90.5\nEND\n", 0, 1,
         "line 10: -90.5 is a plane dihedral outside -90 to 90"},
        {"CONSTRAINT\nPLAN 1 2 3 4 0\nEND\n", 0, 0, ""},  // its value is only reported
        {"CONSTRAINT\n1 2 0 0 -1.5\nEND\n", 0, 1, "line 10: -1.5 is a distance not above 0"},
        {"CONSTRAINT\n1 2 3 0 190 0 2\nEND\n", 0, 1, "line 10: 190 is an angle outside 0 to 180 degrees"},
        {"CONSTRAINT\n1 2 3 4 -1 0 6\nEND\n", 0, 1, "line 10: -1 is a distance bound not above 0"},
        {"DYNCON\n1 2 3 0 60 0 200 4\nEND\n", 0, 1, "line 10: 200 is an angle outside 0 to 180 degrees"},
        {"DYNCON\n1 2 0 0 -1.5 0 3 4\nEND\n", 0, 1, "line 10: -1.5 is a distance not above 0"},
        {"DYNCON\n1 2 0 0 1.5 0 0 4\nEND\n", 0, 1, "line 10: 0 is a distance not above 0"},
        {"DYNCON\n1 2 3 4 -180 0 180 37\nEND\n", 0, 0, ""},
        // The numeric kinds hold their word forms' rules: kind 8 at 500 and kind 9 at -30 ran to 90 and 30
        // degrees (exit 2) where OOPS 95 and OOPU -30 were refused.
        {"CONSTRAINT\n2 1 3 4 500 0 8\nEND\n", 0, 1,
         "Bad constraint in input line 10: 500 is a plane dihedral outside -90 to 90 degrees"},
        {"CONSTRAINT\n2 1 3 4 -30 0 9\nEND\n", 0, 1,
         "Bad constraint in input line 10: -30 is a plane dihedral outside 0 to 90 degrees"},
        {"CONSTRAINT\n2 1 3 4 -30 0 8\n2 1 3 4 90 0 9\nEND\n", 0, 0, ""},
        {"CONSTRAINT\n1 2 3 0 30 0 8\nEND\n", 0, 0,
         "OOPS constraint 1 2 3 names no fourth atom and is ignored"},
        // A line without the atoms its kind needs: "0 0 0 0 1.5" counted as a constraint that held nothing.
        {"CONSTRAINT\n0 0 0 0 1.5\nEND\n", 0, 1,
         "Bad constraint in input line 10: atom 1 of a distance constraint is 0 (it needs 2)"},
        {"CONSTRAINT\n1 0 0 0 1.5 0 1\nEND\n", 0, 1, "line 10: atom 2 of a distance constraint is 0"},
        {"CONSTRAINT\n2 0 0 0 3.0 0 6\nEND\n", 0, 1, "line 10: atom 2 of an NOE bound constraint is 0"},
        {"CONSTRAINT\n1 2 0 0 90 0 2\nEND\n", 0, 1,
         "line 10: atom 3 of an angle constraint is 0 (it needs 3)"},
        {"CONSTRAINT\n1 2 3 0 60 0 3\nEND\n", 0, 1, "line 10: atom 4 of a dihedral constraint is 0"},
        {"CONSTRAINT\n1 2 3 0 0 0 4\nEND\n", 0, 1, "line 10: atom 4 of a planar centre constraint is 0"},
        {"CONSTRAINT\n1 2 0 0 30 0 9\nEND\n", 0, 1, "line 10: atom 3 of a plane dihedral constraint is 0"},
        {"CONSTRAINT\n1 0 3 4 60\nEND\n", 0, 1, "line 10: atom 2 of a dihedral constraint is 0"},
        {"CONSTRAINT\n1 2 0 4 1.5 0 1\nEND\n", 0, 1, "line 10: atom 4 follows an atom 0"},
        {"CONSTRAINT\n1 2 3 4 1.5 0 12\nEND\n", 0, 1,
         "line 10: kind 12 is none of the constraint kinds (1 to 9)"},
        {"CONSTRAINT\n1 2 3 1 60 0 3\nEND\n", 0, 1, "line 10: one atom named twice"},
        {"CONSTRAINT\nDIST 0 2 1.5\nEND\n", 0, 1, "line 10: atom 1 of a distance constraint is 0"},
        {"CONSTRAINT\nTORS 1 2 3 0 60\nEND\n", 0, 1, "line 10: atom 4 of a dihedral constraint is 0"},
        {"DYNCON\n0 0 0 0 1.5 0 2.5 4\nEND\n", 0, 1, "line 10: atom 1 of a distance constraint is 0"},
        {"BONDS\n1 2 3\n1 2 1\nEND\n", 0, 1, "Bond 1 - 2 given twice, with orders 3 and 1, in input line 11"},
        {"BONDS\n1 2 3\n2 1 1\nEND\n", 0, 1, "Bond 2 - 1 given twice, with orders 3 and 1"},
        {"BONDS\n1 2 1\nEND\nHESSIAN\n0 0 0 0\n1 2 2\nEND\n", 0, 1, "given twice, with orders 1 and 2"},
        {"LIGAND\nBOND 3 4 2\nEND\nBONDS\n3 4 1\nEND\n", 0, 1, "Bond 3 - 4 given twice, with orders 2 and 1"},
        {"BONDS\n1 2 1\n1 2 1\nEND\n", 0, 0, ""},
        {"BONDS\n1 2 1\n1 5 1\nEND\n", 0, kMmBondAtomsOutOfRange,
         "Atom number 5 out of range in input line 11"},
        // Numbers that are no velocity or box edge.
        {"BEGINVELOCITY\n0 0 0\n1 nan 0\nEND\n", 0, 1, " Bad Velocity line \n>> 1 nan 0\n"},
        {"BEGINVELOCITY\n0 inf 0\nEND\n", 0, 1, " Bad Velocity line "},
        {"BEGINVELOCITY\n1.0.5 0 0\nEND\n", 0, 1, " Bad Velocity line \n>> 1.0.5 0 0\n"},
        // A velocity for every atom (four), then one more: it used to pass without a word.
        {"BEGINVELOCITY\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n1 1 1\nEND\n", 0, 1,
         "Error in input file.  More velocity lines than atoms (4) at line 14"},
        {"BEGINVELOCITY\n0 0 0\n0 0 0\n0 0 0\n0 0 0\nEND\n", 0, 0, ""},
        {"BEGINVELOCITY\n0 0 0\n0 0 0\nEND\n", 0, 0, ""},
        {"UNITCELL\n0 0 0\n0 0 0\n0 12 0\n0 0 14\nEND\n", 0, 1, " Bad box edge 0 in input line 11"},
        {"UNITCELL\n0 0 0\n10 0 0\n0 -12 0\n0 0 14\nEND\n", 0, 1, " Bad box edge -12 in input line 12"},
        {"BOUNDARY\n10 0 0\n0 12 0\n0 0 1e999\nEND\n", 0, 1, " Bad box edge inf in input line 12"},
        // One rule for every number of a section, the charge line's: decimal as written, or refused with its
        // line. strtod took a torsion of 0x10 for 16 degrees, and "inf" and "nan" for numbers.
        {"BOUNDARY\n10 0 0\n0 12 0\n0 0 nan\nEND\n", 0, 1, "'nan' is not a number in line 12"},
        {"BOUNDARY\n0x10 0 0\n0 12 0\n0 0 14\nEND\n", 0, 1, "'0x10' is not a number in line 10"},
        {"CONSTRAINT\nTORS 1 2 3 4 0x10\nEND\n", 0, 1, "'0x10' is not a number in line 10"},
        {"CONSTRAINT\nDIST 1 2 inf\nEND\n", 0, 1, "'inf' is not a number in line 10"},
        {"CONSTRAINT\nDIST 0x1 2 1.5\nEND\n", 0, 1, "'0x1' is not a number in line 10"},
        {"CONSTRAINT\n1 2 0 0 0x1p1\nEND\n", 0, 1, "'0x1p1' is not a number in line 10"},
        {"DYNCON\n1 2 3 4 0x10 0 120 4\nEND\n", 0, 1, "'0x10' is not a number in line 10"},
        {"CONSTRAINT\nDIST 1 2 15e-1\nTORS 1 2 3 4 +6.0E1\nEND\n", 0, 0, ""},
        {"FROZEN\n0x2\nEND\n", kPartial, 1, "'0x2' is not a number in line 10"},
        {"RIGID_GROUPS\nA 1 Infinity\nEND\n", 0, 1, "'Infinity' is not a number in line 10"},
        {"LIGAND\nPOINT 1 0x2\nEND\n", 0, 1, "'0x2' is not a number in line 10"},
        {"BONDS\n1 2 0x1\nEND\n", 0, 1, "'0x1' is not a number in line 10"},
        {"HESSIAN\n0 0x1 0 0\nEND\n", 0, 1, "'0x1' is not a number in line 10"},
        {"CONFORMER\n1 0x1\nEND\n", 0, 1, "'0x1' is not a number in line 10"},
        {"BEGINVELOCITY\n0x1 0 0\nEND\n", 0, 1, " Bad Velocity line \n>> 0x1 0 0\n"},
        {"BEGINCFD\nC 0x1 0 0\nEND\n", 0, 1, "'0X1' is not a number in line 10"},
        {"BEGINCFD\nC 0 0 0 1 0.5 2 3 { 0x1 }\nEND\n", 0, 1, "'0X1' is not a number in line 10"},
        {"BEGINSTRUCTPHARM\nATOM_WILDCARD C1 0x1 0 0\nEND\n", 0, 1, "'0x1' is not a number in line 10"},
        {"BEGINSTRUCTPHARM\nATOM_GROUP 1 0x2\nEND\n", 0, 1, "'0X2' is not a number in line 10"},
        {"BOUNDARY\n10 0 0\n0 12 0\n0 0 14\nEND\n", 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sections);
        const uint32_t flags2 = std::strncmp(c.sections, "BEGINVELOC", 10) == 0 ? uint32_t{kMm2Dynamics} : 0u;
        Read r = readText(head + c.sections, c.flags, flags2);
        EXPECT_EQ(r.status, c.status) << r.messages;
        EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
    }
}

// Velocities for every atom without an END line: the section that follows is read as a section.
TEST(InputSections, SectionAfterAFullVelocityBlockIsRead) {
    Read r =
        readText("K\nT\n0 1\nC 0 0 0\nC 1.5 0 0\nEND\nBEGINVELOCITY\n0.1 0 0\n0 0.2 0\nBONDS\n1 2 2\nEND\n",
                 0, kMm2Dynamics);
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_TRUE(hasBond(r.mol.get(), 0, 1, 2));
    EXPECT_DOUBLE_EQ(r.mol->atomExtra[4], 0.2);
}

}  // namespace
