// Fuzz targets whose input may name files: a private folder, entered once and removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zq::test {

inline void enterFuzzScratchFolder(const char* pattern = "/tmp/zq_fuzz_XXXXXX") {
    std::string name = pattern;
    if (const char* dir = mkdtemp(name.data())) {
        static const std::string folder = dir;
        std::error_code ignored;
        std::filesystem::current_path(folder, ignored);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path("/tmp", ec);
            std::filesystem::remove_all(folder, ec);
        });
    }
}

}  // namespace zq::test
