// The main window frame: window settings, preferences at start, the start page and the status bar.
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>

#include <QListWidget>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "model/host/custom_events.h"
#include "model/shell/start_page.h"
#include "model/shell/status_bar.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_widget.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

// Checks the main window from its first showing to its end: the geometry it restores and stores,
// the preferences it sets at start, the events and keys sent to it, and, built on their own, the
// start page and the status bar. Setup empties the stored settings, so each test starts from no
// saved geometry unless it writes some itself. Geometry tests go through start, a change, stop and
// a look at QSettings or at a second window; a second start stands for a restart of the program,
// within one process.
class Frame : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        QSettings().clear();
        area_ = QGuiApplication::primaryScreen()->availableGeometry();
    }
    CMainWindow* start() {
        CMainWindow* w = MakeWindow();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    // close() returns true only when the window accepts being closed, so a refusal fails the test
    // here. The window is then destroyed, and a following start() has nothing but the stored
    // settings to take its geometry from.
    void stop() {
        EXPECT_TRUE(window_->close());
        window_.reset();
    }
    QRect area_;
};

// Xvfb runs no window manager: the window has no frame, so its outer size is its size.
TEST_F(Frame, FirstStartIsAtTheTopLeftAt1024x768) {
    CMainWindow* w = start();
    EXPECT_EQ(w->pos(), area_.topLeft());
    // The expected size is cut per dimension: on an area of 1280 x 720 it is 1024 x 720, so the
    // test also holds on a screen smaller than the default.
    EXPECT_EQ(w->size(), QSize(1024, 768).boundedTo(area_.size()));
    EXPECT_EQ(w->GetCentralStack()->currentIndex(), 0);
    EXPECT_EQ(w->windowTitle(), "QuorvelModel Graphical User Interface");
}

TEST_F(Frame, RestartRestoresAMovedAndResizedWindow) {
    CMainWindow* w = start();
    w->move(40, 30);
    w->resize(700, 600);  // above the height the menu bar and toolbar need
    // Gives the event loop time to deliver the move and the resize before the window is closed.
    QTest::qWait(50);
    stop();
    EXPECT_EQ(QSettings().value("MainWindowPosition").toPoint(), QPoint(40, 30));
    w = start();
    EXPECT_EQ(w->pos(), QPoint(40, 30));
    EXPECT_EQ(w->size(), QSize(700, 600));
}

TEST_F(Frame, ClosingMaximisedStoresTheNormalGeometry) {
    CMainWindow* w = start();
    w->move(20, 10);
    w->resize(640, 600);
    QTest::qWait(50);
    w->showMaximized();
    QTest::qWait(50);
    stop();
    // The size from before maximising is expected; storing the maximised one would make the next
    // start fill the screen as its normal size.
    EXPECT_EQ(QSettings().value("MainWindowSize").toSize(), QSize(640, 600));
}

TEST_F(Frame, StoredSizeIsCutAndAnOffScreenPositionReplaced) {
    {
        QSettings s;
        // Both coordinates lie far outside the screen and both dimensions exceed it, so position
        // and size must each be corrected.
        s.setValue("MainWindowPosition", QPoint(-5000, 9000));
        s.setValue("MainWindowSize", QSize(9000, 7000));
    }
    CMainWindow* w = start();
    EXPECT_EQ(w->pos(), area_.topLeft());
    EXPECT_EQ(w->size(), area_.size());
}

