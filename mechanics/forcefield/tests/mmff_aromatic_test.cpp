// Tests of MMFF94 ring aromaticity: the descriptor table, the AROM reader, ring perception, nitrogen
// clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/molecule/connection_table.h"
#include "testsupport/test_support.h"

using zq::forcefield::AromaticTypeDescriptor;
using zq::forcefield::aromaticTypeDescriptors;
using zq::forcefield::buildAtomBonding;
using zq::forcefield::builtInDescriptorCount;
using zq::forcefield::cleanUpNitrogens;
using zq::forcefield::generalTypeRules;
using zq::forcefield::kMmffDescriptorSlots;
using zq::forcefield::kMmffGeneralRuleSlots;
using zq::forcefield::kMmffSecArom;
using zq::forcefield::kRuleBuiltInEnd;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kTypeTableSize;
using zq::forcefield::mmffNamedType;
using zq::forcefield::MmffParamFile;
using zq::forcefield::MmffTyping;
using zq::forcefield::perceiveAromaticRings;
using zq::forcefield::readAromSection;
using zq::forcefield::resetAromaticDescriptors;
using zq::forcefield::ruleNameText;
using zq::forcefield::ruleOf;
using zq::forcefield::setRuleName;
using zq::forcefield::typeOf;
using zq::forcefield::TypeProperty;
using zq::forcefield::TypeRule;

