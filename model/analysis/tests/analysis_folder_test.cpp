// The analysis folder's archive moves, the stored archive's status test, "input.cur" and the folder's
// removal, on small hand-made files.
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "model/analysis/analysis_folder.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/step_process.h"

namespace fs = std::filesystem;

namespace {

// Checks the analysis folder's file handling against real files, with the expected bytes spelled
// out in each case. A test makes a TempDir, lays down its files with writeFile, runs one operation
// of AnalysisFolder, CAnalysisThread or CAnalysisProcess, and compares what readFile gives back.
// Most tests walk a table of cases, and statusLine builds the archive's third line, on which the
// status, mark and merge tests depend. The last test needs no folder: it compares a molecule's
// exported input and its checksum with stored values.
class TempDir {
public:
    TempDir() {
        // A writable array, since mkdtemp puts the final name over the X characters in place.
        char pattern[] = "/tmp/zq_analysis_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        // remove_all deletes a symbolic link itself and does not follow it.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, the same as an empty one; tests that care about the
// difference ask fs::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A status line with the fields at their columns: counts 0-27, status 28-31, kind 32-35, basis 36-47,
// task 48-62.
std::string statusLine(int basisFunctions, const char* status, const char* kind, const char* basis,
                       const char* task) {
    char line[128];
    // The widths add up to 63 columns: seven counts of 4, then 4, 4, 12 and 15. They are minimum
    // widths, so a longer text would push the later fields out of their columns, while a shorter
    // one such as "3-21G" is padded on the left.
    std::snprintf(line, sizeof line, "%4d%4d%4d%4d%4d%4d%4d%4s%4s%12s%15s", 3, basisFunctions, 0, 0, 0, 1, 5,
                  status, kind, basis, task);
    return line;
}

// The reference line that needs no analysis: 13 basis functions in columns 4-7 and status 0 in
// columns 28-31. The cases below depart from it one field at a time.
const std::string kFinished = statusLine(13, "   0", " RHF", "       3-21G", "          NOOPT");

TEST(AnalysisFolder, StoredArchiveStatusDecidesWhetherAnalysisIsNeeded) {
    const struct {
        const char* name;
        std::string archive;  // empty: none stored
        bool modified;
        bool needs;
    } cases[] = {
        {"finished RHF 3-21G energy", " T\n W\n" + kFinished + "\nGEOMETRY\n", false, false},
        {"unrestricted in lower case",
         " T\n W\n" + statusLine(13, "   0", " uhf", "       3-21g", "          noopt") + "\n", false, false},
        {"CR-LF line ends", " T\r\n W\r\n" + kFinished + "\r\nGEOMETRY\r\n", false, false},
        {"marked unfinished", " T\n W\n" + statusLine(13, "  -3", " RHF", "       3-21G", "          NOOPT") + "\n",
         false, true},
        {"status not a number", " T\n W\n" + statusLine(13, "  x0", " RHF", "       3-21G", "          NOOPT"),
         false, true},
        {"another basis", " T\n W\n" + statusLine(13, "   0", " RHF", "      STO-3G", "          NOOPT"), false,
         true},
        {"a geometry optimisation", " T\n W\n" + statusLine(13, "   0", " RHF", "       3-21G", "            OPT"),
         false, true},
        {"closed-shell kind missing", " T\n W\n" + statusLine(13, "   0", "    ", "       3-21G", "          NOOPT"),
         false, true},
        {"two lines only", " T\n W\n", false, true},
        {"status line ends before the task", " T\n W\n" + kFinished.substr(0, 40) + "\n", false, true},
        {"no stored archive", "", false, true},
        {"modified molecule, finished archive", " T\n W\n" + kFinished + "\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMolecule m;
        m.AddAtom(8, {0, 0, 0});
        // Cleared after the atom is added, so that building the molecule cannot count as a
        // modification; only the case's own flag decides.
        m.ClearModified();
        if (c.modified) m.SetObsolete();
        if (!c.archive.empty()) {
            ASSERT_TRUE(m.SetOutputToStorage("Archive", c.archive));
        }
        EXPECT_EQ(CAnalysisThread::NeedsAnalysis(&m), c.needs);
        // HasWork has to agree with NeedsAnalysis for each case here.
        EXPECT_EQ(CAnalysisThread::HasWork(0, &m), c.needs);
    }
    CMolecule empty;
    // Marked obsolete, yet without atoms there is nothing to analyse; a null molecule gives false
    // as well.
    empty.SetObsolete();
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(&empty));
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(nullptr));
    EXPECT_FALSE(CAnalysisThread::NeedsMOsAnalysis(nullptr));
}

TEST(AnalysisFolder, MarkWritesTheStatusColumnsOfLineThreeOnly) {
    const std::string status = kFinished;
    const struct {
        const char* name;
        std::string head;  // the text before line 3; empty: the archive is unchanged
        std::string archive;
    } cases[] = {
        {"LF", " T\n W\n", " T\n W\n" + status + "\nGEOMETRY\n"},
        {"CR-LF", " T\r\n W\r\n", " T\r\n W\r\n" + status + "\r\nGEOMETRY\r\n"},
        {"CR-LF-LF is one break", " T\r\n\n W\n", " T\r\n\n W\n" + status + "\n"},
        {"LF-CR is one break", " T\n\r W\n\r", " T\n\r W\n\r" + status + "\n\r"},
        {"empty line 3", "", " T\n W\n\n" + status + "\n"},
        {"line 3 too short: line 4 stays", "", " T\n W\n short\n" + status + "\n"},
        {"two lines only", "", " T\n W\n"},
        {"line 3 beyond the first 4048 bytes", "", " T\n" + std::string(4100, 'x') + "\n" + status + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path + "/archive", c.archive);
        AnalysisFolder(dir.path).MarkArchiveUnfinished();
        std::string expected = c.archive;
        if (!c.head.empty()) expected.replace(c.head.size() + 28, 4, "  -3");
        EXPECT_EQ(readFile(dir.path + "/archive"), expected);
        if (!c.head.empty()) {
            CMolecule m;
            m.AddAtom(8, {0, 0, 0});
            m.ClearModified();
            m.SetOutputToStorage("Archive", expected);
            // Ties the mark to its reader: the molecule is unmodified and the rest of the line is
            // that of a finished run, so the "-3" alone makes the analysis due again.
            EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(&m));
        }
    }
    TempDir none;
    AnalysisFolder(none.path).MarkArchiveUnfinished();  // no archive: nothing happens, nothing made
    EXPECT_FALSE(fs::exists(none.path + "/archive"));
}

// The merged archive takes its first two lines from the previous archive and its status line from
// the new one, then the new sections of known kinds, then whatever the previous archive has left.
// GEOMETRY2 displaces the old GEOMETRY, so a tag is matched by its beginning. OTHERNEW is dropped
// as an unknown kind, and the new MP2DENS is dropped because it comes before WAVEFUNC, which
// leaves the old MP2DENS standing.
TEST(AnalysisFolder, MergeKeepsNewSectionsOfTheKnownKindsAndThePreviousRest) {
    // After 10000 blanks comes a word that begins like a section tag. Reading the line in pieces
    // must not turn its tail into a new section; it stays within GEOMETRY2.
    const std::string longLine = std::string(10000, ' ') + "ENERGYTAIL 1.0\n";  // tail past one piece
    const std::string previous = " OLD PROGRAM\n OLD TITLE\n" + statusLine(0, "   0", "    ", "", "") + "\n" +
                                 "stray old line\n"
                                 "GEOMETRY\n 1 0.0\n"
                                 "SPECIAL\n 7 7\n"
                                 "MP2DENS\n 9 9\n"
                                 "HESSIAN\n 2 2\n";
    const std::string fresh = " NEW PROGRAM\n NEW TITLE\n" + statusLine(13, "   0", " RHF", "3-21G", "NOOPT") +
                              "\n"
                              "dropped before the first tag\n"
                              "MP2DENS early\n 5 5\n"
                              "GEOMETRY2\n 1 1.0\n" +
                              longLine +
                              "OTHERNEW\n 6 6\n"
                              "WAVEFUNC\n 3 3\n"
                              "\n"
                              "BETA\n 4 4\n";
    TempDir dir;
    writeFile(dir.path + "/archive", fresh);
    // "fort.11" holds the previous archive and "archive" the new one; the merge reads both and
    // leaves its result in "archive".
    writeFile(dir.path + "/fort.11", previous);
    AnalysisFolder(dir.path).MergeArchives();
    const std::string expected = " OLD PROGRAM\n OLD TITLE\n" + statusLine(13, "   0", " RHF", "3-21G", "NOOPT") +
                                 "\n"
                                 "GEOMETRY2\n 1 1.0\n" +
                                 longLine +
                                 "WAVEFUNC\n 3 3\n"
                                 "\n"
                                 "BETA\n 4 4\n"
                                 "stray old line\n"
                                 "SPECIAL\n 7 7\n"
                                 "MP2DENS\n 9 9\n"
                                 "HESSIAN\n 2 2\n";
    EXPECT_EQ(readFile(dir.path + "/archive"), expected);
    // The merge must not leave a "temp" file behind, whether it succeeds or, as in the last part,
    // stops early.
    EXPECT_FALSE(fs::exists(dir.path + "/temp"));

    // A new archive without basis functions keeps the previous status line; its MP2DENS after WAVEFUNC wins.
    const std::string oldStatus = statusLine(13, "   0", " RHF", "3-21G", "NOOPT");
    writeFile(dir.path + "/fort.11", " A\n B\n" + oldStatus + "\nMP2DENS\n 1\nENERGY\n 2\n");
    writeFile(dir.path + "/archive", " C\n D\n" + statusLine(0, "   0", "", "", "") +
                                         "\nWAVEFUNC\n 3\nMP2DENS\n 4\n");
    AnalysisFolder(dir.path).MergeArchives();
    // The new MP2DENS with 4 replaces the old one with 1, while ENERGY, which the new archive
    // lacks, is carried over behind the new sections.
    EXPECT_EQ(readFile(dir.path + "/archive"), " A\n B\n" + oldStatus + "\nWAVEFUNC\n 3\nMP2DENS\n 4\nENERGY\n 2\n");

    // A short archive stops the merge: the step's archive stays as it was.
    writeFile(dir.path + "/archive", " only\n two\n");
    AnalysisFolder(dir.path).MergeArchives();
    EXPECT_EQ(readFile(dir.path + "/archive"), " only\n two\n");
    EXPECT_FALSE(fs::exists(dir.path + "/temp"));
}

// The first copy has no archive to read. The stale "fort.11" has to go all the same, since a later
// merge would take its sections for those of the previous step.
TEST(AnalysisFolder, CopyGivesThePreviousArchiveOrNone) {
    TempDir dir;
    const AnalysisFolder folder(dir.path);
    writeFile(dir.path + "/fort.11", "stale");
    EXPECT_FALSE(folder.CopyArchiveToPrevious());
    EXPECT_FALSE(fs::exists(dir.path + "/fort.11"));  // a failed copy leaves no previous archive
    writeFile(dir.path + "/archive", "the archive\n");
    EXPECT_TRUE(folder.CopyArchiveToPrevious());
    EXPECT_EQ(readFile(dir.path + "/fort.11"), "the archive\n");
}

TEST(AnalysisFolder, ReturnFileGivesCodeAndReason) {
    const struct {
        const char* text;  // null: no file
        bool hasCode;
        int code;
        const char* reason;
    } cases[] = {
        {nullptr, false, 0, ""},
        {"    3    0  172 ZQSemi\n", true, 3, ""},
        {"12345 0 173 ZQAbin job\n  User terminated  \n", true, 12345, "User terminated"},
        {"", false, 0, ""},
        {" 7 0 1 x\r\n Zéro atomes \r\n", true, 7, "Zéro atomes"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.text) writeFile(dir.path + "/ret_code", c.text);
        const AnalysisFolder folder(dir.path);
        int code = -1;
        EXPECT_EQ(folder.ReadReturnCode(code), c.hasCode) << (c.text ? c.text : "none");
        // The code is compared only where one was found, so the value left behind by a failed read
        // is not laid down here.
        if (c.hasCode) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(folder.ReadReturnMessage(), c.reason);
    }
}

// Two folders prepared under the same root must differ, so that analyses running side by side do
// not share files. Each name starts with "ZQ", and success adds no message.
TEST(AnalysisFolder, PrepareMakesAPrivateFreshFolder) {
    TempDir root;
    CMsgStack msgs;
    AnalysisFolder a, b;
    ASSERT_TRUE(a.Prepare(root.path, msgs));
    ASSERT_TRUE(b.Prepare(root.path, msgs));
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_EQ(fs::path(a.Path()).filename().string().substr(0, 2), "ZQ");
    struct stat st {};
    ASSERT_EQ(stat(a.Path().c_str(), &st), 0);
    // The mask strips the file type bits; what remains must be access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(a.Path() + "/Graphics"));
    EXPECT_EQ(msgs.GetSize(), 0u);

    AnalysisFolder c;
    EXPECT_FALSE(c.Prepare("", msgs));
    EXPECT_FALSE(c.Prepare(root.path + "/missing", msgs));
    // Each failure adds one message, in the order of the calls. The size is asserted first because
    // the texts below are read by index.
    ASSERT_EQ(msgs.GetSize(), 2u);
    EXPECT_EQ(msgs.GetText(0), "Analysis launch cannot get temp path.");
    EXPECT_EQ(msgs.GetText(1), "Analysis launch cannot create temp directory.");
}

// Clean returns true only when the folder itself is gone. It empties "Graphics" at both levels,
// but removes a link without touching what it points to, and does not descend into a sub-folder it
// does not know.
TEST(AnalysisFolder, CleanRemovesLinksAsLinksAndLeavesForeignFolders) {
    TempDir root, outside;
    writeFile(outside.path + "/keep.txt", "outside");
    const std::string job = root.path + "/ZQjob";
    fs::create_directories(job + "/Graphics/Graphics");
    writeFile(job + "/archive", "a");
    writeFile(job + "/Graphics/orbitals", "g");
    writeFile(job + "/Graphics/Graphics/deeper", "g");
    // One link to a folder and one to a file, both leading to the same outside place; following
    // either would cost "keep.txt".
    fs::create_directory_symlink(outside.path, job + "/linked");
    fs::create_symlink(outside.path + "/keep.txt", job + "/file_link");
    EXPECT_TRUE(CAnalysisThread::CleanFolder(QString::fromStdString(job)));
    EXPECT_FALSE(fs::exists(job));
    EXPECT_EQ(readFile(outside.path + "/keep.txt"), "outside");

    // "Graphics" as a link to an outside folder: the link goes, the folder's files stay.
    fs::create_directories(job);
    fs::create_directory_symlink(outside.path, job + "/Graphics");
    EXPECT_TRUE(AnalysisFolder::Clean(job));
    EXPECT_EQ(readFile(outside.path + "/keep.txt"), "outside");

    // A foreign sub-folder stays, and so does the folder; the rest is gone.
    fs::create_directories(job + "/foreign");
    fs::create_directories(job + "/Graphics");
    writeFile(job + "/foreign/x", "x");
    writeFile(job + "/input", "i");
    // False because the job folder is still there, though its known contents are gone: an unknown
    // sub-folder does not stop the rest of the removal.
    EXPECT_FALSE(AnalysisFolder::Clean(job));
    EXPECT_TRUE(fs::exists(job + "/foreign/x"));
    EXPECT_FALSE(fs::exists(job + "/input"));
    EXPECT_FALSE(fs::exists(job + "/Graphics"));
    // An empty path leaves nothing to remove and counts as success.
    EXPECT_TRUE(AnalysisFolder::Clean(""));
}

TEST(AnalysisFolder, InputCurCarriesTheStepKeywords) {
    // The line is 610 characters long and ends in what looks like keywords. Judged in shorter
    // pieces, its tail would be dropped as the keyword line and the real "OPT" would stay in the
    // output.
    const std::string longComment = "C " + std::string(600, 'x') + " OPT HF\n";
    // In each case the leading comments and one keyword line give way to the step's keywords. The
    // added line end is a plain LF even where the input has CR-LF, so "C x\r\nOPT\r\nTitle\r\n"
    // becomes "SOPT\nTitle\r\n".
    const struct {
        const char* name;
        std::string input;
        QString keywords;
        std::string expected;
    } cases[] = {
        {"comments in both cases", "c first\nC second\nOPT MMFF94\nTitle\n0 1\n", "SOPT HF 3-21G",
         "SOPT HF 3-21G\nTitle\n0 1\n"},
        {"keywords with their own line end", "OPT\nTitle\n", "SOPT HF 3-21G\n", "SOPT HF 3-21G\nTitle\n"},
        {"only comments", "C one\nc two\n", "OPT PM3", "OPT PM3\n"},
        {"empty keywords", "OPT\nTitle\n", "", "\nTitle\n"},
        {"a comment longer than a piece", longComment + "OPT\nTitle\n", "SOPT", "SOPT\nTitle\n"},
        {"a long keyword line", "OPT " + std::string(700, 'K') + "\nTitle\n", "SOPT", "SOPT\nTitle\n"},
        {"CR-LF input", "C x\r\nOPT\r\nTitle\r\n", "SOPT", "SOPT\nTitle\r\n"},
        {"C without a blank is no comment", "CH4 keywords\nTitle\n", "SOPT", "SOPT\nTitle\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path + "/input", c.input);
        // An "input.cur" is already present, as after an earlier step, and must be replaced and
        // not added to.
        writeFile(dir.path + "/input.cur", "old");
        ASSERT_TRUE(CAnalysisProcess::WriteInputCur(QString::fromStdString(dir.path), c.keywords));
        EXPECT_EQ(readFile(dir.path + "/input.cur"), c.expected);
    }
    TempDir empty;
    // Without an "input" the call fails before it creates anything.
    EXPECT_FALSE(CAnalysisProcess::WriteInputCur(QString::fromStdString(empty.path), "SOPT"));
    EXPECT_FALSE(fs::exists(empty.path + "/input.cur"));
}

// Step names match in any letter case, and a name outside the table, such as "Foo", passes through
// as its own program.
TEST(AnalysisFolder, StepTableAndCommandLine) {
    const struct {
        const char* step;
        const char* program;
    } cases[] = {{"Start", "ZQStrt"},         {"MECHANICS", "ZQMech"}, {"semi-empirical", "ZQSemi"},
                 {"Abinitio", "ZQAbin"},      {"property", "ZQProp"},  {"Graphics", "ZQGraf"},
                 {"Prune", "ZQPrune"},        {"Foo", "Foo"}};
    for (const auto& c : cases) EXPECT_EQ(CAnalysisProcess::ProgramFile(c.step), c.program) << c.step;
    EXPECT_EQ(CAnalysisProcess::Arguments("/tmp/Temp Files/ZQ41"),
              QStringList({"*PATH*/tmp/Temp*Files/ZQ41/?NAME?Model:Interactive Job", "-u", "-i", "input.cur", "-o",
                           "output"}));
    EXPECT_EQ(CAnalysisProcess::Arguments("/tmp/ZQ41").front(), "*PATH*/tmp/ZQ41/?NAME?Model:Interactive Job");
    // The placeholders' own characters cannot stand in a job path: the engines would read another folder.
    EXPECT_EQ(CAnalysisProcess::JobPathFault("/tmp/Temp Files/ZQ41"), "");
    // Only the characters in the folder's name matter; a blank is accepted, since Arguments can
    // express it as "*".
    EXPECT_EQ(CAnalysisProcess::JobPathFault("/tmp/a*b/ZQ41"),
              "The folder \"/tmp/a*b/ZQ41\" holds \"*\", which the engines read as a blank in a job path.");
    EXPECT_EQ(CAnalysisProcess::JobPathFault("/tmp/why?/ZQ41"),
              "The folder \"/tmp/why?/ZQ41\" holds \"?\", which ends a job path on the engines' command line.");
}

}  // namespace

namespace {

// The engine input of a water molecule as the export writes it, and zlib.crc32 of the same bytes from
// Python (tools/make_analysis_checksum.py, tests/data/README.md).
constexpr uint32_t kWaterInputCrc = 3823170294u;

TEST(AnalysisFolder, InputChecksumIsZlibCrc32OfTheEngineInput) {
    CMolecule m;
    CCenter* o = m.AddAtom(8, {0, 0, 0});
    m.AddOpenValence(o, {0.757, 0.586, 0});
    m.AddOpenValence(o, {-0.757, 0.586, 0});
    CStream stream;
    stream.fopen();
    CMsgStack msgs;
    ASSERT_TRUE(m.PutToQVInput(stream, msgs));
    // The exported text is compared before the checksum, so a change in the export shows up as
    // readable text and not merely as a different number.
    EXPECT_EQ(stream.GetString(), readFile(std::string(ZQ_TEST_DATA) + "/analysis/water_input.txt"));
    EXPECT_EQ(CAnalysisThread::InputChecksum(&m), kWaterInputCrc);
    // The shift of 0.001 also shows that the export writes coordinates finely enough for so small
    // a move to count.
    m.GetAtom(0)->SetPosition({0, 0, 0.001});  // a moved atom changes the checksum
    EXPECT_NE(CAnalysisThread::InputChecksum(&m), kWaterInputCrc);
}

}  // namespace
