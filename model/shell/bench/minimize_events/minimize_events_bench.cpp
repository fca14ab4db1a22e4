// The in-process minimiser against the GUI thread: ZQMin's progress callbacks a second against the 1001
// events the main window handles a second, and the longest queue of 1001 events posted but not yet handled.
// One real run through Minimize for each size: the first residues of crambin (1CRN, about 100 atoms with its
// hydrogens as open valences) and of ubiquitin (1UBQ, about 1,000), for three publication intervals. A run
// not ended after ZQ_BENCH_SECONDS (default 20) is stopped; the rates are over the run, from Minimize to its
// last event handled.
// Run under Xvfb (llvmpipe), from the build tree (ZQ_INSTALL_PATH defaults to it, for bin/libZQMin.so and the
// parameter files): xvfb-run -s "-screen 0 1280x1024x24" build/bin/minimize_events_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/gl/surface_format.h"
#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/host/custom_events.h"
#include "model/host/msg_box.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times every 1001 event the application delivers and keeps the queue: posted is read from the run's
// progress record (callbacks so far, and the end's post once the run is done), so it may be one ahead of a
// post still on its way; the event being delivered counts as pending.
class CountingApplication : public QApplication {
public:
    using QApplication::QApplication;
    int handled = 0;
    int longestQueue = 0;
    int timed = 0;  // events handled while the run went on (the end's event shows its message box)
    double handlingSeconds = 0.0;
    int paints = 0;
    QObject* workspace = nullptr;
    // The step read at the first and the latest event handled while the run went on, and when: the
    // minimiser's rate once its set-up is over.
    int firstStep = -1, lastStep = -1;
    Clock::time_point firstAt, lastAt;

    void Reset() {
        handled = longestQueue = timed = paints = 0, handlingSeconds = 0.0;
        firstStep = lastStep = -1;
    }

    bool notify(QObject* receiver, QEvent* e) override {
        if (e->type() == QEvent::Paint && receiver == workspace) ++paints;
        if (e->type() != static_cast<QEvent::Type>(MinimizeProgressEvent))
            return QApplication::notify(receiver, e);
        int posted, step;
        bool done;
        {
            std::lock_guard<std::mutex> lock(minLibrary.Mutex());
            const CMinLibrary::Progress& p = minLibrary.GetProgress();
            posted = p.events + (p.done ? 1 : 0);
            done = p.done;
            step = p.step;
        }
        longestQueue = std::max(longestQueue, posted - handled);
        const auto start = Clock::now();
        const bool result = QApplication::notify(receiver, e);
        if (!done) {
            (firstStep < 0 ? firstAt : lastAt) = start;
            (firstStep < 0 ? firstStep : lastStep) = step;
            handlingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            ++timed;
        }
        ++handled;
        return result;
    }
};

CountingApplication* g_app = nullptr;
CMainWindow* g_window = nullptr;

// The PDB's ATOM records of residues 1 to `residues` of the first chain.
std::string firstResidues(const std::string& path, int residues) {
    std::ifstream in(path);
    std::string line, text;
    while (std::getline(in, line))
        if (line.rfind("ATOM", 0) == 0 && line.size() > 26 && std::stoi(line.substr(22, 4)) <= residues)
            text += line + "\n";
    return text + "END\n";
}

// The run goes on, or its end has not yet reached the molecule (its last event is still queued).
bool runOpen(const CMolecule* m) {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    const CMinLibrary::Progress& p = minLibrary.GetProgress();
    return p.running || p.owner == m;
}

// Events posted by the run: one a callback and one at its end.
int postedEvents() {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    const CMinLibrary::Progress& p = minLibrary.GetProgress();
    return p.events + (p.done ? 1 : 0);
}

int engineAtoms(const CMolecule& m) {
    return static_cast<int>(m.NumberOfAtoms() + m.NumberOfOpenValences());
}

bool loadResidues(CMolecule& m, const std::string& path, int residues) {
    std::istringstream in(firstResidues(path, residues));
    CMsgStack msgs;
    return m.GetFromPDB(in, 1, msgs) == 1;
}

// The fewest residues from the start whose atoms, open valences as hydrogens, reach `atoms`.
int residuesFor(const std::string& path, int atoms) {
    for (int r = 1; r < 1000; ++r) {
        CMolecule m;
        if (!loadResidues(m, path, r)) return 0;
        if (engineAtoms(m) >= atoms) return r;
    }
    return 0;
}

