// Tests of the periodic-box minimisation: its self-test against SciPy's L-BFGS-B, the wrapper's modes, the
// cache of relaxed geometries, and a small methanol box minimised end to end through the dispatcher.
#include "mechanics/runs/pbc_min.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/tests/run_engine.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/runs/conformer_runs.h"
#include "runtime/prop_list.h"

using zq::molecule::mmPrintLevel;
using zq::molecule::setMmPrintLevel;

using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace zq::runs {
using namespace zq::minimisers;
namespace {

struct Reference {
    std::vector<double> x;
    double energy = 0.0;
};

Reference readLbfgsbReference() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/pbc_selftest_lbfgsb.txt");
    Reference r;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        double v = 0.0;
        if (key == "x")
            while (words >> v) r.x.push_back(v);
        else if (key == "energy")
            words >> r.energy;
    }
    return r;
}

// Methanol in the grouping order of the atom sorter (C, its three H, O, H on O; Å) and its bonds, 1-based
// within the molecule.
const double kMethanol[6][3] = {{0.0, 0.0, 0.0},       {-0.36, 1.03, 0.0}, {-0.36, -0.51, 0.89},
                                {-0.36, -0.51, -0.89}, {1.42, 0.0, 0.0},   {1.75, 0.90, 0.0}};
const int kMethanolZ[6] = {6, 1, 1, 1, 8, 1};
const int kMethanolBonds[5][2] = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6}};

// Methanols centred on the given points (Å), each turned at random, in a new molecule.
MmMoleculePtr methanolsAt(const std::vector<std::array<double, 3>>& centres, const std::string& keywords) {
    const int count = static_cast<int>(centres.size());
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(6 * count, 0, keywords.c_str(), &status));
    EXPECT_EQ(status, 0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI);
    int atom = 1;
    for (const auto& centre : centres) {
        const double a = angle(rng), b = angle(rng);
        for (int k = 0; k < 6; ++k) {
            const double* p = kMethanol[k];
            // Rotation about z by a, then about x by b, around the C-O midpoint.
            const double x0 = p[0] - 0.71, y0 = p[1], z0 = p[2];
            const double x1 = std::cos(a) * x0 - std::sin(a) * y0, y1 = std::sin(a) * x0 + std::cos(a) * y0;
            const double y2 = std::cos(b) * y1 - std::sin(b) * z0, z2 = std::sin(b) * y1 + std::cos(b) * z0;
            const double xyz[3] = {centre[0] + x1, centre[1] + y2, centre[2] + z2};
            EXPECT_EQ(setMmAtom(mol.get(), atom + k, kMethanolZ[k], nullptr, nullptr, xyz, 0), 0);
        }
        for (const auto& bd : kMethanolBonds)
            EXPECT_EQ(setMmBond(mol.get(), atom + bd[0] - 1, atom + bd[1] - 1, 1), 0);
        atom += 6;
    }
    // The list mode pairs fragments, which the atom sorter finds (the input reader sorts only for dynamics
    // and the cell methods); the order above is already the sorted one.
    EXPECT_EQ(zq::molecule::reorderAtoms(mol.get(), mol->nAtoms), 0);
    return mol;
}

// A cubic lattice of side³ methanols, edge/side apart.
MmMoleculePtr methanolBox(int side, double edge, const std::string& keywords) {
    const double spacing = edge / side;
    std::vector<std::array<double, 3>> centres;
    for (int m = 0; m < side * side * side; ++m)
        centres.push_back({(m % side + 0.5) * spacing, (m / side % side + 0.5) * spacing,
                           (m / (side * side) + 0.5) * spacing});
    return methanolsAt(centres, keywords);
}

class PbcMinTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        ShippedMmffTest::SetUp();
        zq::runs::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
};

