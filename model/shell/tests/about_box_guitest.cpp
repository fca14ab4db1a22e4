// The about box, the tabbed About window over the shipped help pages and the Video Format dialog read from
// the workspace's own context.
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTabWidget>
#include <QTimer>
#include <QTextEdit>
#include <QWindow>

#include "model/host/help_panel.h"
#include "model/shell/about_box.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_format_dialog.h"
#include "model/workspace/gl_workspace.h"

using namespace zq::guitest;

namespace {

// Presses or releases modifier keys through the window system's path, so the application's keyboard
// state follows.
void holdKeys(QWindow* window, Qt::KeyboardModifiers mods, bool press) {
    // Without this return the choice below would fall through to Shift and press a key for the
    // case that holds none.
    if (mods == Qt::NoModifier) return;
    // One key stands for the whole mask: Shift with Control sends Control as the key, and the mask
    // passed along carries both modifiers.
    const Qt::Key key = mods.testFlag(Qt::ControlModifier) ? Qt::Key_Control : Qt::Key_Shift;
    if (press)
        QTest::keyPress(window, key, mods);
    else
        QTest::keyRelease(window, key, mods);
    // The key events must be handled before the caller reads the keyboard state or builds a box
    // that depends on it.
    QApplication::processEvents();
}

// Keeps the installation path across each test, since a test may point it at the shipped help
// pages and the tests that follow must not inherit that.
class AboutTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Read after the base set-up, so the value put back is the one in force when the test body
        // starts.
        old_ = qgetenv("ZQ_INSTALL_PATH");
    }
    void TearDown() override {
        ShellTest::TearDown();
        qputenv("ZQ_INSTALL_PATH", old_);
    }
    QByteArray old_;
};


