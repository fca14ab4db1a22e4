// Fuzz target: arbitrary bytes as a job archive read back into a molecule's terms. A refused text gives one
// message; an accepted one has as many finite coordinates as elements, every element 0 to 118. Its level of
// theory comes from the status line alone: never longer than that line. Its orbital energies are finite and
// no more than its basis functions, which are bounded; a refusal says why.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/results/archive_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ArchiveAnalysisLevel(text).size() > 128) std::abort();
    ArchiveOrbitals orbitals;
    std::string why;
    if (ReadArchiveOrbitals(text, orbitals, why)) {
        if (orbitals.basisCount < 0 || orbitals.basisCount > kArchiveMaxOrbitals ||
            orbitals.energies.size() > static_cast<size_t>(orbitals.basisCount))
            std::abort();
        for (double e : orbitals.energies)
            if (!std::isfinite(e)) std::abort();
    } else if (why.empty() || !orbitals.energies.empty()) {
        std::abort();
    }
    CMsgStack msgs;
    ArchiveGeometry g;
    if (!ReadArchiveGeometry(text, "fuzz", g, msgs)) {
        if (msgs.GetSize() != 1 || !g.coords.empty()) std::abort();
        return 0;
    }
    if (g.elements.empty() || g.elements.size() != g.coords.size()) std::abort();
    for (size_t i = 0; i < g.coords.size(); ++i) {
        if (g.elements[i] < 0 || g.elements[i] > 118) std::abort();
        for (double x : g.coords[i])
            if (!std::isfinite(x)) std::abort();
    }
    return 0;
}
