// The document tab bar: names of new documents, tab texts, closing with and without the save question, the
// start page after the last document, full names of saved documents and the slanted tab outline.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStyleOption>
#include <QStackedWidget>

#include "core/base/prefs.h"
#include "model/document/quor_doc.h"
#include "model/shell/quor_session.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

// Each test runs against a window built afresh, and works through session_, which is tab bar and
// document list in one. count() runs one ahead of size(), because the ">" tab holds no document:
// with two documents, indices 0 and 1 are documents and 2 is ">".
class Session : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        session_ = GetSession();
        // A fatal failure in SetUp() makes googletest skip the test body, so the tests use
        // session_ without checking it.
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override {
        // The preference is global and outlives the test, so it goes back to 0 even when a test
        // stops halfway.
        miscPrefs.CheckedDocumentsOnly = 0;
        for (const QString& f : made_) QFile::remove(f);
        // Unmodified documents close without a question.
        for (int i = 0; i < session_->size(); ++i)
            for (size_t m = 0; m < session_->GetDocument(i)->NumberOfMolecules(); ++m)
                session_->GetDocument(i)->GetMolecule(m)->ClearModified();
        // The base teardown comes last because the loop above still needs the session and its
        // documents.
        ShellTest::TearDown();
    }
    // Gives a document whose closing raises the save question. It relies on a new document already
    // having a molecule in focus, and it leaves the new document active.
    CQuorDoc* modifiedDocument() {
        CQuorDoc* doc = session_->NewDocument();
        doc->GetFocus()->AddAtom(6, {0, 0, 0});
        doc->GetFocus()->SetModified(kChangedGeometry);
        return doc;
    }
    // Creates an empty file, since only its name matters. The path is noted after the open
    // succeeds, so made_ lists just the files created here. A failed ASSERT_TRUE returns from this
    // helper alone; the calling test goes on.
    void makeFile(const QString& name) {
        const QString path = GetUserFolder() + "/" + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        made_ << path;
    }
    CQuorSession* session_ = nullptr;
    QStringList made_;
};

TEST_F(Session, NewDocumentAddsUntitledBeforeTheNewTab) {
    ASSERT_EQ(session_->count(), 1);
    EXPECT_EQ(session_->tabText(0), ">");
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 0);  // the start page
    window_->NewTriggered();
    ASSERT_EQ(session_->count(), 2);
    // The star marks a document without a path; it goes once SetPath() is called, and the window
    // title leaves it out.
    EXPECT_EQ(session_->tabText(0), "Untitled*");
    EXPECT_EQ(session_->tabText(1), ">");
    // The tab data adds 2 for the active document and 1 for a checked one: 3 is both, 1 is checked
    // but in the background.
    EXPECT_EQ(session_->tabData(0).toInt(), 2);  // active, not checked
    EXPECT_EQ(session_->GetActiveIndex(), 0);
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 1);
    EXPECT_EQ(session_->GetDocument(0)->NumberOfMolecules(), 1u);
    EXPECT_EQ(window_->windowTitle(), StdStringToQString(miscPrefs.GetProductName()) + " - Untitled");
}

TEST_F(Session, TheNewTabAndTheCheckIcon) {
    window_->NewTriggered();
    // Index 1 is ">" before this call. The new document takes that index and pushes ">" to 2, so
    // currentIndex() still reads 1 but now means a document.
    session_->setCurrentIndex(1);  // ">" selected as by keyboard or wheel: a new document
    ASSERT_EQ(session_->size(), 2);
    EXPECT_EQ(session_->currentIndex(), 1);
    EXPECT_EQ(session_->GetActiveIndex(), 1);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // A point 13 pixels in from the tab's left edge, at half height, which lands on the check
    // icon. The rectangle is read at each call, so the second click uses the layout the first one
    // left.
    const auto checkAt = [this](int i) {
        const QRect tab = session_->tabRect(i);
        return QPoint(tab.left() + 7 + 6, tab.center().y());
    };
    QTest::mouseClick(session_, Qt::LeftButton, {}, checkAt(1));  // the current tab: checked, still current
    EXPECT_TRUE(session_->GetDocument(1)->IsChecked());
    EXPECT_EQ(session_->GetActiveIndex(), 1);
    EXPECT_EQ(session_->tabData(1).toInt(), 3);
    QTest::mouseClick(session_, Qt::LeftButton, {}, checkAt(0));  // another tab: checked and selected
    EXPECT_TRUE(session_->GetDocument(0)->IsChecked());
    EXPECT_EQ(session_->GetActiveIndex(), 0);
    EXPECT_EQ(session_->tabData(0).toInt(), 3);
    // Tab 1 loses only the active part, 3 - 2 = 1: selecting another tab leaves the check mark
    // alone.
    EXPECT_EQ(session_->tabData(1).toInt(), 1);
    EXPECT_EQ(session_->tabRect(2).width(), 30);
}

