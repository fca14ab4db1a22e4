// Message boxes from any thread.
#include "model/host/msg_box.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <vector>

#include "core/base/prefs.h"
#include "model/host/custom_events.h"
#include "model/host/model_host.h"
#include "model/host/utilities.h"

// Shows a stack of messages as one modal box on the GUI thread and hands the answer back to
// whichever thread asked. Show runs the box directly on the GUI thread; from another thread it
// posts a CMsgEvent to the host window and sleeps until Run has shown the box and called
// WakeRequester. The last message becomes the box's text and earlier ones fill a list above the
// buttons. ShowOnGuiThread stores the answer and empties the stack before the requester wakes.
CMsgBox::~CMsgBox() = default;

namespace {
void (*g_showObserver)(const CMsgStack&) = nullptr;
}  // namespace

void CMsgBox::SetShowObserver(void (*observer)(const CMsgStack&)) { g_showObserver = observer; }

int CMsgBox::ShowMessage(LevelType level, const std::string& text, const std::string& sourceFile, unsigned line,
                         QWidget* parent, bool applyToAll) {
    // Drops anything pushed earlier, so this box has a single message and no list.
    Clear();
    Push(level, text, sourceFile, line, 0);
    return Show(parent, applyToAll);
}

std::string CMsgBox::GetTitle() const { return title_.empty() ? miscPrefs.GetProductName() : title_; }

int CMsgBox::Show(QWidget* parent, bool applyToAll) {
    parent_ = parent;
    applyToAll_ = applyToAll;
    // The observer runs on the calling thread, while the stack is still filled; an empty stack is
    // not reported.
    if (g_showObserver && GetSize() > 0) g_showObserver(*this);
    QCoreApplication* app = QCoreApplication::instance();
    // The GUI thread must not take the waiting path: it would block the very thread that has to
    // handle the posted event.
    if (app && QThread::currentThread() == app->thread()) {
        ShowOnGuiThread();
        return answer_;
    }
    QObject* receiver = GetHostWindow();
    QAbstractEventDispatcher* dispatcher = app ? QAbstractEventDispatcher::instance(app->thread()) : nullptr;
    if (!receiver || !dispatcher) {
        // Nobody would ever answer: answer Cancel rather than wait forever.
        answer_ = kAnswerCancel;
        Clear();
        return answer_;
    }
    // Held from before the post until the wait releases it, so WakeRequester cannot set the flag
    // before the reset below and have its answer lost.
    std::unique_lock<std::mutex> lock(mutex_);
    hasAnswer_ = false;
    // Qt owns the event once posted. The receiver must call Run on it, because deleting the event
    // does not wake this wait.
    QCoreApplication::postEvent(receiver, new CMsgEvent(MessageBoxEvent, this));
    answered_.wait(lock, [this] { return hasAnswer_; });
    return answer_;
}

namespace {

// One row of the level table: the buttons with their answers, the default and the escape button.
struct ButtonSpec {
    // Also the key by which the clicked button is matched to its answer, so a kind may appear once
    // per table.
    QMessageBox::StandardButton button;
    const char* text;  // replaces the button's own text when set
    int answer;
};

}  // namespace

