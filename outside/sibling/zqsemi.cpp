// ZQSemi, the semi-empirical step: a MOPAC optimisation from the latest geometry, its result as the archive.
// An optimisation that ends at a saddle point is started again from beside it, downhill along its imaginary
// mode, so the later steps work at a minimum.
#include <algorithm>
#include <cmath>
#include <string>

#include "mopac_job.h"
#include "quantum_archive.h"
#include "runtime/messages.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 172;
constexpr double kSaddleBelow = -50.0;  // cm-1: the frequency step refuses a geometry with a mode below this
constexpr double kSaddleStep = 0.3;     // Å: the largest atom displacement along the imaginary mode
constexpr int kSaddleEscapes = 3;       // new starts before the step leaves the verdict to the frequency step

// Methods MOPAC offers; PM3 when the step names none.
std::string methodOf(const std::vector<std::string>& words) {
    for (const char* m : {"PM3", "AM1", "PM6", "PM7", "MNDO", "RM1"})
        if (zq::sibling::hasKeyword(words, m)) return m;
    return "PM3";
}

// The archive of a MOPAC run; ends the job when MOPAC failed or its files are unusable.
zq::sibling::QuantumArchive archiveOf(const zq::sibling::MopacResult& run, const zq::sibling::QmMolecule& mol,
                                      const std::string& method, bool optimise) {
    using namespace zq::sibling;
    if (run.status != kSiblingOk) endSibling(run.status, run.reason);
    QuantumArchive archive;
    archive.program = "ZQSemi " + method + " (MOPAC)";
    archive.title = mol.title;
    archive.z = mol.z;
    archive.basisName = method;
    archive.task = optimise ? "OPT" : "NOOPT";
    std::string why;
    if (!fillMopacArchive(run, &archive, &why)) endSibling(kEngineError, "MOPAC's results are unusable: " + why);
    return archive;
}

// The mode of the lowest frequency when it is below kSaddleBelow at the molecule's geometry, else false (also
// when the frequencies cannot be had: the frequency step then gives the verdict).
bool saddleMode(const zq::sibling::QmMolecule& mol, const std::string& method, double* frequency,
                std::vector<double>* mode) {
    using namespace zq::sibling;
    const MopacResult force = runMopac(mol, method + " FORCE LET", "ZQSemiForce");
    MopacModes modes;
    std::string why;
    if (force.status != kSiblingOk || !readMopacModes(force, mol, &modes, &why) || modes.frequencies.empty())
        return false;
    const auto lowest = std::min_element(modes.frequencies.begin(), modes.frequencies.end());
    if (*lowest >= kSaddleBelow) return false;
    const size_t k = static_cast<size_t>(lowest - modes.frequencies.begin());
    const size_t perMode = 3 * static_cast<size_t>(mol.size());
    *frequency = *lowest;
    mode->assign(modes.cartesian.begin() + k * perMode, modes.cartesian.begin() + (k + 1) * perMode);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQSemi", kProgramId);
    const std::vector<std::string> words = stepKeywords();
    QmMolecule mol = stepMolecule();
    const std::string method = methodOf(words);
    const bool optimise = !hasKeyword(words, "NOOPT") && !hasKeyword(words, "SOPT");
    // CONVERGE asks for a tight optimum: MOPAC's PRECISE (its default criteria stop 20 times farther out).
    const bool precise = hasKeyword(words, "CONVERGE") || hasKeyword(words, "PRECISE");
    if (hasKeyword(words, "CONVERGE"))
        printMsg(" ZQSemi: CONVERGE is read as MOPAC's PRECISE\n");
    if (hasKeyword(words, "DFUNCTION"))
        printMsg(" ZQSemi: DFUNCTION is read as plain %s (MOPAC's %s has no d functions)\n", method.c_str(),
                 method.c_str());

    const std::string keywords = method + (optimise ? "" : " 1SCF") + (precise ? " PRECISE" : "");
    QuantumArchive archive = archiveOf(runMopac(mol, keywords, "ZQSemi"), mol, method, optimise);
    for (int escape = 0; optimise && escape < kSaddleEscapes; ++escape) {
        mol.xyz = archive.xyz;
        double frequency = 0;
        std::vector<double> mode;
        if (!saddleMode(mol, method, &frequency, &mode)) break;
        double largest = 0;
        for (size_t i = 0; i + 2 < mode.size(); i += 3)
            largest = std::max(largest, std::sqrt(mode[i] * mode[i] + mode[i + 1] * mode[i + 1] +
                                                  mode[i + 2] * mode[i + 2]));
        printMsg(" ZQSemi: the optimum is a saddle point (frequency %.1f cm-1); optimising again from beside it\n",
                 frequency);
        for (size_t k = 0; k < mode.size(); ++k) mol.xyz[k] += kSaddleStep * mode[k] / largest;
        const double saddleHeat = archive.energy;
        archive = archiveOf(runMopac(mol, keywords, "ZQSemi"), mol, method, optimise);
        printMsg(" ZQSemi: %.6f kcal/mol below the saddle point\n", saddleHeat - archive.energy);
    }
    const std::string path = jobFile("ARCHIVE");
    if (!replaceFileText(path, archiveText(archive)))
        endSibling(kEngineError, unableToWrite(path));
    printMsg(" ZQSemi: %s heat of formation %.6f kcal/mol\n", method.c_str(), archive.energy);
    endSibling(kSiblingOk, "");
}
