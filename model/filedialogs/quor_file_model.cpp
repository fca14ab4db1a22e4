// The own file dialog's flat file-system model: folder reads, row layout, sorting, name patterns, rename,
// new folders and drag data.
#include "model/filedialogs/quor_file_model.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QMessageBox>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_map>

CQuorFileSystemModel::CQuorFileSystemModel(QObject* parent)
    : QAbstractListModel(parent), ownProvider_(std::make_unique<QFileIconProvider>()) {
    // Points at the model's own provider until setIconProvider swaps the pointer. The model
    // deletes only ownProvider_, so a provider passed in stays the caller's to keep alive and
    // delete.
    iconProvider_ = ownProvider_.get();
    QStyle* style = QApplication::style();
    // The slot numbers are shared with the kSlot table in data() and the mapping in icon(); moving
    // an icon means changing both.
    icons_[0] = icons_[1] = style->standardIcon(QStyle::SP_FileIcon);
    icons_[2] = icons_[3] = style->standardIcon(QStyle::SP_DirIcon);
    icons_[4] = style->standardIcon(QStyle::SP_DirHomeIcon);
    icons_[5] = style->standardIcon(QStyle::SP_ComputerIcon);
    icons_[6] = style->standardIcon(QStyle::SP_DriveHDIcon);
    icons_[7] = style->standardIcon(QStyle::SP_DriveFDIcon);
    icons_[8] = style->standardIcon(QStyle::SP_DriveCDIcon);
    icons_[9] = QIcon(QStringLiteral(":/images/quorvel_doc_32.png"));
    icons_[10] = QIcon(QStringLiteral(":/images/quorvel_list_32.png"));
    icons_[11] = QIcon(QStringLiteral(":/images/quorvel_dir_32.png"));
}

// Defined here because the header only forward-declares QFileIconProvider, and destroying the
// unique_ptr needs the complete type.
CQuorFileSystemModel::~CQuorFileSystemModel() = default;

void CQuorFileSystemModel::setIconProvider(QFileIconProvider* provider) { iconProvider_ = provider; }

// ---- reading a folder

void CQuorFileSystemModel::clearEntries() {
    // All six lists hold bare pointers into entries_, so they are emptied together with it. Any
    // Entry pointer kept from before is dangling afterwards.
    for (List* l : {&hiddenFolders_, &folders_, &hiddenFiles_, &files_, &visibleHiddenFiles_, &visibleFiles_}) l->clear();
    entries_.clear();
}

// Each entry has its own heap allocation, so pointers in the lists stay valid when entries_ grows.
// The entry joins only the given list, at its end; the caller must sort afterwards, which also
// rebuilds the visible lists.
CQuorFileSystemEntry* CQuorFileSystemModel::addEntry(List& list, bool isFolder, const QString& name, qint64 size,
                                                     int kind, const QDateTime& date) {
    entries_.push_back(std::make_unique<Entry>(isFolder, name, size, kind, date));
    list.push_back(entries_.back().get());
    return list.back();
}

// Setting the same path again does nothing unless force is set, which rereads the folder from
// disk. A new read always returns to name order, ascending.
void CQuorFileSystemModel::setRootPath(const QString& path, bool force) {
    if (!force && path == rootPath_) return;
    beginResetModel();
    rootPath_ = path;
    clearEntries();
    if (rootPath_.isEmpty())
        readDrives();
    else
        readFolder();
    sortColumn_ = 0;
    sortOrder_ = 0;
    // The lists are sorted directly, not through sort(), because the surrounding reset already
    // tells views to drop their indexes. This call also fills the visible file lists.
    sortLists(0, 0);
    endResetModel();
    // Sent after the reset has ended, so a receiver already sees the new rows.
    emit rootPathChanged(path);
}

