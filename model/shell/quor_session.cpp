// The document tab bar: one tab per open document and a last tab ">" that asks for another.
#include "model/shell/quor_session.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QStyleOption>
#include <limits>

#include "core/base/base.h"
#include "core/base/prefs.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/workspace/gl_workspace.h"

namespace {
// Keeps the open documents in docs_ and shows document i on tab i, with one extra tab after them.
// Callers change docs_ or active_ and then call UpdateTabs, which makes the bar match. In the
// other direction, a change of current tab reaches SetActiveQuorDoc by signal, and UpdateTabs cuts
// that signal while it edits the bar. active_ is an index into docs_, or -1 for none, so code that
// erases a document has to reset it. The main window pointer can be null, so it is tested before
// use.
CMainWindow* g_pMainWindow = nullptr;  // set and cleared by the main window on the GUI thread

// Indexed by GetTabState, which adds 1 for a checked document and 2 for the active one: an active,
// unchecked document gives 2, the third icon.
const char* const kTabIcons[4] = {":/images/check_off_14.png", ":/images/check_on_14.png",
                                  ":/images/checkFocus_off_14.png", ":/images/checkFocus_on_14.png"};
constexpr int kNewTabWidth = 30;
constexpr int kMaxTabText = 20;
}  // namespace

CMainWindow* GetMainWindow() { return g_pMainWindow; }
void SetMainWindow(CMainWindow* window) { g_pMainWindow = window; }
CQuorSession* GetSession() { return g_pMainWindow ? g_pMainWindow->GetSession() : nullptr; }

CQuorSession::CQuorSession() {
    setShape(QTabBar::RoundedNorth);
    setDrawBase(true);
    setIconSize(QSize(14, 14));
    setTabsClosable(true);
    setExpanding(false);
    Connect(true);
    connect(this, &QTabBar::tabCloseRequested, this, [this](int i) { CloseFile(i); });
}

CQuorSession::~CQuorSession() = default;

// Qt calls a slot once for each connection, so a second connect without a disconnect would run
// SetActiveQuorDoc twice per change. UpdateTabs therefore pairs off with on.
void CQuorSession::Connect(bool on) {
    if (on) connect(this, &QTabBar::currentChanged, this, &CQuorSession::SetActiveQuorDoc);
    else disconnect(this, &QTabBar::currentChanged, this, &CQuorSession::SetActiveQuorDoc);
}

// Returns 0 only when another document becomes active. With three documents, index 3 is the last
// tab: it asks the main window for a new document and leaves active_ as it was.
int CQuorSession::SetActiveQuorDoc(int i) {
    if (i == active_ || i < 0) return 1;
    if (i >= size()) {
        if (GetMainWindow()) GetMainWindow()->NewTriggered();
        return 1;
    }
    // Set before the calls below, so that whatever they ask of GetActiveDocument is answered with
    // the new document.
    active_ = i;
    docs_[i]->UpdateTitle(false);
    docs_[i]->UpdateAllViews(false);
    if (GetMainWindow()) GetMainWindow()->SyncPanelsToMode();
    return 0;
}

// Returns 1 both for a document that is not in docs_ and for one that is already active.
int CQuorSession::ActivateDocument(CQuorDoc* doc) {
    for (int i = 0; i < size(); ++i)
        if (docs_[i].get() == doc) return SetActiveQuorDoc(i);
    return 1;
}

void CQuorSession::ActivateFirst() { SetActiveQuorDoc(0), UpdateTabs(); }
void CQuorSession::ActivateLast() { SetActiveQuorDoc(size() - 1), UpdateTabs(); }
void CQuorSession::ActivateNext() { SetActiveQuorDoc(active_ + 1), UpdateTabs(); }
// From document 0 this passes -1, which SetActiveQuorDoc refuses, so the step does not wrap round
// to the last document.
void CQuorSession::ActivatePrevious() { SetActiveQuorDoc(active_ - 1), UpdateTabs(); }

// docs_ owns the document, and the returned pointer is valid only until the document is closed. It
// is already active when its first molecule is added.
CQuorDoc* CQuorSession::NewDocument() {
    auto owned = std::make_unique<CQuorDoc>();
    CQuorDoc* doc = owned.get();
    doc->SetName(MakeNewDocumentName("", ""));
    doc->SetSuffix(".quormol");
    docs_.push_back(std::move(owned));
    ActivateDocument(doc);
    doc->AddNewMolecule();
    FitDocument(doc);
    UpdateTabs();
    return doc;
}

// Unlike NewDocument, this gives the document a tab but neither activates it nor adds a molecule,
// so active_ does not change.
CQuorDoc* CQuorSession::OpenMoleculeDocument(const std::string& base) {
    auto owned = std::make_unique<CQuorDoc>();
    CQuorDoc* doc = owned.get();
    doc->SetName(MakeNewDocumentName(base, ""));
    doc->SetSuffix(".quormol");
    docs_.push_back(std::move(owned));
    UpdateTabs();
    return doc;
}