TEST_F(PbcMinTest, SelfTestMeetsScipyLbfgsbMinimum) {
    const Reference ref = readLbfgsbReference();
    ASSERT_EQ(ref.x.size(), 8u);
    capturing() = true;
    double x[8];
    EXPECT_EQ(runPbcSelfTest(0, 1, x), 0);
    const std::string& out = capturedText();
    EXPECT_NE(out.find("\n\n!!! Testing silly function in 8-space, order=6\n\n"), std::string::npos);
    // The last line reports convergence with all five tests passed.
    const size_t last = out.rfind("Iteration: F");
    ASSERT_NE(last, std::string::npos);
    const std::string line = out.substr(last, out.find('\n', last) - last);
    EXPECT_NE(line.find("[12345]"), std::string::npos) << line;
    EXPECT_NE(line.find(" mxs = "), std::string::npos) << line;
    // The minimiser counts a variable converged within 0.6 of its step (5e-4); a few such of slack.
    constexpr double kVarTol = 1e-3;
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(x[i], ref.x[i], kVarTol) << i;
    double e = 0.0, s = 0.0;
    pbcTestObjective(8, x, &s, e, 0, nullptr);
    EXPECT_NEAR(e, ref.energy, 1e-4);
}

TEST_F(PbcMinTest, SelfTestFunctionIsZeroAtItsCentreWhateverTheContext) {
    const double c[8] = {-1, 2, 3, 4, 5, 0, 0, 0};
    int dummy = 0;
    for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(&dummy)}) {
        for (int kind : {0, -1, -2, 1, 2}) {
            double e = 1.0, s = 0.0;
            pbcTestObjective(8, c, &s, e, kind, context);
            EXPECT_EQ(e, 0.0);
        }
    }
}

// The wrapper's modes: warnings for modes out of range, the self-test banner or the box mode's first run.
// Ethanol without periodic boundaries: the box mode relaxes it once and gives up with 1.
TEST_F(PbcMinTest, WrapperModes) {
    struct Case {
        int xMode;
        bool warning, selfTest;
        int result;
    };
    const Case cases[] = {
        {0, false, false, 1}, {10, false, true, 0}, {25, true, true, 0}, {-3, true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xMode);
        MmMoleculePtr mol = methanolBox(1, 4.0, "OPT MMFF94 PRINTLEV=0");
        capturedText().clear();
        capturing() = true;
        EXPECT_EQ(pbcMinWrapper(mol.get(), c.xMode), c.result);
        capturing() = false;
        const std::string& out = capturedText();
        EXPECT_EQ(out.find("Warning Bad xMode in pbcMinWrapper()\n") != std::string::npos, c.warning);
        EXPECT_EQ(out.find("!!! Testing silly function") != std::string::npos, c.selfTest);
        EXPECT_EQ(out.find("\n Initial minimization\n") != std::string::npos, !c.selfTest);
        if (!c.selfTest) {
            EXPECT_NE(out.find("PBC must be on for PBC minimizer, xyz not implemented\n"), std::string::npos);
            EXPECT_EQ(mmPrintLevel(mol.get()), 0);                  // restored
            EXPECT_EQ(mol->options.postSolventModel & 7, 2);  // SM50R, restored
        }
    }
}

// Keywords of a small methanol box with short ranges (VDW2 below half the edge).
std::string boxKeywords(double edge, const char* extra, double vdw2 = 5.0) {
    char text[256];
    std::snprintf(text, sizeof text, "OPT MMFF94 PBC USE_MASA_NB CUBE=%.4f VDW=%.2f VDW2=%.2f PRINTLEV=0 %s",
                  edge, vdw2 - 0.5, vdw2, extra);
    return text;
}

