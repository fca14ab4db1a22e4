// Tests of atom groups and units, the re-sort, labels, type labels, hints, centre tables and lone pairs (the
// frozen block that FREEZE= asks for is tested with the keywords, in molecule_io).
#include "mechanics/molecule/atom_order.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/tests/plain_record.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::molecule {
namespace {

using zq::test::capturedOutput;

// Checks, on small hand-made records, how atoms are sorted into groups and units, renumbered,
// labelled and given hints, and how centre tables, dipoles and lone pairs are read. Tests that
// need a record build one with molecule(), call one or a few functions and compare what those
// return and leave behind. GoogleTest makes a new fixture object for each test, so message capture
// spans one test, and reported text is read with capturedOutput(). Several tables share state from
// row to row, so their rows cannot be reordered freely.
class AtomOrderTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

using MolPtr = MmMoleculePtr;

// Bonds are written 1-based because setMmBond takes them so, while the orders, tables and bond
// records read back are 0-based: {1, 2} joins the atoms found at 0 and 1.
struct Bond {
    int a, b;  // 1-based
};

// A record with the atoms (x = atom number) and single bonds given.
MolPtr molecule(const std::vector<int>& elements, const std::vector<Bond>& bonds) {
    const int n = static_cast<int>(elements.size());
    MolPtr mol = zq::test::plainRecord(n);
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a pointer.
    EXPECT_NE(mol, nullptr);
    for (int a = 1; a <= n; ++a) {
        // Distinct x values act as tags: after a renumbering, a slot's x tells which atom moved
        // there.
        const double xyz[3] = {1.0 * a, 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), a, elements[a - 1], nullptr, nullptr, xyz, 0), 0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b.a, b.b, 1), 0);
    return mol;
}

TEST_F(AtomOrderTest, GroupsAndUnits) {
    struct Case {
        const char* name;
        std::vector<int> elements;
        std::vector<Bond> bonds;
        // sorted[p] is the 0-based atom at sorted position p. The first and last values of units
        // and groups below are such positions, both ends included, not atom numbers: the water's
        // unit 8 to 10 holds atoms 9, 8 and 10.
        std::vector<int32_t> sorted;
        std::vector<int32_t> unitFirst, unitLast, groupOfUnit;
        std::vector<int32_t> groupFirst, groupLast;
    };
    // A unit lists its heavy atom first and the hydrogens behind it in their old order, so
    // hydrogen-first methane sorts to 1, 0, 2, 3, 4. With no heavy atom, as in H2, the first
    // hydrogen leads. An unbonded atom is a unit and a group of its own.
    const Case cases[] = {
        {"methane",
         {6, 1, 1, 1, 1},
         {{1, 2}, {1, 3}, {1, 4}, {1, 5}},
         {0, 1, 2, 3, 4},
         {0},
         {4},
         {0},
         {0},
         {4}},
        {"methane, hydrogen first",
         {1, 6, 1, 1, 1},
         {{2, 1}, {2, 3}, {2, 4}, {2, 5}},
         {1, 0, 2, 3, 4},
         {0},
         {4},
         {0},
         {0},
         {4}},
        {"water", {1, 8, 1}, {{1, 2}, {2, 3}}, {1, 0, 2}, {0}, {2}, {0}, {0}, {2}},
        {"H2", {1, 1}, {{1, 2}}, {0, 1}, {0}, {1}, {0}, {0}, {1}},
        // Nitrogen 2 bonded to carbon 1 and otherwise only to the dummies 3 and 4: one unit with the carbon.
        {"dummies",
         {6, 7, 0, 0, 1},
         {{1, 2}, {2, 3}, {2, 4}, {1, 5}},
         {0, 1, 2, 3, 4},
         {0},
         {4},
         {0},
         {0},
         {4}},
        // Ethane with its hydrogens listed last, then a lone water: two groups, three units.
        {"ethane and water",
         {6, 6, 1, 1, 1, 1, 1, 1, 1, 8, 1},
         {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}, {2, 8}, {9, 10}, {10, 11}},
         {0, 2, 3, 4, 1, 5, 6, 7, 9, 8, 10},
         {0, 4, 8},
         {3, 7, 10},
         {0, 0, 1},
         {0, 8},
         {7, 10}},
        {"lone atoms", {6, 8}, {}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MolPtr mol = molecule(c.elements, c.bonds);
        const int n = static_cast<int>(c.elements.size());
        AtomGrouping g;
        ASSERT_EQ(groupAtoms(mol->ic.get(), n, mol->atomicNumber.data(), &g), 0);
        EXPECT_EQ(g.sortedAtoms, c.sorted);
        // sortedPosition must be the inverse of sortedAtoms. For ethane and water, sortedAtoms[1]
        // is 2, so sortedPosition[2] has to be 1.
        for (int p = 0; p < n; ++p) EXPECT_EQ(g.sortedPosition[g.sortedAtoms[p]], p);
        EXPECT_EQ(g.nUnits, static_cast<int>(c.unitFirst.size()));
        EXPECT_EQ(g.unitFirst, c.unitFirst);
        EXPECT_EQ(g.unitLast, c.unitLast);
        EXPECT_EQ(g.groupOfUnit, c.groupOfUnit);
        EXPECT_EQ(g.nGroups, static_cast<int>(c.groupFirst.size()));
        EXPECT_EQ(g.groupFirst, c.groupFirst);
        EXPECT_EQ(g.groupLast, c.groupLast);
        // The expected unit ranges join without gaps from 0 to n - 1, so this walk checks the unit
        // number of every sorted position.
        for (int u = 0; u < g.nUnits; ++u) {
            for (int p = g.unitFirst[u]; p <= g.unitLast[u]; ++p) EXPECT_EQ(g.unitOfPosition[p], u);
        }
    }
}

