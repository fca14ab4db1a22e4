// Message boxes: the level table, the stacked list, "Apply To All", and shows from a worker thread.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <atomic>
#include <thread>

#include "core/base/prefs.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

using MsgBox = ShellTest;

// A row shows one message, answers it by button caption or with Escape, and checks the number
// ShowMessage returns. Escape takes the mildest way out a level offers: 2 where there is a Cancel
// button, 7 (No) for Yes/No, 4 for Save/Discard, and 1 for a warning that has only OK.
TEST_F(MsgBox, LevelsGiveTheirButtonsAndAnswers) {
    const struct {
        LevelType level;
        QStringList buttons;  // as shown, in any order
        QString press;        // empty: Escape
        int answer;
    } kCases[] = {
        {kLevelError, {"OK"}, "OK", 1},
        {kLevelWarning, {"OK"}, "", 1},
        {kLevelYesNo, {"Yes", "No"}, "Yes", 6},
        {kLevelYesNo, {"Yes", "No"}, "", 7},
        {kLevelYesNoCancel, {"Yes", "No", "Cancel"}, "No", 7},
        {kLevelYesNoCancel, {"Yes", "No", "Cancel"}, "", 2},
        {kLevelOkCancel, {"OK", "Cancel"}, "", 2},
        {kLevelSaveQuestion, {"Save", "Discard", "Cancel"}, "Save", 3},
        {kLevelSaveQuestion, {"Save", "Discard", "Cancel"}, "", 2},
        {kLevelSaveDiscard, {"Save", "Discard"}, "", 4},
        {kLevelOpenReadOnly, {"Open Read-Only", "Cancel"}, "Open Read-Only", 6},
        {kLevelOpenReadOnlyLocked, {"Open Read-Only", "Cancel"}, "", 2},
        {kLevelNote, {"OK"}, "OK", 1},
    };
    for (const auto& c : kCases) {
        QStringList shown;
        QString text;
        // Must stand ready before ShowMessage, which comes back only once the box is answered. The
        // box is looked at only in here; the checks below use the copies taken.
        BoxAnswerer answerer([&](CMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) shown << b->text();
            text = box->text();
            if (c.press.isEmpty()) QTest::keyClick(box, Qt::Key_Escape);
            else ClickButtonText(box, c.press);
        });
        CMsgBox msg;
        EXPECT_EQ(msg.ShowMessage(c.level, "Text", "Test", 1), c.answer) << c.level;
        // Both lists are sorted because the order of buttons in a box depends on the platform's
        // style.
        shown.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(shown, expected) << c.level;
        // Only a note carries its level string in front of the text; the other levels show the
        // text bare.
        const QString prefix = c.level == kLevelNote ? StdStringToQString(CMsgStack::GetLevelString(kLevelNote)) : "";
        EXPECT_EQ(text, prefix + "Text") << c.level;
        // Showing a message also takes it off the stack, so nothing is left over for a later show.
        EXPECT_EQ(msg.GetSize(), 0u);
    }
}

// 0x14 is 0x10 for the ticked box on top of 4, the answer the Save/Discard row above gives. A
// caller that compares with plain 4 would miss it.
TEST_F(MsgBox, ApplyToAllTickedWithDiscardAnswers0x14) {
    BoxAnswerer answerer([](CMessageBox* box) {
        ASSERT_NE(box->GetApplyToAll(), nullptr);
        EXPECT_EQ(box->GetApplyToAll()->text(), "Apply To All");
        box->GetApplyToAll()->setChecked(true);
        ClickButtonText(box, "Discard");
    });
    CMsgBox msg;
    EXPECT_EQ(msg.ShowMessage(kLevelSaveQuestion, "Save changes to Untitled?", "Test", 1, nullptr, true), 0x14);
}