TEST_F(Frame, StartSetsVersionPreferencesAndTheDisplayBit) {
    // Stored as zero first, so the bit found set below can only come from the window's start and
    // not from an earlier store.
    miscPrefs.DisplayBits = 0;
    miscPrefs.PutToResourceStore();
    MakeWindow();
    EXPECT_EQ(miscPrefs.GetVersion(), "2.0.3");
    EXPECT_EQ(miscPrefs.GetBuild(), "133");
    // Only bit 49 is compared, so other display bits may be set without failing the test.
    EXPECT_EQ(miscPrefs.DisplayBits.GetValue() & 0x0002000000000000ull, 0x0002000000000000ull);
    EXPECT_EQ(miscPrefs.DocumentStartFlag.GetValue(), 0u);
    EXPECT_EQ(miscPrefs.SystemFontFlag.GetValue(), 0u);  // Debian has no "Segoe UI"
    EXPECT_EQ(StdStringToQString(miscPrefs.DefaultDocumentsFolder.GetDefault()), TestHome() + "/Documents/QuorvelModel");
    EXPECT_NE(window_->GetPrinter(), nullptr);
    EXPECT_NE(window_->GetWorkspace(), nullptr);
}

// The store is written when the window goes; an edit of the file by hand meanwhile (the protein address,
// which no dialog offers) stays, and what the start changed is written.
TEST_F(Frame, AHandEditOfTheStoreWhileTheWindowLivesSurvivesItsEnd) {
    miscPrefs.DisplayBits = 0;
    miscPrefs.PutToResourceStore();
    MakeWindow();
    const QString path = StdStringToQString(GetResourceStorePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The leading newline ties the match to the start of a line. The end is searched from at + 1
    // to step over that newline; the replaced text thus runs from it up to, but not including, the
    // newline that ends the entry.
    const int at = text.indexOf("\nProteinUrlTemplate=");
    ASSERT_GE(at, 0);
    const int end = text.indexOf('\n', at + 1);
    text.replace(at, end - at, "\nProteinUrlTemplate=https://mirror.example.org/%s.pdb");
    // Truncate matters when the new text is shorter: without it the tail of the old file would
    // remain.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    window_.reset();
    // Read into a fresh object: the global miscPrefs holds values in memory and would not prove
    // what the file contains.
    CMiscPrefs read;
    ASSERT_TRUE(read.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1));
    EXPECT_EQ(read.ProteinUrlTemplate.GetValue(), "https://mirror.example.org/%s.pdb");
    EXPECT_EQ(read.DisplayBits.GetValue() & 0x0002000000000000ull, 0x0002000000000000ull);
    QFile::remove(path);  // the hand-edited address goes with the test
}

TEST_F(Frame, UnknownAndForeignEventsGoToTheBase) {
    MakeWindow();
    // A plain QEvent carrying only the type number, so the handler cannot rely on the type alone
    // before treating it as a message.
    QEvent notAMessage(static_cast<QEvent::Type>(MessageBoxEvent));
    QCoreApplication::sendEvent(window_.get(), &notAMessage);  // not a CMsgEvent: ignored
    QEvent loaded(static_cast<QEvent::Type>(NameDatabaseLoadedEvent));
    QCoreApplication::sendEvent(window_.get(), &loaded);  // no load messages: no box
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Frame, DatabaseLoadMessagesComeAsOneBox) {
    MakeWindow();
    nameDatabase.Shutdown();
    // Must come before the Startup below, or a loader event still queued could be handled among
    // the new messages.
    QCoreApplication::processEvents();  // the window's own loader events, with no messages yet
    nameDatabase.Startup("./Databases/Missing");  // its loader leaves a "not found" message
    nameDatabase.Shutdown();
    QString text;
    QStringList list;
    // Installed before the event is sent, because sendEvent handles it before returning and the
    // box has to be answered during that call. Text and list are copied out while the box exists.
    BoxAnswerer answerer([&](CMessageBox* box) {
        text = box->text();
        // A box without a list leaves `list` empty, which the assertion below reports instead of a
        // null access here.
        for (int i = 0; box->GetList() && i < box->GetList()->count(); ++i) list << box->GetList()->item(i)->text();
        box->accept();
    });
    QEvent loaded(static_cast<QEvent::Type>(NameDatabaseLoadedEvent));
    QCoreApplication::sendEvent(window_.get(), &loaded);
    EXPECT_EQ(answerer.shown, 1);
    EXPECT_TRUE(text.endsWith("QuorvelModel Database load messages:")) << text.toStdString();
    ASSERT_FALSE(list.isEmpty());
    // Only the last entry is checked, so other load messages may precede it.
    EXPECT_TRUE(list.last().contains("Databases/Missing")) << list.last().toStdString();
}

