// The open dialog's models over fixture trees made by each test: which folders become items or tree
// folders, pages that belong to an item, links (a root named by a ".lnk" link, linked folders), the tree
// model's queries and the list model's texts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringListModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "model/filedialogs/open_dir_model.h"
#include "model/filedialogs/open_list_model.h"

namespace {

const QString kSuffixes = ".quormol|.htm|.html|.quorvel|.quordir|.quorlnk";  // every dialog's list

// A folder tree under a temporary folder: "a/b/" is a folder, "a/f" a file (its folders made), "a/l -> t" a
// symbolic link to t (relative to the link's folder).
class FixtureTree {
public:
    explicit FixtureTree(const std::vector<QString>& entries) {
        EXPECT_TRUE(dir_.isValid());
        QDir().mkpath(Root());
        for (const QString& e : entries) Add(e);
    }
    QString Root() const { return dir_.path() + "/root"; }
    QString Path(const QString& rel) const { return dir_.path() + "/" + rel; }
    void Add(const QString& entry) const {
        const QString full = Root() + "/" + entry;
        if (entry.contains(" -> ")) {
            const QStringList parts = full.split(" -> ");
            QDir().mkpath(QFileInfo(parts[0]).path());
            ASSERT_EQ(symlink(parts[1].toUtf8().constData(), parts[0].toUtf8().constData()), 0) << entry.toStdString();
        } else if (entry.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(full));
        } else {
            QDir().mkpath(QFileInfo(full).path());
            QFile f(full);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << entry.toStdString();
        }
    }

private:
    QTemporaryDir dir_;
};

// The tree through the model's own index calls: a line per folder, indented by depth, with its items.
void DumpRows(const COpenDirModel& model, const QModelIndex& parent, int depth, QString& out) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const CFolderNode* node = model.NodeOf(index);
        if (!node) {
            out += "(no node)\n";
            continue;
        }
        EXPECT_EQ(model.parent(index), parent);
        EXPECT_EQ(model.hasChildren(index), model.rowCount(index) > 0);
        out += QString(depth * 2, ' ') + model.data(index).toString();
        if (!node->FileList().isEmpty()) out += ": " + node->FileList().join(", ");
        out += "\n";
        DumpRows(model, index, depth + 1, out);
    }
}

QString Dump(const COpenDirModel& model) {
    QString out;
    DumpRows(model, QModelIndex(), 0, out);
    return out;
}

TEST(OpenDirModel, ScansFixtureTrees) {
    const struct {
        const char* what;
        std::vector<QString> entries;
        QString suffixes;
        QString tree;
    } cases[] = {
        {"markers: both make a molecule folder, a document folder is not entered",
         {"A.quormol/_quorvel", "A.quormol/_quorveldir", "D.quordir/_quorveldir", "D.quordir/sub/x.quormol/_quorvel",
          "Doc/_quorveldir"},
         ".quormol|.quordir",
         "root: A.quormol, D.quordir, Doc\n"},
        {"the molecule folder counts as one without .quordir in the list",
         {"A.quormol/_quorvel", "A.quormol/_quorveldir", "D.quordir/_quorveldir"},
         ".quormol",
         "root: A.quormol\n"},
        {"without .quormol molecule folders are neither items nor tree folders",
         {"Mol.quormol/_quorvel", "Mol.quormol/inner/x.htm", "Sub/x.quorvel"},
         ".htm|.quorvel",
         "Sub: x.quorvel\n"},
        {"an item's page is hidden, a page beside a plain folder is shown",
         {"Lesson.htm", "Lesson.quormol/_quorvel", "Other.htm", "P/lesson.HTML", "P/Lesson.quorvel", "Q/Lesson.htm",
          "Q/Lesson/"},
         kSuffixes,
         "root: Lesson.quormol, Other.htm\n  P: Lesson.quorvel\n  Q: Lesson.htm\n    Lesson\n"},
        {"a web page's companion folder is left out with its content",
         {"page.htm", "Pictures_FILES/a.htm", "Pictures_FILES/sub/b.htm"},
         kSuffixes,
         "root: page.htm\n"},
        {"an empty suffix lists every file once; hidden entries stay out",
         {"notes.txt", "a.htm", ".notes", ".hidden/x.htm", "Lesson 10.htm", "Lesson 2.htm", "data"},
         ".quormol||.htm",
         "root: a.htm, data, Lesson 2.htm, Lesson 10.htm, notes.txt\n"},
        {"an empty suffix at the end", {"notes.txt", "m.quormol"}, ".quormol|", "root: m.quormol, notes.txt\n"},
        {"folders in natural order; a root without items gives its folders",
         {"Lesson 10/a.htm", "Lesson 2/a.htm", "lesson 1/a.htm"},
         kSuffixes,
         "lesson 1: a.htm\nLesson 2: a.htm\nLesson 10: a.htm\n"},
        {"a suffix is matched ignoring case", {"A.HTM", "b.QuorVel", "c.txt"}, kSuffixes, "root: A.HTM, b.QuorVel\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureTree tree(c.entries);
        COpenDirModel model;
        model.SetRootFolder(tree.Root(), c.suffixes);
        EXPECT_EQ(Dump(model).toStdString(), c.tree.toStdString());
    }
}

// The installed "Help" folder can be a link "Help.lnk" beside where the folder would be: its target's items
// show under the requested name, its tool tip the target's path.
TEST(OpenDirModel, MissingRootBesideItsLinkShowsTheTarget) {
    FixtureTree tree({"../pages/Start.htm", "../pages/more/b.htm", "Help.lnk -> ../pages"});
    COpenDirModel model;
    model.SetRootFolder(tree.Root() + "/Help", kSuffixes);
    EXPECT_EQ(Dump(model).toStdString(), "Help: Start.htm\n  more: b.htm\n");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), QFileInfo(tree.Path("pages")).canonicalFilePath());

    // A link to a file, or a link beside a folder that exists, is no shortcut.
    FixtureTree file({"../page.htm", "Help.lnk -> ../page.htm"});
    model.SetRootFolder(file.Root() + "/Help", kSuffixes);
    EXPECT_EQ(model.rowCount(), 0);
}

