// The kept conformers as molecule folders (per-folder records, surplus folders) and as conformer-set records
// (hydrogen pruning, energies, CPK averages with each element's own radius).
#include "mechanics/conformers/conf_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/conformers/search_size.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/cpk_volume.h"
#include "runtime/folder_set.h"
#include "runtime/job_settings.h"
#include "runtime/prop_archive.h"
#include "runtime/vdw_radii.h"
#include "testsupport/test_support.h"

using zq::conformers::addConformer;
using zq::conformers::ConfListPtr;
using zq::conformers::conformerFolder;
using zq::conformers::ConfRecord;
using zq::conformers::ConfSeriesStats;
using zq::conformers::confSeriesStats;
using zq::conformers::kConfAqueousMmff;
using zq::conformers::kConfSystematic;
using zq::conformers::newConfList;
using zq::conformers::random01;
using zq::conformers::storeConformer;
using zq::conformers::writeConformers;
using zq::conformers::writeConfRecords;
using zq::properties::cpkOvality;

namespace {

using zq::test::buildMolecule;

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ethanol with the example's coordinates: C1 C2 O3, H4-H6 on C1, H7 H8 on C2, H9 on O3.
MmMoleculePtr ethanol() {
    return buildMolecule({6, 6, 8, 1, 1, 1, 1, 1, 1},
                         {-1.2, 0.05, 0.0, 0.3, -0.1, 0.05, 0.85, 1.2, 0.0, -1.6, 1.1, 0.1, -1.6, -0.5, 0.9,
                          -1.6, -0.4, -0.95, 0.7, -0.65, 0.95, 0.65, -0.7, -0.8, 1.85, 1.1, 0.05},
                         {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}, {3, 9, 1}});
}

std::vector<double> values(const MmPropList& props, const char* name) {
    const MmProp* p = findProp(&props, name);
    if (!p) return {};
    return p->propClass == PROP_REAL ? std::vector<double>{p->realValue} : p->values;
}

class ConfFolders : public ::testing::Test {
  protected:
    void SetUp() override { copyField(jobSettings().workDir, (dir_.path() + "/").c_str()); }
    void TearDown() override { resetJobSettings(); }
    std::string folder(int i) const { return dir_ / ("Conformer." + std::to_string(i)); }
    zq::test::TempDir dir_{"zq_conf_out"};
};

TEST_F(ConfFolders, FoldersCarryTheirOwnWeightAndCodeAndSurplusFoldersGo) {
    MmMoleculePtr mol = ethanol();
    mol->search.searchType = kConfSystematic;
    mol->energy = -7.5;
    ConfListPtr list(newConfList());
    const struct {
        double energy;
        int symmetryCount;
        const char* code;
    } kConfs[] = {{-3.0, 0, "g+"}, {-2.0, 1, ""}, {-1.0, 0, "t "}};
    for (const auto& c : kConfs) {
        mol->energy = c.energy;
        ConfRecord record;
        record.symmetryCount = c.symmetryCount;
        record.code = c.code;
        ASSERT_EQ(storeConformer(mol.get(), list.get(), &record), 0);
    }
    mol->energy = -7.5;
    writeConformers(mol.get(), list.get(), "MMFF94 OPT");
    EXPECT_EQ(mol->energy, -7.5);  // restored after the writes
    ASSERT_EQ(list->folderNames.size(), 3u);
    EXPECT_EQ(list->foldersWritten, 3);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->folderNames[static_cast<size_t>(i - 1)], conformerFolder(i));
        EXPECT_TRUE(isFolder(folder(i)));
        EXPECT_EQ(zq::test::readFile(folder(i) + "/input").rfind("MMFF94 OPT\nMolecule" + std::to_string(i), 0), 0u);
        MmPropList props;
        int count = 0;
        ASSERT_EQ(readPropArcPath(folder(i) + "/proparc", &props, &count), kPropArcOk);
        const double weight = kConfs[i - 1].symmetryCount + 1.0;
        EXPECT_EQ(values(props, "G"), std::vector<double>{weight});
        EXPECT_EQ(values(props, "DEGENCOUNT"), std::vector<double>{weight});
        const MmProp* code = findProp(&props, "TORLABEL");
        // The second conformer has no code and must not inherit the first one's.
        if (*kConfs[i - 1].code)
            EXPECT_TRUE(code && code->text == kConfs[i - 1].code);
        else
            EXPECT_EQ(code, nullptr);
    }
    EXPECT_NE(zq::test::readFile(folder(1) + "/archive").find("-3.0"), std::string::npos);

    // An entry deleted since the last compaction gets no folder: the next conformer takes its number.
    list->confEnergies[0] = 0.0;
    writeConformers(mol.get(), list.get(), nullptr);
    EXPECT_EQ(list->folderNames.size(), 2u);
    EXPECT_FALSE(isFolder(folder(3)));
    EXPECT_NE(zq::test::readFile(folder(1) + "/archive").find("-2.0"), std::string::npos);
    MmPropList deleted;
    writeConfRecords(list.get(), mol.get(), 0, &deleted);
    EXPECT_EQ(values(deleted, "CONFORMERS_SAVED"), std::vector<double>{2.0});
    EXPECT_EQ(values(deleted, "CONF_ENERGY_LIST"), (std::vector<double>{-2.0, -1.0}));
    list->confEnergies[0] = -3.0;

    // A shorter list removes the surplus folders; one conformer gets no per-folder records.
    list->count = 1;
    writeConformers(mol.get(), list.get(), nullptr);
    EXPECT_TRUE(isFolder(folder(1)));
    EXPECT_FALSE(isFolder(folder(2)));
    EXPECT_FALSE(isFolder(folder(3)));
    EXPECT_EQ(list->foldersWritten, 1);
    EXPECT_EQ(list->folderNames.size(), 1u);
    struct stat st;
    EXPECT_NE(stat((folder(1) + "/proparc").c_str(), &st), 0);
}

