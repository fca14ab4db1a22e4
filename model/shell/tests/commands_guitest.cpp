// The main window's commands: the action table with its menus, context menu and toolbar; modes and side
// panels; the menu updates in each document state; the status bar's name and symmetry texts.
#include <QAction>
#include <QLabel>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QApplication>
#include <cmath>
#include <map>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "model/analysis/auto_submit.h"
#include "model/document/quor_doc.h"
#include "model/shell/keyboard_state.h"
#include "model/shell/quor_session.h"
#include "model/shell/status_bar.h"
#include "model/shell/tests/shell_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

using Slot = void (CMainWindow::*)();

// One expected action of the main window. A row's position in the table is its expected position
// in GetActions, so the first test pairs rows and actions by index and compares them field by
// field. The ampersand in a text marks the menu mnemonic and is part of the comparison.
struct ActionRow {
    const char* text;
    // An empty string makes an empty QKeySequence, which equals the shortcut of an action that has
    // none.
    const char* shortcut;
    // Resource path, or null when the action must have no icon at all.
    const char* icon;
    // Compared with the action's status tip. The tooltip is a separate text, which the icon test
    // checks.
    const char* tip;
    bool checkable;
    Slot slot;  // null: "E&xit", connected to the application's closeAllWindows
};

// Every action in the order the window makes them.
const std::vector<ActionRow>& ActionTable() {
    using W = CMainWindow;
    // Built once, on the first call. A new action needs its row at the same position here as in
    // the window, and the expected count in the first test has to follow. "&Molecular Orbitals"
    // stands twice, first for the display command and later for the help page, so looking up that
    // text gives the display command unless the second match is asked for.
    static const std::vector<ActionRow> table = {
        {"&New", "Ctrl+N", ":/images/new.svg", "Create a new document", false, &W::NewTriggered},
        {"&Open...", "Ctrl+O", ":/images/open.svg", "Open an existing document", false, &W::OpenTriggered},
        {"&Tutorials...", "", nullptr, "Open a tutorial", false, &W::TutorialsTriggered},
        {"P&roblems...", "", nullptr, "Open a problem", false, &W::ProblemsTriggered},
        {"&Close", "Ctrl+W", ":/images/close.svg", "Close the active document", false, &W::CloseTriggered},
        {"&Save", "Ctrl+S", ":/images/save.svg", "Save the active document", false, &W::SaveTriggered},
        {"Save &As...", "Ctrl+Shift+S", ":/images/saveas.svg", "Save the active document with a new name", false,
         &W::SaveAsTriggered},
        {"Save &Image As...", "", nullptr, "Save the screen image", false, &W::SaveImageAsTriggered},
        {"Access PDB Online ...", "", nullptr, "Access Online PDB Data", false, &W::PDBOpenTriggered},
        {"&Print...", "Ctrl+P", nullptr, "Print workspace", false, &W::PrintTriggered},
        {"P&rint Setup...", "", nullptr, "Change the printer and printing options", false, &W::PrintSetupTriggered},
        {"E&xit", "Ctrl+Q", nullptr, "Exit the application", false, nullptr},
        {"&Undo", "Ctrl+Z", nullptr, "Undo the last action.", false, &W::UndoTriggered},
        {"Cu&t", "Ctrl+X", nullptr, "Cut the selection and put it on the clipboard.", false, &W::CutTriggered},
        {"&Copy", "Ctrl+C", nullptr, "Copy the selection and put it on the clipboard.", false, &W::CopyTriggered},
        {"&Paste", "Ctrl+V", nullptr, "Insert clipboard contents.", false, &W::PasteTriggered},
        {"&Select All", "Ctrl+A", nullptr, "Select all content.", false, &W::SelectAllTriggered},
        {"Cente&r", "", nullptr, "Center the current molecule.", false, &W::CenterTriggered},
        {"C&lear", "", nullptr, "Clear the current molecule.", false, &W::ClearTriggered},
        {"&Small", "", nullptr, "Small toolbar icons.", true, &W::ToolbarSmallTriggered},
        {"&Medium", "", nullptr, "Medium toolbar icons.", true, &W::ToolbarMediumTriggered},
        {"&Large", "", nullptr, "Large toolbar icons.", true, &W::ToolbarLargeTriggered},
        {"&Status Bar", "", nullptr, "Display/Hide status bar.", true, &W::StatusBarTriggered},
        {"&Full Screen", "F11", nullptr, "Switch to full screen display.", true, &W::FullScreenTriggered},
        {"&Tube", "", nullptr, "Display active molecule as a tube model.", true, &W::TubeTriggered},
        {"Ball and Spo&ke", "", nullptr, "Display active molecule as a ball and spoke model.", true,
         &W::BallSpokeTriggered},
        {"Spa&ce Filling", "", nullptr, "Display active molecule as a space filling model.", true,
         &W::SpaceFillingTriggered},
        {"&Hide", "", nullptr, "Hide the active molecule.", true, &W::HideTriggered},
        {"L&abels", "", nullptr, "Show or hide labels.", true, &W::LabelsTriggered},
        {"&Ramachandran Plot", "", nullptr, "Show or hide Ramachandran plot.", true, &W::RamachandranPlotTriggered},
        {"&Configure...", "", nullptr, "Configure model for active molecule.", false, &W::ConfigureTriggered},
        {"&Properties", "", ":/images/view.svg", "Select an object.", true, &W::ViewTriggered},
        {"Add &Fragment", "", ":/images/add.svg", "Select an open valence to attach a fragment.", true,
         &W::AddTriggered},
        {"&Delete", "", ":/images/delete.svg", "Select an object to delete.", true, &W::DeleteTriggered},
        {"M&ake Bond", "", ":/images/bond.svg", "Select two open valences to make a bond.", true,
         &W::BondTriggered},
        {"&Break Bond", "", ":/images/break.svg", "Select a bond to break.", true, &W::BreakTriggered},
        {"&Minimize", "", ":/images/minimize.svg", "Apply energy minimizer.", true, &W::MinimizeTriggered},
        {"&Distance", "", ":/images/distance.svg", "Select two atoms, a bond, ...", true, &W::DistanceTriggered},
        {"&Angle", "", ":/images/angle.svg", "Select three atoms, two bonds, ...", true, &W::AngleTriggered},
        {"D&ihedral", "", ":/images/dihedral.svg", "Select four atoms, three bonds, ...", true,
         &W::DihedralTriggered},
        {"&Output", "", nullptr, "Open an output window for the active document.", true, &W::OutputTriggered},
        {"&Molecular Orbitals", "", ":/images/mo.svg", "Display molecular orbitals.", true, &W::MOsTriggered},
        {"&Electrostatic Potential Map", "", ":/images/elpotmap.svg",
         "Display electrostatic potential mapped on an electron density surface.", true, &W::ElpotMapTriggered},
        {"&IR Spectra", "", ":/images/ir_curves.svg", "Display IR spectra.", true, &W::SpectraTriggered},
        {"&Heat of Formation", "", ":/images/hof.svg", "Display heat of formation.", true,
         &W::HeatOfFormationTriggered},
        {"&Preferences...", "", nullptr, "Display and modify program preferences.", false, &W::PreferencesTriggered},
        {"&Colors", "", nullptr, "Display the color editor.", true, &W::ColorsTriggered},
        {"F&onts...", "", nullptr, "Set user interface font", false, &W::FontsTriggered},
        {"Graphics F&onts...", "", nullptr, "Set molecule label font", false, &W::GraphicsFontsTriggered},
        {"&Introduction", "", nullptr, "Introduction", false, &W::AboutIntroductionTriggered},
        {"&Binding Energy / Heat of Formation", "", nullptr, "About binding energy and heat of formation", false,
         &W::AboutBEHOFTriggered},
        {"&Molecular Orbitals", "", nullptr, "About molecular orbitals", false, &W::AboutMOsTriggered},
        {"&Electrostatic Potential Maps", "", nullptr, "About electrostatic potential maps", false,
         &W::AboutElpotMapsTriggered},
        {"&About...", "", nullptr, "Display version number and copyright", false, &W::about},
        {"Delete Selected", "", nullptr, "Delete selected objects", false, &W::DeleteSelectedTriggered},
    };
    return table;
}