// The document joins docs_ only after it has loaded. When loading fails, the unique_ptr destroys
// it and the list and active_ stay as they were.
bool CQuorSession::OpenPath(std::string path, bool document, bool readOnly, unsigned line) {
    TrimRight(path, "/");
    // The same folder reached by another spelling is this document: opening it again would meet its own lock.
    if (const int i = IndexOfPath(StdStringToQString(path)); i >= 0) {
        SetActiveQuorDoc(i);
        UpdateTabs();
        CMsgBox box;
        box.ShowMessage(kLevelError, "\"" + GetDocName(path) + "\" is already open in this application.",
                        "QuorSession", line);
        // False means that nothing was opened by this call, although the document already open at
        // that path has just been brought to the front.
        return false;
    }
    auto doc = std::make_unique<CQuorDoc>();
    bool ok;
    if (document) ok = doc->OpenDocument(path);
    else ok = doc->OpenMolecule(path, readOnly);
    if (ok) {
        CQuorDoc* opened = doc.get();
        docs_.push_back(std::move(doc));
        FitDocument(opened);
        ActivateDocument(opened);
    }
    UpdateTabs();
    return ok;
}

// The readOnly argument has no effect here, since OpenPath reads it only when it opens a molecule.
bool CQuorSession::OpenDocumentPath(std::string path) { return OpenPath(std::move(path), true, true, 202); }
bool CQuorSession::OpenMoleculePath(std::string path, bool readOnly) {
    return OpenPath(std::move(path), false, readOnly, 247);
}

// Tries the name itself, then name_1, name_2 and so on, until neither an open document nor a file
// in the folder has it. With "Untitled" open and Untitled_1.quormol on disk, the result is
// "Untitled_2".
std::string CQuorSession::MakeNewDocumentName(std::string name, std::string folder) const {
    if (folder.empty()) folder = QStringToStdString(GetUserFolder());
    if (name.empty()) name = "Untitled";
    for (int i = 0;; ++i) {
        const std::string candidate = i == 0 ? name : Format("%s_%d", name.c_str(), i);
        const std::string path = folder + "/" + candidate;
        bool taken = false;
        for (const auto& doc : docs_) taken = taken || CompareNoCase(doc->GetName(), candidate) == 0;
        // Mode 0 asks only whether the path exists. A file with one of these suffixes rules the
        // name out, whichever suffix the new document will have.
        for (const char* suffix : {".quorvel", ".quordir", ".quormol"})
            taken = taken || CUtf8::access(path + suffix, 0) == 0;
        if (!taken) return candidate;
    }
}

// An index of -1 means the active document. Returns false only when the save question stops the
// closing, and then the document stays open.
bool CQuorSession::CloseFile(int index) {
    const int previous = active_;
    CQuorDoc* doc = GetActiveDocument();
    if (index != -1) {
        doc = GetDocument(index);
        // The document being closed counts as the active one while the save question runs, and the
        // erase below relies on the same index.
        active_ = index;
    }
    if (doc) {
        int answer = 0;
        if (!doc->IsReadOnly() && !doc->QuerySaveChanges(false, &answer)) {
            // Title, panels and views still show the document that was active: keep it so.
            active_ = previous;
            UpdateTabs();
            return false;
        }
        docs_.erase(docs_.begin() + active_);
    }
    // Erasing shifts the later documents down by one. If document 0 of three was closed, the new
    // document 0 would look already active to SetActiveQuorDoc, and its title and views would not
    // be updated; -1 prevents that.
    active_ = -1;
    CMainWindow* window = GetMainWindow();
    if (!ActivateAfterClose() && window) window->SetTitle();
    UpdateTabs();
    if (window) {
        window->SyncPanelsToMode();
        if (docs_.empty()) window->ShowStartPageOrWorkspace();
    }
    return true;
}

// Expects active_ to be -1. Picks document 0, or the first checked one when the preference asks
// for checked documents only; if none is checked, it is still 0. False means no document is left,
// and the callers then reset the window title themselves.
bool CQuorSession::ActivateAfterClose() {
    if (docs_.empty()) return false;
    int target = 0;
    if (miscPrefs.CheckedDocumentsOnly.GetValue()) {
        for (int i = 0; i < size(); ++i)
            if (docs_[i]->IsChecked()) {
                target = i;
                break;
            }
    }
    SetActiveQuorDoc(target);
    return true;
}

// Erases the active document without the save question that CloseFile asks, so unsaved changes are
// lost.
void CQuorSession::DiscardActiveDocument() {
    if (!GetActiveDocument()) return;
    docs_.erase(docs_.begin() + active_);
    active_ = -1;
    if (!ActivateAfterClose() && GetMainWindow()) GetMainWindow()->SetTitle();
    UpdateTabs();
}