// Until it is pruned the list may hold a quarter of the steps and four times MAXCONFS: a save while the
// search ran once wrote a folder for each (thousands for a search that keeps 100). A save writes the MAXCONFS
// lowest.
TEST_F(ConfFolders, SavesWhileTheSearchRunsWriteNoMoreThanMaxConfs) {
    using zq::conformers::test::setChain;
    MmMoleculePtr mol = zq::conformers::test::chainMolecule(180.0);
    mol->search.energyWindow = 10.0;
    mol->search.maxConformers = 3;
    mol->search.maxIterations = 1000;
    mol->options.refreshTime = 0.0;  // a save after every stored conformer
    mol->flags &= ~static_cast<uint32_t>(kMmForBuilder);
    ConfListPtr list(newConfList());
    // Energies falling from the second on, so that each save has a different lowest three.
    const double kEnergies[] = {-9.0, -5.0, -5.5, -6.0, -6.5, -7.0, -7.5};
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        setChain(mol.get(), 30.0 * k, kEnergies[k]);
        ASSERT_GT(addConformer(mol.get(), list.get(), nullptr), 0);
        EXPECT_EQ(list->foldersWritten, std::min(k + 1, 3));
        EXPECT_FALSE(isFolder(folder(4)));
    }
    EXPECT_EQ(list->count, 7);
    // The three lowest, in list order: -9.0, -7.0, -7.5.
    for (const auto& [i, energy] : {std::pair<int, const char*>{1, "-9.0"}, {2, "-7.0"}, {3, "-7.5"}})
        EXPECT_NE(zq::test::readFile(folder(i) + "/archive").find(energy), std::string::npos) << i;
}

// The kill point of the set's commit; the count of steps down to it.
int g_stepsLeft = 0;
void killAtStep() {
    if (g_stepsLeft > 0 && --g_stepsLeft == 0) ::raise(SIGKILL);
}

