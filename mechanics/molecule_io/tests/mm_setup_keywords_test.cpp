// Tests of a record's creation with its keywords (defaults, keyword order, capacity rules) and of the
// PRIVATEIO debug output.
#include "mechanics/molecule_io/mm_setup_keywords.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

namespace {

using zq::molecule::checkMmRecord;
using zq::molecule::firstMmMolecule;
using zq::molecule::resetMmMoleculeCounters;
using zq::molecule_io::closeMmDebugStream;
using zq::test::MessageCapture;

using MolPtr = MmMoleculePtr;

MolPtr create(int capacity, int consCapacity, const char* keywords, int* status = nullptr) {
    int local = -99;
    MolPtr mol(createMmMolecule(capacity, consCapacity, keywords, status ? status : &local));
    return mol;
}

// Sets or clears an environment variable for the life of the object.
class EnvGuard {
  public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (had_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, saved_;
    bool had_ = false;
};

TEST(MmMolecule, CreationAppliesDefaults) {
    MessageCapture capture;
    int status = -1;
    MolPtr mol = create(10, 0, "", &status);
    ASSERT_TRUE(mol);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mol->layoutStamp, kMmLayoutStamp);
    EXPECT_NE(mol->layoutStamp, 4248);  // our layout is not the classic one
    EXPECT_EQ(getMmLayoutStamp(mol.get()), kMmLayoutStamp);
    // DEFUNITS=KJ POSTSOLVENT=SM50R: kJ/mol, post-calculation model 2, no model during the calculation.
    EXPECT_EQ(mol->flags2 & kMm2EnergyUnitMask, static_cast<uint32_t>(kUnitKj));
    EXPECT_EQ(mol->flags2 & kMm2SolventMask, 0u);
    EXPECT_EQ(mol->options.postSolventModel, 2);
    EXPECT_EQ(mol->maxAtoms, 10);
    EXPECT_EQ(mol->nAtoms, 0);
    EXPECT_EQ(mol->labelWidth, 32);
    EXPECT_EQ(mol->bondCapacity, 100);
    EXPECT_EQ(mol->atomLabels.size(), 11u * 32u);
    EXPECT_EQ(mol->icExtent, zq::molecule::icTableExtent(mol->ic.get()));
    EXPECT_EQ(mol->maxCycles, 0);  // keywords at creation leave it alone
    EXPECT_DOUBLE_EQ(mol->options.refreshTime, 300.0);
    EXPECT_EQ(mol->options.shakeMode, 0);
    EXPECT_DOUBLE_EQ(mol->options.tempCouplingTime, 0.005);
    EXPECT_DOUBLE_EQ(mol->options.pressureCouplingTime, 100.0);
    EXPECT_DOUBLE_EQ(mol->nbRanges[3], 0.001);  // bufferPercent × 0.01
    EXPECT_DOUBLE_EQ(mol->nbRanges[7], 4e32);
    EXPECT_EQ(mol->ffStale, 1);
    EXPECT_DOUBLE_EQ(mol->alignTransform[0], 1.0);
    EXPECT_DOUBLE_EQ(mol->alignTransform[4], 1.0);
    EXPECT_DOUBLE_EQ(mol->alignTransform[8], 1.0);
    EXPECT_DOUBLE_EQ(mol->alignTransform[1], 0.0);
    EXPECT_EQ(mol->randomSeed, -1);
    EXPECT_EQ(mol->search.maxConformers, 100);
    EXPECT_EQ(mol->search.dynconMethod, 2);
    EXPECT_EQ(mol->multiplicity, 1);
    EXPECT_DOUBLE_EQ(mol->search.energyWindow, 10.0);
    EXPECT_DOUBLE_EQ(mol->search.startTemperature, 5000.0);
    EXPECT_DOUBLE_EQ(mol->dynamics.nhcTime, -1.0);
    EXPECT_EQ(mol->dynamics.multiStepLevels, -1);
    EXPECT_STREQ(mol->pointGroup, "C1 ");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(mol->atomMobility[i], 1);
        EXPECT_EQ(mol->atomHints[i], 1);
        EXPECT_TRUE(mol->atomBondLists[i].empty());
    }
    EXPECT_EQ(mol->acceptedKeywords, "DEFUNITS=KJ POSTSOLVENT=SM50R ");
}

