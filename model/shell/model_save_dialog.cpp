// The Save As dialog over a QFileSystemModel of folders.
#include "model/shell/model_save_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/storage.h"
#include "model/shell/model_open_dialog.h"
#include "model/shell/quor_doc.h"
#include "model/shell/utilities.h"

bool IsMoleculeFolder(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p.endsWith(".quormol", Qt::CaseInsensitive) || CStorage::IsMoleculeDirectory(QStringToStdString(p));
}

CModelSaveDialog::CModelSaveDialog(QWidget* parent, const QString& folder, const QString& name) : QDialog(parent) {
    setWindowTitle(tr("Save As"));
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    const QString root = folder.isEmpty() ? QDir::homePath() : folder;
    // The tree starts one folder up, so that the folder and its neighbours are both in sight.
    view_ = NewFolderTree(this, model_, QFileInfo(root).absolutePath());
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, &CModelSaveDialog::OnCurrentChanged);
    connect(view_, &QTreeView::activated, this, &CModelSaveDialog::OnActivated);
    // A molecule folder is one item: its inner folders are not places to save into.
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (IsMoleculeFolder(model_->filePath(i))) view_->collapse(i);
    });

    where_ = new QLabel(this);
    name_ = new QLineEdit(name, this);
    name_->selectAll();
    auto* form = new QFormLayout;
    form->addRow(tr("Folder:"), where_);
    form->addRow(tr("Molecule name:"), name_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CModelSaveDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(name_, &QLineEdit::textChanged, this, [buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Save)->setEnabled(!text.trimmed().isEmpty());
    });
    buttons->button(QDialogButtonBox::Save)->setEnabled(!name.trimmed().isEmpty());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(form);
    layout->addWidget(buttons);
    SetFolder(root);
    name_->setFocus();
    resize(520, 420);
}

void CModelSaveDialog::SetFolder(const QString& folder) {
    folder_ = folder;
    where_->setText(folder);
}

QString CModelSaveDialog::GetSelectedPath() const {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) return QString();
    const QString path = name.contains('/') ? QDir(folder_).absoluteFilePath(name) : folder_ + "/" + name;
    return WithMoleculeSuffix(QDir::cleanPath(path));
}

bool CModelSaveDialog::SelectPath(const QString& path) {
    const QModelIndex i = model_->index(path);
    if (!i.isValid()) return false;
    view_->setCurrentIndex(i);
    view_->scrollTo(i);
    return true;
}

void CModelSaveDialog::OnCurrentChanged(const QModelIndex& index) {
    if (!index.isValid()) return;
    const QString path = model_->filePath(index);
    if (IsMoleculeFolder(path)) {
        // Chosen to be replaced: the save goes beside it under its name, and asks first.
        SetFolder(QFileInfo(path).absolutePath());
        name_->setText(QFileInfo(path).completeBaseName());
    } else {
        SetFolder(path);
    }
}

void CModelSaveDialog::OnActivated(const QModelIndex& index) {
    if (IsMoleculeFolder(model_->filePath(index))) accept();
}

void CModelSaveDialog::accept() {
    if (GetSelectedPath().isEmpty()) return;
    QDialog::accept();
}
