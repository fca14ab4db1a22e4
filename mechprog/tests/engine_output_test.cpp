// The engine's switch scan, its output hook and the merge of a pool worker's output file.
#include "mechprog/engine_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/slot_pool.h"
#include "mechprog/engine_switches.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

using zq::mechprog::EngineSwitches;
using zq::mechprog::scanEngineSwitches;
using zq::test::readFile;

TEST(EngineSwitches, ScanTakesOnlyTheSecondCharacter) {
    struct Case {
        std::vector<std::string> words;
        std::string keywords;
        bool list, folder, param, clean, fresh, tee, shared;
        const char* message;  // "" none
    };
    const std::string longWord(140, 'K');
    const Case kCases[] = {
        {{"ZQMech", "-D", "OPT", "-DFREQ"}, "OPT FREQ ", false, false, false, false, false, false, false, ""},
        {{"ZQMech", "-Lx", "-l", "-P"}, "", true, true, true, false, false, false, false, ""},
        {{"ZQMech", "-new", "-c", "-t", ""}, "", false, false, false, true, true, true, false, ""},
        {{"ZQMech", "-S", "-L"}, "", false, false, false, false, false, false, true, ""},
        {{"ZQMech", "-D"}, "", false, false, false, false, false, false, false, "ERROR: bad -D option\n"},
        {{"ZQMech", "word"},
         "",
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         "WARNING: unknown command line argument 'word'\n"},
        {{"ZQMech", "-x", "-"},
         "",
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         "WARNING: unknown command line option '-' (a)\n"},
        {{"ZQMech", "-D", longWord},
         longWord.substr(0, 131),
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         "WARNING: -D keywords longer than 131 characters, cut"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.words.back());
        zq::test::MessageCapture capture;
        const EngineSwitches s = scanEngineSwitches(c.words);
        EXPECT_EQ(s.keywords, c.keywords);
        EXPECT_EQ(s.listMode, c.list);
        EXPECT_EQ(s.folderMode, c.folder);
        EXPECT_EQ(s.paramAdjust, c.param);
        EXPECT_EQ(s.cleanStart, c.clean);
        EXPECT_EQ(s.newOutput, c.fresh);
        EXPECT_EQ(s.teeToConsole, c.tee);
        EXPECT_EQ(s.sharedMemory, c.shared);
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
    }
}

// A pool of one slot whose worker prints the given lines; the driver reaps it and merges its file.
struct PrintJob {
    std::vector<std::string> lines;
};

void printWorker(void* arg) {
    for (const std::string& line : static_cast<PrintJob*>(arg)->lines) printMsg("%s", line.c_str());
    finishMmSlot(currentMmSlotPool(), currentMmSlot(), 7);
}

int runWorker(MmSlotPool* pool, PrintJob* job) {
    EXPECT_EQ(waitMmSlot(pool, 0, 1), 1);
    EXPECT_EQ(pool->waitState, kSlotWaitLaunch);
    const int slot = pool->currentSlot;
    EXPECT_EQ(startMmSlot(pool, slot, job, printWorker), 0);
    releaseMmSlot(pool);
    EXPECT_EQ(waitMmSlot(pool, 0, 1), 1);
    EXPECT_EQ(pool->waitState, kSlotWaitReap);
    const int result = pool->results[slot];
    releaseMmSlot(pool);
    // Every slot free and the last iteration reached: the batch ends, and the next one starts afresh.
    EXPECT_EQ(waitMmSlot(pool, 0, 1), 0);
    EXPECT_EQ(pool->waitState, kSlotWaitBatchDone);
    return result;
}

