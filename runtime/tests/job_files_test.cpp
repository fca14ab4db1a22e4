// Tests of the job-file table, the key resolver and the scratch clean-up.
#include "runtime/job_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

namespace fs = std::filesystem;
using zq::test::CwdGuard;
using zq::test::TempDir;

// Replaces what an existing file held. A missing parent folder makes the open fail silently, so
// folders have to be made first.
void touch(const std::string& path, const char* text = "x") {
    std::ofstream(path) << text;
}

// Fills the fields of the job settings that the resolver reads.
void setJob(int mode, const char* workDir, const char* prefix = "", const char* inputFile = "",
            const char* outputFile = "") {
    // The settings are shared by the whole process. Each call writes these five fields, omitted
    // arguments as empty strings; other fields, such as exeRoot, keep their values until
    // resetJobSettings.
    JobSettings& s = jobSettings();
    s.fileNameMode = mode;
    copyField(s.workDir, workDir);
    copyField(s.molPrefix, prefix);
    copyField(s.inputFile, inputFile);
    copyField(s.outputFile, outputFile);
}

// Job settings and job-file state outlive a test, so both are reset before and after each one; a
// program root or save flag left behind would change what later tests resolve or delete.
class JobFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        resetJobFileState();
        // Comes after the resets, so a test that compares the whole output starts from nothing.
        capturedOutput().clear();
    }
    void TearDown() override {
        resetJobSettings();
        resetJobFileState();
    }

    // A member, so it is in place before SetUp runs and stays until after TearDown.
    zq::test::MessageCapture messages_;
};

// Walks the table and looks each key up again; comparing the returned pointer with the row shows
// that the lookup finds that very row, not an equal copy or an earlier match.
TEST_F(JobFilesTest, TableHoldsSixtySevenKeysAndTheBuilderNames) {
    std::set<std::string> keys;
    int rows = 0;
    const JobFileEntry* e = jobFileTable();
    // The table has no stored length here: a row with an empty key ends it, so a real row can't
    // have an empty key.
    for (; e->key[0] != '\0'; ++e, ++rows) {
        SCOPED_TRACE(e->key);
        EXPECT_TRUE(keys.insert(e->key).second) << "duplicate key";
        EXPECT_LE(strlen(e->key), 15u);
        // The resolver turns keys into upper case before the lookup, so a key with a lower-case
        // letter could not be reached through it. The cast keeps islower defined for negative char
        // values.
        for (const char* c = e->key; *c; ++c) EXPECT_FALSE(islower(static_cast<unsigned char>(*c)));
        for (const char* name : {e->plainName, e->prefixName, e->thirdName}) EXPECT_LE(strlen(name), 15u);
        EXPECT_EQ(findJobFileEntry(e->key), e);
    }
    // Adding or removing a table row means changing this count too.
    EXPECT_EQ(rows, 67);
    EXPECT_EQ(findJobFileEntry(""), nullptr);
    EXPECT_EQ(findJobFileEntry("archive"), nullptr);  // the table itself compares exactly

    // The model builder writes these names into job folders.
    struct Row {
        const char* key;
        const char* plain;
        const char* prefix;
        const char* third;
        int dataId;
    };
    // MMFF94 and PARAM, with a dataId other than 0, are resolved under the program root in the
    // data-file test below; ARCHIVE and RETURN, with 0, are resolved in the job folder.
    const Row kRows[] = {
        {"INPUT", "input.cur", ".qvinput", "input", 0},
        {"OUT", "-", ".txt", "output", 0},
        {"ARCHIVE", "archive", ".quorchive", "archive", 0},
        {"PREVARC", "fort.11", ".qvprevarc", "parchive", 0},
        {"PROPARC", "proparc", ".qvproparc", "proparc", 0},
        {"RETURN", "ret_code", ".return", "ret_code", 0},
        {"BASE", "./", "", "./", 0},
        {"MMFF94", "params.MMFF94", "MMFF94.qvp", "params.MMFF94", 2},
        {"PARAM", "", "", "", 111},
        {"DFT99", "BASIS.99au", "DFT99.qvp", "DFT99.qvp", 70},
        {"TSDB", "ts.DB", "ts.DB", "ts.DB", 0},
    };
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.key);
        const JobFileEntry* row = findJobFileEntry(r.key);
        // Ends the test on a missing row, since the next lines read through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->plainName, r.plain);
        EXPECT_STREQ(row->prefixName, r.prefix);
        EXPECT_STREQ(row->thirdName, r.third);
        EXPECT_EQ(row->dataId, r.dataId);
    }
}

