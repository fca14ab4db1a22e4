// Fuzz target: any bytes as a graphics job, and as a cube file. A job that reads must be within the
// reader's limits with plain answer names; a cube that reads must hold one finite value a grid point.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cube_file.h"
#include "graphics_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zq::sibling;
    const std::string text(reinterpret_cast<const char*>(data), size);
    GraphicsJob job;
    std::string why;
    if (parseGraphicsJob(text, &job, &why)) {
        if (!(job.spacing > 0) || job.margin < 0 || job.answerFiles().empty()) std::abort();
        for (const std::string& file : job.answerFiles())
            if (file.empty() || file[0] == '.' || file.find('/') != std::string::npos) std::abort();
        for (const GraphicsOrbital& o : job.orbitals)
            if (orbitalIndex(o.label, 1000) < 1) std::abort();
    } else if (why.empty()) {
        std::abort();
    }

    char path[] = "/tmp/zq_fuzz_cube_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    FILE* f = ::fdopen(fd, "w");
    if (f) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        CubeData cube;
        if (readCubeFile(path, &cube, &why)) {
            if (cube.values.size() != cube.grid.points()) std::abort();
            for (double v : cube.values)
                if (!std::isfinite(v)) std::abort();
        }
    }
    ::unlink(path);
    return 0;
}