TEST(EngineOutput, WorkerFilesAreMergedIntoTheOutput) {
    zq::test::TempDir dir("zq_mech_out");
    resetJobSettings();
    copyField(jobSettings().workDir, (dir.path() + "/").c_str());
    copyField(jobSettings().outputFile, "job.txt");
    const OutputCB before = setOutputCB(threadOutputHook);
    ASSERT_EQ(zq::mechprog::openOutputFile(nullptr), 0);

    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    int status = 0;
    ASSERT_EQ(
        addMmSlotCopy(pool, 0, MmMoleculePtr(createMmMolecule(3, 0, nullptr, &status)), nullptr, nullptr), 0);
    printMsg("main before\n");

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int mode;
        const char* merged;  // what the output gains
        bool fileKept;
    };
    const Case kCases[] = {
        {"merged",
         {"\n", "  \t\n", "line ", "one\n", "\n", "line two\n"},
         2,
         "+++ begin thread #1 +++ \nline one\n\nline two\n+++ end thread #1 +++ \n",
         false},
        {"blank lines only", {"\n", "   \n"}, 2, "", false},
        {"deleted", {"gone\n"}, 1, "", false},
        {"kept", {"kept\n"}, 0, "", true},
    };
    const std::string workerFile = dir / "job.p1.txt";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string outBefore = readFile(dir / "job.txt");
        PrintJob job{c.lines};
        EXPECT_EQ(runWorker(pool, &job), 7);
        std::string written;
        for (const std::string& l : c.lines) written += l;
        EXPECT_EQ(readFile(workerFile), written);
        EXPECT_EQ(readFile(dir / "job.txt"), outBefore);  // nothing of the worker's went to the output
        mergeThreadOutput(0, c.mode);
        EXPECT_EQ(readFile(dir / "job.txt"), outBefore + c.merged);
        EXPECT_EQ(access(workerFile.c_str(), F_OK) == 0, c.fileKept);
    }
    EXPECT_EQ(mergeThreadOutput(0, 2), 0);  // no open file: nothing happens
    EXPECT_NE(readFile(dir / "job.txt").find("main before\n"), std::string::npos)
        << readFile(dir / "job.txt");

    zq::mechprog::closeOutputFile();
    setOutputCB(before);
    freeMmSlotPools();
    resetJobSettings();
}

// The dynamics table on a disk that is full a while, with a pool worker printing meanwhile: once there is
// room the output holds every row whole and in order, the worker's lines between their begin and end lines.
// Before, the rows printed while the disk was full were lost and the row cut at a page boundary ran into a
// later one; the worker's lines were lost with its file.
TEST(EngineOutput, AFullDiskLosesNoRowOfTheOutputOrOfAWorker) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    resetJobSettings();
    copyField(jobSettings().workDir, (disk.path() + "/").c_str());
    copyField(jobSettings().outputFile, "job.txt");
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    int status = 0;
    ASSERT_EQ(
        addMmSlotCopy(pool, 0, MmMoleculePtr(createMmMolecule(3, 0, nullptr, &status)), nullptr, nullptr), 0);
    setOutputCB(threadOutputHook);
    ASSERT_EQ(zq::mechprog::openOutputFile(nullptr), 0);

    std::string expected;
    // A row as the table prints it, its line end apart: 126 bytes, so rows straddle the disk's 4 KiB pages.
    const auto rows = [&expected](int first, int count) {
        for (int step = first; step < first + count; ++step) {
            char row[160];  // room for any int the compiler sees
            std::snprintf(row, sizeof row, " Step> %4d %12.4f %13s %-85s", step, step * 0.001, "1.3906e+3",
                          "98.233     282.3     301.4");
            printMsg("%s", row);
            printMsg("\n");
            expected += std::string(row) + "\n";
        }
    };
    rows(1, 45);
    disk.fill();
    rows(46, 60);
    PrintJob job;
    for (int line = 1; line <= 40; ++line)
        job.lines.push_back("  worker line " + std::to_string(line) + "\n");
    EXPECT_EQ(runWorker(pool, &job), 7);
    mergeThreadOutput(0, 2);
    expected += "+++ begin thread #1 +++ \n";
    for (const std::string& line : job.lines) expected += line;
    expected += "+++ end thread #1 +++ \n";
    rows(106, 20);
    disk.release();
    rows(126, 2);
    EXPECT_EQ(readFile(disk / "job.txt"), expected);
    EXPECT_NE(access((disk / "job.p1.txt").c_str(), F_OK), 0);

    zq::mechprog::closeOutputFile();
    setOutputCB(printToStdout);
    freeMmSlotPools();
    resetJobSettings();
}

}  // namespace
