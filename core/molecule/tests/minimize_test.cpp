// The in-process minimiser through ZQMin: the same result as ZQMech on the same input, RDKit's MMFF94s
// energy at the returned geometry, stop, one run at a time and the refusals of a missing library.
//
// Each case runs in its own process under ctest; the refusals come first in the file so that a run of the
// whole binary meets them before the library has been loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

constexpr double kBohrPerAngstrom = 1.8897259885789233;  // the engine's archive unit
constexpr double kKJPerKcal = 4.184;

std::unique_ptr<CMolecule> makeEthanol() {
    auto m = std::make_unique<CMolecule>();
    m->SetName("ethanol");
    zq::test::AddEthanol(*m);
    return m;
}

std::unique_ptr<CMolecule> makeCrambin() {
    auto m = std::make_unique<CMolecule>();
    EXPECT_TRUE(zq::test::AddCrambin(*m, std::string(ZQ_TEST_DATA) + "/pdb"));
    return m;
}

using zq::test::Geometry;

// Counts the notifications and lets a test wait for the n-th.
struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    // The notifier must not outlive the counter: a later test's run would write into a dead stack frame.
    ~Events() { minLibrary.SetNotify(nullptr); }
    void install() {
        minLibrary.SetNotify([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            cv.notify_all();
        });
    }
    void waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return count >= n; });
    }
};

struct EngineResult {
    double energy = NAN;
    std::vector<Vec3> coords;  // Å
};

// ZQMech on the given input text: the final energy of its property archive and the geometry of its archive.
EngineResult runEngine(const std::string& input) {
    zq::test::TempDir dir("zq_minimize");
    zq::test::writeFile(dir / "input", input);
    // The engine only gives the reference; its job monitor's mutex lives in memory shared between processes,
    // which ThreadSanitizer cannot follow, so its reports are off for the engine.
    zq::test::ChildProcess child = zq::test::spawnChild(
        {"/usr/bin/env", "TSAN_OPTIONS=report_bugs=0", ZQ_ZQMECH, "*PATH*" + dir.path() + "/?NAME?job", "-u", "-i", "input",
         "-o", "output"});
    std::string out;
    EXPECT_EQ(zq::test::finishChild(child, &out), 0) << out;
    EngineResult r;
    std::istringstream proparc(zq::test::readFile(dir / "proparc"));
    std::string line;
    while (std::getline(proparc, line))
        if (line.rfind("PROP VALUE MM_ENERGY", 0) == 0 && proparc >> r.energy) break;
    std::istringstream archive(zq::test::readFile(dir / "archive"));
    bool inGeometry = false;
    while (std::getline(archive, line)) {
        if (line.rfind("GEOMETRY2", 0) == 0) {
            inGeometry = true;
            continue;
        }
        std::istringstream s(line);
        int z;
        Vec3 p;
        if (inGeometry && s >> z >> p[0] >> p[1] >> p[2]) {
            r.coords.push_back({p[0] / kBohrPerAngstrom, p[1] / kBohrPerAngstrom, p[2] / kBohrPerAngstrom});
        } else if (inGeometry) {
            break;
        }
    }
    return r;
}

// Runs a prepared molecule's minimisation to its end on a thread of its own, as the builder does.
uint64_t runToEnd(CMolecule& m, CMsgStack& msgs) {
    EXPECT_TRUE(minLibrary.StartThread(msgs));
    minLibrary.WaitIdle();
    return m.MinimizeUpdate(msgs);
}

Vec3 centroid(const std::vector<Vec3>& g) {
    Vec3 c{0, 0, 0};
    for (const Vec3& p : g)
        for (int k = 0; k < 3; ++k) c[k] += p[k] / static_cast<double>(g.size());
    return c;
}

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The minimiser's steps move the centroid a little (its preconditioner is not translation invariant); the
// faults looked for move it by the distance to the origin or shuffle the atoms.
constexpr double kCentroidDrift = 0.05;  // Å
// A few minimiser steps shorten long bonds and stretch short ones by far less than this.
constexpr double kBondStretch = 0.3;  // Å

