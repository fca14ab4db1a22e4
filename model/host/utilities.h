// Small pieces the whole builder shares: string conversions, the engine sub-folder, the custom style and
// the compiled-in images.
#pragma once

#include <QProxyStyle>
#include <QRect>
#include <QString>
#include <string>

class CMsgStack;

std::string QStringToStdString(const QString& s);
QString StdStringToQString(const std::string& s);

// The engine programs' processor sub-folder: the EngineFlavour preference when it is a plain folder name,
// else the processor's. The name becomes part of a program path, so anything else ("/", "..", a path) is
// refused with a message on `msgs` (when given).
std::string GetEngineFlavourFolder(CMsgStack* msgs = nullptr);
std::string GetProcessorFlavour();  // "P4e", "P4" or "P2"
bool IsRunningOnWow64();            // a 32-bit program on a 64-bit Windows: never here

// The one custom style: the application's style with the dialog button order of the DialogButtonLayout
// preference and a separator under the menu bar.
class CCustomStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit CCustomStyle(const QString& baseKey);  // the base made anew from its key
    ~CCustomStyle() override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

void CustomStyleInstaller();

// Registers the images under ":/images/" (a static library's resources need it once per program).
void InitShellResources();

// The available area of w's screen (the primary screen's without w).
QRect AvailableScreenArea(const QWidget* w);
// The available area of w's screen is below 760 pixels high, or below 1280 wide.
bool IsSmallScreen(QWidget* w);
bool IsNarrowScreen(QWidget* w);
