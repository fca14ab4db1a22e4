// Runs the built ZQPrune as a child process: job files, RETURN file, exit codes, exports.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::writeFile;

using Child = zq::test::ChildProcess;
using zq::test::spawnChild;

// Starts the built program as a child process on a job folder and judges it from outside: by exit
// code, the RETURN file ret_code, the archive, the output text and the folder's entries. The job
// tests write fort.11 and sometimes proparc, start the child, wait for it in finish() and only
// then read its results. The expected line counts rest on the fixed sizes in largeArchive(). Two
// tests hold the child at a FIFO to signal it midway, and the last two look at the program's
// symbols and linker map instead of a job.
int finish(Child& c, std::string* output = nullptr) {
    if (output) output->clear();
    return zq::test::finishChild(c, output);
}

// Names directly inside the folder, as a set so that a whole listing can be compared with ==. A
// folder that cannot be opened gives an empty set.
std::set<std::string> folderEntries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// Looks for ".tmp" anywhere in a name, so it finds a temporary whatever process id follows, as in
// "archive.tmp1234".
bool hasTemporary(const std::string& folder) {
    for (const std::string& name : folderEntries(folder)) {
        if (name.find(".tmp") != std::string::npos) return true;
    }
    return false;
}

// Gives the text between the first and second newline, which in ret_code is the reason: "    0 0
// 168 ZQPrune\nSuccessful completion\n" gives "Successful completion". Without a first newline the
// result is empty; without a second it runs to the end.
std::string secondLine(const std::string& text) {
    const size_t first = text.find('\n');
    if (first == std::string::npos) return "";
    const size_t second = text.find('\n', first + 1);
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Splits at newlines and keeps empty lines, but a final newline adds no line: "a\n\nb\n" gives
// three. The line counts in the tests depend on this.
std::vector<std::string> linesOfPruneProcess(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Four values to a line, "%12.6f" each.
std::string fourToALine(const std::vector<double>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%12.6f", values[i]);
        text += cell;
        // Ends the line after each fourth value and after the last one, without a blank line when
        // both fall together: 40 values take 10 lines, 30 values take 8, the last holding two.
        if (i % 4 == 3 || i + 1 == values.size()) text += "\n";
    }
    return text;
}

// 40 orbitals over 30 basis functions, a mechanics Hessian and an unknown section.
std::string largeArchive() {
    std::string text = " Quorvel test archive\n water\n";
    // The counts are four characters wide: 3 atoms at column 0, 30 basis functions at column 4 and
    // 40 orbitals at column 24, which the tests read back with substr(24, 4).
    text += "   3  30   0   0   0   1  40   0 RHF      6-31G*          NOOPT\n";  // 66 characters
    text += "GEOMETRY\n  8  0.0 0.0 0.2\n  1  0.0 1.4 -0.9\n  1  0.0 -1.4 -0.9\n";
    text += "HESSIAN  MMFF\n   9\n   0.1\n";
    text += "DIPOLE\n   0.0   0.0   1.7\n";
    text += "WAVEFUNC\n";
    std::vector<double> energies;
    for (int o = 1; o <= 40; ++o) energies.push_back(-10.0 + 0.3 * o);
    text += fourToALine(energies);
    for (int o = 1; o <= 40; ++o) {
        std::vector<double> c;
        // The value names its place: orbital 16, function 30 gives 16.30, so a coefficient line in
        // the copy shows which orbital it came from.
        for (int b = 1; b <= 30; ++b) c.push_back(o + b / 100.0);
        text += fourToALine(c);
    }
    return text;
}

// Builds a property archive whose BEGIN line states the number of keywords that follow, then the
// HOMO_N value that the pruning starts from.
std::string propArchive(const std::vector<std::string>& keywords, int homo) {
    std::string text = " Quorvel Properties Archive 117\n    \n";
    text += "PROP STRING PROP_KEYWORDS " + std::to_string(keywords.size()) + " BEGIN\n";
    for (const std::string& k : keywords) text += "   \"" + k + "\"\n";
    text += "END\nPROP VALUE HOMO_N = " + std::to_string(homo) + "\n";
    return text;
}

class PruneProcess : public ::testing::Test {
  protected:
    // An empty path would make dir_ "/". A fatal failure in SetUp keeps the test body from running
    // and writing there.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

    std::string pathWord(const std::string& folder) const { return "*PATH*" + folder + "?NAME?example"; }

    // Runs ZQPrune on the job folder with plain names; OUT "-" is standard output.
    int run(const std::string& folder, std::string* stdoutText = nullptr, const char* out = "output") {
        // The relative name "output" ends up in the job folder, where the tests read it.
        Child c = spawnChild({ZQ_PRUNE_PROGRAM, pathWord(folder), "-u", "-o", out});
        return finish(c, stdoutText);
    }

    // Must stay declared before dir_: members are initialised in order of declaration, and dir_ is
    // built from this path.
    zq::test::TempDir tmp_{"zq_prune"};
    std::string dir_ = tmp_.path() + "/";
};

TEST_F(PruneProcess, ShippedExampleJob) {
    for (const char* name : {"fort.11", "proparc"}) {
        // The job writes its results beside its inputs, so it gets copies and the example folder
        // stays as it is.
        const std::string text = readFile(std::string(ZQ_PRUNE_EXAMPLE) + "/" + name);
        ASSERT_FALSE(text.empty()) << name;
        writeFile(dir_ + name, text);
    }
    const std::string previous = readFile(dir_ + "fort.11");
    EXPECT_EQ(run(dir_), 0);
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    0 0 168 ZQPrune\nSuccessful completion\n");
    EXPECT_EQ(readFile(dir_ + "output"), "\n\n Pruning archive.  Keeping 9 molecular orbitals.\n\n");
    EXPECT_EQ(readFile(dir_ + "fort.11"), previous);
    const std::vector<std::string> archive = linesOfPruneProcess(readFile(dir_ + "archive"));
    ASSERT_GT(archive.size(), 3u);
    EXPECT_EQ(archive[2].size(), 79u);
    EXPECT_EQ(archive[2].substr(24, 4), "   9");
    const std::string text = readFile(dir_ + "archive");
    EXPECT_EQ(text.find("HESSIAN"), std::string::npos);
    EXPECT_EQ(text.find("DIPOLE"), std::string::npos);
    EXPECT_NE(text.find("\nENERGY  \n"), std::string::npos);
    // The exact set also catches a leftover temporary or a stray file.
    EXPECT_EQ(folderEntries(dir_),
              (std::set<std::string>{"archive", "fort.11", "output", "proparc", "ret_code"}));
}

TEST_F(PruneProcess, KeepsOccupiedAndFourVirtualOrbitals) {
    writeFile(dir_ + "fort.11", largeArchive());
    // HOMO_N 12 plus 4 virtual orbitals keeps 16 of the 40, the count expected at column 24 below.
    writeFile(dir_ + "proparc", propArchive({"PRUNEVIRTUAL=4"}, 12));
    EXPECT_EQ(run(dir_), 0);
    const std::vector<std::string> lines = linesOfPruneProcess(readFile(dir_ + "archive"));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[2].size(), 79u);
    EXPECT_EQ(lines[2].substr(24, 4), "  16");
    // Header, status, 4 geometry lines, the WAVEFUNC tag, 4 energy lines and 16 x 8 coefficient lines.
    EXPECT_EQ(lines.size(), 3u + 4 + 1 + 4 + 128);
    // Finds the last kept line in the input: 3 header, 4 geometry, 3 Hessian, 2 dipole, 1 tag and
    // 10 energy lines put the first coefficient line at index 23, and 127 further is the eighth
    // line of orbital 16.
    EXPECT_EQ(lines.back(), linesOfPruneProcess(largeArchive())[3 + 4 + 3 + 2 + 1 + 10 + 127]);
    EXPECT_EQ(readFile(dir_ + "output"), "");  // print level 0
}

