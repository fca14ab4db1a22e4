// The systematic search against RDKit's minima of drug-like molecules
// (tools/make_conformer_search_reference.py): the search reaches RDKit's lowest MMFF94 energy, within 0.01
// kcal/mol or lower. By default one small tuning molecule runs; ZQ_CONF_SEARCH_FULL=1 runs the 15 tuning
// molecules, =2 the 15 held ones as well, and a molecule's name runs that one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

// The comparison is one-sided and shared by both tests: with a lowest reference energy of
// -12.3400, a result of -12.3310 counts as reached and -12.3250 as missed, while anything lower
// than the reference also passes.
constexpr double kReachTolerance = 0.01;  // kcal/mol
constexpr const char* kDefaultMolecule = "histamine";

// The arrays run in parallel: atom i has elements[i] and xyz[3*i] to xyz[3*i+2]. Bonds hold {atom,
// atom, order} and go to setMmBond unchanged, so their atom numbers must start at 1, as in the
// setMmAtom calls.
struct ReferenceConfSearchReference {
    std::string name, set, smiles;
    std::vector<int> elements;
    std::vector<double> xyz;
    std::vector<std::vector<int>> bonds;
    // Only minima[0] is compared, so the order matters and each molecule needs at least one
    // energy.
    std::vector<double> minima;  // kcal/mol, lowest first
};

// The first word of a line selects its meaning. M opens a new record and the A, B and E lines
// after it append to that last record, so an M line must come first. Blank lines and other tags
// are skipped. A file that cannot be opened gives an empty list.
std::vector<ReferenceConfSearchReference> readReferencesConfSearchReference() {
    std::vector<ReferenceConfSearchReference> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/conformer_search_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "M") {
            out.emplace_back();
            w >> out.back().name >> out.back().set >> out.back().smiles;
        } else if (tag == "A") {
            int z = 0;
            double x = 0, y = 0, zz = 0;
            w >> z >> x >> y >> zz;
            out.back().elements.push_back(z);
            out.back().xyz.insert(out.back().xyz.end(), {x, y, zz});
        } else if (tag == "B") {
            int i = 0, j = 0, order = 0;
            w >> i >> j >> order;
            out.back().bonds.push_back({i, j, order});
        } else if (tag == "E") {
            double e = 0;
            w >> e;
            out.back().minima.push_back(e);
        }
    }
    return out;
}

class ConfSearchReferenceTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());  // the folders
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    // Runs before dir_ is destroyed, so the job settings stop naming the folder while it still
    // exists.
    void TearDown() override { resetJobSettings(); }
    zq::test::TempDir dir_{"zq_conf_reference"};
};

