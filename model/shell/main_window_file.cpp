// The main window's File and start commands: new, open (by dialog or by path), tutorials, problems,
// examples, web tutorials, continue, close, save, print, and the start-up chooser.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/base.h"
#include "core/gl/png.h"
#include "model/analysis/ir_estimate.h"
#include "model/analysis/output_browser.h"
#include "model/document/pdb_open_dialog.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/host/help_panel.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"
#include "model/shell/about_box.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/shell/startup_chooser.h"
#include "model/workspace/gl_workspace.h"

namespace {

const QString kOpenFilter = ".quormol|.htm|.html|.quorvel|.quordir|.quorlnk";
QString g_lastProblemPath;  // for the life of the process
constexpr int kMaxLinkDepth = 8;  // a link file naming itself, or a ring of them, stops here
int g_linkDepth = 0;

CQuorDoc* Active() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

QString InstallFolder(const char* sub) {
    const QString root = StdStringToQString(GetInstallPath());
    return root.isEmpty() ? QString() : root + sub;
}

// Shows the document's page sidebar in the side stack, or hides the stack when it has none.
void ShowPage(CMainWindow* w, CQuorDoc* doc) { w->ShowSidePanel(doc ? doc->GetHtmlSidebar() : nullptr); }

// Runs the model-open dialog; the chosen path, empty when cancelled.
QString RunOpenDialog(CMainWindow* parent, const QString& folder, const QString& mode, const QString& preselect) {
    CModelOpenDialog dialog(parent, folder, kOpenFilter, mode, preselect);
    return dialog.exec() == 1 ? dialog.GetSelectedPath() : QString();
}

// A new document (New, Continue) enters the build mode and shows itself.
void StartInBuildMode(CMainWindow* w, CQuorDoc* doc) {
    if (doc) w->EnterMode(static_cast<uint32_t>(kStateBuild), 0);  // the active document: the new one
    w->ShowStartPageOrWorkspace();
    if (w->GetSession()) w->GetSession()->UpdateTabs();
    if (doc) {
        doc->UpdateTitle(false);
        doc->UpdateAllViews(false);
    }
}

}  // namespace

void CMainWindow::ShowStartupChooser(bool quitMode) {
    int r;
    {
        CNewOpenTutorialsDialog dialog(GetActiveDocument(), quitMode ? "Quit" : "Cancel", this);
        UpdateMenus();
        r = dialog.exec();
    }
    if (r == 0 && !quitMode) r = 99;
    switch (r) {
    case 1: NewTriggered(); break;
    case 2: OpenTriggered(); break;
    case 3: TutorialsTriggered(); break;
    case 4: WebTutorialsTriggered(); break;
    case 5: ProblemsTriggered(); break;
    case 6: ExamplesTriggered(); break;
    case 7: ContinueTriggered(); break;
    case 8: PDBOpenTriggered(); break;
    case 99: break;
    default: QApplication::closeAllWindows(); break;
    }
}

void CMainWindow::NewTriggered() {
    if (!m_pSession) return;
    StartInBuildMode(this, m_pSession->NewDocument());
}

void CMainWindow::OpenTriggered() {
    const QString path = RunOpenDialog(this, GetUserFolder(), QString(), QString());
    if (!path.isEmpty()) OpenPath(path, false);
    ShowStartPageOrWorkspace();
}

void CMainWindow::TutorialsTriggered() {
    const QString path = RunOpenDialog(this, InstallFolder("/Tutorials"), "Tutorials", QString());
    if (!path.isEmpty()) OpenPath(path, true);
    ShowStartPageOrWorkspace();
}

void CMainWindow::ProblemsTriggered() {
    const QString path = RunOpenDialog(this, InstallFolder("/Problems"), "Problems", g_lastProblemPath);
    if (!path.isEmpty()) {
        OpenPath(path, true);
        g_lastProblemPath = path;
    }
    ShowStartPageOrWorkspace();
}

