// The font chooser of the label font: Qt's font dialog on the font record's text.
#pragma once

#include <QWidget>

#include "core/prefs.h"

class CWinDialogs {
public:
    // Starts from the record's font (QFont::toString text) and writes the chosen one back; true on OK.
    static bool ChooseFont(QWidget* parent, CStringPref& font);
};
