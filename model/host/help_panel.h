// The help and tutorial pages: a document's page beside the workspace, the help dock, the Getting Started
// and Introduction windows and the help browser. All views are text browsers: local pages load as files,
// remote pages come only over https as text, and nothing on a page ever runs.
// (QtWebKit's Qt 5 port is an alpha release; QtWebEngine will not start as root with its sandbox, and CI
// runs as root.)
#pragma once

#include <QDialog>
#include <QDockWidget>
#include <QTextBrowser>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QPrinter;
class QPushButton;

// A text browser that fetches http(s) pages itself: over https only, redirects never downgraded.
class CHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit CHtmlView(QWidget* parent = nullptr);
    ~CHtmlView() override;
    // Loads an address (http is fetched as https) or a local file; other schemes load nothing.
    void LoadUrl(const QUrl& url);
    void LoadLocalFile(const QString& path);
    // A view that keeps no history (the one-page windows).
    void SetKeepHistory(bool on) { keepHistory_ = on; }
    // The process's fetcher; tests put a stand-in here (null restores the default).
    static void SetNetworkAccessManager(QNetworkAccessManager* nam);
    static QNetworkAccessManager* NetworkAccessManager();

    // Every page change (links, history) comes through here.
    using QTextBrowser::setSource;
    void setSource(const QUrl& url) override;

private:
    void Fetched(QNetworkReply* reply);
    QNetworkReply* pending_ = nullptr;
    QUrl remoteBase_;  // the address of the remote page shown, for its relative links
    bool keepHistory_ = true;
};

// A document's page. Documents share one through its use count; the last to release it deletes it.
class CHtmlSidebar : public CHtmlView {
    Q_OBJECT
public:
    explicit CHtmlSidebar(const QString& link, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void AddRef() { ++useCount_; }
    // Drops one use; at none the sidebar leaves the side stack and is deleted. Returns the uses left.
    int Release();
    int GetUseCount() const { return useCount_; }
    // The one printer of all sidebars: page set-up and printer choices stay for every later print.
    static QPrinter* SharedPrinter();

public slots:
    void OnPrint();
    void OnPrintChoosePrinter();
    void OnPageSetup();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int useCount_ = 1;
};

class CHelpWebView : public CHtmlView {
    Q_OBJECT
public:
    explicit CHelpWebView(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {100, 100}; }
};

class CHelpSidebar : public QDockWidget {
    Q_OBJECT
public:
    explicit CHelpSidebar(QWidget* parent = nullptr);
    CHelpWebView* View() const { return view_; }

private:
    CHelpWebView* view_;
};

class CGettingStartedDialog : public QDialog {
    Q_OBJECT
public:
    explicit CGettingStartedDialog(QWidget* parent = nullptr);
    CHtmlView* m_pGettingStartedText;
    QPushButton* m_pTutorials;
    QPushButton* m_pClose;
};

class CIntroductionDialog : public QDialog {
    Q_OBJECT
public:
    explicit CIntroductionDialog(QWidget* parent = nullptr);
    CHtmlView* m_pIntroductionText;
    QPushButton* m_pClose;
};

// A help browser with Back, Forward and Home. Only .html pages open inside it; http(s) and mail links go to
// the desktop's opener after the user agrees, every other link is refused.
class CHelpPanel : public QDialog {
    Q_OBJECT
public:
    explicit CHelpPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    QTextBrowser* m_pBrowser;
    QPushButton* m_pBack;
    QPushButton* m_pForward;
    QPushButton* m_pHome;

signals:
    void hidden();
    void shown();

public slots:
    void anchorClicked(const QUrl& link);
    void backwardAvailable(bool on);
    void forwardAvailable(bool on);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

// The installation folder as a QString, without a trailing "/".
QString InstallFolder();
// The help folder: INSTALL/Help, or the target of a "Help.lnk" symbolic link beside it when the folder is
// missing.
QString HelpFolder();
// A link in the form documents store: a page inside the installation folder becomes relative to it ("./").
QString StoredHtmlLink(const QString& link);
QString StoredHtmlLink(const QString& link, const QString& install);
// Whether the help panel may hand a link to the desktop's opener.
bool IsExternalHelpLink(const QUrl& link);
