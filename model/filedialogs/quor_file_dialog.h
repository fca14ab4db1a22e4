// The builder's own file dialog: it lists document and molecule folders as single items and returns them as
// chosen files. Used instead of Qt's dialog while either folder-document preference is on.
#pragma once

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QModelIndex>
#include <QStringList>

class QAbstractItemView;
class QAction;
class QActionGroup;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;
class CQuorFileSystemModel;
class CQuorFileDialogLineEdit;
class CQuorFileDialogListView;
class CQuorFileDialogTreeView;
class CQuorFileDialogSideBar;

namespace Ui {
// Plain pointers to the dialog's widgets and layouts, reached through ui_. stackedWidget switches
// between page, shown for listView, and page_2, shown for treeView; isListViewShown() tells them
// apart by comparing the current widget with page.
struct QuorFileDialog {
    QVBoxLayout* vboxLayout;
    QHBoxLayout* hboxLayout;
    QLabel* lookInLabel;
    QHBoxLayout* hboxLayout1;
    QComboBox* lookInCombo;
    QToolButton *backButton, *forwardButton, *toParentButton, *newFolderButton, *listModeButton, *detailModeButton;
    QSplitter* splitter;
    CQuorFileDialogSideBar* sidebar;
    QFrame* frame;
    QVBoxLayout* vboxLayout1;
    QStackedWidget* stackedWidget;
    QWidget* page;
    QVBoxLayout* vboxLayout2;
    CQuorFileDialogListView* listView;
    QWidget* page_2;
    QVBoxLayout* vboxLayout3;
    CQuorFileDialogTreeView* treeView;
    QGridLayout* gridLayout;
    QLabel* submitToLabel;
    QComboBox* submitToComboBox;
    QLabel* fileNameLabel;
    CQuorFileDialogLineEdit* fileNameEdit;
    QLabel* fileTypeLabel;
    QComboBox* fileTypeCombo;
    QDialogButtonBox* buttonBox;
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
}  // namespace Ui

// Navigation runs through setDirectory(), which gives the model a new root path;
// slot_pathChanged(), given the new path, brings the buttons, look-in combo, side bar and history
// into line with it. The name field and the selection feed each other: slot_autoCompleteFileName()
// selects the items typed, and slot_selectionChanged() writes selected names back, but not while
// the field has focus. An empty path stands for the level above the root folder, listed as
// "Computer".
class CQuorFileDialog : public QDialog {
    Q_OBJECT
public:
    // AcceptSave also affects filtering: slot_useNameFilter() then rewrites the extension of the
    // name in the field to match the chosen filter.
    enum AcceptMode { AcceptOpen = 0, AcceptSave = 1 };
    // Directory and DirectoryOnly are treated alike when a folder is entered, when the selection
    // is copied to the name field and when the OK button is updated. The other modes keep plain
    // folders out of the name field, and AnyFile alone has its names measured before the button is
    // enabled.
    enum FileMode { AnyFile = 0, ExistingFile = 1, Directory = 2, ExistingFiles = 3, DirectoryOnly = 4 };
    enum DialogLabel { LookIn = 0, FileName = 1, FileType = 2, Accept = 3, Reject = 4 };

    explicit CQuorFileDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    CQuorFileDialog(QWidget* parent, const QString& caption, const QString& directory, const QString& filter,
                    const QStringList* submitTo);
    ~CQuorFileDialog() override;

    static QString getOpenFileName(QWidget* parent = nullptr, const QString& caption = QString(),
                                   const QString& dir = QString(), const QString& filter = QString(),
                                   QString* selectedFilter = nullptr, QFileDialog::Options options = {});
    static QStringList getOpenFileNames(QWidget* parent = nullptr, const QString& caption = QString(),
                                        const QString& dir = QString(), const QString& filter = QString(),
                                        QString* selectedFilter = nullptr, QFileDialog::Options options = {});
    static QString getSaveFileName(QWidget* parent = nullptr, const QString& caption = QString(),
                                   const QString& dir = QString(), const QString& proposedName = QString(),
                                   const QString& filter = QString(), QString* selectedFilter = nullptr,
                                   const QStringList* submitTo = nullptr, QString* selectedSubmitTo = nullptr,
                                   QFileDialog::Options options = {});
    static QString getExistingDirectory(QWidget* parent = nullptr, const QString& caption = QString(),
                                        const QString& dir = QString(),
                                        QFileDialog::Options options = QFileDialog::ShowDirsOnly);

    void setAcceptMode(AcceptMode mode);
    AcceptMode acceptMode() const { return acceptMode_; }
    void setFileMode(FileMode mode);
    FileMode fileMode() const { return fileMode_; }
    void setLabelText(DialogLabel label, const QString& text);
    QString labelText(DialogLabel label) const;
    void setConfirmOverwrite(bool on) { confirmOverwrite_ = on; }
    bool confirmOverwrite() const { return confirmOverwrite_; }
    void setResolveSymlinks(bool on);
    bool resolveSymlinks() const;
    void setReadOnly(bool on);
    bool isReadOnly() const;
    void setDefaultSuffix(const QString& suffix) { defaultSuffix_ = suffix; }
    QString defaultSuffix() const { return defaultSuffix_; }
    void setSubmitToList(const QStringList* list);
    void selectSubmitTo(const QString& text);
    QString selectedSubmitTo() const;
    void selectFile(const QString& name);
    QStringList selectedFiles() const;
    QStringList typedFiles() const;
    // Asking for the folder already shown does nothing unless force is set; a caller that has
    // changed the folder's contents passes true to have it listed afresh.
    void setDirectory(const QString& path, bool force = false);
    QString directory() const;
    // Splits the text with makeFilterList() and hands the parts to setNameFilters(), which puts
    // the first one into effect.
    void setNameFilter(const QString& filter);
    void setNameFilters(const QStringList& filters);
    QStringList nameFilters() const;
    // The text must equal an entry exactly, case included; an unknown filter leaves the present
    // choice alone.
    void selectNameFilter(const QString& filter);
    QString selectedNameFilter() const;
    // Goes through the same slots as the two mode buttons, so a call from code also overwrites the
    // stored view preference.
    void setViewMode(bool list);
    bool isListViewShown() const;

