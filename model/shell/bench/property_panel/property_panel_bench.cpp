// Milliseconds per property-panel refresh of a carbon chain with its hydrogens as open valences, an energy,
// a dipole and a picked atom: 20 and 79 atoms (the SMILES is made and looked up), 5,000 (none is). The chain
// counts as analysed; the CPK values come from ZQMin when the build's bin/ has it. Runs on an X display:
//   xvfb-run -a build-rel/bin/property_panel_bench
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "core/molecule/name_database.h"
#include "model/analysis/property_panel.h"
#include "model/document/quor_doc.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"

namespace {

CMainWindow* window = nullptr;

void NewChain(int atoms) {
    window->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    CMolecule* m = doc->GetFocus();
    CCenter* last = nullptr;
    for (int i = 0; i < atoms; ++i) {
        // A zigzag chain: neighbours 1.54 Å apart, hydrogens above and below.
        CCenter* c = m->AddAtom(6, {1.26 * i, 0.45 * (i % 2), 0});
        if (last) m->AddBond(last, c);
        m->AddOpenValence(c, {1.26 * i, 0.45 * (i % 2) + (i % 2 ? 0.6 : -0.6), 0.9});
        m->AddOpenValence(c, {1.26 * i, 0.45 * (i % 2) + (i % 2 ? 0.6 : -0.6), -0.9});
        last = c;
    }
    m->AddOpenValence(m->GetAtom(0), {-1.0, -0.4, 0});
    m->AddOpenValence(last, {1.26 * atoms, 0, 0});
    // Results as an analysis leaves them: a finished HF/3-21G archive line, an energy and a dipole.
    m->SetOutputToStorage("Archive", " T\n W\n   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT\n");
    m->ClearModified();
    m->GetProperties().emplace_back("ENERGY", -1, -39.0 * atoms);
    m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 3, 1, {0.1, 0.2, 0.0}));
    m->PushStackEntities({m->GetAtom(0)});
}

void UpdateProperties(benchmark::State& state) {
    NewChain(static_cast<int>(state.range(0)));
    CPropertyContextPanel* panel = window->GetPropertyPanel();
    for (auto _ : state) panel->UpdateProperties();
}
BENCHMARK(UpdateProperties)->Arg(20)->Arg(79)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 0);  // ZQMin from the build's bin/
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
