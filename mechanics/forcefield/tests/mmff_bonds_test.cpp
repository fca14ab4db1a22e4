// MMFF94 bond terms and charges: the validation suite row by row, and the rules on small molecules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/forcefield/mmff_bonds_internal.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::forcefield::elementRow;
using zq::forcefield::findBondTerm;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::kTypeTableSize;
using zq::forcefield::loadMmffTables;
using zq::forcefield::MmffBondRefTable;
using zq::forcefield::mmffParamFile;
using zq::forcefield::setupMmffBondTerms;
using zq::forcefield::transitionSeries;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;

namespace {

// The trailing slash matters, because runSuiteBonds appends the bare file names directly to this
// path.
const std::string kSuiteBonds = std::string(ZQ_TEST_DATA) + "/mmff94_suite/";

// The reference logs print r0 and kb with three decimals.
constexpr double kParamToleranceBonds = 0.0005;
// The mol2 charges carry four decimals.
constexpr double kChargeTolerance = 0.0001;
// Caps how many mismatches are written out, separately for bond notes and charge notes. The
// counters keep running past it, so a failure still states the true number of bad rows even when
// 25 notes are shown.
constexpr size_t kReportedMismatchesBonds = 25;

// A reference, not a copy: clearing or searching it acts on the fixture's own text buffer, which
// the tests further down share. Text from an earlier set-up therefore stays in it until something
// clears it.
std::string& g_outputBonds = ShippedMmffTest::capturedText();
// Assigning true to this constant object switches capturing on, so its assignment operator works
// on a const object and changes state held elsewhere.
const ShippedMmffTest::CaptureSwitch g_captureBonds = ShippedMmffTest::capturing();

// Adds nothing to the fixture; it gives the tests here a suite name of their own while keeping the
// shared set-up and tear-down.
class MmffBondsTest : public ShippedMmffTest {};

// Totals of one suite run. A molecule whose set-up fails is counted in failedSetUps and molecules,
// but its rows and charges enter neither the totals nor the bad counts, so failedSetUps has to be
// checked beside them.
struct SuiteCountsBonds {
    int molecules = 0, failedSetUps = 0, rows = 0, badRows = 0, charges = 0, badCharges = 0;
    // bondNotes also takes the set-up failures, so these share its cap with the bond mismatches;
    // charge mismatches have their own list and cannot be crowded out.
    std::vector<std::string> bondNotes, chargeNotes;
};

// Sets up every suite molecule and compares its bond rows and charges with the reference.
SuiteCountsBonds runSuiteBonds(const std::string& sdf, const std::string& reference, bool mmff94s) {
    SuiteCountsBonds c;
    const auto molecules = zq::test::readSuiteSdf(kSuiteBonds + sdf);
    const auto refs = zq::test::readReferenceLog(kSuiteBonds + reference);
    // The map stores pointers into refs, so refs must stay alive and unchanged while the loop
    // runs. If two reference entries had the same name, the later one would win.
    std::map<std::string, const zq::test::ReferenceMolecule*> byName;
    for (const auto& r : refs) byName[r.name] = &r;
    for (const auto& m : molecules) {
        const auto it = byName.find(m.name);
        // A molecule without a reference entry is passed over without being counted. The exact
        // molecule totals in the two suite tests are what reveals a name that no longer matches.
        if (it == byName.end()) continue;
        const zq::test::ReferenceMolecule& ref = *it->second;
        ++c.molecules;
        const auto s = zq::test::setUpSuiteMolecule(m, mmff94s);
        if (s.status != 0 || !s.ff) {
            ++c.failedSetUps;
            if (c.bondNotes.size() < kReportedMismatchesBonds)
                c.bondNotes.push_back(m.name + ": set-up status " + std::to_string(s.status));
            // The rows cannot be compared without a force field, and leaving here keeps one failed
            // set-up from also being reported as many missing terms.
            continue;
        }
        const MmForceField& ff = *s.ff;
        // Maps an atom pair to its term index. Keys are 1-based like the reference log, whereas
        // bondAtoms is 0-based: a term on atoms 0 and 4 is stored under {1, 5}. The pair is kept
        // in the order of bondAtoms, so the lookup below relies on the lower atom standing first
        // there.
        std::map<std::pair<int, int>, int> terms;
        for (int t = 0; t < ff.nBondTerms; ++t)
            terms[{ff.bondAtoms[2 * t] + 1, ff.bondAtoms[2 * t + 1] + 1}] = t;
        for (const auto& row : ref.terms) {
            if (row.kind != 'B') continue;
            ++c.rows;
            // The log may name the atoms in either order, so the pair is sorted for the lookup: a
            // row 5-1 is searched as {1, 5}. A term stored with its higher atom first would not be
            // found and would be reported as no term.
            const int a = std::min(row.atoms[0], row.atoms[1]), b = std::max(row.atoms[0], row.atoms[1]);
            const auto found = terms.find({a, b});
            std::ostringstream note;
            note << m.name << " " << row.atoms[0] << "-" << row.atoms[1] << " ref " << row.types[0] << "/"
                 << row.types[1] << " c" << row.termClass << " kb " << row.values[0] << " r0 "
                 << row.values[1];
            bool ok = found != terms.end();
            if (ok) {
                const int t = found->second;
                // The types are taken in the order of the reference row, not of the sorted pair,
                // so that each one is compared with the type printed for that same atom. The row's
                // atoms count from 1, hence the subtraction.
                const int ta = ff.atomType[row.atoms[0] - 1], tb = ff.atomType[row.atoms[1] - 1];
                // Types and bond class must agree exactly, and the two parameters within half a
                // unit of the third decimal, which is the rounding error of the printed log.
                ok = ta == row.types[0] && tb == row.types[1] && ff.bondClass[t] == row.termClass &&
                     std::fabs(ff.bondK[t] - row.values[0]) <= kParamToleranceBonds &&
                     std::fabs(ff.bondR0[t] - row.values[1]) <= kParamToleranceBonds;
                note << " got " << ta << "/" << tb << " c" << ff.bondClass[t] << " kb " << ff.bondK[t]
                     << " r0 " << ff.bondR0[t];
            } else {
                note << " got no term";
            }
            if (!ok) {
                ++c.badRows;
                if (c.bondNotes.size() < kReportedMismatchesBonds) c.bondNotes.push_back(note.str());
            }
        }
        for (size_t i = 0; i < ref.charges.size(); ++i) {
            ++c.charges;
            // If the record has fewer charges than the reference, the impossible value 1e9 turns
            // each absent one into a mismatch instead of reading past the end.
            const double q = i < ff.atomCharge.size() ? ff.atomCharge[i] : 1e9;
            if (std::fabs(q - ref.charges[i]) > kChargeTolerance) {
                ++c.badCharges;
                if (c.chargeNotes.size() < kReportedMismatchesBonds) {
                    std::ostringstream note;
                    note << m.name << " atom " << i + 1 << " type " << ff.atomType[i] << " ref "
                         << ref.charges[i] << " got " << q;
                    c.chargeNotes.push_back(note.str());
                }
            }
        }
    }
    return c;
}

// Puts each note on its own line, indented by two blanks; an empty list gives an empty string.
std::string joinedBonds(const std::vector<std::string>& notes) {
    std::string out;
    for (const auto& n : notes) out += "  " + n + "\n";
    return out;
}

TEST_F(MmffBondsTest, SuiteBondRowsAndChargesMmff94) {
    const SuiteCountsBonds c = runSuiteBonds("MMFF94_hypervalent.sdf.gz", "MMFF94_reference.txt.gz", false);
    // The exact count guards against a shortened file or names that stopped matching, and the
    // check that rows were seen keeps zero bad rows from passing when nothing was compared.
    EXPECT_EQ(c.molecules, 761);
    EXPECT_GT(c.rows, 0);
    EXPECT_EQ(c.failedSetUps, 0);
    EXPECT_EQ(c.badRows, 0) << c.badRows << " of " << c.rows << " bond rows differ:\n" << joinedBonds(c.bondNotes);
    EXPECT_EQ(c.badCharges, 0) << c.badCharges << " of " << c.charges << " charges differ:\n"
                               << joinedBonds(c.chargeNotes);
}

TEST_F(MmffBondsTest, SuiteBondRowsAndChargesMmff94s) {
    // The last argument selects the MMFF94s variant for each set-up; it has to go with the MMFF94s
    // structures and their own reference log.
    const SuiteCountsBonds c = runSuiteBonds("MMFF94s_hypervalent.sdf.gz", "MMFF94s_reference.txt.gz", true);
    EXPECT_EQ(c.molecules, 265);
    EXPECT_GT(c.rows, 0);
    EXPECT_EQ(c.failedSetUps, 0);
    EXPECT_EQ(c.badRows, 0) << c.badRows << " of " << c.rows << " bond rows differ:\n" << joinedBonds(c.bondNotes);
    EXPECT_EQ(c.badCharges, 0) << c.badCharges << " of " << c.charges << " charges differ:\n"
                               << joinedBonds(c.chargeNotes);
}

}  // namespace

