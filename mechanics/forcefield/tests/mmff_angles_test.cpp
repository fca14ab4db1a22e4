// MMFF94 angle, stretch-bend and out-of-plane terms: the validation suite row by row, and the rules on
// hand-built records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::forcefield::kMmff94sFlag;
using zq::forcefield::kTypeTableSize;
using zq::forcefield::loadMmffTables;
using zq::forcefield::mmffParamFile;
using zq::forcefield::setupMmffAngleTerms;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;

namespace {

// Compares force-field records with expected values in two ways. The suite tests go through
// runSuite, which pairs molecules with reference logs by name, sets them up and lets
// compareMolecule count differing rows per family; suiteCounts keeps the result, so the three
// tests of one variant share a run. The rule tests fill a Built by hand: type() for made-up atom
// types, then build(), then run(), after which they read the records in ff. Angle records lie in
// two ranges of the same arrays, normal terms from the front and linear terms from the back, and
// both halves of the file depend on that layout.
const std::string kSuite = std::string(ZQ_TEST_DATA) + "/mmff94_suite/";

// The reference logs print ka, theta0, kba and koop with three decimals.
constexpr double kParamTolerance = 0.0005;
// Records hold theta0 in radians and the logs hold degrees, so compareMolecule converts before it
// applies the tolerance.
constexpr double kRadToDeg = 57.29577951;
// Caps the notes kept for a failure message; the counters go on past it.
constexpr size_t kReportedMismatches = 25;

std::string& g_output = ShippedMmffTest::capturedText();
const ShippedMmffTest::CaptureSwitch g_capture = ShippedMmffTest::capturing();

class MmffAnglesTest : public ShippedMmffTest {};

// ---------------------------------------------------------------------------------------------------------
// Validation suite.

struct FamilyCounts {
    // A surplus term found in a record also adds to rows, so bad never exceeds rows.
    int rows = 0, bad = 0;
    std::vector<std::string> notes;
    // Counts the failure even when the list of notes is already full.
    void fail(const std::string& note) {
        ++bad;
        if (notes.size() < kReportedMismatches) notes.push_back(note);
    }
};

struct SuiteCounts {
    // molecules counts those with a reference entry of the same name; failedSetUps is the part of
    // them that never reached compareMolecule.
    int molecules = 0, failedSetUps = 0;
    std::vector<std::string> setUpNotes;
    FamilyCounts angles, stretchBends, oop;
};

// An angle record of either MMFF94 range, keyed by (smaller outer atom, centre, larger outer atom), 1-based.
struct AngleRef {
    // Record number, not an array offset: it is multiplied by 5 for angleAtoms, 4 for angleParams
    // and 2 for angleClass.
    int record = 0;
    // Set for records from the back range, which carry no stretch-bend to compare.
    bool linear = false;
};

using AngleKey = std::tuple<int, int, int>;

// Sorting the outer atoms makes both reading directions of an angle equal: 7-2-3 and 3-2-7 both
// give (3, 2, 7).
AngleKey angleKey(int i, int j, int k) {
    return {std::min(i, k), j, std::max(i, k)};
}

// Works in both directions: first it looks up a term for each reference row, then it looks for
// terms that no row mentioned. The arrays are indexed without bounds checks, so the caller has to
// compare their sizes with the counts beforehand, as runSuite does.
void compareMolecule(const std::string& name, const zq::test::ReferenceMolecule& ref, const MmForceField& ff,
                     SuiteCounts& c) {
    std::map<AngleKey, AngleRef> angles;
    // Normal angles fill records 0 to nAngleTerms - 1. Integers 2 to 4 of a record are outer atom,
    // centre and outer atom, 0-based, hence the + 1 to match the logs.
    for (int r = 0; r < ff.nAngleTerms; ++r)
        angles[angleKey(ff.angleAtoms[5 * r + 2] + 1, ff.angleAtoms[5 * r + 3] + 1,
                        ff.angleAtoms[5 * r + 4] + 1)] = {r, false};
    for (int n = 0; n < ff.nLinAngleTerms; ++n) {
        // Linear angles grow down from the last slot: with 10 slots and 2 linear terms they are
        // records 9 and 8.
        const int r = ff.nAngleSlots - 1 - n;
        angles[angleKey(ff.angleAtoms[5 * r + 2] + 1, ff.angleAtoms[5 * r + 3] + 1,
                        ff.angleAtoms[5 * r + 4] + 1)] = {r, true};
    }
    std::map<int, int> oopByCentre;
    // The second integer of an out-of-plane record is its centre. The map holds one term per
    // centre, so a second term at the same centre would replace the first here.
    for (int t = 0; t < ff.nOopTerms; ++t) oopByCentre[ff.oopAtoms[8 * t + 1] + 1] = t;
    std::map<std::pair<AngleKey, int>, bool> seenStretchBends;  // (angle, first atom) of every reference row
    std::map<AngleKey, bool> seenAngles;
    std::map<int, bool> seenCentres;

    // The row's atoms are 1-based while atomType is 0-based. A wrong atom type fails the row even
    // if its constants agree.
    auto typesMatch = [&](const zq::test::ReferenceTerm& row) {
        for (size_t a = 0; a < row.atoms.size(); ++a)
            if (ff.atomType[static_cast<size_t>(row.atoms[a] - 1)] != row.types[a]) return false;
        return true;
    };
    for (const auto& row : ref.terms) {
        // The note is started before the outcome is known, so that a failure shows the whole
        // reference row next to the values found.
        std::ostringstream note;
        note << name;
        for (int a : row.atoms) note << " " << a;
        note << " ref types";
        for (int t : row.types) note << " " << t;
        note << " c" << row.termClass;
        for (double v : row.values) note << " " << v;
        if (row.kind == 'A' || row.kind == 'S') {
            // Angle and stretch-bend rows look up the same record and differ only in the fields
            // they compare and the counters they touch.
            FamilyCounts& fc = row.kind == 'A' ? c.angles : c.stretchBends;
            ++fc.rows;
            const AngleKey key = angleKey(row.atoms[0], row.atoms[1], row.atoms[2]);
            const auto it = angles.find(key);
            if (it == angles.end()) {
                fc.fail(note.str() + " got no term");
                // There is no record to read from, so the rest of the loop body must be skipped.
                continue;
            }
            const int r = it->second.record;
            // Four doubles per record: theta0 in radians, ka, then the stretch-bend constants of
            // the first and the last outer atom.
            const double* p = ff.angleParams.data() + 4 * r;
            // Two integers per record: the class of the angle and the class of its stretch-bend.
            const int at = ff.angleClass[2 * r], sbt = ff.angleClass[2 * r + 1];
            bool ok = typesMatch(row);
            if (row.kind == 'A') {
                seenAngles[key] = true;
                const double theta = p[0] * kRadToDeg;
                ok = ok && at == row.termClass && std::fabs(p[1] - row.values[0]) <= kParamTolerance &&
                     std::fabs(theta - row.values[1]) <= kParamTolerance;
                note << " got c" << at << " " << p[1] << " " << theta << (it->second.linear ? " linear" : "");
            } else {
                // One angle can have two stretch-bend rows, one per outer atom, so the first atom
                // is part of the key; the angle alone would hide a missing partner.
                seenStretchBends[{key, row.atoms[0]}] = true;
                // The constant belongs to the outer atom the row starts with, and the record may
                // hold the angle the other way round. For a record 3-2-7 and a row 7-2-3, first is
                // false and p[3] is the value to compare.
                const bool first = ff.angleAtoms[5 * r + 2] + 1 == row.atoms[0];
                const double kba = it->second.linear ? 0.0 : first ? p[2] : p[3];
                // A stretch-bend row on a linear record fails whatever its constant, even 0.
                ok = ok && !it->second.linear && sbt == row.termClass &&
                     std::fabs(kba - row.values[0]) <= kParamTolerance;
                note << " got c" << sbt << " " << kba;
            }
            if (!ok) fc.fail(note.str());
        } else if (row.kind == 'O') {
            ++c.oop.rows;
            const int centre = row.atoms[1];
            seenCentres[centre] = true;
            const auto it = oopByCentre.find(centre);
            // A centre without a term counts as koop 0, so a reference row of 0 passes whether or
            // not the record holds a term there.
            const double koop = it == oopByCentre.end() ? 0.0 : ff.oopParams[static_cast<size_t>(it->second)];
            note << " got " << koop;
            if (!typesMatch(row) || std::fabs(koop - row.values[0]) > kParamTolerance) c.oop.fail(note.str());
        }
    }
    // Terms the logs do not list (the logs leave out stretch-bends of constant 0).
    for (const auto& [key, a] : angles) {
        // An angle the log lacks is an error in itself, and it is added to rows as well as to bad.
        if (!seenAngles.count(key)) {
            ++c.angles.rows;
            c.angles.fail(name + " extra angle " + std::to_string(std::get<0>(key)) + "-" +
                          std::to_string(std::get<1>(key)) + "-" + std::to_string(std::get<2>(key)));
        }
        if (a.linear) continue;
        const double* p = ff.angleParams.data() + 4 * a.record;
        const int firstAtom = ff.angleAtoms[5 * a.record + 2] + 1,
                  lastAtom = ff.angleAtoms[5 * a.record + 4] + 1;
        // Only constants other than 0 need a row. Each end is checked by itself, but one angle
        // adds at most one failure.
        if ((p[2] != 0.0 && !seenStretchBends.count({key, firstAtom})) ||
            (p[3] != 0.0 && !seenStretchBends.count({key, lastAtom}))) {
            ++c.stretchBends.rows;
            c.stretchBends.fail(name + " extra stretch-bend at angle " + std::to_string(std::get<0>(key)) +
                                "-" + std::to_string(std::get<1>(key)) + "-" +
                                std::to_string(std::get<2>(key)));
        }
    }
    for (const auto& [centre, t] : oopByCentre) {
        // A surplus out-of-plane term fails even with a koop of 0, unlike a surplus stretch-bend.
        if (seenCentres.count(centre)) continue;
        ++c.oop.rows;
        c.oop.fail(name + " extra out-of-plane term at " + std::to_string(centre) + " koop " +
                   std::to_string(ff.oopParams[static_cast<size_t>(t)]));
    }
}

// Molecules are joined to the logs by name, and those without an entry are skipped without a
// failure. The molecule count checked in expectFamily is what reveals such a gap.
SuiteCounts runSuite(const std::string& sdf, const std::string& reference, bool mmff94s) {
    SuiteCounts c;
    const auto molecules = zq::test::readSuiteSdf(kSuite + sdf);
    const auto refs = zq::test::readReferenceLog(kSuite + reference);
    std::map<std::string, const zq::test::ReferenceMolecule*> byName;
    // The map holds pointers into refs, which must stay unchanged until the loop below is done.
    for (const auto& r : refs) byName[r.name] = &r;
    for (const auto& m : molecules) {
        const auto it = byName.find(m.name);
        if (it == byName.end()) continue;
        ++c.molecules;
        const auto s = zq::test::setUpSuiteMolecule(m, mmff94s);
        if (s.status != 0 || !s.ff) {
            ++c.failedSetUps;
            if (c.setUpNotes.size() < kReportedMismatches)
                c.setUpNotes.push_back(m.name + ": set-up status " + std::to_string(s.status));
            continue;
        }
        const MmForceField& ff = *s.ff;
        // A negative count would turn into a huge size_t, so it is raised to 0 first.
        const size_t slots = static_cast<size_t>(std::max(ff.nAngleSlots, 0));
        // Bounds check for compareMolecule: 10 slots need 50 atom integers, 40 parameters and 20
        // classes. The sum test makes sure that the normal and the linear range do not overlap.
        if (ff.angleAtoms.size() < 5 * slots || ff.angleParams.size() < 4 * slots ||
            ff.angleClass.size() < 2 * slots || ff.nAngleTerms + ff.nLinAngleTerms > ff.nAngleSlots ||
            ff.oopAtoms.size() < 8 * static_cast<size_t>(std::max(ff.nOopTerms, 0))) {
            ++c.failedSetUps;
            if (c.setUpNotes.size() < kReportedMismatches)
                c.setUpNotes.push_back(
                    m.name + ": angle arrays do not match their counts (" + std::to_string(ff.nAngleTerms) +
                    ", " + std::to_string(ff.nAngleSlots) + ", " + std::to_string(ff.angleAtoms.size()) +
                    ", " + std::to_string(ff.angleParams.size()) + ", " +
                    std::to_string(ff.angleClass.size()) + ", " + std::to_string(ff.nOopTerms) + ", " +
                    std::to_string(ff.oopAtoms.size()) + ")");
            continue;
        }
        compareMolecule(m.name, *it->second, ff, c);
    }
    return c;
}

// Each suite is set up once for the three families.
const SuiteCounts& suiteCounts(bool mmff94s) {
    // Filled on first use for each variant. Map elements stay in place when another is inserted,
    // so a returned reference remains valid after the other variant has run.
    static std::map<bool, SuiteCounts> cache;
    const auto it = cache.find(mmff94s);
    if (it != cache.end()) return it->second;
    return cache[mmff94s] = mmff94s ? runSuite("MMFF94s_hypervalent.sdf.gz", "MMFF94s_reference.txt.gz", true)
                                    : runSuite("MMFF94_hypervalent.sdf.gz", "MMFF94_reference.txt.gz", false);
}

std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    for (const auto& n : notes) out += "  " + n + "\n";
    return out;
}

