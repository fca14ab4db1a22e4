// The Fonts dialog over a temporary fonts folder of DejaVu copies, and the multiple-document container.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "model/document/quor_doc.h"
#include "model/shell/fonts_dialog.h"
#include "model/shell/main_workspace.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

// Runs the Fonts dialog over a folder made for each test, and the multiple-document area with and
// without a shell window. The Fonts fixture points ZQ_INSTALL_PATH at a temporary folder whose
// "fonts" subfolder holds copies of DejaVu files under chosen names, since the dialog takes family
// and style from the file name. Its tests change one field and read what the lists, the other
// fields and the sample then show, while CriticalAnswerer closes the error boxes. The container
// tests send events to the area or call its event filter directly.
const QString kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// Answers the next critical box with OK and keeps its text.
class CriticalAnswerer : public QObject {
public:
    // Starts polling at once, so it must exist before the click or load that raises the box, as
    // that call does not return until the box is closed. Leaving the scope ends the polling, and
    // later boxes are not answered.
    CriticalAnswerer() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            titles << box->windowTitle();
            texts << box->text();
            // Ends the box's modal loop, so title and text are read before it. The timer goes on,
            // and one answerer can take several boxes in turn.
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(20);
    }
    // One entry in each list for every box, in the order shown, so the same index belongs to the
    // same box.
    QStringList titles, texts;

private:
    QTimer timer_;
};

QStringList toQ(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << QString::fromStdString(s);
    return out;
}

class Fonts : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(QFile::exists(kDejaVu + "DejaVuSans.ttf")) << "fonts-dejavu-core is needed";
        ASSERT_TRUE(dir_.isValid());
        fonts_ = dir_.path() + "/fonts";
        ASSERT_TRUE(QDir().mkpath(fonts_));
        // The name in the test folder, then the DejaVu file behind it. "Serif-Book-Light" splits
        // at its first dash into Serif and Book-Light, "Symbols" has no dash and gives no family,
        // the ".otf" copy adds no second Bold, and "mono" stands apart from "Mono".
        const std::pair<const char*, const char*> copies[] = {
            {"Sans-Bold.ttf", "DejaVuSans-Bold.ttf"},          {"Sans-Italic.ttf", "DejaVuSans-Oblique.ttf"},
            {"Sans-Regular.ttf", "DejaVuSans.ttf"},            {"Sans-BoldItalic.ttf", "DejaVuSans-BoldOblique.ttf"},
            {"Serif-Book-Light.ttf", "DejaVuSerif.ttf"},       {"Symbols.ttf", "DejaVuSans.ttf"},
            {"Sans-Bold.otf", "DejaVuSans-Bold.ttf"},          {"mono-Roman.ttf", "DejaVuSansMono.ttf"},
            {"Mono-Oblique.ttf", "DejaVuSansMono-Oblique.ttf"}, {"Mono-Book.ttf", "DejaVuSansMono.ttf"},
        };
        for (const auto& c : copies) ASSERT_TRUE(QFile::copy(kDejaVu + c.second, fonts_ + "/" + c.first)) << c.first;
        // A folder named like a font file; no family called Folder may come of it.
        ASSERT_TRUE(QDir().mkpath(fonts_ + "/Folder-Regular.ttf"));
        install_ = qgetenv("ZQ_INSTALL_PATH");  // the test run's installation folder
        qputenv("ZQ_INSTALL_PATH", dir_.path().toUtf8());
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the old value has to come back or later
        // tests would look for their installation in a folder that is deleted with this fixture.
        qputenv("ZQ_INSTALL_PATH", install_);
        ShellTest::TearDown();
    }
    QByteArray install_;
    QTemporaryDir dir_;
    QString fonts_;
};

