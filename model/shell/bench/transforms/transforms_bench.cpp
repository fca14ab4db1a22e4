// Time of one mouse-move event of a drag on a coupled document of 100 molecules: the workspace's handler and
// the document's transform of every molecule, without the repaint the event schedules.
// Run under Xvfb (llvmpipe): xvfb-run -s "-screen 0 1280x1024x24" build/model/shell/transforms_bench
#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <benchmark/benchmark.h>

#include "core/gl/surface_format.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

CMainWindow* g_window = nullptr;
CQuorDoc* g_doc = nullptr;

// range(0): the button (0 left: a coupled turn, 1 right: a coupled move); range(1): the focus state (0 build,
// 1 view: the turn's centre over the shown molecules).
void BM_CoupledMoveEvent(benchmark::State& state) {
    const Qt::MouseButton button = state.range(0) == 0 ? Qt::LeftButton : Qt::RightButton;
    g_doc->GetFocus()->SetState(state.range(1) ? kStateView : kStateBuild);
    CGLWorkspace* ws = g_window->GetWorkspace();
    const QPoint c(ws->width() / 2, ws->height() / 2);
    auto send = [ws](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, at, ws->mapToGlobal(at), b, held, Qt::NoModifier);
        QApplication::sendEvent(ws, &e);
    };
    send(QEvent::MouseButtonPress, c, button, button);
    int step = 0;
    for (auto _ : state) {
        const bool odd = ++step % 2 != 0;
        send(QEvent::MouseMove, c + QPoint(odd ? 3 : 0, odd ? 0 : 2), Qt::NoButton, button);
    }
    send(QEvent::MouseButtonRelease, c, button, Qt::NoButton);
    state.counters["molecules"] = static_cast<double>(g_doc->NumberOfMolecules());
}

BENCHMARK(BM_CoupledMoveEvent)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->ArgNames({"right", "view"})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    CMainWindow window;
    g_window = &window;
    window.resize(1024, 768);
    window.show();
    g_doc = GetSession()->NewDocument();
    // 100 ethane-sized molecules in a row, every other one shown with the focus molecule.
    for (int i = 0; i < 100; ++i) {
        if (i > 0) g_doc->AddNewMolecule();
        CMolecule* m = g_doc->GetFocus();
        CCenter* a = m->AddAtom(6, {0, 0, 0});
        CCenter* b = m->AddAtom(6, {1.54, 0, 0});
        m->AddBond(a, b, kBondSingle);
        for (int k = 0; k < 3; ++k) m->AddOpenValence(a, {-0.5, 0.9 * (k - 1), 0.3 * k});
        for (int k = 0; k < 3; ++k) m->AddOpenValence(b, {2.04, 0.9 * (k - 1), 0.3 * k});
        m->Center();
        m->DeltaTranslate(0.5 * (i % 10) - 2.5, 0.5 * (i / 10) - 2.5, 0);
        if (i % 2) m->SetShow(0x4000);
    }
    g_doc->SetFocusIndex(0, false);
    g_doc->SetGlobalCoupled(1);
    window.ShowStartPageOrWorkspace();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QApplication::processEvents();
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