// The longest bond or open valence of a molecule (Å): a geometry copied in another atom order or frame
// tears bonds apart.
double longestBond(const CMolecule& m) {
    double longest = 0.0;
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        longest = std::max(longest, distance(b->GetCenterA()->GetPosition(), b->GetB()->GetPosition()));
    }
    for (size_t k = 0; k < m.NumberOfOpenValences(); ++k) {
        const CLink* v = m.GetOpenValence(k);
        longest = std::max(longest, distance(v->GetCenterA()->GetPosition(), v->GetEnd()));
    }
    return longest;
}

// b is a moved by one translation, atom for atom (same order), to within tol (Å).
void expectTranslated(const std::vector<Vec3>& a, const std::vector<Vec3>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k] - b[i][k], a[0][k] - b[0][k], tol) << "atom " << i;
}

std::string allText(const CMsgStack& msgs) {
    std::string t;
    for (size_t i = 0; i < msgs.GetSize(); ++i) t += msgs.GetText(i) + "\n";
    return t;
}

// The build folder is the installation: bin/libZQMin.so and the parameter files beside bin/.
const bool kInstallSet = [] { return setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 1) == 0; }();

class InstallPath {
public:
    explicit InstallPath(const std::string& path) { setenv("ZQ_INSTALL_PATH", path.c_str(), 1); }
    ~InstallPath() { setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 1); }
};

}  // namespace

