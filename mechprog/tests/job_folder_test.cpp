// ZQMech and its job folder: one run at a time, and a job that cannot write its output says why.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace zq::mechprog::job_folder_test {
namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kWater = std::string(ZQ_EXAMPLES) + "/water/input.cur";

// ZQMech on the folder as the builder starts it, its standard error in the text it leaves.
int runMech(const std::string& folder, std::string* console) {
    const std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZQ_MECH_PROGRAM,
                                            "*PATH*" + folder + "/?NAME?water", "-u", "-i", "input.cur", "-o",
                                            "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    return zq::test::finishChild(child, console);
}

TEST(MechJobFolder, SecondRunOnAHeldFolderEndsAtOnce) {
    TempDir dir("zq_mech_hold");
    writeFile(dir / "input.cur", readFile(kWater));
    writeFile(dir / "output", "the holder's output\n");
    writeFile(dir / "ret_code", " 125 0 161 ZQMech (This should be rewritten when task finishes)\n");
    std::string console;
    {
        zq::test::FolderHolder holder(dir.path(), std::to_string(::getpid()) + " testhost ZQMech\n");
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(runMech(dir.path(), &console), 1);
        EXPECT_NE(console.find("is in use by process " + std::to_string(::getpid()) + " ("), std::string::npos)
            << console;
        EXPECT_EQ(readFile(dir / "output"), "the holder's output\n");
        EXPECT_EQ(readFile(dir / "ret_code"), " 125 0 161 ZQMech (This should be rewritten when task finishes)\n");
        EXPECT_FALSE(zq::test::pathExists(dir / "archive"));
    }
    // The holder gone (its file left behind, as after a kill), the next run takes the folder over.
    ASSERT_TRUE(zq::test::pathExists(dir / "_inuse"));
    EXPECT_EQ(runMech(dir.path(), &console), 0) << console;
    EXPECT_NE(readFile(dir / "ret_code").find("Successful completion"), std::string::npos);
    EXPECT_FALSE(zq::test::pathExists(dir / "_inuse"));
}

// What a killed run left beside its job files ("archive.tmp<pid>", ...) goes with the next run in the folder;
// the temporary of a live process stays.
TEST(MechJobFolder, NextRunRemovesTheTemporariesOfAKilledRun) {
    TempDir dir("zq_mech_temps");
    writeFile(dir / "input.cur", readFile(kWater));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // its number now names no process
    const std::string dead = std::to_string(child);
    const std::vector<std::string> left = {"archive.tmp" + dead, "proparc.tmp" + dead, "ret_code.tmp" + dead};
    for (const std::string& name : left) writeFile(dir / name, "half written");
    const std::string live = dir / ("archive.tmp" + std::to_string(::getpid()));
    writeFile(live, "a live writer's");
    std::string console;
    EXPECT_EQ(runMech(dir.path(), &console), 0) << console;
    for (const std::string& name : left) EXPECT_FALSE(zq::test::pathExists(dir / name)) << name;
    EXPECT_EQ(readFile(live), "a live writer's");
    EXPECT_NE(readFile(dir / "archive"), "");
}

// An output that cannot be opened ends the job with 3, and the reason reaches standard error, the one place
// left to say it.
TEST(MechJobFolder, UnopenableOutputIsExplainedOnStandardError) {
    const struct {
        const char* name;
        void (*plant)(const std::string& output);
        const char* why;
    } kCases[] = {
        {"folder", [](const std::string& output) { ::mkdir(output.c_str(), 0755); }, "Is a directory"},
        {"link", [](const std::string& output) { [[maybe_unused]] int r = ::symlink("/dev/null", output.c_str()); },
         "a link lies under its name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mech_out");
        writeFile(dir / "input.cur", readFile(kWater));
        c.plant(dir / "output");
        std::string console;
        EXPECT_EQ(runMech(dir.path(), &console), 3);
        EXPECT_NE(console.find("Unable to open the output file '" + dir / "output" + "': " + c.why),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("Reason for exit: Unable to open output file"), std::string::npos) << console;
    }
}

// A job folder on a read-only file system: the folder mounted read-only on itself where this process may
// mount (root in a container); elsewhere the test is skipped.
TEST(MechJobFolder, ReadOnlyFileSystemIsExplainedOnStandardError) {
    TempDir dir("zq_mech_ro");
    writeFile(dir / "input.cur", readFile(kWater));
    if (::mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here";
    if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(dir.path().c_str(), MNT_DETACH);
        GTEST_SKIP() << "no read-only remount here";
    }
    std::string console;
    const int status = runMech(dir.path(), &console);
    ::umount2(dir.path().c_str(), MNT_DETACH);
    EXPECT_EQ(status, 3);
    EXPECT_NE(console.find("Unable to open the output file '" + dir / "output" + "': Read-only file system"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("Unable to write the RETURN file '" + dir / "ret_code" + "': Read-only file system"),
              std::string::npos)
        << console;
}

// A conformer search on a full disk names it in its reason, though what failed is a folder among many (the
// archive's case is MechProgram.FullDiskFailsTheJobWithAMatchingReturnFile). The previous step's RETURN file
// and output are there, as in the builder's job folder, so the reason has a place to go.
TEST(MechJobFolder, ASearchOnAFullDiskNamesIt) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string ethanol = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
    writeFile(disk / "input.cur", "MMFF94 SEARCHMETHOD=SYST DEFUNITS=KCAL\n" + ethanol.substr(ethanol.find('\n') + 1));
    writeFile(disk / "ret_code", "    0 0 171 ZQStrt\nSuccessful completion\n");
    writeFile(disk / "output", "the earlier steps' output\n");
    disk.fill();
    std::string console;
    EXPECT_EQ(runMech(disk.path(), &console), 1) << console;
    const std::string returned = readFile(disk / "ret_code");
    EXPECT_EQ(returned.substr(returned.find('\n') + 1),
              "Error Occurred, see output for details; the disk is full (No space left on device)\n");
}

}  // namespace
}  // namespace zq::mechprog::job_folder_test
