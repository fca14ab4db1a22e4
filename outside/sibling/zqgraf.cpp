// ZQGraf, the graphics step: the builder's graphics jobs in "Graphics/" answered with cube files of orbitals,
// the electron density and the electrostatic potential, from a psi4 SCF at the archive's geometry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cube_file.h"
#include "graphics_job.h"
#include "mechanics/molecule_io/archive.h"
#include "psi4_job.h"
#include "quantum_archive.h"
#include "runtime/file_utils.h"
#include "runtime/messages.h"
#include "sibling_job.h"

using zq::molecule_io::kBohrPerAngstrom;

namespace zq::sibling {
namespace {

constexpr int kProgramId = 175;
const char* const kJobNames[] = {"orbitals.job", "potential.job"};
constexpr double kMaxGridPoints = 64.0 * 1024 * 1024;  // the builder refuses larger cubes
constexpr double kBoxSlack = 1e-6;                     // bohr, so that the requested box edge is inside
// psi4's cubeprop output names (in C1 symmetry).
const char* const kDensityCube = "Dt.cube";
const char* const kPotentialCube = "ESP.cube";
const char* const kScratchFiles[] = {"Da.cube", "Db.cube", "Ds.cube", "Dt.cube", "ESP.cube", "geom.xyz"};

std::string orbitalCube(int index) {
    return "Psi_a_" + std::to_string(index) + "_" + std::to_string(index) + "-A.cube";
}

bool newerThan(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Every answer file exists and is newer than the job: the other graphics step answered it already.
bool isAnswered(const std::string& folder, const std::string& jobPath, const GraphicsJob& job) {
    struct stat jobInfo, info;
    if (::stat(jobPath.c_str(), &jobInfo) != 0) return false;
    for (const std::string& file : job.answerFiles())
        if (::stat((folder + "/" + file).c_str(), &info) != 0 || !newerThan(info, jobInfo)) return false;
    return true;
}

// psi4 places its grid around the atoms with this overage on each side (bohr); it is widened where the
// requested box reaches further, so that the answer covers the box the builder asked for.
void gridOverage(const QmMolecule& mol, const GraphicsJob& job, double overage[3], double* points) {
    *points = 1.0;
    for (int c = 0; c < 3; ++c) {
        double lo = 1e300, hi = -1e300;
        for (int i = 0; i < mol.size(); ++i) {
            lo = std::min(lo, mol.xyz[3 * i + c] * kBohrPerAngstrom);
            hi = std::max(hi, mol.xyz[3 * i + c] * kBohrPerAngstrom);
        }
        overage[c] = job.margin;
        if (job.hasBox) {
            const double boxHi = job.origin[c] + (job.counts[c] - 1) * job.spacing;
            overage[c] = std::max({overage[c], lo - job.origin[c] + kBoxSlack, boxHi - hi + kBoxSlack});
        }
        *points *= std::ceil((hi - lo + 2 * overage[c]) / job.spacing) + 1;
    }
}

std::string pythonList(const std::vector<double>& values) {
    std::string text = "[";
    char word[40];
    for (size_t i = 0; i < values.size(); ++i) {
        std::snprintf(word, sizeof word, "%s%.10g", i ? ", " : "", values[i]);
        text += word;
    }
    return text + "]";
}

// The psi4 input after the SCF: cubeprop for orbitals, density and potential. Its potential task needs the
// SCF's fitting basis, which a conventional SCF does not build (psi4 1.3.2 then crashes): it is built as psi4's
// own density-fitted SCF would. Exact point-by-point integrals (oeprop GRID_ESP) cost hours on a drug-sized
// molecule's grid; the fitted potential differs from them by about 1% of the map's range on the density surface.
std::string cubeScript(const GraphicsJob& job, const std::vector<int>& orbitals, const double overage[3]) {
    const bool potential = !job.potentialFile.empty();
    const bool density = !job.densityFile.empty() || potential;
    std::string tasks, list;
    if (!orbitals.empty()) tasks += "'ORBITALS'";
    if (density) tasks += std::string(tasks.empty() ? "" : ", ") + "'DENSITY'";
    if (potential) tasks += ", 'ESP'";
    for (int index : orbitals) list += (list.empty() ? "" : ", ") + std::to_string(index);
    // An orbital past the last one is reported by ZQGraf itself, after the run.
    std::string s = "if max([0" + (list.empty() ? "" : ", " + list) + "]) <= wfn.nmo():\n";
    s += "    core.set_global_option('CUBEPROP_TASKS', [" + tasks + "])\n";
    if (!orbitals.empty()) s += "    core.set_global_option('CUBEPROP_ORBITALS', [" + list + "])\n";
    s += "    core.set_global_option('CUBIC_GRID_SPACING', " +
         pythonList({job.spacing, job.spacing, job.spacing}) + ")\n";
    s += "    core.set_global_option('CUBIC_GRID_OVERAGE', " +
         pythonList({overage[0], overage[1], overage[2]}) + ")\n";
    if (potential)
        s += "    wfn.set_basisset('DF_BASIS_SCF', core.BasisSet.build(wfn.molecule(), 'DF_BASIS_SCF', "
             "core.get_global_option('DF_BASIS_SCF'), 'JKFIT', core.get_global_option('BASIS')))\n";
    s += "    cubeprop(wfn)\n";
    return s;
}

void removeScratch(const std::string& folder, const std::vector<int>& orbitals) {
    for (const char* name : kScratchFiles) ::unlink((folder + "/" + name).c_str());
    for (int index : orbitals) ::unlink((folder + "/" + orbitalCube(index)).c_str());
}

// Reads one of psi4's cubes and writes it as the answer file; false with the reason when either fails.
bool answerFromCube(const std::string& from, const std::string& to, const std::string& what,
                    const std::string& unit, const QmMolecule& mol, size_t points, CubeData* cube,
                    std::string* why) {
    if (!readCubeFile(from, cube, why, points)) {
        const int full = zq::runtime::folderDiskFull(jobFolder());
        *why = "psi4 wrote no usable cube: " + (full != 0 ? zq::runtime::writeErrorText(full) + "; " : "") + *why;
        return false;
    }
    if (!writeCubeFile(to, " ZQGraf " + what, " " + unit, mol, cube->grid, cube->values)) {
        *why = unableToWrite(to);
        return false;
    }
    return true;
}

void answerJob(const QmMolecule& mol, const std::string& basis, const GraphicsJob& job,
               const std::string& graphics) {
    const int occupied = (mol.electrons() + mol.multiplicity - 1) / 2;
    std::vector<int> orbitals;
    for (const GraphicsOrbital& o : job.orbitals) {
        const int index = orbitalIndex(o.label, occupied);
        if (index == 0) endSibling(kEngineError, "Orbital " + o.label + " names no orbital of this molecule");
        orbitals.push_back(index);
    }
    double overage[3], points = 0;
    gridOverage(mol, job, overage, &points);
    if (points > kMaxGridPoints)
        endSibling(kEngineError, "The graphics grid would hold " + std::to_string(points) +
                                     " points, more than the builder reads; a larger spacing is needed");
    std::vector<int> unique = orbitals;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    const std::string folder = jobFolder();
    const Psi4Result run = runPsi4Scf(mol, basis, "ZQGraf", cubeScript(job, unique, overage));
    for (const std::string& note : run.notes) printMsg("%s\n", note.c_str());
    // psi4's cubes go with a failed job as with an answered one.
    auto fail = [&](int status, const std::string& reason) {
        removeScratch(folder, unique);
        endSibling(status, reason);
    };
    if (run.status != kSiblingOk) fail(run.status, run.reason);
    QuantumArchive wave;
    wave.z = mol.z;
    std::string why;
    if (!fillFromMolden(run.molden, &wave, &why, "ZQGraf.molden"))
        fail(kEngineError, "psi4's results are unusable: " + why);
    const int count = static_cast<int>(wave.alpha.energies.size());
    for (size_t i = 0; i < orbitals.size(); ++i)
        if (orbitals[i] > count)
            fail(kEngineError, "Orbital " + job.orbitals[i].label + " is orbital " + std::to_string(orbitals[i]) +
                                   "; the molecule has " + std::to_string(count));

    const std::string method = "HF/" + basis;
    // psi4 may round each axis up by a point or two.
    const size_t expected = static_cast<size_t>(points * 1.25) + 4096;
    // Every cube of the job or none: a job left half answered would show surfaces of a failed run.
    struct Answer {
        std::string cube, file, what, unit;  // psi4's cube, the answer file, its comment lines
    };
    std::vector<Answer> answers;
    for (size_t i = 0; i < orbitals.size(); ++i)
        answers.push_back({folder + "/" + orbitalCube(orbitals[i]), graphics + "/" + job.orbitals[i].file,
                           job.orbitals[i].label + " (alpha orbital " + std::to_string(orbitals[i]) + "), " + method,
                           "orbital amplitude, bohr^-3/2"});
    if (!job.densityFile.empty())
        answers.push_back({folder + "/" + kDensityCube, graphics + "/" + job.densityFile,
                           "total electron density, " + method, "e/bohr^3"});
    if (!job.potentialFile.empty())
        answers.push_back({folder + "/" + kPotentialCube, graphics + "/" + job.potentialFile,
                           "electrostatic potential, " + method, "hartree/e"});
    CubeData cube;
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer& a = answers[i];
        if (answerFromCube(a.cube, a.file, a.what, a.unit, mol, expected, &cube, &why)) continue;
        for (size_t k = 0; k < i; ++k) ::unlink(answers[k].file.c_str());
        fail(kEngineError, why);
    }
    removeScratch(folder, unique);
    printMsg(" ZQGraf: %s job answered (%d orbitals%s%s), %.0f grid points\n", job.kind.c_str(),
             static_cast<int>(orbitals.size()), job.densityFile.empty() ? "" : ", density",
             job.potentialFile.empty() ? "" : ", potential", static_cast<double>(cube.grid.points()));
}

}  // namespace
}  // namespace zq::sibling

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQGraf", kProgramId);
    const std::string basis = stepBasis(stepKeywords());
    QmMolecule mol;
    std::string why;
    if (!readInputMolecule(jobFile("INPUT"), &mol, &why)) endSibling(kEngineError, why);
    if (!takeArchiveGeometry(jobFile("ARCHIVE"), &mol))
        printMsg(" ZQGraf: no archive of these atoms; the surfaces are at the input geometry\n");

    const std::string graphics = jobFolder() + "/Graphics";
    int jobs = 0;
    for (const char* name : kJobNames) {
        const std::string path = graphics + "/" + name;
        if (::access(path.c_str(), F_OK) != 0) continue;
        ++jobs;
        std::string text;
        GraphicsJob job;
        if (!readWholeFile(path, &text)) endSibling(kEngineError, "Unable to read '" + shownName(path) + "'");
        if (!parseGraphicsJob(text, &job, &why)) endSibling(kEngineError, "'" + shownName(path) + "' " + why);
        if (isAnswered(graphics, path, job)) {
            printMsg(" ZQGraf: '%s' is answered already\n", shownName(path).c_str());
            continue;
        }
        answerJob(mol, basis, job, graphics);
    }
    if (jobs == 0) endSibling(kEngineError, "No graphics job in '" + shownName(graphics) + "'");
    endSibling(kSiblingOk, "");
}
