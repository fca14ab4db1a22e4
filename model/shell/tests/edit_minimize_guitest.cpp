// The context bar, Cut/Copy/Paste through the X clipboard and minimisation inside the builder through ZQMin.
//
// The missing-library case comes first: the library, once loaded, stays loaded for the process.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "core/molecule/builder.h"
#include "core/molecule/minlib.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/host/custom_events.h"
#include "model/shell/status_bar.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"
#include "testsupport/test_support.h"

namespace zq::guitest {
namespace {

const char kFormat[] = "Quorvel Molecule List R3";

// The tests' installation gets the build's ZQMin (bin/libZQMin.so, with the logP library beside it) and
// parameter files, or loses the library again.
void linkMinimizer(bool present) {
    namespace fs = std::filesystem;
    const fs::path install = GetInstallPath(), build = ZQ_BUILD_ROOT;
    std::error_code ec;
    fs::create_directories(install / "bin", ec);
    for (const char* lib : {"libZQMin.so", "libclogp.so"}) {
        fs::remove(install / "bin" / lib, ec);
        if (present) fs::create_symlink(build / "bin" / lib, install / "bin" / lib, ec);
    }
    for (const auto& entry : fs::directory_iterator(build, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.rfind("params.", 0) == 0 || name == "logP.qvp") && !fs::exists(install / name))
            fs::create_symlink(entry.path(), install / name, ec);
    }
}

using zq::test::AddCrambin;
using zq::test::AddEthanol;
using zq::test::Geometry;

// Counts event 1001 as the main window receives it.
class ProgressCounter : public QObject {
public:
    explicit ProgressCounter(QObject* window) { window->installEventFilter(this); }
    int count = 0;
    std::function<void()> onEvent;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == static_cast<QEvent::Type>(MinimizeProgressEvent)) {
            ++count;
            if (onEvent) onEvent();
        }
        return false;
    }
};

// Accepts every message box shown while it lives and keeps their texts (a box may reuse a closed one's
// address, so each is marked rather than remembered).
class AnswerAll : public QObject {
public:
    AnswerAll() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            QString text = box->text();
            for (int i = 0; box->GetList() && i < box->GetList()->count(); ++i) text += "\n" + box->GetList()->item(i)->text();
            texts.push_back(text);
            icons.push_back(box->icon());
            box->accept();
        });
        timer_.start(20);
    }
    std::vector<QString> texts;
    std::vector<QMessageBox::Icon> icons;

private:
    QTimer timer_;
};

// Spins the event loop until `done` or about 60 s.
bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(10);
    return done();
}

class EditTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        linkMinimizer(true);
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
        bar_ = window_->GetAnimateBar();
        ws_ = window_->GetWorkspace();
    }
    void TearDown() override {
        minLibrary.Abort();
        minLibrary.WaitIdle();
        QApplication::processEvents();
        ShellTest::TearDown();
    }
    CQuorDoc* newDocument() {
        CQuorDoc* doc = GetSession()->NewDocument();
        if (doc->NumberOfMolecules() == 0) doc->AddNewMolecule();
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    CAnimateBar* bar_ = nullptr;
    CGLWorkspace* ws_ = nullptr;
};

// Without INSTALL/bin/libZQMin.so Minimize shows one message naming the library and the reason, also in a
// document without a focus molecule (the library is asked first); nothing in the molecule changes and no
// run is taken.
TEST_F(EditTest, MinimizeWithoutLibrary) {
    linkMinimizer(false);
    CQuorDoc* empty = newDocument();
    empty->ClearList();
    ASSERT_EQ(empty->GetFocus(), nullptr);
    {
        AnswerAll answer;
        empty->Minimize(" AVOID_SYMTS ");
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_TRUE(answer.texts[0].contains("libZQMin.so")) << answer.texts[0].toStdString();
    }
    CQuorDoc* doc = newDocument();
    AddEthanol(*doc->GetFocus());
    const std::vector<Vec3> before = Geometry(*doc->GetFocus());
    AnswerAll answer;
    doc->Minimize(" AVOID_SYMTS ");
    ASSERT_EQ(answer.texts.size(), 1u);
    const QString text = answer.texts[0];
    EXPECT_TRUE(text.contains(QString::fromStdString(GetInstallPath() + "/bin/libZQMin.so"))) << text.toStdString();
    EXPECT_TRUE(text.contains("No such file")) << text.toStdString();
    EXPECT_EQ(Geometry(*doc->GetFocus()), before);
    EXPECT_FALSE(minLibrary.IsRunning());
}