TEST_F(AtomOrderTest, ComponentsInWalkOrder) {
    MolPtr mol = molecule({6, 6, 6, 6, 6}, {{1, 4}, {4, 2}, {3, 5}});
    int count = 0;
    std::vector<int32_t> table, atoms;
    findComponents(5, mol->ic.get(), &count, &table, &atoms);
    EXPECT_EQ(count, 2);
    // The table holds one offset more than there are components: component k runs from table[k] up
    // to, but not including, table[k + 1]. Here that gives three atoms, then two.
    EXPECT_EQ(table, (std::vector<int32_t>{0, 3, 5}));
    // From atom 0 the walk reaches 3 and through it 1, so 3 is listed before 1; atoms within a
    // component are not sorted by number.
    EXPECT_EQ(atoms, (std::vector<int32_t>{0, 3, 1, 2, 4}));
}

TEST_F(AtomOrderTest, ReorderAtomsReportsAChangedOrder) {
    struct Case {
        std::vector<int> elements;
        std::vector<Bond> bonds;
        // -1 says that the sorted order differs from the record's and 0 that it is the same, so a
        // negative result is not a failure here. In the first row the order becomes 0, 2, 3, 4, 1,
        // 5, 6, 7.
        int expected;
    };
    const Case cases[] = {
        // Heavy atoms first: the units put each carbon's hydrogens behind it.
        {{6, 6, 1, 1, 1, 1, 1, 1}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}, {2, 8}}, -1},
        {{6, 1, 1, 1, 6, 1, 1, 1}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6}, {5, 7}, {5, 8}}, 0},
    };
    for (const Case& c : cases) {
        MolPtr mol = molecule(c.elements, c.bonds);
        EXPECT_EQ(reorderAtoms(mol.get(), 8), c.expected);
        EXPECT_EQ(mol->periodic.nGroups, 1);
        EXPECT_EQ(mol->periodic.nUnits, 2);
        // Both centre arrays hold three values per entry and one entry more than the count: 3 × (2
        // + 1) = 9 for the units and 3 × (1 + 1) = 6 for the group.
        EXPECT_EQ(mol->periodic.unitCentres.size(), 9u);
        EXPECT_EQ(mol->periodic.groupCentres.size(), 6u);
        // The size check is fatal because the loop below uses these entries as indices.
        ASSERT_EQ(mol->periodic.resortedAtoms.size(), 8u);
        for (int p = 0; p < 8; ++p)
            EXPECT_EQ(mol->periodic.atomResortOrder[mol->periodic.resortedAtoms[p]], p);
    }
    EXPECT_EQ(reorderAtoms(nullptr, 3), kMmBadArgument);
}

