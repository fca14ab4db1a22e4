// Fuzz target: the first line of the bytes as dynamics and energy-profile keywords of a methanol input, the
// rest as sections after its atoms (DYNCON, CONSTRAINTS, VELOCITIES, ...). The input reader and the run
// set-up check must refuse a value or let it run bounded: a few dynamics steps, or a small in-process
// profile, that never leave a non-finite coordinate in the molecule nor a non-finite energy with success.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/fuzz_scratch.h"

using zq::molecule_io::closeMmDebugStream;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace {

const char kBaseKeywords[] = "MMFF94 POSTSOLVENT=NONE DEFUNITS=KCAL RAND_SEED=7 ";
const char kMolecule[] =
    "methanol\n\n"
    "C  -0.047   0.664   0.000\n"
    "O  -0.047  -0.758   0.000\n"
    "H  -1.086   0.989   0.000\n"
    "H   0.440   1.070   0.888\n"
    "H   0.440   1.070  -0.888\n"
    "H   0.874  -1.060   0.000\n"
    "END\n";

constexpr int kMaxSteps = 6;                 // dynamics steps per input
constexpr int64_t kMaxRunPoints = 3;         // profile points run per input
constexpr int64_t kRefusedPoints = 1000000;  // a profile this large must be refused before any point runs
constexpr int kSearchProfile = 4, kSearchFfTest = 5;

void check(bool ok) {
    if (!ok) std::abort();
}

bool finiteCoords(const MmMolecule* mol) {
    for (size_t k = 0; k < 3 * static_cast<size_t>(mol->nAtoms) && k < mol->coords.size(); ++k)
        if (!std::isfinite(mol->coords[k])) return false;
    return true;
}

void removeScratchFiles() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// The profile's point count as its walk makes it, saturated; the force-field test takes its own steps.
int64_t profilePoints(const MmMolecule* mol) {
    int64_t product = 1, largest = 1;
    for (int g = 0; g < mol->nDynCons && g < static_cast<int>(mol->dynConstraints.size()); ++g) {
        const MmConstraint& c = mol->dynConstraints[static_cast<size_t>(g)];
        int64_t points = c.steps < 0 ? 1 : static_cast<int64_t>(c.steps) + 1;
        if (mol->search.searchType == kSearchFfTest) points = c.kind == 1 ? 7 : 5;
        largest = std::max(largest, points);
        product =
            product > kRefusedPoints ? product : product * std::min<int64_t>(points, kRefusedPoints + 1);
    }
    return largest > kRefusedPoints ? -1 : product;  // -1: refused whatever the walk
}

void runDynamics(MmMolecule* mol) {
    mol->maxCycles = std::min(mol->maxCycles, kMaxSteps);
    const int status = doDynamics(mol);
    check(finiteCoords(mol));
    if (status == 0 && mol->forceField) check(std::isfinite(mol->forceField->energy[kETotal]));
}

// Single-result profiles of the force field run in process; others would start engines.
void runProfile(MmMolecule* mol) {
    if (mol->search.searchFlag == 0 || mol->options.methodText[0] != '\0' || mol->threadText[0] != '\0')
        return;
    const int64_t points = profilePoints(mol);
    if (points > kMaxRunPoints) return;
    std::string reason;
    const int status = driveCoordinates(mol, reason);
    check(points >= 0 || status != 0);
    check(finiteCoords(mol));
    if (status == 0) check(std::isfinite(mol->energy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setOutputCB(nullptr);
        zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_dyn_XXXXXX");
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
        // PRIVATEIO=- sends the messages to standard output: not the fuzzer's.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = bytes.find('\n');
    std::string text = kBaseKeywords + bytes.substr(0, cut) + "\n" + kMolecule;
    if (cut != std::string::npos) text += bytes.substr(cut + 1);
    FILE* f = fmemopen(&text[0], text.size(), "r");
    if (!f) return 0;
    char title[zq::molecule_io::kTitleBufferSize];
    int32_t status = 0;
    MmMolecule* mol = zq::molecule_io::readMmFile(f, nullptr, title, 0, &status);
    std::fclose(f);
    if (!mol) return 0;
    if (status == 0 && zq::driver::checkRun(mol) == 0) {
        if (mol->flags2 & kMm2Dynamics)
            runDynamics(mol);
        else if (mol->search.searchType == kSearchProfile || mol->search.searchType == kSearchFfTest)
            runProfile(mol);
    }
    freeMmMolecule(mol);
    closeMmDebugStream([](const char*) { return 0; });
    removeScratchFiles();
    return 0;
}