// The context bar's pages and controls for statuses the test fills, and for the document's own.
TEST_F(EditTest, ContextBarTable) {
    CQuorDoc* doc = newDocument();
    AddEthanol(*doc->GetFocus());
    CStatus s;
    s.kind = CStatus::kMinimizer;
    s.locked = false;
    struct Progress {
        double value;
        int bar;
    } table[] = {{10, 150}, {1, 170}, {1e-7, 250}, {1e12, 250}};  // 1e12 gives -70: refused, the bar keeps 250
    for (const Progress& p : table) {
        s.progress = p.value;
        bar_->ShowStatus(s);
        EXPECT_EQ(bar_->m_pPageStack->currentWidget(), bar_->m_pMinimizerPage);
        EXPECT_EQ(bar_->m_pProgressBar->value(), p.bar) << p.value;
        EXPECT_TRUE(bar_->m_pStopButton->isEnabled());
    }

    // Kind 9: the add-fragment page, bar hidden; kind 3: nothing changes.
    s = CStatus();
    s.kind = CStatus::kAddFragment;
    bar_->ShowStatus(s);
    EXPECT_EQ(bar_->m_pPageStack->currentWidget(), bar_->m_pAddFragmentPage);
    EXPECT_FALSE(bar_->isVisible());
    s.kind = CStatus::kMinimizer;
    bar_->ShowStatus(s);
    EXPECT_TRUE(bar_->isVisible());
    s.kind = 3;
    bar_->ShowStatus(s);
    EXPECT_EQ(bar_->m_pPageStack->currentWidget(), bar_->m_pMinimizerPage);
    EXPECT_TRUE(bar_->isVisible());

    // A slice's page offers three styles; "Transparent" on a surface's page reaches the molecule's graphics.
    CMolecule* m = doc->GetFocus();
    CEntity* slice = m->AddEntity(std::make_unique<CEntity>(kKindSlice, "slice1"));
    m->PushStackEntities({slice});
    s = CStatus();
    s.kind = CStatus::kSurface2;
    s.style = 3;
    s.text = "Slice";
    s.focusState = kStateView;
    bar_->ShowStatus(s);
    ASSERT_EQ(bar_->m_pGraphicsCombo->count(), 3);
    EXPECT_EQ(bar_->m_pGraphicsCombo->currentIndex(), 0);
    EXPECT_EQ(bar_->m_pGraphicsCombo->itemText(2), "Contours");
    const std::string label = doc->AddSurface("Density");
    m->ClearPickStack(~0ull);
    m->PushStackEntities({m->GetGraphics()->GetSurface(label)});
    s.kind = CStatus::kSurface;
    s.style = kStyleSolid;
    s.text = "Density";
    bar_->ShowStatus(s);
    ASSERT_EQ(bar_->m_pGraphicsCombo->count(), 4);
    emit bar_->m_pGraphicsCombo->activated(3);
    EXPECT_EQ(doc->GetSurfaceStyle(label), kStyleTransparent);
    EXPECT_EQ(m->GetGraphics()->GetSurface(label)->style, kStyleTransparent);
}

// Three molecules: the animation part, the step buttons, the focus hand-over and the slider.
TEST_F(EditTest, ContextBarSteps) {
    CQuorDoc* doc = newDocument();
    bar_->UpdateDisplay();
    EXPECT_FALSE(bar_->m_pAnimationPage->isVisible());
    EXPECT_FALSE(bar_->m_pStepForwardButton->isEnabled());
    doc->AddNewMolecule();
    doc->AddNewMolecule();
    doc->SetFocusIndex(1, true);
    EXPECT_TRUE(bar_->m_pAnimationPage->isVisible());
    EXPECT_EQ(bar_->m_pSlider->maximum(), 2);
    EXPECT_EQ(bar_->m_pSlider->value(), 1);
    EXPECT_TRUE(bar_->m_pStepForwardButton->isEnabled());
    QApplication::setActiveWindow(window_.get());
    bar_->m_pStepForwardButton->setFocus();
    ASSERT_TRUE(waitUntil([&] { return bar_->m_pStepForwardButton->hasFocus(); }));
    QTest::mouseClick(bar_->m_pStepForwardButton, Qt::LeftButton);
    EXPECT_EQ(doc->GetFocusIndex(), 2);
    EXPECT_FALSE(bar_->m_pStepForwardButton->isEnabled());
    EXPECT_TRUE(bar_->m_pStepBackwardButton->isEnabled());
    EXPECT_TRUE(bar_->m_pStepBackwardButton->hasFocus());

    doc->SetAnimating(true);
    bar_->m_pSlider->setValue(0);
    EXPECT_EQ(doc->GetFocusIndex(), 0);
    EXPECT_FALSE(doc->IsAnimating());
    EXPECT_FALSE(bar_->m_pStepBackwardButton->isEnabled());
    bar_->m_pSlider->setValue(0);  // the current index: nothing
    EXPECT_EQ(doc->GetFocusIndex(), 0);
}

