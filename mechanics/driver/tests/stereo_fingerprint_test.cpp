// Tests of the isomer fingerprint: the codes per atom, and the report of the changes after a run.
#include "mechanics/driver/stereo_fingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mechanics/driver/tests/bonded_record.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::driver::calcStereoFingerprint;
using zq::driver::printStereoFingerprints;
using zq::driver::reportStereoChanges;
using zq::driver::fixture::Atom;
using zq::driver::fixture::Bond;
using zq::driver::fixture::build;

namespace {

using zq::test::capturedOutput;

// Returns one code per atom, in atom order. Each slot starts at -1, a value no case expects, so an
// atom the calculation left unwritten would show up as a mismatch instead of passing as a 0 code.
std::vector<int32_t> fingerprint(MmMolecule* mol) {
    std::vector<int32_t> codes(static_cast<size_t>(mol->nAtoms), -1);
    EXPECT_EQ(calcStereoFingerprint(mol->nAtoms, mol->ic.get(), mol->atomicNumber.data(), mol->coords.data(),
                                    codes.data()),
              0);
    return codes;
}

// Googletest builds a fresh fixture for each test, so the capture object lives exactly as long as
// one test body.
class DispatcherTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

TEST_F(DispatcherTest, FingerprintCodes) {
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        std::vector<Bond> bonds;
        std::vector<int32_t> expected;
    };
    // Four different elements sit on alternate corners of a cube around the carbon, so the centre
    // has a handedness.
    const std::vector<Atom> tetra = {
        {6, 0, 0, 0}, {9, 1, 1, 1}, {17, 1, -1, -1}, {35, -1, 1, -1}, {53, -1, -1, 1}};
    std::vector<Atom> mirror = tetra;
    // Negating one coordinate reflects the molecule: distances and angles stay, handedness
    // inverts. Only the centre's code may differ, 31 against 30.
    for (Atom& a : mirror) a.x = -a.x;
    // Atom numbers in bonds count from 1, and the third value is the bond order.
    const std::vector<Bond> star = {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}};
    // N-methylacetamide heavy atoms and the amide H: carbonyl C, O, methyl C, N, H, N-methyl C.
    const std::vector<Bond> amide = {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {4, 5, 1}, {4, 6, 1}};
    // Paired cases change one thing at a time. The amides swap the sides of H and methyl on N,
    // which moves the carbonyl carbon from 12 to 13 while N stays 15. The squares use the same
    // four positions but exchange atoms 3 and 4, so 20 becomes 21 through numbering alone. Two
    // equal hydrogens give 32 instead of a handed code.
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

// Only some differences count as a change in the return value: 30 against 31 and 22 against 20 do.
// Flips such as 10 against 11 are printed but return false, and 11 against 14 is neither printed
// nor counted.
TEST_F(DispatcherTest, StereoChangesAreReported) {
    // The codes are handed in directly, so a single unbonded carbon is enough, and each code array
    // needs just one entry.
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
        // The return value must be the same at both print levels; level 0 silences only the text.
        for (int level : {1, 0}) {
            // The comparison below is against the whole captured text, so output from an earlier
            // pass has to go first.
            capturedOutput().clear();
            setMmPrintLevel(mol.get(), level);
            EXPECT_EQ(reportStereoChanges(mol.get(), &c.now, &c.prev), c.changed) << c.now << " " << c.prev;
            EXPECT_EQ(capturedOutput(), level ? c.message : "");
        }
    }
    // The loop left the print level at 0, so this also checks that the fingerprint table prints
    // regardless of it.
    capturedOutput().clear();
    const int32_t now[1] = {15}, prev[1] = {14};
    printStereoFingerprints(mol.get(), now, prev);
    EXPECT_EQ(capturedOutput(), "\n  Isomer fingerprint for molecule:\n fp: (  1)  15\n      prev  14\n");
}

}  // namespace
