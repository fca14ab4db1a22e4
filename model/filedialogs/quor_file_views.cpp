// The own file dialog's views and places side bar: preferred sizes and the fixed places.
#include "model/filedialogs/quor_file_views.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>

#include "core/base/base.h"
#include "model/host/utilities.h"

namespace {
constexpr int kMinRowHeight = 10;  // pixels
constexpr int kRowsShown = 30;

// sizeHintForRow() gives -1 while the view has no rows, so the floor keeps an empty view usable:
// 30 rows of 10 pixels make 300, while rows of 18 make 540.
int hintRowHeight(const QAbstractItemView* view) { return std::max(kMinRowHeight, view->sizeHintForRow(0)); }
}  // namespace

QSize CQuorFileDialogListView::sizeHint() const {
    return {2 * QAbstractScrollArea::sizeHint().width(), kRowsShown * hintRowHeight(this)};
}

QSize CQuorFileDialogTreeView::sizeHint() const {
    return {4 * header()->sizeHint().width(), kRowsShown * hintRowHeight(this)};
}

CQuorFileDialogSideBar::CQuorFileDialogSideBar(QWidget* parent)
    : CQuorFileDialogSideBar(parent, StdStringToQString(GetInstallPath())) {}

CQuorFileDialogSideBar::CQuorFileDialogSideBar(QWidget* parent, const QString& installPath) : QListWidget(parent) {
    QStyle* style = QApplication::style();
    auto place = [this](const QIcon& icon, const QString& text, const QString& folder) {
        // Passing the list as parent appends the item and hands it over to the list, so the order
        // of the place() calls is the order of the rows.
        auto* item = new QListWidgetItem(icon, text, this);
        item->setData(Qt::UserRole, folder);
    };
    place(style->standardIcon(QStyle::SP_ComputerIcon), tr("Computer"), QString(QLatin1String("")));
    place(style->standardIcon(QStyle::SP_DirHomeIcon), tr("Home"), QDir::homePath());
    if (!installPath.isEmpty()) {
        // One trailing slash is dropped because selectPath() compares whole strings: "/opt/q/"
        // must give "/opt/q/Library", not "/opt/q//Library".
        const QString install = installPath.endsWith('/') ? installPath.chopped(1) : installPath;
        place(style->standardIcon(QStyle::SP_DirIcon), tr("Library"), install + QStringLiteral("/Library"));
        place(style->standardIcon(QStyle::SP_DirIcon), tr("Tutorials"), install + QStringLiteral("/Tutorials"));
    }
}

QSize CQuorFileDialogSideBar::sizeHint() const {
    QSize hint = QAbstractScrollArea::sizeHint();
    const int width = sizeHintForColumn(0);
    // A width of zero or less means there is no content to measure, so the scroll area's own width
    // stays.
    if (width > 0) hint.setWidth(width);
    return hint;
}

void CQuorFileDialogSideBar::selectPath(const QString& path) {
    // Clearing first leaves nothing selected when no place matches. An empty path matches
    // "Computer", whose stored folder is the empty string.
    clearSelection();
    for (int i = 0; i < count(); ++i) {
        if (item(i)->data(Qt::UserRole).toString() == path) {
            item(i)->setSelected(true);
            return;
        }
    }
}

#include "moc_quor_file_views.cpp"  // the header's meta-object code, linked with this file
