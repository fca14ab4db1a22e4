// What a chemist sees of an analysed molecule, driven by toolbar clicks, keys and clicks at pixels found on the
// grabbed frame: the potential map and the orbital each in its own view and put away again (the atoms picked
// and built on again, the views kept through a save), the map's colour scale, the orbital named with its energy
// and stepped to the next one (computed, or refused with the one before kept), the dipole arrow following its
// check box, and charge labels that read as the property panel. On our analysis of acetic acid
// (tests/data/panel/acetic acid/); the surfaces come from the build's ZQGraf through psi4.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/property_panel.h"
#include "model/document/quor_doc.h"
#include "model/shell/configure_dialog.h"
#include "model/shell/tests/analysed_molecules.h"
#include "model/shell/tests/frame_parts.h"
#include "model/shell/tests/real_engines.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

const std::string kData = ZQ_SHELL_TEST_DATA;
const char* const kAceticAcid = "acetic acid";

// Acetic acid as the builder makes it, heavy atoms and open valences in the order our analysis archived them
// (tools/make_panel_fixtures.py: RDKit's atom order of CC(=O)O, hydrogens as open valences); the analysis's
// geometry replaces these coordinates.
CMolecule* AddAceticAcid(CMolecule* m) {
    CCenter* methyl = m->AddAtom(6, {-1.5, 0, 0}, "C1");
    CCenter* carbon = m->AddAtom(6, {0, 0, 0}, "C2");
    CCenter* oxo = m->AddAtom(8, {0.6, 1.05, 0}, "O3");
    CCenter* hydroxyl = m->AddAtom(8, {0.7, -1.15, 0}, "O4");
    m->AddBond(methyl, carbon);
    m->AddBond(carbon, oxo, kBondDouble);
    m->AddBond(carbon, hydroxyl);
    for (const Vec3& h : {Vec3{-1.9, 1.0, 0}, Vec3{-1.9, -0.5, 0.9}, Vec3{-1.9, -0.5, -0.9}}) m->AddOpenValence(methyl, h);
    m->AddOpenValence(hydroxyl, {1.65, -1.0, 0});
    return m;
}

// psi4's HF/3-21G HOMO and LUMO energies (eV) at the archive's geometry (tools/make_orbital_peers.py).
void ReadOrbitalPeers(double& homo, double& lumo) {
    std::ifstream in(kData + "/panel/orbital_peers.tsv");
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        std::string name;
        if (line.empty() || line[0] == '#' || !std::getline(row, name, '\t') || name != kAceticAcid) continue;
        row >> homo >> lumo;
        return;
    }
    ADD_FAILURE() << "no orbital peers of " << kAceticAcid;
}

// Colours on the frame. The potential map's middle values are green, which no atom of acetic acid has; the
// orbital's positive phase is blue; the dipole arrow is magenta; oxygen's balls are red.
bool mapGreen(QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 30; }
bool phaseBlue(QRgb p) { return qBlue(p) > qRed(p) + 80 && qBlue(p) > qGreen(p) + 40; }
bool arrowMagenta(QRgb p) { return qRed(p) > 120 && qBlue(p) > 120 && qGreen(p) + 60 < std::min(qRed(p), qBlue(p)); }
bool oxygenRed(QRgb p) { return qRed(p) > 120 && qGreen(p) < 70 && qBlue(p) < 70; }

int countPixels(const QImage& frame, bool (*is)(QRgb)) {
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) n += is(frame.pixel(x, y));
    return n;
}
constexpr int kSurfacePixels = 10000;  // the map around acetic acid in the 800 x 600 window covers more
constexpr int kOrbitalPixels = 1500;   // an orbital's positive lobes there, about twice as many
constexpr int kArrowPixels = 150;     // the 1.8 Å arrow's shaft and head

