// Tests of the calculation dispatcher and the isomer fingerprint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/stereo_fingerprint.h"
#include "mechanics/engine/calc_dispatch.h"
#include "mechanics/engine/engine_services.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::driver::calcStereoFingerprint;
using zq::driver::kMmNotBuilt;
using zq::driver::printStereoFingerprints;
using zq::driver::reportStereoChanges;

namespace {

using zq::test::capturedOutput;

struct Atom {
    int z;
    double x, y, w;
};
struct Bond {
    int a, b, order;  // 1-based
};

MmMoleculePtr build(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(atoms.size()), 0, "", &status));
    EXPECT_EQ(status, 0);
    for (size_t k = 0; k < atoms.size(); ++k) {
        const double xyz[3] = {atoms[k].x, atoms[k].y, atoms[k].w};
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k) + 1, atoms[k].z, nullptr, nullptr, xyz, 0), 0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b.a, b.b, b.order), 0);
    mol->flags &= ~kMmPrintLevelMask;
    return mol;
}

std::vector<int32_t> fingerprint(MmMolecule* mol) {
    std::vector<int32_t> codes(static_cast<size_t>(mol->nAtoms), -1);
    EXPECT_EQ(calcStereoFingerprint(mol->nAtoms, mol->ic.get(), mol->atomicNumber.data(), mol->coords.data(),
                                    codes.data()),
              0);
    return codes;
}

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zq::engine::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    zq::test::MessageCapture messages_;
};

TEST_F(DispatcherTest, FingerprintCodes) {
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        std::vector<Bond> bonds;
        std::vector<int32_t> expected;
    };
    const std::vector<Atom> tetra = {
        {6, 0, 0, 0}, {9, 1, 1, 1}, {17, 1, -1, -1}, {35, -1, 1, -1}, {53, -1, -1, 1}};
    std::vector<Atom> mirror = tetra;
    for (Atom& a : mirror) a.x = -a.x;
    const std::vector<Bond> star = {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}};
    // N-methylacetamide heavy atoms and the amide H: carbonyl C, O, methyl C, N, H, N-methyl C.
    const std::vector<Bond> amide = {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {4, 5, 1}, {4, 6, 1}};
    const Case kCases[] = {
        {"ethylene",
         {{6, 0, 0, 0},
          {6, 1.33, 0, 0},
          {1, -0.55, 0.93, 0},
          {1, -0.55, -0.93, 0},
          {1, 1.88, 0.93, 0},
          {1, 1.88, -0.93, 0}},
         {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {2, 5, 1}, {2, 6, 1}},
         {11, 11, 1, 1, 1, 1}},
        {"acetone",
         {{6, 0, 0, 0}, {8, 0, 1.22, 0}, {6, 1.3, -0.75, 0}, {6, -1.3, -0.75, 0}},
         {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}},
         {14, 1, 1, 1}},
        {"trans amide",
         {{6, 0, 0, 0},
          {8, -0.6, 1.1, 0},
          {6, -0.75, -1.25, 0},
          {7, 1.33, 0, 0},
          {1, 1.9, -0.87, 0},
          {6, 2.1, 1.2, 0}},
         amide,
         {12, 1, 1, 15, 1, 1}},
        {"cis amide",
         {{6, 0, 0, 0},
          {8, -0.6, 1.1, 0},
          {6, -0.75, -1.25, 0},
          {7, 1.33, 0, 0},
          {1, 1.9, 0.87, 0},
          {6, 2.1, -1.2, 0}},
         amide,
         {13, 1, 1, 15, 1, 1}},
        {"chiral", tetra, star, {31, 1, 1, 1, 1}},
        {"mirror", mirror, star, {30, 1, 1, 1, 1}},
        {"CH2",
         {{6, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, -1, -1}, {6, -1, 1, -1}, {6, -1, -1, 1}},
         star,
         {32, 1, 1, 1, 1}},
        {"square 01",
         {{78, 0, 0, 0}, {17, 2, 0, 0}, {17, -2, 0, 0}, {17, 0, 2, 0}, {17, 0, -2, 0}},
         star,
         {20, 1, 1, 1, 1}},
        {"square 02",
         {{78, 0, 0, 0}, {17, 2, 0, 0}, {17, 0, 2, 0}, {17, -2, 0, 0}, {17, 0, -2, 0}},
         star,
         {21, 1, 1, 1, 1}},
        {"lone and pair",
         {{6, 0, 0, 0}, {8, 1.4, 0, 0}, {6, 2.8, 0, 0}, {18, 9, 9, 9}},
         {{1, 2, 1}, {2, 3, 1}},
         {1, 6, 1, 0}},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = build(c.atoms, c.bonds);
        EXPECT_EQ(fingerprint(mol.get()), c.expected) << c.name;
    }
}

