// The main window frame: construction, layout, preferences, window settings, the name database's start,
// closing, and the events other threads post.
#include "model/shell/main_window.h"
#include "model/shell/main_window_build.h"
#include "model/shell/shell_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDockWidget>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "model/analysis/auto_submit.h"
#include "model/analysis/hof_panel.h"
#include "model/analysis/property_panel.h"
#include "model/document/quor_doc.h"
#include "model/host/custom_events.h"
#include "model/host/help_panel.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"
#include "model/shell/quor_session.h"
#include "model/shell/start_page.h"
#include "model/shell/status_bar.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/build_panel.h"
#include "model/workspace/gl_widget.h"
#include "model/workspace/gl_workspace.h"

namespace {

// Builds the window once and then keeps it in step with the open documents. The constructor loads
// the preferences, makes the actions, toolbar, panels and menus, lays them out, and starts the
// animation timer and the database loader last. After that, control enters through timer ticks,
// key presses and Qt events. The small update functions test their widget pointer, because a
// member stays null until the constructor reaches it. The loader thread touches no widget: it
// posts events that event() handles on the GUI thread. Closing runs through closeEvent(), and the
// destructor stores the preferences and unregisters the window.
constexpr char kProduct[] = "QuorvelModel v2";
constexpr int kProgramId = 2;  // this program among the core library's users
constexpr uint64_t kStartDisplayBit = 0x0002000000000000ull;
const char* const kTitle = "QuorvelModel Graphical User Interface";

// Installed in g_pMainWindowKeys by the constructor. Without a window it returns false and leaves
// both outputs unwritten, so a caller has to test the result before reading them.
bool mainWindowKeys(bool* deleteDown, bool* insertDown) {
    const CMainWindow* window = GetMainWindow();
    if (!window) return false;
    *deleteDown = window->IsDeleteKeyDown();
    *insertDown = window->IsInsertKeyDown();
    return true;
}

// Runs on the loader thread: it reaches the window only by posting events.
void NameDatabaseLoaderThread(CNameDatabase* db) {
    if (!db) return;
    // Marked before the loading event is posted, so the database is already marked when the GUI
    // thread handles that event.
    db->MarkUnloaded();
    if (CMainWindow* window = GetMainWindow())
        QCoreApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(NameDatabaseLoadingEvent)));
    db->Unload();
    db->Load();
    // The window is looked up afresh after the load, not kept from before it, since the destructor
    // resets the registration to null. A null here drops the event.
    if (CMainWindow* window = GetMainWindow()) {
        // Only the main database gets the event that event() answers with a status update and the
        // load messages. The other type has no case there and goes on to the base class.
        const int type = db == &nameDatabase ? NameDatabaseLoadedEvent : NameDatabaseOtherLoadedEvent;
        QCoreApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(type)));
    }
}

// Removes the style's default margins and spacing, which would leave gaps between the panels and
// the view. It returns its argument so that a call can wrap the `new` expression.
QBoxLayout* tightLayout(QBoxLayout* layout) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Gives all four corners to the side areas, so docks at the left and right run the full height and
// those at the top and bottom fit between them.
void assignCorners(QMainWindow* window) {
    window->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    window->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    window->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    window->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
}

}  // namespace

