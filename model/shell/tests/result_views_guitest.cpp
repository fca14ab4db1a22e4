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

#include "core/molecule/builder.h"
#include "core/molecule/molecule.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/property_panel.h"
#include "model/document/quor_doc.h"
#include "model/shell/configure_dialog.h"
#include "model/shell/tests/analysed_molecules.h"
#include "model/shell/tests/build_clicks.h"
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
    // A click on what the frame draws at a model point of m, nearest to where the point projects; false when
    // nothing is drawn there.
    bool clickDrawn(const CMolecule& m, const Vec3& p) {
        CGLWorkspace* ws = window_->GetWorkspace();
        const QImage f = frame();
        const double dpr = ws->devicePixelRatioF();
        const QPoint at = ProjectInWorkspace(ws, m, p) * dpr;
        const QRgb background = f.pixel(2, 2);
        QPoint best(-1, -1);
        double nearest = 5;
        for (int y = at.y() - 4; y <= at.y() + 4; ++y)
            for (int x = at.x() - 4; x <= at.x() + 4; ++x)
                if (f.valid(x, y) && f.pixel(x, y) != background && std::hypot(x - at.x(), y - at.y()) < nearest)
                    nearest = std::hypot(x - at.x(), y - at.y()), best = QPoint(x, y);
        if (best.x() < 0) return false;
        QTest::mouseClick(ws, Qt::LeftButton, Qt::NoModifier, (QPointF(best) / dpr).toPoint());
        QApplication::processEvents();
        return true;
    }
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

// The atoms a saved grid was computed for: the count its cube's third line gives (negative for orbitals).
int cubeAtoms(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line);) ++i;
    int atoms = 0;
    std::istringstream(line) >> atoms;
    return in ? std::abs(atoms) : -1;
}

