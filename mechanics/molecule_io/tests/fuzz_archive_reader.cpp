// Fuzz target: arbitrary bytes read as a previous archive for a few fixed molecules, with every output asked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mechanics/molecule_io/archive.h"
#include "runtime/messages.h"

using zq::molecule_io::readPrevArchive;

namespace {

// The reader takes a path, so each input goes through one scratch file, removed at exit.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        char name[] = "/tmp/zq_fuzz_archive_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~ScratchFile() { unlink(path.c_str()); }
};

struct Molecule {
    std::vector<int32_t> z;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setOutputCB(nullptr), true);
    (void)quiet;
    static ScratchFile scratch;
    if (FILE* f = fopen(scratch.path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    // Water, water with a ligand point, and a molecule of dummies only.
    static const Molecule kMolecules[] = {{{8, 1, 1}}, {{8, 0, 1, 1}}, {{0, 0}}};
    for (const Molecule& m : kMolecules) {
        const int n = static_cast<int>(m.z.size());
        std::vector<double> coords(3 * n, 0.5);
        std::vector<double> hessian(9 * n * n, 0.0);
        double energy = 0.0;
        readPrevArchive(scratch.path.c_str(), n, coords.data(), m.z.data(), 1, &energy, hessian.data());
        readPrevArchive(scratch.path.c_str(), n, coords.data(), m.z.data(), 0, nullptr, nullptr);
    }
    return 0;
}
