// Tests of the exported set-up functions: atoms, bonds, constraints, centres and properties (the frozen
// block that FREEZE= asks for is tested with the keywords, in molecule_io).
#include "mechanics/molecule/mm_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/tests/plain_record.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::plainAtomRecord;

using zq::test::MessageCapture;

using MolPtr = MmMoleculePtr;

// The addresses passed on are those of the by-value parameters, so the caller's numbers stay as
// they are whatever the lookup does with them.
int tableValue(const MmMolecule* mol, int a, int b) {  // 1-based
    return zq::molecule::findIcBond(mol->ic.get(), &a, &b);
}

// The record starts with two atoms and room for four. Numbers run from 1 to that room, not to the
// current atom count, so a valid number can extend the record.
TEST(MmSetupAtoms, AtomNumbersAreChecked) {
    MessageCapture capture;
    MolPtr mol = plainAtomRecord({6, 1}, 4);
    const double xyz[3] = {1.0, 2.0, 3.0};
    struct Case {
        int atom;
        int status;
        int nAtomsAfter;
    };
    // The order matters: the refused numbers come first and must leave the count at 2. Setting
    // atom 4 then raises it to 4 in one step, past atom 3, and setting atom 3 afterwards must not
    // lower it again.
    const Case kCases[] = {{5, 1, 2}, {0, 1, 2}, {-3, 1, 2}, {4, 0, 4}, {3, 0, 4}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.atom);
        EXPECT_EQ(setMmAtom(mol.get(), c.atom, 8, "O", nullptr, xyz, 0), c.status);
        EXPECT_EQ(mol->nAtoms, c.nAtomsAfter);
    }
    // The message gives the number asked for, the room and the atoms present at that time.
    EXPECT_NE(capture.text().find("Atom count exceeded 5 >= 4 (2)"), std::string::npos);
    EXPECT_NE(capture.text().find("bad atom id 0"), std::string::npos);
    EXPECT_EQ(setMmAtom(nullptr, 1, 6, nullptr, nullptr, xyz, 0), 1);
    EXPECT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, nullptr, 0), 1);

    // Silent at message level 0.
    MolPtr quiet = plainAtomRecord({6}, 1, 0);
    // A capture of its own, because the first one already holds the messages of the refused calls
    // above.
    MessageCapture quietCapture;
    EXPECT_EQ(setMmAtom(quiet.get(), 2, 6, nullptr, nullptr, xyz, 0), 1);
    EXPECT_EQ(quietCapture.text(), "");
}

// Setting an atom again changes only what the call supplies: a mobility of 0 and a null label both
// mean "leave as it is". Atoms are set by numbers from 1 but labels are read by index from 0, so
// atom 1 has label index 0.
TEST(MmSetupAtoms, MobilityAndLabels) {
    MolPtr mol = plainAtomRecord({6, 8, 1}, 5);
    const double xyz[3] = {0.0, 0.0, 0.0};
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, xyz, 1), 0);
    EXPECT_EQ(mol->atomMobility[0], 0);  // 1 freezes
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, xyz, 0), 0);
    EXPECT_EQ(mol->atomMobility[0], 0);  // 0 leaves it frozen
    ASSERT_EQ(setMmAtom(mol.get(), 2, 8, nullptr, nullptr, xyz, 5), 0);
    EXPECT_EQ(mol->atomMobility[1], 5);

    // The default label is the element symbol followed by the atom number.
    EXPECT_STREQ(mmAtomLabel(mol.get(), 0), "C1");
    // The trailing blanks are cut from the stored label.
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, "CA  ", nullptr, xyz, 0), 0);
    EXPECT_STREQ(mmAtomLabel(mol.get(), 0), "CA");
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, xyz, 0), 0);
    EXPECT_STREQ(mmAtomLabel(mol.get(), 0), "CA");  // no text keeps a label
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, "", nullptr, xyz, 0), 0);
    EXPECT_STREQ(mmAtomLabel(mol.get(), 0), "C1");  // an empty text gives the default
    // Longer than a label may be: 31 characters are kept. The empty label of the next atom shows
    // that the rest did not spill over.
    const std::string longLabel(60, 'L');
    ASSERT_EQ(setMmAtom(mol.get(), 3, 1, longLabel.c_str(), nullptr, xyz, 0), 0);
    EXPECT_EQ(std::strlen(mmAtomLabel(mol.get(), 2)), 31u);
    EXPECT_EQ(mmAtomLabel(mol.get(), 3)[0], '\0');  // the next slot is untouched
}