TEST_F(AtomOrderTest, ReorderFFRenumbersAtomsAndBonds) {
    MolPtr mol = molecule({8, 6, 1}, {{1, 2}, {2, 3}});
    std::strcpy(mmAtomLabel(mol.get(), 0), "Oxy");
    mol->atomHints[0] = -1037;  // numeric type 37 on the oxygen
    // The array is indexed by old position and gives the new one; read the other way round, it
    // would send the oxygen to the second place instead of the third.
    const int32_t newPosition[3] = {2, 0, 1};  // O -> 3rd, C -> 1st, H -> 2nd
    ASSERT_EQ(reorderFF(mol.get(), newPosition), 0);
    EXPECT_EQ(mol->atomHints[2], -1037);  // the hint follows its atom
    EXPECT_NE(mol->atomHints[0], -1037);
    EXPECT_EQ(mol->atomicNumber[0], 6);
    EXPECT_EQ(mol->atomicNumber[1], 1);
    EXPECT_EQ(mol->atomicNumber[2], 8);
    EXPECT_DOUBLE_EQ(mol->coords[3 * 2], 1.0);
    EXPECT_STREQ(mmAtomLabel(mol.get(), 2), "Oxy");
    // atomMap leads from old to new position and atomMapInverse back again: the oxygen went from 0
    // to 2.
    EXPECT_EQ(mol->atomMap[0], 2);
    EXPECT_EQ(mol->atomMapInverse[2], 0);
    // Bonds O-C and C-H now join 2-0 and 0-1.
    EXPECT_EQ(mol->bondCount, 2);
    EXPECT_EQ(getIcBondValue(mol->ic.get(), 2, 0), 1);
    EXPECT_EQ(getIcBondValue(mol->ic.get(), 0, 1), 1);
    // Places 1 and 2 held the C-H bond before; they are now H and O, so a value left from the old
    // numbering would show here.
    EXPECT_EQ(getIcBondValue(mol->ic.get(), 1, 2), 0);
    // The O-C bond becomes 2-0 and reads back with its smaller index first.
    EXPECT_EQ(mol->bonds[0].atomA, 0);
    EXPECT_EQ(mol->bonds[0].atomB, 2);

    // Position 0 is given twice and position 2 not at all, so two atoms would land in one slot.
    const int32_t notAPermutation[3] = {0, 0, 1};
    EXPECT_EQ(reorderFF(mol.get(), notAPermutation), kMmBadArgument);
    // With a force field attached even a valid permutation is refused, with the value 1 and a
    // message. A force field has arrays indexed by atom, such as atomType and atomCharge.
    mol->forceField = MmForceFieldPtr(new MmForceField());
    EXPECT_EQ(reorderFF(mol.get(), newPosition), 1);
    EXPECT_NE(capturedOutput().find(" Bad Call to reorderFF()"), std::string::npos);
}

// What else names atoms by their place follows them: constraints (1-based, the caller's list 0-based),
// velocities, pins; centre tables, which renumbering does not reach, refuse it.
TEST_F(AtomOrderTest, ReorderFFCarriesConstraintsVelocitiesAndPins) {
    MolPtr mol = molecule({8, 6, 1}, {{1, 2}, {2, 3}});
    const int32_t newPosition[3] = {2, 0, 1};  // O -> 3rd, C -> 1st, H -> 2nd
    MmConstraint angle;
    angle.kind = 2;
    angle.atoms[0] = 1;  // O-C-H, 1-based
    angle.atoms[1] = 2;
    angle.atoms[2] = 3;
    MmConstraint length;
    length.kind = 1;  // O-C
    length.atoms[0] = 1;
    length.atoms[1] = 2;
    mol->constraints = {angle};
    mol->nConstraints = 1;
    mol->dynConstraints = {length};
    mol->nDynCons = 1;
    MmConstraint caller = length;  // 0-based: O-C, with the oxygen's equivalent terminal atom H
    caller.atoms[0] = 0;
    caller.atoms[1] = 1;
    caller.equivCount[0] = 1;
    caller.equivAtoms[0][0] = 2;
    mol->altConstraints = {caller};
    mol->nAltConstraints = 1;
    // Three velocity components per atom. Only x is set, to 10, 20 and 30 for O, C and H, so each
    // value names its atom after the move.
    mol->atomExtra.assign(9, 0.0);
    for (int a = 0; a < 3; ++a) mol->atomExtra[3 * static_cast<size_t>(a)] = 10.0 * (a + 1);
    mol->pinnedAtoms = {0};  // the oxygen
    mol->nPinned = 1;
    ASSERT_EQ(reorderFF(mol.get(), newPosition), 0);
    EXPECT_EQ(mol->constraints[0].atoms[0], 3);
    EXPECT_EQ(mol->constraints[0].atoms[1], 1);
    EXPECT_EQ(mol->constraints[0].atoms[2], 2);
    // In 1-based lists 0 marks an unused place and must stay 0; mapped like an atom number, it
    // would look up position -1.
    EXPECT_EQ(mol->constraints[0].atoms[3], 0);  // no fourth atom
    EXPECT_EQ(mol->dynConstraints[0].atoms[0], 3);
    EXPECT_EQ(mol->dynConstraints[0].atoms[1], 1);
    // In the caller's 0-based list the same move reads O 0 to 2, C 1 to 0 and H 2 to 1. Here 0 is
    // a real atom, so the rule for unused places in the 1-based lists cannot be applied to it.
    EXPECT_EQ(mol->altConstraints[0].atoms[0], 2);
    EXPECT_EQ(mol->altConstraints[0].atoms[1], 0);
    EXPECT_EQ(mol->altConstraints[0].equivAtoms[0][0], 1);
    EXPECT_DOUBLE_EQ(mol->atomExtra[3 * 2], 10.0);  // the oxygen's velocity
    EXPECT_DOUBLE_EQ(mol->atomExtra[0], 20.0);
    EXPECT_EQ(mol->pinnedAtoms[0], 2);

    MolPtr centred = molecule({8, 6, 1}, {{1, 2}, {2, 3}});
    centred->cfdTable = createCfdTable();
    const int list[1] = {1};
    ASSERT_EQ(appendCfdCentre(centred->cfdTable.get(), 1, nullptr, -1.0, 1.0, 1, 0, 0, 1, list, 0.0), 0);
    EXPECT_EQ(reorderFF(centred.get(), newPosition), kMmBadArgument);
    EXPECT_NE(
        capturedOutput().find(" Atoms cannot be renumbered: centre tables or conformer flips name them\n"),
        std::string::npos);
    // The refusal has to come before the first change, or a caller would be left with a
    // half-renumbered record.
    EXPECT_EQ(centred->atomicNumber[0], 8);  // nothing moved
}

