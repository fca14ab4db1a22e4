// The pharmacophore-guided search with a stand-in scoring step: the stop test on the match count and the
// first score, rejected candidates, every candidate without a limit, and an early stop in the slot pool.
#include "mechanics/searches/pharm_guided_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/properties/prop_formula.h"
#include "mechanics/runs/slot_pool.h"
#include "mechanics/searches/tests/search_fixture.h"
#include "mechanics/searches/tests/search_molecules.h"
#include "runtime/job_settings.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::molecule_io::readMmFile;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

using zq::searches::doPharmGuidedSearch;
using zq::searches::PharmScoringStep;

namespace {

using namespace zq::search_testing;

// Tests OR this bit into flags3 themselves, since their keywords do not ask for pharmacophore
// matching. The table below has a case without it, where five matches do not stop the search.
constexpr uint32_t kUsePhar = kMm3UsePharm;
constexpr double kPi = 3.14159265358979323846;
// Three turns of one bond times three of the other; a search that is not stopped scores this many
// candidates.
constexpr int kCandidates = 9;

// What the stand-in scoring step gives one candidate.
struct Score {
    int result;  // the run's result after scoring; 0 keeps the run's own
    // The first becomes PHARM_MATCH_COUNT, the second goes into both the leading
    // PHARM_MATCH_SCORES entry and pharmMatchScore.
    double matches, first;
};

// Sets pharmMatchScore and the match records as the matching would, from the table in call order.
PharmScoringStep scoringFrom(const std::vector<Score>& table, int* calls) {
    // The table is captured by reference and the counter by pointer, so both must outlive the
    // search that calls this step.
    return [&table, calls](MmMolecule* mol, int result) {
        // Calls past the end repeat the last row, so a short table serves all nine candidates:
        // with two rows, call 0 takes row 0 and calls 1 to 8 take row 1. The table must hold at
        // least one row, or the index would fall to -1.
        const Score& s =
            table[static_cast<size_t>(std::min<int>(*calls, static_cast<int>(table.size()) - 1))];
        // Counting here, once per scored candidate, lets a test read from the counter how far the
        // search went before it stopped.
        ++*calls;
        if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
        // The first score sits at index 0 and the match count at index 2; the other places are
        // zero.
        const double scores[5] = {s.first, 0.0, s.matches, 0.0, 0.0};
        addPropToList(mol->propList.get(), "PHARM_MATCH_COUNT", 1, 1, PROP_REALS, &s.matches, nullptr);
        addPropToList(mol->propList.get(), "PHARM_MATCH_SCORES", 1, 5, PROP_REALS, scores, nullptr);
        mol->pharmMatchScore = s.first;
        // A nonzero table value replaces the run's result, which is how a case plays a rejected
        // candidate without making a minimisation fail.
        return s.result != 0 ? s.result : result;
    };
}

class PharmGuidedSearchTest : public SearchOutputTest {
  protected:
    // The base set-up comes first, as it starts the text capture and points the job folder at the
    // temporary one. The services are installed once per process, however many tests run.
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    // Pentane with the nine turns of its two inner bonds as ranked candidates.
    static MmMoleculePtr pentaneWithCandidates(const std::string& keywords, ConfListPtr& list) {
        MmMoleculePtr mol =
            makeMolecule(kPentane, kPentaneBonds,
                         ("MMFF94 PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP " + keywords).c_str());
        // Whatever list the caller passed in is replaced; the caller owns both the new list and
        // the returned molecule.
        list.reset(newConfList());
        // Every candidate is turned from this copy, so turns do not add up from one candidate to
        // the next.
        const std::vector<double> start = mol->coords;
        for (int k = 0; k < kCandidates; ++k) {
            mol->coords = start;
            // Row and column of a 3 by 3 grid in steps of 120 degrees: k = 5 turns the first bond
            // by 120 (5 / 3 = 1) and the second by 240 (5 % 3 = 2).
            rotateBond(mol.get(), 1, (k / 3) * 2.0 * kPi / 3.0);
            rotateBond(mol.get(), 2, (k % 3) * 2.0 * kPi / 3.0);
            // Energies 1 to 9 put the candidates in a known order, and being positive they cannot
            // be mistaken for the negative energies of pentane's minima.
            mol->energy = 1.0 + k;
            storeConformer(mol.get(), list.get(), nullptr);
        }
        // Without this the molecule would keep the geometry of the last candidate, k = 8.
        mol->coords = start;
        mol->flags |= kMmOptimise;  // as the search driver sets it
        return mol;
    }
};

TEST_F(PharmGuidedSearchTest, StopsOnEnoughMatchesOrOneGoodMatch) {
    struct Case {
        const char* name;
        const char* keywords;
        uint32_t flags3;
        // One row per scored candidate, the last one repeated when the search goes on longer.
        std::vector<Score> scores;
        int runs;             // candidates minimised
        const char* message;  // the stop line, or null
    };
    // A single match stops the search only when its score is above MINSCORE: 0.9 passes 0.5, while
    // 0.5 itself does not. Several matches stop it whatever the score, as 3 matches at 0.1 do with
    // MAXMATCHES=2. In the rejected case five rows carry matches that would be enough, yet their
    // negative results keep them from counting, so only the sixth candidate ends the search.
    const Case kCases[] = {
        {"one match above MINSCORE",
         "MAXMATCHES=1 MINSCORE=0.5",
         kUsePhar,
         {{1, 0, 0}, {1, 1, 0.9}},
         2,
         " Found a match, exiting early\n"},
        {"one match at or below MINSCORE",
         "MAXMATCHES=1 MINSCORE=0.5",
         kUsePhar,
         {{1, 1, 0.4}, {1, 1, 0.5}},
         kCandidates,
         nullptr},
        {"two matches asked, one found", "MAXMATCHES=2", kUsePhar, {{1, 1, 0.99}}, kCandidates, nullptr},
        {"three matches found",
         "MAXMATCHES=2",
         kUsePhar,
         {{1, 0, 0}, {1, 0, 0}, {1, 3, 0.1}},
         3,
         " Found 3 matches, exiting early\n"},
        {"MAXMATCHES=0", "MAXMATCHES=0", kUsePhar, {{1, 5, 0.99}}, kCandidates, nullptr},
        {"MAXMATCHES=ALL", "MAXMATCHES=ALL", kUsePhar, {{1, 5, 0.99}}, kCandidates, nullptr},
        {"MAXMATCHES=NONE", "MAXMATCHES=NONE", kUsePhar, {{1, 5, 0.99}}, kCandidates, nullptr},
        {"without USEPHAR", "MAXMATCHES=1", 0, {{1, 5, 0.99}}, kCandidates, nullptr},
        {"rejected candidates",
         "MAXMATCHES=1",
         kUsePhar,
         {{-3, 2, 0.99}, {-4, 2, 0.99}, {-5, 2, 0.99}, {-33, 2, 0.99}, {-34, 2, 0.99}, {1, 2, 0.99}},
         6,
         " Found 2 matches, exiting early\n"},
    };
    for (const Case& c : kCases) {
        ConfListPtr list;
        MmMoleculePtr mol = pentaneWithCandidates(c.keywords, list);
        mol->flags3 |= c.flags3;
        int calls = 0;
        // Cleared after the molecule is built, so the checks below read only what the search
        // printed.
        capturedText().clear();
        // Zero is expected from every case: neither an early stop nor rejected candidates count as
        // a failure of the search.
        EXPECT_EQ(doPharmGuidedSearch(mol.get(), list.get(), {}, scoringFrom(c.scores, &calls)), 0) << c.name;
        const std::string out = capturedText();
        EXPECT_EQ(calls, c.runs) << c.name << out;
        // The iteration count is that of the candidates, also when the search stops before
        // reaching them all.
        EXPECT_EQ(mol->search.maxIterations, kCandidates) << c.name;
        EXPECT_NE(out.find("\n  Optimizing 9 likely conformers\n"), std::string::npos) << c.name << out;
        // Checked both ways, so a stop line printed in a case that should run to the end fails
        // too.
        EXPECT_EQ(out.find(" exiting early\n") != std::string::npos, c.message != nullptr) << c.name << out;
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << out;
        }
        // A stored candidate's line ends with its score.
        char last[16];
        // The row used by the last call, found as in scoringFrom: 9 runs over 2 rows give min(9,
        // 2) - 1 = row 1, so the second case looks for 0.500 and a line end.
        std::snprintf(
            last, sizeof last, "%5.3f\n",
            c.scores[static_cast<size_t>(std::min(c.runs, static_cast<int>(c.scores.size())) - 1)].first);
        EXPECT_NE(out.find(last), std::string::npos) << c.name << out;
    }
}

