// Tests of the automatic flip selection and of the flip lists built from folds and codes.
#include "mechanics/conformers/flips.h"

#include <gtest/gtest.h>

#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/molecule/print_level.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::conformers::bondFoldCount;
using zq::conformers::findFlipBonds;
using zq::conformers::findRingStartingAt;
using zq::conformers::flipVerbosity;
using zq::conformers::isLinearBond;
using zq::conformers::kConfThoroughRings;
using zq::conformers::reachesMarkedBond;
using zq::conformers::setupFlips;
using zq::molecule::findBondIndex;

namespace {

using zq::test::loadMolecule;

struct Selection {
    std::vector<std::vector<int>> bonds;  // {atomA, atomB, fold} of each selected bond
    std::vector<int32_t> codes;           // nonzero atom codes as {atom, code} pairs, flattened
};

Selection select(MmMolecule* mol, int ruleSet) {
    mol->search.confSelectionRule = ruleSet;
    std::vector<int32_t> folds, codes;
    EXPECT_EQ(findFlipBonds(mol, folds, codes), 1);
    Selection s;
    for (size_t k = 0; k < folds.size(); ++k)
        if (folds[k] != 0) s.bonds.push_back({mol->bonds[k].atomA, mol->bonds[k].atomB, folds[k]});
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != 0) s.codes.insert(s.codes.end(), {static_cast<int32_t>(i), codes[i]});
    return s;
}

TEST(FindFlipBonds, RuleSetsOnTestMolecules) {
    struct Case {
        const char* name;
        int ruleSet;
        std::vector<std::vector<int>> bonds;
        std::vector<int32_t> codes;
    };
    const Case kCases[] = {
        // Cyclohexane: two para atoms flip together; thorough: three alternating atoms; trimmed: none.
        {"cyclohexane", 0, {}, {0, 3, 3, 3}},
        {"cyclohexane", 1, {}, {0, 3, 3, 3}},
        {"cyclohexane", 3, {}, {}},
        {"cyclohexane", 4, {}, {0, 3, 2, 3, 4, 3}},
        // Two 2-fold para substituents: the lower-numbered bond goes from bond level 2 on.
        {"terephthalaldehyde", 0, {{1, 2, 2}, {5, 6, 2}}, {}},
        {"terephthalaldehyde", 3, {{5, 6, 2}}, {}},
        {"butane", 0, {{1, 2, 3}}, {}},            // the methyl bonds go in pass 2
        {"trifluoroethanol", 0, {{0, 1, 3}}, {}},  // the CF3 rotor goes; the OH rotor stays ...
        {"trifluoroethanol", 1, {}, {}},           // ... unless hydrogen rotors go too
        {"tert_butylbenzene", 0, {}, {}},
        {"n_methylacetamide", 0, {}, {}},  // the amide is held planar
        {"n_methylacetamide", 2, {{1, 3, 2}}, {}},
        {"methyl_acetate", 0, {}, {}},           // so is the ester
        {"methyl_acetate", 4, {{1, 3, 3}}, {}},  // the ether oxygen end gives 3
        {"butynol", 0, {{0, 1, 3}}, {}},         // the bond next to the triple bond is linear
        {"tertiary_amine", 0, {{1, 2, 3}, {2, 3, 3}, {3, 5, 3}}, {3, 100}},
        {"secondary_amine", 0, {{1, 2, 3}, {2, 3, 3}, {3, 4, 3}}, {}},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = loadMolecule(c.name);
        const Selection s = select(mol.get(), c.ruleSet);
        EXPECT_EQ(s.bonds, c.bonds) << c.name << " rule set " << c.ruleSet;
        EXPECT_EQ(s.codes, c.codes) << c.name << " rule set " << c.ruleSet;
        EXPECT_EQ(mol->search.nPyramidBias, 0);
        EXPECT_EQ(mol->search.nPyramidFlips, 0);
        EXPECT_EQ((mol->flags3 & kConfThoroughRings) != 0, c.ruleSet == 4) << c.name;
    }
}