TEST_F(AtomOrderTest, LabelsAndSymbols) {
    struct SymbolCase {
        int z;
        const char* symbol;
    };
    // Symbols are tested up to 111; 112 and 114 give their number as text, and 115 and -1 give an
    // empty string.
    const SymbolCase symbols[] = {{0, "Du"},    {1, "H"},     {6, "C"},  {111, "Rg"},
                                  {112, "112"}, {114, "114"}, {115, ""}, {-1, ""}};
    for (const SymbolCase& c : symbols) EXPECT_STREQ(elementSymbol(c.z), c.symbol) << c.z;

    char label[kLabelBuffer];
    defaultAtomLabel(label, 6, 12);
    EXPECT_STREQ(label, "C12");
    // The element number 113 stands in for a symbol and the atom number 2 follows it directly,
    // which makes 1132.
    defaultAtomLabel(label, 113, 2);
    EXPECT_STREQ(label, "1132");

    MolPtr mol = molecule({6, 8, 1}, {});
    EXPECT_STREQ(mmAtomLabel(mol.get(), 0), "C1");
    // 32 characters fill the label slot to its end, so a lookup that relied on a terminating zero
    // would read on into other memory. The rows below expect no match for such a slot, even with
    // identical text, and none for a mere prefix such as C.
    const std::string full(32, 'X');
    std::memcpy(mmAtomLabel(mol.get(), 2), full.data(), 32);  // a slot with no terminating zero
    struct FindCase {
        std::string text;
        int expected;
    };
    const FindCase finds[] = {{"C1", 0},
                              {"O2", 1},
                              {"C", -1},
                              {"C12", -1},
                              {full, -1},
                              {full + "Y", -1},
                              {std::string(31, 'X'), -1}};
    for (const FindCase& c : finds)
        EXPECT_EQ(findAtomByLabel(mol.get(), c.text.c_str()), c.expected) << c.text;
    EXPECT_EQ(findAtomByLabel(nullptr, "C1"), -1);

    // The # filler makes a missing terminator visible: without a zero written behind each label
    // the string comparisons would fail.
    std::vector<char> slots(3 * 8, '#');
    const int32_t z[3] = {6, 0, 17};
    makeAtomLabels(slots.data(), 8, 3, z);
    EXPECT_STREQ(slots.data() + 8, "Du2");
    EXPECT_STREQ(slots.data() + 16, "Cl3");
}

TEST_F(AtomOrderTest, TypeLabels) {
    struct Case {
        int type, z;
        const char* label;
    };
    const Case cases[] = {
        {50, 6, "C.D0"}, {7, 0, "Lig_"}, {3, 8, "O.3_"}, {7, 6, "C.7_"}, {12345, 17, "Cl.12345_"}};
    char buffer[kLabelBuffer];
    for (const Case& c : cases) {
        formatTypeLabel(c.type, c.z, buffer, kLabelBuffer);
        EXPECT_STREQ(buffer, c.label);
    }
    const Case sybyl[] = {{3, 6, "C.ar"}, {0, 6, "C.0_"}, {31, 7, "N.4"}, {-5, 6, "C.5_"}, {32, 6, "C.-32_"}};
    for (const Case& c : sybyl) {
        getSybylTypeName(c.type, c.z, buffer);
        EXPECT_STREQ(buffer, c.label) << c.type;
    }

    const int32_t types[4] = {-123, 12345, 3, 3};
    const int32_t z[4] = {17, 17, 6, 0};
    std::vector<char> out(4 * kTypeLabelSlot, '#');
    makeTypeLabels(4, types, z, out.data());
    EXPECT_STREQ(out.data(), "Cl.123_");      // sign ignored
    EXPECT_STREQ(out.data() + 8, "Cl.1234");  // seven characters at most
    EXPECT_STREQ(out.data() + 16, "C.3_");
    // The second call writes over the same buffer, so the labels read below replace those of the
    // first call.
    makeSybylTypeLabels(4, types, z, out.data());
    EXPECT_STREQ(out.data() + 16, "C.ar");
    EXPECT_STREQ(out.data() + 24, "Du.3_");  // no SYBYL name for a dummy
}

