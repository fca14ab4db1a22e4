// Runs the test engine as a child process: RETURN file, exit status, termination and traps.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "runtime/folder_swap.h"
#include "testsupport/test_support.h"
#include <dirent.h>
#include <limits.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zq::test::readFile;

using Child = zq::test::ChildProcess;

class EngineProcess : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

    static Child start(const std::vector<std::string>& words, const char* program = ZQ_TEST_ENGINE) {
        std::vector<std::string> args{program};
        args.insert(args.end(), words.begin(), words.end());
        return zq::test::spawnChild(args);
    }
    static std::string readUntil(const Child& c, const std::string& marker) {
        return zq::test::readChildUntil(c, marker);
    }
    static int finish(Child& c, std::string* output = nullptr) { return zq::test::finishChild(c, output); }

    std::string pathWord(const std::string& name = "water") const {
        return "*PATH*" + dir_ + "?NAME?" + name;
    }

    zq::test::TempDir tmp_{"zq_engine"};
    std::string dir_ = tmp_.path() + "/";
};

TEST_F(EngineProcess, NormalEndRewritesReturnFile) {
    Child c = start({pathWord(), "-u", "-i", "input.cur", "-o", "output"});
    std::string out;
    EXPECT_EQ(finish(c, &out), 0);
    EXPECT_NE(out.find("handed back: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Reason for exit: Successful completion"), std::string::npos) << out;
    EXPECT_NE(out.find("testengine CPU Time :"), std::string::npos) << out;
    EXPECT_NE(out.find("testengine Wall Time:"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    0 0 200 testengine\nSuccessful completion\n");
}

TEST_F(EngineProcess, ProgramRootIsParentOfShortProgramFolder) {
    // Data files are laid in the build root, beside bin/, where the job-file table looks.
    std::string binDir = ZQ_TEST_ENGINE;
    binDir = binDir.substr(0, binDir.rfind('/'));
    std::string root = binDir.substr(0, binDir.rfind('/'));
    Child c = start({pathWord(), "dump"});
    std::string out;
    EXPECT_EQ(finish(c, &out), 0);
    EXPECT_NE(out.find(" cpu subdir     : bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" exe root       : " + root + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" exec. name     : testengine\n"), std::string::npos) << out;
}

TEST_F(EngineProcess, FailureCodeAndReason) {
    Child c = start({pathWord(), "fail"});
    EXPECT_EQ(finish(c), 3);
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    3 0 200 testengine\nUnable to open output file (2)\n");
}

TEST_F(EngineProcess, ProvisionalReturnWhileRunningThenSigterm) {
    Child c = start({pathWord(), "wait"});
    ASSERT_NE(readUntil(c, "ready\n").find("ready"), std::string::npos);
    EXPECT_EQ(readFile(dir_ + "ret_code"),
              " 125 0 200 testengine (This should be rewritten when task finishes)\n"
              " Job terminated via a system signal, see output.\n");
    kill(c.pid, SIGTERM);
    std::string out;
    EXPECT_EQ(finish(c, &out), 255);
    EXPECT_EQ(readFile(dir_ + "ret_code"), " 12345 0 200 testengine\nUser Terminated Program\n");
    EXPECT_NE(out.find("Reason for exit: User Terminated Program"), std::string::npos) << out;
}

TEST_F(EngineProcess, TerminationWhileTheMainThreadHoldsTheOutputStream) {
    Child c = start({pathWord(), "holdstdout"});
    ASSERT_NE(readUntil(c, "ready\n").find("ready"), std::string::npos);
    kill(c.pid, SIGTERM);
    std::string out;
    EXPECT_EQ(finish(c, &out), 255);
    // Printed by the exit routine itself, not by the last-resort path that follows a hang.
    EXPECT_NE(out.find("Reason for exit: User Terminated Program"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), " 12345 0 200 testengine\nUser Terminated Program\n");
}

TEST_F(EngineProcess, PostingTheTerminationSemaphoreEndsTheJob) {
    Child c = start({pathWord(), "wait"});
    ASSERT_NE(readUntil(c, "ready\n").find("ready"), std::string::npos);
    std::string name = "/ZQ" + std::to_string(c.pid) + "_TERM";
    sem_t* event = sem_open(name.c_str(), 0);
    ASSERT_NE(event, SEM_FAILED);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/sem." + name.substr(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sem_post(event);
    sem_close(event);
    EXPECT_EQ(finish(c), 255);
    EXPECT_EQ(readFile(dir_ + "ret_code"), " 12345 0 200 testengine\nUser Terminated Program\n");
    // Every exit path removes the semaphore.
    EXPECT_EQ(sem_open(name.c_str(), 0), SEM_FAILED);
}

// A stack overflow too: the trap runs on a stack of its own, so a main thread out of stack still ends
// through it.
TEST_F(EngineProcess, SegmentViolationIsTrappedWithTrace) {
    const struct {
        const char* word;
        const char* frame;
    } kCases[] = {{"segv", "testEngineCrashHere"}, {"overflow", "testEngineRecurse"}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.word);
        unlink((dir_ + "btrace").c_str());
        Child c = start({pathWord(), k.word});
        std::string out;
        EXPECT_EQ(finish(c, &out), 111);
        EXPECT_NE(out.find("Trapped signal 'SEGERR' [0]"), std::string::npos) << out;
        EXPECT_EQ(readFile(dir_ + "ret_code"),
                  "  111 0 200 testengine\nInternal error.  SEGERR signal generated\n");
        std::string trace = readFile(dir_ + "btrace");
        EXPECT_NE(trace.find(" Stack Trace:"), std::string::npos) << trace;
        EXPECT_NE(trace.find(k.frame), std::string::npos) << trace;
    }
}

TEST_F(EngineProcess, TraceNamesFunctionsFromTheLinkerMap) {
    // This build exports no symbols; the map beside it names the frames.
    Child c = start({pathWord(), "segv"}, ZQ_TEST_ENGINE_MAP);
    EXPECT_EQ(finish(c), 111);
    std::string trace = readFile(dir_ + "btrace");
    EXPECT_NE(trace.find("testEngineCrashHere() + 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" main() + 0x"), std::string::npos) << trace;
}

TEST_F(EngineProcess, AbortOnSignalKeepsProvisionalReturn) {
    Child c = start({pathWord(), "abortonsignal", "segv"});
    EXPECT_EQ(finish(c), 1000 + SIGABRT);
    EXPECT_EQ(readFile(dir_ + "ret_code").substr(0, 5), " 125 ");
}

TEST_F(EngineProcess, DeferredTermTrapDeliversLate) {
    Child c = start({pathWord(), "deferred"});
    std::string out;
    EXPECT_EQ(finish(c, &out), 255);
    EXPECT_NE(out.find("caught 15"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), " 12345 0 200 testengine\nUser Terminated Program\n");
}

TEST_F(EngineProcess, EarlyExitCutsReasonAtColon) {
    Child c = start({pathWord(), "early"});
    std::string out;
    EXPECT_EQ(finish(c, &out), 1);
    EXPECT_NE(out.find("Early exit!"), std::string::npos) << out;
    EXPECT_NE(out.find("  at line 42 of test_engine.cpp."), std::string::npos) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    1 0 200 testengine\nBad input, see output for details\n");
    EXPECT_NE(readFile(dir_ + "btrace").find(" Stack Trace:"), std::string::npos);
}

TEST_F(EngineProcess, UnwritableJobFolderIsNoCrash) {
    zq::test::writeFile(dir_ + "plainfile", "x");
    Child c = start({"*PATH*" + dir_ + "plainfile/run/", "quick"});
    // No RETURN file could be written, so the status is not a success.
    EXPECT_EQ(finish(c), 125);
}

TEST_F(EngineProcess, TerminationAfterTheFinalReturnTextChangesNothing) {
    Child c = start({pathWord(), "termatexit"});
    EXPECT_EQ(finish(c), 0);
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    0 0 200 testengine\nSuccessful completion\n");
    EXPECT_EQ(sem_open(("/ZQ" + std::to_string(c.pid) + "_TERM").c_str(), 0), SEM_FAILED);
}

TEST_F(EngineProcess, ReturnFileHasTwoLinesWhateverTheReason) {
    Child c = start({pathWord(), "twolinereason"});
    EXPECT_EQ(finish(c), 3);
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    3 0 200 testengine\nfirst line second line \n");
    // Control bytes and bytes that are no UTF-8 (a damaged engine file quoted in a reason) are marked.
    c = start({pathWord(), "binaryreason"});
    EXPECT_EQ(finish(c), 3);
    EXPECT_EQ(readFile(dir_ + "ret_code"),
              "    3 0 200 testengine\npsi4 failed: ??[2J??? \xc3\x85ngstr\xc3\xb6m end?\n");
}

// The status and the RETURN file tell the same story even when no new file can be made.
TEST_F(EngineProcess, FinalReturnWithoutRoomForATemporary) {
    struct Case {
        const char* word;
        int status;
        const char* returnText;  // null: the RETURN file is not a file
    };
    const Case cases[] = {
        {"notemp", 0, "    0 0 200 testengine\nSuccessful completion\n"},
        {"noreturn", 125, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word);
        std::system(("rm -rf '" + dir_ + "'*").c_str());
        Child c = start({pathWord(), k.word});
        std::string out;
        EXPECT_EQ(finish(c, &out), k.status);
        if (k.returnText) {
            EXPECT_EQ(readFile(dir_ + "ret_code"), k.returnText);
        } else {
            EXPECT_NE(out.find("Unable to write the RETURN file '" + dir_ + "ret_code'"), std::string::npos)
                << out;
        }
    }
}

// Requests to stop end the job as SIGTERM does; a broken pipe, a file-size limit or a stray alarm
// does not end it (the write concerned fails instead), and every way out removes the semaphore.
TEST_F(EngineProcess, SignalsTheRuntimeTraps) {
    struct Case {
        int signal;
        const char* reason;  // null: the job goes on until SIGTERM
    };
    const Case cases[] = {
        {SIGHUP, "User Terminated Program (1)"},
        {SIGQUIT, "User Terminated Program (3)"},
        {SIGUSR1, "User Terminated Program (10)"},
        {SIGPIPE, nullptr},
        {SIGXFSZ, nullptr},
        {SIGALRM, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.signal);
        Child c = start({pathWord(), "wait"});
        ASSERT_NE(readUntil(c, "ready\n").find("ready"), std::string::npos);
        kill(c.pid, k.signal);
        if (!k.reason) {
            usleep(100 * 1000);
            EXPECT_EQ(readFile(dir_ + "ret_code").substr(0, 5), " 125 ");
            kill(c.pid, SIGTERM);
        }
        EXPECT_EQ(finish(c), 255);
        EXPECT_EQ(readFile(dir_ + "ret_code"), std::string(" 12345 0 200 testengine\n") +
                                                   (k.reason ? k.reason : "User Terminated Program") + "\n");
        EXPECT_EQ(sem_open(("/ZQ" + std::to_string(c.pid) + "_TERM").c_str(), 0), SEM_FAILED);
    }
}

TEST_F(EngineProcess, OverlongJobPathWritesNothing) {
    // Cut to fit, the folder would name another place; whole, the job files would not fit.
    const std::string deep = dir_ + std::string(200, 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    for (const std::string& tail : {std::string(2100, 'x'), std::string(2040 - deep.size(), 'y')}) {
        const std::string work = tmp_.path() + "/cwd/";
        std::system(("rm -rf '" + work + "' && mkdir '" + work + "'").c_str());
        Child c = zq::test::spawnChild({"/bin/sh", "-c",
                                        "cd '" + work + "' && exec '" + ZQ_TEST_ENGINE + "' '*PATH*" + deep +
                                            tail + "/?NAME?water' -u 2>&1"});
        std::string out;
        EXPECT_EQ(finish(c, &out), 1);
        EXPECT_NE(out.find("Job path too long"), std::string::npos) << out;
        for (const std::string& folder : {work, deep}) {
            EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0) << folder;
        }
    }
}

// Runs the engine to its end with its standard error in its output.
int runMerged(const std::vector<std::string>& words, std::string* output) {
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZQ_TEST_ENGINE};
    args.insert(args.end(), words.begin(), words.end());
    Child c = zq::test::spawnChild(args);
    return zq::test::finishChild(c, output);
}

// Another user, for the cases that need one (the engine started under it by setpriv, as root).
constexpr uid_t kOtherUid = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";

int runAsOtherUser(const std::vector<std::string>& words, std::string* output) {
    std::vector<std::string> args{"/bin/sh", "-c",
                                  std::string("exec ") + kSetpriv + " --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\" 2>&1",
                                  ZQ_TEST_ENGINE};
    args.insert(args.end(), words.begin(), words.end());
    Child c = zq::test::spawnChild(args);
    return zq::test::finishChild(c, output);
}

// One run per job folder: a second engine on a folder a live run holds ends at once with code 1, naming the
// holder on standard error, and leaves the holder's RETURN file and output alone.
TEST_F(EngineProcess, SecondEngineOnAHeldFolderEndsAtOnce) {
    Child first = start({pathWord(), "-o", "output", "wait"});
    ASSERT_NE(readUntil(first, "ready\n").find("ready"), std::string::npos);
    const std::string provisional = readFile(dir_ + "ret_code");
    zq::test::writeFile(dir_ + "output", "the first run's output\n");
    std::string out;
    EXPECT_EQ(runMerged({pathWord(), "-o", "output", "-O"}, &out), 1);
    EXPECT_NE(out.find("is in use by process " + std::to_string(first.pid) + " ("), std::string::npos) << out;
    EXPECT_NE(out.find("Reason for exit: Job folder in use by process " + std::to_string(first.pid)),
              std::string::npos)
        << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), provisional);
    EXPECT_EQ(readFile(dir_ + "output"), "the first run's output\n");
    kill(first.pid, SIGTERM);
    EXPECT_EQ(finish(first), 255);
    // Its end lets the folder go: the next run goes ahead and leaves no hold behind.
    EXPECT_EQ(runMerged({pathWord()}, &out), 0) << out;
    EXPECT_FALSE(zq::test::pathExists(dir_ + "_inuse"));
}

// A hold whose process is gone (killed, or a file copied with the folder) is taken over; what is no hold at
// all under its name (a link, which is not followed, or a folder) is refused.
TEST_F(EngineProcess, DeadHoldersAreTakenOverAndForeignNamesRefused) {
    Child killed = start({pathWord(), "wait"});
    ASSERT_NE(readUntil(killed, "ready\n").find("ready"), std::string::npos);
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finish(killed), 1000 + SIGKILL);
    ASSERT_TRUE(zq::test::pathExists(dir_ + "_inuse"));
    std::string out;
    EXPECT_EQ(runMerged({pathWord()}, &out), 0) << out;
    EXPECT_EQ(readFile(dir_ + "ret_code"), "    0 0 200 testengine\nSuccessful completion\n");
    zq::test::writeFile(dir_ + "_inuse", "1 otherhost testengine\n");
    EXPECT_EQ(runMerged({pathWord()}, &out), 0) << out;

    // Nothing but a plain file of this user with one name is written: a link or second name would carry the
    // hold's text into a file elsewhere, another user's file is another user's hold. The last cases need root:
    // a file given to the user kOtherUid, and (asUser) the engine run as that user ("setpriv").
    const std::string outside = dir_ + "outside";
    zq::test::writeFile(outside, "not ours\n");
    const auto othersUnreadableHold = [](const std::string& hold, const std::string&) {
        zq::test::writeFile(hold, "1 otherhost ZQMech\n");
        ASSERT_EQ(chown(hold.c_str(), kOtherUid, kOtherUid), 0);
        ASSERT_EQ(chmod(hold.c_str(), 0), 0);
    };
    const struct {
        const char* name;
        void (*plant)(const std::string& hold, const std::string& outside);
        const char* why;
        bool needsRoot, asUser;
    } kForeign[] = {
        {"link", [](const std::string& hold, const std::string& target) { ASSERT_EQ(symlink(target.c_str(), hold.c_str()), 0); },
         "' is not a regular file", false, false},
        {"folder", [](const std::string& hold, const std::string&) { ASSERT_EQ(mkdir(hold.c_str(), 0700), 0); },
         "' is not a regular file", false, false},
        {"fifo", [](const std::string& hold, const std::string&) { ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0); },
         "' is not a regular file", false, false},
        {"hard link", [](const std::string& hold, const std::string& target) { ASSERT_EQ(link(target.c_str(), hold.c_str()), 0); },
         "' has 2 names (a hard link to a file elsewhere is never written)", false, false},
        {"another user's, mode 000", othersUnreadableHold, "' belongs to another user (uid 65534)", true, false},
        {"own file, mode 000", othersUnreadableHold, "': Permission denied", true, true},
        {"folder not writable",
         [](const std::string& hold, const std::string&) {
             ASSERT_EQ(chmod(hold.substr(0, hold.rfind('/')).c_str(), 0755), 0);
         },
         "': Permission denied", true, true},
    };
    for (const auto& k : kForeign) {
        SCOPED_TRACE(k.name);
        if (k.needsRoot && (geteuid() != 0 || access(kSetpriv, X_OK) != 0)) continue;
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0777), 0);
        unlink((dir_ + "ret_code").c_str());
        k.plant(dir_ + "_inuse", outside);
        EXPECT_EQ(k.asUser ? runAsOtherUser({pathWord()}, &out) : runMerged({pathWord()}, &out), 1);
        EXPECT_NE(out.find("Cannot hold the job folder '" + dir_ + "': '" + dir_ + "_inuse" + k.why), std::string::npos)
            << out;
        EXPECT_NE(out.find("Reason for exit: Cannot hold the job folder"), std::string::npos) << out;
        EXPECT_FALSE(zq::test::pathExists(dir_ + "ret_code"));
        EXPECT_EQ(readFile(outside), "not ours\n");
        if (unlink((dir_ + "_inuse").c_str()) != 0) rmdir((dir_ + "_inuse").c_str());
    }
}

