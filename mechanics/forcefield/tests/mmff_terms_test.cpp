// Tests of the MMFF94 term-section readers over the shipped parameter file and hand-made fixtures.
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_terms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::forcefield::freeMmffStatics;
using zq::forcefield::kMmff94sFlag;
using zq::forcefield::kMmffAngleSlots;
using zq::forcefield::kMmffAromDescriptorLimit;
using zq::forcefield::kMmffBondSlots;
using zq::forcefield::kMmffOopSlots;
using zq::forcefield::kMmffTermBadLine;
using zq::forcefield::kMmffTorSlots;
using zq::forcefield::loadMmffParams;
using zq::forcefield::mmffAngleSlot;
using zq::forcefield::MmffAngleTable;
using zq::forcefield::MmffAromaticTable;
using zq::forcefield::MmffBondRefTable;
using zq::forcefield::mmffBondSlot;
using zq::forcefield::MmffBondTable;
using zq::forcefield::MmffDefaultStretchBendTable;
using zq::forcefield::MmffDipoleTable;
using zq::forcefield::mmffOopSlot;
using zq::forcefield::MmffOopTable;
using zq::forcefield::MmffParamFile;
using zq::forcefield::mmffParamFile;
using zq::forcefield::MmffSolventTable;
using zq::forcefield::mmffTorsionSlot;
using zq::forcefield::MmffTorsionTable;
using zq::forcefield::readMmffAngles;
using zq::forcefield::readMmffAromatic;
using zq::forcefield::readMmffBondRefs;
using zq::forcefield::readMmffBonds;
using zq::forcefield::readMmffCharges;
using zq::forcefield::readMmffDefaultStretchBends;
using zq::forcefield::readMmffDipoles;
using zq::forcefield::readMmffOutOfPlane;
using zq::forcefield::readMmffOutOfPlaneBoth;
using zq::forcefield::readMmffSolvation;
using zq::forcefield::readMmffStretchBends;
using zq::forcefield::readMmffTorsions;
using zq::forcefield::readMmffTorsionsBoth;