TEST(MmMolecule, SequenceAndPendingThreadText) {
    resetMmMoleculeCounters();
    copyField(jobSettings().threadCountText, "12345678901");
    MolPtr a = create(2, 0, "");
    MolPtr b = create(2, 0, "");
    EXPECT_EQ(a->sequence, 1);
    EXPECT_EQ(b->sequence, 2);
    EXPECT_STREQ(a->threadText, "1234567");  // 7 characters at most
    EXPECT_STREQ(b->threadText, "");
    EXPECT_STREQ(jobSettings().threadCountText, "");
    EXPECT_EQ(firstMmMolecule(), a.get());

    copyField(jobSettings().threadCountText, "0");
    MolPtr c = create(2, 0, "");
    EXPECT_STREQ(c->threadText, "");
    EXPECT_STREQ(jobSettings().threadCountText, "0");
    a.reset();
    EXPECT_EQ(firstMmMolecule(), nullptr);  // never left pointing at a freed record
}

TEST(MmMolecule, CapacityConstraintsAndBuilderRules) {
    struct Case {
        const char* keywords;
        int capacity, consCapacity;
        int maxAtoms;
        bool constraintBit;
        int constraintCapacity;
        double refreshTime;
    };
    const Case kCases[] = {
        {"ADD_H1", 10, 0, 100, false, 0, 300.0},  // trunc((25 + 11) × 2.5) + 10
        {"ADD_H3", 4, 0, 62, false, 0, 300.0},    // trunc((10 + 11) × 2.5) + 10
        {"CONSTRAIN", 5, 0, 5, false, 0, 300.0},  // no data: the bit is cleared
        {"CONSTRAIN", 5, 3, 5, true, 3, 300.0},
        {"OPT", 5, 4, 5, false, 4, 300.0},
        {" BUILDER_PARENT ", 5, 0, 5, false, 0, 0.25},
        {"BUILDER_PARENT NOT_INTERACTIVE", 5, 0, 5, false, 0, 300.0},
    };
    MessageCapture capture;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keywords);
        int status = -1;
        MolPtr mol = create(c.capacity, c.consCapacity, c.keywords, &status);
        ASSERT_TRUE(mol);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(mol->maxAtoms, c.maxAtoms);
        EXPECT_EQ(mol->bondCapacity, 10 * c.maxAtoms);
        EXPECT_EQ(mol->coords.size(), 3u * static_cast<size_t>(c.maxAtoms));
        EXPECT_EQ((mol->flags & kMmApplyConstraints) != 0, c.constraintBit);
        EXPECT_EQ(mol->constraintCapacity, c.constraintCapacity);
        EXPECT_EQ(mol->constraints.size(), static_cast<size_t>(c.constraintCapacity));
        EXPECT_EQ(mol->nConstraints, 0);
        EXPECT_DOUBLE_EQ(mol->options.refreshTime, c.refreshTime);
    }
}

TEST(MmMolecule, GuiOverrideGoesFirstAndOnlyForBuilderRuns) {
    struct Case {
        const char* override;
        const char* guiKeys;
        const char* keywords;
        bool optimise;
        uint32_t unit;
    };
    const Case kCases[] = {
        {"1", "OPT DEFUNITS=AU", " BUILDER_PARENT ", true, kUnitKj},                 // defaults win
        {"1", "OPT DEFUNITS=AU", " BUILDER_PARENT DEFUNITS=KCAL", true, kUnitKcal},  // caller wins
        {"1", "OPT", "BUILDER_PARENT ", false, kUnitKj},                             // no blank before
        {"1", "OPT", " BUILDER_PARENT", false, kUnitKj},                             // no blank after
        {nullptr, "OPT", " BUILDER_PARENT ", false, kUnitKj},
        {"1", nullptr, " BUILDER_PARENT ", false, kUnitKj},
    };
    MessageCapture capture;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keywords);
        EnvGuard a("QUOR_USER_OVERRIDE", c.override);
        EnvGuard b("QUOR_USER_GUIMECHKEYS", c.guiKeys);
        int status = -1;
        MolPtr mol = create(3, 0, c.keywords, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ((mol->flags & kMmOptimise) != 0, c.optimise);
        EXPECT_EQ(mol->flags2 & kMm2EnergyUnitMask, c.unit);
    }
}

