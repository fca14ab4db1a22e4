// Milliseconds per full menu update (with the status bar's SMILES, name lookups and point group) on a
// molecule of waters just below and at the 200 atoms where the name text stops: at a timer tick (nothing
// changed, the point group kept) and after an edit (one atom moved, the point group searched again). Runs
// on an X display:
//   xvfb-run -a build-rel/bin/update_menus_bench
#include <QApplication>
#include <benchmark/benchmark.h>

#include "core/molecule/name_database.h"
#include "model/document/quor_doc.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"

namespace {

CMainWindow* window = nullptr;

CMolecule* NewWaters(int count) {
    window->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    CMolecule* m = doc->GetFocus();
    for (int i = 0; i < count; ++i) {
        // Waters on a slightly bent line: a molecule with no symmetry, as a built one mostly is.
        CCenter* o = m->AddAtom(8, {3.0 * i, 0.01 * i * i, 0});
        m->AddOpenValence(o, {3.0 * i + 0.757, 0.586, 0});
        m->AddOpenValence(o, {3.0 * i - 0.757, 0.586, 0});
    }
    return m;
}

void UpdateMenusAtATick(benchmark::State& state) {
    NewWaters(static_cast<int>(state.range(0)));
    window->UpdateMenus();
    for (auto _ : state) window->UpdateMenus();
}
BENCHMARK(UpdateMenusAtATick)->Arg(199)->Arg(200)->Unit(benchmark::kMillisecond);

void UpdateMenusAfterAnEdit(benchmark::State& state) {
    CMolecule* m = NewWaters(static_cast<int>(state.range(0)));
    double x = 0;
    for (auto _ : state) {
        m->GetAtom(0)->SetPosition({x += 1e-3, 0, 0});
        window->UpdateMenus();
    }
}
BENCHMARK(UpdateMenusAfterAnEdit)->Arg(199)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitShellResources();
    CMainWindow main;
    window = &main;
    nameDatabase.Startup(ZQ_NAME_DATABASE);
    nameDatabase.Shutdown();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