// A menu's or toolbar's entries, "-" for a separator and ">" before a submenu's title.
QStringList Entries(const QList<QAction*>& actions) {
    QStringList out;
    // The separator check comes first, then the submenu check: the View menu's size submenu
    // becomes ">Toolbar &Size", while an ordinary entry gives its bare text. Mnemonics stay in, so
    // the expected lists pin those too.
    for (QAction* a : actions) out << (a->isSeparator() ? "-" : a->menu() ? ">" + a->text() : a->text());
    return out;
}

// Gives each test a freshly made, visible main window with fixed preferences and modifier keys.
// Tests drive it by calling its command methods or by triggering the actions that A finds, then
// read back the document state, the panels or the actions. The menu state and status name fixtures
// build on it.
class Commands : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Preferences are global and outlive a test, so they are set before the window is made.
        // Size 3 is the value the Large command stores, which is why "&Large" is expected to be
        // checked at the start.
        miscPrefs.ToolbarSize = 3;
        miscPrefs.TestMode = 0;
        // Pins the modifier state the window sees to no keys held, so keys pressed on the test
        // machine cannot change a result. TearDown releases it again.
        HoldKeyboardModifiers(true, Qt::NoModifier);
        w_ = MakeWindow();
        w_->show();
        // Several tests depend on real visibility or grab pixels, so the window has to be on
        // screen first. A fatal failure here keeps the test body from running; TearDown still
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
    }
    void TearDown() override {
        // Undoes the shared settings a test may have left changed: the pinned modifiers and the
        // test mode. The toolbar size needs no reset here because SetUp assigns it before each
        // window.
        HoldKeyboardModifiers(false);
        miscPrefs.TestMode = 0;
        ShellTest::TearDown();
    }
    // Finds an action by its exact text, ampersand included. The counter drops only on a text
    // match, because the && stops before it otherwise: A("&Molecular Orbitals", 1) passes over the
    // first match, leaving 0, and returns the second, the help entry.
    QAction* A(const char* text, int which = 0) {
        for (QAction* a : w_->GetActions())
            if (a->text() == text && which-- == 0) return a;
        // ASSERT macros need a void function, so a missing text is recorded as a failure and null
        // is returned. Most callers use the result directly, so they must pass a text that exists.
        ADD_FAILURE() << "no action " << text;
        return nullptr;
    }
    // New enters the build mode; the tables start from the properties view.
    CQuorDoc* NewDoc() {
        // New has to make its document the active one, since the document is fetched back through
        // GetActiveDocument. A null document reads as state 0, which fails the expectation without
        // a crash; callers still receive the null.
        w_->NewTriggered();
        auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
        EXPECT_EQ(doc ? doc->GetFocusState() : 0, uint64_t{kStateBuild});
        // Leaves the build mode at once, so that callers start from the properties view with no
        // display kind set.
        w_->EnterMode(kStateView, 0);
        return doc;
    }
    // A molecule whose stored archive is a finished HF/3-21G energy: entering the view mode runs no analysis.
    static void MarkAnalysed(CMolecule* m) {
        // Leftover change marks would make the molecule count as altered. The Hide test shows that
        // other side by setting kChangedResults, which sends the window back to building.
        m->ClearModified();
        m->SetOutputToStorage("Archive", " T\n W\n   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT\n");
    }
    // A water molecule with its hydrogens as open valences, at its real geometry.
    static void AddWater(CMolecule* m, double x = 0) {
        // Both O-H distances come to about 0.957 and the angle to about 104.5 degrees, which lets
        // the symmetry test find C2v. The hydrogens are open valences, not atoms, so NumberOfAtoms
        // counts one per water. The x offset shifts the whole molecule, keeping several waters
        // apart as separate fragments.
        CCenter* o = m->AddAtom(8, {x, 0, 0});
        m->AddOpenValence(o, {x + 0.757, 0.586, 0});
        m->AddOpenValence(o, {x - 0.757, 0.586, 0});
    }
    // Made by SetUp for each test; this fixture does not delete it.
    CMainWindow* w_ = nullptr;
};

