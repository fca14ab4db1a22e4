// Conformer searches through the driver: butane's systematic search, a molecule with nothing to vary, the
// size refusal, the sparse sample and the odometer order.
#include "mechanics/searches/conf_search.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/runs/slot_pool.h"
#include "mechanics/searches/systematic_search.h"
#include "mechanics/searches/tests/search_fixture.h"
#include "mechanics/searches/tests/search_molecules.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

using zq::conformers::chooseConfMethod;
using zq::conformers::kConfMonteCarlo;
using zq::conformers::kConfSystematic;
using zq::conformers::setupFlips;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

using zq::searches::settleConfSearchSize;
using zq::searches::nextCombination;

namespace {

using namespace zq::search_testing;

class ConfSearchTest : public SearchOutputTest {
  protected:
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::conformers::testing::resetTableHeader();  // printed once per process
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
};

TEST_F(ConfSearchTest, ButaneSystematicSearchKeepsAntiAndGauche) {
    MmMoleculePtr mol = makeMolecule(
        kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    for (const char* line :
         {"  Using systematic algorithm.\n", "   Rotatable Bonds   :     1\n",
          "   Syst. Conformers  :     3\n", "  Keeping 2 conformations.", "\n    1 ", "\n    2 ", "\n    3 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("\n    4 "), std::string::npos) << out;
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);  // the lowest conformer is left in the molecule
    EXPECT_EQ(mol->search.searchType, kConfSystematic);
    EXPECT_EQ(mol->nConstraints, 0);
    EXPECT_FALSE(mol->search.confList);
}

// The conformer table of a search's output: from its header to the line after it.
std::string conformerTable(const std::string& out) {
    const size_t from = out.find(" Conf     Energy");
    const size_t to = out.find("\n\n", from);
    return from == std::string::npos ? std::string() : out.substr(from, to - from);
}

TEST_F(ConfSearchTest, OneThreadRunsTheConformersInASlot) {
    MmMoleculePtr alone = makeMolecule(
        kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    ASSERT_EQ(zq::searches::fixture::doConfSearch(alone.get()), 0) << capturedText();
    const std::string inProcess = conformerTable(capturedText());
    ASSERT_FALSE(inProcess.empty()) << capturedText();
    capturedText().clear();
    zq::conformers::testing::resetTableHeader();

    const char* keys = "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP CPUCNT=1";
    MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, keys);
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(addMmSlotCopy(pool, 0, makeMolecule(kButane, kButaneBonds, keys), mol.get(), ""), 0);
    mol->slotPool = pool;
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    for (const char* line : {" Initializing 1 threads\n", "DEBUGING PTHREADS WITH 1 THREAD\n",
                             "  Keeping 2 conformations.", "\n    3 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(conformerTable(out), inProcess) << out;
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
    // The slot molecule got the flip list before its worker ran.
    EXPECT_EQ(pool->molecules[0]->search.nRotBonds, 1);

    // More threads than the pool has slots are refused before anything runs.
    MmMoleculePtr two = makeMolecule(kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 CPUCNT=2");
    two->slotPool = pool;
    capturedText().clear();
    EXPECT_EQ(zq::searches::fixture::doConfSearch(two.get()), 1);
    EXPECT_NE(capturedText().find("CPUCNT=2 asks for more threads than the run's 1 slots"), std::string::npos)
        << capturedText();
    freeMmSlotPools();
}

TEST_F(ConfSearchTest, FourThreadsPrepareTheSlotsThenSearchInProcess) {
    const char* keys = "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP CPUCNT=4";
    MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, keys);
    MmSlotPool* pool = createMmSlotPool(4);
    ASSERT_NE(pool, nullptr);
    for (int s = 0; s < 4; ++s)
        ASSERT_EQ(addMmSlotCopy(pool, s, makeMolecule(kButane, kButaneBonds, keys), mol.get(), ""), 0);
    mol->slotPool = pool;
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    for (const char* line :
         {" Initializing 4 threads\n", "  Turning off parallel for conformation searching\n",
          "  Keeping 2 conformations.", "\n    3 "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("DEBUGING PTHREADS"), std::string::npos) << out;
    EXPECT_EQ(mol->threadText[0], '\0');
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(pool->molecules[s]->search.nRotBonds, 1) << s;  // every slot prepared
    freeMmSlotPools();
}

TEST_F(ConfSearchTest, PruneMethodsAndDryRun) {
    struct Case {
        const char* keywords;
        int result;
        const char* present;
        const char* absent;
    };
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
        EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), c.result) << c.keywords << capturedText();
        EXPECT_NE(capturedText().find(c.present), std::string::npos) << c.keywords << capturedText();
        EXPECT_EQ(capturedText().find(c.absent), std::string::npos) << c.keywords << capturedText();
        if (std::string(c.keywords) == "DRYRUN") {
            EXPECT_EQ(mol->search.searchType, kConfMonteCarlo);
            EXPECT_EQ(mol->search.maxIterations, 1);
            EXPECT_EQ(mol->search.pruneMethod, 0);
            EXPECT_EQ(mol->flags & kMmOptimise, 0u);
        }
    }
}

// A template of twelve carbon centres (radius 1): more than butane's alignment centres can fill.
void giveUnmatchableTemplate(MmMolecule* mol) {
    mol->templateTable = std::make_unique<CfdCentreTable>();
    for (int k = 0; k < 12; ++k)
        mol->templateTable->centres.push_back(CfdCentre{6, k, 1.5 * k, 0.0, 0.0, 1.0, 1.0, 0});
    mol->templateTable->nCentres = 12;
    mol->templateTable->centreAtoms.resize(12);
}

TEST_F(ConfSearchTest, SearchesEndEarlyWithAMessage) {
    struct Case {
        uint32_t flags3;
        int engineMode;
        bool template4;  // a template of four carbons, more than butane's alignment centres can fill
        int result;
        const char* message;
    };
    const Case kCases[] = {
        {0x1800000, 0, false, 1, " ERROR: No pharmacaphore template read in\n"},  // USEPHAR
        {0x1800000, 0, true, 0, " Exiting early because there are no possible matches\n"},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=1");
        mol->flags3 |= c.flags3;  // USEPHAR
        mol->options.alignSettings[1] = 1;
        mol->confEngineMode = c.engineMode;
        if (c.template4) giveUnmatchableTemplate(mol.get());
        capturedText().clear();
        EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), c.result) << c.message;
        EXPECT_NE(capturedText().find(c.message), std::string::npos) << capturedText();
    }
}

// The template check before a search runs only for a systematic search on a pharmacophore template (USEPHAR,
// not USESTRUCT); it scales the template by the first PHARMSCALESTEPS value and reports one print level below
// the search's (the parsed template, radii included, from level 1).
TEST_F(ConfSearchTest, PharmacophorePreMatchOfTheSystematicTemplateSearch) {
    struct Case {
        const char* keywords;
        uint32_t flags3;
        bool checked;       // the check ran and ended the search
        const char* table;  // the parsed template's first centre with its scaled radius, or null: no table
    };
    const Case kCases[] = {
        {"MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 PHARMSCALESTEPS=2", 0x1800000, true, " 2.00 1.00"},
        {"MMFF94 SEARCHMETHOD=SYST PRINTLEV=2", 0x1800000, true, " 1.00 1.00"},
        {"MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 PHARMSCALESTEPS=2", 0x1800000, true, nullptr},
        {"MMFF94 SEARCHMETHOD=MC PRINTLEV=2 POSTSOLVENT=NONE SKIPPROP", 0x1800000, false, nullptr},
        {"MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 POSTSOLVENT=NONE SKIPPROP", 0x5800000, false,
         nullptr},  // USESTRUCT
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, c.keywords);
        mol->flags3 |= c.flags3;
        mol->options.alignSettings[1] = 1;
        giveUnmatchableTemplate(mol.get());
        capturedText().clear();
        const int result = zq::searches::fixture::doConfSearch(mol.get());
        const std::string out = capturedText();
        const bool early =
            out.find(" Exiting early because there are no possible matches\n") != std::string::npos;
        EXPECT_EQ(early, c.checked) << c.keywords << "\n" << out;
        if (c.checked) {
            EXPECT_EQ(result, 0) << c.keywords;
        }
        const size_t table = out.find("\n Pharmacaphore parsed:\n");
        EXPECT_EQ(table != std::string::npos, c.table != nullptr) << c.keywords << "\n" << out;
        if (c.table && table != std::string::npos) {
            EXPECT_NE(out.find(c.table, table), std::string::npos) << c.keywords << "\n" << out;
        }
    }
}

