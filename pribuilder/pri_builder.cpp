// Turns a Visual Studio project file (.vcproj) into a qmake include file (.pri).
#include "pribuilder/pri_builder.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool startsWithNoCase(const QString& text, const QString& head) {
    return text.startsWith(head, Qt::CaseInsensitive);
}

// Characters qmake and make take literally; anything else ("$", quotes, "#", ";", "&", "|", "`", "(",
// control characters) could expand, start a command or end the line.
bool isPlainPathChar(QChar c) {
    // Letters and digits of any script pass, not just ASCII. A backslash or a drive colon does
    // not, so PriItem turns backslashes into slashes before it asks, and a path such as "C:/a.cpp"
    // is refused. A blank passes because PriItem quotes the item afterwards.
    return c.isLetterOrNumber() || c == '.' || c == '_' || c == '-' || c == '+' || c == '/' || c == ' ';
}

// Far deeper than any project file nests (solution, files, filters, file, configuration, tool).
constexpr int kMaxDepth = 256;
// The tree builder takes about 1 kB per element: these bound it near 100 MB, some ten times the largest
// real project (a few thousand files, a few MB).
constexpr qint64 kMaxProjectBytes = qint64(16) << 20;
constexpr int kMaxElements = 100000;

// QDom builds its tree recursively, so a file nesting tens of thousands of elements would overflow the
// stack: the nesting is measured first with the stream reader, which keeps no stack of its own. False with
// the reason when the file nests too deep or is not well-formed.
bool checkNesting(QIODevice& file, const QString& path, QString* error) {
    QXmlStreamReader reader(&file);
    int depth = 0, elements = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Counted before the depth, so a flat file with too many elements stops here: element
        // 100000 still passes, the next one fails.
        if (token == QXmlStreamReader::StartElement && ++elements > kMaxElements) {
            *error = QStringLiteral("project file '%1' holds more than %2 elements (line %3)")
                         .arg(path)
                         .arg(kMaxElements)
                         .arg(reader.lineNumber());
            return false;
        }
        // The document element is level 1, so 256 nested levels pass and the 257th fails. An empty
        // element such as <a/> gives a start and an end token, which keeps the count balanced.
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth) {
            *error = QStringLiteral("project file '%1' nests elements deeper than %2 levels (line %3)")
                         .arg(path)
                         .arg(kMaxDepth)
                         .arg(reader.lineNumber());
            return false;
        }
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    // atEnd() also turns true on a parse error, so malformed input leaves the loop normally and is
    // told apart only here.
    if (reader.hasError()) {
        *error = QStringLiteral("project file '%1' is not well-formed XML (line %2: %3)")
                     .arg(path)
                     .arg(reader.lineNumber())
                     .arg(reader.errorString());
        return false;
    }
    // The stream reader has consumed the file; without the rewind QDom would find nothing left to
    // parse.
    return file.seek(0);
}

// Call it straight after the failing call, before another library call can overwrite errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Writes the bytes to a temporary beside `path` (a short name, so a name at the file system's limit still
// has room) and renames it over `path`. The rename replaces whatever is there and never writes through a
// link; a link found there beforehand is refused, since its owner meant the text to land elsewhere.
bool writeReplacing(const QString& path, const QByteArray& bytes, QString* reason) {
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    // lstat looks at the name itself, where stat would follow the link. When nothing exists at the
    // path, both lstat checks fail and the write goes ahead.
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *reason = QStringLiteral("it is a link; remove it or name another file");
        return false;
    }
    if (::lstat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    const QString folder = QFileInfo(path).path();
    // The temporary lies in the target's own folder because rename cannot cross file systems.
    // mkstemp replaces the X's in place, so from then on temp holds the real name that rename and
    // unlink need.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.pri.XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *reason = errnoText();
        return false;
    }
    // The umask can only be read by setting it, so it is put back at once. mkstemp creates the
    // file with mode 0600; the fchmod gives it the mode of an ordinarily created file, e.g. 0644
    // under umask 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    // A write may take only part of the bytes; the next round goes on from done. Empty input skips
    // the loop and yields an empty file.
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The data is flushed before the rename, so that a crash cannot leave the final name on a file
    // whose content never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) *reason = errnoText();
    // The descriptor is closed in every case, but a close error is reported only when nothing
    // failed earlier, so the first reason survives.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *reason = errnoText();
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        *reason = errnoText();
    }
    // After a failure only the temporary goes; whatever stood at the target is still there
    // unchanged.
    if (!ok) ::unlink(temp.constData());
    return ok;
}