namespace {
// Modification time of a stat record, kept in UTC: local time is worked out only for the shown text.
QDateTime modified(const struct stat& st) {
    // Whole seconds and the nanosecond part are joined as milliseconds: 12 s and 345678901 ns give
    // 12345.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// One stat per entry, relative to the open folder (no path walk); a link is followed, a broken one is itself.
bool statAt(int folder, const char* name, struct stat& st) {
    return ::fstatat(folder, name, &st, 0) == 0 || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The path is relative to the open folder and given in the raw bytes of the directory entry, so no
// decoded name has to be encoded back.
bool existsAt(int folder, const QByteArray& path) {
    struct stat st {};
    return ::fstatat(folder, path.constData(), &st, 0) == 0;
}
}  // namespace

void CQuorFileSystemModel::readFolder() {
    // Names beginning with "." are read too: the model hides them itself.
    DIR* dir = ::opendir(QFile::encodeName(rootPath_).constData());
    // A folder that cannot be opened leaves the model empty, with the root path still set.
    if (!dir) return;
    // The descriptor belongs to the DIR stream and is closed by closedir, so it must not be closed
    // on its own or used after that.
    const int fd = ::dirfd(dir);
    const QString home = QDir::homePath();
    const QString prefix = rootPath_.endsWith('/') ? rootPath_ : rootPath_ + '/';
    while (const dirent* d = ::readdir(dir)) {
        // The raw bytes serve the stat calls and the decoded name serves display, so a name that
        // does not decode cleanly can still be looked up.
        const QByteArray raw(d->d_name);
        if (raw == "." || raw == "..") continue;
        struct stat st {};
        if (!statAt(fd, d->d_name, st)) continue;  // gone since it was listed
        const QString name = QFile::decodeName(raw);
        const bool hidden = name.startsWith('.');
        if (S_ISDIR(st.st_mode)) {
            QDateTime date = modified(st);
            int kind = kFolder;
            struct stat document {};
            // The tests run in order of rank: a folder with both markers counts as a document
            // folder, and a marker wins over being the home folder.
            if (existsAt(fd, raw + "/_quorveldir")) {
                kind = kDocumentFolder;
                // Rewriting a file does not change the date of the folder around it, so the inner
                // Document's date is shown. Without a readable Document the folder's own date
                // stays.
                if (::fstatat(fd, (raw + "/Document").constData(), &document, 0) == 0) date = modified(document);
            } else if (existsAt(fd, raw + "/_quorvel")) {
                kind = kMoleculeFolder;
            } else if (prefix + name == home) {
                kind = kHomeFolder;
            }
            // Document and molecule folders go into the file lists, so they sort among the files
            // and obey the name patterns. Their entries still say isFolder, which leaves their
            // size text empty.
            const bool asFile = kind == kDocumentFolder || kind == kMoleculeFolder;
            List& list = asFile ? (hidden ? hiddenFiles_ : files_) : (hidden ? hiddenFolders_ : folders_);
            addEntry(list, true, name, st.st_size, kind, date);
        } else {
            // The full path's test: it ends in ".quorvel" and, having a folder part, never is ".quorvel" alone.
            const int kind = name.endsWith(QLatin1String(".quorvel"), Qt::CaseInsensitive) ? kDocumentFile : kFile;
            addEntry(hidden ? hiddenFiles_ : files_, false, name, st.st_size, kind, modified(st));
        }
    }
    ::closedir(dir);
}

void CQuorFileSystemModel::readDrives() {
    for (const QuorVolume& v : mountedVolumes()) {
        const QFileInfo info(v.root);
        // The full mount path is the entry's name, which filePath() relies on when the root path
        // is empty. Drives go into folders_, so name patterns never hide them.
        addEntry(folders_, true, v.root, info.size(), v.kind, info.lastModified());
    }
}

// ---- visible lists and rows

void CQuorFileSystemModel::setFilter(QDir::Filters filters) {
    // Views showing the model must hear of the new rows, so a change resets (and so drops the selection).
    if (filters == filter_) return;
    beginResetModel();
    filter_ = filters;
    // Only the visible lists are worked out again; the folder is not read from disk.
    deriveVisibleLists();
    endResetModel();
}

void CQuorFileSystemModel::setNameFilters(const QStringList& patterns) {
    beginResetModel();
    patterns_.clear();
    // Patterns are matched as name endings, so one leading star is dropped: "*.txt" is kept as
    // ".txt" and "*" as an empty text that accepts every name. nameFilters() returns these
    // shortened forms.
    for (const QString& p : patterns) patterns_ << (p.startsWith('*') ? p.mid(1) : p);
    deriveVisibleLists();
    endResetModel();
}

void CQuorFileSystemModel::setShowHidden(bool show) {
    if (show == showHidden_) return;
    beginResetModel();
    // No list is rebuilt: blocks(), folderCount() and fileCount() look at showHidden_ on each
    // call, so the flag may only change inside the reset.
    showHidden_ = show;
    endResetModel();
}

// Appends the accepted entries in source order, so a sorted source gives a sorted result. The
// first matching pattern ends the search, which keeps an entry from being listed twice.
void CQuorFileSystemModel::filterList(const List& source, List& visible, bool hidden) const {
    for (Entry* e : source) {
        const QString& name = e->name();
        for (const QString& p : patterns_) {
            bool accepts;
            if (p.isEmpty()) {
                accepts = true;
            } else if (p == QLatin1String(".*")) {
                const int dot = name.lastIndexOf('.');
                // A hidden name's leading dot does not count as a suffix: ".profile" is refused
                // and ".a.txt" accepted. Other names need just a dot somewhere, so "README" is
                // refused.
                accepts = hidden ? dot > 0 && dot < name.size() - 1 : dot >= 0;
            } else if (p.compare(QLatin1String(".quorvel"), Qt::CaseInsensitive) == 0 ||
                       p.compare(QLatin1String(".quordir"), Qt::CaseInsensitive) == 0) {
                // Decided by kind, because document and molecule folders are recognised by their
                // markers and may have any name.
                accepts = e->kind() == kDocumentFolder || e->kind() == kMoleculeFolder || e->kind() == kDocumentFile;
            } else {
                // A hidden file named just ".txt" is not taken for a file with the suffix ".txt".
                accepts = name.endsWith(p, Qt::CaseInsensitive) &&
                          !(hidden && name.compare(p, Qt::CaseInsensitive) == 0);
            }
            if (accepts) {
                visible.push_back(e);
                break;
            }
        }
    }
}

void CQuorFileSystemModel::deriveVisibleLists() {
    visibleHiddenFiles_.clear();
    visibleFiles_.clear();
    // Without the Files flag document and molecule folders vanish too, since they live in the file
    // lists. filter_ starts with no flags, so only folders show until setFilter is called.
    if (!(filter_ & QDir::Files)) return;
    if (patterns_.isEmpty() || (patterns_.size() == 1 && patterns_.front() == QLatin1String("*"))) {
        visibleHiddenFiles_ = hiddenFiles_;
        visibleFiles_ = files_;
        return;
    }
    filterList(hiddenFiles_, visibleHiddenFiles_, true);
    filterList(files_, visibleFiles_, false);
}

std::vector<const CQuorFileSystemModel::List*> CQuorFileSystemModel::blocks() const {
    const List* hiddenFolders = showHidden_ ? &hiddenFolders_ : nullptr;
    const List* hiddenFiles = showHidden_ ? &visibleHiddenFiles_ : nullptr;
    // Descending order mirrors the blocks as well as their contents, so files come before folders.
    // Row numbers are defined by this order; entryForIndex(), indexOfEntry() and sort() all walk
    // it.
    if (sortOrder_ == 0) return {hiddenFolders, &folders_, hiddenFiles, &visibleFiles_};
    return {&visibleFiles_, hiddenFiles, &folders_, hiddenFolders};
}

// Must count the same lists that blocks() returns, or rowCount() would disagree with the rows
// entryForIndex() can find.
int CQuorFileSystemModel::folderCount() const {
    return int(folders_.size() + (showHidden_ ? hiddenFolders_.size() : 0));
}

int CQuorFileSystemModel::fileCount() const {
    return int(visibleFiles_.size() + (showHidden_ ? visibleHiddenFiles_.size() : 0));
}

int CQuorFileSystemModel::rowCount(const QModelIndex& parent) const {
    // The model is flat: only the invalid parent has rows.
    return parent.isValid() ? 0 : folderCount() + fileCount();
}

int CQuorFileSystemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

// Walks the blocks and takes each one's length off the row. With 2 hidden folders and 3 folders in
// ascending order, row 4 becomes 2 in the second block, the last folder. Indexes of other models
// and rows past the end give null. The model keeps ownership of the entry.
CQuorFileSystemEntry* CQuorFileSystemModel::entryForIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() < 0) return nullptr;
    size_t row = size_t(index.row());
    for (const List* b : blocks()) {
        if (!b) continue;
        if (row < b->size()) return (*b)[row];
        row -= b->size();
    }
    return nullptr;
}