TEST_F(Fonts, FamiliesAndStylesFromTheFolder) {
    CFontsDialog d(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    EXPECT_EQ(d.windowTitle(), "Fonts");
    EXPECT_EQ(d.Form().m_pSampleLabel->text(), "AaBbYyZz0123");
    ASSERT_TRUE(d.LoadFontList("Sans", "Regular", 12));
    QStringList names;
    for (const CFontFamily* f : d.GetFamilies()) names << QString::fromStdString(f->GetName());
    EXPECT_EQ(names, QStringList({"Mono", "Sans", "Serif", "mono"}));  // byte order; the rest skipped
    // This is neither the order of the names nor that of the copies. The rows of the style list
    // follow it, so row 3 further down is BoldItalic.
    EXPECT_EQ(toQ(d.GetFamilies()[1]->GetStyles()), QStringList({"Italic", "Regular", "Bold", "BoldItalic"}));
    EXPECT_EQ(toQ(d.GetFamilies()[2]->GetStyles()), QStringList({"Book-Light"}));
    EXPECT_EQ(d.Form().m_pFontList->count(), 4);
    EXPECT_EQ(d.Form().m_pSizeList->count(), 16);
    EXPECT_EQ(d.Form().m_pSizeList->item(15)->text(), "72");
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "Regular");
    EXPECT_EQ(d.Form().m_pSizeList->currentItem()->text(), "12");
    EXPECT_EQ(d.GetFontFile(true), fonts_ + "/Sans-Regular.ttf");
    EXPECT_EQ(d.GetFontSize(true), 12);
    // Differs by one letter from the text before loading, "Bc" for "Bb", so it shows that the
    // dialog has set the sample itself.
    EXPECT_EQ(d.Form().m_pSampleLabel->text(), "AaBcYyZz0123");
    // The name inside the font file, not the "Sans" of the file name, so the sample is drawn with
    // the copied file.
    EXPECT_EQ(d.Form().m_pSampleLabel->font().family(), "DejaVu Sans");
    EXPECT_EQ(d.Form().m_pSampleLabel->font().pointSize(), 12);
    // A bold italic choice: weight and slant follow the style's name.
    d.Form().m_pStyleList->setCurrentRow(3);
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "BoldItalic");
    EXPECT_TRUE(d.Form().m_pSampleLabel->font().italic());
    // 75 is bold on the weight scale of Qt 5.
    EXPECT_EQ(d.Form().m_pSampleLabel->font().weight(), 75);
}

TEST_F(Fonts, RememberedStylesAndCounterparts) {
    CFontsDialog d(nullptr, Qt::WindowTitleHint);
    // Only the lower-case family has a Roman style, so finding it shows that "mono" is not taken
    // for "Mono".
    ASSERT_TRUE(d.LoadFontList("mono", "Roman", 10));
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "Roman");
    d.Form().m_pFontEdit->setText("Sans");  // no Roman: its counterpart Regular
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "Regular");
    d.Form().m_pStyleEdit->setText("oblique");
    d.Form().m_pFontEdit->setText("Mono");  // the same style without regard to case
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "Oblique");
    d.Form().m_pFontEdit->setText("Serif");  // no match: the field stays empty, the style is remembered
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "");
    EXPECT_EQ(d.Form().m_pSampleLabel->text(), "");
    d.Form().m_pFontEdit->setText("Sans");
    // The style typed before Serif is still remembered. Sans has no Oblique, so its counterpart
    // Italic is chosen.
    EXPECT_EQ(d.Form().m_pStyleEdit->text(), "Italic");
    d.Form().m_pFontEdit->setText("Nothing");
    // An unknown family leaves no row selected and no styles from the family shown before.
    EXPECT_EQ(d.Form().m_pFontList->currentItem(), nullptr);
    EXPECT_EQ(d.Form().m_pStyleList->count(), 0);
}

TEST_F(Fonts, SizesAndTheSample) {
    CFontsDialog d(nullptr, Qt::WindowTitleHint);
    // Size 0 is accepted by the load and shown in the field, but there is no sample until a size
    // above zero is chosen.
    ASSERT_TRUE(d.LoadFontList("Sans", "Bold", 0));
    EXPECT_EQ(d.Form().m_pSizeEdit->text(), "0");
    EXPECT_EQ(d.Form().m_pSampleLabel->text(), "");
    d.Form().m_pSizeList->setCurrentRow(0);
    EXPECT_EQ(d.Form().m_pSizeEdit->text(), "8");
    EXPECT_EQ(d.Form().m_pSampleLabel->text(), "AaBcYyZz0123");
    QLineEdit* size = d.Form().m_pSizeEdit;
    size->clear();
    // Typed key by key, because setText would go past a validator on the field. The fifth 9 is
    // refused, which leaves 9999.
    QTest::keyClicks(size, "99999");
    EXPECT_EQ(size->text(), "9999");  // the largest size that can be typed
    EXPECT_EQ(d.GetFontSize(true), 9999);
    // A size missing from the list is still valid; it only leaves no row selected.
    EXPECT_EQ(d.Form().m_pSizeList->currentItem(), nullptr);
}

