// Cost of a search's 4,000 conformer folders: the set written beside and swapped in as one (flushed first),
// each folder written beside and swapped in on its own, and the same files written in place (no temporary,
// no flush, no swap, each file emptied and written again), each over the set an earlier save left.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/input_writer.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/folder_swap.h"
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

// A job folder of its own under the temporary folder, removed with all it holds at the end.
class JobFolder {
  public:
    JobFolder() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zq_conf_bench_XXXXXX";
        if (!mkdtemp(path_.data())) path_.clear();
        copyField(jobSettings().workDir, (path_ + "/").c_str());
    }
    ~JobFolder() {
        zq::runtime::removeTree(path_);
        resetJobSettings();
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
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

// A job folder holding the set an earlier save of n chain conformers left, and the list to save again.
struct EarlierSave {
    explicit EarlierSave(int count) : n(count), mol(chainMolecule(180.0)), list(chainList(mol.get(), count)) {
        writeConformers(mol.get(), list.get(), nullptr);
    }
    int n;
    MmMoleculePtr mol;
    ConfListPtr list;
    JobFolder job;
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

BENCHMARK(BM_ConformerSetSwapped)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConformerFoldersSwappedOneByOne)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ConformerFoldersInPlace)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
