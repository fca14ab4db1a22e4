// The own file dialog: its form, construction, file and accept modes, labels, name helpers, accept rules
// and the four static queries.
#include "model/filedialogs/quor_file_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <unistd.h>

#include "core/base/base.h"
#include "core/base/prefs.h"
#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"
#include "model/host/utilities.h"

namespace {
// The button goes to the end of the layout, so the order of the calls in setupUi is the order of
// the buttons on screen. The parent owns it.
QToolButton* toolButton(QWidget* parent, const char* name, QHBoxLayout* layout) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

// Passing parent to the constructor installs the layout on it, so parent must not have a layout
// yet. With no spacing or margins the view inside fills its page to the edge.
QVBoxLayout* bareColumn(QWidget* parent, const char* name) {
    auto* l = new QVBoxLayout(parent);
    l->setObjectName(name);
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
    return l;
}

// Either preference being non-zero is enough. The open and save queries ask this on each call and
// fall back to Qt's own dialog when both are zero.
bool folderDocumentsOn() { return miscPrefs.folderDocumentsDefaultPref != 0 || miscPrefs.folderDocumentsPref != 0; }
}  // namespace

// Creates the widgets that the ui_ pointers refer to, so createWidgets has to call it before it
// touches any of them. The code here sets structure and names; the signals, icons and model are
// added by createWidgets, and the texts that depend on the mode by setFileMode and setAcceptMode.
void Ui::QuorFileDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("QuorFileDialog");
    dialog->resize(521, 339);
    dialog->setSizeGripEnabled(true);
    vboxLayout = new QVBoxLayout(dialog);
    vboxLayout->setObjectName("vboxLayout");

    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    lookInLabel = new QLabel(dialog);
    lookInLabel->setObjectName("lookInLabel");
    hboxLayout->addWidget(lookInLabel);
    hboxLayout1 = new QHBoxLayout();
    hboxLayout1->setObjectName("hboxLayout1");
    lookInCombo = new QComboBox(dialog);
    lookInCombo->setObjectName("lookInCombo");
    // Shared by the look-in combo and the file name field: both take spare width but keep their
    // natural height.
    QSizePolicy expandingFixed(QSizePolicy::Expanding, QSizePolicy::Fixed);
    expandingFixed.setHorizontalStretch(1);
    lookInCombo->setSizePolicy(expandingFixed);
    hboxLayout1->addWidget(lookInCombo);
    backButton = toolButton(dialog, "backButton", hboxLayout1);
    forwardButton = toolButton(dialog, "forwardButton", hboxLayout1);
    toParentButton = toolButton(dialog, "toParentButton", hboxLayout1);
    newFolderButton = toolButton(dialog, "newFolderButton", hboxLayout1);
    listModeButton = toolButton(dialog, "listModeButton", hboxLayout1);
    detailModeButton = toolButton(dialog, "detailModeButton", hboxLayout1);
    hboxLayout->addLayout(hboxLayout1);
    vboxLayout->addLayout(hboxLayout);

    splitter = new QSplitter(Qt::Horizontal, dialog);
    splitter->setObjectName("splitter");
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sidebar = new CQuorFileDialogSideBar(splitter);
    sidebar->setObjectName("sidebar");
    // The splitter is already the parent; adding the sidebar here and the frame further down fixes
    // their order, sidebar first.
    splitter->addWidget(sidebar);
    frame = new QFrame(splitter);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    vboxLayout1 = bareColumn(frame, "vboxLayout1");
    stackedWidget = new QStackedWidget(frame);
    stackedWidget->setObjectName("stackedWidget");
    // Both pages are created without a parent, because addWidget on the stacked widget takes
    // ownership of them. Page 0 holds the list and page 1 the detail tree.
    page = new QWidget();
    page->setObjectName("page");
    vboxLayout2 = bareColumn(page, "vboxLayout2");
    listView = new CQuorFileDialogListView(page);
    listView->setObjectName("listView");
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    listView->setWrapping(true);
    listView->setResizeMode(QListView::Adjust);
    vboxLayout2->addWidget(listView);
    stackedWidget->addWidget(page);
    page_2 = new QWidget();
    page_2->setObjectName("page_2");
    vboxLayout3 = bareColumn(page_2, "vboxLayout3");
    treeView = new CQuorFileDialogTreeView(page_2);
    treeView->setObjectName("treeView");
    vboxLayout3->addWidget(treeView);
    stackedWidget->addWidget(page_2);
    vboxLayout1->addWidget(stackedWidget);
    splitter->addWidget(frame);
    vboxLayout->addWidget(splitter);

    gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");
    // Puts a right-aligned label into column 0 of the given row; the field it describes goes into
    // column 1 of the same row.
    auto label = [&](const char* name, int row, QSizePolicy policy) {
        auto* l = new QLabel(dialog);
        l->setObjectName(name);
        l->setSizePolicy(policy);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLayout->addWidget(l, row, 0);
        return l;
    };
    submitToLabel = label("submitToLabel", 0, QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    submitToComboBox = new QComboBox(dialog);
    submitToComboBox->setObjectName("submitToComboBox");
    gridLayout->addWidget(submitToComboBox, 0, 1);
    fileNameLabel = label("fileNameLabel", 1, QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
    fileNameLabel->setMinimumSize(0, 0);
    fileNameEdit = new CQuorFileDialogLineEdit(dialog);
    fileNameEdit->setObjectName("fileNameEdit");
    fileNameEdit->setSizePolicy(expandingFixed);
    gridLayout->addWidget(fileNameEdit, 1, 1);
    fileTypeLabel = label("fileTypeLabel", 2, QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed));
    fileTypeCombo = new QComboBox(dialog);
    fileTypeCombo->setObjectName("fileTypeCombo");
    fileTypeCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    gridLayout->addWidget(fileTypeCombo, 2, 1);
    // Ok is a placeholder: setAcceptMode replaces it with Open or Save. Until then acceptButton()
    // finds nothing.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, dialog);
    buttonBox->setObjectName("buttonBox");
    // Row 1, column 2, two rows high and one column wide, so the buttons stand beside the file
    // name and file type rows and leave the submit row alone.
    gridLayout->addWidget(buttonBox, 1, 2, 2, 1);
    vboxLayout->addLayout(gridLayout);

    QWidget* order[] = {lookInCombo, backButton,   forwardButton, toParentButton, newFolderButton,
                        listModeButton, detailModeButton, sidebar, listView, fileNameEdit,
                        fileTypeCombo, buttonBox, treeView};
    // Links neighbours pairwise, so the 13 widgets give 12 calls. To add a widget to the tab
    // chain, insert it in the array at its place.
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    stackedWidget->setCurrentIndex(0);
    retranslateUi(dialog);
    // This connects slots named on_<object name>_<signal>. The slot_ methods do not match that
    // pattern and are connected by hand in createWidgets.
    QMetaObject::connectSlotsByName(dialog);
}