class ResultViews : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseRealEngines());
        // The job folders in a temporary folder of the test's own.
        tmp_ = TestHome().toStdString() + "/views_tmp";
        std::filesystem::create_directories(tmp_);
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_));
    }
    void TearDown() override {
        qunsetenv("TMPDIR");
        ShellTest::TearDown();
    }
    // The analysed acetic acid in a new document of the shown window, in the properties view.
    CMolecule* OpenAnalysedAceticAcid() {
        CMainWindow* w = MakeWindow();
        if (!ShowWindow()) return nullptr;
        w->NewTriggered();
        auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
        CMolecule* m = AddAceticAcid(doc->GetFocus());
        RetrieveAnalysis(m, kAceticAcid);
        if (::testing::Test::HasFatalFailure()) return nullptr;
        doc->Center();
        doc->UpdateAllViews(true);
        ClickToolbarButton(w, "&Properties");
        return m;
    }
    QImage frame() {
        CGLWorkspace* ws = window_->GetWorkspace();
        ws->update();
        QApplication::processEvents();
        return ws->grabFramebuffer();
    }
    // Kept with ZQ_SHOT_DIR set (tests/data/screenshots).
    void shot(const QImage& image, const char* name) {
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) image.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name);
    }
    // The centres (widget pixels) of the oxygens' balls on the frame: red parts worn until the bonds' red
    // halves are gone.
    std::vector<QPoint> oxygenBalls(const QImage& f) {
        const int w = f.width(), h = f.height();
        std::vector<char> red(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) red[size_t(y) * w + x] = oxygenRed(f.pixel(x, y));
        FrameErode(red, w, h, 3);
        std::vector<QPoint> balls;
        const double dpr = window_->GetWorkspace()->devicePixelRatioF();
        for (const FramePart& p : FrameParts(red, w, h))
            if (p.pixels > 20) balls.push_back((p.centre / dpr).toPoint());
        return balls;
    }
    CQuorDoc* doc() const { return static_cast<CQuorDoc*>(GetActiveDocument()); }
    std::string tmp_;
};

// The map is drawn in its own view with its colour scale; pressed again it goes, and the atoms under it are
// picked and built on. Saved in its view it opens with the map; put away and saved, it opens without.
TEST_F(ResultViews, PotentialMapInItsViewPutAwayAndKeptThroughASave) {
    CMolecule* m = OpenAnalysedAceticAcid();
    ASSERT_NE(m, nullptr);
    CMainWindow* w = window_.get();
    AnalysisDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    EXPECT_EQ(dialogs.count, 1);  // the map's graphics step alone
    ASSERT_FALSE(CAnalysisThread::NeedsElpotMapAnalysis(m));
    const QImage map = frame();
    shot(map, "views_potential_map.png");
    EXPECT_GT(countPixels(map, mapGreen), kSurfacePixels);
    // The legend: its bar's ends red (negative) and blue (positive), on the right of the view.
    const CSurface* surface = m->GetGraphics()->GetSurfaceByText("Potential Map");
    ASSERT_NE(surface, nullptr);
    const double bx = (surface->legendPosition[0] + 0.015) * map.width();
    const QRgb low = map.pixel(int(bx), int((1 - surface->legendPosition[1] - 0.01) * map.height()));
    const QRgb high = map.pixel(int(bx), int((1 - surface->legendPosition[1] - 0.29) * map.height()));
    EXPECT_TRUE(qRed(low) > 200 && qBlue(low) < 60) << std::hex << low;
    EXPECT_TRUE(qBlue(high) > 200 && qRed(high) < 60) << std::hex << high;

    // Pressed again: the map is put away, the properties view shows the atoms, a click picks an oxygen.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    w->UpdateMenus();
    EXPECT_FALSE(w->FindAction("&Electrostatic Potential Map")->isChecked());
    EXPECT_TRUE(w->FindAction("&Properties")->isChecked());
    const QImage away = frame();
    shot(away, "views_map_put_away.png");
    EXPECT_EQ(countPixels(away, mapGreen), 0);
    const std::vector<QPoint> oxygens = oxygenBalls(away);
    ASSERT_EQ(oxygens.size(), 2u);
    QTest::mouseClick(w->GetWorkspace(), Qt::LeftButton, Qt::NoModifier, oxygens[0]);
    const auto* picked = dynamic_cast<const CCenter*>(m->GetTop());
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->GetNumber(), 8);
    EXPECT_EQ(w->GetPropertyPanel()->Form().m_pAtomName->text(), "O, Oxygen");

    // Shown again (computed: no job), then building: the map belongs to its view only.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    EXPECT_EQ(dialogs.count, 1);
    EXPECT_GT(countPixels(frame(), mapGreen), kSurfacePixels);
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "Add &Fragment"));
    const QImage building = frame();
    shot(building, "views_building_after_map.png");
    EXPECT_EQ(countPixels(building, mapGreen), 0);

    // Saved in the map's view, it opens there with its map; put away and saved, it opens without.
    const std::string path = TestHome().toStdString() + "/views/acetic_acid.quormol";
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    ASSERT_EQ(doc()->Save(QString::fromStdString(path)), CQuorDoc::kSaved);
    for (bool mapShown : {true, false}) {
        SCOPED_TRACE(mapShown ? "saved with the map" : "saved with the map put away");
        w->FindAction("&Close")->trigger();
        ASSERT_EQ(GetSession()->size(), 0);
        w->OpenPath(QString::fromStdString(path), false);
        ASSERT_NE(doc(), nullptr);
        m = doc()->GetFocus();
        const QImage reopened = frame();
        shot(reopened, mapShown ? "views_reopened_with_map.png" : "views_reopened_without_map.png");
        EXPECT_EQ(countPixels(reopened, mapGreen) > kSurfacePixels, mapShown);
        w->UpdateMenus();
        EXPECT_EQ(w->FindAction("&Electrostatic Potential Map")->isChecked(), mapShown);
        if (!mapShown) break;
        ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
        w->FindAction("&Save")->trigger();
    }
    EXPECT_EQ(dialogs.count, 1);  // nothing was computed again
}

