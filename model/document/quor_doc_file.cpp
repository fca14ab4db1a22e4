// The document's files: molecule folders opened and held under their lock and saved through the core's
// storage, documents read, and stepping between molecules.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "core/molecule/document_store.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_save_dialog.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {

const char kSource[] = "QuorDoc";

// The texts of the storage codes 0, 128 and 256 of one operation, with their report lines.
struct CodeTexts {
    std::string text[3];
    unsigned line[3];
};

// Shows the text of code 0, 128 or 256; any other code fails without a word.
void ShowCodeMessage(int code, const CodeTexts& texts) {
    const int row = code == CFileHandle::kNotOpened           ? 0
                    : code == CFileHandle::kLockedByOther     ? 1
                    : code == CFileHandle::kLockedForAnalysis ? 2
                                                              : -1;
    if (row < 0) return;
    CMsgBox box;
    box.ShowMessage(kLevelError, texts.text[row], kSource, texts.line[row]);
}

CodeTexts OpenTexts(const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    return {{"Failed to open " + quoted + ".",
             "Unable to open.\n    " + quoted + " is locked by another program.",
             "Unable to open.\n    " + quoted + " is locked for analysis."},
            {229, 235, 241}};
}

const CodeTexts kReadTexts = {
    {"Cannot open the molecule.", "Cannot open.  The molecule is locked by another program.",
     "Cannot open.  The molecule is locked for analysis."},
    {268, 274, 280}};
const CodeTexts kDocumentTexts = {
    {"Cannot open the Document.", "Cannot open.  The Document is locked by another program.",
     "Cannot open.  The Document is locked for analysis."},
    {332, 338, 344}};

}  // namespace

bool CQuorDoc::IsHeld(const std::string& path) {
    if (CUtf8::access(path + "/_locked", 0) != 0) return false;
    CFileHandle probe;
    CMsgStack ignored;
    const int code = probe.Open(path, "r", CFileHandle::kPurposeEdit, ignored);
    return code == CFileHandle::kLockedByOther || code == CFileHandle::kLockedForAnalysis;
}

void CQuorDoc::ShowReadFailure(int code) { ShowCodeMessage(code, kReadTexts); }