void report(const QString& line) {
    std::fprintf(stderr, "pribuilder: %s\n", line.toLocal8Bit().constData());
}

}  // namespace

// Appends to the four lists without clearing them, so a second call on the same builder adds to
// the first. Each failure returns before a list is touched.
bool CPriBuilder::ReadProject(const QString& path) {
    QFile file(path);
    // size() is 0 for a missing file as well as an empty one, so both end in this message.
    if (file.size() == 0 || !file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("cannot read project file '%1'").arg(path);
        return false;
    }
    if (file.size() > kMaxProjectBytes) {
        error_ = QStringLiteral("project file '%1' is larger than %2 bytes").arg(path).arg(kMaxProjectBytes);
        return false;
    }
    // Must come before setContent, whose recursion this check bounds.
    if (!checkNesting(file, path, &error_)) return false;
    QDomDocument doc;
    QString message;
    int line = 0;
    if (!doc.setContent(&file, &message, &line)) {
        error_ = QStringLiteral("project file '%1' is not well-formed XML (line %2: %3)").arg(path).arg(line).arg(message);
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName().compare(QLatin1String("VisualStudioProject"), Qt::CaseInsensitive) != 0) {
        error_ = QStringLiteral("'%1' is not a Visual Studio project (document element '%2')").arg(path, root.tagName());
        return false;
    }
    const QDomNodeList filesElements = root.elementsByTagName(QStringLiteral("Files"));
    for (int f = 0; f < filesElements.count(); ++f) {
        // elementsByTagName finds descendants at any depth. A file in a subfolder filter inside
        // "Source Files" is therefore collected through the outer filter, while the subfolder's
        // own name matches no list.
        const QDomNodeList filters = filesElements.at(f).toElement().elementsByTagName(QStringLiteral("Filter"));
        for (int k = 0; k < filters.count(); ++k) {
            const QDomElement filter = filters.at(k).toElement();
            const QString name = filter.attribute(QStringLiteral("Name"));
            QStringList* list = nullptr;
            bool resources = false;
            if (name.compare(QLatin1String("Header Files"), Qt::CaseInsensitive) == 0) {
                list = &headers_;
            } else if (name.compare(QLatin1String("Source Files"), Qt::CaseInsensitive) == 0) {
                list = &sources_;
            } else if (name.compare(QLatin1String("Form Files"), Qt::CaseInsensitive) == 0) {
                list = &forms_;
            } else if (name.compare(QLatin1String("Resource Files"), Qt::CaseInsensitive) == 0) {
                list = &resources_;
                resources = true;
            }
            if (!list) continue;  // nested filters are visited on their own
            const QDomNodeList files = filter.elementsByTagName(QStringLiteral("File"));
            for (int i = 0; i < files.count(); ++i) {
                const QString relative = files.at(i).toElement().attribute(QStringLiteral("RelativePath"));
                // Of the resource files only .qrc is kept, so an .rc or .ico is dropped silently.
                // A File without RelativePath in another list is appended as an empty string,
                // which PriItem later rejects.
                if (resources) {
                    if (relative.endsWith(QLatin1String(".qrc"), Qt::CaseInsensitive)) list->append(relative);
                } else if (!startsWithNoCase(relative, QStringLiteral(".\\Win"))) {
                    list->append(relative);
                }
            }
        }
    }
    return true;
}

