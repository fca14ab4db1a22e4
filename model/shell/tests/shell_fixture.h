// The shell's GUI tests: a temporary HOME and XDG_CONFIG_HOME, the program's identity, a main window per
// test and a timer that answers the next message box.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/shell/main_window.h"
#include "model/shell/model_save_dialog.h"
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