TEST_F(MsgBox, LastMessageIsTheTextAndTheEarlierOnesTheList) {
    QString text;
    QStringList list;
    bool hasList = true;
    // One answerer serves both boxes of this test, so the second run overwrites text and hasList,
    // while list gains nothing because that box has no list.
    BoxAnswerer answerer([&](CMessageBox* box) {
        text = box->text();
        hasList = box->GetList() != nullptr;
        if (hasList) {
            // Laid out inside the box, above its buttons and clear of its text.
            EXPECT_GE(box->layout()->indexOf(box->GetList()), 0);
            const QRect listArea = box->GetList()->geometry();
            const auto* buttons = box->findChild<QDialogButtonBox*>();
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_TRUE(buttons && label);
            EXPECT_TRUE(box->rect().contains(listArea));
            EXPECT_LE(listArea.bottom(), buttons->geometry().top());
            EXPECT_FALSE(listArea.intersects(label->geometry()));
        }
        for (int i = 0; box->GetList() && i < box->GetList()->count(); ++i) list << box->GetList()->item(i)->text();
        EXPECT_EQ(box->GetApplyToAll(), nullptr);
        ClickButtonText(box, "OK");
    }, true);
    CMsgBox msg;
    msg.Push(kLevelWarning, "first", "Test", 1);
    msg.Push(kLevelWarning, "second", "Test", 2);
    msg.Push(kLevelError, "third", "Test", 3);
    // Three messages make one box and one answer. The stack is empty afterwards, which is why the
    // next ShowMessage on the same object comes up without a list.
    EXPECT_EQ(msg.Show(nullptr, false), 1);
    EXPECT_EQ(text, "third");
    EXPECT_TRUE(hasList);
    EXPECT_EQ(list, QStringList({"first", "second"}));

    EXPECT_EQ(msg.ShowMessage(kLevelError, "only", "Test", 4), 1);
    EXPECT_FALSE(hasList);
    EXPECT_EQ(answerer.shown, 2);
}

// No answerer is set up, since no box may appear. The result 2 is the same number a Cancel gives.
TEST_F(MsgBox, EmptyStackShowsNothingAndAnswersCancel) {
    CMsgBox msg;
    EXPECT_EQ(msg.Show(nullptr, false), 2);
}

TEST_F(MsgBox, EmptyTitleIsTheProductName) {
    CMsgBox msg;
    EXPECT_EQ(msg.GetTitle(), miscPrefs.GetProductName());
    QString title;
    BoxAnswerer answerer([&](CMessageBox* box) {
        title = box->windowTitle();
        box->accept();
    });
    // The "Test" argument of ShowMessage does not become the window title, which is still expected
    // to be the product name.
    msg.SetTitle("");
    msg.ShowMessage(kLevelError, "x", "Test", 1);
    EXPECT_EQ(title, StdStringToQString(miscPrefs.GetProductName()));
}

// The worker waits until the GUI thread's box is answered: the timer sees it still blocked, presses OK, and
// only then does the worker get its answer.
TEST_F(MsgBox, WorkerThreadWaitsForTheAnswerFromTheGuiThread) {
    // A worker's box needs a main window; without one the call returns 2 at once, as the last test
    // shows.
    MakeWindow();
    // -1 is no valid answer, so it marks a worker that is still waiting. Both variables are atomic
    // because two threads use them.
    std::atomic<int> answer{-1};
    std::atomic<bool> blockedWhileShown{false};
    BoxAnswerer answerer([&](CMessageBox* box) {
        EXPECT_EQ(box->text(), "from a worker");
        blockedWhileShown = answer.load() == -1;
        ClickButtonText(box, "OK");
    });
    std::thread worker([&] {
        CMsgBox msg;
        answer = msg.ShowMessage(kLevelError, "from a worker", "Test", 1);
    });
    // qWaitFor keeps the event loop running, and the box can only be shown and answered from
    // there. Joining the worker first would block this thread while the worker waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != -1; }, 20000));
    worker.join();
    EXPECT_TRUE(blockedWhileShown);
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(answerer.shown, 1);
}

TEST_F(MsgBox, WithoutAMainWindowAWorkerGetsCancelAtOnce) {
    ASSERT_EQ(GetMainWindow(), nullptr);
    // A plain int is enough here: it is read only after join, which orders the worker's write
    // before the read.
    int answer = -1;
    std::thread worker([&] {
        CMsgBox msg;
        answer = msg.ShowMessage(kLevelError, "nobody listens", "Test", 1);
    });
    worker.join();  // would hang if it waited for a box
    EXPECT_EQ(answer, 2);
}

}  // namespace
}  // namespace zq::guitest
