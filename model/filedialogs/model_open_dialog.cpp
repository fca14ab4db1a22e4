// The model-open dialog over the scanned folder tree and the item list of the chosen folder.
#include "model/filedialogs/model_open_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/base/base.h"
#include "model/filedialogs/open_dir_model.h"
#include "model/filedialogs/open_list_model.h"
#include "model/host/utilities.h"

namespace {

// Lets the user pick one item out of a scanned folder tree and hands back its path. The
// constructor builds the form, has the tree model scan the folder and joins the two panes by
// signals: a newly selected folder puts its file list into the list pane, and the row selected
// there decides whether Open is enabled. The dialog's own handlers accept only while a row is
// selected. The chosen path is not stored but read from the views' selections when asked for, so
// these must still stand at that time.
const QString kProblems = "Problems";

// The comparison is case-sensitive; an empty or unknown mode falls through to the molecule prompt.
QString PromptFor(const QString& mode) {
    if (mode == "Tutorials") return "Select tutorial to open:";
    if (mode == kProblems) return "Select problem to open:";
    if (mode == "Examples") return "Select example to open:";
    return "Select molecule to open:";
}

// Works on a copy of the view's policy, so its other settings survive. Both panes get the same 50
// and so share extra width evenly.
QSizePolicy WithStretch(QSizePolicy policy) {
    policy.setHorizontalStretch(50);
    policy.setVerticalStretch(0);
    return policy;
}

}  // namespace

CModelOpenSplitter::CModelOpenSplitter(QWidget* parent) : QSplitter(parent) {
    setObjectName("CModelOpenSplitter");
    resize(400, 300);
    setWindowTitle("CModelOpenSplitter");
}

CModelOpenSplitter::~CModelOpenSplitter() = default;

CViewScrollToEvent::~CViewScrollToEvent() = default;

CModelOpenDialog::CModelOpenDialog(QWidget* parent, const QString& folder, const QString& filter, const QString& mode,
                                   const QString& preselect)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_root(folder) {
    // Must come first: it creates the splitter, label and button box that the rest of the
    // constructor uses.
    SetupForm();

    m_pTreeView = new QTreeView;
    m_pSplitter->addWidget(m_pTreeView);
    m_pTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pTreeView->setSizePolicy(WithStretch(m_pTreeView->sizePolicy()));
    m_pListView = new QListView;
    m_pSplitter->addWidget(m_pListView);
    m_pListView->setSizePolicy(WithStretch(m_pListView->sizePolicy()));
    m_pListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pListView, &QWidget::customContextMenuRequested, this, &CModelOpenDialog::ListContextMenuRequested);
    m_pSplitter->setCollapsible(0, false);
    m_pSplitter->setCollapsible(1, false);

    m_pDirModel = new COpenDirModel(m_pTreeView);
    // The scan is finished when this returns, so the view is given a complete tree.
    m_pDirModel->SetRootFolder(folder, filter);
    if (mode == kProblems) m_pDirModel->MoveTopicToEnd();
    m_pTreeView->setModel(m_pDirModel);
    m_pTreeView->header()->hide();
    m_pTreeView->reset();
    // With two or more top folders the Problems tree starts closed, as a choice of topics; a
    // single one is opened, since closed it would show just one row.
    if (mode == kProblems && m_pDirModel->rowCount() >= 2)
        m_pTreeView->collapseAll();
    else
        m_pTreeView->expandAll();
    // The selection model comes into being with setModel, so this connection cannot be made
    // earlier. The same holds for the list below.
    connect(m_pTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CModelOpenDialog::OnTreeSelectionChanged);

    m_pSelectLabel->setText(PromptFor(mode));
    m_pListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pListView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_pListView, &QAbstractItemView::activated, this, &CModelOpenDialog::OnItemActivated);
    connect(m_pButtonBox, &QDialogButtonBox::clicked, this, &CModelOpenDialog::OnButtonBoxClicked);
    m_pListModel = new COpenListModel(m_pListView);
    m_pListView->setModel(m_pListModel);
    connect(m_pListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CModelOpenDialog::OnListSelectionChanged);

    QModelIndex start = m_pDirModel->IndexOfPath(preselect);
    // Problems leave the choice of a folder to the user, unless the tree is hidden (one folder of items):
    // then nothing could be chosen at all.
    if (!start.isValid() && (mode != kProblems || m_pDirModel->IsFlat())) start = m_pDirModel->FirstFolderWithFiles();
    // Selecting emits selectionChanged at once, and its handler fills the list. That is why this
    // stands after both models and connections are in place.
    if (start.isValid()) {
        m_pTreeView->selectionModel()->select(start, QItemSelectionModel::Select | QItemSelectionModel::Current);
        // The tree scrolls once the dialog is shown and laid out.
        QApplication::postEvent(this, new CViewScrollToEvent(CViewScrollToEventType, start));
    }
    // The hidden tree keeps its selection, so GetSelectedPath still finds the folder. Without the
    // tree half the width is enough: 828 becomes 414.
    if (m_pDirModel->IsFlat()) {
        m_pTreeView->hide();
        resize(width() / 2, height());
    }
    setWindowTitle(mode.isEmpty() ? "Open" : mode);
    // Without a start folder no handler has run yet, and the button would still be enabled as it
    // was created.
    UpdateOpenButton();
}

