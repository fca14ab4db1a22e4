// Tests of the type counter, x-type creation and refusal, and x-types made by two threads at once.
#include "mechanics/forcefield/type_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::forcefield::AtomBonding;
using zq::forcefield::buildAtomBonding;
using zq::forcefield::createXType;
using zq::forcefield::dumpXTypes;
using zq::forcefield::findOrCreateXType;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kXTypeCapacity;
using zq::forcefield::kXTypeOk;
using zq::forcefield::kXTypeRefused;
using zq::forcefield::raiseXTypeCounter;
using zq::forcefield::resetTypeTables;
using zq::forcefield::ruleNameText;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;
using zq::forcefield::TypeRule;
using zq::forcefield::xTypeCounter;
using zq::forcefield::xTypeRuleCount;
using zq::forcefield::xTypeRules;

namespace {

using zq::test::capturedOutput;

// These tests build small molecules through the exported set-up calls and check the x-types that
// the type tables create for their atoms. build turns atom and bond lists into a molecule, its
// bonding records and a flat coordinate array, which the tests pass on to createXType or
// findOrCreateXType. The rule table, property table and type counter are shared by the whole
// process, so the fixture resets them around each test. createXType adds a rule on each successful
// call, while findOrCreateXType first looks for one that fits.
struct MolDeleterTypeTables {
    void operator()(MmMolecule* m) const { freeMmMolecule(m); }
};
using MolPtrTypeTables = std::unique_ptr<MmMolecule, MolDeleterTypeTables>;

struct Atom {
    int element;
    double x, y, z;
};
struct BondTypeTables {
    int a, b, value;  // 1-based
};

// A typed molecule: the record built through the exported set-up, its bonding records and coordinates.
struct Built {
    MolPtrTypeTables mol;
    // Type creation stores the chosen rule in the atom's record, so the records carry state from
    // one call to the next.
    std::vector<AtomBonding> records;
    std::vector<double> coords;
    int n = 0;
};

// The order matters: bonds refer to atoms that must already be set, and the bonding records are
// read from the finished connection table. Set-up calls count atoms from 1, whereas the records
// and the atom argument of createXType count from 0.
Built build(const std::vector<Atom>& atoms, const std::vector<BondTypeTables>& bonds) {
    Built b;
    int status = -1;
    b.n = static_cast<int>(atoms.size());
    b.mol.reset(createMmMolecule(b.n, 0, "", &status));
    EXPECT_NE(b.mol, nullptr);
    for (int a = 1; a <= b.n; ++a) {
        const Atom& at = atoms[static_cast<size_t>(a - 1)];
        const double xyz[3] = {at.x, at.y, at.z};
        EXPECT_EQ(setMmAtom(b.mol.get(), a, at.element, nullptr, nullptr, xyz, 0), 0);
        b.coords.insert(b.coords.end(), {at.x, at.y, at.z});
    }
    for (const BondTypeTables& bd : bonds) EXPECT_EQ(setMmBond(b.mol.get(), bd.a, bd.b, bd.value), 0);
    // buildAtomBonding writes n records in place, so the vector needs its full size first.
    b.records.resize(atoms.size());
    buildAtomBonding(b.n, b.mol->atomicNumber.data(), b.mol->ic.get(), b.records.data(), 0, nullptr);
    return b;
}

// Methane with a tetrahedral carbon.
Built methane() {
    // The hydrogens sit on alternate corners of a cube, each at 0.63 × √3 = 1.09 Å. The cosine
    // between two of these bonds is -s² / 3s² = -1/3, so all six angles are 109.47 degrees and the
    // classifier finds neither a linear nor a right angle.
    const double s = 0.63;
    return build({{6, 0, 0, 0}, {1, s, s, s}, {1, s, -s, -s}, {1, -s, s, -s}, {1, -s, -s, s}},
                 {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
}

class TypeTablesTest : public ::testing::Test {
  protected:
    // The counter and tables outlive a single test. Without this reset the expected numbers, which
    // start at 101, would depend on the tests run before.
    void SetUp() override { resetTypeTables(); }
    void TearDown() override { resetTypeTables(); }
    zq::test::MessageCapture messages_;
};

std::string nameOf(const TypeRule& r) {
    // A name of full width has no terminator in the rule, hence the extra character here.
    char text[kRuleNameWidth + 1];
    ruleNameText(r, text);
    return text;
}

TEST_F(TypeTablesTest, CounterStartsAboveTheHighestType) {
    struct Case {
        int raisedTo;
        int expected;
    };
    // With the counter raised only to 0 the first type is 101, but a raise to 99 gives 100. The
    // start of 100 therefore applies when nothing higher than 0 was set and is no lower bound.
    const Case kCases[] = {{0, 101}, {99, 100}, {250, 251}};
    for (const Case& c : kCases) {
        // Raising never lowers the counter, so without a reset the case for 99 would continue from
        // the 101 of the case before it.
        resetTypeTables();
        raiseXTypeCounter(c.raisedTo);
        raiseXTypeCounter(c.raisedTo - 5);  // never lowers
        Built m = methane();
        const TypeRule* rule = nullptr;
        int type = -1;
        ASSERT_EQ(createXType(m.records.data(), m.n, 0, m.coords.data(), &rule, &type, xTypeRules(),
                              xTypeRuleCount(), kXTypeCapacity, 0),
                  kXTypeOk);
        EXPECT_EQ(type, c.expected);
        EXPECT_EQ(xTypeCounter(), c.expected);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->typeNumber, c.expected);
        EXPECT_EQ(*xTypeRuleCount(), 1);
        // The entry after the last rule must carry the end mark, because scans of the table stop
        // there.
        EXPECT_EQ(xTypeRules()[1].element, kRuleTableEnd);
    }
}

TEST_F(TypeTablesTest, RuleAndPropertiesOfNewTypes) {
    // Benzene-like carbon: two aromatic bonds and one single bond to H, trigonal planar.
    const double c30 = 0.8660254;
    Built aromatic = build({{6, 0, 0, 0}, {6, 1.4, 0, 0}, {6, -0.7, 1.4 * c30, 0}, {1, -0.55, -0.95, 0}},
                           {{1, 2, 5}, {1, 3, 5}, {1, 4, 1}});
    Built ketone = build({{6, 0, 0, 0}, {8, 1.2, 0, 0}, {6, -0.75, 1.3, 0}, {6, -0.75, -1.3, 0}},
                         {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}});
    Built m = methane();
    struct Case {
        const char* what;
        Built* mol;
        // The atom index counts from 0. A hint of 0 leaves the class to the geometry, and a
        // negative hint names the class directly, so -2 makes even the methane carbon linear.
        int atom, hint;
        const char* name;
        int crd, val, mltb, arom, sbmb, lin, xClass;
        // Holds single-bond partners only: the carbonyl carbon lists its two carbons but not the
        // doubly bonded oxygen, and the aromatic carbon lists just its hydrogen.
        std::vector<int> sigma;
    };
    const Case kCases[] = {
        {"methane carbon, classified", &m, 0, 0, "C.4_", 4, 4, 0, 0, 0, 0, 4, {1, 1, 1, 1}},
        {"hint -4 names the class", &m, 0, -4, "C.4_", 4, 4, 0, 0, 0, 0, 4, {1, 1, 1, 1}},
        {"hint -50", &m, 0, -50, "C.D0", 4, 4, 0, 0, 0, 0, 50, {1, 1, 1, 1}},
        {"hint -2 is linear", &m, 0, -2, "C.2_", 4, 4, 0, 0, 0, 1, 2, {1, 1, 1, 1}},
        {"aromatic carbon", &aromatic, 0, 0, "C.3_", 3, 2, 2, 1, 1, 0, 3, {1}},
        {"carbonyl carbon", &ketone, 0, 0, "C.3_", 3, 4, 2, 0, 1, 0, 3, {6, 6}},
        {"terminal hydrogen", &m, 1, 0, "H.1_", 1, 1, 0, 0, 0, 0, 1, {6}},
    };
    // The tables are not reset between cases, so each case adds a type and the first one gets 101,
    // the entry examined after the loop.
    for (const Case& c : kCases) {
        const TypeRule* rule = nullptr;
        int type = 0;
        ASSERT_EQ(createXType(c.mol->records.data(), c.mol->n, c.atom, c.mol->coords.data(), &rule, &type,
                              xTypeRules(), xTypeRuleCount(), kXTypeCapacity, c.hint),
                  kXTypeOk)
            << c.what;
        ASSERT_NE(rule, nullptr);
        // The new rule must also be attached to the atom's record, as rules that ask for a
        // partner's type read it from there.
        EXPECT_EQ(c.mol->records[c.atom].rule, rule) << c.what;
        EXPECT_EQ(nameOf(*rule), c.name) << c.what;
        EXPECT_EQ(rule->element, c.mol->records[c.atom].element) << c.what;
        for (size_t k = 0; k < c.sigma.size(); ++k) EXPECT_EQ(rule->sigmaElements[k], c.sigma[k]) << c.what;
        // The property table is indexed by the type number itself, not by the position of the
        // rule.
        const TypeProperty& p = typePropertyTable()[type];
        EXPECT_EQ(p.defLevel2, type);
        EXPECT_EQ(p.defLevel4, type);
        EXPECT_EQ(p.defLevel5, 0);
        EXPECT_EQ(p.crd, c.crd) << c.what;
        EXPECT_EQ(p.val, c.val) << c.what;
        EXPECT_EQ(p.mltb, c.mltb) << c.what;
        EXPECT_EQ(p.arom, c.arom) << c.what;
        EXPECT_EQ(p.sbmb, c.sbmb) << c.what;
        EXPECT_EQ(p.lin, c.lin) << c.what;
        EXPECT_EQ(p.xClass, c.xClass) << c.what;
        EXPECT_EQ(p.vdwDA, '-');
    }
    // Van der Waals defaults of carbon: R* = 2 × 1.7 Å.
    const TypeProperty& p = typePropertyTable()[101];
    EXPECT_DOUBLE_EQ(p.vdwA, 3.4);
    EXPECT_DOUBLE_EQ(p.vdwN, 2.5);
    // With R* = 3.4 the expression comes to √1.2944, about 1.138. Its factor 0.12 is also the eps
    // expected for a carbon pair in the XffRules tests.
    EXPECT_NEAR(p.vdwG, std::sqrt(0.12 * std::pow(3.4, 6) * 2.0 * std::sqrt(0.4) / 181.16), 1e-9);
}

TEST_F(TypeTablesTest, EightCharacterNameIsKeptWhole) {
    // Element 112 has a numeric symbol, so class 123 makes "112.123_", eight characters without terminator.
    Built m = build({{112, 0, 0, 0}, {1, 1.5, 0, 0}}, {{1, 2, 1}});
    const TypeRule* rule = nullptr;
    int type = 0;
    // The hint -123 sets the class; a single neighbour would otherwise be classified as terminal.
    ASSERT_EQ(findOrCreateXType(m.records.data(), m.n, 0, m.coords.data(), &rule, &type, -123), kXTypeOk);
    ASSERT_NE(rule, nullptr);
    // Reading exactly kRuleNameWidth characters checks the raw field, which has no terminator
    // here. The next check covers the bounded copy made by ruleNameText.
    EXPECT_EQ(std::string(rule->name, kRuleNameWidth), "112.123_");
    EXPECT_EQ(nameOf(*rule), "112.123_");
    EXPECT_EQ(typePropertyTable()[type].xClass, 123);
}

TEST_F(TypeTablesTest, RefusalIsAFailureNotTypeZero) {
    Built m = methane();
    struct Case {
        const char* what;
        int counter;
        int capacity;
        int existing;
    };
    // The first case starts with the counter at its maximum of 300. The second has numbers left,
    // but its table of two slots is filled beforehand.
    const Case kCases[] = {
        {"type numbers used up", 300, kXTypeCapacity, 0},
        {"x-type slots used up", 0, 2, 2},
    };
    for (const Case& c : kCases) {
        resetTypeTables();
        raiseXTypeCounter(c.counter);
        // One entry more than the capacity leaves room for the end mark behind a full table.
        std::vector<TypeRule> table(static_cast<size_t>(c.capacity) + 1);
        int count = 0;
        for (int k = 0; k < c.existing; ++k) {
            int type = 0;
            // Typing the same hydrogen again still fills a new slot, because createXType does not
            // look for an existing rule.
            ASSERT_EQ(createXType(m.records.data(), m.n, 1, m.coords.data(), nullptr, &type, table.data(),
                                  &count, c.capacity, 0),
                      kXTypeOk);
        }
        const int before = xTypeCounter();
        // Drops anything printed so far, since the warning is compared as a whole below.
        capturedOutput().clear();
        const TypeRule* rule = &table[0];
        int type = -1;
        // The rule pointer, the type and the record all start with values that a refusal must
        // replace, so the checks below show that it really writes them.
        m.records[0].rule = &table[0];
        EXPECT_EQ(createXType(m.records.data(), m.n, 0, m.coords.data(), &rule, &type, table.data(), &count,
                              c.capacity, 0),
                  kXTypeRefused)
            << c.what;
        EXPECT_EQ(rule, nullptr) << c.what;
        EXPECT_EQ(m.records[0].rule, nullptr) << c.what;
        // On refusal the type is set to the unchanged counter, 300 in the first case and 102 in
        // the second. It looks like a usable number, so callers have to test the return value.
        EXPECT_EQ(type, before) << c.what;
        EXPECT_EQ(count, c.existing) << c.what;
        EXPECT_EQ(capturedOutput(),
                  "WARNING: Maximum number of Forcefield types have been used\n         300 maximum types, " +
                      std::to_string(c.capacity) + " maximum x-types\n")
            << c.what;
    }
}

TEST_F(TypeTablesTest, SameEnvironmentReusesTheType) {
    Built first = methane();
    Built second = methane();
    const TypeRule* a = nullptr;
    const TypeRule* b = nullptr;
    int ta = 0, tb = 0;
    ASSERT_EQ(findOrCreateXType(first.records.data(), first.n, 0, first.coords.data(), &a, &ta, 0), kXTypeOk);
    ASSERT_EQ(findOrCreateXType(second.records.data(), second.n, 0, second.coords.data(), &b, &tb, 0),
              kXTypeOk);
    // Equal pointers show that the second molecule got the stored rule itself and not an equal
    // copy.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ta, tb);
    EXPECT_EQ(*xTypeRuleCount(), 1);
    // A hydrogen is another environment.
    ASSERT_EQ(findOrCreateXType(second.records.data(), second.n, 1, second.coords.data(), &b, &tb, 0),
              kXTypeOk);
    EXPECT_EQ(tb, ta + 1);
}

TEST_F(TypeTablesTest, TwoThreadsCreateAtOnce) {
    // Each worker types its own molecules; together they must get one type per environment and distinct
    // numbers for distinct environments.
    constexpr int kRounds = 20;
    std::vector<int> typesA(kRounds), typesB(kRounds);
    // Each round builds its own molecule, and each thread fills its own vector, sized beforehand.
    // The threads therefore share only the type tables, which is what this test is about.
    auto worker = [](std::vector<int>* types, int atom) {
        for (int k = 0; k < kRounds; ++k) {
            Built m = methane();
            int type = 0;
            if (findOrCreateXType(m.records.data(), m.n, atom, m.coords.data(), nullptr, &type, 0) !=
                kXTypeOk)
                type = -1;
            (*types)[static_cast<size_t>(k)] = type;
        }
    };
    std::thread one(worker, &typesA, 0);
    std::thread two(worker, &typesB, 1);
    one.join();
    two.join();
    // Forty calls on two environments must leave two rules, and the counter moves only for a type
    // really created: 101 and 102.
    EXPECT_EQ(*xTypeRuleCount(), 2);
    EXPECT_EQ(xTypeCounter(), 102);
    for (int k = 0; k < kRounds; ++k) {
        EXPECT_EQ(typesA[static_cast<size_t>(k)], typesA[0]);
        EXPECT_EQ(typesB[static_cast<size_t>(k)], typesB[0]);
    }
    EXPECT_NE(typesA[0], typesB[0]);
    EXPECT_GT(typesA[0], 100);
    EXPECT_GT(typesB[0], 100);

    // Plain creation from two threads at once: distinct numbers, both rules stored.
    resetTypeTables();
    int t1 = 0, t2 = 0;
    std::thread c1([&t1] {
        Built m = methane();
        createXType(m.records.data(), m.n, 0, m.coords.data(), nullptr, &t1, xTypeRules(), xTypeRuleCount(),
                    kXTypeCapacity, 0);
    });
    std::thread c2([&t2] {
        Built m = methane();
        createXType(m.records.data(), m.n, 0, m.coords.data(), nullptr, &t2, xTypeRules(), xTypeRuleCount(),
                    kXTypeCapacity, 0);
    });
    c1.join();
    c2.join();
    EXPECT_NE(t1, t2);
    // Which thread comes first is not fixed, so the sum is checked: 101 and 102 in either order
    // give 203.
    EXPECT_EQ(t1 + t2, 101 + 102);
    EXPECT_EQ(*xTypeRuleCount(), 2);
    EXPECT_EQ(xTypeRules()[2].element, kRuleTableEnd);
}

TEST_F(TypeTablesTest, DumpXTypes) {
    dumpXTypes(0, typePropertyTable());
    EXPECT_EQ(capturedOutput(), "");
    Built m = methane();
    int type = 0;
    ASSERT_EQ(findOrCreateXType(m.records.data(), m.n, 0, m.coords.data(), nullptr, &type, -4), kXTypeOk);
    dumpXTypes(*xTypeRuleCount(), typePropertyTable());
    // Searches for the block instead of comparing the whole output, so other text may surround it.
    // The spacing inside the block must match exactly.
    EXPECT_NE(
        capturedOutput().find(
            "\nDumping X-Types created:\n ..Type Patterns\n  1) C.4_   101   6   4 4:    1    1    1    1"),
        std::string::npos)
        << capturedOutput();
    // The line ends with 2.500 and 3.400, the vdwN and vdwA defaults of carbon.
    EXPECT_NE(capturedOutput().find("  101    6  4 4 0 0 0 0 0    +0.000   1.000  2.500  3.400"),
              std::string::npos)
        << capturedOutput();
}

}  // namespace