TEST_F(Fonts, OkChecksTheChoiceAndAcceptsWhenItHolds) {
    CFontsDialog d(nullptr, Qt::WindowTitleHint);
    // The load succeeds and does not put the counterpart Regular in Roman's place, as a change of
    // the font field does. The missing style is reported only on OK.
    ASSERT_TRUE(d.LoadFontList("Sans", "Roman", 12));  // Sans has no Roman style
    // Shown instead of run with exec, so the test keeps control between the clicks and only the
    // error boxes block.
    d.show();
    QPushButton* ok = d.Form().m_pButtonBox->button(QDialogButtonBox::Ok);
    {
        CriticalAnswerer answer;
        ok->click();
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_EQ(answer.titles[0], "Fonts");
        EXPECT_EQ(answer.texts[0], "This font is not available in that style.\nChoose a style from the list of styles.");
    }
    EXPECT_TRUE(d.isVisible());
    d.Form().m_pStyleEdit->setText("Bold");
    d.Form().m_pSizeEdit->setText("0");
    {
        CriticalAnswerer answer;
        ok->click();
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_EQ(answer.texts[0], "The size entered is not valid.\nSize must be greater than zero.");
        // The same answerer takes this box and the next, so its list grows to 2 and then 3 texts.
        d.Form().m_pSizeEdit->setText("");
        ok->click();
        ASSERT_EQ(answer.texts.size(), 2);
        EXPECT_EQ(answer.texts[1], "The size entered is not valid.\nChoose a size from the list of sizes.");
        // The size is still empty here, yet the message is about the font: the name is checked
        // before the size.
        d.Form().m_pFontEdit->setText("Nope");
        ok->click();
        ASSERT_EQ(answer.texts.size(), 3);
        EXPECT_EQ(answer.texts[2], "There is no font with that name.\nChoose a font from the list of fonts.");
    }
    EXPECT_TRUE(d.isVisible());
    // All three fields are set again, since the unknown font name has emptied the list of styles.
    d.Form().m_pFontEdit->setText("Sans");
    d.Form().m_pStyleEdit->setText("Bold");
    d.Form().m_pSizeEdit->setText("14");
    ok->click();
    // accept stores the result and hides the dialog even though exec was never called.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.GetFontFile(false), fonts_ + "/Sans-Bold.ttf");
    EXPECT_EQ(d.GetFontSize(false), 14);
}

// Reaches the failures an ordinary run cannot: an empty installation folder, an unreadable folder as root.
class FailingFontsDialog : public CFontsDialog {
public:
    FailingFontsDialog(std::string root, bool unreadable) : CFontsDialog(nullptr, {}), root_(std::move(root)), unreadable_(unreadable) {}

protected:
    std::string InstallPath() const override { return root_; }
    // Mode 4 asks for read permission. Only that question is answered with a failure; others, such
    // as whether the folder exists, go to the real check, so the load gets as far as its read
    // test. Changing the folder's permissions would not do, since root may read it all the same.
    int Access(const std::string& path, int mode) const override {
        return unreadable_ && mode == 4 ? -1 : CFontsDialog::Access(path, mode);
    }

private:
    std::string root_;
    bool unreadable_;
};

// Each case gets one step further before it fails: no install path, no fonts folder, a folder that
// may not be read, and a "fonts" that cannot be opened as a folder.
TEST_F(Fonts, EachLoadFailureGivesItsMessage) {
    const std::string root = dir_.path().toStdString();
    QTemporaryDir empty, fileNamedFonts;
    // A regular file in the place of the fonts folder. It exists and can be read, so it passes
    // those two checks and fails only when its entries are to be listed.
    QFile plain(fileNamedFonts.path() + "/fonts");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString f = fonts_, e = empty.path() + "/fonts", p = fileNamedFonts.path() + "/fonts";
    struct Case {
        std::string root;
        bool unreadable;
        QString text;
    } cases[] = {
        {"", false, "Error, unable to determine font path.\nCan't determine install path"},
        {empty.path().toStdString(), false, "Error, unable to access fonts.  The font path...\n" + e + "\ndoes not exist\n"},
        {root, true, "Error, unable to access fonts.  The font path...\n" + f + "\nis not read accessible\n"},
        {fileNamedFonts.path().toStdString(), false,
         "Error, unable to initialize fonts.\nCan't access the font directory\n  " + p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        FailingFontsDialog d(c.root, c.unreadable);
        CriticalAnswerer answer;
        EXPECT_FALSE(d.LoadFontList("Sans", "Regular", 12));
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_EQ(answer.titles[0], "Fonts");
        EXPECT_EQ(answer.texts[0], c.text);
        // A failed load leaves both lists empty, the sizes too, although these do not depend on
        // the folder.
        EXPECT_EQ(d.Form().m_pFontList->count(), 0);
        EXPECT_EQ(d.Form().m_pSizeList->count(), 0);
    }
}

// ---- The multiple-document container ----

class Container : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
};