CMainWindow::CMainWindow() : QMainWindow(nullptr) {
    // Registered first, so that code called during construction already gets this window from
    // GetMainWindow(). Its members are still null until the lines below set them.
    SetMainWindow(this);
    InstallShellHost();
    g_pMainWindowKeys = mainWindowKeys;

    // One string holds three folders separated by "|". The paths are relative, so they depend on
    // the working directory of the process.
    miscPrefs.DatabaseFolders.SetDefault("./Databases/Small Molecules|./Databases/T1|./Databases/Ligands");
    miscPrefs.DefaultKeywords.SetDefault("SOPT HF 3-21G");
    miscPrefs.ViewProjection.SetDefault(1);
    miscPrefs.DefaultDocumentsFolder.SetDefault(QStringToStdString(GetUserFolder()));
    colorPrefs.GetFromResourceStore(kProduct);
    miscPrefs.GetFromResourceStore(kProduct, kProduct, kProgramId);

    // An empty or unparsable font string leaves Qt's default font in place. The font is set before
    // the widgets are made, so they are built and measured with it.
    if (!miscPrefs.InterfaceFont.GetValue().empty()) {
        QFont font;
        if (font.fromString(StdStringToQString(miscPrefs.InterfaceFont.GetValue()))) QApplication::setFont(font);
    }
    // The value 0xFFFFFFFF stands for "not decided yet" and is replaced by 1 or 0. QFontInfo
    // reports the family really in use, not the one asked for, and the test follows setFont() so
    // that a stored interface font counts.
    if (miscPrefs.SystemFontFlag.GetValue() == 0xFFFFFFFFu)
        miscPrefs.SystemFontFlag = QFontInfo(QApplication::font()).family() == "Segoe UI" ? 1u : 0u;
    miscPrefs.ToolbarSize.SetDefault(3);
    miscPrefs.DocumentStartFlag = 0;
    // Switched on at every start whatever was stored; the OR keeps the other display bits.
    miscPrefs.DisplayBits = miscPrefs.DisplayBits.GetValue() | kStartDisplayBit;
    miscPrefs.GetParameters();
    miscPrefs.SetVersion("2.0.3");
    miscPrefs.SetBuild("133");

    // The order is fixed: the toolbar and, further down, the menus are filled with these actions,
    // and CreateToolBars() also reads the toolbar size set above.
    CreateActions();
    CreateToolBars();
    assignCorners(this);
    m_pCentralStack = new QStackedWidget;
    m_pBuildPanel = CreateBuildPanel(this);
    m_pPropertyPanel = new CPropertyContextPanel;
    // Hidden explicitly, because a child that was never hidden would appear together with its
    // parent page.
    m_pPropertyPanel->hide();
    m_pHeatOfFormationPanel = new CHeatOfFormationPanel;
    m_pHeatOfFormationPanel->hide();
    m_pSideStack = new QStackedWidget;
    m_pSideStack->hide();
    assignCorners(this);

    auto* help = new CHelpSidebar(this);
    addDockWidget(Qt::RightDockWidgetArea, help);
    help->hide();
    m_pHelpSidebar = help;

    m_pSession = new CQuorSession;
    m_pSession->UpdateTabs();
    m_pAnimateBar = new CAnimateBar(this);
    connect(m_pAnimateBar, &CAnimateBar::PostCloseClicked, this, &CMainWindow::OnAnimateCloseClicked);
    // Has to follow CreateToolBars(), since the View menu takes its toggle action from the
    // toolbar.
    CreateMenus();

    m_pStatusBar = new CStatusBar(this);
    setStatusBar(m_pStatusBar);
    if (statusBar() == m_pStatusBar) m_pStatusBar->showMessage(tr("Initial Message"));

    m_pWorkspace = new CGLWorkspace;
    const QSurfaceFormat format = m_pWorkspace->format();
    qDebug("DEBUG: SampleBuffers = %s", format.samples() > 0 ? "YES" : "NO");
    qDebug("DEBUG: Samples = %d", format.samples());
    m_pWorkspace->show();
    m_pWorkspace->setMinimumWidth(100);

    auto* viewHolder = new QWidget;
    auto* column = tightLayout(new QVBoxLayout(viewHolder));
    // Stretch 10 against 0 gives the spare height to the workspace, while the animation bar keeps
    // its preferred height.
    column->addWidget(m_pWorkspace, 10);
    column->addWidget(m_pAnimateBar, 0);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(viewHolder);
    splitter->addWidget(m_pSideStack);
    // The same idea across: when the window is widened, the view grows and the side stack keeps
    // its width.
    splitter->setStretchFactor(0, 10);
    splitter->setStretchFactor(1, 0);
    // The three panels stand to the left of the splitter. A hidden widget takes no room in a box
    // layout, so the view fills the row while they are closed.
    auto* row = tightLayout(new QHBoxLayout);
    row->addWidget(m_pBuildPanel, 0);
    row->addWidget(m_pPropertyPanel, 0);
    row->addWidget(m_pHeatOfFormationPanel, 0);
    row->addWidget(splitter, 10);
    auto* page = tightLayout(new QVBoxLayout);
    page->addSpacing(6);
    page->addWidget(m_pSession, 0);
    page->addLayout(row, 10);

    m_pStartPage = new CStartPage(nullptr);
    const CStartPageClass& ui = m_pStartPage->Form();
    connect(ui.m_pGettingStarted, &QPushButton::clicked, this, &CMainWindow::GettingStartedTriggered);
    connect(ui.m_pTutorials, &QPushButton::clicked, this, &CMainWindow::TutorialsTriggered);
    connect(ui.m_pProblems, &QPushButton::clicked, this, &CMainWindow::ProblemsTriggered);
    connect(ui.m_pNew, &QPushButton::clicked, this, &CMainWindow::NewTriggered);
    connect(ui.m_pOpen, &QPushButton::clicked, this, &CMainWindow::OpenTriggered);
    connect(ui.m_pAccessPDBOnline, &QPushButton::clicked, this, &CMainWindow::PDBOpenTriggered);
    connect(ui.m_pAboutQuorvelModel, &QPushButton::clicked, this, &CMainWindow::AboutQuorvelModelTriggered);
    // Closing the windows instead of calling quit sends the request through closeEvent(), where
    // the session can still refuse it.
    connect(ui.m_pQuit, &QPushButton::clicked, qApp, &QApplication::closeAllWindows);

    m_pMainPage = new QWidget;
    m_pMainPage->setLayout(page);
    // The order of these two calls fixes the indexes that ShowStartPageOrWorkspace() uses: 0 for
    // the start page, 1 for the main page.
    m_pCentralStack->addWidget(m_pStartPage);
    m_pCentralStack->addWidget(m_pMainPage);
    setCentralWidget(m_pCentralStack);

    // A QPrinter is not a QObject and can have no parent to delete it, so the destructor does.
    m_pPrinter = new QPrinter(QPrinter::HighResolution);

    ReadSettings();
    UpdateMenus();
    SetTitle();
    UpdateGL();
    UpdateAnimateBar();

    m_pAnimateTimer = new QTimer(this);
    connect(m_pAnimateTimer, &QTimer::timeout, this, &CMainWindow::AnimateTimeout);
    // With nothing to animate, the first tick that is not paused finds the window idle and stops
    // the timer again.
    StartAnimateTimer();

    // Started last, because the loader posts to this window and the handlers need the finished
    // status bar.
    nameDatabase.Startup("./Databases/Model", NameDatabaseLoaderThread);
}

