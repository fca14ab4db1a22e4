// The output browser: the kinds offered, which stream and scroll key each reads, and the title.
#include "model/analysis/output_browser.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/base/prefs.h"
#include "model/analysis/output_window.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/utilities.h"

namespace {

// Shows one of a document's output texts, chosen in a combo box. The entry's text picks a row of
// the kinds table, the row names the stream, and ReloadText hands that stream's text and stored
// scroll position to the text view. Scroll positions live in the document's output state, not in
// the widget. A mouse press in the browser makes its document the active one, and the edit
// commands go on to the text view.
const char kNoOutput[] = "No output available. (Use Monitor to track running jobs.)";

// One kind of the combo box: its text, the stream it reads and whether a missing text shows kNoOutput.
// The scroll key is the stream name; "List Output" keeps one position for the whole document.
struct OutputKind {
    const char* text;
    const char* stream;
    bool testModeOnly;
    bool noOutputMessage;
};
// The combo index of a kind depends on test mode: "CSD Reference" is entry 4 with the two archive
// kinds and entry 2 without them. Lookups therefore go by text, not by index.
const OutputKind kKinds[] = {
    {"Output", "Output", false, true},
    {"Verbose Output", "Output2", false, true},
    {"Archive", "Archive", true, false},
    {"Property Archive", "PropertyArchive", true, false},
    {"CSD Reference", "CSDData", false, false},
    {"Job Log", "JobLog", false, false},
    {"List Output", "Output", false, false},
};
// Stands for a text outside the table, such as the empty one of a combo box without a selection.
// VerticalTriggered recognises it by address, so KindOf must return references, not copies.
const OutputKind kUnknownKind = {"", "Output", false, false};
const char kListOutput[] = "List Output";

const OutputKind& KindOf(const QString& text) {
    for (const OutputKind& k : kKinds)
        if (text == k.text) return k;
    return kUnknownKind;
}

}  // namespace

COutputBrowser::COutputBrowser(CMolList* document, QWidget* parent) : QWidget(parent), document_(document) {
    // Closing deletes the widget, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    kindBox_ = new QComboBox(this);
    kindBox_->installEventFilter(this);
    kindBox_->setEditable(false);
    const bool testMode = miscPrefs.TestMode.GetValue() != 0;
    for (const OutputKind& k : kKinds)
        if (testMode || !k.testModeOnly) kindBox_->addItem(k.text);
    // Restored before the signal is connected: a reload now would run without a text view. The
    // constructor's last line does the first load.
    if (CQuorDoc* doc = Doc()) kindBox_->setCurrentIndex(doc->GetOutputState().GetKindIndex());
    connect(kindBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &COutputBrowser::comboIndexChanged);
    auto* row = new QHBoxLayout;
    row->addWidget(kindBox_);
    row->addStretch(10);
    row->setContentsMargins(0, 0, 0, 0);
    textView_ = new COutputTextEdit(this);
    // In a scroll area the mouse presses go to the viewport, so a filter on the text view itself
    // would miss them.
    textView_->viewport()->installEventFilter(this);
    textView_->verticalScrollBar()->installEventFilter(this);
    textView_->horizontalScrollBar()->installEventFilter(this);
    if (QWidget* window = GetHostWindow())
        connect(textView_, &QTextEdit::selectionChanged, window, [] { ModelHost().EditAboutToShow(); });
    // actionTriggered reports user scrolling but not setValue, so a position set by code is not
    // stored as the user's.
    connect(textView_->verticalScrollBar(), &QScrollBar::actionTriggered, this, &COutputBrowser::VerticalTriggered);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addWidget(textView_);
    ReloadText();
}

CQuorDoc* COutputBrowser::Doc() const { return static_cast<CQuorDoc*>(document_); }

int COutputBrowser::GetCurrentKind() const { return kindBox_->currentIndex(); }

// Reloads through the index signal, which stays silent when the index is already the current one.
void COutputBrowser::SetCurrentKind(int index) { kindBox_->setCurrentIndex(index); }

void COutputBrowser::comboIndexChanged(int) { ReloadText(); }

void COutputBrowser::ReloadText() {
    const char* text = nullptr;
    int position = 0;
    if (CQuorDoc* doc = Doc()) {
        const OutputKind& kind = KindOf(kindBox_->currentText());
        text = doc->GetOutputText(kind.stream);
        // Replaces a null text but not an empty one; kinds without the message pass null on to the
        // view.
        if (!text && kind.noOutputMessage) text = kNoOutput;
        position = doc->GetOutputState().GetScrollPosition(kind.stream);
    }
    UpdateWindowTitle();
    textView_->SetOutputText(text, position);
}

void COutputBrowser::RestoreScrollPosition() {
    int position = 0;
    if (CQuorDoc* doc = Doc()) {
        const QString current = kindBox_->currentText();
        COutputState& state = doc->GetOutputState();
        position = current == kListOutput ? state.GetOutputSetting("Output")
                                          : state.GetScrollPosition(KindOf(current).stream);
    }
    textView_->ScrollTo(position);
}

void COutputBrowser::VerticalTriggered(int) {
    CQuorDoc* doc = Doc();
    if (!doc) return;
    const QString current = kindBox_->currentText();
    // During actionTriggered the slider position is already the new one while value() still holds
    // the old.
    const int position = textView_->verticalScrollBar()->sliderPosition();
    // "List Output" and "Output" read the same stream; separate stores keep scrolling in one from
    // overwriting the other's position. An unknown kind stores nothing.
    if (current == kListOutput) doc->GetOutputState().SetOutputSetting("Output", position);
    else if (&KindOf(current) != &kUnknownKind) doc->GetOutputState().SetScrollPosition(KindOf(current).stream, position);
}

void COutputBrowser::UpdateWindowTitle() {
    QString title = ".";
    if (CQuorDoc* doc = Doc()) {
        std::string text = doc->GetName();
        const CMolecule* focus = doc->GetFocus();
        // A document "A" with focus molecule "B" gives "A:B"; an unnamed focus leaves "A" without
        // the colon.
        if (focus && !focus->GetName().empty()) text += ":" + focus->GetName();
        title = StdStringToQString(text);
    }
    setWindowTitle(title);
    if (auto* dialog = qobject_cast<QDialog*>(parentWidget())) dialog->setWindowTitle(title);
}

void COutputBrowser::Print(QPrinter* printer) {
    if (textView_) textView_->PrintWithDialog(printer);
}

void COutputBrowser::Copy() {
    if (textView_) textView_->copy();
}

void COutputBrowser::SelectAll() {
    if (textView_) textView_->selectAll();
}

void COutputBrowser::Find() {
    if (textView_) textView_->Find();
}

void COutputBrowser::FindNext() {
    if (textView_) textView_->FindNext();
}

bool COutputBrowser::CanFindNext() const { return textView_ && textView_->CanFindNext(); }

bool COutputBrowser::HasText() const { return IsTextEditNotEmpty(textView_); }

bool COutputBrowser::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && document_ && GetActiveDocument() != document_)
        SetActiveDocument(document_);
    // The event goes on to its widget, so the click that activates the document also does its
    // usual work.
    return false;
}

// Null unless the active window is a COutputWindow, so callers have to check.
COutputBrowser* ActiveOutputBrowser() {
    auto* window = qobject_cast<COutputWindow*>(QApplication::activeWindow());
    return window ? window->GetView() : nullptr;
}

#include "moc_output_browser.cpp"  // the header's meta-object code, linked with this file