// The exact molecule count catches skipped molecules, and rows above 0 catches a family that was
// never compared; without them an empty run would pass. Set-up failures belong to the whole suite,
// so they show up in the tests of all three families.
void expectFamily(const SuiteCounts& c, const FamilyCounts& f, const char* what, int molecules) {
    EXPECT_EQ(c.molecules, molecules);
    EXPECT_EQ(c.failedSetUps, 0) << joined(c.setUpNotes);
    EXPECT_GT(f.rows, 0);
    EXPECT_EQ(f.bad, 0) << f.bad << " of " << f.rows << " " << what << " rows differ:\n" << joined(f.notes);
}

TEST_F(MmffAnglesTest, SuiteAngleRowsMmff94) {
    const SuiteCounts& c = suiteCounts(false);
    // 761 is the number of molecules that must have been found in both the structure file and the
    // log.
    expectFamily(c, c.angles, "angle", 761);
}

TEST_F(MmffAnglesTest, SuiteStretchBendRowsMmff94) {
    const SuiteCounts& c = suiteCounts(false);
    expectFamily(c, c.stretchBends, "stretch-bend", 761);
}

TEST_F(MmffAnglesTest, SuiteOutOfPlaneRowsMmff94) {
    const SuiteCounts& c = suiteCounts(false);
    expectFamily(c, c.oop, "out-of-plane", 761);
}

