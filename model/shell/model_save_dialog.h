// The Save As dialog for molecule folders: a folder tree in which a molecule folder is a choice like a file,
// never a place to save into, and the name of the new molecule.
#pragma once

#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeView;

class CModelSaveDialog : public QDialog {
    Q_OBJECT
public:
    // folder: where the molecule goes unless another folder is chosen; name: the proposed name (no suffix).
    CModelSaveDialog(QWidget* parent, const QString& folder, const QString& name);
    // The folder + "/" + the name with ".quormol" at its end; a name holding "/" is a path of its own
    // (a relative one under the folder). Empty while the name is empty.
    QString GetSelectedPath() const;
    QString GetFolder() const { return folder_; }
    QLineEdit* NameEdit() const { return name_; }
    QTreeView* View() const { return view_; }
    // As a click on the path in the tree: a molecule folder gives its folder and its name, any other folder
    // becomes the folder. False when the tree does not list it.
    bool SelectPath(const QString& path);

    void accept() override;  // not while the name is empty

private:
    void OnCurrentChanged(const QModelIndex& index);
    void OnActivated(const QModelIndex& index);
    void SetFolder(const QString& folder);

    QFileSystemModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* where_ = nullptr;
    QLineEdit* name_ = nullptr;
    QString folder_;
};

// A molecule folder: its name ends in ".quormol" (any case) or it carries the molecule-folder marker.
bool IsMoleculeFolder(const QString& path);