// getMmAtom takes an index from 0 and returns it, or -1 on failure. modMmAtom takes an atom number
// from 1 plus an offset and returns 0 on success. Mixing the two conventions reaches the
// neighbouring atom.
TEST(MmSetupAtoms, GetAndModifyAtoms) {
    MolPtr mol = plainAtomRecord({6, 1, 1}, 5);
    double out[3] = {-7.0, -7.0, -7.0};
    EXPECT_EQ(getMmAtom(mol.get(), 1, out), 1);
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    // Indices 3 and 4 lie within the room for five atoms but hold no atom, so the limit is the
    // atom count and not the capacity.
    const int kBadIndices[] = {-1, 3, 4, 1000};
    for (int index : kBadIndices) {
        // The sentinel shows that a failed read leaves the caller's array alone.
        double untouched[3] = {-7.0, -7.0, -7.0};
        EXPECT_EQ(getMmAtom(mol.get(), index, untouched), -1) << index;
        EXPECT_DOUBLE_EQ(untouched[0], -7.0);
    }
    EXPECT_EQ(getMmAtom(nullptr, 0, out), -1);

    const double moved[3] = {9.0, 8.0, 7.0};
    struct Case {
        int atom, offset, status;
    };
    // The sum of number and offset has to lie in 1 to 3. So 3 + 1 and 1 - 1 are refused although 3
    // and 1 are valid alone, and 1 + 2 moves atom 3.
    const Case kCases[] = {{0, 0, 1}, {4, 0, 1}, {-1, 0, 1}, {3, 1, 1}, {1, -1, 1}, {1, 2, 0}, {2, 0, 0}};
    for (const auto& c : kCases)
        EXPECT_EQ(modMmAtom(mol.get(), c.atom, c.offset, moved, nullptr), c.status)
            << c.atom << " " << c.offset;
    // Index 2 is atom 3, moved through the offset, and index 1 below is atom 2, moved directly.
    ASSERT_EQ(getMmAtom(mol.get(), 2, out), 2);
    EXPECT_DOUBLE_EQ(out[0], 9.0);
    ASSERT_EQ(getMmAtom(mol.get(), 1, out), 1);
    EXPECT_DOUBLE_EQ(out[2], 7.0);
}