// The next run that holds a folder removes the temporaries that killed runs left beside the job files
// ("archive.tmp<pid>"), and nothing else: a live process's, a link, a folder, or a name of no job file.
TEST_F(EngineProcess, NextRunRemovesTheTemporariesOfKilledRuns) {
    const char* const kKillPoints[] = {"ARCHIVE", "PROPARC", "RETURN", "ARCHIVE,PROPARC,RETURN"};
    for (const char* keys : kKillPoints) {
        SCOPED_TRACE(keys);
        Child killed = start({pathWord(), "tempwait", keys});
        ASSERT_NE(readUntil(killed, "ready\n").find("ready"), std::string::npos);
        kill(killed.pid, SIGKILL);
        EXPECT_EQ(finish(killed), 1000 + SIGKILL);
        const std::string dead = std::to_string(killed.pid);
        const std::string left = std::string(keys).find("ARCHIVE") == 0 ? "archive" : std::string(keys) == "PROPARC" ? "proparc" : "ret_code";
        ASSERT_TRUE(zq::test::pathExists(dir_ + left + ".tmp" + dead));

        const std::string outside = dir_ + "outside";
        zq::test::writeFile(outside, "not ours\n");
        const std::string live = dir_ + "archive.tmp" + std::to_string(getpid());
        const std::string kept[] = {live, dir_ + "proparc.tmp" + dead + "x", dir_ + "input.tmp" + dead + "0",
                                    dir_ + "notes.tmp" + dead, dir_ + "log2.tmp" + dead, dir_ + "voutput.tmp" + dead};
        for (const std::string& k : kept) zq::test::writeFile(k, "kept\n");
        ASSERT_EQ(unlink((dir_ + "log2.tmp" + dead).c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (dir_ + "log2.tmp" + dead).c_str()), 0);
        ASSERT_EQ(unlink((dir_ + "voutput.tmp" + dead).c_str()), 0);
        ASSERT_EQ(mkdir((dir_ + "voutput.tmp" + dead).c_str(), 0700), 0);

        std::string out;
        EXPECT_EQ(runMerged({pathWord()}, &out), 0) << out;
        for (const char* name : {"archive", "proparc", "ret_code"})
            EXPECT_FALSE(zq::test::pathExists(dir_ + name + ".tmp" + dead)) << name;
        for (const std::string& k : kept) EXPECT_TRUE(zq::test::pathExists(k)) << k;
        EXPECT_EQ(readFile(outside), "not ours\n");
        for (const std::string& k : kept)
            if (unlink(k.c_str()) != 0) rmdir(k.c_str());
    }
}

