// Shared utilities: the string conversions, the engine sub-folder, the custom style and the screen tests.
#include <QDialogButtonBox>
#include <QPushButton>

#include "core/base/prefs.h"
#include "model/shell/tests/shell_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

TEST(Utilities, TextOutsideAsciiSurvivesBothConversions) {
    const QString text = QString::fromUtf8("Ångström – 2-propanol, αβγ, 分子, 🧪");
    const std::string bytes = QStringToStdString(text);
    EXPECT_EQ(bytes, std::string("Ångström – 2-propanol, αβγ, 分子, 🧪"));
    EXPECT_EQ(StdStringToQString(bytes), text);
    EXPECT_EQ(QStringToStdString(QString("ab") + QChar(0) + "cd"), "ab");  // the core's strings end at a NUL
}

TEST(Utilities, EngineFlavourTakesOnlyAPlainFolderName) {
    const std::string processor = GetProcessorFlavour();
    EXPECT_EQ(processor, "P4");  // SSE2 is part of x86-64
    const struct {
        const char* pref;
        std::string folder;
        bool message;
    } kCases[] = {{"", processor, false},          {"P4", "P4", false},         {"P4e", "P4e", false},
                  {"P2", "P2", false},             {"../bin", processor, true}, {"..", processor, true},
                  {".", processor, true},          {"P4/../../x", processor, true},
                  {"/usr/bin", processor, true},   {"P4\\x", processor, true}};
    for (const auto& c : kCases) {
        miscPrefs.EngineFlavour = c.pref;
        CMsgStack msgs;
        EXPECT_EQ(GetEngineFlavourFolder(&msgs), c.folder) << c.pref;
        EXPECT_EQ(msgs.GetSize(), c.message ? 1u : 0u) << c.pref;
    }
    miscPrefs.EngineFlavour = "";
}

// x of the OK and Cancel buttons of a box laid out now.
std::pair<int, int> okCancelX() {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box.resize(300, 40);
    box.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    return {box.button(QDialogButtonBox::Ok)->x(), box.button(QDialogButtonBox::Cancel)->x()};
}

TEST(Style, DialogButtonLayoutOrdersBoxesBuiltAfterwards) {
    CustomStyleInstaller();
    CustomStyleInstaller();  // a second call keeps the one proxy
    auto* style = qobject_cast<CCustomStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->styleHint(QStyle::SH_DrawMenuBarSeparator), 1);

    miscPrefs.DialogButtonLayout = 0;
    const auto own = okCancelX();
    const struct {
        unsigned pref;
        int layout;
    } kLayouts[] = {{1, QDialogButtonBox::WinLayout}, {2, QDialogButtonBox::MacLayout},
                    {3, QDialogButtonBox::KdeLayout}, {4, QDialogButtonBox::GnomeLayout}};
    for (const auto& c : kLayouts) {
        miscPrefs.DialogButtonLayout = c.pref;
        EXPECT_EQ(style->styleHint(QStyle::SH_DialogButtonLayout), c.layout) << c.pref;
    }
    miscPrefs.DialogButtonLayout = 2;
    const auto mac = okCancelX();
    EXPECT_GT(mac.first, mac.second);  // Mac: Cancel, then OK on the right
    miscPrefs.DialogButtonLayout = 1;
    const auto win = okCancelX();
    EXPECT_LT(win.first, win.second);  // Windows: OK, then Cancel
    miscPrefs.DialogButtonLayout = 5;
    EXPECT_EQ(okCancelX(), own);
    miscPrefs.DialogButtonLayout = 0;
}

// Xvfb has no panels: the available area is the screen the run asked for.
TEST(Screen, SmallAndNarrowAtTheirLimits) {
    const QSize screen = requestedScreenSize().isEmpty() ? screenSize() : requestedScreenSize();
    ASSERT_EQ(screenSize(), screen);
    QWidget w;
    EXPECT_EQ(IsSmallScreen(&w), screen.height() < 760) << screen.height();
    EXPECT_EQ(IsNarrowScreen(&w), screen.width() < 1280) << screen.width();
}

}  // namespace
}  // namespace zq::guitest
