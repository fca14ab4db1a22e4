// The name database's start-up and thread protocol; also run under ThreadSanitizer (tools/run_tsan_tests.sh).
#include "core/name_database.h"

#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/builder.h"
#include "core/prefs.h"
#include "testsupport/test_support.h"

namespace {

// An installation folder and a working folder, each with its own "Databases/Model".
class NameDatabaseStart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto* root : {&install_, &work_}) {
            ASSERT_EQ(mkdir((*root / "Databases").c_str(), 0700), 0);
            ASSERT_EQ(mkdir((*root / "Databases/Model").c_str(), 0700), 0);
        }
        setenv("ZQ_INSTALL_PATH", install_.path().c_str(), 1);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }
    void TearDown() override { unsetenv("ZQ_INSTALL_PATH"); }

    zq::test::TempDir install_{"zq_core_install"};
    zq::test::TempDir work_{"zq_core_work"};
    zq::test::CwdGuard cwd_;
};

TEST_F(NameDatabaseStart, RelativeFolderResolvesUnderTheInstallation) {
    CNameDatabase db;
    db.Startup("./Databases/Model");
    db.Shutdown();
    EXPECT_EQ(db.GetFolder(), install_ / "Databases/Model");
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.GetMsgStack().GetSize(), 0u);
    std::string name = "stale";
    EXPECT_FALSE(db.Lookup("CCO", name));  // no entries yet
    EXPECT_EQ(name, "");

    CMiscPrefs prefs;
    const auto folders = prefs.DatabaseFolders.GetResolvedPaths();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], install_ / "Databases/Small Molecules");
    EXPECT_EQ(folders[2], install_ / "Databases/Ligands");
}

TEST_F(NameDatabaseStart, LookupsWhileLoadingAnswerNotFoundAndShutdownJoins) {
    CNameDatabase db;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> started;
    db.Startup("./Databases/Model", [&](CNameDatabase* self) {
        started.set_value();
        go.wait();
        self->Load();
    });
    started.get_future().wait();
    std::string name;
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_FALSE(db.Lookup("CCO", name));
    release.set_value();
    // The GUI thread keeps asking and copying messages while the loader works.
    CMsgStack box;
    for (int i = 0; i < 200; ++i) {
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
    EXPECT_NE(box.GetText(0).find(install_ / "Databases/Missing"), std::string::npos);
    // A new start begins with an empty stack and joins nothing left over.
    db.Startup(install_ / "Databases/Model");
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
    for (int n : {-1, 0, 2, 1000}) EXPECT_EQ(b.GetFragment(n), nullptr) << n;
    b.m_nFragment = 1;
    EXPECT_EQ(b.GetSelectedFragment(), b.m_Fragments[0].get());
    b.m_nFragment = 7;  // out of range: nothing, never a stray pointer
    EXPECT_EQ(b.GetSelectedFragment(), nullptr);
    b.m_nFragment = 0;
    b.m_bUserFragment = 1;
    EXPECT_EQ(b.GetSelectedFragment(), b.m_pUserFragment);
}

}  // namespace
