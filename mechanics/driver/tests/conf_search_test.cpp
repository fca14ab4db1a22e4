// Conformer searches through the driver: butane's systematic search, a molecule with nothing to vary, the
// size refusal, the sparse sample and the odometer order.
#include "mechanics/driver/conf_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/slot_pool.h"
#include "mechanics/driver/systematic_search.h"
#include "mechanics/driver/tests/search_molecules.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"

namespace {

using namespace zq::search_testing;

// These tests run whole conformer searches with doConfSearch on small molecules and judge them by
// the return code, the captured program text and the fields left on the molecule. The fixture's
// text buffer is shared by all its tests, so it is emptied before each test and again wherever a
// test must look at one search alone. The last two tests go below the driver: settleConfSearchSize
// is called directly for the sampling arithmetic, and nextCombination is stepped by hand without
// the fixture.
class ConfSearchTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        capturedText().clear();
        capturing() = true;
    }
    void TearDown() override { capturing() = false; }
};

// Butane has one bond to vary with three settings, so three conformers are tried. The two gauche
// forms are mirror images of equal energy, so pruning leaves two: anti and one gauche.
TEST_F(ConfSearchTest, ButaneSystematicSearchKeepsAntiAndGauche) {
    MmMoleculePtr mol = makeMolecule(
        kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    ASSERT_EQ(doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    for (const char* line :
         {"  Using systematic algorithm.\n", "   Rotatable Bonds   :     1\n",
          "   Syst. Conformers  :     3\n", "  Keeping 2 conformations.", "\n    1 ", "\n    2 ", "\n    3 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The leading newline ties the number to the start of a row, so this shows that the table
    // stops after row 3.
    EXPECT_EQ(out.find("\n    4 "), std::string::npos) << out;
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);  // the lowest conformer is left in the molecule
    EXPECT_EQ(mol->searchType, kConfSystematic);
    EXPECT_EQ(mol->nConstraints, 0);
    EXPECT_FALSE(mol->confList);
}

TEST_F(ConfSearchTest, OneThreadRunsTheConformersInASlot) {
    const char* keys = "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP CPUCNT=1";
    MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, keys);
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    // The slot needs a molecule of its own, built here from the same atoms, bonds and keywords as
    // the one being searched.
    ASSERT_EQ(addMmSlotCopy(pool, 0, makeMolecule(kButane, kButaneBonds, keys), mol.get(), ""), 0);
    mol->slotPool = pool;
    ASSERT_EQ(doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    for (const char* line : {" Initializing 1 threads\n", "DEBUGING PTHREADS WITH 1 THREAD\n",
                             "  Keeping 2 conformations.", "\n    3 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
    // The slot molecule got the flip list before its worker ran.
    EXPECT_EQ(pool->molecules[0]->nRotBonds, 1);

    // More threads than the pool has slots are refused before anything runs.
    MmMoleculePtr two = makeMolecule(kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 CPUCNT=2");
    // The one-slot pool is used again, so CPUCNT=2 exceeds it by one and the search must return 1.
    two->slotPool = pool;
    capturedText().clear();
    EXPECT_EQ(doConfSearch(two.get()), 1);
    EXPECT_NE(capturedText().find("CPUCNT=2 asks for more threads than the run's 1 slots"), std::string::npos)
        << capturedText();
    freeMmSlotPools();
}

TEST_F(ConfSearchTest, PruneMethodsAndDryRun) {
    // A case passes when the search gives the expected result, prints the first text and does not
    // print the second.
    struct Case {
        const char* keywords;
        int result;
        const char* present;
        const char* absent;
    };
    // An unknown prune method is not an error: 13 prints its message, yet the search still returns
    // 0.
    const Case kCases[] = {
        {"PRUNEMETHOD=99", 0, "  Lowest energy conformation", "Pruning list"},
        {"PRUNEMETHOD=13", 0, " Unexpected prune method 13... pruning is not done correctly!\n",
         "Pruning list"},
        // DRYRUN makes any search a Monte-Carlo run of one step.
        {"DRYRUN", 0, "  Using Monte-Carlo algorithm.\n", "Using systematic"},
    };
    for (const Case& c : kCases) {
        const std::string keys = std::string("MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 SKIPPROP ") + c.keywords;
        MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, keys.c_str());
        capturedText().clear();
        EXPECT_EQ(doConfSearch(mol.get()), c.result) << c.keywords << capturedText();
        EXPECT_NE(capturedText().find(c.present), std::string::npos) << c.keywords << capturedText();
        EXPECT_EQ(capturedText().find(c.absent), std::string::npos) << c.keywords << capturedText();
        // DRYRUN overrides SEARCHMETHOD=SYST from the same keyword string, and it also clears the
        // prune method and the optimise flag.
        if (std::string(c.keywords) == "DRYRUN") {
            EXPECT_EQ(mol->searchType, kConfMonteCarlo);
            EXPECT_EQ(mol->maxIterations, 1);
            EXPECT_EQ(mol->pruneMethod, 0);
            EXPECT_EQ(mol->flags & kMmOptimise, 0u);
        }
    }
}

TEST_F(ConfSearchTest, SearchesNotBuiltEndWithAMessage) {
    struct Case {
        uint32_t flags3;
        int engineMode;
        const char* message;
    };
    // 0x5800000 is 0x1800000 with the bit 0x4000000 added, so the first two rows share bits and
    // expect the same message.
    const Case kCases[] = {
        {0x1800000, 0, "Pharmacophore matching is not built yet\n"},  // USEPHAR
        {0x5800000, 0, "Pharmacophore matching is not built yet\n"},  // USESTRUCT
        {0, 1, "Conformer searches with an outside engine method are not built yet\n"},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=1");
        // The flags and the engine mode are set on the finished molecule, so the refusal is tested
        // apart from keyword parsing.
        mol->flags3 |= c.flags3;
        mol->confEngineMode = c.engineMode;
        capturedText().clear();
        EXPECT_EQ(doConfSearch(mol.get()), 1) << c.message;
        EXPECT_NE(capturedText().find(c.message), std::string::npos) << capturedText();
    }
}

TEST_F(ConfSearchTest, NothingToVaryIsOneConformer) {
    const std::vector<Atom> water = {
        {8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
    // Both bonds of water end in a hydrogen, so no torsion can change. The requested Monte-Carlo
    // search must give way to the single structure.
    MmMoleculePtr mol = makeMolecule(water, {{1, 2}, {1, 3}}, "MMFF94 SEARCHMETHOD=MC PRINTLEV=1 SKIPPROP");
    ASSERT_EQ(doConfSearch(mol.get()), 0) << capturedText();
    EXPECT_EQ(mol->searchType, kConfSystematic);  // one structure is a systematic search of one
    EXPECT_EQ(mol->maxIterations, 1);
    EXPECT_NE(capturedText().find("  Only 1 conformer\n"), std::string::npos) << capturedText();
}

// A carbon chain of n atoms with its inner bonds given as three-fold flips by the input.
MmMoleculePtr chainWithUserFlips(int n, const char* keywords) {
    std::vector<Atom> atoms;
    std::vector<std::vector<int>> bonds;
    // The y coordinate alternates between 0 and 0.8, giving a zigzag with neighbours about 1.50
    // apart: the root of 1.27² + 0.8².
    for (int a = 0; a < n; ++a) atoms.push_back({6, 1.27 * a, 0.8 * (a % 2), 0.0});
    // Bonds name atoms from 1, while the molecule's bond array is indexed from 0, so index b joins
    // atoms b+1 and b+2.
    for (int a = 1; a < n; ++a) bonds.push_back({a, a + 1});
    MmMoleculePtr mol = makeMolecule(atoms, bonds, keywords);
    // The end bonds, indices 0 and n-2, are left out because turning them moves no other carbon.
    // For n = 14 this flags indices 1 to 11, which gives 3^11 = 177147 combinations.
    for (int b = 1; b < n - 2; ++b) {
        mol->bonds[static_cast<size_t>(b)].foldCount = 3;
        mol->rotBonds.push_back(b);
    }
    // The count is kept apart from the list and must agree with it.
    mol->nRotBonds = static_cast<int>(mol->rotBonds.size());
    mol->flags3 |= 0x40000;  // flips given by the input
    return mol;
}

TEST_F(ConfSearchTest, TooManyConformersAndTheSparseSample) {
    // Eleven three-fold bonds: 177147 combinations.
    MmMoleculePtr mol = chainWithUserFlips(14, "SEARCHMETHOD=SYST PRINTLEV=1");
    // Without a sampling keyword the full 177147 is held against the limit of 100000, and the
    // search is refused.
    EXPECT_EQ(doConfSearch(mol.get()), 1);
    EXPECT_NE(
        capturedText().find("Number of expected conformers (177147) exceeds maximum allowed files (100000)."),
        std::string::npos)
        << capturedText();
    struct Case {
        const char* keywords;
        int examined;
        double fraction;
    };
    // A SPARSE value above 1 is a number of conformers and becomes a share of the total: 5000 /
    // 177147 is about 0.028. A value of 0.5 is taken as the share itself. Asking for 200000, more
    // than exist, leaves the fraction at 0. The examined count stays at the full 177147 in every
    // row.
    const Case kCases[] = {
        {"SEARCHMETHOD=SYST SPARSE=5000", 177147, 5000.0 / 177147.0},
        {"SEARCHMETHOD=SYST CONFSEXAMINED=50", 177147, 50.0 / 177147.0},
        {"SEARCHMETHOD=SYST SPARSE=0.5", 177147, 0.5},
        {"SEARCHMETHOD=SYST SPARSE=200000", 177147, 0.0},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr m = chainWithUserFlips(14, c.keywords);
        // Only the size is settled here, so no conformer of the 14-atom chain has to be computed.
        EXPECT_EQ(settleConfSearchSize(m.get()), 0) << c.keywords;
        EXPECT_EQ(m->maxIterations, c.examined) << c.keywords;
        EXPECT_DOUBLE_EQ(m->sampleFraction, c.fraction) << c.keywords;
    }
}

TEST(Odometer, LastDigitRunsFastest) {
    std::vector<int> counters = {0, 0};
    const std::vector<int> folds = {3, 2};
    // The starting combination is recorded first because nextCombination moves on before the loop
    // stores anything. With folds 3 and 2 that makes 1 + 5 = 6 entries.
    std::vector<std::vector<int>> seen = {counters};
    while (nextCombination(counters, folds)) seen.push_back(counters);
    const std::vector<std::vector<int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(seen, expected);
    // With no digits there is nothing to advance, so the first call already reports the end.
    std::vector<int> none;
    EXPECT_FALSE(nextCombination(none, {}));
}

}  // namespace
