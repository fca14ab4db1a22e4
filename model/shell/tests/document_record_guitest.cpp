// The document as the main window uses it: the names it proposes, the page it links, the refresh of the
// window it is shown in, focus edits, centroids and bounds, thumbnails and the user folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "core/storage/binary_list.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/host/help_panel.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

std::vector<std::string> g_refreshCalls;
void recordRefresh(const char* call) { g_refreshCalls.push_back(call); }

// A straight chain of n carbons: a molecule as large as wanted with a SMILES of its own.
void AddChain(CMolecule& m, int n) {
    CCenter* last = nullptr;
    for (int i = 0; i < n; ++i) {
        CCenter* c = m.AddAtom(6, {1.5 * i, 0, 0});
        if (last) m.AddBond(last, c);
        last = c;
    }
}

// Methane as the palette builds it: one carbon, hydrogens as open valences.
void AddMethane(CMolecule& m) {
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    for (const Vec3& h : {Vec3{0.63, 0.63, 0.63}, Vec3{-0.63, -0.63, 0.63}, Vec3{-0.63, 0.63, -0.63}, Vec3{0.63, -0.63, -0.63}})
        m.AddOpenValence(c, h);
}

// Answers the next plain QMessageBox (the user-folder warning is one) with OK, keeping its title and text.
class WarningAnswerer : public QObject {
public:
    WarningAnswerer() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            timer_.stop();
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        timer_.start(20);
    }
    QString title, text;

private:
    QTimer timer_;
};

class DocumentRecord : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
        ws_ = window_->GetWorkspace();
        ws_->setFixedSize(400, 300);
        user_ = GetUserFolder();
        ASSERT_FALSE(user_.isEmpty());
    }
    void TearDown() override {
        CQuorDoc::SetViewRefreshObserver(nullptr);
        GetSession()->CloseAll();
        for (const QString& name : QDir(user_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(user_ + "/" + name).removeRecursively();
        nameDatabase.Unload();
        ShellTest::TearDown();
    }
    // A new document (the active one) whose molecule `fill` builds; its changes are left unsaved.
    template <class Fill>
    CQuorDoc* newDocument(Fill fill) {
        CQuorDoc* doc = GetSession()->NewDocument();
        fill(*doc->GetFocus());
        return doc;
    }
    // Loads a name database of the given SMILES and names, written to a folder of the test.
    void loadNames(const std::vector<std::pair<std::string, std::string>>& names) {
        const std::string folder = QStringToStdString(TestHome()) + "/names";
        QDir().mkpath(StdStringToQString(folder));
        std::ofstream out(folder + "/" + kNameIndexFile);
        for (const auto& n : names) out << n.first << '\t' << n.second << '\n';
        out.close();
        nameDatabase.Startup(folder);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
    }
    static std::string smilesOf(void (*fill)(CMolecule&)) {
        CMolecule m;
        fill(m);
        return m.PutToSmiles();
    }

    CGLWorkspace* ws_ = nullptr;
    QString user_;
};

TEST_F(DocumentRecord, HtmlLinkOfTheInstallationFolder) {
    CQuorDoc* doc = GetSession()->NewDocument();
    const QString install = InstallFolder();
    doc->SetHtmlLink(install + "/Tutorials/page.html");
    EXPECT_EQ(doc->GetHtmlLink(), "./Tutorials/page.html");
    ASSERT_NE(doc->GetHtmlSidebar(), nullptr);
    CQuorDoc* sibling = GetSession()->NewDocument();
    sibling->SetHtmlLink(install + "-docs/a.htm");
    EXPECT_EQ(sibling->GetHtmlLink(), QStringToStdString(install + "-docs/a.htm"));
    CHtmlSidebar* before = sibling->GetHtmlSidebar();
    sibling->SetHtmlLink(QString());  // an empty page changes nothing
    EXPECT_EQ(sibling->GetHtmlSidebar(), before);
}

// The plain accessors: the link is stored alone; a sidebar handed over replaces the document's earlier one,
// which is released (and deleted at no use left), and a shared one lives on with its other document.
TEST_F(DocumentRecord, HtmlLinkAndSidebarAccessors) {
    CQuorDoc* doc = GetSession()->NewDocument();
    doc->StoreHtmlLink("./Tutorials/page.html");
    EXPECT_EQ(doc->GetHtmlLink(), "./Tutorials/page.html");
    EXPECT_EQ(doc->GetHtmlSidebar(), nullptr);

    QPointer<CHtmlSidebar> first = new CHtmlSidebar("./a.htm");
    doc->SetHtmlSidebar(first);
    EXPECT_EQ(doc->GetHtmlSidebar(), first.data());
    doc->UpdateAllViews(false);  // the active document's sidebar goes into the side stack
    EXPECT_NE(first->parentWidget(), nullptr);
    doc->SetHtmlSidebar(first);  // the one it has: no use dropped
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->GetUseCount(), 1);
    QPointer<CHtmlSidebar> second = new CHtmlSidebar("./b.htm");
    doc->SetHtmlSidebar(second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(doc->GetHtmlSidebar(), second.data());
    EXPECT_EQ(doc->GetHtmlLink(), "./Tutorials/page.html");

    CQuorDoc* other = GetSession()->NewDocument();
    other->ShareHtmlSidebar(doc);
    ASSERT_EQ(second->GetUseCount(), 2);
    doc->SetHtmlSidebar(nullptr);
    EXPECT_EQ(doc->GetHtmlSidebar(), nullptr);
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->GetUseCount(), 1);
    EXPECT_TRUE(GetSession()->CloseAll());
    EXPECT_TRUE(second.isNull());
}