namespace {

using zq::molecule::getIcBondValue;

// Property rows (type, element, crd, val, pilp, mltb, arom) copied from the MMFF94 PROP table; the
// charge columns are the test's own (0 unless a case needs them).
struct PropRow {
    int type, element, crd, val, pilp, mltb, arom;
    int chargeMark;
    double formalCharge;
};
// The Molecule constructor copies these rows to the index given by type, and other types keep
// default properties. A test that brings in a further type needs a row here first.
const PropRow kPropRows[] = {
    {1, 6, 4, 4, 0, 0, 0, 0, 0.0},
    {2, 6, 3, 4, 0, 2, 0, 0, 0.0},
    {3, 6, 3, 4, 0, 2, 0, 0, 0.0},
    {8, 7, 3, 3, 1, 0, 0, 0, 0.0},
    {9, 7, 2, 3, 0, 2, 0, 0, 0.0},
    {10, 7, 3, 3, 1, 1, 0, 0, 0.0},
    {20, 6, 4, 4, 0, 0, 0, 0, 0.0},
    {22, 6, 4, 4, 0, 0, 0, 0, 0.0},
    {30, 6, 3, 4, 0, 2, 0, 0, 0.0},
    {32, 8, 1, 12, 1, 1, 0, 0, 0.0},
    {37, 6, 3, 4, 0, 2, 1, 0, 0.0},
    {38, 7, 2, 3, 0, 2, 1, 0, 0.0},
    {39, 7, 3, 3, 1, 1, 1, 0, 0.0},
    {40, 7, 3, 3, 1, 0, 0, 0, 0.0},
    {54, 7, 3, 4, 0, 2, 0, 0, 0.0},
    {55, 7, 3, 34, 0, 1, 0, 0, 0.5},
    {57, 6, 3, 4, 0, 2, 0, 0, 0.0},
    {58, 7, 3, 4, 0, 1, 1, 0, 0.0},
    {63, 6, 3, 4, 0, 2, 1, 0, 0.0},
    {64, 6, 3, 4, 0, 2, 1, 0, 0.0},
    {69, 7, 3, 4, 0, 1, 1, 0, 0.0},
    {76, 7, 2, 2, 1, 0, 0, 0, 0.0},
    {78, 6, 3, 4, 0, 2, 1, 0, 0.0},
    {79, 7, 2, 3, 0, 2, 1, 0, 0.0},
    {80, 6, 3, 4, 0, 2, 0, 0, 0.0},
    {81, 7, 3, 4, 0, 1, 1, 0, 0.0},
    // Three-ring cation types: the star mark of the PROP section on 170.
    {170, 6, 3, 4, 0, 0, 0, -33, 0.0},
    {171, 6, 3, 4, 0, 0, 0, 0, 0.0},
    {172, 6, 3, 4, 0, 0, 0, 0, 0.0},
};

// Rules the perception sees as the atoms' first types (stable storage: the records hold pointers).
const TypeRule* rule(const char* name, int type, int element, int priority = 0) {
    // A deque does not move its elements on push_back, so pointers handed out earlier stay valid;
    // with a vector they could dangle. Entries live until the process ends.
    static std::deque<TypeRule> store;
    TypeRule r{};
    setRuleName(r, name);
    r.typeNumber = type;
    r.element = element;
    r.priority = priority;
    store.push_back(r);
    return &store.back();
}

std::string nameOf(const TypeRule* r) {
    // Hydrogens in these tests have a null rule, which reads as an empty name.
    if (!r) return "";
    // One byte more than the stored width, for the terminator.
    char text[kRuleNameWidth + 1];
    ruleNameText(*r, text);
    return text;
}

struct Atom {
    const char* label;
    int element;
    // Null for atoms the test gives no type, such as the hydrogens.
    const TypeRule* rule;
    double x = 0.0, y = 0.0, z = 0.0;
};
struct BondAromatic {
    // The tests use 1 for single and 2 for double bonds; 5 is the value expected on the bonds of
    // an aromatic ring.
    int a, b, value;  // 0-based atoms
};

// A hand-made typing context over a few atoms.
class Molecule {
  public:
    // Builds the context in the order its parts depend on each other: atoms, bonds, property rows,
    // then the bonding records derived from them, and last the rules and rings. The rings are
    // taken as given, without a ring search. t and ff_ hold pointers into the members, so the
    // object must not be moved afterwards.
    Molecule(const std::vector<Atom>& atoms, const std::vector<BondAromatic>& bonds,
             const std::vector<std::vector<int32_t>>& rings, double tolerance = 0.0, int ringDetail = 0)
        : props_(kTypeTableSize) {
        const int n = static_cast<int>(atoms.size());
        ic_ = zq::molecule::allocIcTable(n, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
        labels_.assign(static_cast<size_t>(n) * kLabelStride, '\0');
        for (int i = 0; i < n; ++i) {
            const Atom& a = atoms[static_cast<size_t>(i)];
            element_.push_back(a.element);
            coords_.insert(coords_.end(), {a.x, a.y, a.z});
            // Labels here are shorter than the stride, and strncpy fills the rest with zeros,
            // which terminates them.
            std::strncpy(&labels_[static_cast<size_t>(i) * kLabelStride], a.label, kLabelStride);
        }
        for (const BondAromatic& b : bonds) {
            // addIcBond takes 1-based atoms, unlike getIcBondValue as used in bond() below.
            const int i = b.a + 1, j = b.b + 1;
            zq::molecule::addIcBond(ic_.get(), &i, &j, &b.value);
        }
        for (const PropRow& p : kPropRows) {
            TypeProperty& r = props_[static_cast<size_t>(p.type)];
            r.element = p.element;
            r.crd = p.crd;
            r.val = p.val;
            r.pilp = p.pilp;
            r.mltb = p.mltb;
            r.arom = p.arom;
            r.chargeMark = p.chargeMark;
            r.formalCharge = p.formalCharge;
        }
        ff_.nAtoms = n;
        ff_.atomLabel = labels_.data();
        ff_.labelStride = kLabelStride;

        t.n = n;
        t.element = element_.data();
        t.ic = ic_.get();
        t.coords = coords_.data();
        t.planarTolerance = tolerance;
        t.props = props_.data();
        t.ff = &ff_;
        t.ringDetail = ringDetail;
        // buildAtomBonding writes through the raw pointer, so the vector needs its full size
        // before the call, and the bonds must already be in the table.
        t.bonding.resize(static_cast<size_t>(n) + 2);
        buildAtomBonding(n, element_.data(), ic_.get(), t.bonding.data(), 0, nullptr);
        // Assigned after buildAtomBonding, so nothing that call writes can replace the test's
        // first types.
        for (int i = 0; i < n; ++i)
            t.bonding[static_cast<size_t>(i)].rule = atoms[static_cast<size_t>(i)].rule;
        for (const auto& ring : rings) {
            // Ring atoms are 0-based and listed in order around the ring; the last one is bonded
            // to the first.
            MmRing r;
            r.size = static_cast<int32_t>(ring.size());
            r.ringAtoms = ring;
            t.rings.push_back(r);
        }
    }
    int type(int atom) const { return typeOf(t, atom); }
    std::string name(int atom) const { return nameOf(ruleOf(t, atom)); }
    // Takes 0-based atoms, as the tests do.
    int bond(int a, int b) const { return getIcBondValue(ic_.get(), a, b); }

    MmffTyping t;

  private:
    static constexpr int kLabelStride = 8;
    std::unique_ptr<zq::molecule::BondConnectionTable> ic_;
    std::vector<int32_t> element_;
    std::vector<double> coords_;
    std::vector<char> labels_;
    std::vector<TypeProperty> props_;
    MmForceField ff_;
};

// Benzene in the xy plane (C-C 1.39 Å, C-H 1.09 Å), atoms C1..C6 then H1..H6.
Molecule benzene(const TypeRule* carbon, double tolerance, double hydrogenLift, int ringDetail = 0) {
    static const char* const kC[] = {"C1", "C2", "C3", "C4", "C5", "C6"};
    static const char* const kH[] = {"H1", "H2", "H3", "H4", "H5", "H6"};
    std::vector<Atom> atoms;
    std::vector<BondAromatic> bonds;
    for (int k = 0; k < 6; ++k) {
        // Steps of 60 degrees around the origin.
        const double a = k * 3.14159265358979 / 3.0;
        atoms.push_back({kC[k], 6, carbon, 1.39 * std::cos(a), 1.39 * std::sin(a)});
    }
    // A second loop, so that the carbons take indices 0 to 5 and the hydrogens 6 to 11; hydrogen k
    // + 6 belongs to carbon k. The radius of 2.48 is 1.39 + 1.09.
    for (int k = 0; k < 6; ++k) {
        const double a = k * 3.14159265358979 / 3.0;
        // Only the first hydrogen is lifted out of the ring plane.
        atoms.push_back(
            {kH[k], 1, nullptr, 2.48 * std::cos(a), 2.48 * std::sin(a), k == 0 ? hydrogenLift : 0.0});
        // Bonds 0-1, 2-3 and 4-5 are double and the others single; k = 5 wraps round to carbon 0.
        bonds.push_back({k, (k + 1) % 6, k % 2 == 0 ? 2 : 1});
        bonds.push_back({k, k + 6, 1});
    }
    // The object is returned as a temporary, so it is built directly in the caller's variable. A
    // named local could be moved instead, and t.ff would then still point into the old object.
    return Molecule(atoms, bonds, {{0, 1, 2, 3, 4, 5}}, tolerance, ringDetail);
}

class MmffAromaticTest : public ::testing::Test {
  protected:
    // The descriptor table is shared by the whole process. Resetting it before and after a test
    // keeps rows read from a file out of the other tests.
    void SetUp() override { resetAromaticDescriptors(); }
    void TearDown() override { resetAromaticDescriptors(); }
};

TEST_F(MmffAromaticTest, BuiltInDescriptors) {
    const AromaticTypeDescriptor* d = aromaticTypeDescriptors();
    ASSERT_EQ(builtInDescriptorCount(), 64);
    // A negative ringSize marks the end of the table; the reader tests look for the same mark.
    EXPECT_EQ(d[64].ringSize, -1);
    struct Row {
        int index;
        const char* name;
        const char* type;
        int typeNumber, element, ringSize, l5, imCat, n5Anion, priority;
    };
    const Row kRows[] = {
        {0, "C*", "CB", 37, 6, 6, 0, 0, 0, 0},      {2, "NCN+", "NPD+", 58, 7, 6, 0, 0, 0, 4},
        {3, "N+=C", "NPD+", 58, 7, 6, 0, 0, 0, 0},  {7, "CNN+", "CB+", 37, 6, 6, 0, 0, 0, 7},
        {11, "C5B", "C5", 78, 6, 5, 2, 0, 0, 9},    {12, "C5A", "C5", 78, 6, 5, 3, 0, 0, 9},
        {14, "N*", "NPYL", 39, 7, 5, 1, 0, 0, 6},   {21, "C*", "C5A", 63, 6, 5, 2, 1, 0, 6},
        {22, "C*", "C5B", 64, 6, 5, 3, 1, 0, 6},    {24, "CGD+", "CIM+", 80, 6, 5, 0, 1, 0, 7},
        {34, "N2OX", "N5OX", 82, 7, 5, 4, 0, 0, 7}, {37, "NGD+", "NIG+", 81, 7, 5, 0, 1, 0, 5},
        {56, "NP*", "N5M", 76, 7, 5, 0, 0, 1, 5},   {61, "O*", "OFUR", 59, 8, 5, 0, 1, 0, 0},
        {63, "S*", "STHI", 44, 16, 5, 0, 1, 0, 0},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.index);
        const AromaticTypeDescriptor& x = d[r.index];
        EXPECT_STREQ(x.name, r.name);
        EXPECT_EQ(nameOf(&x.rule), r.type);
        EXPECT_EQ(x.rule.typeNumber, r.typeNumber);
        EXPECT_EQ(x.rule.element, r.element);
        // The element is stored both in the rule and in the descriptor. They agree in the built-in
        // rows, but a row read from a file can make them differ, as FileDescriptorWins shows.
        EXPECT_EQ(x.element, r.element);
        EXPECT_EQ(x.ringSize, r.ringSize);
        EXPECT_EQ(x.l5, r.l5);
        EXPECT_EQ(x.imCat, r.imCat);
        EXPECT_EQ(x.n5Anion, r.n5Anion);
        EXPECT_EQ(x.rule.priority, r.priority);
        EXPECT_EQ(x.extra, 0);
    }
}

// Benzene is aromatic; with a planarity tolerance the carbons' neighbours must lie in one plane, and a
// tolerance of 0 skips the angle test.
TEST_F(MmffAromaticTest, BenzeneAndPlanarity) {
    const TypeRule* ceqc = rule("C=C", 2, 6);
    struct Case {
        double tolerance, lift;
        bool aromatic;
    };
    // The lift of 1.5 appears with both tolerances: 1.0 rejects the ring, while 0.0 accepts the
    // same geometry.
    const Case kCases[] = {{0.0, 0.0, true}, {5.0, 0.0, true}, {1.0, 1.5, false}, {0.0, 1.5, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tolerance " << c.tolerance << " lift " << c.lift);
        Molecule m = benzene(ceqc, c.tolerance, c.lift);
        perceiveAromaticRings(m.t);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(m.type(k), c.aromatic ? 37 : 2);
            // A rejected ring must keep the alternating 2 and 1 that benzene() gave it.
            EXPECT_EQ(m.bond(k, (k + 1) % 6), c.aromatic ? 5 : (k % 2 == 0 ? 2 : 1));
            // Bonds leaving the ring are untouched in either case.
            EXPECT_EQ(m.bond(k, k + 6), 1);
        }
        if (c.aromatic) {
            EXPECT_EQ(m.name(0), "CB");
        }
    }
}

TEST_F(MmffAromaticTest, RingDetails) {
    // Has to exist before the perception runs, or the text would not be captured.
    zq::test::MessageCapture capture;
    Molecule m = benzene(rule("C=C", 2, 6), 0.0, 0.0, 2);
    perceiveAromaticRings(m.t);
    const std::string& out = capture.text();
    // Three double bonds supply the six pi electrons, with no lone pair and no charge.
    EXPECT_NE(out.find("Ring   1: rsize = 6\n          contin= 6\n          delocA= 0\n          nc3   = 6\n"
                       "          nn2   = 0\n          nn3   = 0\n          nLps  = 0\n          nPiEs = 6\n"
                       "          fcharg= 0.000000\n    carbocation?= 0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    Ring  1 is aromatic: (   C1    C2    C3    C4    C5    C6 )\n"),
              std::string::npos);
    // The old name in this line comes from the rule the test assigned, and the new one from the
    // descriptor that fitted.
    EXPECT_NE(out.find(" aromatic atom   C1 from  C=C to   CB\n"), std::string::npos);
}

// At detail level 1 only the first eleven rings are detailed, then one notice.
TEST_F(MmffAromaticTest, DetailLevelOneStopsAtTwelfthRing) {
    zq::test::MessageCapture capture;
    const TypeRule* cr = rule("CR", 1, 6);
    // The same three-membered ring twelve times. The limit counts rings, so they need not differ,
    // and twelve is the smallest number that goes past it.
    std::vector<std::vector<int32_t>> rings(12, std::vector<int32_t>{0, 1, 2});
    Molecule m({{"C1", 6, cr}, {"C2", 6, cr}, {"C3", 6, cr}}, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}}, rings, 0.0,
               1);
    perceiveAromaticRings(m.t);
    const std::string& out = capture.text();
    EXPECT_NE(out.find("Ring  11: rsize = 3\n"), std::string::npos);
    EXPECT_EQ(out.find("Ring  12: rsize"), std::string::npos);
    const std::string notice =
        "Ring ***: Too many rings to print\n          increase PRINTLEV for all\n \n\n";
    const size_t at = out.find(notice);
    ASSERT_NE(at, std::string::npos);
    // Searching again from the next character shows that the notice appears once.
    EXPECT_EQ(out.find(notice, at + 1), std::string::npos);
}

