// Fuzz target: any bytes as MOPAC's AUX file (water's archive and a frequency run on water) and as psi4's molden
// file. A file that reads gives numbers as many as it declares; one that does not names the file in its reason.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mopac_job.h"
#include "psi4_job.h"
#include "quantum_archive.h"

namespace {

void checkOrbitals(const zq::sibling::OrbitalSet& set, int basis) {
    if (set.coefficients.size() != set.energies.size() * static_cast<size_t>(basis)) std::abort();
    for (double v : set.energies)
        if (!std::isfinite(v)) std::abort();
    for (double v : set.coefficients)
        if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zq::sibling;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<int> water = {8, 1, 1};

    MopacResult run;
    run.aux = parseAux(text, "f.aux");
    for (const auto& entry : run.aux.entries)
        if (entry.second.declared < -1 || (entry.second.declared >= 0 && !entry.second.badCount.empty())) std::abort();
    QuantumArchive a;
    a.z = water;
    std::string why;
    if (fillMopacArchive(run, &a, &why)) {
        if (a.xyz.size() != 9 || a.basisCount < 1) std::abort();
        checkOrbitals(a.alpha, a.basisCount);
        checkOrbitals(a.beta, a.basisCount);
    } else if (why.find("f.aux") == std::string::npos) {
        std::abort();
    }
    QmMolecule mol;
    mol.z = water;
    mol.xyz = {0, 0, 0.12, 0, 0.76, -0.48, 0, -0.76, -0.48};
    MopacModes modes;
    if (readMopacModes(run, mol, &modes, &why)) {
        if (modes.frequencies.size() != 3 || modes.cartesian.size() != 27) std::abort();
    } else if (why.find("f.aux") == std::string::npos) {
        std::abort();
    }

    QuantumArchive m;
    m.z = water;
    if (fillFromMolden(text, &m, &why, "f.molden")) {
        if (m.basisCount < 1) std::abort();
        checkOrbitals(m.alpha, m.basisCount);
        checkOrbitals(m.beta, m.basisCount);
    } else if (why.find("f.molden") == std::string::npos) {
        std::abort();
    }
    return 0;
}