// The measurement page: the current value changes nothing, an empty edit only refreshes (views and output
// window), a new value moves
// atoms; in a read-only document the edit, Stop and the progress are disabled and Stop does nothing.
TEST_F(EditTest, ContextBarMeasurementAndReadOnly) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    AddEthanol(*m);
    m->SetState(kStateDistance);
    m->PushStackEntities({m->GetAtom(0), m->GetAtom(1)});
    bar_->UpdateDisplay();
    ASSERT_EQ(bar_->m_pPageStack->currentWidget(), bar_->m_pMeasurementPage);
    EXPECT_TRUE(bar_->m_pPostEdit->isEnabled());
    const std::vector<Vec3> before = Geometry(*m);
    const size_t undo = m->UndoDepth();
    const int refreshes = doc->GetOutputUpdates();
    bar_->m_pPostEdit->setText(bar_->m_pPostEdit->text());
    bar_->OnPostEditFinished();
    EXPECT_EQ(doc->GetOutputUpdates(), refreshes);
    bar_->m_pPostEdit->setText("");
    bar_->OnPostEditFinished();
    EXPECT_EQ(doc->GetOutputUpdates(), refreshes + 1);  // the views and the output window, nothing else
    EXPECT_EQ(Geometry(*m), before);
    EXPECT_EQ(m->UndoDepth(), undo);
    bar_->m_pPostEdit->setText("1.6");
    bar_->OnPostEditFinished();
    EXPECT_NEAR(CMolecule::Distance(m->GetAtom(0)->GetPosition(), m->GetAtom(1)->GetPosition()), 1.6, 1e-9);

    doc->SetReadOnly(true);
    bar_->UpdateDisplay();
    EXPECT_FALSE(bar_->m_pPostEdit->isEnabled());
    EXPECT_TRUE(bar_->m_pPostEdit->isReadOnly());
    // No run can start in a read-only document: the minimise mode shows no progress and Stop does nothing.
    m->SetState(kStateMinimize);
    bar_->UpdateDisplay();
    EXPECT_NE(bar_->m_pPageStack->currentWidget(), bar_->m_pMinimizerPage);
    EXPECT_FALSE(bar_->m_pStopButton->isVisible());
    AnswerAll none;
    bar_->OnMinimizeStopTriggered(nullptr);
    QTest::qWait(60);
    EXPECT_NEAR(CMolecule::Distance(m->GetAtom(0)->GetPosition(), m->GetAtom(1)->GetPosition()), 1.6, 1e-9);
    EXPECT_TRUE(none.texts.empty());
}

QString targets() {
    // xclip runs as its own process; the event loop must keep serving the clipboard meanwhile.
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Ethanol copied and pasted by the Edit menu into a document holding methane: the pasted atoms take names
// of their own, go beside the methane in view (not on it), and a distance clicked between the two carbons
// reads their real distance. The document of two parts is not named by one of them. Before, the pasted C1
// kept its name beside methane's C1 ("Distance C1-C1") and lay over it.
TEST_F(EditTest, PasteGoesBesideWithNamesOfItsOwn) {
    CQuorDoc* first = newDocument();
    AddEthanol(*first->GetFocus());
    first->GetFocus()->Center();
    window_->UpdateGL();
    QApplication::processEvents();
    ASSERT_TRUE(ChooseInMenuBar("&Edit", "&Copy"));

    CQuorDoc* second = newDocument();
    CMolecule& m = *second->GetFocus();
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    constexpr double kCH = 1.09 / 1.7320508075688772;  // Å per axis: tetrahedral C-H of 1.09
    for (const Vec3& d : {Vec3{1, 1, 1}, Vec3{1, -1, -1}, Vec3{-1, 1, -1}, Vec3{-1, -1, 1}})
        m.AddOpenValence(c, {kCH * d[0], kCH * d[1], kCH * d[2]});
    second->Center();
    second->UpdateAllViews(true);
    QApplication::processEvents();
    ASSERT_TRUE(ChooseInMenuBar("&Edit", "&Paste"));
    ASSERT_EQ(m.NumberOfAtoms(), 4u);
    std::set<std::string> labels;
    for (size_t i = 0; i < 4; ++i) labels.insert(m.GetAtom(i)->GetLabel());
    EXPECT_EQ(labels, (std::set<std::string>{"C1", "C2", "C3", "O3"}));
    constexpr double kGap = 3.0;  // Å: the least distance kept from what is there
    for (size_t i = 1; i < 4; ++i) EXPECT_GE(CMolecule::Distance(m.GetAtom(0)->GetPosition(), m.GetAtom(i)->GetPosition()), kGap);
    EXPECT_EQ(second->GetTitle(), second->GetName());
    EXPECT_EQ(second->SuggestSaveName(), second->GetName());

    // Every atom drawn inside the workspace, and a distance clicked between the two carbons.
    window_->UpdateGL();
    QApplication::processEvents();
    for (size_t i = 0; i < 4; ++i) {
        const QPoint at = ProjectInWorkspace(ws_, m, m.GetAtom(i)->GetPosition());
        EXPECT_TRUE(ws_->rect().contains(at)) << m.GetAtom(i)->GetLabel() << " at " << at.x() << "," << at.y();
    }
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "&Distance"));
    for (size_t i : {0, 1}) {
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, ProjectInWorkspace(ws_, m, m.GetAtom(i)->GetPosition()));
        QApplication::processEvents();
    }
    CStatus status;
    m.GetStatus(status);
    EXPECT_EQ(status.text, "Distance C1-C2");
    EXPECT_EQ(bar_->m_pPostEdit->text().toStdString(),
              Format("%.3f", CMolecule::Distance(m.GetAtom(0)->GetPosition(), m.GetAtom(1)->GetPosition())));
    ws_->update();
    QTest::qWait(50);
    const QImage shot = ws_->grabFramebuffer();
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) shot.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/paste_beside.png");
    const ImageTolerance kEdges{2, 0.002};  // antialiased edges may move by a level or two between Mesa builds
    EXPECT_TRUE(matchesReferenceImage(shot, std::string(ZQ_TEST_DATA) + "/images/paste_beside.png", kEdges));
}