// The questions for all documents come first and docs_ is cleared only after the last one, so a
// refusal at the third document leaves the first two open as well.
bool CQuorSession::CloseAll() {
    int answer = 0;
    for (const auto& doc : docs_) {
        if (doc->IsReadOnly()) continue;
        // Under Apply To All a document with nothing to save closes as the question would let it.
        const bool empty = doc->NumberOfMolecules() == 0 && doc->GetPath().empty();
        // answer carries the reply from one document to the next: once it holds the Apply To All
        // bit, the remaining documents are handled by SaveForClose without a question.
        const bool close = (answer & kAnswerApplyToAll) ? empty || doc->SaveForClose(answer)
                                                         : doc->QuerySaveChanges(size() > 1, &answer);
        if (!close) return false;
    }
    docs_.clear();
    active_ = -1;
    if (GetMainWindow()) GetMainWindow()->SetTitle();
    UpdateTabs();
    return true;
}

bool CQuorSession::IsPathOpen(const QString& path) const {
    return IndexOfPath(path) >= 0;
}

int CQuorSession::IndexOfPath(const QString& path) const {
    // Linux paths are exact: two spellings are one file only when their canonical forms are equal; a path
    // not on disk is compared cleaned ("a/./b//" is "a/b").
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QString asGiven = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int i = 0; i < size(); ++i) {
        // An unsaved document has no path, so there is nothing to compare.
        if (docs_[i]->GetPath().empty()) continue;
        const QFileInfo info(StdStringToQString(docs_[i]->GetPath()));
        const QString open = info.canonicalFilePath();
        // If the wanted path exists, a document whose own file has gone from disk has an empty
        // canonical path and cannot match.
        if (!wanted.isEmpty() ? open == wanted : QDir::cleanPath(info.absoluteFilePath()) == asGiven)
            return i;
    }
    return -1;
}

bool CQuorSession::IsFileOpen(const std::string& fullName) const { return FindDocument(fullName) != nullptr; }

// A saved document's path ends in its suffix already; an unsaved one has no path and so no file.
CQuorDoc* CQuorSession::FindDocument(const std::string& fullName) const {
    // Unsaved documents have an empty path too, so without this test an empty name would find the
    // first of them. The comparison below is by exact text, unlike IndexOfPath.
    if (fullName.empty()) return nullptr;
    for (const auto& doc : docs_)
        if (doc->GetPath() == fullName) return doc.get();
    return nullptr;
}

// Finds one scale at which the x and y bounds of all documents fit around the origin; z is not
// used. In an 800 by 400 workspace the limits are 14 across and 7 up. Bounds of 18 each way in x
// become 20 with the margin, so s is 14 / 20 = 0.7 and the scale set is 0.63.
void CQuorSession::UpdateCommonScale() {
    const double big = std::numeric_limits<double>::max();
    double x[2] = {big, -big}, y[2] = {big, -big};
    for (const auto& doc : docs_) {
        double dx[2], dy[2], dz[2];
        doc->GetBounds(dx, dy, dz);
        x[0] = std::min(x[0], dx[0]), x[1] = std::max(x[1], dx[1]);
        y[0] = std::min(y[0], dy[0]), y[1] = std::max(y[1], dy[1]);
    }
    // Still the start value when no document has supplied bounds, so the workspace scale is left
    // alone.
    if (x[0] == big) return;
    x[0] -= 2, x[1] += 2, y[0] -= 2, y[1] += 2;
    CMainWindow* window = GetMainWindow();
    if (!window) return;
    const QRect r = window->GetWorkspaceRect();
    // A workspace without area would make the aspect ratio zero or divide by zero.
    if (r.width() == 0 || r.height() == 0) return;
    const double aspect = static_cast<double>(r.width()) / r.height();
    double left = -7, right = 7, top = 7, bottom = -7;  // the workspace's orthographic half-height is 7
    if (aspect > 1) left = -7 * aspect, right = 7 * aspect;
    else top = 7 / aspect, bottom = -7 / aspect;
    double s = 1;
    // Each test uses the s left by the one before and can only lower it. As s starts at 1, small
    // molecules are not enlarged.
    if (x[0] * s < left) s = left / x[0];
    if (s * x[1] > right) s = right / x[1];
    if (s * y[0] < bottom) s = bottom / y[0];
    if (s * y[1] > top) s = top / y[1];
    window->SetWorkspaceScale(0.9 * s);
}

void CQuorSession::FitDocument(CQuorDoc* doc) {
    CMainWindow* window = GetMainWindow();
    if (doc && window && window->GetWorkspace()) window->GetWorkspace()->FitDocument(doc);
}