// Checks the actions against the table first, then where they stand in menus, toolbar and context
// menu, and triggers Exit last because that closes the window the other checks need.
TEST_F(Commands, ActionTableMenusToolbarAndContextMenu) {
    const auto& table = ActionTable();
    // Fatal on purpose: the loop below indexes the window's actions by table row, so a shorter
    // list would be read past its end.
    ASSERT_EQ(w_->GetActions().size(), static_cast<int>(table.size()));
    // The literal count also catches an action and its row being removed together, which the
    // comparison of the two sizes would miss.
    ASSERT_EQ(table.size(), 55u);
    for (size_t i = 0; i < table.size(); ++i) {
        const ActionRow& row = table[i];
        QAction* a = w_->GetActions()[static_cast<int>(i)];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(a->text(), row.text);
        EXPECT_EQ(a->shortcut(), QKeySequence(row.shortcut));
        EXPECT_EQ(a->statusTip(), row.tip);
        EXPECT_EQ(a->isCheckable(), row.checkable);
        EXPECT_EQ(a->parent(), w_);
        if (row.icon) {
            // QIcon has no equality operator, so both icons are drawn at 32 pixels and the images
            // compared.
            EXPECT_EQ(a->icon().pixmap(32).toImage(), QIcon(row.icon).pixmap(32).toImage());
        } else {
            EXPECT_TRUE(a->icon().isNull());
        }
        // Disconnecting succeeds only for the connection the table names.
        if (row.slot) {
            // The check uses up what it checks: afterwards these actions no longer reach their
            // slots. Exit has a null slot and is passed over, so its connection survives for the
            // trigger at the end of the test.
            EXPECT_TRUE(QObject::disconnect(a, &QAction::triggered, w_, row.slot));
        }
    }

    QStringList bar = Entries(w_->menuBar()->actions());
    // The "-" is a separator standing in the menu bar itself, between Display and Options.
    EXPECT_EQ(bar, QStringList({">&File", ">&Edit", ">&View", ">&Model", ">Me&asure", ">&Build", ">&Display", "-",
                                ">&Options", ">&Help"}));
    std::map<QString, QStringList> menus;
    // Separators in the bar have no menu and are skipped. Looking up a title that is missing
    // yields an empty list, so a lost menu shows as a failed comparison and not as a crash.
    for (QAction* a : w_->menuBar()->actions())
        if (a->menu()) menus[a->text()] = Entries(a->menu()->actions());
    EXPECT_EQ(menus["&File"], QStringList({"&New", "&Open...", "&Tutorials...", "P&roblems...", "&Close", "&Save",
                                           "Save &As...", "Save &Image As...", "-", "Access PDB Online ...", "-",
                                           "&Print...", "-", "E&xit"}));
    EXPECT_EQ(menus["&Edit"], QStringList({"&Undo", "-", "Cu&t", "&Copy", "&Paste", "&Select All", "-", "Cente&r",
                                           "-", "C&lear"}));
    EXPECT_EQ(menus["&View"], QStringList({"&Toolbar", ">Toolbar &Size", "&Status Bar", "-", "&Full Screen"}));
    EXPECT_EQ(menus["&Model"], QStringList({"&Tube", "Ball and Spo&ke", "Spa&ce Filling", "&Hide", "-", "L&abels",
                                            "&Ramachandran Plot", "-", "&Configure..."}));
    EXPECT_EQ(menus["Me&asure"], QStringList({"&Distance", "&Angle", "D&ihedral"}));
    EXPECT_EQ(menus["&Build"], QStringList({"Add &Fragment", "&Delete", "M&ake Bond", "&Break Bond", "-",
                                            "&Minimize"}));
    EXPECT_EQ(menus["&Display"], QStringList({"&Properties", "-", "&Output", "&Molecular Orbitals",
                                              "&Electrostatic Potential Map", "-", "&IR Spectra",
                                              "&Heat of Formation"}));
    EXPECT_EQ(menus["&Options"], QStringList({"&Preferences...", "&Colors", "F&onts...", "Graphics F&onts..."}));
    EXPECT_EQ(menus["&Help"], QStringList({"&Introduction", "&Binding Energy / Heat of Formation",
                                           "&Molecular Orbitals", "&Electrostatic Potential Maps", "-", "&About..."}));
    QMenu* view = nullptr;
    for (QAction* a : w_->menuBar()->actions())
        if (a->text() == "&View") view = a->menu();
    ASSERT_NE(view, nullptr);
    // The toolbar entry is the toggle action Qt makes for the toolbar, not one the window creates,
    // so it has no row in the table. Qt takes its text from the toolbar's window title, checked
    // below.
    EXPECT_EQ(view->actions()[0], w_->GetToolBar()->toggleViewAction());
    EXPECT_EQ(Entries(view->actions()[1]->menu()->actions()), QStringList({"&Small", "&Medium", "&Large"}));

    EXPECT_EQ(w_->GetToolBar()->windowTitle(), "&Toolbar");
    EXPECT_EQ(Entries(w_->GetToolBar()->actions()),
              QStringList({"Add &Fragment", "&Delete", "M&ake Bond", "&Break Bond", "-", "&Minimize", "-",
                           "&Distance", "&Angle", "D&ihedral", "-", "&Properties", "&Molecular Orbitals",
                           "&Electrostatic Potential Map", "-", "&IR Spectra", "&Heat of Formation"}));
    // Compared as pointers: the context menu must hold the same action objects as the Edit menu,
    // so that enabling or disabling one shows in both places.
    EXPECT_EQ(w_->GetPopupMenu()->actions(), QList<QAction*>({A("&Copy"), A("&Paste")}));
    EXPECT_EQ(w_->GetPopupMenu()->parent(), w_);

    // Two actions stand nowhere: in no menu, submenu, context menu or toolbar.
    for (const char* hidden : {"P&rint Setup...", "Delete Selected"}) {
        QAction* a = A(hidden);
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_FALSE(w_->GetToolBar()->actions().contains(a));
        EXPECT_FALSE(w_->GetPopupMenu()->actions().contains(a));
        // findChildren searches recursively, so submenus and the context menu are covered along
        // with the menus of the bar.
        for (QMenu* menu : w_->findChildren<QMenu*>()) EXPECT_FALSE(menu->actions().contains(a)) << hidden;
    }

    // Exit closes every window, the main window through its own close handling.
    A("E&xit")->trigger();
    EXPECT_FALSE(w_->isVisible());
}

