// Tests of the bonding records, rule matching, the best-rule search and the geometry classifier.
#include "mechanics/forcefield/type_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::forcefield::AtomBonding;
using zq::forcefield::TypeRule;
using zq::forcefield::buildAtomBonding;
using zq::forcefield::chargesAgree;
using zq::forcefield::classifyGeometry;
using zq::forcefield::findBestTypeRule;
using zq::forcefield::isHalogen;
using zq::forcefield::isMetalOrBoron;
using zq::forcefield::isNobleGas;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kRuleTypeDefinition;
using zq::forcefield::matchNeighbourSet;
using zq::forcefield::matchTypeRule;
using zq::forcefield::ruleNameText;
using zq::forcefield::setRuleName;
using zq::forcefield::sybylElement;
using zq::forcefield::sybylGeometryClass;
using zq::molecule::isMetalElement;

namespace {

using zq::test::capturedOutput;

// The molecule comes from createMmMolecule, so it is released through freeMmMolecule rather than
// by delete.
struct MolDeleter {
    void operator()(MmMolecule* m) const { freeMmMolecule(m); }
};
using MolPtr = std::unique_ptr<MmMolecule, MolDeleter>;

// The value is the connection value passed to setMmBond. In the tests below 1, 2 and 3 are single,
// double and triple bonds, 5 is aromatic, 0 links a ligand point and -100 marks a lone pair.
struct Bond {
    int a, b, value;  // 1-based atoms
};

// Builds small molecules from element and bond lists and hands the tests their bonding records.
// Atoms are 1-based in bonds and partner lists, but the records are indexed from 0, so atom 2 is
// b[1].
class TypeRulesTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;

    // Builds the molecule through the exported set-up and returns its bonding records.
    std::vector<AtomBonding> bonding(const std::vector<int>& elements, const std::vector<Bond>& bonds) {
        int status = -1;
        const int n = static_cast<int>(elements.size());
        // A second call within a test frees the molecule of the first, as happens in
        // OverfullClassesWarnAndDrop.
        mol_.reset(createMmMolecule(n, 0, "", &status));
        EXPECT_NE(mol_, nullptr);
        for (int a = 1; a <= n; ++a) {
            // The atoms lie on a line at x = 1, 2, 3 and so on. buildAtomBonding is given elements
            // and connections but no coordinates, so the spacing does not matter to the tests.
            const double xyz[3] = {1.0 * a, 0.0, 0.0};
            EXPECT_EQ(setMmAtom(mol_.get(), a, elements[a - 1], nullptr, nullptr, xyz, 0), 0);
        }
        for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol_.get(), b.a, b.b, b.value), 0);
        std::vector<AtomBonding> records(elements.size());
        buildAtomBonding(n, mol_->atomicNumber.data(), mol_->ic.get(), records.data(), 0, nullptr);
        return records;
    }

    MolPtr mol_;
};

// Builds a rule by hand. The first entry of a list is the class count and the rest are neighbour
// codes, so {4, 6, 1, 1, 1} means four partners with the codes 6, 1, 1, 1. A bare {4} leaves the
// codes at 0, which accept any partner, and an empty list leaves the class count at 0.
TypeRule rule(const char* name, int type, int element, int total, std::vector<int> sigma = {},
              std::vector<int> dbl = {}, std::vector<int> arom = {}) {
    TypeRule r{};
    setRuleName(r, name);
    r.typeNumber = type;
    r.element = element;
    r.totalBonds = total;
    if (!sigma.empty()) {
        r.sigmaCount = sigma[0];
        for (size_t k = 1; k < sigma.size(); ++k) r.sigmaElements[k - 1] = sigma[k];
    }
    if (!dbl.empty()) {
        r.doubleCount = dbl[0];
        for (size_t k = 1; k < dbl.size(); ++k) r.doubleElements[k - 1] = dbl[k];
    }
    if (!arom.empty()) {
        r.aromaticCount = arom[0];
        for (size_t k = 1; k < arom.size(); ++k) r.aromaticElements[k - 1] = arom[k];
    }
    return r;
}