TEST_F(Frame, KeyFlagsReachTheViewsMouseWord) {
    CMainWindow* w = start();
    // Never sent to a widget, only decoded; it has no modifiers, so the key bits in the word must
    // come from the key presses.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    MouseState word = 0;
    bool l, r, m, a, s, c;
    QTest::keyPress(w, Qt::Key_Delete);
    DecodeMouseState(&press, &word, &l, &r, &m, &a, &s, &c);
    EXPECT_EQ(word & (MS_DELETE_KEY | MS_INSERT_KEY), MS_DELETE_KEY);
    // Delete is still held here, yet only the Insert bit is expected: the later key replaces the
    // earlier one. The same word is passed in each time, so a stale bit must be cleared as well.
    QTest::keyPress(w, Qt::Key_Insert);
    DecodeMouseState(&press, &word, &l, &r, &m, &a, &s, &c);
    EXPECT_EQ(word & (MS_DELETE_KEY | MS_INSERT_KEY), MS_INSERT_KEY);
    QTest::keyRelease(w, Qt::Key_Insert);
    QTest::keyRelease(w, Qt::Key_Delete);
    DecodeMouseState(&press, &word, &l, &r, &m, &a, &s, &c);
    EXPECT_EQ(word & (MS_DELETE_KEY | MS_INSERT_KEY), 0u);
}

TEST_F(Frame, StartPageMatchesItsReference) {
    CStartPage page(nullptr);
    // A fixed size, since the grab is compared with a stored image.
    page.resize(531, 574);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.findChild<QFrame*>("StartPageFrame")->styleSheet().contains("StartPageFrame"), true);
    EXPECT_TRUE(page.findChild<QFrame*>("StartPageButtonFrame")->styleSheet().isEmpty());
    const QStringList texts = {"Getting Started...", "Tutorials...", "Problems...", "New", "Open...",
                               "Access PDB Online...", "About...", "Quit"};
    QStringList shown;
    // findChildren also searches nested frames, and comparing whole lists checks the number and
    // order of the buttons along with their texts.
    for (QPushButton* b : page.findChildren<QPushButton*>()) shown << b->text();
    EXPECT_EQ(shown, texts);
    // Fonts are the machine's: a few pixels of text edges may differ.
    EXPECT_TRUE(matchesReferenceImage(page.grab().toImage(), ZQ_TEST_DATA "/images/start_page.png", {16, 0.01}));
}

TEST_F(Frame, StatusBarLabelsKeepTheirSampleWidths) {
    // Declared before the bar so that it is destroyed after it; the other way round, the parent
    // would delete a child that lives on the stack.
    QWidget parent;
    CStatusBar bar(&parent);
    QLabel sample("2-propanol 'OC(C)C'");
    sample.setIndent(3);
    // The sample has the same text and indent as the width is meant for, so the check follows the
    // machine's font: a hint of 130 pixels asks for a minimum of 390.
    EXPECT_EQ(bar.NameLabel()->minimumWidth(), 3 * sample.sizeHint().width());
    EXPECT_TRUE(bar.NameLabel()->text().isEmpty());
    EXPECT_TRUE(bar.SymmetryLabel()->text().isEmpty());
    EXPECT_EQ(bar.StatusLabel()->text(), "Status");
    // A temporary message can hide a status bar's ordinary widgets, so setting the status text has
    // to end it for the new text to be seen.
    bar.showMessage("temporary");
    bar.SetStatusText("Ready");
    EXPECT_TRUE(bar.currentMessage().isEmpty());
    EXPECT_EQ(bar.StatusLabel()->text(), "Ready");
}

}  // namespace
}  // namespace zq::guitest
