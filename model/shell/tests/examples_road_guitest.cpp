// A newcomer's road to the shipped examples, clicked at the default window size of 1280 x 800: the start
// page's Tutorials, the Examples folder of its tree, a protein; ubiquitin's Ramachandran plot from the Model
// menu; Help > Introduction.
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/filedialogs/open_dir_model.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/host/help_panel.h"
#include "model/host/utilities.h"
#include "model/shell/about_box.h"
#include "model/shell/start_page.h"
#include "model/shell/tests/chart_text_checks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's line and text edges vary a little

class ExamplesRoad : public ShellTest {
protected:
    // An installation of the shipped Tutorials and Help in a folder of its own (documents are held by a lock
    // file while open), and the main window shown at 1280 x 800.
    void SetUp() override {
        ShellTest::SetUp();
        namespace fs = std::filesystem;
        install_ = QStringToStdString(TestHome()) + "/road_install";
        fs::remove_all(install_);
        fs::create_directories(install_ + "/Databases/Model");
        for (const char* part : {"Tutorials", "Help"})
            fs::copy(std::string(ZQ_DATA_FOLDER) + "/" + part, install_ + "/" + part, fs::copy_options::recursive);
        saved_ = qgetenv("ZQ_INSTALL_PATH");
        qputenv("ZQ_INSTALL_PATH", install_.c_str());
        // A first start: no store, the default preferences (fonts other tests chose would change the frames).
        QFile::remove(StdStringToQString(GetResourceStorePath()));
        miscPrefs.ResetAll();
        colorPrefs.ResetAll();
        MakeWindow();
        window_->resize(1280, 800);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        ShellTest::TearDown();
        qputenv("ZQ_INSTALL_PATH", saved_);
    }

    // Clicks the start page's Tutorials button, then in the open dialog the tree's Examples folder and a double
    // click on `name` in its list, at the pixels they are drawn at. False when a step found nothing to click.
    bool OpenExampleFromTutorials(const QString& name) {
        bool clicked = false;
        NextModal<CModelOpenDialog> choose([&](CModelOpenDialog* d) {
            QTreeView* tree = d->GetTreeView();
            const QModelIndexList found =
                d->GetDirModel()->match(d->GetDirModel()->index(0, 0), Qt::DisplayRole, "Examples", 1,
                                        Qt::MatchExactly | Qt::MatchRecursive);
            if (found.isEmpty() || !tree->isVisible()) return d->reject();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(found[0]).center());
            QAbstractItemView* list = d->GetListView();
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex item = list->model()->index(row, 0);
                if (item.data().toString() != name) continue;
                const QPoint at = list->visualRect(item).center();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                clicked = true;
                return;
            }
            d->reject();
        });
        QPushButton* tutorials = window_->GetStartPage()->Form().m_pTutorials;
        if (!tutorials->isVisible()) return false;
        QTest::mouseClick(tutorials, Qt::LeftButton);
        return clicked;
    }

    void KeepFrame(const QImage& frame, const char* name) {
        if (const char* keep = std::getenv("ZQ_KEEP_IMAGES"))
            frame.convertToFormat(QImage::Format_RGB32).save(QString(keep) + "/" + name);
    }

    std::string install_;
    QByteArray saved_;
};

// The start page's Tutorials button leads to the Examples folder: crambin opens read-only, browsed and whole
// in the view.
TEST_F(ExamplesRoad, CrambinFromTheTutorialsExamplesFolder) {
    ASSERT_EQ(window_->GetCentralStack()->currentIndex(), 0);  // the start page
    ASSERT_TRUE(OpenExampleFromTutorials("1CRN"));
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetName(), "1CRN");
    EXPECT_TRUE(doc->IsReadOnly());
    ASSERT_EQ(doc->NumberOfMolecules(), 1u);
    EXPECT_EQ(doc->GetFocus()->NumberOfAtoms(), 327u);
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 1);
    CGLWorkspace* ws = window_->GetWorkspace();
    window_->UpdateGL();
    QApplication::processEvents();
    const QImage frame = ws->grabFramebuffer();
    KeepFrame(frame, "examples_1crn_window.png");
    // Every atom inside the view.
    for (const QPointF& p : ChartCheckAtomPixels(ws, doc->DrawnMolecules()))
        ASSERT_TRUE(QRectF(0, 0, ws->width(), ws->height()).contains(p)) << p.x() << " " << p.y();
    EXPECT_TRUE(matchesReferenceImage(frame, std::string(ZQ_SHELL_TEST_DATA) + "/images/examples_1crn_window.png",
                                      kFrameTolerance));
}