// totalBonds counts bonds and not bond orders: one double and two single bonds at the first carbon
// give 3, and an aromatic bond counts once.
TEST_F(TypeRulesTest, BondingRecordsFollowTheConnectionValues) {
    // Formaldehyde-like C(=O)(H)(N) plus a triple-bonded pair and an aromatic pair.
    const auto b = bonding({6, 8, 1, 7, 6, 7, 6, 6}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {5, 6, 3}, {7, 8, 5}});
    EXPECT_EQ(b[0].element, 6);
    EXPECT_EQ(b[0].totalBonds, 3);
    EXPECT_EQ(b[0].sigmaCount, 2);
    EXPECT_EQ(b[0].doubleCount, 1);
    EXPECT_EQ(b[0].doublePartners[0], 2);  // 1-based
    EXPECT_EQ(b[4].tripleCount, 1);
    EXPECT_EQ(b[4].triplePartners[0], 6);
    EXPECT_EQ(b[6].aromaticCount, 1);
    EXPECT_EQ(b[6].totalBonds, 1);
    EXPECT_EQ(b[0].rule, nullptr);
}

// A record keeps at most four double and two triple partners. Because the overflow is counted
// differently, totalBonds can exceed the sum of the class counts: 5 against 4 for the doubles, but
// 2 against 2 for the triples.
TEST_F(TypeRulesTest, OverfullClassesWarnAndDrop) {
    // A carbon with five double bonds: four kept, the fifth still counted in totalBonds.
    const auto b = bonding({6, 8, 8, 8, 8, 8}, {{1, 2, 2}, {1, 3, 2}, {1, 4, 2}, {1, 5, 2}, {1, 6, 2}});
    EXPECT_EQ(b[0].doubleCount, 4);
    EXPECT_EQ(b[0].totalBonds, 5);
    EXPECT_NE(capturedOutput().find("has too many double bonds"), std::string::npos);
    // Three triple bonds: the third is neither stored nor counted.
    const auto t = bonding({6, 7, 7, 7}, {{1, 2, 3}, {1, 3, 3}, {1, 4, 3}});
    EXPECT_EQ(t[0].tripleCount, 2);
    EXPECT_EQ(t[0].totalBonds, 2);
}

// A connection of value 0 counts as a ligand at both ends, stores its partner in the quad slots
// and stays out of the iron's totalBonds. Atom 2 has three such links, to atoms 1, 3 and 4. The
// -100 connection raises the lone pair count of both the oxygen and the element-0 atom.
TEST_F(TypeRulesTest, LigandLinksAndLonePairs) {
    // Atom 2 is a ligand point (element 0) linked to the iron and carbon members by value 0.
    const auto b = bonding({26, 0, 6, 6, 8, 0}, {{1, 2, 0}, {2, 3, 0}, {2, 4, 0}, {5, 6, -100}});
    EXPECT_EQ(b[0].ligandCount, 1);
    EXPECT_EQ(b[0].quadPartners[0], 2);
    EXPECT_EQ(b[0].totalBonds, 0);
    EXPECT_EQ(b[1].ligandCount, 3);
    EXPECT_EQ(b[4].lonePairCount, 1);
    EXPECT_EQ(b[4].lonePairPartners[0], 6);
    EXPECT_EQ(b[5].lonePairCount, 1);
}