// Runs again on a language change. The file name label is left out because its text depends on the
// file mode, which setFileMode handles. The look-in and file type labels get their general texts
// back here, so wording for a particular query has to be set afterwards, as prepareQuery does.
void Ui::QuorFileDialog::retranslateUi(QDialog*) {
    auto tr = [](const char* text) { return QCoreApplication::translate("QuorFileDialog", text); };
    lookInLabel->setText(tr("Look in:"));
    backButton->setToolTip(tr("Back"));
    forwardButton->setToolTip(tr("Forward"));
    toParentButton->setToolTip(tr("Parent Directory"));
    newFolderButton->setToolTip(tr("Create New Folder"));
    listModeButton->setToolTip(tr("List View"));
    detailModeButton->setToolTip(tr("Detail View"));
    submitToLabel->setText(tr("Submit to:"));
    fileTypeLabel->setText(tr("Files of type:"));
}

// ---- construction

CQuorFileDialog::CQuorFileDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    construct(QString(), QString(), QString(), nullptr);
}

CQuorFileDialog::CQuorFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                                 const QString& filter, const QStringList* submitTo)
    : QDialog(parent) {
    construct(caption, directory, filter, submitTo);
}

CQuorFileDialog::~CQuorFileDialog() = default;

// The order matters: retranslateStrings writes to the header actions from createWidgets and to the
// menu actions from createActions, and setFileMode needs the form and the model. The directory is
// set before the selection, because selectFile shortens paths relative to the current folder.
void CQuorFileDialog::construct(const QString& caption, const QString& directory, const QString& filter,
                                const QStringList* submitTo) {
    if (!caption.isEmpty()) {
        // With a caller's caption updateDefaultTitle returns at once, so neither a mode change nor
        // a language change replaces it.
        useDefaultCaption_ = false;
        defaultTitle_ = caption;
        setWindowTitle(caption);
    }
    createWidgets();
    createActions();
    retranslateStrings();
    setFileMode(fileMode_);
    setSubmitToList(submitTo);
    const QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // Any stored value other than "List", and a missing one too, passes false.
    setViewMode(settings.value(QStringLiteral("FileDialogViewMode")).toString() == QLatin1String("List"));
    // Sorting is enabled in the tree, so changing the indicator also sorts the model; this
    // replaces the ascending order set in createWidgets.
    ui_.treeView->header()->setSortIndicator(0, Qt::DescendingOrder);
    if (!filter.isEmpty()) setNameFilter(filter);
    // Swaps the form's Ok button for Open. The setFileMode call above could not label the button
    // yet, since acceptButton() returned null, so the label is written here.
    setAcceptMode(AcceptOpen);
    // A path to a folder document or molecule folder is split in two: its parent becomes the
    // listed folder, and its own name is selected in the next line.
    setDirectory(workingDirectory(directory));
    selectFile(initialSelection(directory));
    // Comes after selectFile, which does not write into the name field while that has the focus.
    ui_.fileNameEdit->setFocus();
    slot_updateOkButton();
    resize(sizeHint());
}

