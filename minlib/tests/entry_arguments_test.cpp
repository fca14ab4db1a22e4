// The library's entries against bad arguments: a null record, counts and atom numbers outside the record,
// values that are not finite, constraints of no known kind. Each answers with its error code and leaves the
// record as it was; none crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One bad coordinate in the middle, so a check of the first value alone would miss it.
constexpr double nanXyz[3] = {0, kNan, 0};
// Finite, so a plain finiteness test passes it, yet 1e300 squared exceeds the range of a double.
// The "setMmCfd far" case expects it to be refused.
constexpr double farXyz[3] = {0, 0, 1e300};
// At namespace scope, like the values around it, so that the lambdas below can use it without a
// capture and still convert to function pointers.
constexpr double xyz[3] = {0, 0, 0};
constexpr double nanCharge = kNan;
// No atom 9 exists in Record, which sets four.
constexpr int beyond[1] = {9};
double out[3] = {};

// A chain of four carbons with three single bonds, the valid starting point for the refusal cases.
// It owns the molecule and frees it at scope end.
struct Record {
    MmMolecule* mol = nullptr;
    Record() {
        int status = -1;
        // The status is not looked at here; tests that build a Record per case assert that mol is
        // not null.
        mol = createMmMolecule(6, 4, "", &status);
        const double xyz[4][3] = {{0, 0, 0}, {1.5, 0, 0}, {2, 1.4, 0}, {3.5, 1.4, 0.2}};
        // Atom numbers start at 1 in setMmAtom and setMmBond. Were creation to fail, these calls
        // would get a null record, which the NullRecord test expects them to refuse.
        for (int a = 0; a < 4; ++a) setMmAtom(mol, a + 1, 6, nullptr, nullptr, xyz[a], 0);
        for (int a = 1; a < 4; ++a) setMmBond(mol, a, a + 1, 1);
    }
    ~Record() { freeMmMolecule(mol); }
};

TEST(EntryArguments, NegativeCountsGiveNoRecord) {
    zq::test::MessageCapture quiet;
    // Starts at a value that differs from the expected code, so the check proves that the call
    // wrote it.
    int status = -1;
    EXPECT_EQ(createMmMolecule(-5, 0, "", &status), nullptr);
    EXPECT_EQ(status, kMmBadArgument);
    // Reset, since the first call left the very code that the second must produce.
    status = -1;
    EXPECT_EQ(createMmMolecule(3, -1, "", &status), nullptr);
    EXPECT_EQ(status, kMmBadArgument);
}