// Copy puts the molecule (whole, or the picked atoms) and a PNG picture on the clipboard; Paste into a
// second document appends equal atoms and bonds; text becomes an annotation; a picture pastes nothing.
TEST_F(EditTest, CopyAndPaste) {
    CQuorDoc* first = newDocument();
    AddEthanol(*first->GetFocus());
    first->GetFocus()->Center();
    window_->UpdateGL();
    QApplication::processEvents();
    EXPECT_TRUE(ws_->CanCopy());
    ws_->Copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat(kFormat));
    EXPECT_TRUE(data->hasImage());
    const QString listed = targets();
    EXPECT_TRUE(listed.contains(kFormat)) << listed.toStdString();
    EXPECT_TRUE(listed.contains("image/png")) << listed.toStdString();

    CQuorDoc* second = newDocument();
    EXPECT_EQ(GetActiveDocument(), second);
    EXPECT_TRUE(ws_->CanPaste());
    ws_->Paste();
    CMolecule* pasted = second->GetFocus();
    EXPECT_EQ(Geometry(*pasted), Geometry(*first->GetFocus()));
    ASSERT_EQ(pasted->NumberOfBonds(), 2u);
    EXPECT_EQ(pasted->IndexOf(pasted->GetBond(1)->GetB()), 2);

    // Two atoms picked: only those, with a picture again.
    GetSession()->ActivateDocument(first);
    first->GetFocus()->PushStackEntities({first->GetFocus()->GetAtom(1), first->GetFocus()->GetAtom(2)});
    ws_->Copy();
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasImage());
    GetSession()->ActivateDocument(second);
    ws_->Paste();
    EXPECT_EQ(pasted->NumberOfAtoms(), 5u);
    EXPECT_EQ(pasted->GetAtom(4)->GetNumber(), 8);

    // Text: one annotation of its bytes typed "text/plain", change bit 0x20; CanPaste stays false.
    QApplication::clipboard()->setText("abc");
    EXPECT_FALSE(ws_->CanPaste());
    pasted->ClearModified();
    ws_->Paste();
    ASSERT_EQ(pasted->NumberOfMetas(), 1u);
    auto* note = dynamic_cast<CAnnotation*>(pasted->GetMeta(0));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->GetLabel(), "abc");
    EXPECT_EQ(note->GetMimeType(), "text/plain");
    EXPECT_EQ(pasted->GetModified(), kChangedSavedOnly);

    // A picture alone: nothing.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    ws_->Paste();
    EXPECT_EQ(pasted->NumberOfMetas(), 1u);
    EXPECT_EQ(pasted->NumberOfAtoms(), 5u);

    // Read-only: no paste even with a molecule on the clipboard.
    ws_->Copy();
    EXPECT_TRUE(ws_->CanPaste());
    second->SetReadOnly(true);
    EXPECT_FALSE(ws_->CanPaste());
    EXPECT_FALSE(ws_->CanCut());
    EXPECT_TRUE(ws_->CanCopy());
}

// Cut takes plot curves off the pick stack first, so only molecular parts leave the molecule.
TEST_F(EditTest, CutTakesOnlyMolecularParts) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    AddEthanol(*m);
    CEntity* curve = m->AddEntity(std::make_unique<CEntity>(kKindPlotCurve, "curve1"));
    m->PushStackEntities({curve});
    EXPECT_TRUE(ws_->CanCut());
    ws_->Cut();
    EXPECT_EQ(m->NumberOfMetas(), 1u);
    EXPECT_EQ(m->NumberOfAtoms(), 3u);
    m->PushStackEntities({curve, m->GetAtom(2)});
    ws_->Cut();
    EXPECT_EQ(m->NumberOfMetas(), 1u);
    EXPECT_EQ(m->NumberOfAtoms(), 2u);
    CMolecule pasted;
    const QByteArray bytes = QApplication::clipboard()->mimeData()->data(kFormat);
    CMsgStack msgs;
    ASSERT_TRUE(pasted.AppendFromStream(bytes.constData(), static_cast<size_t>(bytes.size()), msgs));
    ASSERT_EQ(pasted.NumberOfAtoms(), 1u);
    EXPECT_EQ(pasted.GetAtom(0)->GetNumber(), 8);
    doc->SetReadOnly(true);
    EXPECT_FALSE(ws_->CanCut());
}