void CMainWindow::ExamplesTriggered() {
    const QString path = RunOpenDialog(this, InstallFolder("/Examples"), "Examples", QString());
    if (!path.isEmpty()) OpenPath(path, true);
    ShowStartPageOrWorkspace();
}

void CMainWindow::OpenPath(const QString& pathIn, bool readOnly) {
    QString path = pathIn;
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);  // the same folder
    const auto ends = [&](const char* suffix) { return path.endsWith(suffix, Qt::CaseInsensitive); };

    if (ends(".quorlnk")) {
        QFile file(path);
        if (g_linkDepth >= kMaxLinkDepth || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
        QString target = QString::fromUtf8(file.readLine()).trimmed();
        target.replace('\\', '/');
        if (target.startsWith("./")) target = StdStringToQString(GetInstallPath()) + target.mid(1);
        // A missing target is opened all the same, so that its open says what went wrong.
        if (!target.isEmpty()) {
            ++g_linkDepth;
            OpenPath(target, readOnly);
            --g_linkDepth;
        }
        return;
    }
    if (ends(".htm") || ends(".html")) {
        NewTriggered();
        CQuorDoc* doc = Active();
        if (!doc) return;
        doc->SetHtmlLink(path);
        ShowPage(this, doc);
        return;
    }
    QString matched;
    if (ends(".quormol")) {
        matched = ".quormol";
        if (!m_pSession || !m_pSession->OpenMoleculePath(QStringToStdString(path), readOnly)) return;
    } else if (ends(".quorvel") || ends(".quordir")) {
        matched = ".quordir";
        if (!m_pSession || !m_pSession->OpenDocumentPath(QStringToStdString(path))) return;
    } else {
        return;
    }
    CQuorDoc* doc = Active();
    if (!doc) return;
    if (readOnly) doc->SetReadOnly(true);
    // A molecule saved in the spectrum's view opens with its spectrum drawn, as the pressed button says:
    // the plot belongs to the view and is not kept in the molecule's folder.
    if (doc->GetFocusState() == kSpectrumPreview) {
        CSpectraIR::CreateIRSpectrum(doc);
        StartAnimateTimer();
    }
    const QString link = StdStringToQString(doc->GetHtmlLink());
    const QString base = path.left(path.size() - matched.size());
    const QString htm = base + ".htm", html = base + ".html";
    if (!link.isEmpty() || QFileInfo::exists(htm) || QFileInfo::exists(html)) {
        // A document that carries its own link keeps it (and its sidebar).
        if (link.isEmpty()) doc->SetHtmlLink(QFileInfo::exists(htm) ? htm : html);
        ShowPage(this, doc);
    }
    doc->UpdateAllViews(false);
}

void CMainWindow::WebTutorialsTriggered() {
    QString url;
    {
        CWebTutorialOpenDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted) url = dialog.GetUrl();
    }
    if (!url.isEmpty()) {
        NewTriggered();
        if (CQuorDoc* doc = Active()) {
            doc->SetHtmlLink(url);
            ShowPage(this, doc);
            doc->UpdateAllViews(false);
        }
    }
    ShowStartPageOrWorkspace();
}

void CMainWindow::ContinueTriggered() {
    if (!m_pSession) return;
    CQuorDoc* previous = Active();
    CQuorDoc* doc = m_pSession->NewDocument();
    if (previous && doc) {
        doc->ShareHtmlSidebar(previous);
        ShowPage(this, doc);
    }
    StartInBuildMode(this, doc);
}

void CMainWindow::GettingStartedTriggered() {
    int r;
    {
        CGettingStartedDialog dialog(this);
        r = dialog.exec();
    }
    if (r == 1) TutorialsTriggered();
}

void CMainWindow::AboutQuorvelModelTriggered() {
    CAboutQuorvelModel about(this, 0);
    about.exec();
}

void CMainWindow::PDBOpenTriggered() {
    {
        CPDBOpenDialog dialog(this);
        dialog.exec();
    }
    ShowStartPageOrWorkspace();
}