QModelIndex CQuorFileSystemModel::indexForRow(int row, int column) const {
    return row >= 0 && row < rowCount() ? index(row, column) : QModelIndex();
}

// The reverse of entryForIndex(), by linear search. An entry that is filtered out or hidden gives
// an invalid index.
QModelIndex CQuorFileSystemModel::indexOfEntry(const Entry* entry, int column) const {
    int offset = 0;
    for (const List* b : blocks()) {
        if (!b) continue;
        const auto it = std::find(b->begin(), b->end(), entry);
        if (it != b->end()) return index(offset + int(it - b->begin()), column);
        offset += int(b->size());
    }
    return QModelIndex();
}

// Takes a bare name or a full path: with root "/data", "/data/a.txt" is looked up as "a.txt". The
// match is exact, including case, and only entries now shown are found.
CQuorFileSystemEntry* CQuorFileSystemModel::entryForName(const QString& pathOrName) const {
    QString name = pathOrName;
    // With the drive list as root every text would "begin with" it, and drives are named by their paths.
    if (!rootPath_.isEmpty() && name.startsWith(rootPath_)) {
        name.remove(0, rootPath_.size());
        if (name.startsWith('/')) name.remove(0, 1);
    }
    std::vector<const List*> order{&folders_, &visibleFiles_};
    if (showHidden_) order.insert(order.end(), {&hiddenFolders_, &visibleHiddenFiles_});
    for (const List* l : order)
        for (Entry* e : *l)
            if (e->name() == name) return e;
    return nullptr;
}

