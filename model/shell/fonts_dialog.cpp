// The Fonts dialog.
#include "model/shell/fonts_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "core/base/base.h"
#include "model/host/utilities.h"

namespace {
// Kept as text because the list shows them and the size edit is matched against them as strings.
// They are suggestions, not limits: 13 can be typed too.
const char* const kSizes[] = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"};

// Tests the beginning only and minds case: "BoldItalic" is bold here, "SemiBold" is not.
bool isBold(const std::string& s) { return s.rfind("Bold", 0) == 0; }

// The parent may be null, as in LoadFontList; the box is then a window of its own.
void fontsBox(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, "Fonts", text, QMessageBox::Ok);
}

// The styles that stand for each other when a family lacks the remembered one.
QString counterpart(const QString& style) {
    // Looked up in both directions without regard to case: "Roman" gives "Regular" and "regular"
    // gives "Roman". A style in no pair, such as "Bold", gives a null string.
    static const char* const pairs[][2] = {{"Regular", "Roman"}, {"Italic", "Oblique"}, {"BoldOblique", "BoldItalic"}};
    for (const auto& p : pairs) {
        if (style.compare(p[0], Qt::CaseInsensitive) == 0) return p[1];
        if (style.compare(p[1], Qt::CaseInsensitive) == 0) return p[0];
    }
    return QString();
}
}  // namespace

CFontFamily::CFontFamily(std::string folder, std::string name, std::string style)
    : folder_(std::move(folder)), name_(std::move(name)) {
    // A family starts with one style and nothing removes any, so the list is never empty.
    styles_.push_back(std::move(style));
}

void CFontFamily::AddStyle(const std::string& style) {
    auto it = styles_.begin();
    // Stops at the first style that must come after the new one. With Italic, Regular, Bold,
    // adding "Light" passes Italic and stops at Regular, giving Italic, Light, Regular, Bold;
    // "BoldItalic" passes all three and goes to the end.
    for (; it != styles_.end(); ++it)
        if ((!isBold(style) && isBold(*it)) || (isBold(style) == isBold(*it) && *it > style)) break;
    styles_.insert(it, style);
}

void Ui::FontsDialogClass::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("FontsDialogClass");
    dialog->setWindowTitle("Fonts");
    vboxLayout = new QVBoxLayout(dialog);
    vboxLayout->setObjectName("vboxLayout");
    gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");
    gridLayout->setHorizontalSpacing(4);
    gridLayout->setVerticalSpacing(2);
    auto label = [&](const char* name, const char* text, int col) {
        auto* l = new QLabel(text, dialog);
        l->setObjectName(name);
        gridLayout->addWidget(l, 0, col);
        return l;
    };
    auto edit = [&](const char* name, int col) {
        auto* e = new QLineEdit(dialog);
        e->setObjectName(name);
        gridLayout->addWidget(e, 1, col);
        return e;
    };
    auto list = [&](const char* name, int col) {
        auto* l = new QListWidget(dialog);
        l->setObjectName(name);
        gridLayout->addWidget(l, 2, col);
        return l;
    };
    m_pFontLabel = label("m_pFontLabel", "Font", 0);
    m_pStyleLabel = label("m_pStyleLabel", "Style", 1);
    m_pSizeLabel = label("m_pSizeLabel", "Size", 2);
    m_pFontEdit = edit("m_pFontEdit", 0);
    m_pStyleEdit = edit("m_pStyleEdit", 1);
    m_pSizeEdit = edit("m_pSizeEdit", 2);
    m_pFontList = list("m_pFontList", 0);
    m_pStyleList = list("m_pStyleList", 1);
    m_pSizeList = list("m_pSizeList", 2);
    vboxLayout->addLayout(gridLayout);
    m_pSampleGroup = new QGroupBox("Sample", dialog);
    m_pSampleGroup->setObjectName("m_pSampleGroup");
    vboxLayout1 = new QVBoxLayout(m_pSampleGroup);
    vboxLayout1->setObjectName("vboxLayout1");
    m_pSampleLabel = new QLabel("AaBbYyZz0123", m_pSampleGroup);
    m_pSampleLabel->setObjectName("m_pSampleLabel");
    // The fixed size keeps the dialog's layout still while the sample's font grows or shrinks.
    m_pSampleLabel->setFixedSize(360, 82);
    m_pSampleLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pSampleLabel->setLineWidth(2);
    m_pSampleLabel->setTextFormat(Qt::PlainText);
    vboxLayout1->addWidget(m_pSampleLabel);
    vboxLayout->addWidget(m_pSampleGroup);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    m_pButtonBox->setObjectName("m_pButtonBox");
    vboxLayout->addWidget(m_pButtonBox);
    // Connects the on_<object name>_<signal> slots by matching the names set above, so renaming a
    // widget or a slot alone silently loses the connection. It has to come after all widgets are
    // created and named.
    QMetaObject::connectSlotsByName(dialog);
}