// A bond lives in three places that must agree: the connection table, the bond records and the
// bond lists of its atoms. The test adds bonds one at a time, then deletes one and looks at all
// three. Atom 3 has element 0 and plays the dummy.
TEST(MmSetupBonds, BondStatusesAndTable) {
    MessageCapture capture;
    MolPtr mol = plainAtomRecord({6, 6, 0, 1}, 4);
    struct Case {
        int i, j, value, status;
        int table;  // value in the connection table afterwards
    };
    // Rows build on each other, as the counts are compared with a running total. A negative table
    // value means that the lookup is skipped for that row.
    const Case kCases[] = {
        {2, 1, 1, 0, 1},     // reordered, entered
        {1, 0, 1, 999, -1},  // atoms outside 1 .. maxAtoms
        {5, 1, 1, 999, -1}, {-2, 1, 1, 999, -1},
        {2, 4, 0, 0, 0},   // value 0 between real atoms: bond record only
        {2, 3, 0, 0, -2},  // value 0 to a dummy: in the table too (reads 0, listed as neighbour)
        {1, 4, 6, 0, 3},   // transition-state bond reads as 3
    };
    int bonds = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.i) + "-" + std::to_string(c.j));
        EXPECT_EQ(setMmBond(mol.get(), c.i, c.j, c.value), c.status);
        // Refused bonds return 999 and must not be counted, so both counters of the record follow
        // the accepted rows only.
        if (c.status == 0) ++bonds;
        EXPECT_EQ(mol->bondCount, bonds);
        EXPECT_EQ(mol->nBonds, bonds);
        if (c.table >= 0) {
            EXPECT_EQ(tableValue(mol.get(), c.i, c.j), c.table);
        }
    }
    // One fewer than the four bond records, because the bond 2-4 of value 0 has no table entry.
    EXPECT_EQ(zq::molecule::icBondCount(mol->ic.get()), 3);  // 1-2, 2-3, 1-4
    // Records hold atoms as indices from 0 and keep the value 6 as given, though the table reads 3
    // for the same bond.
    const MmBond& ts = mol->bonds.back();
    EXPECT_EQ(ts.atomA, 0);
    EXPECT_EQ(ts.atomB, 3);
    EXPECT_EQ(ts.order, 6);
    EXPECT_EQ(ts.confMark, -1);
    EXPECT_DOUBLE_EQ(ts.confValue, -1.0);
    // Both ends of the transition-state bond get the same hint number, -2001 or below, and the
    // name "TS" is entered for it.
    EXPECT_EQ(mol->atomHints[0], mol->atomHints[3]);
    EXPECT_LE(mol->atomHints[0], -2001);
    EXPECT_EQ(std::string(mol->hintNames.data()), "TS");
    // Atom 2 takes part in the first three accepted bonds. The lists hold record indices, so the
    // newest entry is 2, for the bond 2-3.
    ASSERT_EQ(mol->atomBondLists[1].size(), 3u);
    EXPECT_EQ(mol->atomBondLists[1].back(), 2);  // newest last
    EXPECT_EQ(setMmBond(nullptr, 1, 2, 1), 1);

    // Deleting takes the bond out of the table, the records and the lists; counts stay equal.
    EXPECT_EQ(delMmBond(mol.get(), 2, 1), 1);
    EXPECT_EQ(tableValue(mol.get(), 1, 2), 0);
    EXPECT_EQ(mol->bondCount, bonds - 1);
    EXPECT_EQ(mol->nBonds, mol->bondCount);
    // The records behind the deleted one move up and are renumbered, so an index kept from before
    // a deletion may name another bond.
    for (int k = 0; k < mol->bondCount; ++k) EXPECT_EQ(mol->bonds[k].index, k);
    // Atom 1 had the bonds 1-2 and 1-4, and only the second is left.
    EXPECT_EQ(mol->atomBondLists[0].size(), 1u);
    // Zero means nothing was deleted, whether the bond is already gone or an atom number is out of
    // range.
    EXPECT_EQ(delMmBond(mol.get(), 2, 1), 0);
    EXPECT_EQ(delMmBond(mol.get(), 0, 1), 0);
    EXPECT_EQ(delMmBond(mol.get(), 1, 9), 0);
}

TEST(MmSetupBonds, BondArrayFull) {
    MessageCapture capture;
    MolPtr mol = plainAtomRecord({6, 6}, 2);
    ASSERT_EQ(mol->bondCapacity, 20);
    // Adding the same pair again is not merged: each call takes a new record, so twenty calls fill
    // the array.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 2), 11);
    EXPECT_NE(capture.text().find("Internal error: too many bonds (a)"), std::string::npos);
    EXPECT_EQ(mol->bondCount, 20);
    EXPECT_EQ(mol->nBonds, 20);
    EXPECT_EQ(tableValue(mol.get(), 1, 2), 2);  // the table still takes the value
}