TEST_F(DispatcherTest, StereoChangesAreReported) {
    MmMoleculePtr mol = build({{6, 0, 0, 0}}, {});
    struct Case {
        int now, prev;
        bool changed;
        const char* message;
    };
    const Case kCases[] = {
        {30, 30, false, ""},
        {30, 31, true, "Atom   C1 (1) has changed chirality, [30!=31]\n"},
        {22, 20, true, "Atom   C1 (1) has changed chirality, [22!=20]\n"},
        {20, 21, false, "Atom   C1 (1) has changed type (20!=21)\n"},
        {10, 11, false, "Planar Atom   C1 (1) has flipped (10!=11)\n"},
        {11, 14, false, ""},
        {12, 13, false, "Planar Atom   C1 (1) has flipped (12!=13)\n"},
        {14, 15, false, ""},
        {15, 6, false, "Atom   C1 (1) has changed type (15!=6)\n"},
    };
    for (const Case& c : kCases) {
        for (int level : {1, 0}) {
            capturedOutput().clear();
            mol->printLevel = level;
            EXPECT_EQ(reportStereoChanges(mol.get(), &c.now, &c.prev), c.changed) << c.now << " " << c.prev;
            EXPECT_EQ(capturedOutput(), level ? c.message : "");
        }
    }
    capturedOutput().clear();
    const int32_t now[1] = {15}, prev[1] = {14};
    printStereoFingerprints(mol.get(), now, prev);
    EXPECT_EQ(capturedOutput(), "\n  Isomer fingerprint for molecule:\n fp: (  1)  15\n      prev  14\n");
}

TEST_F(DispatcherTest, CalculationKinds) {
    struct Case {
        const char* name;
        uint32_t flags2;
        int searchType, pbcSelector, forceField;
        const char* message;
        int searchAfter;
    };
    const Case kCases[] = {
        // Dynamics runs; the extended system's barostat without a box is refused.
        {"dynamics", kMm2Dynamics, 0, 0, 10,
         "the Nose-Hoover barostat (H_NPH, H_NPT) needs a box: give CUBE= or BOX_XYZ=\n", 0},
        // The box minimisation's answer for a molecule without periodic boundaries is 1 as well.
        {"periodic box", 0, 4, 95, 10, "PBC must be on for PBC minimizer, xyz not implemented\n", 0},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol =
            build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
        mol->flags2 |= c.flags2;
        mol->search.searchType = c.searchType;
        mol->pbcSelector = c.pbcSelector;
        mol->options.forceFieldCode = c.forceField;
        if (c.flags2 & kMm2Dynamics) mol->options.hEnsemble = 4;
        capturedOutput().clear();
        // Not built is a failure, never a success, whatever the kind.
        EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt) << c.name;
        EXPECT_NE(capturedOutput().find(c.message), std::string::npos) << c.name << ": " << capturedOutput();
        EXPECT_EQ(mol->search.searchType, c.searchAfter) << c.name;
        EXPECT_EQ(mol->pbcSelector, c.pbcSelector == 95 ? 0 : c.pbcSelector) << c.name;
    }
    // SYBYL is built: water gets its terms (with fall-back permission from the generic rules when no
    // parameter file is found) and runs.
    MmMoleculePtr water = build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
    water->options.forceFieldCode = 20;
    water->flags |= kMmFfFallback;
    capturedOutput().clear();
    EXPECT_EQ(doMmCalculation(water.get()), 0) << capturedOutput();
    EXPECT_EQ(capturedOutput().find("not built"), std::string::npos) << capturedOutput();
}

TEST_F(DispatcherTest, SeedFingerprintAndCpuTime) {
    MmMoleculePtr mol = build({{8, 0, 0, 0}, {1, 0.96, 0, 0}, {1, -0.24, 0.93, 0}}, {{1, 2, 1}, {1, 3, 1}});
    mol->flags2 |= kMm2Dynamics;  // refused dynamics: quick, touches nothing
    mol->options.hEnsemble = 4;
    mol->flags |= kMmIsomerCheck | kMmDoPropArc;
    mol->randomSeed = 0;
    EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt);
    const int seed = mol->randomSeed;
    EXPECT_GE(seed, 200);  // drawn: positive, never one of the "draw me" values
    EXPECT_EQ(mol->stereoFingerprint, (std::vector<int32_t>{6, 1, 1}));
    int isText = -1;
    ASSERT_NE(getPropValues("MECH_CPUTIME_1", &isText, 1, 1, 1, mol->propList.get()), nullptr);
    EXPECT_EQ(getPropValues("MECH_CPUTIME_2", &isText, 1, 1, 1, mol->propList.get()), nullptr);
    EXPECT_GE(mol->elapsedCpuTime, 0.0);

    // A second run keeps its seed and records its time under the second name.
    EXPECT_EQ(doMmCalculation(mol.get()), kMmNotBuilt);
    EXPECT_EQ(mol->randomSeed, seed);
    EXPECT_NE(getPropValues("MECH_CPUTIME_2", &isText, 1, 1, 1, mol->propList.get()), nullptr);

    MmMoleculePtr seeded = build({{8, 0, 0, 0}}, {});
    seeded->flags2 |= kMm2Dynamics;
    seeded->randomSeed = 1234;
    doMmCalculation(seeded.get());
    EXPECT_EQ(seeded->randomSeed, 1234);
    EXPECT_EQ(seeded->propList, nullptr);  // no property archive asked for
    EXPECT_EQ(doMmCalculation(nullptr), kMmBadArgument);
}

}  // namespace
