// The name database's start-up and thread protocol; also run under ThreadSanitizer (tools/run_tsan_tests.sh).
#include "core/molecule/name_database.h"

#include <sys/wait.h>

#include <csignal>
#include <future>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/prefs.h"
#include "core/molecule/builder.h"
#include "core/molecule/molecule.h"
#include "core/molecule/tests/test_molecules.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

// An installation folder and a working folder, each with its own "Databases/Model".
class NameDatabaseStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Both roots get the same tree, so a relative path resolved against the working folder
        // would also find a folder to load; the tests tell the two apart by the path itself.
        for (const auto* root : {&install_, &work_}) {
            ASSERT_EQ(mkdir((*root / "Databases").c_str(), 0700), 0);
            // mkdir creates one level at a time, so "Databases" has to exist before
            // "Databases/Model".
            ASSERT_EQ(mkdir((*root / "Databases/Model").c_str(), 0700), 0);
        }
        // Both the variable and the working folder are process-wide, and they must be in place
        // before a test calls Startup with a relative path. The last argument replaces a value the
        // environment may already hold.
        setenv("ZQ_INSTALL_PATH", install_.path().c_str(), 1);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }
    // Without this, later tests in the same process would inherit the path of this fixture's
    // temporary folder.
    void TearDown() override { unsetenv("ZQ_INSTALL_PATH"); }

    zq::test::TempDir install_{"zq_core_install"};
    zq::test::TempDir work_{"zq_core_work"};
    // Declared last, so it is destroyed before the two folders; as a member it is also constructed
    // before SetUp changes the directory.
    zq::test::CwdGuard cwd_;
};

TEST_F(NameDatabaseStart, RelativeFolderResolvesUnderTheInstallation) {
    CNameDatabase db;
    db.Startup("./Databases/Model");
    // Loading runs on another thread; the checks below wait until Shutdown has joined it, so they
    // see the finished state.
    db.Shutdown();
    EXPECT_EQ(db.GetFolder(), install_ / "Databases/Model");
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.GetMsgStack().GetSize(), 0u);
    // Filled beforehand to show that a failed lookup empties the output rather than leaving the
    // caller's old text in it.
    std::string name = "stale";
    EXPECT_FALSE(db.Lookup("CCO", name));  // no entries yet
    EXPECT_EQ(name, "");

    CMiscPrefs prefs;
    // The preference paths must resolve against the same root as Startup's relative folder.
    const auto folders = prefs.DatabaseFolders.GetResolvedPaths();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], install_ / "Databases/Small Molecules");
    EXPECT_EQ(folders[2], install_ / "Databases/Ligands");
}

TEST_F(NameDatabaseStart, LookupsWhileLoadingAnswerNotFoundAndShutdownJoins) {
    CNameDatabase db;
    // Two promises order the threads: `started` tells the test that the loader has entered its
    // callback, and `release` holds the loader there until the test has looked at the unloaded
    // state.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> started;
    // The callback replaces the plain load, so it has to call Load itself. It captures the
    // promises by reference, and they are destroyed before `db`; the Shutdown below must therefore
    // join the thread before this scope ends.
    db.Startup("./Databases/Model", [&](CNameDatabase* self) {
        started.set_value();
        go.wait();
        self->Load();
    });
    // From here until `release` is set the loader is surely blocked, so the next two checks do not
    // depend on timing.
    started.get_future().wait();
    std::string name;
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_FALSE(db.Lookup("CCO", name));
    release.set_value();
    // The GUI thread keeps asking and copying messages while the loader works.
    CMsgStack box;
    for (int i = 0; i < 200; ++i) {
        // Loading may end during any round, so the loop asserts only what holds before and after:
        // the folder has no entries, and benzene is not found either way. IsLoaded could not be
        // checked here.
        EXPECT_FALSE(db.Lookup("c1ccccc1", name));
        box.Copy(db.GetMsgStack());
    }
    db.Shutdown();
    db.Shutdown();  // a second shutdown is harmless
    EXPECT_TRUE(db.IsLoaded());
    db.MarkUnloaded();
    EXPECT_FALSE(db.IsLoaded());
}

