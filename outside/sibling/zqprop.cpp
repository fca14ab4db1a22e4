// ZQProp, the property step: MOPAC PM3 frequencies at the archive's geometry (refused at a saddle point) and
// the orbital count the pruning step keeps, into the property archive; the archive itself is left as it is.
// The normal modes are stored as Cartesian displacements in the archive geometry's frame.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mopac_job.h"
#include "runtime/file_utils.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 174;
constexpr int kKeptVirtuals = 10;      // virtual orbitals the pruning step keeps above the HOMO
constexpr double kSaddleBelow = -50.0;  // cm-1: an imaginary mode past this is a saddle point, not noise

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
    MopacModes vib;
    if (!readMopacModes(run, mol, &vib, &why)) endSibling(kEngineError, "MOPAC's frequencies are unusable: " + why);
    const int modes = static_cast<int>(vib.frequencies.size());
    const int perMode = 3 * mol.size();
    for (double f : vib.frequencies)
        if (f < kSaddleBelow) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "The PM3 geometry is a saddle point, not a minimum: it has an imaginary frequency of "
                          "%.1f cm-1 (below %.0f cm-1); no properties were stored",
                          f, kSaddleBelow);
            endSibling(kNotConverged, text);
        }

    MmPropList& props = globalPropList();
    int count = 0;
    bool notRegular = false;
    if (std::FILE* f = openRegularFile(jobFile("PROPARC").c_str(), &notRegular)) {
        readPropArc(f, &props, &count, nullptr);
        std::fclose(f);
    } else if (notRegular) {
        endSibling(kEngineError, "'" + shownName(jobFile("PROPARC")) + "' is not a regular file");
    }
    const std::vector<double>& frequencies = vib.frequencies;
    // MOPAC gives transition dipoles (electrons); their squares are the relative intensities.
    std::vector<double> intensities;
    for (double t : vib.transitionDipoles) intensities.push_back(t * t);
    const std::vector<std::string>& labelTexts = vib.labels;
    addProp("IR_INTENS", 1, modes, PROP_REALS, intensities.data(), nullptr);
    // The modes block the property-archive readers know (VIBFREQ): the builder takes its frequencies, labels
    // and displacements as FREQ_VAL, FREQ_LAB and NORMAL_MODES.
    constexpr int kLabelWidth = 8;
    std::string flatLabels;
    for (const std::string& l : labelTexts)
        flatLabels += (l + std::string(kLabelWidth, ' ')).substr(0, kLabelWidth);
    addPropValues("VIBFREQ", &modes, &perMode, vib.cartesian.data(), frequencies.data(), flatLabels.c_str(), 0,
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
        endSibling(kEngineError, unableToWrite(path));
    printMsg(" ZQProp: %d PM3 frequencies (IR_INTENS: squared transition dipoles, e^2), HOMO_N %d\n", modes,
             static_cast<int>(homo));
    endSibling(kSiblingOk, "");
}
