// The shell's GUI tests: a temporary HOME and XDG_CONFIG_HOME, the program's identity, a main window per
// test and a timer that answers the next message box.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "model/shell/main_window.h"
#include "model/shell/msg_box.h"
#include "model/shell/quor_session.h"
#include "model/shell/utilities.h"

namespace zq::guitest {

// The window settings, the preference store and the user folder of the test run (made before main).
QString TestHome();

void SetProgramIdentity();

// Calls `act` on the next modal message box, from a timer, while the caller waits in the box's own loop.
// `shown` counts the boxes answered.
class BoxAnswerer : public QObject {
public:
    using Action = std::function<void(CMessageBox*)>;
    explicit BoxAnswerer(Action act, bool repeat = false) : act_(std::move(act)), repeat_(repeat) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_) return;
            last_ = box;
            ++shown;
            act_(box);
            if (!repeat_) timer_.stop();
        });
        timer_.start(20);
    }
    int shown = 0;

private:
    Action act_;
    bool repeat_;
    QTimer timer_;
    QPointer<CMessageBox> last_;  // a later box may be made at a deleted one's address
};

inline void ClickButtonText(CMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
    box->reject();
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
    std::unique_ptr<CMainWindow> window_;
};

}  // namespace zq::guitest