TEST_F(MmffAromaticTest, Pyrrole) {
    // The nitrogen starts as type 40 and has to turn into NPYL, type 39; its lone pair completes
    // the six electrons of the two double bonds.
    const TypeRule* nceqc = rule("NC=C", 40, 7, 3);
    const TypeRule* ceqc = rule("C=C", 2, 6);
    Molecule m({{"N1", 7, nceqc},
                {"C2", 6, ceqc},
                {"C3", 6, ceqc},
                {"C4", 6, ceqc},
                {"C5", 6, ceqc},
                {"H1", 1, nullptr},
                {"H2", 1, nullptr},
                {"H3", 1, nullptr},
                {"H4", 1, nullptr},
                {"H5", 1, nullptr}},
               {{0, 1, 1},
                {1, 2, 2},
                {2, 3, 1},
                {3, 4, 2},
                {4, 0, 1},
                {0, 5, 1},
                {1, 6, 1},
                {2, 7, 1},
                {3, 8, 1},
                {4, 9, 1}},
               {{0, 1, 2, 3, 4}});
    perceiveAromaticRings(m.t);
    // Listed in ring order from the nitrogen: the carbons beside it become C5A (63), the two
    // further away C5B (64).
    const int kTypes[] = {39, 63, 64, 64, 63};
    const char* const kNames[] = {"NPYL", "C5A", "C5B", "C5B", "C5A"};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m.type(k), kTypes[k]);
        EXPECT_EQ(m.name(k), kNames[k]);
        // Single and double bonds alike end up as 5, including the closing bond from atom 4 to
        // atom 0.
        EXPECT_EQ(m.bond(k, (k + 1) % 5), 5);
    }
}

