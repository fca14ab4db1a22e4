// The model-open dialog: a folder tree on the left, the openable items of the chosen folder on the right; the
// chosen path comes back through GetSelectedPath.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QItemSelection>
#include <QModelIndex>
#include <QSplitter>
#include <QString>

#include "model/host/custom_events.h"

class QAbstractButton;
class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QListView;
class QTreeView;
class QVBoxLayout;
class COpenDirModel;
class COpenListModel;

// The dialog's two panes.
class CModelOpenSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit CModelOpenSplitter(QWidget* parent = nullptr);
    ~CModelOpenSplitter() override;
};

// Posted by the dialog to itself: scroll the tree to an index once the dialog is shown.
class CViewScrollToEvent : public QEvent {
public:
    CViewScrollToEvent(int type, const QModelIndex& index) : QEvent(static_cast<QEvent::Type>(type)), index_(index) {}
    ~CViewScrollToEvent() override;
    const QModelIndex& Index() const { return index_; }

private:
    QModelIndex index_;
};

class CModelOpenDialog : public QDialog {
    Q_OBJECT
public:
    // filter: "|"-separated suffixes (".quormol|.htm|..."); mode "Tutorials", "Problems", "Examples" or empty
    // (Open) chooses the prompt, the title and the Problems behaviour; preselect: a path whose folder is
    // selected at start.
    CModelOpenDialog(QWidget* parent, const QString& folder, const QString& filter, const QString& mode,
                     const QString& preselect);
    ~CModelOpenDialog() override;

    // The chosen entry's folder + "/" + entry; empty when no entry is chosen.
    QString GetSelectedPath() const;
    bool event(QEvent* e) override;
    void UpdateOpenButton();
    void ShowListContextMenu(const QPoint& pos);
    // Puts the path of the entry under pos (list viewport coordinates) on the clipboard, relative to the
    // installation folder ("./Tutorials/...") when it lies there, as a link file names it.
    void CopyItemPath(const QPoint& pos);

    // Selects the folder holding path and its entry as a click on each would; false when the entry is not
    // listed. For scripted use and tests.
    bool SelectPath(const QString& path);
    QTreeView* GetTreeView() const { return m_pTreeView; }
    QListView* GetListView() const { return m_pListView; }
    COpenDirModel* GetDirModel() const { return m_pDirModel; }
    QAbstractButton* GetOpenButton() const;

private slots:
    void OnTreeItemClicked(const QModelIndex& index);
    void OnTreeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnItemActivated(const QModelIndex& index);
    void OnButtonBoxClicked(QAbstractButton* button);
    void ListContextMenuRequested(const QPoint& pos);

private:
    void SetupForm();
    bool HasSelectedRow() const;

    QVBoxLayout* verticalLayout = nullptr;
    QLabel* m_pSelectLabel = nullptr;
    CModelOpenSplitter* m_pSplitter = nullptr;
    QDialogButtonBox* m_pButtonBox = nullptr;
    QString m_root;
    COpenDirModel* m_pDirModel = nullptr;
    COpenListModel* m_pListModel = nullptr;
    QTreeView* m_pTreeView = nullptr;
    QListView* m_pListView = nullptr;
};

// A tree of the model's entries under root, names only, for the save dialog.
QTreeView* NewFolderTree(QWidget* parent, QFileSystemModel* model, const QString& root);