// Matches rules against one ethanol molecule. A positive total or class count asks for an exact
// number, a negative one for at least that many. With a negative total, a class count of 0 is not
// enforced: the bare -2 rule fits the oxygen although that atom has two sigma bonds.
TEST_F(TypeRulesTest, RuleMatchingTable) {
    // Ethanol: C1 (3 H), C2 (2 H), O, H on O.  Atoms: 1 C, 2 C, 3 O, 4 H(O), 5-7 H(C1), 8-9 H(C2).
    const auto b =
        bonding({6, 6, 8, 1, 1, 1, 1, 1, 1},
                {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {2, 8, 1}, {2, 9, 1}});
    const int n = static_cast<int>(b.size());
    struct Case {
        const char* what;
        TypeRule r;
        int atom;  // 0-based
        int expected;
    };
    // The carbon at index 1 has the partners C, O, H and H. In {4, 8, 0, 7, 7} the code 8 takes
    // the oxygen and 0 accepts the rest, so the two 7 codes do no harm. The oxygen has the
    // partners C and H, and two -999 codes fail there because the hydrogen cannot fill the second.
    const Case kCases[] = {
        {"exact carbon, any partners", rule("CR", 1, 6, 4, {4}), 0, 1},
        {"exact count differs", rule("CR", 1, 6, 3, {3}), 0, 0},
        {"element differs", rule("NR", 8, 7, 4, {4}), 0, 0},
        {"sigma codes C then three H", rule("CR", 1, 6, 4, {4, 6, 1, 1, 1}), 0, 1},
        {"sigma code 0 in the middle accepts the rest", rule("CR", 1, 6, 4, {4, 8, 0, 7, 7}), 1, 1},
        {"code -999 takes any non-hydrogen", rule("OR", 6, 8, 2, {2, -999, -999}), 2, 0},
        {"code -1004 carbon or hydrogen", rule("OR", 6, 8, 2, {2, -1004, -1004}), 2, 1},
        {"at least two bonds, no counts", rule("OR", 6, 8, -2), 2, 1},
        {"at least three bonds fails", rule("OR", 6, 8, -3), 2, 0},
        {"at least two, sigma at least one oxygen neighbour", rule("CX", 1, 6, -2, {-1, 8}), 1, 1},
        {"at least two, a double count of 0 fails no class", rule("CX", 1, 6, -2, {-1, 8}, {0}), 1, 1},
        {"wildcard element", rule("XX", 1, 0, 1, {1, 8}), 3, 1},
        {"-1002 first untaken must be an MMFF element", rule("HX", 5, 1, 1, {1, -1002}), 4, 1},
        {"metal code fails on carbon", rule("HX", 5, 1, 1, {1, -1000}), 4, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(matchTypeRule(b.data(), n, b[c.atom], c.r), c.expected) << c.what;
    }
}

// Codes are worked off in order, and a partner once taken is not given back. With {-999, 6} the
// first code takes the carbon, and the remaining nitrogen does not fit 6; {6, -999} succeeds. A
// rule therefore has to list specific codes before general ones.
TEST_F(TypeRulesTest, NeighbourCodesAreGreedyWithoutBacktracking) {
    // Atom 1 has sigma partners C (atom 2) then N (atom 3).
    const auto b = bonding({6, 6, 7}, {{1, 2, 1}, {1, 3, 1}});
    const int n = static_cast<int>(b.size());
    // The firstAny result depends on the carbon being the first partner, so that order is asserted
    // before the matching is tested.
    ASSERT_EQ(b[0].sigmaPartners[0], 2);
    const int32_t firstCarbon[] = {6, -999};
    const int32_t firstAny[] = {-999, 6};
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, 2, firstCarbon), 1);
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, 2, firstAny), 0);
    // -1002 with every partner taken is satisfied.
    const int32_t allTaken[] = {6, 7, -1002};
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, -3, allTaken), 0);  // needs 3 partners
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, 2, allTaken), 1);
    const int32_t takenThenMmff[] = {-1002, -1002};
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, 2, takenThenMmff), 1);
    // A pattern count of 0 matches only an empty class.
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 0, b[0].sigmaPartners, 0, allTaken), 1);
    EXPECT_EQ(matchNeighbourSet(b.data(), n, 2, b[0].sigmaPartners, 0, allTaken), 0);
}