// Base points are cached: a repeated one costs no run and leaves the slot's relaxed geometry; a displaced
// point always runs.
TEST_F(PbcMinTest, BoxCacheReusesRepeatedBasePoints) {
    // One methanol and its images.
    MmMoleculePtr mol = methanolBox(1, 7.0, boxKeywords(7.0, "POSTSOLVENT=NONE", 3.4));
    PbcBoxRun run;
    run.mol = mol.get();
    mol->boxCache.boxCacheState = 1;
    double x[1] = {7.0}, s = 0.0, e0 = 0.0;
    pbcBoxEnergy(1, x, &s, e0, kEvalBase, &run);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(mol->boxCache.boxCacheState, 0);
    const std::vector<double> relaxed = mol->coords;
    auto runsDuring = [&](auto&& body) {
        capturedText().clear();
        capturing() = true;
        setMmPrintLevel(mol.get(), 3);  // each run then prints its begin line
        body();
        setMmPrintLevel(mol.get(), 0);
        capturing() = false;
        int n = 0;
        for (size_t at = 0; (at = capturedText().find("Begin Mechanics Run", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    struct Case {
        int kind;
        double x;
        int runs;
    };
    const Case cases[] = {
        {kEvalBase, 7.0, 0}, {kEvalLineBase, 7.0, 0}, {kEvalHessBase, 7.0, 0}, {kEvalAlongVar, 7.1, 1}};
    for (const Case& c : cases) {
        double e = 0.0, xc[1] = {c.x};
        // A cache hit must restore the coordinates; a real run needs a geometry the set-up accepts (all atoms
        // at one point are refused).
        if (c.runs == 0) mol->coords.assign(mol->coords.size(), 0.5);
        EXPECT_EQ(runsDuring([&] { pbcBoxEnergy(1, xc, &s, e, c.kind, &run); }), c.runs) << c.kind;
        if (c.runs == 0) {
            EXPECT_EQ(e, e0) << c.kind;
            EXPECT_EQ(mol->coords, relaxed) << c.kind;
        }
    }
    EXPECT_EQ(run.status, 0);
}

int runThroughDispatcher(MmMolecule* mol) {
    return zq::driver::startRun(mol, kRunInThread8);
}

// Number printed after the last occurrence of label in text; NaN when absent.
double numberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.rfind(label);
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + label.size());
}

// DYNCONMETHOD=PBC_CUBE* reaches the wrapper through the dispatcher, whose answer is the wrapper's: the
// self-test succeeds; a box minimisation ends with its final edge printed and stored, also when its first
// relaxation stops on the search's cycle limit (which the output says); either way the molecule's print
// level and final solvation are restored.
TEST_F(PbcMinTest, DispatcherPassesTheWrapperResultOn) {
    struct Case {
        int side;
        double edge;
        std::string keywords;
        int status;
        const char* text;
        bool finalBox;
    };
    const Case cases[] = {
        {1, 8.6, "OPT MMFF94 PRINTLEV=0 DYNCONMETHOD=PBC_CUBE100", 0, "!!! Testing silly function in 8-space",
         false},
        // One methanol whose images lie beyond the cut-off: a flat energy, so the start edge is final, and
        // the output says that no edge did better.
        {1, 7.0, boxKeywords(7.0, "DYNCONMETHOD=PBC_CUBE", 3.4), 0,
         " No trial edge relaxed to a lower energy than the starting edge; the box keeps its size\n"
         "\n Final Box Size = 7.000000 \n",
         true},
        // The search varies one edge, set on all three axes: a box of unequal edges is made a cube, and said.
        {1, 7.0,
         "OPT MMFF94 PBC USE_MASA_NB BOX_XYZ=7,7.5,8 VDW=2.9 VDW2=3.4 PRINTLEV=0 "
         "DYNCONMETHOD=PBC_CUBE",
         0, " The box minimisation varies a cubic box: the 7 x 7.5 x 8 A box becomes a cube of edge 7 A\n",
         true},
        // Eight methanols at random orientations need more cycles than a search's relaxation allows: the
        // search starts from where the first relaxation stopped.
        {2, 8.6, boxKeywords(8.6, "DYNCONMETHOD=PBC_CUBE"), 0,
         " The initial relaxation stopped at its cycle limit; its geometry and energy are used as they "
         "stand\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        MmMoleculePtr mol = methanolBox(c.side, c.edge, c.keywords);
        capturedText().clear();
        capturing() = true;
        EXPECT_EQ(runThroughDispatcher(mol.get()), c.status);
        capturing() = false;
        const std::string& out = capturedText();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_EQ(out.find("Final Box Size") != std::string::npos, c.finalBox);
        // The ":STATIC" suffix is the record's flag; the record is found by its name.
        const double stored =
            mol->propList ? getPropReal("MM_FINAL_BOX_SIZE", 1, 1, 1, mol->propList.get()) : 0.0;
        if (c.finalBox) {
            EXPECT_NEAR(stored, numberAfter(out, "\n Final Box Size = "), 5e-7);  // printed with %f
            EXPECT_NEAR(mol->boxX, stored, 1e-9);  // relaxed last in the final box
            EXPECT_EQ(mol->boxY, mol->boxX);
            EXPECT_EQ(mol->boxZ, mol->boxX);
            EXPECT_GE(stored, 0.25 * c.edge);
            EXPECT_LE(stored, 5.0 * c.edge);
        } else {
            EXPECT_EQ(stored, 0.0);
        }
        EXPECT_EQ(mmPrintLevel(mol.get()), 0);
        EXPECT_EQ(mol->options.postSolventModel & 7, 2);
    }
}

// The job a user runs on eight waters (tools/make_water_box.py 8 2, its default non-bonded method): the box
// ends no higher than the energy it starts from. Its search once took a first step to nearly five times the
// edge, where the relaxed energy no longer changes with the edge (-70 kcal/mol against -241 at the start),
// and kept it because the slope there is flat.
TEST_F(PbcMinTest, WaterBoxEndsNoHigherThanItsStart) {
    const std::string path = std::string(ZQ_TEST_DATA) + "/water8_box.cur";
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "r"), fclose);
    ASSERT_TRUE(in);
    int32_t status = -1;
    char title[zq::molecule_io::kTitleBufferSize] = {};
    // The engine's reader defaults (PRINTLEV=1), as ZQMech reads an input.
    MmMoleculePtr mol(zq::molecule_io::readMmFile(in.get(), nullptr, title, 0, &status));
    ASSERT_TRUE(mol);
    ASSERT_EQ(status, 0);
    const double startEdge = mol->boxX;
    capturedText().clear();
    capturing() = true;
    ASSERT_EQ(runThroughDispatcher(mol.get()), 0) << capturedText();
    capturing() = false;
    const std::string& out = capturedText();
    // The search's start: the start edge relaxed (kcal/mol, the job's DEFUNITS).
    const double start = numberAfter(out, "Start    : F0   = ");
    ASSERT_TRUE(std::isfinite(start)) << out;
    const double edge = numberAfter(out, "\n Final Box Size = ");
    EXPECT_LE(mol->energy, start) << out;
    EXPECT_NEAR(mol->boxX, edge, 5e-7);  // printed with %f
    EXPECT_NEAR(getPropReal("MM_FINAL_BOX_SIZE", 1, 1, 1, mol->propList.get()), edge, 5e-7);
    std::fprintf(stderr, "start edge %.4f energy %.4f; final edge %.6f energy %.4f\n", startEdge, start, edge,
                 mol->energy);
    // Relaxations cut short: the result says what that makes of the edge, after the edge.
    const size_t unfinished = out.find("trial box relaxations ran out of cycles");
    const size_t meaning = out.find("so their energies were upper bounds");
    EXPECT_EQ(unfinished == std::string::npos, meaning == std::string::npos) << out;
    if (meaning != std::string::npos) {
        EXPECT_GT(meaning, out.rfind("\n Final Box Size = "));
    }
}

// The solvation records claim only an energy that was computed: the box minimisation's relaxations run
// without the final solvation, so its job writes none (it used to write zeros once the final solvation was
// set back for the caller); the same water optimised plainly records what its final pass printed.
TEST_F(PbcMinTest, SolvationRecordsOnlyForASolvationThatRan) {
    struct Case {
        const char* keywords;
        bool solvated;
    };
    const Case cases[] = {{"OPT MMFF94 DYNCONMETHOD=PBC_CUBE PBC CUBE=9.32 PRINTLEV=1", false},
                          {"OPT MMFF94 PRINTLEV=1", true}};
    const char* const kRecords[] = {"SOLV_FG", "SOLV_SM50R", "SOLV_SM50Rc", "MM_SOLVATION",
                                    "SOLV_CORRECTION"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(3, 0, c.keywords, &status));
        ASSERT_EQ(status, 0);
        const double xyz[3][3] = {{0.0, 0.0, 0.1173}, {0.0, 0.7572, -0.4692}, {0.0, -0.7572, -0.4692}};
        const int z[3] = {8, 1, 1};
        for (int a = 0; a < 3; ++a)
            ASSERT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
        ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
        ASSERT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
        mol->flags |= kMmDoPropArc;
        capturedText().clear();
        capturing() = true;
        ASSERT_EQ(runThroughDispatcher(mol.get()), 0) << capturedText();
        capturing() = false;
        const std::string& out = capturedText();
        const MmPropList* list = mol->propList.get();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(out.find("Solvation energy") != std::string::npos, c.solvated) << out;
        if (!c.solvated) {
            for (const char* name : kRecords) EXPECT_EQ(findProp(list, name), nullptr) << name;
            continue;
        }
        constexpr double kKjPerKcal = 4.184;
        constexpr double kPrinted = 1e-5;  // kJ/mol: the line carries five decimals
        const double printed = numberAfter(out, "\n Solvation energy ");
        for (const char* name : {"SOLV_SM50R", "MM_SOLVATION", "SOLV_CORRECTION"}) {
            ASSERT_NE(findProp(list, name), nullptr) << name;
            const double recorded = getPropReal(name, 1, 1, 0, list);  // kcal/mol
            EXPECT_EQ(recorded, mol->extraResult) << name;
            EXPECT_NEAR(recorded * kKjPerKcal, printed, kPrinted) << name;
            EXPECT_LT(recorded, -1.0) << name;  // a polar molecule gains in water
        }
    }
}