TEST(FindFlipBonds, PyramidalRingAtomAndFrozenClasses) {
    // N-methylpiperidine's nitrogen flips with its ring and inverts: code 103.
    MmMoleculePtr piperidine = loadMolecule("n_methylpiperidine");
    EXPECT_EQ(select(piperidine.get(), 0).codes, std::vector<int32_t>({1, 103, 4, 3}));
    MmMoleculePtr mol = loadMolecule("methylcyclohexane");
    EXPECT_EQ(select(mol.get(), 0).codes, std::vector<int32_t>({1, 3, 4, 3}));
    // An atom of a frozen class never flips its ring corner.
    mol->atomMobility[1] = 5;
    EXPECT_EQ(select(mol.get(), 0).codes, std::vector<int32_t>({2, 3, 5, 3}));

    // With frozen atoms in use a bond whose ends each hold a neighbour of the same frozen class goes.
    MmMoleculePtr butane = loadMolecule("butane");
    butane->flags |= kMmFrozenAtoms;
    butane->atomMobility[0] = 7;
    butane->atomMobility[3] = 7;
    EXPECT_TRUE(select(butane.get(), 0).bonds.empty());
    butane->atomMobility[3] = 8;
    EXPECT_EQ(select(butane.get(), 0).bonds, std::vector<std::vector<int>>({{1, 2, 3}}));
}

