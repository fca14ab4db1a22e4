// The kept conformers as molecule folders and as conformer-set records.
#include "mechanics/conformers/conf_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mechanics/conformers/search_size.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/properties/cpk_volume.h"
#include "runtime/job_files.h"
#include "runtime/folder_set.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/vdw_radii.h"

using zq::molecule::activeSearchType;
using zq::molecule_io::checkMoleculeDirPlace;
using zq::molecule_io::kMolDirFailed;
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::makeJobBaseFolder;
using zq::molecule_io::writeNewMoleculeDir;

namespace {

void addReals(MmPropList* props, const char* name, int rows, int cols, int propClass,
              const std::vector<double>& values) {
    addPropRec(name, rows, cols, propClass, values.data(), nullptr, props);
}

// The entries that hold conformers: those deleted since the last compaction (energy 0) are left out.
std::vector<int> keptEntries(const MmConfList* list) {
    std::vector<int> kept;
    for (int i = 0; i < list->count; ++i)
        if (list->kept(i)) kept.push_back(i);
    return kept;
}

// The entries a save writes: every kept one, or, when more are kept than limit, the limit lowest in energy,
// in list order.
std::vector<int> savedEntries(const MmConfList* list, int limit) {
    std::vector<int> kept = keptEntries(list);
    if (limit < 0 || static_cast<int>(kept.size()) <= limit) return kept;
    std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) {
        return list->confEnergies[static_cast<size_t>(a)] < list->confEnergies[static_cast<size_t>(b)];
    });
    kept.resize(static_cast<size_t>(limit));
    std::sort(kept.begin(), kept.end());
    return kept;
}

constexpr char kConformerPrefix[] = "Conformer.";

}  // namespace

std::string conformerFolder(int number) {
    return jobFilePath("BASE") + "/" + kConformerPrefix + std::to_string(number);
}

int writeConformers(MmMolecule* mol, MmConfList* list, const char* keywords, int limit) {
    if (!mol || !list) return 0;
    list->folderNames.clear();
    const std::vector<int> kept = savedEntries(list, limit);
    if (!kept.empty()) makeJobBaseFolder();
    const int count = static_cast<int>(kept.size());
    const bool perFolder = activeSearchType(mol) == kConfSystematic && count > 1 && !list->confRecords.empty();
    // The set is replaced as one: its folders are written out of sight and swapped in together, so that a
    // search killed while it writes leaves the previous set or this one, never folders of both.
    zq::runtime::FolderSetSwap set;
    std::string why;
    struct stat st;
    if (count == 0 && ::stat(jobFilePath("BASE").c_str(), &st) != 0) return 0;  // no folder, no set to empty
    if (!set.begin(jobFilePath("BASE"), kConformerPrefix, &why)) {
        printMsg("Unable to write the conformer folders beside '%s': %s\n", conformerFolder(1).c_str(), why.c_str());
        return kMolDirFailed;
    }
    const double energy = mol->energy;
    for (int k = 0; k < count; ++k) {
        const int i = kept[static_cast<size_t>(k)];
        const std::string staged = set.stagedMember(k + 1);
        mol->energy = list->confEnergies[static_cast<size_t>(i)];
        const int status = checkMoleculeDirPlace(conformerFolder(k + 1).c_str()) == kMolDirWritten
                               ? writeNewMoleculeDir(mol, staged.c_str(), list->coordsOf(i), keywords, nullptr, k + 1)
                               : kMolDirFailed;
        mol->energy = energy;
        if (status != kMolDirWritten) {
            // The earlier set stays whole: none of this one is put in place.
            printMsg("Unable to write conformer %d into '%s'\n", k + 1, conformerFolder(k + 1).c_str());
            return kMolDirFailed;
        }
        if (perFolder) {
            // A list of its own per folder: a conformer without a code must not carry the previous one's.
            MmPropList props;
            const ConfRecord& record = list->confRecords[static_cast<size_t>(i)];
            const double weight = record.symmetryCount + 1.0;
            addPropRec("DEGENCOUNT:STATIC", 1, 1, PROP_REAL, &weight, nullptr, &props);
            addPropRec("G:STATIC", 1, 1, PROP_REAL, &weight, nullptr, &props);
            if (!record.code.empty())
                addPropRec("TORLABEL:STATIC", 1, 1, PROP_TEXT, nullptr, record.code.c_str(), &props);
            int written = 0;
            writePropArcFile(props, makeInputPath(staged.c_str(), "PROPARC").c_str(), &written);
        }
    }
    if (!set.commit(count, &why)) {
        printMsg("Unable to put the conformer folders in place beside '%s': %s\n", conformerFolder(1).c_str(),
                 why.c_str());
        return kMolDirFailed;
    }
    for (int k = 1; k <= count; ++k) list->folderNames.push_back(conformerFolder(k));
    list->foldersWritten = count;
    return 0;
}