// The orbital view draws the orbital, not the map computed before, and names it with its energy. Up steps to
// the LUMO, computed as the HOMO was; a step whose job is cancelled is refused and the LUMO stays.
TEST_F(ResultViews, OrbitalInItsViewNamedAndStepped) {
    double homo = 0, lumo = 0;
    ASSERT_NO_FATAL_FAILURE(ReadOrbitalPeers(homo, lumo));
    CMolecule* m = OpenAnalysedAceticAcid();
    ASSERT_NE(m, nullptr);
    CMainWindow* w = window_.get();
    CAnimateBar* bar = w->GetAnimateBar();
    // The label's energy: the name, ": ", the energy with two decimals and " eV".
    const auto named = [&](const char* orbital, double peer) {
        const std::string text = bar->m_pMOPlotLabel->text().toStdString(), head = std::string(orbital) + ": ";
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->m_pPageStack->currentWidget(), bar->m_pMOPlotPage);
        ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
        ASSERT_EQ(text.substr(text.size() - 3), " eV") << text;
        EXPECT_NEAR(std::stod(text.substr(head.size())), peer, 0.006) << text;
    };
    AnalysisDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Molecular Orbitals"));
    EXPECT_EQ(dialogs.count, 2);
    ASSERT_FALSE(CAnalysisThread::NeedsMOsAnalysis(m));
    const QImage homoFrame = frame();
    shot(homoFrame, "views_homo.png");
    EXPECT_EQ(countPixels(homoFrame, mapGreen), 0);
    EXPECT_GT(countPixels(homoFrame, phaseBlue), kOrbitalPixels);
    ASSERT_NO_FATAL_FAILURE(named("HOMO", homo));

    // Up: the LUMO's graphics job runs, and the LUMO is drawn and named.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Up);
    EXPECT_EQ(dialogs.count, 3);
    EXPECT_FALSE(m->GetGraphics()->IsMOsPending());
    const QImage lumoFrame = frame();
    shot(lumoFrame, "views_lumo.png");
    EXPECT_GT(countPixels(lumoFrame, phaseBlue), kOrbitalPixels);
    EXPECT_NE(lumoFrame, homoFrame);
    ASSERT_NO_FATAL_FAILURE(named("LUMO", lumo));

    // Up again, its job cancelled: the step is refused, the LUMO drawn and named as before.
    dialogs.cancel = true;
    QTest::keyClick(w, Qt::Key_Up);
    dialogs.cancel = false;
    EXPECT_EQ(dialogs.count, 4);
    EXPECT_FALSE(m->GetGraphics()->IsMOsPending());
    EXPECT_EQ(frame(), lumoFrame);
    ASSERT_NO_FATAL_FAILURE(named("LUMO", lumo));
    // Down: the HOMO, read before, with no job.
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_EQ(dialogs.count, 4);
    EXPECT_EQ(frame(), homoFrame);
    ASSERT_NO_FATAL_FAILURE(named("HOMO", homo));
}