TEST(MmMolecule, BadKeywordStatusIsHandedOutOnce) {
    MessageCapture capture;
    int status = -1;
    MolPtr mol = create(3, 0, "OPT FOO", &status);
    ASSERT_TRUE(mol);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(mol->initStatus, 4);
    EXPECT_NE(capture.text().find("Invalid QUORVEL Mechanics option: FOO"), std::string::npos);
    const double xyz[3] = {0.0, 0.0, 0.0};
    ASSERT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, xyz, 0), 0);
    EXPECT_EQ(checkMmRecord(mol.get()), 4);
    EXPECT_EQ(mol->initStatus, 0);
}

TEST(MmMolecule, FailedAllocationIsStillReleased) {
    MessageCapture capture;
    const int kCapacities[] = {2000000000};
    for (int capacity : kCapacities) {
        int status = -1;
        MmMolecule* mol = createMmMolecule(capacity, 0, "", &status);
        ASSERT_NE(mol, nullptr);
        EXPECT_EQ(status, 12);
        EXPECT_EQ(mol->initStatus, 12);
        EXPECT_EQ(mol->maxAtoms, 0);
        freeMmMolecule(mol);
    }
    EXPECT_NE(capture.text().find("Unable to allocate memory (1) (maxAtoms=2000000000)"), std::string::npos);
    freeMmMolecule(nullptr);
}

// A negative count is a bad argument, not a failed allocation: no record at all (one used to come back
// holding an out-of-memory error).
TEST(MmMolecule, NegativeCountsGiveNoRecord) {
    MessageCapture capture;
    const int kCounts[][2] = {{-5, 0}, {-1, 4}, {10, -1}, {INT32_MIN, 0}};
    for (const auto& c : kCounts) {
        int status = -1;
        EXPECT_EQ(createMmMolecule(c[0], c[1], "", &status), nullptr) << c[0] << " " << c[1];
        EXPECT_EQ(status, kMmBadArgument);
    }
    EXPECT_EQ(createMmMolecule(-5, 0, "", nullptr), nullptr);
}

// PRIVATEIO: a private file in $TMPDIR made exclusively with mode 0600, or a file of the job folder named by
// the caller.
TEST(MmMolecule, PrivateDebugFile) {
    zq::test::TempDir dir("zq_privateio");
    EnvGuard tmp("TMPDIR", dir.path().c_str());
    MessageCapture capture;

    MolPtr mol = create(3, 0, "");
    const int sequence = mol->sequence;
    ASSERT_EQ(setMmKeys(mol.get(), "PRIVATEIO"), 0);
    printMsg("after the switch\n");
    // The level was 0, so PRINTLEV=2 came first.
    EXPECT_EQ(mol->flags & kMmPrintLevelMask, 2u);
    EXPECT_TRUE(mol->flags & kMmEcho);

    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = "MMtmp" + std::to_string(getpid()) + "+";
    EXPECT_EQ(names[0].compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".txt");
    EXPECT_GT(names[0].size(), prefix.size() + 1 + 4 + 6);  // a random part beyond the counter
    const std::string path = dir / names[0];
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A value starting with "*" also takes a fresh private file, never a file of that name.
    zq::test::CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(setMmKeys(mol.get(), "PRIVATEIO=*junk"), 0);
    EXPECT_FALSE(fileExists((dir / "*junk").c_str()));
    EXPECT_FALSE(fileExists((dir / "*JUNK").c_str()));
    size_t privateFiles = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "MMtmp", 5) == 0) ++privateFiles;
        }
        closedir(d);
    }
    EXPECT_EQ(privateFiles, 2u);

    // A caller's name is a file of the job folder; the earlier file is closed and keeps what it got.
    copyField(jobSettings().workDir, dir.path().c_str());
    const std::string named = dir / "mine.txt";
    ASSERT_EQ(setMmKeys(mol.get(), "PRIVATEIO=mine.txt"), 0);
    printMsg("into mine\n");
    closeMmDebugStream(zq::test::captureOutput);
    resetJobSettings();
    printMsg("back to the callback\n");

    const std::string first = zq::test::readFile(path);
    EXPECT_EQ(first.rfind("DEBUG: Opening temporary file '" + path + "'\n", 0), 0u);
    EXPECT_NE(first.find("after the switch"), std::string::npos);
    EXPECT_NE(first.find("DEBUG: turning on debugging noise!! ("), std::string::npos);
    EXPECT_NE(first.find(" " + std::to_string(sequence) + ")"), std::string::npos);
    const std::string second = zq::test::readFile(named);
    EXPECT_EQ(second.rfind("DEBUG: Opening temporary file '" + named + "'\n", 0), 0u);
    EXPECT_NE(second.find("into mine"), std::string::npos);
    EXPECT_EQ(second.find("after the switch"), std::string::npos);
    EXPECT_EQ(capture.text().find("into mine"), std::string::npos);
    EXPECT_NE(capture.text().find("back to the callback"), std::string::npos);
}

