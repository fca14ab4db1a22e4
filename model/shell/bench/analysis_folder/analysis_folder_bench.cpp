// The analysis folder's archive moves on large archives (20 and 100 MB, as an orbital archive of a large
// molecule): merge, mark and copy, beside `cp` of the same file for scale.
// Peak memory: /usr/bin/time -v build-rel/bin/analysis_folder_bench --benchmark_filter=Merge/100
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "model/analysis/analysis_folder.h"

namespace {

namespace fs = std::filesystem;

// A folder per size holding "archive" and "fort.11": a status line, geometry, and orbital coefficient
// lines making up the size.
std::map<int, std::string> folders;  // made on first use, removed at the end

const std::string& folderOf(int megabytes) {
    std::string& folder = folders[megabytes];
    if (folder.empty()) {
        char pattern[] = "/tmp/zq_archive_bench_XXXXXX";
        folder = mkdtemp(pattern);
        const std::string status =
            "  50 400   0   0   0   1 400   0 RHF       3-21G                    NOOPT\n";
        const std::string line = "  0.12345678 -0.23456789  0.34567890 -0.45678901  0.56789012\n";
        for (const char* name : {"archive", "fort.11"}) {
            std::ofstream out(folder + "/" + name, std::ios::binary);
            out << " PROGRAM\n TITLE\n" << status << "GEOMETRY\n";
            for (int i = 0; i < 50; ++i) out << "  6  0.0  0.0  " << i << ".0\n";
            out << "ENERGY\n  -100.0\nWAVEFUNC\n";
            const size_t lines = size_t(megabytes) * 1000000 / line.size();
            for (size_t i = 0; i < lines; ++i) out << line;
            out << "OTHERSECTION\n 1 2 3\n";
        }
    }
    return folder;
}

void Merge(benchmark::State& state) {
    const AnalysisFolder folder(folderOf(static_cast<int>(state.range(0))));
    fs::copy_file(folder.File("archive"), folder.File("archive.keep"), fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(folder.File("archive.keep"), folder.File("archive"), fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        folder.MergeArchives();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2000000);
}

void Mark(benchmark::State& state) {
    const AnalysisFolder folder(folderOf(static_cast<int>(state.range(0))));
    for (auto _ : state) folder.MarkArchiveUnfinished();
}

void Copy(benchmark::State& state) {
    const AnalysisFolder folder(folderOf(static_cast<int>(state.range(0))));
    for (auto _ : state) folder.CopyArchiveToPrevious();
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000000);
}

void SystemCp(benchmark::State& state) {
    const AnalysisFolder folder(folderOf(static_cast<int>(state.range(0))));
    const std::string command = "cp '" + folder.File("archive") + "' '" + folder.File("fort.11") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000000);
}

}  // namespace

BENCHMARK(Merge)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Mark)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Copy)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SystemCp)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    for (const auto& f : folders) fs::remove_all(f.second, ec);
    return 0;
}
