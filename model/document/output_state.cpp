// The document's output-window record: opening, closing, hiding and reopening the window, and the scroll
// positions its browser keeps per molecule and kind.
#include "model/document/output_state.h"

#include <QWidget>
#include <atomic>

#include "core/base/base.h"
#include "core/molecule/molecule.h"
#include "model/host/model_host.h"

namespace {
// Keeps the output window's life apart from the document's record of it. The shell installs a
// maker, ShowOutputWindow uses it and holds the resulting view, and SaveWindowGeometry copies the
// window's place back into the record before CloseOutputWindow or Reset lets go of the view. The
// scroll positions are independent of that: they sit in one map per kind, keyed by the molecule's
// address, and outlast the window.
std::atomic<COutputState::WindowMaker> g_windowMaker{nullptr};  // set once by the shell
}  // namespace

void COutputState::SetWindowMaker(WindowMaker maker) { g_windowMaker.store(maker); }

void COutputState::ShowOutputWindow() {
    // Loaded once, so the pointer tested is the pointer called.
    const WindowMaker maker = g_windowMaker.load();
    if (view_ || !maker) return;
    // Set before showing: the activation it brings may reach RestoreOutputWindow, which must not open a second.
    view_ = maker(document_, GetHostWindow());
    QWidget* window = view_->OutputWindow();
    reopen_ = true;
    if (!position_.isNull()) window->move(position_);
    if (size_ != QSize(0, 0)) window->resize(size_);
    if (state_ != Qt::WindowNoState) window->setWindowState(state_);
    window->show();
    window->activateWindow();
    window->raise();
    view_->FocusText();
    view_->RestoreScrollPosition();
}

void COutputState::SaveWindowGeometry() {
    if (!view_) return;
    QWidget* window = view_->OutputWindow();
    // Being active is a passing condition, not something to restore.
    state_ = window->windowState() & ~Qt::WindowActive;
    // The geometry of a minimized or maximized window is not its normal one; with both values
    // cleared, reopening applies the state alone.
    if (state_ & (Qt::WindowMinimized | Qt::WindowMaximized)) {
        position_ = QPoint();
        size_ = QSize(0, 0);
    } else {
        position_ = window->pos();
        size_ = window->size();
    }
    kindIndex_ = view_->GetCurrentKind();
}

void COutputState::CloseOutputWindow(bool reopen) {
    if (!view_) return;
    SaveWindowGeometry();
    COutputWindowLink* view = view_;
    // Detached before closing, so that the view does not call Reset on its way out. The reopen
    // mark is set last and holds whatever closing does.
    view->Detach();
    view->CloseOutputWindow();
    view_ = nullptr;
    reopen_ = reopen;
}

void COutputState::Reset() {
    // Must run while the view still exists, since it asks the view for its window and kind.
    SaveWindowGeometry();
    view_ = nullptr;
    reopen_ = false;
}

void COutputState::RestoreOutputWindow() {
    if (reopen_ && !view_) ShowOutputWindow();
}

void COutputState::RefreshOutputWindow() {
    if (view_) view_->ReloadText();
}

void COutputState::UpdateWindowTitle() {
    if (view_) view_->UpdateWindowTitle();
}

// Upper-cases the caller's string in place. An unknown name gives null, on which the setter does
// nothing and the getter returns 0.
COutputState::Positions* COutputState::MapOf(std::string& key) {
    MakeUpper(key);
    if (key == "OUTPUT") return &output_;
    if (key == "OUTPUT2") return &output2_;
    if (key == "ARCHIVE") return &archive_;
    if (key == "PROPERTYARCHIVE") return &propertyArchive_;
    if (key == "JOBLOG") return &jobLog_;
    if (key == "CSDDATA") return &csdData_;
    return nullptr;
}

void COutputState::SetScrollPosition(std::string key, int position) {
    const CMolecule* focus = document_ ? document_->GetFocus() : nullptr;
    Positions* map = MapOf(key);
    if (focus && map) (*map)[focus] = position;
}

int COutputState::GetScrollPosition(std::string key) const {
    const CMolecule* focus = document_ ? document_->GetFocus() : nullptr;
    const Positions* map = MapOf(key);
    if (!focus || !map) return 0;
    const auto it = map->find(focus);
    return it == map->end() ? 0 : it->second;
}

void COutputState::SetOutputSetting(std::string name, int value) {
    MakeUpper(name);
    if (name == "OUTPUT") listOutput_ = value;
}

int COutputState::GetOutputSetting(std::string name) const {
    MakeUpper(name);
    return name == "OUTPUT" ? listOutput_ : 0;
}

void COutputState::ForgetMolecule(const CMolecule* m) {
    // The pointer serves only as a key and is not dereferenced. A new kind needs its map here, in
    // CountPositions and in MapOf.
    for (Positions* map : {&output_, &output2_, &archive_, &propertyArchive_, &jobLog_, &csdData_}) map->erase(m);
}

int COutputState::CountPositions(const CMolecule* m) const {
    int n = 0;
    for (const Positions* map : {&output_, &output2_, &archive_, &propertyArchive_, &jobLog_, &csdData_})
        n += static_cast<int>(map->count(m));
    return n;
}
