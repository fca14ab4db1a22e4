// The open dialog's folder tree: the scan of a folder hierarchy into nodes and the item model over them.
#include "model/filedialogs/open_dir_model.h"

#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

#include "core/base/base.h"
#include "model/filedialogs/natural_order.h"
#include "model/host/utilities.h"

namespace {

// Reads a folder hierarchy from disk into a tree of CFolderNode objects and serves it to views as
// a one-column item model. SetRootFolder scans everything in one go; each node keeps its
// sub-folders as children and its openable items as a list of names, which are not rows of the
// tree. The model's own root_ node is never shown: its children are the top rows, and an invalid
// index stands for it. Indexes carry raw node pointers, so nodes may be added, removed or
// reordered only inside a model reset.
bool Exists(const QString& path) {
    struct ::stat info;
    return CUtf8::stat(QStringToStdString(path), &info) == 0;
}

QString WithSlashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

// Uses lstat, which looks at the link itself; the stat calls elsewhere follow it to its target.
bool IsLink(const QString& path) {
    struct ::stat info;
    return ::lstat(QStringToStdString(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// The name is the part after the last "/": "/m/Tutorials" gives "Tutorials", and a path without
// "/" is its own name.
CFolderNode::CFolderNode(const QString& path, CFolderNode* parent) : parent_(parent) {
    SetPath(WithSlashes(path));
    name_ = path_.mid(path_.lastIndexOf(QLatin1Char('/')) + 1);
}

CFolderNode::~CFolderNode() = default;

// Path and parts must change together, since FindIndex compares the parts. "/m/A" gives "", "m"
// and "A".
void CFolderNode::SetPath(const QString& path) {
    path_ = path;
    pathParts_ = path_.split(QLatin1Char('/'));
}

void CFolderNode::Scan(const QString& path, const QString& suffixList) {
    // An empty suffix, as after a trailing "|", matches every regular file, because each name ends
    // with it. Molecule folders need their own suffix in the list.
    const QStringList suffixes = suffixList.split(QLatin1Char('|'));
    SetPath(WithSlashes(path));
    // A root named by a link beside it ("Help" through "Help.lnk"): the link's target is scanned under the
    // requested name.
    if (!Exists(path_)) {
        // SetPath leaves name_ alone, so the node goes on showing the requested name while its
        // path is the target's.
        const QFileInfo link(path_ + ".lnk");
        if (link.isSymLink() && link.isDir()) SetPath(link.symLinkTarget());
    }
    std::vector<FolderId> onPath;
    ScanFolder(suffixes, onPath);
}

// onPath: the folders being scanned from the root down to this one, by device and inode, so that a link to
// one of them is not followed round again.
void CFolderNode::ScanFolder(const QStringList& suffixes, std::vector<FolderId>& onPath) {
    struct ::stat self;
    // Returns before the push, so that each push onto onPath has its pop at the end.
    if (CUtf8::stat(QStringToStdString(path_), &self) != 0) return;
    onPath.emplace_back(self.st_dev, self.st_ino);
    std::vector<std::string> names;
    CUtf8::ReadDirectory(QStringToStdString(path_), names);  // unreadable: no entries
    QStringList baseNames;  // of items whose page is theirs
    // Lists a folder that counts as an item if the filter names its kind. "Lesson.quormol" is
    // remembered as "Lesson", to find its page later.
    const auto listItem = [&](const QString& entry, const QString& suffix) {
        if (!suffixes.contains(suffix, Qt::CaseInsensitive)) return;
        fileList_ << entry;
        baseNames << (entry.endsWith(suffix, Qt::CaseInsensitive) ? entry.chopped(suffix.size()) : entry);
    };
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') continue;  // hidden
        const QString entry = StdStringToQString(name);
        const QString full = path_ + "/" + entry;
        struct ::stat info;
        // Also passes over links whose target is gone.
        if (CUtf8::stat(QStringToStdString(full), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // A marker file makes the folder an item instead of a branch, and "_quorvel" is tested
            // first. If the filter lacks the item's suffix, the folder appears neither in the list
            // nor in the tree.
            if (Exists(full + "/_quorvel")) {
                listItem(entry, ".quormol");
            } else if (Exists(full + "/_quorveldir")) {
                listItem(entry, ".quordir");
            } else if (!entry.endsWith("_files", Qt::CaseInsensitive)) {
                const FolderId id(info.st_dev, info.st_ino);
                // Compared by device and inode because a link has a path of its own: "/m/A/back"
                // pointing to "/m" carries the id of "/m" and is left out altogether.
                if (std::find(onPath.begin(), onPath.end(), id) != onPath.end()) continue;
                // Made from the bare entry for its name, then given the full path.
                auto child = std::make_unique<CFolderNode>(entry, this);
                child->SetPath(full);
                // A linked folder is shown but not entered: a link to "/" or to a large tree would make the
                // dialog read all of it before it shows.
                if (!IsLink(full)) child->ScanFolder(suffixes, onPath);
                children_.push_back(std::move(child));
            }
        } else if (S_ISREG(info.st_mode)) {
            // Listed once, also when an empty suffix matches besides its own.
            const auto match = std::find_if(suffixes.begin(), suffixes.end(),
                                            [&](const QString& s) { return entry.endsWith(s, Qt::CaseInsensitive); });
            if (match == suffixes.end()) continue;
            fileList_ << entry;
            // Of the regular files, just the ".quorvel" ones claim a page of the same name; the 8
            // is the length of that suffix.
            if (entry.endsWith(".quorvel", Qt::CaseInsensitive)) baseNames << entry.chopped(8);
        }
    }
    // The list must again hold just the ancestors before the caller goes on to the next sibling.
    onPath.pop_back();
    // An item's own page ("Lesson.htm" beside "Lesson.quormol") is opened with it, not listed.
    for (int k = fileList_.size() - 1; k >= 0; --k) {
        // Done after the whole directory is read, since a page may come before its item. Going
        // backwards keeps the remaining indexes valid after a removal.
        const QString& entry = fileList_[k];
        // "Lesson.html" loses 5 characters and is compared as "Lesson"; 0 means the entry is no
        // page and stays.
        const int cut = entry.endsWith(".htm", Qt::CaseInsensitive) ? 4 : entry.endsWith(".html", Qt::CaseInsensitive) ? 5 : 0;
        if (cut && baseNames.contains(entry.chopped(cut), Qt::CaseInsensitive)) fileList_.removeAt(k);
    }
    std::sort(fileList_.begin(), fileList_.end(), NaturalLessThan);
    std::sort(children_.begin(), children_.end(),
              [](const auto& a, const auto& b) { return FolderNodeLessThan(a.get(), b.get()); });
}

CFolderNode* CFolderNode::ChildAt(int row) const {
    return row >= 0 && row < ChildCount() ? children_[static_cast<size_t>(row)].get() : nullptr;
}

// Searches the siblings each time, so the row stays right after sorting or moving. A node without
// a parent gives 0.
int CFolderNode::Row() const {
    if (!parent_) return 0;
    const auto& siblings = parent_->children_;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    return it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
}

int CFolderNode::CountNodes() const {
    int n = 1;
    for (const auto& c : children_) n += c->CountNodes();
    return n;
}

// Counts depth first, the node itself being 0. With children A (holding A1 and A2) and B, A is 1,
// A1 is 2, A2 is 3 and B is 4: A's subtree counts 3, so B starts at 1 + 3. Beyond the last node
// the result is a null string.
QString CFolderNode::NameAt(int n) const {
    if (n == 0) return name_;
    int first = 1;
    for (const auto& c : children_) {
        const int count = c->CountNodes();
        if (n >= first && n < first + count) return c->NameAt(n - first);
        first += count;
    }
    return QString();
}

CFolderNode* CFolderNode::AppendChild(std::unique_ptr<CFolderNode> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

// Ownership passes to the caller. The pointer is moved out before the erase, which would otherwise
// destroy the node.
std::unique_ptr<CFolderNode> CFolderNode::TakeChild(int row) {
    if (!ChildAt(row)) return nullptr;
    std::unique_ptr<CFolderNode> child = std::move(children_[static_cast<size_t>(row)]);
    children_.erase(children_.begin() + row);
    child->parent_ = nullptr;
    return child;
}

// A stable partition, so the other children keep their sorted order.
void CFolderNode::MoveNamedToEnd(const QString& name) {
    std::stable_partition(children_.begin(), children_.end(),
                          [&](const auto& c) { return c->name_.compare(name, Qt::CaseInsensitive) != 0; });
}

bool FolderNodeLessThan(const CFolderNode* a, const CFolderNode* b) { return NaturalLessThan(a->Name(), b->Name()); }

COpenDirModel::COpenDirModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<CFolderNode>(QString(), nullptr)) {}

COpenDirModel::~COpenDirModel() = default;

void COpenDirModel::SetRootFolder(const QString& folder, const QString& suffixList) {
    beginResetModel();
    root_->ClearChildren();
    CFolderNode* top = root_->AppendChild(std::make_unique<CFolderNode>(folder, root_.get()));
    top->Scan(folder, suffixList);
    // A folder without items of its own is not shown: its sub-folders stand at the top.
    if (top->FileList().isEmpty()) {
        // The local pointer keeps the emptied folder alive while its children move up, then
        // deletes it; top must not be used after this block. For "/m" without items but with A and
        // B, the top rows become A and B.
        std::unique_ptr<CFolderNode> node = root_->TakeChild(0);
        while (node->ChildCount() > 0) root_->AppendChild(node->TakeChild(0));
    }
    endResetModel();
}

// The reset voids existing indexes and a view's expanded state, so call this before a view shows
// the model.
void COpenDirModel::MoveTopicToEnd() {
    if (root_->ChildCount() < 2) return;
    beginResetModel();
    root_->MoveNamedToEnd("by Topic");
    endResetModel();
}

QModelIndex COpenDirModel::IndexOfPath(const QString& path) const {
    if (path.isEmpty()) return QModelIndex();
    return FindIndex(root_.get(), path.split(QLatin1Char('/')));
}

// Finds the deepest folder whose parts all lead the path. For "/m/A/x.quormol" the folder "/m/A"
// matches, while "/m/Ab" does not, since whole parts are compared. If no child leads further, the
// matching folder itself is the answer.
QModelIndex COpenDirModel::FindIndex(const CFolderNode* node, const QStringList& parts) const {
    for (int row = 0; row < node->ChildCount(); ++row) {
        const CFolderNode* child = node->ChildAt(row);
        const QStringList& own = child->PathParts();
        if (own.size() > parts.size()) continue;
        bool leads = true;
        for (int k = 0; k < own.size() && leads; ++k) leads = own[k].compare(parts[k], Qt::CaseInsensitive) == 0;
        if (!leads) continue;
        const QModelIndex deeper = FindIndex(child, parts);
        return deeper.isValid() ? deeper : createIndex(row, 0, const_cast<CFolderNode*>(child));
    }
    return QModelIndex();
}

// Looks at the top rows first, then at the children of the first top row, and no deeper.
QModelIndex COpenDirModel::FirstFolderWithFiles() const {
    for (int row = 0; row < root_->ChildCount(); ++row)
        if (!root_->ChildAt(row)->FileList().isEmpty()) return index(row, 0);
    if (root_->ChildCount() == 0) return QModelIndex();
    const QModelIndex first = index(0, 0);
    const CFolderNode* top = root_->ChildAt(0);
    for (int row = 0; row < top->ChildCount(); ++row)
        if (!top->ChildAt(row)->FileList().isEmpty()) return index(row, 0, first);
    return QModelIndex();
}

bool COpenDirModel::IsFlat() const {
    return root_->ChildCount() == 0 || (root_->ChildCount() == 1 && root_->ChildAt(0)->ChildCount() == 0);
}

// An index of another model is refused, as its internal pointer would not be a CFolderNode.
CFolderNode* COpenDirModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() && index.model() == this ? static_cast<CFolderNode*>(index.internalPointer()) : nullptr;
}

// An invalid index means the hidden root, but a valid one from another model gives null, so index
// and rowCount answer with nothing.
const CFolderNode* COpenDirModel::NodeOrRoot(const QModelIndex& parent) const {
    return parent.isValid() ? NodeOf(parent) : root_.get();
}

QModelIndex COpenDirModel::index(int row, int column, const QModelIndex& parent) const {
    const CFolderNode* node = NodeOrRoot(parent);
    CFolderNode* child = node && column == 0 ? node->ChildAt(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex COpenDirModel::parent(const QModelIndex& index) const {
    const CFolderNode* node = NodeOf(index);
    CFolderNode* up = node ? node->GetParent() : nullptr;
    // A top row's parent is root_, which views must see as an invalid index.
    return up && up != root_.get() ? createIndex(up->Row(), 0, up) : QModelIndex();
}

int COpenDirModel::rowCount(const QModelIndex& parent) const {
    const CFolderNode* node = NodeOrRoot(parent);
    return node ? node->ChildCount() : 0;
}

int COpenDirModel::columnCount(const QModelIndex&) const { return 1; }

bool COpenDirModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant COpenDirModel::data(const QModelIndex& index, int role) const {
    const CFolderNode* node = NodeOf(index);
    if (!node) return QVariant();
    if (role == Qt::DisplayRole) return node->Name();
    if (role == Qt::ToolTipRole) return node->Path();
    return QVariant();
}

#include "moc_open_dir_model.cpp"  // the header's meta-object code, linked with this file
