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
#include "mechanics/molecule/archive.h"
#include "psi4_job.h"
#include "quantum_archive.h"
#include "runtime/messages.h"
#include "sibling_job.h"

namespace zq::sibling {
namespace {

constexpr int kProgramId = 175;
const char* const kJobNames[] = {"orbitals.job", "potential.job"};
constexpr double kMaxGridPoints = 64.0 * 1024 * 1024;  // the builder refuses larger cubes
constexpr double kBoxSlack = 1e-6;                     // bohr, so that the requested box edge is inside
// psi4's cubeprop output names (in C1 symmetry), and the potential's point list and answer.
const char* const kDensityCube = "Dt.cube";
const char* const kScratchFiles[] = {"Da.cube",  "Db.cube",  "Ds.cube",     "Dt.cube",
                                     "geom.xyz", "grid.dat", "grid_esp.dat"};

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

// The psi4 input after the SCF: cubeprop for orbitals and density (its own potential task crashes in
// psi4 1.3.2), then the potential by oeprop's GRID_ESP at the density cube's points.
std::string cubeScript(const GraphicsJob& job, const std::vector<int>& orbitals, const double overage[3]) {
    const bool density = !job.densityFile.empty() || !job.potentialFile.empty();
    std::string tasks, list;
    if (!orbitals.empty()) tasks += "'ORBITALS'";
    if (density) tasks += std::string(tasks.empty() ? "" : ", ") + "'DENSITY'";
    for (int index : orbitals) list += (list.empty() ? "" : ", ") + std::to_string(index);
    // An orbital past the last one is reported by ZQGraf itself, after the run.
    std::string s = "if max([0" + (list.empty() ? "" : ", " + list) + "]) <= wfn.nmo():\n";
    s += "    core.set_global_option('CUBEPROP_TASKS', [" + tasks + "])\n";
    if (!orbitals.empty()) s += "    core.set_global_option('CUBEPROP_ORBITALS', [" + list + "])\n";
    s += "    core.set_global_option('CUBIC_GRID_SPACING', " +
         pythonList({job.spacing, job.spacing, job.spacing}) + ")\n";
    s += "    core.set_global_option('CUBIC_GRID_OVERAGE', " +
         pythonList({overage[0], overage[1], overage[2]}) + ")\n";
    s += "    cubeprop(wfn)\n";
    if (job.potentialFile.empty()) return s;
    // grid.dat is read in the molecule's unit (angstrom); the points run z fastest, as a cube's values.
    s += "    with open('" + std::string(kDensityCube) +
         "') as zq_cube:\n"
         "        zq_head = [zq_cube.readline().split() for zq_i in range(6)][2:]\n"
         "    zq_o = [float(v) for v in zq_head[0][1:4]]\n"
         "    zq_n = [int(r[0]) for r in zq_head[1:4]]\n"
         "    zq_d = [[float(v) for v in r[1:4]] for r in zq_head[1:4]]\n"
         "    zq_a = constants.bohr2angstroms\n"
         "    with open('grid.dat', 'w') as zq_grid:\n"
         "        for zq_i in range(zq_n[0]):\n"
         "            for zq_j in range(zq_n[1]):\n"
         "                for zq_k in range(zq_n[2]):\n"
         "                    zq_p = [(zq_o[c] + zq_i * zq_d[0][c] + zq_j * zq_d[1][c] + zq_k * zq_d[2][c]) "
         "* zq_a"
         " for c in range(3)]\n"
         "                    zq_grid.write('%.12f %.12f %.12f\\n' % tuple(zq_p))\n"
         "    oeprop(wfn, 'GRID_ESP')\n";
    return s;
}

std::vector<double> potentialValues(const std::string& path) {
    std::vector<double> values;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        for (double v; std::fscanf(f, "%lf", &v) == 1;) values.push_back(v);
        std::fclose(f);
    }
    return values;
}

void removeScratch(const std::string& folder, const std::vector<int>& orbitals) {
    for (const char* name : kScratchFiles) ::unlink((folder + "/" + name).c_str());
    for (int index : orbitals) ::unlink((folder + "/" + orbitalCube(index)).c_str());
}

// Reads one of psi4's cubes and writes it as the answer file; ends the job when either fails.
void answerFromCube(const std::string& from, const std::string& to, const std::string& what,
                    const std::string& unit, const QmMolecule& mol, CubeData* cube) {
    std::string why;
    if (!readCubeFile(from, cube, &why)) endSibling(kEngineError, "psi4 wrote no usable cube: " + why);
    if (!writeCubeFile(to, " ZQGraf " + what, " " + unit, mol, cube->grid, cube->values))
        endSibling(kEngineError, "Unable to write '" + to + "'");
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
    if (run.status != kSiblingOk) {
        removeScratch(folder, unique);
        endSibling(run.status, run.reason);
    }
    QuantumArchive wave;
    std::string why;
    if (!fillFromMolden(run.molden, &wave, &why)) endSibling(kEngineError, why);
    const int count = static_cast<int>(wave.alpha.energies.size());
    for (size_t i = 0; i < orbitals.size(); ++i)
        if (orbitals[i] > count)
            endSibling(kEngineError, "Orbital " + job.orbitals[i].label + " is orbital " +
                                         std::to_string(orbitals[i]) + "; the molecule has " +
                                         std::to_string(count));

    const std::string method = "HF/" + basis;
    CubeData cube;
    for (size_t i = 0; i < orbitals.size(); ++i)
        answerFromCube(
            folder + "/" + orbitalCube(orbitals[i]), graphics + "/" + job.orbitals[i].file,
            job.orbitals[i].label + " (alpha orbital " + std::to_string(orbitals[i]) + "), " + method,
            "orbital amplitude, bohr^-3/2", mol, &cube);
    if (!job.densityFile.empty())
        answerFromCube(folder + "/" + kDensityCube, graphics + "/" + job.densityFile,
                       "total electron density, " + method, "e/bohr^3", mol, &cube);
    if (!job.potentialFile.empty()) {
        if (job.densityFile.empty()) {
            if (!readCubeFile(folder + "/" + kDensityCube, &cube, &why))
                endSibling(kEngineError, "psi4 wrote no usable cube: " + why);
        }
        const std::vector<double> values = potentialValues(folder + "/grid_esp.dat");
        if (values.size() != cube.grid.points())
            endSibling(kEngineError, "psi4's potential holds " + std::to_string(values.size()) +
                                         " values for " + std::to_string(cube.grid.points()) +
                                         " grid points");
        const std::string to = graphics + "/" + job.potentialFile;
        if (!writeCubeFile(to, " ZQGraf electrostatic potential, " + method, " hartree/e", mol, cube.grid,
                           values))
            endSibling(kEngineError, "Unable to write '" + to + "'");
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
        if (!readWholeFile(path, &text)) endSibling(kEngineError, "Unable to read '" + path + "'");
        if (!parseGraphicsJob(text, &job, &why)) endSibling(kEngineError, "'" + path + "' " + why);
        if (isAnswered(graphics, path, job)) {
            printMsg(" ZQGraf: '%s' is answered already\n", path.c_str());
            continue;
        }
        answerJob(mol, basis, job, graphics);
    }
    if (jobs == 0) endSibling(kEngineError, "No graphics job in '" + graphics + "'");
    endSibling(kSiblingOk, "");
}
