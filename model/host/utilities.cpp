// String conversions, the engine sub-folder, the custom style and the image bundle.
#include "model/host/utilities.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <cpuid.h>

#include "core/base/base.h"
#include "core/base/prefs.h"

std::string QStringToStdString(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData());  // up to the first NUL, as the core's C strings
}

QString StdStringToQString(const std::string& s) { return QString::fromUtf8(s.c_str()); }

bool IsRunningOnWow64() { return false; }

std::string GetProcessorFlavour() {
    if (IsRunningOnWow64()) return "P4e";
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) > 0 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2)) return "P4";
    return "P2";
}

std::string GetEngineFlavourFolder(CMsgStack* msgs) {
    const std::string flavour = miscPrefs.EngineFlavour.GetValue();
    if (flavour.empty()) return GetProcessorFlavour();
    const bool plain = flavour != "." && flavour != ".." && flavour.find('/') == std::string::npos &&
                       flavour.find('\\') == std::string::npos && flavour.find('\0') == std::string::npos;
    if (plain) return flavour;
    const std::string fallback = GetProcessorFlavour();
    if (msgs)
        msgs->Push(kLevelWarning,
                   "The engine flavour \"" + flavour + "\" is not a folder name; the engines in \"" + fallback +
                       "\" are used.",
                   "Utilities", __LINE__);
    return fallback;
}

CCustomStyle::CCustomStyle(const QString& baseKey) : QProxyStyle(baseKey) {}
CCustomStyle::~CCustomStyle() = default;

int CCustomStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    // Read at every call, so a changed preference reaches the button boxes laid out afterwards.
    if (hint == SH_DialogButtonLayout) {
        switch (miscPrefs.DialogButtonLayout.GetValue()) {
        case 1: return QDialogButtonBox::WinLayout;
        case 2: return QDialogButtonBox::MacLayout;
        case 3: return QDialogButtonBox::KdeLayout;
        case 4: return QDialogButtonBox::GnomeLayout;
        default: break;
        }
    } else if (hint == SH_DrawMenuBarSeparator) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void CustomStyleInstaller() {
    if (qobject_cast<CCustomStyle*>(QApplication::style())) return;
    // The base is made anew from its key: the current one belongs to the application, which deletes it.
    QApplication::setStyle(new CCustomStyle(QApplication::style()->objectName()));
}

static void initImages() { Q_INIT_RESOURCE(images); }

void InitShellResources() { initImages(); }

QRect AvailableScreenArea(const QWidget* w) {
    const QScreen* screen = w ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool IsSmallScreen(QWidget* w) { return AvailableScreenArea(w).height() < 760; }
bool IsNarrowScreen(QWidget* w) { return AvailableScreenArea(w).width() < 1280; }

#include "moc_utilities.cpp"  // the header's meta-object code, linked with this file
