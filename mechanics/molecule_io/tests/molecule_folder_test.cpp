// Molecule folders: layout and titles, replacement of an old folder (whole, in one step, what a killed
// writer left beside it removed), and removal that stays inside the folder.
#include "mechanics/molecule_io/molecule_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule_io::clearMoleculeDir;
using zq::molecule_io::lastMoleculeDirError;
using zq::molecule_io::removeMoleculeDir;
using zq::molecule_io::setMoleculeDirSleep;
using zq::molecule_io::writeMoleculeDir;
using zq::molecule_io::writeMolTag;

namespace {

using zq::test::capturedOutput;

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

using MolPtr = MmMoleculePtr;

// The line ends are dropped, and a final one adds no empty element: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Hidden names are kept, because the writer's temporaries start with a dot; only "." and ".." and
// names beginning with two dots are left out. A folder that can't be opened gives the same empty
// set as an empty one, so an empty result alone doesn't prove that the folder exists.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Uses lstat, so a link to a folder doesn't count as a folder.
bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sleep hook is a plain function with no context argument, so its record has to be global and
// SetUp must empty it for each test.
std::vector<int> g_sleeps;
void recordSleep(int ticks) {
    g_sleeps.push_back(ticks);
}

// Each test gets a fresh record of three bonded atoms, one oxygen and two hydrogens, and an empty
// temporary folder. The folder code's waits are recorded in g_sleeps instead of being slept
// through, so a test can assert that no wait was asked for.
class MoleculeFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        setMoleculeDirSleep(recordSleep);
        g_sleeps.clear();
        int status = -1;
        mol_.reset(createMmMolecule(4, 0, "PRINTLEV=0", &status));
        ASSERT_TRUE(mol_);
        const double xyz[3][3] = {{0.0, 0.0, 0.1173}, {0.0, 0.7572, -0.4692}, {0.0, -0.7572, -0.4692}};
        const int z[3] = {8, 1, 1};
        // Atom numbers start at 1 while the arrays start at 0, hence k + 1. The bonds below refer
        // to these numbers, so the atoms have to be set first.
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(setMmAtom(mol_.get(), k + 1, z[k], nullptr, nullptr, xyz[k], 0), 0);
        ASSERT_EQ(setMmBond(mol_.get(), 1, 2, 1), 0);
        ASSERT_EQ(setMmBond(mol_.get(), 1, 3, 1), 0);
        mol_->energy = -3.5;
    }
    void TearDown() override {
        // The hook is global too, so it is taken out here rather than left in place for later
        // tests.
        setMoleculeDirSleep(nullptr);
        resetJobSettings();
    }
    TempDir dir_{"zq_molfolder"};
    MolPtr mol_;
    zq::test::MessageCapture messages_;
};