// Ubiquitin from the examples, its plot drawn from the Model menu: markers a few degrees wide, the markers
// explained over the plot, both axis titles in one colour and size.
TEST_F(ExamplesRoad, UbiquitinsPlotFromTheModelMenuCanBeRead) {
    ASSERT_TRUE(OpenExampleFromTutorials("1UBQ"));
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetFocus()->NumberOfAtoms(), 660u);
    ASSERT_FALSE(doc->HasRamachandranPlot());
    window_->UpdateMenus();
    ASSERT_TRUE(ChooseInMenuBar("&Model", "&Ramachandran Plot"));
    ASSERT_TRUE(doc->HasRamachandranPlot());
    CGLWorkspace* ws = window_->GetWorkspace();
    window_->UpdateGL();
    QApplication::processEvents();
    const QImage frame = ws->grabFramebuffer();
    KeepFrame(frame, "ramachandran_1ubq_1280x800.png");
    EXPECT_TRUE(ChartTextReadable(ws, doc->DrawnMolecules()));

    // A marker's width against the 360 degrees of the axis.
    const CPlot* plot = doc->FindRamachandranPlot();
    ASSERT_TRUE(plot->IsPlaced());
    const double L = plot->GetAxis().GetLength();
    const double axisPixels = ChartCheckPlotPixel(ws, *plot, L, 0).x() - ChartCheckPlotPixel(ws, *plot, 0, 0).x();
    const CPlotCurve* curve = plot->GetCurve(std::string("PEP_PSI"));
    ASSERT_NE(curve, nullptr);
    // 3 % of the axis per unit of marker scale, at least 7 pixels (a square told from a triangle).
    const double markerPixels = std::max(2 * 0.03 * curve->GetMarkerScale() * axisPixels, 7.0);
    EXPECT_GT(axisPixels, 300);
    EXPECT_LT(markerPixels / axisPixels * 360.0, 8.0);  // degrees: today's 21 merged neighbours

    std::vector<std::string> legend;
    for (const CTextBox& t : ChartTextOfRole(ws, kTextOther)) legend.push_back(t.text);
    EXPECT_EQ(legend, (std::vector<std::string>{"coil", "helix", "sheet", "turn"}));
    const std::vector<CTextBox> titles = ChartTextOfRole(ws, kTextTitle);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0].y1 - titles[0].y0, titles[1].y1 - titles[1].y0);  // upright both, one size
    // Both in the axis text's white, no red of the curve (box y counts up from the frame's foot).
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
    for (const CTextBox& t : titles) {
        int white = 0, red = 0;
        for (int y = int(t.y0); y < int(t.y1); ++y)
            for (int x = int(t.x0); x < int(t.x1); ++x) {
                const QColor c = rgb.pixelColor(x, rgb.height() - 1 - y);
                white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
                red += c.red() > 150 && c.green() < 80;
            }
        EXPECT_GT(white, 4) << t.text;
        EXPECT_EQ(red, 0) << t.text;
    }
    EXPECT_TRUE(matchesReferenceImage(frame, std::string(ZQ_SHELL_TEST_DATA) + "/images/ramachandran_1ubq_1280x800.png",
                                      kFrameTolerance));
}