// Returns an empty string for a path that must be left out. Example: ".\src\Main Window.cpp"
// becomes "src/Main Window.cpp", then "$${PPFX}/src/Main Window.cpp", and is quoted for its blank.
// A path starting with "../" gets no prefix.
QString CPriBuilder::PriItem(const QString& projectPath) {
    QString item = projectPath;
    item.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool underPrefix = item.startsWith(QLatin1String("./"));
    if (underPrefix) item.remove(0, 2);
    // Checked before the prefix is added, since the prefix itself contains "$" and braces.
    for (QChar c : item) {
        if (!isPlainPathChar(c)) return QString();
    }
    if (item.isEmpty() && !underPrefix) return QString();
    if (underPrefix) item.prepend(QLatin1String("$${PPFX}/"));
    if (item.contains(QLatin1Char(' '))) item = QLatin1Char('"') + item + QLatin1Char('"');
    return item;
}

QString CPriBuilder::Sections() {
    struct Section {
        const QStringList* items;
        const char* comment;
        const char* head;
    };
    const Section sections[] = {{&headers_, "#Header files", "HEADERS += "},
                                {&sources_, "#Source files", "SOURCES += "},
                                {&forms_, "#Forms", "FORMS += "},
                                {&resources_, "#Resource Files", "RESOURCES += "}};
    QString text;
    // Rebuilt on each call, so rejected_ describes the latest text only.
    rejected_.clear();
    for (const Section& s : sections) {
        QStringList items;
        for (const QString& path : *s.items) {
            const QString item = PriItem(path);
            if (item.isEmpty()) {
                rejected_.append(path);
            } else {
                items.append(item);
            }
        }
        // A heading ending in a backslash with no item below it would swallow the following line,
        // so an empty section is left out whole.
        if (items.isEmpty()) continue;
        text += QLatin1String("\n") + QLatin1String(s.comment) + QLatin1String("\n") + QLatin1String(s.head) +
                QLatin1String(" \\\n");
        for (int i = 0; i < items.size(); ++i) {
            // Every item but the last ends in a backslash; one after the last would join the next
            // section to this list.
            text += QLatin1String("    ") + items[i] + (i + 1 < items.size() ? QLatin1String(" \\\n") : QLatin1String("\n"));
        }
    }
    return text;
}

bool CPriBuilder::WritePri(const QString& path) {
    const QString text = Sections();
    // A single rejected path stops the write, so an existing include file stays as it was instead
    // of losing an entry. Sections() has to run first, as it fills rejected_.
    if (!rejected_.isEmpty()) {
        error_ = QStringLiteral("include file '%1' not written: %2 item(s) left out").arg(path).arg(rejected_.size());
        return false;
    }
    QString reason;
    if (!writeReplacing(path, text.toLocal8Bit(), &reason)) {
        error_ = QStringLiteral("cannot write include file '%1': %2").arg(path, reason);
        return false;
    }
    return true;
}

int pribuilderMain(int argc, char** argv) {
    if (argc < 2) return kPriUsage;
    const QString argument = QString::fromLocal8Bit(argv[1]);
    QString project, include;
    if (argument.endsWith(QLatin1String(".vcproj"), Qt::CaseInsensitive)) {
        project = argument;
        // 7 is the length of ".vcproj": "App.vcproj" gives "App.pri". A bare "App" gets both
        // endings below.
        include = argument.left(argument.size() - 7) + QLatin1String(".pri");
    } else {
        project = argument + QLatin1String(".vcproj");
        include = argument + QLatin1String(".pri");
    }
    CPriBuilder builder;
    if (!builder.ReadProject(project)) {
        report(builder.error());
        return kPriFailed;
    }
    const bool written = builder.WritePri(include);
    // WritePri has filled the list by now, so each left-out path is named before the error that
    // only counts them.
    for (const QString& path : builder.rejected())
        report(QStringLiteral("left out '%1': characters qmake or make would act on").arg(path));
    if (!written) {
        report(builder.error());
        return kPriFailed;
    }
    return kPriOk;
}