TEST_F(Session, NewNamesSkipOpenDocumentsAndFilesInTheUserFolder) {
    EXPECT_EQ(session_->NewDocument()->GetName(), "Untitled");
    EXPECT_EQ(session_->NewDocument()->GetName(), "Untitled_1");
    // Each of the three suffixes blocks a number by itself. Untitled_1 is an open document and 2
    // to 4 are files, so the next free name is Untitled_5.
    makeFile("Untitled_2.quormol");
    makeFile("Untitled_3.quorvel");
    makeFile("Untitled_4.quordir");
    EXPECT_EQ(session_->NewDocument()->GetName(), "Untitled_5");
    EXPECT_EQ(session_->MakeNewDocumentName("Benzene", ""), "Benzene");
    session_->GetDocument(0)->SetName("benzene");  // names compare without regard to case
    EXPECT_EQ(session_->MakeNewDocumentName("Benzene", ""), "Benzene_1");
    // A folder that does not exist adds no clashes, but the open documents still count.
    EXPECT_EQ(session_->MakeNewDocumentName("Benzene", "/nonexistent"), "Benzene_1");
}

TEST_F(Session, LongNamesAreCutInTheTab) {
    CQuorDoc* doc = session_->NewDocument();
    doc->SetName("ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 characters
    session_->UpdateTabs();
    // The first 20 characters, A to T, stay and "..." replaces the rest. The star is added after
    // the cut, so it never falls victim to it.
    EXPECT_EQ(session_->tabText(0), "ABCDEFGHIJKLMNOPQRST...*");
    doc->SetPath("/tmp/ABCDEFGHIJKLMNOPQRSTUVWXY");
    session_->UpdateTabs();
    EXPECT_EQ(session_->tabText(0), "ABCDEFGHIJKLMNOPQRST...");
    // The boundary case: exactly 20 characters are shown whole.
    doc->SetName("Exactly20Characters!");
    session_->UpdateTabs();
    EXPECT_EQ(session_->tabText(0), "Exactly20Characters!");
}

TEST_F(Session, ClosingWithCheckedDocumentsOnlyActivatesTheFirstChecked) {
    for (int i = 0; i < 4; ++i) session_->NewDocument();
    session_->GetDocument(2)->SetChecked(true);
    session_->GetDocument(3)->SetChecked(true);
    miscPrefs.CheckedDocumentsOnly = 1;
    // Document 3, the newest, is active and is not the one being closed, yet the active place
    // moves to the first checked document. Closing index 0 shifts document 2 down to index 1.
    ASSERT_TRUE(session_->CloseFile(0));
    EXPECT_EQ(session_->GetActiveIndex(), 1);  // was document 2
    EXPECT_TRUE(session_->GetActiveDocument()->IsChecked());
    EXPECT_EQ(session_->tabData(1).toInt(), 3);  // active and checked
    miscPrefs.CheckedDocumentsOnly = 0;
    // With the preference off, check marks no longer decide which document becomes active.
    ASSERT_TRUE(session_->CloseFile(-1));
    EXPECT_EQ(session_->GetActiveIndex(), 0);
    EXPECT_EQ(session_->currentIndex(), 0);
}

TEST_F(Session, ClosingTheLastDocumentShowsTheStartPage) {
    window_->NewTriggered();
    ASSERT_TRUE(session_->CloseFile());
    EXPECT_EQ(session_->size(), 0);
    EXPECT_EQ(session_->count(), 1);
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 0);
    EXPECT_EQ(window_->windowTitle(), "QuorvelModel Graphical User Interface");
}