void CQuorFileDialog::createWidgets() {
    // The model comes first, because the completer, both views and the header actions below are
    // built on it.
    model_ = new CQuorFileSystemModel(this);
    model_->setObjectName(QStringLiteral("zq_filesystem_model"));
    model_->setReadOnly(false);
    ui_.setupUi(this);
    connect(model_, &CQuorFileSystemModel::rootPathChanged, this, &CQuorFileDialog::slot_pathChanged);
    connect(ui_.sidebar, &QListWidget::itemClicked, this, &CQuorFileDialog::slot_goToBookmark);
    connect(ui_.buttonBox, &QDialogButtonBox::accepted, this, &CQuorFileDialog::accept);
    connect(ui_.buttonBox, &QDialogButtonBox::rejected, this, &CQuorFileDialog::reject);
    connect(ui_.lookInCombo, QOverload<int>::of(&QComboBox::activated), this, &CQuorFileDialog::slot_goToDirectory);
    ui_.lookInCombo->setInsertPolicy(QComboBox::NoInsert);
    ui_.lookInCombo->setDuplicatesEnabled(false);

    ui_.fileNameLabel->setBuddy(ui_.fileNameEdit);
    ui_.fileNameEdit->setCompleter(new QCompleter(model_, this));
    // Qt calls slots in the order they were connected, so completion runs before the button state
    // is updated.
    connect(ui_.fileNameEdit, &QLineEdit::textChanged, this, &CQuorFileDialog::slot_autoCompleteFileName);
    connect(ui_.fileNameEdit, &QLineEdit::textChanged, this, &CQuorFileDialog::slot_updateOkButton);
    connect(ui_.fileNameEdit, &QLineEdit::returnPressed, this, &CQuorFileDialog::accept);

    ui_.fileTypeCombo->setDuplicatesEnabled(false);
    ui_.fileTypeCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui_.fileTypeCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // textActivated is emitted when the user picks an entry, not when code fills the combo, so
    // setFileMode can rebuild the list without starting a filter change. The dialog's own slot is
    // connected first and so runs before receivers of filterSelected.
    connect(ui_.fileTypeCombo, &QComboBox::textActivated, this,
            &CQuorFileDialog::slot_useNameFilter);
    connect(ui_.fileTypeCombo, &QComboBox::textActivated, this,
            &CQuorFileDialog::filterSelected);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ui_.listView), static_cast<QAbstractItemView*>(ui_.treeView)}) {
        // Whole rows must be selected, because selectedFiles() asks for selectedRows(0), which
        // does not report a row with just some of its cells selected.
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Editing starts with the platform's edit key alone, so a double click is free to activate
        // the item.
        view->setEditTriggers(QAbstractItemView::EditKeyPressed);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->setDragDropMode(QAbstractItemView::DragOnly);
        // setModel gives a view a new selection model, so the sharing further down has to wait
        // until both views have their model.
        view->setModel(model_);
        connect(view, &QAbstractItemView::activated, this, &CQuorFileDialog::slot_enterDirectory);
        connect(view, &QWidget::customContextMenuRequested, this, &CQuorFileDialog::slot_showContextMenu);
    }
    ui_.listView->setWrapping(true);
    ui_.listView->setResizeMode(QListView::Adjust);
    QTreeView* tree = ui_.treeView;
    // Together with the next line this makes the tree a flat table of one folder; going into a
    // folder changes the root instead of expanding a branch.
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setSortingEnabled(true);
    tree->header()->setSortIndicator(0, Qt::AscendingOrder);
    tree->header()->setStretchLastSection(false);
    tree->setTextElideMode(Qt::ElideMiddle);

    // Column widths are measured from sample texts in the dialog's font, so they grow with the
    // font size. The 10 pixels are added to columns 1 to 3.
    const QFontMetrics fm(font());
    tree->header()->resizeSection(0, fm.horizontalAdvance(QStringLiteral("wwwwwwwwwwwwwwwwwwwwwwww.quorvel")));
    tree->header()->resizeSection(1, fm.horizontalAdvance(QStringLiteral("1023 bytes")) + 10);
    tree->header()->resizeSection(2, fm.horizontalAdvance(QStringLiteral("Quorvel Document")) + 10);
    tree->header()->resizeSection(3, fm.horizontalAdvance(QStringLiteral("10/29/81 02:02PM")) + 10);

    headerActions_ = new QActionGroup(this);
    headerActions_->setExclusive(false);
    connect(headerActions_, &QActionGroup::triggered, this, &CQuorFileDialog::slot_showHeader);
    // Column 0, the name, gets no action and so cannot be hidden from this menu. The action for
    // column n is therefore number n - 1 in the group. Passing the group as parent also puts the
    // action into it; the texts follow in retranslateStrings.
    for (int column = 1; column < model_->columnCount(); ++column) {
        auto* action = new QAction(headerActions_);
        action->setCheckable(true);
        action->setChecked(true);
    }
    tree->header()->setContextMenuPolicy(Qt::ActionsContextMenu);
    tree->header()->addActions(headerActions_->actions());

    // One selection for both views.
    QItemSelectionModel* own = tree->selectionModel();
    // setSelectionModel does not delete the model it replaces, which is why the tree's own one is
    // fetched first and deleted afterwards. Connecting after the swap means one connection serves
    // selections made in either view.
    tree->setSelectionModel(ui_.listView->selectionModel());
    delete own;
    QItemSelectionModel* shared = ui_.listView->selectionModel();
    connect(shared, &QItemSelectionModel::selectionChanged, this, &CQuorFileDialog::slot_selectionChanged);
    connect(shared, &QItemSelectionModel::currentChanged, this, &CQuorFileDialog::slot_currentChanged);

    ui_.splitter->setStretchFactor(ui_.splitter->indexOf(ui_.frame), 7);

    // The buttons are squares as high as the file name field.
    const int side = ui_.fileNameEdit->sizeHint().height();
    QStyle* style = this->style();
    // One row per button: icon, initial state and slot. Back, forward and parent start disabled.
    const struct {
        QToolButton* button;
        QStyle::StandardPixmap icon;
        bool enabled;
        void (CQuorFileDialog::*slot)();
    } kButtons[] = {{ui_.backButton, QStyle::SP_ArrowBack, false, &CQuorFileDialog::slot_navigateBackward},
                    {ui_.forwardButton, QStyle::SP_ArrowForward, false, &CQuorFileDialog::slot_navigateForward},
                    {ui_.toParentButton, QStyle::SP_FileDialogToParent, false, &CQuorFileDialog::slot_navigateToParent},
                    {ui_.listModeButton, QStyle::SP_FileDialogListView, true, &CQuorFileDialog::slot_showListView},
                    {ui_.detailModeButton, QStyle::SP_FileDialogDetailedView, true, &CQuorFileDialog::slot_showDetailsView},
                    {ui_.newFolderButton, QStyle::SP_FileDialogNewFolder, true, &CQuorFileDialog::slot_createDirectory}};
    for (const auto& b : kButtons) {
        b.button->setIcon(style->standardIcon(b.icon));
        b.button->setAutoRaise(true);
        b.button->setFixedSize(side, side);
        b.button->setEnabled(b.enabled);
        connect(b.button, &QToolButton::clicked, this, b.slot);
    }
    // Matches the stack, which setupUi leaves on page 0, the list. construct then applies the
    // stored view mode.
    ui_.listModeButton->setDown(true);
}