// The File and toolbar actions' icons: our own drawings, one distinct picture per action at every toolbar size,
// each toolbar button's tooltip naming its action; the toolbar as stored.
TEST_F(Commands, ActionIconsAreDistinctDrawingsNamedByTheirTooltips) {
    // These are the three icon sizes the toolbar can take, as the toolbar style test below shows.
    for (int size : {16, 24, 32}) {
        SCOPED_TRACE(size);
        std::vector<std::pair<std::string, QImage>> pictures;
        for (QAction* a : w_->GetActions())
            if (!a->icon().isNull()) pictures.emplace_back(a->text().toStdString(), a->icon().pixmap(size).toImage());
        // Five File actions and the thirteen toolbar actions carry icons, as in the table. A
        // changed count stops here, before the pictures are compared with each other.
        ASSERT_EQ(pictures.size(), 18u);
        // QIcon may return a pixmap smaller than asked for, so an exact size shows that each
        // drawing really scales to this size.
        for (const auto& p : pictures) EXPECT_EQ(p.second.size(), QSize(size, size)) << p.first;
        EXPECT_TRUE(distinctPictures(pictures, 0.08));
    }
    for (QAction* a : w_->GetToolBar()->actions()) {
        // A separator's widget is not a QToolButton, so the cast below would give null and end the
        // test.
        if (a->isSeparator()) continue;
        auto* button = qobject_cast<QToolButton*>(w_->GetToolBar()->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull());
        // No tooltip text is given in the table: the expected one is the action's text without its
        // mnemonic mark, so "D&ihedral" must read "Dihedral".
        EXPECT_EQ(button->toolTip(), QString(a->text()).remove('&')) << a->text().toStdString();
    }
    EXPECT_EQ(A("D&ihedral")->toolTip(), "Dihedral");
    // The stored picture was taken with large icons, so the style is applied again before the
    // grab.
    miscPrefs.ToolbarSize = 3;
    w_->UpdateToolbarStyle();
    // Without a document these commands are disabled and would be drawn greyed.
    for (QAction* a : w_->GetToolBar()->actions()) a->setEnabled(true);  // the drawings themselves, none greyed
    // Lets the pending layout and repaint happen before the toolbar is grabbed.
    QApplication::processEvents();
    EXPECT_TRUE(matchesReferenceImage(w_->GetToolBar()->grab().toImage(),
                                      std::string(ZQ_TEST_DATA) + "/images/toolbar_icons.png", {2, 0.001}));
}

// Three parts that build on one window: the exclusive model styles, the toolbar style for each
// stored size, and the size commands that store it.
TEST_F(Commands, ModelStylesAreExclusiveAndToolbarStylesFollowTheSize) {
    QAction* styles[] = {A("&Tube"), A("Ball and Spo&ke"), A("Spa&ce Filling"), A("&Hide")};
    EXPECT_EQ(w_->GetModelGroup()->actions(), QList<QAction*>(std::begin(styles), std::end(styles)));
    for (QAction* on : styles) {
        // setChecked emits toggled but not triggered, so no command slot runs and no document is
        // needed. What unchecks the other three is the exclusive action group alone.
        on->setChecked(true);
        for (QAction* other : styles) EXPECT_EQ(other->isChecked(), other == on) << other->text().toStdString();
    }

    // A stored toolbar size and the dock area, button style and icon size it must lead to.
    struct Case {
        unsigned size;
        Qt::ToolBarArea area;
        Qt::ToolButtonStyle style;
        int icon;  // 0: unchanged
    };
    // The order matters for size 0, which shows text at the left and must keep the icon size of
    // the case before it, 16 pixels. Size 7 lies outside the menu's three choices and is handled
    // like size 2, with 24 pixel icons at the top.
    for (const Case& c : std::vector<Case>{{1, Qt::TopToolBarArea, Qt::ToolButtonIconOnly, 16},
                                           {0, Qt::LeftToolBarArea, Qt::ToolButtonTextOnly, 0},
                                           {2, Qt::TopToolBarArea, Qt::ToolButtonIconOnly, 24},
                                           {3, Qt::TopToolBarArea, Qt::ToolButtonIconOnly, 32},
                                           {7, Qt::TopToolBarArea, Qt::ToolButtonIconOnly, 24}}) {
        // Taken before the update, as the value to compare with when a case leaves the icon size
        // alone.
        const QSize before = w_->GetToolBar()->iconSize();
        miscPrefs.ToolbarSize = c.size;
        w_->UpdateToolbarStyle();
        EXPECT_EQ(w_->toolBarArea(w_->GetToolBar()), c.area) << c.size;
        EXPECT_EQ(w_->GetToolBar()->toolButtonStyle(), c.style) << c.size;
        EXPECT_EQ(w_->GetToolBar()->iconSize(), c.icon ? QSize(c.icon, c.icon) : before) << c.size;
    }

    // The size commands store the preference and check their own entry; the same size again changes nothing.
    A("&Small")->trigger();
    EXPECT_EQ(miscPrefs.ToolbarSize.GetValue(), 1u);
    EXPECT_EQ(w_->GetToolBar()->iconSize(), QSize(16, 16));
    EXPECT_TRUE(A("&Small")->isChecked());
    EXPECT_FALSE(A("&Large")->isChecked());
    A("&Large")->trigger();
    EXPECT_EQ(miscPrefs.ToolbarSize.GetValue(), 3u);
    EXPECT_TRUE(A("&Large")->isChecked());
    EXPECT_FALSE(A("&Small")->isChecked());
}

