// One output line written and flushed, as the engines write their tables: a kept output against a plain one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/kept_output.h"

namespace {

// Times one table row written and flushed to a plain job file and to a kept output. Both
// benchmarks share writeRows, so their difference comes from the stream they opened; each closes
// and removes its file afterwards.
const char kRow[] =
    " Step>  380       0.3800     1.3811e+3    -2.496e+3  847.6     996.5       1.1e+3    0.0       0.0     "
    "457.1       0.0       \n";

void writeRows(benchmark::State& state, FILE* out) {
    for (auto _ : state) {
        std::fputs(kRow, out);
        // Without a flush per row, most iterations would time only a copy into the stdio buffer.
        std::fflush(out);
    }
    // The - 1 leaves out the terminating NUL, which fputs does not write.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof kRow - 1));
}

// The process id keeps benchmarks running at the same time off each other's files.
std::string benchPath(const char* name) {
    return "/tmp/zq_kept_bench_" + std::to_string(::getpid()) + name;
}

void BM_PlainOutputLine(benchmark::State& state) {
    const std::string path = benchPath("_plain");
    FILE* out = openJobFileForWrite(path.c_str(), "w");
    if (!out) return state.SkipWithError("cannot open the file");
    writeRows(state, out);
    std::fclose(out);
    ::unlink(path.c_str());
}
BENCHMARK(BM_PlainOutputLine);

void BM_KeptOutputLine(benchmark::State& state) {
    const std::string path = benchPath("_kept");
    FILE* out = zq::runtime::openKeptOutput(path.c_str(), "w");
    if (!out) return state.SkipWithError("cannot open the file");
    writeRows(state, out);
    std::fclose(out);
    ::unlink(path.c_str());
}
BENCHMARK(BM_KeptOutputLine);

}  // namespace