namespace {

TEST(MmffBondHelpers, ElementRowsAndTransitionSeries) {
    struct Case {
        int z, row, series;
    };
    // The atomic numbers sit on both sides of each boundary. Rows count from 0, so helium is in
    // row 0 and lithium in row 1, and atomic number 0 also gives row 0. The series run 21-30,
    // 39-48, 57-80 and 89-111, the third one including the lanthanides; -1 means outside a series.
    const Case kCases[] = {{0, 0, -1},  {2, 0, -1},  {3, 1, -1}, {10, 1, -1}, {11, 2, -1}, {18, 2, -1},
                           {19, 3, -1}, {20, 3, -1}, {21, 3, 1}, {30, 3, 1},  {31, 3, -1}, {36, 3, -1},
                           {37, 4, -1}, {38, 4, -1}, {39, 4, 2}, {48, 4, 2},  {49, 4, -1}, {54, 4, -1},
                           {55, 5, -1}, {56, 5, -1}, {57, 5, 3}, {80, 5, 3},  {81, 5, -1}, {86, 5, -1},
                           {87, 6, -1}, {88, 6, -1}, {89, 6, 4}, {111, 6, 4}};
    for (const Case& c : kCases) {
        EXPECT_EQ(elementRow(c.z), c.row) << c.z;
        EXPECT_EQ(transitionSeries(c.z), c.series) << c.z;
    }
}

TEST(MmffBondHelpers, FindBondTermScansFromTheLowerAtom) {
    // Terms 0-1, 0-2, 1-2, 2-3; atom 3 starts no term.
    const int32_t atoms[] = {0, 1, 0, 2, 1, 2, 2, 3};
    // For each atom, the index of the first term in which it is the lower atom, or -1 if there is
    // none: atom 0 starts at term 0, atom 1 at term 2 and atom 2 at term 3. This needs the terms
    // grouped by their lower atom.
    const int32_t first[] = {0, 2, 3, -1};
    struct Case {
        int a, b, expected;
    };
    // Both orders of a pair must give the same term. For 1-3 the scan starts at term 2, which is
    // 1-2, and the next term already belongs to atom 2, so the answer is -1. For 3-0 the lower
    // atom is 0, whose terms 0-1 and 0-2 do not match.
    const Case kCases[] = {{0, 1, 0}, {1, 0, 0},  {2, 0, 1},  {1, 2, 2},
                           {3, 2, 3}, {0, 3, -1}, {3, 0, -1}, {1, 3, -1}};
    for (const Case& c : kCases)
        EXPECT_EQ(findBondTerm(c.a, c.b, atoms, 4, first), c.expected) << c.a << "-" << c.b;
    // Terms past the count are not seen.
    EXPECT_EQ(findBondTerm(2, 3, atoms, 3, first), -1);
}

// A property table with the handful of types the rule tests need.
std::vector<TypeProperty> handTypes() {
    // The table is indexed directly by type number, so it has its full size even though few
    // entries are filled. The others, type 0 among them, keep their defaults; the empirical rule
    // test uses type 0 for an atom without element.
    std::vector<TypeProperty> p(kTypeTableSize);
    // Fills one entry. The four equivalence levels all point back to the type itself, so no
    // hand-made type is replaced by a more general one.
    const auto set = [&](int type, int element, int crd, int mltb, int arom, int xClass) {
        TypeProperty& t = p[static_cast<size_t>(type)];
        t.defLevel2 = t.defLevel3 = t.defLevel4 = t.defLevel5 = type;
        t.element = element;
        t.crd = crd;
        t.mltb = mltb;
        t.arom = arom;
        t.xClass = xClass;
    };
    set(1, 6, 4, 0, 0, 0);     // sp3 carbon
    set(2, 6, 3, 2, 0, 0);     // olefinic carbon
    set(5, 1, 1, 0, 0, 0);     // hydrogen on carbon
    set(17, 16, 3, 2, 0, 0);   // sulfoxide sulfur
    set(32, 8, 1, 2, 0, 0);    // terminal oxygen
    set(37, 6, 3, 0, 1, 0);    // aromatic carbon
    set(38, 6, 1, 0, 1, 0);    // an aromatic type with one neighbour
    set(45, 7, 3, 2, 0, 0);    // nitro nitrogen
    set(60, 6, 2, 3, 0, 0);    // isonitrile carbon, given two neighbours here
    set(61, 7, 2, 3, 0, 0);    // isonitrile nitrogen
    set(150, 6, 5, 0, 0, 5);   // an x-type of geometry class 5
    set(160, 26, 4, 0, 0, 0);  // iron
    set(161, 17, 1, 0, 0, 0);  // chlorine
    set(162, 54, 2, 0, 0, 0);  // xenon
    set(163, 9, 1, 0, 0, 0);   // fluorine
    set(164, 1, 2, 0, 0, 0);   // bridging hydrogen
    return p;
}

TEST(MmffBondRules, BondTypeIndex) {
    const std::vector<TypeProperty> p = handTypes();
    struct Case {
        int value, a, b, expected;
    };
    // In the first six rows the bond value settles the result: 0 and -1 give 1, -3 is returned
    // unchanged, and 2, 3 and 5 give 0. With value 1 the two types decide. Two olefinic carbons
    // give 1, an olefinic and an sp3 carbon give 0. Types 17, 45 and 61 give 0 beside type 2, yet
    // 17 with 17 and 60 with 61 give 1. Unlike pairs are mostly listed both ways round, since the
    // result must not depend on the order.
    const Case kCases[] = {
        {0, 1, 1, 1},
        {-1, 1, 1, 1},
        {-3, 1, 1, -3},
        {2, 2, 2, 0},
        {3, 60, 61, 0},
        {5, 37, 37, 0},
        {1, 1, 2, 0},    // one type not conjugable
        {1, 1, 150, 1},  // ... unless one has geometry class 5
        {1, 2, 2, 1},
        {1, 37, 37, 1},
        {1, 2, 37, 1},
        {1, 37, 38, 0},  // a conjugable type with one
                         // neighbour
        {1, 17, 2, 0},
        {1, 2, 17, 0},
        {1, 17, 17, 1},
        {1, 45, 2, 0},
        {1, 45, 32, 0},
        {1, 2, 45, 0},
        {1, 60, 61, 1},
        {1, 2, 61, 0},
        {1, 61, 2, 0},
        {1, 61, 60, 1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(zq::forcefield::mmff_detail::bondTypeIndex(c.value, c.a, c.b, p.data()), c.expected)
            << "value " << c.value << " types " << c.a << "/" << c.b;
}

TEST(MmffBondRules, EmpiricalLengthAndForceConstant) {
    const std::vector<TypeProperty> p = handTypes();
    // The reference table holds just the H-C pair, lighter element first. The C-H cases can
    // therefore scale this entry, while C=C and the others find none and have to fall back to
    // Badger's rule.
    MmffBondRefTable refs;
    refs.elementI = {1};
    refs.elementJ = {6};
    refs.r = {1.084};
    refs.kb = {5.15};
    // Sum of the two radii, less 0.008, less a term that grows with the electronegativity
    // difference: 0.3 to the power 1.4 is about 0.185, times 0.05 gives 0.009, so the length is
    // about 1.0897. The reference force constant then becomes 5.15 * (1.084 / 1.0897)^6, about
    // 4.99.
    const double ch = 0.773 + 0.334 - 0.008 - 0.05 * std::pow(2.5 - 2.2, 1.4);
    const double cc2 = 2 * 0.773 - 0.2 - 0.008;  // the plain sum less 0.1 per atom for a double bond
    // The C=C force constant needs this unshortened length as well: Badger's rule is applied at
    // 1.538, doubled for bond value 2, and then scaled by (1.538 / 1.338)^6 to the shortened
    // length, which gives about 13.59.
    const double ccPlain = 2 * 0.773 - 0.008;
    // For the two iron bonds the 0.008 is added rather than subtracted. The factor of the
    // electronegativity term also depends on the pair: 0.08 here, 0.01 for Fe-H, 0.04 for Xe-F and
    // 0.05 for C-H.
    const double feCl = 1.27 + 1.01 + 0.008 - 0.08 * std::pow(2.83 - 1.64, 1.4);
    const double feH = 1.27 + 0.334 + 0.008 - 0.01 * std::pow(2.2 - 1.64, 1.4);
    const double xeF = 1.267 + 0.7422 - 0.008 - 0.04 * std::pow(4.1 - 2.5, 1.4);
    // A hydrogen whose type has two neighbours gets its radius enlarged by a factor of 1.2; the
    // electronegativity term stays that of an ordinary C-H bond.
    const double bridgeH = 1.2 * 0.334 + 0.773 - 0.008 - 0.05 * std::pow(2.5 - 2.2, 1.4);
    struct Case {
        const char* what;
        int value, a, b;
        bool elementB;
        double r0, kb;
        int source;
    };
    // In these rows the hundreds digit of the source is 1 when the force constant comes from the
    // reference entry, 2 when it comes from Badger's rule and 3 when it is 0. The tens digit is 2
    // for the negative bond values, which stretch the length by 1.6 or 1.02, and 1 for the iron
    // and xenon bonds. Fe-H is passed hydrogen first, so the metal must be recognised in second
    // place too.
    const Case kCases[] = {
        {"C-H by the reference entry", 1, 1, 5, true, ch, 5.15 * std::pow(1.084 / ch, 6), 101},
        {"C=C by Badger, doubled", 2, 2, 2, true, cc2,
         2 * 1.86 / std::pow(ccPlain - 0.68, 3) * std::pow(ccPlain / cc2, 6), 201},
        {"C-H of a ligand group", -5, 1, 5, true, 1.6 * ch, 5.15 * std::pow(1.084 / (1.6 * ch), 6), 121},
        {"C-H of a lone group", -2, 1, 5, true, 1.02 * ch, 5.15 * std::pow(1.084 / (1.02 * ch), 6), 121},
        {"Fe-Cl, metal and halogen", 1, 160, 161, true, feCl, 1.86 / std::pow(feCl - 1.02, 3), 211},
        {"Fe-H, transition series", 1, 5, 160, true, feH, 1.86 / std::pow(feH - 0.15, 3), 211},
        {"Xe-F, noble gas", 1, 162, 163, true, xeF, 1.86 / std::pow(xeF - 0.68, 3), 211},
        {"bridging hydrogen", 1, 1, 164, true, bridgeH, 5.15 * std::pow(1.084 / bridgeH, 6), 101},
        {"link to an atom without element", 0, 1, 0, false, 0.773 - 0.008 - 0.085 * std::pow(2.5, 1.4), 0.0,
         301},
    };
    for (const Case& c : kCases) {
        // The literal true says that the first atom has an element, which holds in every row; only
        // the last row clears the flag of the second atom. There a radius and an electronegativity
        // of 0 leave 0.773 - 0.008 - 0.085 * 2.5^1.4, about 0.458.
        const auto e =
            zq::forcefield::mmff_detail::empiricalBond(c.value, c.a, c.b, true, c.elementB, p.data(), refs);
        EXPECT_NEAR(e.r0, c.r0, 1e-12) << c.what;
        EXPECT_NEAR(e.kb, c.kb, 1e-9) << c.what;
        EXPECT_EQ(e.source, c.source) << c.what;
    }
}

// A record built by hand: C1-C2, C1-H3 with value 0, C2 to an atom without element (D4), C1-H5.
struct HandRecord {
    // Owns the connection table. The force field record below holds bare pointers to it and to
    // element, so both must live as long as ff is used.
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    // The 0 is the atom without element, D4.
    std::vector<int32_t> element{6, 6, 1, 0, 1};
    MmForceField ff;
};

// Builds the record without running atom typing, so types and formal charges are given by hand. It
// is returned through a pointer, which keeps the members that ff points to at fixed addresses.
std::unique_ptr<HandRecord> handRecord() {
    auto h = std::make_unique<HandRecord>();
    h->ic = zq::molecule::allocIcTable(8, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
    // Each entry is two 1-based atom numbers and a bond value. The value 0 appears twice on
    // purpose: 1-3 joins two real atoms and gets no stretch term, whereas 2-4 ends in an atom
    // without element and does get one.
    const int bonds[][3] = {{1, 2, 1}, {1, 3, 0}, {2, 4, 0}, {1, 5, 1}};
    for (const auto& b : bonds) zq::molecule::addIcBond(h->ic.get(), &b[0], &b[1], &b[2]);
    MmForceField& ff = h->ff;
    ff.nAtoms = 5;
    ff.element = h->element.data();
    ff.icTable = h->ic.get();
    // Type 0 belongs to the atom without element; the two carbons are type 1 and the hydrogens
    // type 5.
    ff.atomType = {1, 1, 5, 0, 5};
    ff.atomFormalCharge.assign(5, 0.0);
    // A charge that no other atom has, so the check at the end can tell whether it was kept,
    // overwritten or spread over the neighbours.
    ff.atomFormalCharge[3] = 0.25;
    return h;
}

TEST_F(MmffBondsTest, HandRecordTermsEstimatesAndCapacity) {
    // The parameter tables have to be loaded first, because the set-up below is handed the
    // parameter file and the type table directly.
    ASSERT_EQ(loadMmffTables(kMmFfFallback, 0, 0), 0);
    auto h = handRecord();
    MmForceField& ff = h->ff;
    uint32_t flags = 0;
    ASSERT_EQ(setupMmffBondTerms(mmffParamFile(), typePropertyTable(), flags, &ff), 0);
    // Four connections go in and three terms come out, as 1-3 with value 0 is left out.
    ASSERT_EQ(ff.nBondTerms, 3);
    // Terms are ordered by lower atom and then by the higher one, now 0-based: C1-C2, C1-H5,
    // C2-D4. findBondTerm depends on this grouping.
    EXPECT_EQ(std::vector<int32_t>(ff.bondAtoms.begin(), ff.bondAtoms.begin() + 6),
              (std::vector<int32_t>{0, 1, 0, 4, 1, 3}));
    // The link to D4 has value 0, which the bond type rule turns into class 1; the two single
    // bonds between sp3 types are class 0.
    EXPECT_EQ(std::vector<int32_t>(ff.bondClass.begin(), ff.bondClass.begin() + 3),
              (std::vector<int32_t>{0, 0, 1}));
    // C1 starts at term 0 and C2 at term 2. The other three atoms are the lower partner in no term
    // and hold -1.
    EXPECT_EQ(ff.atomFirstBond, (std::vector<int32_t>{0, 2, -1, -1, -1}));
    EXPECT_EQ(ff.bondK[2], 0.0);  // nothing in the tables for a link to an atom without element
    EXPECT_NEAR(ff.bondK[0], 4.258, 1e-9);
    EXPECT_NEAR(ff.bondR0[0], 1.508, 1e-9);
    EXPECT_EQ(findBondTerm(3, 1, ff.bondAtoms.data(), ff.nBondTerms, ff.atomFirstBond.data()), 2);
    // C1-H3 exists in the connection table but has no stretch term, so the lookup must report -1
    // and not a neighbouring term.
    EXPECT_EQ(findBondTerm(0, 2, ff.bondAtoms.data(), ff.nBondTerms, ff.atomFirstBond.data()), -1);
    // Angles: three at C1, one at C2; torsions over C1-C2: (3 - 1)(2 - 1).
    EXPECT_EQ(ff.nAngleTerms, 4);
    // The three angles at C1 are the pairs among C2, H3 and H5. H3 counts here although its
    // connection made no stretch term.
    EXPECT_EQ(ff.nAngleSlots, 4);
    EXPECT_EQ(ff.nTorsionTerms, 2);
    EXPECT_EQ(ff.oopCapacity, 0);     // C1 has three neighbours, but one bond of value 0
    EXPECT_EQ(ff.angleBCapacity, 1);  // C1-C2-D4
    // The atom without element keeps its formal charge; its link does not count as a bond for C2.
    EXPECT_EQ(ff.atomCharge[3], 0.25);

    // Too little room for the terms.
    auto small = handRecord();
    // One less than the three terms this record needs, so the set-up has to stop with status 12
    // and a warning that names both numbers.
    small->ff.termCapacity = 2;
    // Capturing must be on before the call, since the warning is looked up in the captured text.
    g_captureBonds = true;
    EXPECT_EQ(setupMmffBondTerms(mmffParamFile(), typePropertyTable(), flags, &small->ff), 12);
    EXPECT_NE(g_outputBonds.find("Warning: Too many bonds: 3 > 2\n"), std::string::npos) << g_outputBonds;
}

// Builds a suite molecule from atomic numbers and {atom, atom, order} triples with 1-based atoms.
// Keywords and hints are left unset for the caller to fill in.
zq::test::SuiteMolecule smallMolecule(const std::vector<int>& z, const std::vector<std::vector<int>>& bonds) {
    zq::test::SuiteMolecule m;
    m.name = "small";
    m.element = z;
    // Placeholder coordinates that keep the atoms apart, since x grows by 1.1 per atom: the fifth
    // atom lands at (4.4, 0.4, 0). They are no real geometry, so a test that depends on the shape
    // has to replace them.
    for (size_t i = 0; i < z.size(); ++i) m.xyz.insert(m.xyz.end(), {1.1 * i, 0.4 * (i % 3), 0.3 * (i % 2)});
    for (const auto& b : bonds) {
        m.bondA.push_back(b[0]);
        m.bondB.push_back(b[1]);
        m.bondOrder.push_back(b[2]);
    }
    return m;
}

zq::test::SuiteMolecule acetylene() {
    auto m = smallMolecule({6, 6, 1, 1}, {{1, 2, 3}, {1, 3, 1}, {2, 4, 1}});
    // A straight molecule along x: C-C 1.2, with H3 at 1.06 before the first carbon and H4 at 1.06
    // beyond the second.
    m.xyz = {0, 0, 0, 1.2, 0, 0, -1.06, 0, 0, 2.26, 0, 0};
    return m;
}

// A nitrogen on a cyano carbon is NC%N (43) even when its other partner is a C=X carbon, as the suite's
// N-acyl and N-vinyl sulfonamides are NSO2 (43): cyanoguanidine, N-cyanoacetamide, N-vinylcyanamide and
// cimetidine (RDKit MMFF94-minimised geometries), with RDKit's MMFF94 types and charges (RDKit matches the
// suite's types and charges).
TEST_F(MmffBondsTest, NitrogenOnCyanoOutranksCarbonylAndImine) {
    // The vectors of a case run in the same atom order, with three coordinates per atom; bonds
    // number the atoms from 1.
    struct Case {
        const char* name;
        std::vector<int> z;
        std::vector<double> xyz;
        std::vector<std::vector<int>> bonds;
        std::vector<int> types;
        std::vector<double> charges;
    };
    // The nitrogen in question is atom 3, 7, 6 and 15 in turn, expected as type 43 each time. In
    // cyanoguanidine it sits between the cyano carbon (type 4) and the C=N carbon (type 3), and
    // its charge shows a wrong type as well: -0.7823 here, against -0.85 for the amine-like
    // nitrogen of type 40.
    const std::vector<Case> cases = {
        {"cyanoguanidine",
         {7, 6, 7, 1, 6, 7, 1, 7, 1, 1},
         {2.834,  1.156,  -0.613, 1.934, 0.513,  -0.269, 0.977, -0.310, 0.164,  1.174,
          -1.285, 0.366,  -0.325, 0.095, -0.085, -0.614, 1.230, -0.592, -1.624, 1.315,
          -0.712, -1.233, -0.828, 0.280, -2.172, -0.473, 0.404, -0.951, -1.412, 1.056},
         {{1, 2, 3}, {2, 3, 1}, {3, 4, 1}, {3, 5, 1}, {5, 6, 2}, {6, 7, 1}, {5, 8, 1}, {8, 9, 1}, {8, 10, 1}},
         {42, 4, 43, 28, 3, 9, 27, 40, 28, 28},
         {-0.5571, 0.6831, -0.7823, 0.42, 0.7363, -0.85, 0.4, -0.85, 0.4, 0.4}},
        {"N-cyanoacetamide",
         {1, 6, 1, 1, 6, 8, 7, 1, 6, 7},
         {-1.276, -0.176, 1.515,  -1.406, -0.279, 0.434, -1.891, 0.615,  0.033, -2.040,
          -1.147, 0.233,  -0.065, -0.467, -0.222, 0.210, -1.467, -0.870, 0.823, 0.612,
          -0.015, 0.556,  1.427,  0.531,  2.015,  0.467, -0.586, 3.073,  0.415, -1.053},
         {{1, 2, 1}, {2, 3, 1}, {2, 4, 1}, {2, 5, 1}, {5, 6, 2}, {5, 7, 1}, {7, 8, 1}, {7, 9, 1}, {9, 10, 3}},
         {5, 1, 5, 5, 3, 7, 43, 28, 4, 42},
         {0.0, 0.061, 0.0, 0.0, 0.7453, -0.57, -0.7823, 0.42, 0.6831, -0.5571}},
        {"N-vinylcyanamide",
         {1, 6, 1, 6, 1, 7, 1, 6, 7},
         {-0.623, 0.804,  -1.362, -0.936, -0.149, -0.949, -1.797, -0.613, -1.421,
          -0.328, -0.766, 0.066,  -0.651, -1.738, 0.429,  0.818,  -0.193, 0.682,
          1.215,  -0.726, 1.462,  1.044,  1.122,  0.580,  1.258,  2.259,  0.514},
         {{1, 2, 1}, {2, 3, 1}, {2, 4, 2}, {4, 5, 1}, {4, 6, 1}, {6, 7, 1}, {6, 8, 1}, {8, 9, 3}},
         {5, 2, 5, 2, 5, 43, 28, 4, 42},
         {0.15, -0.3, 0.15, 0.041, 0.15, -0.737, 0.42, 0.6831, -0.5571}},
        {"cimetidine",
         {6, 6, 6, 7, 6, 7, 6, 16, 6, 6, 7, 6, 7, 6, 7, 6, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {2.147,  -1.635, 1.173,  2.625,  -0.429, 1.887,  2.025,  0.790,  2.158,  2.890,  1.597,
          2.868,  3.993,  0.900,  3.006,  3.883,  -0.331, 2.426,  0.653,  1.263,  1.816,  0.527,
          1.687,  0.045,  -1.285, 1.925,  -0.038, -1.752, 2.103,  -1.488, -1.323, 0.993,  -2.338,
          -1.887, -0.239, -2.215, -2.993, -0.446, -1.601, -3.625, -1.754, -1.607, -1.112, -1.209,
          -2.868, -0.679, -2.159, -2.033, -0.254, -2.979, -1.334, 2.672,  -2.533, 1.515,  2.313,
          -1.529, 0.097,  1.077,  -1.789, 1.343,  4.892,  1.228,  3.508,  4.603,  -1.040, 2.404,
          0.401,  2.148,  2.408,  -0.070, 0.476,  2.054,  -1.554, 2.809,  0.548,  -1.772, 1.053,
          0.410,  -2.842, 2.212,  -1.521, -1.337, 3.031,  -1.900, -0.311, 0.976,  -2.411, -4.703,
          -1.624, -1.468, -3.493, -2.291, -2.552, -3.261, -2.366, -0.776, -0.448, -0.837, -3.544},
         {{1, 2, 1},   {2, 3, 2},   {3, 4, 1},   {4, 5, 2},   {5, 6, 1},   {3, 7, 1},   {7, 8, 1},
          {8, 9, 1},   {9, 10, 1},  {10, 11, 1}, {11, 12, 1}, {12, 13, 2}, {13, 14, 1}, {12, 15, 1},
          {15, 16, 1}, {16, 17, 3}, {6, 2, 1},   {1, 18, 1},  {1, 19, 1},  {1, 20, 1},  {5, 21, 1},
          {6, 22, 1},  {7, 23, 1},  {7, 24, 1},  {9, 25, 1},  {9, 26, 1},  {10, 27, 1}, {10, 28, 1},
          {11, 29, 1}, {14, 30, 1}, {14, 31, 1}, {14, 32, 1}, {15, 33, 1}},
         {1, 63, 64, 66, 63, 39, 1, 15, 1, 1, 40, 3,  9, 1, 43, 4, 42,
          5, 5,  5,  5,  23, 5,  5, 5,  5, 5, 5,  28, 5, 5, 5,  28},
         {0.18,   -0.3316, 0.0462, -0.5653, 0.0365, 0.0332,  0.411, -0.46, 0.23, 0.3691, -0.8191,
          0.7363, -0.696,  0.246,  -0.7823, 0.6831, -0.5571, 0.0,   0.0,   0.0,  0.15,   0.27,
          0.0,    0.0,     0.0,    0.0,     0.0,    0.0,     0.4,   0.0,   0.0,  0.0,    0.42}},
    };
    for (const Case& c : cases) {
        auto m = smallMolecule(c.z, c.bonds);
        // Replaces the placeholder positions from smallMolecule with the real geometry.
        m.xyz = c.xyz;
        const auto s = zq::test::setUpSuiteMolecule(m, false);
        ASSERT_EQ(s.status, 0) << c.name;
        EXPECT_EQ(std::vector<int>(s.ff->atomType.begin(), s.ff->atomType.end()), c.types) << c.name;
        // The sizes have to agree before the loop below indexes both vectors together.
        ASSERT_EQ(s.ff->atomCharge.size(), c.charges.size()) << c.name;
        for (size_t i = 0; i < c.charges.size(); ++i)
            EXPECT_NEAR(s.ff->atomCharge[i], c.charges[i], kChargeTolerance) << c.name << " atom " << i + 1;
    }
}

// A pbci of 0.000 in the PBCI section is a value, not a missing row: the carbon CR (1) beside the oxonium
// oxygen O+ (49) and beside the four-ring alkene carbon CE4R (30), bonds without a CHG row, against RDKit's
// MMFF94 types and charges (tools/make_zero_pbci_reference.py). The electronegativity fallback gave
// methyloxonium's C -0.342 and O +0.207 (RDKit +0.283, -0.418), trimethyloxonium's O +2.026 (RDKit +0.151).
TEST_F(MmffBondsTest, ZeroPbciIsAValue) {
    const std::string folder = std::string(ZQ_TEST_DATA) + "/mmff_rdkit/";
    const auto molecules = zq::test::readSuiteSdf(folder + "zero_pbci.sdf.gz");
    const auto types = zq::test::readExpectedTypes(folder + "zero_pbci.expected.gz");
    const auto charges = zq::test::readExpectedCharges(folder + "zero_pbci.expected.gz");
    // Pins the number of molecules, so that an empty or shortened file cannot pass with the loop
    // left unentered.
    ASSERT_EQ(molecules.size(), 6u);
    for (const auto& m : molecules) {
        SCOPED_TRACE(m.name);
        // A molecule missing from the expected types fails here with its name in the trace, before
        // the lookups with at() would throw.
        ASSERT_EQ(types.count(m.name), 1u);
        const auto s = zq::test::setUpSuiteMolecule(m, false);
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(std::vector<int>(s.ff->atomType.begin(), s.ff->atomType.end()), types.at(m.name));
        const std::vector<double>& q = charges.at(m.name);
        ASSERT_EQ(s.ff->atomCharge.size(), q.size());
        for (size_t i = 0; i < q.size(); ++i)
            EXPECT_NEAR(s.ff->atomCharge[i], q[i], kChargeTolerance) << "atom " << i + 1;
    }
    // Beside a type the PBCI section has no line for (trimethylborane's boron, an x-type), CR's 0 is still
    // taken by electronegativity: the carbon stays the negative end (-0.2 each, boron +0.6) where a value of
    // 0 against boron's -0.4 would give boron -0.6.
    auto borane = smallMolecule({6, 5, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {{1, 2, 1},
                                 {2, 3, 1},
                                 {2, 4, 1},
                                 {1, 5, 1},
                                 {1, 6, 1},
                                 {1, 7, 1},
                                 {3, 8, 1},
                                 {3, 9, 1},
                                 {3, 10, 1},
                                 {4, 11, 1},
                                 {4, 12, 1},
                                 {4, 13, 1}});
    // Atom order as in the bond list: C1, the boron as atom 2, C3 and C4, then three hydrogens for
    // each carbon in turn.
    borane.xyz = {1.49627,  -0.57355, -0.00365, 0.02380,  -0.08204, 0.25095,  -1.24112, -0.98490, -0.15016,
                  -0.23959, 1.49164,  0.20067,  2.17910,  0.11257,  0.55148,  1.71855,  -0.57409, -1.09830,
                  1.65068,  -1.57919, 0.42203,  -0.98426, -2.04471, -0.20842, -2.01904, -0.74677, 0.61066,
                  -1.57307, -0.59077, -1.14616, 0.65342,  2.06176,  -0.06456, -0.64790, 1.76409,  1.20205,
                  -1.01684, 1.74597,  -0.56658};
    const auto s = zq::test::setUpSuiteMolecule(borane, false);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.ff->atomType[0], 1);
    // Makes sure the boron really has a type above 99. With an ordinary type the charges below
    // would test a different rule.
    ASSERT_GT(s.ff->atomType[1], 99);
    // The three carbons at -0.2 balance the boron's +0.6, which leaves the hydrogens with no net
    // charge in a neutral molecule.
    for (int carbon : {0, 2, 3}) EXPECT_NEAR(s.ff->atomCharge[carbon], -0.2, kChargeTolerance) << carbon + 1;
    EXPECT_NEAR(s.ff->atomCharge[1], 0.6, kChargeTolerance);
}

TEST_F(MmffBondsTest, TripleBondInATransitionGroupIsLonger) {
    const auto plain = zq::test::setUpSuiteMolecule(acetylene(), false);
    ASSERT_EQ(plain.status, 0);
    auto m = acetylene();
    // One hint per atom: both carbons belong to the transition group and the hydrogens do not, so
    // the triple bond lies wholly inside the group while each C-H bond has one end in it.
    m.hints = {"TS", "TS", "", ""};
    // This print level makes the set-up write out the table of stretch terms that is searched at
    // the end of the test.
    m.keywords = "PRINTLEV=3";
    g_captureBonds = true;
    const auto ts = zq::test::setUpSuiteMolecule(m, false);
    ASSERT_EQ(ts.status, 0) << g_outputBonds;
    // Confirms that term 0 is the C1-C2 bond before its length is used; the comparisons below
    // would otherwise say nothing about the triple bond.
    ASSERT_EQ(plain.ff->bondAtoms[0], 0);
    ASSERT_EQ(plain.ff->bondAtoms[1], 1);
    // The length grows by 5 percent, from 1.200 to the 1.2600 that the printed line shows.
    EXPECT_NEAR(ts.ff->bondR0[0], 1.05 * plain.ff->bondR0[0], 1e-12);
    // An exact comparison: the force constant must not be rescaled along with the length.
    EXPECT_EQ(ts.ff->bondK[0], plain.ff->bondK[0]);
    EXPECT_NEAR(ts.ff->bondR0[1], plain.ff->bondR0[1], 1e-12);  // C-H is a single bond
    EXPECT_NE(g_outputBonds.find("\nBond-Stretch Terms Used: (k*dr^2*( 1 + cs*dr +(7/12)*(cs*dr)^2))\n"),
              std::string::npos);
    // The printed line carries the lengthened distance, the unchanged force constant and a T mark
    // for the altered bond.
    EXPECT_NE(g_outputBonds.find("C1 -  C2 ( 0) ->  15.2060 * (Rij -   1.2600)^2 *T \n"), std::string::npos)
        << g_outputBonds;
}

TEST_F(MmffBondsTest, VanDerWaalsClassPairs) {
    // Methanol: C1 O2 H3-H5 on C, H6 on O; types 1, 6, 5, 21.
    const auto s = zq::test::setUpSuiteMolecule(
        smallMolecule({6, 8, 1, 1, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}}), false);
    ASSERT_EQ(s.status, 0);
    const MmForceField& ff = *s.ff;
    ASSERT_EQ(ff.atomType, (std::vector<int32_t>{1, 6, 5, 5, 5, 21}));
    ASSERT_EQ(ff.nVdwClasses, 4);
    // Classes are numbered in the order in which their types first appear: 1, 6, 5, 21 become 0,
    // 1, 2, 3, and the three methyl hydrogens share class 2. The tables below are indexed by
    // class, not by type.
    EXPECT_EQ(ff.vdwClass, (std::vector<int32_t>{0, 1, 2, 2, 2, 3}));
    const TypeProperty* p = typePropertyTable();
    // The minimum-energy distance of a type with itself, from its A factor and the fourth root of
    // its polarisability.
    const auto rStar = [&](int t) { return p[t].vdwA * std::pow(p[t].vdwAlpha, 0.25); };
    // The well depth of a pair by the Slater-Kirkwood form. The distance is an argument because
    // the donor-acceptor case needs the depth at the mean distance before that is scaled.
    const auto epsOf = [&](int a, int b, double r) {
        return 181.16 * p[a].vdwG * p[b].vdwG * p[a].vdwAlpha * p[b].vdwAlpha /
               (std::sqrt(p[a].vdwAlpha / p[a].vdwN) + std::sqrt(p[b].vdwAlpha / p[b].vdwN)) / std::pow(r, 6);
    };
    // Row is the first class and column the second, so with four classes cell(1, 3) is 7 and
    // cell(3, 0) is 12. Only cells with the lower class first are expected to hold a value.
    const auto cell = [&](int c, int d) { return static_cast<size_t>(d + ff.nVdwClasses * c); };
    // Equal classes.
    EXPECT_NEAR(ff.vdwRTable[cell(0, 0)], rStar(1), 1e-12);
    EXPECT_NEAR(ff.vdwEpsTable[cell(0, 0)], epsOf(1, 1, rStar(1)), 1e-12);
    // C with O: the arithmetic mean widened by the size difference.
    const double g = (rStar(1) - rStar(6)) / (rStar(1) + rStar(6));
    // The widening vanishes for equal sizes, where g is 0, and approaches a factor of 1.2 as the
    // sizes differ more.
    const double rCO = 0.5 * (rStar(1) + rStar(6)) * (1 + 0.2 * (1 - std::exp(-12 * g * g)));
    EXPECT_NEAR(ff.vdwRTable[cell(0, 1)], rCO, 1e-12);
    // O (acceptor) with the hydroxyl hydrogen (donor): 0.8 of the mean, half the depth.
    ASSERT_EQ(p[6].vdwDA, 'A');
    // The expected values below hold only for an acceptor with a donor, so a changed parameter
    // file should fail here and not in the numbers.
    ASSERT_EQ(p[21].vdwDA, 'D');
    const double mean = 0.5 * (rStar(6) + rStar(21));
    EXPECT_NEAR(ff.vdwRTable[cell(1, 3)], 0.8 * mean, 1e-12);
    // The depth is computed at the unscaled mean and then halved. Using the shortened distance
    // would change it by 0.8^-6, nearly a factor of four.
    EXPECT_NEAR(ff.vdwEpsTable[cell(1, 3)], 0.5 * epsOf(6, 21, mean), 1e-12);
    // A donor with a plain type: the mean without the widening.
    const double meanCH = 0.5 * (rStar(1) + rStar(21));
    // The donor flag alone switches the widening off; neither the 0.8 nor the halved depth applies
    // without an acceptor on the other side.
    EXPECT_NEAR(ff.vdwRTable[cell(0, 3)], meanCH, 1e-12);
    EXPECT_NEAR(ff.vdwEpsTable[cell(0, 3)], epsOf(1, 21, meanCH), 1e-12);
    // The lower triangle stays empty.
    EXPECT_EQ(ff.vdwRTable[cell(3, 0)], 0.0);
    // A neutral molecule keeps a total charge of 0.
    double total = 0.0;
    for (int i = 0; i < ff.nAtoms; ++i) total += ff.atomCharge[static_cast<size_t>(i)];
    EXPECT_NEAR(total, 0.0, 1e-12);
}

}  // namespace

namespace {

// Ethane with the carbons as atoms 1 and 2, the hydrogens of the first as 3 to 5 and those of the
// second as 6 to 8, so the 0-based atom 2 is the first hydrogen.
zq::test::SuiteMolecule ethaneMolecule(const std::string& keywords) {
    auto m = smallMolecule({6, 6, 1, 1, 1, 1, 1, 1},
                           {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}, {2, 7, 1}, {2, 8, 1}});
    m.keywords = keywords;
    return m;
}

// Methanol in the order C1, O2, H3 to H5 on carbon, H6 on oxygen. The 0-based indices 1 and 5 in
// the tests are the oxygen and its hydrogen.
zq::test::SuiteMolecule methanolMolecule(const std::string& keywords) {
    auto m = smallMolecule({6, 8, 1, 1, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}});
    m.keywords = keywords;
    return m;
}

// A copy of the shipped parameter file in a fresh folder, without its solvation sections and with the
// given sections added.
class MmffParamCopyTest : public ::testing::Test {
  protected:
    // Keeps the new folder in folder_, which is what TearDown removes. A test that calls this more
    // than once has to remove the old folder first, as the path is overwritten.
    void useSections(const char* sections) {
        folder_ = zq::test::makeMmffParamRoot(sections);
        ASSERT_FALSE(folder_.empty());
    }
    // The text buffer outlives a test, so without this a message from an earlier one could satisfy
    // a search.
    void SetUp() override { g_outputBonds.clear(); }
    void TearDown() override { zq::test::removeMmffParamRoot(folder_); }
    zq::test::MessageCapture messages_;
    std::string folder_;
};

// A solvent method whose own section the file lacks is switched off for the record (never run on another
// method's data) and said once; the molecule keeps the user's post-solvent model.
TEST_F(MmffParamCopyTest, SolventMethodWithoutItsSectionIsSwitchedOff) {
    struct Case {
        const char* sections;
        const char* keywords;
    };
    // The first two rows have no solvation section at all, at print level 0 and at 2. The last two
    // offer the section of another method, which must not be used in place of the one asked for.
    const Case kCases[] = {
        {"", "ADDSOLVENT=SASA_FG POSTSOLVENT=SM50RCHEAP PRINTLEV=0"},
        {"", "ADDSOLVENT=SASA_FG POSTSOLVENT=SM50RCHEAP PRINTLEV=2"},
        {"$BEGIN SASA_CT\n-1 *  1.10 1.0 -4.0\n-6 *  1.90 1.0 12.0\n$END\n",
         "ADDSOLVENT=SASA_FG POSTSOLVENT=SM50RCHEAP PRINTLEV=2"},
        {"$BEGIN SASA_FG\n-1 *  1.10 1.0 -4.0\n-6 *  1.90 1.0 12.0\n$END\n",
         "ADDSOLVENT=SM50R POSTSOLVENT=SM50RCHEAP PRINTLEV=2"},
    };
    for (const Case& c : kCases) {
        useSections(c.sections);
        // The count of messages below is per case, so the text of the previous case has to go
        // first.
        g_outputBonds.clear();
        const auto s = zq::test::setUpSuiteMolecule(ethaneMolecule(c.keywords), false);
        EXPECT_EQ(s.status, 0) << c.keywords;
        ASSERT_TRUE(s.ff && s.mol);
        // The low three bits of molFlags2 hold the solvent method; 0 means that solvation is off.
        EXPECT_EQ(s.ff->molFlags2 & 7u, 0u) << c.keywords;
        EXPECT_TRUE(s.ff->solvAtomParams.empty()) << c.keywords;
        EXPECT_TRUE(s.ff->solvationMissing);
        EXPECT_EQ(s.mol->options.postSolventModel & 7, 3) << c.keywords;  // the user's choice, kept
        size_t said = 0;
        // Counts the occurrences by searching again one character past each hit, because a message
        // repeated within one set-up would be a failure too.
        for (size_t at = g_outputBonds.find("Solvation parameters missing"); at != std::string::npos;
             at = g_outputBonds.find("Solvation parameters missing", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << c.keywords << g_outputBonds;
        zq::test::removeMmffParamRoot(folder_);
        // Emptied after the removal, so that TearDown does not hold on to a folder that is already
        // gone.
        folder_.clear();
    }
}

// The shipped file with small SASA_FG and DIPX sections.
class MmffExtraSectionsTest : public MmffParamCopyTest {
  protected:
    void SetUp() override {
        MmffParamCopyTest::SetUp();
        // In SASA_FG a positive first number is an MMFF type and a negative one an atomic number:
        // type 1, type 5, and -8 for oxygen of whatever type. Type 21 gets no record, which the
        // tests of unparameterised atoms rely on. The DIPX lines name two types and a bond class,
        // where -1 fits any class.
        useSections(
            "$BEGIN SASA_FG\n"
            "1  *  1.90 1.0 12.0 0.5\n"
            "5  *  1.10 1.0 -4.0\n"
            "-8 *  1.60 1.0 20.0\n"
            "$END\n"
            "$BEGIN DIPX\n"
            "6 21 -1 1.5 0.3\n"
            "21 6 1 2.0 0.0\n"
            "$END\n");
    }
};

// Factor between a sigma in the SASA_FG section and the value stored in the record: 12.0 becomes
// about 0.02868.
constexpr double kCalToKcal = 0.002390057361376673;

TEST_F(MmffExtraSectionsTest, EveryAtomMatched) {
    const auto s = zq::test::setUpSuiteMolecule(ethaneMolecule("ADDSOLVENT=SASA_FG PRINTLEV=3"), false);
    ASSERT_EQ(s.status, 0) << g_outputBonds;
    EXPECT_EQ(s.ff->molFlags2 & 7u, 1u);
    // Ten values per atom for eight atoms, so the values of 0-based atom a start at 10 * a.
    ASSERT_EQ(s.ff->solvAtomParams.size(), 80u);
    const std::vector<double> carbon(s.ff->solvAtomParams.begin(), s.ff->solvAtomParams.begin() + 10);
    // Offset 20 is the third atom, the first hydrogen; the carbons fill the first twenty values.
    const std::vector<double> hydrogen(s.ff->solvAtomParams.begin() + 20, s.ff->solvAtomParams.begin() + 30);
    const std::vector<double> expectC{1.9, 1.0, 12.0 * kCalToKcal, 0.5, 0, 0, 0, 0, 0, 0};
    // The record for type 5 ends after its third number, so the fourth value is 0 where the carbon
    // has 0.5. The slots beyond it are 0 for both.
    const std::vector<double> expectH{1.1, 1.0, -4.0 * kCalToKcal, 0, 0, 0, 0, 0, 0, 0};
    for (size_t v = 0; v < 10; ++v) {
        EXPECT_NEAR(carbon[v], expectC[v], 1e-12) << v;
        EXPECT_NEAR(hydrogen[v], expectH[v], 1e-12) << v;
    }
    EXPECT_NE(g_outputBonds.find("\nSolvation Terms    Ri    pi     sigma\n"), std::string::npos);
    EXPECT_NE(g_outputBonds.find("   8 of 8 atoms used. (%100.0)\n"), std::string::npos) << g_outputBonds;
}

TEST_F(MmffExtraSectionsTest, UnparameterisedAtoms) {
    // Methanol's hydroxyl hydrogen (type 21) has no record; the oxygen takes the record of its element.
    struct Case {
        const char* keywords;
        int status;
        unsigned method;  // left in the record
        const char* message;
    };
    // Where POSTSOLVENT names the same method, solvation is dropped and the set-up succeeds.
    // Without it the set-up fails with status 1 and the method stays in the record, unless
    // IGNORE_WARN asks to go on with the missing terms at zero.
    const Case kCases[] = {
        // A molecule's own method: solvation is dropped, at print level 0 as at 1.
        {"ADDSOLVENT=SASA_FG POSTSOLVENT=SASA_FG PRINTLEV=0", 0, 0, "  ...Solvation calculation ignored.\n"},
        {"ADDSOLVENT=SASA_FG POSTSOLVENT=SASA_FG PRINTLEV=1", 0, 0, "  ...Solvation calculation ignored.\n"},
        {"ADDSOLVENT=SASA_FG PRINTLEV=1", 1, 1, "  [Use the IGNORE_WARN keyword to override]\n"},
        {"ADDSOLVENT=SASA_FG IGNORE_WARN PRINTLEV=1", 0, 1,
         "  ...Will continue setting missing terms to zero.\n"},
    };
    for (const Case& c : kCases) {
        // Releases the static MMFF data left by the previous case, so that each row is judged on a
        // set-up of its own.
        freeMmffStatics();
        g_outputBonds.clear();
        const auto s = zq::test::setUpSuiteMolecule(methanolMolecule(c.keywords), false);
        EXPECT_EQ(s.status, c.status) << c.keywords;
        // This reads the record in the row with status 1 as well: a set-up that fails for this
        // reason still hands back its force field.
        EXPECT_EQ(s.ff->molFlags2 & 7u, c.method) << c.keywords;
        EXPECT_NE(g_outputBonds.find("  Unparameterized atoms in solvation model.\n"), std::string::npos)
            << c.keywords;
        EXPECT_NE(g_outputBonds.find(c.message), std::string::npos) << c.keywords << "\n" << g_outputBonds;
        if (c.method == 0) {
            EXPECT_TRUE(s.ff->solvAtomParams.empty()) << c.keywords;
        }
    }
    // With IGNORE_WARN the oxygen has its element's record and the hydrogen the half van der Waals radius.
    const auto s = zq::test::setUpSuiteMolecule(methanolMolecule("ADDSOLVENT=SASA_FG IGNORE_WARN"), false);
    ASSERT_EQ(s.status, 0);
    const std::vector<double>& v = s.ff->solvAtomParams;
    ASSERT_EQ(v.size(), 60u);
    // The oxygen is 0-based atom 1, so its values start at 10; 1.6 and 20.0 come from the -8
    // record, as type 6 has none.
    EXPECT_NEAR(v[10], 1.6, 1e-12);
    EXPECT_NEAR(v[12], 20.0 * kCalToKcal, 1e-12);
    const TypeProperty& h = typePropertyTable()[21];
    // The hydroxyl hydrogen is atom 5, hence offset 50. Its radius is half the minimum-energy
    // distance of type 21, with the second value at 1 and sigma at 0, so it has a size but adds no
    // surface energy through sigma.
    EXPECT_NEAR(v[50], 0.5 * h.vdwA * std::pow(h.vdwAlpha, 0.25), 1e-12);
    EXPECT_EQ(v[51], 1.0);
    EXPECT_EQ(v[52], 0.0);
}

TEST_F(MmffExtraSectionsTest, BondDipolesOfThePolarisationModel) {
    auto m = methanolMolecule("");
    // The hook changes an option on the molecule itself; code 12 is what brings in the
    // polarisation model here, as the plain set-up at the end stores none of its arrays.
    m.prepare = [](MmMolecule& mol) { mol.options.forceFieldCode = 12; };
    const auto s = zq::test::setUpSuiteMolecule(m, false);
    ASSERT_EQ(s.status, 0) << g_outputBonds;
    const MmForceField& ff = *s.ff;
    // Atoms 1 and 5 are the oxygen and its hydrogen, 0-based. The term index is needed below,
    // where the partner table must name this same bond.
    const int oh = findBondTerm(1, 5, ff.bondAtoms.data(), ff.nBondTerms, ff.atomFirstBond.data());
    ASSERT_GE(oh, 0);
    // The oxygen takes the class -1 entry; the hydrogen's entry asks for class 1 and the bond has class 0.
    EXPECT_NEAR(ff.polScale[4 * 1], 1.5 * 0.20819418284990962, 1e-15);
    // Each atom has a stride of four in these tables. For the oxygen the first partner entry is
    // the other atom of the bond and the next one is the index of the stretch term.
    EXPECT_EQ(ff.polPartner[4 * 1], 5);
    EXPECT_EQ(ff.polPartner[4 * 1 + 1], oh);
    // An atom without a matching entry is marked by a scale of 0 and a partner of -1. A partner of
    // 0 would mean the first atom.
    EXPECT_EQ(ff.polScale[4 * 5], 0.0);
    EXPECT_EQ(ff.polPartner[4 * 5], -1);
    // Each atom polarises with its type's alpha of the VDW table.
    for (int a = 0; a < ff.nAtoms; ++a) {
        // The check against 0 comes first because the equality below would also hold if both
        // values were 0.
        EXPECT_GT(ff.polAlpha[a], 0.0) << a;
        EXPECT_EQ(ff.polAlpha[a], typePropertyTable()[ff.atomType[a]].vdwAlpha) << a;
    }
    // Without the polarisation model nothing is stored.
    const auto plain = zq::test::setUpSuiteMolecule(methanolMolecule(""), false);
    ASSERT_EQ(plain.status, 0);
    EXPECT_TRUE(plain.ff->polScale.empty());
    EXPECT_TRUE(plain.ff->polAlpha.empty());
}

}  // namespace