// Truncated, oversized and random bytes under the format: one message each, the molecule unchanged.
TEST_F(EditTest, PasteRefusesBadBytes) {
    CQuorDoc* doc = newDocument();
    AddEthanol(*doc->GetFocus());
    std::string good;
    doc->GetFocus()->PutToStream(good);
    std::mt19937 rng(7);
    std::string noise(300, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 256);
    const std::vector<std::string> bad = {good.substr(0, good.size() / 2),
                                          "Quorvel Molecule List R3\ncount 1\nmolecule 99999999999\natoms 1\n",
                                          "Quorvel Molecule List R3\ncount 1\n" + noise, noise};
    for (const std::string& bytes : bad) {
        auto* data = new QMimeData;
        data->setData(kFormat, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        QApplication::clipboard()->setMimeData(data);
        const std::vector<Vec3> before = Geometry(*doc->GetFocus());
        AnswerAll answer;
        ws_->Paste();
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_TRUE(answer.texts[0].contains("nothing was pasted")) << answer.texts[0].toStdString();
        EXPECT_EQ(Geometry(*doc->GetFocus()), before);
    }
}

// Ethanol built with the palette by clicks and minimised through the window's events: the minimiser page
// during the run, progress events, the geometry copied on the GUI thread and the page locked once the run
// has ended.
TEST_F(EditTest, MinimizeEthanol) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    window_->AddTriggered();
    builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0, builder.m_nMode = 1;  // sp3 carbon
    ws_->PickAt(MS_LEFT, ws_->width() / 2, ws_->height() / 2, false);
    ASSERT_EQ(m->NumberOfAtoms(), 1u);
    m->Center();
    ASSERT_NE(ClickValenceOf(ws_, *m, 0), 0u);
    builder.m_nAtomType = 8;  // sp3 oxygen
    ASSERT_NE(ClickValenceOf(ws_, *m, 1), 0u);
    builder.m_nAtomType = 1;
    ASSERT_EQ(m->NumberOfAtoms(), 3u);
    ASSERT_EQ(m->NumberOfOpenValences(), 6u);
    EXPECT_EQ(m->GetAtom(2)->GetNumber(), 8);
    const std::vector<Vec3> before = Geometry(*m);
    ProgressCounter counter(window_.get());
    bool sawPage = false;
    std::vector<double> energies;
    counter.onEvent = [&] {
        sawPage = sawPage || bar_->m_pPageStack->currentWidget() == bar_->m_pMinimizerPage;
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        energies.push_back(minLibrary.GetProgress().energy);
    };
    // The toolbar's Minimize button, clicked.
    window_->UpdateMenus();
    QAction* minimize = window_->FindAction("&Minimize");
    QWidget* button = window_->findChild<QToolBar*>()->widgetForAction(minimize);
    ASSERT_TRUE(button && button->isVisible() && minimize->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(m->GetState(), kStateMinimize);
    ASSERT_TRUE(waitUntil([&] { return !minLibrary.IsRunning() && !m->MinimizeActive() && counter.count >= 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(sawPage);
    EXPECT_NE(Geometry(*m), before);
    EXPECT_FALSE(std::isnan(m->GetMinimizedEnergy()));
    // Events read the latest step when they are handled, so under load the first may already be the last:
    // the end is at or below every step seen (the fall from the start is the core test's, against ZQMech).
    ASSERT_GE(energies.size(), 1u);
    EXPECT_LE(m->GetMinimizedEnergy(), *std::min_element(energies.begin(), energies.end()) + 1e-9);
    // The run is over: the progress bar and Stop are gone, the context bar says the outcome.
    EXPECT_EQ(bar_->m_pPageStack->currentWidget(), bar_->m_pLabelPage);
    EXPECT_FALSE(bar_->m_pProgressBar->isVisible());
    EXPECT_FALSE(bar_->m_pStopButton->isVisible());
    // The final energy with its unit and the force field the run set up (the engine's default, as the
    // molecule names none), where the focus molecule's status is shown, and in the output text.
    const QString shown = window_->GetStatusBar()->StatusLabel()->text();
    EXPECT_EQ(bar_->m_pLabel->text(), shown);
    const QRegularExpressionMatch energy =
        QRegularExpression("^Minimize: final energy (-?[0-9]+\\.[0-9]{4}) kcal/mol \\(MMFF94s\\)$").match(shown);
    ASSERT_TRUE(energy.hasMatch()) << shown.toStdString();
    EXPECT_NEAR(energy.captured(1).toDouble(), m->GetMinimizedEnergy(), 0.5e-4);
    const char* output = m->GetOutputFromStorage("Output");
    ASSERT_NE(output, nullptr);
    EXPECT_NE(std::string(output).find(shown.toStdString()), std::string::npos);
    EXPECT_NE(std::string(output).find(m->GetMinimizerOutput()), std::string::npos);
    EXPECT_TRUE(window_->GetStatusBar()->StatusLabel()->isVisible());
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
        window_->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/minimize_names_field.png");

    // Edit > Undo (Ctrl+Z) takes the minimised geometry back, and its outcome with it: the context bar and
    // the status no longer give the final energy of a geometry that is gone.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Geometry(*m), before);
    EXPECT_EQ(m->GetState(), kStateMinimize);
    EXPECT_EQ(bar_->m_pLabel->text().toStdString(), "Minimize");
    EXPECT_EQ(window_->GetStatusBar()->StatusLabel()->text().toStdString(), "Minimize");
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
        window_->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/minimize_undone.png");
}

// 1CRN stopped after the third progress event: the abort message, the last copied
// geometry kept, a second Minimize meanwhile refused with a message, and a new run afterwards.
TEST_F(EditTest, StopAfterThirdEvent) {
    CQuorDoc* other = newDocument();
    AddEthanol(*other->GetFocus());
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    ASSERT_TRUE(AddCrambin(*m, ZQ_PDB_DATA));
    ProgressCounter counter(window_.get());
    AnswerAll answer;
    std::vector<QString>& messages = answer.texts;
    bool stopped = false;
    counter.onEvent = [&] {
        if (counter.count != 3 || stopped) return;
        stopped = true;
        QTimer::singleShot(0, [&] {
            // The other document's Minimize while this run is active is refused.
            other->Minimize(" AVOID_SYMTS ");
            bar_->UpdateDisplay();
            ASSERT_TRUE(bar_->m_pStopAction->isEnabled());
            bar_->m_pStopButton->click();
        });
    };
    window_->MinimizeTriggered();
    ASSERT_TRUE(waitUntil([&] { return stopped && !minLibrary.IsRunning() && !m->MinimizeActive(); }));
    QTest::qWait(100);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].contains("already running")) << messages[0].toStdString();
    // The stop the user asked for is a notice, not an error.
    EXPECT_EQ(messages[1], "Note: Minimization aborted at your request.");
    EXPECT_EQ(answer.icons[1], QMessageBox::Information);
    std::vector<double> last;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        last = minLibrary.GetProgress().coords;
    }
    const std::vector<Vec3> after = Geometry(*m);
    ASSERT_EQ(last.size(), 3 * after.size());
    for (size_t i = 0; i < after.size(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(after[i][k], last[3 * i + static_cast<size_t>(k)]);

    GetSession()->ActivateDocument(other);
    const std::vector<Vec3> before = Geometry(*other->GetFocus());
    window_->MinimizeTriggered();
    ASSERT_TRUE(waitUntil([&] { return !minLibrary.IsRunning() && !other->GetFocus()->MinimizeActive(); }));
    QTest::qWait(50);
    EXPECT_NE(Geometry(*other->GetFocus()), before);
}

// A molecule as the file keeps it: atoms, bonds with orders and open valences with their atoms and ends.
std::string Structure(const CMolecule& m) {
    std::ostringstream s;
    s.precision(17);
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const Vec3& p = m.GetAtom(i)->GetPosition();
        s << "atom " << m.GetAtom(i)->GetNumber() << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        s << "bond " << m.IndexOf(b->GetCenterA()) << ' ' << m.IndexOf(b->GetB()) << ' ' << b->GetType() << '\n';
    }
    for (size_t i = 0; i < m.NumberOfOpenValences(); ++i) {
        const CLink* v = m.GetOpenValence(i);
        s << "valence " << m.IndexOf(v->GetCenterA()) << ' ' << v->GetEnd()[0] << ' ' << v->GetEnd()[1] << ' '
          << v->GetEnd()[2] << '\n';
    }
    return s.str();
}

// Answers the next model-open dialog by choosing `path`, from a timer.
class ChooseInOpenDialog : public QObject {
public:
    explicit ChooseInOpenDialog(const QString& path) {
        connect(&timer_, &QTimer::timeout, this, [this, path] {
            auto* dialog = qobject_cast<CModelOpenDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->SelectPath(path)) return;
            chosen = true;
            timer_.stop();
            dialog->accept();
        });
        timer_.start(20);
    }
    bool chosen = false;

private:
    QTimer timer_;
};

// The newcomer's road from the start page: the 1CRN example opens read-only as its picture; Copy from the
// context menu, New, Paste, Minimize and Stop after three steps; Save As into the user folder, Close and Open
// again give the same structure and the same picture.
TEST_F(EditTest, NewcomersRoad) {
    ws_->setFixedSize(640, 400);  // the pictures do not follow the frame's layout
    QApplication::processEvents();
    ASSERT_EQ(GetSession()->size(), 0);
    ASSERT_EQ(window_->GetCentralStack()->currentIndex(), 0);  // the start page
    const QString examples = QString::fromStdString(GetInstallPath()) + "/Examples";
    const QString shipped = QString(ZQ_DATA_FOLDER) + "/Examples/1CRN.quormol";
    ASSERT_TRUE(QDir().mkpath(examples + "/1CRN.quormol"));
    for (const QString& name : QDir(shipped).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(shipped + "/" + name, examples + "/1CRN.quormol/" + name));

    {
        ChooseInOpenDialog choose(examples + "/1CRN.quormol");
        window_->ExamplesTriggered();
        ASSERT_TRUE(choose.chosen);
    }
    CQuorDoc* example = GetSession()->GetActiveDocument();
    ASSERT_NE(example, nullptr);
    EXPECT_TRUE(example->IsReadOnly());
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 1);
    ASSERT_EQ(example->GetFocus()->NumberOfAtoms(), 327u);
    QApplication::processEvents();
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), std::string(ZQ_TEST_DATA) + "/images/newcomer_1crn.png",
                                      ImageTolerance{2, 0.0005}));

    // Copy works on the read-only example; the copy goes into a new document.
    ASSERT_TRUE(ChooseInContextMenu(ws_, "&Copy"));
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(kFormat));
    window_->FindAction("&New")->trigger();
    CQuorDoc* copy = GetSession()->GetActiveDocument();
    ASSERT_NE(copy, example);
    ASSERT_TRUE(ChooseInContextMenu(ws_, "&Paste"));
    CMolecule* m = copy->GetFocus();
    EXPECT_EQ(Structure(*m), Structure(*example->GetFocus()));

    // Minimize, and Stop on the context bar after the third progress event.
    ProgressCounter counter(window_.get());
    AnswerAll answer;
    counter.onEvent = [&] {
        if (counter.count == 3) QTimer::singleShot(0, bar_->m_pStopButton, &QPushButton::click);
    };
    QAction* minimize = window_->FindAction("&Minimize");
    window_->UpdateMenus();
    ASSERT_TRUE(minimize->isEnabled());
    minimize->trigger();
    ASSERT_TRUE(waitUntil([&] { return counter.count >= 3 && !minLibrary.IsRunning() && !m->MinimizeActive(); }));
    QTest::qWait(100);
    ASSERT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(answer.texts[0], "Note: Minimization aborted at your request.");
    EXPECT_FALSE(bar_->m_pProgressBar->isVisible());  // stopped: the progress and Stop go
    EXPECT_FALSE(bar_->m_pStopButton->isVisible());
    EXPECT_NE(Structure(*m), Structure(*example->GetFocus()));
    const std::string minimised = Structure(*m);
    // Opening fits a document to the view; fitted here too, the two pictures compare.
    GetSession()->FitDocument(copy);
    window_->UpdateGL();
    QApplication::processEvents();
    const QImage before = ws_->grabFramebuffer();

    // Save As into the user folder, the name typed as a person would.
    const QString path = GetUserFolder() + "/crambin.quormol";
    {
        SaveDialogAnswerer answer([](CModelSaveDialog* dialog) { dialog->NameEdit()->setText("crambin"); });
        window_->FindAction("Save &As...")->trigger();
    }
    ASSERT_EQ(copy->GetPath(), QStringToStdString(path));
    EXPECT_FALSE(copy->IsReadOnly());

    window_->FindAction("&Close")->trigger();
    ASSERT_EQ(GetSession()->size(), 1);
    EXPECT_EQ(answer.texts.size(), 1u);  // saved: no question
    {
        ChooseInOpenDialog choose(path);
        window_->FindAction("&Open...")->trigger();
        ASSERT_TRUE(choose.chosen);
    }
    ASSERT_EQ(GetSession()->size(), 2);
    CQuorDoc* opened = GetSession()->GetActiveDocument();
    ASSERT_EQ(opened->GetPath(), QStringToStdString(path));
    EXPECT_EQ(Structure(*opened->GetFocus()), minimised);
    window_->UpdateGL();
    QApplication::processEvents();
    const QImage after = ws_->grabFramebuffer();
    if (std::getenv("ZQ_KEEP_IMAGES")) {
        before.save(QString(std::getenv("ZQ_KEEP_IMAGES")) + "/newcomer_before.png");
        after.save(QString(std::getenv("ZQ_KEEP_IMAGES")) + "/newcomer_after.png");
    }
    EXPECT_EQ(before.convertToFormat(QImage::Format_RGB32), after.convertToFormat(QImage::Format_RGB32));
}


