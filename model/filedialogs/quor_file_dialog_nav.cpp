// The own file dialog's navigation, history, look-in combo, name filters, name field, OK button and views.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>

#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"

// ---- folders and history

void CQuorFileDialog::setDirectory(const QString& path, bool force) {
    if (!force && path == directory()) return;
    model_->setRootPath(path, force);
    // The selection and the current item belong to the folder just left, so both are dropped.
    ui_.listView->selectionModel()->clear();
}

// Brings everything that depends on the shown folder up to date. It serves new visits as well as
// back and forward moves; the history test near the end tells them apart.
void CQuorFileDialog::slot_pathChanged(const QString& newPath) {
    ui_.toParentButton->setEnabled(!model_->rootPath().isEmpty());
    const QFileInfo info(newPath);
    // A new folder needs a real, writable place to go, so the button is off at the "Computer"
    // level, on a read-only folder and in a read-only dialog.
    ui_.newFolderButton->setEnabled(!newPath.isEmpty() && info.isDir() && info.isWritable() && !isReadOnly());

    QComboBox* combo = ui_.lookInCombo;
    combo->clear();
    if (!newPath.isEmpty()) {
        // The added slash makes the whole path the first prefix cut off below. "/usr/lib" becomes
        // "/usr/lib/" and yields "/usr/lib", "/usr" and an empty prefix, which stands for "/".
        const QString path = newPath.endsWith('/') ? newPath : newPath + '/';
        const QString home = QDir::homePath();
        // Walks from the deepest folder upwards. A slash at position 0 must end the loop
        // explicitly: lastIndexOf() takes a start of -1 as the last character, so the walk would
        // begin again.
        for (int slash = path.lastIndexOf('/'); slash >= 0; slash = slash > 0 ? path.lastIndexOf('/', slash - 1) : -1) {
            const QString prefix = path.left(slash);
            if (prefix.isEmpty()) {
                combo->addItem(model_->icon(6), QDir::toNativeSeparators(QStringLiteral("/")), QStringLiteral("/"));
            } else {
                // The shown text uses the platform's separators while the item data keeps the "/"
                // form, which is what slot_goToDirectory() reads.
                combo->addItem(model_->icon(prefix == home ? 4 : 2), QDir::toNativeSeparators(prefix), prefix);
            }
        }
    }
    // Added last and for every path, so the combo has at least one entry and index 0 below is
    // valid even when newPath is empty.
    combo->addItem(model_->icon(5), tr("Computer"), QString(QLatin1String("")));
    combo->setCurrentIndex(0);

    ui_.sidebar->selectPath(newPath);

    // Back and forward have already moved the position onto newPath, so nothing is recorded for
    // them. The -1 test is needed for an empty first path: value(-1) also gives an empty string,
    // and the two would look equal.
    if (historyPosition_ == -1 || history_.value(historyPosition_) != newPath) {
        while (history_.size() > historyPosition_ + 1) history_.removeLast();
        // With A, B, C in the history and the position on A, visiting D has removed B and C by
        // now, leaving A, D and the position on D.
        history_ << newPath;
        ++historyPosition_;
    }
    ui_.forwardButton->setEnabled(history_.size() - historyPosition_ > 1);
    ui_.backButton->setEnabled(historyPosition_ > 0);
}

void CQuorFileDialog::slot_navigateBackward() {
    if (history_.isEmpty() || historyPosition_ <= 0) return;
    // The position moves first, so that slot_pathChanged() finds the new path already at it and
    // keeps the forward entries.
    --historyPosition_;
    setDirectory(history_[historyPosition_]);
}

void CQuorFileDialog::slot_navigateForward() {
    if (history_.isEmpty() || historyPosition_ >= history_.size() - 1) return;
    // Moved before the folder changes for the same reason as in slot_navigateBackward().
    ++historyPosition_;
    setDirectory(history_[historyPosition_]);
}

void CQuorFileDialog::slot_navigateToParent() {
    const QString root = model_->rootPath();
    if (root.isEmpty()) {
        ui_.toParentButton->setEnabled(false);
        setDirectory(QString());
        return;
    }
    const int slash = root.lastIndexOf('/');
    // Tested before slash == 0, which is also true for "/": the root folder would otherwise lead
    // to itself and the drive list could not be reached.
    if (root == QLatin1String("/")) {
        setDirectory(QString());
    } else if (slash == 0) {
        setDirectory(QStringLiteral("/"));  // "/usr" goes up to the root folder, then to the drive list
    } else if (slash < 0) {
        setDirectory(QString());
    } else {
        // Cuts off the last component: "/usr/lib" has its last slash at 4 and goes up to "/usr".
        setDirectory(root.left(slash));
    }
}

void CQuorFileDialog::slot_goHome() { setDirectory(QDir::homePath()); }