// 1,3-dimethylimidazolium: aromatic through the imidazolium flag.
TEST_F(MmffAromaticTest, Imidazolium) {
    // Both nitrogens get the same rule although only one has the double bond, so the result must
    // not depend on which resonance form was drawn.
    const TypeRule* ncn = rule("NCN+", 55, 7);
    const TypeRule* cnn = rule("CNN+", 57, 6);
    const TypeRule* ceqc = rule("C=C", 2, 6);
    const TypeRule* cr = rule("CR", 1, 6);
    Molecule m({{"N1", 7, ncn},
                {"C2", 6, cnn},
                {"N3", 7, ncn},
                {"C4", 6, ceqc},
                {"C5", 6, ceqc},
                {"C6", 6, cr},
                {"C7", 6, cr},
                {"H2", 1, nullptr},
                {"H4", 1, nullptr},
                {"H5", 1, nullptr}},
               {{0, 1, 1},
                {1, 2, 2},
                {2, 3, 1},
                {3, 4, 2},
                {4, 0, 1},
                {0, 5, 1},
                {2, 6, 1},
                {1, 7, 1},
                {3, 8, 1},
                {4, 9, 1}},
               {{0, 1, 2, 3, 4}});
    perceiveAromaticRings(m.t);
    // The carbon between the two nitrogens gets a type of its own, whereas the other two ring
    // carbons become the general five-ring type 78.
    EXPECT_EQ(m.name(1), "CIM+");
    EXPECT_EQ(m.type(1), 80);
    EXPECT_EQ(m.name(0), "NIM+");
    EXPECT_EQ(m.name(2), "NIM+");
    EXPECT_EQ(m.type(2), 81);
    EXPECT_EQ(m.type(3), 78);
    EXPECT_EQ(m.type(4), 78);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(m.bond(k, (k + 1) % 5), 5);
    // The methyl carbon is bonded to the ring but is not part of it, so its type must not change.
    EXPECT_EQ(m.type(5), 1);
}