// Walks one document through the modes and checks after each the complete focus state and which of
// the three panels show.
TEST_F(Commands, ModesArrangeTheSidePanels) {
    CQuorDoc* doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    AddWater(doc->GetFocus());
    // Needed so that entering Properties and the other view modes does not start an analysis of
    // the fresh water molecule.
    MarkAnalysed(doc->GetFocus());
    struct Step {
        const char* what;
        std::function<void()> act;
        // The whole 64-bit state: the mode sits in the low half, the display kind in the high half
        // through kindHigh. Heat of Formation is thus the view mode 0x1000000 together with kind
        // 64.
        uint64_t state;
        bool build, property, heat;
    };
    // The steps depend on each other. Distance stands here twice because measuring inherits the
    // build panel's visibility: after Add Fragment the panel stays, after Properties it stays away
    // and the property panel goes too. IR Spectra is the one step that leaves all three panels
    // hidden.
    const std::vector<Step> steps = {
        {"Add Fragment", [&] { w_->AddTriggered(); }, 0x2000000, true, false, false},
        {"Distance keeps the build panel", [&] { w_->DistanceTriggered(); }, 128, true, false, false},
        {"Properties", [&] { w_->ViewTriggered(); }, 0x1000000, false, true, false},
        {"Distance keeps it hidden", [&] { w_->DistanceTriggered(); }, 128, false, false, false},
        {"Heat of Formation", [&] { w_->HeatOfFormationTriggered(); }, kindHigh(64) | 0x1000000, false, false, true},
        // The analysis these start for their surface is cancelled below: back to the plain view.
        {"Molecular Orbitals", [&] { w_->MOsTriggered(); }, 0x1000000, false, true, false},
        {"Potential map", [&] { w_->ElpotMapTriggered(); }, 0x1000000, false, true, false},
        {"Break Bond", [&] { w_->BreakTriggered(); }, 0x10000000, true, false, false},
        {"IR Spectra", [&] { w_->SpectraTriggered(); }, kindHigh(16) | 0x1000000, false, false, false},
        {"Minimize", [&] { w_->MinimizeTriggered(); }, 64, true, false, false},
    };
    for (const Step& s : steps) {
        // A message the minimiser may show is answered; the analysis the surface actions start for their
        // surface is cancelled (no engine runs here).
        BoxAnswerer ok([](CMessageBox* box) { box->accept(); });
        // A modal dialog keeps act from returning, so the cancelling has to come from inside the
        // dialog's own event loop. The timer fires there every 10 ms and clicks Cancel once that
        // button is enabled. Being local to the loop body, it stops with the step.
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<CAutoSubmit*>(QApplication::activeModalWidget()))
                if (dialog->m_pCancel->isEnabled()) dialog->m_pCancel->click();
        });
        cancel.start(10);
        s.act();
        EXPECT_EQ(doc->GetFocusState(), s.state) << s.what;
        EXPECT_EQ(w_->IsBuildPanelVisible(), s.build) << s.what;
        EXPECT_EQ(w_->IsPropertyPanelVisible(), s.property) << s.what;
        EXPECT_EQ(w_->IsHeatOfFormationPanelVisible(), s.heat) << s.what;
    }

    // The panels follow the mode a document keeps.
    doc->SetFocusState(0x1000000, 64);
    w_->SyncPanelsToMode();
    EXPECT_FALSE(w_->IsBuildPanelVisible());
    EXPECT_TRUE(w_->IsHeatOfFormationPanelVisible());
    doc->SetFocusState(0x8000000, 0);
    w_->SyncPanelsToMode();
    EXPECT_TRUE(w_->IsBuildPanelVisible());
    EXPECT_FALSE(w_->IsHeatOfFormationPanelVisible());

    // Entering a mode discards picks and undo.
    doc->GetFocus()->PushUndo();
    doc->GetFocus()->SelectAll();
    w_->DeleteTriggered();
    EXPECT_FALSE(doc->GetFocus()->UndoAvailable());
    EXPECT_EQ(doc->GetFocus()->GetStackSize(), 0u);

    // Add Fragment on a read-only document does nothing.
    doc->SetReadOnly(true);
    w_->AddTriggered();
    // Still the state DeleteTriggered set above; a successful Add Fragment would have made it
    // 0x2000000.
    EXPECT_EQ(doc->GetFocusState(), 0x4000000u);
    doc->SetReadOnly(false);
}

// Where Hide leads depends on the molecule and on the mode it is called in, so the same document
// is taken through an empty, a changed and an analysed molecule in turn.
TEST_F(Commands, HideWhileMeasuringLeavesAsTheContextBarCloseDoes) {
    CQuorDoc* doc = NewDoc();
    CMolecule* m = doc->GetFocus();
    // An empty molecule needs no analysis: the close button goes to Properties; built and changed, to building.
    w_->AngleTriggered();
    w_->HideTriggered();
    EXPECT_EQ(doc->GetFocusState(), 0x1000000u);
    EXPECT_NE(m->GetShow(kModelHide), 0u);
    AddWater(m);
    // With atoms present and their results out of date, leaving the measuring mode leads to
    // building, 0x2000000, and not to Properties, 0x1000000, as it did for the empty molecule.
    m->SetModified(kChangedResults);
    w_->DistanceTriggered();
    w_->HideTriggered();
    EXPECT_EQ(doc->GetFocusState(), 0x2000000u);
    // Outside the measuring modes Hide only hides.
    MarkAnalysed(m);
    w_->ViewTriggered();
    w_->HideTriggered();
    EXPECT_EQ(doc->GetFocusState(), 0x1000000u);
    // Without model behaviour the close handler, called here directly, returns to the view mode
    // with display kind 32 set and not to the plain view.
    m->SetModelBehavior(false);
    w_->DihedralTriggered();
    w_->OnAnimateCloseClicked();
    EXPECT_EQ(doc->GetFocusState(), kindHigh(32) | 0x1000000u);
}

// Calls the handlers of the build panel directly and follows the document's mode, then goes on
// with undo, clear and the window commands on the same window.
TEST_F(Commands, BuildPanelSignalsEditAndWindowCommands) {
    // Showing the build panel without a document opens one; with one it enters building unless already there.
    w_->BuildPanelShown();
    CQuorDoc* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    w_->BuildPanelShown();
    EXPECT_EQ(doc->GetFocusState(), 0x2000000u);
    // Make Bond is itself a build mode, so showing the panel must leave 0x8000000 alone. A click
    // in the panel, in contrast, always returns to adding fragments, 0x2000000.
    w_->BondTriggered();
    w_->BuildPanelShown();
    EXPECT_EQ(doc->GetFocusState(), 0x8000000u);
    w_->BuildPanelClicked();
    EXPECT_EQ(doc->GetFocusState(), 0x2000000u);
    w_->BuildPanelClosed();
    EXPECT_EQ(doc->GetFocusState(), 0x1000000u);
    w_->BuildPanelClosed();  // outside the build modes closing changes nothing
    EXPECT_EQ(doc->GetFocusState(), 0x1000000u);

    // Undo takes back the last edit; Clear empties the molecule into building, whose mode change ends the
    // earlier undo history as every mode change does, and is itself one step that Undo takes back.
    AddWater(doc->GetFocus());
    // The undo step records the molecule with one water; the second comes after it. Undo therefore
    // goes back to one atom, the first oxygen, because open valences are not counted.
    doc->GetFocus()->PushUndo();
    AddWater(doc->GetFocus(), 4);
    w_->UndoTriggered();
    EXPECT_EQ(doc->GetFocus()->NumberOfAtoms(), 1u);
    w_->ClearTriggered();
    EXPECT_TRUE(doc->GetFocus()->IsClear());
    EXPECT_EQ(doc->GetFocusState(), 0x2000000u);
    // One step must be there, and the Undo below must use it up: the water returns and nothing
    // older is left to undo.
    ASSERT_TRUE(doc->UndoAvailable());
    w_->UndoTriggered();
    EXPECT_EQ(doc->GetFocus()->NumberOfAtoms(), 1u);
    EXPECT_FALSE(doc->UndoAvailable());

    // Full Screen from a maximised window comes back to the normal state; the status bar toggles.
    w_->showMaximized();
    // Gives the window system time to apply the maximised state, which arrives asynchronously,
    // before full screen is asked for.
    QTest::qWait(50);
    w_->FullScreenTriggered();
    EXPECT_TRUE(w_->isFullScreen());
    w_->FullScreenTriggered();
    EXPECT_EQ(w_->windowState(), Qt::WindowNoState);
    // Remembered so that the toggle is tested from whichever state the bar starts in, and the
    // second toggle back to it.
    const bool shown = w_->statusBar()->isVisible();
    w_->StatusBarTriggered();
    EXPECT_EQ(w_->statusBar()->isVisible(), !shown);
    w_->StatusBarTriggered();
    EXPECT_EQ(w_->statusBar()->isVisible(), shown);
}