TEST_F(NameDatabaseStart, MissingFolderGivesOneMessageAndStaysUnloaded) {
    CNameDatabase db;
    db.Startup("./Databases/Missing");
    db.Shutdown();
    EXPECT_FALSE(db.IsLoaded());
    CMsgStack box;
    box.Copy(db.GetMsgStack());
    ASSERT_EQ(box.GetSize(), 1u);
    // The message must name the resolved path, not the relative one passed to Startup, so that a
    // user can see which folder was looked for.
    EXPECT_NE(box.GetText(0).find(install_ / "Databases/Missing"), std::string::npos);
    // A new start begins with an empty stack and joins nothing left over.
    db.Startup(install_ / "Databases/Model");
    // Called again with no Shutdown between, so the first loader may still be running; the
    // database must still end loaded and with no messages.
    db.Startup(install_ / "Databases/Model");
    db.Shutdown();
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.GetMsgStack().GetSize(), 0u);
}

TEST(CoreBuilder, SelectionDefaultsAndGuardedFragmentNumbers) {
    CBuilder b;
    EXPECT_EQ(b.m_nAtomType, 1);
    EXPECT_EQ(b.m_nGroup + b.m_nRing + b.m_nFragment + b.m_bUserFragment, 0);
    EXPECT_EQ(b.m_nMode, 1);
    EXPECT_EQ(b.m_bInsert, 0);
    ASSERT_NE(b.m_pUserFragment, nullptr);
    EXPECT_EQ(b.GetSelectedFragment(), nullptr);
    b.m_Fragments.push_back(std::make_unique<CMolecule>());
    // Fragment numbers count from 1: with one fragment in the list, 1 is the sole valid number and
    // stands for m_Fragments[0]. Zero means no selection, and 2 is already past the end.
    for (int n : {-1, 0, 2, 1000}) EXPECT_EQ(b.GetFragment(n), nullptr) << n;
    b.m_nFragment = 1;
    EXPECT_EQ(b.GetSelectedFragment(), b.m_Fragments[0].get());
    b.m_nFragment = 7;  // out of range: nothing, never a stray pointer
    EXPECT_EQ(b.GetSelectedFragment(), nullptr);
    b.m_nFragment = 0;
    // With the flag set, the user fragment is returned although m_nFragment is 0, which alone
    // would give nullptr.
    b.m_bUserFragment = 1;
    EXPECT_EQ(b.GetSelectedFragment(), b.m_pUserFragment);
}

