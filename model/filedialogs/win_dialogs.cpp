/*
 * Runs Qt's own font chooser and a save dialog that can carry a row of submit hosts, and converts
 * file filters between their text forms. GetSaveFileName fills a CSaveDialogSetup through
 * SetUpSaveDialog, turns its zero-separated filter back into Qt entries, adds the host row when
 * there is a choice, and leaves its results in static members. Of these, the host list and the
 * preselected host must be set before the call, and the saved path is read after it. The "|" text
 * that ConvertQtFilter writes is the form SetUpSaveDialogFromPattern takes.
 */
#include "model/filedialogs/win_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>

#include "core/base/base.h"
#include "model/host/utilities.h"

std::vector<std::string> CWinDialogs::SubmitHostList;
std::string CWinDialogs::SelectedSubmitHost;
std::string CWinDialogs::SavedFileName;

bool CWinDialogs::ChooseFont(QWidget* parent, CStringPref& font) {
    QFont initial;
    // Text that QFont cannot parse falls back to a 10 point font, so the chooser opens in any
    // case.
    if (!initial.fromString(StdStringToQString(font.GetValue()))) initial = QFont("Sans Serif", 10);
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, initial, parent, QObject::tr("Label Font"),
                                              QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts);
    // On Cancel getFont hands back the initial font, which may be the fallback; the check keeps
    // that out of the record.
    if (ok) font = QStringToStdString(chosen.toString());
    return ok;
}

namespace {
void setFileName(CSaveDialogSetup& setup, const std::string& initialName) {
    // Starts from a fresh record, because SetUpSaveDialog appends to the filter and would
    // otherwise add to an earlier list.
    setup = CSaveDialogSetup();
    setup.fileName = initialName;
    const size_t dot = initialName.rfind('.');
    // For "a.b.quorvel" the last dot is at 3, so the extension starts at 4; "mol1" and "mol1."
    // both give 0.
    setup.fileExtension = dot == std::string::npos || dot + 1 == initialName.size() ? 0 : dot + 1;
    setup.defaultExtension = "quorvel";
}

// Back from the zero-separated list to Qt's "description (patterns)" entries: the descriptions as they are.
QStringList qtFilters(const CSaveDialogSetup& setup) {
    QStringList out;
    // The size is passed along because the text contains zero bytes, at the first of which a plain
    // C string would end.
    const QStringList parts = QString::fromUtf8(setup.filter.data(), int(setup.filter.size())).split(QChar(0));
    // Descriptions stand at even places, patterns at odd ones. One entry "Docs (*.a)" splits into
    // "Docs (*.a)", "*.a", "" and "": the first is taken, and the empty text at place 2 ends the
    // loop.
    for (int i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) out << parts[i];
    return out;
}

// The "Submit to:" row goes above the name row of Qt's own form (its grid: name row 2, type row 3).
QComboBox* addSubmitToRow(QFileDialog& dialog) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* nameLabel = dialog.findChild<QLabel*>("fileNameLabel");
    auto* typeLabel = dialog.findChild<QLabel*>("fileTypeLabel");
    QWidget* nameEdit = dialog.findChild<QWidget*>("fileNameEdit");
    QWidget* typeCombo = dialog.findChild<QWidget*>("fileTypeCombo");
    QWidget* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    // The widgets are found by the object names in Qt's own form. If one is missing, nothing has
    // been changed yet, and the caller goes on without the row.
    if (!grid || !nameLabel || !typeLabel || !nameEdit || !typeCombo || !buttons) return nullptr;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(nameLabel), &row, &column, &rows, &columns);
    // removeWidget frees the grid cells while the widgets stay children of the dialog, so they can
    // be placed again one row lower.
    for (QWidget* w : {static_cast<QWidget*>(nameLabel), nameEdit, static_cast<QWidget*>(typeLabel), typeCombo, buttons})
        grid->removeWidget(w);
    auto* label = new QLabel(QObject::tr("Submit to:"), &dialog);
    label->setObjectName("submitToLabel");
    auto* hosts = new QComboBox(&dialog);
    hosts->setObjectName("submitToComboBox");
    grid->addWidget(label, row, 0);
    grid->addWidget(hosts, row, 1);
    grid->addWidget(nameLabel, row + 1, 0);
    grid->addWidget(nameEdit, row + 1, 1);
    grid->addWidget(typeLabel, row + 2, 0);
    grid->addWidget(typeCombo, row + 2, 1);
    // With the name row at 2, the hosts take row 2, name and type move to 3 and 4, and the button
    // box spans both of these in the third column.
    grid->addWidget(buttons, row + 1, 2, 2, 1);
    // A selected host that is not in the list leaves the first one chosen.
    int selected = 0;
    for (size_t i = 0; i < CWinDialogs::SubmitHostList.size(); ++i) {
        hosts->addItem(StdStringToQString(CWinDialogs::SubmitHostList[i]));
        if (CWinDialogs::SubmitHostList[i] == CWinDialogs::SelectedSubmitHost) selected = int(i);
    }
    hosts->setCurrentIndex(selected);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Submit"));
    return hosts;
}
}  // namespace

