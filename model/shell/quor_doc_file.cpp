// The document's files: a molecule folder opened and saved through the core's storage, a document folder
// of molecule folders opened read-only, and stepping between molecules.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include "core/storage.h"
#include "model/shell/gl_workspace.h"
#include "model/shell/main_window.h"
#include "model/shell/model_save_dialog.h"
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

// True when nothing is at the path or the user agrees to replace it.
bool MayReplace(const std::string& path) {
    if (CUtf8::access(path, 0) != 0) return true;
    CMsgBox ask;
    return ask.ShowMessage(kLevelYesNo, "\"" + path + "\" already exists. Replace it?", "QuorDoc", __LINE__) == kAnswerYes;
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
    mol->SetModelBehavior(true);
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
    if (path.empty()) path = path_;
    if (path.empty()) return SaveAs();
    return SaveTo(path, false);
}

bool CQuorDoc::SaveTo(std::string path, bool replaceAsked) {
    const bool own = path == path_;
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
    if (!own && !replaceAsked && !MayReplace(path)) return false;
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
    modifiedFlag_ = false;
    UpdateTitle(false);
    return true;
}

QString SaveAsDestination(const QString& pathIn) {
    const QString path = QDir::cleanPath(QFileInfo(pathIn).absoluteFilePath());
    QString outermost;
    for (QString up = QFileInfo(path).absolutePath(); !up.isEmpty() && up != "/"; up = QFileInfo(up).absolutePath())
        if (IsMoleculeFolder(up)) outermost = up;
    if (outermost.isEmpty()) return path;
    return QFileInfo(outermost).absolutePath() + "/" + QFileInfo(path).fileName();
}

QString CQuorDoc::ProposeSaveAsPath() const {
    QString folder = path_.empty() ? GetUserFolder() : StdStringToQString(GetDocPath(path_));
    if (folder.isEmpty()) folder = QDir::homePath();
    QString stem = StdStringToQString(path_.empty() ? GetTitle() : name_).replace('/', '_');
    if (stem.isEmpty()) stem = "Untitled";
    // A saved "ethanol" is proposed as "ethanol_2", and "ethanol_2" as "ethanol_3": never the folder itself.
    int n = path_.empty() ? 1 : 2;
    const int underscore = stem.lastIndexOf('_');
    bool numbered = false;
    const int last = underscore > 0 ? stem.mid(underscore + 1).toInt(&numbered) : 0;
    if (!path_.empty() && numbered && last >= 1) {
        n = last + 1;
        stem.truncate(underscore);
    }
    const CQuorSession* session = GetSession();
    for (;; ++n) {
        const QString candidate = folder + "/" + (n == 1 ? stem : stem + "_" + QString::number(n)) + ".quormol";
        if (!QFileInfo::exists(candidate) && !(session && session->IsPathOpen(candidate))) return candidate;
    }
}

bool CQuorDoc::SaveAs() {
    const QFileInfo proposed(ProposeSaveAsPath());
    CModelSaveDialog dialog(GetMainWindow(), proposed.absolutePath(), proposed.completeBaseName());
    if (dialog.exec() != QDialog::Accepted) return false;
    const std::string path = Trimmed(QStringToStdString(SaveAsDestination(dialog.GetSelectedPath())));
    if (path.empty()) return false;
    if (!MayReplace(path)) return false;
    return SaveTo(path, true);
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
