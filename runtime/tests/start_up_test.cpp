// Start-up: program folder, "*PATH*" and molecule-name words, runtime switches, command-line placeholders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/exit_reason.h"
#include "runtime/job_settings.h"
#include "runtime/signal_traps.h"
#include "testsupport/test_support.h"

namespace {

using Words = std::vector<std::string>;

// Gives an empty string when getcwd fails, so callers compare text and need no separate error
// path.
std::string currentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The stream is closed on return, so the text is on file before the code under test opens it.
void writeFileStartUp(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Every case starts from fresh settings in a fresh folder and gets its old folder back afterwards.
class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to be taken before the chdir below, or TearDown would have no folder to go back to.
        oldFolder_ = currentFolder();
        dir_ = tmp_.path();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // The settings are shared by the whole process, so values left by an earlier test would
        // otherwise show up in this one.
        resetJobSettings();
    }
    // Runs before the fixture's members are destroyed, so the process has left the temporary
    // folder by the time tmp_ goes.
    void TearDown() override {
        EXPECT_EQ(chdir(oldFolder_.c_str()), 0);
        resetJobSettings();
    }
    // Back to fresh settings and the test folder between the cases of one table.
    void fresh() {
        // Without this, fields that a row does not set would keep the values of the row before it.
        resetJobSettings();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }

    std::string oldFolder_;
    zq::test::TempDir tmp_{"zq_startup"};
    // Filled in SetUp, unlike tmp_, which exists from construction on.
    std::string dir_;
};

