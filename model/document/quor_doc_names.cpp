// Names the document proposes for saving and for pictures, and the user's document folder.
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <cerrno>
#include <regex>
#include <sys/stat.h>

#include "core/molecule/name_database.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {
constexpr size_t kLookupAtomLimit = 200;  // larger molecules are never looked up: their SMILES is slow
constexpr size_t kFileNameLength = 50;

// The name-database name of the focus molecule when it is small enough to look up; empty otherwise.
std::string focusDatabaseName(const CMolecule* focus) {
    std::string name;
    if (focus && focus->NumberOfAtoms() < kLookupAtomLimit) nameDatabase.Lookup(focus->PutToSmiles(), name);
    return name;
}
}  // namespace

std::string CQuorDoc::LookupMoleculeName() const {
    return NumberOfMolecules() == 1 ? focusDatabaseName(GetFocus()) : std::string();
}

std::string CQuorDoc::MakeValidFileName(std::string name) {
    for (char c : {'\\', '/', ':', '*', '?', '"', '<', '>', '|', '.'}) std::replace(name.begin(), name.end(), c, '_');
    if (name.size() > kFileNameLength) name.resize(kFileNameLength);
    TrimLeft(name, "");
    TrimRight(name, "");
    return name;
}

// A one-molecule document, unsaved or still called "Untitled", is named after its molecule. A document of
// several molecules is named by none of them: it keeps its own name, as its tab does.
bool CQuorDoc::IsNameCandidate() const {
    static const std::regex untitled("^Untitled_?[0-9]*$");
    return NumberOfMolecules() == 1 && (path_.empty() || std::regex_match(name_, untitled));
}

std::string CQuorDoc::SuggestSaveName() const {
    const std::string found = IsNameCandidate() ? focusDatabaseName(GetFocus()) : std::string();
    if (found.empty()) return name_;
    const std::string valid = MakeValidFileName(found);
    return ModelHost().MakeNewDocumentName(valid, "");
}

// A name-database name may hold "/" or ":": made a valid file name so that the picture stays in its folder.
std::string CQuorDoc::SuggestImageName(const std::string& extension) const {
    const std::string found = IsNameCandidate() ? focusDatabaseName(GetFocus()) : std::string();
    return (found.empty() ? name_ : MakeValidFileName(found)) + extension;
}

std::string CQuorDoc::ToNativePath(const std::string& path) {
    return QStringToStdString(QDir::toNativeSeparators(StdStringToQString(path)));
}

QString GetUserFolder() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) return QString();
    const QString folder = docs + "/QuorvelModel";
    if (QDir().mkpath(folder)) return folder;
    // Asked again for the system's reason, which the box shows.
    errno = 0;
    const int made = ::mkdir(QFile::encodeName(folder).constData(), 0777);
    const int error = made == 0 ? 0 : errno;
    if (made == 0 || error == EEXIST) {
        if (QFileInfo(folder).isDir()) return folder;
    }
    QMessageBox::warning(GetHostWindow(), "Create User Folder",
                         "Unable the create directory " + folder + "\n" + QString::number(error), QMessageBox::Ok);
    return QString();
}

namespace {
// Chart entities: plots, curves, fits and magnifiers, labelled uniquely among the document's charts.
bool IsChartEntity(const CEntity* e) { return (e->GetKind() & kKindChartEntities) != 0; }

void ShowError(const std::string& text) {
    CMsgBox box;
    box.ShowMessage(kLevelError, text, "", 0);
}
}  // namespace

bool CQuorDoc::RenameMolecule(int index, std::string name) {
    TrimLeft(name, "");
    TrimRight(name, "");
    if (name.empty() || index < 0 || static_cast<size_t>(index) >= NumberOfMolecules()) return false;
    const std::string upper = ToUpper(name);
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        if (static_cast<int>(i) != index && ToUpper(GetMolecule(i)->GetName()) == upper) {
            ShowError("A molecule \"" + name + "\" already exists in this document.");
            return false;
        }
    }
    CMolecule* m = GetMolecule(static_cast<size_t>(index));
    m->SetName(name);
    if (m == GetFocus()) UpdateTitle(false);
    UpdateAllViews(false);
    UpdateOutputWindow();
    return true;
}

bool CQuorDoc::RenameFocusMolecule(const std::string& name) {
    if (!SetFocusMoleculeName(name)) return false;
    UpdateOutputWindow();
    return true;
}

bool CQuorDoc::SetChartEntityLabel(CEntity* entity, const std::string& label) {
    if (entity->GetLabel() == label) return false;
    if (EntityByLabel(label)) {
        ShowError("Label \"" + label + "\" already used in this document.");
        return false;
    }
    entity->SetLabel(label);
    AddModifiedBits(0x200);
    return true;
}

bool CQuorDoc::SetTopLabel(std::string label) {
    CMolecule* focus = GetFocus();
    if (!focus) return false;
    CEntity* top = focus->GetTop();
    if (!top) {
        TrimLeft(label, "");
        TrimRight(label, "");
        return RenameFocusMolecule(label);
    }
    return SetEntityLabel(top, std::move(label));
}

bool CQuorDoc::SetEntityLabel(CEntity* entity, std::string label) {
    TrimLeft(label, "");
    TrimRight(label, "");
    if (!entity) return RenameFocusMolecule(label);
    bool changed = false;
    if (IsChartEntity(entity)) {
        changed = SetChartEntityLabel(entity, label);
    } else {
        CMolecule* focus = GetFocus();
        if (!focus) return false;
        CMsgBox msgs;
        changed = focus->SetEntityLabel(entity, label, msgs);
        if (!changed) msgs.Show(nullptr, false);
    }
    if (changed) {
        UpdateAllViews(false);
        UpdateOutputWindow();
    }
    return changed;
}
