// The Colors panel stores, rebuilds the material table, repaints and saves the colour preferences at every
// slider step: the cost of one step, and how many store writes one full drag of a slider makes.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" color_panel_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>
#include <QDir>
#include <QMouseEvent>
#include <cstdlib>
#include <sys/stat.h>
#include <tuple>

#include "core/base/prefs.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/workspace/color_panel.h"

namespace {

CMainWindow* g_window = nullptr;

CColorPanel* panel() {
    if (!g_window->findChild<CColorPanel*>()) g_window->ColorsTriggered();
    auto* p = g_window->findChild<CColorPanel*>();
    if (!p->isVisible()) g_window->ColorsTriggered();
    p->SelectColor(0, 0);  // the background
    return p;
}

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The store file's identity: a write renames a new file over it (an inode number may come back, its change
// time does not).
std::tuple<ino_t, time_t, long> storeIdentity() {
    struct stat st {};
    if (::stat(GetResourceStorePath().c_str(), &st) != 0) return {0, 0, 0};
    return {st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

void BM_SliderStep(benchmark::State& state) {
    QSlider* red = panel()->Form().m_pRedSlider;
    int v = 0;
    for (auto _ : state) {
        v = (v + 1) & 0xFF;
        red->setValue(v);
        QApplication::processEvents();  // the workspace repaint
    }
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);

// A mouse drag from the bottom of the green slider to its top, one pixel per move; every new store file is
// one write.
void BM_FullDrag(benchmark::State& state) {
    CColorPanel* p = panel();
    QSlider* green = p->Form().m_pGreenSlider;
    double writes = 0, steps = 0, changes = 0;
    const auto counting = QObject::connect(green, &QSlider::valueChanged, [&changes] { ++changes; });
    for (auto _ : state) {
        green->setValue(0);
        const int x = green->width() / 2, bottom = green->height() - 2;
        mouse(green, QEvent::MouseButtonPress, QPoint(x, bottom), Qt::LeftButton, Qt::LeftButton);
        auto last = storeIdentity();
        writes = 0, changes = 0;
        for (int y = bottom - 1; y >= 1; --y) {
            mouse(green, QEvent::MouseMove, QPoint(x, y), Qt::NoButton, Qt::LeftButton);
            const auto now = storeIdentity();
            if (now != last) ++writes, last = now;
        }
        mouse(green, QEvent::MouseButtonRelease, QPoint(x, 1), Qt::LeftButton, Qt::NoButton);
        steps = bottom - 1;
    }
    QObject::disconnect(counting);
    state.counters["store_writes"] = writes;
    state.counters["mouse_moves"] = steps;
    state.counters["value_changes"] = changes;
    state.counters["final_value"] = green->value();
}
BENCHMARK(BM_FullDrag)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("ZQ_INSTALL_PATH", (home.path() + "/install").toUtf8().constData(), 1);
    QDir().mkpath(home.path() + "/install/Databases/Model");  // an empty name database: no load message
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tessellarion");
    QCoreApplication::setApplicationName("QuorvelModel v2");
    InitShellResources();
    CMainWindow window;
    window.resize(800, 600);
    window.show();
    for (int i = 0; i < 50 && !window.isVisible(); ++i) QApplication::processEvents();
    QApplication::processEvents();
    g_window = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