// Links to folders are listed but never entered: links back to a folder being scanned are left out, a link
// to a folder elsewhere (another part of the tree, "/") stands as an empty folder, and a link to a molecule
// folder is an item like the folder itself.
TEST(OpenDirModel, LinkedFoldersAreListedNotEntered) {
    FixtureTree tree({"A/x.htm", "A/B/y.htm", "A/B/up -> ../..", "A/self -> .", "A/B/toA -> ..", "C/z.htm",
                      "A/toC -> ../C", "A/toRoot -> /", "../M.quormol/_quorvel", "A/toMol.quormol -> ../../M.quormol"});
    COpenDirModel model;
    model.SetRootFolder(tree.Root(), kSuffixes);
    EXPECT_EQ(Dump(model).toStdString(), "A: toMol.quormol, x.htm\n  B: y.htm\n  toC\n  toRoot\nC: z.htm\n");
    EXPECT_EQ(model.CountNodes(), 6);  // the invisible root, A, B, toC, toRoot, C
}

TEST(OpenDirModel, IsFlatOnlyWithNothingToNavigate) {
    const struct {
        std::vector<QString> entries;
        bool flat;
        int topLevel;
    } cases[] = {
        {{"a.quormol/_quorvel", "b.htm"}, true, 1},  // a user folder of items only
        {{"a.htm", "Sub/b.htm"}, false, 1},
        {{"A/a.htm", "B/b.htm"}, false, 2},  // only sub-folders: they stand at the top
        {{"A/a.htm"}, true, 1},
        {{}, true, 0},
    };
    for (const auto& c : cases) {
        FixtureTree tree(c.entries);
        COpenDirModel model;
        model.SetRootFolder(tree.Root(), kSuffixes);
        EXPECT_EQ(model.IsFlat(), c.flat) << c.entries.size();
        EXPECT_EQ(model.rowCount(), c.topLevel) << c.entries.size();
    }
    COpenDirModel missing;
    missing.SetRootFolder("/nonexistent/zq/Problems", kSuffixes);
    EXPECT_EQ(missing.rowCount(), 0);
    EXPECT_TRUE(missing.IsFlat());
    EXPECT_FALSE(missing.FirstFolderWithFiles().isValid());
    EXPECT_FALSE(missing.IndexOfPath("/nonexistent/zq/Problems/a.quormol").isValid());
}

