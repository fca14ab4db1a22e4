// The protein download as a user meets it: File > Access PDB Online, the identifier typed, Open, until the new
// document's tab is the current one (the download from a local https server, TLS on both ends in this process,
// one connection and handshake a download; the reply read by GetFromPDB; the read-only document), then the
// workspace's first frame of it. Beside it GetFromPDB alone on the same bytes, with RDKit's reader on them from
// its stored figures (tools/bench_pdb_read_vs_rdkit.py). Entries: 1UBQ (80 kB) and the 5 MB one made from it at
// build time by tools/make_ubiquitin_assembly.py (93 copies, 61,380 atoms in one model).
// Run under Xvfb (llvmpipe): xvfb-run -s "-screen 0 1280x1024x24" build/bin/pdb_download_bench
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/base/prefs.h"
#include "core/gl/surface_format.h"
#include "core/molecule/molecule.h"
#include "model/document/pdb_open_dialog.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/https_server.h"

namespace {

using Clock = std::chrono::steady_clock;

CMainWindow* g_window = nullptr;

struct Entry {
    const char* id;    // typed in the dialog
    const char* name;  // in the RDKit figures
    std::string text;
};
Entry g_entries[] = {{"1UBQ", "1UBQ", ""}, {"9UBQ", "1UBQ_assembly", ""}};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double MegaBytes(const std::string& text) { return static_cast<double>(text.size()) / 1e6; }

// RDKit's median ms per MB for the entry, from the stored figures when they were made on these very bytes.
double RdkitMsPerMB(const Entry& e) {
    std::istringstream in(ReadFile(ZQ_RDKIT_FIGURES));
    const std::string sha = QCryptographicHash::hash(QByteArray::fromStdString(e.text), QCryptographicHash::Sha256)
                                .toHex().toStdString();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::map<std::string, std::string> row;
        std::string key, value;
        while (f >> key >> value) row[key] = value;
        if (row["entry"] == e.name && row["sha256"] == sha) return std::stod(row["ms_per_MB"]);
    }
    return 0;
}

// range(0): the entry.
void BM_GetFromPDB(benchmark::State& state) {
    const Entry& e = g_entries[state.range(0)];
    {
        std::istringstream in(e.text);
        CMolecule m("M0000", "M0000");
        CMsgStack msgs;
        if (m.GetFromPDB(in, 1, msgs) != 1 || msgs.GetSize() > 0) state.SkipWithError("the entry is not read cleanly");
        state.counters["atoms"] = static_cast<double>(m.NumberOfAtoms());
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::istringstream in(e.text);  // as the dialog reads the reply
        CMolecule m("M0000", "M0000");
        CMsgStack msgs;
        benchmark::DoNotOptimize(m.GetFromPDB(in, 1, msgs));
    }
    const double ms = Ms(Clock::now() - start) / static_cast<double>(state.iterations());
    state.counters["MB"] = MegaBytes(e.text);
    state.counters["ms_per_MB"] = ms / MegaBytes(e.text);
    if (const double rdkit = RdkitMsPerMB(e); rdkit > 0) {
        state.counters["rdkit_ms_per_MB"] = rdkit;
        state.counters["rdkit_over_ours"] = rdkit / (ms / MegaBytes(e.text));
    } else {
        state.SetLabel("no RDKit figures for these bytes");
    }
}

// range(0): the entry. The iteration's time runs from Open to the dialog's command returning with the new
// tab current; "frame_ms" is the workspace's first frame after it.
void BM_DownloadToTab(benchmark::State& state) {
    const Entry& e = g_entries[state.range(0)];
    CQuorSession* session = GetSession();
    CGLWorkspace* ws = g_window->GetWorkspace();
    double frameMs = 0;
    for (auto _ : state) {
        Clock::time_point start;
        std::string failure;
        // The dialog is modal: typed into and opened from a timer inside its own loop, as a user would; a message
        // box means the download failed.
        QTimer user;
        QPointer<CPDBOpenDialog> dialog;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<CMessageBox*>(modal)) {
                failure = box->text().toStdString();
                box->accept();
            } else if (auto* d = qobject_cast<CPDBOpenDialog*>(modal); d && !dialog) {
                dialog = d;
                d->ui.m_pIdEdit->setText(e.id);
                start = Clock::now();
                d->ui.m_pButtonBox->button(QDialogButtonBox::Open)->click();
            } else if (dialog && !failure.empty() && !dialog->IsBusy()) {
                dialog->reject();
            }
        });
        user.start(1);
        g_window->PDBOpenTriggered();
        const Clock::time_point tab = Clock::now();
        user.stop();
        const int last = session->size() - 1;
        if (failure.empty() && (last < 0 || session->GetActiveIndex() != last || session->currentIndex() != last ||
                                session->tabText(last).toStdString().find(e.id) == std::string::npos))
            failure = "the new document's tab is not the current one";
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(Ms(tab - start) / 1000.0);
        ws->repaint();
        frameMs += Ms(Clock::now() - tab);
        session->DiscardActiveDocument();  // read-only: no close question
        g_window->ShowStartPageOrWorkspace();
        QApplication::processEvents();
    }
    state.counters["MB"] = MegaBytes(e.text);
    state.counters["frame_ms"] = benchmark::Counter(frameMs, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_GetFromPDB)->DenseRange(0, 1)->ArgName("entry")->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadToTab)->Arg(0)->ArgName("entry")->UseManualTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadToTab)->Arg(1)->ArgName("entry")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_entries[0].text = ReadFile(std::string(ZQ_PDB_DATA) + "/1UBQ.pdb");
    g_entries[1].text = ReadFile(ZQ_LARGE_ENTRY);
    // Settings and preferences in a home of the run's own; an empty name database (no load message).
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("ZQ_INSTALL_PATH", (home.path() + "/install").toUtf8().constData(), 1);
    QDir().mkpath(home.path() + "/install/Databases/Model");
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tessellarion");
    QCoreApplication::setApplicationName("QuorvelModel v2");
    InitShellResources();
    zq::guitest::HttpsServer::TrustTestCa();
    zq::guitest::HttpsServer server;
    if (!server.Start()) return 1;
    server.handler = [](const zq::guitest::HttpsRequest& r) {
        for (const Entry& e : g_entries)
            if (r.Path() == std::string("/download/") + e.id + ".pdb") return zq::guitest::HttpsReply::Make(200, "OK", e.text);
        return zq::guitest::HttpsReply::Make(404, "Not Found", "");
    };
    CMainWindow window;
    g_window = &window;
    miscPrefs.ProteinUrlTemplate = server.Url("/download/%s.pdb");  // after the window has read the stored ones
    window.resize(1024, 768);
    window.show();
    window.GetWorkspace()->setFixedSize(800, 600);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QApplication::processEvents();
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