// A tetrazolide with delocalised ring bonds: one lone pair, four pi electrons, charge -1.
TEST_F(MmffAromaticTest, TetrazoleAnion) {
    zq::test::MessageCapture capture;
    const TypeRule* neqn = rule("N=N", 9, 7);
    const TypeRule* ceqn = rule("C=N", 2, 6);
    Molecule m({{"N1", 7, neqn},
                {"N2", 7, neqn},
                {"N3", 7, neqn},
                {"N4", 7, neqn},
                {"C5", 6, ceqn},
                {"H5", 1, nullptr}},
               {{0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 0, 5}, {4, 5, 1}}, {{0, 1, 2, 3, 4}}, 0.0, 2);
    perceiveAromaticRings(m.t);
    const std::string& out = capture.text();
    // The lone pair counts for two electrons, and 2 + 4 = 6 makes the ring aromatic. The ring
    // bonds come in as 5, so there are no double bonds to count the electrons from.
    EXPECT_NE(out.find("          delocA= 5\n          nc3   = 1\n          nn2   = 4\n          nn3   = 0\n"
                       "          nLps  = 1\n          nPiEs = 4\n          fcharg= -1.000000\n"
                       "    carbocation?= 0\n"),
              std::string::npos)
        << out;
    // All four nitrogens get the same anion type, without regard to their distance from the
    // carbon.
    for (const char* atom : {"N1", "N2", "N3", "N4"})
        EXPECT_NE(out.find(std::string(" aromatic atom   ") + atom + " from  N=N to  N5M\n"),
                  std::string::npos)
            << atom;
    EXPECT_EQ(m.name(4), "C5");
    // The bonds were 5 before the call and must stay so.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(m.bond(k, (k + 1) % 5), 5);
}

// Cyclobutadiene reaches the test, fails it and keeps its types; cyclobutene gets CR4R and CE4R.
TEST_F(MmffAromaticTest, FourRings) {
    const TypeRule* ceqc = rule("C=C", 2, 6);
    const TypeRule* cr = rule("CR", 1, 6);
    {
        Molecule m({{"C1", 6, ceqc},
                    {"C2", 6, ceqc},
                    {"C3", 6, ceqc},
                    {"C4", 6, ceqc},
                    {"H1", 1, nullptr},
                    {"H2", 1, nullptr},
                    {"H3", 1, nullptr},
                    {"H4", 1, nullptr}},
                   {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {3, 0, 1}, {0, 4, 1}, {1, 5, 1}, {2, 6, 1}, {3, 7, 1}},
                   {{0, 1, 2, 3}});
        perceiveAromaticRings(m.t);
        // Two double bonds give four pi electrons, which does not meet the 4n + 2 rule, so types
        // and bonds remain as they were set.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m.type(k), 2) << "cyclobutadiene " << k;
        EXPECT_EQ(m.bond(0, 1), 2);
    }
    {
        Molecule m({{"C1", 6, ceqc},
                    {"C2", 6, ceqc},
                    {"C3", 6, cr},
                    {"C4", 6, cr},
                    {"H1", 1, nullptr},
                    {"H2", 1, nullptr},
                    {"H3", 1, nullptr},
                    {"H4", 1, nullptr},
                    {"H5", 1, nullptr},
                    {"H6", 1, nullptr}},
                   {{0, 1, 2},
                    {1, 2, 1},
                    {2, 3, 1},
                    {3, 0, 1},
                    {0, 4, 1},
                    {1, 5, 1},
                    {2, 6, 1},
                    {2, 7, 1},
                    {3, 8, 1},
                    {3, 9, 1}},
                   {{0, 1, 2, 3}});
        perceiveAromaticRings(m.t);
        // The first type decides: carbons 0 and 1 of the double bond become type 30, and the
        // saturated 2 and 3 become type 20.
        const int kTypes[] = {30, 30, 20, 20};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m.type(k), kTypes[k]) << "cyclobutene " << k;
        EXPECT_EQ(m.name(0), "CE4R");
        EXPECT_EQ(m.name(2), "CR4R");
    }
}

TEST_F(MmffAromaticTest, ThreeRings) {
    const TypeRule* cr = rule("CR", 1, 6);
    const TypeRule* ceqc = rule("C=C", 2, 6);
    // Type 170 is the row with the charge mark in kPropRows; that mark, not the name, is in the
    // property table.
    const TypeRule* star = rule("C3*", 170, 6);
    {  // cyclopropane
        std::vector<Atom> atoms = {{"C1", 6, cr}, {"C2", 6, cr}, {"C3", 6, cr}};
        std::vector<BondAromatic> bonds = {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}};
        for (int h = 0; h < 6; ++h) {
            atoms.push_back({"H", 1, nullptr});
            // h / 2 runs 0, 0, 1, 1, 2, 2 and gives two hydrogens to each carbon; 3 + h is the
            // hydrogen's own index after the three carbons.
            bonds.push_back({h / 2, 3 + h, 1});
        }
        Molecule m(atoms, bonds, {{0, 1, 2}});
        perceiveAromaticRings(m.t);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.name(k), "CR3R");
    }
    {  // three star-marked atoms: the ring bonds become -1
        // The ring goes in with single bonds, so the -1 checked below is written by the
        // perception. The types stay at 170.
        Molecule m({{"C1", 6, star}, {"C2", 6, star}, {"C3", 6, star}}, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}},
                   {{0, 1, 2}});
        perceiveAromaticRings(m.t);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(m.bond(k, (k + 1) % 3), -1);
            EXPECT_EQ(m.type(k), 170);
        }
    }
    {  // a cation carbon beside a saturated and an exocyclic-double-bond carbon
        zq::test::MessageCapture capture;
        // Atom 3 lies outside the ring and holds the far end of the double bond; that is what sets
        // atom 2 apart from the saturated atom 1.
        Molecule m({{"C1", 6, star},
                    {"C2", 6, cr},
                    {"C3", 6, ceqc},
                    {"C4", 6, ceqc},
                    {"H1", 1, nullptr},
                    {"H2", 1, nullptr},
                    {"H3", 1, nullptr}},
                   {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 3, 2}, {0, 4, 1}, {1, 5, 1}, {1, 6, 1}}, {{0, 1, 2}},
                   0.0, 2);
        perceiveAromaticRings(m.t);
        EXPECT_EQ(m.type(0), 170);
        EXPECT_EQ(m.name(1), "C3c+");
        EXPECT_EQ(m.name(2), "C3d+");
        // The old name in the message is CR3R, not the CR the test assigned: the carbon is first
        // retyped as a member of a three-ring and then again because of the cation beside it.
        EXPECT_NE(capture.text().find(" carbocation atom   C2 from CR3R to C3c+\n"), std::string::npos)
            << capture.text();
    }
}

