// The shell's GUI tests: the host fixture (temporary HOME, program identity, message-box answerers), a main
// window per test and a timer that answers the next Save As dialog.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

#include "model/filedialogs/model_save_dialog.h"
#include "model/host/tests/host_fixture.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"

namespace zq::guitest {
// Answers the next Save As dialog from a timer, as a person would: `act` may type a name or click in the
// tree; then the Save button is pressed. The proposal the dialog opened with is kept.
class SaveDialogAnswerer : public QObject {
public:
    using Action = std::function<void(CModelSaveDialog*)>;
    explicit SaveDialogAnswerer(Action act = nullptr) : act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<CModelSaveDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            proposedFolder = dialog->GetFolder();
            proposedName = dialog->NameEdit()->text();
            if (act_) act_(dialog);
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "&Save" || b->text() == "Save") return b->click();
            dialog->reject();
        });
        timer_.start(20);
    }
    QString proposedFolder, proposedName;

private:
    Action act_;
    QTimer timer_;
};

// A molecule's model text with the view's translation and scale left out: an opened document is fitted to
// the view, which sets those two and keeps the rotation and the centre.
inline std::string WithoutFittedView(const std::string& text) {
    const size_t at = text.find("\nview ");
    if (at == std::string::npos) return text;
    const size_t end = text.find('\n', at + 1);
    std::istringstream in(text.substr(at + 6, end - at - 6));
    std::string line = "\nview", word;
    for (int i = 0; in >> word; ++i) line += " " + ((i >= 16 && i < 19) || i == 22 ? std::string("*") : word);
    return text.substr(0, at) + line + text.substr(end);
}

// The toolbar's button of an action, clicked with the pointer once the menus are up to date.
inline void ClickToolbarButton(CMainWindow* w, const char* action) {
    w->UpdateMenus();
    QAction* a = w->FindAction(action);
    QWidget* button = a ? w->findChild<QToolBar*>()->widgetForAction(a) : nullptr;
    ASSERT_TRUE(button && button->isVisible() && a->isEnabled()) << action;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Right-clicks the middle of the workspace and chooses `text` in the context menu as a person would; false
// when the menu did not open or the entry was disabled. A menu that closed before it could be read (a late
// focus event from the window system, on a loaded machine) is opened again, as a person would.
inline bool ChooseInContextMenu(QWidget* ws, const QString& text) {
    enum class Seen { kNothing, kChosen, kDisabled } seen = Seen::kNothing;
    QTimer poll;  // runs inside the menu's own loop
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        poll.stop();
        if (!QTest::qWaitForWindowExposed(menu)) return;
        for (QAction* a : menu->actions())
            if (a->text() == text && a->isEnabled()) {
                seen = Seen::kChosen;
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
                return;
            }
        seen = Seen::kDisabled;
        menu->close();
    });
    const QPoint c = ws->rect().center();
    for (int attempt = 0; attempt < 3 && seen == Seen::kNothing; ++attempt) {
        poll.start();
        QMouseEvent press(QEvent::MouseButtonPress, c, ws->mapToGlobal(c), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, c, ws->mapToGlobal(c), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(ws, &press);
        QApplication::sendEvent(ws, &release);  // the menu's own loop runs here
        poll.stop();
    }
    return seen == Seen::kChosen;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramIdentity();
        InitShellResources();
    }
    void TearDown() override { window_.reset(); }
    CMainWindow* MakeWindow() {
        window_ = std::make_unique<CMainWindow>();
        return window_.get();
    }
    // The main window at the tests' usual 800 x 600, shown; false when it never became exposed.
    [[nodiscard]] bool ShowWindow() {
        window_->resize(800, 600);
        window_->show();
        return QTest::qWaitForWindowExposed(window_.get());
    }
    // Opens a menu of the menu bar and clicks one of its entries, as a person would; false when either is
    // missing or the entry is disabled.
    bool ChooseInMenuBar(const QString& menuText, const QString& entryText) {
        QMenuBar* bar = window_->menuBar();
        QAction* title = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == menuText) title = a;
        if (!title || !title->menu()) return false;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
        QMenu* menu = title->menu();
        if (!QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) return false;
        for (QAction* a : menu->actions())
            if (a->text() == entryText && a->isEnabled()) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
                return true;
            }
        menu->close();
        return false;
    }
    std::unique_ptr<CMainWindow> window_;
};

// The main window, not shown, with one new document; at the end every document is dropped without the close
// question.
class DocumentShellTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        doc_ = GetSession()->NewDocument();
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        ShellTest::TearDown();
    }
    CQuorDoc* doc_ = nullptr;
};

}  // namespace zq::guitest
