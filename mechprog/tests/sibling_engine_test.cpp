// The sibling engine launcher with the ZQSpd stand-in (which runs ZQMech), and the folder copy.
#include "mechanics/runs/sibling_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::writeFile;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SiblingEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        // The ?NAME?water part matters: the child's word is expected to carry the same name on.
        setProcessCommandLine("ZQMech *PATH*/jobs/run/?NAME?water -u");
        setProgramFolder(ZQ_MECH_PROGRAM);  // the program root is the build folder; ZQSpd lies there
        trace_ = dir_ / "trace";
        setenv("ZQSPD_TRACE", trace_.c_str(), 1);
        unsetenv("ZQSPD_FAIL_CODE");
        unsetenv("ZQSPD_ACTIVE");
    }
    // Environment and job settings belong to the whole process, so whatever stayed set here would
    // reach later tests in the same binary.
    void TearDown() override {
        unsetenv("ZQSPD_TRACE");
        unsetenv("ZQSPD_FAIL_CODE");
        unsetenv("ZQSPD_ACTIVE");
        setProcessCommandLine("");
        resetJobSettings();
    }
    // A molecule folder holding the given input.
    std::string folder(const std::string& name, const std::string& input) {
        const std::string path = dir_ / name;
        mkdir(path.c_str(), 0755);
        writeFile(path + "/_quorvel", " Quorvel Molecule Directory\n");
        writeFile(path + "/input", input);
        return path;
    }
    zq::test::TempDir dir_{"zq_spd"};
    std::string trace_;
};

TEST_F(SiblingEngine, MapsTheEnginesExitStatus) {
    const std::string mol = folder("mol", "MMFF94 OPT\n");
    const struct {
        const char* code;
        int answer;
    } cases[] = {{"0", 0}, {"2", -33}, {"20", -33}, {"3", -10}, {"1", -10}};
    // Exit codes 2 and 20 share the answer -33, while 1 and 3 give -10, the same answer as an
    // engine that could not be started.
    for (const auto& c : cases) {
        setenv("ZQSPD_FAIL_CODE", c.code, 1);
        EXPECT_EQ(runSiblingEngine(mol.c_str()), c.answer) << "exit " << c.code;
    }
}

TEST_F(SiblingEngine, FormsTheChildsWordAndHandsItNoDescriptors) {
    setenv("ZQSPD_FAIL_CODE", "0", 1);
    // A descriptor this process leaves open to children of its own must not reach the engine.
    const int open = ::open((dir_ / "held").c_str(), O_WRONLY | O_CREAT, 0644);
    // The trace is expected to list 0, 1 and 2 in any case, so the held descriptor must lie above
    // them for a leak to show as an extra fd line. It is opened without O_CLOEXEC, so an exec
    // alone would not close it.
    ASSERT_GE(open, 3);

    // The space in the name is deliberate: it has to reach the child as '*'.
    const std::string work = dir_ / "my jobs";
    mkdir(work.c_str(), 0755);
    int relative = 0, unnamed = 0;
    {
        zq::test::CwdGuard back;
        ASSERT_EQ(chdir(work.c_str()), 0);
        relative = runSiblingEngine("./conf001");
        setProcessCommandLine("ZQMech -u");  // no ?NAME? of its own
        // The path is tidied before it is handed over: the "." step, the doubled slash and the
        // trailing slash go and the space turns into '*', so "/a b/.//c/" becomes "/a*b/c".
        unnamed = runSiblingEngine("/a b/.//c/");
    }
    close(open);
    EXPECT_EQ(relative, 0);
    EXPECT_EQ(unnamed, 0);

    std::string starred = work;
    for (char& c : starred)
        if (c == ' ') c = '*';
    // Both runs append to one trace, in order. The first has "./conf001" resolved against the
    // working folder and the name water; the second has "---", since its command line held no
    // name.
    EXPECT_EQ(readFile(trace_), "*PATH*" + starred + "/conf001?NAME?water?CPU?bin\nfd 0\nfd 1\nfd 2\n" +
                                    "*PATH*/a*b/c/?NAME?---?CPU?bin\nfd 0\nfd 1\nfd 2\n");
}