TEST_F(MoleculeFolderTest, ConformerFolderLayout) {
    const std::string folder = dir_ / "conf3";
    // Success is 1, not 0. The record has no title, so index 3 supplies "Molecule3" as the second
    // line of both input and archive.
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, " SOPT MMFF94", nullptr, 3), 1)
        << capturedOutput();
    EXPECT_EQ(entries(folder), (std::set<std::string>{"_quorvel", "input", "archive"}));
    EXPECT_EQ(readFile(folder + "/_quorvel"), " Quorvel Molecule Directory\n");
    const auto input = lines(readFile(folder + "/input"));
    ASSERT_GE(input.size(), 2u);
    EXPECT_EQ(input[0], " SOPT MMFF94");
    EXPECT_EQ(input[1], "Molecule3");
    const auto archive = lines(readFile(folder + "/archive"));
    ASSERT_GE(archive.size(), 10u);
    EXPECT_EQ(archive[0], " Quorvel archive from ZQConf");
    EXPECT_EQ(archive[1], "Molecule3");
    // The line is compared whole, blanks included, because the archive has fixed columns.
    EXPECT_EQ(archive[2], "   3   0   0   0   0   1   0   0 MECH     MMFF            NOOPT          C1");
    EXPECT_EQ(archive[9], "GEOMETRY2 ");
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(MoleculeFolderTest, ReplacesAnOldFolder) {
    const std::string folder = dir_ / "conf";
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, nullptr, nullptr, 1), 1);
    // Neither this file nor the filled subfolder is something the writer makes, so both can vanish
    // only if the old content is removed, subfolders included.
    writeFile(folder + "/stale", "x");
    ASSERT_EQ(mkdir((folder + "/scratch").c_str(), 0777), 0);
    writeFile(folder + "/scratch/deep", "x");

    // No title and index 0; given coordinates and a Hessian.
    const double xyz[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Three atoms have 9 coordinates, so the Hessian is 9 × 9 = 81 values; element i of the
    // diagonal is at i * 9 + i, for example 20 for i = 2.
    std::vector<double> hessian(81, 0.0);
    for (int i = 0; i < 9; ++i) hessian[i * 9 + i] = 100.0;
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), xyz, nullptr, hessian.data(), 0), 1)
        << capturedOutput();
    EXPECT_EQ(entries(folder), (std::set<std::string>{"_quorvel", "input", "archive"}));
    // With no title and index 0 both files fall back to the same word, but the input keeps a
    // trailing blank that the archive drops.
    EXPECT_EQ(lines(readFile(folder + "/input"))[1], " Conformer ");
    const std::string archive = readFile(folder + "/archive");
    const auto l = lines(archive);
    EXPECT_EQ(l[1], " Conformer");
    // This field is blank in the archive written without a Hessian.
    EXPECT_EQ(l[2].substr(67, 4), "FREQ");
    EXPECT_NE(archive.find("\nHESSIAN  MMFF    \n   9\n"), std::string::npos);
    // Coordinates are given in ångström and archived in bohr: 1, 2 and 3 times 1.889726 give the
    // three numbers. They also show that the passed array was used, not the record's own
    // coordinates.
    EXPECT_EQ(l[4], "  8     1.8897260     3.7794520     5.6691780");

    // A title is cut at its first line end.
    mol_->title = "first line\nsecond";
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(lines(readFile(folder + "/input"))[1], "first line");
}

TEST_F(MoleculeFolderTest, RemovalStaysInsideTheFolder) {
    const std::string outside = dir_ / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    writeFile(outside + "/keep", "x");
    writeFile(dir_ / "sibling", "x");

    const std::string folder = dir_ / "mol";
    ASSERT_EQ(writeMolTag(folder.c_str()), 1);
    EXPECT_EQ(writeMolTag(folder.c_str()), 0);  // exists already
    writeFile(folder + "/archive", "x");
    // Two names that belong to a molecule folder are planted as links, one to a folder and one to
    // a file. Removal has to delete the links themselves; following them would destroy
    // outside/keep.
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/scratch").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (folder + "/input").c_str()), 0);
    // A trailing slash is accepted on a real folder, though the same slash on a link is refused
    // below.
    EXPECT_EQ(removeMoleculeDir((folder + "/").c_str()), 0) << lastMoleculeDirError();
    EXPECT_FALSE(isFolder(folder));
    EXPECT_EQ(entries(outside), (std::set<std::string>{"keep"}));
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"outside", "sibling"}));

    // A link to a folder is refused, and so is writing a molecule folder over one.
    const std::string link = dir_ / "link";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    const std::string linkAlone = link;
    struct Case {
        std::string path;
        const char* reason;
    };
    ASSERT_EQ(mkdir((dir_ / "full").c_str(), 0777), 0);
    // Geometry is not a name that removal clears, so the folder counts as not empty and the call
    // fails, leaving Geometry in place.
    ASSERT_EQ(mkdir((dir_ / "full/Geometry").c_str(), 0777), 0);
    // The slash after the link matters: the system would resolve such a path to the target folder,
    // so a check on the path as given would miss the link. The empty path, "/", "." and ".." are
    // refused as arguments, before they could name the working folder or a parent.
    const Case kRefused[] = {
        {link, "Not a directory"},
        {link + "/", "Not a directory"},
        {"", "Invalid argument"},
        {"/", "Invalid argument"},
        {".", "Invalid argument"},
        {dir_ / "..", "Invalid argument"},
        {dir_ / "missing", "No such file or directory"},
        {dir_ / "full", "not empty"},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(removeMoleculeDir(c.path.c_str()), -10);
        // The message quotes the path exactly as the caller gave it, trailing slash included.
        EXPECT_NE(std::string(lastMoleculeDirError()).find("Problem removing directory '" + c.path + "' \""),
                  std::string::npos)
            << lastMoleculeDirError();
        EXPECT_NE(std::string(lastMoleculeDirError()).find(c.reason), std::string::npos)
            << lastMoleculeDirError();
    }
    EXPECT_EQ(entries(outside), (std::set<std::string>{"keep"}));
    EXPECT_TRUE(isFolder(dir_ / "full/Geometry"));

    // A link (to a folder or a file) or a file under the folder's name is refused at once with a message:
    // waiting will not move it, and nothing is written through it.
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (dir_ / "fileLink").c_str()), 0);
    writeFile(dir_ / "plain", "x");
    const std::pair<std::string, const char*> kInTheWay[] = {
        {link, "a link"}, {link + "/", "a link"}, {dir_ / "fileLink", "a link"}, {dir_ / "plain", "a file"}};
    for (const auto& [path, what] : kInTheWay) {
        SCOPED_TRACE(path);
        // The output is compared whole below, so it must hold this call's message alone.
        capturedOutput().clear();
        EXPECT_EQ(writeMoleculeDir(mol_.get(), path.c_str(), nullptr, nullptr, nullptr, 1), -10);
        EXPECT_EQ(capturedOutput(), "Unable to write molecule folder '" + path + "': " + what +
                                        " of that name is in the way\n");
    }
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(entries(outside), (std::set<std::string>{"keep"}));
    EXPECT_EQ(readFile(outside + "/keep"), "x");
    EXPECT_EQ(readFile(dir_ / "plain"), "x");
    // Clearing a folder that is already empty succeeds with 0.
    EXPECT_EQ(clearMoleculeDir((dir_ / "full/Geometry").c_str()), 0);
}