// A path is the job folder, then in prefix mode the molecule prefix, then the name from the mode's
// column: "/jobs/run1/" + "mol" + ".quorchive". An empty prefix becomes "default", and PREFS shows
// that a name can also go without the prefix.
TEST_F(JobFilesTest, ResolvesJobFilesFromTheSettings) {
    struct Case {
        int mode;
        const char* workDir;
        const char* prefix;
        const char* inputFile;
        const char* outputFile;
        const char* key;
        const char* expected;
    };
    // Keys are read in either case and end at a blank, so "RETURN file" is RETURN. Mode 7 matches
    // none of the three named modes and gets the plain name fort.11. A named input file takes the
    // prefix even in plain mode: "p" + "mol.qvinput" gives pmol.qvinput.
    const Case kCases[] = {
        {kPlainNames, "/jobs/run1/", "", "", "", "ARCHIVE", "/jobs/run1/archive"},
        {kPlainNames, "/jobs/run1/", "", "", "", "RETURN", "/jobs/run1/ret_code"},
        {kPlainNames, "/jobs/run1/", "", "", "", "return", "/jobs/run1/ret_code"},
        {kPlainNames, "/jobs/run1/", "", "", "", "RETURN file", "/jobs/run1/ret_code"},
        {kPlainNames, "/jobs/run1/", "", "", "", "INPUT", "/jobs/run1/input.cur"},
        {kPlainNames, "", "", "", "", "PREVARC", "fort.11"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "", "ARCHIVE", "/jobs/run1/mol.quorchive"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "", "RETURN", "/jobs/run1/mol.return"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "", "PREFS", "/jobs/run1/preferences"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "", "TMPGIN", "/jobs/run1/mol_g.qvinput"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "", "BASE", "/jobs/run1/mol"},
        {kPrefixNames, "", "", "", "", "ARCHIVE", "default.quorchive"},
        {kThirdNames, "/jobs/run1/", "", "", "", "PREVARC", "/jobs/run1/parchive"},
        {kThirdNames, "/jobs/run1/", "", "", "", "OUT", "/jobs/run1/output"},
        {7, "/jobs/run1/", "", "", "", "PREVARC", "/jobs/run1/fort.11"},
        // OUT: standard output unless an output file is named.
        {kPlainNames, "/jobs/run1/", "", "", "", "OUT", "/jobs/run1/-"},
        {kPlainNames, "", "", "", "", "OUT", "-"},
        {kPlainNames, "./", "", "", "", "OUT", "-"},
        {kPlainNames, "/jobs/run1/", "", "", "output", "OUT", "/jobs/run1/output"},
        {kPlainNames, "/jobs/run1/", "", "", "-", "OUT", "-"},
        {kPlainNames, "/jobs/run1/", "", "", "/elsewhere/mol.txt", "OUT", "/elsewhere/mol.txt"},
        {kPlainNames, "/jobs/run1/", "", "", "\\elsewhere", "OUT", "\\elsewhere"},
        {kPrefixNames, "/jobs/run1/", "mol", "", "out.txt", "OUT", "/jobs/run1/molout.txt"},
        // INPUT: an absolute input file stands alone, a relative one follows folder and prefix.
        {kPlainNames, "/jobs/run1/", "", "/x/mol.qvinput", "", "INPUT", "/x/mol.qvinput"},
        {kPlainNames, "/jobs/run1/", "p", "mol.qvinput", "", "INPUT", "/jobs/run1/pmol.qvinput"},
        {kPrefixNames, "/jobs/run1/", "mol", "mol.qvinput", "", "ARCHIVE", "/jobs/run1/mol.quorchive"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + " in mode " + std::to_string(c.mode) + " under '" + c.workDir +
                     "'");
        // setJob leaves other fields alone, so each case starts from a full reset.
        resetJobSettings();
        setJob(c.mode, c.workDir, c.prefix, c.inputFile, c.outputFile);
        // Filled with '#' so that a missing terminator shows up; a zeroed buffer would hide it.
        std::vector<char> dst(kJobPathSize, '#');
        int length = -1;
        // The return value, the length and the text must agree. The two -1 arguments ask for no
        // key limit and no fixed width.
        EXPECT_EQ(getJobFilePath(c.key, dst.data(), &length, -1, -1), static_cast<int>(strlen(c.expected)));
        EXPECT_STREQ(dst.data(), c.expected);
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected)));
        EXPECT_EQ(jobFilePath(c.key), c.expected);
    }
    EXPECT_EQ(capturedOutput(), "");
}

