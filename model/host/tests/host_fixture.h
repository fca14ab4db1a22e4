// The builder's GUI tests: a temporary HOME and XDG_CONFIG_HOME, the program's identity, and timers that
// answer the next message box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "model/host/msg_box.h"
#include "model/host/utilities.h"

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

// Answers every plain QMessageBox (the save's warnings) with `button`, from a timer, keeping their texts.
class QMessageBoxAnswerer : public QObject {
public:
    explicit QMessageBoxAnswerer(QMessageBox::StandardButton button) {
        connect(&timer_, &QTimer::timeout, this, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || qobject_cast<CMessageBox*>(box) || box == last_) return;
            last_ = box;
            texts << box->text();
            titles << box->windowTitle();
            defaults << (box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton);
            QAbstractButton* b = box->button(button);
            if (b) b->click();
            else box->reject();
        });
        timer_.start(20);
    }
    QStringList texts, titles;
    QList<QMessageBox::StandardButton> defaults;

private:
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

// Every message stack shown while it lives, source file and line included (a box shows neither); one at a
// time.
class ShownMessages {
public:
    ShownMessages() {
        Messages().clear();
        CMsgBox::SetShowObserver(Record);
    }
    ~ShownMessages() { CMsgBox::SetShowObserver(nullptr); }
    ShownMessages(const ShownMessages&) = delete;
    ShownMessages& operator=(const ShownMessages&) = delete;
    const std::vector<CMsg>& shown() const { return Messages(); }

private:
    static std::vector<CMsg>& Messages() {
        static std::vector<CMsg> messages;
        return messages;
    }
    static void Record(const CMsgStack& stack) {
        for (size_t i = 0; i < stack.GetSize(); ++i) Messages().push_back(stack.GetMessage(i));
    }
};

}  // namespace zq::guitest