void CQuorFileDialog::createActions() {
    auto* home = new QAction(this);
    home->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_H));
    home->setObjectName(QStringLiteral("zq_go_home_action"));
    connect(home, &QAction::triggered, this, &CQuorFileDialog::slot_goHome);
    // Adding the action to the dialog makes its shortcut work although no menu shows it.
    addAction(home);
    auto make = [this](const char* name, bool enabled, void (CQuorFileDialog::*slot)()) {
        auto* a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    renameAction_ = make("zq_rename_action", false, &CQuorFileDialog::slot_renameCurrent);
    deleteAction_ = make("zq_delete_action", false, &CQuorFileDialog::slot_deleteCurrent);
    showHiddenAction_ = make("zq_show_hidden_action", true, &CQuorFileDialog::slot_showHidden);
    showHiddenAction_->setCheckable(true);
    newFolderAction_ = make("zq_new_folder_action", true, &CQuorFileDialog::slot_createDirectory);
}

// Called from construct and again from changeEvent, so texts that follow the language belong here
// and not where the widgets are created. Needs both createWidgets and createActions to have run.
void CQuorFileDialog::retranslateStrings() {
    // While the default filter is in use it is itself a translated text and has to be set anew in
    // the new language.
    if (defaultFileTypes_) setNameFilter(tr("All Files (*)"));
    const QList<QAction*> actions = headerActions_->actions();
    // Guards both sides of the loop below: with 4 columns and 3 actions last is min(4, 4) = 4, so
    // i runs from 1 to 3 and uses actions 0 to 2. With fewer columns the surplus actions keep
    // their texts.
    const int last = std::min(model_->columnCount(), int(actions.size()) + 1);
    for (int i = 1; i < last; ++i)
        actions[i - 1]->setText(tr("Show ") + model_->headerData(i, Qt::Horizontal).toString());
    renameAction_->setText(tr("&Rename"));
    deleteAction_->setText(tr("&Delete"));
    showHiddenAction_->setText(tr("Show &hidden files"));
    newFolderAction_->setText(tr("&New Folder"));
    ui_.retranslateUi(this);
}

void CQuorFileDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        updateDefaultTitle();
        retranslateStrings();
    }
    QDialog::changeEvent(event);
}

// ---- modes and labels