bool CQuorDoc::OpenMolecule(const std::string& path, bool readOnly) {
    suffix_ = GetDocSuffix(path);
    name_ = GetDocName(path);
    path_ = path;
    CMolecule* m = nullptr;
    try {
        m = AddMolecule(std::make_unique<CMolecule>(std::string(), std::string()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m->SetModelBehavior(true);
    const CodeTexts openTexts = OpenTexts(path);
    // Anything else under a molecule folder's name would open as an empty molecule and be written over.
    if (!CStorage::IsMoleculeDirectory(path)) {
        ShowCodeMessage(CFileHandle::kNotOpened, openTexts);
        return false;
    }
    CMsgStack tried;
    int code = CFileHandle::kNotOpened;
    // The lock is taken for editing: an analysis lock would tell other programs the folder is being analysed.
    if (!readOnly) code = moleculeStorage_.Open(path, "r+", CFileHandle::kPurposeEdit, tried);
    if (readOnly || code == CFileHandle::kNotOpened) {
        code = moleculeStorage_.Open(path, "r", CFileHandle::kPurposeEdit, tried);
        if (code == CFileHandle::kOpened) readOnly_ = true;
    }
    if (code != CFileHandle::kOpened) {
        ShowCodeMessage(code, openTexts);
        return false;
    }
    heldFolder_ = moleculeStorage_.HeldIdentity();
    std::string link;
    if (ReadHtmlLinkEntry(moleculeStorage_, link)) SetHtmlLink(StdStringToQString(link));
    // The core reads the kept texts and the graphics with the molecule.
    CMsgStack reasons;
    const int read = m->GetFromStorage(moleculeStorage_, reasons);
    if (read != CFileHandle::kOpened) {
        ShowReadFailure(read);
        return false;
    }
    // What the molecule opened without (a linked entry left out) is said once; the reader's notes stay quiet.
    CMsgBox leftOut;
    for (size_t i = 0; i < reasons.GetSize(); ++i) {
        const CMsg& r = reasons.GetMessage(i);
        if (r.level == kLevelWarning) leftOut.Push(r.level, r.text, r.sourceFile, r.line);
    }
    if (leftOut.GetSize()) leftOut.Show(GetHostWindow(), false);
    if (m->GetName().empty()) m->SetName(name_);
    modifiedFlag_ = false;
    m->SetModelBehavior(true);
    if (MoleculeNeedsAnalysis(m)) m->SetState(kStateBuild);
    SetFocusMolecule(m, true);
    UpdateAllViews(true);
    return true;
}

bool CQuorDoc::OpenDocument(const std::string& path) {
    suffix_ = GetDocSuffix(path);
    name_ = GetDocName(path);
    path_ = path;
    if (!CStorage::IsQuorvelDocument(path)) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "Unable to determine import file type.\nPath: " + path, "", 0);
        return false;
    }
    const unsigned code = ReadDocument(path);
    if (code != CFileHandle::kOpened) {
        ShowCodeMessage(static_cast<int>(code), kDocumentTexts);
        return false;
    }
    modifiedFlag_ = false;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->SetState(kStateView | kindHigh(32));
    return true;
}

unsigned CQuorDoc::ReadDocument(const std::string& path) {
    const bool opening = GetDocumentHandle().IsNull();
    CMsgBox box;
    bool readOnly = false;
    const int code = ReadDocumentFile(*this, path, &readOnly, box);
    if (opening && readOnly) readOnly_ = true;
    // A storage that did not open is reported by its code alone.
    if (!GetDocumentHandle().IsNull() && box.GetSize()) box.Show(GetHostWindow(), false);
    if (code == CFileHandle::kOpened && NumberOfMolecules() > 0) SetFocusIndex(0, true);
    return static_cast<unsigned>(code);
}

void CQuorDoc::ReleaseStorage() {
    Release();
    moleculeStorage_.Close();
}

bool CQuorDoc::PrepareSaveTarget(const std::string& path, bool* made) {
    *made = false;
    QWidget* parent = GetHostWindow();
    const QString qpath = StdStringToQString(path);
    if (CUtf8::access(path, 0) == -1) {
        *made = CUtf8::mkdir(path, 0755) != -1;
        const int why = errno;
        // A save that cannot start says why: the document stays unsaved and its user must know it.
        if (!*made)
            QMessageBox::warning(parent, QObject::tr("Save"),
                                 QObject::tr("Unable to save the molecule as\n\n    %1\n\n%2.")
                                     .arg(qpath, QString::fromLocal8Bit(std::strerror(why))),
                                 QMessageBox::Ok);
        return *made;
    }
    if (QMessageBox::warning(parent, QObject::tr("Save"), QObject::tr("Overwrite existing molecule?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    if (!IsHeld(path)) return true;
    const bool here = ModelHost().IsPathOpen(qpath);
    QMessageBox::warning(parent, QObject::tr("Save"),
                         QObject::tr("Unable to overwrite molecule...\n\n    %1\n\n").arg(qpath) +
                             (here ? QObject::tr("The molecule is open in this application")
                                   : QObject::tr("The molecule is open in another application")),
                         QMessageBox::Ok);
    return false;
}

void CQuorDoc::ForgetMovedFolder(CMsgStack& msgs) {
    moleculeStorage_.Close();
    Release();
    heldFolder_ = FolderIdentity();
    path_.clear();
    modifiedFlag_ = true;
    // Said with the reason, the box's text (its last message), in one piece.
    const std::string kept = "\"" + name_ + "\" is kept here, unsaved: save it under a name with Save As.";
    CMsgStack said;
    said.Copy(msgs);
    msgs.Clear();
    const size_t n = said.GetSize();
    for (size_t i = 0; i < n; ++i) {
        const CMsg& m = said.GetMessage(i);
        msgs.Push(m.level, i + 1 < n ? m.text : m.text + "\n\n" + kept, m.sourceFile, m.line);
    }
    if (n == 0) msgs.Push(kLevelNote, kept, kSource, __LINE__);
    UpdateTitle(false);
}

void CQuorDoc::WriteHtmlLink() {
    if (WriteHtmlLinkEntry(moleculeStorage_, htmlLink_)) return;
    // The molecule is still written: the page is only a companion.
    CMsgBox box;
    box.ShowMessage(kLevelNote, "Unable to open HtmlLink stream.", kSource, 1110);
}

int CQuorDoc::Save(const QString& pathIn) {
    CMolecule* focus = GetFocus();
    if (!focus || GetUserFolder().isEmpty()) return kNotSaved;
    std::string path = QStringToStdString(pathIn);
    if (path.size() > 1) TrimRight(path, "/");
    if (path.empty()) path = path_;
    if (path.empty()) return SaveAs();
    // Exact comparison: on Linux another letter case names another folder.
    const bool own = path == path_;
    CMsgBox box;
    if (own && readOnly_) {
        box.ShowMessage(kLevelError,
                        "\"" + name_ + "\" is read-only: save it under another name with Save As.", kSource,
                        __LINE__);
        return kNotSaved;
    }
    bool made = false;
    if (!own) {
        if (!PrepareSaveTarget(path, &made)) return kNotSaved;
        if (!path_.empty()) {
            ReleaseStorage();
            // The surfaces are written anew into the new folder.
            CGraphics* graphics = focus->GetGraphics();
            graphics->SetModified(2);
            for (size_t i = 0; i < graphics->NumberOfSurfaces(); ++i) graphics->GetSurface(i)->modified = 2;
        }
    }
    const auto fail = [&] {
        box.Show(GetHostWindow(), false);
        if (made) CUtf8::rmdir(path);  // only while still empty
        return kNotSaved;
    };
    // The folder this document was opened from or saved into takes its saves only while its name still names
    // it: once moved, removed or replaced (a link on the way retargeted), the folder under the name now is
    // not this document's, and the molecule stays here to be saved elsewhere.
    const auto moved = [&] {
        ForgetMovedFolder(box);
        box.Show(GetHostWindow(), false);
        return kNotSaved;
    };
    if (own && !PathNamesFolder(path, heldFolder_, &box)) return moved();
    // A folder once opened read-only is read through a handle that cannot write.
    if (!moleculeStorage_.IsNull() && !moleculeStorage_.IsWritable()) moleculeStorage_.Close();
    // A molecule saved over another's folder replaces it whole ("w"): nothing of the old molecule (its
    // output, archive, surfaces, attachments) stays to be read back as this one's.
    const char* mode = own || made ? "w+" : "w";
    if (moleculeStorage_.IsNull()) {
        if (moleculeStorage_.Open(path, mode, CFileHandle::kPurposeEdit, box) != CFileHandle::kOpened)
            return fail();
        // Held again after a failed save: the same folder only.
        if (own && heldFolder_.known && !(moleculeStorage_.HeldIdentity() == heldFolder_)) {
            moleculeStorage_.Close();
            PathNamesFolder(path, heldFolder_, &box);
            return moved();
        }
    }
    // A link is staged to be put in place with the molecule; a dropped one goes once the molecule is written.
    if (!htmlLink_.empty()) WriteHtmlLink();
    // A molecule named after its folder (or not named) takes the new folder's name, so that its title, status
    // and saved model name it as saved; a name of its own stays.
    const std::string oldName = focus->GetName();
    const bool renamed = !own && (oldName.empty() || oldName == name_);
    if (renamed) focus->SetName(GetDocName(path));
    if (!focus->PutToStorage(moleculeStorage_, box)) {
        focus->SetName(oldName);
        return own && !PathNamesFolder(path, heldFolder_) ? moved() : fail();
    }
    heldFolder_ = moleculeStorage_.HeldIdentity();
    if (htmlLink_.empty()) WriteHtmlLink();
    suffix_ = GetDocSuffix(path);
    name_ = GetDocName(path);
    path_ = path;
    readOnly_ = false;
    // The question on closing would otherwise offer to save what was just saved.
    modifiedFlag_ = false;
    UpdateTitle(false);
    if (renamed) UpdateAllViews(false);  // the status and context bars name the molecule too
    return kSaved;
}

int CQuorDoc::SaveAs() {
    QString folder;
    std::string suggested;
    if (path_.empty()) {
        folder = GetUserFolder();
        if (folder.isEmpty()) return kNotSaved;
        suggested = LookupMoleculeName();
        if (!suggested.empty()) {
            suggested = MakeValidFileName(suggested);
            suggested = ModelHost().MakeNewDocumentName(suggested, QStringToStdString(folder));
        } else {
            suggested = name_;
        }
    } else {
        folder = QFileInfo(StdStringToQString(path_)).absolutePath();
        suggested = name_;
    }
    QString fileName;
    {
        CModelSaveDialog dialog(GetHostWindow(), folder, StdStringToQString(suggested));
        if (dialog.exec() != QDialog::Accepted) return kSaveCancelled;
        fileName = dialog.GetFileName();
    }
    if (fileName.isEmpty()) return kSaveCancelled;
    const int saved = Save(fileName);
    if (saved == kSaved && NumberOfMolecules() > 1) {
        // The document is a molecule folder now: its Save writes the focus molecule alone from here on.
        CMsgBox box;
        box.ShowMessage(kLevelNote,
                        "Only the molecule in focus was saved in \"" + path_ +
                            "\": the document's other molecules are not in it, and Save writes only the molecule "
                            "in focus from now on.",
                        kSource, __LINE__, GetHostWindow());
    }
    return saved;
}

void CQuorDoc::StepFocus(int step) {
    const int i = GetFocusIndex();
    if (i < 0) return;
    const long next = static_cast<long>(i) + step;
    if (next >= 0 && next < static_cast<long>(NumberOfMolecules()))
        SetFocusIndex(static_cast<int>(next), true);
}