TEST_F(ConfSearchTest, NothingToVaryIsOneConformer) {
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        std::vector<std::vector<int>> bonds;  // atoms and order (1 when missing)
    };
    const Case kCases[] = {
        {"water",
         {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}},
         {{1, 2}, {1, 3}}},
        // Kekulé benzene (RDKit, MMFF94-relaxed).
        {"benzene",
         {{6, 1.072070, 0.891925, -0.026002},
          {6, 1.308701, -0.482514, -0.004499},
          {6, 0.236631, -1.374438, 0.021507},
          {6, -1.072071, -0.891926, 0.025998},
          {6, -1.308702, 0.482513, 0.004487},
          {6, -0.236632, 1.374438, -0.021515},
          {1, 1.907335, 1.586840, -0.046242},
          {1, 2.328329, -0.858449, -0.007992},
          {1, 0.421001, -2.445283, 0.038271},
          {1, -1.907339, -1.586837, 0.046250},
          {1, -2.328332, 0.858447, 0.008004},
          {1, -0.420991, 2.445285, -0.038266}},
         {{1, 2, 2},
          {2, 3},
          {3, 4, 2},
          {4, 5},
          {5, 6, 2},
          {6, 1},
          {1, 7},
          {2, 8},
          {3, 9},
          {4, 10},
          {5, 11},
          {6, 12}}},
    };
    for (const Case& c : kCases) {
        for (const char* method : {"SEARCHMETHOD=MC", "SEARCHMETHOD=SYST"}) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            const std::string keys = std::string("MMFF94 PRINTLEV=1 SKIPPROP ") + method;
            MmMoleculePtr mol = makeMolecule(c.atoms, c.bonds, keys.c_str());
            capturedText().clear();
            ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
            EXPECT_EQ(mol->search.searchType,
                      kConfSystematic);  // one structure is a systematic search of one
            EXPECT_EQ(mol->search.maxIterations, 1);
            EXPECT_NE(capturedText().find("  Only 1 conformer\n"), std::string::npos) << capturedText();
        }
    }
}