TEST(FindFlipBonds, VerbosityAndMessages) {
    MmMoleculePtr mol = loadMolecule("tert_butylbenzene");
    mol->debugPrintFlags = 4;  // DEBUGPRINT_BRSELECT
    EXPECT_EQ(flipVerbosity(mol.get()), 1);
    zq::test::MessageCapture capture;
    select(mol.get(), 0);
    const std::string& log = capture.text();
    EXPECT_NE(log.find("\n Searching for bond/ring flips, Rule=0   (0,0)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" found bond   4 tBut-     (3)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" removing symmetric bond   4 tBut-     (3) pass 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" pass 7 (triginal nitrogens flips)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   Nothing find to flip\n"), std::string::npos) << log;

    mol->debugPrintFlags = 0;
    setMmPrintLevel(mol.get(), 7);
    EXPECT_EQ(flipVerbosity(mol.get()), 2);
    setMmPrintLevel(mol.get(), 3);
    mol->debugPrintFlags = (2u << 24) | 4u;  // DEBUGPRINT_BRSELECT=3
    EXPECT_EQ(flipVerbosity(mol.get()), 3);
    mol->debugPrintFlags = 4u << 16;
    EXPECT_EQ(flipVerbosity(mol.get()), 1);

    mol->atomBondLists.clear();
    mol->debugPrintFlags = 0;
    zq::test::MessageCapture failure;
    std::vector<int32_t> folds, codes;
    EXPECT_EQ(findFlipBonds(mol.get(), folds, codes), -10);
    EXPECT_EQ(failure.text(), "BondList not initialized correctly\n");
}

TEST(FoldCounts, EndsAndLinearity) {
    MmMoleculePtr butane = loadMolecule("butane");
    EXPECT_EQ(bondFoldCount(butane.get(), findBondIndex(butane.get(), 1, 2)), 3);  // sp3 ends
    MmMoleculePtr amide = loadMolecule("n_methylacetamide");
    EXPECT_EQ(bondFoldCount(amide.get(), findBondIndex(amide.get(), 1, 3)), 2);
    MmMoleculePtr aldehyde = loadMolecule("terephthalaldehyde");
    EXPECT_EQ(bondFoldCount(aldehyde.get(), findBondIndex(aldehyde.get(), 1, 2)), 2);  // trigonal ends
    MmMoleculePtr amine = loadMolecule("tertiary_amine");
    EXPECT_EQ(bondFoldCount(amine.get(), findBondIndex(amine.get(), 2, 3)), 3);  // a pyramidal nitrogen
    MmMoleculePtr butynol = loadMolecule("butynol");
    EXPECT_TRUE(isLinearBond(butynol.get(), findBondIndex(butynol.get(), 1, 2)));
    EXPECT_FALSE(isLinearBond(butynol.get(), findBondIndex(butynol.get(), 0, 1)));

    EXPECT_EQ(bondFoldCount(butane.get(), 99), 2);  // out of range: nothing read
    EXPECT_FALSE(isLinearBond(butane.get(), -1));
    std::vector<int32_t> folds(butane->bonds.size(), 0);
    std::vector<char> visited(static_cast<size_t>(butane->nAtoms), 0);
    EXPECT_FALSE(reachesMarkedBond(butane.get(), 2, 1, folds, visited));
    folds[static_cast<size_t>(findBondIndex(butane.get(), 2, 3))] = 3;
    std::fill(visited.begin(), visited.end(), 0);
    EXPECT_TRUE(reachesMarkedBond(butane.get(), 2, 1, folds, visited));
}

TEST(SetupFlips, ListsFromFoldsAndCodes) {
    MmMoleculePtr mol = loadMolecule("cyclohexane");
    std::vector<int32_t> folds(mol->bonds.size(), 0);
    folds[0] = 3;

    // Para atoms 0 and 3: one ring flip with a partner; the partner's code comes back positive.
    std::vector<int32_t> codes(static_cast<size_t>(mol->nAtoms), 0);
    codes[0] = codes[3] = 3;
    ASSERT_EQ(setupFlips(mol.get(), folds.data(), codes.data()), 1);
    EXPECT_EQ(mol->search.rotBonds, std::vector<int32_t>({0}));
    EXPECT_EQ(mol->bonds[0].foldCount, 3);
    ASSERT_EQ(mol->search.flipAtoms, std::vector<int32_t>({0}));
    const AtomPath& ring = mol->search.confRings[static_cast<size_t>(findRingStartingAt(mol.get(), 0))];
    EXPECT_EQ(ring.flipFold, 3);
    ASSERT_GE(ring.partner, 0);
    EXPECT_EQ(mol->search.confRings[static_cast<size_t>(ring.partner)].atoms[0], 3);
    EXPECT_EQ(codes[3], 3);

    // Three alternating atoms: three flips, no partner.
    codes.assign(codes.size(), 0);
    codes[0] = codes[2] = codes[4] = 3;
    ASSERT_EQ(setupFlips(mol.get(), folds.data(), codes.data()), 1);
    EXPECT_EQ(mol->search.flipAtoms, std::vector<int32_t>({0, 2, 4}));
    for (int32_t atom : mol->search.flipAtoms)
        EXPECT_EQ(mol->search.confRings[static_cast<size_t>(findRingStartingAt(mol.get(), atom))].partner,
                  -1);

    // A code on an atom that starts no ring.
    codes.assign(codes.size(), 0);
    codes[6] = 3;
    EXPECT_EQ(setupFlips(mol.get(), folds.data(), codes.data()), -10);
}

TEST(SetupFlips, OutOfPlaneFlipsAndBias) {
    // Code 103 on the ring nitrogen of piperazine: one inversion with one state asked, a ring flip of 3.
    MmMoleculePtr pip = loadMolecule("piperazine");  // C0 C1 N2 C3 C4 N5
    std::vector<int32_t> codes(static_cast<size_t>(pip->nAtoms), 0);
    codes[2] = 103;
    setMmPrintLevel(pip.get(), 7);
    {
        zq::test::MessageCapture capture;
        ASSERT_EQ(setupFlips(pip.get(), nullptr, codes.data()), 1);
        EXPECT_EQ(capture.text(), "  Flipping 1  out-of-plane atoms\nFound 1 ring flips\n");
    }
    EXPECT_EQ(pip->search.nPyramidFlips, 1);
    ASSERT_EQ(pip->search.pyramidFlipAtoms.size(), 1u);
    EXPECT_EQ(pip->search.pyramidFlips[0].atoms[2], 3);
    EXPECT_EQ(pip->search.flipAtoms, std::vector<int32_t>({2}));
    EXPECT_EQ(codes[2], 3);

    // Code 100 outside rings: an inversion and no ring flip; the other pyramidal centres are held.
    MmMoleculePtr amine = loadMolecule("tertiary_amine");
    codes.assign(static_cast<size_t>(amine->nAtoms), 0);
    codes[3] = 100;
    ASSERT_EQ(setupFlips(amine.get(), nullptr, codes.data()), 1);
    EXPECT_EQ(amine->search.nPyramidFlips, 1);
    EXPECT_EQ(amine->search.nRingFlips, 0);
    EXPECT_EQ(amine->search.nPyramidBias, 0);
    EXPECT_EQ(codes[3], 0);
    ASSERT_EQ(amine->search.pyramidFlipAtoms[0].size(), 4u);  // the methyl side

    // Plain codes hold the centre at its current improper dihedral.
    codes.assign(codes.size(), 0);
    ASSERT_EQ(setupFlips(amine.get(), nullptr, codes.data()), 1);
    EXPECT_EQ(amine->search.nPyramidFlips, 0);
    ASSERT_EQ(amine->search.nPyramidBias, 1);
    EXPECT_NE(amine->search.pyramidBias[0].target, 0.0);

    // Only bond folds: the bias list stays as it was.
    std::vector<int32_t> folds(amine->bonds.size(), 0);
    folds[1] = 3;
    zq::test::MessageCapture capture;
    setMmPrintLevel(amine.get(), 7);
    ASSERT_EQ(setupFlips(amine.get(), folds.data(), nullptr), 1);
    EXPECT_EQ(amine->search.nRotBonds, 1);
    EXPECT_EQ(amine->search.nRingFlips, 0);
    EXPECT_EQ(amine->search.nPyramidFlips, 0);
    EXPECT_EQ(amine->search.nPyramidBias, 1);
    EXPECT_EQ(capture.text(), "  Flipping 1 conformer bonds\n");
}

}  // namespace
