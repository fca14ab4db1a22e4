// What the engines computed is not lost without a word: after an auto analysis, or a surface computed after
// a save, quitting asks to save the molecule; saved, it opens with its results and its spectrum drawn, and no
// engine runs again. Driven as a person does: toolbar buttons clicked, Ctrl+Q pressed, the question answered.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "core/molecule/molecule.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/auto_submit.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/analysed_molecules.h"
#include "model/shell/tests/real_engines.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

// Ctrl+Q with `answer` clicked in the save question; the question's text, empty when none was asked. With
// ZQ_SHOT_DIR set the question is kept as `shot`.
QString quitAnswering(CMainWindow* w, QMessageBox::StandardButton answer, const char* shot) {
    QString asked;
    BoxAnswerer answerer([&](CMessageBox* box) {
        asked = box->text();
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) box->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + shot);
        if (QAbstractButton* b = box->button(answer)) b->click();
        else box->reject();
    });
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    QApplication::processEvents();
    return asked;
}

// The IR curve's own red, unlit; a row holding this many of its pixels is the spectrum's flat line (an atom's
// ball is far narrower).
bool curveRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
constexpr int kFlatLinePixels = 120;

bool spectrumDrawn(const QImage& frame) {
    for (int y = 0; y < frame.height(); ++y) {
        int n = 0;
        for (int x = 0; x < frame.width(); ++x) n += curveRed(frame.pixel(x, y));
        if (n >= kFlatLinePixels) return true;
    }
    return false;
}

// The potential map's middle values are green; acetone's atoms and bonds hold no green.
int greenPixels(const QImage& frame) {
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb p = frame.pixel(x, y);
            n += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 30;
        }
    return n;
}
constexpr int kMapPixels = 10000;  // a map drawn over acetone at 1280 x 800 covers far more

class KeptResults : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The job folders in a temporary folder of the test's own.
        tmp_ = TestHome().toStdString() + "/kept_tmp";
        std::filesystem::create_directories(tmp_);
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_));
    }
    void TearDown() override {
        qunsetenv("TMPDIR");
        ShellTest::TearDown();
    }
    QImage frame() {
        CGLWorkspace* ws = window_->GetWorkspace();
        ws->update();
        QTest::qWait(50);
        return ws->grabFramebuffer();
    }
    void shot(const QImage& image, const char* name) {
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) image.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name);
    }
    std::string tmp_;
};

// A saved, unanalysed acetone opened and analysed from the Properties button, its spectrum shown: Ctrl+Q asks
// to save it. Saved so and opened again, it has its results and its spectrum is drawn, with no new run. An
// electrostatic potential map computed then makes Ctrl+Q ask again.
TEST_F(KeptResults, AnalysisAndSurfaceAreAskedAboutAndKept) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    const ShippedNameEntries entries;  // after the window, which loads the tests' own (empty) installation's
    w->resize(1280, 800);
    ASSERT_NE(NewAcetone(w), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // A folder of the test's own: another test may have saved an acetone in the user folder.
    const std::string folder = TestHome().toStdString() + "/kept", path = folder + "/acetone.quormol";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(static_cast<CQuorDoc*>(GetActiveDocument())->Save(QString::fromStdString(path)), CQuorDoc::kSaved);
    w->FindAction("&Close")->trigger();
    ASSERT_EQ(GetSession()->size(), 0);

    w->OpenPath(QString::fromStdString(path), false);
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    CMolecule* m = doc->GetFocus();
    ASSERT_TRUE(CAnalysisThread::NeedsAnalysis(m));
    AnalysisDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Properties"));  // returns when the analysis has ended
    EXPECT_EQ(dialogs.count, 1);
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    ASSERT_NE(m->FindProperty("FREQ_VAL"), nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&IR Spectra"));
    const QImage analysed = frame();
    shot(analysed, "kept_analysed_spectrum.png");
    EXPECT_TRUE(spectrumDrawn(analysed));
    EXPECT_EQ(quitAnswering(w, QMessageBox::Save, "kept_quit_after_analysis.png"), "Save changes to acetone?");
    ASSERT_EQ(GetSession()->size(), 0);

    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->OpenPath(QString::fromStdString(path), false);
    doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    m = doc->GetFocus();
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    EXPECT_NE(m->FindProperty("FREQ_VAL"), nullptr);
    // Saved in the spectrum's view: the button is pressed and the spectrum drawn, both or neither.
    w->UpdateMenus();
    const QImage reopened = frame();
    shot(reopened, "kept_reopened_spectrum.png");
    EXPECT_TRUE(w->FindAction("&IR Spectra")->isChecked());
    EXPECT_TRUE(spectrumDrawn(reopened));
    EXPECT_EQ(doc->GetModified(), 0u);  // opening, with the spectrum made again, changes nothing to save
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Properties"));
    EXPECT_EQ(dialogs.count, 1);  // up to date: no run
    EXPECT_FALSE(w->FindAction("&IR Spectra")->isChecked());
    EXPECT_FALSE(spectrumDrawn(frame()));

    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Electrostatic Potential Map"));
    EXPECT_EQ(dialogs.count, 2);  // the map's graphics step alone
    EXPECT_FALSE(CAnalysisThread::NeedsElpotMapAnalysis(m));
    const QImage map = frame();
    shot(map, "kept_potential_map.png");
    // Measuring from the spectrum's view shows the molecule's atoms, not the map of an earlier view.
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&IR Spectra"));
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, "&Distance"));
    const QImage measuring = frame();
    shot(measuring, "kept_measuring_after_map.png");
    ASSERT_GT(greenPixels(map), kMapPixels);
    EXPECT_EQ(greenPixels(measuring), 0);
    EXPECT_EQ(quitAnswering(w, QMessageBox::Discard, "kept_quit_after_potential_map.png"), "Save changes to acetone?");
    EXPECT_EQ(GetSession()->size(), 0);
}

}  // namespace
}  // namespace zq::guitest