// The start page comes with menus that offer no document command, whichever way the last document went:
// closed by its tab's close button, or discarded.
TEST_F(Session, TheStartPageComesWithTheMenusOfNoDocument) {
    ASSERT_TRUE(ShowWindow());
    for (bool button : {true, false}) {
        SCOPED_TRACE(button ? "close button" : "discarded");
        window_->NewTriggered();
        // The commands must be enabled first; otherwise the checks below could pass on menus that
        // had never changed.
        for (const char* name : {"&Save", "&Close"}) ASSERT_TRUE(window_->FindAction(name)->isEnabled()) << name;
        if (button) {
            // Qt puts the close button left or right depending on the style, so both sides are
            // tried.
            QWidget* close = session_->tabButton(0, QTabBar::RightSide);
            if (!close) close = session_->tabButton(0, QTabBar::LeftSide);
            ASSERT_NE(close, nullptr);
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            // Discarding is followed by an explicit call to switch the page, whereas the close
            // button needs no further call.
            session_->DiscardActiveDocument();
            window_->ShowStartPageOrWorkspace();
        }
        ASSERT_EQ(session_->size(), 0);
        EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 0);
        for (const char* name : {"&Save", "Save &As...", "&Close", "&Undo"})
            EXPECT_FALSE(window_->FindAction(name)->isEnabled()) << name;
        EXPECT_TRUE(window_->FindAction("&New")->isEnabled());
    }
}

TEST_F(Session, CancelOnAnotherTabsCloseKeepsTheActiveDocument) {
    CQuorDoc* first = modifiedDocument();
    CQuorDoc* second = session_->NewDocument();
    ASSERT_EQ(session_->GetActiveDocument(), second);
    QString question;
    // The answerer must exist before CloseFile(), because the box is answered inside that call.
    // The text is copied out for checking afterwards.
    BoxAnswerer answerer([&](CMessageBox* box) {
        question = box->text();
        ClickButtonText(box, "Cancel");
    });
    EXPECT_FALSE(session_->CloseFile(0));
    EXPECT_EQ(question, "Save changes to Untitled?");
    EXPECT_EQ(session_->size(), 2);
    EXPECT_EQ(session_->GetDocument(0), first);
    EXPECT_EQ(session_->GetActiveDocument(), second);
    EXPECT_EQ(session_->currentIndex(), 1);
}

TEST_F(Session, DiscardWithApplyToAllAsksOnceAtExit) {
    for (int i = 0; i < 3; ++i) modifiedDocument();
    BoxAnswerer answerer([&](CMessageBox* box) {
        ASSERT_NE(box->GetApplyToAll(), nullptr);
        // The box is ticked before the click, since the click ends the question.
        box->GetApplyToAll()->setChecked(true);
        ClickButtonText(box, "Discard");
    }, true);
    EXPECT_TRUE(session_->CloseAll());
    // Three modified documents, but one box: the first answer covers the other two.
    EXPECT_EQ(answerer.shown, 1);
    EXPECT_EQ(session_->size(), 0);
    EXPECT_EQ(session_->count(), 1);
}

TEST_F(Session, CancelAtExitKeepsEveryDocumentAndTheWindowOpen) {
    for (int i = 0; i < 2; ++i) modifiedDocument();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    BoxAnswerer answerer([&](CMessageBox* box) { ClickButtonText(box, "Cancel"); });
    // QWidget::close() returns false when the close event is refused, which is how Cancel reaches
    // the caller.
    EXPECT_FALSE(window_->close());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(session_->size(), 2);
}

TEST_F(Session, PathsCompareExactlyAfterCanonicalForm) {
    const QString folder = TestHome() + "/paths";
    // This makes a directory with that name, so the path exists on disk and has a canonical form,
    // even when written with "/./" or a final slash.
    ASSERT_TRUE(QDir().mkpath(folder + "/Mol.quormol"));
    CQuorDoc* doc = session_->NewDocument();
    doc->SetPath(QStringToStdString(folder + "/Mol.quormol"));
    EXPECT_TRUE(session_->IsPathOpen(folder + "/Mol.quormol"));
    EXPECT_TRUE(session_->IsPathOpen(folder + "/./Mol.quormol/"));
    // Case counts for paths, unlike for the names of new documents.
    EXPECT_FALSE(session_->IsPathOpen(folder + "/mol.quormol"));
    EXPECT_FALSE(session_->IsPathOpen(folder + "/MOL.QUORMOL"));
    doc->SetPath(QStringToStdString(folder + "/Gone.quormol"));  // not on disk: compared as given
    EXPECT_TRUE(session_->IsPathOpen(folder + "/Gone.quormol"));
    EXPECT_FALSE(session_->IsPathOpen(folder + "/gone.quormol"));
}