void CQuorFileDialog::updateDefaultTitle() {
    // The title is replaced only while the window still shows the one stored here last. After
    // "Open" was set, a switch to AnyFile gives "Save As"; if someone has since called
    // setWindowTitle("Export"), the comparison fails and "Export" stays.
    if (!useDefaultCaption_ || windowTitle() != defaultTitle_) return;
    QString title;
    switch (fileMode_) {
    case ExistingFile:
    case ExistingFiles: title = tr("Open"); break;
    case AnyFile: title = tr("Save As"); break;
    default: title = tr("Find Directory"); break;
    }
    setWindowTitle(title);
    // Remembered for the comparison above; without it the next mode or language change would take
    // the title for a foreign one.
    defaultTitle_ = title;
}

// Null when the box does not hold the button for the current accept mode, as during construction
// before the first setAcceptMode. Callers must check.
QPushButton* CQuorFileDialog::acceptButton() const {
    return ui_.buttonBox->button(acceptMode_ == AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
}

// Expects acceptMode_ to be current, because the button text is derived from it. The two directory
// modes override that text with "Choose".
void CQuorFileDialog::setFileMode(FileMode mode) {
    fileMode_ = mode;
    updateDefaultTitle();
    const auto selection = mode == ExistingFiles ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    ui_.listView->setSelectionMode(selection);
    ui_.treeView->setSelectionMode(selection);
    // AllDirs lists folders whatever the name filter says, so the user can still go into them.
    // Files are left out in DirectoryOnly alone; the Directory mode still shows them.
    QDir::Filters entries = QDir::Drives | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (mode != DirectoryOnly) entries |= QDir::Files;
    model_->setFilter(entries);
    QString text = acceptMode_ == AcceptSave ? tr("&Save") : tr("&Open");
    if (mode == Directory || mode == DirectoryOnly) {
        ui_.fileTypeCombo->clear();
        ui_.fileTypeCombo->addItem(tr("Directories"));
        ui_.fileTypeCombo->setEnabled(false);
        ui_.fileNameLabel->setText(tr("Directory:"));
        text = tr("&Choose");
    } else {
        ui_.fileNameLabel->setText(tr("File &name:"));
    }
    setLabelText(Accept, text);
    ui_.fileTypeCombo->setEnabled(mode != DirectoryOnly);
    slot_updateOkButton();
}

void CQuorFileDialog::setAcceptMode(AcceptMode mode) {
    // Set before the buttons change, because acceptButton(), used through setLabelText below,
    // picks the button by this field.
    acceptMode_ = mode;
    const auto main = mode == AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open;
    // Deletes the old standard buttons and creates new ones. Texts set on them earlier are lost,
    // Cancel's included, and pointers to them become invalid, so look the buttons up again after
    // this call.
    ui_.buttonBox->setStandardButtons(main | QDialogButtonBox::Cancel);
    ui_.buttonBox->button(main)->setEnabled(false);
    slot_updateOkButton();
    // Saving takes precedence here: AcceptSave with a directory mode gives "Save". A later
    // setFileMode with that mode turns it into "Choose", so the last of the two calls decides the
    // text.
    const bool choose = mode == AcceptOpen && (fileMode_ == Directory || fileMode_ == DirectoryOnly);
    setLabelText(Accept, choose ? tr("&Choose") : mode == AcceptSave ? tr("&Save") : tr("&Open"));
    if (mode == AcceptSave) ui_.lookInCombo->setEditable(false);
}

// The texts for Accept and Reject go to the buttons now in the box; if there is no such button the
// text is dropped and not kept for later. setAcceptMode must therefore come before custom button
// texts.
void CQuorFileDialog::setLabelText(DialogLabel label, const QString& text) {
    switch (label) {
    case LookIn: ui_.lookInLabel->setText(text); break;
    case FileName: ui_.fileNameLabel->setText(text); break;
    case FileType: ui_.fileTypeLabel->setText(text); break;
    case Accept:
        if (QPushButton* b = acceptButton()) b->setText(text);
        break;
    case Reject:
        if (QPushButton* b = ui_.buttonBox->button(QDialogButtonBox::Cancel)) b->setText(text);
        break;
    }
}

// Returns a null string for a button that the box does not hold.
QString CQuorFileDialog::labelText(DialogLabel label) const {
    QPushButton* b = nullptr;
    switch (label) {
    case LookIn: return ui_.lookInLabel->text();
    case FileName: return ui_.fileNameLabel->text();
    case FileType: return ui_.fileTypeLabel->text();
    case Accept: b = acceptButton(); break;
    case Reject: b = ui_.buttonBox->button(QDialogButtonBox::Cancel); break;
    }
    return b ? b->text() : QString();
}

void CQuorFileDialog::setResolveSymlinks(bool on) { model_->setResolveSymlinks(on); }
bool CQuorFileDialog::resolveSymlinks() const { return model_->resolveSymlinks(); }

void CQuorFileDialog::setReadOnly(bool on) {
    model_->setReadOnly(on);
    ui_.newFolderButton->setEnabled(!on);
    renameAction_->setEnabled(!on);
    deleteAction_->setEnabled(!on);
}

bool CQuorFileDialog::isReadOnly() const { return model_->isReadOnly(); }

// A null list hides the whole submit row, while an empty list shows it with nothing to choose. The
// entries are copied into the combo, so the caller's list need not outlive the call.
void CQuorFileDialog::setSubmitToList(const QStringList* list) {
    ui_.submitToComboBox->clear();
    ui_.submitToComboBox->setVisible(list != nullptr);
    ui_.submitToLabel->setVisible(list != nullptr);
    if (list) ui_.submitToComboBox->addItems(*list);
}

void CQuorFileDialog::selectSubmitTo(const QString& text) {
    // The match is exact and case-sensitive; an unknown text leaves the current choice as it is.
    const int i = ui_.submitToComboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0) ui_.submitToComboBox->setCurrentIndex(i);
}