QModelIndex CQuorFileSystemModel::indexForPath(const QString& path) const {
    const Entry* e = entryForName(path);
    return e ? indexOfEntry(e) : QModelIndex();
}

// ---- per-index queries

QString CQuorFileSystemModel::name(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    return e ? e->name() : QString();
}

QString CQuorFileSystemModel::filePath(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    // An invalid index stands for the open folder itself.
    if (!e) return rootPath_;
    if (rootPath_.isEmpty()) return e->name();
    // Avoids a doubled slash when the root is "/".
    if (e->name().startsWith('/') || rootPath_.endsWith('/')) return rootPath_ + e->name();
    return rootPath_ + '/' + e->name();
}

QFileInfo CQuorFileSystemModel::fileInfo(const QModelIndex& index) const { return QFileInfo(filePath(index)); }

int CQuorFileSystemModel::kind(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    // 0 is also kUnknownDrive, so callers cannot tell an invalid index from that kind.
    return e ? e->kind() : 0;
}

QString CQuorFileSystemModel::type(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    return e ? e->type() : QString();
}

qint64 CQuorFileSystemModel::size(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    return e ? e->size() : 0;
}

QDateTime CQuorFileSystemModel::lastModified(const QModelIndex& index) const {
    const Entry* e = entryForIndex(index);
    return e ? e->lastModified() : QDateTime();
}

QString CQuorFileSystemModel::sizeText(const QModelIndex& index) const {
    Entry* e = entryForIndex(index);
    return e ? e->sizeText() : QString(QLatin1String(""));
}

QString CQuorFileSystemModel::dateText(const QModelIndex& index) const {
    Entry* e = entryForIndex(index);
    return e ? e->dateText() : QString(QLatin1String(""));
}

// Document and molecule folders answer false, so callers treat them as files although they are
// directories on disk. The home folder, drives and the computer answer true.
bool CQuorFileSystemModel::isDir(const QModelIndex& index) const {
    const int k = kind(index);
    return k == kFolder || (k >= kHomeFolder && k <= kComputer);
}

QIcon CQuorFileSystemModel::icon(int iconKind) const {
    if (iconKind >= 0 && iconKind <= 6) return icons_[iconKind];
    // Callers' numbers skip slots 7 and 8: 7, 8 and 9 give the document icons in slots 9, 10 and
    // 11.
    if (iconKind >= 7 && iconKind <= 9) return icons_[iconKind + 2];
    return QIcon();
}