// Accepted constraints are appended, refused ones leave the count alone. A kind of 0 or below is
// worked out from the atoms given: two make kind 1, three kind 2, four kind 3.
TEST(MmSetupConstraints, KindsFoldsAndRange) {
    MolPtr mol = plainAtomRecord({6, 6, 6, 6}, 4);
    struct Case {
        int a, b, c, d;
        double target;
        int kind;
        int status;
        int storedKind;
        double storedTarget;
    };
    // Kind 3 targets are folded to above -180 and up to 180, so 200 becomes 200 - 360 = -160 and
    // -180 becomes 180. Values within a few thousandths of 0 or 180 snap to them, as 359.999 does
    // to 0. Kind 8 keeps its 200 unfolded.
    const Case kCases[] = {
        {1, 2, 0, 0, 1.5, 0, 0, 1, 1.5},       {1, 2, 3, 0, 109.5, -2, 0, 2, 109.5},
        {1, 2, 3, 4, -180.0, 0, 0, 3, 180.0},  {1, 2, 3, 4, 359.999, 3, 0, 3, 0.0},
        {1, 2, 3, 4, 180.004, 3, 0, 3, 180.0}, {1, 2, 3, 4, -0.004, 3, 0, 3, 0.0},
        {1, 2, 3, 4, 200.0, 3, 0, 3, -160.0},  {1, 2, 3, 4, 200.0, 8, 0, 8, 200.0},
        {1, 5, 0, 0, 1.5, 1, 1, 0, 0.0},  // atom above nAtoms: refused
        {1, 2, -1, 0, 1.5, 0, 1, 0, 0.0},
        // Without the atoms the kind needs: a record that holds nothing.
        {0, 0, 0, 0, 1.5, 0, 1, 0, 0.0},
        {1, 2, 3, 0, 60.0, 3, 1, 0, 0.0},
    };
    int stored = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(setMmCons(mol.get(), c.a, c.b, c.c, c.d, c.target, c.kind), c.status);
        if (c.status != 0) {
            EXPECT_EQ(mol->nConstraints, stored);
            continue;
        }
        ++stored;
        ASSERT_EQ(mol->nConstraints, stored);
        const MmConstraint& k = mol->constraints[stored - 1];
        EXPECT_EQ(k.kind, c.storedKind);
        EXPECT_DOUBLE_EQ(k.target, c.storedTarget);
        // Unlike bond records, constraints keep atom numbers counted from 1, so that 0 can mark an
        // unused place.
        EXPECT_EQ(k.atoms[0], c.a);
        EXPECT_EQ(k.atoms[3], c.d);
    }
    EXPECT_EQ(mol->constraintCapacity, 10);
    // Eight rows were accepted, so this adds three more. The eleventh no longer fits the ten
    // places and makes the array grow.
    for (int k = stored; k < 11; ++k) ASSERT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.0, 0), 0);
    EXPECT_EQ(mol->constraintCapacity, 25);  // 10, then 2 × 10 + 5
    // The last of the new places must already be zeroed, not just the one in use.
    EXPECT_EQ(mol->constraints[24].kind, 0);
    EXPECT_EQ(setMmCons(nullptr, 1, 2, 0, 0, 1.0, 0), 1);

    // Set to non-zero values first, so that the zeros found after the reset must come from it.
    mol->options.consBase = 3;
    mol->consFixedCount = 2;
    EXPECT_EQ(resetMmCons(mol.get(), 4), 0);
    EXPECT_EQ(mol->nConstraints, 4);
    EXPECT_EQ(mol->options.consBase, 0);
    EXPECT_EQ(mol->consFixedCount, 0);
    // One above the capacity of 25 and one below zero: the new count has to fit the places that
    // exist.
    EXPECT_EQ(resetMmCons(mol.get(), 26), 1);
    EXPECT_EQ(resetMmCons(mol.get(), -1), 1);

    // Dynamic constraints go through the same steps: four atoms make kind 3, and the target -180
    // is folded to 180. They have their own array and count, and a refused one leaves that count
    // at 1.
    EXPECT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, -180.0, 0, 10.0, 170.0, 8), 0);
    ASSERT_EQ(mol->nDynCons, 1);
    EXPECT_EQ(mol->dynConsCapacity, 10);
    EXPECT_EQ(mol->dynConstraints[0].kind, 3);
    EXPECT_DOUBLE_EQ(mol->dynConstraints[0].target, 180.0);
    EXPECT_DOUBLE_EQ(mol->dynConstraints[0].endValue, 170.0);
    EXPECT_EQ(mol->dynConstraints[0].steps, 8);
    EXPECT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 9, 0.0, 0, 0.0, 0.0, 1), 1);
    EXPECT_EQ(mol->nDynCons, 1);
}