// A search killed at any step of putting its folders in place: the job folder then holds, as a reader lists
// it, the earlier search's whole set (eight chains) or this one's (three ethanols), never folders of both,
// and the next save leaves no temporary beside them.
TEST(ConfFolderSet, KilledAtAnyStepTheJobFolderHoldsOneSearchsSet) {
    const auto writeSet = [](const std::string& job, MmMolecule* mol, int count, double firstEnergy) {
        copyField(jobSettings().workDir, (job + "/").c_str());
        ConfListPtr list(newConfList());
        for (int k = 0; k < count; ++k) {
            mol->energy = firstEnergy + k;
            if (storeConformer(mol, list.get(), nullptr) < 0) return -1;
        }
        return writeConformers(mol, list.get(), nullptr);
    };
    // The members as a reader sees them once it has completed what a dead writer committed.
    const auto members = [](const std::string& job) {
        zq::runtime::finishFolderSetSwaps(job);
        std::map<std::string, std::string> set;
        for (const auto& [name, bytes] : zq::test::folderBytes(job))
            if (name.rfind("Conformer.", 0) == 0) set[name] = bytes;
        return set;
    };
    MmMoleculePtr chain = zq::conformers::test::chainMolecule(180.0), small = ethanol();
    zq::test::TempDir root("zq_conf_set");
    const std::string reference = root / "reference";
    ASSERT_EQ(mkdir(reference.c_str(), 0700), 0);
    ASSERT_EQ(writeSet(reference, chain.get(), 8, -20.0), 0);
    const auto oldSet = members(reference);
    ASSERT_EQ(writeSet(reference, small.get(), 3, -5.0), 0);
    const auto newSet = members(reference);
    ASSERT_EQ(oldSet.count("Conformer.8/input"), 1u);
    ASSERT_EQ(newSet.count("Conformer.4/"), 0u);

    int killed = 0, sawOld = 0, sawNew = 0;
    for (int n = 1; n < 60; ++n) {
        SCOPED_TRACE(n);
        const std::string job = root / ("job" + std::to_string(n));
        ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
        ASSERT_EQ(writeSet(job, chain.get(), 8, -20.0), 0);
        const pid_t child = fork();
        if (child == 0) {
            g_stepsLeft = n;
            zq::runtime::FolderSetSwap::setStepHook(killAtStep);
            _exit(writeSet(job, small.get(), 3, -5.0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool completed = WIFEXITED(status);
        ASSERT_TRUE(completed ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL);
        killed += !completed;
        const auto set = members(job);
        EXPECT_TRUE(set == oldSet || set == newSet) << "folders of two searches";
        sawOld += set == oldSet;
        sawNew += set == newSet;

        // The next run's save, in a process of its own as a run is.
        const pid_t next = fork();
        if (next == 0) _exit(writeSet(job, small.get(), 3, -5.0) == 0 ? 0 : 1);
        ASSERT_EQ(waitpid(next, &status, 0), next);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(zq::test::folderBytes(job), newSet) << "a killed writer's temporary stays";
        if (completed) break;
    }
    resetJobSettings();
    EXPECT_GE(killed, 10);  // the mark, two moves per new folder, five surplus folders, the old set's removal
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 1);
}

// A disk that fills while the set is written: the folder whose input cannot be written whole fails the save,
// and the earlier set stays as it was, with nothing left beside it. Before, a write error in the input went
// unnoticed: a cut input went in place beside a whole archive.
TEST_F(ConfFolders, AWriteThatFailsLeavesTheEarlierSet) {
    MmMoleculePtr mol = ethanol();
    ConfListPtr list(newConfList());
    for (const double energy : {-3.0, -2.0}) {
        mol->energy = energy;
        ASSERT_EQ(storeConformer(mol.get(), list.get(), nullptr), 0);
    }
    ASSERT_EQ(writeConformers(mol.get(), list.get(), nullptr), 0);
    const auto before = zq::test::folderBytes(dir_.path());
    // A file-size limit stands in for the full disk: the marker and the archive fit under it, the input with a
    // long keyword line does not.
    const size_t archiveBytes = zq::test::readFile(folder(1) + "/archive").size();
    const rlim_t limit = archiveBytes + 256;
    const std::string keywords = "MMFF94 OPT" + std::string(2 * limit, ' ') + "GRADIENT";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = limit;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = writeConformers(mol.get(), list.get(), keywords.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, zq::molecule_io::kMolDirFailed);
    EXPECT_EQ(zq::test::folderBytes(dir_.path()), before);
}

TEST(ConfRecords, PruningMarksKeptAtomsAndEnergies) {
    MmMoleculePtr mol = ethanol();
    ConfListPtr list(newConfList());
    ConfRecord record;
    record.solvEnergy = -1.25;
    mol->energy = -4.0;
    ASSERT_EQ(storeConformer(mol.get(), list.get(), &record), 0);
    struct Case {
        int pruning;
        std::vector<double> marks;
    };
    const Case kCases[] = {
        // Carbons' hydrogens: the hydroxyl hydrogen stays, with mark 0.
        {1, {3, 2, 0, -1, -1, -1, -2, -2, 0}},
        {2, {3, 2, 1, -1, -1, -1, -2, -2, -3}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pruning);
        MmPropList props;
        writeConfRecords(list.get(), mol.get(), c.pruning, &props);
        EXPECT_EQ(values(props, "CONF_ATOMS_PRUNED"), c.marks);
        std::vector<double> kept;
        for (size_t a = 0; a < c.marks.size(); ++a)
            if (c.marks[a] >= 0) kept.push_back(a + 1.0);
        EXPECT_EQ(values(props, "CONF_ATOM_INDICES"), kept);
        const std::vector<double> coords = values(props, "CONF_COORDS");
        ASSERT_EQ(coords.size(), 3 * kept.size());
        EXPECT_EQ(coords[3 * (kept.size() - 1)], mol->coords[3 * static_cast<size_t>(kept.back() - 1)]);
        EXPECT_EQ(values(props, "CONF_NOTPRUNED_LIST"), mol->coords);
        EXPECT_EQ(values(props, "CONFORMERS_SAVED"), std::vector<double>{1.0});
        EXPECT_EQ(values(props, "CONF_ENERGY_LIST"), std::vector<double>{-4.0});
        EXPECT_EQ(values(props, "CONF_SOLVENERGY_LIST"), std::vector<double>{-1.25});
    }
    // MMFFAQ records the energies without the solvation part.
    mol->flags3 |= kConfAqueousMmff;
    MmPropList props;
    writeConfRecords(list.get(), mol.get(), 1, &props);
    EXPECT_EQ(values(props, "CONF_ENERGY_LIST"), std::vector<double>{-2.75});
    EXPECT_EQ(list->confEnergies[0], -4.0);
}

// Under FREEZE=1 the engine holds the first carbon behind the other atoms; the records still list and number
// the atoms as the input does.
TEST(ConfRecords, FrozenBlockComesBackInTheInputsOrder) {
    const std::vector<double> xyz = {-1.2, 0.05,  0.0,  0.3,  -0.1, 0.05, 0.85, 1.2,  0.0,
                                     -1.6, 1.1,   0.1,  -1.6, -0.5, 0.9,  -1.6, -0.4, -0.95,
                                     0.7,  -0.65, 0.95, 0.65, -0.7, -0.8, 1.85, 1.1,  0.05};
    const std::vector<int> elements = {6, 6, 8, 1, 1, 1, 1, 1, 1};
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(9, 0, "FREEZE=1", &status));
    ASSERT_EQ(status, 0);
    for (int a = 0; a < 9; ++a)
        ASSERT_EQ(
            setMmAtom(mol.get(), a + 1, elements[static_cast<size_t>(a)], nullptr, nullptr, &xyz[3 * a], 0),
            0);
    for (const auto& b :
         std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}})
        ASSERT_EQ(setMmBond(mol.get(), b.first, b.second, 1), 0);
    ASSERT_EQ(mol->atomicNumber[8], 6);  // the frozen carbon went to the end
    mol->energy = -4.0;
    ConfListPtr list(newConfList());
    ASSERT_EQ(storeConformer(mol.get(), list.get(), nullptr), 0);
    MmPropList props;
    writeConfRecords(list.get(), mol.get(), 1, &props);
    EXPECT_EQ(values(props, "CONF_ATOMS_PRUNED"), (std::vector<double>{3, 2, 0, -1, -1, -1, -2, -2, 0}));
    EXPECT_EQ(values(props, "CONF_ATOM_INDICES"), (std::vector<double>{1, 2, 3, 9}));
    EXPECT_EQ(values(props, "CONF_NOTPRUNED_LIST"), xyz);
    const std::vector<double> kept = values(props, "CONF_COORDS");
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(std::vector<double>(kept.begin(), kept.begin() + 3),
              std::vector<double>(xyz.begin(), xyz.begin() + 3));
}

