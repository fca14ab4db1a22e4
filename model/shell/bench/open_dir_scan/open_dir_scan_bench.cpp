// The open dialog's scan of a folder hierarchy beside find(1) walking the same tree, warm cache: 1,000
// folders (10 top-level ones with 99 sub-folders each) holding 10 files each, 10,000 entries.
//   open_dir_scan_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#include "model/filedialogs/open_dir_model.h"

extern char** environ;

namespace {

const QString kSuffixes = ".quormol|.htm|.html|.quorvel|.quordir|.quorlnk";

// Made once for the whole run.
const QString& Tree() {
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString r = dir.path() + "/Tutorials";
        const char* kinds[] = {".htm", ".htm", ".htm", ".htm", ".quorvel", ".quorvel", ".quorvel", ".txt", ".txt", ".txt"};
        for (int top = 0; top < 10; ++top)
            for (int sub = -1; sub < 99; ++sub) {
                const QString folder = r + QString("/Chapter %1").arg(top) + (sub < 0 ? QString() : QString("/Lesson %1").arg(sub));
                QDir().mkpath(folder);
                for (int f = 0; f < 10; ++f) {
                    QFile file(folder + QString("/item %1%2").arg(f).arg(kinds[f]));
                    file.open(QIODevice::WriteOnly);
                }
            }
        return r;
    }();
    return root;
}

void BM_Scan(benchmark::State& state) {
    const QString root = Tree();
    for (auto _ : state) {
        COpenDirModel model;
        model.SetRootFolder(root, kSuffixes);
        benchmark::DoNotOptimize(model.CountNodes());
    }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();

// find(1) in a child process, output to /dev/null; "-L" stats every entry through links as the scan does.
void RunFind(benchmark::State& state, bool follow) {
    const QByteArray root = Tree().toUtf8();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("find")};
    if (follow) argv.push_back(const_cast<char*>("-L"));
    argv.push_back(const_cast<char*>(root.constData()));
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("find did not start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
void BM_Find(benchmark::State& state) { RunFind(state, false); }
void BM_FindFollowingLinks(benchmark::State& state) { RunFind(state, true); }
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindFollowingLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