CModelOpenDialog::~CModelOpenDialog() = default;

// The form: prompt, splitter and buttons, as laid out for the 828 x 450 dialog.
void CModelOpenDialog::SetupForm() {
    setObjectName("CModelOpenDialogClass");
    resize(828, 450);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    m_pSelectLabel = new QLabel("Select molecule to open:", this);
    m_pSelectLabel->setObjectName("m_pSelectLabel");
    verticalLayout->addWidget(m_pSelectLabel);
    m_pSplitter = new CModelOpenSplitter(this);
    m_pSplitter->setObjectName("m_pSplitter");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    // The label and the button box have no stretch, so the splitter takes the extra height.
    policy.setVerticalStretch(100);
    m_pSplitter->setSizePolicy(policy);
    QFont font = m_pSplitter->font();
    font.setPointSize(10);
    m_pSplitter->setFont(font);
    m_pSplitter->setFrameShape(QFrame::StyledPanel);
    m_pSplitter->setFrameShadow(QFrame::Raised);
    verticalLayout->addWidget(m_pSplitter);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    m_pButtonBox->setObjectName("m_pButtonBox");
    font = m_pButtonBox->font();
    font.setPointSize(8);
    m_pButtonBox->setFont(font);
    verticalLayout->addWidget(m_pButtonBox);
}

// The cast relies on this type number being used for CViewScrollToEvent alone. The event carries a
// plain QModelIndex, not a persistent one, so the tree model must not be reset between posting and
// delivery.
bool CModelOpenDialog::event(QEvent* e) {
    if (static_cast<int>(e->type()) == CViewScrollToEventType)
        m_pTreeView->scrollTo(static_cast<CViewScrollToEvent*>(e)->Index(), QAbstractItemView::EnsureVisible);
    return QDialog::event(e);
}

// The first argument holds just what became selected. If that is empty, the list is left as it is.
void CModelOpenDialog::OnTreeSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty()) OnTreeItemClicked(indexes.first());
}

void CModelOpenDialog::OnTreeItemClicked(const QModelIndex& index) {
    const CFolderNode* node = m_pDirModel->NodeOf(index);
    if (!node) return;
    m_pListModel->setStringList(node->FileList());
    UpdateOpenButton();  // the new list has no chosen row: Open would do nothing
}

void CModelOpenDialog::OnListSelectionChanged(const QItemSelection&, const QItemSelection&) { UpdateOpenButton(); }

// The null checks cover a call before the list view exists or has a model; either counts as no
// row.
bool CModelOpenDialog::HasSelectedRow() const {
    const QItemSelectionModel* selection = m_pListView ? m_pListView->selectionModel() : nullptr;
    return selection && !selection->selectedRows().isEmpty();
}

QAbstractButton* CModelOpenDialog::GetOpenButton() const { return m_pButtonBox->button(QDialogButtonBox::Open); }

void CModelOpenDialog::UpdateOpenButton() {
    if (QAbstractButton* open = GetOpenButton()) open->setEnabled(HasSelectedRow());
}

// Goes by the selection instead of the index passed in, so activating an item follows the same
// rule as the Open button.
void CModelOpenDialog::OnItemActivated(const QModelIndex&) {
    if (HasSelectedRow()) accept();
}

// Anything but Open closes the dialog as rejected. Open without a selected row does nothing and
// the dialog stays.
void CModelOpenDialog::OnButtonBoxClicked(QAbstractButton* button) {
    if (m_pButtonBox->standardButton(button) != QDialogButtonBox::Open)
        reject();
    else if (HasSelectedRow())
        accept();
}