// The names in a folder, sorted; "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* list = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(list))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(list);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string realFolder(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) + "/" : std::string();
}

// A run reaches its job folder through its hold: whatever a user does to the folder's name while the run
// stands still holding it (renamed and a new one made, removed and made again, a link pointed elsewhere), the
// folder now under the name gets nothing of the run, though another run holds it. Its files follow the folder
// it holds, and its end says where they are; a removed folder took them with it, and the run fails saying so.
// Without /proc the run reaches the folder through its descriptor all the same.
void expectResultsOnlyInTheHeldFolder(bool noProc) {
    struct Case {
        const char* what;
        bool startedThroughLink;                  // "job" a link to "r1" when the run starts
        void (*change)(const std::string& top);   // what the user does while the run stands still
        const char* resultsIn;                    // where the run's files are; null: gone with the folder
    };
    const Case kCases[] = {
        {"renamed, a new folder made under its name", false,
         [](const std::string& top) {
             ASSERT_EQ(rename((top + "job").c_str(), (top + "moved").c_str()), 0);
             ASSERT_EQ(mkdir((top + "job").c_str(), 0755), 0);
         },
         "moved"},
        {"removed and made again", false,
         [](const std::string& top) {
             ASSERT_TRUE(zq::runtime::removeTree(top + "job"));
             ASSERT_EQ(mkdir((top + "job").c_str(), 0755), 0);
         },
         nullptr},
        {"a link pointed at another folder", true,
         [](const std::string& top) {
             ASSERT_EQ(mkdir((top + "r2").c_str(), 0755), 0);
             ASSERT_EQ(unlink((top + "job").c_str()), 0);
             ASSERT_EQ(symlink("r2", (top + "job").c_str()), 0);
         },
         "r1"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        zq::test::TempDir tmp("zq_engine_moved");
        const std::string top = tmp.path() + "/", job = top + "job/";
        if (k.startedThroughLink) {
            ASSERT_EQ(mkdir((top + "r1").c_str(), 0755), 0);
            ASSERT_EQ(symlink("r1", (top + "job").c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
        }
        std::vector<std::string> words{ZQ_TEST_ENGINE, "*PATH*" + job + "?NAME?water", "-o", "output", "dump",
                                       "results"};
        std::string whyNot;
        if (noProc) {
            words = zq::test::withoutProc(words, &whyNot);
            ASSERT_FALSE(words.empty()) << whyNot;
        }
        zq::test::PausedRun run(words, top + "pause");
        ASSERT_TRUE(run.held());
        k.change(top);
        // Another run takes the folder now under the name.
        Child other = zq::test::spawnChild({ZQ_TEST_ENGINE, "*PATH*" + job + "?NAME?water", "wait"});
        ASSERT_NE(zq::test::readChildUntil(other, "ready\n").find("ready"), std::string::npos);
        const std::string othersReturn = readFile(job + "ret_code");
        zq::test::writeFile(job + "mine", "the new job's file\n");
        std::string out;
        const int status = run.finish(&out);

        EXPECT_EQ(namesIn(job), (std::vector<std::string>{"_inuse", "mine", "ret_code"})) << out;
        EXPECT_EQ(readFile(job + "ret_code"), othersReturn);
        kill(other.pid, SIGTERM);
        EXPECT_EQ(zq::test::finishChild(other), 255);
        // Messages name the folder as the user gave it, never the path through the hold.
        EXPECT_NE(out.find(" dir prefix     : " + job + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("/proc/"), std::string::npos) << out;
        for (const char* shown : {"'.//", " .//", "\n.//"})
            EXPECT_EQ(out.find(shown), std::string::npos) << out;
        if (!k.resultsIn) {
            EXPECT_NE(status, 0) << out;  // the code of whatever then failed, or 1
            EXPECT_NE(out.find("The job folder '" + job + "' was removed during the run; this run's files went with it"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("Reason for exit: The job folder was removed during the run; its results went with it"),
                      std::string::npos)
                << out;
            continue;
        }
        const std::string results = realFolder(top + k.resultsIn);
        EXPECT_EQ(status, 0) << out;
        const std::vector<std::string> expected = {"Conformer.1", "Conformer.2", "Conformer.3", "archive",
                                                   "proparc", "ret_code"};
        EXPECT_EQ(namesIn(results), expected) << out;
        EXPECT_EQ(readFile(results + "archive"), "the run's archive\n");
        EXPECT_EQ(readFile(results + "ret_code"),
                  "    0 0 200 testengine\nSuccessful completion; the job folder was moved during the run, its "
                  "results are in '" + results + "'\n");
        EXPECT_NE(out.find("The job folder '" + job + "' was moved during the run (renamed, or its name now names "
                           "another folder); this run's files went with it and are in '" + results + "'."),
                  std::string::npos)
            << out;
    }
}

TEST_F(EngineProcess, ResultsGoOnlyIntoTheHeldFolderWhateverHappensToItsName) {
    expectResultsOnlyInTheHeldFolder(false);
}

TEST_F(EngineProcess, ResultsGoOnlyIntoTheHeldFolderWithoutProc) {
    std::string whyNot;
    if (zq::test::withoutProc({ZQ_TEST_ENGINE}, &whyNot).empty()) GTEST_SKIP() << whyNot;
    expectResultsOnlyInTheHeldFolder(true);
}

// The output (-o) or input (-i) named as one of the job's own files (by its name, a link, a ".." path or a
// hard link) would be overwritten by the run or overwrite it: refused before the run writes anything, the
// job's files as they were. So is an output in a folder that another run holds.
TEST_F(EngineProcess, GivenFilesThatAreTheJobsOwnOrInAHeldFolderAreRefused) {
    zq::test::writeFile(dir_ + "ret_code", "an earlier run's ret_code\n");
    zq::test::writeFile(dir_ + "archive", "an earlier run's archive\n");
    ASSERT_EQ(symlink("archive", (dir_ + "to_archive").c_str()), 0);
    ASSERT_EQ(symlink("proparc", (dir_ + "to_proparc").c_str()), 0);  // dangling: the file comes later
    ASSERT_EQ(link((dir_ + "ret_code").c_str(), (dir_ + "second_name").c_str()), 0);
    const std::string here = zq::runtime::lastName(tmp_.path());
    struct Case {
        const char* given;
        std::string value;
        const char* key;
    };
    const Case kCases[] = {
        {"-o", "ret_code", "RETURN"},
        {"-o", "archive", "ARCHIVE"},
        {"-o", "proparc", "PROPARC"},
        {"-o", "_inuse", "INUSE"},
        {"-o", "btrace", "TRACE"},
        {"-o", "input.cur", "INPUT"},
        {"-o", "to_archive", "ARCHIVE"},
        {"-o", "to_proparc", "PROPARC"},
        {"-o", "second_name", "RETURN"},
        {"-o", "../" + here + "/./archive", "ARCHIVE"},
        {"-o", dir_ + "ret_code", "RETURN"},
        {"-i", "ret_code", "RETURN"},
        {"-i", "output", "OUT"},
        {"-i", "to_archive", "ARCHIVE"},
    };
    const auto before = zq::test::folderBytes(dir_);
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::string(k.given) + " " + k.value);
        std::string out;  // the output is "output" unless -o names another
        EXPECT_EQ(runMerged({pathWord(), "-u", k.given, k.value}, &out), 1) << out;
        EXPECT_NE(out.find("is the job's own file " + std::string(k.key) + " ("), std::string::npos) << out;
        EXPECT_NE(out.find("Reason for exit: The "), std::string::npos) << out;
        EXPECT_EQ(zq::test::folderBytes(dir_), before);
    }

    // Another run holds the folder the output would go into.
    zq::test::TempDir others("zq_engine_other");
    const std::string ha = others.path() + "/ha/", hb = others.path() + "/hb/",
                      free = others.path() + "/free/";
    for (const std::string& folder : {ha, hb, free}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Child holder = start({"*PATH*" + ha + "?NAME?water", "wait"});
    ASSERT_NE(readUntil(holder, "ready\n").find("ready"), std::string::npos);
    const auto held = zq::test::folderBytes(ha);
    std::string out;
    EXPECT_EQ(runMerged({"*PATH*" + hb + "?NAME?water", "-o", "../ha/output"}, &out), 1) << out;
    EXPECT_NE(out.find("which process " + std::to_string(holder.pid) + " holds for a run of its own"),
              std::string::npos)
        << out;
    EXPECT_EQ(zq::test::folderBytes(ha), held);
    EXPECT_TRUE(namesIn(hb).empty());
    // A folder nobody holds takes the output; the run goes ahead.
    EXPECT_EQ(runMerged({"*PATH*" + hb + "?NAME?water", "-o", "../free/output"}, &out), 0) << out;
    kill(holder.pid, SIGTERM);
    EXPECT_EQ(finish(holder), 255);
}

}  // namespace