TEST_F(AtomOrderTest, HintCodes) {
    // The name table and the hints live on through all the rows: a text gets the next free entry
    // or finds an earlier one, so the expected codes depend on the order of the rows.
    std::vector<char> names;
    int32_t count = 0, capacity = 0;
    std::vector<int32_t> hints(4, 1);
    struct Case {
        int atom;
        const char* text;
        // Three ranges share this number. A numeric type t is -1000 - t, so 12 gives -1012. Table
        // entry k, from 0, is -2001 - k. A charge q is -5000 - 360 × q, so 1/2 gives -5180 and
        // 15/4 gives -6350.
        int code;  // the atom's code afterwards
        int count;
    };
    const Case cases[] = {
        {0, "12", -1012, 0},     {0, "CR", -2001, 1},
        {1, "CR", -2001, 1},      // the same text again: the same entry
        {1, "\"NR\"", -2002, 2},  // quotes are dropped
        {1, "-5", -2003, 3},      // a signed number is a hint string
        {1, "1500", -2004, 4},    // a type number past 999 would read as a hint string: kept as text
        {2, "1/2", -5180, 4},     // user-set charge +0.5
        {2, "-1/2", -4820, 4},    // the sign is kept: -0.5
        {2, "+3/4", -5270, 4},   {2, "15/4", -6350, 4},  // every digit counts: 3.75
        {2, "12/360", -5012, 4}, {2, "1/7", -5012, 4},   // 7 does not divide 360: nothing set, nothing added
        {2, "6/1", -5012, 4},                            // 2160/360 is beyond the charge range
        {2, "0/2", -5012, 4},    {2, "1/2x", -5012, 4},
        {3, "\"TS", -2005, 5},   {-1, "ZZ", 1, 6},  // no atom: only the table grows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        registerAtomHint(c.atom, c.text, &names, &count, &capacity, hints.data());
        // The row without an atom looks at atom 0 instead, which must still hold -2001 from the
        // first CR.
        EXPECT_EQ(hints[c.atom < 0 ? 0 : c.atom], c.atom < 0 ? -2001 : c.code);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(capacity, 10);
    EXPECT_STREQ(getHintEntry(4, &names), "TS");
    EXPECT_STREQ(getHintEntryByCode(-2001, &names), "CR");
    EXPECT_STREQ(getHintEntryByCode(-2004, &names), "1500");
    // Only codes from -2001 to -2999 name table entries: -2000 and -3000 lie just outside, and
    // -1012 is a numeric type.
    EXPECT_EQ(getHintEntryByCode(-2000, &names), nullptr);
    EXPECT_EQ(getHintEntryByCode(-3000, &names), nullptr);
    EXPECT_EQ(getHintEntryByCode(-1012, &names), nullptr);
    EXPECT_EQ(getHintEntry(-1, &names), nullptr);
    EXPECT_EQ(getHintEntry(0, nullptr), nullptr);
    EXPECT_EQ(getHintEntry(10, &names), nullptr);  // beyond the table

    // Long texts keep 31 characters and are found again by them.
    const std::string longText(40, 'L');
    registerAtomHint(3, longText.c_str(), &names, &count, &capacity, hints.data());
    EXPECT_EQ(hints[3], -2007);
    // The text must be cut to 31 characters before it is compared; all 40 would never match the
    // stored entry, and a new one with code -2008 would be added.
    registerAtomHint(0, longText.c_str(), &names, &count, &capacity, hints.data());
    EXPECT_EQ(hints[0], -2007);
    EXPECT_EQ(std::string(getHintEntry(6, &names)), std::string(31, 'L'));

    // Up to entry 999 the codes stay in -2001 .. -2999; the 1000th entry is added but coded nowhere, so it
    // cannot be taken for a user-set charge (-3000 and below).
    for (int k = count; k < 999; ++k) {
        registerAtomHint(1, ("H" + std::to_string(k)).c_str(), &names, &count, &capacity, hints.data());
    }
    EXPECT_EQ(count, 999);
    // Entry 998 is the last that can be coded: -2001 - 998 = -2999.
    EXPECT_EQ(hints[1], -2999);
    EXPECT_EQ(capturedOutput(), "");
    registerAtomHint(1, "ONEMORE", &names, &count, &capacity, hints.data());
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(hints[1], -2999);
    EXPECT_NE(capturedOutput().find("ERROR: too many hint strings (what are you doing?)"), std::string::npos);
    // The uncoded entry can still be reached by its index.
    EXPECT_STREQ(getHintEntry(999, &names), "ONEMORE");
}

TEST_F(AtomOrderTest, LabelHints) {
    const int width = 32;
    std::vector<char> labels(3 * width, 0);
    std::strcpy(labels.data(), "C1");
    std::strcpy(labels.data() + width, "O2");
    std::strcpy(labels.data() + 2 * width, "N3");
    std::vector<char> names;
    int32_t count = 0, capacity = 0;
    // Each text is first only stored, with no atom. applyLabelHints then splits it at ~~, gives
    // the code to the atom with that label and cuts the entry to the part behind the mark.
    for (const char* text : {"O2~~37", "N3~~NR", "X9~~5", "plain", "C1~~+4"}) {
        registerAtomHint(-1, text, &names, &count, &capacity, nullptr);
    }
    std::vector<int32_t> hints(3, 1);
    applyLabelHints(3, hints.data(), labels.data(), width, &names, count);
    // C1 gets -2005, entry 4, because a signed number counts as text; O2 gets numeric type 37; N3
    // gets -2002, its own entry 1.
    EXPECT_EQ(hints, (std::vector<int32_t>{-2005, -1037, -2002}));
    EXPECT_STREQ(getHintEntry(0, &names), "37");
    EXPECT_STREQ(getHintEntry(1, &names), "NR");
    EXPECT_STREQ(getHintEntry(2, &names), "X9~~5");  // no atom labelled X9
    EXPECT_STREQ(getHintEntry(3, &names), "plain");
    EXPECT_STREQ(getHintEntry(4, &names), "+4");
}

TEST_F(AtomOrderTest, CentreTables) {
    std::unique_ptr<CfdCentreTable> table = createCfdTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->centreCapacity, 15);
    const double xyz[3] = {1.0, 2.0, 3.0};
    const int atoms[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    struct Case {
        int group;
        int listWord, listLength;
        int expectedGroup;
    };
    // -10 takes the next automatic group and -11 repeats the last one. A given 7 is used as it
    // stands and numbering goes on from that same number, so -3 also gets 7 and leaves the counter
    // at 8.
    const Case cases[] = {{-10, 0, 2, 0}, {-11, -1, 2, 0}, {-10, 5, 14, 1}, {7, 0, 0, 7}, {-3, 0, 1, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            appendCfdCentre(table.get(), 4, xyz, 1.5, 2.0, 3, c.group, c.listWord, c.listLength, atoms, 99),
            0);
        EXPECT_EQ(table->centres.back().group, c.expectedGroup);
    }
    EXPECT_EQ(table->nCentres, 5);
    EXPECT_EQ(table->nextGroup, 8);
    EXPECT_EQ(table->centreAtoms[0].atomCount, 2);
    EXPECT_EQ(table->centreAtoms[0].atoms[1], 1);  // 0-based
    EXPECT_EQ(table->centreAtoms[0].listValue, 99);
    EXPECT_EQ(table->centreAtoms[1].atoms[0], -1);  // negative list word: no list
    EXPECT_EQ(table->centreAtoms[1].listValue, 0);
    EXPECT_EQ(table->centreAtoms[2].atomCount, 12);  // at most 12 atoms
    EXPECT_EQ(table->centreAtoms[2].atoms[11], 11);
    EXPECT_DOUBLE_EQ(table->centres[0].z, 3.0);
    EXPECT_EQ(appendCfdCentre(table.get(), 1, nullptr, 0, 0, 0, 0, -1, 0, nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(table->centres.back().x, 0.0);
    for (int k = 0; k < 12; ++k) appendCfdCentre(table.get(), 1, xyz, 0, 0, 0, 0, -1, 0, nullptr, 0);
    // Five centres from the table, one without a position and twelve from the loop make 18, more
    // than the first 15 places hold.
    EXPECT_EQ(table->nCentres, 18);
    EXPECT_EQ(table->centreCapacity, 40);

    MolPtr mol = molecule({6}, {});
    EXPECT_EQ(appendCfdCentrePair(mol.get(), 2, xyz, 1.0, 1.0, 1, -10, 3, xyz, 2.0, 2.0, 2), 0);
    // Without a second position only the first centre is added, so the two calls make three
    // centres, not four.
    EXPECT_EQ(appendCfdCentrePair(mol.get(), 2, xyz, 1.0, 1.0, 1, -10, 3, nullptr, 2.0, 2.0, 2), 0);
    ASSERT_NE(mol->cfdTable, nullptr);
    EXPECT_EQ(mol->cfdTable->nCentres, 3);
    EXPECT_EQ(mol->cfdTable->centres[1].group, 0);  // the pair shares one group
    EXPECT_EQ(mol->cfdTable->centres[1].type, 3);
    EXPECT_EQ(mol->cfdTable->centres[2].group, 1);
    mol->templateTable = createCfdTable();
    freeMmCfdTables(mol.get());
    EXPECT_EQ(mol->cfdTable, nullptr);
}

// Groups stop at kCfdMaxGroups, given or automatic, so neither the counter nor a 1-based number overflows.
TEST_F(AtomOrderTest, CentreGroupsEndAtTheLimit) {
    using zq::molecule::kCfdMaxGroups;
    std::unique_ptr<CfdCentreTable> table = createCfdTable();
    const double xyz[3] = {0.0, 0.0, 0.0};
    EXPECT_EQ(appendCfdCentre(table.get(), 1, xyz, 0, 0, 1, kCfdMaxGroups, 0, 0, nullptr, 0), kMmBadArgument);
    EXPECT_EQ(appendCfdCentre(table.get(), 1, xyz, 0, 0, 1, INT_MAX, 0, 0, nullptr, 0), kMmBadArgument);
    EXPECT_EQ(table->nCentres, 0);
    EXPECT_EQ(appendCfdCentre(table.get(), 1, xyz, 0, 0, 1, kCfdMaxGroups - 1, 0, 0, nullptr, 0), kMmOk);
    // An automatic centre after a given group takes that same number, here the last one allowed.
    // It moves the counter to the limit, and the next automatic request is refused.
    EXPECT_EQ(appendCfdCentre(table.get(), 1, xyz, 0, 0, 1, -10, 0, 0, nullptr, 0), kMmOk);
    EXPECT_EQ(table->centres.back().group, kCfdMaxGroups - 1);
    EXPECT_EQ(appendCfdCentre(table.get(), 1, xyz, 0, 0, 1, -10, 0, 0, nullptr, 0), kMmBadArgument);
    EXPECT_EQ(table->nCentres, 2);
    EXPECT_EQ(table->nextGroup, kCfdMaxGroups);
    // A pair whose first centre is refused appends nothing.
    MolPtr mol = molecule({6}, {});
    EXPECT_EQ(appendCfdCentrePair(mol.get(), 2, xyz, 1, 1, 1, INT_MAX, 3, xyz, 1, 1, 1), kMmBadArgument);
    EXPECT_EQ(mol->cfdTable->nCentres, 0);
    EXPECT_EQ(mol->templateTable, nullptr);
}

TEST_F(AtomOrderTest, ChargeDipole) {
    const double coords[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    const double charges[2] = {-0.5, 0.5};
    // The total starts at 9 so that the expected zero must really have been written.
    double total = 9.0, dipole[3];
    chargeDipole(2, coords, charges, &total, dipole);
    EXPECT_DOUBLE_EQ(total, 0.0);
    EXPECT_DOUBLE_EQ(dipole[0], 0.0);
    // Charge times z sums to 0.5 × 1, which is then scaled by the factor; the negative charge at
    // the origin adds nothing.
    EXPECT_DOUBLE_EQ(dipole[2], 0.5 * 4.80256555632);
    chargeDipole(2, coords, nullptr, &total, dipole);
    EXPECT_DOUBLE_EQ(total, 0.0);
    EXPECT_DOUBLE_EQ(dipole[2], 0.0);
    chargeDipole(2, coords, charges, nullptr, dipole);
}

// Replaces the property lookup so that the test chooses the values itself. Types without an entry
// return false and leave props untouched; 32, 147, 168 and 169 have none, so their expected pairs
// cannot come from this table.
bool fakeProps(int type, MmffTypeProps* props) {
    struct Entry {
        int type;
        MmffTypeProps props;
    };
    static const Entry kTable[] = {
        {8, {7, 3, 3, 0, 0, 0, 0, 0}},    // amine nitrogen
        {6, {8, 2, 2, 0, 0, 0, 0, 0}},    // ether oxygen
        {12, {17, 1, 1, 0, 0, 0, 0, 0}},  // chlorine
        {1, {6, 4, 4, 0, 0, 0, 0, 0}},    // alkyl carbon
        {101, {7, 3, 3, 0, 0, 1, 0, 0}},  // aromatic N, val 3
        {102, {7, 2, 2, 1, 0, 0, 0, 0}},  // N, val 2, pilp
        {103, {7, 2, 2, 0, 0, 0, 0, 0}}, {104, {16, 1, 1, 0, 0, 0, 0, 0}},
        {105, {8, 3, 3, 0, 0, 0, 0, 0}}, {106, {9, 1, 1, 0, 0, 0, 0, 0}},  // a halogen above 100: no rule, 0
    };
    for (const Entry& e : kTable) {
        if (e.type == type) {
            *props = e.props;
            return true;
        }
    }
    return false;
}

TEST_F(AtomOrderTest, LonePairsAndAtomValues) {
    // The hook is shared by the whole program and is put back in the last line. This test uses
    // only EXPECT, because an ASSERT that returned early would leave fakeProps installed for later
    // tests.
    const MmffPropsHook previous = setMmffPropsHook(fakeProps);
    struct Case {
        int type, pairs;
    };
    // Rows 102 and 103 differ only in the fourth property, which takes the count from 2 to 1.
    const Case cases[] = {{147, 1}, {169, 1}, {168, 2}, {101, 0}, {102, 1}, {103, 2}, {104, 3},
                          {105, 1}, {106, 0}, {6, 2},   {8, 1},   {32, 3},  {12, 3},  {1, 0}};
    // One carbon for each of the 14 rows: the element is the same throughout, so the differing
    // counts must come from the types.
    MolPtr mol = molecule(std::vector<int>(14, 6), {});
    mol->options.forceFieldCode = 10;
    auto ff = std::make_unique<MmForceField>();
    for (const Case& c : cases) ff->atomType.push_back(c.type);
    ff->atomCharge.assign(14, 0.0);
    ff->atomCharge[2] = -0.25;
    // release() hands the object to the record's pointer, which alone frees it from here on.
    mol->forceField = MmForceFieldPtr(ff.release());
    for (size_t k = 0; k < std::size(cases); ++k) {
        int pairs = -1;
        EXPECT_EQ(getMmffLonePairs(mol.get(), static_cast<int>(k), &pairs), 0);
        EXPECT_EQ(pairs, cases[k].pairs) << "type " << cases[k].type;
        double value = -1.0;
        EXPECT_EQ(getMmAtomValue(mol.get(), kAtomLonePairs, static_cast<int>(k), &value), 0);
        EXPECT_DOUBLE_EQ(value, cases[k].pairs);
    }
    double value = 7.0;
    EXPECT_EQ(getMmAtomValue(mol.get(), kAtomPartialCharge, 2, &value), 0);
    EXPECT_DOUBLE_EQ(value, -0.25);
    EXPECT_EQ(getMmAtomValue(mol.get(), kAtomFormalCharge, 2, &value), 1);  // no formal charges
    EXPECT_DOUBLE_EQ(value, 0.0);
    EXPECT_EQ(getMmAtomValue(mol.get(), 4, 2, &value), 1);
    // Atoms run from 0 to 13 here, so 14 is the first index out of range.
    EXPECT_EQ(getMmAtomValue(mol.get(), kAtomPartialCharge, 14, &value), 1);
    EXPECT_EQ(getMmAtomValue(nullptr, kAtomPartialCharge, 0, &value), 1);

    int pairs = 0;
    mol->options.forceFieldCode = 52;  // AMBER: no MMFF94 types
    EXPECT_EQ(getMmffLonePairs(mol.get(), 0, &pairs), 2);
    mol->forceField.reset();
    mol->options.forceFieldCode = 10;
    // 2 means that there are no MMFF94 types to read, whether through another force field or none,
    // and 1 a null record. getMmAtomValue reports the same lack of types as 1.
    EXPECT_EQ(getMmffLonePairs(mol.get(), 0, &pairs), 2);
    EXPECT_EQ(getMmAtomValue(mol.get(), kAtomLonePairs, 0, &value), 1);
    EXPECT_EQ(getMmffLonePairs(nullptr, 0, &pairs), 1);
    setMmffPropsHook(previous);
}

TEST_F(AtomOrderTest, OtherBondAtom) {
    MmBond bond;
    bond.atomA = 3;
    bond.atomB = 8;
    EXPECT_EQ(otherBondAtom(bond, 3), 8);
    EXPECT_EQ(otherBondAtom(bond, 8), 3);
}

}  // namespace
}  // namespace zq::molecule
