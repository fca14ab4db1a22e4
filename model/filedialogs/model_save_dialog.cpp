// The model save dialog: the molecule folders of one folder and a name field.
#include "model/filedialogs/model_save_dialog.h"

#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "core/base/base.h"
#include "model/filedialogs/open_list_model.h"
#include "model/host/utilities.h"

namespace {
const QString kMoleculeSuffix = ".quormol";

bool HasType(const QString& path, mode_t type) {
    struct ::stat info;
    return CUtf8::stat(QStringToStdString(path), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// A folder holding a regular "_quorvel" file: what a molecule folder looks like from outside.
bool IsMoleculeFolderEntry(const QString& folder, const QString& entry) {
    if (entry == "." || entry == "..") return false;
    const QString full = folder + "/" + entry;
    return HasType(full, S_IFDIR) && HasType(full + "/_quorvel", S_IFREG);
}

QFont Points(int size) {
    QFont font;
    font.setPointSize(size);
    return font;
}
}  // namespace

CModelSaveDialog::CModelSaveDialog(QWidget* parent, const QString& folder, const QString& suggestedName)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), folder_(folder) {
    setObjectName("CModelSaveDialogClass");
    resize(494, 346);
    setFont(Points(8));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    m_pSaveAsLabel = new QLabel(tr("Save molecule as:"), this);
    m_pSaveList = new QListView(this);
    m_pSaveList->setFont(Points(10));
    m_pSaveEdit = new QLineEdit(this);
    m_pSaveEdit->setFont(Points(10));
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_pButtonBox->setFont(Points(8));
    // The form's names: what findChild and style sheets address.
    verticalLayout->setObjectName("verticalLayout");
    const std::pair<QWidget*, const char*> children[] = {{m_pSaveAsLabel, "m_pSaveAsLabel"},
                                                         {m_pSaveList, "m_pSaveList"},
                                                         {m_pSaveEdit, "m_pSaveEdit"},
                                                         {m_pButtonBox, "m_pButtonBox"}};
    for (const auto& [widget, name] : children) {
        widget->setObjectName(name);
        verticalLayout->addWidget(widget);
    }

    m_pSaveList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pSaveList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_pButtonBox, &QDialogButtonBox::clicked, this, &CModelSaveDialog::OnButtonBoxClicked);
    connect(m_pSaveList, &QListView::clicked, this, &CModelSaveDialog::OnSaveListClicked);

    QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (int i = entries.size() - 1; i >= 0; --i)
        if (!IsMoleculeFolderEntry(folder, entries[i])) entries.removeAt(i);
    auto* model = new COpenListModel(m_pSaveList);
    model->setStringList(entries);
    m_pSaveList->setModel(model);

    SetSuggestedName(suggestedName);
    setWindowTitle(tr("Save"));
}

void CModelSaveDialog::SetSuggestedName(const QString& name) {
    m_pSaveEdit->setText(name.endsWith(kMoleculeSuffix, Qt::CaseInsensitive) ? name.left(name.size() - 8)
                                                                             : name);
}

QString CModelSaveDialog::GetFileName() const {
    const QString name = EnteredName();
    if (name.isEmpty()) return QString();
    const QString text = m_pSaveEdit->text().trimmed();
    // A typed suffix keeps its letter case.
    return folder_ + "/" + name +
           (text.endsWith(kMoleculeSuffix, Qt::CaseInsensitive) ? text.right(kMoleculeSuffix.size())
                                                                : kMoleculeSuffix);
}

QString CModelSaveDialog::EnteredName() const {
    // Blanks around the name are no part of it, as a file dialog takes a typed name; nor around the stem of a
    // typed ".quormol".
    QString text = m_pSaveEdit->text().trimmed();
    if (text.endsWith(kMoleculeSuffix, Qt::CaseInsensitive))
        text = text.left(text.size() - kMoleculeSuffix.size()).trimmed();
    return text;
}

void CModelSaveDialog::OnButtonBoxClicked(QAbstractButton* button) {
    if (m_pButtonBox->standardButton(button) != QDialogButtonBox::Save) {
        reject();
        return;
    }
    const QString name = m_pSaveEdit->text();
    // A blank name would make a folder that lists, tabs and titles as nothing.
    if (EnteredName().isEmpty()) {
        QMessageBox::warning(
            this, windowTitle(),
            tr("A molecule needs a name: the name is blank or only spaces.\n\nType the name the "
               "molecule is saved as in\n\n    %1")
                .arg(folder_),
            QMessageBox::Ok);
        return;
    }
    // The name becomes one folder in the target folder: a name that would reach another folder is refused
    // here, where it can be mended, rather than failing the save.
    if (name.contains('/') || name.contains(QChar(0))) {
        QMessageBox::warning(this, windowTitle(),
                             tr("\"%1\" cannot be a molecule name: a name cannot hold \"/\".\n\nThe molecule is "
                                "saved as one folder in\n\n    %2")
                                 .arg(QString(name).replace(QChar(0), ' '), folder_),
                             QMessageBox::Ok);
        return;
    }
    accept();
}

void CModelSaveDialog::OnSaveListClicked(const QModelIndex& index) {
    const QVariant name = m_pSaveList->model()->data(index, Qt::DisplayRole);
    if (name.isValid()) m_pSaveEdit->setText(name.toString());
}

#include "moc_model_save_dialog.cpp"  // the header's meta-object code, linked with this file