QVariant CQuorFileSystemModel::myComputer(int role) const {
    if (role == Qt::DisplayRole) return tr("My Computer");
    if (role == Qt::DecorationRole) return icons_[5];
    return QVariant();
}

QVariant CQuorFileSystemModel::data(const QModelIndex& index, int role) const {
    Entry* e = entryForIndex(index);
    if (!e) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0: return e->name();
        case 1: return e->sizeText();
        case 2: return e->type();
        case 3: return e->dateText();
        default: qWarning("data: invalid display value column %d", index.column()); return QVariant();
        }
    case Qt::DecorationRole: {
        // Indexed by QuorFileKind and holding slots of icons_: kFolder (1) gives slot 2, kCdDrive
        // (8) gives slot 8, and -1 means no icon. A new kind needs a new element here, as the
        // range check below goes by kComputer.
        static const int kSlot[] = {-1, 2, 0, 9, 10, 11, 4, 6, 8, 7, 5};
        const int k = e->kind();
        if (index.column() != 0 || k < 0 || k > kComputer || kSlot[k] < 0) return QVariant();
        return icons_[kSlot[k]];
    }
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(int(Qt::AlignRight)) : QVariant();
    case kFilePathRole: return filePath(index);
    case kFileNameRole: return e->name();
    default: return QVariant();
    }
}

QVariant CQuorFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        // Matches data(), which aligns the size column to the right.
        if (role == Qt::TextAlignmentRole) return int(section == 1 ? Qt::AlignRight : Qt::AlignLeft);
        if (role == Qt::DisplayRole) {
            switch (section) {
            case 0: return tr("Name");
            case 1: return tr("Size");
            case 2: return tr("Type");
            case 3: return tr("Date Modified");
            default: return QVariant();
            }
        }
    }
    return QAbstractListModel::headerData(section, orientation, role);
}

Qt::ItemFlags CQuorFileSystemModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    const Entry* e = entryForIndex(index);
    if (!e) return f;
    f |= Qt::ItemIsDragEnabled;
    // Only items inside a folder can be renamed there; drives and the computer cannot.
    const bool drive = e->kind() == kUnknownDrive || e->kind() >= kFixedDrive;
    if (!rootPath_.isEmpty() && !drive) f |= Qt::ItemIsEditable;
    return f;
}

// ---- rename and new folders

bool CQuorFileSystemModel::renameInRoot(const QString& from, const QString& to) const {
    const QByteArray a = QFile::encodeName(rootPath_ + '/' + from), b = QFile::encodeName(rootPath_ + '/' + to);
    // rename(2) would replace an existing file (or empty folder) of the new name: that one is refused.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the kernel or file system does not support the no-replace flag.
    // Any other error, such as the new name being taken, is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st {};
    // The fallback goes on only if the new name is reported as absent. lstat does not follow
    // links, so a broken link also counts as taken.
    return ::lstat(b.constData(), &st) != 0 && errno == ENOENT && ::rename(a.constData(), b.constData()) == 0;
}

bool CQuorFileSystemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString newName = value.toString();
    const QString oldName = index.data(Qt::DisplayRole).toString();
    // Closing the editor without a change counts as success and does not touch the disk.
    if (newName == oldName) return true;
    // The order matters: renameInRoot() changes the disk, so it runs only after the name has
    // passed the two tests before it. A separator would move the item to another folder.
    if (newName.isEmpty() || newName.contains(QDir::separator()) || !renameInRoot(oldName, newName)) {
        QMessageBox::information(nullptr, tr("Invalid filename"),
                                 tr("<b>The name \"%1\" can not be used.</b><p>Try using another name, with fewer "
                                    "characters or no punctuations marks.")
                                     .arg(newName.toHtmlEscaped()),
                                 QMessageBox::Ok);
        return false;
    }
    Entry* e = entryForIndex(index);
    if (e && e->name() == oldName) {
        e->setName(newName);
        // The new name may belong in another row, so the current sort is applied again. Afterwards
        // the caller's index can point at a different entry; persistent indexes are moved along.
        sort(sortColumn_, Qt::SortOrder(sortOrder_));
    }
    return true;
}