// The body runs before Qt deletes the child widgets. Their destructors therefore already get null
// from GetMainWindow() and must not rely on it.
CMainWindow::~CMainWindow() {
    miscPrefs.PutToResourceStore();
    colorPrefs.PutToResourceStore();
    if (m_pAnimateTimer) m_pAnimateTimer->stop();
    nameDatabase.Shutdown();
    delete m_pPrinter;
    g_pMainWindowKeys = nullptr;
    SetMainWindow(nullptr);
}

void CMainWindow::SetTitle() { setWindowTitle(kTitle); }
void CMainWindow::UpdateGL() {
    if (m_pWorkspace) m_pWorkspace->Refresh();
}
void CMainWindow::UpdateAnimateBar() {
    if (m_pAnimateBar) m_pAnimateBar->UpdateDisplay();
}
void CMainWindow::UpdateSessionTabs() {
    if (m_pSession) m_pSession->UpdateTabs();
}
// `force` refreshes the panel even while it is hidden; without it, the work is skipped until the
// panel is visible.
void CMainWindow::UpdatePropertyPanel(bool force) {
    if (m_pPropertyPanel && (force || m_pPropertyPanel->isVisible())) m_pPropertyPanel->UpdateProperties();
}
void CMainWindow::UpdateHeatOfFormationPanel(bool force) {
    if (m_pHeatOfFormationPanel && (force || m_pHeatOfFormationPanel->isVisible())) m_pHeatOfFormationPanel->Update();
}
// The member is a plain QWidget pointer, so the cast recovers the panel class. It yields null for
// a null member too, which makes a separate test needless.
void CMainWindow::UpdateBuildPanel() {
    if (auto* panel = qobject_cast<CBuildPanel*>(m_pBuildPanel)) panel->UpdateFragmentView();
}
void CMainWindow::RefreshBuildPanel() {
    if (auto* panel = qobject_cast<CBuildPanel*>(m_pBuildPanel)) panel->RefreshEntry();
}

// A null widget hides the stack but keeps its pages. A widget not seen before is added first,
// which makes the stack its parent; adding is skipped for a known one, so a page is never entered
// twice.
void CMainWindow::ShowSidePanel(QWidget* w) {
    if (!m_pSideStack) return;
    if (!w) {
        m_pSideStack->hide();
        return;
    }
    if (m_pSideStack->indexOf(w) < 0) m_pSideStack->addWidget(w);
    m_pSideStack->setCurrentWidget(w);
    m_pSideStack->show();
}