// Crambin's plot from the Model menu on the default black view and on a white one: as many pixels per degree up
// as across, both axis lines in one colour that stands out from the view, each marker in its structure's colour
// as the legend shows it (crambin has helices and a sheet), none in the curve's red.
TEST_F(ExamplesRoad, CrambinsPlotIsSquareWithMarkersInTheirStructuresColours) {
    ASSERT_TRUE(OpenExampleFromTutorials("1CRN"));
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    window_->UpdateMenus();
    ASSERT_TRUE(ChooseInMenuBar("&Model", "&Ramachandran Plot"));
    const CPlot* plot = doc->FindRamachandranPlot();
    ASSERT_NE(plot, nullptr);
    const CPlotCurve* curve = plot->GetCurve(std::string("PEP_PSI"));
    ASSERT_NE(curve, nullptr);
    CGLWorkspace* ws = window_->GetWorkspace();
    for (const ChartCheckBackground& c : kChartCheckBackgrounds) {
        SCOPED_TRACE(c.name);
        colorPrefs[CColorPrefs::kBackground].SetColor(c.colour);
        window_->UpdateGL();
        QApplication::processEvents();
        const QImage frame = ChartCheckOpaque(ws->grabFramebuffer());
        KeepFrame(frame, (std::string("ramachandran_1crn_1280x800_") + c.name + ".png").c_str());
        // Both axes: the longest line across and the longest up, in the axis text's colour.
        const uint32_t axisColour = ChartCheckAxisColour(c.colour);
        const ChartCheckRun phi = ChartCheckLongestRun(frame, axisColour, c.colour, true);
        const ChartCheckRun psi = ChartCheckLongestRun(frame, axisColour, c.colour, false);
        // The axes meet in the plot's corner (each run goes on along the other's end tick): as long up as across.
        EXPECT_GE(phi.Length(), 300);
        // Pixels: an end tick's length at most; a line's two pixel rows; llvmpipe's line ends.
        constexpr int kTick = 10, kRows = 2, kSquare = 3;
        EXPECT_GE(psi.line + kRows, phi.from);
        EXPECT_LE(psi.line, phi.from + kTick);
        EXPECT_GE(psi.to + kRows, phi.line);
        EXPECT_LE(psi.to, phi.line + kTick);
        EXPECT_NEAR(phi.to - psi.line, phi.line - psi.from, kSquare);
        for (const auto& [run, rows] : {std::make_pair(phi, true), std::make_pair(psi, false)}) {
            const uint32_t drawn = ChartCheckRunColour(frame, run, rows, c.colour);
            EXPECT_GE(ContrastRatio(drawn, c.colour), kLineContrast);
            EXPECT_TRUE(ChartCheckNear(qRgb(drawn & 0xFF, drawn >> 8 & 0xFF, drawn >> 16 & 0xFF), axisColour));
        }
        const QRect square(psi.line + 3, psi.from, phi.to - psi.line - 3, phi.line - psi.from - 3);
        // Crambin's coil, helices and sheet, each in its colour (the coil's is the axis's on a black view).
        for (int code : {0, 1, 2}) {
            const uint32_t colour =
                ContrastingColor(colorPrefs[CColorPrefs::kSecondaryStructure + code].GetColor(), c.colour, kLineContrast);
            int n = 0;
            for (int y = square.top(); y <= square.bottom(); ++y)
                for (int x = square.left(); x <= square.right(); ++x)
                    n += ChartCheckNear(frame.pixel(x, y), colour);
            EXPECT_GT(n, 20) << code;
        }
        int red = 0;
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x) {
                const QRgb p = frame.pixel(x, y);
                red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
            }
        EXPECT_EQ(red, 0);
    }
    colorPrefs.ResetAll();
}

// Help > Introduction opens the window the help pages share (titled "About") on the Introduction, large enough
// to read it.
TEST_F(ExamplesRoad, HelpIntroductionShowsTheIntroduction) {
    QString title, tab, page;
    QSize size;
    NextModal<CAboutQuorvelModel> look([&](CAboutQuorvelModel* d) {
        title = d->windowTitle();
        tab = d->m_pTabs->tabText(d->m_pTabs->currentIndex());
        page = d->m_pIntroduction->documentTitle();
        size = d->size();
        if (const char* keep = std::getenv("ZQ_KEEP_IMAGES")) d->grab().save(QString(keep) + "/help_introduction.png");
        d->reject();
    });
    ASSERT_TRUE(ChooseInMenuBar("&Help", "&Introduction"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return look.shown == 1; }, 5000));
    EXPECT_EQ(title, "About");
    EXPECT_EQ(tab, "Introduction");
    EXPECT_EQ(page, "Introduction");
    EXPECT_GE(size.width(), 600);
    EXPECT_GE(size.height(), 450);
}

}  // namespace
}  // namespace zq::guitest