// The states of the action rows: "e"/"d" enabled, then "+" when checked, "h" for a hidden action (which the
// toolkit reports disabled). NewDoc leaves the document in the properties view, so "&Properties" is checked.
class MenuStates : public Commands {
protected:
    // Turns one action into a short code that can be compared in a table. The parts combine: a
    // checked action that cannot be used reads "d+", as Properties does for an empty molecule, and
    // a hidden one reads "dh".
    std::string State(const char* text, int which = 0) {
        QAction* a = A(text, which);
        std::string s = a->isEnabled() ? "e" : "d";
        if (a->isChecked()) s += "+";
        if (!a->isVisible()) s += "h";
        return s;
    }
    // Compares a list of texts with their codes. Failures are not fatal, so one run reports each
    // row that differs. It looks up the first action with a text, so "&Molecular Orbitals" here
    // means the display command and not the help page.
    void Expect(const std::vector<std::pair<const char*, const char*>>& rows, const char* where) {
        for (const auto& [text, want] : rows) EXPECT_EQ(State(text), want) << text << " " << where;
    }
};

TEST_F(MenuStates, NoDocument) {
    // Called directly, standing in for the events that would refresh the menus.
    w_->UpdateMenus();
    // Large is checked because the fixture stores size 3. Output is hidden because test mode is
    // off, and Preferences because Ctrl and Shift are not held.
    Expect({{"&New", "e"}, {"&Open...", "e"}, {"&Save", "d"}, {"Save &As...", "d"}, {"Save &Image As...", "d"},
            {"&Close", "d"}, {"&Print...", "d"}, {"&Undo", "d"}, {"Cente&r", "d"}, {"C&lear", "d"},
            {"Cu&t", "d"}, {"&Copy", "d"}, {"&Paste", "d"}, {"&Select All", "d"}, {"&Tube", "d"},
            {"Ball and Spo&ke", "d"}, {"Spa&ce Filling", "d"}, {"&Hide", "d"}, {"L&abels", "d"},
            {"&Ramachandran Plot", "d"}, {"&Configure...", "d"}, {"Add &Fragment", "d"}, {"&Delete", "d"},
            {"M&ake Bond", "d"}, {"&Break Bond", "d"}, {"&Minimize", "d"}, {"&Distance", "d"}, {"&Angle", "d"},
            {"D&ihedral", "d"}, {"&Properties", "d"}, {"&Output", "dh"}, {"&IR Spectra", "d"},
            {"&Heat of Formation", "d"}, {"&Large", "e+"}, {"&Small", "e"}, {"&Status Bar", "e+"},
            {"&Full Screen", "e"}, {"&Preferences...", "dh"}},
           "without a document");
    EXPECT_EQ(State("&Molecular Orbitals"), "d");
    // The context menu has its own refresh just before it opens, which sets Copy and Paste again.
    w_->PopupAboutToShow();
    Expect({{"&Copy", "d"}, {"&Paste", "d"}}, "context menu");
    EXPECT_EQ(w_->GetStatusBar()->StatusLabel()->text(), "");
    EXPECT_EQ(w_->GetStatusBar()->NameLabel()->text(), "");
    EXPECT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "");
    // The status-bar check follows the bar.
    w_->StatusBarTriggered();
    w_->UpdateMenus();
    EXPECT_EQ(State("&Status Bar"), "e");
}

// Closing the last document, by the Close command or a tab's close button, leaves no command or status text
// of the closed one behind.
TEST_F(MenuStates, ClosingTheLastDocumentLeavesNothingOfIt) {
    // Both ways of closing run in the same window, so the second round also shows that a new
    // document brings the commands and the symmetry text back after the first close.
    for (const char* how : {"Close command", "tab close button"}) {
        SCOPED_TRACE(how);
        CQuorDoc* doc = NewDoc();
        AddWater(doc->GetFocus());
        w_->UpdateMenus();
        // These two checks make sure there is something to lose; without them, the empty results
        // at the end would prove nothing.
        ASSERT_EQ(State("Add &Fragment"), "e");
        ASSERT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "C2v");
        doc->GetFocus()->ClearModified();
        if (std::string(how) == "Close command") w_->CloseTriggered();
        else ASSERT_TRUE(GetSession()->CloseFile(0));
        ASSERT_EQ(GetActiveDocument(), nullptr);
        // No UpdateMenus call stands between the close and this check, because the close itself
        // has to refresh the commands and the status bar.
        Expect({{"&Close", "d"}, {"&Save", "d"}, {"Add &Fragment", "d"}, {"&Delete", "d"}, {"&Minimize", "d"},
                {"&Properties", "d"}, {"&Distance", "d"}},
               how);
        EXPECT_EQ(w_->GetStatusBar()->NameLabel()->text(), "");
        EXPECT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "");
    }
}

