// The own file dialog's model over fixture folders, its natural name order, and the views and places.
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeView>
#include <QUrl>
#include <fstream>
#include <string>
#include <vector>

#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/host/utilities.h"

namespace zq::guitest {
namespace {

// Each test gets its own fixture object, so a rename or a new folder made in one test isn't there
// for the next. The folder is declared before the model and is therefore destroyed after it, so
// the model never outlives the files it lists.
class FileModel : public ::testing::Test {
protected:
    void SetUp() override {
        InitShellResources();
        // No Hidden bit is given, so every test starts without the dot names and has to call
        // setShowHidden to see them.
        model.setFilter(QDir::Drives | QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
        model.setRootPath(folder.path);
    }
    QStringList names() const {
        // Names come out in row order, so comparing this list checks the filter and the sort order
        // at once.
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.name(model.index(r, 0));
        return out;
    }
    // A file that can't be opened reads as "<missing>", which keeps a lost file distinct from an
    // empty one; an empty file gives an empty array.
    QByteArray bytes(const QString& name) const {
        QFile f(folder / name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    FixtureFolder folder;
    CQuorFileSystemModel model;
};

TEST_F(FileModel, KindsTypesAndHiddenNames) {
    // The kind doesn't follow from the suffix alone: x.quorvel is a plain folder here, while
    // d.quorvel is a document file. Document and molecule folders report isDir false, which is why
    // they later list among the files. A file's type text is its suffix in upper case, or just
    // "File" when it has none.
    const struct {
        const char* name;
        int kind;
        const char* type;
        bool isDir;
    } kCases[] = {{"both", kDocumentFolder, "Quorvel Folder", false},
                  {"doc.quordir", kDocumentFolder, "Quorvel Folder", false},
                  {"mol.quormol", kMoleculeFolder, "Quorvel Molecule", false},
                  {"x.quorvel", kFolder, "Folder", true},
                  {"plain", kFolder, "Folder", true},
                  {"notes", kFile, "File", false},
                  {"notes.txt", kFile, "TXT File", false},
                  {"d.quorvel", kDocumentFile, "Quorvel File", false},
                  {"m1.mol", kFile, "MOL File", false}};
    for (const auto& c : kCases) {
        // A bare name is looked up under the model's root path. The assertion stops the test on an
        // invalid index, as all the checks below depend on it.
        const QModelIndex i = model.indexForPath(c.name);
        ASSERT_TRUE(i.isValid()) << c.name;
        EXPECT_EQ(model.kind(i), c.kind) << c.name;
        EXPECT_EQ(model.type(i), c.type) << c.name;
        EXPECT_EQ(model.isDir(i), c.isDir) << c.name;
        EXPECT_EQ(model.filePath(i), folder / c.name);
        EXPECT_EQ(model.indexForPath(folder / c.name), i) << "a full path finds the item too";
    }
    // A document folder carries the date of its Document item.
    EXPECT_EQ(model.lastModified(model.indexForPath("doc.quordir")).toSecsSinceEpoch(), FixtureFolder::kDocumentTime);

    // Hidden names are neither counted nor found until shown.
    EXPECT_EQ(model.rowCount(), 10);
    for (const char* hidden : {".profile", ".bashrc", ".cache"}) EXPECT_FALSE(model.indexForPath(hidden).isValid()) << hidden;
    // Three dot names join the ten visible ones, which gives 13. Indexes are looked up again after
    // this call, because a plain QModelIndex must not be kept across a change of rows.
    model.setShowHidden(true);
    EXPECT_EQ(model.rowCount(), 13);
    const QModelIndex bashrc = model.indexForPath(".bashrc");
    ASSERT_TRUE(bashrc.isValid());
    EXPECT_EQ(model.type(bashrc), "File");  // its only "." is the first character: no suffix
    EXPECT_EQ(model.entryForIndex(bashrc)->suffix(), "");
    EXPECT_EQ(model.entryForIndex(bashrc)->baseName(), ".bashrc");

    // Ascending: hidden folders, folders, then files (document and molecule folders list as files).
    EXPECT_EQ(names(), QStringList({".cache", "empty", "plain", "x.quorvel", ".bashrc", ".profile", "both",
                                    "d.quorvel", "doc.quordir", "m1.mol", "mol.quormol", "notes", "notes.txt"}))
        << names().join(",").toStdString();
}

TEST_F(FileModel, PatternsAndTheFilesBit) {
    model.setNameFilters({"*.quorvel", "*.mol"});
    // The model hands the patterns back without their leading star, so "*.quorvel" becomes
    // ".quorvel".
    EXPECT_EQ(model.nameFilters(), QStringList({".quorvel", ".mol"}));
    // Patterns drop only ordinary files: of the ten names, notes and notes.txt go and eight stay.
    // Folders remain whatever their name, and so do the document and molecule folders, though
    // "both" matches neither pattern.
    EXPECT_EQ(names(), QStringList({"empty", "plain", "x.quorvel", "both", "d.quorvel", "doc.quordir", "m1.mol",
                                    "mol.quormol"}));
    model.setNameFilters({"*"});
    EXPECT_EQ(model.rowCount(), 10);
    // Without the Files bit the document and molecule folders vanish along with the files, since
    // they count as files. Showing hidden names then adds .cache but not .profile or .bashrc.
    model.setFilter(QDir::AllDirs | QDir::Drives);
    EXPECT_EQ(names(), QStringList({"empty", "plain", "x.quorvel"}));
    model.setShowHidden(true);
    EXPECT_EQ(names(), QStringList({".cache", "empty", "plain", "x.quorvel"}));
}

TEST_F(FileModel, DescendingOrderPutsFilesFirst) {
    // Descending order turns round the groups as well as the names, so the plain folders end up
    // last, in reverse.
    model.sort(0, Qt::DescendingOrder);
    const QStringList shown = names();
    EXPECT_EQ(shown.first(), "notes.txt");
    EXPECT_EQ(shown.mid(shown.size() - 3), QStringList({"x.quorvel", "plain", "empty"}));
    model.sort(1, Qt::AscendingOrder);  // by size: folders count as -1
    // Six of the ten entries are folders on disk, document and molecule folders included. With
    // size -1 they fill rows 0 to 5, so the real files start at row 6, smallest first.
    EXPECT_EQ(names().mid(6), QStringList({"notes", "d.quorvel", "m1.mol", "notes.txt"}));
}

TEST_F(FileModel, SetFilterRefreshesAShownView) {
    QListView view;
    view.setModel(&model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The view is already attached and visible, so it has to learn of the change through the
    // model's signals. Exactly one reset is expected, after which only empty, plain and x.quorvel
    // remain.
    model.setFilter(QDir::AllDirs);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(FileModel, RenameRefusesBadAndExistingNamesAndChangesNoByte) {
    BoxRecorder boxes;
    const QByteArray notes = bytes("notes"), notesTxt = bytes("notes.txt");
    // This index is used again after the refused renames, so it counts on a refusal leaving the
    // rows where they were.
    const QModelIndex source = model.indexForPath("notes");
    // The targets are an empty name, a name with a path separator, an existing file, a folder with
    // content and an empty folder. Each must be refused with exactly one message box.
    for (const char* target : {"", "a/b", "notes.txt", "plain", "empty"}) {
        const int before = boxes.titles.size();
        EXPECT_FALSE(model.setData(model.indexForPath("notes"), QString(target))) << target;
        // The assertion also guards the back() calls below, which need a non-empty list.
        ASSERT_EQ(boxes.titles.size(), before + 1) << target;
        EXPECT_EQ(boxes.titles.back(), "Invalid filename");
        EXPECT_TRUE(boxes.texts.back().startsWith(QString("<b>The name \"%1\" can not be used.</b>").arg(target)));
    }
    // A folder onto an existing empty folder (which rename(2) would quietly replace).
    EXPECT_FALSE(model.setData(model.indexForPath("plain"), QString("empty")));
    // The file inside plain must still be reachable by its old path, which shows that the folder
    // was not moved.
    EXPECT_TRUE(QFileInfo(folder / "plain/inside.txt").exists());
    EXPECT_EQ(bytes("notes"), notes);
    EXPECT_EQ(bytes("notes.txt"), notesTxt);
    EXPECT_TRUE(QFileInfo(folder / "empty").isDir());

    // The box count is taken after all refusals, so the two successful renames below must not add
    // to it.
    const int shown = boxes.titles.size();
    EXPECT_TRUE(model.setData(source, QString("notes")));  // the same name touches nothing
    EXPECT_TRUE(model.setData(model.indexForPath("notes"), QString("aaa")));
    EXPECT_EQ(boxes.titles.size(), shown);
    EXPECT_EQ(bytes("aaa"), notes);
    EXPECT_EQ(model.kind(model.indexForPath("aaa")), kFile);
    // Rows 0 to 2 hold empty, plain and x.quorvel, so the first file sits at row 3.
    EXPECT_EQ(names().indexOf("aaa"), 3) << "sorted again: first of the files";
    // Only column 0 and the edit role rename.
    EXPECT_FALSE(model.setData(model.indexForPath("aaa").siblingAtColumn(2), QString("bbb")));
    EXPECT_FALSE(model.setData(model.indexForPath("aaa"), QString("bbb"), Qt::DisplayRole));
}

TEST_F(FileModel, DriveListIsEnteredLikeFoldersAndNotEditable) {
    EXPECT_TRUE(model.flags(model.indexForPath("notes")) & Qt::ItemIsEditable);
    QSignalSpy changed(&model, &CQuorFileSystemModel::rootPathChanged);
    // An empty root path switches the model from a folder's content to the list of drives, and
    // rootPathChanged reports it once with that same empty string.
    model.setRootPath("");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().toString(), "");
    const std::vector<QuorVolume> volumes = mountedVolumes();
    ASSERT_EQ(model.rowCount(), int(volumes.size()));
    EXPECT_EQ(model.name(model.index(0, 0)), "/");
    EXPECT_EQ(model.kind(model.index(0, 0)), kFixedDrive);
    QStringList roots;
    volumeRoots(roots);
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r, 0);
        EXPECT_TRUE(roots.contains(model.name(i)));
        EXPECT_TRUE(model.isDir(i)) << model.name(i).toStdString();
        EXPECT_EQ(model.sizeText(i), "");
        EXPECT_EQ(model.index(r, 1).data().toString(), "");
        EXPECT_EQ(model.type(i), "Drive");
        // A drive's name is already its full path, so nothing is put in front of it.
        EXPECT_EQ(model.filePath(i), model.name(i));
        EXPECT_FALSE(model.flags(i) & Qt::ItemIsEditable);
        EXPECT_TRUE(model.indexForPath(model.name(i)).isValid());
    }
    // Renaming a drive is refused silently, unlike a bad file name, which brings up a box.
    BoxRecorder boxes;
    EXPECT_FALSE(model.setData(model.index(0, 0), QString("x")));
    EXPECT_TRUE(boxes.titles.isEmpty());
    // A drive is entered by passing its path as the new root, just as for a folder.
    model.setRootPath(model.filePath(model.index(0, 0)));
    EXPECT_EQ(model.rootPath(), "/");
    EXPECT_TRUE(model.indexForPath("/tmp").isValid());
    // Joining a name to the root "/" must not double the slash: the result is "/tmp", not "//tmp".
    EXPECT_EQ(model.filePath(model.indexForPath("tmp")), "/tmp");
}

TEST_F(FileModel, SortingKeepsTheSelectedRowAndDragGivesFileUrls) {
    QTreeView view;
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QItemSelectionModel* selection = view.selectionModel();
    selection->select(model.indexForPath("notes.txt"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection, so the two are set, and
    // later checked, independently.
    selection->setCurrentIndex(model.indexForPath("notes.txt"), QItemSelectionModel::NoUpdate);
    // The selection model holds persistent indexes, which the model has to carry over to the new
    // rows when it sorts. A plain reset would clear both the selection and the current index.
    view.sortByColumn(1, Qt::DescendingOrder);
    ASSERT_EQ(selection->selectedRows().size(), 1);
    EXPECT_EQ(selection->selectedRows().front().data().toString(), "notes.txt");
    EXPECT_EQ(selection->currentIndex().data().toString(), "notes.txt");
    EXPECT_EQ(selection->selectedRows().front().row(), 0) << "the largest file leads a descending size sort";

    selection->select(model.indexForPath("m1.mol"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QModelIndexList dragged = selection->selectedIndexes();
    EXPECT_EQ(dragged.size(), 8);  // two rows, four columns
    EXPECT_EQ(model.mimeTypes(), QStringList("text/uri-list"));
    // The caller owns the object that mimeData returns, so the unique_ptr deletes it. The eight
    // selected cells must yield one URL per row, hence two and not eight.
    const std::unique_ptr<QMimeData> data(model.mimeData(dragged));
    EXPECT_EQ(data->urls(), QList<QUrl>({QUrl::fromLocalFile(folder / "notes.txt"), QUrl::fromLocalFile(folder / "m1.mol")}));
}

TEST_F(FileModel, NewFolderJoinsTheSortedFolders) {
    // mkdir returns the index of the new entry at its sorted place, so it can be used at once
    // without another lookup.
    const QModelIndex made = model.mkdir("fresh");
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(model.name(made), "fresh");
    EXPECT_TRUE(QFileInfo(folder / "fresh").isDir());
    EXPECT_EQ(names().mid(0, 4), QStringList({"empty", "fresh", "plain", "x.quorvel"}));
    // An invalid index is the sign of failure: for a name already taken, for one with a separator
    // and, further down, for the drive list, where there is no folder to create it in.
    EXPECT_FALSE(model.mkdir("fresh").isValid());
    EXPECT_FALSE(model.mkdir("a/b").isValid());
    model.setRootPath("");
    EXPECT_FALSE(model.mkdir("fresh2").isValid());
}

TEST_F(FileModel, DataRolesAndHeaders) {
    const QModelIndex notes = model.indexForPath("notes.txt");
    EXPECT_EQ(notes.siblingAtColumn(1).data().toString(), "1 KB");
    EXPECT_EQ(notes.siblingAtColumn(1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
    EXPECT_FALSE(notes.siblingAtColumn(0).data(Qt::TextAlignmentRole).isValid());
    EXPECT_EQ(notes.data(CQuorFileSystemModel::kFilePathRole).toString(), folder / "notes.txt");
    EXPECT_EQ(notes.data(CQuorFileSystemModel::kFileNameRole).toString(), "notes.txt");
    // The expected date is formatted with the same system locale and short format, so the check
    // holds whatever the machine's settings are.
    EXPECT_EQ(notes.siblingAtColumn(3).data().toString(),
              QLocale::system().toString(QFileInfo(folder / "notes.txt").lastModified(), QLocale::ShortFormat));
    EXPECT_FALSE(model.indexForPath("doc.quordir").data(Qt::DecorationRole).value<QIcon>().isNull());
    // Only the name column is expected to carry an icon; the size column returns an invalid value
    // for that role.
    EXPECT_FALSE(notes.siblingAtColumn(1).data(Qt::DecorationRole).isValid());
    const char* headers[] = {"Name", "Size", "Type", "Date Modified"};
    for (int s = 0; s < 4; ++s) EXPECT_EQ(model.headerData(s, Qt::Horizontal).toString(), headers[s]);
    EXPECT_FALSE(model.setHeaderData(0, Qt::Horizontal, "x", Qt::DisplayRole));
    EXPECT_EQ(model.myComputer(Qt::DisplayRole).toString(), "My Computer");
    for (int k = 0; k <= 9; ++k) EXPECT_FALSE(model.icon(k).isNull()) << k;
    // Kinds 0 to 9 have icons, and a number past that range gives a null icon.
    EXPECT_TRUE(model.icon(10).isNull());
}

TEST(FileEntry, SizeTextsInTheCLocale) {
    // The default locale decides the decimal point, so it is fixed before any text is compared.
    QLocale::setDefault(QLocale::c());
    // Units step at powers of 1024, and KB values are cut, not rounded: 1048575 / 1024 is
    // 1023.999, shown as "1023 KB". One byte more makes "1.0 MB". MB, GB and TB show one, two and
    // three decimals, and a negative size stays in bytes.
    const struct {
        qint64 size;
        const char* text;
    } kCases[] = {{1023, "1023 bytes"},       {1024, "1 KB"},      {1048575, "1023 KB"}, {1048576, "1.0 MB"},
                  {1073741824, "1.00 GB"}, {1099511627776, "1.000 TB"}, {-5, "-5 bytes"}};
    for (const auto& c : kCases) {
        CQuorFileSystemEntry file(false, "f", c.size, kFile, QDateTime());
        EXPECT_EQ(file.sizeText(), c.text) << c.size;
    }
    // A folder's size text is empty even when a size such as 4096 was passed in.
    CQuorFileSystemEntry folder(true, "f", 4096, kFolder, QDateTime());
    EXPECT_EQ(folder.sizeText(), "");
}

// ---- the natural order

std::vector<QString> readLines(const char* file) {
    // A file that can't be opened gives an empty list and no error here, so callers check the
    // number of lines before using them.
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/" + file);
    std::vector<QString> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(QString::fromStdString(line));
    return lines;
}

// Reduces a comparison result to -1, 0 or 1, for example 7 to 1 and -3 to -1, so that results can
// be compared and negated whatever their magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

// std::sort requires a strict weak ordering, and a comparator that breaks it leads to undefined
// behaviour. This checks each name against itself, each pair in both directions and each ascending
// chain of three, with and without regard to case.
TEST(NaturalCompare, IsAStrictOrderOverTheCorpus) {
    const std::vector<QString> names = readLines("natural_names.txt");
    ASSERT_EQ(names.size(), 300u);
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        const size_t n = names.size();
        // Every pair is compared once up front: 300 names make 90,000 results. The three nested
        // loops below then only read this table, with the result for a against b at a * n + b.
        std::vector<signed char> cmp(n * n);
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b) cmp[a * n + b] = static_cast<signed char>(sign(naturalCompare(names[a], names[b], cs)));
        // Every violation is counted but only the first four are printed, because the increment is
        // the last condition to be evaluated. One broken rule could otherwise flood the log.
        size_t failures = 0;
        for (size_t a = 0; a < n; ++a) {
            EXPECT_EQ(cmp[a * n + a], 0);
            for (size_t b = 0; b < n; ++b) {
                // Names that differ only in case are equal without regard to case.
                if (cs == Qt::CaseSensitive && a != b && cmp[a * n + b] == 0 && ++failures < 5)
                    ADD_FAILURE() << "distinct names equal: " << names[a].toStdString() << " | " << names[b].toStdString();
                if (cmp[a * n + b] != -cmp[b * n + a] && ++failures < 5)
                    ADD_FAILURE() << "not antisymmetric: " << names[a].toStdString() << " | " << names[b].toStdString();
                // Transitivity is tested only from pairs with a before b, so all others skip the
                // innermost loop.
                if (cmp[a * n + b] >= 0) continue;
                for (size_t c = 0; c < n; ++c)
                    if (cmp[b * n + c] < 0 && cmp[a * n + c] >= 0 && ++failures < 5)
                        ADD_FAILURE() << "not transitive: " << names[a].toStdString() << " < " << names[b].toStdString()
                                      << " < " << names[c].toStdString();
            }
        }
        EXPECT_EQ(failures, 0u) << "case sensitivity " << cs;
    }
}

TEST(NaturalCompare, AgreesWithSortVersionOnPlainUpperCaseNames) {
    const std::vector<QString> expected = readLines("natural_sort_v.txt");
    ASSERT_GT(expected.size(), 100u);
    std::vector<QString> ours = expected;
    // The input starts in reverse, so a comparator that leaves the order alone can't pass.
    std::reverse(ours.begin(), ours.end());
    std::sort(ours.begin(), ours.end(),
              [](const QString& a, const QString& b) { return naturalCompare(a, b, Qt::CaseSensitive) < 0; });
    EXPECT_EQ(ours, expected);
}

TEST(NaturalCompare, Cases) {
    // Digit runs compare by value: in "a9b" and "a10a", 9 < 10 decides before the letters that
    // follow. The 30-digit names exceed 64-bit integers, so the result must not depend on
    // converting them. For "a1" and "a01" the values are equal, and the plain comparison puts '0'
    // before '1', which makes "a1" the later one.
    const struct {
        const char *a, *b;
        Qt::CaseSensitivity cs;
        int expected;
    } kCases[] = {{"File2", "file10", Qt::CaseInsensitive, -1},
                  {"FILE2", "FILE10", Qt::CaseSensitive, -1},
                  {"a1", "a01", Qt::CaseSensitive, 1},  // equal up to the final plain comparison
                  {"a 1", "a1", Qt::CaseSensitive, -1},
                  {"x123456789012345678901234567890", "x123456789012345678901234567891", Qt::CaseSensitive, -1},
                  {"x99999999999999999999999999999", "x100000000000000000000000000000", Qt::CaseSensitive, -1},
                  {"a", "a", Qt::CaseSensitive, 0},
                  {"", "a", Qt::CaseSensitive, -1},
                  {"a0", "a00", Qt::CaseSensitive, -1},
                  {"a9b", "a10a", Qt::CaseSensitive, -1}};
    for (const auto& c : kCases) {
        EXPECT_EQ(sign(naturalCompare(c.a, c.b, c.cs)), c.expected) << c.a << " | " << c.b;
        // The swapped pair must give the opposite sign, so each case is tested in both directions.
        EXPECT_EQ(sign(naturalCompare(c.b, c.a, c.cs)), -c.expected) << c.b << " | " << c.a;
    }
}

TEST(NaturalCompare, TheModelSortsFile2BeforeFile10) {
    FixtureFolder folder;
    // Both files are written before the root path is set, so the test doesn't depend on the model
    // noticing later changes.
    writeFile(folder / "file10");
    writeFile(folder / "File2");
    CQuorFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::Files);
    model.setRootPath(folder.path);
    EXPECT_LT(model.indexForPath("File2").row(), model.indexForPath("file10").row());
}

// ---- views and places

TEST(SideBar, PlacesAndExactSelection) {
    // The test doesn't create this folder; the entries are expected from the path alone.
    const QString install = "/opt/quorvel";
    CQuorFileDialogSideBar bar(nullptr, install);
    ASSERT_EQ(bar.count(), 4);
    const char* texts[] = {"Computer", "Home", "Library", "Tutorials"};
    const QString folders[] = {"", QDir::homePath(), install + "/Library", install + "/Tutorials"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bar.item(i)->text(), texts[i]);
        EXPECT_EQ(bar.item(i)->data(Qt::UserRole).toString(), folders[i]);
        EXPECT_FALSE(bar.item(i)->icon().isNull());
    }
    // A place is selected only when its stored path matches exactly: a subfolder, another letter
    // case, backslashes or a trailing slash all select nothing. The order matters too, as the
    // Lesson1 case follows a match and so shows that the earlier selection is cleared.
    const struct {
        QString path;
        int selected;  // -1: none
    } kCases[] = {{"", 0},
                  {QDir::homePath(), 1},
                  {install + "/Tutorials", 3},
                  {install + "/Tutorials/Lesson1", -1},
                  {install + "/tutorials", -1},
                  {QDir::toNativeSeparators(install + "/Library").replace('/', '\\'), -1},
                  {install + "/Library/", -1}};
    for (const auto& c : kCases) {
        bar.selectPath(c.path);
        const QList<QListWidgetItem*> selected = bar.selectedItems();
        if (c.selected < 0) {
            EXPECT_TRUE(selected.isEmpty()) << c.path.toStdString();
        } else {
            ASSERT_EQ(selected.size(), 1) << c.path.toStdString();
            EXPECT_EQ(selected.front(), bar.item(c.selected));
        }
    }
    // With an empty install path the bar holds two entries instead of four.
    CQuorFileDialogSideBar bare(nullptr, "");
    EXPECT_EQ(bare.count(), 2);
    EXPECT_GT(bar.sizeHint().width(), 0);
}

TEST(Views, RowsCountAtLeastTenPixels) {
    CQuorFileDialogListView list;
    CQuorFileDialogTreeView tree;
    EXPECT_EQ(list.sizeHint().height(), 300);  // no rows: 30 rows of the 10-pixel minimum
    EXPECT_EQ(tree.sizeHint().height(), 300);
    FixtureFolder folder;
    CQuorFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::Files);
    model.setRootPath(folder.path);
    tree.setModel(&model);
    // With a model attached, the real row height counts once it exceeds the minimum: rows of 17
    // pixels would give 30 * 17 = 510.
    EXPECT_EQ(tree.sizeHint().height(), 30 * std::max(10, tree.sizeHintForRow(0)));
    // The width allows one header size hint for each of the model's four columns.
    EXPECT_EQ(tree.sizeHint().width(), 4 * tree.header()->sizeHint().width());
}

}  // namespace
}  // namespace zq::guitest