CFontsDialog::CFontsDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    m_Ui.setupUi(this);
    auto* grid = qobject_cast<QGridLayout*>(m_Ui.m_pFontLabel->parentWidget()->layout());
    // The dialog's own layout is the vertical one, so the cast above gives null and the grid is
    // found here as its child.
    if (!grid && m_Ui.m_pFontLabel->parentWidget()->layout()) grid = m_Ui.m_pFontLabel->parentWidget()->layout()->findChild<QGridLayout*>();
    if (grid) {
        grid->setColumnStretch(0, 10);
        grid->setColumnStretch(1, 5);
        grid->setColumnStretch(2, 2);
    }
    // The validator restrains typing only: an empty field or "0" can still stand there as
    // unfinished input, and setText bypasses it. GetFontSize therefore checks again.
    m_Ui.m_pSizeEdit->setValidator(new QIntValidator(1, 9999, m_Ui.m_pSizeEdit));
}

CFontsDialog::~CFontsDialog() {
    // The dialog owns the families, so pointers obtained through GetFamilies end with it.
    for (CFontFamily* f : m_Families) delete f;
}

std::string CFontsDialog::InstallPath() const { return GetInstallPath(); }
int CFontsDialog::Access(const std::string& path, int mode) const { return CUtf8::access(path, mode); }

