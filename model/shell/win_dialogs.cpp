/*
 * Lets the user pick a font, starting from the stored text or Sans Serif 10 if unreadable; Cancel
 * leaves the record unchanged.
 */
#include "model/shell/win_dialogs.h"

#include <QFontDialog>

#include "model/shell/utilities.h"

bool CWinDialogs::ChooseFont(QWidget* parent, CStringPref& font) {
    QFont initial;
    if (!initial.fromString(StdStringToQString(font.GetValue()))) initial = QFont("Sans Serif", 10);
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, initial, parent, QObject::tr("Label Font"));
    if (ok) font = QStringToStdString(chosen.toString());
    return ok;
}
