// The own file dialog's file operations: the views' context menu, new folder, rename and the delete rules
// that know the builder's document and molecule folders.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"

namespace {

// Besides these a document folder may hold molecule folders under any name; another subfolder
// stops the delete.
const char* const kDocumentSubfolders[] = {"Embedded", "Graphics", "Charts", "Sheet", "SpreadSheet"};
const char* const kMoleculeSubfolders[] = {"Embedded", "Graphics"};

// The array size is deduced, so a name can be added to either list without a count to keep in
// step.
template <size_t N>
bool isKnown(const QString& name, const char* const (&known)[N]) {
    for (const char* k : known)
        if (name.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A folder's entries as a default listing shows them (no hidden or system entries), in name order.
QFileInfoList listing(const QString& path) {
    return QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// A link is never entered: whatever it points at, it counts as a file and is removed as a link.
bool isSubfolder(const QFileInfo& entry) { return entry.isDir() && !entry.isSymLink(); }

// A folder is a molecule when it holds a regular file "_quorvel". isFile() follows links, so a
// link of that name has to be ruled out separately.
bool isMoleculeFolder(const QFileInfo& entry) {
    const QFileInfo marker(entry.absoluteFilePath() + QStringLiteral("/_quorvel"));
    return marker.isFile() && !marker.isSymLink();
}

QString joined(const QString& folder, const QString& name) { return folder + QDir::separator() + name; }

}  // namespace

// ---- the context menu, new folder and rename

void CQuorFileDialog::slot_showContextMenu(const QPoint& position) {
    QAbstractItemView* view = currentView();
    QModelIndex index = view->indexAt(position);
    // A click in another column of the detail view gives that column's index; rename and delete
    // work on column 0. An invalid index stays invalid.
    index = index.sibling(index.row(), 0);
    QMenu menu(view);
    if (index.isValid()) {
        const QFileInfo folder(model_->rootPath());
        // Renaming or deleting an entry changes the folder that holds it, so that folder's
        // permission is what counts. At the "Computer" level there is none, and both actions are
        // off.
        const bool writable = !model_->rootPath().isEmpty() && folder.isWritable();
        renameAction_->setEnabled(writable);
        deleteAction_->setEnabled(writable);
        menu.addAction(renameAction_);
        menu.addAction(deleteAction_);
        menu.addSeparator();
    }
    menu.addAction(showHiddenAction_);
    if (ui_.newFolderButton->isVisible()) {
        // Follows the button, whose state slot_pathChanged() sets from the folder's permissions.
        newFolderAction_->setEnabled(ui_.newFolderButton->isEnabled());
        menu.addAction(newFolderAction_);
    }
    menu.exec(view->viewport()->mapToGlobal(position));
}

void CQuorFileDialog::slot_createDirectory() {
    ui_.listView->clearSelection();
    const QString folder = model_->rootPath();
    // A dangling link takes its name too (mkdir would fail on it).
    const auto taken = [&](const QString& name) {
        const QFileInfo info(joined(folder, name));
        return info.exists() || info.isSymLink();
    };
    QString name = tr("New Folder");
    // Numbers start at 2 and follow without a blank: "New Folder", then "New Folder2", then "New
    // Folder3", up to the first free name.
    for (int n = 2; taken(name); ++n) name = tr("New Folder") + QString::number(n);
    const QModelIndex index = model_->mkdir(name);
    if (!index.isValid()) return;
    ui_.treeView->setCurrentIndex(index);
    currentView()->edit(index);
}

void CQuorFileDialog::slot_renameCurrent() {
    QModelIndex index = ui_.listView->currentIndex();
    index = index.sibling(index.row(), 0);
    currentView()->edit(index);
}

// ---- delete

void CQuorFileDialog::slot_deleteCurrent() {
    QModelIndex index = ui_.listView->currentIndex();
    // The root index stands for the shown folder itself, not for an entry in it.
    if (index == ui_.listView->rootIndex()) return;
    index = index.sibling(index.row(), 0);
    if (!index.isValid() || model_->isReadOnly()) return;

    const QString name = model_->fileName(index);
    const QString path = model_->filePath(index);
    const QFileInfo info(path);
    // A link to a folder is removed as the link it is, with the file questions.
    const bool link = info.isSymLink();
    // The branches below count on isDir() being false for document and molecule folders; a true
    // result would send them to rmdir() and past their own delete rules.
    const bool plain = model_->isDir(index) && !link;
    // "No" is the default button, so pressing Enter at once deletes nothing.
    const auto ask = [this](const QString& text) {
        return QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    if (plain) {
        if (!info.isWritable()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("Folder '%1' is not writable.\n\nThe contents of the folder cannot be deleted\n"
                                    "unless the folder is writable.")
                                     .arg(name),
                                 QMessageBox::Ok);
            return;
        }
        if (!ask(tr("Are you sure you want to delete the folder '%1' and\nall of its contents?").arg(name))) return;
    } else {
        // A write-protected item takes two confirmations. Links skip the first because
        // isWritable() would report on the target, which is not touched.
        if (!link && !info.isWritable() && !ask(tr("'%1' is write protected.\nDo you want to delete it anyway?").arg(name)))
            return;
        if (!ask(tr("Are you sure you want to delete '%1'?").arg(name))) return;
    }

    if (plain) {
        if (!QDir().rmdir(path)) warn(tr("Could not delete directory.\n\nDirectory is not empty."));
    } else if (!link && model_->isQuorvelFolder(index)) {
        // The result is not needed: a refusal has already been reported by a warning box.
        deleteDocumentFolder(path, false);
    } else if (!link && model_->isQuorvelMolecule(index)) {
        deleteMoleculeFolder(path, false);
    } else {
        // On a link this removes the link and leaves its target in place.
        QFile::remove(path);
    }
    // The path has not changed, so without force setDirectory() would return at once and the
    // deleted entry would stay listed.
    setDirectory(directory(), true);
}

void CQuorFileDialog::warn(const QString& text) {
    QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok);
}

// Works in two passes over one listing: the first only checks, and a refusal there leaves the
// folder untouched; the second removes. Hidden entries are not in the listing, so they are neither
// checked nor removed, and they make the final rmdir() fail.
bool CQuorFileDialog::deleteDocumentFolder(const QString& path, bool checkOnly) {
    const QFileInfoList entries = listing(path);
    for (const QFileInfo& e : entries) {
        if (!isSubfolder(e)) continue;
        const QString sub = e.absoluteFilePath();
        // Tested before the names, so a molecule folder called "Graphics" is judged by the
        // molecule rules.
        if (isMoleculeFolder(e)) {
            if (!deleteMoleculeFolder(sub, true)) return false;
        } else if (!isKnown(e.fileName(), kDocumentSubfolders)) {
            // A document with "Charts" and "Notes" is refused here if "Notes" has no molecule
            // marker, even though "Charts" alone would pass.
            warn("Quorvel Directory '" + path + "' contains unrecognized\nsubdirectory '" + e.fileName() +
                 "'.\n\nDelete is aborted.");
            return false;
        } else if (!deleteFolderOfFiles(sub, true)) {
            return false;
        }
    }
    if (checkOnly) return true;
    // Uses the listing that was checked, so an entry added since then is not removed at this
    // level.
    for (const QFileInfo& e : entries) {
        const QString sub = e.absoluteFilePath();
        if (!isSubfolder(e)) {
            QFile::remove(sub);
        } else if (!(isMoleculeFolder(e) ? deleteMoleculeFolder(sub, false) : deleteFolderOfFiles(sub, false))) {
            // The nested calls check again before removing. A refusal now stops the work, but
            // entries already removed stay removed.
            return false;
        }
    }
    // A file that could not be removed shows up here, as the folder is then not empty. The user is
    // warned, yet the result is true because the removal ran to its end.
    if (!QDir().rmdir(path)) warn(tr("Could not delete Quorvel directory.\n\nDirectory is not empty."));
    return true;
}

bool CQuorFileDialog::deleteMoleculeFolder(const QString& path, bool checkOnly) {
    const QFileInfoList entries = listing(path);
    for (const QFileInfo& e : entries) {
        if (!isSubfolder(e)) continue;
        // Stricter than for documents: a nested molecule folder is not accepted as such, only the
        // two listed names are, and those may hold no subfolders.
        if (!isKnown(e.fileName(), kMoleculeSubfolders)) {
            warn("Quorvel Molecule '" + path + "' contains unrecognized\nsubdirectory '" + e.fileName() +
                 "'.\n\n Delete is aborted.");
            return false;
        }
        if (!deleteFolderOfFiles(e.absoluteFilePath(), true)) return false;
    }
    if (checkOnly) return true;
    for (const QFileInfo& e : entries) {
        if (!isSubfolder(e))
            QFile::remove(e.absoluteFilePath());
        else if (!deleteFolderOfFiles(e.absoluteFilePath(), false))
            return false;
    }
    if (!QDir().rmdir(path)) warn(tr("Could not delete Quorvel molecule.\n\nDirectory is not empty."));
    return true;
}

// The lowest level of the delete rules: it does not descend, so one real subfolder is enough to
// refuse. This limits a delete to document, molecule and one folder of files below it.
bool CQuorFileDialog::deleteFolderOfFiles(const QString& path, bool checkOnly) {
    const QFileInfoList entries = listing(path);
    for (const QFileInfo& e : entries) {
        if (!isSubfolder(e)) continue;
        warn("Directory '" + path + "' contains a\nsubdirectory '" + e.fileName() + "'.\n\n Delete is aborted.");
        return false;
    }
    if (checkOnly) return true;
    // A folder made since the check is not a file: its removal fails and it stays.
    for (const QFileInfo& e : entries) QFile::remove(e.absoluteFilePath());
    if (!QDir().rmdir(path)) warn(tr("Could not delete directory.\n\nDirectory is not empty."));
    return true;
}
