// Fuzz target: arbitrary bytes as a cube file and as a molecule folder's surface settings. A refused cube gives
// one message; an accepted one has as many values as points, all finite, and its iso-surfaces are built. The
// settings are read beside a small sound cube, so their surfaces also take grids.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/results/graphics.h"
#include "testsupport/fuzz_scratch.h"

namespace {

const char kSmallCube[] = "t\nc\n 1 0 0 0\n 3 0.5 0 0\n 3 0 0.5 0\n 3 0 0 0.5\n 8 0 0.5 0.5 0.5\n"
                          "0 0 0 0 0 0 0 0 0\n0 0 0 0 1 0 0 0 0\n0 0 0 0 0 0 0 0 -1\n";

void writeFile(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_cube_XXXXXX");
        writeFile("mo_homo.cube", kSmallCube);
        writeFile("density.cube", kSmallCube);
        ready = true;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    CubeGrid grid;
    CMsgStack msgs;
    if (!ReadCube(bytes, size, "fuzz.cube", grid, msgs)) {
        if (msgs.GetSize() != 1) std::abort();
    } else {
        const size_t points = static_cast<size_t>(grid.count[0]) * grid.count[1] * grid.count[2];
        if (msgs.GetSize() != 0 || grid.values.size() != points) std::abort();
        for (float v : grid.values)
            if (!std::isfinite(v)) std::abort();
        if (points <= 20000) {
            const double iso = grid.values.empty() ? 0 : grid.values[points / 2];
            for (bool negate : {false, true}) {
                const IsoMesh mesh = MarchingCubes(grid, iso, negate);
                if (!std::isfinite(MeshArea(mesh)) || !std::isfinite(MeshVolume(mesh, grid.origin))) std::abort();
            }
            double v;
            grid.Interpolate(grid.Point(0.5, 0.5, 0.5), v);
        }
    }
    // Settings files start with their header; anything else is refused on its first line, so only those
    // are written out (the file write is most of a run's time).
    if (size == 0 || bytes[0] != 'Z') return 0;
    writeFile("graphics", std::string(bytes, size));
    CGraphics graphics;
    CMsgStack loadMsgs;
    if (!graphics.LoadAllData(".", loadMsgs) && loadMsgs.GetSize() == 0) std::abort();
    for (size_t i = 0; i < graphics.NumberOfSurfaces(); ++i) {
        CSurface* s = graphics.GetSurface(i);
        s->PositiveMesh();
        s->NegativeMesh();
    }
    return 0;
}