TEST_F(MenuStates, ReadOnlyDocument) {
    CQuorDoc* doc = NewDoc();
    AddWater(doc->GetFocus());
    // With an undo step in store, the disabled Undo below can only come from the read-only flag,
    // and the same step lets Undo come back once the document is writable.
    doc->GetFocus()->PushUndo();
    doc->SetReadOnly(true);
    w_->UpdateMenus();
    // Editing, saving and undo are off, while looking and measuring stay available: Distance,
    // Properties, the model style and Configure remain enabled.
    Expect({{"&Save", "d"}, {"Save &As...", "d"}, {"&Close", "e"}, {"&Undo", "d"}, {"Cente&r", "d"}, {"C&lear", "d"},
            {"Cu&t", "d"}, {"&Copy", "d"}, {"Add &Fragment", "d"}, {"&Delete", "d"}, {"M&ake Bond", "d"},
            {"&Break Bond", "d"}, {"&Minimize", "d"}, {"&Distance", "e"}, {"&Properties", "e+"},
            {"Ball and Spo&ke", "e+"}, {"&Configure...", "e"}},
           "read-only");
    w_->PopupAboutToShow();
    // The full update has just disabled Copy, and opening the context menu enables it again. Both
    // work on the same action object, so its state depends on which refresh ran last.
    Expect({{"&Copy", "e"}, {"&Paste", "d"}}, "read-only context menu");
    doc->SetReadOnly(false);
    w_->UpdateMenus();
    Expect({{"&Undo", "e"}, {"Add &Fragment", "e"}, {"&Delete", "e"}}, "writable again");
    w_->PopupAboutToShow();
    Expect({{"&Copy", "e"}, {"&Paste", "d"}}, "writable context menu");
}

// The full update enables Clear by the molecule count, the Edit menu by emptiness.
TEST_F(MenuStates, WritableDocumentWithAnEmptyMolecule) {
    NewDoc();
    w_->UpdateMenus();
    // Properties reads "d+" because the document is still in that mode although an empty molecule
    // offers nothing to select. Clear is enabled here since the document has a molecule, even an
    // empty one.
    Expect({{"&Save", "e"}, {"Cente&r", "e"}, {"C&lear", "e"}, {"&Undo", "d"}, {"Add &Fragment", "e"},
            {"&Delete", "d"}, {"&Minimize", "d"}, {"&Distance", "d"}, {"&Properties", "d+"},
            {"&Molecular Orbitals", "d"}, {"&Ramachandran Plot", "d"}},
           "empty molecule");
    // Opening the Edit menu applies the stricter rule, so Clear changes from enabled to disabled
    // with no change to the document.
    w_->EditAboutToShow();
    EXPECT_EQ(State("C&lear"), "d");
}

// Exactly one of the eleven mode actions may be checked in each state, and the water molecule
// keeps all eleven enabled throughout.
TEST_F(MenuStates, EachModeChecksItsAction) {
    CQuorDoc* doc = NewDoc();
    AddWater(doc->GetFocus());
    struct Case {
        // The two halves of the focus state, in the order SetFocusState takes them: mode, then
        // display kind.
        uint32_t low, high;
        const char* checked;
    };
    // The last three cases share the view mode 0x1000000 and differ only in the high half: 0
    // checks Properties, 4 the orbitals and 8 the potential map. A check on the mode alone would
    // tick Properties for all three.
    const std::vector<Case> cases = {{0x2000000, 0, "Add &Fragment"}, {0x4000000, 0, "&Delete"},
                                     {0x8000000, 0, "M&ake Bond"},    {0x10000000, 0, "&Break Bond"},
                                     {64, 0, "&Minimize"},            {128, 0, "&Distance"},
                                     {256, 0, "&Angle"},              {512, 0, "D&ihedral"},
                                     {0x1000000, 0, "&Properties"},   {0x1000000, 4, "&Molecular Orbitals"},
                                     {0x1000000, 8, "&Electrostatic Potential Map"}};
    const std::vector<const char*> modal = {"Add &Fragment", "&Delete",  "M&ake Bond", "&Break Bond",
                                            "&Minimize",     "&Distance", "&Angle",     "D&ihedral",
                                            "&Properties",   "&Molecular Orbitals", "&Electrostatic Potential Map"};
    for (const Case& c : cases) {
        // Setting the state directly avoids the commands, which could start an analysis for the
        // orbitals or the potential map.
        doc->SetFocusState(c.low, c.high);
        w_->UpdateMenus();
        for (const char* text : modal) {
            const bool want = std::string(text) == c.checked;
            EXPECT_EQ(State(text), want ? "e+" : "e") << text << " in " << c.checked;
        }
        // Without a preview molecule the spectrum and heat of formation stay off.
        EXPECT_EQ(State("&IR Spectra"), "d");
        EXPECT_EQ(State("&Heat of Formation"), "d");
    }
}

TEST_F(MenuStates, HiddenModelDisablesMeasuringAndRamachandranNeedsNoModelBehaviour) {
    CQuorDoc* doc = NewDoc();
    AddWater(doc->GetFocus());
    // Triggered as a user would do it, with no UpdateMenus afterwards: the command itself has to
    // refresh the measuring actions and the checks.
    A("&Hide")->trigger();
    Expect({{"&Hide", "e+"}, {"&Tube", "e"}, {"&Distance", "d"}, {"&Angle", "d"}, {"D&ihedral", "d"}}, "hidden");
    A("L&abels")->trigger();
    EXPECT_EQ(State("L&abels"), "e+");
    A("Spa&ce Filling")->trigger();
    // Choosing a visible style unchecks Hide through the exclusive group and makes measuring
    // possible again.
    Expect({{"Spa&ce Filling", "e+"}, {"&Hide", "e"}, {"&Distance", "e"}}, "space filling");
    doc->GetFocus()->SetModelBehavior(false);
    // The flag was changed on the molecule behind the window's back, so here the menus need an
    // explicit update.
    w_->UpdateMenus();
    Expect({{"&Ramachandran Plot", "e"}, {"Add &Fragment", "d"}, {"&Properties", "d+"}}, "no model behaviour");
}