// The progress callbacks of the current run (reset when a run is taken).
int ProgressCallbacks() {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    return minLibrary.GetProgress().events;
}

// Bit for bit: the doubles' bytes, so that a NaN or a signed zero would count too.
bool SameBits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

// Refusals change nothing: with a usable library and no focus molecule nothing is shown or started; a
// read-only document is refused with its message (it refuses every edit); a thread that cannot start is
// reported and gives the run back. None installs a notifier, calls PostMinimize or refreshes the output
// window.
TEST_F(EditTest, MinimizeRefusalsChangeNothing) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    AddEthanol(*m);
    const std::vector<Vec3> before = Geometry(*m);
    CQuorDoc* empty = newDocument();
    empty->ClearList();
    struct Case {
        const char* name;
        CQuorDoc* doc;
        std::function<void()> setUp;
        const char* message;  // null: no box
    } cases[] = {
        {"no focus molecule", empty, [] {}, nullptr},
        {"read-only", doc, [&] { doc->SetReadOnly(true); }, "read-only"},
        {"no thread", doc, [&] { doc->SetReadOnly(false), minLibrary.SetThreadStartFailureForTest(true); },
         "could not start its thread"},
    };
    for (const Case& c : cases) {
        c.setUp();
        const int installs = minLibrary.GetNotifyInstalls(), updates = c.doc->GetOutputUpdates();
        ProgressCounter counter(window_.get());
        AnswerAll answer;
        c.doc->Minimize(" AVOID_SYMTS ");
        QTest::qWait(100);
        if (c.message) {
            ASSERT_EQ(answer.texts.size(), 1u) << c.name;
            EXPECT_TRUE(answer.texts[0].contains(c.message)) << c.name << ": " << answer.texts[0].toStdString();
        } else {
            EXPECT_TRUE(answer.texts.empty()) << c.name;
        }
        EXPECT_FALSE(minLibrary.IsRunning()) << c.name;
        EXPECT_EQ(counter.count, 0) << c.name;
        EXPECT_EQ(m->GetPostMinimizeCount(), 0) << c.name;
        EXPECT_EQ(c.doc->GetOutputUpdates(), updates) << c.name;
        EXPECT_TRUE(SameBits(Geometry(*m), before)) << c.name;
        // The refused thread installed its notifier before it failed; the others none.
        EXPECT_EQ(minLibrary.GetNotifyInstalls(), installs + (std::string(c.name) == "no thread")) << c.name;
    }
    // The run the failed thread gave back can be taken again.
    doc->Minimize(" AVOID_SYMTS ");
    EXPECT_EQ(m->GetPostMinimizeCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return !minLibrary.IsRunning() && !m->MinimizeActive(); }));
}

