// The own file dialog's item records, document detection on paths, the natural name order and the volumes
// that stand for drives on Linux.
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include "model/filedialogs/quor_file_model.h"

namespace {
QString typeTextFor(int kind, const QString& suffix) {
    switch (kind) {
    case kFolder: return QStringLiteral("Folder");
    case kFile: return suffix.isEmpty() ? QStringLiteral("File") : suffix.mid(1).toUpper() + QStringLiteral(" File");
    case kDocumentFile: return QStringLiteral("Quorvel File");
    case kDocumentFolder: return QStringLiteral("Quorvel Folder");
    case kMoleculeFolder: return QStringLiteral("Quorvel Molecule");
    case kFixedDrive:
    case kCdDrive:
    case kRemovableDrive: return QStringLiteral("Drive");
    default: return QStringLiteral("????");
    }
}
}  // namespace

CQuorFileSystemEntry::CQuorFileSystemEntry(bool isFolder, const QString& name, qint64 size, int kind,
                                           const QDateTime& lastModified)
    : isFolder_(isFolder), kind_(kind), size_(size), lastModified_(lastModified) {
    // The name is split first because the type text is built from suffix_, which is still empty
    // until setName has run.
    setName(name);
    typeText_ = typeTextFor(kind, suffix_);
}

// Keeps the four name fields in step, so a rename has to go through here: sorting by name reads
// upperName_, not name_.
void CQuorFileSystemEntry::setName(const QString& name) {
    name_ = name;
    upperName_ = name.toUpper();
    const int dot = name.lastIndexOf('.');
    // A dot in first place belongs to the name: ".profile" has no suffix, while "a.tar.gz" splits
    // into "a.tar" and ".gz". The suffix keeps its dot.
    if (dot > 0) {
        baseName_ = name.left(dot);
        suffix_ = name.mid(dot);
    } else {
        baseName_ = name;
        suffix_.clear();
    }
}

QString fileSizeText(qint64 size) {
    constexpr qint64 kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
    const QLocale locale;
    if (size < kKB) return QStringLiteral("%1 bytes").arg(size);
    // Integer division cuts rather than rounds, so 2047 bytes shows as "1 KB". From 1 MB up the
    // value is divided as a double: 1572864 bytes gives 1.5.
    if (size < kMB) return QStringLiteral("%1 KB").arg(size / kKB);
    if (size < kGB) return QStringLiteral("%1 MB").arg(locale.toString(double(size) / kMB, 'f', 1));
    if (size < kTB) return QStringLiteral("%1 GB").arg(locale.toString(double(size) / kGB, 'f', 2));
    return QStringLiteral("%1 TB").arg(locale.toString(double(size) / kTB, 'f', 3));
}

const QString& CQuorFileSystemEntry::sizeText() {
    // The function returns a reference, so the empty text of a folder needs storage that outlives
    // the call.
    static const QString kEmpty;
    if (isFolder_) return kEmpty;
    // A null string marks a text not made yet; fileSizeText never returns null, so the work is
    // done once per entry.
    if (sizeText_.isNull()) sizeText_ = fileSizeText(size_);
    return sizeText_;
}

const QString& CQuorFileSystemEntry::dateText() {
    if (dateText_.isNull()) {
        dateText_ = QLocale::system().toString(lastModified_.toLocalTime(), QLocale::ShortFormat);
        if (dateText_.isNull()) dateText_ = QLatin1String("");  // kept even when the date is invalid
    }
    return dateText_;
}

// Looks at the text only and never at the disk. "Notes.QUORVEL" passes, a bare ".quorvel" does
// not.
bool isQuorvelFilePath(const QString& path) {
    return path.endsWith(QLatin1String(".quorvel"), Qt::CaseInsensitive) &&
           path.compare(QLatin1String(".quorvel"), Qt::CaseInsensitive) != 0;
}

// A document folder is known by the marker inside it, not by its name, so each call costs a
// file-system lookup.
bool isQuorvelFolderPath(const QString& path) { return QFileInfo::exists(path + QStringLiteral("/_quorveldir")); }

bool isQuorvelMoleculePath(const QString& path) { return QFileInfo::exists(path + QStringLiteral("/_quorvel")); }

bool isQuorvelItemPath(const QString& path) {
    return isQuorvelFolderPath(path) || isQuorvelMoleculePath(path) || isQuorvelFilePath(path);
}

