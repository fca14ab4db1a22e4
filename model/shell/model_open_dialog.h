// The model-open dialog: a folder tree with the files and molecule or document folders that the suffix
// filter admits; the chosen path comes back through GetSelectedPath.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QFileSystemModel;
class QLabel;
class QTreeView;
class QDialogButtonBox;

class CModelOpenDialog : public QDialog {
    Q_OBJECT
public:
    // filter: "|"-separated suffixes (".quormol|.htm|..."); mode "Tutorials", "Problems", "Examples" or
    // empty (a molecule) chooses the prompt; preselect: a path shown selected.
    CModelOpenDialog(QWidget* parent, const QString& folder, const QString& filter, const QString& mode,
                     const QString& preselect);
    // The chosen entry's folder + "/" + its name; empty when nothing is chosen.
    QString GetSelectedPath() const { return selected_; }
    // Selects a path as a click would (also used for the preselected one); false when it is not listed.
    bool SelectPath(const QString& path);
    QTreeView* View() const { return view_; }

    void accept() override;

private:
    bool Admits(const QString& path) const;  // a file or folder whose suffix is in the filter
    void OnActivated(const QModelIndex& index);

    QFileSystemModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* prompt_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QStringList suffixes_;
    QString selected_;
};

// A tree of the model's entries under root, names only, for the open and save dialogs.
QTreeView* NewFolderTree(QWidget* parent, QFileSystemModel* model, const QString& root);