TEST_F(DocumentRecord, SaveAndImageNamesComeFromTheNameDatabase) {
    loadNames({{smilesOf(zq::test::AddEthanol), "ethanol"},
               {smilesOf(AddMethane), "a/b"},
               {smilesOf([](CMolecule& m) { AddChain(m, 199); }), "chain199"},
               {smilesOf([](CMolecule& m) { AddChain(m, 200); }), "chain200"}});
    CQuorDoc* doc = newDocument(zq::test::AddEthanol);
    EXPECT_EQ(doc->SuggestSaveName(), "ethanol");
    EXPECT_EQ(doc->SuggestImageName(".png"), "ethanol.png");
    ASSERT_TRUE(QDir().mkpath(user_ + "/ethanol.quormol"));
    EXPECT_EQ(doc->SuggestSaveName(), "ethanol_1");  // unique in the user folder
    EXPECT_EQ(doc->SuggestImageName(".png"), "ethanol.png");

    // A saved one-molecule document still called Untitled_3 is named after its molecule. A document of two
    // molecules is named by neither (before, by its focus molecule: "methane" for methane beside another);
    // under any other name it keeps its own.
    doc->SetName("Untitled_3");
    doc->SetPath(QStringToStdString(user_ + "/Untitled_3.quormol"));
    EXPECT_EQ(doc->SuggestSaveName(), "ethanol_1");
    ASSERT_TRUE(doc->AddNewMolecule());
    doc->SetFocusIndex(0, false);
    EXPECT_EQ(doc->SuggestSaveName(), "Untitled_3");
    EXPECT_EQ(doc->SuggestImageName(".png"), "Untitled_3.png");
    doc->SetName("mine");
    EXPECT_EQ(doc->SuggestSaveName(), "mine");
    EXPECT_EQ(doc->SuggestImageName(".jpg"), "mine.jpg");

    // A name with "/" stays in the folder; molecules of 200 atoms or more are never looked up.
    const struct {
        void (*fill)(CMolecule&);
        std::string save, image;
    } kCases[] = {
        {AddMethane, "a_b", "a_b.png"},
        {[](CMolecule& m) { AddChain(m, 199); }, "chain199", "chain199.png"},
        {[](CMolecule& m) { AddChain(m, 200); }, "", ".png"},  // the document's own name
    };
    for (const auto& c : kCases) {
        CQuorDoc* d = newDocument(c.fill);
        EXPECT_EQ(d->SuggestSaveName(), c.save.empty() ? d->GetName() : c.save);
        EXPECT_EQ(d->SuggestImageName(".png"), (c.save.empty() ? d->GetName() : "") + c.image);
    }
}