TEST_F(PharmGuidedSearchTest, CandidatesAreMinimisedIntoAFreshList) {
    ConfListPtr list;
    MmMoleculePtr mol = pentaneWithCandidates("", list);
    EXPECT_EQ(doPharmGuidedSearch(mol.get(), list.get(), {}), 0);
    // The nine raw candidates (energies 1 to 9) are gone; what the list holds are minima of pentane.
    ASSERT_GE(list->count, 2) << capturedText();
    EXPECT_LE(list->count, kCandidates);
    // The raw candidates were stored with energies of 1 and above, so one left in the list would
    // fail here.
    for (int i = 0; i < list->count; ++i) EXPECT_LT(list->confEnergies[static_cast<size_t>(i)], 0.0) << i;
    EXPECT_NEAR(list->lowestEnergy, -5.27, 0.15) << capturedText();
}

TEST_F(PharmGuidedSearchTest, EarlyStopLeavesNoSlotRunning) {
    const std::string keys = "MAXMATCHES=1 MINSCORE=0.5 CPUCNT=1";
    ConfListPtr list;
    MmMoleculePtr mol = pentaneWithCandidates(keys, list);
    mol->flags3 |= kUsePhar;
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    // The helper fills a list in any case; the slot's copy needs only the molecule, so these
    // candidates go unused.
    ConfListPtr unused;
    ASSERT_EQ(addMmSlotCopy(pool, 0, pentaneWithCandidates(keys, unused), mol.get(), ""), 0);
    mol->slotPool = pool;
    // Result 0 keeps each run's own result. The first candidate has no match and the second has
    // one at 0.9, above MINSCORE, so the search must stop after two calls.
    const std::vector<Score> stopAtSecond = {{0, 0, 0}, {0, 1, 0.9}};
    int calls = 0;
    EXPECT_EQ(doPharmGuidedSearch(mol.get(), list.get(), {}, scoringFrom(stopAtSecond, &calls)), 0);
    EXPECT_NE(capturedText().find(" Found a match, exiting early\n"), std::string::npos) << capturedText();
    EXPECT_EQ(calls, 2);
    // An early stop must still hand back every slot: marked free, with no worker thread live, and
    // counted in freeCount.
    for (int s = 0; s < pool->slotCount; ++s) {
        EXPECT_EQ(pool->busy[s].load(), kSlotFree) << s;
        EXPECT_FALSE(pool->threadLive[s]) << s;
    }
    EXPECT_EQ(pool->freeCount, pool->slotCount);

    // The pool serves the next search in full.
    ConfListPtr again;
    MmMoleculePtr next = pentaneWithCandidates("MAXMATCHES=0 CPUCNT=1", again);
    next->slotPool = pool;
    // Back to zero so that the table is read from its first row again; its second row stopped the
    // search above, but with MAXMATCHES=0 all nine candidates are scored.
    calls = 0;
    EXPECT_EQ(doPharmGuidedSearch(next.get(), again.get(), {}, scoringFrom(stopAtSecond, &calls)), 0);
    EXPECT_EQ(calls, kCandidates) << capturedText();
    EXPECT_EQ(pool->freeCount, pool->slotCount);
    freeMmSlotPools();
}

