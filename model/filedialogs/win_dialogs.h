// The font chooser of the label font and the save dialog with a "Submit to:" row, served by Qt's own dialogs,
// with the filter conversions that the save dialog's set-up uses.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "core/base/prefs.h"

// The save dialog's set-up: the filter list as description and patterns, each followed by a zero byte, the
// list ended by one more; the initial name; the position behind its last "." (0 for none or a trailing ".").
struct CSaveDialogSetup {
    std::string filter;
    int filterIndex = 1;
    std::string fileName;
    size_t fileExtension = 0;
    std::string defaultExtension;
};

class CWinDialogs {
public:
    // Starts from the record's font (QFont::toString text) and writes the chosen one back; true on OK.
    // Scalable fonts only, as the view draws its labels at any size.
    static bool ChooseFont(QWidget* parent, CStringPref& font);
    // A save query (UTF-8 texts; filter entries "description (patterns)", others left out). True with the
    // path in SavedFileName; false leaves SavedFileName empty. Two hosts or more in SubmitHostList add the
    // "Submit to:" row, whose choice goes to SelectedSubmitHost however the dialog ends.
    static bool GetSaveFileName(QWidget* owner, const std::string& title, const std::string& initialName,
                                const std::string& initialFolder, std::vector<std::string>& filters);
    static void SetUpSaveDialog(CSaveDialogSetup& setup, const std::string& initialName,
                                const std::vector<std::string>& filters);
    // The same from one "|"-separated filter text ("Docs|*.quorvel|All|*.*||").
    static void SetUpSaveDialogFromPattern(CSaveDialogSetup& setup, const std::string& initialName,
                                           const std::string& filter);
    // "Docs (*.a *.b);;All (*)" -> "Docs (*.a *.b)|*.a;*.b|All (*)|*||".
    static std::string ConvertQtFilter(const std::string& filter);

    // The save dialog's program-wide state; the GUI thread alone uses it.
    static std::vector<std::string> SubmitHostList;
    static std::string SelectedSubmitHost;
    static std::string SavedFileName;
};
