// The help views: where a link loads from, what goes over the network, the documents' shared sidebar and its
// printing, the help panel's link rules and the sizes the views ask for.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "model/document/quor_doc.h"
#include "model/host/help_panel.h"
#include "model/shell/tests/shell_fixture.h"
#include "testsupport/gui/image_compare.h"

using namespace zq::guitest;

namespace {

// A reply that serves a fixed page as soon as the event loop runs.
class StubReply : public QNetworkReply {
public:
    // The reply is open for reading at once, but the finishing signals wait for the event loop.
    // Whoever made the request can therefore connect to them after createRequest has returned.
    StubReply(const QNetworkRequest& request, QByteArray body, QObject* parent)
        : QNetworkReply(parent), body_(std::move(body)) {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setHeader(QNetworkRequest::ContentTypeHeader, "text/html; charset=utf-8");
        open(QIODevice::ReadOnly);
        // The reply is also the timer's context object, so a reply deleted before the loop runs is
        // not called back.
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            emit readyRead();
            emit finished();
        });
    }
    void abort() override {}
    // QIODevice may read ahead into its own buffer, and at_ then already counts those bytes, so
    // the base class's figure has to be added. If all of a 100-byte body was pulled in and the
    // reader took 10, the sum is 0 + 90.
    qint64 bytesAvailable() const override { return body_.size() - at_ + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    // Copies what is left of the body, at most max bytes, and moves at_ forward. Once the body is
    // used up n is 0, so nothing is copied and 0 is returned.
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, body_.size() - at_);
        memcpy(data, body_.constData() + at_, static_cast<size_t>(n));
        at_ += n;
        return n;
    }

private:
    QByteArray body_;
    qint64 at_ = 0;
};

// Records every request and answers it with a page that tries to run a script.
class StubNetwork : public QNetworkAccessManager {
public:
    // The manager is installed for the views as long as this object lives. Declare it before the
    // views in a test, so that they are destroyed while it still exists.
    StubNetwork() { CHtmlView::SetNetworkAccessManager(this); }
    ~StubNetwork() override { CHtmlView::SetNetworkAccessManager(nullptr); }
    QList<QNetworkRequest> requests;

protected:
    // The operation and upload data are ignored, and each address gets the same page. Its script
    // would change the title to "script ran", so a title that still reads "Remote page" shows that
    // the script did not run.
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        requests.append(request);
        return new StubReply(request,
                             "<html><head><title>Remote page</title>"
                             "<script>document.title = 'script ran';</script></head><body>Remote</body></html>",
                             this);
    }
};

// Creates missing parent folders first. The title goes into both the title element and the text,
// so a test can recognise the page by either. A failed ASSERT_TRUE leaves only this helper, and
// the calling test goes on.
void writePage(const QString& path, const QString& title) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("<html><head><title>%1</title></head><body><p>%1 text</p>"
                    "<a href=\"b.html\">b</a></body></html>").arg(title).toUtf8());
}

// Calls `act` on the first shown top-level `Dialog`, from a timer, while the caller waits in the dialog's own
// loop (the print dialogs are not message boxes, so BoxAnswerer does not find them).
template <class Dialog>
class DialogAnswerer : public QObject {
public:
    // Create it just before the call that opens the dialog, because that call does not return
    // until the dialog is closed. The action must close it, or the test hangs.
    explicit DialogAnswerer(std::function<void(Dialog*)> act) : act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<Dialog*>(w); dialog && dialog->isVisible()) {
                    // Stopped before the action runs, because the action may spin the event loop
                    // and would otherwise be called again for the same dialog. One answerer thus
                    // handles one dialog, and shown is 0 or 1.
                    timer_.stop();
                    ++shown;
                    act_(dialog);
                    return;
                }
        });
        timer_.start(20);
    }
    int shown = 0;

private:
    std::function<void(Dialog*)> act_;
    QTimer timer_;
};