// A null or empty override field falls back to the job's own setting; other values replace just
// that part. A relative input file still takes the job's folder and prefix, so "m2.qvinput"
// becomes /jobs/run1/ + job + m2.qvinput, while "-" for the output stands alone.
TEST_F(JobFilesTest, OverrideResolvesForAnotherMolecule) {
    setJob(kPrefixNames, "/jobs/run1/", "job", "job.qvinput", "job.txt");
    struct Case {
        JobFileOverride override;
        const char* key;
        const char* expected;
    };
    const Case kCases[] = {
        {{"/other/", "m2", nullptr, nullptr}, "ARCHIVE", "/other/m2.quorchive"},
        {{"", "m2", "", ""}, "ARCHIVE", "/jobs/run1/m2.quorchive"},
        {{"/other/", nullptr, nullptr, nullptr}, "ARCHIVE", "/other/job.quorchive"},
        {{nullptr, nullptr, "m2.qvinput", nullptr}, "INPUT", "/jobs/run1/jobm2.qvinput"},
        {{nullptr, nullptr, nullptr, "-"}, "OUT", "-"},
        {{nullptr, nullptr, nullptr, ""}, "OUT", "/jobs/run1/jobjob.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        std::vector<char> dst(kJobPathSize);
        resolveJobFile(c.key, dst.data(), &c.override, nullptr, -1, -1);
        EXPECT_STREQ(dst.data(), c.expected);
        // The sized form has to agree when it is given the full default room.
        getJobFilePathN(c.key, dst.data(), &c.override, kJobPathSize);
        EXPECT_STREQ(dst.data(), c.expected);
    }
}

// The warning quotes the key as it was looked up: upper case, cut at the blank, and for
// "${ARCH}IVE" only the part in braces. The text after the brace is not joined to the key, so this
// does not become ARCHIVE.
TEST_F(JobFilesTest, UnknownKeyWarnsAndGivesAnEmptyPath) {
    setJob(kPlainNames, "/jobs/run1/");
    struct Case {
        const char* key;
        const char* warning;
    };
    const Case kCases[] = {
        {"FOO", "WARNING: Illegal file descriptor 'FOO'\n"},
        {"foo bar", "WARNING: Illegal file descriptor 'FOO'\n"},
        {"", "WARNING: Illegal file descriptor ''\n"},
        {"${ARCH}IVE", "WARNING: Illegal file descriptor 'ARCH'\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        // Output gathers across calls and is compared whole, so each case must begin with none;
        // the comparison then also proves that there was just one warning.
        capturedOutput().clear();
        // The fill shows that a failed lookup still writes an empty string into the destination.
        std::vector<char> dst(kJobPathSize, '#');
        int length = -1;
        EXPECT_EQ(getJobFilePath(c.key, dst.data(), &length, -1, -1), 0);
        EXPECT_EQ(length, 0);
        EXPECT_STREQ(dst.data(), "");
        EXPECT_EQ(capturedOutput(), c.warning);
    }
    capturedOutput().clear();
    EXPECT_EQ(openParamFile("FOO"), nullptr);
    EXPECT_EQ(capturedOutput(), "WARNING: Illegal file descriptor 'FOO'\n");
}

// With a limit of 7 the first seven characters, ARCHIVE, form the key. With -1 the key runs on to
// its end, and ARCHIVEXYZ is unknown.
TEST_F(JobFilesTest, KeyLengthLimitCutsTheKey) {
    setJob(kPlainNames, "/j/");
    std::vector<char> dst(kJobPathSize);
    int length = 0;
    resolveJobFile("ARCHIVEXYZ", dst.data(), nullptr, &length, 7, -1);
    EXPECT_STREQ(dst.data(), "/j/archive");
    resolveJobFile("ARCHIVEXYZ", dst.data(), nullptr, &length, -1, -1);
    EXPECT_STREQ(dst.data(), "");
    EXPECT_NE(capturedOutput().find("'ARCHIVEXYZ'"), std::string::npos);
}

// The prefix-column name is tried first, then the plain name with the text after the brace added.
// With both files present MMFF94.qvp wins over params.MMFF94.NEW; with neither, the path of
// MMFF94.qvp is still returned, so a result doesn't prove that the file exists.
TEST_F(JobFilesTest, DataFilesAreSearchedUnderTheProgramRoot) {
    TempDir root;
    ASSERT_FALSE(root.path().empty());
    setProgramRoot(root.path().c_str());

    struct Case {
        std::vector<std::string> files;  // present under the root
        const char* key;
        std::string expected;
    };
    // The key's case doesn't matter but the added text keeps its own, so "${mmff94}.new" looks for
    // params.MMFF94.new. A missing closing brace is accepted. PARAM has empty names and gives the
    // root with a slash.
    const Case kCases[] = {
        {{}, "${MMFF94}.NEW", root / "MMFF94.qvp"},
        {{"params.MMFF94.NEW"}, "${MMFF94}.NEW", root / "params.MMFF94.NEW"},
        {{"params.MMFF94.NEW", "MMFF94.qvp"}, "${MMFF94}.NEW", root / "MMFF94.qvp"},
        {{"params.MMFF94"}, "mmff94", root / "params.MMFF94"},
        {{"params.MMFF94.new"}, "${mmff94}.new", root / "params.MMFF94.new"},
        {{"params.MMFF94"}, "${MMFF94", root / "params.MMFF94"},
        {{"logP.qvp"}, "LOGP0", root / "logP.qvp"},
        {{}, "PARAM", root.path() + "/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + " -> " + c.expected);
        // A file left by an earlier case could win the search: the third case's MMFF94.qvp would
        // hide the params.MMFF94 that the fourth expects.
        for (const auto& entry : fs::directory_iterator(root.path())) fs::remove(entry.path());
        for (const auto& f : c.files) touch(root / f);
        // The job folder and mode play no part for data files.
        setJob(kPrefixNames, "/jobs/run1/", "mol");
        EXPECT_EQ(jobFilePath(c.key), c.expected);
    }
    EXPECT_EQ(capturedOutput(), "");
}

// Relies on SetUp having dropped any program root set by another test. With no root and no exeRoot
// the answer is "/" without a file name; once exeRoot is set, a slash and the name follow it,
// though no such file was made.
TEST_F(JobFilesTest, DataFileRootFallsBackToTheProgramFolder) {
    EXPECT_EQ(jobFilePath("MMFF94"), "/");
    copyField(jobSettings().exeRoot, "/opt/zq");
    EXPECT_EQ(jobFilePath("MMFF94"), "/opt/zq/MMFF94.qvp");
}

TEST_F(JobFilesTest, OpenParamFileReadsTheResolvedFile) {
    TempDir root;
    ASSERT_FALSE(root.path().empty());
    setProgramRoot(root.path().c_str());
    touch(root / "params.MASS", "masses");

    FILE* f = openParamFile("mass");
    ASSERT_NE(f, nullptr);
    char text[16] = "";
    // Reading at most 15 of the 16 bytes leaves the last zero in place, so the text stays
    // terminated for the comparison below.
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 6u);
    fclose(f);
    EXPECT_STREQ(text, "masses");
    // No AMBER file was put under the new root, so the open fails and gives null.
    EXPECT_EQ(openParamFile("AMBER"), nullptr);
}

// The room must exceed the path by two: 18 characters need 20 bytes, and 19 gives the replacement
// text instead. That text is itself cut to size - 1 characters, so 10 bytes receive the nine of
// "-name-to-" and 1 byte just the terminator.
TEST_F(JobFilesTest, SizedResolutionNeverWritesPastTheDestination) {
    setJob(kPlainNames, "/jobs/run1/");
    const std::string path = "/jobs/run1/archive";  // 18 characters
    struct Case {
        int size;
        std::string expected;
    };
    const Case kCases[] = {
        {40, path},        {20, path}, {19, "-name-to-long-"},  // exactly filling the room counts as too long
        {10, "-name-to-"}, {2, "-"},   {1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        // Eight extra '#' bytes behind the stated size reveal a write past it.
        std::vector<char> dst(static_cast<size_t>(c.size) + 8, '#');
        EXPECT_EQ(getJobFilePathN("ARCHIVE", dst.data(), nullptr, c.size),
                  static_cast<int>(c.expected.size()));
        EXPECT_STREQ(dst.data(), c.expected.c_str());
        for (size_t i = static_cast<size_t>(c.size); i < dst.size(); ++i) EXPECT_EQ(dst[i], '#') << i;
    }
    // With no room at all, not even a terminator may be written.
    char untouched = '#';
    EXPECT_EQ(getJobFilePathN("ARCHIVE", &untouched, nullptr, 0), 0);
    EXPECT_EQ(untouched, '#');

    // A job folder of the full field width still fits the default destination.
    const std::string longFolder(sizeof(JobSettings::workDir) - 1, 'd');
    setJob(kPlainNames, longFolder.c_str());
    std::vector<char> dst(kJobPathSize);
    int length = 0;
    resolveJobFile("ARCHIVE", dst.data(), nullptr, &length, -1, -1);
    // The path and its terminator fill the buffer exactly. resolveJobFile accepts that, but
    // jobFilePath follows the stricter rule of the sized form and returns the replacement text.
    EXPECT_EQ(length, kJobPathSize - 1);
    EXPECT_EQ(dst[kJobPathSize - 1], '\0');
    EXPECT_EQ(jobFilePath("ARCHIVE"), "-name-to-long-");
}

// A key limit together with a width gives a fixed field: 18 characters and 62 blanks for width 80,
// with no terminator. With a key limit of -1 the same width only caps a terminated text, so the
// destination then needs width + 1 bytes.
TEST_F(JobFilesTest, WidthGivesBlankFilledFixedFields) {
    setJob(kPlainNames, "/jobs/run1/");
    const std::string path = "/jobs/run1/archive";
    struct Case {
        int keyLimit;
        int width;
        std::string expected;  // the bytes written; terminated when terminated is set
        bool terminated;
    };
    const Case kCases[] = {
        {80, 80, path + std::string(80 - path.size(), ' '), false},
        {80, 8, "/jobs/ru", false},
        {-1, 80, path, true},
        {-1, 8, "/jobs/ru", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.keyLimit) + "/" + std::to_string(c.width));
        std::vector<char> dst(static_cast<size_t>(c.width) + 8, '#');
        int length = 0;
        resolveJobFile("archive", dst.data(), nullptr, &length, c.keyLimit, c.width);
        // The length leaves out the blanks: 18 for width 80, 8 for width 8.
        EXPECT_EQ(length, static_cast<int>(std::min(path.size(), static_cast<size_t>(c.width))));
        EXPECT_EQ(std::string(dst.data(), c.expected.size()), c.expected);
        EXPECT_EQ(dst[c.expected.size()], c.terminated ? '\0' : '#');
        // Starts one past the width, because a terminated text cut to 8 characters has its
        // terminator at index 8.
        for (size_t i = static_cast<size_t>(c.width) + 1; i < dst.size(); ++i) EXPECT_EQ(dst[i], '#') << i;
    }
}

// A slash is added where the folder lacks one, and a trailing input.cur is dropped in favour of
// the asked name. Inside a folder OUT becomes "output" even in plain mode, since "-" would mean
// standard output. A name that is no key is kept inside a folder but gives an empty path without
// one.
TEST_F(JobFilesTest, MakeInputPathNamesFilesInsideFolders) {
    struct Case {
        int mode;
        const char* folder;
        const char* key;
        std::string expected;
    };
    const Case kCases[] = {
        {kPlainNames, "/m/mol_Fld", "MOLTAG", "/m/mol_Fld/_quorvel"},
        {kPlainNames, "/m/mol_Fld/", "ARCHIVE", "/m/mol_Fld/archive"},
        {kPlainNames, "/m/mol_Fld/input.cur", "PROPARC", "/m/mol_Fld/proparc"},
        {kPlainNames, "/m/mol_Fld", "OUT", "/m/mol_Fld/output"},
        {kThirdNames, "/m/mol_Fld", "OUT", "/m/mol_Fld/output"},
        {kThirdNames, "/m/mol_Fld", "INPUT", "/m/mol_Fld/input"},
        {kPrefixNames, "/m/mol_Fld", "INPUT", "/m/mol_Fld/.qvinput"},
        {kPrefixNames, "/m/mol_Fld", "OUT", "/m/mol_Fld/.txt"},
        {kPlainNames, "/m/mol_Fld", "notes.txt", "/m/mol_Fld/notes.txt"},
        {kPlainNames, nullptr, "INPUT", "input.cur"},
        {kPlainNames, "", "OUT", "-"},
        {kPrefixNames, nullptr, "ARCHIVE", ".quorchive"},
        {kThirdNames, nullptr, "PREVARC", "parchive"},
        {kPlainNames, nullptr, "notes.txt", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(none)") + " " + c.key);
        // The empty prefix is not replaced by "default" here: prefix mode gives
        // /m/mol_Fld/.qvinput.
        setJob(c.mode, "");
        EXPECT_EQ(makeInputPath(c.folder, c.key), c.expected);
        EXPECT_EQ(notPrefixMode(), c.mode == kPrefixNames ? 0 : 1);
    }
}

// Builds a job folder with one file or folder per name and tells which are left after a clean-up.
class ScratchTree {
  public:
    // The job folder lies one level below the temporary one, which leaves room beside it for
    // things that a clean-up must not reach.
    explicit ScratchTree(const TempDir& dir) : root_(dir / "job") { fs::create_directory(root_); }
    void file(const std::string& name) { touch(root_ + "/" + name); }
    // Makes missing parents too, and puts a file inside so that the folder can't be removed
    // without being emptied first.
    void folder(const std::string& name) {
        fs::create_directories(root_ + "/" + name);
        touch(root_ + "/" + name + "/inside");
    }
    const std::string& root() const { return root_; }
    // Lists direct entries only, and a link under its own name whatever it points at.
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
        return names;
    }

  private:
    std::string root_;
};

// Each level keeps what the one before it kept and may add more: 0 only ordinary folders, 1 also
// the markers, 2 also the results, and 3 the same as 2. Names in none of these sets, such as
// fort.11, btrace and .hidden, go at every level tested.
TEST_F(JobFilesTest, DeleteScratchDirKeepsWhatEachLevelNeeds) {
    const std::vector<std::string> files = {"input",   "_quorvel", "_quorveldir", "info",    "propin",
                                            "display", "cell",     "output",      "voutput", "archive",
                                            "proparc", "log",      "ret_code",    "gr_req1", "Graphics.txt",
                                            "fort.11", "btrace",   ".hidden"};
    // "scratchy" must survive while "scratch" goes, so a match on the beginning of the name would
    // be wrong; "qv_conf_scratch.3" and "save.1" show that numbered scratch folders go too.
    const std::vector<std::string> folders = {
        "scratch", "qv_conf_scratch", "qv_conf_scratch.3", "QmMm_scratch", "save.1", "results", "scratchy"};
    const std::set<std::string> kept = {"results", "scratchy"};  // other folders stay at every level
    const std::set<std::string> markers = {"input",  "_quorvel", "_quorveldir", "info",
                                           "propin", "display",  "cell"};
    const std::set<std::string> results = {"output", "voutput",  "archive", "proparc",
                                           "log",    "ret_code", "gr_req1", "Graphics.txt"};
    struct Case {
        int level;
        std::set<std::string> expected;
    };
    std::set<std::string> level1 = kept;
    level1.insert(markers.begin(), markers.end());
    std::set<std::string> level2 = level1;
    level2.insert(results.begin(), results.end());
    const Case kCases[] = {{0, kept}, {1, level1}, {2, level2}, {3, level2}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.level);
        // Every level needs a new tree, because the clean-up before it has removed entries.
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        ScratchTree tree(dir);
        for (const auto& f : files) tree.file(f);
        for (const auto& f : folders) tree.folder(f);
        tree.folder("save.2/scratch/QmMm_scratch");  // scratch inside scratch

        deleteScratchDir(tree.root().c_str(), c.level);
        EXPECT_EQ(tree.left(), c.expected);
        // A kept folder must keep its content as well, not just its name.
        EXPECT_TRUE(fs::exists(tree.root() + "/results/inside"));
        EXPECT_STREQ(lastDeleteFailure(), "");
    }
}

// Links stand where real scratch folders, an ordinary folder and files would be. The link named
// "results" goes although a real folder of that name would stay, because links are judged by the
// rules for files; "output" stays at level 2 for the same reason.
TEST_F(JobFilesTest, DeleteScratchDirNeverFollowsLinks) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string outside = dir / "outside";
    fs::create_directories(outside + "/sub");
    touch(outside + "/precious");
    touch(outside + "/sub/precious");

    ScratchTree tree(dir);
    const std::string job = tree.root();
    fs::create_directory_symlink(outside, job + "/scratch");
    fs::create_directory_symlink(outside, job + "/qv_conf_scratch.1");
    fs::create_directory_symlink(outside + "/sub", job + "/results");
    fs::create_symlink(outside + "/precious", job + "/fort.11");
    fs::create_symlink(outside + "/precious", job + "/output");
    tree.folder("save.1");
    // Covers a link met inside a scratch folder, where emptying the folder must not lead outside.
    fs::create_directory_symlink(outside, job + "/save.1/scratch");

    deleteScratchDir(job.c_str(), 2);
    // Links are plain entries: removed or kept by name, and only the link itself goes.
    EXPECT_EQ(tree.left(), (std::set<std::string>{"output"}));
    EXPECT_TRUE(fs::is_symlink(job + "/output"));
    EXPECT_TRUE(fs::exists(outside + "/precious"));
    EXPECT_TRUE(fs::exists(outside + "/sub/precious"));
    EXPECT_STREQ(lastDeleteFailure(), "");
}

