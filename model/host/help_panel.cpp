/*
 * Shows help and web pages in text browsers: a reference-counted sidebar that prints, a help dock,
 * two page dialogs and a help panel. CHtmlView carries the first four. Its setSource sends web
 * addresses to LoadUrl, which fetches them over https, and Fetched puts the answer on show and
 * remembers its address, so that relative links stay on that server until a local page is loaded.
 * CHelpPanel uses a plain QTextBrowser instead and decides about each clicked link itself. Local
 * pages are found through the install folder, and all sidebars share one printer.
 */
#include "model/host/help_panel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/base/base.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {

// Created at the first request and owned by the application object. A manager set through
// SetNetworkAccessManager takes precedence over it and is not owned here.
QNetworkAccessManager* g_nam = nullptr;
QNetworkAccessManager* g_testNam = nullptr;

constexpr Qt::WindowFlags kDialogFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

QHBoxLayout* buttonRow(QBoxLayout* outer) {
    auto* row = new QHBoxLayout;
    row->setObjectName("horizontalLayout");
    row->setSpacing(6);
    // The spacer takes up the free width, so buttons added afterwards stand at the right edge.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    outer->addLayout(row);
    return row;
}

// The layout installs itself on the dialog and holds the view at the top; callers pass the result
// to buttonRow, which puts the buttons below.
QVBoxLayout* pageLayout(QDialog* d, QWidget* view) {
    auto* layout = new QVBoxLayout(d);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->addWidget(view);
    return layout;
}

// The button is made without a parent and gets one when its row belongs to a widget's layout.
QPushButton* button(const QString& name, const QString& text, QHBoxLayout* row) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
}

}  // namespace

QString InstallFolder() { return StdStringToQString(GetInstallPath()); }

QString HelpFolder() {
    const QString help = InstallFolder() + "/Help";
    const QFileInfo link(help + ".lnk");
    // A real Help entry wins; the link counts only when its target exists. Backslashes are turned
    // round because callers append paths such as "/GettingStarted.htm". If neither is there, the
    // plain path is returned all the same.
    if (!QFileInfo::exists(help) && link.isSymLink() && link.exists()) return link.symLinkTarget().replace('\\', '/');
    return help;
}

// Makes a link below the install folder relative, so that it still fits when the folder moves;
// CHtmlSidebar's constructor turns it back. With install "/opt/zq", "/opt/zq/a.htm" becomes
// "./a.htm".
QString StoredHtmlLink(const QString& link, const QString& install) {
    // Every text starts with the empty one, so without the first test an unknown install folder
    // would match all links.
    if (install.isEmpty() || !link.startsWith(install)) return link;
    const QString rest = link.mid(install.size());
    if (rest.startsWith('/') || rest.startsWith('\\')) return "." + rest;
    // Only a whole folder name is cut: "/opt/zq-docs/a.htm" does not lie in "/opt/zq".
    const bool closed = install.endsWith('/') || install.endsWith('\\');
    // An install path that ends in a separator has already used up the slash: "/opt/zq/" leaves
    // "a.htm", and the "./" is put in front whole.
    return closed ? "./" + rest : link;
}

QString StoredHtmlLink(const QString& link) { return StoredHtmlLink(link, InstallFolder()); }

bool IsExternalHelpLink(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    return (scheme == "http" || scheme == "https" || scheme == "mailto") && link.isValid();
}

// ---- CHtmlView

CHtmlView::CHtmlView(QWidget* parent) : QTextBrowser(parent) {}

CHtmlView::~CHtmlView() {
    if (!pending_) return;
    // abort() emits finished at once, which would call Fetched on an object that is being
    // destroyed, so the connection is cut first. As Fetched then no longer disposes of the reply,
    // that is done here.
    pending_->disconnect(this);
    pending_->abort();
    pending_->deleteLater();
}

void CHtmlView::SetNetworkAccessManager(QNetworkAccessManager* nam) { g_testNam = nam; }

QNetworkAccessManager* CHtmlView::NetworkAccessManager() {
    // Looked up at each request, so a manager set later takes effect with the next page, and
    // setting null goes back to the program's own.
    if (g_testNam) return g_testNam;
    if (!g_nam) g_nam = new QNetworkAccessManager(qApp);
    return g_nam;
}

