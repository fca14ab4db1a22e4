// SYBYL atom typing: the element blocks, the trigonal-nitrogen refinement, the generic pass and x-types.
#include "mechanics/forcefield/sybyl_typing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/sybyl_test_molecules.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"

using zq::molecule::setMmPrintLevel;

using zq::forcefield::TypeRule;
using zq::forcefield::resetTypeTables;
using zq::forcefield::xTypeRuleCount;
using zq::forcefield::xTypeRules;
using zq::molecule::typeLabelOf;

namespace {

struct Typed {
    int status = 0;
    std::vector<int> types;
    std::vector<std::string> labels;  // the full eight characters, terminators dropped
};

// Types the molecule with its own input types (hints) as the starting types.
Typed typeMolecule(const zq::test::SuiteMolecule& m) {
    Typed out;
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(m, "SYBYL", status);
    EXPECT_TRUE(mol && status == 0) << m.name;
    if (!mol) return out;
    const int n = mol->nAtoms;
    MmForceField ff;
    ff.molecule = mol.get();
    ff.nAtoms = n;
    ff.element = mol->atomicNumber.data();
    ff.icTable = mol->ic.get();
    ff.atomLabel = mol->atomLabels.data();
    ff.labelStride = mol->labelWidth;
    setMmPrintLevel(ff.molFlags, 3);
    ff.atomType.assign(mol->atomHints.begin(), mol->atomHints.begin() + n);
    ff.typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    out.status = zq::forcefield::typeSybylAtoms(n, ff.element, ff.icTable, mol->flags, ff.atomType.data(),
                                                ff.typeLabel.data(), &ff, m.xyz.data());
    out.types.assign(ff.atomType.begin(), ff.atomType.end());
    for (int i = 0; i < n; ++i) out.labels.push_back(typeLabelOf(ff, i));
    return out;
}

// A molecule from elements, 1-based bonds of value 1 and coordinates on a line 1.5 Å apart.
zq::test::SuiteMolecule chain(const std::string& name, std::vector<int> elements,
                              std::vector<std::pair<int, int>> bonds) {
    zq::test::SuiteMolecule m;
    m.name = name;
    m.element = std::move(elements);
    for (size_t i = 0; i < m.element.size(); ++i)
        m.xyz.insert(m.xyz.end(), {1.5 * i, 0.3 * (i % 2), 0.2 * (i % 3)});
    for (auto [a, b] : bonds) {
        m.bondA.push_back(a);
        m.bondB.push_back(b);
        m.bondOrder.push_back(1);
    }
    return m;
}

class SybylTypingTest : public ShippedMmffTest {};

// Types of the test molecules, heavy atoms first as in the data file; hydrogens are all H.
TEST_F(SybylTypingTest, TypesOfSmallMolecules) {
    const auto molecules = zq::test::readSybylTestMolecules();
    using zq::forcefield::SybylType;
    struct Case {
        const char* name;
        std::vector<int> heavy;
    } cases[] = {
        {"aniline", {3, 3, 3, 3, 3, 3, 19}},
        {"triethylamine", {1, 1, 5, 1, 1, 1, 1}},
        {"acetamide", {1, 2, 9, 19}},  // the amide nitrogen: its C.2 partner has a double bond
        {"acetonitrile", {1, 4, 7}},
        {"acetone", {1, 2, 9, 1}},
        {"dmso", {1, 29, 9, 1}},
        {"ethanol", {1, 1, 8}},
        {"methylphosphine", {1, 12}},
        {"pyridine", {3, 3, 3, 11, 3, 3}},
    };
    for (const Case& c : cases) {
        const Typed t = typeMolecule(molecules.at(c.name));
        EXPECT_EQ(t.status, 0) << c.name;
        for (size_t i = 0; i < t.types.size(); ++i) {
            const int want = i < c.heavy.size() ? c.heavy[i] : 13;
            EXPECT_EQ(t.types[i], want) << c.name << " atom " << i + 1 << " " << t.labels[i];
        }
    }
    const Typed aniline = typeMolecule(molecules.at("aniline"));
    EXPECT_EQ(aniline.labels[0], "C.ar");
    EXPECT_EQ(aniline.labels[6], "N.pl3");
    EXPECT_EQ(aniline.labels[7], "H   ");
    EXPECT_EQ(typeMolecule(molecules.at("triethylamine")).labels[2], "N.3 ");
}

// Methane's labels are padded to four characters; atoms no rule fits get x-types (above 100, label
// "%s.%d_") and count in the result only when no type could be made; an atom without element gets -7.
TEST_F(SybylTypingTest, GenericPassAndXTypes) {
    const Typed methane = typeMolecule(chain("methane", {6, 1, 1, 1, 1}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}));
    EXPECT_EQ(methane.status, 0);
    EXPECT_EQ(methane.types, (std::vector<int>{1, 13, 13, 13, 13}));
    EXPECT_EQ(methane.labels[0], "C.3 ");
    EXPECT_EQ(methane.labels[1], "H   ");