TEST_F(Container, PageKeysSwitchDocumentsAndAreConsumed) {
    CQuorSession* session = GetSession();
    for (int i = 0; i < 3; ++i) session->NewDocument();
    // Separate from the window's own area; it still switches the tabs, because it works on the
    // session that GetSession gives.
    CMainWorkspace area;
    ASSERT_EQ(session->GetActiveIndex(), 2);
    struct Step {
        int key, index;
    };
    // Page Up raises the index and Page Down lowers it. From index 2 the steps go to 0 with Home,
    // 1 with Page Up, 2 with End, then 1 and 0 with Page Down twice.
    for (const Step& s : {Step{Qt::Key_Home, 0}, Step{Qt::Key_PageUp, 1}, Step{Qt::Key_End, 2},
                          Step{Qt::Key_PageDown, 1}, Step{Qt::Key_PageDown, 0}}) {
        QKeyEvent e(QEvent::KeyPress, s.key, Qt::NoModifier);
        EXPECT_TRUE(QApplication::sendEvent(&area, &e)) << s.key;  // consumed by the area's filter
        EXPECT_EQ(session->GetActiveIndex(), s.index) << s.key;
    }
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // False passes the key on to whatever would handle it next.
    EXPECT_FALSE(area.eventFilter(&area, &other));
    // Another object's key press is not the area's.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    EXPECT_FALSE(area.eventFilter(window_.get(), &home));
}

TEST(ContainerAlone, KeysAreConsumedWithoutATabBar) {
    // A session left by an earlier test would take the keys, and this test would no longer show
    // that they are consumed when there is nothing to switch.
    ASSERT_EQ(GetSession(), nullptr);
    CMainWorkspace area;
    for (int k : {Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown}) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        EXPECT_TRUE(area.eventFilter(&area, &e)) << k;
    }
    CGenericIO io;
    EXPECT_EQ(io.Read(), 0);
    EXPECT_EQ(io.Write(), 0);
}

TEST(ContainerAlone, DeactivationRemembersAndReactivationRestores) {
    CMainWorkspace area;
    area.resize(400, 300);
    // The area wraps each label in a sub-window and owns both, so the test deletes only the one
    // whose closing it checks.
    QMdiSubWindow* a = area.addSubWindow(new QLabel("a"));
    QMdiSubWindow* b = area.addSubWindow(new QLabel("b"));
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    area.setActiveSubWindow(a);
    ASSERT_EQ(area.activeSubWindow(), a);
    QEvent off(QEvent::ApplicationDeactivate), on(QEvent::ApplicationActivate);
    // Sent to the application object and not to the area, so the reaction shows that the area
    // watches the application's events.
    QApplication::sendEvent(qApp, &off);
    EXPECT_EQ(area.activeSubWindow(), nullptr);
    // The accessor is static: the remembered sub-window is shared by all areas and not kept for
    // each one.
    EXPECT_EQ(CMainWorkspace::RememberedSubWindow(), a);
    QApplication::sendEvent(qApp, &on);
    EXPECT_EQ(area.activeSubWindow(), a);
    // Activation while a sub-window is active changes nothing.
    area.setActiveSubWindow(b);
    // The event before this made a active again; b was chosen since then, and a repeated
    // activation must not bring a back.
    area.eventFilter(qApp, &on);
    EXPECT_EQ(area.activeSubWindow(), b);
    // A remembered sub-window closed meanwhile is not found: none becomes active.
    area.eventFilter(qApp, &off);
    EXPECT_EQ(CMainWorkspace::RememberedSubWindow(), b);
    delete b;
    area.eventFilter(qApp, &on);
    // The sub-window a is still open, but it is not activated in place of the deleted one.
    EXPECT_EQ(area.activeSubWindow(), nullptr);
}

TEST(ContainerAlone, ViewportClicksAndWheelsStayUnhandled) {
    // viewportEvent is protected, and the using line makes it callable from the test without
    // changing what it does.
    struct Recorder : CMainWorkspace {
        using CMainWorkspace::viewportEvent;
    } area;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // False leaves the event unhandled, so Qt can offer it to the widgets further out.
    EXPECT_FALSE(area.viewportEvent(&press));
    // An angle of 120 is one notch of an ordinary wheel, so this is a real scroll and not an empty
    // event.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    EXPECT_FALSE(area.viewportEvent(&wheel));
}

}  // namespace
}  // namespace zq::guitest
