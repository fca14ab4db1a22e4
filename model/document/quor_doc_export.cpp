// The document's multi-format Save As, its export and the workspace's screen images (PNG, JPEG, BMP).
#include <QOpenGLWidget>
#include <QDir>
#include <algorithm>
#include <QFileDialog>

#include "core/base/prefs.h"
#include "core/gl/png.h"
#include "core/gl/screen_image.h"
#include "core/molecule/document_store.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/win_dialogs.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {

// Save As results: the export's 1 or 0, a refused target 0, a cancelled query 8.
constexpr int kSaveAsRefused = 0, kSaveAsCancelled = 8;

bool isDocumentSuffix(const std::string& suffix) {
    return CompareNoCase(suffix, ".quorvel") == 0 || CompareNoCase(suffix, ".quordir") == 0;
}

bool folderDocumentsOn() { return miscPrefs.folderDocumentsPref != 0 || miscPrefs.folderDocumentsDefaultPref != 0; }

// The suffix a filter entry names: from its last "." up to its last ")" ("Docs (*.quorvel)" -> ".quorvel").
std::string filterSuffix(const QString& entry) {
    const int dot = entry.lastIndexOf('.'), close = entry.lastIndexOf(')');
    return dot >= 0 && close > dot ? QStringToStdString(entry.mid(dot, close - dot)) : std::string();
}

QString saveAsFilters(bool submit) {
    QString filters = "Quorvel Doc's (*.quorvel)";
    if (folderDocumentsOn()) filters += ";;Quorvel Doc's (*.quordir)";
    if (submit) return filters;
    const bool testMode = miscPrefs.TestMode != 0;
    struct Entry {
        const char* text;
        bool testModeOnly;
    };
    static const Entry kEntries[] = {
        {"Quorvel Input (*.qvinput)", false},  {"Quorvel Output (*.txt)", false},
        {"Quorvel Archive (*.quorchive)", false}, {"Quorvel Property Archive (*.qvproparc)", false},
        {"Quorvel Collection (*.col)", false}, {"Quorvel Exchange (*.qxf)", false},
        {"Quorvel Database (*.qventry)", false}, {"Quorvel DB (*.db)", true},
        {"Cambridge (*.csd)", true},           {"MacroModel (*.mac)", false},
        {"Sybyl Mol (*.mol)", false},          {"Sybyl Mol2 (*.mol2)", false},
        {"Protein Data Bank (*.pdb)", false},  {"MDL SD (*.sdf)", false},
        {"MDL SKC (*.skc)", false},            {"MDL TGF (*.tgf)", false},
        {"XYZ (*.xyz)", false},                {"SMILES (*.smiles)", false},
        {"JCamp (*.dx)", false},               {"Bitmap file (*.bmp)", false},
        {"JPEG file (*.jpg)", false},          {"PNG file (*.png)", false},
    };
    for (const Entry& e : kEntries)
        if (!e.testModeOnly || testMode) filters += QString(";;") + e.text;
    return filters;
}

}  // namespace

bool CQuorDoc::SaveImageAs() {
    QWidget* window = GetHostWindow();
    QOpenGLWidget* workspace = ModelHost().WorkspaceView();
    if (!workspace) return false;
    const QString png = QObject::tr("PNG file (*.png)"), jpeg = QObject::tr("JPEG file (*.jpg)"),
                  bmp = QObject::tr("Bitmap file (*.bmp)");
    QString selected = png;
    const QString start = GetUserFolder() + "/" + StdStringToQString(SuggestImageName(".png"));
    const std::string name = QStringToStdString(QFileDialog::getSaveFileName(
        window, QObject::tr("Save Image As"), start, png + ";;" + jpeg + ";;" + bmp, &selected,
        QFileDialog::DontUseNativeDialog));
    if (name.empty()) return false;
    std::string suffix = GetDocSuffix(name), base = GetDocPathName(name);
    CMsgBox box;
    // A bare name takes the chosen type's suffix; an unknown one is refused rather than written as nothing.
    if (suffix.empty()) {
        suffix = filterSuffix(selected);
        base = name;
    }
    bool written = false;
    unsigned line = 0;
    // The view paints its frame anew first (as for thumbnails): the picture is the state of now, also when
    // the view has not drawn since the last change.
    workspace->grabFramebuffer();
    workspace->makeCurrent();
    if (CompareNoCase(suffix, ".bmp") == 0) {
        suffix = ".bmp", line = 1210;
        written = CBmp::PutScreenToFile(base, box, -1, -1, -1, -1);
    } else if (CompareNoCase(suffix, ".jpg") == 0) {
        suffix = ".jpg", line = 1223;
        written = CJpeg::PutScreenToFile(base, box, false);
    } else if (CompareNoCase(suffix, ".png") == 0) {
        suffix = ".png", line = 1236;
        written = CPng::PutScreenToFile(base, box, false);
    } else {
        workspace->doneCurrent();
        box.ShowMessage(kLevelError,
                        "\"" + ToNativePath(name) + "\" was not written: a screen image is saved as \".png\", "
                        "\".jpg\" or \".bmp\".",
                        "QuorDoc", __LINE__, window);
        return false;
    }
    workspace->doneCurrent();
    if (box.GetSize() > 0)
        box.Show(window, false);
    else
        box.ShowMessage(kLevelNote, "Screen image written to:\n" + ToNativePath(base) + suffix, "QuorDoc", line,
                        window);
    return written;
}