namespace {
// The locale's order of two single characters. Distinct characters decide almost every comparison, so the
// answers for ASCII pairs are kept per thread (the locale does not change while the program runs).
int localeCharCompare(QChar a, QChar b) {
    if (a == b) return 0;
    const ushort ua = a.unicode(), ub = b.unicode();
    if (ua < 128 && ub < 128) {
        thread_local signed char table[128][128] = {};
        // A cell holds 0 while unknown, -1 or 1 for an order, and 2 for distinct characters the
        // locale ranks equal. The 2 keeps "equal" apart from "not asked yet" and is turned back
        // into 0 on return.
        signed char& known = table[ua][ub];
        if (known == 0) {
            const int r = QString::localeAwareCompare(QString(a), QString(b));
            known = static_cast<signed char>(r < 0 ? -1 : r > 0 ? 1 : 2);
        }
        return known == 2 ? 0 : known;
    }
    const int r = QString::localeAwareCompare(QString(a), QString(b));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
}  // namespace

int naturalCompare(const QString& s1, const QString& s2, Qt::CaseSensitivity cs) {
    const int n1 = s1.size(), n2 = s2.size();
    // Reading past the end yields a null character, so the loops below can run off either string
    // without bounds checks of their own.
    auto at = [](const QString& s, int n, int k) { return k < n ? s.at(k) : QChar(); };
    int i = 0, j = 0;
    // The bounds include n1 and n2 themselves, so the end position takes part as a null character;
    // this is how "ab" comes to sort before "abc".
    while (i <= n1 && j <= n2) {
        while (at(s1, n1, i) == QLatin1Char(' ')) ++i;
        while (at(s2, n2, j) == QLatin1Char(' ')) ++j;
        QChar c1 = at(s1, n1, i), c2 = at(s2, n2, j);
        if (isDigit(c1) && isDigit(c2)) {
            while (at(s1, n1, i) == QLatin1Char('0')) ++i;
            while (at(s2, n2, j) == QLatin1Char('0')) ++j;
            // Holds the first differing digit, which counts only if both runs turn out equally
            // long; otherwise the longer run is the larger number. For "file10" and "file9" the
            // first digits set -1, then the second run ends first and the result is 1. Leading
            // zeros are already skipped, so length is a fair measure, and numbers too long for an
            // integer type work too.
            int decided = 0;
            for (int a = i, b = j;; ++a, ++b) {
                const bool d1 = isDigit(at(s1, n1, a)), d2 = isDigit(at(s2, n2, b));
                if (!d1 && !d2) break;
                if (!d1) return -1;
                if (!d2) return 1;
                if (decided == 0 && s1.at(a) != s2.at(b)) decided = s1.at(a) < s2.at(b) ? -1 : 1;
            }
            if (decided != 0) return decided;
            // The zeros were skipped after c1 and c2 were read, so both are read again at the new
            // positions.
            c1 = at(s1, n1, i);
            c2 = at(s2, n2, j);
        }
        if (cs == Qt::CaseInsensitive) {
            if (!c1.isLower()) c1 = c1.toLower();
            if (!c2.isLower()) c2 = c2.toLower();
        }
        // A position past the end reads as the null character, which sorts before every other.
        if (c1.isNull() != c2.isNull()) return c1.isNull() ? -1 : 1;
        if (const int r = localeCharCompare(c1, c2)) return r;
        ++i;
        ++j;
    }
    // Reached when only blanks or leading zeros differ. "a007" and "a7" tie above, and the plain
    // comparison puts "a007" first, so different names still get a fixed order.
    const int r = s1.compare(s2, cs);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

namespace {
// The sysfs "removable" flag of the block device behind `device` (a partition asks its disk).
bool isRemovableDevice(const QString& device) {
    // Resolving links turns an alias under /dev into the kernel's device name, which is the name
    // sysfs uses.
    const QString name = QFileInfo(device).canonicalFilePath().section('/', -1);
    if (name.isEmpty()) return false;
    const QString sys = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    // A whole disk has its own flag file, found first. A partition has none, but its sysfs folder
    // lies inside the disk's, so for sdb1 the second path reads the flag of sdb.
    for (const QString& flag : {sys + QStringLiteral("/removable"), sys + QStringLiteral("/../removable")}) {
        QFile f(flag);
        if (f.open(QIODevice::ReadOnly)) return f.readAll().trimmed() == "1";
    }
    return false;
}

bool isOpticalVolume(const QStorageInfo& v) {
    const QString name = QFileInfo(QString::fromLocal8Bit(v.device())).canonicalFilePath().section('/', -1);
    // The file system type also catches disc images mounted through a loop device, whose name does
    // not start with "sr".
    const QByteArray fs = v.fileSystemType();
    return name.startsWith(QLatin1String("sr")) || fs == "iso9660" || fs == "udf";
}
}  // namespace

std::vector<QuorVolume> mountedVolumes() {
    // The root is entered by hand as a fixed drive and skipped in the loop, so the list is never
    // empty.
    std::vector<QuorVolume> volumes{{QStringLiteral("/"), kFixedDrive}};
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString device = QString::fromLocal8Bit(v.device());
        if (v.isRoot() || !v.isValid() || !device.startsWith(QLatin1String("/dev/"))) continue;  // pseudo file systems
        const int kind = isOpticalVolume(v) ? kCdDrive : isRemovableDevice(device) ? kRemovableDrive : kFixedDrive;
        volumes.push_back({v.rootPath(), kind});
    }
    // Sorting starts after the first element to keep "/" on top. It also brings equal mount paths
    // together, which std::unique needs to drop repeats.
    std::sort(volumes.begin() + 1, volumes.end(), [](const QuorVolume& a, const QuorVolume& b) { return a.root < b.root; });
    volumes.erase(std::unique(volumes.begin(), volumes.end(),
                              [](const QuorVolume& a, const QuorVolume& b) { return a.root == b.root; }),
                  volumes.end());
    return volumes;
}

// Appends to the caller's list without clearing it.
void volumeRoots(QStringList& roots) {
    for (const QuorVolume& v : mountedVolumes()) roots << v.root;
}