int CQuorSession::GetTabState(int i) const {
    const CQuorDoc* doc = GetDocument(i);
    const bool checked = doc && doc->IsChecked();
    return (i == active_ ? 2 : 0) + (checked ? 1 : 0);
}

// The star marks a document without a path, not one with edits. It is added after the cut, so it
// stays visible: an unsaved title of 25 characters shows 20 of them, then "...*".
QString CQuorSession::GetTabText(int i) const {
    const CQuorDoc* doc = GetDocument(i);
    if (!doc) return QString();
    const bool unsaved = doc->GetPath().empty();
    QString text = StdStringToQString(doc->GetTitle());
    if (text.size() > kMaxTabText) text = text.left(kMaxTabText) + "...";
    if (unsaved) text += "*";
    return text;
}

// Changes the existing tabs in place. With 3 documents and 4 tabs, going to 5 documents inserts
// tabs 3 and 4 before the last one; going to 2 removes tab 3, and tab 2, until now a document's,
// becomes the ">" tab.
void CQuorSession::UpdateTabs() {
    // Adding and removing tabs can change the current index, and the signal would then activate a
    // document or ask for a new one halfway through the update.
    Connect(false);
    if (count() == 0) setTabData(addTab(QIcon(), ">"), -1);
    const int n = size();
    const int t = count();
    auto refresh = [this](int i) {
        const QString text = GetTabText(i);
        if (tabText(i) != text) setTabText(i, text);
        const int state = GetTabState(i);
        // Data that was never set also reads as 0, so without the validity test a tab in state 0
        // would get no icon.
        if (tabData(i).toInt() != state || !tabData(i).isValid()) {
            setTabIcon(i, QIcon(kTabIcons[state]));
            setTabData(i, state);
        }
    };
    if (t >= n + 1) {
        for (int i = 0; i < n; ++i) refresh(i);
        for (int i = t - 1; i >= n + 1; --i) removeTab(i);
    } else {
        for (int i = 0; i <= t - 2; ++i) refresh(i);
        for (int i = t - 1; i < n; ++i) {
            const int state = GetTabState(i);
            insertTab(i, QIcon(kTabIcons[state]), GetTabText(i));
            setTabData(i, state);
        }
    }
    const int last = count() - 1;
    if (tabText(last) != ">") setTabText(last, ">");
    if (tabData(last).toInt() != -1) {
        setTabIcon(last, QIcon());
        setTabData(last, -1);
    }
    // The bar gives every tab a close button, and the style decides on which side. Clearing both
    // sides keeps the last tab from being closed.
    setTabButton(last, QTabBar::RightSide, nullptr);
    setTabButton(last, QTabBar::LeftSide, nullptr);
    if (active_ != -1 && currentIndex() != active_) setCurrentIndex(active_);
    // The window title follows the active tab's name, which edits and saves change.
    if (CQuorDoc* active = GetActiveDocument()) active->UpdateTitle(false);
    Connect(true);
}

// Handles the press without the base class. The check icon toggles the document's mark, the rest
// of a tab selects it, and the last tab opens the chooser without becoming current.
void CQuorSession::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int i = tabAt(event->pos());
    if (i < 0) return;
    if (i < size()) {
        const QRect tab = tabRect(i);
        const QSize icon = iconSize();
        // The area of the check icon: for a tab at left 100, top 0 and height 24 with a 14 pixel
        // icon, x runs from 107 to 119 and y from 5 to 17.
        const QRect check(tab.left() + 7, tab.top() + (tab.height() - icon.height()) / 2, icon.width() - 1,
                          icon.height() - 1);
        if (check.contains(event->pos())) {
            docs_[i]->SetChecked(!docs_[i]->IsChecked());
            // On the current tab the click ends here; on another tab it goes on to select that tab
            // too.
            if (i == currentIndex()) {
                UpdateTabs();
                return;
            }
        }
        if (style()->styleHint(QStyle::SH_TabBar_SelectMouseType, nullptr, this) == event->type())
            setCurrentIndex(i);
        else
            update(tab);
    } else if (GetMainWindow()) {
        GetMainWindow()->ShowStartupChooser(false);
    }
}

void CQuorSession::DrawTabShape(QWidget*, QPainter* painter, const QStyleOption* option, bool selected) {
    if (!painter || !option) return;
    const QRect r = option->rect;
    const int slant = r.height() / 2;
    const QPolygon outline({QPoint(r.left(), r.bottom()), QPoint(r.left() + slant, r.top()),
                            QPoint(r.right() - slant, r.top()), QPoint(r.right(), r.bottom())});
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(option->palette.window());
    painter->setPen(option->palette.mid().color().darker(selected ? 200 : 100));
    painter->drawPolygon(outline);
    painter->restore();
}

QSize CQuorSession::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    if (index >= size()) hint.setWidth(kNewTabWidth);
    return hint;
}

#include "moc_quor_session.cpp"  // the header's meta-object code, linked with this file