// The run's thread never writes the molecule: run to its end while the GUI thread handles no event, the
// geometry is bit for bit the one it started from; the events then bring the final geometry.
TEST_F(EditTest, MinimizerThreadLeavesTheMoleculeAlone) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    AddEthanol(*m);
    const std::vector<Vec3> before = Geometry(*m);
    doc->Minimize(" AVOID_SYMTS ");
    EXPECT_EQ(m->GetPostMinimizeCount(), 1);
    minLibrary.WaitIdle();  // no event handled meanwhile
    EXPECT_TRUE(SameBits(Geometry(*m), before));
    std::vector<double> last;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        last = minLibrary.GetProgress().coords;
    }
    EXPECT_TRUE(std::isnan(m->GetMinimizedEnergy()));  // the end not taken yet
    ASSERT_TRUE(waitUntil([&] { return !std::isnan(m->GetMinimizedEnergy()); }));
    const std::vector<Vec3> after = Geometry(*m);
    ASSERT_EQ(last.size(), 3 * after.size());
    for (size_t i = 0; i < after.size(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(after[i][k], last[3 * i + static_cast<size_t>(k)]);
}

// The window gets one event for each progress callback and one more from the end of the run (ethanol run to
// its end here; crambin stopped part-way below).
TEST_F(EditTest, OneEventMoreThanCallbacks) {
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    AddEthanol(*m);
    ProgressCounter counter(window_.get());
    doc->Minimize(" AVOID_SYMTS ");
    EXPECT_EQ(m->GetPostMinimizeCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return !minLibrary.IsRunning() && !std::isnan(m->GetMinimizedEnergy()); }));
    const int callbacks = ProgressCallbacks();
    QTest::qWait(100);
    EXPECT_GE(callbacks, 1);
    EXPECT_EQ(counter.count, callbacks + 1);
}