TEST_F(ConfSearchReferenceTest, ReachesRdkitGlobalMinimum) {
    const std::vector<ReferenceConfSearchReference> refs = readReferencesConfSearchReference();
    // Stops at once when the data file is absent or incomplete, rather than passing with few or no
    // molecules.
    ASSERT_EQ(refs.size(), 30u);
    const char* env = std::getenv("ZQ_CONF_SEARCH_FULL");
    // A leading letter means a molecule name, anything else a level. The cast is needed because
    // isalpha is undefined for negative char values.
    const bool named = env && std::isalpha(static_cast<unsigned char>(env[0]));
    const std::string only = named ? env : kDefaultMolecule;
    // Unset, empty or 0 gives level 0, where the name filter applies; a name also leaves it at 0.
    // Level 1 keeps the tuning set, and other numbers pass both filters and run everything.
    const int level = env && !named ? std::atoi(env) : 0;
    std::map<std::string, std::pair<int, int>> tally;  // per set: reached, run
    for (const ReferenceConfSearchReference& r : refs) {
        if (level == 0 && r.name != only) continue;
        if (level == 1 && r.set != "tuning") continue;
        const int n = static_cast<int>(r.elements.size());
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(n, 0,
                                           "MMFF94 SEARCHMETHOD=SYST LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL "
                                           "MAXCONFS=1000 PRINTLEV=0 SKIPPROP",
                                           &status));
        ASSERT_EQ(status, 0);
        for (int a = 0; a < n; ++a)
            setMmAtom(mol.get(), a + 1, r.elements[static_cast<size_t>(a)], nullptr, nullptr,
                      &r.xyz[3 * static_cast<size_t>(a)], 0);
        for (const std::vector<int>& b : r.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
        const auto t0 = std::chrono::steady_clock::now();
        const int result = zq::searches::fixture::doConfSearch(mol.get());
        if (result != 0) {
            std::printf("%-20s %-6s combinations %8.0f  search refused or failed (%d)\n", r.name.c_str(),
                        r.set.c_str(), countConformers(mol.get(), 2), result);
            if (r.set == "tuning") ADD_FAILURE() << r.name << " search result " << result;
            // A search that returns an error still counts as run, so it lowers the reached ratio.
            // Its energy is not compared.
            ++tally[r.set].second;
            continue;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The search leaves its lowest conformer in the molecule, so mol->energy is the value to
        // compare; DEFUNITS=KCAL matches the unit of the reference.
        const bool ok = mol->energy <= r.minima[0] + kReachTolerance;
        ++tally[r.set].second;
        tally[r.set].first += ok ? 1 : 0;
        std::printf("%-20s %-6s combinations %8.0f  ours %10.4f  rdkit %10.4f  %s  %.1f s\n", r.name.c_str(),
                    r.set.c_str(), countConformers(mol.get(), 2), mol->energy, r.minima[0],
                    ok ? "reached" : "MISSED", seconds);
        std::fflush(stdout);
        // Held molecules are only printed and tallied: a miss there does not fail the test.
        if (r.set == "tuning") {
            EXPECT_LE(mol->energy, r.minima[0] + kReachTolerance) << r.name;
        }
    }
    // An empty tally means no molecule ran, so a misspelt name fails instead of passing silently.
    EXPECT_FALSE(tally.empty() && named) << "no reference molecule " << only;
    for (const auto& [set, counts] : tally)
        std::printf("%s: reached %d of %d\n", set.c_str(), counts.first, counts.second);
}

// The Monte-Carlo search with 50 steps per rotatable bond and seeds 1 to 5 on the molecules with more than
// four rotatable bonds: in how many seeds it reaches RDKit's lowest energy. Only with ZQ_MC_SEARCH_SEEDS=1
// (minutes in a Release build).
TEST_F(ConfSearchReferenceTest, MonteCarloSeedsReachRdkitGlobalMinimum) {
    // Only the presence of the variable is tested, so any value enables the run.
    if (!std::getenv("ZQ_MC_SEARCH_SEEDS")) GTEST_SKIP() << "set ZQ_MC_SEARCH_SEEDS=1";
    constexpr int kSeeds = 5;
    for (const ReferenceConfSearchReference& r : readReferencesConfSearchReference()) {
        const int n = static_cast<int>(r.elements.size());
        int rotatable = 0, reached = 0;
        double steps = 0.0, seconds = 0.0;
        std::string energies;
        for (int seed = 1; seed <= kSeeds; ++seed) {
            const std::string keys =
                "MMFF94 SEARCHMETHOD=MC LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL MAXCONFS=1000 "
                "PRINTLEV=0 SKIPPROP RAND_SEED=" +
                std::to_string(seed);
            int status = -1;
            // Each seed gets a fresh molecule built from the reference geometry, so no run starts
            // from the result of the one before.
            MmMoleculePtr mol(createMmMolecule(n, 0, keys.c_str(), &status));
            ASSERT_EQ(status, 0);
            for (int a = 0; a < n; ++a)
                setMmAtom(mol.get(), a + 1, r.elements[static_cast<size_t>(a)], nullptr, nullptr,
                          &r.xyz[3 * static_cast<size_t>(a)], 0);
            for (const std::vector<int>& b : r.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
            std::vector<int32_t> folds, codes;
            // The flips are set up here, ahead of the search, because the step count below needs
            // nRotBonds.
            ASSERT_NE(findFlipBonds(mol.get(), folds, codes), -10) << r.name;
            ASSERT_NE(setupFlips(mol.get(), folds.data(), codes.data()), -10) << r.name;
            rotatable = mol->search.nRotBonds;
            // Leaves the seed loop during the first seed; rotatable is declared outside it so that
            // the check after the loop can skip the report too.
            if (rotatable <= 4) break;
            // Must be set after setupFlips and before the search. Six rotatable bonds store -300,
            // for 300 steps.
            mol->search.maxIterations = -50 * rotatable;  // as MCCONFS=
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << r.name << " seed " << seed;
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Read after the search, so this adds the count the search left there, not the
            // negative request.
            steps += mol->search.maxIterations;
            reached += mol->energy <= r.minima[0] + kReachTolerance ? 1 : 0;
            char text[32];
            std::snprintf(text, sizeof text, " %.4f", mol->energy);
            energies += text;
        }
        if (rotatable <= 4) continue;
        // Nothing is asserted about the reached count; this line is the result. Time per step is
        // total time over total steps: 10 s in 1500 steps prints 2.00 s/search and 6.67 ms/step.
        // The max avoids dividing by zero.
        std::printf(
            "%-20s %-6s rotatable %2d  rdkit %10.4f  reached %d of %d  ours%s  %.2f s/search %.2f ms/step\n",
            r.name.c_str(), r.set.c_str(), rotatable, r.minima[0], reached, kSeeds, energies.c_str(),
            seconds / kSeeds, 1000.0 * seconds / std::max(steps, 1.0));
        std::fflush(stdout);
    }
}

}  // namespace
