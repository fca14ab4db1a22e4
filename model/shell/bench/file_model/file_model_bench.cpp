// Reading a large folder into the own file dialog's model (listing, document tests, name sort), the time until
// a detail view over it has painted, and `ls -U | sort -V` over the same folder for scale.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build-rel/bin/file_model_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "model/filedialogs/quor_file_model.h"
#include "model/host/utilities.h"

namespace {

// One folder per size, made once: conformer-like names with numbers of varied length, a tenth of them
// sub-folders and a hundredth molecule folders.
QString folderOf(int n) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[n];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        std::mt19937 rng(n);
        std::uniform_int_distribution<int> number(0, 99999);
        for (int i = 0; i < n; ++i) {
            const QString name = QString("mol%1_conf%2%3").arg(number(rng)).arg(i).arg(i % 3 ? ".mol" : ".sdf");
            const QString path = dir->path() + '/' + name;
            if (i % 100 == 0) {
                QDir().mkpath(path);
                QFile(path + "/_quorvel").open(QIODevice::WriteOnly);
            } else if (i % 10 == 0) {
                QDir().mkpath(path);
            } else {
                QFile(path).open(QIODevice::WriteOnly);
            }
        }
    }
    return dir->path();
}

void BM_SetRootPathSorted(benchmark::State& state) {
    const QString path = folderOf(int(state.range(0)));
    CQuorFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::Drives);
    for (auto _ : state) {
        model.setRootPath(path, true);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = model.rowCount();
}

// The name sort alone (a click on the Name header), without the folder read.
void BM_SortByName(benchmark::State& state) {
    CQuorFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::Drives);
    model.setRootPath(folderOf(int(state.range(0))), true);
    int order = 0;
    for (auto _ : state) model.sort(0, (order ^= 1) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void BM_FirstPaint(benchmark::State& state) {
    const QString path = folderOf(int(state.range(0)));
    CQuorFileSystemModel model;
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::Drives);
    QTreeView view;
    view.resize(640, 400);
    view.setModel(&model);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        model.setRootPath(path, true);
        view.viewport()->repaint();  // painted before this returns
    }
}

void BM_LsSortV(benchmark::State& state) {
    const QByteArray command = "ls -U '" + QFile::encodeName(folderOf(int(state.range(0)))) + "' | sort -V > /dev/null";
    for (auto _ : state)
        if (std::system(command.constData()) != 0) state.SkipWithError("ls | sort -V failed");
}

BENCHMARK(BM_SetRootPathSorted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstPaint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LsSortV)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitShellResources();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    return 0;
}