// Crambin's run: a second Minimize during it, on the running molecule or another document's, is refused by
// the run: no notifier installed, no PostMinimize, no output-window refresh. IsEditingBlocked as a table
// meanwhile. Switching tabs mid-run leaves the other document's coordinates bit for bit, every later event
// reaches the molecule that owns the run, and the window gets one event more than the progress callbacks.
TEST_F(EditTest, SecondMinimizeAndTabSwitchDuringARun) {
    CQuorDoc* other = newDocument();
    AddEthanol(*other->GetFocus());
    CQuorDoc* readOnly = newDocument();
    AddEthanol(*readOnly->GetFocus());
    readOnly->SetReadOnly(true);
    CQuorDoc* empty = newDocument();
    empty->ClearList();
    CQuorDoc* doc = newDocument();
    CMolecule* m = doc->GetFocus();
    ASSERT_TRUE(AddCrambin(*m, ZQ_PDB_DATA));
    const std::vector<Vec3> start = Geometry(*m);
    std::vector<Vec3> otherBefore;
    ProgressCounter counter(window_.get());
    AnswerAll answer;
    int installs = -1, docUpdates = -1, otherUpdates = -1;
    std::vector<std::pair<const char*, bool>> blocked;
    bool done = false;
    counter.onEvent = [&] {
        if (counter.count != 1 || done) return;
        done = true;
        QTimer::singleShot(0, [&] {
            installs = minLibrary.GetNotifyInstalls();
            docUpdates = doc->GetOutputUpdates();
            otherUpdates = other->GetOutputUpdates();
            doc->Minimize(" AVOID_SYMTS ");
            other->Minimize(" AVOID_SYMTS ");
            EXPECT_EQ(minLibrary.GetNotifyInstalls(), installs);
            EXPECT_EQ(doc->GetOutputUpdates(), docUpdates);
            EXPECT_EQ(other->GetOutputUpdates(), otherUpdates);
            blocked = {{"a run active", doc->IsEditingBlocked()},
                       {"writable and idle", other->IsEditingBlocked()},
                       {"read-only", readOnly->IsEditingBlocked()},
                       {"no focus molecule", empty->IsEditingBlocked()}};
            GetSession()->ActivateDocument(other);
            otherBefore = Geometry(*other->GetFocus());
        });
    };
    window_->MinimizeTriggered();
    EXPECT_EQ(m->GetPostMinimizeCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return done && !otherBefore.empty() && counter.count >= 2; })) << counter.count;
    EXPECT_EQ(GetSession()->GetActiveDocument(), other);
    m->MinimizeAbort();
    ASSERT_TRUE(waitUntil([&] { return !minLibrary.IsRunning() && !m->MinimizeActive(); }));
    const int callbacks = ProgressCallbacks();
    QTest::qWait(100);
    EXPECT_EQ(counter.count, callbacks + 1);

    const std::vector<std::pair<const char*, bool>> expected = {
        {"a run active", true}, {"writable and idle", false}, {"read-only", true}, {"no focus molecule", false}};
    ASSERT_EQ(blocked.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(blocked[i].second, expected[i].second) << expected[i].first;
    EXPECT_FALSE(doc->IsEditingBlocked());  // the run is over

    // Two refusals, then the stop's message.
    ASSERT_GE(answer.texts.size(), 2u);
    EXPECT_TRUE(answer.texts[0].contains("already running")) << answer.texts[0].toStdString();
    EXPECT_TRUE(answer.texts[1].contains("already running")) << answer.texts[1].toStdString();
    EXPECT_EQ(m->GetPostMinimizeCount(), 1);
    EXPECT_EQ(other->GetFocus()->GetPostMinimizeCount(), 0);

    EXPECT_TRUE(SameBits(Geometry(*other->GetFocus()), otherBefore));
    std::vector<double> last;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        last = minLibrary.GetProgress().coords;
    }
    const std::vector<Vec3> after = Geometry(*m);
    EXPECT_FALSE(SameBits(after, start));
    ASSERT_EQ(last.size(), 3 * after.size());
    for (size_t i = 0; i < after.size(); ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(after[i][k], last[3 * i + static_cast<size_t>(k)]);
}

}  // namespace
}  // namespace zq::guitest
