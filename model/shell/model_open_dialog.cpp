// The model-open dialog over a QFileSystemModel.
#include "model/shell/model_open_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

CModelOpenDialog::CModelOpenDialog(QWidget* parent, const QString& folder, const QString& filter, const QString& mode,
                                   const QString& preselect)
    : QDialog(parent) {
    setWindowTitle(mode.isEmpty() ? tr("Open") : mode);
    for (const QString& s : filter.split('|', Qt::SkipEmptyParts)) suffixes_ << s.trimmed();
    QStringList patterns;
    for (const QString& s : suffixes_) patterns << "*" + s;

    model_ = new QFileSystemModel(this);
    // Folders always show (molecule folders are folders); files only when the filter admits them.
    model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    model_->setNameFilters(patterns);
    model_->setNameFilterDisables(false);
    view_ = NewFolderTree(this, model_, folder.isEmpty() ? QDir::homePath() : folder);

    const QString what = mode == "Tutorials"  ? tr("Choose a tutorial:")
                         : mode == "Problems" ? tr("Choose a problem:")
                         : mode == "Examples" ? tr("Choose an example:")
                                              : tr("Choose a molecule or document:");
    prompt_ = new QLabel(what, this);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &CModelOpenDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(view_, &QTreeView::activated, this, &CModelOpenDialog::OnActivated);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        selected_ = i.isValid() && Admits(model_->filePath(i)) ? model_->filePath(i) : QString();
    });
    // The listing loads in the background: the preselected path is shown once its folder is read.
    if (!preselect.isEmpty())
        connect(model_, &QFileSystemModel::directoryLoaded, this, [this, preselect](const QString&) { SelectPath(preselect); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons_);
    resize(520, 420);
}

QTreeView* NewFolderTree(QWidget* parent, QFileSystemModel* model, const QString& root) {
    model->setRootPath(root);
    auto* view = new QTreeView(parent);
    view->setModel(model);
    view->setRootIndex(model->index(root));
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < model->columnCount(); ++c) view->hideColumn(c);
    view->setHeaderHidden(true);
    return view;
}

bool CModelOpenDialog::Admits(const QString& path) const {
    for (const QString& s : suffixes_)
        if (path.endsWith(s, Qt::CaseInsensitive)) return true;
    return false;
}

bool CModelOpenDialog::SelectPath(const QString& path) {
    const QModelIndex i = model_->index(path);
    if (!i.isValid()) return false;
    view_->setCurrentIndex(i);
    view_->scrollTo(i);
    return !selected_.isEmpty();
}

void CModelOpenDialog::OnActivated(const QModelIndex& index) {
    const QString path = model_->filePath(index);
    // A plain folder opens in the tree; a molecule or document folder is a choice like a file.
    if (Admits(path)) {
        selected_ = path;
        accept();
    }
}

void CModelOpenDialog::accept() {
    if (selected_.isEmpty()) return;
    QDialog::accept();
}