    // The delete rules: true when the check passed (check only) or the removal ran to its end; false after a
    // reported refusal. Each checks its whole tree before removing anything; links are removed, never entered.
    bool deleteDocumentFolder(const QString& path, bool checkOnly);
    bool deleteMoleculeFolder(const QString& path, bool checkOnly);
    bool deleteFolderOfFiles(const QString& path, bool checkOnly);

    static QString workingDirectory(const QString& path);
    static QString initialSelection(const QString& path);
    static QString expandEnvironmentVariable(const QString& text);
    // The limit is compared with the encoded name, so it counts bytes, not characters. A negative
    // result means no usable limit, and slot_updateOkButton() then stops measuring.
    static int maxNameLength(const QString& path);
    // The result has to be the tail of path: slot_updateOkButton() finds the folder by cutting
    // that many characters off the end.
    static QString fileNamePart(const QString& path);

    // The const protects just the pointers; a caller can still change the widgets they lead to.
    const Ui::QuorFileDialog& form() const { return ui_; }
    CQuorFileSystemModel* model() const { return model_; }

signals:
    void filesSelected(const QStringList& files);
    void currentChanged(const QString& path);
    // Sent by slot_enterDirectory() after the move. setDirectory() does not send it, so going
    // back, forward, up or home passes without this signal.
    void directoryEntered(const QString& directory);
    void filterSelected(const QString& filter);

private slots:
    void slot_showListView();
    void slot_showDetailsView();
    void slot_showHidden();
    void slot_enterDirectory(const QModelIndex& index);
    void slot_showContextMenu(const QPoint& position);
    void slot_pathChanged(const QString& newPath);
    void slot_navigateBackward();
    void slot_navigateForward();
    void slot_navigateToParent();
    void slot_createDirectory();
    void slot_renameCurrent();
    void slot_deleteCurrent();
    void slot_showHeader(QAction* action);
    // The text argument is ignored; the names are read again through typedFiles().
    void slot_autoCompleteFileName(const QString& text);
    void slot_updateOkButton();
    void slot_goToDirectory(int index);
    void slot_useNameFilter(const QString& filter);
    void slot_selectionChanged();
    void slot_goToBookmark(QListWidgetItem* item);
    void slot_goHome();
    void slot_currentChanged(const QModelIndex& index);

public:
    // Overrides of QDialog's slots, not slots of their own (the meta-object keeps its 25 methods).
    void accept() override;
    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void construct(const QString& caption, const QString& directory, const QString& filter, const QStringList* submitTo);
    void createWidgets();
    void createActions();
    void retranslateStrings();
    void updateDefaultTitle();
    QPushButton* acceptButton() const;
    // The view on the visible page; in-place editing has to start here, or the editor would open
    // on the hidden page.
    QAbstractItemView* currentView() const;
    void storeViewMode();
    void warn(const QString& text);  // a warning box under the dialog's title with an Ok button
    bool isPlainFolder(const QString& path) const;
    bool acceptAnyFile(const QString& path);
    bool checkExisting(QString& path, bool folder);
    // The static queries' shared set-up: modes, labels, option switches and the name preselected.
    void prepareQuery(AcceptMode accept, FileMode file, QFileDialog::Options options, const QString& selection);

    Ui::QuorFileDialog ui_;
    CQuorFileSystemModel* model_ = nullptr;
    AcceptMode acceptMode_ = AcceptOpen;
    FileMode fileMode_ = AnyFile;
    bool confirmOverwrite_ = true;
    QString defaultSuffix_;
    QString defaultTitle_;
    // Visited paths, oldest first. Entries after historyPosition_ are the ones "forward" can
    // reach, and they are dropped as soon as a different folder is visited.
    QStringList history_;
    // Index of the shown folder in history_, or -1 until the first path arrives. Back and forward
    // move it before they change the folder.
    int historyPosition_ = -1;
    QAction* renameAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* showHiddenAction_ = nullptr;
    QAction* newFolderAction_ = nullptr;
    // The order of the actions matters: the action at position n controls tree column n + 1, and
    // column 0 has no action, so it cannot be hidden from here.
    QActionGroup* headerActions_ = nullptr;
    bool useDefaultCaption_ = true;
    // True while the filter list is exactly the one translated "All Files (*)" entry;
    // setNameFilters() works it out anew on each call.
    bool defaultFileTypes_ = true;
    QStringList chosen_;  // the paths an accept closed with (a "%VARIABLE%" name expanded)
};

// Splits a filter text at ";;" (or at line breaks when it has no ";;"); empty parts are kept.
QStringList makeFilterList(const QString& filter);
// The patterns of one filter: its last parenthesised group when it has one, else the whole text, split at blanks.
QStringList nameFilterPatterns(const QString& filter);