    // Phosphorus with four single bonds fits no rule (P.3 wants three).
    const Typed p4 = typeMolecule(chain("p4", {15, 1, 1, 1, 1}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}));
    EXPECT_EQ(p4.status, 0);
    EXPECT_GT(p4.types[0], 100);
    EXPECT_EQ(p4.labels[0].substr(0, 2), "P.");
    EXPECT_EQ(p4.labels[0].back(), '_');
    EXPECT_EQ(p4.types[1], 13);

    // A dummy (element 0) bonded to water's oxygen: an x-type fits it, so it ends as -7.
    const Typed dummy = typeMolecule(chain("dummy", {8, 1, 1, 0}, {{1, 2}, {1, 3}, {1, 4}}));
    EXPECT_EQ(dummy.types[3], zq::forcefield::kSybylLigandType);
    EXPECT_GT(dummy.types[0], 100);  // an oxygen with three bonds has no rule either
}

// Two stored x-types that both fit an atom: the x-type pass takes the first of the highest priority (the
// other typings' shared look-up would take the last); a later rule of higher priority wins.
TEST_F(SybylTypingTest, FirstFittingXTypeOfTheHighestPriority) {
    resetTypeTables();
    const auto p4 = chain("p4", {15, 1, 1, 1, 1}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}});
    const Typed made = typeMolecule(p4);
    ASSERT_EQ(*xTypeRuleCount(), 1);
    const int first = made.types[0];
    ASSERT_GT(first, 100);
    // A copy of the rule under another type number, stored behind it.
    TypeRule* rules = xTypeRules();
    rules[2] = rules[1];  // the end record moves up
    rules[1] = rules[0];
    rules[1].typeNumber = first + 1;
    *xTypeRuleCount() = 2;
    for (const auto& [secondPriority, want] : {std::pair<int, int>{rules[0].priority, first},
                                               {rules[0].priority + 1, first + 1}}) {
        rules[1].priority = secondPriority;
        const Typed again = typeMolecule(p4);
        EXPECT_EQ(again.types[0], want) << "priority " << secondPriority;
        EXPECT_EQ(*xTypeRuleCount(), 2);  // no new x-type was made
    }
    resetTypeTables();
}

// The rule dump numbers every rule, marks the type definitions with dots and breaks at the section ends.
TEST_F(SybylTypingTest, RuleDump) {
    capturing() = true;
    capturedText().clear();
    zq::forcefield::dumpSybylRules();
    capturing() = false;
    const std::string& text = capturedText();
    EXPECT_EQ(text.rfind("\n Rules used in typing Sybyl atoms:\nGeneric:\n  1) ", 0), 0u) << text;
    EXPECT_NE(text.find(" 36) "), std::string::npos) << text;
    EXPECT_EQ(text.find(" 37) "), std::string::npos) << text;
    EXPECT_NE(text.find(".\n"), std::string::npos) << text;
}

}  // namespace
