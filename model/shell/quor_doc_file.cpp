// The document's files: a molecule folder opened and saved through the core's storage, a document folder
// of molecule folders opened read-only, the workspace picture saved as PNG, and stepping between molecules.
#include <QFileDialog>
#include <QImage>
#include <QSaveFile>

#include "core/storage.h"
#include "model/shell/gl_workspace.h"
#include "model/shell/main_window.h"
#include "model/shell/msg_box.h"
#include "model/shell/quor_doc.h"
#include "model/shell/quor_session.h"
#include "model/shell/utilities.h"

namespace {

std::string Trimmed(std::string path) {
    if (path.size() > 1) TrimRight(path, "/");
    return path;
}

// Reads one molecule folder; null with the reasons on msgs. *code is the folder's open code.
std::unique_ptr<CMolecule> ReadMoleculeFolder(const std::string& path, CMsgStack& msgs, int* code) {
    CFileHandle handle;
    *code = handle.Open(path, "r", CFileHandle::kPurposeEdit, msgs);
    if (*code == CFileHandle::kNotOpened) return nullptr;
    auto mol = std::make_unique<CMolecule>();
    if (!mol->GetFromStorage(handle, msgs)) return nullptr;
    return mol;
}

}  // namespace

QString WithMoleculeSuffix(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p.endsWith(".quormol", Qt::CaseInsensitive) ? p : p + ".quormol";
}

bool CQuorDoc::OpenMolecule(const std::string& pathIn, bool readOnly) {
    const std::string path = Trimmed(pathIn);
    CMsgBox box;
    int code = 0;
    std::unique_ptr<CMolecule> mol = ReadMoleculeFolder(path, box, &code);
    if (!mol) {
        box.Show(GetMainWindow(), false);
        return false;
    }
    if (code == CFileHandle::kLockedByOther || code == CFileHandle::kLockedForAnalysis) {
        // Another program writes it: shown, never saved over.
        readOnly = true;
        box.ShowMessage(kLevelNote,
                        "\"" + GetDocName(path) +
                            (code == CFileHandle::kLockedForAnalysis ? "\" is being analysed" : "\" is in use") +
                            " by another program; it is opened read-only.",
                        "QuorDoc", __LINE__);
    }
    if (mol->GetName().empty()) mol->SetName(GetDocName(path));
    AddMolecule(std::move(mol));
    path_ = path;
    name_ = GetDocName(path);
    suffix_ = ".quormol";
    readOnly_ = readOnly;
    std::string link;
    CStream html;
    CMsgStack ignored;
    if (html.fopen(path + "/HtmlLink", "r", ignored) && html.ReadString(link)) {
        Trim(link);
        if (!link.empty()) SetHtmlLink(StdStringToQString(link));
    }
    return true;
}

bool CQuorDoc::OpenDocument(const std::string& pathIn) {
    const std::string path = Trimmed(pathIn);
    CMsgBox box;
    if (CompareNoCase(GetDocSuffix(path), ".quorvel") == 0) {
        box.ShowMessage(kLevelError, "Opening \".quorvel\" document files is not built yet: cannot open \"" + path + "\".",
                        "QuorDoc", __LINE__);
        return false;
    }
    const std::vector<std::string> names = CFileHandle::OpenMoleculeList(path);
    if (names.empty()) {
        box.ShowMessage(kLevelError, "\"" + path + "\" holds no molecule folder.", "QuorDoc", __LINE__);
        return false;
    }
    std::vector<std::unique_ptr<CMolecule>> mols;
    for (const auto& n : names) {
        int code = 0;
        auto mol = ReadMoleculeFolder(path + "/" + n, box, &code);
        if (!mol) {
            box.Show(GetMainWindow(), false);
            return false;
        }
        if (mol->GetName().empty()) mol->SetName(GetDocName(n));
        mols.push_back(std::move(mol));
    }
    for (auto& m : mols) AddMolecule(std::move(m));
    SetFocus(GetMolecule(0));
    path_ = path;
    name_ = GetDocName(path);
    suffix_ = ".quordir";
    readOnly_ = true;
    return true;
}

bool CQuorDoc::Save(const QString& pathIn) {
    std::string path = Trimmed(QStringToStdString(pathIn));
    const bool own = path.empty() || path == path_;
    if (path.empty()) path = path_;
    if (path.empty()) return SaveAs();
    CMsgBox box;
    if (own && readOnly_) {
        box.ShowMessage(kLevelError, "\"" + name_ + "\" is read-only: save it under another name with Save As.",
                        "QuorDoc", __LINE__);
        return false;
    }
    CMolecule* focus = GetFocus();
    if (!focus) {
        box.ShowMessage(kLevelError, "\"" + name_ + "\" has no molecule to save.", "QuorDoc", __LINE__);
        return false;
    }
    if (!own && CUtf8::access(path, 0) == 0) {
        CMsgBox ask;
        const int a = ask.ShowMessage(kLevelYesNo, "\"" + path + "\" already exists. Replace it?", "QuorDoc", __LINE__);
        if (a != kAnswerYes) return false;
    }
    CFileHandle handle;
    if (handle.Open(path, "w+", CFileHandle::kPurposeEdit, box) != CFileHandle::kOpened ||
        !focus->PutToStorage(handle, box)) {
        box.Show(GetMainWindow(), false);
        return false;
    }
    handle.Close();
    if (!own) {
        path_ = path;
        name_ = GetDocName(path);
        suffix_ = ".quormol";
        readOnly_ = false;
    }
    modified_ = 0;
    UpdateTitle(false);
    return true;
}

bool CQuorDoc::SaveAs() {
    const QString folder = path_.empty() ? GetUserFolder() : StdStringToQString(GetDocPath(path_));
    const QString chosen = QFileDialog::getSaveFileName(GetMainWindow(), QObject::tr("Save As"),
                                                        folder + "/" + StdStringToQString(name_) + ".quormol",
                                                        QObject::tr("Molecule (*.quormol)"));
    if (chosen.isEmpty()) return false;
    return Save(WithMoleculeSuffix(chosen));
}

bool CQuorDoc::SaveImageAs() {
    CMainWindow* window = GetMainWindow();
    CGLWorkspace* workspace = window ? window->GetWorkspace() : nullptr;
    if (!workspace) return false;
    QString chosen = QFileDialog::getSaveFileName(window, QObject::tr("Save Image As"),
                                                  GetUserFolder() + "/" + StdStringToQString(name_) + ".png",
                                                  QObject::tr("PNG image (*.png)"));
    if (chosen.isEmpty()) return false;
    if (!chosen.endsWith(".png", Qt::CaseInsensitive)) chosen += ".png";
    const QImage image = workspace->grabFramebuffer();
    // Written beside its place and renamed, so a failed write leaves an older picture whole.
    QSaveFile file(chosen);
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "Cannot write the picture \"" + QStringToStdString(chosen) + "\".", "QuorDoc",
                        __LINE__);
        return false;
    }
    return true;
}

void CQuorDoc::AnimateNextMolecule() {
    const size_t n = NumberOfMolecules();
    if (n == 0) return;
    const int i = GetFocusIndex();
    SetFocus(GetMolecule(i < 0 ? 0 : (static_cast<size_t>(i) + 1) % n));
}

bool CQuorDoc::AnimateMode() { return false; }

void CQuorDoc::StepFocus(int step) {
    const int i = GetFocusIndex();
    if (i < 0) return;
    const long next = static_cast<long>(i) + step;
    if (next >= 0 && next < static_cast<long>(NumberOfMolecules())) SetFocusIndex(static_cast<int>(next), true);
}