namespace {

// Folder of the small .par fixtures, in which a test supplies just the sections and edge cases it
// needs.
const std::string kFixturesTerms = std::string(ZQ_TEST_DATA) + "/mmff";
// The shipped data folder serves as a program root directly, because the loader looks for
// params.MMFF94 under whatever root is set.
const std::string kShippedFolderTerms = std::string(ZQ_TEST_DATA) + "/../../../../data";
constexpr double kExact = 1e-12;  // values are read from text, so they match their decimal form exactly

// Gives each test its own load of the parameter file. The loader keeps its result in process-wide
// statics reached through mmffParamFile(), so they are freed on both sides of a test. Otherwise
// one test's file could still be in place when the next one reads its sections.
class MmffTermsTest : public ::testing::Test {
  protected:
    void SetUp() override { freeMmffStatics(); }
    // The root is reset as well as the statics, since it may name dir_, which belongs to this
    // fixture object and is gone by the next test.
    void TearDown() override {
        freeMmffStatics();
        setProgramRoot("");
    }
    // Runs the pass over the given program root (its params.MMFF94); the term sections are then readable.
    static void loadFrom(const std::string& root) {
        // The root has to be set before the load, which finds its file through it.
        setProgramRoot(root.c_str());
        // These assertions leave this helper, not the test that called it; after a failed load the
        // test body carries on unless it checks HasFatalFailure().
        ASSERT_EQ(loadMmffParams(0, 0, 0), 0);
        ASSERT_NE(mmffParamFile().file, nullptr);
    }
    void loadFixture(const std::string& name) {
        // The fixture is copied under the one file name the loader knows. A second call in the
        // same test overwrites the first copy, so a caller loading several fixtures frees the
        // statics in between.
        zq::test::writeFile(dir_ / "params.MMFF94", zq::test::readFile(kFixturesTerms + "/" + name));
        loadFrom(dir_.path());
    }
    zq::test::TempDir dir_{"zq_mmff_terms"};
};

TEST_F(MmffTermsTest, ShippedFileTables) {
    // Capturing starts before the load, so the empty-text check further down covers messages from
    // the load as well as from the ten reads.
    zq::test::MessageCapture capture;
    loadFrom(kShippedFolderTerms);
    const MmffParamFile& pf = mmffParamFile();

    // Sections with the same line layout share a table type: BOND and CHG fill a MmffBondTable,
    // ANG and STBN a MmffAngleTable.
    MmffBondTable bonds, charges;
    MmffBondRefTable refs;
    MmffAngleTable angles, stretchBends;
    MmffDefaultStretchBendTable defaults;
    MmffOopTable oop, oop94s;
    MmffTorsionTable tor, tor94s;
    // A failed read has to stop the test here, because the checks below index rows without testing
    // for empty tables.
    ASSERT_EQ(readMmffBonds(pf, bonds), 0) << capture.text();
    ASSERT_EQ(readMmffCharges(pf, charges), 0) << capture.text();
    ASSERT_EQ(readMmffBondRefs(pf, refs), 0) << capture.text();
    ASSERT_EQ(readMmffAngles(pf, angles), 0) << capture.text();
    ASSERT_EQ(readMmffStretchBends(pf, stretchBends), 0) << capture.text();
    ASSERT_EQ(readMmffDefaultStretchBends(pf, defaults), 0) << capture.text();
    ASSERT_EQ(readMmffOutOfPlane(pf, 0, oop), 0) << capture.text();
    ASSERT_EQ(readMmffOutOfPlane(pf, kMmff94sFlag, oop94s), 0) << capture.text();
    ASSERT_EQ(readMmffTorsions(pf, 0, tor), 0) << capture.text();
    ASSERT_EQ(readMmffTorsions(pf, kMmff94sFlag, tor94s), 0) << capture.text();
    EXPECT_EQ(capture.text(), "");
    // The one-pass reading of both variants gives the same tables as the two reads.
    MmffOopTable oopBoth[2];
    // In both arrays element 0 holds the MMFF94 values and element 1 the MMFF94s values.
    MmffTorsionTable torBoth[2];
    ASSERT_EQ(readMmffOutOfPlaneBoth(pf, oopBoth), 0);
    ASSERT_EQ(readMmffTorsionsBoth(pf, torBoth), 0);
    for (const auto& [both, one] : {std::pair(&oopBoth[0], &oop), std::pair(&oopBoth[1], &oop94s)}) {
        // std::tie compares whole vectors, so a difference in row order, row count or start index
        // fails just as a wrong value does.
        EXPECT_EQ(std::tie(both->i, both->j, both->k, both->l, both->koop, both->start),
                  std::tie(one->i, one->j, one->k, one->l, one->koop, one->start));
    }
    for (const auto& [both, one] : {std::pair(&torBoth[0], &tor), std::pair(&torBoth[1], &tor94s)}) {
        EXPECT_EQ(std::tie(both->torClass, both->i, both->j, both->k, both->l, both->start),
                  std::tie(one->torClass, one->i, one->j, one->k, one->l, one->start));
        EXPECT_EQ(std::tie(both->v1, both->v2, both->v3), std::tie(one->v1, one->v2, one->v3));
    }
    // Without these two checks the comparison above would also pass if the variant flag were
    // ignored and both variants came out identical.
    EXPECT_NE(torBoth[0].v1, torBoth[1].v1);
    EXPECT_NE(oopBoth[0].koop, oopBoth[1].koop);

    // Every data line is a row, except the MMFF94s rows of OOP (11) and TOR (42), which replace the row
    // before.
    EXPECT_EQ(bonds.i.size(), 493u);
    EXPECT_EQ(charges.i.size(), 498u);
    EXPECT_EQ(refs.r.size(), 58u);
    EXPECT_EQ(angles.i.size(), 2342u);
    EXPECT_EQ(stretchBends.i.size(), 282u);
    EXPECT_EQ(defaults.fIJK.size(), 30u);
    EXPECT_EQ(oop.koop.size(), 117u);
    EXPECT_EQ(tor.v1.size(), 926u);
    // Equal counts matter beyond the total: a replacement row takes over the place of the row
    // before it, so one row index means the same torsion in tor and tor94s. The spot checks below
    // rely on that.
    EXPECT_EQ(tor94s.v1.size(), 926u);

    // Spot rows: "0 1 1 4.258 1.508", "0 0 1 0 0.000 108.900", "0 1 1 1 0.206 0.206", "0 2 0 0 0.020".
    EXPECT_EQ(bonds.bondClass[0], 0);
    // Fields are stored in line order: for "0 1 1 4.258 1.508" the class is 0, i and j are 1,
    // value0 is 4.258 and value1 is 1.508.
    EXPECT_EQ(bonds.i[0], 1);
    EXPECT_EQ(bonds.j[0], 1);
    EXPECT_NEAR(bonds.value0[0], 4.258, kExact);
    EXPECT_NEAR(bonds.value1[0], 1.508, kExact);
    // The centre atom's type is the middle one, j: "0 0 1 0 0.000 108.900" has wildcard 0 on both
    // ends and centre 1, with the angle in value1.
    EXPECT_EQ(angles.j[0], 1);
    EXPECT_NEAR(angles.value1[0], 108.9, kExact);
    EXPECT_NEAR(angles.value0[1], 0.851, kExact);
    EXPECT_NEAR(stretchBends.value0[0], 0.206, kExact);
    EXPECT_NEAR(stretchBends.value1[0], 0.206, kExact);
    EXPECT_EQ(oop.j[0], 2);
    EXPECT_NEAR(oop.koop[0], 0.020, kExact);
    // TOR "0 5 1 1 8 -0.744 -1.235 0.337", then "0 5 1 1 10 ... 0.427" whose C94S row gives 0.418 in MMFF94s.
    const auto torRow = [&tor](int cls, int i, int j, int k, int l) {
        // A linear search on the full key, independent of the start index that is tested later. It
        // returns the row count when nothing matches, which the ASSERT_LT below turns into a
        // failure.
        for (size_t r = 0; r < tor.v1.size(); ++r) {
            if (tor.torClass[r] == cls && tor.i[r] == i && tor.j[r] == j && tor.k[r] == k && tor.l[r] == l)
                return r;
        }
        return tor.v1.size();
    };
    const size_t r8 = torRow(0, 5, 1, 1, 8);
    const size_t r10 = torRow(0, 5, 1, 1, 10);
    ASSERT_LT(r8, tor.v1.size());
    // The two keys stand next to each other in the file, so this also shows that the C94S line
    // after the second one did not become a row of its own.
    ASSERT_EQ(r10, r8 + 1);
    EXPECT_NEAR(tor.v1[r8], -0.744, kExact);
    EXPECT_NEAR(tor.v2[r8], -1.235, kExact);
    EXPECT_NEAR(tor.v3[r8], 0.337, kExact);
    EXPECT_NEAR(tor.v3[r10], 0.427, kExact);
    EXPECT_NEAR(tor94s.v3[r10], 0.418, kExact);
    // The row ahead of the replaced one keeps its value in MMFF94s: the C94S line changes 0.427 to
    // 0.418 in its own row and leaves 0.337 alone.
    EXPECT_NEAR(tor94s.v3[r8], 0.337, kExact);
    // OOP "0 10 0 0 -0.020" followed by its C94S row "0 10 0 0 0.015".
    size_t r10oop = 0;
    while (r10oop < oop.j.size() && (oop.j[r10oop] != 10 || oop.i[r10oop] != 0)) ++r10oop;
    // The search above stops at the first row with centre 10 and i equal to 0, or at the row count
    // if there is none. In OOP rows the centre is the second type, j.
    ASSERT_LT(r10oop, oop.j.size());
    EXPECT_NEAR(oop.koop[r10oop], -0.020, kExact);
    EXPECT_NEAR(oop94s.koop[r10oop], 0.015, kExact);

    // Start indexes: one array per section, each slot at the first row of its key (OOP: the last).
    ASSERT_EQ(bonds.start.size(), 1u);
    ASSERT_EQ(bonds.start[0].size(), static_cast<size_t>(kMmffBondSlots));
    EXPECT_EQ(bonds.start[0][0], 0);
    // A slot holds a row number, or a negative value when no row has that key. For a filled slot,
    // the row must map back to the slot and the row before it must not; with rows grouped by slot,
    // that makes it the first of its group.
    for (int slot = 0; slot < kMmffBondSlots; ++slot) {
        const int32_t row = bonds.start[0][static_cast<size_t>(slot)];
        if (row < 0) continue;
        EXPECT_EQ(mmffBondSlot(bonds.i[static_cast<size_t>(row)], bonds.j[static_cast<size_t>(row)]), slot);
        // Row 0 has no predecessor, and row - 1u is unsigned arithmetic that would wrap to a huge
        // index there.
        if (row > 0) {
            EXPECT_NE(mmffBondSlot(bonds.i[row - 1u], bonds.j[row - 1u]), slot) << "slot " << slot;
        }
    }
    // The same check for angles, whose slot comes from the centre type j and the first outer type
    // i, passed in that order.
    for (int slot = 0; slot < kMmffAngleSlots; ++slot) {
        const int32_t row = angles.start[0][static_cast<size_t>(slot)];
        if (row < 0) continue;
        EXPECT_EQ(mmffAngleSlot(angles.j[static_cast<size_t>(row)], angles.i[static_cast<size_t>(row)]),
                  slot);
        if (row > 0) {
            EXPECT_NE(mmffAngleSlot(angles.j[row - 1u], angles.i[row - 1u]), slot) << "slot " << slot;
        }
    }
    // Torsions are indexed by their two central types j and k; the end types and the torsion class
    // play no part in the slot.
    for (int slot = 0; slot < kMmffTorSlots; ++slot) {
        const int32_t row = tor.start[0][static_cast<size_t>(slot)];
        if (row < 0) continue;
        EXPECT_EQ(mmffTorsionSlot(tor.j[static_cast<size_t>(row)], tor.k[static_cast<size_t>(row)]), slot);
        if (row > 0) {
            EXPECT_NE(mmffTorsionSlot(tor.j[row - 1u], tor.k[row - 1u]), slot) << "slot " << slot;
        }
    }
    // Here the slot is the centre type itself and points at the last row of the centre, so the
    // neighbour to compare is the following row, and the guard is against running past the end.
    for (int slot = 0; slot < kMmffOopSlots; ++slot) {
        const int32_t row = oop.start[0][static_cast<size_t>(slot)];
        if (row < 0) continue;
        EXPECT_EQ(oop.j[static_cast<size_t>(row)], slot);
        if (static_cast<size_t>(row) + 1 < oop.j.size()) {
            EXPECT_NE(oop.j[row + 1u], slot) << "slot " << slot;
        }
    }
}

// Pins the key-to-slot mapping on which the start indexes depend. Different keys may share a slot:
// bonds 3-3 and 3-5 both give 4, while 1-1 gives 0 and 1-20 gives 1. The INT32_MAX and INT32_MIN
// rows check that extreme types end in a valid slot or -1; for example, angle centre INT32_MAX
// gives 219, the same as centre 200.
TEST_F(MmffTermsTest, SlotFormulas) {
    const struct {
        int a, b, bond, angle, torsion;
    } cases[] = {
        {1, 1, 0, 1, 0},           {1, 20, 1, 6, 3},           {10, 20, 19, 27, 15},
        {11, 30, 20, 28, 16},      {199, 199, 208, 216, 210},  {200, 200, 220, 219, 210},
        {3, 3, 4, 17, 7},          {3, 5, 4, 19, 8},           {2, 9, 2, 13, 6},
        {0, 5, -1, -1, 3},         {-3, 5, -1, -1, 3},         {INT32_MAX, 1, 1, 219, 210},
        {INT32_MIN, 5, -1, -1, 3}, {5, INT32_MIN, -1, 22, 10}, {INT32_MIN, INT32_MIN, -1, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mmffBondSlot(c.a, c.b), c.bond) << c.a << " " << c.b;
        // A bond has no direction, so swapping its types must not change the slot. The angle and
        // torsion slots are checked in one order because there the order counts: angle (0, 5)
        // gives -1, but (5, INT32_MIN) gives 22.
        EXPECT_EQ(mmffBondSlot(c.b, c.a), c.bond) << c.a << " " << c.b;
        EXPECT_EQ(mmffAngleSlot(c.a, c.b), c.angle) << c.a << " " << c.b;
        EXPECT_EQ(mmffTorsionSlot(c.a, c.b), c.torsion) << c.a << " " << c.b;
    }
    EXPECT_EQ(mmffAngleSlot(1, -4), 0);  // a negative outer type counts as 0
    EXPECT_EQ(mmffOopSlot(219), 219);
    // Valid centres run from 0 to 219, so 220 is the first one rejected; the fixture
    // bad_oop_centre_220.par meets the same bound in a reader.
    EXPECT_EQ(mmffOopSlot(220), -1);
    EXPECT_EQ(mmffOopSlot(-1), -1);
    EXPECT_EQ(mmffTorsionSlot(1, -2), -1);
}

// Unusual input that the readers must accept without a message: restarted sections, skipped lines,
// replacement rows and types at the upper bound.
TEST_F(MmffTermsTest, AcceptedEdgeCases) {
    zq::test::MessageCapture capture;
    loadFixture("good_terms.par");
    const MmffParamFile& pf = mmffParamFile();

    MmffBondTable bonds;
    ASSERT_EQ(readMmffBonds(pf, bonds), 0) << capture.text();
    ASSERT_EQ(bonds.start.size(), 2u);  // the second section may restart the order; the blank line is skipped
    EXPECT_EQ(bonds.j, (std::vector<int32_t>{2, 20, 1, 201}));
    EXPECT_EQ(bonds.start[0][0], 0);
    EXPECT_EQ(bonds.start[0][1], 1);
    // Row numbers run on through the sections: the second section's first row is 2, not 0.
    EXPECT_EQ(bonds.start[1][0], 2);
    EXPECT_EQ(bonds.start[1][21], 3);
    // Each section has its own start array, so slot 1, filled in the first section, is empty in
    // the second.
    EXPECT_EQ(bonds.start[1][1], -1);

    MmffAngleTable angles;
    ASSERT_EQ(readMmffAngles(pf, angles), 0) << capture.text();
    EXPECT_EQ(angles.j, (std::vector<int32_t>{1, 1, 4}));  // the line without numbers is skipped
    EXPECT_EQ(angles.start[0][0], 0);
    EXPECT_EQ(angles.start[0][1], 1);
    EXPECT_EQ(angles.start[0][21], 2);

    MmffOopTable oop, oop94s;
    ASSERT_EQ(readMmffOutOfPlane(pf, 0, oop), 0) << capture.text();
    ASSERT_EQ(readMmffOutOfPlane(pf, kMmff94sFlag, oop94s), 0) << capture.text();
    // Three rows remain although the MMFF94s value 0.025 also has a line in the file; that line
    // replaces 0.020 in row 0 for the MMFF94s read and is passed over for the MMFF94 one.
    EXPECT_EQ(oop.j, (std::vector<int32_t>{2, 2, 219}));
    EXPECT_NEAR(oop.koop[0], 0.020, kExact);
    EXPECT_NEAR(oop94s.koop[0], 0.025, kExact);
    EXPECT_EQ(oop.start[0][2], 1);  // the last entry of the centre
    EXPECT_EQ(oop.start[0][219], 2);

    MmffTorsionTable tor, tor94s;
    ASSERT_EQ(readMmffTorsions(pf, 0, tor), 0) << capture.text();
    ASSERT_EQ(readMmffTorsions(pf, kMmff94sFlag, tor94s), 0) << capture.text();
    EXPECT_EQ(tor.l, (std::vector<int32_t>{8, 10, 1}));
    EXPECT_NEAR(tor.v3[1], 0.427, kExact);
    EXPECT_NEAR(tor94s.v3[1], 0.418, kExact);
    // Rows 0 and 1 share this slot, and the index gives the first of them, in contrast to the
    // out-of-plane index above.
    EXPECT_EQ(tor.start[0][0], 0);
    EXPECT_EQ(tor.start[0][7], 2);

    MmffDipoleTable dipoles;
    ASSERT_EQ(readMmffDipoles(pf, dipoles), 0);
    ASSERT_EQ(dipoles.dipole.size(), 1u);  // the three-field line is skipped
    EXPECT_NEAR(dipoles.dipole[0], 1.5, kExact);

    MmffSolventTable solvent;
    ASSERT_EQ(readMmffSolvation(pf, solvent), 0) << capture.text();
    EXPECT_EQ(solvent.label, (std::vector<std::string>{"C_SP3_LONG_", "*"}));
    // A negative type is valid in the solvent section, whereas a bond line with type -1 is refused
    // as unparsable.
    EXPECT_EQ(solvent.type[1], -8);
    EXPECT_NEAR(solvent.values[0][3], 0.3, kExact);
    EXPECT_NEAR(solvent.values[0][4], 0.0, kExact);
    EXPECT_NEAR(solvent.values[1][8], 0.9, kExact);

    MmffAromaticTable arom;
    ASSERT_EQ(readMmffAromatic(pf, arom), 0) << capture.text();
    EXPECT_EQ(arom.ruleSymbol, (std::vector<std::string>{"CB", "NPYD"}));
    EXPECT_EQ(arom.values[0], (std::vector<int32_t>{6, 5, 1, 0, 0, 0}));
    EXPECT_EQ(arom.values[1], (std::vector<int32_t>{7, 5, 0, 0, 1, 2}));
    // Skipping blank or incomplete lines in these sections is silent, so nothing may have been
    // printed by the load or by the reads.
    EXPECT_EQ(capture.text(), "");
}

// Each case loads one fixture with a single bad line and expects the reader to return
// kMmftermBadLine and to print a message quoting that line.
TEST_F(MmffTermsTest, MalformedLinesFail) {
    using Reader = std::function<int(const MmffParamFile&)>;
    // The readers take different table types; these wrappers give them one signature so that a
    // single case table can drive them. Each call builds a new table, so no rows carry over
    // between cases.
    const Reader bond = [](const MmffParamFile& pf) {
        MmffBondTable t;
        return readMmffBonds(pf, t);
    };
    const Reader chg = [](const MmffParamFile& pf) {
        MmffBondTable t;
        return readMmffCharges(pf, t);
    };
    const Reader ang = [](const MmffParamFile& pf) {
        MmffAngleTable t;
        return readMmffAngles(pf, t);
    };
    const Reader stbn = [](const MmffParamFile& pf) {
        MmffAngleTable t;
        return readMmffStretchBends(pf, t);
    };
    const Reader oop = [](const MmffParamFile& pf) {
        MmffOopTable t;
        return readMmffOutOfPlane(pf, 0, t);
    };
    const Reader tor = [](const MmffParamFile& pf) {
        MmffTorsionTable t;
        return readMmffTorsions(pf, 0, t);
    };
    // The one-pass readers have to report a duplicate with the same status and text as the
    // single-variant ones, so they run on the same fixtures.
    const Reader oopBoth = [](const MmffParamFile& pf) {
        MmffOopTable t[2];
        return readMmffOutOfPlaneBoth(pf, t);
    };
    const Reader torBoth = [](const MmffParamFile& pf) {
        MmffTorsionTable t[2];
        return readMmffTorsionsBoth(pf, t);
    };
    const Reader solv = [](const MmffParamFile& pf) {
        MmffSolventTable t;
        return readMmffSolvation(pf, t);
    };
    const Reader arom = [](const MmffParamFile& pf) {
        MmffAromaticTable t;
        return readMmffAromatic(pf, t);
    };
    // Messages are compared in full, so rewording one in a reader means changing it here too. A
    // repeated key counts as a duplicate when its source is C94 or E94, unlike the C94S rows,
    // which replace. The reader pointers refer to the local wrappers above.
    const struct {
        const char* file;
        const Reader* reader;
        const char* message;
    } cases[] = {
        {"bad_bond_short.par", &bond, "Couldn't parse line in BOND section.\n>> 0 1 1 4.258\n"},
        {"bad_bond_order.par", &bond,
         "Bond entries in paramater file must be in order.\n>> 0 1 1 4.258 1.508 C94\n"},
        {"bad_bond_negative_type.par", &bond,
         "Couldn't parse line in BOND section.\n>> 0 -1 2 4.539 1.482 C94\n"},
        {"bad_chg_blank.par", &chg, "Couldn't parse line in CHG section.\n>> \n"},
        {"bad_ang_order.par", &ang, "Angle types must be in ascending order.\n>> 0 0 1 0 0.0 108.9\n"},
        {"bad_stbn_short.par", &stbn, "Couldn't parse line in STBN section.\n>> 0 1 1 1 0.206\n"},
        {"bad_oop_centre_220.par", &oop, "Couldn't parse line in OOP section.\n>> 0 220 0 0 0.020 C94\n"},
        {"bad_oop_duplicate.par", &oop, "Duplicate Entry In MMFF94 Torsion Section.\n>> 1 2 1 2 0.031 C94\n"},
        {"bad_tor_duplicate.par", &tor,
         "Duplicate Entry In MMFF94 Torsion Section.\n>> 0 5 1 1 10 0.000 0.000 0.418 E94\n"},
        {"bad_tor_k_zero.par", &tor,
         "Torsions must be in ascending order.\n>> 0 1 2 0 1 0.000 0.000 0.427 C94\n"},
        {"bad_tor_order.par", &tor,
         "Torsions must be in ascending order.\n>> 0 5 1 1 8 -0.744 -1.235 0.337 C94\n"},
        {"bad_oop_duplicate.par", &oopBoth, "Duplicate Entry In MMFF94 Torsion Section.\n>> 1 2 1 2 0.031 C94\n"},
        {"bad_tor_duplicate.par", &torBoth,
         "Duplicate Entry In MMFF94 Torsion Section.\n>> 0 5 1 1 10 0.000 0.000 0.418 E94\n"},
        {"bad_solvent_short.par", &solv, "Couldn't parse line in SOLVENT section.\n>> 1 C_SP3 1.9\n"},
        {"bad_arom_short.par", &arom, "Couldn't parse line in AROM section.\n>> C5A CB 6 5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // SetUp runs once for the whole test, not once per case, so the previous case's file has
        // to be dropped here before the next load.
        freeMmffStatics();
        loadFixture(c.file);
        // Capturing begins after the load, so the text compared is the reader's message alone.
        zq::test::MessageCapture capture;
        EXPECT_EQ((*c.reader)(mmffParamFile()), kMmffTermBadLine);
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST_F(MmffTermsTest, AromaticDescriptorLimit) {
    std::string text = "$BEGIN AROM\n";
    for (int n = 0; n <= kMmffAromDescriptorLimit; ++n) text += "C5A CB 6 5 " + std::to_string(n) + "\n";
    text += "$END\n";
    zq::test::writeFile(dir_ / "params.MMFF94", text);
    loadFrom(dir_.path());
    zq::test::MessageCapture capture;
    MmffAromaticTable arom;
    EXPECT_EQ(readMmffAromatic(mmffParamFile(), arom), kMmffTermBadLine);
    // Rows read before the failing line stay in the table, so a bad status does not mean an empty
    // table.
    EXPECT_EQ(arom.symbol.size(), static_cast<size_t>(kMmffAromDescriptorLimit));
    // The 100 is written out here, while the generated text follows the constant; a new limit
    // needs a new number in this message.
    EXPECT_EQ(capture.text(), "Couldn't parse line in AROM section.\n>> C5A CB 6 5 100\n");
}

}  // namespace