TEST_F(MenuStates, TestModeShowsOutputAndOptionsShowPreferencesOnlyWithCtrlAndShift) {
    NewDoc();
    w_->UpdateMenus();
    EXPECT_EQ(State("&Output"), "dh");  // a hidden action reads as disabled
    miscPrefs.TestMode = 1;
    // The preference changed without the window being told; opening the Display menu is what picks
    // it up and reveals Output.
    w_->DisplayAboutToShow();
    EXPECT_EQ(State("&Output"), "e");
    struct Case {
        Qt::KeyboardModifiers held;
        bool shown;
    };
    // Both keys are needed, and an additional one does no harm: either key alone keeps Preferences
    // hidden, while Ctrl, Shift and Alt together show it.
    for (const Case& c : std::vector<Case>{{Qt::NoModifier, false},
                                           {Qt::ControlModifier, false},
                                           {Qt::ShiftModifier, false},
                                           {Qt::ControlModifier | Qt::ShiftModifier, true},
                                           {Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, true}}) {
        // Replaces the modifiers pinned before, so that no earlier case carries over.
        HoldKeyboardModifiers(true, c.held);
        w_->OptionsAboutToShow();
        EXPECT_EQ(A("&Preferences...")->isVisible(), c.shown) << c.held;
    }
    EXPECT_FALSE(A("&Colors")->isChecked());
}

// Adds a loaded name database to the window fixture, so that the status bar can turn structures
// into names.
class StatusName : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        // The database must still be loaded after Shutdown, which the assertion below checks.
        // Unload in TearDown is what empties it again; the database is global, so it would
        // otherwise stay filled for later tests.
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
    }
    void TearDown() override {
        nameDatabase.Unload();
        Commands::TearDown();
    }
    // Reads the label as it stands. UpdateMenus fills it, so a test calls that after changing a
    // molecule and before asking for the name.
    QString Name() { return w_->GetStatusBar()->NameLabel()->text(); }
};

TEST_F(StatusName, FragmentsNamedOnceWithCountsAndAMarkerForUnknownOnes) {
    CQuorDoc* doc = NewDoc();
    CMolecule* m = doc->GetFocus();
    AddWater(m);
    AddWater(m, 5);
    m->AddAtom(54, {10, 0, 0});  // a lone xenon atom: in no database
    w_->UpdateMenus();
    // Equal fragments merge into one name with a count in brackets, and the xenon atom, which has
    // no name, becomes the "..." marker. With test mode on, the SMILES text is added in quotes,
    // one part per fragment.
    EXPECT_EQ(Name(), "water[2] | ...");
    miscPrefs.TestMode = 1;
    w_->UpdateMenus();
    EXPECT_EQ(Name(), "water[2] | ... 'O.O.[Xe]'");
    miscPrefs.TestMode = 0;

    // Known fragments only, each with its own name and in the order of the SMILES text.
    CMolecule* n = doc->GetMolecule(0);
    n->Clear();
    CCenter* c = n->AddAtom(6, {0, 0, 0});
    // The four ends lie in a row, nothing like a real methane. The name still comes out right
    // because it depends on what is bonded to what, not on the geometry.
    for (int i = 0; i < 4; ++i) n->AddOpenValence(c, {1.0 * i, 1, 0});
    AddWater(n, 5);
    w_->UpdateMenus();
    EXPECT_EQ(Name(), "methane | water");

    n->Clear();
    n->AddAtom(54, {0, 0, 0});
    w_->UpdateMenus();
    // With no known fragment at all the field stays empty; the marker appears only beside a real
    // name.
    EXPECT_EQ(Name(), "");
}

TEST_F(StatusName, TwoHundredAtomsGiveNoName) {
    CQuorDoc* doc = NewDoc();
    CMolecule* m = doc->GetFocus();
    // Each water adds one counted atom, its oxygen, so 199 waters make 199 atoms, just under the
    // limit. The next one brings the count to 200 and the name disappears.
    for (int i = 0; i < 199; ++i) AddWater(m, 3.0 * i);
    w_->UpdateMenus();
    EXPECT_EQ(Name(), "water[199]");
    AddWater(m, 3.0 * 199);
    w_->UpdateMenus();
    EXPECT_EQ(Name(), "");
}

// Needs true geometry, unlike the naming tests: each molecule is built with coordinates exact
// enough for its point group to be found, and its name is checked along the way.
TEST_F(StatusName, SymmetryFieldReadsThePointGroup) {
    CQuorDoc* doc = NewDoc();
    CMolecule* m = doc->GetFocus();
    AddWater(m);
    w_->UpdateMenus();
    EXPECT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "C2v");
    EXPECT_EQ(Name(), "water");

    m->Clear();
    CCenter* ring[6];
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        // In a regular hexagon the side equals the radius, so neighbouring carbons are 1.39 apart.
        // The open valences lie on the same rays at 2.47, which is 1.08 further out.
        ring[i] = m->AddAtom(6, {1.39 * std::cos(a), 1.39 * std::sin(a), 0});
        m->AddOpenValence(ring[i], {2.47 * std::cos(a), 2.47 * std::sin(a), 0});
    }
    // Even steps are double bonds, odd ones single, and the modulo closes the ring from atom 5
    // back to atom 0. The result is still D6h, not the lower symmetry of alternating bonds, so the
    // point group follows the positions.
    for (int i = 0; i < 6; ++i) m->AddBond(ring[i], ring[(i + 1) % 6], i % 2 ? kBondSingle : kBondDouble);
    w_->UpdateMenus();
    EXPECT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "D6h");
    EXPECT_EQ(Name(), "benzene");

    m->Clear();
    // Half the tetrahedral angle of about 109.47 degrees is t, about 54.74. With the bond length
    // 1.09 this gives s of about 0.890 and z of about 0.629. Two ends point up in the xz plane and
    // two down in the yz plane, which puts all four at equal angles.
    const double t = std::acos(-1.0 / 3.0) / 2, s = 1.09 * std::sin(t), z = 1.09 * std::cos(t);
    CCenter* c = m->AddAtom(6, {0, 0, 0});
    for (const Vec3& end : {Vec3{s, 0, z}, Vec3{-s, 0, z}, Vec3{0, s, -z}, Vec3{0, -s, -z}}) m->AddOpenValence(c, end);
    w_->UpdateMenus();
    EXPECT_EQ(w_->GetStatusBar()->SymmetryLabel()->text(), "Td");
    EXPECT_EQ(Name(), "methane");
    // The document's own lookup must agree with the name shown in the status bar.
    EXPECT_EQ(doc->LookupMoleculeName(), "methane");
}

}  // namespace
}  // namespace zq::guitest