// Scratch can't be removed while it holds the ordinary folder keepme, yet junk inside it and
// btrace beside it still go: one failure doesn't stop the rest.
TEST_F(JobFilesTest, DeleteFailureIsRecordedAndTheWalkGoesOn) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ScratchTree tree(dir);
    tree.file("fort.11");
    tree.folder("scratch/keepme");  // a plain folder inside scratch keeps scratch from going
    tree.file("scratch/junk");
    tree.file("btrace");

    deleteScratchDir(tree.root().c_str(), 2);
    EXPECT_EQ(tree.left(), (std::set<std::string>{"scratch"}));
    EXPECT_FALSE(fs::exists(tree.root() + "/scratch/junk"));
    const std::string failure = lastDeleteFailure();
    // Searching backwards from position 0 can match only at the start. The reason that follows the
    // two names is left unchecked.
    EXPECT_EQ(failure.rfind("Unable to delete '" + tree.root() + "/scratch' '", 0), 0u) << failure;

    // The next clean-up starts without the old failure; no folder, nothing done.
    deleteScratchDir(nullptr, 0);
    // A null folder returns before the record is cleared, so the earlier failure can still be
    // read.
    EXPECT_EQ(std::string(lastDeleteFailure()), failure);
    // With the obstacle gone, deleteScratch can empty the tree, and its success leaves the failure
    // text empty.
    fs::remove_all(tree.root() + "/scratch/keepme");
    deleteScratch(tree.root().c_str(), 0);
    EXPECT_STREQ(lastDeleteFailure(), "");
    EXPECT_TRUE(tree.left().empty());
}

TEST_F(JobFilesTest, CleanScratchWorksOnTheCurrentFolderUnlessFilesAreSaved) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ScratchTree tree(dir);
    // Declared after the temporary folder, so it is destroyed first and the process has left the
    // folder before that is removed.
    CwdGuard cwd;
    fs::current_path(tree.root());

    tree.file("fort.11");
    tree.file("output");
    EXPECT_EQ(getSaveFiles(), 0);
    cleanScratch();
    // "output" stays, so the clean-up of the current folder keeps results as level 2 does.
    EXPECT_EQ(tree.left(), (std::set<std::string>{"output"}));

    tree.file("fort.11");
    // From here on cleanScratch deletes nothing, not even fort.11, which it removed a moment ago.
    setSaveFiles();
    EXPECT_EQ(getSaveFiles(), 1);
    cleanScratch();
    EXPECT_EQ(tree.left(), (std::set<std::string>{"fort.11", "output"}));
}

}  // namespace