TEST(ConfRecords, AveragesUseEachElementsOwnRadius) {
    double radii[kVdwRadiusCount];
    const int count = kVdwRadiusCount;
    getRegVdwRadii(radii, &count);
    // A hydrogen and a carbon far apart: two whole spheres of their own radii.
    MmMoleculePtr pair = buildMolecule({1, 6}, {0, 0, 0, 20, 0, 0}, {});
    pair->energy = -1.0;  // 0 would mark a deleted entry
    ConfListPtr list(newConfList());
    ASSERT_EQ(storeConformer(pair.get(), list.get(), nullptr), 0);
    MmPropList props;
    writeConfRecords(list.get(), pair.get(), 1, &props);
    const double rh = radii[1], rc = radii[6];
    const double volume = 4.0 / 3.0 * M_PI * (rh * rh * rh + rc * rc * rc);
    const double area = 4.0 * M_PI * (rh * rh + rc * rc);
    const std::vector<double> v = values(props, "CONF_AVG_VOLUME");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0], volume, 1e-9);
    EXPECT_EQ(v[1], 0.0);  // one conformer: no spread, no outlier, the mean twice
    EXPECT_EQ(v[2], v[0]);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_NEAR(values(props, "CONF_AVG_AREA")[0], area, 1e-9);
    EXPECT_EQ(values(props, "CONF_AVG_PAREA")[0], 0.0);
    EXPECT_NEAR(values(props, "CONF_AVG_OVALITY")[0], cpkOvality(volume, area), 1e-12);

    // Ethanol: polar area is the oxygen's alone (the hydroxyl hydrogen is not pruned, so not polar); the
    // totals agree with the exported entry, which reads the same table by atomic number.
    MmMoleculePtr mol = ethanol();
    mol->energy = -1.0;
    list.reset(newConfList());
    ASSERT_EQ(storeConformer(mol.get(), list.get(), nullptr), 0);
    MmPropList eth;
    writeConfRecords(list.get(), mol.get(), 1, &eth);
    const int n = mol->nAtoms;
    double ev = 0.0, ea = 0.0;
    std::vector<double> atomAreas(static_cast<size_t>(n));
    ASSERT_EQ(GetCPKVolumeAreaExp(&n, mol->coords.data(), mol->atomicNumber.data(), radii, &ev, &ea,
                                  atomAreas.data()),
              1);
    EXPECT_NEAR(values(eth, "CONF_AVG_VOLUME")[0], ev, 1e-9);
    EXPECT_NEAR(values(eth, "CONF_AVG_AREA")[0], ea, 1e-9);
    EXPECT_NEAR(values(eth, "CONF_AVG_PAREA")[0], atomAreas[2], 1e-9);

    // An interactive job gets the coordinate records but no averages.
    mol->flags |= kMmForBuilder;
    MmPropList builder;
    writeConfRecords(list.get(), mol.get(), 1, &builder);
    EXPECT_NE(findProp(&builder, "CONF_COORDS"), nullptr);
    for (const char* name : {"CONF_AVG_VOLUME", "CONF_AVG_AREA", "CONF_AVG_PAREA", "CONF_AVG_OVALITY"})
        EXPECT_EQ(findProp(&builder, name), nullptr) << name;
}