// A PRIVATEIO name that is not a bare file name would let an input truncate any file the user can write: it
// is refused with a message and the input-error status, and no file changes. A link planted under a bare name
// is not followed: the debug file is not opened and the job's messages stay where they were.
TEST(MmMolecule, PrivateDebugFileStaysInTheJobFolder) {
    zq::test::TempDir dir("zq_privateio");
    const std::string job = dir / "job";
    ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
    const std::string outside = dir / "notes.txt";
    zq::test::writeFile(outside, "the user's notes\n");
    ASSERT_EQ(symlink(outside.c_str(), (job + "/dbg.txt").c_str()), 0);
    copyField(jobSettings().workDir, job.c_str());
    MessageCapture capture;
    MolPtr mol = create(3, 0, "");

    const std::string kRefused[] = {"../notes.txt", outside, "sub/dbg.txt", "..", "a..b", "./dbg.txt"};
    for (const std::string& name : kRefused) {
        SCOPED_TRACE(name);
        const size_t before = capture.text().size();
        EXPECT_EQ(setMmKeys(mol.get(), ("OPT PRIVATEIO=" + name + " MMFF94").c_str()), 4);
        EXPECT_NE(capture.text().find("PRIVATEIO file name '" + name + "' refused", before),
                  std::string::npos);
    }
    EXPECT_EQ(mol->flags & kMmEcho, 0u);  // nothing of a refused line was applied

    EXPECT_EQ(setMmKeys(mol.get(), "PRIVATEIO=dbg.txt"), 0);
    printMsg("still in the job output\n");
    closeMmDebugStream(zq::test::captureOutput);
    EXPECT_NE(capture.text().find("Unable to open the PRIVATEIO file '" + job + "/dbg.txt'"),
              std::string::npos);
    EXPECT_NE(capture.text().find("still in the job output"), std::string::npos);
    EXPECT_EQ(zq::test::readFile(outside), "the user's notes\n");
    resetJobSettings();
}

TEST(MmSetupKeys, CycleLimitAfterCreation) {
    struct Case {
        const char* keywords;
        int capacity;
        int maxCycles;
    };
    const Case kCases[] = {
        {"", 10, 220},                // 12 × 10 + 10²
        {"BUILDER_PARENT", 10, 660},  // three times for the builder
        {"", 1, 25},                  // optCycles when it is not below 12 × maxAtoms
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MolPtr mol(createMmMolecule(c.capacity, 0, c.keywords, nullptr));
        EXPECT_EQ(mol->maxCycles, 0);
        EXPECT_EQ(setMmKeys(mol.get(), "OPT"), 0);
        EXPECT_EQ(mol->maxCycles, c.maxCycles);
        EXPECT_EQ(setMmKeys(mol.get(), ""), 0);
        EXPECT_EQ(setMmKeys(mol.get(), nullptr), 0);
    }
    // OPTCYCLES= is the one creation keyword that sets the limit; later keywords keep it.
    MolPtr given(createMmMolecule(10, 0, "OPT OPTCYCLES=500", nullptr));
    EXPECT_EQ(given->maxCycles, 500);
    EXPECT_EQ(setMmKeys(given.get(), "OPT"), 0);
    EXPECT_EQ(given->maxCycles, 500);
}

}  // namespace
