// The own file dialog's flat model of one folder: document and molecule folders show as single items, the
// empty root path lists the machine's drives (on Linux "/" and the mounted block-device volumes).
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QStringList>
#include <memory>
#include <vector>

class QFileIconProvider;

// Kinds of a listed item.
enum QuorFileKind : int {
    kUnknownDrive = 0,
    kFolder = 1,
    kFile = 2,
    kDocumentFile = 3,
    kDocumentFolder = 4,
    kMoleculeFolder = 5,
    kHomeFolder = 6,
    kFixedDrive = 7,
    kCdDrive = 8,
    kRemovableDrive = 9,
    kComputer = 10,
};

// One listed item; its type text is fixed at construction, size and date texts are made on first request.
class CQuorFileSystemEntry {
public:
    CQuorFileSystemEntry() = default;
    CQuorFileSystemEntry(bool isFolder, const QString& name, qint64 size, int kind, const QDateTime& lastModified);
    virtual ~CQuorFileSystemEntry() = default;

    void setName(const QString& name);
    const QString& sizeText();
    const QString& dateText();

    const QString& name() const { return name_; }
    const QString& upperName() const { return upperName_; }
    const QString& baseName() const { return baseName_; }
    const QString& suffix() const { return suffix_; }
    int kind() const { return kind_; }
    bool isFolder() const { return isFolder_; }
    qint64 size() const { return size_; }
    const QString& type() const { return typeText_; }
    const QDateTime& lastModified() const { return lastModified_; }

private:
    bool isFolder_ = false;
    QString name_, upperName_, baseName_, suffix_, typeText_;
    int kind_ = 0;
    qint64 size_ = 0;  // bytes
    QString sizeText_;
    QDateTime lastModified_;
    QString dateText_;
};

// The Size column's text: bytes and KB as whole numbers, MB, GB and TB with 1, 2, 3 decimals (default locale).
QString fileSizeText(qint64 size);

class CQuorFileSystemModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Entry = CQuorFileSystemEntry;
    enum { kFilePathRole = Qt::UserRole + 1, kFileNameRole = Qt::UserRole + 2 };

    explicit CQuorFileSystemModel(QObject* parent = nullptr);
    ~CQuorFileSystemModel() override;

    void setRootPath(const QString& path, bool force = false);
    QString rootPath() const { return rootPath_; }
    void setFilter(QDir::Filters filters);
    QDir::Filters filter() const { return filter_; }
    void setNameFilters(const QStringList& patterns);
    QStringList nameFilters() const { return patterns_; }
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool show);
    void setReadOnly(bool on) { readOnly_ = on; }
    bool isReadOnly() const { return readOnly_; }
    void setResolveSymlinks(bool on) { resolveSymlinks_ = on; }
    bool resolveSymlinks() const { return resolveSymlinks_; }
    void setIconProvider(QFileIconProvider* provider);
    QFileIconProvider* iconProvider() const { return iconProvider_; }

    QModelIndex indexForRow(int row, int column) const;
    QModelIndex indexForPath(const QString& path) const;
    QModelIndex indexOfEntry(const Entry* entry, int column = 0) const;
    Entry* entryForIndex(const QModelIndex& index) const;
    Entry* entryForName(const QString& pathOrName) const;

    QString name(const QModelIndex& index) const;
    QString fileName(const QModelIndex& index) const { return name(index); }
    QString filePath(const QModelIndex& index) const;
    QFileInfo fileInfo(const QModelIndex& index) const;
    int kind(const QModelIndex& index) const;
    QString type(const QModelIndex& index) const;
    qint64 size(const QModelIndex& index) const;
    QDateTime lastModified(const QModelIndex& index) const;
    QString sizeText(const QModelIndex& index) const;
    QString dateText(const QModelIndex& index) const;
    bool isDir(const QModelIndex& index) const;
    bool isQuorvelFolder(const QModelIndex& index) const { return kind(index) == kDocumentFolder; }
    bool isQuorvelMolecule(const QModelIndex& index) const { return kind(index) == kMoleculeFolder; }

    QModelIndex mkdir(const QString& name);
    QIcon icon(int iconKind) const;
    QVariant myComputer(int role) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int, Qt::Orientation, const QVariant&, int) override { return false; }
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

signals:
    void rootPathChanged(const QString& newPath);

private:
    using List = std::vector<Entry*>;
    void clearEntries();
    void readFolder();
    void readDrives();
    Entry* addEntry(List& list, bool isFolder, const QString& name, qint64 size, int kind, const QDateTime& date);
    void sortLists(int column, int order);
    void deriveVisibleLists();
    void filterList(const List& source, List& visible, bool hidden) const;
    // The four row blocks in their shown order (omitted blocks are null).
    std::vector<const List*> blocks() const;
    int folderCount() const;
    int fileCount() const;
    bool renameInRoot(const QString& from, const QString& to) const;

    QIcon icons_[12];
    QString rootPath_;
    QFileIconProvider* iconProvider_ = nullptr;
    std::unique_ptr<QFileIconProvider> ownProvider_;
    bool showHidden_ = false;
    bool readOnly_ = true;
    bool resolveSymlinks_ = true;
    int sortColumn_ = 0;
    int sortOrder_ = 0;  // 0 ascending, 1 descending
    QDir::Filters filter_;
    std::vector<std::unique_ptr<Entry>> entries_;  // owns every listed entry
    List hiddenFolders_, folders_, hiddenFiles_, files_;
    QStringList patterns_;  // without a leading "*"
    List visibleHiddenFiles_, visibleFiles_;
};

bool isQuorvelFilePath(const QString& path);
bool isQuorvelFolderPath(const QString& path);
bool isQuorvelMoleculePath(const QString& path);
bool isQuorvelItemPath(const QString& path);
// Digit runs compare by value, blanks are skipped, other characters by the locale; ties end in the plain
// comparison. Negative, 0 or positive.
int naturalCompare(const QString& s1, const QString& s2, Qt::CaseSensitivity cs);

// A mounted volume as the dialog lists it: its mount path and drive kind.
struct QuorVolume {
    QString root;
    int kind;
};
// "/" first, then the mounted block-device volumes (pseudo file systems left out), by mount path.
std::vector<QuorVolume> mountedVolumes();
void volumeRoots(QStringList& roots);