TEST_F(MmffAnglesTest, SuiteAngleRowsMmff94s) {
    const SuiteCounts& c = suiteCounts(true);
    expectFamily(c, c.angles, "angle", 265);
}

TEST_F(MmffAnglesTest, SuiteStretchBendRowsMmff94s) {
    const SuiteCounts& c = suiteCounts(true);
    expectFamily(c, c.stretchBends, "stretch-bend", 265);
}

TEST_F(MmffAnglesTest, SuiteOutOfPlaneRowsMmff94s) {
    const SuiteCounts& c = suiteCounts(true);
    expectFamily(c, c.oop, "out-of-plane", 265);
}

// ---------------------------------------------------------------------------------------------------------
// Hand-built records.

constexpr double kTight = 1e-9;
constexpr double kDegToRad = 0.01745329252;
constexpr uint32_t kMaintainDummies = kMmMaintainD0;
constexpr uint32_t kDefZero = kMmDefZero;
constexpr uint32_t kFMissing = kMmFMissing;
// Free type numbers whose properties the tests make up in their own copy of the type table.
constexpr int kTypeA = 250, kTypeB = 251, kTypeC = 252;

struct BondSpec {
    // Either order is accepted; build() puts the smaller index first.
    int a, b;  // 0-based
    // Goes into bondClass of the record, whereas value below goes into the connection table.
    int cls = 0;
    // Used where a test leaves them out; the angle tests give their own because the empirical ka
    // depends on them.
    double kb = 4.766, r0 = 1.093;
    int value = 1;
};