TEST_F(MmffAromaticTest, NitrogenCleanUp) {
    const TypeRule* cr = rule("CR", 1, 6);
    const TypeRule* ncn = rule("NCN+", 55, 7);
    struct Case {
        const char* what;
        std::vector<Atom> atoms;
        std::vector<BondAromatic> bonds;
        // Index of the atom whose type is checked, which is 0 in every case below.
        int atom;
        const char* expect;
    };
    // Several cases come in pairs that differ in one neighbour: a C=O partner keeps NC=X where a
    // plain carbon gives NC=C, NPYL keeps NR where NPYD gives NN=C, and a second NCN+ keeps CNN+
    // where a single one gives C=N+.
    const Case kCases[] = {
        {"NCN+ on CB+",
         {{"N1", 7, ncn}, {"C2", 6, rule("CB+", 37, 6)}, {"C3", 6, cr}, {"C4", 6, cr}},
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}},
         0,
         "NC=N"},
        {"NCN+ double to carbon",
         {{"N1", 7, ncn}, {"C2", 6, rule("C=N", 2, 6)}, {"C3", 6, cr}, {"C4", 6, cr}},
         {{0, 1, 2}, {0, 2, 1}, {0, 3, 1}},
         0,
         "N+=C"},
        // The cation carbon becomes C=N+ in the first round, which frees the nitrogen in the second.
        {"NCN+ beside a cation carbon",
         {{"N1", 7, ncn}, {"C2", 6, rule("C=N", 2, 6)}, {"C3", 6, rule("CNN+", 57, 6)}, {"C4", 6, cr}},
         {{0, 1, 2}, {0, 2, 1}, {0, 3, 1}},
         0,
         "N+=C"},
        {"N oxide", {{"N1", 7, rule("NPD+", 58, 7)}, {"O2", 8, rule("OXN", 32, 8)}}, {{0, 1, 1}}, 0, "NPOX"},
        {"amine on an aromatic carbon",
         {{"N1", 7, rule("NC=X", 10, 7)}, {"C2", 6, rule("CB", 37, 6)}, {"C3", 6, cr}, {"C4", 6, cr}},
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}},
         0,
         "NC=C"},
        {"amide-like partner keeps the type",
         {{"N1", 7, rule("NC=X", 10, 7)},
          {"C2", 6, rule("CB", 37, 6)},
          {"C3", 6, rule("C=O", 3, 6)},
          {"C4", 6, cr}},
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}},
         0,
         "NC=X"},
        {"N on an aromatic nitrogen",
         {{"N1", 7, rule("NR", 8, 7)}, {"N2", 7, rule("NPYD", 38, 7)}, {"C3", 6, cr}, {"C4", 6, cr}},
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}},
         0,
         "NN=C"},
        {"N on NPYL keeps the type",
         {{"N1", 7, rule("NR", 8, 7)}, {"N2", 7, rule("NPYL", 39, 7)}, {"C3", 6, cr}, {"C4", 6, cr}},
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}},
         0,
         "NR"},
        {"cation carbon with one NCN+",
         {{"C1", 6, rule("CNN+", 57, 6)}, {"N2", 7, ncn}, {"C3", 6, cr}},
         {{0, 1, 2}, {0, 2, 1}},
         0,
         "C=N+"},
        {"cation carbon with two NCN+",
         {{"C1", 6, rule("CNN+", 57, 6)}, {"N2", 7, ncn}, {"N3", 7, ncn}, {"C4", 6, cr}},
         {{0, 1, 2}, {0, 2, 1}, {0, 3, 1}},
         0,
         "CNN+"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // No rings are passed and the perception is not run. The clean-up sees the types as
        // written in the table, including those of the aromatic partners.
        Molecule m(c.atoms, c.bonds, {});
        cleanUpNitrogens(m.t);
        EXPECT_EQ(m.name(c.atom), c.expect);
        // Checks that name and number belong together, but only for names the rule table knows;
        // the lookup gives null for others.
        if (const TypeRule* expected = mmffNamedType(c.expect)) {
            EXPECT_EQ(m.type(c.atom), expected->typeNumber);
        }
    }
}

// ---- AROM reader ----