// The dipole box draws an arrow of the molecule's dipole, turned with the molecule, and takes it away again.
TEST_F(ResultViews, DipoleArrowFollowsItsCheckBox) {
    CMolecule* m = OpenAnalysedAceticAcid();
    ASSERT_NE(m, nullptr);
    CMainWindow* w = window_.get();
    QCheckBox* box = w->GetPropertyPanel()->Form().m_pDipoleCheck;
    ASSERT_TRUE(box->isVisible() && box->isEnabled());
    EXPECT_EQ(countPixels(frame(), arrowMagenta), 0);
    // The box's indicator sits at its left end.
    const QPoint indicator(6, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator);
    ASSERT_TRUE(box->isChecked());
    EXPECT_NE(m->GetShow(kShowDipole), 0u);
    const QImage shown = frame();
    shot(shown, "views_dipole_arrow.png");
    EXPECT_GT(countPixels(shown, arrowMagenta), kArrowPixels);
    EXPECT_TRUE(matchesReferenceImage(shown, kData + "/images/dipole_acetic_acid.png", ImageTolerance{2, 0.002}));

    // Turned by a drag, the arrow turns with the molecule.
    CGLWorkspace* ws = w->GetWorkspace();
    const QPoint from = ws->rect().center();
    QTest::mousePress(ws, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + QPoint(15 * step, 8 * step), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(ws, &move);
    }
    QTest::mouseRelease(ws, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 32));
    const QImage turned = frame();
    shot(turned, "views_dipole_arrow_turned.png");
    EXPECT_NE(turned, shown);
    EXPECT_GT(countPixels(turned, arrowMagenta), kArrowPixels);

    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(countPixels(frame(), arrowMagenta), 0);
}

// Model > Configure's "Charge (electrons x 100)" labels each atom with the charge the property panel gives it.
TEST_F(ResultViews, ChargeLabelsReadAsThePanel) {
    CMolecule* m = OpenAnalysedAceticAcid();
    ASSERT_NE(m, nullptr);
    CMainWindow* w = window_.get();
    const std::vector<QPoint> oxygens = oxygenBalls(frame());
    ASSERT_EQ(oxygens.size(), 2u);
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CConfigureDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        QTest::mouseClick(d->m_pAtomChargeRadio, Qt::LeftButton, Qt::NoModifier, QPoint(6, d->m_pAtomChargeRadio->height() / 2));
        QTest::mouseClick(d->m_pButtonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ASSERT_TRUE(ChooseInMenuBar("&Model", "&Configure..."));
    ASSERT_NE(m->GetShow(kShowLabels), 0u);
    const QImage labelled = frame();
    shot(labelled, "views_charge_labels.png");
    EXPECT_TRUE(matchesReferenceImage(labelled, kData + "/images/charge_labels_acetic_acid.png", ImageTolerance{2, 0.002}));
    // Each oxygen clicked: its label is the panel's charge in electrons x 100.
    for (const QPoint& at : oxygens) {
        QTest::mouseClick(w->GetWorkspace(), Qt::LeftButton, Qt::NoModifier, at);
        const auto* o = dynamic_cast<const CCenter*>(m->GetTop());
        ASSERT_NE(o, nullptr);
        const QString charge = w->GetPropertyPanel()->Form().m_pAtomCharge->text();
        bool number = false;
        const double q = charge.toDouble(&number);
        ASSERT_TRUE(number) << charge.toStdString();
        EXPECT_LT(q, -0.3);  // an oxygen's Mulliken charge
        EXPECT_EQ(m->AtomLabel(static_cast<size_t>(m->IndexOf(o))), std::to_string(std::lround(q * 100)));
    }
}

}  // namespace
}  // namespace zq::guitest