// The new folder is written beside the old one and swapped in whole: a reader finds the old molecule or the
// new one. A writer killed half-way left its temporary beside the folder; this run's first write into that
// folder removes it, and those of any other folder a dead writer left there (a live writer's stay), and
// names at the file system's limit leave room for the temporary.
TEST_F(MoleculeFolderTest, ReplacedWholeAndDeadWritersTemporariesGo) {
    // Gives a process number that belongs to no running writer. The child exits at once, and
    // waitpid is needed as well: until it is reaped, an ended child still holds its number and
    // would look alive.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // The parent process outlasts the test and is not this process, so its number stands for
    // another writer still at work.
    const pid_t live = getppid();
    const std::string folder = dir_ / "Conformer.2";
    // A temporary is named with a dot, the folder's name, ".part.", the writer's process number
    // and a counter. The process number is what tells a dead writer's leavings from a live one's.
    const std::string deadTemp = dir_ / (".Conformer.2.part." + std::to_string(dead) + ".4");
    const std::string otherDeadTemp = dir_ / (".Conformer.7.part." + std::to_string(dead) + ".1");
    const std::string liveTemp = dir_ / (".Conformer.2.part." + std::to_string(live) + ".5");
    for (const std::string& t : {deadTemp, otherDeadTemp, liveTemp}) {
        ASSERT_EQ(writeMolTag(t.c_str()), 1);
        writeFile(t + "/input", "half an input");
    }
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, nullptr, nullptr, 1), 1);
    // The second write finds the folder in place and so takes the replacing path, while the first
    // one had nothing to swap out.
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, nullptr, nullptr, 2), 1)
        << capturedOutput();
    EXPECT_EQ(lines(readFile(folder + "/input"))[1], "Molecule2");
    EXPECT_EQ(entries(folder), (std::set<std::string>{"_quorvel", "input", "archive"}));
    // Cuts the folder path and its slash from the live temporary's path, leaving the bare name
    // that entries() returns.
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"Conformer.2", liveTemp.substr(dir_.path().size() + 1)}));

    // 255 bytes is the usual limit for one name, so adding the dot and the ".part." ending to the
    // full name would exceed it. The folder is written twice, to cover creation and replacement.
    const std::string longName = dir_ / std::string(255, 'c');
    ASSERT_EQ(writeMoleculeDir(mol_.get(), longName.c_str(), nullptr, nullptr, nullptr, 3), 1)
        << capturedOutput();
    ASSERT_EQ(writeMoleculeDir(mol_.get(), longName.c_str(), nullptr, nullptr, nullptr, 4), 1)
        << capturedOutput();
    EXPECT_EQ(lines(readFile(longName + "/input"))[1], "Molecule4");
    // The three are Conformer.2, the live writer's temporary and the long name, so neither long
    // write left a temporary of its own behind.
    EXPECT_EQ(entries(dir_.path()).size(), 3u);
    EXPECT_TRUE(g_sleeps.empty());
}

}  // namespace