TEST_F(PruneProcess, WithoutPropertyArchiveTheCopyIsWhole) {
    writeFile(dir_ + "fort.11", largeArchive());
    std::string out;
    EXPECT_EQ(run(dir_, &out, "-"), 0);
    const std::vector<std::string> lines = linesOfPruneProcess(readFile(dir_ + "archive"));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[2].size(), 79u);
    EXPECT_EQ(lines[2].substr(24, 4), "  40");
    // All 40 orbitals stay: 10 energy lines and 40 x 8 = 320 coefficient lines. The five lines of
    // the HESSIAN and DIPOLE sections are left out even here.
    EXPECT_EQ(lines.size(), 3u + 4 + 1 + 10 + 320);
    EXPECT_EQ(out.find("Pruning archive"), std::string::npos);
    EXPECT_NE(out.find("Reason for exit: Successful completion"), std::string::npos) << out;
}

TEST_F(PruneProcess, ProgressTextToStandardOutput) {
    writeFile(dir_ + "fort.11", largeArchive());
    // No PRUNEVIRTUAL is given, so 10 virtual orbitals are kept above the 12 occupied ones, hence
    // the 22 below. The print level of 1 brings out the message that is absent at level 0.
    writeFile(dir_ + "proparc", propArchive({"PROPPRINTLEV=1"}, 12));
    std::string out;
    EXPECT_EQ(run(dir_, &out, "-"), 0);
    EXPECT_NE(out.find("\n\n Pruning archive.  Keeping 22 molecular orbitals.\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    0 0 168 ZQPrune\nSuccessful completion\n");
}

TEST_F(PruneProcess, FailuresLeaveNoPartialArchive) {
    struct Case {
        const char* name;
        std::string previous;  // fort.11, or none when empty
        bool archiveIsFolder;  // "archive" a folder with a file in it: the rename fails
        int status;
        // Expected second line of ret_code; "<job>" stands for the folder, whose name is known
        // only when the case runs.
        std::string reason;
        std::string propArc = "";   // "proparc", none when empty
        const char* said = nullptr;  // in the output
    };
    const std::string oldArchive = "an older archive\n";
    const std::string geometry = "GEOMETRY\n  8  0.0 0.0 0.2\n  1  0.0 1.4 -0.9\n  1  0.0 -1.4 -0.9\n";
    const std::string homo5 = "PROP VALUE HOMO_N = 5\n";
    // The statuses tell the kinds of failure apart: 3 for an input that cannot be opened, 107 for
    // a bad archive, 2 for a new archive that cannot be put in place, 4 for orbital numbers that
    // cannot be used. In the case of 1000000 atoms the four-character field holds only "1000", the
    // number its message names. PRUNEVIRTUAL=-7 with 5 occupied orbitals would leave -2.
    const Case kCases[] = {
        {"missing previous archive", "", false, 3,
         "Unable to open archive '<job>fort.11' for read (No such file or directory)"},
        {"truncated archive", " Quorvel test archive\n water\n", false, 107, "Error pruning archive"},
        {"garbled archive", std::string(4096, '\x07'), false, 107, "Error pruning archive"},
        {"new archive cannot take its name", largeArchive(), true, 2, "Unable to open archive for write"},
        {"counts of -3", " Quorvel test archive\n water\n  -3  -3   0   0   0   1  -3   0 RHF\n" + geometry, false,
         107, "Error pruning archive", "", "the status line declares -3 as its atom count"},
        {"1,000,000 atoms declared, 3 held", " Quorvel test archive\n water\n1000000   6   0   0   0   1   6   0 RHF\n" + geometry,
         false, 107, "Error pruning archive", "", "a GEOMETRY section holds 3 atom lines; the status line declares 1000"},
        {"HOMO_N = nan", largeArchive(), false, 4,
         "Cannot prune the archive: HOMO_N of the property archive is not a finite number (nan)",
         " Quorvel Properties Archive 117\n    \nPROP VALUE HOMO_N = nan\n",
         "Cannot prune the archive: HOMO_N of the property archive is not a finite number"},
        {"PRUNEVIRTUAL=-7 of HOMO_N 5", largeArchive(), false, 4,
         "Cannot prune the archive: PRUNEVIRTUAL=-7 takes off more orbitals than the 5 occupied ones (HOMO_N)",
         " Quorvel Properties Archive 117\n    \nPROP STRING PROP_KEYWORDS 1 BEGIN\n   \"PRUNEVIRTUAL=-7\"\nEND\n" +
             homo5,
         "PRUNEVIRTUAL=-7 takes off more orbitals"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that files of one failure cannot satisfy the checks of the
        // next.
        zq::test::TempDir job("zq_prune_fail");
        const std::string folder = job.path() + "/";
        if (!c.previous.empty()) writeFile(folder + "fort.11", c.previous);
        if (!c.propArc.empty()) writeFile(folder + "proparc", c.propArc);
        if (c.archiveIsFolder) {
            ASSERT_EQ(mkdir((folder + "archive").c_str(), 0755), 0);
            writeFile(folder + "archive/keep", "x");
        } else {
            // An older archive lies at the target name, so the checks can tell an untouched file
            // from a damaged or removed one.
            writeFile(folder + "archive", oldArchive);
        }
        EXPECT_EQ(run(folder), c.status);
        const std::string ret = readFile(folder + "ret_code");
        char line1[64];
        std::snprintf(line1, sizeof line1, " %4d 0 168 ZQPrune\n", c.status);
        // The newline is part of the comparison. If ret has none, npos + 1 wraps to 0, the left
        // side is empty and the check fails.
        EXPECT_EQ(ret.substr(0, ret.find('\n') + 1), line1);
        std::string reason = c.reason;
        const size_t marker = reason.find("<job>");
        if (marker != std::string::npos) reason.replace(marker, 5, folder);
        EXPECT_EQ(secondLine(ret), reason);
        EXPECT_FALSE(hasTemporary(folder)) << "temporary left behind";
        if (c.said) {
            EXPECT_NE(readFile(folder + "output").find(c.said), std::string::npos) << readFile(folder + "output");
        }
        if (c.archiveIsFolder) {
            EXPECT_EQ(readFile(folder + "archive/keep"), "x");
        } else {
            EXPECT_EQ(readFile(folder + "archive"), oldArchive) << "the earlier archive must stay as it was";
        }
        if (!c.previous.empty()) {
            EXPECT_EQ(readFile(folder + "fort.11"), c.previous);
        }
    }
}

// Starts ZQPrune with its OUT file a FIFO that nobody reads, so that it waits to open it with the archive's
// temporary made; the run once that temporary is there.
void startHeldWithTemporary(const std::string& folder, Child* c) {
    // Opening a FIFO for writing waits for a reader, which is what holds the child. It is made
    // before the watch is set, so its own creation is not among the events.
    ASSERT_EQ(mkfifo((folder + "output").c_str(), 0600), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the child starts, or the temporary could be created
    // unseen and the loop would wait in vain.
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    *c = spawnChild({ZQ_PRUNE_PROGRAM, "*PATH*" + folder + "?NAME?example", "-u", "-o", "output"});
    bool made = false;
    while (!made) {
        pollfd p{watch, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 60000), 1) << "no temporary made";  // a guard against hanging only
        // The buffer is aligned for inotify_event because the events are read in place through a
        // cast pointer.
        alignas(inotify_event) char events[4096];
        const ssize_t n = read(watch, events, sizeof events);
        ASSERT_GT(n, 0);
        // One read can return several events of different lengths, so each step moves past the
        // fixed part plus the len bytes of its name.
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            // Other files the child creates are passed over; only a name that begins with
            // "archive.tmp" ends the wait.
            if (e->len > 0 && std::string(e->name).rfind("archive.tmp", 0) == 0) made = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
}

TEST_F(PruneProcess, TerminationRemovesTheTemporary) {
    // The termination must take the temporary with it.
    writeFile(dir_ + "fort.11", largeArchive());
    Child c;
    // A failed ASSERT in the helper returns only from the helper. The wrapper stops the test as
    // well, before kill() is given the pid of a child that may never have started.
    ASSERT_NO_FATAL_FAILURE(startHeldWithTemporary(dir_, &c));
    kill(c.pid, SIGTERM);
    // A child killed by a signal is reported as 1000 plus the signal number, so 255 shows that
    // ZQPrune caught SIGTERM and exited by itself.
    EXPECT_EQ(finish(c), 255);
    EXPECT_EQ(readFile(dir_ + "ret_code"), " 12345 0 168 ZQPrune\nUser Terminated Program\n");
    EXPECT_FALSE(hasTemporary(dir_));
    EXPECT_EQ(folderEntries(dir_).count("archive"), 0u);
}

// A run killed outright leaves its temporary; the next run in the folder removes it.
TEST_F(PruneProcess, NextRunRemovesTheTemporaryOfAKilledRun) {
    writeFile(dir_ + "fort.11", largeArchive());
    Child c;
    ASSERT_NO_FATAL_FAILURE(startHeldWithTemporary(dir_, &c));
    kill(c.pid, SIGKILL);
    // SIGKILL cannot be caught, so no cleanup runs and the result is 1000 + 9 = 1009.
    EXPECT_EQ(finish(c), 1000 + SIGKILL);
    // The temporary's name ends in the id of the process that made it, so the next run, with
    // another id, has to find it by more than its own name.
    const std::string left = dir_ + "archive.tmp" + std::to_string(c.pid);
    ASSERT_TRUE(zq::test::pathExists(left));
    // The FIFO must go first, or the next run would also wait for a reader when it opens its
    // output.
    ASSERT_EQ(unlink((dir_ + "output").c_str()), 0);
    EXPECT_EQ(run(dir_), 0);
    EXPECT_FALSE(hasTemporary(dir_));
    EXPECT_EQ(folderEntries(dir_), (std::set<std::string>{"archive", "fort.11", "output", "ret_code"}));
}

// A FIFO would block the job and a device never ends: inputs that are not regular files are refused.
TEST_F(PruneProcess, InputsThatAreNotRegularFilesAreRefused) {
    struct Case {
        const char* name;
        const char* file;    // the job file replaced
        const char* target;  // a device it links to; null: a FIFO
    };
    const Case kCases[] = {
        {"FIFO previous archive", "fort.11", nullptr},
        {"previous archive /dev/zero", "fort.11", "/dev/zero"},
        {"previous archive /dev/urandom", "fort.11", "/dev/urandom"},
        {"FIFO property archive", "proparc", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        zq::test::TempDir job("zq_prune_irregular");
        const std::string folder = job.path() + "/";
        // Written for every case, so that in the property archive case proparc is the only
        // unusable input.
        writeFile(folder + "fort.11", largeArchive());
        const std::string path = folder + c.file;
        // Makes room for the link or FIFO, since symlink and mkfifo fail on an existing name. For
        // proparc there is nothing to remove and the result does not matter.
        unlink(path.c_str());
        ASSERT_EQ(c.target ? symlink(c.target, path.c_str()) : mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(run(folder), 3);
        EXPECT_EQ(secondLine(readFile(folder + "ret_code")),
                  "Unable to open archive '" + path + "' for read (not a regular file)");
        EXPECT_EQ(folderEntries(folder).count("archive"), 0u);
        EXPECT_FALSE(hasTemporary(folder));
    }
}

// Past a file-size limit the write fails (SIGXFSZ does not kill the job): the job says so and leaves no
// temporary and no part of an archive.
TEST_F(PruneProcess, FileSizeLimitFailsTheWrite) {
    writeFile(dir_ + "fort.11", largeArchive());
    // Four blocks are 2048 bytes in units of 512 and 4096 in shells that count in units of 1024;
    // the archive has to be larger than either.
    ASSERT_GT(largeArchive().size(), 4096u);
    // The limit set in the shell passes through exec, and exec keeps the process, so finish() sees
    // ZQPrune's own exit code. The single quotes keep the shell from expanding the * and ? of the
    // path word.
    Child c = spawnChild({"/bin/sh", "-c",
                          "ulimit -f 4 && exec '" + std::string(ZQ_PRUNE_PROGRAM) + "' '" + pathWord(dir_) +
                              "' -u -o output"});
    EXPECT_EQ(finish(c), 2);
    EXPECT_EQ(secondLine(readFile(dir_ + "ret_code")), "Unable to open archive for write");
    EXPECT_FALSE(hasTemporary(dir_));
    EXPECT_EQ(folderEntries(dir_).count("archive"), 0u);
}

// On a full disk the reason names it, and the job leaves no temporary and no part of an archive. The earlier
// step's RETURN file is there, as in the builder's job folder, so the reason has a place to go.
TEST_F(PruneProcess, AFullDiskIsNamed) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string folder = disk.path() + "/";
    writeFile(folder + "fort.11", largeArchive());
    writeFile(folder + "ret_code", "    0 0 174 ZQProp\nSuccessful completion\n");
    // Comes after the inputs are written, as they would no longer fit; from here on the job finds
    // no free space for its archive.
    disk.fill();
    Child c = spawnChild({ZQ_PRUNE_PROGRAM, pathWord(folder), "-u", "-o", "output"});
    EXPECT_EQ(finish(c), 2);
    EXPECT_EQ(secondLine(readFile(folder + "ret_code")),
              "Unable to open archive for write; the disk is full (No space left on device)");
    EXPECT_FALSE(hasTemporary(folder));
    EXPECT_EQ(folderEntries(folder).count("archive"), 0u);
}

TEST(PruneProgram, ExportsOnlyTheKeywordTests) {
    const std::string nm = ZQ_NM;
    if (nm.empty() || access(nm.c_str(), X_OK) != 0) GTEST_SKIP() << "nm not found";
    // -D lists the dynamic symbols and --defined-only drops the imported ones, which leaves what
    // the program itself exports.
    Child c = spawnChild({nm, "-D", "--defined-only", ZQ_PRUNE_PROGRAM});
    std::string listing;
    ASSERT_EQ(finish(c, &listing), 0);
    std::set<std::string> names;
    for (const std::string& line : linesOfPruneProcess(listing)) {
        // The symbol name follows the last space of each line, after the address and type.
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    // The runtime's keyword tests without IsProp, ListProp and IsWordGraph.
    const std::set<std::string> expected = {"IsBasis",           "IsDensityBad",  "IsMethod",
                                            "IsMethod3",         "IsMethod4",     "IsMethodLocalizable",
                                            "IsNMRAvailable",    "IsOpt",         "IsPrestep",
                                            "IsPseudoAvailable", "IsTask",        "IsUVAvailable",
                                            "IsWordMethod",      "IsWordPrestep", "IsWordTask"};
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(names, expected) << listing;
}

TEST(PruneProgram, LinkerMapLiesBesideTheProgram) {
    // Exporting nothing of its own, the program's stack traces take their names from this map.
    const std::string map = readFile(std::string(ZQ_PRUNE_PROGRAM) + ".map");
    EXPECT_NE(map.find("\nmain "), std::string::npos);
}

}  // namespace