void CHtmlView::LoadLocalFile(const QString& path) { setSource(QUrl::fromLocalFile(path)); }

void CHtmlView::LoadUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https") {
        QUrl secure = url;
        // Plain http addresses are asked for over https as well; the address the caller passed is
        // left as it was.
        secure.setScheme("https");
        QNetworkRequest request(secure);
        // A page may move, but never back to plain http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // One page is loaded at a time. The abort emits finished within this call, so Fetched
        // deals with the old reply before the new one takes its place in pending_.
        if (pending_) pending_->abort();
        QNetworkReply* reply = NetworkAccessManager()->get(request);
        pending_ = reply;
        connect(reply, &QNetworkReply::finished, this, [this, reply] { Fetched(reply); });
        return;
    }
    // Other schemes load nothing. setSource calls back here just for web addresses, so the two
    // methods cannot call each other without end.
    if (url.isLocalFile()) setSource(url);
}

void CHtmlView::Fetched(QNetworkReply* reply) {
    // This runs inside the reply's own signal, so the reply may not be deleted directly; it stays
    // readable until control returns to the event loop.
    reply->deleteLater();
    // A reply that a newer request has overtaken must not replace that request's page.
    if (reply != pending_) return;
    pending_ = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        setPlainText(tr("The page %1 could not be loaded: %2").arg(reply->url().toString(), reply->errorString()));
        return;
    }
    // The browser resolves this page's links against its address, not an earlier local page; the base view
    // loads nothing itself for a remote address.
    QTextBrowser::setSource(reply->url());
    // After redirects this is the address where the page ended up. The qualified call above goes
    // past this class's own setSource, which would fetch the page again.
    remoteBase_ = reply->url();
    const QString text = QString::fromUtf8(reply->readAll());
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // An answer without a content type is taken as HTML; other types, such as text/plain, are
    // shown as they are, so their angle brackets are not read as tags.
    if (type.isEmpty() || type.contains("html", Qt::CaseInsensitive))
        setHtml(text);
    else
        setPlainText(text);
}

void CHtmlView::setSource(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https") {
        LoadUrl(url);
        return;
    }
    // A remote page's relative links stay on its server, never reaching local files.
    if (url.isRelative() && remoteBase_.isValid()) {
        LoadUrl(remoteBase_.resolved(url));
        return;
    }
    if (!url.isRelative() && !url.isLocalFile() && scheme != "qrc") return;  // ftp:, mailto:, ... load nothing
    // From here on a local page is shown, so relative links are local again. Without this the next
    // one would be resolved against the last remote page.
    remoteBase_.clear();
    QTextBrowser::setSource(url);
    if (!keepHistory_) clearHistory();
}

// ---- CHtmlSidebar

CHtmlSidebar::CHtmlSidebar(const QString& link, QWidget* parent) : CHtmlView(parent) {
    setObjectName("CHtmlSidebarClass");
    setWindowTitle("CHtmlSidebar");
    // Called for its effect: the first sidebar creates the printer that all of them share.
    SharedPrinter();
    // The "./" form comes from StoredHtmlLink. mid(1) drops the dot and keeps the slash, so
    // "./a.htm" becomes the install folder followed by "/a.htm".
    if (link.startsWith("http://") || link.startsWith("https://"))
        LoadUrl(QUrl(link));
    else if (link.startsWith("./"))
        LoadLocalFile(InstallFolder() + link.mid(1));
    else
        LoadLocalFile(link);
}

QPrinter* CHtmlSidebar::SharedPrinter() {
    // The static is set up once and never deleted, so a printer or page setup chosen in one
    // sidebar holds for all of them until the program ends.
    static QPrinter* printer = [] {
        auto* p = new QPrinter(QPrinter::HighResolution);
        p->setPageSize(QPageSize(QPageSize::Letter));
        p->setPageOrientation(QPageLayout::Portrait);
        p->setPageMargins(QMarginsF(1.25, 1.25, 1.25, 1.25), QPageLayout::Inch);
        return p;
    }();
    return printer;
}