// A saved document's path carries its suffix: the full name matches it as it stands, never with the suffix
// twice; an unsaved document has no file to match.
TEST_F(Session, FileOpenMatchesASavedDocumentsFullName) {
    CQuorDoc* unsaved = session_->NewDocument();
    ASSERT_EQ(unsaved->GetSuffix(), ".quormol");
    // These are the strings that would match if an empty path, bare or with the suffix added, were
    // compared.
    for (const char* name : {"", ".quormol"}) {
        EXPECT_FALSE(session_->IsFileOpen(name)) << name;
        EXPECT_EQ(session_->FindDocument(name), nullptr) << name;
    }
    CQuorDoc* saved = session_->NewDocument();
    const std::string path = QStringToStdString(TestHome()) + "/Mol.quormol";
    saved->SetPath(path);
    EXPECT_TRUE(session_->IsFileOpen(path));
    EXPECT_EQ(session_->FindDocument(path), saved);
    EXPECT_FALSE(session_->IsFileOpen(path + ".quormol"));
    EXPECT_FALSE(session_->IsFileOpen(QStringToStdString(TestHome()) + "/mol.quormol"));  // exact
}

TEST_F(Session, OpeningAnOpenPathActivatesItAndSaysSo) {
    CQuorDoc* doc = session_->NewDocument();
    doc->SetPath("/data/Mol.quormol");
    // A second document takes over as active, so the return to the first one can be seen.
    session_->NewDocument();
    QString text;
    BoxAnswerer answerer([&](CMessageBox* box) {
        text = box->text();
        ClickButtonText(box, "OK");
    });
    // The final slashes do not hide the match. False means nothing was opened, and the count stays
    // at 2.
    EXPECT_FALSE(session_->OpenMoleculePath("/data/Mol.quormol//", false));
    EXPECT_EQ(text, "\"Mol\" is already open in this application.");
    EXPECT_EQ(session_->GetActiveDocument(), doc);
    EXPECT_EQ(session_->size(), 2);
}

TEST_F(Session, AccessorsFollowTheTabBar) {
    EXPECT_EQ(GetFirstDocumentIndex(), -1);
    EXPECT_EQ(GetActiveDocument(), nullptr);
    CQuorDoc* a = session_->NewDocument();
    CQuorDoc* b = session_->NewDocument();
    EXPECT_EQ(GetDocumentCount(), 2);
    // The index works as a cursor: each call returns the document there and moves on, until null
    // marks the end.
    int i = GetFirstDocumentIndex();
    EXPECT_EQ(GetNextDocument(&i), a);
    EXPECT_EQ(GetNextDocument(&i), b);
    EXPECT_EQ(GetNextDocument(&i), nullptr);
    EXPECT_EQ(GetDocument(-1), nullptr);
    EXPECT_EQ(SetActiveDocument(a), 0);
    EXPECT_EQ(GetActiveDocument(), a);
    // This document was never added to the session, so activating it returns 1, as a negative
    // index does; 0 means success.
    CQuorDoc stranger;
    EXPECT_EQ(SetActiveDocument(&stranger), 1);
    EXPECT_EQ(session_->SetActiveQuorDoc(-1), 1);
}

// The slanted tab outline: the inside in the palette's window colour, the edges in its mid colour, darker
// for the selected tab; the corners beside the slants stay unpainted.
TEST(TabShape, SlantedOutlineInThePalettesColours) {
    QStyleOption option;
    option.rect = QRect(0, 0, 80, 24);
    option.palette.setColor(QPalette::Window, QColor(200, 220, 240));
    option.palette.setColor(QPalette::Mid, QColor(120, 100, 80));
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        // Starting from full transparency lets an alpha of 0 prove that a pixel was not painted.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        CQuorSession::DrawTabShape(nullptr, &painter, &option, selected);
        painter.end();
        // darker(100) leaves the colour as it is, while darker(200) halves its brightness: (120,
        // 100, 80) becomes about (60, 50, 40).
        const QColor edge = QColor(120, 100, 80).darker(selected ? 200 : 100);
        EXPECT_EQ(image.pixelColor(40, 12), QColor(200, 220, 240));
        EXPECT_EQ(image.pixelColor(40, 0), edge);
        EXPECT_EQ(image.pixelColor(40, 23), edge);
        // The two corner points mirror each other: in a width of 80 the last column is 79, and 79
        // - 1 = 78.
        EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
        EXPECT_EQ(image.pixelColor(78, 1).alpha(), 0);
    }
}

}  // namespace
}  // namespace zq::guitest