// Tyramine of the pharmacophore example, its template moved, read as ZQMech reads it.
MmMoleculePtr loadTyramine(const zq::test::TempDir& dir, const std::string& keywords) {
    std::string input = zq::test::readFile(std::string(ZQ_EXAMPLES) + "/pharmalign/input.cur");
    // Only the first line, up to its line end, gives way to the test's keywords; the rest of the
    // example stays as it is.
    input.replace(0, input.find('\n'), keywords);
    zq::test::writeFile(dir / "tyramine.cur", input);
    FILE* file = std::fopen((dir / "tyramine.cur").c_str(), "r");
    if (!file) return nullptr;
    // Starts as a failure, so a molecule is returned only if the reader reports 0.
    int32_t status = -1;
    MmMoleculePtr mol(zq::molecule_io::readMmFile(file, nullptr, nullptr, 0, &status));
    std::fclose(file);
    return status == 0 ? std::move(mol) : nullptr;
}

TEST_F(PharmGuidedSearchTest, RealMatchingStopsAlikeInProcessAndInASlot) {
    const std::string keys =
        "OPT MMFF94 SEARCHMETHOD=SYST USEPHARM SKIPPROP PRINTLEV=1 PHARMSCALESTEPS=1,1,1,1,1,1 MAXMATCHES=1 "
        "MINSCORE=0.5";
    MmMoleculePtr alone = loadTyramine(dir_, keys);
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(zq::searches::fixture::doConfSearch(alone.get()), 0) << capturedText();
    EXPECT_NE(capturedText().find(" Found a match, exiting early\n"), std::string::npos) << capturedText();
    // Otherwise the stop line of the first run would satisfy the same check after the slot run.
    capturedText().clear();

    MmMoleculePtr mol = loadTyramine(dir_, keys + " CPUCNT=1");
    ASSERT_NE(mol, nullptr);
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(addMmSlotCopy(pool, 0, loadTyramine(dir_, keys + " CPUCNT=1"), mol.get(), ""), 0);
    mol->slotPool = pool;
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    // The stop test reads the matches the slot's run recorded.
    EXPECT_NE(capturedText().find(" Found a match, exiting early\n"), std::string::npos) << capturedText();
    // The run in the slot must bring the same energy back to the caller's molecule as the run in
    // process.
    EXPECT_NEAR(mol->energy, alone->energy, 1e-6);
    char text[64];
    double matches = 0.0;
    // Evaluated on the caller's molecule, not on the slot's copy, so this also shows that the
    // match record came back from the slot.
    ASSERT_EQ(evalPropFormula("@PROP(PHARM_MATCH_COUNT)", text, 0, &matches, mol.get()), 0);
    EXPECT_EQ(matches, 1.0);
    for (int s = 0; s < pool->slotCount; ++s) {
        EXPECT_EQ(pool->busy[s].load(), kSlotFree) << s;
        EXPECT_FALSE(pool->threadLive[s]) << s;
    }
    EXPECT_EQ(pool->freeCount, pool->slotCount);
    freeMmSlotPools();
}

}  // namespace