// Every entry that takes a record answers a null one with its failure code.
TEST(EntryArguments, NullRecord) {
    zq::test::MessageCapture quiet;
    const int atoms[1] = {1};
    // Scratch outputs shared by all the calls below; their contents are not compared.
    double outs[16] = {};
    int ints[16] = {};
    char text[256] = "";
    // Holds a finished result, not a call: the entries run while the table is being built, so a
    // crash would come there and not in the loop.
    struct Case {
        const char* name;
        int result, expected;
    };
    // Where a row compares with != 0 and expects 1, any nonzero answer passes; the other rows
    // demand the exact code. getMmAtom answers -1 instead of kMmBadArgument.
    const Case kCases[] = {
        {"setMmKeys", setMmKeys(nullptr, "OPT"), kMmBadArgument},
        {"setMmAtom", setMmAtom(nullptr, 1, 6, nullptr, nullptr, xyz, 0), kMmBadArgument},
        {"modMmAtom", modMmAtom(nullptr, 1, 0, xyz, nullptr), kMmBadArgument},
        {"getMmAtom", getMmAtom(nullptr, 0, outs), -1},
        {"setMmBond", setMmBond(nullptr, 1, 2, 1), kMmBadArgument},
        {"remapFrozenAts", remapFrozenAts(nullptr, 1, 0, outs, ints), kMmBadArgument},
        {"setMmCons", setMmCons(nullptr, 1, 2, 0, 0, 1.5, 1), kMmBadArgument},
        {"resetMmCons", resetMmCons(nullptr, 0), kMmBadArgument},
        {"setMmDynCons", setMmDynCons(nullptr, 1, 2, 0, 0, 1.5, 0, 1.5, 2.0, 4), kMmBadArgument},
        {"setMmCfd", setMmCfd(nullptr, 0, 6, xyz, 1, 1, 1, -1, -1, 0, nullptr, 0), kMmBadArgument},
        {"setMMcfd2", setMMcfd2(nullptr, 6, xyz, 1, 1, 1, -1, 0, nullptr, 0, 0, 0), kMmBadArgument},
        {"setMmCfdT", setMmCfdT(nullptr, -1, 6, -1, 0, nullptr, 0), kMmBadArgument},
        {"setMmPharm", setMmPharm(nullptr, -1, 6, xyz, 1, 1, 1), kMmBadArgument},
        {"setMmStructureTemplateCenter", setMmStructureTemplateCenter(nullptr, xyz, 1, 1), kMmBadArgument},
        {"setMmStructureTemplateSegment", setMmStructureTemplateSegment(nullptr, 1, atoms), kMmBadArgument},
        {"setMmStructureTemplateMap", setMmStructureTemplateMap(nullptr, 1, atoms), kMmBadArgument},
        {"setMmBondFold", setMmBondFold(nullptr, 1, 2), kMmBadArgument},
        {"setMmAtomFold", setMmAtomFold(nullptr, 1, 2), kMmBadArgument},
        {"checkMmSanity", checkMmSanity(nullptr), kMmBadArgument},
        {"startMmMinimize",
         startMmMinimize(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
         kMmBadArgument},
        {"startMmMinimize2",
         startMmMinimize2(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
         kMmBadArgument},
        {"doMMprops", doMMprops(nullptr), kMmBadArgument},
        {"getMmProp", getMmProp(nullptr, "ENERGY", text, 0, outs) != 0, 1},
        {"getMmSmallRings", getMmSmallRings(nullptr, ints) != 0, 1},
        {"getAlignRotxConf",
         getAlignRotxConf(nullptr, 0, outs, outs, ints, outs, ints, outs, outs, ints) != 0, 1},
        {"convertMmFolds", convertMmFolds(nullptr) != 0, 1},
        {"setMMpropDict", setMMpropDict(nullptr, nullptr) != 0, 1},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// Values that are not finite, atoms outside the record, an atom named twice and kinds that no constraint code
// knows: refused, and nothing is added.
TEST(EntryArguments, ConstraintsRefusedLeaveTheRecord) {
    zq::test::MessageCapture quiet;
    // Atoms a to d count from 1, and 0 marks an unused place. One expected code serves both
    // setMmCons and setMmDynCons.
    struct Case {
        const char* name;
        int a, b, c, d;
        double target;
        int kind;
        int expected;
    };
    // Most rows spoil one thing in a constraint that would otherwise hold: "atom beyond the
    // record" is the accepted "distance" row with atom 2 replaced by 9. The accepted rows at the
    // end guard against checks that refuse too much.
    const Case kCases[] = {
        {"NaN target", 1, 2, 0, 0, kNan, 1, kMmBadArgument},
        {"infinite target", 1, 2, 3, 4, -kInf, 3, kMmBadArgument},
        {"kind 10", 1, 2, 0, 0, 1.5, 10, kMmBadArgument},
        {"kind INT_MAX", 1, 2, 0, 0, 1.5, INT32_MAX, kMmBadArgument},
        {"atom constrained to itself", 1, 1, 0, 0, 1.5, 1, kMmBadArgument},
        {"angle naming an atom twice", 1, 2, 1, 0, 90.0, 2, kMmBadArgument},
        {"atom beyond the record", 1, 9, 0, 0, 1.5, 1, kMmBadArgument},
        {"negative atom", -1, 2, 0, 0, 1.5, 1, kMmBadArgument},
        // A kind without the atoms it needs holds nothing but counted as a constraint.
        {"no atoms", 0, 0, 0, 0, 1.5, 0, kMmBadArgument},
        {"distance from atom 0", 0, 2, 0, 0, 1.5, 1, kMmBadArgument},
        {"dihedral of three atoms", 1, 2, 3, 0, 60.0, 3, kMmBadArgument},
        {"plane dihedral of three atoms", 1, 2, 3, 0, 30.0, 8, kMmOk},  // the format's own form
        // Kinds that a constraint code gives a meaning stay: 7 the check-only NOE kind, 0 derived.
        {"kind 7", 1, 2, 0, 0, 4.0, 7, kMmOk},
        {"kind 0", 1, 2, 3, 0, 110.0, 0, kMmOk},
        {"distance", 1, 2, 0, 0, 1.5, 1, kMmOk},
    };
    for (const Case& c : kCases) {
        // A fresh record for each row, so the count below can only be 0 or 1 and depends on this
        // row alone.
        Record r;
        ASSERT_NE(r.mol, nullptr);
        EXPECT_EQ(setMmCons(r.mol, c.a, c.b, c.c, c.d, c.target, c.kind), c.expected) << c.name;
        EXPECT_EQ(r.mol->nConstraints, c.expected == kMmOk ? 1 : 0) << c.name;
        // The last three arguments are good ones here, so the answer turns on the same atoms,
        // target and kind as above.
        EXPECT_EQ(setMmDynCons(r.mol, c.a, c.b, c.c, c.d, c.target, c.kind, 1.0, 2.0, 4), c.expected) << c.name;
    }
    Record r;
    // Now the atoms, target and kind stay fixed and the last three arguments are spoiled one at a
    // time: NaN, infinity, then a negative integer.
    EXPECT_EQ(setMmDynCons(r.mol, 1, 2, 0, 0, 1.5, 0, kNan, 2.0, 4), kMmBadArgument);
    EXPECT_EQ(setMmDynCons(r.mol, 1, 2, 0, 0, 1.5, 0, 1.0, kInf, 4), kMmBadArgument);
    EXPECT_EQ(setMmDynCons(r.mol, 1, 2, 0, 0, 1.5, 0, 1.0, 2.0, -1), kMmBadArgument);
    // Checked once after the three refusals: none of them may have added an entry.
    EXPECT_EQ(r.mol->nDynCons, 0);
    EXPECT_EQ(resetMmCons(r.mol, -1), kMmBadArgument);
}

// Coordinates, charges and centre values that are not finite; atom, bond and fold numbers outside the record.
TEST(EntryArguments, NonFiniteValuesAndIndicesOutsideTheRecord) {
    zq::test::MessageCapture quiet;
    // Holds the call itself, unlike the table of results in NullRecord, so that each row can run
    // on its own new record.
    struct Case {
        const char* name;
        int (*call)(MmMolecule*);
        int expected;
    };
    // Numbering differs by entry: setMmAtom counts from 1 and refuses 0, while getMmAtom counts
    // from 0, so 4 is the first number past the four atoms. "setMmAtom NaN" uses the next unused
    // number, 5, which leaves the coordinate as the fault. "setMmBond kind 9" joins atoms 1 and 3,
    // not yet bonded, which leaves the kind. A bond to a missing atom has its own code,
    // kMmBondAtomsOutOfRange. "sound centre" repeats "setMmCfd NaN" with finite coordinates and
    // must succeed, so the refusal there is due to the NaN.
    const Case kCases[] = {
        {"setMmAtom NaN", [](MmMolecule* m) { return setMmAtom(m, 5, 6, nullptr, nullptr, nanXyz, 0); },
         kMmBadArgument},
        {"setMmAtom 0", [](MmMolecule* m) { return setMmAtom(m, 0, 6, nullptr, nullptr, xyz, 0); }, kMmBadArgument},
        {"setMmAtom beyond", [](MmMolecule* m) { return setMmAtom(m, 99, 6, nullptr, nullptr, xyz, 0); },
         kMmBadArgument},
        {"setMmAtom element 200", [](MmMolecule* m) { return setMmAtom(m, 5, 200, nullptr, nullptr, xyz, 0); },
         kMmBadArgument},
        {"modMmAtom NaN", [](MmMolecule* m) { return modMmAtom(m, 1, 0, nanXyz, nullptr); }, kMmBadArgument},
        {"modMmAtom NaN charge", [](MmMolecule* m) { return modMmAtom(m, 1, 0, nullptr, &nanCharge); },
         kMmBadArgument},
        {"modMmAtom beyond", [](MmMolecule* m) { return modMmAtom(m, 5, 0, xyz, nullptr); }, kMmBadArgument},
        {"getMmAtom beyond", [](MmMolecule* m) { return getMmAtom(m, 4, out); }, -1},
        {"getMmAtom negative", [](MmMolecule* m) { return getMmAtom(m, -1, out); }, -1},
        {"setMmBond beyond", [](MmMolecule* m) { return setMmBond(m, 1, 99, 1); }, kMmBondAtomsOutOfRange},
        {"setMmBond kind 9", [](MmMolecule* m) { return setMmBond(m, 1, 3, 9); }, kMmBadArgument},
        {"setMmCfd NaN", [](MmMolecule* m) { return setMmCfd(m, 0, 6, nanXyz, 1, 1, 1, -1, -1, 0, nullptr, 0); },
         kMmBadArgument},
        {"setMmCfd far", [](MmMolecule* m) { return setMmCfd(m, 0, 6, farXyz, 1, 1, 1, -1, -1, 0, nullptr, 0); },
         kMmBadArgument},
        {"setMmCfd atom list", [](MmMolecule* m) { return setMmCfd(m, 0, 6, xyz, 1, 1, 1, -1, 0, 1, beyond, 0); },
         kMmBadArgument},
        {"setMmPharm inf radius", [](MmMolecule* m) { return setMmPharm(m, -1, 6, xyz, kInf, 1, 1); },
         kMmBadArgument},
        {"setMMcfd2 NaN weight", [](MmMolecule* m) { return setMMcfd2(m, 6, xyz, 1, kNan, 1, -1, 0, nullptr, 0, 0, 0); },
         kMmBadArgument},
        {"template centre NaN", [](MmMolecule* m) { return setMmStructureTemplateCenter(m, nanXyz, 1, 1); },
         kMmBadArgument},
        {"template centre NaN value", [](MmMolecule* m) { return setMmStructureTemplateCenter(m, xyz, kNan, 1); },
         kMmBadArgument},
        {"bond fold 0", [](MmMolecule* m) { return setMmBondFold(m, 0, 2); }, kMmBadArgument},
        {"atom fold beyond", [](MmMolecule* m) { return setMmAtomFold(m, 99, 2); }, kMmBadArgument},
        {"sound centre", [](MmMolecule* m) { return setMmCfd(m, 0, 6, xyz, 1, 1, 1, -1, -1, 0, nullptr, 0); },
         kMmOk},
    };
    for (const Case& c : kCases) {
        // Built anew for each row, so an accepted or refused call cannot influence the next one.
        Record r;
        ASSERT_NE(r.mol, nullptr);
        EXPECT_EQ(c.call(r.mol), c.expected) << c.name;
    }
}

}  // namespace