// The dark pixels' bounds on the first page of a PDF, rendered by poppler at 72 dots per inch (one pixel a
// point); `page` gets the page's size.
QRect inkBounds(const QString& pdf, QSize* page = nullptr) {
    // pdftoppm adds ".png" to this name itself. With -singlefile it writes just one page and puts
    // no page number in the name.
    const QString png = pdf + "-page";
    // If the tool is missing or fails, the result is an empty rectangle and page is left
    // unchanged.
    if (QProcess::execute("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, png}) != 0) return {};
    const QImage image(png + ".png");
    if (page) *page = image.size();
    QRect ink;
    // The rectangle starts out null, and uniting a null rectangle with a pixel gives that pixel,
    // so a blank page stays empty. Grey levels from 160 up count as paper, which leaves out the
    // faint edges of smoothed letters.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) ink |= QRect(x, y, 1, 1);
    return ink;
}

// An installation folder of the test's own, restored afterwards.
class HelpTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Saved before it is overwritten, so TearDown can put the caller's value back.
        old_ = qgetenv("ZQ_INSTALL_PATH");
        install_ = dir_.path() + "/install";
        QDir().mkpath(install_ + "/Databases/Model");  // else the name database's message box comes up
        qputenv("ZQ_INSTALL_PATH", install_.toUtf8());
    }
    void TearDown() override {
        ShellTest::TearDown();
        qputenv("ZQ_INSTALL_PATH", old_);
    }
    QTemporaryDir dir_;
    QString install_;
    QByteArray old_;
};


TEST_F(HelpTest, SidebarLoadsLocalLinksUnderTheInstallationOrAsTheyStand) {
    writePage(install_ + "/Help/a.htm", "Installed page");
    writePage(dir_.path() + "/elsewhere/c.htm", "Absolute page");
    // The same page is reached by a "./" link and by its full path, and the third page lies
    // outside the installation folder.
    struct Case {
        QString link, title;
    } cases[] = {{"./Help/a.htm", "Installed page"},
                 {install_ + "/Help/a.htm", "Installed page"},
                 {dir_.path() + "/elsewhere/c.htm", "Absolute page"}};
    for (const Case& c : cases) {
        CHtmlSidebar view(c.link);
        // The title is read without running the event loop, so a local page has to be loaded by
        // the time the constructor returns.
        EXPECT_EQ(view.documentTitle(), c.title) << c.link.toStdString();
    }
}

TEST_F(HelpTest, RemotePagesComeOnlyOverHttpsAndRunNoScript) {
    StubNetwork net;
    // An empty requested address means that the link must not reach the network at all.
    struct Case {
        QString link, requested;
    } cases[] = {{"http://host/x.htm", "https://host/x.htm"},
                 {"https://host/y.htm?a=1", "https://host/y.htm?a=1"},
                 {"ftp://host/z.htm", ""},
                 {"file:///etc/hostname", ""}};
    for (const Case& c : cases) {
        net.requests.clear();
        CHtmlSidebar view(c.link);
        // Gives the stub reply's zero timer time to fire and the view time to take in the page.
        // For refused links it also gives a late request the chance to show up.
        QTest::qWait(50);
        if (c.requested.isEmpty()) {
            EXPECT_TRUE(net.requests.isEmpty()) << c.link.toStdString();
            continue;
        }
        // An ASSERT, because the lines below index the first request.
        ASSERT_EQ(net.requests.size(), 1) << c.link.toStdString();
        EXPECT_EQ(net.requests[0].url().toString(), c.requested);
        // This policy follows redirects but refuses one that leads from https down to http.
        EXPECT_EQ(net.requests[0].attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                  QNetworkRequest::NoLessSafeRedirectPolicy);
        EXPECT_EQ(view.documentTitle(), "Remote page");
        EXPECT_TRUE(view.toPlainText().contains("Remote"));
    }
    // A link followed inside a view goes the same way, and a remote page's relative links stay on its server.
    writePage(install_ + "/local.htm", "Local");
    net.requests.clear();
    CHtmlSidebar view("./local.htm");
    view.setSource(QUrl("http://host/dir/next.htm"));
    QTest::qWait(50);
    ASSERT_EQ(net.requests.size(), 1);
    EXPECT_EQ(net.requests[0].url().toString(), "https://host/dir/next.htm");
    EXPECT_EQ(view.documentTitle(), "Remote page");
    EXPECT_EQ(view.source().toString(), "https://host/dir/next.htm");  // what a clicked link is resolved against
    view.setSource(QUrl("../up.htm"));
    ASSERT_EQ(net.requests.size(), 2);
    EXPECT_EQ(net.requests[1].url().toString(), "https://host/up.htm");
}