TEST_F(SiblingEngine, RefusesWhatItCannotStartOrHandOver) {
    {
        // '?' and '*' are the child's marker characters.
        zq::test::MessageCapture capture;
        EXPECT_EQ(runSiblingEngine((dir_ / "what?NAME?x").c_str()), -10);
        EXPECT_TRUE(contains(capture.text(), "holds '*' or '?'")) << capture.text();
    }
    const std::string root = dir_ / "root";
    mkdir(root.c_str(), 0755);
    // The last two parts of this path are dropped to reach the program root: root/bin/ZQMech gives
    // root, where ZQSpd is looked for. The first attempt finds no such file there.
    setProgramFolder((root + "/bin/ZQMech").c_str());
    {
        zq::test::MessageCapture capture;
        EXPECT_EQ(runSiblingEngine(dir_.path().c_str()), -10);
        EXPECT_TRUE(contains(capture.text(), " ERROR: unable to find '" + root + "/ZQSpd'")) << capture.text();
    }
    writeFile(root + "/ZQSpd", "#!/bin/sh\nexit 0\n");
    // The file now exists but has no execute bit, which must give a different message from a
    // missing one.
    chmod((root + "/ZQSpd").c_str(), 0644);
    {
        zq::test::MessageCapture capture;
        EXPECT_EQ(runSiblingEngine(dir_.path().c_str()), -10);
        EXPECT_TRUE(contains(capture.text(), " ERROR: unable to execute '" + root + "/ZQSpd'")) << capture.text();
    }
    // An engine killed by a signal has not succeeded.
    writeFile(root + "/ZQSpd", "#!/bin/sh\nkill -KILL $$\n");
    // Now the script does start and kills itself. The exit-code bits of such a wait status read as
    // 0, so a launcher looking at them alone would report success.
    chmod((root + "/ZQSpd").c_str(), 0755);
    EXPECT_EQ(runSiblingEngine(dir_.path().c_str()), -10);
}

TEST_F(SiblingEngine, StandInRunsMechanicsAndRefusesQuantumMethods) {
    unsetenv("ZQSPD_TRACE");
    const std::string ethanol = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
    ASSERT_FALSE(ethanol.empty());
    // The body keeps the newline that ended the original first line, so each case below only puts
    // its own keyword line in front of it.
    const std::string body = ethanol.substr(ethanol.find('\n'));

    const std::string mm = folder("mm", "MMFF94 OPT" + body);
    EXPECT_EQ(runSiblingEngine(mm.c_str()), 0);
    EXPECT_TRUE(contains(readFile(mm + "/archive"), "MMFF94")) << readFile(mm + "/output");
    EXPECT_TRUE(zq::test::pathExists(mm + "/proparc"));

    // The same run as above but for NO_PROPARC, so the missing proparc comes from that keyword
    // alone.
    const std::string plain = folder("plain", "MMFF94 OPT NO_PROPARC" + body);
    EXPECT_EQ(runSiblingEngine(plain.c_str()), 0);
    EXPECT_TRUE(zq::test::pathExists(plain + "/archive"));
    EXPECT_FALSE(zq::test::pathExists(plain + "/proparc"));

    // A line naming no method runs under ZQMech's default force field.
    const std::string bare = folder("bare", "OPT DO_PROPARC" + body);
    EXPECT_EQ(runSiblingEngine(bare.c_str()), 0);
    EXPECT_TRUE(zq::test::pathExists(bare + "/archive"));

    // A quantum method is refused by name, also beside a force field, and nothing poses as its result.
    int n = 0;
    for (const char* method : {"B3lyp", "B3LYP/6-31G**", "PM3", "hf"}) {
        // Folders are numbered because a method such as B3LYP/6-31G** holds '/' and '*', and the
        // launcher refuses a path with '*'. The message must quote the method as typed, in its own
        // letter case.
        const std::string qm = folder("qm" + std::to_string(++n), std::string("MMFF94 OPT ") + method + body);
        const std::string message = std::string("method '") + method + "' not available in the ZQSpd stand-in";
        EXPECT_EQ(runSiblingEngine(qm.c_str()), -10) << method;
        EXPECT_TRUE(contains(readFile(qm + "/output"), message)) << method;
        EXPECT_TRUE(contains(readFile(qm + "/ret_code"), message)) << method;
        EXPECT_FALSE(zq::test::pathExists(qm + "/archive")) << method;
    }

    // Links planted as its output and RETURN file: the reason goes nowhere rather than through them.
    const std::string linked = folder("linked", "MMFF94 OPT B3LYP" + body);
    const std::string outside = dir_ / "outside.txt";
    writeFile(outside, "keep\n");
    for (const char* name : {"/output", "/ret_code"})
        ASSERT_EQ(symlink(outside.c_str(), (linked + name).c_str()), 0);
    // B3LYP is refused as above, so there is a reason to write and the links are really put to the
    // test.
    EXPECT_EQ(runSiblingEngine(linked.c_str()), -10);
    EXPECT_EQ(readFile(outside), "keep\n");
    EXPECT_FALSE(zq::test::pathExists(linked + "/archive"));

    // A FIFO under the input's name is no input: refused at once, not waited on for ever.
    const std::string fifo = folder("fifo", "");
    // The plain input written by folder() has to go first, since mkfifo fails on a name that
    // exists.
    unlink((fifo + "/input").c_str());
    ASSERT_EQ(mkfifo((fifo + "/input").c_str(), 0600), 0);
    EXPECT_EQ(runSiblingEngine(fifo.c_str()), -10);
    EXPECT_TRUE(contains(readFile(fifo + "/output"), "no input")) << readFile(fifo + "/output");

    // Started from within its own run: refused before it runs anything.
    setenv("ZQSPD_ACTIVE", "1", 1);
    // This input is the one that ran with answer 0 in "mm", so only ZQSPD_ACTIVE can cause the
    // refusal.
    const std::string nested = folder("nested", "MMFF94 OPT" + body);
    EXPECT_EQ(runSiblingEngine(nested.c_str()), -10);
    EXPECT_TRUE(contains(readFile(nested + "/output"), "refused"));
    EXPECT_FALSE(zq::test::pathExists(nested + "/archive"));
}

