// The Monte-Carlo search: its sizes, schedule, rings and floor temperature, and walks on butane and
// pentane through the driver.
#include "mechanics/searches/monte_carlo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/searches/conf_search.h"
#include "mechanics/searches/tests/search_fixture.h"
#include "mechanics/searches/tests/search_molecules.h"
#include "runtime/exit_reason.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

using zq::conformers::ConfListPtr;
using zq::conformers::kConfMonteCarlo;
using zq::conformers::newConfList;
using zq::searches::doMonteCarloSearch;
using zq::searches::lowerMcFloorTemperature;
using zq::searches::McAcceptance;
using zq::searches::McEnergyChanges;
using zq::searches::mcFloorTemperature;
using zq::searches::McSizes;
using zq::searches::monteCarloSizes;
using zq::searches::monteCarloTemperature;

namespace {

using namespace zq::search_testing;

// Pins the four sizes for hand-picked flip and ring counts. The rows separate the two inputs: ten
// flips with no rings keep 3 attempts and 1 tested, while five flips with five rings give 5 and 3,
// so those two sizes follow the rings. A molecule with nothing to turn still gets a window of 2
// and 3 restarts.
TEST(MonteCarloParts, SizesFollowTheFlipCount) {
    struct Case {
        int total, rings;
        int window, restarts, attempts, tested;
    };
    const Case kCases[] = {
        {10, 0, 27, 8, 3, 1},  // ten rotatable bonds
        {1, 0, 4, 3, 3, 1},   {2, 0, 7, 4, 3, 1}, {4, 2, 12, 5, 4, 2},
        {5, 5, 14, 5, 5, 3},  {0, 0, 2, 3, 3, 1},
    };
    for (const Case& c : kCases) {
        const McSizes s = monteCarloSizes(c.total, c.rings);
        EXPECT_EQ(s.window, c.window) << c.total;
        EXPECT_EQ(s.maxRestarts, c.restarts) << c.total;
        EXPECT_EQ(s.attempts, c.attempts) << c.total;
        EXPECT_EQ(s.testedAttempts, c.tested) << c.total;
    }
}

// The expected values follow floor + (start - floor) * ((steps - step) / steps)^3 with a
// zero-based step. Step 0 thus gives the start temperature exactly, and the last step stays
// slightly above the floor instead of reaching it. Step 25 of 50 leaves half the walk, so one
// eighth of 4700 is added: 887.5 K. When start equals floor, the temperature stays constant.
TEST(MonteCarloParts, TemperatureFallsWithTheCubeToTheFloor) {
    struct Case {
        double start, floor;
        int step, steps;
        double expected;
    };
    const Case kCases[] = {
        {5000, 300, 0, 50, 5000},
        {5000, 300, 49, 50, 300 + 4700.0 / 125000.0},  // the last step: floor + (start - floor) / steps^3
        {5000, 300, 25, 50, 300 + 4700.0 / 8.0},
        {5000, 300, 0, 1, 5000},
        {200, 200, 7, 10, 200},
    };
    for (const Case& c : kCases)
        EXPECT_NEAR(monteCarloTemperature(c.start, c.floor, c.step, c.steps), c.expected, 1e-9) << c.step;
}

// The floor outlives a single call, so the test resets it before and after.
// lowerMcFloorTemperature returns the floor now in force, not its argument: offering 5000 returns
// 300 at first and 250 once 250 has been offered.
TEST(MonteCarloParts, FloorTemperatureOnlyFalls) {
    zq::searches::testing::resetMcFloorTemperature();
    EXPECT_EQ(mcFloorTemperature(), 300.0);
    EXPECT_EQ(lowerMcFloorTemperature(5000.0), 300.0);
    EXPECT_EQ(lowerMcFloorTemperature(250.0), 250.0);
    EXPECT_EQ(lowerMcFloorTemperature(5000.0), 250.0);
    // Several searching threads at once: the lowest start temperature wins.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread offers falling values from its own start, and the lowest of all is the
            // last one of thread 3: 240 - 3 - 9.99 = 227.01 K. If a thread could write a higher
            // value over a lower one between reading and storing, the final floor could end above
            // that.
            for (int i = 0; i < 1000; ++i) lowerMcFloorTemperature(240.0 - t - 0.01 * i);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_NEAR(mcFloorTemperature(), 240.0 - 3 - 9.99, 1e-9);
    zq::searches::testing::resetMcFloorTemperature();
}

// record() returns 0 except when it proposes a new start temperature. The proposal is the
// temperature at which a step of the mean change would be accepted with probability 0.95, that is
// mean / (R * -ln 0.95). A change of 10 kcal/mol gives about 98,100 K, below the cap check at 100
// times the start, so it is returned as it is.
TEST(MonteCarloParts, StartTemperatureIsRaisedOnceWhenTheRingFills) {
    const double kR = 0.0019871, kLn = -std::log(0.95);
    struct Case {
        const char* name;
        double change, temperature, start;
        double raised;  // at the fifth record of a ring of four, 0 for none
    };
    // One row for each outcome. At 300 K a change of 0.01 has exp(-mean / RT) of about 0.98, so no
    // raise is needed. A change of 0.5 at 100 K has about 0.08 and passes that check, but its 4905
    // K lies below the start of 5000. A change of 1000 would ask for nearly ten million K and gets
    // 50 * 5000 instead.
    const Case kCases[] = {
        {"large steps", 10.0, 300.0, 5000.0, 0.5 * 20.0 / (kR * kLn)},
        {"small steps", 0.01, 300.0, 5000.0, 0.0},       // exp(-mean / RT) >= 0.9
        {"below the start", 0.5, 100.0, 5000.0, 0.0},    // 4905 K is cooler than the walk already is
        {"far above", 1000.0, 300.0, 5000.0, 250000.0},  // beyond 100 times the start: 50 times it
    };
    for (const Case& c : kCases) {
        McEnergyChanges ring(4);
        std::vector<double> answers;
        // Nine records take a ring of four past its second filling, which shows that the raise is
        // not proposed again at the ninth.
        for (int i = 0; i < 9; ++i) answers.push_back(ring.record(c.change, c.temperature, c.start));
        for (int i = 0; i < 9; ++i) {
            // For the rows without a raise the tolerance is also zero, so the fifth answer must be
            // exactly 0.
            if (i == 4)
                EXPECT_NEAR(answers[static_cast<size_t>(i)], c.raised, 1e-6 * c.raised) << c.name;
            else
                EXPECT_EQ(answers[static_cast<size_t>(i)], 0.0) << c.name << " record " << i;
        }
    }
}

// Until the window is full, the percentage is taken over the steps made so far: one of two after
// step 1 gives 50. From step 3 on, the oldest answer drops out: step 5 sees true, false, false and
// gives 33.3.
TEST(MonteCarloParts, LocalAcceptanceCoversTheLastWindowSteps) {
    McAcceptance ring(3);
    const bool accepted[] = {true, false, true, true, false, false, true};
    const double percent[] = {100.0, 50.0, 200.0 / 3, 200.0 / 3, 200.0 / 3, 100.0 / 3, 100.0 / 3};
    for (int s = 0; s < 7; ++s) {
        ring.record(s, accepted[s]);
        EXPECT_NEAR(ring.percent(s), percent[s], 1e-9) << s;
    }
}

// Runs whole searches and checks their printed text. The floor temperature and the table header
// state outlast a search, so they are reset around the tests; otherwise a result could depend on
// which test ran before.
class MonteCarloSearchTest : public SearchOutputTest {
  protected:
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::searches::testing::resetMcFloorTemperature();
        zq::conformers::testing::resetTableHeader();
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    void TearDown() override {
        SearchOutputTest::TearDown();
        zq::searches::testing::resetMcFloorTemperature();
    }