TEST_F(HelpTest, StoredLinksCutTheInstallationFolder) {
    EXPECT_EQ(StoredHtmlLink(install_ + "/Help/a.htm"), "./Help/a.htm");
    // With no slash between them, an installation at /t/install gives /t/installHelp/a.htm. That
    // begins with the same characters but is not inside the folder, so a bare prefix comparison
    // would cut it wrongly.
    EXPECT_EQ(StoredHtmlLink(install_ + "Help/a.htm"), install_ + "Help/a.htm");  // a sibling folder's page
    EXPECT_EQ(StoredHtmlLink("/other/a.htm"), "/other/a.htm");
    EXPECT_EQ(StoredHtmlLink("https://host/a.htm"), "https://host/a.htm");
}

TEST_F(HelpTest, GettingStartedFollowsTheHelpLinkOnlyWhenTheFolderIsMissing) {
    writePage(dir_.path() + "/shared/GettingStarted.htm", "Linked start");
    // On Unix this creates a symbolic link named Help.lnk that points to the shared folder. The
    // installation has no Help folder yet, so the dialog can find its page only through the link.
    ASSERT_TRUE(QFile::link(dir_.path() + "/shared", install_ + "/Help.lnk"));
    {
        CGettingStartedDialog dialog;
        EXPECT_EQ(dialog.m_pGettingStartedText->documentTitle(), "Linked start");
    }
    // Help.lnk is still in place, so from here both sources exist and the real folder has to win.
    writePage(install_ + "/Help/GettingStarted.htm", "Own start");
    CGettingStartedDialog dialog;
    EXPECT_EQ(dialog.m_pGettingStartedText->documentTitle(), "Own start");
}

TEST_F(HelpTest, RelinkingKeepsOneSidebarAndASharedOneGoesWithItsLastDocument) {
    writePage(install_ + "/a.htm", "A");
    CMainWindow* window = MakeWindow();
    CQuorDoc* doc = window->GetSession()->NewDocument();
    ASSERT_NE(doc, nullptr);
    window->GetSession()->ActivateDocument(doc);
    // Setting the same link again and updating the views must reuse the sidebar. One left behind
    // on each pass would make the count below 3 instead of 1.
    for (int i = 0; i < 3; ++i) {
        doc->SetHtmlLink(install_ + "/a.htm");
        doc->UpdateAllViews(false);
    }
    EXPECT_EQ(doc->GetHtmlLink(), "./a.htm");
    EXPECT_EQ(window->findChildren<CHtmlSidebar*>().size(), 1);

    auto first = std::make_unique<CQuorDoc>();
    auto second = std::make_unique<CQuorDoc>();
    first->SetHtmlLink("./a.htm");
    // A QPointer becomes null when its object is deleted, so it can watch the sidebar without
    // owning it.
    QPointer<CHtmlSidebar> shared = first->GetHtmlSidebar();
    second->ShareHtmlSidebar(first.get());
    EXPECT_EQ(shared->GetUseCount(), 2);
    // The document that created the sidebar goes first, which shows that the lifetime follows the
    // use count (2, then 1, then deletion) and not the creator.
    first.reset();
    ASSERT_FALSE(shared.isNull());
    EXPECT_EQ(shared->GetUseCount(), 1);
    second.reset();
    EXPECT_TRUE(shared.isNull());
}