// removeWidget() does not delete the widget and leaves the stack as its parent. The stack's own
// visibility is not changed either.
void CMainWindow::RemoveSidePanel(QWidget* w) {
    if (m_pSideStack && w) m_pSideStack->removeWidget(w);
}

// isVisible() is also false while an ancestor is hidden, so these queries answer false as long as
// the start page covers the main page.
bool CMainWindow::IsBuildPanelVisible() const { return m_pBuildPanel && m_pBuildPanel->isVisible(); }
bool CMainWindow::IsPropertyPanelVisible() const { return m_pPropertyPanel && m_pPropertyPanel->isVisible(); }
bool CMainWindow::IsHeatOfFormationPanelVisible() const {
    return m_pHeatOfFormationPanel && m_pHeatOfFormationPanel->isVisible();
}
bool CMainWindow::IsColorPanelVisible() const { return m_pColorPanel && m_pColorPanel->isVisible(); }

static void setShown(QWidget* w, bool shown) {
    if (w && w->isVisible() != shown) w->setVisible(shown);
}
void CMainWindow::ShowBuildPanel() {
    setShown(m_pBuildPanel, true);
    // Behind the start page the panel gets no show event and so cannot ask for a document: ask here.
    if (m_pBuildPanel && !m_pBuildPanel->isVisible() && !GetActiveDocument()) BuildPanelShown();
}
void CMainWindow::HideBuildPanel() { setShown(m_pBuildPanel, false); }
void CMainWindow::ShowPropertyPanel() { setShown(m_pPropertyPanel, true); }
void CMainWindow::HidePropertyPanel() { setShown(m_pPropertyPanel, false); }
void CMainWindow::ShowHeatOfFormationPanel() { setShown(m_pHeatOfFormationPanel, true); }
void CMainWindow::HideHeatOfFormationPanel() { setShown(m_pHeatOfFormationPanel, false); }

// Leaves out the menus, which RefreshAllPanels() adds. Closed property and heat panels cost
// nothing here, since `force` is false.
void CMainWindow::RefreshViews() {
    UpdateGL();
    UpdateAnimateBar();
    UpdatePropertyPanel(false);
    UpdateHeatOfFormationPanel(false);
    if (m_pColorPanel) UpdateColorPanel(0, 0);
    UpdateSessionTabs();
}

void CMainWindow::RefreshAllPanels() {
    UpdateMenus();
    RefreshViews();
}

// Reads the scale back after setting it, so the caller learns the value the workspace holds.
// Without a workspace the argument is returned unchanged.
double CMainWindow::SetWorkspaceScale(double s) {
    if (!m_pWorkspace) return s;
    m_pWorkspace->SetGlobalScale(s);
    return m_pWorkspace->GetGlobalScale();
}

QRect CMainWindow::GetWorkspaceRect() const { return m_pWorkspace ? m_pWorkspace->rect() : QRect(); }
void CMainWindow::SetTumbling(bool on) {
    if (m_pWorkspace) m_pWorkspace->SetTumbling(on);
}
// No workspace counts as released; otherwise AnimateTimeout() could neither step a document nor
// stop its timer.
bool CMainWindow::IsMouseReleased() const { return !m_pWorkspace || m_pWorkspace->IsMouseReleased(); }

// resize() takes the size without the frame, so the frame's borders are subtracted. With a 30
// pixel title bar and 8 pixel borders on the other sides, the default becomes 1024-8-8 = 1008 by
// 768-30-8 = 730. On an available area of 1920 by 1040 the upper limit is 1904 by 1002.
void CMainWindow::ReadSettings() {
    const QRect area = AvailableScreenArea(this);
    const QRect frame = frameGeometry(), inner = geometry();
    const int top = inner.top() - frame.top(), bottom = frame.bottom() - inner.bottom();
    const int left = inner.left() - frame.left(), right = frame.right() - inner.right();
    const QSize largest(area.width() - left - right, area.height() - top - bottom);
    QSize size(1024 - left - right, 768 - top - bottom);
    size = size.boundedTo(largest);

    QSettings settings;
    QPoint pos = settings.value("MainWindowPosition", area.topLeft()).toPoint();
    size = settings.value("MainWindowSize", size).toSize();
    // Clamped again, because a stored size replaces the bounded default and may come from a larger
    // screen.
    size.setHeight(std::min(size.height(), largest.height()));
    size.setWidth(std::min(size.width(), largest.width()));
    bool onScreen = false;
    // A stored position counts only if it lies on a screen that is present now. After a monitor is
    // unplugged, the window falls back to the corner of the available area.
    for (const QScreen* screen : QGuiApplication::screens()) onScreen = onScreen || screen->availableGeometry().contains(pos);
    if (!onScreen) pos = area.topLeft();
    move(pos);
    resize(size);
    // Sets the position once more in case the resize shifted the window.
    move(pos);
}