// What an edit does to the results, with real clicks: acetic acid's orbital, map and charge labels; an sp3
// carbon built on the acid hydrogen's valence (methyl acetate) leaves them pending (no old surface, energy or
// charge shown); saved so and pressed again, the map runs the analysis and its job for methyl acetate (the
// document changed, the grids of its 11 atoms); Undo of a further carbon gives methyl acetate's kept results
// back; saved after that carbon, the folder keeps no grid and opens pending, named once, and Properties runs
// the analysis.
TEST_F(ResultViews, AnEditLeavesNoResultOfTheMoleculeThatWas) {
    double homo = 0, lumo = 0;
    ASSERT_NO_FATAL_FAILURE(ReadOrbitalPeers(homo, lumo));
    builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0, builder.m_nMode = 1;  // Csp3
    CMolecule* m = OpenAnalysedAceticAcid();
    ASSERT_NE(m, nullptr);
    CMainWindow* w = window_.get();
    CAnimateBar* bar = w->GetAnimateBar();
    AnalysisDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Molecular Orbitals"));
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    ASSERT_EQ(dialogs.count, 2);
    const QImage aceticMap = frame();
    ASSERT_GT(countPixels(aceticMap, mapGreen), kSurfacePixels);
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CConfigureDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        const QPoint indicator(6, d->m_pAtomChargeRadio->height() / 2);
        QTest::mouseClick(d->m_pAtomChargeRadio, Qt::LeftButton, Qt::NoModifier, indicator);
        QTest::mouseClick(d->m_pButtonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ASSERT_TRUE(ChooseInMenuBar("&Model", "&Configure..."));
    ASSERT_EQ(m->AtomLabel(3), "-72");  // the hydroxyl oxygen's Mulliken charge

    // An sp3 carbon on the first open valence of atom `atom` (the valence's stub, most of the way out).
    const auto carbonOn = [&](size_t atom) {
        const size_t before = m->NumberOfAtoms();
        ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "Add &Fragment"));
        const CCenter* a = m->GetAtom(atom);
        ASSERT_GT(a->GetOpenValence(), 0);
        const Vec3 from = a->GetPosition(), e = a->GetOpenValenceLink(0)->GetEnd();
        ASSERT_TRUE(clickDrawn(*m, {from[0] + 0.8 * (e[0] - from[0]), from[1] + 0.8 * (e[1] - from[1]),
                                from[2] + 0.8 * (e[2] - from[2])}));
        ASSERT_EQ(m->NumberOfAtoms(), before + 1);
        ASSERT_EQ(m->GetAtom(before)->GetNumber(), 6);
    };
    // Pending: no charge, energy, orbital lobe or map of the molecule that was, and an analysis needed.
    const auto pending = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(m->ResultsCurrent());
        EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(m));
        for (size_t i = 0; i < m->NumberOfAtoms(); ++i) EXPECT_EQ(m->AtomLabel(i), "?") << i;
        for (size_t i = 0; i < m->GetGraphics()->NumberOfSurfaces(); ++i)
            EXPECT_FALSE(m->GetGraphics()->GetSurface(i)->HasData()) << m->GetGraphics()->GetSurface(i)->GetText();
    };
    // The map and the HOMO computed for the molecule as drawn: a grid of its atoms each, drawn in its view.
    const auto gridsOf = [&](size_t atoms) {
        const CGraphics& g = *m->GetGraphics();
        for (const char* text : {"Potential Map", "HOMO"}) {
            const CSurface* s = g.GetSurfaceByText(text);
            ASSERT_NE(s, nullptr) << text;
            ASSERT_TRUE(s->HasData()) << text;
            EXPECT_EQ(s->GetField()->atomNumbers.size(), atoms) << text;
        }
    };

    // Methyl acetate by a click: acetic acid's results are pending, and the document says so.
    ASSERT_NO_FATAL_FAILURE(carbonOn(3));
    pending("methyl acetate built");
    EXPECT_EQ(countPixels(frame(), mapGreen), 0);
    const std::string folder = TestHome().toStdString() + "/edits";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/ester.quormol";
    ASSERT_EQ(doc()->Save(QString::fromStdString(path)), CQuorDoc::kSaved);
    EXPECT_EQ(doc()->GetModified(), 0u);
    for (const char* grid : {"potential.cube", "density.cube", "mo_homo.cube"})
        EXPECT_FALSE(std::filesystem::exists(path + "/Graphics/" + grid)) << grid;

    // The map pressed: the analysis of methyl acetate and its map, which the document now holds.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    EXPECT_EQ(dialogs.count, 3);
    ASSERT_TRUE(m->ResultsCurrent());
    EXPECT_NE(doc()->GetModified(), 0u);  // quitting asks to save it
    const QImage esterMap = frame();
    shot(esterMap, "edits_methyl_acetate_map.png");
    EXPECT_GT(countPixels(esterMap, mapGreen), kSurfacePixels);
    EXPECT_NE(esterMap, aceticMap);
    EXPECT_NE(m->AtomLabel(4), "?");  // the new carbon's own charge
    // The orbital pressed: methyl acetate's HOMO, computed by its job and named with its energy.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Molecular Orbitals"));
    EXPECT_EQ(dialogs.count, 4);
    ASSERT_NO_FATAL_FAILURE(gridsOf(11));
    const std::string named = bar->m_pMOPlotLabel->text().toStdString();
    ASSERT_EQ(named.rfind("HOMO: ", 0), 0u) << named;
    EXPECT_GT(std::fabs(std::stod(named.substr(6)) - homo), 0.05) << named;  // not acetic acid's
    EXPECT_GT(countPixels(frame(), phaseBlue), kOrbitalPixels);
    ASSERT_EQ(doc()->Save(QString()), CQuorDoc::kSaved);
    for (const char* grid : {"potential.cube", "density.cube", "mo_homo.cube"})
        EXPECT_EQ(cubeAtoms(path + "/Graphics/" + grid), 11) << grid;

    // Another carbon (ethyl acetate), then Undo: methyl acetate's kept results hold again; its surfaces are
    // computed again by their jobs, not by an analysis.
    const std::string esterCharge = m->AtomLabel(4);
    ASSERT_NO_FATAL_FAILURE(carbonOn(4));
    pending("ethyl acetate built");
    ASSERT_TRUE(ChooseInMenuBar("&Edit", "&Undo"));
    ASSERT_EQ(m->NumberOfAtoms(), 5u);
    EXPECT_TRUE(m->ResultsCurrent());
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    EXPECT_EQ(m->AtomLabel(4), esterCharge);
    EXPECT_TRUE(CAnalysisThread::NeedsElpotMapAnalysis(m));
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    EXPECT_EQ(dialogs.count, 5);
    EXPECT_GT(countPixels(frame(), mapGreen), kSurfacePixels);

    // Ethyl acetate again, saved before an analysis: the folder holds no grid and opens pending.
    ASSERT_NO_FATAL_FAILURE(carbonOn(4));
    pending("ethyl acetate built again");
    ASSERT_EQ(doc()->Save(QString()), CQuorDoc::kSaved);
    for (const char* grid : {"potential.cube", "density.cube", "mo_homo.cube"})
        EXPECT_FALSE(std::filesystem::exists(path + "/Graphics/" + grid)) << grid;
    w->FindAction("&Close")->trigger();
    ASSERT_EQ(GetSession()->size(), 0);
    w->OpenPath(QString::fromStdString(path), false);
    ASSERT_NE(doc(), nullptr);
    m = doc()->GetFocus();
    const QImage reopened = frame();
    shot(reopened, "edits_reopened_pending.png");
    EXPECT_EQ(countPixels(reopened, mapGreen), 0);
    EXPECT_EQ(countPixels(reopened, phaseBlue), 0);
    pending("reopened");
    EXPECT_EQ(w->windowTitle().toStdString(), miscPrefs.GetProductName() + " - ester");
    EXPECT_EQ(doc()->GetModified(), 0u);
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Properties"));
    EXPECT_EQ(dialogs.count, 6);
    EXPECT_TRUE(m->ResultsCurrent());
    EXPECT_NE(m->AtomLabel(5), "?");
}