std::string pdbPath(int64_t atoms) {
    return std::string(ZQ_PDB_DATA) + (atoms <= 300 ? "/1CRN.pdb" : "/1UBQ.pdb");
}

// range(0): the atoms wanted; range(1): the publication interval, 0 as the builder runs it (no interval
// given), 1 every step (REFRESH_TIME=0 among the minimiser's keywords: the GUI thread has to keep up with the
// minimiser), 2 every 0.25 s given explicitly (REFRESH_TIME=0.25).
void BM_MinimizeEvents(benchmark::State& state) {
    const std::string path = pdbPath(state.range(0));
    const int residues = residuesFor(path, static_cast<int>(state.range(0)));
    const char* limitText = std::getenv("ZQ_BENCH_SECONDS");
    const double limit = limitText ? std::atof(limitText) : 20.0;
    int callbacks = 0, steps = 0, atoms = 0;
    bool stopped = false;
    double seconds = 0.0, firstEvent = 0.0;
    Clock::time_point started;
    for (auto _ : state) {
        CQuorDoc* doc = GetSession()->NewDocument();
        if (doc->NumberOfMolecules() == 0) doc->AddNewMolecule();
        g_window->ShowStartPageOrWorkspace();
        g_app->workspace = g_window->GetWorkspace();
        CMolecule* m = doc->GetFocus();
        if (residues == 0 || !loadResidues(*m, path, residues)) {
            state.SkipWithError("the PDB could not be read");
            return;
        }
        atoms = engineAtoms(*m);
        QApplication::processEvents();
        g_app->Reset();
        const auto start = Clock::now();
        started = start;
        static const char* const keywords[] = {" AVOID_SYMTS ", " AVOID_SYMTS REFRESH_TIME=0 ",
                                               " AVOID_SYMTS REFRESH_TIME=0.25 "};
        doc->Minimize(keywords[state.range(1)]);
        if (!m->MinimizeActive()) {
            state.SkipWithError("Minimize started no run (is bin/libZQMin.so under ZQ_INSTALL_PATH?)");
            return;
        }
        // Until every event the run posted is handled: with a long queue an early one already takes the
        // run's end, and the rest still reach the window.
        while (runOpen(m) || g_app->handled < postedEvents()) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!stopped && std::chrono::duration<double>(Clock::now() - start).count() > limit) {
                stopped = true;
                m->MinimizeAbort();
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        callbacks = minLibrary.GetProgress().events;
        steps = minLibrary.GetProgress().step;
    }
    state.counters["atoms"] = atoms;
    state.counters["residues"] = residues;
    state.counters["callbacks"] = callbacks;
    state.counters["steps"] = steps;
    state.counters["steps_per_s"] = steps / seconds;
    state.counters["callbacks_per_s"] = callbacks / seconds;
    // From the first event handled (the set-up is over) to the latest one before the end.
    if (g_app->firstStep >= 0) firstEvent = std::chrono::duration<double>(g_app->firstAt - started).count();
    state.counters["first_event_s"] = firstEvent;
    if (g_app->lastStep > g_app->firstStep)
        state.counters["steps_per_s_running"] =
            (g_app->lastStep - g_app->firstStep) /
            std::chrono::duration<double>(g_app->lastAt - g_app->firstAt).count();
    state.counters["handled"] = g_app->handled;
    state.counters["handled_per_s"] = g_app->handled / seconds;
    state.counters["ms_per_event"] = g_app->timed ? 1e3 * g_app->handlingSeconds / g_app->timed : 0.0;
    state.counters["longest_queue"] = g_app->longestQueue;
    state.counters["paints"] = g_app->paints;
    state.counters["stopped"] = stopped ? 1 : 0;
}

BENCHMARK(BM_MinimizeEvents)
    ->ArgsProduct({{100, 1000}, {0, 1, 2}})
    ->ArgNames({"atoms", "publish"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 0);
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    CountingApplication app(argc, argv);
    g_app = &app;
    CMainWindow window;
    g_window = &window;
    window.resize(1024, 768);
    window.show();
    // A stopped run reports its stop in a message box: accepted at once.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    answer.start(20);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QApplication::processEvents();
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    minLibrary.Abort();
    minLibrary.WaitIdle();
    return 0;
}