void CMsgBox::ShowOnGuiThread() {
    // Stays the result for an empty stack, where no box is made.
    int answer = kAnswerCancel;
    QWidget* parent = parent_ ? parent_ : GetHostWindow();
    const size_t size = GetSize();
    if (size > 0) {
        const size_t last = size - 1;
        CMessageBox box(parent, size > 1, applyToAll_);
        const LevelType level = GetLevel(last);
        QString text = StdStringToQString(GetText(last));
        QMessageBox::Icon icon = QMessageBox::Warning;
        std::vector<ButtonSpec> buttons;
        QMessageBox::StandardButton def = QMessageBox::Ok, esc = QMessageBox::Ok;
        switch (level) {
        case kLevelError:
            icon = QMessageBox::Critical;
            buttons = {{QMessageBox::Ok, nullptr, kAnswerOk}};
            break;
        case kLevelWarning:
            buttons = {{QMessageBox::Ok, nullptr, kAnswerOk}};
            break;
        case kLevelYesNo:
            icon = QMessageBox::Question;
            buttons = {{QMessageBox::Ok, "Yes", kAnswerYes}, {QMessageBox::Cancel, "No", kAnswerNo}};
            // With no Cancel here, Escape counts as No (7).
            esc = QMessageBox::Cancel;
            break;
        case kLevelYesNoCancel:
            // Three buttons from two standard kinds: No is the Cancel button, Cancel is Abort renamed.
            icon = QMessageBox::Question;
            buttons = {{QMessageBox::Ok, "Yes", kAnswerYes},
                       {QMessageBox::Cancel, "No", kAnswerNo},
                       {QMessageBox::Abort, "Cancel", kAnswerCancel}};
            // Unlike the two-button question, Escape gives Cancel (2), not No.
            esc = QMessageBox::Abort;
            break;
        case kLevelOkCancel:
            icon = QMessageBox::Question;
            buttons = {{QMessageBox::Ok, nullptr, kAnswerOk}, {QMessageBox::Cancel, nullptr, kAnswerCancel}};
            esc = QMessageBox::Cancel;
            break;
        case kLevelSaveQuestion:
            buttons = {{QMessageBox::Save, nullptr, kAnswerSave},
                       {QMessageBox::Discard, "Discard", kAnswerDiscard},
                       {QMessageBox::Cancel, nullptr, kAnswerCancel}};
            def = QMessageBox::Save;
            esc = QMessageBox::Cancel;
            break;
        case kLevelSaveDiscard:
            buttons = {{QMessageBox::Save, nullptr, kAnswerSave}, {QMessageBox::Discard, "Discard", kAnswerDiscard}};
            def = QMessageBox::Save;
            // Dismissing this box discards, as it offers no way to cancel.
            esc = QMessageBox::Discard;
            break;
        case kLevelOpenReadOnly:
        case kLevelOpenReadOnlyLocked:
            box.setInformativeText("Would you like to open it read only?");
            buttons = {{QMessageBox::Ok, "Open Read-Only", kAnswerYes}, {QMessageBox::Cancel, "Cancel", kAnswerCancel}};
            // Alt is sampled once, while the box is being built. The extra button answers
            // kAnswerDiscard, which at this level means removing the lock.
            if (level == kLevelOpenReadOnlyLocked && (QApplication::keyboardModifiers() & Qt::AltModifier))
                buttons.push_back({QMessageBox::Discard, "Remove \"inuse\" lock", kAnswerDiscard});
            esc = QMessageBox::Cancel;
            break;
        default:
            icon = QMessageBox::Information;
            text = StdStringToQString(CMsgStack::GetLevelString(level)) + text;
            buttons = {{QMessageBox::Ok, nullptr, kAnswerOk}};
            break;
        }
        box.setWindowTitle(StdStringToQString(GetTitle()));
        box.setText(text);
        box.setIcon(icon);
        QMessageBox::StandardButtons mask;
        for (const auto& b : buttons) mask |= b.button;
        // Creates the buttons, so it must precede the renaming and the default and escape choices,
        // which look them up.
        box.setStandardButtons(mask);
        for (const auto& b : buttons)
            if (b.text) box.button(b.button)->setText(QString::fromUtf8(b.text));
        box.setDefaultButton(def);
        box.setEscapeButton(esc);
        // Of three messages, 0 and 1 go to the list and 2 is already the text.
        for (size_t i = 0; i < last; ++i) box.AddListItem(GetText(i));
        box.PlaceExtras();
        box.exec();
        const QAbstractButton* clicked = box.clickedButton();
        for (const auto& b : buttons)
            if (clicked && clicked == box.button(b.button)) answer = b.answer;
        // The tick is a separate bit: Yes with it gives 6 | 0x10 = 22, so callers that ask for it
        // must mask it off before comparing.
        if (box.IsApplyToAll()) answer |= kAnswerApplyToAll;
    }
    answer_ = answer;
    Clear();
}

void CMsgBox::WakeRequester() {
    // Signalled under the lock: once the requester sees the answer it returns and the box (on its stack) is
    // gone, so nothing here may touch the box after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    hasAnswer_ = true;
    answered_.notify_one();
}

CMsgEvent::~CMsgEvent() = default;

// The order matters: the answer must be stored before the requester is released.
void CMsgEvent::Run() {
    box_->ShowOnGuiThread();
    box_->WakeRequester();
}

CMessageBox::CMessageBox(QWidget* parent, bool showList, bool showApplyToAll) : QMessageBox(parent) {
    if (showList) {
        list_ = new QListWidget(this);
        list_->setMinimumWidth(400);
        list_->setMinimumHeight(150);
    }
    if (showApplyToAll) applyToAll_ = new QCheckBox(tr("Apply To All"), this);
}

void CMessageBox::PlaceExtras() {
    // QMessageBox builds its layout afresh whenever the icon or the informative text is set, dropping widgets
    // added to it before: the list and the tick box go in once the box is complete, above the buttons.
    auto* buttonBox = findChild<QDialogButtonBox*>();
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (!buttonBox || !grid || !(list_ || applyToAll_)) return;
    // With three rows in the grid, the list takes row 3, the tick box 4 and the buttons 5; without
    // a list, they take 3 and 4.
    int row = grid->rowCount();
    grid->removeWidget(buttonBox);
    if (list_) grid->addWidget(list_, row++, 0, 1, grid->columnCount());
    if (applyToAll_) grid->addWidget(applyToAll_, row++, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(buttonBox, row, 0, 1, grid->columnCount());
}

void CMessageBox::AddListItem(const std::string& text) {
    // Ignored when the box was made without a list.
    if (list_) list_->addItem(StdStringToQString(text));
}

bool CMessageBox::IsApplyToAll() const { return applyToAll_ && applyToAll_->checkState() == Qt::Checked; }

#include "moc_msg_box.cpp"  // the header's meta-object code, linked with this file