void CMainWindow::WriteSettings() {
    QPoint pos;
    QSize size;
    // A maximized window is restored first, so that its normal geometry is stored and not the full
    // screen's. The maximized state itself is not saved. The position includes the frame and the
    // size does not, which matches move() and resize() in ReadSettings().
    if (isMaximized()) {
        showNormal();
        pos = frameGeometry().topLeft();
        size = normalGeometry().size();
    } else {
        pos = this->pos();
        size = this->size();
    }
    QSettings settings;
    settings.setValue("MainWindowPosition", pos);
    settings.setValue("MainWindowSize", size);
}

void CMainWindow::ShowStartPageOrWorkspace() {
    const bool open = m_pSession && m_pSession->size() > 0;
    if (!open) {
        // No document is left to refresh the commands, the status bar and the context bar.
        UpdateMenus();
        UpdateAnimateBar();
    }
    if (m_pCentralStack) m_pCentralStack->setCurrentIndex(open ? 1 : 0);
}


// Starting a running timer restarts it, so a changed rate takes effect through this call. The
// division is whole: a rate of 30 gives 33 ms, and a rate above 1000 gives 0, which fires whenever
// the event loop is free.
void CMainWindow::StartAnimateTimer() {
    // A rate of 0 would divide by zero: it runs as one frame a second.
    if (m_pAnimateTimer) m_pAnimateTimer->start(1000 / std::max(1u, miscPrefs.AnimationRate.GetValue()));
}

// One document with something in motion is enough: a running animation, or a nonzero mode on its
// focus or preview molecule. It only ever starts the timer; stopping is left to AnimateTimeout().
void CMainWindow::StartAnimateTimerIfNeeded() {
    for (int i = 0; i < GetDocumentCount(); ++i) {
        const auto* doc = static_cast<CQuorDoc*>(GetDocument(i));
        const CMolecule* preview = doc ? doc->GetDatabasePreviewMolecule() : nullptr;
        if (doc && (doc->IsAnimating() || (doc->GetFocus() && doc->GetFocus()->GetMode() != 0) ||
                    (preview && preview->GetMode() != 0))) {
            StartAnimateTimer();
            return;
        }
    }
}

void CMainWindow::StopAnimateTimer() {
    if (m_pAnimateTimer) m_pAnimateTimer->stop();
}

// Gives each document one step per tick. A paused tick returns early but leaves the timer running,
// so motion resumes by itself when the dialog or popup closes.
void CMainWindow::AnimateTimeout() {
    // A dialog, a popup or typing pauses every animation.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        return;
    int stepped = 0, moved = 0;
    for (int i = 0; i < GetDocumentCount(); ++i) {
        auto* doc = static_cast<CQuorDoc*>(GetDocument(i));
        if (!doc) continue;
        // While a mouse button is held, an animating document does not change molecules and falls
        // through to its mode motion instead.
        if (IsMouseReleased() && doc->IsAnimating()) {
            doc->AnimateNextMolecule();
            doc->UpdateTitle(false);
            ++stepped;
        } else if (doc->AnimateMode()) {
            ++moved;
        }
    }
    // A new molecule changes what the menus and panels show, so it needs the wide refresh. Motion
    // within a molecule only needs a redraw.
    if (stepped > 0) {
        UpdateMenus();
        UpdateGL();
        UpdateAnimateBar();
        UpdatePropertyPanel(false);
        UpdateHeatOfFormationPanel(false);
    } else if (moved > 0) {
        UpdateGL();
    } else if (IsMouseReleased()) {
        StopAnimateTimer();  // idle: restarted by whatever begins an animation
    }
}