TEST(ConfRecords, SeriesStatistics) {
    struct Case {
        std::vector<double> x;
        ConfSeriesStats expected;
    };
    std::vector<double> spike(10, 0.0);
    spike.push_back(100.0);
    const double m = 100.0 / 11.0, s = std::sqrt(10000.0 / 11.0 - m * m);
    const Case kCases[] = {
        {{5.0}, {5.0, 0.0, 5.0, 0.0}},
        {{1.0, 3.0}, {2.0, 1.0, 2.0, 0.0}},
        // Equal values whose mean square less squared mean rounds below zero: no NaN, and no outliers.
        {std::vector<double>(7, 0.7), {0.7, 0.0, 0.7, 0.0}},
        {spike, {m, s, 0.0, 1.0}},
    };
    for (const Case& c : kCases) {
        const ConfSeriesStats st = confSeriesStats(c.x.data(), static_cast<int>(c.x.size()));
        EXPECT_NEAR(st.mean, c.expected.mean, 1e-12);
        EXPECT_NEAR(st.deviation, c.expected.deviation, 1e-9);
        EXPECT_FALSE(std::isnan(st.deviation));
        EXPECT_NEAR(st.trimmedMean, c.expected.trimmedMean, 1e-12);
        EXPECT_EQ(st.outliers, c.expected.outliers);
    }
}

TEST(ConfRandom, FifteenBitsOverThePowerOfTwo) {
    std::srand(7);
    const double a = random01();
    std::srand(7);
    EXPECT_EQ(random01(), a);  // the dispatcher's seed restarts the sequence
    for (int i = 0; i < 1000; ++i) {
        const double r = random01();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ASSERT_EQ(r * 32768.0, std::floor(r * 32768.0));
    }
}

}  // namespace
