// Names the document proposes for saving and for pictures, and the user's document folder.
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <cerrno>
#include <regex>
#include <sys/stat.h>

#include "core/name_database.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_doc.h"
#include "model/shell/quor_session.h"
#include "model/shell/utilities.h"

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

// An unsaved one-molecule document, or one still called "Untitled" (saved or not), is named after its molecule.
bool CQuorDoc::IsNameCandidate() const {
    static const std::regex untitled("^Untitled_?[0-9]*$");
    return (path_.empty() && NumberOfMolecules() == 1) || std::regex_match(name_, untitled);
}

std::string CQuorDoc::SuggestSaveName() const {
    const std::string found = IsNameCandidate() ? focusDatabaseName(GetFocus()) : std::string();
    if (found.empty()) return name_;
    const std::string valid = MakeValidFileName(found);
    const CQuorSession* session = GetSession();
    return session ? session->MakeNewDocumentName(valid, "") : valid;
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
    QMessageBox::warning(GetMainWindow(), "Create User Folder",
                         "Unable the create directory " + folder + "\n" + QString::number(error), QMessageBox::Ok);
    return QString();
}