// The arrow keys step the shown orbital or vibration mode of the active document's focus molecule.
static void StepDisplay(CMainWindow* window, int step) {
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    CMolecule* focus = doc ? doc->GetFocus() : nullptr;
    if (!focus) return;
    const uint64_t state = focus->GetState();
    // The whole state is compared, not one bit of it, so a state with further bits set takes one
    // of the other branches.
    if (state == kStateOrbitals) {
        if (!focus->IncrementMO(step)) return;
        // An orbital not computed before is computed as the first one was, by its graphics job. When the job
        // does not answer (aborted, failed), the step is taken back: the orbital drawn before stays.
        if (focus->GetGraphics()->IsMOsPending()) {
            CAutoSubmit job(1, focus, window);
            if (job.IsRunning()) job.exec();
            if (focus->GetGraphics()->IsMOsPending()) focus->RestoreMO();
        }
        window->UpdateGL();
        window->UpdateAnimateBar();
        window->UpdateStatus();  // it names the orbital too
    } else if (state == (kindHigh(16) | kStateView)) {
        // The spectrum display steps the name-database preview molecule and its plot's highlighted mode.
        CMolecule* preview = doc->GetDatabasePreviewMolecule();
        // Mode 0 means that no mode is chosen, and the arrow keys then leave the molecule alone.
        if (preview && preview->GetMode() != 0 && preview->IncrementMode(step)) doc->UpdateAllViews(false);
    } else if (focus->GetMode() != 0 && focus->IncrementMode(step)) {
        doc->UpdateAllViews(false);
    }
}

bool CMainWindow::event(QEvent* e) {
    // The cast to int lets the switch use the program's own event numbers, which are not
    // enumerators of QEvent::Type. Handled events still reach the base class below.
    switch (static_cast<int>(e->type())) {
    case MinimizeProgressEvent: OnMinimizeProgress(); break;
    case StartupChooserEvent: ShowStartupChooser(true); break;
    case MessageBoxEvent:
        if (auto* msg = dynamic_cast<CMsgEvent*>(e)) msg->Run();
        break;
    case UpdateMenusEvent: UpdateMenus(); break;
    case NameDatabaseLoadingEvent:
        OnNameDatabaseStatus();
        UpdateStatus();
        break;
    case NameDatabaseLoadedEvent: {
        OnNameDatabaseStatus();
        UpdateStatus();
        CMsgBox box;
        box.Copy(nameDatabase.GetMsgStack());
        // The heading is pushed only when the load left messages, so it never stands alone.
        if (box.GetSize() > 0) box.Push(kLevelNote, "QuorvelModel Database load messages:", "MainWindow", 631);
        box.Show(this, false);
        break;
    }
    default: break;
    }
    return QMainWindow::event(e);
}

// When the session refuses to close, the window stays open and nothing is stored. WriteSettings()
// runs before the event is accepted, while the window still has its geometry on screen.
void CMainWindow::closeEvent(QCloseEvent* e) {
    if (m_pSession && !m_pSession->CloseAll()) {
        e->ignore();
        return;
    }
    if (m_pColorPanel) m_pColorPanel->close();
    WriteSettings();
    e->accept();
}

void CMainWindow::moveEvent(QMoveEvent* e) { QWidget::moveEvent(e); }
void CMainWindow::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

// Auto-repeat is filtered for the held flags and the stereo keys, which would otherwise flicker
// between modes. The arrow keys lie outside that test on purpose: holding one keeps stepping.
void CMainWindow::keyPressEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat()) {
        if (e->key() == Qt::Key_Delete) m_bDeleteKeyDown = true;
        if (e->key() == Qt::Key_Insert) m_bInsertKeyDown = true;
        if (e->key() == Qt::Key_3 || e->key() == Qt::Key_4) {
            // "3" toggles anaglyph stereo, "4" the interleaved one; the choice is saved at once.
            const unsigned mode = e->key() == Qt::Key_3 ? 1 : 2;
            // Pressing the key of the current mode turns stereo off. From 0, "3" gives 1, then "4"
            // gives 2, and "4" again gives 0.
            miscPrefs.StereoMode = miscPrefs.StereoMode.GetValue() == mode ? 0u : mode;
            miscPrefs.PutToResourceStore();
            UpdateGL();
        }
    }
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Right) StepDisplay(this, 1);
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Left) StepDisplay(this, -1);
    QWidget::keyPressEvent(e);
}

void CMainWindow::keyReleaseEvent(QKeyEvent* e) {
    // Qt may report a held key as repeated release and press pairs. Skipping those keeps the flag
    // true until the key is really let go.
    if (!e->isAutoRepeat()) {
        if (e->key() == Qt::Key_Delete) m_bDeleteKeyDown = false;
        if (e->key() == Qt::Key_Insert) m_bInsertKeyDown = false;
    }
    QWidget::keyReleaseEvent(e);
}


#include "moc_main_window.cpp"  // the header's meta-object code, linked with this file
