// Frame and pick times of the main workspace on a protein. Each frame turns the focus molecule 15 degrees
// about x and then y and repaints the workspace, as PyMOL's GL benchmark wizard turns and refreshes; a pick
// is a click's selection pass and pick handling. Run under Xvfb by tools/bench_workspace_vs_pymol.sh, with
// the protein named by ZQ_BENCH_PDB.
//
// Timed in real time: llvmpipe rasterises in threads of its own, so the main thread's CPU time is only part of
// a frame's (about half on the protein). Frames are drawn as paintGL draws them, directly into the widget's
// framebuffer: repaint() outside a shown, exposed window draws nothing and would time an empty loop.
#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"
#include "core/gl/gl_math.h"
#include "core/gl/surface_format.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

CMainWindow* g_window = nullptr;
CQuorDoc* g_doc = nullptr;

CGLWorkspace* Workspace() { return g_window->GetWorkspace(); }

void Turn() {
    static double turn[16];
    static const bool made = [] {
        double rx[16], ry[16];
        const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
        RotationMatrix(rx, 15 * M_PI / 180, x);
        RotationMatrix(ry, 15 * M_PI / 180, y);
        IdentityMatrix(turn);
        MultiplyMatrix(turn, rx);
        MultiplyMatrix(turn, ry);
        return true;
    }();
    (void)made;
    g_doc->DeltaRotate(turn);
}

// range(0): model style bit; range(1): 1 drag quality; range(2): stereo mode. A frame is what paintGL draws,
// into the workspace's own framebuffer, ending with glFinish.
void BM_Frame(benchmark::State& state) {
    g_doc->GetFocus()->SetModel(static_cast<uint64_t>(state.range(0)));
    miscPrefs.StereoMode = static_cast<uint32_t>(state.range(2));
    const bool full = state.range(1) == 0;
    CGLWorkspace* ws = Workspace();
    ws->makeCurrent();
    pGLC = ws->GetContext();
    for (auto _ : state) {
        Turn();
        ws->SetViewport();
        ws->RenderScene(false, full, 0, 0, 5, 5);
    }
    if (const char* folder = std::getenv("ZQ_BENCH_IMAGES"))
        ws->grabFramebuffer().save(QString("%1/style%2_drag%3_stereo%4.png").arg(folder).arg(state.range(0))
                                       .arg(state.range(1)).arg(state.range(2)));
    miscPrefs.StereoMode = 0;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A drag as the user makes it, at the default settings: a left press, then moves 12 pixels apart, each frame
// drawn at the quality the workspace chooses for it (counter "full": 1 when the drag keeps full quality).
void BM_DragFrame(benchmark::State& state) {
    g_doc->GetFocus()->SetModel(static_cast<uint64_t>(state.range(0)));
    miscPrefs.FullQualityDragging = miscPrefs.FullQualityDragging.GetDefault();
    CGLWorkspace* ws = Workspace();
    const QPoint c(ws->width() / 2, ws->height() / 2);
    auto send = [ws](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, at, ws->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(ws, &e);
    };
    send(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    bool full = true;
    for (auto _ : state) {
        send(QEvent::MouseMove, c + QPoint(++step % 2 ? 12 : 0, 0), Qt::NoButton, Qt::LeftButton);
        ws->makeCurrent();
        pGLC = ws->GetContext();
        full = ws->IsFullQualityFrame();
        ws->SetViewport();
        ws->RenderScene(false, full, 0, 0, 5, 5);
    }
    send(QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["full"] = full;
    state.counters["atoms"] = static_cast<double>(ws->CountDrawnAtoms());
}

// A click at the workspace's centre: the selection pass over the protein and the pick handling.
void BM_ClickPick(benchmark::State& state) {
    g_doc->GetFocus()->SetModel(static_cast<uint64_t>(state.range(0)));
    const QPoint c(Workspace()->width() / 2, Workspace()->height() / 2);
    for (auto _ : state) {
        g_doc->GetFocus()->ClearPickStack(~uint64_t(0));
        benchmark::DoNotOptimize(Workspace()->PickAt(MS_LEFT, c.x(), c.y(), false));
    }
    state.counters["hits"] = Workspace()->GetHits();
}

void Styles(benchmark::internal::Benchmark* b) {
    for (int64_t style : {kModelWire, kModelBallWire, kModelTube, kModelBallSpoke, kModelSpaceFilling})
        for (int64_t drag : {0, 1})
            for (int64_t stereo : {0, 1, 2}) b->Args({style, drag, stereo});
}

BENCHMARK(BM_Frame)->Apply(Styles)->ArgNames({"style", "drag", "stereo"})->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragFrame)->Arg(kModelWire)->Arg(kModelBallSpoke)->ArgName("style")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickPick)->Arg(kModelWire)->Arg(kModelBallSpoke)->Arg(kModelSpaceFilling)->ArgName("style")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* pdb = std::getenv("ZQ_BENCH_PDB");
    if (!pdb) {
        std::fprintf(stderr, "ZQ_BENCH_PDB names the protein to draw.\n");
        return 2;
    }
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    CMainWindow window;
    g_window = &window;
    window.resize(1024, 768);
    window.show();
    g_doc = GetSession()->NewDocument();
    auto m = std::make_unique<CMolecule>();
    std::ifstream in(pdb);
    CMsgStack msgs;
    if (m->GetFromPDB(in, 1, msgs) < 1) {
        std::fprintf(stderr, "Cannot read %s.\n", pdb);
        return 2;
    }
    std::fprintf(stderr, "%s: %zu atoms, %zu bonds\n", pdb, m->NumberOfAtoms(), m->NumberOfBonds());
    g_doc->AddMolecule(std::move(m));
    window.ShowStartPageOrWorkspace();
    Workspace()->setFixedSize(800, 600);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QApplication::processEvents();
    QApplication::processEvents();
    // The whole protein in the view, as PyMOL's zoom does.
    Workspace()->SetGlobalScale(std::min(1.0, 6.5 / std::max(1.0, g_doc->GetRadius())));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