    // Runs one search; its printed text.
    std::string search(MmMolecule* mol, int expected = 0) {
        // Cleared first so that the returned text belongs to this search alone. The floor
        // temperature is deliberately left as it is, because one test needs it to carry over from
        // one search to the next.
        capturedText().clear();
        zq::conformers::testing::resetTableHeader();
        EXPECT_EQ(zq::searches::fixture::doConfSearch(mol), expected) << capturedText();
        return capturedText();
    }
};

// The table line of step n (1-based) of a walk.
std::string stepLine(const std::string& out, int n) {
    char head[16];
    std::snprintf(head, sizeof head, "\n%5d ", n);
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST_F(MonteCarloSearchTest, ReachesTheSystematicMinimaOfButaneAndPentane) {
    struct Case {
        const char* name;
        const std::vector<Atom>& atoms;
        const std::vector<std::vector<int>>& bonds;
    };
    const Case kCases[] = {{"butane", kButane, kButaneBonds}, {"pentane", kPentane, kPentaneBonds}};
    // Starts with a space because it is appended straight after the last keyword of each search.
    const char* common = " PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE LONGVDW SKIPPROP";
    for (const Case& c : kCases) {
        MmMoleculePtr syst = makeMolecule(
            c.atoms, c.bonds, (std::string("RAND_SEED=3 MMFF94 SEARCHMETHOD=SYST") + common).c_str());
        search(syst.get());
        MmMoleculePtr mc =
            makeMolecule(c.atoms, c.bonds,
                         (std::string("RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=30") + common).c_str());
        const std::string out = search(mc.get());
        EXPECT_EQ(mc->search.searchType, kConfMonteCarlo) << c.name;
        EXPECT_NE(out.find("  Using Monte-Carlo algorithm.\n"), std::string::npos) << out;
        EXPECT_NEAR(mc->energy, syst->energy, 1e-3) << c.name << out;
        EXPECT_EQ(mc->search.energyWindow, syst->search.energyWindow) << c.name;  // restored after the walk
    }
}

// Two walks with the same seed must print identical text, so any state left by the first would
// show up as a difference. The floor is therefore reset between them.
TEST_F(MonteCarloSearchTest, TableStepsAndTheSameSeedTwice) {
    const char* keys =
        "RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=20 PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP";
    MmMoleculePtr a = makeMolecule(kPentane, kPentaneBonds, keys);
    const std::string first = search(a.get());
    zq::searches::testing::resetMcFloorTemperature();
    MmMoleculePtr b = makeMolecule(kPentane, kPentaneBonds, keys);
    EXPECT_EQ(search(b.get()), first);
    EXPECT_NE(first.find("Temp."), std::string::npos) << first;
    // Step 0 is always accepted at the start temperature.
    EXPECT_NE(stepLine(first, 1).find("  5000  100.00*"), std::string::npos) << first;
    EXPECT_NE(stepLine(first, 20), "") << first;
    EXPECT_EQ(stepLine(first, 21), "") << first;
}

TEST_F(MonteCarloSearchTest, SecondSearchStartsFromTheLoweredFloor) {
    MmMoleculePtr cool =
        makeMolecule(kButane, kButaneBonds,
                     "RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=5 STARTTEMPERATURE=200 PRINTLEV=1 SKIPPROP");
    // A start temperature of 200 K is below the initial floor of 300 and pulls the floor down with
    // it. No reset follows, so the second walk cools towards 200.
    search(cool.get());
    EXPECT_EQ(mcFloorTemperature(), 200.0);
    MmMoleculePtr hot = makeMolecule(kButane, kButaneBonds,
                                     "RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=5 PRINTLEV=1 SKIPPROP");
    const std::string out = search(hot.get());
    // 200 + 4800 / 5^3 = 238.4 K on the last step, not 300 + 4700 / 125.
    EXPECT_NE(stepLine(out, 5).find("   238  "), std::string::npos) << out;
    EXPECT_EQ(mcFloorTemperature(), 200.0);
}

TEST_F(MonteCarloSearchTest, StalledWalkRestartsAndEndsEarly) {
    MmMoleculePtr mol = makeMolecule(
        kButane, kButaneBonds,
        "RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=400 PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    const std::string out = search(mol.get());
    for (const char* text : {"Same Min.", "Restarting from a new minima -5.07",
                             " \nNo improvements found, exiting search early\n"})
        EXPECT_NE(out.find(text), std::string::npos) << text << out;
    // Butane has one flip: window 4, 3 restarts, so the walk ends long before step 400.
    EXPECT_EQ(stepLine(out, 400), "") << out;
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
}

// With every growth of the list failing, a restart has no kept conformer to go back to. The walk
// must still end early, and the search must still return 0 while reporting that no conformers
// remain.
TEST_F(MonteCarloSearchTest, RestartWithNothingKeptGoesOnFromTheSavedStructure) {
    MmMoleculePtr mol = makeMolecule(
        kButane, kButaneBonds,
        "RAND_SEED=3 MMFF94 SEARCHMETHOD=MC MCCONFS=100 PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
    zq::conformers::testing::failNextGrowths(1000);  // the list never gets an entry
    const std::string out = search(mol.get());
    // Turned off before the checks, so that the injected failures do not reach later tests.
    zq::conformers::testing::failNextGrowths(0);
    EXPECT_EQ(out.find("Restarting from"), std::string::npos) << out;
    EXPECT_NE(out.find("No improvements found, exiting search early"), std::string::npos) << out;
    EXPECT_NE(out.find("   No conformers remain."), std::string::npos) << out;
}

// Calls the walk directly instead of through the driver, so the optimise flag, the iteration limit
// and the list are set up here by hand. A fatal conformer run must give -10, print no table line
// and leave the molecule's energy window as it was before the call.
TEST_F(MonteCarloSearchTest, FatalRunEndsTheWalkAndRestoresTheWindow) {
    MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds, "MMFF94 MCCONFS=20 PRINTLEV=1 SKIPPROP");
    mol->flags |= kMmOptimise;
    mol->search.maxIterations = 20;
    mol->confEngineMode = 1;  // its conformer runs fail at once: the sibling engine is made to fail
    setenv("ZQSPD_FAIL_CODE", "1", 1);
    setExitReasonCB(nullptr, 0);  // the first conformer's failure would end the job
    const double window = mol->search.energyWindow;
    ConfListPtr list(newConfList());
    EXPECT_EQ(doMonteCarloSearch(mol.get(), list.get()), -10) << capturedText();
    // The exit state and the environment variable belong to the whole process, so both are put
    // back before the next test.
    resetExitState();
    unsetenv("ZQSPD_FAIL_CODE");
    EXPECT_EQ(mol->search.energyWindow, window);
    EXPECT_EQ(stepLine(capturedText(), 1), "") << capturedText();
}

// DRYRUN overrides the requested method: the keywords ask for SYST, yet the output must name the
// Monte-Carlo algorithm and hold a single step.
TEST_F(MonteCarloSearchTest, DryRunIsOneUnminimisedStep) {
    MmMoleculePtr mol = makeMolecule(kButane, kButaneBonds,
                                     "RAND_SEED=3 MMFF94 SEARCHMETHOD=SYST DRYRUN PRINTLEV=1 SKIPPROP");
    // Copied before the search, which writes its result back into the molecule's coordinates.
    const std::vector<double> input = mol->coords;
    const std::string out = search(mol.get());
    for (const char* text : {"  Using Monte-Carlo algorithm.\n", "  Only 1 conformer\n"})
        EXPECT_NE(out.find(text), std::string::npos) << text << out;
    EXPECT_NE(stepLine(out, 1).find("100.00*"), std::string::npos) << out;
    EXPECT_EQ(stepLine(out, 2), "") << out;
    // Step 0 moves nothing and DRYRUN does not minimise: the kept structure is the input.
    // (The single point hands coordinates back in single precision.)
    for (size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(mol->coords[i], input[i], 1e-5) << i;
}

}  // namespace