// Framed entries: what the writer puts in a database folder, the loader indexes and a preview reads back.
// Standard gas-phase enthalpies of formation (NIST Chemistry WebBook) as the database's estimates, in hartree
// (kJ/mol / 2625.50184, the panel's factor).
TEST(NameDatabaseEntries, WrittenEntriesReadBackTheirMoleculeAndEstimate) {
    zq::test::TempDir dir("zq_name_entries");
    auto built = zq::test::PaletteMolecules();
    CMolecule& ethanol = *built[0].mol;
    // -234.8 / 2625.50184 is about -0.08943 hartree. The quotient has no short decimal form, so
    // the exact comparison of raw values further down also tests that no digits are lost in the
    // file.
    ethanol.GetProperties().emplace_back("T1_ENERGY", -1, -234.8 / 2625.50184);
    CMolecule water("water", "");
    // The hydrogens lie 0.7572 to the side and 0.5865 below the oxygen, which gives bonds of about
    // 0.958 and an angle of about 104.5 degrees.
    CCenter* o = water.AddAtom(8, {0, 0, 0.1173}, "O1");
    water.AddBond(o, water.AddAtom(1, {0, 0.7572, -0.4692}, "H2"));
    water.AddBond(o, water.AddAtom(1, {0, -0.7572, -0.4692}, "H3"));
    water.GetProperties().emplace_back("T1_ENERGY", -1, -241.826 / 2625.50184);
    // An older index: a line of this entry file (replaced) and lines of another file and of a name alone (kept).
    zq::test::writeFile(dir / kNameIndexFile, "# made by hand\n" + ethanol.PutToSmiles() +
                                                  "\tstale\t\tmodel.frames\t7\nC\tmethane\t74-82-8\tother.frames\t0\n"
                                                  "O\twater\n");
    CMsgStack msgs;
    // Both records share one file, so water's frame starts behind ethanol's and can be found only
    // if the index holds its right offset.
    ASSERT_TRUE(WriteFramedEntries(dir.path(), "model.frames",
                                   {{&ethanol, "ethanol", "64-17-5"}, {&water, "water", "7732-18-5"}}, msgs));
    EXPECT_EQ(msgs.GetSize(), 0u);

    CNameDatabase db;
    db.Startup(dir.path());
    db.Shutdown();
    ASSERT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.GetMsgStack().GetSize(), 0u);
    EXPECT_EQ(db.Lookup("C").size(), 1u);
    // No other.frames was created in this folder: the path comes from the index line alone,
    // without the file having to exist.
    EXPECT_EQ(db.GetEntryPath(db.Lookup("C")[0]), dir / "other.frames");
    const CNameCluster waters = db.Lookup(water.PutToSmiles());
    ASSERT_EQ(waters.size(), 2u);  // the name alone first, as the index has it: it has no entry file
    EXPECT_EQ(CNameDatabase::GetEntryFileName(waters[0]), "");
    EXPECT_EQ(db.GetEntryPath(waters[0]), "");

    for (const CMolecule* written : {static_cast<const CMolecule*>(&ethanol), static_cast<const CMolecule*>(&water)}) {
        const CNameCluster cluster = db.Lookup(written->PutToSmiles());
        // The written entry is the last of its cluster. For water the name alone stands before it;
        // ethanol has one entry, since its stale line was replaced.
        const CNameEntry& entry = cluster.back();
        SCOPED_TRACE(entry.name);
        ASSERT_EQ(CNameDatabase::GetEntryFileName(entry), "model.frames");
        EXPECT_EQ(entry.cas, written == &water ? "7732-18-5" : "64-17-5");
        CStream stream;
        ASSERT_TRUE(stream.fopen(db.GetEntryPath(entry), "r", msgs));
        // GetFromFramed reads from the stream's current position, so the offset has to be set
        // before each read, also before the second one below.
        stream.Seek(CNameDatabase::GetEntryOffset(entry));
        CMolecule preview("", "");
        ASSERT_TRUE(preview.GetFromFramed(stream, false, msgs));
        EXPECT_EQ(msgs.GetSize(), 0u);
        EXPECT_EQ(preview.PutToModelText(), written->PutToModelText());  // atoms, bonds, coordinates bit for bit
        ASSERT_EQ(preview.GetProperties().size(), 1u);
        EXPECT_EQ(preview.GetProperties()[0].GetName(), "T1_ENERGY");
        EXPECT_EQ(preview.GetProperties()[0].GetRawValue(), written->GetProperties()[0].GetRawValue());
        preview.SetName("kept");
        stream.Seek(CNameDatabase::GetEntryOffset(entry));
        // With the flag true the read keeps the molecule's present name; with false, as above, it
        // takes the one in the frame.
        ASSERT_TRUE(preview.GetFromFramed(stream, true, msgs));
        EXPECT_EQ(preview.GetName(), "kept");
    }
    std::string name;
    EXPECT_TRUE(db.Lookup(ethanol.PutToSmiles(), name));
    EXPECT_EQ(name, "ethanol");  // the stale line of the rewritten file is gone
    // The panels' lookup: the first entry's name and number; nothing for an empty SMILES.
    std::string cas;
    EXPECT_TRUE(db.NameCASLookup(ethanol.PutToSmiles(), name, cas));
    EXPECT_EQ(name + "/" + cas, "ethanol/64-17-5");
    EXPECT_TRUE(db.NameCASLookup(water.PutToSmiles(), name, cas));
    // The number is empty although the second water entry has one: name and number come from the
    // same first entry and are not pieced together from several.
    EXPECT_EQ(name + "/" + cas, "water/");
    // Both outputs still hold the previous answer here, so the next check shows that a failed
    // lookup clears them.
    EXPECT_FALSE(db.NameCASLookup("", name, cas));
    EXPECT_EQ(name + cas, "");
}

TEST(NameDatabaseEntries, IndexLinesAreCheckedFieldByField) {
    struct Case {
        const char* line;
        bool ok;
    };
    // A line has two fields or five; three are refused. The number may be empty, but SMILES and
    // name may not. The file must be a plain name within the folder, and the offset plain digits.
    // The last offset, with 19 digits, would still fit a signed 64-bit integer, so the parser's
    // limit is lower than that.
    const Case cases[] = {
        {"CCO\tethanol", true},
        {"CCO\tethanol\t64-17-5\tmodel.frames\t123", true},
        {"CCO\tethanol\t\tmodel.frames\t0", true},
        {"CCO\tethanol\t64-17-5", false},
        {"\tethanol", false},
        {"CCO\t", false},
        {"CCO\tethanol\t\t../names.smi\t0", false},
        {"CCO\tethanol\t\tsub/model.frames\t0", false},
        {"CCO\tethanol\t\t..\t0", false},
        {"CCO\tethanol\t\tmodel.frames\t-1", false},
        {"CCO\tethanol\t\tmodel.frames\t12x", false},
        {"CCO\tethanol\t\tmodel.frames\t", false},
        {"CCO\tethanol\t\tmodel.frames\t1234567890123456789", false},
    };
    for (const Case& c : cases) {
        std::string smiles;
        CNameEntry entry;
        EXPECT_EQ(ParseNameIndexLine(c.line, smiles, entry), c.ok) << c.line;
    }
}

