// The least document: names, flags, the focus molecule, view and title refreshes and the close question.
#include "model/shell/quor_doc.h"

#include <QDir>
#include <QStandardPaths>
#include <limits>

#include "core/prefs.h"
#include "model/shell/help_panel.h"
#include "model/shell/main_window.h"
#include "model/shell/msg_box.h"
#include "model/shell/quor_session.h"
#include "model/shell/utilities.h"

CQuorDoc::~CQuorDoc() {
    if (htmlSidebar_) htmlSidebar_->Release();
}

CHtmlSidebar* CQuorDoc::GetHtmlSidebar() const { return htmlSidebar_.data(); }

void CQuorDoc::SetHtmlLink(const QString& link) {
    if (link.isEmpty()) return;
    const QString stored = StoredHtmlLink(link);
    htmlLink_ = QStringToStdString(stored);
    // Each re-link would otherwise leave the earlier sidebar in the side stack for good.
    if (htmlSidebar_) htmlSidebar_->Release();
    htmlSidebar_ = new CHtmlSidebar(stored);
}

void CQuorDoc::ShareHtmlSidebar(CQuorDoc* from) {
    if (!from || from == this || from->htmlSidebar_ == htmlSidebar_) return;
    if (htmlSidebar_) htmlSidebar_->Release();
    htmlSidebar_ = from->htmlSidebar_;
    htmlLink_ = from->htmlLink_;
    if (htmlSidebar_) htmlSidebar_->AddRef();
}

bool CQuorDoc::IsActive() const {
    const CMolList* active = GetActiveDocument();
    return active == this;
}

void CQuorDoc::AddNewMolecule() {
    AddMolecule(std::make_unique<CMolecule>());
    UpdateTitle(false);
    UpdateAllViews(false);
}

int CQuorDoc::GetFocusIndex() const {
    const CMolecule* focus = GetFocus();
    for (size_t i = 0; focus && i < NumberOfMolecules(); ++i)
        if (GetMolecule(i) == focus) return static_cast<int>(i);
    return -1;
}

uint64_t CQuorDoc::GetFocusState() const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetState() : 0;
}

void CQuorDoc::SetFocusState(uint32_t low, uint32_t high) {
    animating_ = false;
    if (CMolecule* focus = GetFocus()) focus->SetState(low, high);
}

uint64_t CQuorDoc::GetModified() const {
    uint64_t bits = modified_;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) bits |= GetMolecule(i)->GetModified();
    return bits;
}

void CQuorDoc::UpdateAllViews(bool) {
    // No name-database preview molecule exists yet, so there is nothing to rebuild.
    CMainWindow* window = GetMainWindow();
    if (!window || !(IsActive() || !GetActiveDocument())) return;
    window->UpdateMenus();
    window->UpdateGL();
    window->UpdateAnimateBar();
    window->UpdateSessionTabs();
    window->UpdatePropertyPanel(false);
    window->UpdateHeatOfFormationPanel(false);
    window->UpdateColorPanel(0, 0);
    window->ShowSidePanel(htmlSidebar_);
}

void CQuorDoc::UpdateTitle(bool force) {
    CMainWindow* window = GetMainWindow();
    if (!window || !(force || IsActive())) return;
    std::string title = miscPrefs.GetProductName() + " - " + name_;
    const CMolecule* focus = GetFocus();
    if (focus && !focus->GetName().empty()) title += ":" + focus->GetName();
    window->setWindowTitle(StdStringToQString(title));
}

bool CQuorDoc::QuerySaveChanges(bool offerApplyToAll, int* answer) {
    if (NumberOfMolecules() == 0 && path_.empty()) return true;
    if (GetModified() == 0) return true;
    CMsgBox box;
    const int a = box.ShowMessage(kLevelSaveQuestion, "Save changes to " + name_ + "?", "QuorDoc", __LINE__, nullptr,
                                  offerApplyToAll);
    if (answer) *answer = a;
    return SaveForClose(a);
}

bool CQuorDoc::SaveForClose(int answer) {
    switch (answer & ~kAnswerApplyToAll) {
    case kAnswerCancel: return false;
    case kAnswerSave:
    case kAnswerYes: return Save(QString());
    default: return true;
    }
}

bool CQuorDoc::Save(const QString&) {
    CMsgBox box;
    box.ShowMessage(kLevelError, "Saving documents is not built yet; \"" + name_ + "\" was not saved.", "QuorDoc",
                    __LINE__);
    return false;
}

bool CQuorDoc::OpenDocument(const std::string& path) {
    CMsgBox box;
    box.ShowMessage(kLevelError, "Opening documents is not built yet: cannot open \"" + path + "\".", "QuorDoc",
                    __LINE__);
    return false;
}

bool CQuorDoc::OpenMolecule(const std::string& path, bool) { return OpenDocument(path); }

void CQuorDoc::GetBounds(double x[2], double y[2], double z[2]) const {
    const double big = std::numeric_limits<double>::max();
    x[0] = y[0] = z[0] = big;
    x[1] = y[1] = z[1] = -big;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        const CMolecule* m = GetMolecule(i);
        for (size_t a = 0; a < m->NumberOfAtoms(); ++a) {
            const Vec3& p = m->GetAtom(a)->GetPosition();
            x[0] = std::min(x[0], p[0]), x[1] = std::max(x[1], p[0]);
            y[0] = std::min(y[0], p[1]), y[1] = std::max(y[1], p[1]);
            z[0] = std::min(z[0], p[2]), z[1] = std::max(z[1], p[2]);
        }
    }
}

std::string CQuorDoc::LookupMoleculeName() const {
    // Looked up by SMILES; the core has no SMILES writer yet, so no molecule has a database name.
    return std::string();
}

QString GetUserFolder() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = docs + "/QuorvelModel";
    if (docs.isEmpty() || !QDir().mkpath(folder)) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "Cannot create the document folder \"" + QStringToStdString(folder) + "\".",
                        "QuorDoc", __LINE__);
        return QString();
    }
    return folder;
}