// Scans the folder into m_Families, then fills the form, whose slots select the rows and draw the
// sample. On failure it shows a box and returns false before the form is touched. It adds to the
// lists without clearing them, so call it once per dialog.
bool CFontsDialog::LoadFontList(const std::string& family, const std::string& style, int size) {
    const std::string root = InstallPath();
    if (root.empty()) {
        fontsBox(nullptr, "Error, unable to determine font path.\nCan't determine install path");
        return false;
    }
    const std::string folder = root + "/fonts";
    const QString where = "Error, unable to access fonts.  The font path...\n" + StdStringToQString(folder);
    // Mode 0 asks whether the folder exists and mode 4 below whether it can be read, so each
    // failure gets its own message.
    if (Access(folder, 0) != 0) {
        fontsBox(nullptr, where + "\ndoes not exist\n");
        return false;
    }
    if (Access(folder, 4) != 0) {
        fontsBox(nullptr, where + "\nis not read accessible\n");
        return false;
    }
    std::vector<std::string> names;
    if (!CUtf8::ReadDirectory(folder, names)) {
        fontsBox(nullptr, "Error, unable to initialize fonts.\nCan't access the font directory\n  " + StdStringToQString(folder));
        return false;
    }
    // A copy, since the name is shortened below; stat needs it whole, so that test comes first.
    for (std::string name : names) {
        struct ::stat info;
        if (CUtf8::stat(folder + "/" + name, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // The length test keeps size() - 4 from wrapping around and drops a bare ".ttf". The
        // comparison minds case, so ".TTF" files are skipped.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".ttf") != 0) continue;
        name.resize(name.size() - 4);
        // The first dash divides family from style: "A-B-C.ttf" is family "A" with style "B-C". A
        // name without a dash is skipped.
        const size_t dash = name.find('-');
        if (dash == std::string::npos) continue;
        const std::string familyName = name.substr(0, dash), styleName = name.substr(dash + 1);
        // Finds the first family not less than this one, which is either the family itself or the
        // place where a new one keeps the list sorted.
        auto it = m_Families.begin();
        while (it != m_Families.end() && (*it)->GetName() < familyName) ++it;
        if (it != m_Families.end() && (*it)->GetName() == familyName) (*it)->AddStyle(styleName);
        else m_Families.insert(it, new CFontFamily(folder, familyName, styleName));
    }
    for (const CFontFamily* f : m_Families) m_Ui.m_pFontList->addItem(StdStringToQString(f->GetName()));
    // The font goes in before the style, because its slot clears the style edit and fills the
    // style list that the next line selects from.
    m_Ui.m_pFontEdit->setText(StdStringToQString(family));
    m_Ui.m_pStyleEdit->setText(StdStringToQString(style));
    // The sizes are listed before the edit is set so that its slot can find and select the
    // matching row.
    for (const char* s : kSizes) m_Ui.m_pSizeList->addItem(s);
    m_Ui.m_pSizeEdit->setText(QString::number(size));
    return true;
}

const CFontFamily* CFontsDialog::familyNamed(const QString& name) const {
    const std::string n = QStringToStdString(name);
    for (const CFontFamily* f : m_Families)
        if (f->GetName() == n) return f;
    return nullptr;
}

// The field is selected and focused after the box closes, so the next typing replaces the rejected
// text.
void CFontsDialog::complain(const QString& text, QLineEdit* field) {
    fontsBox(this, text);
    field->selectAll();
    field->setFocus();
}

// Returns an empty string unless both edits name a loaded family and one of its styles, compared
// with case. With quiet set, no box appears.
QString CFontsDialog::GetFontFile(bool quiet) {
    const CFontFamily* family = familyNamed(m_Ui.m_pFontEdit->text());
    if (!family) {
        if (!quiet) complain("There is no font with that name.\nChoose a font from the list of fonts.", m_Ui.m_pFontEdit);
        return QString();
    }
    const std::string style = QStringToStdString(m_Ui.m_pStyleEdit->text());
    bool found = false;
    for (const std::string& s : family->GetStyles()) found = found || s == style;
    if (!found) {
        if (!quiet)
            complain("This font is not available in that style.\nChoose a style from the list of styles.", m_Ui.m_pStyleEdit);
        return QString();
    }
    // Puts the name back together as LoadFontList split it, so "A" and "B-C" give "A-B-C.ttf" in
    // the family's folder.
    return StdStringToQString(family->GetFolder()) + "/" + m_Ui.m_pFontEdit->text() + "-" + m_Ui.m_pStyleEdit->text() + ".ttf";
}

int CFontsDialog::GetFontSize(bool quiet) {
    bool ok = false;
    const int size = m_Ui.m_pSizeEdit->text().toInt(&ok, 10);
    // 0 stands for failure. "0" parses and gets the greater-than-zero message below; an empty
    // field does not parse and gets the other one.
    if (ok && size > 0) return size;
    if (!quiet)
        complain(ok ? "The size entered is not valid.\nSize must be greater than zero."
                    : "The size entered is not valid.\nChoose a size from the list of sizes.",
                 m_Ui.m_pSizeEdit);
    return 0;
}

void CFontsDialog::UpdateSample() {
    // Both queries are quiet because this runs on each edit, when a half-typed name is normal; the
    // sample is just emptied.
    const QString file = GetFontFile(true);
    const int size = GetFontSize(true);
    if (file.isEmpty() || size <= 0) {
        m_Ui.m_pSampleLabel->setText(QString());
        return;
    }
    m_nFontId = QFontDatabase::addApplicationFont(file);
    // A file Qt cannot load gives the id -1 and no families, which the next test catches.
    const QStringList families = QFontDatabase::applicationFontFamilies(m_nFontId);
    if (families.isEmpty()) {
        m_Ui.m_pSampleLabel->setText(QString());
        return;
    }
    const QString style = m_Ui.m_pStyleEdit->text();
    // The style text sets weight and slant, ignoring case: "BoldOblique" gives 75 and slanted,
    // "Regular" gives 50 and upright.
    QFont font(families.first(), size, style.contains("Bold", Qt::CaseInsensitive) ? 75 : 50,
               style.contains("Italic", Qt::CaseInsensitive) || style.contains("Oblique", Qt::CaseInsensitive));
    if (font.family() != families.first()) {
        m_Ui.m_pSampleLabel->setText(QString());
        return;
    }
    m_Ui.m_pSampleLabel->setFont(font);
    m_Ui.m_pSampleLabel->setText("AaBcYyZz0123");
}

void CFontsDialog::on_m_pFontEdit_textChanged(const QString& text) {
    // Clearing runs the style slot with empty text, which leaves m_RememberedStyle alone, so the
    // style can be sought in the new family.
    m_Ui.m_pStyleEdit->clear();
    m_Ui.m_pStyleList->clear();
    const QList<QListWidgetItem*> items = m_Ui.m_pFontList->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (items.isEmpty()) {
        // The list's slot ignores a null row, so deselecting does not overwrite what is being
        // typed.
        m_Ui.m_pFontList->setCurrentItem(nullptr);
    } else {
        m_Ui.m_pFontList->setCurrentItem(items.first());
        QString match;
        if (const CFontFamily* family = familyNamed(text)) {
            for (const std::string& s : family->GetStyles()) {
                const QString style = StdStringToQString(s);
                m_Ui.m_pStyleList->addItem(style);
                if (style.compare(m_RememberedStyle, Qt::CaseInsensitive) == 0) match = style;
            }
            // Used only when the remembered style itself is missing: after "Italic", a family that
            // has "Oblique" instead gets "Oblique". With neither, the style edit stays empty.
            const QString other = counterpart(m_RememberedStyle);
            if (match.isEmpty() && !other.isEmpty())
                for (const std::string& s : family->GetStyles())
                    if (StdStringToQString(s).compare(other, Qt::CaseInsensitive) == 0) match = StdStringToQString(s);
        }
        if (!match.isEmpty()) m_Ui.m_pStyleEdit->setText(match);
    }
    UpdateSample();
}

void CFontsDialog::on_m_pFontList_currentItemChanged(QListWidgetItem* current, QListWidgetItem*) {
    if (current) m_Ui.m_pFontEdit->setText(current->text());
}

void CFontsDialog::on_m_pStyleEdit_textChanged(const QString& text) {
    // Empty text comes from a font change and must not erase the memory.
    if (!text.isEmpty()) m_RememberedStyle = text;
    const QList<QListWidgetItem*> items = m_Ui.m_pStyleList->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_Ui.m_pStyleList->setCurrentItem(items.isEmpty() ? nullptr : items.first());
    UpdateSample();
}

void CFontsDialog::on_m_pStyleList_currentItemChanged(QListWidgetItem* current, QListWidgetItem*) {
    if (current) m_Ui.m_pStyleEdit->setText(current->text());
}

void CFontsDialog::on_m_pSizeEdit_textChanged(const QString& text) {
    const QList<QListWidgetItem*> items = m_Ui.m_pSizeList->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_Ui.m_pSizeList->setCurrentItem(items.isEmpty() ? nullptr : items.first());
    UpdateSample();
}

void CFontsDialog::on_m_pSizeList_currentItemChanged(QListWidgetItem* current, QListWidgetItem*) {
    // Without a row there is nothing to copy, and equal text means the edit's own slot selected
    // this row.
    if (current && current->text() != m_Ui.m_pSizeEdit->text()) m_Ui.m_pSizeEdit->setText(current->text());
}

// OK accepts only a choice that names a font file and a size; each query explains what is wrong.
void CFontsDialog::on_m_pButtonBox_accepted() {
    // The font is asked first and a failure returns at once, so one box appears at a time.
    if (GetFontFile(false).isEmpty()) return;
    if (GetFontSize(false) <= 0) return;
    accept();
}

void CFontsDialog::on_m_pButtonBox_rejected() { reject(); }

#include "moc_fonts_dialog.cpp"  // the header's meta-object code, linked with this file
