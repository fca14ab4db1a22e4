// Tests of the environment code: symbol and type modes, depth, ring closures and the order of parts.
#include "mechanics/forcefield/env_code.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

using zq::forcefield::AtomBonding;
using zq::forcefield::buildAtomBonding;
using zq::forcefield::compareSmileParts;
using zq::forcefield::kSmileSymbols;
using zq::forcefield::kSmileTypes;
using zq::forcefield::makeSmileCode;
using zq::forcefield::resetTypeTables;
using zq::forcefield::setRuleName;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;
using zq::forcefield::TypeRule;

namespace {

struct MolDeleter {
    void operator()(MmMolecule* m) const { freeMmMolecule(m); }
};
using MolPtr = std::unique_ptr<MmMolecule, MolDeleter>;

struct Bond {
    int a, b, value;  // 1-based
};

// Types of the test: number, name, element, crd, arom.
struct TestType {
    int type;
    const char* name;
    int element, crd, arom;
};
const TestType kTypes[] = {
    {1, "CR", 6, 4, 0}, {2, "C=O", 6, 3, 0}, {3, "CB", 6, 3, 1}, {5, "HC", 1, 1, 0},
    {6, "OR", 8, 2, 0}, {7, "O=C", 8, 1, 0}, {8, "NR", 7, 3, 0},
};

// The type properties live in a global table, so the fixture resets it before filling it and again
// after each test, to keep these types out of other tests.
class EnvCodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetTypeTables();
        for (const TestType& t : kTypes) {
            TypeProperty& p = typePropertyTable()[t.type];
            p.element = t.element;
            p.crd = t.crd;
            p.arom = t.arom;
            TypeRule r{};
            setRuleName(r, t.name);
            r.typeNumber = t.type;
            r.element = t.element;
            rules_[t.type] = r;
        }
    }
    void TearDown() override { resetTypeTables(); }

    // Bonding records of the molecule, each atom carrying the rule of its type (0: no rule).
    std::vector<AtomBonding> typed(const std::vector<int>& types, const std::vector<Bond>& bonds) {
        // Each call replaces mol_ and so frees the previous molecule, while CodesWorkedByHand goes
        // on using the records of its earlier calls. The records must therefore not need the
        // molecule once this returns.
        int status = -1;
        const int n = static_cast<int>(types.size());
        mol_.reset(createMmMolecule(n, 0, "", &status));
        EXPECT_NE(mol_, nullptr);
        for (int a = 1; a <= n; ++a) {
            const double xyz[3] = {1.0 * a, 0.0, 0.0};
            const int t = types[static_cast<size_t>(a - 1)];
            // Type 0 means an atom without a rule. It is still entered as a carbon, so the
            // molecule is complete, but its code symbol is '?'.
            EXPECT_EQ(setMmAtom(mol_.get(), a, t ? rules_[t].element : 6, nullptr, nullptr, xyz, 0), 0);
        }
        for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol_.get(), b.a, b.b, b.value), 0);
        std::vector<AtomBonding> records(types.size());
        buildAtomBonding(n, mol_->atomicNumber.data(), mol_->ic.get(), records.data(), 0, nullptr);
        // No typing pass runs here: the rules are attached by hand once buildAtomBonding has
        // filled the records. The pointers lead into rules_, so the records must not outlive the
        // fixture.
        for (int i = 0; i < n; ++i) {
            const int t = types[static_cast<size_t>(i)];
            records[static_cast<size_t>(i)].rule = t ? &rules_[t] : nullptr;
        }
        return records;
    }

    MolPtr mol_;
    // Indexed by type number, so a type added to kTypes must stay below 16.
    TypeRule rules_[16] = {};
};

