// Molecule-folder saves are all or nothing: a save ended at any step, or failing at any entry, leaves a
// folder that reads back as the old molecule or the new one, never a mix; the next open removes what the
// cut-short save left; names at the file system's limit work; a folder that is a link is never written.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

#include "core/molecule/molecule.h"
#include "core/molecule/tests/test_molecules.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace save_whole_test {

namespace fs = std::filesystem;
using zq::test::folderBytes;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    CUtf8::ReadDirectory(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

bool Save(CMolecule& m, const std::string& path, const char* mode, CMsgStack& msgs) {
    CFileHandle h;
    return h.Open(path, mode, CFileHandle::kPurposeEdit, msgs) == CFileHandle::kOpened && m.PutToStorage(h, msgs);
}

// The atoms of the molecule an "r" open reads from the folder; -1 when it does not open.
long ReadBack(const std::string& path) {
    CMsgStack msgs;
    CFileHandle h;
    CMolecule m;
    if (h.Open(path, "r", 0, msgs) == CFileHandle::kNotOpened || m.GetFromStorage(h, msgs) == 0) return -1;
    return static_cast<long>(m.NumberOfAtoms());
}

void CopyFolder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// A folder saved with the old molecule and the engine's results beside it, in `dir` as "old.quormol".
struct Fixture {
    TempDir dir{"zq_save_whole"};
    std::vector<zq::test::BuiltMolecule> molecules = zq::test::PaletteMolecules();
    std::string old = dir / "old.quormol";
    Fixture() {
        CMsgStack msgs;
        EXPECT_TRUE(Save(*molecules[0].mol, old, "w+", msgs));
        writeFile(old + "/output", "old output\n");
        writeFile(old + "/archive", "old archive\n");
        EXPECT_EQ(CUtf8::mkdir(old + "/Embedded"), 0);
        writeFile(old + "/Embedded/picture.png", "png");
    }
};

// A child saves over the folder and is killed just before its n-th step (the lock's link, every rename,
// the swap, the removal of the old content), for every n until the save completes. After each kill the
// next open reads the old molecule or the new one whole, and leaves nothing of the cut-short save: the
// folder's bytes are exactly the old or the new ones and nothing else stands beside it.
TEST(SaveWhole, KilledAtEveryStepTheFolderReadsBackOldOrNew) {
    struct Case {
        const char* what;
        const char* mode;
        size_t molecule;  // which palette molecule is saved; 0 is the old one, changed before the save
    } cases[] = {{"another molecule over the folder", "w", 2}, {"the same molecule changed, in place", "w+", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        CMolecule& mol = *f.molecules[c.molecule].mol;
        if (c.molecule == 0) mol.AddAtom(17, {4, 4, 4}, "Cl9");
        const long oldAtoms = ReadBack(f.old);
        const std::string pristine = f.dir / "pristine", target = f.dir / "x.quormol", ref = f.dir / "ref.quormol";
        CopyFolder(f.old, pristine);
        const auto oldBytes = folderBytes(pristine);
        CopyFolder(pristine, ref);
        CMsgStack msgs;
        ASSERT_TRUE(Save(mol, ref, c.mode, msgs)) << msgs.GetText(0);
        const auto newBytes = folderBytes(ref);
        const long newAtoms = ReadBack(ref);
        ASSERT_NE(oldBytes, newBytes);
        ASSERT_NE(oldAtoms, newAtoms);
        const auto expectedNames = Names(f.dir.path());

        int killed = 0, sawOld = 0, sawNew = 0;
        for (int n = 1; n < 100; ++n) {
            SCOPED_TRACE(n);
            CopyFolder(pristine, target);
            const pid_t child = ::fork();
            if (child == 0) {
                CMsgStack m;
                SetStorageKillForTest(n);
                ::_exit(Save(mol, target, c.mode, m) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool completed = WIFEXITED(status);
            if (completed) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                ++killed;
            }
            const long atoms = ReadBack(target);
            const auto bytes = folderBytes(target);
            EXPECT_TRUE(bytes == oldBytes || bytes == newBytes) << "a mix, or leftovers inside";
            EXPECT_EQ(atoms, bytes == oldBytes ? oldAtoms : newAtoms);
            sawOld += bytes == oldBytes;
            sawNew += bytes == newBytes;
            auto names = Names(f.dir.path());
            names.erase(std::remove(names.begin(), names.end(), "x.quormol"), names.end());
            EXPECT_EQ(names, expectedNames) << "a temporary stays beside the folder";
            if (completed) break;
        }
        EXPECT_GE(killed, 4);
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 1);  // killed after the swap, and the completed save
    }
}

// A save that fails at any entry (the n-th write, or an entry the old folder holds as a folder) says which
// entry and why, and leaves every byte of the folder; an entry that cannot be removed (an immutable file)
// does not stop the save, which then reads back whole as the new molecule.
TEST(SaveWhole, FailingAtAnyEntryLeavesTheOldFolder) {
    Fixture f;
    CMolecule& mol = *f.molecules[1].mol;
    const auto oldBytes = folderBytes(f.old);
    for (const char* mode : {"w", "w+"})
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(mode) + " write " + std::to_string(n));
            CMsgStack msgs;
            SetStorageWriteFailureForTest(n);
            CopyFolder(f.old, f.dir / "x.quormol");
            const bool saved = Save(mol, f.dir / "x.quormol", mode, msgs);
            SetStorageWriteFailureForTest(0);
            if (saved) break;
            ASSERT_EQ(msgs.GetSize(), 1u);
            EXPECT_NE(msgs.GetText(0).find("No space left"), std::string::npos) << msgs.GetText(0);
            EXPECT_EQ(folderBytes(f.dir / "x.quormol"), oldBytes);
            ASSERT_LT(n, 20);
        }
    RemoveFolderTree(f.dir / "x.quormol");

    for (const char* entry : {"input", "model"}) {
        SCOPED_TRACE(entry);
        const std::string target = f.dir / "x.quormol";
        CopyFolder(f.old, target);
        ASSERT_EQ(::unlink((target + "/" + entry).c_str()), 0);
        ASSERT_EQ(CUtf8::mkdir(target + "/" + entry), 0);
        writeFile(target + "/" + entry + "/inside", "in the way\n");
        const auto before = folderBytes(target);
        CMsgStack msgs;
        EXPECT_FALSE(Save(mol, target, "w+", msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("Cannot write \"" + std::string(entry) + "\" of \"" + target + "\": Is a directory"),
                  std::string::npos)
            << msgs.GetText(0);
        EXPECT_EQ(folderBytes(target), before);
        EXPECT_EQ(Names(f.dir.path()), (std::vector<std::string>{"old.quormol", "x.quormol"}));
        RemoveFolderTree(target);
    }

    // An immutable "model" (only where the file system and our rights allow marking one).
    const std::string target = f.dir / "x.quormol";
    CopyFolder(f.old, target);
    const int fd = ::open((target + "/model").c_str(), O_RDONLY);
    int flags = 0;
    const bool marked = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    if (!marked) GTEST_SKIP() << "no immutable files here";
    CMsgStack msgs;
    const bool saved = Save(mol, target, "w+", msgs);
    // The old content, with its immutable file, stands aside under a temporary's name until it can go.
    std::string aside;
    for (const auto& n : Names(f.dir.path()))
        if (n.rfind(".x.quormol.part.", 0) == 0) aside = f.dir / n;
    const int unmark = ::open(((aside.empty() ? target : aside) + "/model").c_str(), O_RDONLY);
    flags &= ~FS_IMMUTABLE_FL;
    if (unmark >= 0) ::ioctl(unmark, FS_IOC_SETFLAGS, &flags), ::close(unmark);
    EXPECT_TRUE(saved) << msgs.GetText(0);
    EXPECT_EQ(ReadBack(target), static_cast<long>(mol.NumberOfAtoms()));
    if (!aside.empty()) RemoveFolderTree(aside);
}

// Folder names up to 255 bytes (the file system's limit) are created, saved again in place, replaced by
// another molecule and read back; the temporaries beside them have legal names.
TEST(SaveWhole, NamesAtTheFileSystemsLimit) {
    Fixture f;
    for (const size_t length : {200u, 244u, 250u, 255u}) {
        SCOPED_TRACE(length);
        std::string name(length - 8, 'n');
        if (length == 250) name = std::string(length - 8 - 4, 'n') + "\xc3\xa9\xc3\xa9";  // UTF-8 at the cut
        const std::string path = f.dir / (name + ".quormol");
        CMsgStack msgs;
        ASSERT_TRUE(Save(*f.molecules[0].mol, path, "w+", msgs)) << msgs.GetText(0);
        ASSERT_TRUE(Save(*f.molecules[0].mol, path, "w+", msgs)) << msgs.GetText(0);
        ASSERT_TRUE(Save(*f.molecules[2].mol, path, "w", msgs)) << msgs.GetText(0);
        EXPECT_EQ(ReadBack(path), static_cast<long>(f.molecules[2].mol->NumberOfAtoms()));
        RemoveFolderTree(path);
    }
    EXPECT_EQ(Names(f.dir.path()), std::vector<std::string>{"old.quormol"});
}

// A molecule folder that is a link is read, but never opened for writing (in any mode): the folder it
// points to keeps every byte.
TEST(SaveWhole, AFolderThatIsALinkIsNeverWrittenThrough) {
    Fixture f;
    const std::string link = f.dir / "link.quormol";
    ASSERT_EQ(::symlink(f.old.c_str(), link.c_str()), 0);
    const auto before = folderBytes(f.old);
    for (const char* mode : {"w+", "w", "r+"}) {
        SCOPED_TRACE(mode);
        CMsgStack msgs;
        CFileHandle h;
        EXPECT_EQ(h.Open(link, mode, 0, msgs), CFileHandle::kNotOpened);
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("it is a link"), std::string::npos) << msgs.GetText(0);
    }
    EXPECT_EQ(folderBytes(f.old), before);
    EXPECT_EQ(ReadBack(link), ReadBack(f.old));
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// What a cut-short save (of this version or an earlier one) left goes at the next open: a dead process's
// lock, entries' temporaries inside, and temporary folders beside it made by dead processes. A live
// holder's lock and temporaries, and folders that are not a save's, stay.
TEST(SaveWhole, LeftoversOfDeadSavesGoAtTheNextOpen) {
    Fixture f;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const pid_t live = ::getppid();
    const auto clean = folderBytes(f.old);

    const auto plant = [&](const std::string& lockPid) {
        writeFile(f.old + "/_locked", lockPid + " " + host + " edit\n");
        writeFile(f.old + "/.model.Ab12Cd", "half a model");
        writeFile(f.old + "/.input.x9Y8z7", "half an input");
        writeFile(f.old + Format("/._locked.%d.Qw3rTy", dead), "a lock never linked");
        for (const pid_t pid : {dead, live}) {
            const std::string temp = f.dir / Format(".old.quormol.part.%d.7", pid);
            CUtf8::mkdir(temp);
            writeFile(temp + "/_locked", Format("%d %s edit\n", pid, host));
            writeFile(temp + "/model", "new model");
        }
        CUtf8::mkdir(f.dir / Format(".old.quormol.old.part.%d.8", dead));  // empty: cut short before its lock
        CUtf8::mkdir(f.dir / ".old.quormol.partial");                       // not a save's
        CUtf8::mkdir(f.dir / Format(".other.quormol.part.%d.7", dead));      // another folder's
    };
    const std::vector<std::string> kept = {".old.quormol.part." + std::to_string(live) + ".7", ".old.quormol.partial",
                                           ".other.quormol.part." + std::to_string(dead) + ".7", "old.quormol"};

    // A live holder: its folder's content stays; the dead processes' folders beside it go.
    plant(std::to_string(live));
    const auto held = folderBytes(f.old);
    EXPECT_GT(ReadBack(f.old), 0) << "held: the molecule still reads";
    EXPECT_EQ(folderBytes(f.old), held);
    EXPECT_EQ(Names(f.dir.path()), kept);

    // A dead holder: everything it left goes, by a reader as by the next save.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        plant(std::to_string(dead));
        if (save) {
            CMsgStack msgs;
            CFileHandle h;
            ASSERT_EQ(h.Open(f.old, "w+", 0, msgs), CFileHandle::kOpened);
            h.Close();
        } else {
            EXPECT_GT(ReadBack(f.old), 0);
        }
        EXPECT_EQ(folderBytes(f.old), clean);
        EXPECT_EQ(Names(f.dir.path()), kept);
    }
}

}  // namespace save_whole_test