int CQuorDoc::SaveDocumentAs(bool submit) {
    QWidget* window = GetHostWindow();
    const QString filters = saveAsFilters(submit);
    QString selected = miscPrefs.folderDocumentsDefaultPref != 0 ? "Quorvel Doc's (*.quordir)" : "Quorvel Doc's (*.quorvel)";

    std::string folder, name;
    if (path_.empty()) {
        folder = miscPrefs.documentFolderPref.GetValue();
        const std::string suggested = SuggestSaveName();
        if (!suggested.empty()) name = suggested + (suffix_.empty() ? CStorage::FileStyleSuffix() : suffix_);
    } else {
        folder = GetDocPath(path_);
        if (!name_.empty()) name = name_ + suffix_;
    }
    // Linux paths keep "/": a "/" inside a name would make it a path.
    std::replace(name.begin(), name.end(), '/', '\\');
    CWinDialogs::SelectedSubmitHost = "Local";

    std::string target;
    if (!submit || folderDocumentsOn()) {
        const QString caption = submit ? QObject::tr("Save As - Submit") : QObject::tr("Save As");
        const QString answer = CQuorFileDialog::getSaveFileName(window, caption, StdStringToQString(folder),
                                                                StdStringToQString(name), filters, &selected);
        if (answer.isEmpty()) return kSaveAsCancelled;
        target = QStringToStdString(answer);
        if (GetDocSuffix(target).empty()) target += filterSuffix(selected);
    } else {
        std::vector<std::string> entries;
        for (const QString& e : filters.split(";;")) entries.push_back(QStringToStdString(e));
        if (!CWinDialogs::GetSaveFileName(window, "Save As - Submit", name, folder, entries)) return kSaveAsCancelled;
        target = CWinDialogs::SavedFileName;
    }
    if (target.empty()) return kSaveAsCancelled;

    // The guard never deletes the target first: the writer replaces it whole or leaves it as it was. A
    // target is in use when a document of this session has it open or a live program holds its lock.
    const bool held = IsHeld(target);
    const bool inUse = held || ModelHost().IsPathOpen(StdStringToQString(target));
    CMsgBox box;
    const auto refuseInUse = [&](const char* indent, unsigned line) {
        box.ShowMessage(kLevelNote,
                        "Save As failed: destination file..." + std::string(indent) + target +
                            "\ncannot be overwritten since it is currently in use.",
                        "QuorDoc", line, window);
        return kSaveAsRefused;
    };
    if (!path_.empty()) {
        if (CompareDocStrings(path_, target) != 0) {
            if (inUse) return refuseInUse("\n    ", 1445);
            if (isDocumentSuffix(GetDocSuffix(target))) {
                // The document keeps its storage, and with it its lock, while its copy is written elsewhere:
                // it stays open where it is, whether the copy is written or not.
                if (!MoveStorage(path_, target)) {
                    box.ShowMessage(kLevelNote,
                                    "Save As failed: destination file...\n" + target + "\ncannot be overwritten.",
                                    "QuorDoc", 1470, window);
                    return kSaveAsRefused;
                }
            }
            RememberDocumentFolder(target);
        } else if (readOnly_ && held) {
            // Opened read-only because another program holds it: not written over under that program.
            return refuseInUse("\n    ", 1445);
        }
    } else {
        if (inUse) return refuseInUse("\n", 1487);
        RememberDocumentFolder(target);
    }
    return Export(target, false);
}

bool CQuorDoc::MoveStorage(const std::string& /*from*/, const std::string& /*to*/) { return true; }

void CQuorDoc::RememberDocumentFolder(const std::string& target) {
    miscPrefs.documentFolderPref = GetDocPath(target);
    miscPrefs.PutToResourceStore();
}

int CQuorDoc::Export(const std::string& pathIn, bool submit) {
    std::string suffix = suffix_, pathName = path_, path = path_;
    if (!pathIn.empty()) {
        suffix = GetDocSuffix(pathIn);
        pathName = GetDocPathName(pathIn);
        path = pathIn;
    }
    if (pathName.empty()) return SaveDocumentAs(submit);
    CMsgBox box;
    int result = 1;
    if (isDocumentSuffix(suffix) || CStorage::IsQuorvelDocument(path)) {
        // Written here through the core's writer (beside its place, then renamed), 1 once it is.
        if (!WriteDocumentFile(*this, path, box)) {
            // The document's folder moved, removed or replaced: its molecules stay here for Save As.
            if (!GetDocumentHandle().NamesHeldFolder()) ForgetMovedFolder(box);
            box.Show(GetHostWindow(), false);
            result = 0;
        }
    } else if (!GetFocus()) {
        box.ShowMessage(kLevelError, "This document contains no molecules.", "QuorDoc", 438, GetHostWindow());
    } else {
        box.ShowMessage(kLevelError, "Unable to export molecule.", "QuorDoc", 443, GetHostWindow());
        result = 0;
    }
    UpdateAllViews(false);
    UpdateTitle(false);
    return result;
}