QModelIndex CQuorFileSystemModel::mkdir(const QString& name) {
    if (rootPath_.isEmpty() || name.isEmpty() || name.contains('/') || name == "." || name == "..") return QModelIndex();
    const QString full = rootPath_ + QDir::separator() + name;
    // Fails if the name already exists, so an existing folder is never entered twice. The mode is
    // reduced by the process's umask.
    if (::mkdir(QFile::encodeName(full).constData(), 0777) != 0) return QModelIndex();
    const QFileInfo info(full);
    beginResetModel();
    Entry* e = addEntry(folders_, true, name, info.size(), kFolder, info.lastModified());
    endResetModel();
    sort(sortColumn_, Qt::SortOrder(sortOrder_));
    // Sorting has moved the entry from the end of its list, so its row is looked up only now.
    return indexOfEntry(e);
}

// ---- sorting

void CQuorFileSystemModel::sortLists(int column, int order) {
    const bool down = order != 0;
    auto by = [down](auto less) {
        // Descending order swaps the arguments instead of negating the result: std::sort needs a
        // comparison that is false for equal elements, and a negated one would be true.
        return [less, down](const Entry* a, const Entry* b) { return down ? less(b, a) : less(a, b); };
    };
    auto run = [this](auto cmp) {
        // Sorts the four full lists, each on its own, so entries never cross between blocks.
        // std::sort is not stable, so entries with equal keys have no set order.
        for (List* l : {&hiddenFiles_, &files_, &hiddenFolders_, &folders_}) std::sort(l->begin(), l->end(), cmp);
    };
    switch (column) {
    case 0:
        // The names were upper-cased once in setName(), so a case-sensitive comparison ignores
        // case without converting characters at each step.
        run(by([](const Entry* a, const Entry* b) {
            return naturalCompare(a->upperName(), b->upperName(), Qt::CaseSensitive) < 0;
        }));
        break;
    case 1:
        // Folders rank as -1, below even an empty file of 0 bytes, so document folders come before
        // the plain files in ascending order.
        run(by([](const Entry* a, const Entry* b) {
            return (a->isFolder() ? -1 : a->size()) < (b->isFolder() ? -1 : b->size());
        }));
        break;
    case 2:
        run(by([](const Entry* a, const Entry* b) { return a->type().compare(b->type(), Qt::CaseInsensitive) < 0; }));
        break;
    case 3:
        run(by([](const Entry* a, const Entry* b) { return a->lastModified() < b->lastModified(); }));
        break;
    default: break;
    }
    // The visible lists are copies in the order of the full lists, so every sort has to rebuild
    // them.
    deriveVisibleLists();
}

void CQuorFileSystemModel::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged();
    // Read after the signal, since views may create persistent indexes in response to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<const Entry*, int>> kept;
    kept.reserve(size_t(before.size()));
    // Indexes are resolved to entries before anything moves; once sortOrder_ or the lists change,
    // the same row means another entry.
    for (const QModelIndex& i : before) kept.emplace_back(entryForIndex(i), i.column());
    sortColumn_ = column;
    sortOrder_ = order == Qt::DescendingOrder ? 1 : 0;
    sortLists(column, sortOrder_);
    // Entries keep their addresses while sorting, so the pointer links an old index to its new
    // row. One map spares a linear search for each index.
    std::unordered_map<const Entry*, int> rowOf;
    int row = 0;
    for (const List* b : blocks())
        if (b)
            for (const Entry* e : *b) rowOf[e] = row++;
    QModelIndexList after;
    for (const auto& [entry, col] : kept) {
        const auto it = rowOf.find(entry);
        // Exactly one index is added for each old one, invalid if the entry is no longer shown,
        // because changePersistentIndexList pairs the two lists by position.
        after << (it == rowOf.end() ? QModelIndex() : index(it->second, col));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// ---- drag data

QStringList CQuorFileSystemModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* CQuorFileSystemModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    // A selected row can bring one index per column; taking only column 0 gives one URL per item.
    for (const QModelIndex& i : indexes)
        if (i.column() == 0) urls << QUrl::fromLocalFile(filePath(i));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

#include "moc_quor_file_model.cpp"  // the header's meta-object code, linked with this file