// A small negative code such as -3 is compared with the type number of the rule attached to the
// partner's record. The partner has to be typed before a rule with such a code can match.
TEST_F(TypeRulesTest, TypedNeighboursAndNegativeElements) {
    auto b = bonding({6, 8}, {{1, 2, 2}});
    const int n = static_cast<int>(b.size());
    const TypeRule carbonyl = rule("C=O", 3, 6, 1, {}, {1, 8});
    // The record holds a pointer, so carbonyl has to stay alive while b is matched. Its type 3 is
    // what the code -3 below finds.
    b[0].rule = &carbonyl;
    // Oxygen whose double partner carries type 3.
    const TypeRule oxygen = rule("O=C", 7, 8, 1, {}, {1, -3});
    EXPECT_EQ(matchTypeRule(b.data(), n, b[1], oxygen), 1);
    const TypeRule wrong = rule("O=C", 7, 8, 1, {}, {1, -4});
    EXPECT_EQ(matchTypeRule(b.data(), n, b[1], wrong), 0);
    // A negative element asks only for the atom's own current type.
    EXPECT_EQ(matchTypeRule(b.data(), n, b[0], rule("RT", 9, -3, 99)), 1);
    EXPECT_EQ(matchTypeRule(b.data(), n, b[1], rule("RT", 9, -3, 99)), 0);
    // The ligand token matches no neighbour.
    EXPECT_EQ(matchTypeRule(b.data(), n, b[1], rule("OL", 7, 8, 1, {}, {1, -1001})), 0);
}