TEST(FolderCopy, CopiesRegularFilesOnlyWithExactExclusions) {
    zq::test::TempDir dir{"zq_copy"};
    const std::string from = dir / "from", to = dir / "to";
    mkdir(from.c_str(), 0755);
    mkdir(to.c_str(), 0755);
    mkdir((from + "/sub").c_str(), 0755);
    // Two names differing only in case show that exclusion is case-sensitive: ARCHIVE stays behind
    // while archive is copied. This needs a file system that tells the two apart.
    writeFile(from + "/ARCHIVE", "upper\n");
    writeFile(from + "/archive", "lower\n");
    writeFile(from + "/input", "MMFF94\n");
    writeFile(from + "/fort.11", "old\n");
    writeFile(dir / "secret", "outside\n");
    // The link leads to a readable regular file, so a copy that followed links would leave a
    // "link" in the target.
    ASSERT_EQ(symlink((dir / "secret").c_str(), (from + "/link").c_str()), 0);
    writeFile(to + "/input", "replaced\n");

    const char* excluded[] = {"ARCHIVE", "fort.11", nullptr};
    EXPECT_EQ(copyFolderFiles(from.c_str(), to.c_str(), excluded), 0);
    EXPECT_EQ(readFile(to + "/archive"), "lower\n");
    EXPECT_EQ(readFile(to + "/input"), "MMFF94\n");
    EXPECT_FALSE(zq::test::pathExists(to + "/ARCHIVE"));
    EXPECT_FALSE(zq::test::pathExists(to + "/fort.11"));
    EXPECT_FALSE(zq::test::pathExists(to + "/link"));
    EXPECT_FALSE(zq::test::pathExists(to + "/sub"));

    // An empty entry ends the list; no list copies everything regular; a missing source copies nothing.
    const std::string again = dir / "again";
    mkdir(again.c_str(), 0755);
    // No null ends this list, so the empty entry must stop the reading; "archive" behind it is
    // therefore not excluded and gets copied.
    const char* ended[] = {"input", "", "archive"};
    EXPECT_EQ(copyFolderFiles(from.c_str(), again.c_str(), ended), 0);
    EXPECT_FALSE(zq::test::pathExists(again + "/input"));
    EXPECT_TRUE(zq::test::pathExists(again + "/archive"));
    EXPECT_EQ(copyFolderFiles(from.c_str(), again.c_str(), nullptr), 0);
    EXPECT_EQ(readFile(again + "/ARCHIVE"), "upper\n");
    // The answer is 0 here too, so it does not tell a missing source from a finished copy.
    EXPECT_EQ(copyFolderFiles((dir / "none").c_str(), again.c_str(), nullptr), 0);
}

}  // namespace