void CWinDialogs::SetUpSaveDialog(CSaveDialogSetup& setup, const std::string& initialName,
                                  const std::vector<std::string>& filters) {
    setFileName(setup, initialName);
    for (const std::string& entry : filters) {
        const size_t open = entry.rfind('('), close = entry.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // The last pair of brackets counts: "Docs (old) (*.a)" gives "*.a". If the closing bracket
        // comes before the opening one, the patterns are empty but the entry stays.
        const std::string patterns = close > open ? entry.substr(open + 1, close - open - 1) : std::string();
        setup.filter += entry + '\0' + patterns + '\0';
    }
    // The extra zero ends the list; with no usable entry it is the whole filter.
    setup.filter += '\0';
}

void CWinDialogs::SetUpSaveDialogFromPattern(CSaveDialogSetup& setup, const std::string& initialName,
                                             const std::string& filter) {
    setFileName(setup, initialName);
    setup.filter = filter;
    // The two bars at the end of "Docs|*.quorvel||" become the zero after the patterns and the one
    // that ends the list.
    std::replace(setup.filter.begin(), setup.filter.end(), '|', '\0');
}

// Reads the filter one character at a time. For "Docs (*.a *.b);;All (*)" the opening bracket
// starts the patterns, the blank and the closing bracket each end one, and the second semicolon
// writes "Docs (*.a *.b)|*.a;*.b|". The end of the text writes the "All" entry, and a last bar
// closes the list.
std::string CWinDialogs::ConvertQtFilter(const std::string& filter) {
    enum { kBefore, kDescription, kPatterns, kAfter } state = kBefore;
    std::string out, description, pattern, patterns;
    bool firstSemicolon = false;
    const auto endPattern = [&] {
        Trim(pattern, "");
        if (!pattern.empty()) patterns += pattern + ';';
        pattern.clear();
    };
    const auto writeEntry = [&] {
        // Each pattern was added with a semicolon behind it, so the last one is taken off:
        // "*.a;*.b;" becomes "*.a;*.b".
        if (!patterns.empty()) patterns.pop_back();
        out += description + '|' + patterns + '|';
        description.clear();
        patterns.clear();
        firstSemicolon = false;
        state = kBefore;
    };
    for (const char c : filter) {
        if (state == kBefore) {
            if (c == ' ') continue;
            state = kDescription;
        }
        // The description keeps the whole entry, brackets and patterns included, and also picks up
        // the separating semicolons, which are trimmed before the entry is written.
        description += c;
        switch (state) {
        case kDescription:
            if (c == '(') state = kPatterns;
            break;
        case kPatterns:
            if (c == ' ' || c == ';') {
                endPattern();
            } else if (c == ')') {
                endPattern();
                state = kAfter;
            } else {
                pattern += c;
            }
            break;
        case kAfter:
            if (c != ';') break;
            if (!firstSemicolon) {
                firstSemicolon = true;
                break;
            }
            TrimRight(description, ";");
            writeEntry();
            break;
        case kBefore: break;
        }
    }
    // The last entry has no ";;" behind it and is written here, provided its bracket was closed;
    // an unfinished one is dropped.
    if (state == kAfter) writeEntry();
    return out + '|';
}

bool CWinDialogs::GetSaveFileName(QWidget* owner, const std::string& title, const std::string& initialName,
                                  const std::string& initialFolder, std::vector<std::string>& filters) {
    CSaveDialogSetup setup;
    SetUpSaveDialog(setup, initialName, filters);
    QFileDialog dialog(owner, StdStringToQString(title), StdStringToQString(initialFolder));
    // addSubmitToRow needs Qt's own form, as a native dialog has none of the widgets it looks for.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(StdStringToQString(setup.defaultExtension));
    const QStringList types = qtFilters(setup);
    if (!types.isEmpty()) dialog.setNameFilters(types);
    if (!setup.fileName.empty()) dialog.selectFile(StdStringToQString(setup.fileName));
    QComboBox* hosts = SubmitHostList.size() >= 2 ? addSubmitToRow(dialog) : nullptr;
    const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // Read while the dialog still exists, since the combo box is its child and goes with it.
    if (hosts) SelectedSubmitHost = QStringToStdString(hosts->currentText());
    SavedFileName = ok ? QStringToStdString(dialog.selectedFiles().front()) : std::string();
    return ok;
}