// The list mode evaluates no Hessian: its relaxations converge only with Newton products of their own
// (they used to fall back to steepest descent and run out of cycles), and the report's total gradient
// holds the periodic sums. Four methanols that meet only through images across the box faces, and the
// same four as a cluster without a box.
TEST_F(PbcMinTest, ListModeRelaxationsConverge) {
    struct Case {
        const char* keywords;
        std::vector<std::array<double, 3>> centres;
    };
    const Case cases[] = {
        {"OPT MMFF94 PBC USE_MASA_NB CUBE=12.0 VDW=5.5 VDW2=5.9 POSTSOLVENT=NONE OPTCYCLE=1000 PRINTLEV=2",
         {{2.0, 2.0, 2.0}, {10.2, 2.0, 2.0}, {2.0, 10.2, 2.0}, {2.0, 2.0, 10.2}}},
        {"OPT MMFF94 USE_MASA_NB VDW=5.5 VDW2=5.9 POSTSOLVENT=NONE OPTCYCLE=1000 PRINTLEV=2",
         {{0.0, 0.0, 0.0}, {3.8, 0.0, 0.0}, {0.0, 3.8, 0.0}, {0.0, 0.0, 3.8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        MmMoleculePtr mol = methanolsAt(c.centres, c.keywords);
        capturedText().clear();
        capturing() = true;
        const int status = runThroughDispatcher(mol.get());
        capturing() = false;
        const std::string& out = capturedText();
        EXPECT_EQ(status, 0) << out;
        // The molecules do meet: an electrostatic sum of a few kJ/mol at least.
        EXPECT_LT(numberAfter(out, "Elect. "), -1.0) << out;
        // Totals line: energy, |Gmax|, <|Gi|> (kJ/mol/Å); converged means near zero.
        const size_t at = out.rfind("    Totals ");
        ASSERT_NE(at, std::string::npos) << out;
        std::istringstream totals(out.substr(at + 11));
        double energy = 0.0, gMax = -1.0;
        totals >> energy >> gMax;
        EXPECT_TRUE(std::isfinite(energy));
        EXPECT_GE(gMax, 0.0);
        EXPECT_LT(gMax, 0.1) << out.substr(at);
    }
}

// End to end through the dispatcher on a small liquid: the box edge is minimised, reported and stored, and
// the energies relaxed at the final edge ± 0.05 Å are not lower beyond the relaxation noise. Some forty full
// relaxations: set ZQ_FULL_PBCMIN=1 to run it.
TEST_F(PbcMinTest, MethanolBoxEdgeThroughTheDispatcher) {
    if (!std::getenv("ZQ_FULL_PBCMIN"))
        GTEST_SKIP() << "set ZQ_FULL_PBCMIN=1 for the liquid box minimisation";
    const double start = 12.6;  // 27 methanols, a little below liquid density (12.2 Å)
    // The cut-off stays below half of every edge the search visits: one image per fragment pair.
    const double cutoff = 5.5;
    MmMoleculePtr mol = methanolBox(3, start, boxKeywords(start, "OPTCYCLE=3000", cutoff));
    // A relaxed liquid to start from: the box minimisation's own relaxations have a search's cycle limit.
    capturing() = true;
    ASSERT_EQ(runThroughDispatcher(mol.get()), 0) << capturedText();
    ASSERT_EQ(setMmKeys(mol.get(), "DYNCONMETHOD=PBC_CUBE"), 0);
    const int postSolvent = mol->options.postSolventModel & 7;  // restored after the box minimisation
    capturedText().clear();
    const int status = runThroughDispatcher(mol.get());
    capturing() = false;
    const std::string& out = capturedText();
    ASSERT_EQ(status, 0) << out;
    const size_t at = out.find("\n Final Box Size = ");
    ASSERT_NE(at, std::string::npos) << out;
    const double edge = std::atof(out.c_str() + at + 19);
    const double stored = getPropReal("MM_FINAL_BOX_SIZE", 1, 1, 1, mol->propList.get());
    EXPECT_NEAR(stored, edge, 1e-5);
    EXPECT_NEAR(mol->boxX, stored, 1e-9);
    EXPECT_EQ(mmPrintLevel(mol.get()), 0);
    EXPECT_EQ(mol->options.postSolventModel & 7, postSolvent);

    // Each neighbour is relaxed from the final relaxed geometry. The relaxed energy of a liquid is a rugged
    // function of the edge: relaxations from nearby starts end in nearby local minima. The noise is measured
    // as the spread of the final edge's energy relaxed again from each neighbour's relaxed geometry.
    const std::vector<double> relaxed = mol->coords;
    auto relaxAt = [&](double e, const std::vector<double>& from, std::vector<double>* to) {
        mol->coords = from;
        char keys[64];
        std::snprintf(keys, sizeof keys, "CUBE=%.12g", e);
        EXPECT_EQ(setMmKeys(mol.get(), keys), 0);
        EXPECT_EQ(runConformerMechanics(mol.get(), 0, nullptr), 0);
        if (to) *to = mol->coords;
        return mol->energy;
    };
    std::vector<double> lower, upper;
    const double energies[3] = {relaxAt(edge - 0.05, relaxed, &lower), relaxAt(edge, relaxed, nullptr),
                                relaxAt(edge + 0.05, relaxed, &upper)};
    const double again[2] = {relaxAt(edge, lower, nullptr), relaxAt(edge, upper, nullptr)};
    const double noise = std::max({0.01, std::fabs(again[0] - energies[1]), std::fabs(again[1] - energies[1]),
                                   std::fabs(again[0] - again[1])});  // kcal/mol
    std::fprintf(stderr, "final edge %.4f: relaxed energies %.6f %.6f %.6f; again at the edge %.6f %.6f\n",
                 edge, energies[0], energies[1], energies[2], again[0], again[1]);
    EXPECT_GE(energies[0], energies[1] - noise);
    EXPECT_GE(energies[2], energies[1] - noise);
}

}  // namespace
}  // namespace zq::runs