TEST(OpenDirModel, MovesTheTopicFolderLast) {
    FixtureTree several({"Alkanes/a.htm", "BY TOPIC/b.htm", "Rings/c.htm"});
    COpenDirModel model;
    model.SetRootFolder(several.Root(), kSuffixes);
    model.MoveTopicToEnd();
    EXPECT_EQ(Dump(model).toStdString(), "Alkanes: a.htm\nRings: c.htm\nBY TOPIC: b.htm\n");

    FixtureTree single({"by Topic/b.htm", "by Topic/Sub/c.htm"});
    model.SetRootFolder(single.Root(), kSuffixes);
    model.MoveTopicToEnd();
    EXPECT_EQ(Dump(model).toStdString(), "by Topic: b.htm\n  Sub: c.htm\n");
}

TEST(OpenDirModel, FindsFoldersByPath) {
    FixtureTree tree({"A/a.htm", "A/B/b.htm", "C/c.htm"});
    COpenDirModel model;
    model.SetRootFolder(tree.Root(), kSuffixes);
    const auto nameOf = [&](const QModelIndex& i) { return model.data(i).toString().toStdString(); };
    EXPECT_EQ(nameOf(model.IndexOfPath(tree.Root() + "/A/B/b.htm")), "B");  // a file finds its folder
    EXPECT_EQ(nameOf(model.IndexOfPath(tree.Root() + "/a/b")), "B");        // ignoring case
    EXPECT_EQ(nameOf(model.IndexOfPath(tree.Root() + "/A/Bx/b.htm")), "A");
    EXPECT_EQ(nameOf(model.IndexOfPath(tree.Root() + "/C")), "C");
    EXPECT_FALSE(model.IndexOfPath("").isValid());
    EXPECT_FALSE(model.IndexOfPath(tree.Root() + "/D/d.htm").isValid());
    EXPECT_FALSE(model.IndexOfPath("/elsewhere").isValid());

    // Pre-order numbering from the invisible root (number 0, no name).
    EXPECT_EQ(model.CountNodes(), 4);
    const char* names[] = {"", "A", "B", "C", ""};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(model.NameAt(n).toStdString(), names[n]) << n;
    EXPECT_EQ(model.NameAt(-1), QString());

    const QModelIndex b = model.IndexOfPath(tree.Root() + "/A/B");
    EXPECT_EQ(model.data(b, Qt::ToolTipRole).toString(), tree.Root() + "/A/B");
    EXPECT_FALSE(model.data(b, Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_EQ(model.columnCount(), 1);
    QStringListModel other({"A"});
    EXPECT_FALSE(model.data(other.index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.NodeOf(other.index(0)), nullptr);
}

TEST(OpenDirModel, FirstFolderWithFiles) {
    const struct {
        std::vector<QString> entries;
        const char* first;
    } cases[] = {
        {{"A/sub/x.htm", "B/y.htm", "C/z.htm"}, "B"},
        {{"A/empty/", "A/sub/x.htm", "A/zz/y.htm"}, "sub"},  // one top-level folder without items
        {{"A/empty/", "B/empty/"}, ""},
        {{"A/B/C/deep.htm"}, ""},  // only one level down is looked at
    };
    for (const auto& c : cases) {
        FixtureTree tree(c.entries);
        COpenDirModel model;
        model.SetRootFolder(tree.Root(), kSuffixes);
        EXPECT_EQ(model.data(model.FirstFolderWithFiles()).toString().toStdString(), c.first);
    }
}

TEST(OpenListModel, ShowsEntriesWithoutTheirExtension) {
    const struct {
        QString entry, shown;
    } cases[] = {
        {"a.b.quormol", "a.b"}, {".notes", ""}, {"Lesson 2.htm", "Lesson 2"}, {"plain", "plain"}, {"x.", "x"}};
    QStringList entries;
    for (const auto& c : cases) entries << c.entry;
    COpenListModel model;
    model.setStringList(entries);
    for (int row = 0; row < entries.size(); ++row) {
        const QModelIndex i = model.index(row);
        EXPECT_EQ(model.data(i, Qt::DisplayRole).toString(), cases[row].shown);
        EXPECT_EQ(model.data(i, Qt::ToolTipRole).toString(), cases[row].entry);
        EXPECT_EQ(model.data(i, Qt::EditRole).toString(), cases[row].entry);
    }
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    QStringListModel other({"a.b"});
    EXPECT_FALSE(model.data(other.index(0)).isValid());
}

}  // namespace