// QDesktopServices calls its handler by slot name through the meta-object. That is why this needs
// Q_OBJECT, a declared slot and the moc include at the end.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(HelpTest, HelpPanelPassesOnlyWebAndMailLinksAfterConfirmation) {
    writePage(install_ + "/Quorvel_Home.html", "Home");
    writePage(install_ + "/b.html", "Second");
    UrlRecorder recorder;
    // With handlers for all five schemes no real program is started, and a file or ftp link that
    // was wrongly handed on would be recorded too.
    for (const char* scheme : {"https", "http", "mailto", "file", "ftp"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    CHelpPanel panel;
    EXPECT_EQ(panel.m_pBrowser->documentTitle(), "Home");
    // A relative link to a page that exists opens inside the panel, with no box to answer.
    panel.anchorClicked(QUrl("b.html"));
    EXPECT_EQ(panel.m_pBrowser->documentTitle(), "Second");

    // Each link brings up exactly one box. Web and mail links get a question with Yes and No, the
    // others a message with just OK to press. No page named c.HTML was written.
    struct Case {
        const char* link;
        const char* answer;
        bool opens;
    } cases[] = {{"https://example.org/x.html", "Yes", true},
                 {"http://example.org/x.htm", "No", false},
                 {"mailto:help@example.org", "Yes", true},
                 {"file:///bin/sh", "OK", false},
                 {"ftp://example.org/a.htm", "OK", false},
                 {"c.HTML", "OK", false}};
    for (const Case& c : cases) {
        recorder.opened.clear();
        BoxAnswerer answer([&](CMessageBox* box) { ClickButtonText(box, c.answer); });
        panel.anchorClicked(QUrl(c.link));
        EXPECT_EQ(answer.shown, 1) << c.link;
        EXPECT_EQ(recorder.opened.size(), c.opens ? 1 : 0) << c.link;
        // Whatever the answer, the panel itself must stay on the page it was showing.
        EXPECT_EQ(panel.m_pBrowser->documentTitle(), "Second") << c.link;
    }
    for (const char* scheme : {"https", "http", "mailto", "file", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(HelpTest, PrintingASidebarGivesAPageWithText) {
    writePage(install_ + "/p.htm", "Printed page");
    CHtmlSidebar view("./p.htm");
    // All sidebars print through this one printer, so what a test changes on it carries over to
    // later tests in the same process and has to be put back.
    QPrinter* printer = CHtmlSidebar::SharedPrinter();
    const QString pdf = dir_.path() + "/out.pdf";
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    view.OnPrint();
    ASSERT_TRUE(QFileInfo(pdf).size() > 0);
    QSize page;
    const QRect ink = inkBounds(pdf, &page);
    // At 72 dots per inch, 8.5 by 11 inches is 612 by 792 pixels.
    EXPECT_EQ(page, QSize(612, 792));  // Letter
    EXPECT_GT(ink.width(), 50);
    EXPECT_GT(ink.height(), 5);

    // Margins set on the shared printer hold for the next sidebar's print.
    printer->setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
    // Creating another sidebar must not set the shared printer's margins back to their starting
    // values.
    CHtmlSidebar other("./p.htm");
    EXPECT_EQ(CHtmlSidebar::SharedPrinter()->pageLayout().margins(QPageLayout::Inch), QMarginsF(0.5, 0.5, 0.5, 0.5));
    printer->setOutputFormat(QPrinter::NativeFormat);
    // The page set-up test measures a shift from 1.25-inch margins, so they are restored here.
    printer->setPageMargins(QMarginsF(1.25, 1.25, 1.25, 1.25), QPageLayout::Inch);
}

TEST_F(HelpTest, PageSetupChangesPaperAndMarginsOfTheNextPrintOfAnotherSidebar) {
    CMainWindow* window = MakeWindow();
    writePage(install_ + "/p.htm", "Printed page");
    QPrinter* printer = CHtmlSidebar::SharedPrinter();
    const QPageLayout initial = printer->pageLayout();
    const QPrinter::OutputFormat initialFormat = printer->outputFormat();
    // One sidebar opens the set-up dialog and the other prints, so a change in the output can only
    // have come through the shared printer.
    CHtmlSidebar setup("./p.htm"), other("./p.htm");
    int prints = 0;
    // Each call writes a new file, so a print that failed cannot be mistaken for an earlier one.
    // Format and file name are set again each time, in case the dialog changed them.
    auto printOther = [&](QSize* page) {
        const QString pdf = dir_.path() + QString("/print%1.pdf").arg(prints++);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        other.OnPrint();
        return inkBounds(pdf, page);
    };
    QSize page;
    const QRect before = printOther(&page);
    ASSERT_EQ(page, QSize(612, 792));  // Letter with 1.25-inch margins
    ASSERT_FALSE(before.isEmpty());

    // The same choices, cancelled and then accepted: A4 paper and half-inch margins move the text 0.75
    // inch (54 points) up and left.
    struct Case {
        bool accept;
        QSize page;
        int shift;
    } cases[] = {{false, {612, 792}, 0}, {true, {595, 842}, 54}};
    // The cancelled case has to come first, because an accepted layout stays on the printer. Both
    // cases are measured against the same earlier print: (1.25 - 0.5) inch times 72 is 54 points.
    for (const Case& c : cases) {
        QWidget* parent = nullptr;
        DialogAnswerer<QPageSetupDialog> answer([&](QPageSetupDialog* dialog) {
            parent = dialog->parentWidget();
            auto* units = dialog->findChild<QComboBox*>("unitCombo");
            auto* sizes = dialog->findChild<QComboBox*>("pageSizeCombo");
            if (!units || !sizes) {
                ADD_FAILURE() << "the page set-up form has no unit or page size box";
                // The dialog has to be closed even when the test has failed, or OnPageSetup would
                // never return.
                return dialog->reject();
            }
            // The unit is chosen before the margins are filled in, so that 0.5 is taken as inches.
            units->setCurrentIndex(units->findData(QVariant::fromValue(QPageLayout::Inch)));
            sizes->setCurrentIndex(sizes->findText("A4"));
            for (const char* name : {"topMargin", "leftMargin", "rightMargin", "bottomMargin"})
                if (auto* margin = dialog->findChild<QDoubleSpinBox*>(name)) margin->setValue(0.5);
            c.accept ? dialog->accept() : dialog->reject();
        });
        setup.OnPageSetup();
        EXPECT_EQ(answer.shown, 1);
        // The sidebar has no parent here, yet its dialog must belong to the main window.
        EXPECT_EQ(parent, window);
        const QRect after = printOther(&page);
        EXPECT_EQ(page, c.page) << c.accept;
        // Positive when the text moved left. Two pixels of tolerance allow for rounding when the
        // page is rendered.
        EXPECT_NEAR(before.left() - after.left(), c.shift, 2) << c.accept;
        EXPECT_NEAR(before.top() - after.top(), c.shift, 2) << c.accept;
    }
    EXPECT_EQ(printer->pageLayout().margins(QPageLayout::Inch), QMarginsF(0.5, 0.5, 0.5, 0.5));
    printer->setPageLayout(initial);
    printer->setOutputFormat(initialFormat);
}

TEST_F(HelpTest, PrintCommandPrintsOnlyWhenItsDialogIsAccepted) {
    CMainWindow* window = MakeWindow();
    writePage(install_ + "/p.htm", "Printed page");
    QPrinter* printer = CHtmlSidebar::SharedPrinter();
    const QPrinter::OutputFormat initialFormat = printer->outputFormat();
    CHtmlSidebar view("./p.htm");
    for (bool accept : {false, true}) {
        // A separate file for each answer, so that its mere existence tells whether anything was
        // printed.
        const QString pdf = dir_.path() + (accept ? "/accepted.pdf" : "/cancelled.pdf");
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        QWidget* parent = nullptr;
        DialogAnswerer<QPrintDialog> answer([&](QPrintDialog* dialog) {
            parent = dialog->parentWidget();
            accept ? dialog->accept() : dialog->reject();
        });
        view.OnPrintChoosePrinter();
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(parent, window);
        EXPECT_EQ(QFileInfo::exists(pdf), accept);
        if (accept) {
            EXPECT_FALSE(inkBounds(pdf).isEmpty());
        }
    }
    printer->setOutputFormat(initialFormat);
}

// A page's context menu ends with a separator, Print and Page Setup (no shortcuts); without a page it is the
// browser's own menu. Sent to the viewport, as a right click is.
TEST_F(HelpTest, SidebarContextMenuAddsPrintingOnlyToAPage) {
    MakeWindow();
    writePage(install_ + "/p.htm", "A page");
    // The null string stands for a sidebar without a page.
    for (const QString& link : {QString("./p.htm"), QString()}) {
        SCOPED_TRACE(link.toStdString());
        CHtmlSidebar view(link);
        // Large enough for the point (10, 10) used below to lie inside the viewport.
        view.resize(300, 200);
        view.show();
        QStringList texts;
        bool separatorBefore = false, noShortcuts = true;
        DialogAnswerer<QMenu> answer([&](QMenu* menu) {
            const QList<QAction*> actions = menu->actions();
            for (QAction* a : actions) {
                texts << a->text();
                // Separators and items without "Print" in their text pass whatever their shortcut,
                // since the browser's own entries may have one.
                noShortcuts = noShortcuts && (a->isSeparator() || !a->text().contains("Print") || a->shortcut().isEmpty());
            }
            // The third entry from the end, so index 2 of 5. The size check keeps the index from
            // going negative.
            if (actions.size() >= 3) separatorBefore = actions[actions.size() - 3]->isSeparator();
            // Closing the menu lets the sendEvent call below return. The texts are copied before
            // that, while the menu's actions still exist.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view.viewport(), &event);
        if (link.isEmpty()) {  // an empty read-only browser offers nothing, so no menu may show at all
            EXPECT_FALSE(texts.contains("&Print"));
            EXPECT_FALSE(texts.contains("Page &Setup"));
        } else {
            EXPECT_EQ(answer.shown, 1);
            ASSERT_GE(texts.size(), 3);
            EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{"&Print", "Page &Setup"}));
            EXPECT_TRUE(separatorBefore);
            EXPECT_TRUE(noShortcuts);
        }
    }
}

// With no opener on the path, a link the user agreed to hand on ends in one message that names it.
TEST_F(HelpTest, HelpPanelSaysWhenNoProgramOpensALink) {
    writePage(install_ + "/Quorvel_Home.html", "Home");
    // Copied before they are changed. An unset variable reads as empty here, so the end of the
    // test removes such variables again instead of leaving them set to nothing.
    const QByteArray path = qgetenv("PATH"), browser = qgetenv("BROWSER"), defaultBrowser = qgetenv("DEFAULT_BROWSER");
    QTemporaryDir emptyBin;
    // The search path now holds only an empty folder. The two browser variables go as well,
    // because they could name an opener too.
    qputenv("PATH", emptyBin.path().toUtf8());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    CHelpPanel panel;
    for (const QString link : {"https://example.org/x.html", "mailto:help@example.org"}) {
        QStringList texts;
        BoxAnswerer answer(
            [&](CMessageBox* box) {
                texts << box->text();
                // The text is appended before this check, so a size of 1 means the opening
                // question, answered with Yes. The failure message after it is closed with OK.
                ClickButtonText(box, texts.size() == 1 ? "Yes" : "OK");
            },
            true);
        panel.anchorClicked(QUrl(link));
        EXPECT_EQ(texts, QStringList({"Open \"" + link + "\" outside the help panel?",
                                      "No program could open \"" + link + "\"."}));
        EXPECT_EQ(panel.m_pBrowser->documentTitle(), "Home");
    }
    qputenv("PATH", path);
    qputenv("BROWSER", browser);
    qputenv("DEFAULT_BROWSER", defaultBrowser);
    if (browser.isEmpty()) qunsetenv("BROWSER");
    if (defaultBrowser.isEmpty()) qunsetenv("DEFAULT_BROWSER");
}

// Run on several screens by CTest: narrow below 1280 pixels, small below 760.
TEST_F(HelpTest, HelpSizeFollowsTheScreen) {
    {
        // Built before MakeWindow, so these hints cannot depend on a window. The page does not
        // exist, and the size must not depend on that either.
        CHtmlSidebar side("./none.htm");
        CHelpWebView help;
        EXPECT_EQ(side.sizeHint(), QSize(400, 100));  // no main window
        EXPECT_EQ(help.sizeHint(), QSize(240, 100));
    }
    MakeWindow();
    const QSize screen = screenSize();
    CHtmlSidebar side("./none.htm");
    CHelpWebView help;
    // The sidebar looks at the screen's width and the help view at its height. A 1024 by 768
    // screen gives 300 and 240, and a 1280 by 720 one gives 400 and 200.
    EXPECT_EQ(side.sizeHint().width(), screen.width() < 1280 ? 300 : 400);
    EXPECT_EQ(help.sizeHint().width(), screen.height() < 760 ? 200 : 240);
    EXPECT_EQ(help.minimumSizeHint(), QSize(100, 100));
}

}  // namespace

#include "help_panel_guitest.moc"