QString CQuorFileDialog::selectedSubmitTo() const { return ui_.submitToComboBox->currentText(); }

// ---- names and paths

QString CQuorFileDialog::workingDirectory(const QString& path) {
    // Gives the folder to list for a path. An existing "/a/b" that is a plain folder gives "/a/b";
    // a file or a path that does not exist, such as "/a/new", gives "/a".
    if (path.isEmpty()) return QDir::currentPath();
    const QFileInfo info(path);
    if (info.isDir()) {
        // Folder documents and molecule folders are directories on disk but count as items here,
        // so the folder that contains them is the one to list.
        if (isQuorvelFolderPath(path) || isQuorvelMoleculePath(path)) return QFileInfo(info.absoluteFilePath()).absolutePath();
        return info.absoluteFilePath();
    }
    return info.absolutePath();
}

QString CQuorFileDialog::initialSelection(const QString& path) {
    // The counterpart of workingDirectory: the name to select within the folder it returns. A
    // plain folder is opened itself and leaves nothing to select.
    if (path.isEmpty()) return QString();
    // cleanPath removes a trailing slash; without that fileName() would be empty for "/a/b/".
    const QFileInfo info(QDir::cleanPath(path));
    if (!info.isDir()) return info.fileName();
    if (isQuorvelFolderPath(path) || isQuorvelMoleculePath(path)) return info.fileName();
    return QString();
}

QString CQuorFileDialog::expandEnvironmentVariable(const QString& text) {
    // The text must be a variable as a whole: "%HOME%" has 6 characters, so mid(1, 4) yields
    // "HOME", while "%%" and "x%HOME%" come back unchanged. An unset variable gives an empty
    // string.
    if (text.size() > 2 && text.startsWith('%') && text.endsWith('%'))
        return QString::fromLocal8Bit(qgetenv(text.mid(1, text.size() - 2).toLatin1().constData()));
    return text;
}