// Anti 1,2-dichloroethane analysed (no dipole), its Cl-C-C-Cl dihedral typed to 60 (gauche) with clicks on
// its atoms, saved, closed and opened: the results are pending, and Properties runs the analysis, which gives
// gauche's dipole. Before, the reopened document kept anti's 0.0 D beside the gauche geometry.
TEST_F(ResultViews, ADihedralTypedAndSavedIsAnalysedWhenOpened) {
    CMainWindow* w = MakeWindow();
    ASSERT_TRUE(ShowWindow());
    w->NewTriggered();
    CMolecule* m = doc()->GetFocus();
    // Staggered, the chlorines anti in the screen's plane, hydrogens as open valences.
    const double tetra = 109.47 * M_PI / 180;
    CCenter* c[2] = {m->AddAtom(6, {0, 0, 0}, "C1"), m->AddAtom(6, {1.53, 0, 0}, "C2")};
    m->AddBond(c[0], c[1]);
    CCenter* cl[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        const double u = k == 0 ? 1 : -1;  // towards the other carbon
        for (int j = 0; j < 3; ++j) {
            const double phi = (k == 0 ? 0 : M_PI) + 2 * M_PI * j / 3;
            const Vec3 d{u * std::cos(tetra), std::sin(tetra) * std::cos(phi), std::sin(tetra) * std::sin(phi)};
            const Vec3& p = c[k]->GetPosition();
            const double len = j == 0 ? 1.78 : 1.09;
            const Vec3 at{p[0] + len * d[0], p[1] + len * d[1], p[2] + len * d[2]};
            if (j == 0) m->AddBond(c[k], cl[k] = m->AddAtom(17, at, k == 0 ? "Cl3" : "Cl4"));
            else m->AddOpenValence(c[k], at);
        }
    }
    m->SetObsolete();
    doc()->Center();
    doc()->UpdateAllViews(true);
    const auto dipole = [&] {
        const CProperty* d = m->FindDipole();
        if (!d || d->GetValues().size() != 3) return -1.0;
        const auto& v = d->GetValues();
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    AnalysisDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Properties"));
    ASSERT_EQ(dialogs.count, 1);
    ASSERT_TRUE(m->ResultsCurrent());
    EXPECT_LT(dipole(), 0.05);  // C2h

    // The dihedral typed: Cl3, C1, C2, Cl4 clicked where they are drawn, then 60 in the context bar.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "D&ihedral"));
    for (size_t atom : {2, 0, 1, 3}) ASSERT_TRUE(clickDrawn(*m, m->GetAtom(atom)->GetPosition())) << atom;
    ASSERT_EQ(m->GetStackSize(), 4u);
    CAnimateBar* bar = w->GetAnimateBar();
    bar->m_pPostEdit->selectAll();
    QTest::keyClicks(bar->m_pPostEdit, "60");
    QTest::keyClick(bar->m_pPostEdit, Qt::Key_Return);
    const auto at = [&](size_t i) { return m->GetAtom(i)->GetPosition(); };
    ASSERT_NEAR(std::fabs(CMolecule::Dihedral(at(2), at(0), at(1), at(3))), 60.0, 0.05);
    EXPECT_FALSE(m->ResultsCurrent());
    w->UpdatePropertyPanel(true);  // as it reads when shown again
    EXPECT_EQ(w->GetPropertyPanel()->Form().m_pDipole->text(), "Pending");
    EXPECT_EQ(w->GetPropertyPanel()->Form().m_pEnergy->text(), "Pending");

    const std::string folder = TestHome().toStdString() + "/gauche";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/dichloroethane.quormol";
    ASSERT_EQ(doc()->Save(QString::fromStdString(path)), CQuorDoc::kSaved);
    w->FindAction("&Close")->trigger();
    ASSERT_EQ(GetSession()->size(), 0);
    w->OpenPath(QString::fromStdString(path), false);
    ASSERT_NE(doc(), nullptr);
    m = doc()->GetFocus();
    EXPECT_FALSE(m->ResultsCurrent());
    EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(m));
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Properties"));
    EXPECT_EQ(dialogs.count, 2);
    ASSERT_TRUE(m->ResultsCurrent());
    EXPECT_GT(dipole(), 1.0);  // gauche's (about 3 D)
    EXPECT_NEAR(std::fabs(CMolecule::Dihedral(at(2), at(0), at(1), at(3))), 60.0, 15.0);  // optimised, still gauche
}

}  // namespace
}  // namespace zq::guitest
