// The main window's events, keys and animation timer.
#include <QLineEdit>
#include <QTimer>

#include "core/base/prefs.h"
#include "model/document/quor_doc.h"
#include "model/host/custom_events.h"
#include "model/shell/quor_session.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

class WindowEvents : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
    }
    void TearDown() override {
        miscPrefs.StereoMode = 0u;
        miscPrefs.AnimationRate = 30u;
        ShellTest::TearDown();
    }
    void Key(int key, bool autoRepeat = false) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(window_.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(window_.get(), &release);
    }
};

TEST_F(WindowEvents, StereoKeysToggleAndSave) {
    struct Case {
        unsigned before;
        int key;
        unsigned after;
    } cases[] = {{0, Qt::Key_3, 1}, {1, Qt::Key_3, 0}, {2, Qt::Key_3, 1}, {0, Qt::Key_4, 2}, {2, Qt::Key_4, 0}, {1, Qt::Key_4, 2}};
    for (const Case& c : cases) {
        miscPrefs.StereoMode = c.before;
        Key(c.key);
        EXPECT_EQ(miscPrefs.StereoMode.GetValue(), c.after) << c.before << " " << c.key;
        CMiscPrefs stored;
        stored.GetFromResourceStore("t", "t", 0);
        EXPECT_EQ(stored.StereoMode.GetValue(), c.after);
    }
    // An auto-repeat changes nothing.
    miscPrefs.StereoMode = 0u;
    Key(Qt::Key_3, true);
    EXPECT_EQ(miscPrefs.StereoMode.GetValue(), 0u);
    // The stepping keys with nothing to step do nothing.
    window_->NewTriggered();
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right}) Key(key);
}

TEST_F(WindowEvents, EventsFromOtherThreads) {
    BoxAnswerer answer([](CMessageBox* box) { box->accept(); });
    // A 1009 event that is not a message-box request, the menu update with no document, and the database
    // load with no messages: no box and no effect.
    QCoreApplication::postEvent(window_.get(), new QEvent(static_cast<QEvent::Type>(MessageBoxEvent)));
    QCoreApplication::postEvent(window_.get(), new QEvent(static_cast<QEvent::Type>(UpdateMenusEvent)));
    QCoreApplication::postEvent(window_.get(), new QEvent(static_cast<QEvent::Type>(NameDatabaseLoadedEvent)));
    QCoreApplication::postEvent(window_.get(), new QEvent(static_cast<QEvent::Type>(1005)));
    QTest::qWait(100);
    EXPECT_EQ(answer.shown, 0);
}

TEST_F(WindowEvents, AnimationTimerStepsPausesAndStops) {
    QTimer* timer = window_->GetAnimateTimer();
    ASSERT_NE(timer, nullptr);
    miscPrefs.AnimationRate = 0u;  // once a divide by zero: one frame a second
    window_->StartAnimateTimer();
    EXPECT_EQ(timer->interval(), 1000);
    miscPrefs.AnimationRate = 30u;

    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    doc->AddNewMolecule();
    doc->SetFocusIndex(0, false);
    doc->SetAnimating(true);
    timer->stop();
    window_->StartAnimateTimerIfNeeded();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000 / 30);

    // Typing in a line edit pauses it.
    auto* edit = new QLineEdit(window_.get());
    edit->show();
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    window_->AnimateTimeout();
    EXPECT_EQ(doc->GetFocusIndex(), 0);
    delete edit;
    window_->GetWorkspace()->setFocus();
    window_->AnimateTimeout();
    EXPECT_EQ(doc->GetFocusIndex(), 1);
    window_->AnimateTimeout();
    EXPECT_EQ(doc->GetFocusIndex(), 1);  // back and forth: the end is shown on arrival and on the turn
    window_->AnimateTimeout();
    EXPECT_EQ(doc->GetFocusIndex(), 0);

    // A button held on the workspace: no step, and the timer keeps running.
    CGLWorkspace* ws = window_->GetWorkspace();
    QTest::mousePress(ws, Qt::LeftButton, Qt::NoModifier, ws->rect().center());
    ASSERT_FALSE(window_->IsMouseReleased());
    window_->AnimateTimeout();
    EXPECT_EQ(doc->GetFocusIndex(), 0);
    EXPECT_TRUE(timer->isActive());
    QTest::mouseRelease(ws, Qt::LeftButton, Qt::NoModifier, ws->rect().center());

    // Nothing to animate: the tick stops the timer.
    doc->SetAnimating(false);
    window_->AnimateTimeout();
    EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace zq::guitest