void CModelOpenDialog::ListContextMenuRequested(const QPoint& pos) { ShowListContextMenu(pos); }

void CModelOpenDialog::ShowListContextMenu(const QPoint& pos) {
    QMenu menu(this);
    menu.addAction("Copy");
    // The position is in viewport coordinates, hence the mapping through the viewport and not the
    // list view. The call waits for the user and gives null when the menu is dismissed.
    const QAction* chosen = menu.exec(m_pListView->viewport()->mapToGlobal(pos));
    if (chosen && chosen->text() == "Copy") CopyItemPath(pos);
}

// The folder comes from the tree's selection, but the entry is the one under pos, whether or not
// it is the selected row.
void CModelOpenDialog::CopyItemPath(const QPoint& pos) {
    QString folder;
    const QModelIndexList rows = m_pTreeView->selectionModel()->selectedRows();
    if (const CFolderNode* node = rows.isEmpty() ? nullptr : m_pDirModel->NodeOf(rows.first())) {
        folder = node->Path();
        const QString install = StdStringToQString(GetInstallPath());
        // With "/opt/zq" as installation folder, "/opt/zq/Tutorials" leaves "/Tutorials" and is
        // copied as "./Tutorials". A shorter folder such as "/opt" leaves an empty rest, which
        // alone would pass as inside; the startsWith test below rejects it.
        const QString rest = folder.mid(install.size());
        // Only the installation folder itself or a folder inside it: "/opt/zq2" is not below "/opt/zq".
        const bool inside = rest.isEmpty() || rest.startsWith('/') || rest.startsWith('\\');
        if (!install.isEmpty() && inside && folder.startsWith(install, Qt::CaseInsensitive))
            folder = rest.isEmpty() ? "./" : "." + rest;
    }
    QString item = m_pListModel->data(m_pListView->indexAt(pos), Qt::ToolTipRole).toString();
    // No entry under the position: the clipboard keeps what it held.
    if (item.isEmpty()) return;
    if (!folder.isEmpty()) item = folder + "/" + item;
    QApplication::clipboard()->setText(item);
}

QString CModelOpenDialog::GetSelectedPath() const {
    const QModelIndexList folders = m_pTreeView->selectionModel()->selectedRows();
    const CFolderNode* node = folders.isEmpty() ? nullptr : m_pDirModel->NodeOf(folders.first());
    const QString folder = node ? node->Path() : QString();
    const QModelIndexList files = m_pListView->selectionModel()->selectedRows();
    const QStringList entries = m_pListModel->stringList();
    // -1 stands for no selected row; the range check below turns it into an empty file name and so
    // an empty result.
    const int row = files.isEmpty() ? -1 : files.first().row();
    const QString file = row >= 0 && row < entries.size() ? entries[row] : QString();
    if (file.isEmpty()) return QString();
    // Without a selected folder the path is built on the folder the dialog was opened with.
    return (folder.isEmpty() ? m_root : folder) + "/" + file;
}

// The folder is matched without regard to case and may be just the nearest listed ancestor of
// path; the entry must match exactly. When false comes back for a missing entry, the tree
// selection has already moved.
bool CModelOpenDialog::SelectPath(const QString& path) {
    const QModelIndex folder = m_pDirModel->IndexOfPath(path);
    if (!folder.isValid()) return false;
    // The handler refills the list during this call, so the lookup below already searches the new
    // folder's entries.
    m_pTreeView->selectionModel()->select(folder, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    const int row = m_pListModel->stringList().indexOf(path.mid(path.lastIndexOf('/') + 1));
    if (row < 0) return false;
    const QModelIndex entry = m_pListModel->index(row);
    m_pListView->selectionModel()->select(entry, QItemSelectionModel::ClearAndSelect);
    m_pListView->setCurrentIndex(entry);
    m_pTreeView->scrollTo(folder);
    return true;
}

// The view belongs to parent, but setModel takes no ownership: the caller must keep the model
// alive as long as the view uses it.
QTreeView* NewFolderTree(QWidget* parent, QFileSystemModel* model, const QString& root) {
    model->setRootPath(root);
    auto* view = new QTreeView(parent);
    view->setModel(model);
    view->setRootIndex(model->index(root));
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Column 0 is the name; size, type and date are hidden.
    for (int c = 1; c < model->columnCount(); ++c) view->hideColumn(c);
    view->setHeaderHidden(true);
    return view;
}

#include "moc_model_open_dialog.cpp"  // the header's meta-object code, linked with this file