// Without the library, or with it but without its parameter file, Minimize is refused with the library's
// path and the reason, and the molecule keeps every coordinate.
TEST(MinimizeRefusal, MissingLibraryOrParameterFile) {
    zq::test::TempDir install("zq_no_zqmin");
    auto mol = makeEthanol();
    const std::vector<Vec3> before = Geometry(*mol);
    {
        InstallPath path(install.path());
        CMsgStack msgs;
        EXPECT_FALSE(mol->PreMinimize("", msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find(install.path() + "/bin/libZQMin.so"), std::string::npos) << msgs.GetText(0);
        EXPECT_NE(msgs.GetText(0).find("No such file"), std::string::npos) << msgs.GetText(0);

        // The library alone: its parameter file is missing.
        ASSERT_EQ(mkdir((install / "bin").c_str(), 0755), 0);
        ASSERT_EQ(symlink(ZQ_BUILD_ROOT "/bin/libZQMin.so", (install / "bin/libZQMin.so").c_str()), 0);
        msgs.Clear();
        EXPECT_FALSE(mol->PreMinimize("", msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("libZQMin.so"), std::string::npos) << msgs.GetText(0);
        EXPECT_NE(msgs.GetText(0).find("params.MMFF94 is missing"), std::string::npos) << msgs.GetText(0);
    }
    EXPECT_EQ(Geometry(*mol), before);
    EXPECT_FALSE(mol->MinimizeActive());
    EXPECT_FALSE(minLibrary.IsRunning());
}

// A library without one of the entries the minimiser uses is refused with that entry's name.
TEST(MinimizeRefusal, MissingEntry) {
    zq::test::TempDir install("zq_bad_zqmin");
    ASSERT_EQ(mkdir((install / "bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(ZQ_FAKE_ZQMIN, (install / "bin/libZQMin.so").c_str()), 0);
    zq::test::writeFile(install / "params.MMFF94", "");
    InstallPath path(install.path());
    CMsgStack msgs;
    CMinLibrary lib;
    EXPECT_FALSE(lib.IsValid(msgs));
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_NE(msgs.GetText(0).find("libZQMin.so"), std::string::npos) << msgs.GetText(0);
    EXPECT_NE(msgs.GetText(0).find("the entry freeMmMolecule is missing"), std::string::npos) << msgs.GetText(0);
}

// The minimiser's copy gets its own keyword line: never the molecule's SOPT (which would clear OPT) or its
// method words, only its force-field words.
TEST(Minimize, KeywordLine) {
    struct Case {
        const char* minimizer;
        const char* molecule;
        const char* line;
    } cases[] = {
        {"", "SOPT HF 3-21G", " BUILDER_PARENT REFRESH_TIME OPT UNROTATE PRINTLEV=1 "},
        {" GRADIENTTOL=0.001 ", "SOPT MMFF94 HF", " BUILDER_PARENT REFRESH_TIME OPT UNROTATE PRINTLEV=1 GRADIENTTOL=0.001 MMFF94 "},
        {"", "opt mmff94s amber99sb CHARMM xonly", " BUILDER_PARENT REFRESH_TIME OPT UNROTATE PRINTLEV=1 mmff94s amber99sb CHARMM xonly "},
        {"", "MMFF94_LOGP MMFFUB=2 SYBYLX", " BUILDER_PARENT REFRESH_TIME OPT UNROTATE PRINTLEV=1 MMFFUB=2 "},
        // The caller's own print level stays the only one.
        {" printlev=0 ", "SOPT HF 3-21G", " BUILDER_PARENT REFRESH_TIME OPT UNROTATE printlev=0 "},
    };
    for (const Case& c : cases) EXPECT_EQ(MinimizerKeywordLine(c.minimizer, c.molecule), c.line) << c.molecule;
}

// Ethanol with its hydrogens as open valences: the run posts progress, lowers the energy, meets the gradient
// test and ends where ZQMech ends on the same input and keyword line; RDKit's MMFF94s energy at the returned
// geometry is the energy the run reports.
TEST(Minimize, EthanolAgreesWithEngineAndRdkit) {
    auto mol = makeEthanol();
    const std::vector<Vec3> drawn = Geometry(*mol);
    mol->GetCalculations().SetKeywords("SOPT HF 3-21G");  // the default line: nothing of it but the field
    const std::string keywords = " PRINTLEV=1 GRADIENTTOL=0.0005 ";  // a builder run prints nothing below level 1
    const std::string line = MinimizerKeywordLine(keywords, mol->GetCalculations().GetKeywords());
    CMsgStack inputMsgs;
    const std::string input = mol->MinimizerInput(line, inputMsgs);
    // The reference script reads the same input (tools/make_minimize_reference.py).
    const std::string refInput = std::string(ZQ_TEST_DATA) + "/minimize/ethanol_input.txt";
    if (const char* out = std::getenv("ZQ_WRITE_MINIMIZE_INPUT")) zq::test::writeFile(out, input);
    EXPECT_EQ(input, zq::test::readFile(refInput)) << "the input changed: run tools/make_minimize_reference.py";

    Events events;
    events.install();
    CMsgStack msgs;
    ASSERT_TRUE(mol->PreMinimize(keywords, msgs)) << allText(msgs);
    EXPECT_TRUE(mol->MinimizeActive());
    EXPECT_NE(runToEnd(*mol, msgs) & kChangedGeometry, 0u);
    EXPECT_EQ(msgs.GetSize(), 0u) << allText(msgs);
    EXPECT_FALSE(mol->MinimizeActive());
    EXPECT_GE(events.count, 2);  // progress and the end
    double lastGradient;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        lastGradient = minLibrary.GetProgress().gradient;
        EXPECT_EQ(minLibrary.GetProgress().result, 0);
    }
    EXPECT_LT(lastGradient, 0.0005);
    const std::string& output = mol->GetMinimizerOutput();
    const size_t runType = output.find("Run Type");
    ASSERT_NE(runType, std::string::npos) << output;
    EXPECT_EQ(output.substr(runType, output.find('\n', runType) - runType).find("Optimization") != std::string::npos, true)
        << output;

    // The engine from the same input: the start (a single point) and the end.
    std::string singlePoint = input;
    singlePoint.replace(singlePoint.find(" OPT "), 5, " ");
    const EngineResult start = runEngine(singlePoint);
    const EngineResult engine = runEngine(input);
    const double energy = mol->GetMinimizedEnergy();
    EXPECT_LT(energy, start.energy - 1.0);
    EXPECT_NEAR(energy, engine.energy, 1e-6);
    // The engine's geometry, moved back where the molecule was: one translation takes it onto ours (ethanol
    // has no symmetry, so nothing turns it), and the molecule has stayed where it was.
    const std::vector<Vec3> ours = Geometry(*mol);
    EXPECT_LT(distance(centroid(ours), centroid(drawn)), kCentroidDrift);
    expectTranslated(ours, engine.coords, 1e-6);

    // RDKit (tools/make_minimize_reference.py): its MMFF94s energy at the engine's final geometry, stored with
    // that geometry. Our geometry is the same to well within a step, so the energies must agree.
    std::ifstream ref(std::string(ZQ_TEST_DATA) + "/minimize/ethanol_mmff94s_rdkit.txt");
    ASSERT_TRUE(ref.good());
    std::string word;
    double rdkitKcal = NAN;
    std::vector<Vec3> refCoords;
    while (ref >> word) {
        if (word == "energy_kcal") ref >> rdkitKcal;
        if (word == "atom") {
            Vec3 p;
            int z;
            ref >> z >> p[0] >> p[1] >> p[2];
            refCoords.push_back(p);
        }
    }
    expectTranslated(ours, refCoords, 1e-5);
    EXPECT_NEAR(energy * kKJPerKcal, rdkitKcal * kKJPerKcal, 1e-3);
}

// A symmetric molecule is turned into the minimiser's standard orientation; the result comes back turned as
// the molecule was: water keeps its bisector and its H-H line, and its place.
TEST(Minimize, SymmetricMoleculeKeepsItsOrientation) {
    CMolecule water;
    zq::test::AddTiltedWater(water);
    const std::vector<Vec3> drawn = Geometry(water);
    CMsgStack msgs;
    ASSERT_TRUE(water.PreMinimize("", msgs)) << allText(msgs);
    EXPECT_NE(runToEnd(water, msgs) & kChangedGeometry, 0u);
    EXPECT_EQ(msgs.GetSize(), 0u) << allText(msgs);
    const std::vector<Vec3> g = Geometry(water);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_NE(g, drawn);
    EXPECT_LT(distance(centroid(g), centroid(drawn)), kCentroidDrift);
    Vec3 bisector, across;
    for (int k = 0; k < 3; ++k) {
        bisector[k] = (g[1][k] + g[2][k]) / 2 - g[0][k];
        across[k] = g[1][k] - g[2][k];
    }
    const double nb = distance(bisector, {0, 0, 0}), na = distance(across, {0, 0, 0});
    constexpr double kDirection = 1e-6;  // symmetry keeps both lines exactly; a wrong turn is off by far more
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(bisector[k] / nb, zq::test::kWaterBisector[k], kDirection);
        EXPECT_NEAR(across[k] / na, zq::test::kWaterAcross[k], kDirection);
    }
}

// Crambin stopped after its third progress event: a second run meanwhile is refused and changes
// nothing, the stopped molecule holds the last geometry copied, and a new run can start.
TEST(Minimize, StopAfterThirdEventThenRunAgain) {
    auto crambin = makeCrambin();
    ASSERT_EQ(crambin->NumberOfAtoms(), 327u);
    auto other = makeEthanol();
    const std::vector<Vec3> otherBefore = Geometry(*other);
    const std::vector<Vec3> crambinBefore = Geometry(*crambin);
    Events events;
    events.install();
    CMsgStack msgs;
    ASSERT_TRUE(crambin->PreMinimize("", msgs)) << allText(msgs);
    ASSERT_TRUE(minLibrary.StartThread(msgs));
    events.waitFor(3);

    EXPECT_FALSE(other->PreMinimize("", msgs));
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_NE(msgs.GetText(0).find("already running"), std::string::npos);
    EXPECT_EQ(other->MinimizeUpdate(msgs), 0u);  // not its run
    EXPECT_EQ(Geometry(*other), otherBefore);
    msgs.Clear();

    const double longestBefore = longestBond(*crambin);
    // The GUI's copy of a progress event: every atom in its place, in the molecule's frame.
    EXPECT_NE(crambin->MinimizeUpdate(msgs) & kChangedGeometry, 0u);
    EXPECT_LT(longestBond(*crambin), longestBefore + kBondStretch);
    EXPECT_LT(distance(centroid(Geometry(*crambin)), centroid(crambinBefore)), kCentroidDrift);
    crambin->MinimizeAbort();
    minLibrary.WaitIdle();
    crambin->MinimizeUpdate(msgs);
    EXPECT_EQ(msgs.GetSize(), 0u) << allText(msgs);
    EXPECT_FALSE(crambin->MinimizeActive());
    std::vector<double> last;
    int steps;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        last = minLibrary.GetProgress().coords;
        steps = minLibrary.GetProgress().step;
    }
    EXPECT_LT(steps, 200) << "the stop came late";
    const std::vector<Vec3> after = Geometry(*crambin);
    ASSERT_EQ(last.size(), 3 * after.size());
    for (size_t i = 0; i < after.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(after[i][k], last[3 * i + static_cast<size_t>(k)]);
    EXPECT_NE(after, crambinBefore);
    // A stopped run leaves the molecule where it was, not in the minimiser's centred frame.
    EXPECT_LT(distance(centroid(after), centroid(crambinBefore)), kCentroidDrift);

    ASSERT_TRUE(other->PreMinimize("", msgs)) << allText(msgs);
    runToEnd(*other, msgs);
    EXPECT_EQ(msgs.GetSize(), 0u) << allText(msgs);
    EXPECT_NE(Geometry(*other), otherBefore);
}

// N-methylacetamide, roughly drawn as a trans amide, its hydrogens as open valences: MMFF94 and MMFF94s
// differ at an amide nitrogen.
std::unique_ptr<CMolecule> makeMethylacetamide() {
    auto m = std::make_unique<CMolecule>();
    CCenter* c = m->AddAtom(6, {0.0, 0.0, 0.0});
    CCenter* o = m->AddAtom(8, {0.0, 1.23, 0.0});
    CCenter* acetyl = m->AddAtom(6, {-1.3, -0.75, 0.0});
    CCenter* n = m->AddAtom(7, {1.15, -0.7, 0.0});
    CCenter* methyl = m->AddAtom(6, {2.45, -0.1, 0.0});
    m->AddBond(c, o, kBondDouble);
    m->AddBond(c, acetyl);
    m->AddBond(c, n);
    m->AddBond(n, methyl);
    m->AddOpenValence(n, {1.15, -1.71, 0.0});
    for (const Vec3& h : {Vec3{-2.2, -0.15, 0.0}, Vec3{-1.3, -1.4, 0.9}, Vec3{-1.3, -1.4, -0.9}}) m->AddOpenValence(acetyl, h);
    for (const Vec3& h : {Vec3{3.3, -0.8, 0.0}, Vec3{2.5, 0.5, 0.9}, Vec3{2.5, 0.5, -0.9}}) m->AddOpenValence(methyl, h);
    return m;
}

// The outcome of a run as the builder starts it (" AVOID_SYMTS ") names the force field the engine set up:
// MMFF94s when the molecule's keywords name none (the engine's default), MMFF94 when they name it; their
// minima differ, which the outcome alone did not tell.
TEST(Minimize, OutcomeNamesTheForceFieldOfTheRun) {
    struct Case {
        const char* keywords;
        const char* field;
    } const cases[] = {{"SOPT HF 3-21G", "MMFF94s"}, {"SOPT MMFF94 HF 3-21G", "MMFF94"}};
    double energies[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        auto mol = makeMethylacetamide();
        mol->GetCalculations().SetKeywords(c.keywords);
        CMsgStack msgs;
        ASSERT_TRUE(mol->PreMinimize(" AVOID_SYMTS ", msgs)) << allText(msgs);
        runToEnd(*mol, msgs);
        EXPECT_EQ(msgs.GetSize(), 0u) << allText(msgs);
        EXPECT_EQ(mol->MinimizedForceField(), c.field) << mol->GetMinimizerOutput();
        energies[&c - cases] = mol->GetMinimizedEnergy();
        const std::string shown = mol->MinimizeStatusText();
        EXPECT_EQ(shown, Format("Minimize: final energy %.4f kcal/mol (%s)", energies[&c - cases], c.field));
    }
    EXPECT_GT(std::fabs(energies[0] - energies[1]), 0.1);
}
