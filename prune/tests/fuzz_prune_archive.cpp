// Fuzz target: any bytes as the previous archive, alone and as the secondary of a merge.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prune/archive_prune.h"

namespace {

// Runs one copy from in-memory archives; the output is thrown away.
void runCopy(const std::string& primary, const std::string* secondary, int keep, int hessianMode) {
    std::string p = primary;
    std::string s = secondary ? *secondary : std::string();
    FILE* in = fmemopen(p.data(), p.size(), "r");
    FILE* second = secondary ? fmemopen(s.data(), s.size(), "r") : nullptr;
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    zq::prune::pruneArchive(in, second, out, keep, hessianMode);
    if (out) std::fclose(out);
    std::free(buffer);
    if (second) std::fclose(second);
    if (in) std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    // Cuts below, inside and above the usual orbital counts, with each Hessian mode.
    runCopy(archive, nullptr, 0, zq::prune::kKeepHessians);
    runCopy(archive, nullptr, 3, zq::prune::kDropMechanicsHessians);
    runCopy(archive, nullptr, 14, zq::prune::kDropHessians);
    runCopy(archive, &archive, 5, zq::prune::kDropMechanicsHessians);
    return 0;
}