// A frame that is not one, or whose molecule is damaged, is refused with one message; the molecule stays.
TEST(NameDatabaseEntries, DamagedFramesAreRefused) {
    auto built = zq::test::PaletteMolecules();
    CStream good;
    // Opened without a path, the stream collects the frame in memory, and GetString gives its
    // bytes for the cases to cut and alter.
    good.fopen();
    built[0].mol->PutToFramed(good);
    const std::string frame = good.GetString();
    std::string damaged = frame;
    // The replacement has the same length, so the byte count in the frame's header stays right and
    // the fault is found in the molecule's text, not in the frame around it.
    damaged.replace(damaged.find("atoms 4"), 7, "atoms 9");
    struct Case {
        std::string bytes;
        size_t offset;
        const char* fragment;
    };
    // The messages separate three stages: no frame at the offset, a header whose length is
    // unusable or exceeds the bytes present, and a complete frame whose content does not parse.
    // "ZQFRAME 5\nhello" reaches the last stage because its five bytes are all there.
    const Case cases[] = {
        {"", 0, "ends there"},
        {frame, 5, "no frame begins"},
        {frame, frame.size(), "ends there"},
        {frame.substr(0, frame.size() - 1), 0, "is not that of"},
        {"ZQFRAME 0\n", 0, "is not that of"},
        {"ZQFRAME -3\nabc", 0, "is not that of"},
        {"ZQFRAME 99999999999999999999999\n", 0, "is not that of"},
        {"ZQFRAME " + std::string(100, '1') + "\n", 0, "is not that of"},
        {"ZQFRAME 5\nhello", 0, "damaged"},
        {damaged, 0, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        CStream stream;
        stream.fopen(c.bytes.data(), "r", c.bytes.size());
        stream.Seek(c.offset);
        // One atom and a known name make a partly applied read visible: a refused frame must leave
        // both as they were.
        CMolecule m("before", "");
        m.AddAtom(6, {0, 0, 0});
        CMsgStack msgs;
        EXPECT_FALSE(m.GetFromFramed(stream, false, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find(c.fragment), std::string::npos) << msgs.GetText(0);
        EXPECT_EQ(m.NumberOfAtoms(), 1u);
        EXPECT_EQ(m.GetName(), "before");
    }
}

TEST(NameDatabaseEntries, WriterRefusesBadNamesAndMissingFolders) {
    zq::test::TempDir dir("zq_name_entries");
    auto built = zq::test::PaletteMolecules();
    const std::vector<CNameRecord> records = {{built[0].mol.get(), "ethanol", ""}};
    // The first name leads out of the folder, the second would put frames in place of the index
    // itself, and the third names no file.
    for (const std::string& file : {std::string("../x.frames"), std::string(kNameIndexFile), std::string("")}) {
        CMsgStack msgs;
        EXPECT_FALSE(WriteFramedEntries(dir.path(), file, records, msgs)) << file;
        EXPECT_EQ(msgs.GetSize(), 1u);
    }
    CMsgStack msgs;
    // A tab separates the index fields, so a name containing one would shift the file and offset
    // behind it.
    EXPECT_FALSE(WriteFramedEntries(dir.path(), "model.frames", {{built[0].mol.get(), "two\tfields", ""}}, msgs));
    EXPECT_FALSE(WriteFramedEntries(dir / "missing", "model.frames", records, msgs));
    EXPECT_EQ(msgs.GetSize(), 2u);
    // The refusals must come before anything is written: neither an index nor an entry file may
    // appear.
    EXPECT_FALSE(zq::test::pathExists(dir / kNameIndexFile));
    EXPECT_FALSE(zq::test::pathExists(dir / "model.frames"));
}

// A writer killed at any step of replacing an entry file: the index finds every entry it found before or
// every new one (never neither), each at frames that read back its molecule, and another file's entries
// stay; the next write removes what the killed one left, so that only the index and entry files remain.
TEST(NameDatabaseEntries, AWriterKilledAtAnyStepLeavesTheOldEntriesOrTheNew) {
    auto built = zq::test::PaletteMolecules();
    const CMolecule &ethanol = *built[0].mol, &ammonium = *built[1].mol, &benzene = *built[2].mol;
    // The same molecule has different names in the old and new writes, so a name found in the
    // index tells which write it came from. A name not listed here makes `at` throw.
    const std::map<std::string, const CMolecule*> byName = {{"old ethanol", &ethanol}, {"old ammonium", &ammonium},
                                                            {"benzene", &benzene},     {"new benzene", &benzene},
                                                            {"new ethanol", &ethanol}, {"third", &ammonium}};
    const std::set<std::string> oldSet = {"old ethanol", "old ammonium"}, newSet = {"new benzene", "new ethanol"};
    // The names the index finds, each checked against the molecule its frames hold.
    const auto indexed = [&](const std::string& folder) {
        std::set<std::string> found;
        std::string line, smiles;
        CMsgStack msgs;
        CStream index;
        // A missing index gives an empty set, which the caller's check for "benzene" then reports
        // as a loss.
        if (!index.fopen(folder + "/" + kNameIndexFile, "r", msgs)) return found;
        while (index.ReadString(line)) {
            CNameEntry entry;
            if (!ParseNameIndexLine(line, smiles, entry)) continue;
            SCOPED_TRACE(entry.name);
            CStream frames;
            EXPECT_TRUE(frames.fopen(folder + "/" + entry.file, "r", msgs));
            frames.Seek(entry.offset);
            CMolecule read("", "");
            EXPECT_TRUE(read.GetFromFramed(frames, false, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
            EXPECT_EQ(read.PutToModelText(), byName.at(entry.name)->PutToModelText());
            found.insert(entry.name);
        }
        return found;
    };

    int killed = 0, sawOld = 0, sawNew = 0;
    // Each round starts from a fresh folder and kills the writer one step later. The loop ends
    // with the first writer that finishes; 60 is merely a bound.
    for (int n = 1; n < 60; ++n) {
        SCOPED_TRACE(n);
        zq::test::TempDir dir("zq_name_killed");
        CMsgStack msgs;
        ASSERT_TRUE(WriteFramedEntries(dir.path(), "other.frames", {{&benzene, "benzene", ""}}, msgs));
        ASSERT_TRUE(WriteFramedEntries(dir.path(), "model.frames",
                                       {{&ethanol, "old ethanol", ""}, {&ammonium, "old ammonium", ""}}, msgs));
        // The kill is armed in the child's own memory, so the parent's later writes run to their
        // end. The child leaves through _exit, which skips the destructors and exit handlers it
        // shares with the parent; otherwise it could remove the folder under test.
        const pid_t child = ::fork();
        if (child == 0) {
            CMsgStack m;
            SetNameDatabaseKillForTest(n);
            ::_exit(WriteFramedEntries(dir.path(), "model.frames",
                                       {{&benzene, "new benzene", ""}, {&ethanol, "new ethanol", ""}}, m)
                        ? 0
                        : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool completed = WIFEXITED(status);
        // A finished writer must report success and a stopped one must have died of SIGKILL, so a
        // crash or a refused write is not counted as a planned kill.
        ASSERT_TRUE(completed ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL);
        killed += !completed;

        std::set<std::string> found = indexed(dir.path());
        ASSERT_EQ(found.count("benzene"), 1u) << "another file's entry lost";
        found.erase("benzene");
        EXPECT_TRUE(found == oldSet || found == newSet) << "a mix, or neither";
        sawOld += found == oldSet;
        sawNew += found == newSet;

        // Writing a different file must both keep what the index found and clear away leftovers
        // from the interrupted write of model.frames.
        ASSERT_TRUE(WriteFramedEntries(dir.path(), "third.frames", {{&ammonium, "third", ""}}, msgs))
            << (msgs.GetSize() ? msgs.GetText(0) : "");
        std::set<std::string> after = indexed(dir.path());
        found.insert({"benzene", "third"});
        EXPECT_EQ(after, found);
        std::vector<std::string> names;
        ASSERT_TRUE(CUtf8::ReadDirectory(dir.path(), names));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{kNameIndexFile, "model.frames", "other.frames", "third.frames"}))
            << "a killed writer's temporary stays";
        // Placed after the checks, so the completed write is examined like the killed ones.
        if (completed) break;
    }
    // These guard against a loop that tests nothing. The completed run accounts for one sighting
    // of the new entries, so more than one means that some writer was killed after the change had
    // taken effect.
    EXPECT_GE(killed, 5);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 1);
}

}  // namespace
