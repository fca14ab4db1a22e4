// A save goes only into the folder it holds: a molecule folder renamed, removed and made again, or reached
// through a link that was retargeted, between the open and the save or at a known point of the save, leaves
// the folder now under the name as it was, and the held one too, with the reason said.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::folderBytes;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

void makeMolecule(const std::string& folder, const std::string& model) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    writeFile(folder + "/_quorvel", std::string(kMoleculeMarker) + "\n");
    writeFile(folder + "/model", model);
}

// Points the link `link` at `to` in one step, as "ln -sfn" does.
void relink(const std::string& link, const std::string& to) {
    const std::string fresh = link + ".new";
    ASSERT_EQ(::symlink(to.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
}

// Hidden temporaries of saves left in a folder.
int temporariesIn(const std::string& folder) {
    std::vector<std::string> names;
    CUtf8::ReadDirectory(folder, names);
    int n = 0;
    for (const auto& name : names) n += name.find(".part.") != std::string::npos;
    return n;
}

bool says(const CMsgStack& msgs, const std::string& text) {
    for (size_t i = 0; i < msgs.GetSize(); ++i)
        if (msgs.GetText(i).find(text) != std::string::npos) return true;
    return false;
}

enum class Change { kRenamed, kRenamedAndRemade, kRemovedAndRemade, kRelinked };
enum When : int { kBeforeSave = 0, kAtCheck = kSwapStepCheck, kAtSwap = kSwapStepSwap };

// r1/mol.quormol opened by its name, or through the link L -> r1; r2/mol.quormol another molecule the link
// can be turned to.
struct Place {
    explicit Place(bool throughLink) {
        EXPECT_EQ(::mkdir(r1.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(r2.c_str(), 0755), 0);
        makeMolecule(held, "the user's molecule\n");
        makeMolecule(r2 + "/mol.quormol", "another molecule\n");
        EXPECT_EQ(::symlink(r1.c_str(), link.c_str()), 0);
        path = throughLink ? link + "/mol.quormol" : held;
    }
    TempDir dir{"zq_held_save"};
    std::string r1 = dir / "r1", r2 = dir / "r2", link = dir / "L", held = r1 + "/mol.quormol",
                moved = r1 + "/moved.quormol", path;
    CFileHandle other;  // another document of this process holding the folder made under the name
};

// What the user does to the name. Returns the folder now under it ("" for none).
std::string change(Place& p, Change c) {
    CMsgStack msgs;
    switch (c) {
        case Change::kRenamed:
            EXPECT_EQ(::rename(p.held.c_str(), p.moved.c_str()), 0);
            return "";
        case Change::kRenamedAndRemade:
            EXPECT_EQ(::rename(p.held.c_str(), p.moved.c_str()), 0);
            makeMolecule(p.held, "a new molecule\n");
            // Held by another tab of this process: its lock names this process too.
            EXPECT_EQ(p.other.Open(p.held, "r+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
            return p.held;
        case Change::kRemovedAndRemade:
            EXPECT_TRUE(RemoveFolderTree(p.held));
            makeMolecule(p.held, "a new molecule\n");
            return p.held;
        case Change::kRelinked:
            relink(p.link, p.r2);
            return p.r2 + "/mol.quormol";
    }
    return "";
}

// The change made at a step of the save, by the test hook.
Place* g_place = nullptr;
Change g_change = Change::kRenamed;
int g_when = 0;
std::string g_now;
std::map<std::string, std::string> g_nowBytes;

void changeAtStep(int step) {
    if (step != g_when || !g_place) return;
    g_now = change(*g_place, g_change);
    if (!g_now.empty()) g_nowBytes = folderBytes(g_now);
    g_place = nullptr;
}

struct HeldCase {
    Change change;
    int when;
    bool saved;  // into the held folder, under its own name
};

TEST(HeldFolderSave, ARenamedRemovedOrRelinkedFolderNeverTakesTheSave) {
    // At the swap a retargeted link is too late: the swap runs in the parent opened for its check, the held
    // folder's own, so the save goes there and the folder the link names now stays as it was.
    const HeldCase kCases[] = {
        {Change::kRenamed, kBeforeSave, false},
        {Change::kRenamedAndRemade, kBeforeSave, false},
        {Change::kRemovedAndRemade, kBeforeSave, false},
        {Change::kRelinked, kBeforeSave, false},
        {Change::kRenamed, kAtCheck, false},
        {Change::kRenamedAndRemade, kAtCheck, false},
        {Change::kRemovedAndRemade, kAtCheck, false},
        {Change::kRelinked, kAtCheck, false},
        {Change::kRenamed, kAtSwap, false},
        {Change::kRenamedAndRemade, kAtSwap, false},
        {Change::kRemovedAndRemade, kAtSwap, false},
        {Change::kRelinked, kAtSwap, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("change " + std::to_string(static_cast<int>(c.change)) + ", at step " +
                     std::to_string(c.when));
        Place p(c.change == Change::kRelinked);
        const auto original = folderBytes(p.held);
        CMsgStack msgs;
        {
            CFileHandle h;
            ASSERT_EQ(h.Open(p.path, "r+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
            bool done = false;
            if (c.when == kBeforeSave) {
                g_now = change(p, c.change);
                g_nowBytes = g_now.empty() ? std::map<std::string, std::string>() : folderBytes(g_now);
                EXPECT_FALSE(h.NamesHeldFolder());
                EXPECT_FALSE(h.DeleteStream("model", msgs));
                done = h.StageEntry("model", "the saved molecule\n", msgs) && h.Commit(msgs);
            } else {
                ASSERT_TRUE(h.StageEntry("model", "the saved molecule\n", msgs));
                g_place = &p;
                g_change = c.change;
                g_when = c.when;
                SetStorageSwapStepForTest(changeAtStep);
                done = h.Commit(msgs);
                SetStorageSwapStepForTest(nullptr);
                ASSERT_EQ(g_place, nullptr) << "the step was never reached";
            }
            EXPECT_EQ(done, c.saved);
            if (!c.saved) {
                EXPECT_TRUE(says(msgs, "was moved, removed or replaced since"))
                    << (msgs.GetSize() ? msgs.GetText(0) : "");
            }
            // The folder under the name now: as it was, its holder's lock included.
            if (!g_now.empty()) {
                EXPECT_EQ(folderBytes(g_now), g_nowBytes);
            }
        }
        if (!g_now.empty()) {
            EXPECT_EQ(folderBytes(g_now), g_nowBytes) << "closing the handle took another's lock";
        }
        p.other.Close();
        // The held folder, wherever it is now: the user's molecule unsaved, or the save.
        const std::string heldNow = c.change == Change::kRenamed || c.change == Change::kRenamedAndRemade
                                        ? p.moved
                                    : c.change == Change::kRelinked ? p.held
                                                                    : "";
        if (!heldNow.empty()) {
            auto expected = original;
            if (c.saved) expected["model"] = "the saved molecule\n";
            EXPECT_EQ(folderBytes(heldNow), expected);
        }
        EXPECT_EQ(temporariesIn(p.r1) + temporariesIn(p.r2), 0);
    }
}

// A new folder is put in place only where nothing has its name: a folder made there meanwhile, or the
// folder it was to be made in replaced by a retargeted link, stays as it was.
TEST(HeldFolderSave, ANewFolderNeverReplacesOneMadeMeanwhile) {
    for (const bool relinked : {false, true}) {
        SCOPED_TRACE(relinked ? "relinked" : "made meanwhile");
        Place p(relinked);
        const std::string path = (relinked ? p.link : p.r1) + "/new.quormol";
        CMsgStack msgs;
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "w+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
        ASSERT_TRUE(h.StageEntry("model", "the saved molecule\n", msgs));
        const std::string made = relinked ? p.r2 + "/new.quormol" : path;
        if (relinked) relink(p.link, p.r2);
        ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
        EXPECT_FALSE(h.Commit(msgs));
        EXPECT_TRUE(says(msgs, relinked ? "was to be made in was moved or replaced"
                                        : "something was made under that name"))
            << msgs.GetText(0);
        h.Close();
        EXPECT_TRUE(folderBytes(made).empty());
        if (relinked) {
            EXPECT_FALSE(zq::test::pathExists(p.r1 + "/new.quormol"));  // not made behind the link's back either
        }
        EXPECT_EQ(temporariesIn(p.r1) + temporariesIn(p.r2), 0);
    }
}

}  // namespace