void CQuorFileDialog::slot_goToDirectory(int index) {
    setDirectory(ui_.lookInCombo->itemData(index).toString());
}

void CQuorFileDialog::slot_goToBookmark(QListWidgetItem* item) {
    if (item) setDirectory(item->data(Qt::UserRole).toString());
}

void CQuorFileDialog::slot_enterDirectory(const QModelIndex& index) {
    const QString path = model_->filePath(index);
    // An item without a path counts as a folder and leads to the "Computer" level; an item that is
    // not a folder is accepted as the choice instead.
    if (path.isEmpty() || model_->isDir(index)) {
        setDirectory(path);
        emit directoryEntered(path);
        // In the folder modes the field may still name a folder of the level just left, which
        // would be wrong in the new one.
        if (fileMode_ == Directory || fileMode_ == DirectoryOnly) ui_.fileNameEdit->clear();
    } else {
        accept();
    }
}

// ---- name filters

QStringList makeFilterList(const QString& filter) {
    // Splitting an empty text with empty parts kept would give a list holding one empty filter,
    // not an empty list.
    if (filter.isEmpty()) return {};
    QString separator = QStringLiteral(";;");
    if (!filter.contains(separator) && filter.contains('\n')) separator = QStringLiteral("\n");
    return filter.split(separator, Qt::KeepEmptyParts);
}

QStringList nameFilterPatterns(const QString& filter) {
    // Parentheses are not allowed inside the second group and the match must reach the end of the
    // text, so the last group is the one taken. "Images (*.png *.jpg)" gives "*.png" and "*.jpg";
    // a text that does not match is split as a whole.
    static const QRegularExpression kPatterns(
        QStringLiteral("([a-zA-Z0-9 -]*)\\(([a-zA-Z0-9_.*? +;#\\-\\[\\]@\\{\\}/!<>\\$%&=^~:\\|]*)\\)$"));
    const QRegularExpressionMatch m = kPatterns.match(filter);
    const QString text = m.hasMatch() ? m.captured(2) : filter;
    return text.split(' ', Qt::SkipEmptyParts);
}

void CQuorFileDialog::setNameFilter(const QString& filter) { setNameFilters(makeFilterList(filter)); }

void CQuorFileDialog::setNameFilters(const QStringList& filters) {
    defaultFileTypes_ = filters == QStringList(tr("All Files (*)"));
    ui_.fileTypeCombo->clear();
    // Leaves before front(), which must not be called on an empty list.
    if (filters.isEmpty()) return;
    ui_.fileTypeCombo->addItems(filters);
    // Filling the empty combo makes its first entry current; this call puts the same filter into
    // effect in the model.
    slot_useNameFilter(filters.front());
}

QStringList CQuorFileDialog::nameFilters() const {
    QStringList items;
    for (int i = 0; i < ui_.fileTypeCombo->count(); ++i) items << ui_.fileTypeCombo->itemText(i);
    return items;
}

QString CQuorFileDialog::selectedNameFilter() const { return ui_.fileTypeCombo->currentText(); }

void CQuorFileDialog::selectNameFilter(const QString& filter) {
    const int i = ui_.fileTypeCombo->findText(filter, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0) return;
    ui_.fileTypeCombo->setCurrentIndex(i);
    slot_useNameFilter(ui_.fileTypeCombo->currentText());
}

void CQuorFileDialog::slot_useNameFilter(const QString& filter) {
    const QStringList patterns = nameFilterPatterns(filter);
    if (acceptMode_ == AcceptSave) {
        const QString first = patterns.value(0);
        // Just the part after the last dot counts: "*.tar.gz" gives "gz". A pattern without a dot,
        // such as "*", gives no suffix and leaves the name as typed.
        const int dot = first.lastIndexOf('.');
        const QString suffix = dot >= 0 ? first.mid(dot + 1) : QString();
        QString name = ui_.fileNameEdit->text();
        const int nameDot = name.lastIndexOf('.');
        if (nameDot >= 0 && !suffix.isEmpty()) {
            // With "report.txt" and the pattern "*.pdf" the dot is at 6, so the three characters
            // from 7 on are replaced and the name becomes "report.pdf". A name without a dot gets
            // no extension here.
            name.replace(nameDot + 1, name.size() - nameDot - 1, suffix);
            ui_.fileNameEdit->setText(name);
        }
    }
    model_->setNameFilters(patterns);
}

// ---- the name field and the selection