ConfSeriesStats confSeriesStats(const double* x, int n) {
    ConfSeriesStats s;
    if (n <= 0) return s;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    s.mean = sum / n;
    // The mean square about the mean, not the mean square less the squared mean: that difference can round
    // below zero for equal values (a NaN deviation), and a rounded zero would make equal values outliers.
    double squares = 0.0;
    for (int i = 0; i < n; ++i) squares += (x[i] - s.mean) * (x[i] - s.mean);
    s.deviation = std::sqrt(squares / n);
    double kept = 0.0;
    int keptCount = 0;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(x[i] - s.mean) > 3.0 * s.deviation) {
            s.outliers += 1.0;
        } else {
            kept += x[i];
            ++keptCount;
        }
    }
    s.trimmedMean = keptCount > 0 ? kept / keptCount : s.mean;
    return s;
}

void writeConfRecords(const MmConfList* list, const MmMolecule* mol, int pruning, MmPropList* props) {
    if (!list || !mol || mol->nAtoms <= 0) return;
    const std::vector<int> entries = keptEntries(list);
    if (entries.empty()) return;
    const int n = mol->nAtoms;
    const int confs = static_cast<int>(entries.size());
    const auto element = [&](int a) { return mol->atomicNumber[static_cast<size_t>(a)]; };
    const auto bondsOf = [&](int a) -> const std::vector<int32_t>& {
        static const std::vector<int32_t> kNone;
        return static_cast<size_t>(a) < mol->atomBondLists.size() ? mol->atomBondLists[static_cast<size_t>(a)]
                                                                   : kNone;
    };
    const auto partner = [&](int a, int32_t bond) {
        const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
        return b.atomA == a ? b.atomB : b.atomA;
    };

    // Marks: a one-bond hydrogen its partner's number; pruned hydrogens turn it negative, and a heavy atom
    // that pruned some holds their count.
    std::vector<int> mark(static_cast<size_t>(n), 0);
    for (int a = 0; a < n; ++a)
        if (element(a) == 1 && bondsOf(a).size() == 1) mark[static_cast<size_t>(a)] = partner(a, bondsOf(a)[0]) + 1;
    if (pruning == 1 || pruning == 2) {
        for (int a = 0; a < n; ++a) {
            if (pruning == 1 ? element(a) != 6 : element(a) == 1) continue;
            int pruned = 0;
            for (int32_t bond : bondsOf(a)) {
                const int h = partner(a, bond);
                int& m = mark[static_cast<size_t>(h)];
                if (element(h) == 1 && m > 0) {
                    m = -m;
                    ++pruned;
                }
            }
            if (pruned > 0) mark[static_cast<size_t>(a)] = pruned;
        }
    }
    for (int a = 0; a < n; ++a) {
        int& m = mark[static_cast<size_t>(a)];
        if (element(a) == 1 && m > 0) m = 0;
    }
    // The records list and number the atoms in the input's order (a moved frozen block comes back).
    const std::vector<int> inputOrder = zq::molecule::atomsInInputOrder(*mol, n);
    std::vector<int> inputNumber(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) inputNumber[static_cast<size_t>(inputOrder[static_cast<size_t>(k)])] = k + 1;
    std::vector<int> kept;
    std::vector<double> values;
    for (int a : inputOrder) {
        const int m = mark[static_cast<size_t>(a)];
        if (m >= 0) kept.push_back(a);
        // A pruned hydrogen names its partner (negated); a heavy atom counts the hydrogens it pruned.
        values.push_back(element(a) == 1 && m < 0 ? -inputNumber[static_cast<size_t>(-m - 1)] : m);
    }
    const int nKept = static_cast<int>(kept.size());

    addReals(props, "CONF_ATOMS_PRUNED", n, 1, PROP_ATOM_REALS, values);
    values.clear();
    for (int a : kept) values.push_back(inputNumber[static_cast<size_t>(a)]);
    addReals(props, "CONF_ATOM_INDICES", nKept, 1, PROP_REALS, values);
    values.clear();
    for (int i : entries)
        for (int a : kept) values.insert(values.end(), list->coordsOf(i) + 3 * a, list->coordsOf(i) + 3 * a + 3);
    addReals(props, "CONF_COORDS", confs, 3 * nKept, PROP_REALS, values);
    const bool aqueous = (mol->flags3 & kConfAqueousMmff) != 0;
    std::vector<double> energies, solvation;
    for (int i : entries) {
        const double solv = static_cast<size_t>(i) < list->confRecords.size()
                                ? list->confRecords[static_cast<size_t>(i)].solvEnergy
                                : 0.0;
        solvation.push_back(solv);
        energies.push_back(list->confEnergies[static_cast<size_t>(i)] - (aqueous ? solv : 0.0));
    }
    addReals(props, "CONF_ENERGY_LIST", confs, 1, PROP_REALS, energies);
    addReals(props, "CONF_SOLVENERGY_LIST", confs, 1, PROP_REALS, solvation);
    const double saved = confs;
    addPropRec("CONFORMERS_SAVED", 1, 1, PROP_REAL, &saved, nullptr, props);
    values.clear();
    for (int i : entries)
        for (int a : inputOrder)
            values.insert(values.end(), list->coordsOf(i) + 3 * a, list->coordsOf(i) + 3 * a + 3);
    addReals(props, "CONF_NOTPRUNED_LIST", confs, 3 * n, PROP_REALS, values);

    if (mol->flags & kMmForBuilder) return;
    double radii[kVdwRadiusCount] = {};
    const int radiusCount = kVdwRadiusCount;
    getRegVdwRadii(radii, &radiusCount);
    std::vector<bool> polar(static_cast<size_t>(n), false);
    for (int a = 0; a < n; ++a) {
        const int m = mark[static_cast<size_t>(a)];
        const int host = element(a) == 1 && m < 0 ? element(-m - 1) : element(a);
        polar[static_cast<size_t>(a)] = host == 7 || host == 8;
    }
    // The table is indexed by atomic number; the volume routine reads atomic number Z at Z - 1.
    std::vector<double> volume, area, polarArea, ovality, atomAreas(static_cast<size_t>(n)),
        atomVolumes(static_cast<size_t>(n));
    for (int i : entries) {
        double v = 0.0, s = 0.0;
        if (calcCpkVolumeArea(&n, list->coordsOf(i), mol->atomicNumber.data(), radii + 1, &v, &s, atomAreas.data(),
                              atomVolumes.data()) != 0)
            continue;  // the routine said why; the averages are those of the conformers it measured
        double p = 0.0;
        for (int a = 0; a < n; ++a)
            if (polar[static_cast<size_t>(a)]) p += atomAreas[static_cast<size_t>(a)];
        volume.push_back(v);
        area.push_back(s);
        polarArea.push_back(p);
        ovality.push_back(cpkOvality(v, s));
    }
    if (volume.empty()) return;
    const struct {
        const char* name;
        const std::vector<double>& series;
    } kAverages[] = {{"CONF_AVG_VOLUME", volume},
                     {"CONF_AVG_AREA", area},
                     {"CONF_AVG_PAREA", polarArea},
                     {"CONF_AVG_OVALITY", ovality}};
    for (const auto& avg : kAverages) {
        const ConfSeriesStats st = confSeriesStats(avg.series.data(), static_cast<int>(avg.series.size()));
        addReals(props, avg.name, 4, 1, PROP_REALS, {st.mean, st.deviation, st.trimmedMean, st.outliers});
    }
}

double random01() {
    return (std::rand() & 0x7fff) / 32768.0;
}
