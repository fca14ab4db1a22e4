// ZQSemi, the semi-empirical step: a MOPAC optimisation from the latest geometry, its result as the archive.
#include <string>

#include "mopac_job.h"
#include "quantum_archive.h"
#include "runtime/messages.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 172;

// Methods MOPAC offers; PM3 when the step names none.
std::string methodOf(const std::vector<std::string>& words) {
    for (const char* m : {"PM3", "AM1", "PM6", "PM7", "MNDO", "RM1"})
        if (zq::sibling::hasKeyword(words, m)) return m;
    return "PM3";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQSemi", kProgramId);
    const std::vector<std::string> words = stepKeywords();
    const QmMolecule mol = stepMolecule();
    const std::string method = methodOf(words);
    const bool optimise = !hasKeyword(words, "NOOPT") && !hasKeyword(words, "SOPT");
    if (hasKeyword(words, "DFUNCTION") || hasKeyword(words, "CONVERGE"))
        printMsg(" ZQSemi: DFUNCTION and CONVERGE are read as plain %s\n", method.c_str());

    const MopacResult run = runMopac(mol, method + (optimise ? "" : " 1SCF"), "ZQSemi");
    if (run.status != kSiblingOk) endSibling(run.status, run.reason);
    QuantumArchive archive;
    archive.program = "ZQSemi " + method + " (MOPAC)";
    archive.title = mol.title;
    archive.z = mol.z;
    archive.basisName = method;
    archive.task = optimise ? "OPT" : "NOOPT";
    std::string why;
    if (!fillMopacArchive(run, &archive, &why)) endSibling(kEngineError, why);
    const std::string path = jobFile("ARCHIVE");
    if (!replaceFileText(path, archiveText(archive)))
        endSibling(kEngineError, "Unable to write archive '" + path + "'");
    printMsg(" ZQSemi: %s heat of formation %.6f kcal/mol\n", method.c_str(), archive.energy);
    endSibling(kSiblingOk, "");
}