QSize CHtmlSidebar::sizeHint() const {
    QWidget* main = GetHostWindow();
    // The width depends on the main window's screen; without a main window the wider value is
    // used. The dock's view below follows the same pattern.
    return {main && IsNarrowScreen(main) ? 300 : 400, 100};
}

int CHtmlSidebar::Release() {
    // While users remain, their number is returned. The last one takes the panel out of the host
    // before it is deleted, so the host keeps no pointer to it. After a return of 0 the caller
    // must not touch the object, which has to come from new.
    if (--useCount_ >= 1) return useCount_;
    ModelHost().RemoveSidePanel(this);
    delete this;
    return 0;
}

void CHtmlSidebar::contextMenuEvent(QContextMenuEvent* event) {
    if (source().isEmpty()) {  // no page: nothing to print
        CHtmlView::contextMenuEvent(event);
        return;
    }
    // The standard menu is handed over to the caller. exec returns when the menu is closed, so it
    // can be deleted right after.
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->addSeparator();
    menu->addAction(tr("&Print"), this, &CHtmlSidebar::OnPrintChoosePrinter);
    menu->addAction(tr("Page &Setup"), this, &CHtmlSidebar::OnPageSetup);
    menu->exec(event->globalPos());
    delete menu;
}

// Prints without asking, using whatever the print and page setup dialogs last stored in the shared
// printer.
void CHtmlSidebar::OnPrint() { document()->print(SharedPrinter()); }

void CHtmlSidebar::OnPrintChoosePrinter() {
    QPrintDialog dialog(SharedPrinter(), GetHostWindow());
    if (dialog.exec() == QDialog::Accepted) OnPrint();
}

void CHtmlSidebar::OnPageSetup() {
    // The dialog writes accepted settings into the printer itself, so its result needs no check.
    QPageSetupDialog dialog(SharedPrinter(), GetHostWindow());
    dialog.exec();
}

// ---- the help dock and the two page windows

CHelpWebView::CHelpWebView(QWidget* parent) : CHtmlView(parent) {
    setObjectName("CHelpWebViewClass");
    setWindowTitle("CHelpWebView");
    LoadLocalFile(InstallFolder() + "/Quorvel_Home.html");
}

QSize CHelpWebView::sizeHint() const {
    QWidget* main = GetHostWindow();
    return {main && IsSmallScreen(main) ? 200 : 240, 100};
}

CHelpSidebar::CHelpSidebar(QWidget* parent) : QDockWidget(parent) {
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    view_ = new CHelpWebView;
    // Only the horizontal policy changes, so that the dock can be made wider or narrower; the
    // vertical one is passed through.
    view_->setSizePolicy(QSizePolicy::Preferred, view_->sizePolicy().verticalPolicy());
    layout->addWidget(view_);
    // The dock takes over the inner widget, and with it the view in its layout.
    setWidget(inner);
    setWindowTitle(tr("Help"));
}

CGettingStartedDialog::CGettingStartedDialog(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setWindowTitle(tr("Getting Started"));
    m_pGettingStartedText = new CHtmlView;
    m_pGettingStartedText->setObjectName("m_pGettingStartedText");
    QHBoxLayout* row = buttonRow(pageLayout(this, m_pGettingStartedText));
    m_pTutorials = button("m_pTutorials", tr("Tutorials..."), row);
    m_pClose = button("m_pClose", tr("Close"), row);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    // The result of the dialog tells the two buttons apart: accepted means Tutorials, rejected
    // means Close or Escape.
    connect(m_pTutorials, &QPushButton::clicked, this, &QDialog::accept);
    // Set before the page is loaded, because setSource clears the history at each load according
    // to this flag.
    m_pGettingStartedText->SetKeepHistory(false);
    m_pGettingStartedText->LoadLocalFile(HelpFolder() + "/GettingStarted.htm");
}

CIntroductionDialog::CIntroductionDialog(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setWindowTitle(tr("Introduction"));
    m_pIntroductionText = new CHtmlView;
    m_pIntroductionText->setObjectName("m_pIntroductionText");
    QHBoxLayout* row = buttonRow(pageLayout(this, m_pIntroductionText));
    m_pClose = button("m_pClose", tr("Close"), row);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    m_pIntroductionText->SetKeepHistory(false);
    m_pIntroductionText->LoadLocalFile(InstallFolder() + "/Introduction.htm");
}

