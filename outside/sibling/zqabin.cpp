// ZQAbin, the ab initio step: a psi4 SCF single point at the latest geometry, its result as the archive, its
// dipole and Mulliken charges added to the property archive.
#include <string>

#include "psi4_job.h"
#include "quantum_archive.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 173;

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQAbin", kProgramId);
    const std::vector<std::string> words = stepKeywords();
    const QmMolecule mol = stepMolecule();
    const std::string basis = stepBasis(words);
    for (int z : mol.z)
        if (z == 19 || z == 20 || z == 26 || (z >= 31 && z <= 36)) {
            printMsg(
                " ZQAbin: warning: for K, Ca, Fe and Ga-Kr psi4's %s differs from the reference atom "
                "energies; the energy is psi4's\n",
                basis.c_str());
            break;  // once per molecule
        }

    // With Na-Ar the basis is 3-21G(*) (the reference atom energies were made so): the text says so, while the
    // status line keeps the name the builder looks for.
    const std::string used = basisAsUsed(mol, basis);
    const Psi4Result run = runPsi4Scf(mol, basis, "ZQAbin");
    for (const std::string& note : run.notes) printMsg("%s\n", note.c_str());
    if (run.status != kSiblingOk) endSibling(run.status, run.reason);
    QuantumArchive archive;
    archive.program = "ZQAbin HF/" + used + " (psi4)";
    archive.title = mol.title;
    archive.z = mol.z;
    archive.xyz = mol.xyz;
    archive.basisName = basis;
    archive.task = "NOOPT";
    archive.energy = run.energy;
    std::string why;
    if (!fillFromMolden(run.molden, &archive, &why, "ZQAbin.molden"))
        endSibling(kEngineError, "psi4's results are unusable: " + why);
    archive.basisLines.insert(archive.basisLines.begin(), "   " + basis);

    const std::string path = jobFile("ARCHIVE");
    const std::string propPath = jobFile("PROPARC");
    MmPropList props = readStepPropArchive(propPath);
    setPropReals(&props, "DIPOLE", 1, 3, run.dipole);
    setAtomReals(&props, "MULLIKEN_CHARGES", run.charges);
    if (!replaceFileText(path, archiveText(archive)))
        endSibling(kEngineError, unableToWrite(path));
    int count = 0;
    if (!writePropArcFile(props, propPath.c_str(), &count))
        endSibling(kEngineError, unableToWrite(propPath));
    printMsg(" ZQAbin: %s/%s energy %.10f hartree\n", archive.kind.c_str(), used.c_str(), run.energy);
    endSibling(kSiblingOk, "");
}