// A carbon chain of n atoms with its inner bonds given as three-fold flips by the input.
MmMoleculePtr chainWithUserFlips(int n, const char* keywords) {
    std::vector<Atom> atoms;
    std::vector<std::vector<int>> bonds;
    for (int a = 0; a < n; ++a) atoms.push_back({6, 1.27 * a, 0.8 * (a % 2), 0.0});
    for (int a = 1; a < n; ++a) bonds.push_back({a, a + 1});
    MmMoleculePtr mol = makeMolecule(atoms, bonds, keywords);
    for (int b = 1; b < n - 2; ++b) {
        mol->bonds[static_cast<size_t>(b)].foldCount = 3;
        mol->search.rotBonds.push_back(b);
    }
    mol->search.nRotBonds = static_cast<int>(mol->search.rotBonds.size());
    mol->flags3 |= kMm3FoldsConverted;  // flips given by the input
    return mol;
}

TEST_F(ConfSearchTest, TooManyConformersAndTheSparseSample) {
    // Eleven three-fold bonds: 177147 combinations.
    MmMoleculePtr mol = chainWithUserFlips(14, "SEARCHMETHOD=SYST PRINTLEV=1");
    EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 1);
    EXPECT_NE(
        capturedText().find("Number of expected conformers (177147) exceeds maximum allowed files (100000)."),
        std::string::npos)
        << capturedText();
    struct Case {
        const char* keywords;
        int examined;
        double fraction;
    };
    const Case kCases[] = {
        {"SEARCHMETHOD=SYST SPARSE=5000", 177147, 5000.0 / 177147.0},
        {"SEARCHMETHOD=SYST CONFSEXAMINED=50", 177147, 50.0 / 177147.0},
        {"SEARCHMETHOD=SYST SPARSE=0.5", 177147, 0.5},
        {"SEARCHMETHOD=SYST SPARSE=200000", 177147, 0.0},
        // Monte-Carlo runs have no 100000 limit; their steps are capped at the squared sum of states (33² =
        // 1089) whether MAXITER gives them or not, MCCONFS is taken as it stands.
        {"SEARCHMETHOD=MC", 1089, 0.0},
        {"SEARCHMETHOD=MC MAXITER=500", 500, 0.0},
        {"SEARCHMETHOD=MC MAXITER=5000", 1089, 0.0},
        {"SEARCHMETHOD=MC MCCONFS=5000", 5000, 0.0},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr m = chainWithUserFlips(14, c.keywords);
        EXPECT_EQ(settleConfSearchSize(m.get()), 0) << c.keywords;
        EXPECT_EQ(m->search.maxIterations, c.examined) << c.keywords;
        EXPECT_DOUBLE_EQ(m->search.sampleFraction, c.fraction) << c.keywords;
    }
}