// ---- CHelpPanel

CHelpPanel::CHelpPanel(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setObjectName("HelpPanel");
    setWindowTitle(tr("Help"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("vboxLayout");
    outer->setSpacing(6);
    outer->setContentsMargins(9, 9, 9, 9);
    auto* inner = new QVBoxLayout;
    inner->setObjectName("vboxLayout1");
    inner->setSpacing(6);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName("hboxLayout");
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    m_pBack = button("m_pBack", tr("Back"), row);
    m_pForward = button("m_pForward", tr("Forward"), row);
    m_pHome = button("m_pHome", tr("Home"), row);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addLayout(row);
    m_pBrowser = new QTextBrowser;
    m_pBrowser->setObjectName("m_pBrowser");
    m_pBrowser->setMinimumSize(500, 400);
    // The panel decides where every link goes.
    m_pBrowser->setOpenLinks(false);
    inner->addWidget(m_pBrowser);
    // The inner layouts had no widget until now. Attaching them gives the buttons and the browser
    // the panel as parent, which from then on owns them.
    outer->addLayout(inner);

    connect(m_pBack, &QPushButton::clicked, m_pBrowser, &QTextBrowser::backward);
    connect(m_pForward, &QPushButton::clicked, m_pBrowser, &QTextBrowser::forward);
    connect(m_pHome, &QPushButton::clicked, m_pBrowser, &QTextBrowser::home);
    connect(m_pBrowser, &QTextBrowser::anchorClicked, this, &CHelpPanel::anchorClicked);
    connect(m_pBrowser, &QTextBrowser::backwardAvailable, this, &CHelpPanel::backwardAvailable);
    connect(m_pBrowser, &QTextBrowser::forwardAvailable, this, &CHelpPanel::forwardAvailable);
    const QString install = InstallFolder();
    // Without an install path the browser stays empty, as "/Quorvel_Home.html" would point to the
    // root of the file system.
    if (!install.isEmpty()) {
        m_pBrowser->setSearchPaths({install});
        m_pBrowser->setSource(QUrl::fromLocalFile(install + "/Quorvel_Home.html"));
    }
}

void CHelpPanel::anchorClicked(const QUrl& link) {
    // Relative links are completed against the page on show, so the tests below see a full
    // address.
    const QUrl target = m_pBrowser->source().resolved(link);
    // toLocalFile is empty for addresses that are not files, so a web page ending in ".html" does
    // not count as local. It also leaves out the fragment, so "a.html#part" still opens in the
    // panel.
    if (target.toLocalFile().endsWith(".html")) {
        m_pBrowser->setSource(target);
        return;
    }
    // Only web and mail addresses leave the panel, and only when the user agrees: a page must not be able
    // to start a local program.
    const std::string text = QStringToStdString(link.toString());
    if (!IsExternalHelpLink(target)) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "The help panel does not open \"" + text + "\".", "HelpPanel", 135, this);
        return;
    }
    CMsgBox ask;
    if (ask.ShowMessage(kLevelYesNo, "Open \"" + text + "\" outside the help panel?", "HelpPanel", 135, this) !=
        kAnswerYes)
        return;
    // The system reports here whether it could hand the address over; if not, the user is told, as
    // nothing else would happen on the click.
    if (!QDesktopServices::openUrl(target)) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "No program could open \"" + text + "\".", "HelpPanel", 135, this);
    }
}

void CHelpPanel::backwardAvailable(bool on) { m_pBack->setEnabled(on); }
void CHelpPanel::forwardAvailable(bool on) { m_pForward->setEnabled(on); }

void CHelpPanel::showEvent(QShowEvent* event) {
    // The base class handles the event first, so receivers of the signal find the dialog's own
    // work on it done.
    QDialog::showEvent(event);
    emit shown();
}

void CHelpPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit hidden();
}

#include "moc_help_panel.cpp"  // the header's meta-object code, linked with this file