// With a force-field record: charges go into it, and its constraint work arrays follow the capacity.
TEST(MmSetupConstraints, ForceFieldRecordFollows) {
    MolPtr mol = plainAtomRecord({6, 8}, 2);
    mol->forceField.reset(new MmForceField);
    mol->forceField->atomCharge.assign(2, 0.0);
    const double charge = -0.42;
    // Null coordinates leave the position out of the call, so a charge can be changed alone.
    EXPECT_EQ(modMmAtom(mol.get(), 2, 0, nullptr, &charge), 0);
    EXPECT_DOUBLE_EQ(mol->forceField->atomCharge[1], -0.42);
    ASSERT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.2, 0), 0);
    // The first constraint makes room for ten. The index array has one place more than that, and
    // the saved values take two for each of those eleven places.
    EXPECT_EQ(mol->forceField->consTermIndex.size(), 11u);
    EXPECT_EQ(mol->forceField->consSaved.size(), 22u);

    mol->run.mode = 1;  // the record is not released in run mode 1
    freeMmForceField(mol.get());
    EXPECT_TRUE(mol->forceField);
    mol->run.mode = 0;
    // Cleared beforehand, so the 1 found afterwards shows that releasing the record marks it
    // stale.
    mol->ffStale = 0;
    freeMmForceField(mol.get());
    EXPECT_FALSE(mol->forceField);
    EXPECT_EQ(mol->ffStale, 1);
}

// The order of calls is part of the test: maps and segments return 2 until a template centre has
// created the table. The status numbers belong to each function, so an atom out of range gives 4
// or 5 for a map but 1 for a segment.
TEST(MmSetupCentres, TemplateStatuses) {
    MolPtr mol = plainAtomRecord({6, 6, 6}, 3);
    const int atoms[3] = {1, 2, 3};
    EXPECT_EQ(setMmStructureTemplateMap(nullptr, 1, atoms), 1);
    EXPECT_EQ(setMmStructureTemplateMap(mol.get(), 1, atoms), 2);
    EXPECT_EQ(setMmStructureTemplateSegment(mol.get(), 1, atoms), 2);
    const double xyz[3] = {0.0, 1.0, 2.0};
    EXPECT_EQ(setMmStructureTemplateCenter(mol.get(), nullptr, 0.0, 0.0), 1);
    EXPECT_EQ(setMmStructureTemplateCenter(nullptr, xyz, 0.0, 0.0), 1);
    ASSERT_EQ(setMmStructureTemplateCenter(mol.get(), xyz, 1.0, 2.0), 0);
    ASSERT_EQ(setMmStructureTemplateCenter(mol.get(), xyz, 3.0, 4.0), 0);
    EXPECT_EQ(mol->templateTable->nTemplatePoints, 2);

    struct Case {
        int count;
        std::vector<int> list;
        int status;
    };
    // A map needs one atom for each of the two template points, so a single atom gives 3. A number
    // below 1 gives 4, one above the three atoms gives 5. Only the last row is stored, as the
    // indices 2 and 0.
    const Case kMaps[] = {{1, {1}, 3}, {2, {0, 1}, 4}, {2, {1, 4}, 5}, {2, {-5, 9}, 4}, {2, {3, 1}, 0}};
    for (const auto& c : kMaps)
        EXPECT_EQ(setMmStructureTemplateMap(mol.get(), c.count, c.list.data()), c.status);
    EXPECT_EQ(setMmStructureTemplateMap(mol.get(), 2, nullptr), 3);
    EXPECT_EQ(mol->templateTable->nTemplateMaps, 1);
    EXPECT_EQ(mol->templateTable->templateMaps, (std::vector<int32_t>{2, 0}));

    const std::vector<int> thirteen(13, 1);
    EXPECT_EQ(setMmStructureTemplateSegment(mol.get(), 2, nullptr), 3);
    EXPECT_EQ(setMmStructureTemplateSegment(mol.get(), 13, thirteen.data()), 4);
    EXPECT_EQ(setMmStructureTemplateSegment(mol.get(), 2, std::vector<int>{1, 4}.data()), 1);
    EXPECT_EQ(setMmStructureTemplateSegment(mol.get(), 3, atoms), 0);
    EXPECT_EQ(mol->templateTable->nCentres, 1);
    EXPECT_EQ(mol->templateTable->centres[0].type, 1);

    // Atom 7 does not exist. The call must fail before it creates the table, which the next line
    // checks.
    EXPECT_EQ(setMmCfd(mol.get(), 0, 3, xyz, 1.0, 1.0, 1, 0, 0, 2, std::vector<int>{1, 7}.data(), 0), 1);
    EXPECT_FALSE(mol->cfdTable);
    EXPECT_EQ(setMmCfdT(mol.get(), 0, 3, 0, 2, atoms, 5), 0);
    ASSERT_TRUE(mol->cfdTable);
    EXPECT_EQ(mol->cfdTable->nCentres, 1);
    EXPECT_EQ(mol->cfdTable->centres[0].priority, 1);
    // The second atom in the list is atom 2, stored as index 1.
    EXPECT_EQ(mol->cfdTable->centreAtoms[0].atoms[1], 1);
    // This centre goes into the template table, next to the one the segment made, and not into the
    // other table just filled.
    EXPECT_EQ(setMmPharm(mol.get(), 0, 4, xyz, 1.5, 1.0, 2), 0);
    EXPECT_EQ(mol->templateTable->nCentres, 2);
}

