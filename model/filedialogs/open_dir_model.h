// The folder tree of the model-open dialog: each folder's sub-folders and its openable items (molecule and
// document folders, files whose names end with one of the dialog's suffixes), read once from disk.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class CFolderNode {
public:
    CFolderNode(const QString& path, CFolderNode* parent);
    virtual ~CFolderNode();
    CFolderNode(const CFolderNode&) = delete;
    CFolderNode& operator=(const CFolderNode&) = delete;

    // Fills the node and its sub-folders from disk. suffixList: "|"-separated name endings; an empty one
    // matches every file. A sub-folder that is a link is listed but not entered; a folder reached again while
    // it is being scanned (a bind mount) is left out.
    void Scan(const QString& path, const QString& suffixList);

    CFolderNode* ChildAt(int row) const;
    int ChildCount() const { return static_cast<int>(children_.size()); }
    CFolderNode* GetParent() const { return parent_; }
    int Row() const;
    int CountNodes() const;
    QString NameAt(int n) const;

    const QString& Name() const { return name_; }
    const QString& Path() const { return path_; }
    const QStringList& PathParts() const { return pathParts_; }
    const QStringList& FileList() const { return fileList_; }

    // Tree surgery for the model: adds a child (taking it and becoming its parent), takes one out, moves the
    // children of a name (ignoring case) behind the others.
    CFolderNode* AppendChild(std::unique_ptr<CFolderNode> child);
    std::unique_ptr<CFolderNode> TakeChild(int row);
    void MoveNamedToEnd(const QString& name);
    void ClearChildren() { children_.clear(); }

private:
    using FolderId = std::pair<unsigned long long, unsigned long long>;  // device, inode
    void ScanFolder(const QStringList& suffixes, std::vector<FolderId>& onPath);
    void SetPath(const QString& path);

    QString name_;
    QString path_;
    QStringList pathParts_;
    CFolderNode* parent_;  // not owned; null for the invisible root
    std::vector<std::unique_ptr<CFolderNode>> children_;
    QStringList fileList_;
};

// Sorts folders by their names in natural order.
bool FolderNodeLessThan(const CFolderNode* a, const CFolderNode* b);

class COpenDirModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit COpenDirModel(QObject* parent = nullptr);
    ~COpenDirModel() override;

    // Rebuilds the tree from folder; a folder without items of its own is replaced by its sub-folders.
    void SetRootFolder(const QString& folder, const QString& suffixList);
    void MoveTopicToEnd();
    // The deepest folder whose path leads the given path (a file's path finds its folder); invalid for none.
    QModelIndex IndexOfPath(const QString& path) const;
    QModelIndex FirstFolderWithFiles() const;
    bool IsFlat() const;
    QString NameAt(int n) const { return root_->NameAt(n); }
    int CountNodes() const { return root_->CountNodes(); }
    // The node behind an index of this model, null for any other.
    CFolderNode* NodeOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QModelIndex FindIndex(const CFolderNode* node, const QStringList& parts) const;
    const CFolderNode* NodeOrRoot(const QModelIndex& parent) const;

    std::unique_ptr<CFolderNode> root_;
};