// Builds the box once for each modifier state: the staff list appears only with Shift and Control
// held together, and either key alone leaves it out.
TEST_F(AboutTest, AboutBoxTextAndFixedSize) {
    CMainWindow* window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    struct Case {
        Qt::KeyboardModifiers held;
        bool staff;
    } cases[] = {{Qt::NoModifier, false},
                 {Qt::ShiftModifier, false},
                 {Qt::ControlModifier, false},
                 {Qt::ShiftModifier | Qt::ControlModifier, true}};
    for (const Case& c : cases) {
        holdKeys(window->windowHandle(), c.held, true);
        EXPECT_EQ(QApplication::keyboardModifiers(), c.held);
        // Built while the keys are down and read after they are released, so the text has to be
        // settled in the constructor.
        CAboutBox box(window, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
        holdKeys(window->windowHandle(), c.held, false);
        // The release above still carries the held mask. This event has an empty one, so the next
        // case and the final check start from no modifiers.
        QTest::keyRelease(window->windowHandle(), Qt::Key_Shift, Qt::NoModifier);  // the state the release leaves
        const QStringList lines = box.m_pVersionLabel->text().split('\n');
        // An assertion rather than an expectation, because the next check indexes into the list.
        ASSERT_GT(lines.size(), 4);
        EXPECT_EQ(lines[1], "Version 2.0.3, Build 133");
        EXPECT_TRUE(lines.contains("Installed: " + InstallFolder()));  // "/" kept
        EXPECT_EQ(lines.contains("Development Staff:"), c.staff) << int(c.held);
        // Minimum and maximum both equal to the size hint leave the user no room to resize the
        // box.
        EXPECT_EQ(box.minimumSize(), box.sizeHint());
        EXPECT_EQ(box.maximumSize(), box.sizeHint());
        EXPECT_FALSE(box.m_pSplashIllustrationLabel->pixmap(Qt::ReturnByValue).isNull());
    }
    EXPECT_EQ(QApplication::keyboardModifiers(), Qt::NoModifier);
}

TEST_F(AboutTest, AboutWindowOpensOnTheAskedTabWithTheShippedPages) {
    // Set before any window is built: the titles are checked straight after construction, with no
    // event loop in between.
    qputenv("ZQ_INSTALL_PATH", ZQ_HELP_PAGES);
    const char* titles[] = {"Introduction", "Binding Energy / Heat of Formation", "Molecular Orbitals",
                            "Electrostatic Potential Maps"};
    // Tab 0 alone would also pass if the argument were ignored; tab 2 shows that it is used.
    for (int tab : {0, 2}) {
        CAboutQuorvelModel about(nullptr, tab);
        EXPECT_EQ(about.m_pTabs->tabText(about.m_pTabs->currentIndex()), titles[tab]);
        CHtmlView* views[] = {about.m_pIntroduction, about.m_pBindingEnergyHeatOfFormation,
                              about.m_pMolecularOrbitals, about.m_pElectrostaticPotentialMaps};
        // The views are listed in tab order, so one array of titles serves for both the tab texts
        // and the page titles.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(views[i]->documentTitle(), titles[i]);
    }
    // The other shipped pages.
    CGettingStartedDialog start;
    EXPECT_EQ(start.m_pGettingStartedText->documentTitle(), "Getting Started");
    CIntroductionDialog intro;
    EXPECT_EQ(intro.m_pIntroductionText->documentTitle(), "Introduction");
    CHelpWebView home;
    EXPECT_EQ(home.documentTitle(), "QuorvelModel Help");
}

TEST(VideoFormat, VersionFlagsFollowTheQtOpenGLLayout) {
    struct Case {
        int major, minor;
        bool es;
        int flags;
    } cases[] = {{1, 1, false, 0x1},   {1, 5, false, 0x1f},    {2, 1, false, 0x7f},     {3, 0, false, 0x107f},
                 {3, 3, false, 0xf07f}, {4, 5, false, 0xff07f}, {2, 0, true, 0x800},     {3, 2, true, 0x800},
                 {1, 0, false, 0x0},   {4, 3, false, 0xff07f}};
    for (const Case& c : cases)
        EXPECT_EQ(OpenGLVersionFlags(c.major, c.minor, c.es), c.flags) << c.major << "." << c.minor << c.es;
}

// Compares the dialog's texts with values read from the workspace's own context, while a
// deliberately different context is current.
TEST_F(AboutTest, VideoDialogReadsTheWorkspaceContext) {
    {
        CGLFormatDialog bare;  // no main window: the form texts stay
        EXPECT_EQ(bare.m_pSampleBuffers->text(), "Has Sample Buffers:");
        EXPECT_EQ(bare.m_pDepthBuffer->text(), "Z-Buffer");
        EXPECT_TRUE(bare.m_pExtensionString->toPlainText().isEmpty());
    }
    CMainWindow* window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QOpenGLWidget* workspace = window->GetWorkspace();
    ASSERT_NE(workspace, nullptr);
    // A document brings the workspace in front of the start page, which gives it its context.
    window->GetSession()->ActivateDocument(window->GetSession()->NewDocument());
    window->ShowStartPageOrWorkspace();
    // The widget makes its context only once it is shown and initialised, so the test waits for it
    // before using it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->context() != nullptr; }, 5000))
        << workspace->isVisible() << " " << window->GetSession()->size() << " " << workspace->width();

    // What the workspace really draws into: its framebuffer object, bound with its context current. The
    // window showed the workspace before placing it, and the context made again after that keeps 4 samples.
    workspace->makeCurrent();
    QOpenGLFunctions* gl = workspace->context()->functions();
    GLint samples = 0, sampleBuffers = 0, bound = 0;
    gl->glGetIntegerv(GL_SAMPLES, &samples);
    gl->glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    workspace->doneCurrent();
    // Shows that the sample counts above were read from the widget's own framebuffer object and
    // not from another surface.
    EXPECT_EQ(static_cast<GLuint>(bound), workspace->defaultFramebufferObject());
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(sampleBuffers, 1);

    // Another context without a depth buffer is current while the dialog is built: it must not be what the
    // dialog reports.
    QSurfaceFormat bare;
    bare.setDepthBufferSize(0);
    bare.setSamples(0);
    QOpenGLContext other;
    other.setFormat(bare);
    ASSERT_TRUE(other.create());
    QOffscreenSurface surface;
    surface.setFormat(bare);
    surface.create();
    ASSERT_TRUE(other.makeCurrent(&surface));
    // Starts at -1 so that a query that writes nothing cannot pass for a depth of 0.
    GLint otherDepth = -1;
    other.functions()->glGetIntegerv(GL_DEPTH_BITS, &otherDepth);
    // The decoy must really lack depth bits; otherwise the "Z-Buffer: 24" check below could not
    // tell the two contexts apart.
    ASSERT_EQ(otherDepth, 0);

    CGLFormatDialog dialog;
    EXPECT_EQ(dialog.m_pSampleBuffers->text(), "Multisample: 4");
    EXPECT_EQ(dialog.m_pDepthBuffer->text(), "Z-Buffer: 24");
    EXPECT_EQ(dialog.m_pRedBuffer->text(), "Red: 8");
    EXPECT_EQ(dialog.m_pRGBA->text(), "RGBA: true");
    EXPECT_EQ(dialog.m_pDirectRendering->text(), "Direct Rendering: enabled");

    // The extension list can be read only with the context current, and until here the decoy was.
    workspace->makeCurrent();
    const QSurfaceFormat format = workspace->context()->format();
    const int extensionCount = workspace->context()->extensions().size();
    workspace->doneCurrent();
    // The flags are padded to eight hex digits: a 4.5 context reads 0x000ff07f. The last argument
    // expects a desktop context, not an ES one.
    EXPECT_EQ(dialog.m_pVersionFlags->text(),
              QString::asprintf("Version Flags: 0x%08x",
                                OpenGLVersionFlags(format.majorVersion(), format.minorVersion(), false)));
    const QStringList lines = dialog.m_pExtensionString->toPlainText().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), extensionCount);
    // Keeps the equality above from passing on two empty lists.
    EXPECT_GT(extensionCount, 10);
}

TEST_F(AboutTest, VideoButtonOpensTheFormatDialogOverTheAboutBox) {
    CMainWindow* window = MakeWindow();
    CAboutBox box(window, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    box.show();
    QString title;
    QWidget* parent = nullptr;
    // Armed before the click, which returns only after the modal dialog has closed. The title and
    // parent are copied out here because the checks run after that.
    QTimer::singleShot(100, [&] {
        // The cast gives null if no modal widget or one of another type is active; the title then
        // stays empty and the check below fails.
        if (auto* d = qobject_cast<CGLFormatDialog*>(QApplication::activeModalWidget())) {
            title = d->windowTitle();
            parent = d->parentWidget();
            d->m_pOKButton->click();
        }
    });
    box.m_pVideoButton->click();
    EXPECT_EQ(title, "Video Format");
    EXPECT_EQ(parent, &box);
    EXPECT_TRUE(box.isVisible());  // the about box stays open
    // Queued first, since exec() blocks: the timer fires once its event loop runs and presses OK,
    // which must end the box as accepted.
    QTimer::singleShot(0, &box, [&] { box.m_pOKButton->click(); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}

}  // namespace