// The active document refreshes the eight parts of the window in order; a background one refreshes none
// of them, and both update their focus molecule's chirality marks.
TEST_F(DocumentRecord, UpdateAllViewsRefreshesOnlyTheDocumentOnScreen) {
    const auto chiral = [](CMolecule& m) {  // CHFClBr
        CCenter* c = m.AddAtom(6, {0, 0, 0});
        m.AddBond(c, m.AddAtom(9, {1.35, 0, 0}));
        m.AddBond(c, m.AddAtom(17, {-0.59, 1.66, 0}));
        m.AddBond(c, m.AddAtom(35, {-0.65, -0.93, 1.6}));
        m.AddOpenValence(c, {-0.36, -0.5, -0.87});
    };
    CQuorDoc* background = newDocument(chiral);
    CQuorDoc* active = newDocument(chiral);
    ASSERT_EQ(GetSession()->GetActiveDocument(), active);
    CQuorDoc::SetViewRefreshObserver(recordRefresh);
    const std::vector<std::string> kOrder = {"UpdateMenus",          "UpdateGL",
                                             "UpdateAnimateBar",     "UpdateSessionTabs",
                                             "UpdatePropertyPanel",  "UpdateHeatOfFormationPanel",
                                             "UpdateColorPanel",     "ShowSidePanel"};
    for (CQuorDoc* doc : {active, background}) {
        g_refreshCalls.clear();
        EXPECT_EQ(doc->GetFocus()->GetAtom(0)->GetChirality(), 0);
        doc->UpdateAllViews(false);
        EXPECT_EQ(g_refreshCalls, doc == active ? kOrder : std::vector<std::string>{});
        const char rs = doc->GetFocus()->GetAtom(0)->GetChirality();
        EXPECT_TRUE(rs == 'R' || rs == 'S') << int(rs);
    }
    // Clear and Undo refresh whatever they did: Undo with nothing to undo, Clear without a focus molecule.
    g_refreshCalls.clear();
    EXPECT_FALSE(active->Undo());
    EXPECT_EQ(g_refreshCalls, kOrder);
    active->ClearList();
    g_refreshCalls.clear();
    active->Clear();
    EXPECT_EQ(g_refreshCalls, kOrder);
}