int CQuorFileDialog::maxNameLength(const QString& path) {
    if (path.isEmpty()) return -1;
    // pathconf returns -1 both on failure and when there is no limit, and both end up as -1, which
    // accept takes as no limit to check. The limit is in bytes, not characters.
    const long n = ::pathconf(QFile::encodeName(path).constData(), _PC_NAME_MAX);
    return n < 0 ? -1 : int(n);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text. "/a/b" gives "b", and
// "/a/" gives an empty string.
QString CQuorFileDialog::fileNamePart(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

QString CQuorFileDialog::directory() const { return model_->rootPath(); }

void CQuorFileDialog::selectFile(const QString& name) {
    if (name.isEmpty()) return;
    // A name the model knows is selected in the views and shown by its display name; any other,
    // such as the proposed name of a new file, goes into the name field as text.
    const QModelIndex index = model_->indexForPath(name);
    if (index.isValid()) {
        if (!ui_.fileNameEdit->hasFocus()) ui_.fileNameEdit->setText(index.data().toString());
        // Select without Clear adds to the existing selection. Rows is needed for selectedRows(0)
        // to report the item.
        ui_.listView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return;
    }
    QString text = name;
    // A path inside the current folder is shown relative to it (a leading "/" would make it absolute again).
    const QString folder = directory().endsWith('/') ? directory() : directory() + '/';
    // In folder "/a" the path "/a/b.txt" becomes "b.txt", while "/ab/c.txt" stays whole because
    // the comparison includes the slash after "/a".
    if (QFileInfo(name).isAbsolute() && !directory().isEmpty() && text.startsWith(folder)) text.remove(0, folder.size());
    if (!ui_.fileNameEdit->hasFocus()) ui_.fileNameEdit->setText(text);
}

QStringList CQuorFileDialog::typedFiles() const {
    const QString text = ui_.fileNameEdit->text();
    QStringList names;
    // Quotes separate several names. "a.txt" "b.txt" splits into an empty part, a.txt, a space,
    // b.txt and an empty part, so the names stand at the odd positions. KeepEmptyParts preserves
    // that alternation. Without quotes the whole text is one name, spaces included.
    if (text.contains('"')) {
        const QStringList parts = text.split('"', Qt::KeepEmptyParts);
        for (int i = 1; i < parts.size(); i += 2) names << parts[i];
    } else {
        names << text;
    }
    const QString folder = directory().endsWith('/') ? directory() : directory() + '/';
    QStringList files;
    for (QString name : names) {
        if (name.isEmpty()) continue;  // an empty field names no file
        const QString full = QFileInfo(name).isAbsolute() ? name : folder + name;
        // With the default suffix "txt", "notes" becomes "notes.txt". "notes.old" keeps its name
        // because of the dot, and so does "notes" if a folder of that name exists.
        if (!defaultSuffix_.isEmpty() && !QFileInfo(full).isDir() && !name.contains('.'))
            name += '.' + defaultSuffix_;
        // In the modes other than ExistingFiles the first non-empty name is taken and the rest are
        // ignored.
        if (fileMode_ == ExistingFiles || files.isEmpty()) files << (QFileInfo(name).isAbsolute() ? name : folder + name);
    }
    return files;
}

QStringList CQuorFileDialog::selectedFiles() const {
    // After a successful accept() the stored result is returned, with variables expanded. Before
    // that the selected rows come first, and the typed text counts when no row is selected.
    if (!chosen_.isEmpty()) return chosen_;
    QStringList files;
    for (const QModelIndex& i : ui_.listView->selectionModel()->selectedRows(0)) files << model_->filePath(i);
    return files.isEmpty() ? typedFiles() : files;
}

// ---- accepting

bool CQuorFileDialog::isPlainFolder(const QString& path) const {
    // Decides in accept() between entering a folder and choosing it: folder documents and molecule
    // folders are not plain, so they can be returned like files. The two path tests get the
    // absolute path even if a relative one is passed in.
    const QFileInfo info(path);
    const QString full = info.absoluteFilePath();
    return info.isDir() && !isQuorvelFolderPath(full) && !isQuorvelMoleculePath(full);
}

// A path that does not exist is tried once more with its name as "%VARIABLE%".
bool CQuorFileDialog::checkExisting(QString& path, bool folder) {
    // path is both input and output: when the expanded form exists it replaces the caller's path,
    // so callers must go on with the changed value.
    if (QFileInfo::exists(path)) return true;
    const QString name = fileNamePart(path), expanded = expandEnvironmentVariable(name);
    if (expanded != name) {
        // An absolute value replaces the whole path, a relative one just the last part. If DATA is
        // "x", "/work/%DATA%" becomes "/work/x"; if it is "/srv/x", the result is "/srv/x".
        const QString retry = QFileInfo(expanded).isAbsolute() ? expanded : path.left(path.size() - name.size()) + expanded;
        if (QFileInfo::exists(retry)) {
            path = retry;
            return true;
        }
    }
    const QString text = folder ? tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                                : tr("%1\nFile not found.\nPlease verify the correct file name was given.");
    QMessageBox::warning(this, windowTitle(), text.arg(name), QMessageBox::Ok);
    return false;
}

// Checks the choice according to the file mode. Each early return leaves the dialog open with
// chosen_ empty; reaching the end stores the paths and closes it.
void CQuorFileDialog::accept() {
    // Must come before selectedFiles(), which would otherwise return the result of an earlier
    // accept().
    chosen_.clear();
    QStringList paths = selectedFiles();
    if (paths.isEmpty()) return;
    // Handled before the mode switch, because ".." exists as a directory and the directory modes
    // would return it as the answer.
    if (ui_.fileNameEdit->text() == QLatin1String("..")) {
        slot_navigateToParent();
        const bool blocked = ui_.fileNameEdit->blockSignals(true);
        ui_.fileNameEdit->selectAll();
        ui_.fileNameEdit->blockSignals(blocked);
        return;
    }
    switch (fileMode_) {
    case AnyFile: {
        const QString path = paths.front();
        const QFileInfo info(path);
        // Confirming a plain folder goes into it and empties the name field instead of ending the
        // dialog.
        if (isPlainFolder(path)) {
            setDirectory(path);
            ui_.fileNameEdit->clear();
            return;
        }
        // exists() follows links, so a link with a missing target looks absent. The isSymLink test
        // sends it to the overwrite question, since the name is already taken.
        if (!info.exists() && !info.isSymLink()) {
            const int longest = maxNameLength(path.left(path.size() - fileNamePart(path).size()));
            // Compares encoded bytes with the limit: 200 letters of two bytes each make 400 and
            // exceed a limit of 255. The dialog then stays open without a message.
            if (longest >= 0 && QFile::encodeName(info.fileName()).size() > longest) return;
        } else if (confirmOverwrite_ && acceptMode_ == AcceptSave) {
            const auto answer = QMessageBox::warning(this, windowTitle(),
                                                     tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
        }
        paths = QStringList{path};
        break;
    }
    case ExistingFile:
    case ExistingFiles:
        // Taken by reference so that a variable expanded by checkExisting ends up in the result.
        // The first missing file stops the whole acceptance, and the first plain folder is entered
        // while the other names are dropped.
        for (QString& path : paths) {
            if (!checkExisting(path, false)) return;
            if (isPlainFolder(path)) {
                setDirectory(path);
                ui_.fileNameEdit->clear();
                return;
            }
        }
        break;
    case Directory:
    case DirectoryOnly:
        paths = QStringList{paths.front()};
        // checkExisting reports a missing path itself; a path that exists but is a file is refused
        // without a message.
        if (!checkExisting(paths.front(), true) || !QFileInfo(paths.front()).isDir()) return;
        break;
    }
    // Stored before the signal, so a receiver that calls selectedFiles() sees the same list, and
    // still there when exec() has returned to the static queries.
    chosen_ = paths;
    emit filesSelected(paths);
    QDialog::accept();
}

void CQuorFileDialog::done(int result) { QDialog::done(result); }

// ---- static queries

QString CQuorFileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter, QString* selectedFilter, QFileDialog::Options options) {
    if (!folderDocumentsOn())
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter,
                                            options | QFileDialog::DontUseNativeDialog);
    // The constructor gets the folder alone, so the item named by dir is lost to it;
    // initialSelection(dir) brings it back through prepareQuery.
    CQuorFileDialog dialog(parent, caption, workingDirectory(dir), filter, nullptr);
    dialog.prepareQuery(AcceptOpen, ExistingFile, options, initialSelection(dir));
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

QStringList CQuorFileDialog::getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                              const QString& filter, QString* selectedFilter,
                                              QFileDialog::Options options) {
    if (!folderDocumentsOn())
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selectedFilter,
                                             options | QFileDialog::DontUseNativeDialog);
    CQuorFileDialog dialog(parent, caption, workingDirectory(dir), filter, nullptr);
    dialog.prepareQuery(AcceptOpen, ExistingFiles, options, initialSelection(dir));
    // selectedFilter is read before the dialog runs and written after it was accepted. On cancel
    // the caller's value stays unchanged.
    if (selectedFilter) dialog.selectNameFilter(*selectedFilter);
    if (dialog.exec() != QDialog::Accepted) return QStringList();
    if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

QString CQuorFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& proposedName, const QString& filter, QString* selectedFilter,
                                         const QStringList* submitTo, QString* selectedSubmitTo,
                                         QFileDialog::Options options) {
    if (!folderDocumentsOn()) {
        const QString start = proposedName.isEmpty() ? dir : dir + '/' + proposedName;
        return QFileDialog::getSaveFileName(parent, caption, StdStringToQString(GetDocPathName(QStringToStdString(start))),
                                            filter, selectedFilter, options | QFileDialog::DontUseNativeDialog);
    }
    CQuorFileDialog dialog(parent, caption, workingDirectory(dir), filter, submitTo);
    // A null proposedName falls back to the item named by dir. An empty but non-null one proposes
    // nothing, as selectFile ignores empty names.
    dialog.prepareQuery(AcceptSave, AnyFile, options, proposedName.isNull() ? initialSelection(dir) : proposedName);
    if (selectedFilter) dialog.selectNameFilter(*selectedFilter);
    if (selectedSubmitTo) dialog.selectSubmitTo(*selectedSubmitTo);
    if (dialog.exec() != QDialog::Accepted) return QString();
    if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
    // Written back only after acceptance, like the filter. Without a submitTo list the combo is
    // empty and so is the result.
    if (selectedSubmitTo) *selectedSubmitTo = dialog.selectedSubmitTo();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

QString CQuorFileDialog::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                                              QFileDialog::Options options) {
    // Uses Qt's dialog whatever the folder document preferences say, so the folder rules of this
    // class do not apply to this query.
    return QFileDialog::getExistingDirectory(parent, caption, dir, options | QFileDialog::DontUseNativeDialog);
}

void CQuorFileDialog::prepareQuery(AcceptMode accept, FileMode file, QFileDialog::Options options,
                                   const QString& selection) {
    // The accept mode goes first: it creates the button that setFileMode then labels, and
    // setFileMode derives the text from it. The LookIn and FileType texts can be set now because
    // the constructor has already written the general ones.
    setAcceptMode(accept);
    setFileMode(file);
    setLabelText(LookIn, accept == AcceptSave ? tr("Save in:") : tr("Look in:"));
    setLabelText(FileType, accept == AcceptSave ? tr("Save as type:") : tr("Files of type:"));
    // The Qt options are negative flags, so both are inverted: with no options set, overwriting is
    // confirmed and links are resolved.
    setConfirmOverwrite(!(options & QFileDialog::DontConfirmOverwrite));
    setResolveSymlinks(!(options & QFileDialog::DontResolveSymlinks));
    selectFile(selection);
    // The proposed name is selected so that typing replaces it at once.
    ui_.fileNameEdit->selectAll();
}

#include "moc_quor_file_dialog.cpp"  // the header's meta-object code, linked with this file
