// The job-folder hold a run takes at start and lets go at its end: its cost per job, on a fresh folder and
// over a hold file a killed run left. The hold's file is written and then cut to length; cut first, its
// close waited for the disk (the "truncate first" form below, for comparison).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/job_hold.h"

namespace {

// A private folder beside the benchmark's working folder (TMPDIR or /tmp), removed at the end.
struct BenchFolder {
    std::string path;
    BenchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zq_hold_bench_XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~BenchFolder() {
        ::unlink((path + "/_inuse").c_str());
        ::rmdir(path.c_str());
    }
};

void BM_JobHold(benchmark::State& state) {
    BenchFolder folder;
    const std::string hold = folder.path + "/_inuse";
    const bool stale = state.range(0) != 0;
    std::string holder;
    for (auto _ : state) {
        if (stale) {
            state.PauseTiming();
            const int fd = ::open(hold.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, "1 otherhost ZQMech\n", 19);
                ::close(fd);
            }
            state.ResumeTiming();
        }
        if (zq::runtime::takeJobHold(hold, "ZQMech", &holder) != zq::runtime::HoldResult::kTaken) {
            state.SkipWithError(("hold not taken: " + holder).c_str());
            break;
        }
        zq::runtime::releaseJobHold();
    }
}
BENCHMARK(BM_JobHold)->Arg(0)->Arg(1)->ArgNames({"stale"});

// The sweep the run that takes the hold makes: one listing of the job folder, holding range(0) other files.
void BM_DeadTemporarySweep(benchmark::State& state) {
    BenchFolder folder;
    const int files = static_cast<int>(state.range(0));
    for (int i = 0; i < files; ++i) {
        const int fd = ::open((folder.path + "/file" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    const std::vector<std::string> names = {"archive", "proparc", "ret_code", "output", "input.cur", "fort.11"};
    for (auto _ : state) benchmark::DoNotOptimize(zq::runtime::removeDeadRunTemporaries(folder.path, names));
    for (int i = 0; i < files; ++i) ::unlink((folder.path + "/file" + std::to_string(i)).c_str());
}
BENCHMARK(BM_DeadTemporarySweep)->Arg(10)->Arg(1000);

// The former order on the same file: cut to nothing, then written; the close then flushes the file.
void BM_HoldFileTruncateFirst(benchmark::State& state) {
    BenchFolder folder;
    const std::string hold = folder.path + "/_inuse";
    const char text[] = "12345 benchhost ZQMech\n";
    for (auto _ : state) {
        const int fd = ::open(hold.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            state.SkipWithError("hold file not opened");
            break;
        }
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, text, sizeof text - 1, 0);
        }
        ::unlink(hold.c_str());
        ::close(fd);
    }
}
BENCHMARK(BM_HoldFileTruncateFirst);

}  // namespace