// Several rows can be checked by adding up 1, 1.5 and 2 for the first three counts and taking off
// the usual valence. Carbon with one of each has 4.5 - 4 = 0.5, and nitrogen with the second and
// third has 3.5 - 3 = 0.5. Three aromatic bonds on carbon are an exception and give 0.
TEST(MmSetupProps, DefaultFormalCharge) {
    struct Case {
        int z;
        int n[7];
        double charge;
        const char* text;
    };
    const Case kCases[] = {
        {6, {3, 0, 0, 0, 0, 0, 0}, -1.0, nullptr}, {6, {1, 0, 0, 0, 0, 0, 1}, 0.0, nullptr},
        {6, {0, 3, 0, 0, 0, 0, 0}, 0.0, nullptr},  // h 9 but every bond aromatic
        {6, {1, 1, 1, 0, 0, 0, 0}, 0.5, nullptr},  {7, {4, 0, 0, 0, 0, 0, 0}, 1.0, nullptr},
        {7, {0, 1, 1, 0, 0, 0, 0}, 0.5, nullptr},  {8, {1, 0, 0, 0, 0, 0, 0}, -1.0, nullptr},
        {15, {0, 0, 0, 0, 0, 0, 4}, 1.0, nullptr}, {15, {2, 0, 2, 0, 0, 0, 0}, -1.0, nullptr},
        {17, {0, 0, 2, 0, 0, 0, 0}, 2.0, nullptr}, {17, {0, 3, 0, 0, 0, 0, 0}, 0.5, nullptr},
        {1, {1, 0, 0, 0, 0, 0, 0}, 0.0, nullptr},
    };
    for (const auto& c : kCases) {
        // Starts empty, so the check below shows that a text was written for each case. Its
        // wording is not compared.
        char text[32] = "";
        EXPECT_DOUBLE_EQ(
            getDefFormalCharge(c.z, c.n[0], c.n[1], c.n[2], c.n[3], c.n[4], c.n[5], c.n[6], text), c.charge)
            << c.z;
        EXPECT_NE(text[0], '\0');
    }
}

// The scores are read from a property stored in the record. Asking before there is a list and
// asking for a record beyond the stored ones both return 1.
TEST(MmSetupProps, AlignmentResultsFromThePropertyList) {
    MolPtr mol = plainAtomRecord({6}, 1);
    double score = -1.0;
    EXPECT_EQ(
        getAlignRotxConf(mol.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        1);
    auto* list = new MmPropList;
    // Two records of five values, one after the other. Record 1, counted from 0, therefore starts
    // at 0.8.
    const double scores[10] = {0.9, 2.0, 3.0, 4.0, 5.0, 0.8, 2.5, 7.0, 4.5, 6.0};
    addPropToList(list, "PHARM_MATCH_SCORES", 2, 5, PROP_REALS, scores, nullptr);
    ASSERT_EQ(setMMpropDict(mol.get(), list), 0);
    int count = 0, fifth = 0;
    double second = 0.0, fourth = 0.0;
    // Outputs that are not wanted may be null. The third and fifth values are stored as reals but
    // handed out as integers, 7.0 as 7 and 6.0 as 6.
    EXPECT_EQ(
        getAlignRotxConf(mol.get(), 1, &score, &second, &count, nullptr, nullptr, &fourth, nullptr, &fifth),
        2);
    EXPECT_DOUBLE_EQ(score, 0.8);
    EXPECT_DOUBLE_EQ(second, 2.5);
    EXPECT_EQ(count, 7);
    EXPECT_DOUBLE_EQ(fourth, 4.5);
    EXPECT_EQ(fifth, 6);
    EXPECT_EQ(
        getAlignRotxConf(mol.get(), 5, &score, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        1);  // no such record
}

}  // namespace