// Both first and second fit the methane carbon at priority 0, so their order in the table decides.
// The scan keeps a current best: a fitting rule of equal priority replaces it, one of lower
// priority does not, and a fitting rule with type 0 clears it.
TEST_F(TypeRulesTest, BestRuleSearch) {
    const auto b = bonding({6, 1, 1, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
    const int n = static_cast<int>(b.size());
    // The end and stop records carry their marker in the element field, so the scan recognises
    // them there and not by type number.
    const TypeRule end = rule("", 0, kRuleTableEnd, 0);
    const TypeRule stop = rule("", 0, kRuleTypeDefinition, 0);
    const TypeRule first = rule("CR", 1, 6, 4, {4});
    const TypeRule second = rule("CH4", 2, 6, 4, {4, 1, 1, 1, 1});
    TypeRule low = rule("LOW", 3, 6, -1);
    low.priority = -1;
    const TypeRule cancel = rule("NO", 0, 6, -1);
    struct Case {
        const char* what;
        std::vector<TypeRule> table;
        int start;
        int expected;  // type, 0 none
    };
    // In {first, cancel, second} the best goes from type 1 to none and then to type 2. With cancel
    // as the last rule nothing can set it again, and the result is 0.
    const Case kCases[] = {
        {"equal priority: the later wins", {first, second, end}, 0, 2},
        {"lower priority does not replace", {first, low, end}, 0, 1},
        {"a later cancelling rule clears", {first, second, cancel, end}, 0, 0},
        {"a match after the cancel sets again", {first, cancel, second, end}, 0, 2},
        {"a type definition stops the scan", {first, stop, second, end}, 0, 1},
        {"start index skips rules", {first, second, end}, 1, 2},
        {"start at 600 gives none", {first, end}, 600, 0},
    };
    for (const Case& c : kCases) {
        const TypeRule* r =
            findBestTypeRule(b.data(), n, c.table.data(), static_cast<int>(c.table.size()), c.start, 0);
        // A null result is shown as 0, and a returned rule of type 0 would look the same here.
        EXPECT_EQ(r ? r->typeNumber : 0, c.expected) << c.what;
    }
}

TEST(TypeRuleNames, EightCharacterNamesHaveNoTerminator) {
    TypeRule r{};
    setRuleName(r, "ABCDEFGHIJ");
    // The length is passed because the field has no terminator; reading it as a C string would run
    // past the eight characters.
    EXPECT_EQ(std::string(r.name, kRuleNameWidth), "ABCDEFGH");
    char text[kRuleNameWidth + 1];
    ruleNameText(r, text);
    EXPECT_STREQ(text, "ABCDEFGH");
    // Written over the eight-character name, so this also checks that no letters of it remain
    // behind CT.
    setRuleName(r, "CT");
    ruleNameText(r, text);
    EXPECT_STREQ(text, "CT");
}

// The classes overlap at some elements: 118 is both metal and noble gas, and boron (5) counts in
// isMetalOrBoron without being a metal. Between neighbours the class can change, with 84 a metal,
// 85 a halogen and 86 a noble gas. Element 0 belongs to none of them.
TEST(ElementClasses, Table) {
    struct Case {
        int z, metal, noble, halogen, metalOrBoron;
    };
    const Case kCases[] = {{32, 1, 0, 0, 1}, {51, 1, 0, 0, 1},  {84, 1, 0, 0, 1}, {5, 0, 0, 0, 1},
                           {14, 0, 0, 0, 0}, {33, 0, 0, 0, 0},  {52, 0, 0, 0, 0}, {85, 0, 0, 1, 0},
                           {86, 0, 1, 0, 0}, {118, 1, 1, 0, 1}, {9, 0, 0, 1, 0},  {0, 0, 0, 0, 0}};
    for (const Case& c : kCases) {
        EXPECT_EQ(isMetalElement(c.z), c.metal) << c.z;
        EXPECT_EQ(isNobleGas(c.z), c.noble) << c.z;
        EXPECT_EQ(isHalogen(c.z), c.halogen) << c.z;
        EXPECT_EQ(isMetalOrBoron(c.z), c.metalOrBoron) << c.z;
    }
    // A difference of 0.0005 still agrees, while one of 0.001 does not.
    EXPECT_EQ(chargesAgree(1.0005, 1.0), 1);
    EXPECT_EQ(chargesAgree(1.001, 1.0), 0);
}

// Bond vectors are passed as a flat array, three numbers each, and the result is a class number: 2
// for linear, 3 for trigonal planar, 4 for bent, pyramidal or tetrahedral, 6 for square planar or
// octahedral. No vector gives 0, a single one gives 1, and ten give 50.
TEST(ClassifyGeometry, Table) {
    // With components of this size the four tetrahedral vectors have unit length, and the cosine
    // between two of them is s*s*(1 - 1 - 1) = -1/3, an angle of about 109.5 degrees.
    const double s = 0.5773502691896258;  // 1/sqrt(3)
    struct Case {
        const char* what;
        std::vector<double> v;
        int extra;
        int expected;
    };
    // The vectors need not have unit length. The pyramidal row lifts the planar one by 0.3, which
    // brings the angles from 120 down to about 112 degrees and changes the class from 3 to 4. An
    // extra of 4 moves the tetrahedral set from class 4 to 6.
    const Case kCases[] = {
        {"none", {}, 0, 0},
        {"one", {1, 0, 0}, 0, 1},
        {"linear", {1, 0, 0, -1, 0, 0}, 0, 2},
        {"bent", {1, 0, 0, -0.3, 1, 0}, 0, 4},
        {"trigonal planar", {1, 0, 0, -0.5, 0.8660254, 0, -0.5, -0.8660254, 0}, 0, 3},
        {"pyramidal", {1, 0, 0.3, -0.5, 0.8660254, 0.3, -0.5, -0.8660254, 0.3}, 0, 4},
        {"tetrahedral", {s, s, s, s, -s, -s, -s, s, -s, -s, -s, s}, 0, 4},
        {"tetrahedral with extra 4", {s, s, s, s, -s, -s, -s, s, -s, -s, -s, s}, 4, 6},
        // Four bonds at right angles in a plane: the perpendicular pairs count as 0 degrees.
        {"square planar", {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0}, 0, 6},
        {"octahedral", {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1}, 0, 6},
        {"ten vectors", std::vector<double>(30, 1.0), 0, 50},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(classifyGeometry(static_cast<int>(c.v.size() / 3), c.v.data(), c.extra), c.expected)
            << c.what;
    }
}

TEST(SybylMaps, Table) {
    struct Case {
        int index, geometry, element;
    };
    // A negative index stands for an element directly: -7 gives element 7 and -60 gives 60.
    // Positive indices are types, so 1 and 3 are both carbon but have geometry classes 4 and 3,
    // while 20 gives 0 for both values.
    const Case kCases[] = {{1, 4, 6},  {3, 3, 6},  {13, 1, 1}, {20, 0, 0},
                           {31, 4, 7}, {32, 0, 6}, {-7, 7, 7}, {-60, 0, 60}};
    for (const Case& c : kCases) {
        EXPECT_EQ(sybylGeometryClass(c.index), c.geometry) << c.index;
        EXPECT_EQ(sybylElement(c.index), c.element) << c.index;
    }
}

}  // namespace