void CQuorFileDialog::slot_autoCompleteFileName(const QString&) {
    QItemSelectionModel* selection = ui_.listView->selectionModel();
    QModelIndexList typed;
    for (const QString& path : typedFiles()) {
        const QModelIndex i = model_->indexForPath(path);
        if (i.isValid()) typed << i;
    }
    // While nothing typed matches an item, the selection stays as it is.
    if (typed.isEmpty()) return;
    // Taken before anything is selected below. Items still named are struck from this list, so
    // what remains is selected but no longer typed.
    QModelIndexList old = selection->selectedRows(0);
    for (const QModelIndex& i : typed) {
        if (old.contains(i))
            old.removeAll(i);
        else
            selection->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Leftovers are switched off just while the user is typing. With a and b selected and a and c
    // typed, c is added and b is dropped.
    if (ui_.fileNameEdit->hasFocus())
        for (const QModelIndex& i : old) selection->select(i, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void CQuorFileDialog::slot_selectionChanged() {
    const bool fileModes = fileMode_ != Directory && fileMode_ != DirectoryOnly;
    QStringList names;
    for (const QModelIndex& i : ui_.listView->selectionModel()->selectedRows(0)) {
        if (fileModes && model_->isDir(i)) continue;
        names << i.data().toString();
    }
    // Several names are quoted so that blanks inside them cannot be mistaken for the blanks
    // between them; a single name stays bare.
    if (names.size() > 1)
        for (QString& n : names) n = '"' + n + '"';
    const QString text = names.join(' ');
    // Text being typed is not overwritten, and an empty selection does not wipe the field.
    if (!text.isEmpty() && !ui_.fileNameEdit->hasFocus() && ui_.fileNameEdit->isVisible()) ui_.fileNameEdit->setText(text);
}

void CQuorFileDialog::slot_currentChanged(const QModelIndex& index) {
    slot_updateOkButton();
    emit currentChanged(model_->filePath(index));
}

void CQuorFileDialog::slot_updateOkButton() {
    QPushButton* button = acceptButton();
    if (!button) return;
    switch (fileMode_) {
    case AnyFile: {
        const QStringList paths = selectedFiles();
        bool enabled = true, allEmpty = true;
        QString previousFolder;
        // The limit is looked up again only when the folder differs from the previous path's, so
        // many files from one folder cost one lookup.
        int longest = -1;
        for (const QString& path : paths) {
            const QString name = fileNamePart(path);
            const QString folder = path.left(path.size() - name.size());
            if (folder != previousFolder) {
                longest = maxNameLength(folder);
                previousFolder = folder;
            }
            // Noted before the loop can stop at a missing limit, since a name found by then still
            // has to enable the button. With no names at all the button stays off.
            if (!name.isEmpty()) allEmpty = false;
            if (longest < 0) break;
            // Measured in encoded bytes: where file names are UTF-8, 200 letters "é" take 400
            // bytes.
            if (QFile::encodeName(name).size() > longest) {
                enabled = false;
                break;
            }
        }
        button->setEnabled(enabled && !allEmpty);
        break;
    }
    case ExistingFile:
    case ExistingFiles: button->setEnabled(true); break;
    case Directory:
    case DirectoryOnly: {
        const QModelIndex current = ui_.treeView->currentIndex();
        button->setEnabled(!current.isValid() || model_->isDir(current));
        break;
    }
    default: button->setEnabled(false); break;
    }
}

// ---- views

QAbstractItemView* CQuorFileDialog::currentView() const {
    // The cast gives both branches a common type; pointers to two different view classes would not
    // combine in one conditional.
    return isListViewShown() ? static_cast<QAbstractItemView*>(ui_.listView) : ui_.treeView;
}

bool CQuorFileDialog::isListViewShown() const { return ui_.stackedWidget->currentWidget() == ui_.page; }

void CQuorFileDialog::storeViewMode() {
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.setValue(QStringLiteral("FileDialogViewMode"), isListViewShown() ? "List" : "Detail");
}

void CQuorFileDialog::slot_showListView() {
    ui_.listModeButton->setDown(true);
    ui_.detailModeButton->setDown(false);
    ui_.listView->doItemsLayout();
    ui_.stackedWidget->setCurrentWidget(ui_.page);
    storeViewMode();
}

void CQuorFileDialog::slot_showDetailsView() {
    ui_.listModeButton->setDown(false);
    ui_.detailModeButton->setDown(true);
    ui_.treeView->doItemsLayout();
    ui_.stackedWidget->setCurrentWidget(ui_.page_2);
    storeViewMode();
}

void CQuorFileDialog::setViewMode(bool list) {
    if (list)
        slot_showListView();
    else
        slot_showDetailsView();
}

void CQuorFileDialog::slot_showHeader(QAction* action) {
    // The first action has index 0 and controls column 1.
    const int column = int(headerActions_->actions().indexOf(action)) + 1;
    ui_.treeView->header()->setSectionHidden(column, !action->isChecked());
}

void CQuorFileDialog::slot_showHidden() {
    if (showHiddenAction_->isChecked() == model_->showHidden()) return;
    // Cleared before the listing changes, so that a hidden file does not stay selected once it is
    // out of sight.
    ui_.listView->selectionModel()->clear();
    model_->setShowHidden(showHiddenAction_->isChecked());
}