// Serves an AROM section from a temporary file; the general table holds a small fixture meanwhile.
class MmffAromReaderTest : public MmffAromaticTest {
  protected:
    // Saves the shared rule table and puts a small one in its place. Slot 0 lies before the
    // kRuleBuiltInEnd mark and the usable rules after it, which is how the "CR" case can test that
    // a symbol ahead of the mark is not found.
    void SetUp() override {
        MmffAromaticTest::SetUp();
        TypeRule* general = generalTypeRules();
        saved_.assign(general, general + kMmffGeneralRuleSlots);
        for (int i = 0; i < kMmffGeneralRuleSlots; ++i) general[i] = TypeRule{};
        general[0] = *rule("CR", 1, 6);
        general[1].element = kRuleBuiltInEnd;
        general[2] = *rule("NPYL", 39, 7, 6);
        general[3] = *rule("CB", 37, 6);
        // Exactly eight characters long, so that LONGNAMEX in the cases below matches it once the
        // lookup cuts the symbol to eight.
        general[4] = *rule("LONGNAME", 37, 6);
        general[5].element = kRuleTableEnd;
    }
    void TearDown() override {
        if (state_.file) std::fclose(state_.file);
        // Restores the whole table, so tests that run later see the original rules.
        std::copy(saved_.begin(), saved_.end(), generalTypeRules());
        MmffAromaticTest::TearDown();
    }
    // Opens a file holding one AROM section with body and points the state at it.
    void open(const std::string& body) {
        // Some tests open more than one file; the previous handle is closed before the state is
        // overwritten.
        if (state_.file) std::fclose(state_.file);
        state_ = MmffParamFile{};
        const std::string head = "$BEGIN AROM\n";
        const std::string path = dir_ / "params.MMFF94";
        // Another section follows the $END line, so a reader that ran past its own section would
        // meet foreign lines.
        zq::test::writeFile(path, "* aromatic types\n" + head + body + "$END AROM\n$BEGIN PROP\n$END\n");
        state_.file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(state_.file, nullptr);
        // Byte offset of the first line after $BEGIN AROM: 17 for the leading comment line plus 12
        // for the header gives 29. Opening the file in binary mode keeps offsets and bytes in
        // step.
        state_.sectionStart[kMmffSecArom][0] =
            static_cast<int64_t>(std::strlen("* aromatic types\n") + head.size());
        state_.sectionCount[kMmffSecArom] = 1;
        // With a mark of 1 the reader does its work; OncePerLoading shows that a mark of 2 makes
        // it return at once.
        state_.loadedMark = 1;
    }
    static int present() {
        const AromaticTypeDescriptor* d = aromaticTypeDescriptors();
        // The first negative ringSize ends the count. A completely full table has no end mark, and
        // then the number of slots is returned.
        for (int i = 0; i < kMmffDescriptorSlots; ++i)
            if (d[i].ringSize < 0) return i;
        return kMmffDescriptorSlots;
    }

    zq::test::TempDir dir_{"zq_arom"};
    MmffParamFile state_;
    std::vector<TypeRule> saved_;
};

