// Folders replaced whole: the swap, the names of temporaries, the sweep of dead writers' ones, and removal
// that never follows a link.
#include "runtime/folder_swap.h"

#include <gtest/gtest.h>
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

// The new folder takes the target's place whole, with the old content left for the caller (or nothing when
// there was no target); a failed swap keeps the target.
TEST(FolderSwap, SwapPutsTheNewFolderInPlaceAndHandsBackTheOld) {
    TempDir dir("zq_swap");
    const std::string target = dir / "mol";
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        std::string fresh, old, why;
        ASSERT_TRUE(rt::makeFolderBeside(target, &fresh));
        writeFile(fresh + "/input", existed ? "second" : "first");
        ASSERT_TRUE(rt::swapFolderIn(fresh, target, &old, &why)) << why;
        EXPECT_EQ(readFile(target + "/input"), existed ? "second" : "first");
        EXPECT_EQ(old.empty(), !existed);
        if (existed) {
            EXPECT_EQ(readFile(old + "/input"), "first");
            EXPECT_TRUE(rt::removeTree(old));
        }
    }
    std::string old, why;
    EXPECT_FALSE(rt::swapFolderIn(dir / "missing", target, &old, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readFile(target + "/input"), "second");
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