// The last separator splits off the program name. If the folder before it has at most four
// characters, it becomes cpuSubdir and exeRoot is what stands in front of it; otherwise exeRoot
// equals binDir.
TEST_F(StartUp, ProgramFolderSplitsOffShortCpuFolder) {
    struct Case {
        const char* path;
        const char* binDir;
        const char* execName;
        const char* exeRoot;
        const char* cpuSubdir;
    };
    // "/opt/zq/P4/zqmech" gives the name "zqmech", then "P4" with its two characters is split off
    // and leaves "/opt/zq". Quotes around the path are dropped. A doubled separator goes away at a
    // point of splitting but stays inside binDir, as in "/opt/zq//P4".
    const Case kCases[] = {
        {"/opt/zq/P4/zqmech", "/opt/zq/P4", "zqmech", "/opt/zq", "P4"},
        {"/home/u/build/bin/runtime_tests", "/home/u/build/bin", "runtime_tests", "/home/u/build", "bin"},
        {"/opt/zq/abcd/zqmech", "/opt/zq/abcd", "zqmech", "/opt/zq", "abcd"},
        {"/opt/zq/Intel/zqmech", "/opt/zq/Intel", "zqmech", "/opt/zq/Intel", ""},  // 5 characters
        {"\"/opt/zq/P4/zqmech\"", "/opt/zq/P4", "zqmech", "/opt/zq", "P4"},
        {"/opt/zq/P4//zqmech", "/opt/zq/P4", "zqmech", "/opt/zq", "P4"},
        {"/opt/zq//P4/zqmech", "/opt/zq//P4", "zqmech", "/opt/zq", "P4"},
        {"/opt/my P4/zqmech", "/opt/my P4", "zqmech", "/opt/my P4", ""},  // a blank comes first
        {"/P4/zqmech", "/P4", "zqmech", "/P4", ""},                       // not below position 2
        {"/zqmech", "/", "zqmech", "/", ""},
        {"zqmech", "", "zqmech", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        fresh();
        setProgramFolder(c.path);
        const JobSettings& s = jobSettings();
        EXPECT_STREQ(s.binDir, c.binDir);
        EXPECT_STREQ(s.execName, c.execName);
        EXPECT_STREQ(s.exeRoot, c.exeRoot);
        EXPECT_STREQ(s.cpuSubdir, c.cpuSubdir);
    }
}

// Takes one complete command line through both readers: scanJobArgs, which works on separate
// words, and getCmdName, which works on the joined line.
TEST_F(StartUp, BuilderCommandLine) {
    const Words words = {
        "/opt/zq/bin/zqmech", "*PATH*/tmp/jobs/run1/?NAME?water", "-u", "-i", "input.cur", "-o", "output"};
    Words back;
    // The header comes from the environment and not from a word, so the variable is set just for
    // this one call and removed before other tests can pick it up.
    setenv("QUORVEL_MACX_JOB_HEADER", "step 3 of 7", 1);
    // The result tells whether "-O" was among the words, which it is not here.
    EXPECT_FALSE(scanJobArgs(words, &back));
    unsetenv("QUORVEL_MACX_JOB_HEADER");
    const JobSettings& s = jobSettings();
    EXPECT_STREQ(s.jobHeader, "step 3 of 7");
    EXPECT_STREQ(s.workDir, "/tmp/jobs/run1/");
    // The path ends in "/" in front of "?NAME?", so no prefix is left over and "-u" has nothing to
    // add to the work folder.
    EXPECT_STREQ(s.molPrefix, "");
    EXPECT_EQ(s.fileNameMode, kPlainNames);
    EXPECT_STREQ(s.outputFile, "output");
    EXPECT_STREQ(s.inputFile, "input.cur");
    EXPECT_EQ(back, Words{"/opt/zq/bin/zqmech"});

    std::string line;
    // Joins the words with single blanks, as getCmdName searches the text of the line and knows
    // nothing of the word list.
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    setProcessCommandLine(line);
    char name[1024];
    // A start value that no name can have, so a length that was not written would be noticed.
    int length = -1;
    getCmdName(name, &length);
    EXPECT_STREQ(name, "water");
    EXPECT_EQ(length, 5);
}

// The part behind the last "/" becomes the molecule prefix and selects kPrefixNames with no output
// file. If that part is empty, plain names and the output file "output" apply instead.
TEST_F(StartUp, PathWord) {
    struct Case {
        const char* word;
        const char* workDir;  // a leading "+" stands for the current folder
        const char* molPrefix;
        int fileNameMode;
        const char* outputFile;
        const char* threadCountText;
    };
    // In "*PATH*jobs/x?PC?4" the folder "jobs/" is relative and gets the current folder in front,
    // "x" is the prefix and "4" the thread count text. A "*" inside the folder stands for a blank.
    // A backslash at the end of the folder acts as its separator, but one in the middle, as in
    // "a\b", stays part of the prefix.
    const Case kCases[] = {
        {"*PATH*/jobs/run1/mol", "/jobs/run1/", "mol", kPrefixNames, "", "0"},
        {"*PATH*/jobs/run1/", "/jobs/run1/", "", kPlainNames, "output", "0"},
        {"*PATH*/jobs/run1//", "/jobs/run1/", "", kPlainNames, "output", "0"},
        {"*PATH*/My*Jobs/x/", "/My Jobs/x/", "", kPlainNames, "output", "0"},
        {"*PATH*jobs/x?PC?4", "+/jobs/", "x", kPrefixNames, "", "4"},
        {"*PATH*?NAME?w", "+/", "", kPlainNames, "output", "0"},
        {"'*PATH*/jobs/a/?CPU?P4?PC?8?NAME?w", "/jobs/a/", "", kPlainNames, "output", "8"},
        {"*PATH*/jobs/a/?PC?", "/jobs/a/", "", kPlainNames, "output", ""},
        {"*PATH*/jobs/a/?PC?6 rest", "/jobs/a/", "", kPlainNames, "output", "6"},
        {"*PATH*/?NAME?x", "/", "", kPlainNames, "output", "0"},
        // The builder's word: the folder, a backslash, then the name.
        {"*PATH*/My*Jobs/run1\\?NAME?Model:Interactive Job", "/My Jobs/run1/", "", kPlainNames, "output",
         "0"},
        {"*PATH*/jobs/run1/\\?NAME?x", "/jobs/run1/", "", kPlainNames, "output", "0"},
        {"*PATH*/jobs/a\\b", "/jobs/", "a\\b", kPrefixNames, "", "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.word);
        // Has to come before the current folder is asked for below, as the relative rows are
        // resolved against it.
        fresh();
        parsePathArg(c.word);
        const JobSettings& s = jobSettings();
        std::string workDir = c.workDir;
        // Worked out at run time because the temporary folder is not known when the table is
        // written.
        if (workDir[0] == '+') workDir = currentFolder() + workDir.substr(1);
        EXPECT_EQ(s.workDir, workDir);
        EXPECT_STREQ(s.molPrefix, c.molPrefix);
        EXPECT_EQ(s.fileNameMode, c.fileNameMode);
        EXPECT_STREQ(s.outputFile, c.outputFile);
        EXPECT_STREQ(s.threadCountText, c.threadCountText);
    }
}

// Splits a molecule word into folder and input file, takes a prefix from the file name in prefix
// mode, and takes the molecule name from a folder ending in "_Fld". Without such a folder the name
// stays "tempMol".
TEST_F(StartUp, MoleculeNameWord) {
    struct Case {
        const char* word;
        int modeBefore;
        const char* workDir;
        const char* inputFile;
        const char* molPrefix;
        const char* molName;
    };
    // A word without a folder is accepted only if the file exists, so this one is created and
    // "missing.qvinput" is not. Words with a folder are taken unchecked: nothing is created under
    // "/jobs".
    writeFileStartUp(dir_ + "/mol.qvinput", "");
    // "/jobs/water.1_Fld/input.cur" gives "water": the "_Fld" goes, then everything from the dot
    // on. The "_Fld" folder need not be the last one, as "a_Fld/b" shows, but the final part of
    // the word does not count. A separator at the very end is dropped, so "/jobs/run1/" names the
    // file "run1".
    const Case kCases[] = {
        {"mol.qvinput", kPlainNames, "", "mol.qvinput", "", "tempMol"},
        {"mol.qvinput", kPrefixNames, "", "mol.qvinput", "mol", "tempMol"},
        {"missing.qvinput", kPrefixNames, "", "", "", "tempMol"},
        {"../mol.qvinput", kPlainNames, "", "", "", "tempMol"},  // "../" alone is no folder
        {"./mol.qvinput", kPlainNames, "./", "mol.qvinput", "", "tempMol"},
        {"/jobs/mol.qvinput", kPrefixNames, "/jobs/", "mol.qvinput", "mol", "tempMol"},
        {"/jobs/mol.x", kPrefixNames, "/jobs/", "mol.x", "", "tempMol"},
        {"/jobs/.qv", kPrefixNames, "/jobs/", ".qv", ".qv", "tempMol"},
        {"/jobs/mol.qvinput", kPlainNames, "/jobs/", "mol.qvinput", "", "tempMol"},
        {"/jobs/run1/", kPlainNames, "/jobs/", "run1", "", "tempMol"},
        {"/jobs/water_Fld/input.cur", kPlainNames, "/jobs/water_Fld/", "input.cur", "", "water"},
        {"/jobs/water.1_Fld/input.cur", kPlainNames, "/jobs/water.1_Fld/", "input.cur", "", "water"},
        {"/jobs/a_Fld/b/input.cur", kPlainNames, "/jobs/a_Fld/b/", "input.cur", "", "a"},
        {"/_Fld/input.cur", kPlainNames, "/_Fld/", "input.cur", "", "tempMol"},  // empty name
        {"/jobs/_Fld", kPlainNames, "/jobs/", "_Fld", "", "tempMol"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.word);
        fresh();
        // The mode has to be in place before the call, because it decides whether the file name
        // also yields a prefix.
        jobSettings().fileNameMode = c.modeBefore;
        // An old value that must vanish: even a word that is refused or has no folder leaves
        // workDir empty.
        copyField(jobSettings().workDir, "/old/");
        setMolNameArg(c.word);
        const JobSettings& s = jobSettings();
        EXPECT_STREQ(s.workDir, c.workDir);
        EXPECT_STREQ(s.inputFile, c.inputFile);
        EXPECT_STREQ(s.molPrefix, c.molPrefix);
        EXPECT_STREQ(s.molName, c.molName);
    }
}

// Checks which words the scan uses up and which it hands back in their order. A first word that is
// no switch is taken as the molecule word and is not handed back, even if no such file exists.
TEST_F(StartUp, SwitchesAndHandedBackWords) {
    struct Case {
        Words words;
        // Unknown switches such as "-uX" or "-nn" are handed back one by one, while "--" and a
        // word starting with "##" end the scan and come back with everything behind them.
        Words handedBack;  // after the program word
        const char* inputFile;
        const char* outputFile;
        const char* molPrefix;
        const char* threadCountText;
    };
    const Case kCases[] = {
        {{"mol.qvinput", "-x", "--", "-n", "3"}, {"-x", "--", "-n", "3"}, "", "", "", "0"},
        {{"-n", "8", "-uX", "-", "-nn"}, {"-uX", "-", "-nn"}, "", "", "", "8"},
        {{"-i", "a.in", "-o", "b.out", "-p", "pre", "##x", "-i", "c"},
         {"##x", "-i", "c"},
         "a.in",
         "b.out",
         "pre",
         "0"},
        {{".", "-Q", "*PATH*/x/", "-i"}, {"-Q", "*PATH*/x/"}, "", "", "", "0"},  // no value word at the end
        {{"@mol"}, {}, "@mol", "", "", "0"},  // a first "@" word is a molecule name, not a response file
        {{"-i", "x", "@mol"}, {}, "x", "", "", "7"},
        {{"-o", "x", "@missing", "y", "@"}, {"y"}, "", "x", "", "0"},
        {{"-n", "5000", "-n", "2"}, {}, "", "", "", "2"},
        {{"-O"}, {}, "", "", "", "0"},
    };
    // The two files hold different counts to tell the readings apart: 9 would mean that "@mol" was
    // opened as a response file under its full name, 7 that "mol" was read.
    writeFileStartUp(dir_ + "/@mol", "-n 9\n");
    writeFileStartUp(dir_ + "/mol", "-n 7\n");
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        fresh();
        // The scan treats the first word as the program's own name and hands it back in front, so
        // each row's words start at index 1.
        Words words = {"prog"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Words back;
        const bool truncate = scanJobArgs(words, &back);
        Words expected = {"prog"};
        expected.insert(expected.end(), c.handedBack.begin(), c.handedBack.end());
        EXPECT_EQ(back, expected);
        // True for the "-O" row alone; the other rows must leave the output file's contents
        // untouched.
        EXPECT_EQ(truncate, c.words == Words{"-O"});
        const JobSettings& s = jobSettings();
        EXPECT_STREQ(s.inputFile, c.inputFile);
        EXPECT_STREQ(s.outputFile, c.outputFile);
        EXPECT_STREQ(s.molPrefix, c.molPrefix);
        EXPECT_STREQ(s.threadCountText, c.threadCountText);
    }
}

// After a "*PATH*" word, "-u" and "-upc" turn the prefix into a further folder of workDir, clear
// it and set the output file to "output". They differ in the mode they leave: plain names for
// "-u", prefix names for "-upc".
TEST_F(StartUp, UnpackSwitches) {
    struct Case {
        Words words;
        const char* workDir;
        const char* molPrefix;
        int fileNameMode;
        const char* outputFile;
    };
    // "/jobs/run1/" with the prefix "mol" becomes "/jobs/run1/mol/", whether the prefix came from
    // the path word or from "-p". Order matters: an "-o x" in front of "-u" is overwritten. In the
    // last row "." is the first word, so the path word behind it has no effect.
    const Case kCases[] = {
        {{"*PATH*/jobs/run1/mol"}, "/jobs/run1/", "mol", kPrefixNames, ""},
        {{"*PATH*/jobs/run1/mol", "-u"}, "/jobs/run1/mol/", "", kPlainNames, "output"},
        {{"*PATH*/jobs/run1/mol", "-upc"}, "/jobs/run1/mol/", "", kPrefixNames, "output"},
        {{"*PATH*/jobs/run1/mol", "-o", "x", "-u"}, "/jobs/run1/mol/", "", kPlainNames, "output"},
        {{"*PATH*/jobs/run1/", "-p", "mol", "-u"}, "/jobs/run1/mol/", "", kPlainNames, "output"},
        {{"-p", "mol", "-upc", "-u"}, "", "mol", kPlainNames, ""},  // no "*PATH*": only the mode changes
        {{"-p", "mol", "-upc"}, "", "mol", kPrefixNames, ""},
        {{".", "-u", "*PATH*/jobs/x"}, "", "", kPlainNames, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        fresh();
        Words words = {"prog"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // A null second argument is allowed when the caller has no use for the words handed back.
        scanJobArgs(words, nullptr);
        const JobSettings& s = jobSettings();
        EXPECT_STREQ(s.workDir, c.workDir);
        EXPECT_STREQ(s.molPrefix, c.molPrefix);
        EXPECT_EQ(s.fileNameMode, c.fileNameMode);
        EXPECT_STREQ(s.outputFile, c.outputFile);
    }
}

// "-d" both records the folder in workDir, with one separator at its end, and enters it.
TEST_F(StartUp, FolderSwitchChangesCurrentFolder) {
    const std::string sub = dir_ + "/run1";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    struct Case {
        Words words;
        std::string workDir;
        std::string current;
    };
    // getcwd returns a path with symbolic links resolved, so the comparison with sub and dir_
    // holds only if the temporary folder's path contains none.
    const Case kCases[] = {
        {{"-d", sub}, sub + "/", sub},
        {{"-d", sub + "/"}, sub + "/", sub},
        {{"-d", sub, "-d"}, sub + "/", sub},  // no value word: the folder is entered again
        {{"-d"}, "", dir_},
        {{"-d", dir_ + "/none"}, dir_ + "/none/", dir_},  // a failed change goes unreported
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Needed here above all: the row before may have left the process inside run1.
        fresh();
        Words words = {"prog"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Words back;
        scanJobArgs(words, &back);
        EXPECT_EQ(back, Words{"prog"});
        EXPECT_EQ(jobSettings().workDir, c.workDir);
        EXPECT_EQ(currentFolder(), c.current);
    }
}

// Words from a response file are scanned as if they had been typed in its place, so they may hold
// switches, values and further "@" words.
TEST_F(StartUp, ResponseFileWordsAreScanned) {
    writeFileStartUp(dir_ + "/args", "-o out.txt # the output\nextra @more\n");
    writeFileStartUp(dir_ + "/more", "-n 4 -i\n");  // this -i takes the word after the "@" word
    writeFileStartUp(dir_ + "/self", "again @self\n");
    struct Case {
        Words words;
        Words handedBack;
        const char* outputFile;
        const char* threadCountText;
        const char* inputFile;
    };
    // First row: "@args" puts "-o out.txt extra @more" in front of "tail", then "@more" puts "-n 4
    // -i" there, and this "-i" takes "tail" over the earlier "a". In the second row nothing
    // follows, so "-i" finds no value and "a" stays. A missing file just drops its "@" word.
    const Case kCases[] = {
        {{"-i", "a", "@args", "tail"}, {"extra"}, "out.txt", "4", "tail"},
        {{"-i", "a", "@", "args"}, {"extra"}, "out.txt", "4", "a"},
        {{"-i", "a", "@missing", "tail"}, {"tail"}, "", "0", "a"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        fresh();
        Words words = {"prog"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Words back;
        scanJobArgs(words, &back);
        Words expected = {"prog"};
        expected.insert(expected.end(), c.handedBack.begin(), c.handedBack.end());
        EXPECT_EQ(back, expected);
        EXPECT_STREQ(jobSettings().outputFile, c.outputFile);
        EXPECT_STREQ(jobSettings().threadCountText, c.threadCountText);
        EXPECT_STREQ(jobSettings().inputFile, c.inputFile);
    }

    // A file that names itself ends after a bounded number of readings.
    fresh();
    Words back;
    // Each reading yields "again" and one more "@self", so without a limit the list would grow for
    // ever.
    scanJobArgs({"prog", "-n", "1", "@self"}, &back);
    // Fatal on purpose, as back[1] is read below. The upper bound is kept loose so that the test
    // does not fix the exact number of readings.
    ASSERT_GT(back.size(), 1u);
    EXPECT_LT(back.size(), 10000u);
    EXPECT_EQ(back[1], "again");
}

// Each field keeps what fits and ends in a terminator, so a field of 2048 characters holds 2047.
// Some words pass through a shorter copy first, which is where the limit of 2046 shows up.
TEST_F(StartUp, OverlongWordsAreCut) {
    const std::string longText(5000, 'a');
    const std::string longPath = "/" + longText;

    // "P4" lies some 5000 characters into the path, beyond the size of every field checked here.
    // It is found all the same, so the path is split first and its parts are cut afterwards.
    setProgramFolder((longPath + "/P4/" + longText).c_str());
    EXPECT_EQ(std::strlen(jobSettings().execName), 511u);
    EXPECT_EQ(std::strlen(jobSettings().binDir), 511u);
    EXPECT_EQ(std::strlen(jobSettings().exeRoot), 2047u);
    EXPECT_STREQ(jobSettings().cpuSubdir, "P4");

    fresh();
    parsePathArg(("*PATH*" + longPath + "?PC?" + longText).c_str());
    EXPECT_EQ(std::strlen(jobSettings().workDir), 1u);
    EXPECT_EQ(std::strlen(jobSettings().molPrefix), 2045u);  // 2046 copied, the "/" went to workDir
    EXPECT_STREQ(jobSettings().threadCountText, "0");        // the copy stopped before the "?"

    fresh();
    parsePathArg(("*PATH*" + longText).c_str());  // relative: the current folder goes first
    // The one character more is the separator added behind the current folder. The text has no "/"
    // of its own, so all 2046 characters kept become the prefix.
    EXPECT_EQ(std::strlen(jobSettings().workDir), currentFolder().size() + 1);
    EXPECT_EQ(std::strlen(jobSettings().molPrefix), 2046u);

    fresh();
    // With a short folder in front the "?PC?" is reached, and the count text is then limited by
    // its own field alone.
    parsePathArg(("*PATH*/j/?PC?" + longText).c_str());
    EXPECT_EQ(std::strlen(jobSettings().threadCountText), 2047u);

    fresh();
    setMolNameArg((longPath + "/in").c_str());
    EXPECT_EQ(std::strlen(jobSettings().workDir), 0u);  // the separator lay beyond the 2046 kept
    setMolNameArg(("/j_Fld/" + longText).c_str());
    EXPECT_STREQ(jobSettings().workDir, "/j_Fld/");
    // "/j_Fld/" takes 7 of the 2046 characters kept, which leaves 2039 for the file name.
    EXPECT_EQ(std::strlen(jobSettings().inputFile), 2046u - 7u);
    EXPECT_STREQ(jobSettings().molName, "j");

    fresh();
    Words back;
    // The folder cannot be entered, so the process stays where it was. "-u" moves nothing because
    // there is no "*PATH*" word, and the prefix keeps its 2047 characters.
    scanJobArgs({"prog", "-i", longText, "-p", longText, "-d", longPath, "-u", longText}, &back);
    EXPECT_EQ(std::strlen(jobSettings().inputFile), 2047u);
    EXPECT_EQ(std::strlen(jobSettings().molPrefix), 2047u);
    EXPECT_EQ(std::strlen(jobSettings().workDir), 2047u);
    // Words handed back are not cut: the last one returns with all its 5000 characters.
    EXPECT_EQ(back, (Words{"prog", longText}));
    EXPECT_EQ(currentFolder(), dir_);
}

// These functions search the text given to setProcessCommandLine and do not depend on scanJobArgs
// having run.
TEST_F(StartUp, CommandLinePlaceholders) {
    struct Case {
        const char* line;
        const char* path;
        const char* name;
        int setNumber;
    };
    // In the second row the path ends at "?SET?", the number 12 at "?NAME?" and the name at the
    // blank, with "*" read as a blank in both path and name. A set number without digits gives 0,
    // and one too large for an int stops at INT_MAX.
    const Case kCases[] = {
        {"prog *PATH*/jobs/run1/?NAME?water -u", "/jobs/run1/", "water", 0},
        {"prog *PATH*/My*Jobs/?SET?12?NAME?a*b -u", "/My Jobs/", "a b", 12},
        {"prog *PATH*/jobs/run1/ -i x?NAME?y", "/jobs/run1/", "y", 0},
        {"prog mol.in -n 3", "pre", "", 0},  // without "*PATH*": the molecule prefix
        {"prog ?SET? x", "pre", "", 0},
        {"prog ?SET?-7", "pre", "", -7},
        {"prog ?SET?99999999999", "pre", "", INT_MAX},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        fresh();
        // Set after fresh(), which would wipe it. It is the value getCmdPath falls back on when
        // the line has no "*PATH*".
        copyField(jobSettings().molPrefix, "pre");
        setProcessCommandLine(c.line);
        char path[64];
        int length = -1;
        // The function returns the buffer it was given, so it can be used inside an expression;
        // the length does not count the terminator.
        EXPECT_EQ(getCmdPath(path, &length, sizeof path), path);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.path)));
        char name[1024];
        getCmdName(name, &length);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(getCmdSetNum(), c.setNumber);
    }

    // Cut to the destination; a program root takes precedence as a blank-padded field.
    fresh();
    setProcessCommandLine("prog *PATH*/jobs/run1/?NAME?" + std::string(3000, 'n'));
    // Eight bytes leave room for seven characters and the terminator, hence "/jobs/r".
    char path[8];
    int length = -1;
    getCmdPath(path, &length, sizeof path);
    EXPECT_STREQ(path, "/jobs/r");
    EXPECT_EQ(length, 7);
    // Filled with 'x' so that the end found by strlen below must be a terminator that getCmdName
    // wrote.
    std::vector<char> name(1024, 'x');
    getCmdName(name.data(), &length);
    // 28 is the length of the text up to and including "?NAME?": 5 for "prog ", 6 for "*PATH*", 11
    // for the folder and 6 for the placeholder. That leaves 995 characters of the name.
    EXPECT_EQ(length, 1023 - 28);  // the search covers the first 1023 characters of the line
    EXPECT_EQ(std::strlen(name.data()), static_cast<size_t>(length));

    setProgramRoot("/opt/zq");
    char root[12];
    getCmdPath(root, &length, sizeof root);
    // The root gets a separator, which makes 8 characters, and blanks fill the other 4. There is
    // no terminator, so the string has to be built from the array's size.
    EXPECT_EQ(std::string(root, sizeof root), "/opt/zq/    ");
    EXPECT_EQ(length, 8);
}

// Sets the fields by hand instead of scanning words, so the dump is checked apart from the
// parsing.
TEST_F(StartUp, ArgumentDump) {
    char prog[] = "prog";
    char word[] = "-i";
    char* argv[] = {prog, word, nullptr};
    JobSettings& s = jobSettings();
    s.argc = 2;
    s.argv = argv;
    copyField(s.inputFile, "in.cur");
    copyField(s.workDir, "/jobs/run1/");
    // The dump prints this number in hexadecimal: 161 appears as 0xa1.
    setBanner("Mechanics", 161);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    dumpJobArgs(f);
    std::rewind(f);
    std::string text;
    // The variable is an int because EOF must stay distinct from each byte value; it is narrowed
    // only when appended.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);

    // rfind with position 0 can match only at the very start, so this checks how the text begins
    // and not merely that it contains these lines.
    EXPECT_EQ(text.rfind(" original argument list (argc == 2)\n argv[0] 'prog' \n argv[1] '-i' \n ---\n"
                         " Current_Dir    : /jobs/run1/\n _Mol_Name      : tempMol\n",
                         0),
              0u);
    // The pair in brackets is the length of the text and the size of its field: "in.cur" has 6
    // characters.
    EXPECT_NE(text.find(" input file     : 'in.cur' (6 2048)\n monitor header : ****\n"), std::string::npos);
    // The last line shows the folder the process is really in, which differs here from the work
    // folder "/jobs/run1/" that was only written into the settings.
    EXPECT_NE(text.find(" dir prefix     : /jobs/run1/\n\n file name mode : 0\n"
                        " proccesName    : 'Mechanics' (0xa1)\n current dir    : " +
                        currentFolder() + "\n\n"),
              std::string::npos);
}

// With no words the start-up sets the program folder, empties the list and returns 0. The program
// number and banner passed in do not reach the settings, and no signal handler is changed.
TEST_F(StartUp, NoWordsEndsAfterProgramFolder) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    // Holds a word beforehand to show that the list is cleared and not just left alone.
    Words back = {"stale"};
    EXPECT_EQ(startBackEnd(0, nullptr, &back, 161, "Mechanics"), 0);
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);

    EXPECT_TRUE(back.empty());
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // no traps
    const JobSettings& s = jobSettings();
    EXPECT_STREQ(s.banner, "Quorvel Back-end");
    EXPECT_EQ(s.programId, -2);
    // readlink adds no terminator, so the array starts zeroed and its last byte is kept out of the
    // call.
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string selfPath = self;
    EXPECT_EQ(s.binDir, selfPath.substr(0, selfPath.rfind('/')));
    EXPECT_EQ(s.execName, selfPath.substr(selfPath.rfind('/') + 1));
    // No RETURN file (nor anything else) in the job folder.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()), 0);
}

// The whole start-up installs process-wide traps, so it runs in a child.
TEST_F(StartUp, FullStartUpWithoutReturnFile) {
    // In this style the child starts the test program anew and runs this test from its beginning.
    // It therefore has a temporary folder of its own, and the steps before the EXPECT_EXIT are
    // done in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string job = dir_ + "/job/";
    ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
    writeFileStartUp(job + "out.txt", "old output\n");
    // Failed EXPECT checks inside the child would not reach the parent, so the child collects its
    // findings as text and reports them through its exit code.
    auto child = [&] {
        std::vector<std::string> texts = {
            "/x/zqmech", "*PATH*" + job + "?NAME?water", "-u", "-o", "out.txt", "-O", "-x"};
        std::vector<char*> argv;
        // The pointers lead into the strings of texts, which therefore must stay unchanged and
        // alive as long as argv is used.
        for (auto& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
        Words back;
        const int count = startBackEnd(static_cast<int>(texts.size()), argv.data(), &back, -1, "Mechanics");
        // Expected to come back to this point; the check for "ret_code" below then shows that it
        // left no RETURN file.
        exitWithReason(3, "returns to the caller");
        char name[1024];
        getCmdName(name, nullptr);
        // The file held "old output", so finding it empty proves that "-O" was carried out during
        // the start-up.
        std::ifstream out(job + "out.txt");
        std::stringstream content;
        content << out.rdbuf();
        std::string faults;
        if (count != 2 || back != Words{"/x/zqmech", "-x"}) faults += " handed-back";
        if (jobSettings().workDir != job) faults += " workDir";
        if (std::string(jobSettings().banner) != "Mechanics") faults += " banner";
        if (std::string(name) != "water") faults += " name";
        if (!content.str().empty()) faults += " -O";
        if (access((job + "ret_code").c_str(), F_OK) == 0) faults += " RETURN";
        removeTermEvent();
        std::system(("rm -rf '" + dir_ + "'").c_str());  // the child skips TearDown
        std::fputs(faults.c_str(), stderr);
        // Ends the child without running destructors, so tmp_ does not clean up there and the
        // folder has to be removed by hand above.
        std::_Exit(faults.empty() ? 0 : 1);
    };
    // The empty pattern accepts whatever the child prints; the exit code alone decides.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
