// Time of the document's charts per frame: every column filled again (molecules, properties, a sheet formula,
// an attached 4,000-point JCAMP-DX spectrum) and every plot drawn, in the browse state's workspace frame.
// Run under Xvfb (llvmpipe): xvfb-run -s "-screen 0 1280x1024x24" build/model/shell/charts_bench
#include <QApplication>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

#include "core/storage/binary_list.h"
#include "core/gl/gl_context.h"
#include "core/gl/surface_format.h"
#include "model/analysis/ir_estimate.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

CMainWindow* g_window = nullptr;

// A JCAMP-DX transmittance of `points` values from 4000 down to 400 1/cm (AFFN, ten a line).
std::string Spectrum(int points) {
    const double step = 3600.0 / (points - 1);
    std::string text = "##TITLE= bench\n##JCAMP-DX= 4.24\n##DATA TYPE= INFRARED SPECTRUM\n##XUNITS= 1/CM\n"
                       "##YUNITS= TRANSMITTANCE\n##XFACTOR= 1\n##YFACTOR= 1\n##FIRSTX= 4000\n##LASTX= 400\n"
                       "##DELTAX= -" + std::to_string(step) + "\n##NPOINTS= " + std::to_string(points) +
                       "\n##XYDATA= (X++(Y..Y))\n";
    for (int i = 0; i < points; i += 10) {
        text += std::to_string(4000 - i * step);
        for (int k = i; k < std::min(points, i + 10); ++k) text += " " + std::to_string(0.5 + 0.4 * std::cos(k * 0.01));
        text += "\n";
    }
    return text + "##END=\n";
}

// range(0) molecules, range(1) plots: plot 1 the IR spectrum, plot 2 a sheet column by molecule, plot 3 the
// attached spectrum.
void BM_DrawCharts(benchmark::State& state) {
    CQuorDoc* doc = GetSession()->NewDocument();
    for (int i = 0; i < state.range(0); ++i) {
        if (i > 0) doc->AddNewMolecule();
        CMolecule* m = doc->GetFocus();
        CCenter* o = m->AddAtom(8, {0, 0, 0});
        m->AddOpenValence(o, {0.757, 0.586, 0});
        m->AddOpenValence(o, {-0.757, 0.586, 0});
        m->GetProperties().push_back(CProperty::Numbers("FREQ_VAL", 3, 1, {1595.1, 3657.0, 3755.9}));
        m->GetProperties().push_back(CProperty::Numbers("IR_INTENS", 3, 1, {70.1, 4.3, 45.0}));
        m->GetProperties().emplace_back("ENERGY", -1, -76.0 + 0.01 * i);
    }
    doc->SetFocusIndex(0, false);
    doc->SetFocusState(kStateView | kindHigh(32));  // browse: the charts are drawn
    CSpectraIR::CreateIRSpectrum(doc);
    CCharts& charts = doc->GetCharts();
    if (state.range(1) >= 2) {
        doc->GetSheet().GetCellList().SetColumn("E_KJ", "=@energy*@hart2kj");
        CPlot* p = charts.AddPlot(doc->GetNextLabel(kKindPlot), "");
        p->GetData().SetName("Molecule");
        charts.AddCurve(p, doc->GetNextLabel(kKindPlotCurve), "E_KJ");
    }
    if (state.range(1) >= 3) {
        const std::string dx = Spectrum(4000);
        CMsgStack msgs;
        doc->GetBinaryList().Add("ref.dx", std::vector<unsigned char>(dx.begin(), dx.end()), "chemical/x-jcamp-dx", true, msgs);
        CPlot* p = charts.AddPlot(doc->GetNextLabel(kKindPlot), "");
        p->GetData().SetName("Ordinal");
        charts.AddCurve(p, doc->GetNextLabel(kKindPlotCurve), "ref.dx");
    }
    // The workspace in place of the start page, shown and sized: a hidden one draws into nothing.
    g_window->ShowStartPageOrWorkspace();
    CGLWorkspace* ws = g_window->GetWorkspace();
    while (!ws->isVisible() || ws->size() != QSize(800, 600)) QApplication::processEvents();
    ws->repaint();
    ws->makeCurrent();
    pGLC = ws->GetContext();
    for (auto _ : state) {
        ws->SetViewport();
        ws->RenderScene(false, true, 0, 0, 5, 5);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    GetSession()->DiscardActiveDocument();  // no close question
}

BENCHMARK(BM_DrawCharts)->ArgsProduct({{1, 10, 100}, {1, 2, 3}})->ArgNames({"molecules", "plots"})->UseRealTime()
    ->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    CMainWindow window;
    g_window = &window;
    window.resize(1024, 768);
    window.show();
    window.ShowStartPageOrWorkspace();
    window.GetWorkspace()->setFixedSize(800, 600);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QApplication::processEvents();
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
