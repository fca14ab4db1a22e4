// The output text view and its find dialog.
#include "model/analysis/output_text_edit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <cstring>
#include <memory>

#include "model/host/model_host.h"

// Shows read-only engine text in a fixed-pitch, unwrapped view and searches or prints it. Keys and
// the context menu lead to the same three slots: Find, FindNext and Print. Find runs the modal
// dialog built here and stores its text in searchText_; FindNext may take the selection instead;
// both end in SearchText, which reads the direction and match options from the dialog's boxes.
// found_ records whether searching on makes sense and so gates FindNext. SetOutputText keeps the
// address and a copy of the loaded bytes to recognise a repeated load.
CFindInOutputDialog::CFindInOutputDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    // Hides QObject::tr inside the constructor, so the strings are looked up under the context
    // "FindInOutputClass" and not under the class name.
    auto tr = [](const char* text) { return QCoreApplication::translate("FindInOutputClass", text); };
    setObjectName("FindInOutputClass");
    resize(411, 118);
    setWindowTitle(tr("Find in Output"));
    auto* vboxLayout = new QVBoxLayout(this);
    vboxLayout->setObjectName("vboxLayout");
    auto* hboxLayout = new QHBoxLayout;
    hboxLayout->setObjectName("hboxLayout");
    m_pEditLabel = new QLabel(tr("Find:"), this);
    m_pEditLabel->setObjectName("m_pEditLabel");
    m_pEdit = new QLineEdit(this);
    m_pEdit->setObjectName("m_pEdit");
    hboxLayout->addWidget(m_pEditLabel);
    hboxLayout->addWidget(m_pEdit);
    vboxLayout->addLayout(hboxLayout);
    auto* hboxLayout1 = new QHBoxLayout;
    hboxLayout1->setObjectName("hboxLayout1");
    // This expanding spacer and the one that ends the row share the spare width, which keeps the
    // three boxes centred.
    hboxLayout1->addItem(new QSpacerItem(10, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    m_pCaseSensitiveCheck = new QCheckBox(tr("Case Sensitive"), this);
    m_pCaseSensitiveCheck->setObjectName("m_pCaseSensitiveCheck");
    hboxLayout1->addWidget(m_pCaseSensitiveCheck);
    hboxLayout1->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pWholeWordsCheck = new QCheckBox(tr("Whole Words Only"), this);
    m_pWholeWordsCheck->setObjectName("m_pWholeWordsCheck");
    hboxLayout1->addWidget(m_pWholeWordsCheck);
    hboxLayout1->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pBackwardsCheck = new QCheckBox(tr("Backwards"), this);
    m_pBackwardsCheck->setObjectName("m_pBackwardsCheck");
    hboxLayout1->addWidget(m_pBackwardsCheck);
    hboxLayout1->addItem(new QSpacerItem(10, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    vboxLayout->addLayout(hboxLayout1);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_pButtonBox->setObjectName("m_pButtonBox");
    vboxLayout->addWidget(m_pButtonBox);
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only the caption changes: the button keeps its Ok role, so a click still emits accepted()
    // and ends exec() with Accepted.
    m_pButtonBox->button(QDialogButtonBox::Ok)->setText("Find");
}

QString CFindInOutputDialog::GetFindText() const { return m_pEdit->text(); }

void CFindInOutputDialog::SetFindText(const QString& text) {
    m_pEdit->setText(text);
    // With everything selected, typing replaces the old text, while Enter at once searches for it
    // again.
    m_pEdit->selectAll();
    m_pEdit->setFocus();
}

bool CFindInOutputDialog::IsCaseSensitive() const { return m_pCaseSensitiveCheck->isChecked(); }
bool CFindInOutputDialog::IsWholeWords() const { return m_pWholeWordsCheck->isChecked(); }
bool CFindInOutputDialog::IsBackwards() const { return m_pBackwardsCheck->isChecked(); }

COutputTextEdit::COutputTextEdit(QWidget* parent) : QTextEdit(parent) {
    SetOutputFont();
    setLineWrapMode(QTextEdit::NoWrap);
    setReadOnly(true);
}

// "Courier" alone may map to a proportional face under fontconfig: the hints ask for a monospaced one.
void COutputTextEdit::SetOutputFont() {
    QFont f = font();
    f.setFamily("Courier");
    f.setPointSize(11);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    setFont(f);
}

void COutputTextEdit::SetOutputText(const char* text, int position) {
    SetOutputFont();
    if (!text) {
        clear();
        // Forgetting the address and bytes makes the next non-null text load in full, even if it
        // is the one shown before.
        shownText_ = nullptr;
        shownBytes_.clear();
        return;
    }
    const size_t n = std::strlen(text);
    // Address, length and bytes must all match to skip the load. A buffer refilled in place fails
    // on its bytes, and an equal text at another address is loaded again at its own position.
    if (text == shownText_ && n == shownBytes_.size() && std::memcmp(text, shownBytes_.data(), n) == 0) return;
    setPlainText(QString::fromUtf8(text, static_cast<int>(n)));
    // Must follow setPlainText, which replaces the document and with it the scroll range.
    ScrollTo(position);
    shownText_ = text;
    shownBytes_.assign(text, n);
}

void COutputTextEdit::ScrollTo(int position) {
    // A long text is laid out in steps after loading: a place past what is laid out needs the rest.
    QScrollBar* bar = verticalScrollBar();
    // documentSize() is called for its effect: it makes the layout finish, which raises the bar's
    // maximum. Otherwise setValue would clamp: with 400 laid out so far, a position of 900 would
    // end at 400.
    if (position > bar->maximum()) document()->documentLayout()->documentSize();
    // setValue reports no scroll action: a place put back is not stored again (under "List Output" it would
    // overwrite the shared place with the molecule's own).
    bar->setValue(position);
}

QSize COutputTextEdit::sizeHint() const {
    const QFontMetrics m(font());
    // Room for 80 columns plus the scroll bar, by 20 lines.
    const int width = m.horizontalAdvance(QString(80, 'X')) + verticalScrollBar()->sizeHint().width();
    return {width, 20 * m.lineSpacing()};
}

void COutputTextEdit::keyPressEvent(QKeyEvent* e) {
    // Ctrl must be the only modifier, so Ctrl+Shift+F goes on to QTextEdit. F3 is taken with any
    // modifiers, and the Backwards box, not Shift, sets its direction.
    const bool ctrlAlone = e->modifiers() == Qt::ControlModifier;
    if (e->key() == Qt::Key_P && ctrlAlone) {
        e->accept();
        Print();
    } else if (e->key() == Qt::Key_F && ctrlAlone) {
        e->accept();
        Find();
    } else if (e->key() == Qt::Key_F3) {
        e->accept();
        FindNext();
    } else {
        QTextEdit::keyPressEvent(e);
    }
}

void COutputTextEdit::contextMenuEvent(QContextMenuEvent* e) {
    // createStandardContextMenu hands the menu to the caller. It lives until exec() has returned,
    // so its shortcuts mainly show the keys that keyPressEvent answers.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    menu->addSeparator();
    QAction* find = menu->addAction(tr("&Find"), this, &COutputTextEdit::Find);
    find->setShortcut(QKeySequence(tr("Ctrl+F", "Output|Find")));
    find->setEnabled(CanFind());
    QAction* next = menu->addAction(tr("Find &Next"), this, &COutputTextEdit::FindNext);
    next->setShortcut(QKeySequence(Qt::Key_F3));
    next->setEnabled(IsFindNextEnabled());
    menu->addSeparator();
    QAction* print = menu->addAction(tr("&Print"), this, &COutputTextEdit::Print);
    print->setShortcut(QKeySequence(tr("Ctrl+P", "Output|Print")));
    print->setEnabled(IsTextEditNotEmpty(this));
    menu->exec(e->globalPos());
}

// A selection is enough, because FindNext adopts it as the search text.
bool COutputTextEdit::IsFindNextEnabled() const { return CanFindNext() || textCursor().hasSelection(); }

void COutputTextEdit::Print() {
    QPrinter* printer = ModelHost().Printer();
    if (!printer) return;
    // The printer belongs to the host, so its range is put back after the job, whether the dialog
    // was accepted or cancelled.
    const QPrinter::PrintRange kept = printer->printRange();
    if (textCursor().hasSelection()) printer->setPrintRange(QPrinter::Selection);
    PrintWithDialog(printer);
    printer->setPrintRange(kept);
}

void COutputTextEdit::PrintWithDialog(QPrinter* printer) {
    QPrintDialog dialog(printer, this);
    // Without this option the dialog would put a selection range back to all pages.
    if (printer->printRange() == QPrinter::Selection) dialog.addEnabledOption(QAbstractPrintDialog::PrintSelection);
    if (dialog.exec() != QDialog::Accepted) return;
    // Lines wrap only for the printout; the view then returns to the unwrapped mode set in the
    // constructor.
    setLineWrapMode(QTextEdit::FixedColumnWidth);
    print(printer);
    setLineWrapMode(QTextEdit::NoWrap);
}

void COutputTextEdit::Find() {
    // Created once and kept as a child of the view, so its boxes hold their state between searches
    // and FindNext can still read them.
    if (!findDialog_) findDialog_ = new CFindInOutputDialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    const QTextCursor cursor = textCursor();
    findDialog_->SetFindText(cursor.hasSelection() ? cursor.selectedText() : searchText_);
    if (findDialog_->exec() != QDialog::Accepted) return;
    searchText_ = findDialog_->GetFindText();
    SearchText();
}

void COutputTextEdit::FindNext() {
    const QTextCursor cursor = textCursor();
    // The comparison is exact: after "energy" has matched "Energy" without regard to case, the
    // next F3 searches for "Energy". Setting found_ lets CanFindNext pass for a text not searched
    // before.
    if (cursor.hasSelection() && cursor.selectedText() != searchText_) {
        searchText_ = cursor.selectedText();
        found_ = true;
    }
    if (CanFindNext()) SearchText();
}

void COutputTextEdit::SearchText() {
    QTextDocument::FindFlags flags;
    // Until Find has created the dialog, F3 on a selection searches forwards, ignoring case and
    // word limits.
    const bool backwards = findDialog_ && findDialog_->IsBackwards();
    if (findDialog_ && findDialog_->IsWholeWords()) flags |= QTextDocument::FindWholeWords;
    if (findDialog_ && findDialog_->IsCaseSensitive()) flags |= QTextDocument::FindCaseSensitively;
    if (backwards) flags |= QTextDocument::FindBackward;
    if (find(searchText_, flags)) {
        found_ = true;
        return;
    }
    QTextCursor cursor = textCursor();
    // Only a search that started from a selection, such as the previous match, wraps. From a bare
    // cursor a miss ends here and leaves found_ as it was.
    if (!cursor.hasSelection()) return;
    cursor.clearSelection();
    cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    // textCursor() returned a copy, so the move counts only once it is set back; find() starts
    // from the view's own cursor.
    setTextCursor(cursor);
    // A miss over the whole text turns Find Next off until Find succeeds or another text is
    // selected.
    if (!find(searchText_, flags)) found_ = false;
}

bool IsTextEditNotEmpty(const QTextEdit* view) { return view && !view->document()->isEmpty(); }

#include "moc_output_text_edit.cpp"  // the header's meta-object code, linked with this file