// A molecule as the bond set-up leaves it, with its own type-property table.
struct Built {
    // ff keeps raw pointers to this table, the vectors below and mol. After build() the object
    // must therefore stay where it is, and the vectors must not be resized.
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    std::vector<int32_t> element, inputType;
    std::vector<double> xyz;
    std::vector<char> labels;
    std::vector<TypeProperty> props;
    MmMolecule mol;
    MmForceField ff;

    // Overwrites the whole row of type t, and the three fallback levels point back to t itself.
    // Call it before run(), which hands props to the set-up.
    TypeProperty& type(int t, int z, int crd, int val, int xClass = 0) {
        TypeProperty& p = props[static_cast<size_t>(t)];
        p = TypeProperty{};
        p.defLevel2 = p.defLevel3 = p.defLevel4 = t;
        p.element = z;
        p.crd = crd;
        p.val = val;
        p.xClass = xClass;
        return p;
    }

    // Takes the bonds by value because it reorders them. The function fills the fields the angle
    // set-up starts from and leaves the angle arrays themselves to run().
    void build(const std::vector<int>& z, const std::vector<int>& types, const std::vector<double>& coords,
               std::vector<BondSpec> bonds) {
        const int n = static_cast<int>(z.size());
        element.assign(z.begin(), z.end());
        // -1 for every atom; the transition-state test changes the entry of its centre afterwards.
        inputType.assign(static_cast<size_t>(n), -1);
        xyz = coords;
        labels.assign(static_cast<size_t>(4 * n), '\0');
        // Labels are four bytes with the terminator, so "A99" is the longest that fits; later
        // atoms keep an empty label.
        for (int a = 0; a < n && a < 99; ++a)
            std::snprintf(&labels[static_cast<size_t>(4 * a)], 4, "A%d", a + 1);
        ic = zq::molecule::allocIcTable(n, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
        for (BondSpec& b : bonds) {
            if (b.a > b.b) std::swap(b.a, b.b);
            // The connection table is given 1-based atoms, while bondAtoms below stays 0-based.
            const int i = b.a + 1, j = b.b + 1;
            zq::molecule::addIcBond(ic.get(), &i, &j, &b.value);
        }
        // Puts bonds with the same lower atom next to each other, which atomFirstBond needs to
        // mark the start of a run. The amide bonds 1-0, 1-2, 1-3 become 0-1, 1-2, 1-3, and
        // atomFirstBond becomes 0, 1, -1, -1.
        std::sort(bonds.begin(), bonds.end(), [](const BondSpec& x, const BondSpec& y) {
            return std::tie(x.a, x.b) < std::tie(y.a, y.b);
        });
        ff.nAtoms = n;
        ff.atomType.assign(types.begin(), types.end());
        ff.element = element.data();
        ff.icTable = ic.get();
        ff.inputType = inputType.data();
        ff.molecule = &mol;
        ff.atomLabel = labels.data();
        ff.labelStride = 4;
        ff.atomFirstBond.assign(static_cast<size_t>(n), -1);
        std::vector<int> degree(static_cast<size_t>(n), 0);
        for (const BondSpec& b : bonds) {
            const int t = static_cast<int>(ff.bondClass.size());
            // Set at the first bond in which the atom is the lower one; an atom that is never the
            // lower one keeps -1.
            if (ff.atomFirstBond[static_cast<size_t>(b.a)] < 0)
                ff.atomFirstBond[static_cast<size_t>(b.a)] = t;
            ff.bondAtoms.push_back(b.a);
            ff.bondAtoms.push_back(b.b);
            ff.bondClass.push_back(b.cls);
            ff.bondK.push_back(b.kb);
            ff.bondR0.push_back(b.r0);
            ++degree[static_cast<size_t>(b.a)];
            ++degree[static_cast<size_t>(b.b)];
        }
        ff.nBondTerms = static_cast<int>(bonds.size());
        // -1 in each entry: no atom belongs to a ring.
        ff.atomRings.assign(static_cast<size_t>(kFfRingsPerAtom * n), -1);
        ff.nAngleTerms = 0;
        ff.oopCapacity = 0;
        for (int d : degree) {
            // An atom with d bonds is the centre of d(d - 1)/2 angles: 6 for four bonds, 0 for a
            // hydrogen. The sum is the largest number of angles the molecule can have; run()
            // replaces it with the number of normal terms.
            ff.nAngleTerms += d * (d - 1) / 2;
            if (d == 3) ++ff.oopCapacity;
        }
        ff.angleBCapacity = 0;  // the cosine list has to grow for its first record
    }

    int run(uint32_t flags, bool mmff94s = false) {
        // The variant is read from the record and not from the flags argument, so it has to be
        // stored before the call.
        ff.molFlags2 = mmff94s ? kMmff94sFlag : 0;
        return setupMmffAngleTerms(mmffParamFile(), props.data(), xyz.data(), flags, &ff);
    }

    // Index of the angle record i-j-k in either range, -1 when none; linear tells which range.
    int findAngle(int i, int j, int k, bool* linear = nullptr) const {
        // Outer atoms are compared as an unordered pair, so callers may name the angle from either
        // end.
        auto same = [&](int r) {
            const int32_t* a = ff.angleAtoms.data() + 5 * r;
            return a[3] == j && std::min(a[2], a[4]) == std::min(i, k) &&
                   std::max(a[2], a[4]) == std::max(i, k);
        };
        for (int r = 0; r < ff.nAngleTerms; ++r)
            if (same(r)) {
                if (linear) *linear = false;
                return r;
            }
        // The linear terms are the last nLinAngleTerms slots. Unused slots between the two ranges
        // are never looked at.
        for (int r = ff.nAngleSlots - ff.nLinAngleTerms; r < ff.nAngleSlots; ++r)
            if (same(r)) {
                if (linear) *linear = true;
                return r;
            }
        return -1;
    }
};

class MmffAngleRulesTest : public MmffAnglesTest {
  protected:
    void SetUp() override {
        MmffAnglesTest::SetUp();
        // run() passes mmffParamFile() on, so the tables have to be loaded before a test body
        // starts.
        ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
        b_ = std::make_unique<Built>();
        // A copy, so that rows changed through type() do not reach the shared table or later
        // tests.
        b_->props.assign(typePropertyTable(), typePropertyTable() + kTypeTableSize);
    }
    std::unique_ptr<Built> b_;
};

// Angle H-X-H of about `degrees` at the origin, in the xy plane.
std::vector<double> bentTriatomic(double degrees) {
    // The centre is atom 1 at the origin, with the outer atoms 0 and 2 at distance 1; 180 degrees
    // would put atom 2 at (-1, 0, 0).
    const double t = degrees * kDegToRad;
    return {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::cos(t), std::sin(t), 0.0};
}

TEST_F(MmffAngleRulesTest, EmpiricalThetaAndKaWithoutTableEntries) {
    // Tetrahedral carbon of a type no ANG line names: 109.45 degrees, the empirical ka, and the default
    // stretch-bend of the periodic rows (H, C, H).
    Built& b = *b_;
    b.type(kTypeA, 6, 4, 4);
    // Alternate corners of a cube: h is about 0.631, and the square root of 3h² gives back the
    // bond length of 1.093.
    const double h = 1.093 / std::sqrt(3.0);
    b.build({6, 1, 1, 1, 1}, {kTypeA, 5, 5, 5, 5}, {0, 0, 0, h, h, h, -h, -h, h, -h, h, -h, h, -h, -h},
            {{0, 1}, {0, 2}, {0, 3}, {0, 4}});
    g_capture = true;
    ASSERT_EQ(b.run(3), 0);
    // Four bonds on one centre make 4 * 3 / 2 = 6 angles, all alike by symmetry, so one set of
    // expected values serves every record.
    ASSERT_EQ(b.ff.nAngleTerms, 6);
    EXPECT_EQ(b.ff.nLinAngleTerms, 0);
    for (int r = 0; r < 6; ++r) {
        const double* p = b.ff.angleParams.data() + 4 * r;
        EXPECT_NEAR(p[0], 109.45 * kDegToRad, kTight);
        EXPECT_NEAR(p[1], 0.43375425412915836, kTight);
        EXPECT_DOUBLE_EQ(p[2], 0.15);
        EXPECT_DOUBLE_EQ(p[3], 0.15);
    }
    EXPECT_NE(g_output.find("\nAngle Terms Used:"), std::string::npos);
    EXPECT_NE(g_output.find(", 109.450, *   0.1500    0.1500 *\n"), std::string::npos) << g_output;
    EXPECT_EQ(b.ff.nOopTerms, 0);  // four neighbours
}

TEST_F(MmffAngleRulesTest, EmpiricalElementFactorsForBromineIodineAndArsenic) {
    // Pyramidal arsenic with Br, I and H: 92 degrees; z(Br) 3.017, z(I) 3.086 and c(As) 0.825 give the
    // empirical ka of the Br-As-I angle.
    Built& b = *b_;
    b.type(kTypeA, 33, 3, 3);
    b.type(kTypeB, 35, 1, 1);
    b.type(kTypeC, 53, 1, 1);
    b.build({33, 35, 53, 1}, {kTypeA, kTypeB, kTypeC, 5},
            {0, 0, 0, 2.3, 0, -0.5, -1.2, 2.2, -0.5, -0.7, -1.2, -0.5},
            {{0, 1, 0, 2.0, 2.3}, {0, 2, 0, 1.8, 2.5}, {0, 3, 0, 3.0, 1.5}});
    ASSERT_EQ(b.run(0), 0);
    // Atom 0 is the centre; the two angles that involve the hydrogen are not checked.
    const int r = b.findAngle(1, 0, 2);
    ASSERT_GE(r, 0);
    EXPECT_NEAR(b.ff.angleParams[4 * r], 92.0 * kDegToRad, kTight);
    EXPECT_NEAR(b.ff.angleParams[4 * r + 1], 1.082389660285264, kTight);
    EXPECT_EQ(b.ff.angleClass[2 * r], 0);
}

TEST_F(MmffAngleRulesTest, GeometryClassCentres) {
    struct Case {
        const char* what;
        int xClass, crd, z;
        uint32_t flags;
        double angle;  // degrees, current H-X-H
        // Expected number of terms of each form; at most one of them is 1, since the molecule has
        // a single angle.
        int normal, linear, cosine;
        double theta0, ka;  // degrees; the normal term's
        // Whether the outer atoms must end up in pairs14Extra or pairsShortExtra. In the table
        // this happens only for two dropped angles; the angle dropped under DEFZERO enters neither
        // set.
        bool pair14, pairShort;
    };
    // With dummies kept, the current angle decides theta0: 95 is moved to 90, 171 becomes a linear
    // term of 180, and 120 stays as it is. The FMISSING row keeps its current 100 degrees although
    // the centre is tetrahedral.
    const Case kCases[] = {
        {"no fixed geometry", 50, 2, 6, 0, 95.0, 0, 0, 0, 0, 0, true, false},
        {"no fixed geometry, dummies kept, near right", 50, 2, 6, kMaintainDummies, 95.0, 1, 0, 0, 90.0, 4.0,
         false, false},
        {"no fixed geometry, dummies kept, near linear", 50, 2, 6, kMaintainDummies, 171.0, 0, 1, 0, 180.0,
         4.0, false, false},
        {"no fixed geometry, dummies kept, other", 50, 2, 6, kMaintainDummies, 120.0, 1, 0, 0, 120.0, 4.0,
         false, false},
        {"tetrahedral, DEFZERO", 4, 2, 6, kDefZero, 109.0, 0, 0, 0, 0, 0, false, false},
        {"tetrahedral, FMISSING", 4, 2, 6, kFMissing, 100.0, 1, 0, 0, 100.0, 4.0, false, false},
        {"octahedral, wide angle dropped", 5, 6, 16, 0, 170.0, 0, 0, 0, 0, 0, false, true},
        {"class 6: 90/180 cosine form", 6, 6, 16, 0, 90.0, 0, 0, 1, 0, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto b = std::make_unique<Built>();
        // Starts from the unchanged table, so the type defined for one case does not leak into the
        // next.
        b->props = b_->props;
        b->type(kTypeA, c.z, c.crd, 2, c.xClass);
        b->build({1, c.z, 1}, {5, kTypeA, 5}, bentTriatomic(c.angle),
                 {{0, 1, 0, 4.0, 1.34}, {1, 2, 0, 4.0, 1.34}});
        // the atoms sit at 1 A; the r0 above only enters ka
        ASSERT_EQ(b->run(c.flags), 0);
        EXPECT_EQ(b->ff.nAngleTerms, c.normal);
        EXPECT_EQ(b->ff.nLinAngleTerms, c.linear);
        EXPECT_EQ(b->ff.nAngleB, c.cosine);
        EXPECT_EQ(zq::molecule::hasAtomPair(b->ff.pairs14Extra, 0, 2), c.pair14 ? 1 : 0);
        EXPECT_EQ(zq::molecule::hasAtomPair(b->ff.pairsShortExtra, 0, 2), c.pairShort ? 1 : 0);
        if (c.normal || c.linear) {
            const int r = b->findAngle(0, 1, 2);
            ASSERT_GE(r, 0);
            // In the 120 and 100 degree rows theta0 is the angle computed from the coordinates,
            // hence a wider tolerance than kTight.
            EXPECT_NEAR(b->ff.angleParams[4 * r], c.theta0 * kDegToRad, 1e-6);
            EXPECT_DOUBLE_EQ(b->ff.angleParams[4 * r + 1], c.ka);
        }
        if (c.cosine) {
            // K = ka / 8 with the empirical ka at -90 degrees: S centre, two hydrogens, r0 1.34.
            EXPECT_GE(b->ff.angleBCapacity, 1);
            const double* p = b->ff.angleBParams.data();
            EXPECT_NEAR(p[0], 0.08040524270395727, kTight);
            EXPECT_EQ(p[1], 0.0);
            EXPECT_EQ(p[2], 0.0);
            EXPECT_EQ(p[3], 0.0);
            EXPECT_EQ(p[4], 1.0);
            EXPECT_EQ(b->ff.angleBAtoms[3], 1);
        }
    }
}

TEST_F(MmffAngleRulesTest, DefZeroCentreGetsNoOutOfPlaneTerm) {
    Built& b = *b_;
    // The last argument is the geometry class, 3 for trigonal, which is where the 120 degrees
    // further down come from.
    b.type(kTypeA, 6, 3, 3, 3);
    b.build({6, 1, 1, 1}, {kTypeA, 5, 5, 5}, {0, 0, 0, 1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0},
            {{0, 1}, {0, 2}, {0, 3}});
    ASSERT_EQ(b.run(kDefZero), 0);
    // The flag must remove the angles in all three forms, not move them from one list to another.
    EXPECT_EQ(b.ff.nAngleTerms + b.ff.nLinAngleTerms + b.ff.nAngleB, 0);
    EXPECT_EQ(b.ff.nOopTerms, 0);
    // Without DEFZERO the trigonal class gives 120 degrees, and the centre its out-of-plane term.
    auto again = std::make_unique<Built>();
    // Takes over the row for kTypeA set above; the flag is then the only difference between the
    // two runs.
    again->props = b.props;
    again->build({6, 1, 1, 1}, {kTypeA, 5, 5, 5}, {0, 0, 0, 1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0},
                 {{0, 1}, {0, 2}, {0, 3}});
    ASSERT_EQ(again->run(0), 0);
    EXPECT_EQ(again->ff.nAngleTerms, 3);
    EXPECT_NEAR(again->ff.angleParams[0], 120.0 * kDegToRad, kTight);
}

TEST_F(MmffAngleRulesTest, NearlyLinearAngleInTransitionStateGroupIsBent) {
    // A linear centre (geometry class 2) gives 180 degrees: a linear term, or inside a group named "TS" a
    // normal term of 160 degrees with a stretch-bend, whose ka is the one computed for 180 degrees.
    double linearKa = 0.0;
    // The plain case has to come first, because it stores the linearKa that the group case
    // compares with.
    for (bool ts : {false, true}) {
        SCOPED_TRACE(ts ? "TS group" : "plain");
        auto b = std::make_unique<Built>();
        b->props = b_->props;
        b->type(kTypeA, 6, 2, 4, 2);
        b->build({1, 6, 1}, {5, kTypeA, 5}, bentTriatomic(178.0),
                 {{0, 1, 0, 4.0, 1.06}, {1, 2, 0, 4.0, 1.06}});
        if (ts) {
            // One name slot of kMmHintWidth bytes, filled with zeros so that "TS" is terminated.
            b->mol.hintNames.assign(kMmHintWidth, '\0');
            std::memcpy(b->mol.hintNames.data(), "TS", 2);
            b->mol.hintCount = b->mol.hintCapacity = 1;
            // Replaces the -1 from build() on the centre atom only; the two hydrogens stay outside
            // the group.
            b->inputType[1] = -2001;
        }
        ASSERT_EQ(b->run(0), 0);
        bool linear = false;
        const int r = b->findAngle(0, 1, 2, &linear);
        ASSERT_GE(r, 0);
        const double* p = b->ff.angleParams.data() + 4 * r;
        if (!ts) {
            EXPECT_TRUE(linear);
            EXPECT_NEAR(p[0], 180.0 * kDegToRad, kTight);
            linearKa = p[1];
            EXPECT_GT(linearKa, 0.0);
        } else {
            EXPECT_FALSE(linear);
            // 160 degrees in radians.
            EXPECT_NEAR(p[0], 2.792526803190927, kTight);
            EXPECT_DOUBLE_EQ(p[1], linearKa);
            EXPECT_DOUBLE_EQ(p[2], 0.15);  // the default of the periodic rows H, C, H
            EXPECT_DOUBLE_EQ(p[3], 0.15);
        }
    }
}

TEST_F(MmffAngleRulesTest, OutOfPlaneConstantFollowsTheRecordsVariant) {
    // Amide nitrogen (type 10) bound to C (1), C=O carbon (3) and H (28): the MMFF94s line changes koop.
    struct Case {
        bool mmff94s;
        double koop;
    };
    // MMFF94 comes again after MMFF94s, to show that the first constant returns and the variant
    // leaves nothing behind in the shared tables.
    const Case kCases[] = {{false, -0.02}, {true, 0.015}, {false, -0.02}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mmff94s ? "MMFF94s" : "MMFF94");
        auto b = std::make_unique<Built>();
        b->props = b_->props;
        // The nitrogen is atom 1, so the centre index differs from 0 and a mix-up of centre and
        // first outer atom would show.
        b->build({6, 7, 6, 1}, {3, 10, 1, 28}, {1.2, 0.7, 0, 0, 0, 0, -1.2, 0.7, 0, 0, -1.0, 0},
                 {{1, 0, 0, 6.0, 1.37}, {1, 2, 0, 5.0, 1.45}, {1, 3, 0, 6.5, 1.02}});
        ASSERT_EQ(b->run(0, c.mmff94s), 0);
        ASSERT_EQ(b->ff.nOopTerms, 1);
        const int32_t* o = b->ff.oopAtoms.data();
        // Outer atoms sit in slots 0, 2 and 3, and the centre in slot 1.
        EXPECT_EQ(o[0], 0);
        EXPECT_EQ(o[1], 1);
        EXPECT_EQ(o[2], 2);
        EXPECT_EQ(o[3], 3);
        for (int m = 0; m < 3; ++m) {
            // Maps m = 0, 1, 2 to the slots 0, 2, 3 and so skips the centre.
            const int outer = o[m == 0 ? 0 : m + 1];
            // Slots 4 to 6 hold the bond terms from the centre to those outer atoms, in the same
            // order. For outer atom 3 the bond found must be 1-3.
            const int t = o[4 + m];
            EXPECT_EQ(std::min(b->ff.bondAtoms[2 * t], b->ff.bondAtoms[2 * t + 1]), std::min(outer, 1));
            EXPECT_EQ(std::max(b->ff.bondAtoms[2 * t], b->ff.bondAtoms[2 * t + 1]), std::max(outer, 1));
        }
        EXPECT_DOUBLE_EQ(b->ff.oopParams[0], c.koop);
        EXPECT_EQ(b->ff.nAngleTerms, 3);
    }
}

}  // namespace