void CMainWindow::CloseTriggered() {
    if (!m_pSession || !m_pSession->CloseFile(-1)) return;
    if (m_pSession->size() > 0) {
        RefreshViews();
        UpdateMenus();
    }
    // The workspace is a child widget: it takes the keyboard focus (setActiveWindow wants a top-level one).
    if (m_pWorkspace) m_pWorkspace->setFocus();
    ShowStartPageOrWorkspace();
}

void CMainWindow::SaveTriggered() {
    CQuorDoc* doc = Active();
    if (!doc) return;
    doc->Save(QString());
    if (m_pSession) m_pSession->UpdateTabs();
}

void CMainWindow::SaveAsTriggered() {
    CQuorDoc* doc = Active();
    if (!doc) return;
    doc->SaveAs();
    if (m_pSession) m_pSession->UpdateTabs();
}

void CMainWindow::SaveImageAsTriggered() {
    if (CQuorDoc* doc = Active()) doc->SaveImageAs();
}

void CMainWindow::PrintTriggered() {
    if (!m_pPrinter) return;
    if (COutputBrowser* output = ActiveOutputBrowser()) return output->Print(m_pPrinter);
    QPrintDialog dialog(m_pPrinter, this);
    if (dialog.exec() != QDialog::Accepted) return;
    PrintWorkspace(m_pPrinter);
}

void CMainWindow::PrintSetupTriggered() {
    if (!m_pPrinter) return;
    QPageSetupDialog dialog(m_pPrinter, this);
    dialog.exec();
}

bool CMainWindow::PrintWorkspace(QPrinter* printer) {
    QPainter painter;
    if (!printer || !m_pWorkspace || !painter.begin(printer)) return false;
    const QRect v = painter.viewport();
    const qreal ratio = m_pWorkspace->devicePixelRatioF();
    const int w = static_cast<int>(m_pWorkspace->width() * ratio), h = static_cast<int>(m_pWorkspace->height() * ratio);
    m_pWorkspace->makeCurrent();
    unsigned char* buffer = CPng::GetBufferFromScreen(w, h);
    m_pWorkspace->doneCurrent();
    if (!buffer) {
        painter.end();
        CMsgBox box;
        box.ShowMessage(kLevelError, "Failed to capture screen image.", "MainWindow", 1504, this);
        return false;
    }
    const size_t row = static_cast<size_t>(w) * 4;
    std::vector<unsigned char> temp(row);
    for (int i = 0; i < h / 2; ++i) {
        unsigned char* a = buffer + static_cast<size_t>(i) * row;
        unsigned char* b = buffer + static_cast<size_t>(h - 1 - i) * row;
        std::memcpy(temp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, temp.data(), row);
    }
    // Red and blue trade places for QImage's byte order. The frame's alpha is what the workspace cleared
    // with (0 on the default surface), and a transparent picture prints as a blank page: the window shows
    // it opaque, so it prints opaque.
    for (size_t p = 0; p < row * static_cast<size_t>(h); p += 4) {
        std::swap(buffer[p], buffer[p + 2]);
        buffer[p + 3] = 255;
    }
    {
        const QImage image(buffer, w, h, static_cast<int>(row), QImage::Format_ARGB32);
        QRect target;
        if (static_cast<double>(v.width()) / v.height() < static_cast<double>(w) / h) {
            const int th = static_cast<int>(static_cast<double>(v.width()) / w * h);
            target = QRect(0, (v.height() - th) / 2, v.width(), th);
        } else {
            const int tw = static_cast<int>(static_cast<double>(v.height()) / h * w);
            target = QRect((v.width() - tw) / 2, 0, tw, v.height());
        }
        painter.drawImage(target, image, QRect(0, 0, w, h));
        painter.end();
    }
    std::free(buffer);
    return true;
}

void CMainWindow::FileAboutToShow() {
    if (!m_pPrintAct) return;
    m_pPrintAct->setText("Print...");
    m_pPrintAct->setStatusTip(tr("Print workspace"));
}
