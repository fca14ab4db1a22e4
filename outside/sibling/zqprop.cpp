// ZQProp, the property step: MOPAC PM3 frequencies at the archive's geometry and the orbital count the
// pruning step keeps, into the property archive; the archive itself is left as it is.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mopac_job.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 174;
constexpr int kKeptVirtuals = 10;    // virtual orbitals the pruning step keeps above the HOMO
constexpr double kCollinear = 1e-3;  // Å: farther off the line than this is a bent molecule

// Every atom on the line through the first two: 3N-5 vibrations instead of 3N-6.
bool isLinear(const zq::sibling::QmMolecule& mol) {
    if (mol.size() < 3) return true;
    const double* a = &mol.xyz[0];
    double d[3] = {mol.xyz[3] - a[0], mol.xyz[4] - a[1], mol.xyz[5] - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) c /= len;
    for (int i = 2; i < mol.size(); ++i) {
        const double v[3] = {mol.xyz[3 * i] - a[0], mol.xyz[3 * i + 1] - a[1], mol.xyz[3 * i + 2] - a[2]};
        const double cross[3] = {v[1] * d[2] - v[2] * d[1], v[2] * d[0] - v[0] * d[2],
                                 v[0] * d[1] - v[1] * d[0]};
        if (std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) > kCollinear)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQProp", kProgramId);
    QmMolecule mol;
    std::string why;
    if (!readInputMolecule(jobFile("INPUT"), &mol, &why)) endSibling(kEngineError, why);
    if (!takeArchiveGeometry(jobFile("ARCHIVE"), &mol))
        printMsg(" ZQProp: no archive of these atoms; frequencies at the input geometry\n");

    // LET: the frequencies at the archive's geometry as it stands, even when MOPAC finds its gradient large.
    const MopacResult run = runMopac(mol, "PM3 FORCE LET", "ZQProp");
    if (run.status != kSiblingOk) endSibling(run.status, run.reason);
    const int modes = mol.size() == 1 ? 0 : 3 * mol.size() - (isLinear(mol) ? 5 : 6);
    const int perMode = 3 * mol.size();
    const std::vector<double> freq = auxReals(run.aux, "VIB._FREQ");
    const std::vector<double> transition = auxReals(run.aux, "VIB._T_DIP");
    const std::vector<double> vectors = auxReals(run.aux, "NORMAL_MODES");
    const auto labelsAt = run.aux.find("NORMAL_MODE_SYMMETRY_LABELS");
    if (static_cast<int>(freq.size()) < modes || static_cast<int>(transition.size()) < modes ||
        static_cast<int>(vectors.size()) < modes * perMode)
        endSibling(kEngineError, "MOPAC's AUX file holds no complete normal-mode analysis");

    MmPropList& props = globalPropList();
    int count = 0;
    if (std::FILE* f = std::fopen(jobFile("PROPARC").c_str(), "r")) {
        readPropArc(f, &props, &count, nullptr);
        std::fclose(f);
    }
    const std::vector<double> frequencies(freq.begin(), freq.begin() + modes);
    // MOPAC gives transition dipoles (electrons); their squares are the relative intensities.
    std::vector<double> intensities;
    for (int k = 0; k < modes; ++k) intensities.push_back(transition[k] * transition[k]);
    std::vector<const char*> labels;
    std::vector<std::string> labelTexts;
    for (int k = 0; k < modes; ++k)
        labelTexts.push_back(labelsAt != run.aux.end() && k < static_cast<int>(labelsAt->second.size())
                                 ? labelsAt->second[k]
                                 : "?");
    for (const std::string& l : labelTexts) labels.push_back(l.c_str());
    labels.push_back(nullptr);
    addProp("FREQ_VAL", 1, modes, PROP_REALS, frequencies.data(), nullptr);
    addProp("IR_INTENS", 1, modes, PROP_REALS, intensities.data(), nullptr);
    addProp("FREQ_LAB", modes, 1, PROP_TEXTS, nullptr, PropText(labels.data()));
    constexpr int kLabelWidth = 8;
    std::string flatLabels;
    for (const std::string& l : labelTexts)
        flatLabels += (l + std::string(kLabelWidth, ' ')).substr(0, kLabelWidth);
    addPropValues("NORMAL_MODES", &modes, &perMode, vectors.data(), frequencies.data(), flatLabels.c_str(), 0,
                  kLabelWidth);
    // All electrons counted, as the all-electron archives hold them (MOPAC counts valence electrons).
    const double homo = (mol.electrons() + mol.multiplicity - 1) / 2;
    addProp("HOMO_N", 1, 1, PROP_REAL, &homo, nullptr);
    const std::string pruneWord = "PRUNEVIRTUAL=" + std::to_string(kKeptVirtuals);
    const char* const keywords[] = {mol.multiplicity > 1 ? "UHF" : "RHF", "PM3", pruneWord.c_str(),
                                    "PROPPRINTLEV=1", nullptr};
    addProp("PROP_KEYWORDS", 4, 1, PROP_TEXTS, nullptr, PropText(keywords));
    const std::string path = jobFile("PROPARC");
    if (!writePropArcFile(props, path.c_str(), &count))
        endSibling(kEngineError, "Unable to write property archive '" + path + "'");
    printMsg(" ZQProp: %d PM3 frequencies (IR_INTENS: squared transition dipoles, e^2), HOMO_N %d\n", modes,
             static_cast<int>(homo));
    endSibling(kSiblingOk, "");
}