// A search that picks Monte-Carlo by itself once took every combination as its step count: 3^37 capped at
// 2^31 steps for a chain of 40. It takes the squared sum of states (or 100000) and says so.
TEST_F(ConfSearchTest, AutomaticMonteCarloStatesItsBoundedStepCount) {
    struct Case {
        int atoms;
        int steps;  // (3 x (atoms - 3))^2, at most 100000
    };
    const Case kCases[] = {{14, 1089}, {40, 12321}, {120, 100000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.atoms);
        MmMoleculePtr m = chainWithUserFlips(c.atoms, "CONFANAL PRINTLEV=1");
        m->search.searchType = chooseConfMethod(m.get());
        ASSERT_EQ(m->search.searchType, kConfMonteCarlo);
        capturedText().clear();
        EXPECT_EQ(settleConfSearchSize(m.get()), 0);
        EXPECT_EQ(m->search.maxIterations, c.steps);
        EXPECT_NE(
            capturedText().find("  Monte-Carlo search of at most " + std::to_string(c.steps) + " steps"),
            std::string::npos)
            << capturedText();
    }
}

// Cyclohexane chair (RDKit, MMFF94-relaxed) with three alternating ring corners flipping in three turns each,
// as an input may give them: most turned corners cannot close the ring.
TEST_F(ConfSearchTest, RingStrainedCombinationsAreReportedNotMinimised) {
    const std::vector<Atom> ring = {
        {6, -0.726708, 1.101402, -0.659984}, {6, 0.685618, 1.301181, -0.116729},
        {6, 1.472044, -0.006842, -0.099039}, {6, 0.726708, -1.101402, 0.659984},
        {6, -0.685618, -1.301181, 0.116729}, {6, -1.472044, 0.006842, 0.099040},
        {1, -0.673941, 0.836211, -1.723138}, {1, -1.284391, 2.042273, -0.592708},
        {1, 1.214549, 2.041442, -0.727485},  {1, 0.630450, 1.706859, 0.901007},
        {1, 1.653379, -0.336837, -1.129392}, {1, 2.452869, 0.158570, 0.360739},
        {1, 1.284391, -2.042273, 0.592708},  {1, 0.673941, -0.836211, 1.723137},
        {1, -1.214549, -2.041442, 0.727484}, {1, -0.630449, -1.706859, -0.901008},
        {1, -1.653379, 0.336838, 1.129392},  {1, -2.452869, -0.158570, -0.360739}};
    std::vector<std::vector<int>> bonds = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}};
    for (int c = 1; c <= 6; ++c) bonds.push_back({c, 5 + 2 * c}), bonds.push_back({c, 6 + 2 * c});
    MmMoleculePtr mol = makeMolecule(
        ring, bonds, "MMFF94 SEARCHMETHOD=SYST PRINTLEV=2 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    std::vector<int32_t> codes(ring.size(), 0), folds(mol->bonds.size(), 0);
    codes[0] = codes[2] = codes[4] = 3;
    ASSERT_EQ(setupFlips(mol.get(), folds.data(), codes.data()), 1);
    mol->flags3 |= kMm3FoldsConverted;  // flips given by the input
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    const std::string out = capturedText();
    EXPECT_NE(out.find("   Syst. Conformers  :    27\n"), std::string::npos) << out;
    // Every combination has a line; the strained ones keep the last minimised energy (2.369, the twist boat
    // of line 3, or the chair's -3.561 on line 2), so none of them was minimised.
    int strained = 0, lines = 0;
    std::istringstream in(conformerTable(out));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 6 || line[0] != ' ' || line[4] < '0' || line[4] > '9') continue;
        ++lines;
        if (line.find("Ring Strain") == std::string::npos) continue;
        ++strained;
        EXPECT_TRUE(line.find("  2.369  ") != std::string::npos ||
                    line.find(" -3.561  ") != std::string::npos)
            << line;
    }
    EXPECT_EQ(lines, 27);
    EXPECT_EQ(strained, 23);
    EXPECT_EQ(out.find("    1      -3.561  Ring Strain"), std::string::npos) << out;
    EXPECT_NE(out.find("  Keeping 2 conformations."), std::string::npos) << out;  // chair and twist boat
    EXPECT_NEAR(mol->energy, -3.5609, 1e-3);
}

TEST(Odometer, LastDigitRunsFastest) {
    std::vector<int> counters = {0, 0};
    const std::vector<int> folds = {3, 2};
    std::vector<std::vector<int>> seen = {counters};
    while (nextCombination(counters, folds)) seen.push_back(counters);
    const std::vector<std::vector<int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(seen, expected);
    std::vector<int> none;
    EXPECT_FALSE(nextCombination(none, {}));
}

}  // namespace