TEST_F(EnvCodeTest, CodesWorkedByHand) {
    // Ethanol: C1 C2 O3, hydrogens 4-9 (H on O is 9).
    const auto ethanol =
        typed({1, 1, 6, 5, 5, 5, 5, 5, 5},
              {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}, {3, 9, 1}});
    // Heavy atoms only. Atom 2 is the carbonyl carbon and atom 4 the oxygen; they appear below as
    // roots 1 and 3, since roots count from 0.
    const auto acetoneRecords = typed({1, 2, 1, 7}, {{1, 2, 1}, {2, 3, 1}, {2, 4, 2}});
    // Benzene ring 1-6 with hydrogens 7-12.
    const auto benzene = typed({3, 3, 3, 3, 3, 3, 5, 5, 5, 5, 5, 5}, {{1, 2, 5},
                                                                      {2, 3, 5},
                                                                      {3, 4, 5},
                                                                      {4, 5, 5},
                                                                      {5, 6, 5},
                                                                      {6, 1, 5},
                                                                      {1, 7, 1},
                                                                      {2, 8, 1},
                                                                      {3, 9, 1},
                                                                      {4, 10, 1},
                                                                      {5, 11, 1},
                                                                      {6, 12, 1}});
    // Cyclohexane-like ring without hydrogens and with an untyped atom.
    const auto untyped = typed({1, 0, 1}, {{1, 2, 1}, {2, 3, 1}});
    struct Case {
        const char* what;
        const std::vector<AtomBonding>* records;
        int root, depth, mode;
        const char* expected;
    };
    // Depth 0 sets no limit; depth d writes atoms up to d - 1 bonds from the root. Benzene at
    // depth 3 reaches atoms 2 and 6, then 3 and 5, giving c(cc)cc; atom 4 is three bonds away, so
    // the ring is not closed and no %1 appears. Hydrogens are left out in both modes. In type mode
    // C=O and O=C are names from kTypes, not bonds: C=O(CR,CR,O=C) is the carbonyl carbon followed
    // by its three neighbours.
    const Case kCases[] = {
        {"ethanol from CH3", &ethanol, 0, 0, kSmileSymbols, "CCO"},
        {"ethanol from O", &ethanol, 2, 0, kSmileSymbols, "OCC"},
        {"ethanol from the middle: shorter branch first", &ethanol, 1, 0, kSmileSymbols, "C(C)O"},
        {"ethanol, depth 1", &ethanol, 0, 1, kSmileSymbols, "C"},
        {"ethanol, depth 2", &ethanol, 0, 2, kSmileSymbols, "CC"},
        {"ethanol, type names", &ethanol, 0, 0, kSmileTypes, "CR(CR(OR))"},
        {"acetone carbonyl", &acetoneRecords, 1, 0, kSmileSymbols, "C(C)(C)=O"},
        {"carbonyl oxygen writes =O", &acetoneRecords, 3, 0, kSmileSymbols, "=O=C(C)C"},
        {"acetone, type names", &acetoneRecords, 1, 0, kSmileTypes, "C=O(CR,CR,O=C)"},
        {"benzene", &benzene, 0, 0, kSmileSymbols, "c%1ccccc%1"},
        {"benzene, depth 3", &benzene, 0, 3, kSmileSymbols, "c(cc)cc"},
        {"untyped atom", &untyped, 0, 0, kSmileSymbols, "C?C"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(
            makeSmileCode(c.records->data(), static_cast<int>(c.records->size()), c.root, c.depth, c.mode),
            c.expected)
            << c.what;
    }
    // Nine atoms have indices 0 to 8, so root 9 is just past the end and gives an empty code.
    EXPECT_EQ(makeSmileCode(ethanol.data(), 9, 9, 0, kSmileSymbols), "");
}

TEST_F(EnvCodeTest, RingLabelsAreReused) {
    // Two rings joined through atom 4: 1-2-3 (ring) and 5-6-7 (ring), 3-4-5. From atom 4 the first ring has
    // both ends written before the second opens, so both use label 1. From atom 1 the first label is still
    // open when the second ring closes.
    const auto records =
        typed({1, 1, 1, 1, 1, 1, 1},
              {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {7, 5, 1}});
    // Atoms 3 and 5 start two equal branches, both C%1CC%1, so their order cannot show in the
    // code.
    EXPECT_EQ(makeSmileCode(records.data(), 7, 3, 0, kSmileSymbols), "C(C%1CC%1)C%1CC%1");
    // Read along the chain, atom 1 carries the first %1 and atom 3 the second, atom 4 joins the
    // rings, and the two ends of the other ring carry %2.
    EXPECT_EQ(makeSmileCode(records.data(), 7, 0, 0, kSmileSymbols), "C%1CC%1CC%2CC%2");
}

TEST(CompareSmileParts, Table) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Ring closures come first and e parts follow by number, as e2 before e3; among plain symbols
    // a prefix such as C comes before CC. A bond sign in front takes the first place away: =%1
    // comes after %2. Note that e3{C} precedes CC while e12{} follows C.
    const Case kCases[] = {
        {"%1", "C", -1},      {"C", "%1", 1},    {"%1", "e2{C}", -1}, {"e2{C}", "e3{C}", -1},
        {"e3{C}", "CC", -1},  {"CC", "C", 1},    {"CC", "CO", -1},    {"=%1", "%2", 1},
        {"#e2{}", "e1{}", 1}, {"e12{}", "C", 1}, {"C", "C", 0},
    };
    for (const Case& c : kCases) {
        const int r = compareSmileParts(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