TEST_F(DocumentRecord, RenamingTheFocusMolecule) {
    CQuorDoc* doc = GetSession()->NewDocument();
    doc->GetFocus()->SetName("Water");
    ASSERT_TRUE(doc->AddNewMolecule());
    doc->GetFocus()->SetName("Other");
    {
        QString shown;
        BoxAnswerer ok([&](CMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        EXPECT_FALSE(doc->SetFocusMoleculeName("WATER"));
        EXPECT_EQ(ok.shown, 1);
        EXPECT_EQ(shown, "A molecule \"WATER\" already exists in this document.");
    }
    EXPECT_EQ(doc->GetFocus()->GetName(), "Other");
    EXPECT_TRUE(doc->SetFocusMoleculeName("OTHER"));  // only the other molecules are compared
    EXPECT_EQ(doc->GetFocus()->GetName(), "OTHER");
    EXPECT_EQ(window_->windowTitle().toStdString(), miscPrefs.GetProductName() + " - " + doc->GetName() + ":OTHER");
    EXPECT_FALSE(doc->SetFocusMoleculeName(""));
}

// A typed value the core refuses marks nothing obsolete and shows the core's message.
TEST_F(DocumentRecord, RefusedValueChangesNothing) {
    CQuorDoc* doc = newDocument(zq::test::AddEthanol);
    doc->GetFocus()->ClearModified();
    CStatus status;
    status.kind = CStatus::kMeasurement;
    status.measure = CStatus::kDistance;
    status.atoms[0] = 0, status.atoms[1] = 1;
    QString shown;
    BoxAnswerer ok([&](CMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    const int refreshes = doc->GetOutputUpdates();
    doc->SetValue(status, "abc");
    EXPECT_EQ(ok.shown, 1);
    EXPECT_NE(shown.indexOf("is not a valid distance"), -1) << shown.toStdString();
    EXPECT_EQ(doc->GetFocus()->GetModified(), 0u);
    EXPECT_EQ(doc->GetOutputUpdates(), refreshes + 1);
}

TEST_F(DocumentRecord, CentroidsAndBounds) {
    CQuorDoc* doc = GetSession()->NewDocument();
    doc->ClearList();
    double c[3] = {1, 1, 1}, x[2], y[2], z[2];
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(doc->GetShownCentroid(c), 0);
    EXPECT_EQ(std::vector<double>(c, c + 3), std::vector<double>(3, 0.0));
    doc->GetBounds(x, y, z);
    for (const double* p : {x, y, z}) EXPECT_TRUE(p[0] == big && p[1] == -big);

    // The focus molecule without show bit 0x4000 counts, one with it counts, one without does not.
    const Vec3 at[3] = {{0, 0, 0}, {4, 0, 0}, {100, 0, 0}};
    for (const Vec3& p : at) {
        ASSERT_TRUE(doc->AddNewMolecule());
        doc->GetFocus()->AddAtom(6, p);
        doc->GetFocus()->Center();  // the drawn centroid sits at the origin: give it back its place
        doc->GetFocus()->DeltaTranslate(p[0], p[1], p[2]);
    }
    doc->GetMolecule(1)->SetShow(0x4000);
    doc->SetFocusIndex(0, false);
    EXPECT_EQ(doc->GetShownCentroid(c), 2);
    EXPECT_NEAR(c[0], 2.0, 1e-9);
    EXPECT_EQ(doc->GetCentroid(c), 3);
    doc->GetBounds(x, y, z);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 100.0);
    // A molecule at NaN widens nothing.
    ASSERT_TRUE(doc->AddNewMolecule());
    doc->GetFocus()->AddAtom(6, {std::nan(""), std::nan(""), std::nan("")});
    doc->GetBounds(x, y, z);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 100.0);
}

// A thumbnail is the workspace's picture, kept once per molecule, and it is saved with the molecule.
TEST_F(DocumentRecord, ThumbnailIsTheWorkspacePictureAndIsSaved) {
    CQuorDoc* doc = newDocument(zq::test::AddEthanol);
    doc->SetFocusState(kStateView, 0);
    GetSession()->FitDocument(doc);
    doc->MakeThumbnail(doc->GetFocus());
    doc->MakeThumbnail(doc->GetFocus());
    const CBinaryList& list = doc->GetFocus()->GetBinaryList();
    ASSERT_EQ(list.NumberOfItems(), 1u);
    const CBinaryList::Item* item = list.Get("image/png", "Thumbnail.png");
    ASSERT_NE(item, nullptr);
    const QImage thumb = QImage::fromData(item->data.data(), static_cast<int>(item->data.size()), "PNG");
    const QImage frame = ws_->grabFramebuffer();
    EXPECT_EQ(thumb.size(), frame.size());
    EXPECT_EQ(thumb.convertToFormat(QImage::Format_RGB32), frame.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(matchesReferenceImage(thumb.convertToFormat(QImage::Format_RGB32),
                                      std::string(ZQ_TEST_DATA) + "/images/thumbnail_ethanol.png", ImageTolerance{2, 0.0005}));

    const QString path = user_ + "/thumb.quormol";
    ASSERT_EQ(doc->Save(path), CQuorDoc::kSaved);
    doc->ReleaseStorage();  // a saved document holds its folder, which others then read as locked
    CFileHandle handle;
    CMsgStack msgs;
    ASSERT_EQ(handle.Open(QStringToStdString(path), "r", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
    CMolecule reread;
    ASSERT_EQ(reread.GetFromStorage(handle, msgs), 1);
    const CBinaryList::Item* kept = reread.GetBinaryList().Get("image/png", "Thumbnail.png");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->data, item->data);
}

// Every molecule gets its thumbnail, and the focus comes back.
TEST_F(DocumentRecord, ThumbnailsOfEveryMolecule) {
    CQuorDoc* doc = newDocument(zq::test::AddEthanol);
    ASSERT_TRUE(doc->AddNewMolecule());
    AddMethane(*doc->GetFocus());
    doc->SetFocusIndex(0, true);
    doc->MakeThumbnails();
    EXPECT_TRUE(doc->IsFocusIndex(0));
    const auto* a = doc->GetMolecule(0)->GetBinaryList().Get("image/png", "Thumbnail.png");
    const auto* b = doc->GetMolecule(1)->GetBinaryList().Get("image/png", "Thumbnail.png");
    EXPECT_TRUE(a && b);
}

// Reloading: a molecule read from the path reloads in place; a path no molecule has is appended as the
// focus molecule even when it cannot be read, with a message.
TEST_F(DocumentRecord, RefreshMolecules) {
    CQuorDoc* doc = newDocument(zq::test::AddEthanol);
    const std::string saved = QStringToStdString(user_ + "/kept.quormol");
    ASSERT_EQ(doc->Save(StdStringToQString(saved)), CQuorDoc::kSaved);
    ASSERT_EQ(doc->GetFocus()->GetStorageName(), saved);
    doc->ReleaseStorage();
    doc->GetFocus()->AddAtom(8, {5, 5, 5});
    CMolecule* first = doc->GetFocus();
    const std::string missing = QStringToStdString(user_ + "/gone/none.quormol");
    std::vector<std::string> paths = {saved, missing};
    QString shown;
    BoxAnswerer ok([&](CMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    EXPECT_EQ(doc->RefreshMolecules(nullptr, paths), 1);
    EXPECT_EQ(first->NumberOfAtoms(), 3u);
    ASSERT_EQ(doc->NumberOfMolecules(), 2u);
    EXPECT_TRUE(doc->IsFocusIndex(1));
    EXPECT_EQ(doc->GetFocus()->GetStorageName(), missing);
    EXPECT_EQ(ok.shown, 1);
    EXPECT_NE(shown.indexOf(StdStringToQString("Molecule refresh failed: " + missing)), -1) << shown.toStdString();
}

// Above 100 atoms the tautomer question is not asked.
TEST_F(DocumentRecord, TautomersAreAskedUpTo100Atoms) {
    for (const size_t atoms : {100u, 101u}) {
        CQuorDoc* doc = newDocument([](CMolecule& m) {  // formamide, then unbonded carbons
            CCenter* n = m.AddAtom(7, {0, 0, 0});
            CCenter* c = m.AddAtom(6, {1.35, 0, 0});
            m.AddBond(n, c);
            m.AddBond(c, m.AddAtom(8, {2, 1.1, 0}), kBondDouble);
            m.AddBond(n, m.AddAtom(1, {-0.5, 0.87, 0}));
            m.AddBond(n, m.AddAtom(1, {-0.5, -0.87, 0}));
        });
        for (size_t i = doc->GetFocus()->NumberOfAtoms(); i < atoms; ++i) doc->GetFocus()->AddAtom(6, {0, 0, 5.0 + 2 * i});
        EXPECT_TRUE(doc->GetFocus()->IsTautomers());
        EXPECT_EQ(doc->IsFocusTautomers(), atoms <= 100) << atoms;
    }
}

// Entering the folds state gives a molecule without folds the preference's default; other states, or a
// molecule whose folds are set, keep them.
TEST_F(DocumentRecord, FoldsStateRestoresDefaultFolds) {
    const unsigned saved = miscPrefs.DefaultFoldsValue;
    miscPrefs.DefaultFoldsValue = 3;
    CQuorDoc* doc = newDocument([](CMolecule& m) { AddChain(m, 4); });
    ASSERT_EQ(doc->GetFocus()->GetFoldStatus(), 1);
    doc->SetAnimating(true);
    doc->SetFocusState(kStateView);
    EXPECT_FALSE(doc->IsAnimating());
    EXPECT_EQ(doc->GetFocus()->GetFoldStatus(), 1);
    doc->SetFocusState(kStateFolds);
    EXPECT_EQ(doc->GetFocusState(), uint64_t{kStateFolds});
    EXPECT_EQ(doc->GetFocus()->GetFoldStatus(), 2);
    miscPrefs.DefaultFoldsValue = saved;
}

TEST_F(DocumentRecord, NewDocumentsTakeTheCheckedPreference) {
    const unsigned saved = miscPrefs.NewDocumentChecked;
    for (unsigned value : {0u, 1u, 2u}) {
        miscPrefs.NewDocumentChecked = value;
        EXPECT_EQ(GetSession()->NewDocument()->IsChecked(), value == 1) << value;
    }
    miscPrefs.NewDocumentChecked = saved;
}

// The user folder is made under the desktop's documents folder; when it cannot be, a warning gives the
// system's error number and the result is empty.
TEST_F(DocumentRecord, UserFolder) {
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    const QString root = TestHome() + "/userfolder";
    ASSERT_TRUE(QDir().mkpath(root + "/good"));
    qputenv("HOME", QFile::encodeName(root + "/good"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/good/config"));
    EXPECT_EQ(GetUserFolder(), root + "/good/Documents/QuorvelModel");
    EXPECT_TRUE(QFileInfo(root + "/good/Documents/QuorvelModel").isDir());
    EXPECT_EQ(GetUserFolder(), root + "/good/Documents/QuorvelModel");  // an existing folder is fine

    ASSERT_TRUE(QDir().mkpath(root + "/bad"));
    QFile file(root + "/bad/Documents");  // a file where the folder should be
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("HOME", QFile::encodeName(root + "/bad"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/bad/config"));
    QString result = "unset";
    {
        WarningAnswerer warning;
        result = GetUserFolder();
        EXPECT_EQ(warning.title, "Create User Folder");
        EXPECT_EQ(warning.text, "Unable the create directory " + root + "/bad/Documents/QuorvelModel\n20");
    }
    EXPECT_TRUE(result.isEmpty());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    QDir(root).removeRecursively();
}

}  // namespace
}  // namespace zq::guitest