TEST_F(MmffAromReaderTest, Lines) {
    struct Case {
        const char* what;
        std::string body;
        // 0 when the section was read, 6 for a line that cannot be used.
        int rc;
        int rows;            // rows appended
        const char* output;  // "" when silent
    };
    // Lines that start with #, * or $ are passed over, but a blank line is an error. A row has
    // five fields or eight, and a name may have up to eleven characters; twelve are refused.
    const Case kCases[] = {
        {"five fields", "# note\n*star\n$OTHER\nNX  NPYL 7 5 1\n", 0, 1, ""},
        {"eight fields", "NX  CB 6 6 0 1 1 2\nNY NPYL 7 5 1\n", 0, 2, ""},
        {"four fields", "NX  NPYL 7 5\n", 6, 0, "Couldn't parse line in AROM section.\n>> NX  NPYL 7 5\n"},
        {"blank line", "NX  NPYL 7 5 1\n\n", 6, 0, "Couldn't parse line in AROM section.\n>> \n"},
        {"long name", "ABCDEFGHIJKL NPYL 7 5 1\n", 6, 0,
         "Couldn't parse line in AROM section.\n>> ABCDEFGHIJKL NPYL 7 5 1\n"},
        {"eleven-character name", "ABCDEFGHIJK NPYL 7 5 1\n", 0, 1, ""},
        {"unknown symbol", "NX  NONE 7 5 1\n", 6, 0,
         "Couldn't find type \"NONE\" in SYMB section.  Parsing line in AROM section.\n>> NX  NONE 7 5 1\n"},
        {"symbol looked up by eight characters", "NX  LONGNAMEX 6 6 0\n", 0, 1, ""},
        {"symbol before END3", "NX  CR 6 5 1\n", 6, 0,
         "Couldn't find type \"CR\" in SYMB section.  Parsing line in AROM section.\n>> NX  CR 6 5 1\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Removes the rows of the previous case and starts a new loading, without which the reader
        // would not read again.
        resetAromaticDescriptors();
        open(c.body);
        zq::test::MessageCapture capture;
        EXPECT_EQ(readAromSection(state_), c.rc);
        EXPECT_EQ(capture.text(), c.output);
        EXPECT_EQ(present(), 64 + c.rows);
    }
}

TEST_F(MmffAromReaderTest, RowContents) {
    // The first row stops after l5, so its last three columns must read 0; the second row gives
    // them as 1, 1 and 2.
    open("NX  NPYL 7 5 1\nNY* CB 6 6 0 1 1 2\n");
    ASSERT_EQ(readAromSection(state_), 0);
    const AromaticTypeDescriptor* d = aromaticTypeDescriptors();
    EXPECT_STREQ(d[64].name, "NX");
    EXPECT_EQ(nameOf(&d[64].rule), "NPYL");
    EXPECT_EQ(d[64].rule.typeNumber, 39);
    // Not in the file line: the priority is copied with the whole rule from slot 2 of the
    // fixture's table.
    EXPECT_EQ(d[64].rule.priority, 6);
    EXPECT_EQ(d[64].element, 7);
    EXPECT_EQ(d[64].ringSize, 5);
    EXPECT_EQ(d[64].l5, 1);
    EXPECT_EQ(d[64].imCat, 0);
    EXPECT_EQ(d[64].n5Anion, 0);
    EXPECT_EQ(d[64].extra, 0);
    EXPECT_STREQ(d[65].name, "NY*");
    EXPECT_EQ(d[65].imCat, 1);
    EXPECT_EQ(d[65].n5Anion, 1);
    EXPECT_EQ(d[65].extra, 2);
    // The end mark has moved behind the two new rows.
    EXPECT_EQ(d[66].ringSize, -1);
}

// A read that fails part-way keeps none of its rows.
TEST_F(MmffAromReaderTest, FailedReadLeavesTableUnchanged) {
    // Two valid rows come before the broken one, so a reader that appended rows as it went would
    // leave 66 descriptors.
    open("NX  NPYL 7 5 1\nNY  NPYL 7 5 1\nNZ  NPYL 7\n");
    zq::test::MessageCapture capture;
    EXPECT_EQ(readAromSection(state_), 6);
    EXPECT_EQ(present(), 64);
    EXPECT_EQ(aromaticTypeDescriptors()[64].ringSize, -1);
}

TEST_F(MmffAromReaderTest, HundredDescriptors) {
    auto lines = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += "X" + std::to_string(i) + " NPYL 7 5 1\n";
        return body;
    };
    // 64 built-in rows plus 36 make exactly 100, the most that is accepted.
    open(lines(36));
    EXPECT_EQ(readAromSection(state_), 0);
    EXPECT_EQ(present(), 100);
    EXPECT_STREQ(aromaticTypeDescriptors()[99].name, "X35");

    resetAromaticDescriptors();
    // One line more: X36 would be number 101. The read fails, and none of the 36 rows before it is
    // kept.
    open(lines(37));
    zq::test::MessageCapture capture;
    EXPECT_EQ(readAromSection(state_), 6);
    EXPECT_EQ(capture.text(),
              "Too many aromatic type descriptors\n  64 built in, now have 101.\n>> X36 NPYL 7 5 1\n");
    EXPECT_EQ(present(), 64);
}

// One loading appends its rows once, however often the reader runs; a reset starts a new loading.
TEST_F(MmffAromReaderTest, OncePerLoading) {
    open("NX  NPYL 7 5 1\n");
    EXPECT_EQ(readAromSection(state_), 0);
    // The second call reports success but adds nothing, so callers need not know whether the
    // section has been read.
    EXPECT_EQ(readAromSection(state_), 0);
    EXPECT_EQ(present(), 65);
    resetAromaticDescriptors();
    EXPECT_EQ(present(), 64);
    EXPECT_EQ(readAromSection(state_), 0);
    EXPECT_EQ(present(), 65);

    // Job-slot threads reaching the reader together still append the rows once.
    resetAromaticDescriptors();
    std::vector<std::thread> threads;
    // Starting at -1 lets a result that was never written show up as a failure.
    std::vector<int> results(4, -1);
    // Each thread captures its own copy of i and writes a different element, so the results need
    // no lock.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([this, &results, i] { results[i] = readAromSection(state_); });
    // All threads must have finished before results and the table are looked at.
    for (std::thread& th : threads) th.join();
    for (const int rc : results) EXPECT_EQ(rc, 0);
    EXPECT_EQ(present(), 65);

    // Nothing is read once the file is complete or closed.
    resetAromaticDescriptors();
    // After the reset only the mark can hold the reader back, since the file is still open.
    state_.loadedMark = 2;
    EXPECT_EQ(readAromSection(state_), 0);
    EXPECT_EQ(present(), 64);
    state_.loadedMark = 1;
    FILE* f = state_.file;
    // The handle is set aside to look like a closed file and put back at the end, so that TearDown
    // can close it.
    state_.file = nullptr;
    EXPECT_EQ(readAromSection(state_), 0);
    EXPECT_EQ(present(), 64);
    state_.file = f;
}

// A descriptor from the file takes part in the perception like the built-in ones (last fitting wins).
TEST_F(MmffAromReaderTest, FileDescriptorWins) {
    open("C=C  NPYL 6 6 0\n");  // deliberately odd: a six-ring carbon named C=C becomes this rule
    ASSERT_EQ(readAromSection(state_), 0);
    // The copied rule has element 7 but the descriptor's element column (6) decides; crd 3 like CB.
    Molecule m = benzene(rule("C=C", 2, 6), 0.0, 0.0);
    perceiveAromaticRings(m.t);
    // In the plain benzene test the same carbons become CB. The row from the file stands behind
    // the built-in ones at index 64, so it is the last to fit.
    EXPECT_EQ(m.name(0), "NPYL");
    EXPECT_EQ(m.type(0), 39);
}

}  // namespace
