// Folders replaced whole: the swap (each way, killed at any step, names changed meanwhile), the names of
// temporaries, the sweep of dead writers' ones, and removal that never follows a link.
#include "runtime/folder_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

namespace {

using zq::test::TempDir;
using zq::test::folderBytes;
using zq::test::readFile;
using zq::test::writeFile;
namespace rt = zq::runtime;

long deadPid() {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    return dead;
}

// The writer a name gives: makeFolderBeside's names only, with plain decimal numbers to the end.
TEST(FolderSwap, TemporariesNameTheirWriter) {
    const struct {
        const char* name;
        long writer;
    } kCases[] = {
        {".Conformer.2.part.123.4", 123},   {".a.part.b.part.77.0", 77},  {".x.old.part.5.9", 5},
        {"Conformer.2.part.123.4", 0},      {".x.part.123", 0},           {".x.part.123.4z", 0},
        {".x.part.-123.4", 0},              {".x.part. 123.4", 0},        {".x.part.0.4", 0},
        {".Conformer.set.swap.123.4", 0},   {".x.partial", 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(rt::besideWriter(c.name), c.writer) << c.name;

    TempDir dir("zq_swap_names");
    const std::string longName = dir / std::string(255, 'n');
    std::string made;
    ASSERT_TRUE(rt::makeFolderBeside(longName, &made, ".old"));
    EXPECT_EQ(rt::besideWriter(rt::lastName(made)), static_cast<long>(getpid()));
    EXPECT_EQ(rt::parentFolder(made), dir.path());
}

std::string makeFresh(const std::string& target, const std::string& text) {
    std::string fresh;
    EXPECT_TRUE(rt::makeFolderBeside(target, &fresh));
    writeFile(fresh + "/input", text);
    return fresh;
}

void makeFolder(const std::string& folder, const std::string& text) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/input", text);
}

// The folder's entries other than the target itself: temporaries left beside it.
std::set<std::string> besides(const TempDir& dir, const std::string& keep) {
    std::set<std::string> names;
    for (const auto& entry : folderBytes(dir.path())) {
        const std::string top = entry.first.substr(0, entry.first.find('/'));
        if (top != keep) names.insert(top);
    }
    return names;
}

// Each test runs both ways: with the file system's exchange and no-replace renames, and as on a file system
// without them (the old folder steps aside, the new name is reserved with mkdir).
struct RenameWay {
    explicit RenameWay(bool forgo) { rt::forgoRenameFlagsForTest(forgo); }
    ~RenameWay() { rt::forgoRenameFlagsForTest(false); }
};
const char* wayName(bool forgo) {
    return forgo ? "without exchange or no-replace renames" : "with renameat2's flags";
}

std::vector<std::string> g_removed;
void recordRemoval(const std::string& old) {
    g_removed.push_back(readFile(old + "/input"));
    rt::removeTree(old);
}

// Each way of swapping, over each state of the target: the new folder takes the place whole and the old
// content is handed to the remover; a refused swap leaves the target and the new folder as they were.
TEST(FolderSwap, SwapsOnlyIntoThePlaceItMayTake) {
    enum class Target { kNone, kFolder, kOther };  // kOther: a folder other than the one held
    const struct {
        rt::SwapInto into;
        Target target;
        rt::SwapRefusal refusal;
    } kCases[] = {
        {rt::SwapInto::kAnyFolder, Target::kNone, rt::SwapRefusal::kNone},
        {rt::SwapInto::kAnyFolder, Target::kFolder, rt::SwapRefusal::kNone},
        {rt::SwapInto::kNew, Target::kNone, rt::SwapRefusal::kNone},
        {rt::SwapInto::kNew, Target::kFolder, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kHeld, Target::kFolder, rt::SwapRefusal::kNone},
        {rt::SwapInto::kHeld, Target::kOther, rt::SwapRefusal::kHeldGone},
        {rt::SwapInto::kHeld, Target::kNone, rt::SwapRefusal::kHeldGone},
    };
    for (const bool forgo : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(wayName(forgo)) + " " + std::to_string(static_cast<int>(c.into)) + " " +
                         std::to_string(static_cast<int>(c.target)));
            const RenameWay way(forgo);
            TempDir dir("zq_swap");
            const std::string target = dir / "mol";
            rt::FolderSwap swap;
            if (c.target != Target::kNone) makeFolder(target, "old");
            swap.held = rt::folderIdentity(target);
            if (c.target == Target::kOther) {
                makeFolder(dir / "held", "held");
                swap.held = rt::folderIdentity(dir / "held");
            }
            swap.fresh = makeFresh(target, "new");
            swap.target = target;
            swap.into = c.into;
            swap.removeOld = recordRemoval;
            g_removed.clear();
            std::string why;
            rt::SwapRefusal refusal = rt::SwapRefusal::kFailed;
            const bool done = rt::swapFolderIn(swap, &why, &refusal);
            EXPECT_EQ(refusal, c.refusal) << why;
            EXPECT_EQ(done, c.refusal == rt::SwapRefusal::kNone);
            EXPECT_EQ(done, why.empty()) << why;
            const std::string before = c.target == Target::kNone ? "" : "old";
            EXPECT_EQ(readFile(target + "/input"), done ? "new" : before);
            EXPECT_EQ(g_removed, done && !before.empty() ? std::vector<std::string>{before}
                                                         : std::vector<std::string>{});
            std::set<std::string> left = besides(dir, "mol");
            left.erase("held");
            EXPECT_EQ(left, done ? std::set<std::string>{} : std::set<std::string>{rt::lastName(swap.fresh)});
        }
    // A new folder that is not there: nothing happens, and the reason is given.
    TempDir dir("zq_swap_missing");
    makeFolder(dir / "mol", "old");
    rt::FolderSwap swap;
    swap.fresh = dir / ".mol.part.1.1";
    swap.target = dir / "mol";
    std::string why;
    EXPECT_FALSE(rt::swapFolderIn(swap, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readFile(dir / "mol/input"), "old");
}

// The step at which the child ends itself, counted down by the hook.
int g_killAt = 0;
void killAtStep(rt::SwapStep) {
    if (--g_killAt == 0) raise(SIGKILL);
}

// A writer killed just before any step of a swap leaves the old folder or the new one under the name, whole,
// never a mix and never neither (a new folder: nothing or the new one), once the next writer has swept the
// dead one's temporaries: they are removed, or, an old folder stepped aside, put back.
TEST(FolderSwap, AWriterKilledAtAnyStepLeavesTheOldFolderOrTheNew) {
    const struct {
        rt::SwapInto into;
        bool existed;
    } kCases[] = {{rt::SwapInto::kAnyFolder, true},
                  {rt::SwapInto::kAnyFolder, false},
                  {rt::SwapInto::kHeld, true},
                  {rt::SwapInto::kNew, false}};
    for (const bool forgo : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(wayName(forgo)) + " " + std::to_string(static_cast<int>(c.into)) +
                         (c.existed ? " over a folder" : " new"));
            int killed = 0;
            bool completed = false;
            for (int n = 1; !completed && n < 20; ++n) {
                SCOPED_TRACE(n);
                TempDir dir("zq_swap_kill");
                const std::string target = dir / "mol";
                std::map<std::string, std::string> oldBytes;
                if (c.existed) {
                    makeFolder(target, "old");
                    writeFile(target + "/archive", std::string(4096, 'o'));
                    oldBytes = folderBytes(target);
                }
                const pid_t child = fork();
                if (child == 0) {
                    rt::FolderSwap swap;
                    swap.fresh = makeFresh(target, "new");
                    writeFile(swap.fresh + "/archive", std::string(4096, 'n'));
                    swap.target = target;
                    swap.into = c.into;
                    swap.held = rt::folderIdentity(target);
                    swap.step = killAtStep;
                    g_killAt = n;
                    rt::forgoRenameFlagsForTest(forgo);
                    std::string why;
                    _exit(rt::swapFolderIn(swap, &why) ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                completed = WIFEXITED(status);
                if (completed) {
                    ASSERT_EQ(WEXITSTATUS(status), 0);
                } else {
                    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                }
                killed += !completed;
                const std::map<std::string, std::string> newBytes = {{"archive", std::string(4096, 'n')},
                                                                     {"input", "new"}};
                // Without an exchange, between the two renames nothing has the name: the old folder waits
                // beside it for the next writer's sweep.
                const auto bytes = folderBytes(target);
                EXPECT_TRUE(bytes == oldBytes || bytes == newBytes || (forgo && bytes.empty())) << "a mix";
                if (completed) {
                    EXPECT_EQ(bytes, newBytes);
                }
                rt::sweepDeadTemps(
                    dir.path(), [](const std::string& f) { rt::removeTree(f); }, target);
                const auto swept = folderBytes(target);
                EXPECT_TRUE(swept == oldBytes || swept == newBytes) << "a mix, or neither";
                EXPECT_EQ(besides(dir, "mol"), std::set<std::string>{}) << "a temporary no sweep removes";
            }
            EXPECT_TRUE(completed);
            EXPECT_GE(killed, 3);
        }
}

// What the hook does between the look at the names and the rename: a user's change of the names.
enum class Meanwhile { kMakeEmpty, kMakeFull, kMakeFile, kMoveHeldAndMake };
Meanwhile g_meanwhile;
std::string g_target;
void changeAtRename(rt::SwapStep step) {
    if (step != rt::SwapStep::kRename || g_target.empty()) return;
    if (g_meanwhile == Meanwhile::kMoveHeldAndMake) {
        ASSERT_EQ(rename(g_target.c_str(), (g_target + ".moved").c_str()), 0);
    }
    if (g_meanwhile == Meanwhile::kMakeFile) {
        writeFile(g_target, "a file");
    } else {
        ASSERT_EQ(mkdir(g_target.c_str(), 0755), 0);
    }
    if (g_meanwhile == Meanwhile::kMakeFull || g_meanwhile == Meanwhile::kMoveHeldAndMake)
        writeFile(g_target + "/input", "someone else's");
    g_target.clear();
}

// Something made under the name between the look and the rename is never replaced, not even an empty folder
// (which a plain rename would take); a held folder moved away meanwhile keeps its content where it went.
TEST(FolderSwap, NothingMadeUnderTheNameMeanwhileIsReplaced) {
    const struct {
        rt::SwapInto into;
        Meanwhile meanwhile;
        rt::SwapRefusal refusal;
    } kCases[] = {
        {rt::SwapInto::kNew, Meanwhile::kMakeEmpty, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kNew, Meanwhile::kMakeFull, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kNew, Meanwhile::kMakeFile, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kAnyFolder, Meanwhile::kMakeEmpty, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kAnyFolder, Meanwhile::kMakeFull, rt::SwapRefusal::kNameTaken},
        {rt::SwapInto::kHeld, Meanwhile::kMoveHeldAndMake, rt::SwapRefusal::kHeldGone},
    };
    for (const bool forgo : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(wayName(forgo)) + " " + std::to_string(static_cast<int>(c.into)) + " " +
                         std::to_string(static_cast<int>(c.meanwhile)));
            const RenameWay way(forgo);
            TempDir dir("zq_swap_meanwhile");
            const std::string target = dir / "mol";
            rt::FolderSwap swap;
            if (c.into == rt::SwapInto::kHeld) makeFolder(target, "held");
            swap.held = rt::folderIdentity(target);
            swap.fresh = makeFresh(target, "new");
            swap.target = target;
            swap.into = c.into;
            swap.step = changeAtRename;
            g_meanwhile = c.meanwhile;
            g_target = target;
            std::string why;
            rt::SwapRefusal refusal = rt::SwapRefusal::kNone;
            EXPECT_FALSE(rt::swapFolderIn(swap, &why, &refusal));
            EXPECT_TRUE(g_target.empty()) << "the step was never reached";
            EXPECT_EQ(refusal, c.refusal) << why;
            if (c.meanwhile == Meanwhile::kMakeFile) {
                EXPECT_EQ(readFile(target), "a file");
            } else {
                std::map<std::string, std::string> expected;
                if (c.meanwhile != Meanwhile::kMakeEmpty) expected["input"] = "someone else's";
                EXPECT_EQ(folderBytes(target), expected);
                struct stat st;
                EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            }
            if (c.into == rt::SwapInto::kHeld) {
                EXPECT_EQ(readFile(target + ".moved/input"), "held");
            }
            EXPECT_EQ(readFile(swap.fresh + "/input"), "new") << "the new folder is the caller's to remove";
        }
    // The no-replace rename on its own: an empty folder under the name stays.
    TempDir dir("zq_swap_noreplace");
    makeFolder(dir / "a", "a");
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(rt::renameFolderNoReplace(fd, "a", fd, "b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(rt::renameFolderNoReplace(fd, "a", fd, "c"));
    close(fd);
    const std::map<std::string, std::string> after = {{"b/", ""}, {"c/", ""}, {"c/input", "a"}};
    EXPECT_EQ(folderBytes(dir.path()), after);
}

// Dead writers' temporaries go, a live writer's and other names stay; with a target, only that folder's;
// the Once form lists a folder once in a process.
TEST(FolderSwap, SweepRemovesDeadWritersTemporariesOnly) {
    TempDir dir("zq_swap_sweep");
    const std::string dead = std::to_string(deadPid()), live = std::to_string(getpid());
    const std::vector<std::string> deadOnes = {".a.part." + dead + ".1", ".a.old.part." + dead + ".2",
                                               ".b.part." + dead + ".3"};
    const std::vector<std::string> kept = {".a.part." + live + ".4", ".a.partial", "a"};
    const auto plant = [&] {
        for (const auto& n : deadOnes) mkdir((dir / n).c_str(), 0700);
        for (const auto& n : kept) mkdir((dir / n).c_str(), 0700);
        writeFile(dir / ".c.part." + dead + ".5", "a file, not a folder");
    };
    std::vector<std::string> removed;
    const rt::RemoveFolderFn remove = [&](const std::string& f) {
        removed.push_back(rt::lastName(f));
        rt::removeTree(f);
    };

    plant();
    rt::sweepDeadTemps(dir.path(), remove, dir / "a");
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              (std::set<std::string>{deadOnes[0], deadOnes[1]}));
    removed.clear();
    rt::sweepDeadTempsOnce(dir.path(), remove);
    EXPECT_EQ(removed, std::vector<std::string>{deadOnes[2]});
    plant();
    removed.clear();
    rt::sweepDeadTempsOnce(dir.path(), remove);
    EXPECT_TRUE(removed.empty()) << "listed a second time";
    EXPECT_EQ(folderBytes(dir.path()).size(), deadOnes.size() + kept.size() + 1);
}

// Removal takes a link inside away and leaves what it points at; a link given as the folder is removed,
// never followed. A folder of many sub-folders (an old set of conformer folders) shared out among threads
// is removed as whole, links in its members never followed either, and so is a folder of more entries than
// one listing takes.
TEST(FolderSwap, RemoveTreeFollowsNoLink) {
    for (const int removers : {1, 4}) {
        SCOPED_TRACE(removers);
        TempDir dir("zq_swap_remove");
        mkdir((dir / "outside").c_str(), 0700);
        writeFile(dir / "outside/keep", "x");
        mkdir((dir / "tree").c_str(), 0700);
        mkdir((dir / "tree/sub").c_str(), 0700);
        writeFile(dir / "tree/sub/file", "y");
        ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
        mkdir((dir / "tree/old").c_str(), 0700);
        for (int k = 1; k <= 100; ++k) {
            const std::string member = dir / ("tree/old/Conformer." + std::to_string(k));
            mkdir(member.c_str(), 0700);
            writeFile(member + "/input", "z");
            if (k % 10 == 0) {
                ASSERT_EQ(symlink((dir / "outside").c_str(), (member + "/link").c_str()), 0);
            }
            if (k % 25 == 0) mkdir((member + "/scratch").c_str(), 0700);
        }
        // More entries than one listing call takes: the listing goes on while its entries are removed.
        mkdir((dir / "tree/flat").c_str(), 0700);
        for (int k = 1; k <= 3000; ++k)
            writeFile(dir / ("tree/flat/entry-with-a-longer-name." + std::to_string(k)), "");
        ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "alias").c_str()), 0);
        EXPECT_TRUE(rt::removeTree(dir / "tree", removers));
        EXPECT_TRUE(rt::removeTree(dir / "alias", removers));
        EXPECT_TRUE(rt::removeTree(dir / "never-there", removers));
        EXPECT_EQ(folderBytes(dir.path()),
                  (std::map<std::string, std::string>{{"outside/", ""}, {"outside/keep", "x"}}));
    }
}

}  // namespace
