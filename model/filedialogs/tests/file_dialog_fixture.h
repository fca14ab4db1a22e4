// The own file dialog's tests: a fixture folder made per test, the hashes of a tree and timers that answer the
// next modal window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace zq::guitest {

// Writes `bytes` bytes; a given time becomes the file's modification time.
inline void writeFile(const QString& path, qint64 bytes = 0, qint64 mtime = 0) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(int(bytes), 'x'));
    f.close();
    if (mtime) {
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
}

// What a tree holds, to show that an operation left it alone: every entry under `root` (links as links, never
// followed; hidden ones too) by its path below root, with its content's hash; a file root is one entry "".
inline QMap<QString, QByteArray> treeHash(const QString& root) {
    QMap<QString, QByteArray> out;
    auto add = [&](const QString& path, const QString& key) {
        const QFileInfo info(path);
        QFile f(path);
        if (info.isSymLink())
            out[key] = "link:" + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            out[key] = "dir";
        else if (f.open(QIODevice::ReadOnly))
            out[key] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    };
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink()) {
        add(root, "");
        return out;
    }
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        add(path, path.mid(root.size()));
    }
    return out;
}

// A folder holding every kind of item the dialog tells apart:
//   both/ (_quorveldir and _quorvel), doc.quordir/ (_quorveldir, Document), mol.quormol/ (_quorvel),
//   x.quorvel/ and plain/ (no markers), empty/, .cache/, notes, notes.txt, .bashrc, .profile, d.quorvel, m1.mol.
struct FixtureFolder {
    QTemporaryDir dir;
    QString path;
    static constexpr qint64 kDocumentTime = 1000000000;  // 2001-09-09
    FixtureFolder() : path(dir.path()) {
        QDir d(path);
        for (const char* folder : {"both", "doc.quordir", "mol.quormol", "x.quorvel", "plain", "empty", ".cache"})
            d.mkdir(folder);
        writeFile(path + "/both/_quorveldir");
        writeFile(path + "/both/_quorvel");
        writeFile(path + "/doc.quordir/_quorveldir");
        writeFile(path + "/doc.quordir/Document", 10, kDocumentTime);
        writeFile(path + "/mol.quormol/_quorvel");
        writeFile(path + "/plain/inside.txt", 3);
        writeFile(path + "/notes", 5);
        writeFile(path + "/notes.txt", 1500);
        writeFile(path + "/.bashrc", 7);
        writeFile(path + "/.profile", 9);
        writeFile(path + "/d.quorvel", 11);
        writeFile(path + "/m1.mol", 13);
    }
    QString operator/(const QString& name) const { return path + '/' + name; }
};

// Runs `act` once on the next modal window of type W (a box or a dialog), from a timer, while the caller
// waits in that window's own loop.
template <class W>
class NextModal : public QObject {
public:
    explicit NextModal(std::function<void(W*)> act) : act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible() || w == last_) return;
            last_ = w;
            ++shown;
            timer_.stop();
            act_(w);
        });
        timer_.start(20);
    }
    int shown = 0;

private:
    std::function<void(W*)> act_;
    QTimer timer_;
    QPointer<W> last_;
};

// Answers every "Invalid filename" box (or any other message box) with `button`, keeping title and text.
class BoxRecorder : public QObject {
public:
    explicit BoxRecorder(QMessageBox::StandardButton button = QMessageBox::Ok) : button_(button) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last_) return;
            last_ = box;
            titles << box->windowTitle();
            texts << box->text();
            box->button(button_) ? box->button(button_)->click() : box->reject();
        });
        timer_.start(20);
    }
    QStringList titles, texts;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

}  // namespace zq::guitest
