// Cost of a search's 4,000 conformer folders: the set written beside and swapped in as one (flushed first),
// each folder written beside and swapped in on its own, and the same files written in place (no temporary,
// no flush, no swap, each file emptied and written again), each over the set an earlier save left; and the
// set's cost as ratios to the files written in place, over an earlier set and into a job folder without one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/input_writer.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "runtime/descriptor_path.h"
#include "runtime/file_utils.h"
#include "runtime/folder_swap.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"

using zq::conformers::ConfListPtr;
using zq::conformers::conformerFolder;
using zq::conformers::newConfList;
using zq::conformers::writeConformers;
using zq::molecule_io::writeArchive;
using zq::molecule_io::writeMoleculeDir;
using zq::molecule_io::writeMoleculeInput;

namespace {

using zq::conformers::test::chainMolecule;
using zq::conformers::test::setChain;

// A job folder of its own under the temporary folder, removed with all it holds at the end. It is reached as
// a run reaches the folder it holds: through the folder's open descriptor ("/proc/<pid>/fd/<n>/").
class JobFolder {
  public:
    JobFolder() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zq_conf_bench_XXXXXX";
        if (!mkdtemp(path_.data())) path_.clear();
        fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string viaFd = zq::runtime::pathThroughDescriptor(fd_);
        copyField(jobSettings().workDir, (viaFd.empty() ? path_ + "/" : viaFd).c_str());
    }
    ~JobFolder() {
        zq::runtime::removeTree(path_);
        if (fd_ >= 0) close(fd_);
        resetJobSettings();
    }
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// A list of n chain conformers.
ConfListPtr chainList(MmMolecule* mol, int n) {
    ConfListPtr list(newConfList());
    for (int i = 0; i < n; ++i) {
        setChain(mol, -180.0 + 360.0 * i / n, -10.0 + 10.0 * i / n);
        storeConformer(mol, list.get(), nullptr);
    }
    return list;
}

// The CPU time the process has used, in seconds (its threads' included).
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Threads that clear the folders between turns.
constexpr int kClearingRemovers = 8;

// A job folder and a list of n chain conformers to save into it.
struct Save {
    explicit Save(int count) : n(count), mol(chainMolecule(180.0)), list(chainList(mol.get(), count)) {}
    int n;
    MmMoleculePtr mol;
    ConfListPtr list;
    JobFolder job;
};

// The job folder holding the set an earlier save of the same list left.
struct EarlierSave : Save {
    explicit EarlierSave(int count) : Save(count) { writeConformers(mol.get(), list.get(), nullptr); }
};

void BM_ConformerSetSwapped(benchmark::State& state) {
    EarlierSave s(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(writeConformers(s.mol.get(), s.list.get(), nullptr));
    state.SetItemsProcessed(state.iterations() * s.n);
}

void BM_ConformerFoldersSwappedOneByOne(benchmark::State& state) {
    EarlierSave s(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (int k = 1; k <= s.n; ++k)
            benchmark::DoNotOptimize(writeMoleculeDir(s.mol.get(), conformerFolder(k).c_str(), s.list->coordsOf(k - 1),
                                                      nullptr, nullptr, k));
    state.SetItemsProcessed(state.iterations() * s.n);
}

// The same files written at their own names over the earlier set's, each emptied and written again as the
// engines write their job files in place (the marker, the input, the archive).
void writeInPlace(MmMolecule* mol, const std::string& folder, const double* coords, int index) {
    mkdir(folder.c_str(), 0777);
    const std::string title = "Molecule" + std::to_string(index);
    if (FILE* f = openJobFileForWrite(makeInputPath(folder.c_str(), "MOLTAG").c_str(), "w")) {
        fputs(" Quorvel Molecule Directory\n", f);
        fclose(f);
    }
    if (FILE* f = openJobFileForWrite((folder + "/input").c_str(), "w")) {
        writeMoleculeInput(f, mol, title.c_str(), nullptr, nullptr, coords, 0);
        fclose(f);
    }
    writeArchive(makeInputPath(folder.c_str(), "ARCHIVE").c_str(), mol->nAtoms, mol->atomicNumber.data(), coords,
                 mol->flags, mol->energy, 0, nullptr, " Quorvel archive from ZQConf", title.c_str(), "C1", mol->ffName,
                 0);
}

void BM_ConformerFoldersInPlace(benchmark::State& state) {
    EarlierSave s(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (int k = 1; k <= s.n; ++k) writeInPlace(s.mol.get(), conformerFolder(k), s.list->coordsOf(k - 1), k);
    state.SetItemsProcessed(state.iterations() * s.n);
}

// Removes the conformer folders a turn left, moved out of the way first and removed by several threads (on a
// disk that waits for a discard of every freed block, one alone takes many times the turn).
void clearFolders(const Save& s) {
    const std::string trash = s.job.path() + "/.cleared";
    mkdir(trash.c_str(), 0700);
    for (int k = 1; k <= s.n; ++k)
        rename(conformerFolder(k).c_str(), (trash + "/" + std::to_string(k)).c_str());
    zq::runtime::removeTree(trash, kClearingRemovers);
}

// The set's cost against the same files written in place, in pairs (one set, one pass in place, the order
// alternating) so that a load that comes and goes on a shared machine weighs on both: the process's CPU time
// and the elapsed time of each, and their ratios, medians over the pairs. Arg 1 writes each over the set an
// earlier save left (flushed to the disk), 0 into a job folder that holds no set. The time and CPU columns
// are the set's.
void BM_ConformerSetCost(benchmark::State& state) {
    Save s(static_cast<int>(state.range(0)));
    const bool overEarlier = state.range(1) != 0;
    std::vector<double> setCpu, setWall, placeCpu, placeWall, cpuRatio, wallRatio;
    for (auto _ : state) {
        double cpu[2] = {}, wall[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int way = static_cast<int>((setCpu.size() + static_cast<size_t>(turn)) % 2);  // 0 the set
            state.PauseTiming();
            clearFolders(s);
            if (overEarlier) writeConformers(s.mol.get(), s.list.get(), nullptr);
            zq::runtime::flushTree(s.job.path());
            if (way == 0) state.ResumeTiming();
            const double cpu0 = processCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            if (way == 0) {
                benchmark::DoNotOptimize(writeConformers(s.mol.get(), s.list.get(), nullptr));
            } else {
                for (int k = 1; k <= s.n; ++k)
                    writeInPlace(s.mol.get(), conformerFolder(k), s.list->coordsOf(k - 1), k);
            }
            cpu[way] = processCpuSeconds() - cpu0;
            wall[way] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            if (way == 1) state.ResumeTiming();
        }
        state.SetIterationTime(wall[0]);
        setCpu.push_back(cpu[0]);
        setWall.push_back(wall[0]);
        placeCpu.push_back(cpu[1]);
        placeWall.push_back(wall[1]);
        cpuRatio.push_back(cpu[0] / cpu[1]);
        wallRatio.push_back(wall[0] / wall[1]);
    }
    state.counters["set_cpu_s"] = median(setCpu);
    state.counters["set_s"] = median(setWall);
    state.counters["in_place_cpu_s"] = median(placeCpu);
    state.counters["in_place_s"] = median(placeWall);
    state.counters["cpu_ratio"] = median(cpuRatio);
    state.counters["cpu_ratio_min"] = *std::min_element(cpuRatio.begin(), cpuRatio.end());
    state.counters["cpu_ratio_max"] = *std::max_element(cpuRatio.begin(), cpuRatio.end());
    state.counters["elapsed_ratio"] = median(wallRatio);
    state.counters["elapsed_ratio_min"] = *std::min_element(wallRatio.begin(), wallRatio.end());
    state.counters["elapsed_ratio_max"] = *std::max_element(wallRatio.begin(), wallRatio.end());
    state.SetItemsProcessed(state.iterations() * s.n);
}

BENCHMARK(BM_ConformerSetSwapped)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConformerFoldersSwappedOneByOne)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ConformerFoldersInPlace)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConformerSetCost)
    ->Args({4000, 0})
    ->Args({4000, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseManualTime();

}  // namespace
